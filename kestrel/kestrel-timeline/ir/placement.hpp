// Track placement: the checks every consumer of a track list runs first, and the placing of one
// track's clips on its lane in timeline ticks under the timeline's overlap policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"

namespace kestrel::placement {

// One placed piece of a clip: [start, end) on the timeline, `trim` ticks of the clip's content
// already consumed before `start`.
struct Placement {
    std::size_t clip_index = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t trim = 0;
    bool has_video = false;
    bool has_audio = false;

    friend bool operator==(const Placement&, const Placement&) = default;
};

// A non-empty list, exactly one primary track (index 0) and unique indices; InvalidArgument.
KestrelResult<void> validate_tracks(const std::vector<authoring::Track>& tracks);
// The same checks in the same order; the bare message text of the first failure.
std::optional<std::string> validate_track_indices(std::size_t track_count,
                                                  const std::vector<authoring::Track>& tracks);

// The track's pieces in placement order (not sorted). Under Error an overlap fails; under
// Overwrite a later clip cuts what it covers out of the earlier pieces.
KestrelResult<std::vector<Placement>> resolve_track_lane(const authoring::Track& track, OverlapPolicy policy,
                                                         const Timebase& timebase);

}  // namespace kestrel::placement
