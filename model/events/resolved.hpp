// Sample-timed notes and control points of an event sequence, relative to the
// start of the clip that plays it.
#pragma once

#include <compare>
#include <cstdint>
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

}  // namespace velmora
