// Sample-timed notes and control points of an event sequence, relative to the
// start of the clip that plays it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/events/scalars.hpp"
#include "model/events/shape.hpp"
#include "model/events/target.hpp"
#include "model/time/samples.hpp"

namespace velmora {

struct NoteInstance {
    NoteId source{};               // the stored note
    std::uint32_t pass = 0;        // the loop pass that produced it
    std::uint32_t generation = 0;  // 0 here; note effects number their copies

    friend constexpr auto operator<=>(const NoteInstance&, const NoteInstance&) = default;
    std::string debug() const;
};

struct ResolvedNote {
    NoteInstance instance{};
    Samples start{};
    Samples length{};  // > 0
    Pitch pitch{};
    Level velocity{};
    Level release{};
    VoiceId voice{};

    friend bool operator==(const ResolvedNote&, const ResolvedNote&) = default;
    std::string debug() const;
};

using ResolvedTarget = BasicControlTarget<NoteInstance>;

struct ResolvedControl {
    Samples at{};
    ResolvedTarget target{};
    Level value{};
    VoiceId voice{};
    Shape shape{};  // the segment shape from this point on

    friend bool operator==(const ResolvedControl&, const ResolvedControl&) = default;
    std::string debug() const;
};

struct ResolvedEvents {
    std::vector<ResolvedNote> notes;
    std::vector<ResolvedControl> controls;

    friend bool operator==(const ResolvedEvents&, const ResolvedEvents&) = default;
    // Log form: ResolvedEvents { notes: [...], controls: [...] }.
    std::string debug() const;
};

// A control aimed at one note (rather than at the whole channel).
bool is_note_control(const ResolvedControl& c);

// Events played through parallel branches and merged again. Branch i receives the notes
// takes(i, note) accepts, with the controls of those notes and every control that is no note's;
// a branch that takes no note is passed over. The result holds the input's controls that are no
// note's, then what the branches return: their notes, in order of start and then instance, and
// the controls of notes among their controls, in time order.
ResolvedEvents play_branches(const ResolvedEvents& events, std::size_t branches,
                             const std::function<bool(std::size_t, const ResolvedNote&)>& takes,
                             const std::function<ResolvedEvents(std::size_t, ResolvedEvents)>& run);

// A note of a per-block resolution (EventSequence::resolve_into): it names the
// stored note by its index rather than copying it.
struct NoteOccurrence {
    std::uint64_t start = 0;   // samples from the clip start
    std::uint64_t length = 0;  // samples, > 0
    std::uint32_t note = 0;    // index in the sequence's notes
    std::uint32_t pass = 0;    // the loop pass that produced it

    friend bool operator==(const NoteOccurrence&, const NoteOccurrence&) = default;
};

// A control point of a per-block resolution: the lane and point by index, or
// the lane's value where the pass starts.
struct ControlOccurrence {
    static constexpr std::uint32_t kPassStart = 0xFFFFFFFFu;

    std::uint64_t at = 0;     // samples from the clip start
    std::uint32_t lane = 0;   // index in the sequence's lanes
    std::uint32_t point = 0;  // index in the lane's points, or kPassStart
    std::uint32_t pass = 0;

    friend bool operator==(const ControlOccurrence&, const ControlOccurrence&) = default;
};

// Storage that a caller keeps and hands to every resolution: once it has grown
// to the size a sequence needs (or was reserved up front), resolving again
// allocates nothing.
struct ResolvedBlock {
    std::vector<NoteOccurrence> notes;
    std::vector<ControlOccurrence> controls;

    // Working storage of the resolution.
    struct Sounding {
        std::uint64_t from = 0;  // ticks from the window start
        std::uint64_t to = 0;
        std::uint32_t note = 0;
    };
    struct LaneStart {
        std::uint32_t lane = 0;
        std::uint32_t first_inside = 0;  // first point after the window start
    };
    std::vector<Sounding> sounding;
    std::vector<LaneStart> lanes;
};

}  // namespace velmora
