// Small builders of authored tracks and clips for the timeline tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-timeline/authoring.hpp"

namespace kestrel::test {

inline constexpr Timebase kTicks{1, 48000};

element_ids::ClipId clip_id(std::uint32_t n);

element_ids::TrackId track_id(std::int32_t index);

// An audio clip of `duration` ticks of kTicks reading `path` from `start`, at `offset` when given.
ClipDescriptor clip(std::uint32_t n, std::string path, std::int64_t duration,
                    std::optional<std::int64_t> offset = std::nullopt, std::int64_t start = 0);

// A synthetic placeholder clip of `duration` ticks at `offset`.
ClipDescriptor placeholder_clip(std::uint32_t n, std::int64_t duration, std::int64_t offset = 0);

ClipControlWrite clip_gain(float value);

authoring::Track track(std::int32_t index, std::vector<ClipDescriptor> clips, bool enabled = true);

}  // namespace kestrel::test
