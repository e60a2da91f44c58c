// What the clip and range commands exchange with their callers: the splits that
// cut a slice out of its clip, the snapping context the views hand in, the key
// changes scores are written with, and the time helpers the commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ids.hpp"
#include "model/keys/key.hpp"
#include "model/session/clip_landing.hpp"
#include "model/session/session_op.hpp"
#include "model/time/clock.hpp"
#include "model/time/samples.hpp"
#include "model/time/snap.hpp"
#include "model/tracks/clip.hpp"

namespace velmora {

// The splits that make a slice a clip of its own, the id that clip has, and the
// parts of the clip that stay where they are (the tail first).
struct Extraction {
    std::vector<SessionOp> ops;
    ClipId kept = 0;
    std::vector<std::pair<TrackId, Clip>> pieces;
};

// Which magnet families offer landmarks.
struct Magnets {
    bool clip_edges = false;
    bool structure = false;
    bool cursor = false;
};

// A landmark left out of a collection: none, a clip by its id, or a scene by its
// position in the scene list.
struct ExcludedLandmark {
    enum class Kind : std::uint8_t { Nothing, Clip, Scene };
    using enum Kind;

    Kind kind = Kind::Nothing;
    ClipId clip = 0;
    std::size_t scene = 0;
};

// What the views hand to the snapping queries.
struct SnapContext {
    std::optional<std::pair<Samples, Samples>> range;  // the editor's range selection
    std::optional<GridView> view;                      // for the adaptive grid
    ClockBasis timing;
    Samples playhead{};
    Snap snap;
};

// Why a score query cannot answer.
enum class ScoreRefusal : std::uint8_t { NoSuchClipOrScene = 0, NotAnEventClip = 1, NoEventClipInScene = 2 };

// round(bars × the seconds of one bar × the rate), at least 0.
std::uint64_t bars_in_samples(std::uint64_t bars, const ClockBasis& timing);

// "lead_synth": the track's name in lower case with every space turned into "_".
std::string clip_name_stem(std::string_view track_name);

}  // namespace velmora
