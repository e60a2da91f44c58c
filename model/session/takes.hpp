// What a finished recording hands the session: the notes and controller values
// of a MIDI take, and why a take could not be placed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/events/note.hpp"
#include "model/events/scalars.hpp"
#include "model/events/target.hpp"
#include "model/routing/audio_input.hpp"

namespace velmora::media {

// One recorded note; start and length in samples from the take's start.
struct RecordedNote {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    Pitch pitch{};
    Level velocity{};
    Level release{};
    VoiceId voice{};

    friend bool operator==(const RecordedNote&, const RecordedNote&) = default;
};

// One recorded controller value; `at` in samples from the take's start.
struct CapturedControl {
    ControlTarget target{};
    VoiceId voice{};
    std::uint64_t at = 0;
    Level value{};

    friend bool operator==(const CapturedControl&, const CapturedControl&) = default;
};

// An audio take the session did not place, and why.
struct SkippedTake {
    routing::AudioTake take;
    std::string reason;

    friend bool operator==(const SkippedTake&, const SkippedTake&) = default;
};

// The controller values as lanes at 960 ticks per quarter note: one lane per
// (target, voice) in ascending order, points in the order given.
std::vector<ControlLane> captured_lanes(const std::vector<CapturedControl>& events, std::uint32_t sample_rate,
                                        double tempo);

}  // namespace velmora::media
