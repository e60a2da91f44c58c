// The clipboard's plans that the session commits: where pasted clips or notes
// land, what a cut removes, what a committed paste names, and why the
// clipboard refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "model/events/note.hpp"
#include "model/ids.hpp"
#include "model/import/media_profile.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"

namespace velmora {

// Why the clipboard cannot copy, read or paste; carries no text.
enum class ClipboardRefusal : std::uint8_t {
    NothingSelected,
    Missing,
    Empty,
    Foreign,
    Malformed,
    UnsupportedSchema,
    TooLarge,
    WrongTarget,
    NoLane,
    Incompatible,
    CannotCarry,
};

// What a copy reads: arrangement clips, or notes of one event clip. The lists
// are shared so that a copy and the cut made from one source name the same items.
struct CopySource {
    struct Clips {
        std::shared_ptr<const std::vector<std::pair<TrackId, ClipId>>> clips;
    };
    struct Notes {
        std::shared_ptr<const std::vector<NoteId>> notes;
        TrackId track = 0;
        ClipId clip = 0;
    };
    std::variant<Clips, Notes> value;
};

// What a cut removes once its copy succeeded.
using CutPlan = CopySource;

// One clip as it will land; its id is 0 (the commit gives it a fresh one). The
// media profile travels with a clip from another session.
struct PlannedClip {
    TrackId track = 0;
    Clip clip;
    std::optional<import::MediaProfile> media;
};

struct PastePlan {
    struct Clips {
        std::vector<PlannedClip> clips;
    };
    struct Notes {
        std::vector<Note> notes;
        std::vector<ControlLane> lanes;
        TrackId track = 0;
        ClipId clip = 0;
        Ticks reanchor{};
    };
    std::variant<Clips, Notes> value;
};

// What a committed paste names, for the views to select.
struct PasteReceipt {
    struct Clips {
        std::vector<std::pair<TrackId, ClipId>> clips;
        friend bool operator==(const Clips&, const Clips&) = default;
    };
    struct Notes {
        TrackId track = 0;
        ClipId clip = 0;
        std::vector<NoteId> notes;
        friend bool operator==(const Notes&, const Notes&) = default;
    };
    std::variant<Clips, Notes> value;

    friend bool operator==(const PasteReceipt&, const PasteReceipt&) = default;
};

}  // namespace velmora
