// Hosted MIDI processors of event clips, rendered ahead of playback: a clip's events are played
// block by block into a live Audio Unit instance that stays loaded for its session, device and
// plug-in, and what the unit emits becomes the stage's notes and controller points. Problems are
// reported as host faults; a run that cannot go on passes its events through unchanged.
//
//   run(session, sample_rate, call, faults)   the stage's output events; faults appended.
//
// Every run takes the one table of live hosts for its whole length, so two translations never
// drive instances at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "model/events/resolved.hpp"
#include "model/ids.hpp"
#include "model/time/meter.hpp"

namespace velmora::playback {
struct HostedEventPlugin;
}  // namespace velmora::playback

namespace velmora::engine::au_events {

// One problem of one run; `passed_through` when the stage's events went out unchanged.
struct HostFault {
    std::string message;
    DeviceId device = 0;
    bool passed_through = false;

    friend bool operator==(const HostFault&, const HostFault&) = default;
};

// One hosted stage of a clip: its resolved events (samples from the clip's start) and timing.
struct StageCall {
    const ResolvedEvents& events;
    const playback::HostedEventPlugin& plugin;
    DeviceId device = 0;
    std::uint64_t clip_length = 0;
    std::uint64_t clip_start = 0;  // on the timeline, in samples
    double tempo = 120.0;
    Meter meter{};
};

// More emitted messages than this end the reading of a clip.
inline constexpr std::size_t kMaxEmittedEvents = 200000;

ResolvedEvents run(num::u128 session, std::uint32_t sample_rate, const StageCall& call,
                   std::vector<HostFault>& faults);

}  // namespace velmora::engine::au_events
