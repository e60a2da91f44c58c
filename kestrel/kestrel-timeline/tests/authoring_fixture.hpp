// Builders for tests that author a Timeline through its verbs: ids, clip descriptions and formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test {

inline element_ids::FilterId filter_id(std::uint32_t n) {
    element_ids::FilterId id;
    id.uuid[14] = static_cast<std::uint8_t>(n >> 8);
    id.uuid[15] = static_cast<std::uint8_t>(n);
    id.uuid[0] = 0xF1;
    return id;
}

inline element_ids::GraphId graph_id(std::uint8_t n) {
    element_ids::GraphId id;
    id.uuid[15] = n;
    return id;
}

inline TimelineFormat audio_format(std::uint64_t rate = 48000) {
    TimelineFormat format;
    format.audio = TimelineAudioFormat{};
    format.audio->sample_rate = rate;
    return format;
}

// An audio file clip of `duration` ticks of kTicks, at `offset` when given.
inline ClipSpec audio_spec(std::int64_t duration, std::optional<std::int64_t> offset = std::nullopt,
                           std::string path = "/media/a.wav") {
    ClipSpec spec;
    spec.source = ClipSource::uri(std::move(path));
    spec.duration = duration;
    spec.timebase = kTicks;
    spec.play_audio = true;
    if (offset) spec.offset = Timestamp{static_cast<double>(*offset), kTicks};
    return spec;
}

// The outcome of a verb without its guard.
template <class T>
KestrelResult<void> outcome(const KestrelResult<T>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

inline Timeline audio_timeline(OverlapPolicy policy = OverlapPolicy::Error) {
    TimelineId id;
    id.uuid[0] = 0x11;
    return Timeline(id, audio_format(), policy);
}

}  // namespace kestrel::test
