// Builders for tests that author a Timeline through its verbs: ids, clip descriptions and formats.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test {

element_ids::FilterId filter_id(std::uint32_t n);

element_ids::GraphId graph_id(std::uint8_t n);

TimelineFormat audio_format(std::uint64_t rate = 48000);

// An audio file clip of `duration` ticks of kTicks, at `offset` when given.
ClipSpec audio_spec(std::int64_t duration, std::optional<std::int64_t> offset = std::nullopt,
                    std::string path = "/media/a.wav");

// The outcome of a verb without its guard.
template <class T>
KestrelResult<void> outcome(const KestrelResult<T>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

Timeline audio_timeline(OverlapPolicy policy = OverlapPolicy::Error);

}  // namespace kestrel::test
