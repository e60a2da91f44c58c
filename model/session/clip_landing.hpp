// Where clips land on arrangement lanes (`ClipLanding`), the trim a clip edge
// gets (`TrimValues`) and the piece of a range selection cut from one clip
// (`RangeSlice`): the values the landing rule and the clip commands exchange.
#pragma once

#include <optional>

#include "model/ids.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"

namespace velmora {

// One clip landing on a lane: it covers [start, start + duration), the end
// saturating. `from` and `to` are equal for a clip that stays on its track.
struct ClipLanding {
    Samples start{};
    Samples duration{};
    ClipId clip = 0;
    TrackId from = 0;
    TrackId to = 0;

    friend bool operator==(const ClipLanding&, const ClipLanding&) = default;
};

// A clip's timeline and content window after one of its edges moved.
struct TrimValues {
    Samples start{};
    Samples duration{};
    TrimWindow window;

    friend bool operator==(const TrimValues&, const TrimValues&) = default;
};

// The part of one clip that a range selection covers.
struct RangeSlice {
    std::optional<Samples> cut_start;  // the range start, when the clip begins before it
    std::optional<Samples> cut_end;    // the range end, when the clip ends after it
    TrackId track = 0;
    ClipId clip = 0;
    Samples start{};  // the later of the clip's start and the range's
    Samples length{};
    bool cuttable = true;  // false only for a looping event clip that would need a cut

    friend bool operator==(const RangeSlice&, const RangeSlice&) = default;
};

}  // namespace velmora
