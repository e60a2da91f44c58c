/*
 * Checks a track list and turns one track's clips into pieces on a common tick scale. Clips are
 * handled in list order: each gets a duration and a start, then is tested against the pieces
 * already placed. Depending on the policy, an overlap ends the placing with an error or cuts the
 * earlier pieces. Finished pieces are never empty and never overlap, which the layer and slice
 * code relies on.
 */
#include "kestrel/kestrel-timeline/ir/placement.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace kestrel::placement {

namespace {

constexpr std::string_view kLaneFunction = "kestrel_timeline::ir::placement::resolve_track_lane";

std::int64_t to_ticks(std::int64_t count, const Timebase& from, const Timebase& to) {
    return Timestamp{static_cast<double>(count), from}.convert_to_timebase(to).whole_samples();
}

KestrelError lane_error(std::string message) {
    return KESTREL_ERROR(InvalidArgument, kLaneFunction, std::move(message));
}

}  // namespace

// The primary count is tested before uniqueness, so two tracks with index 0 are reported as "found
// 2" and not as a duplicate index.
std::optional<std::string> validate_track_indices(std::size_t track_count,
                                                  const std::vector<authoring::Track>& tracks) {
    if (track_count == 0 || tracks.empty()) return std::string("tracks must be a non-empty array");
    const auto primaries =
        std::count_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.index == 0; });
    if (primaries != 1)
        return fmt::format("exactly one track must have index 0 (the primary track); found {}", primaries);
    std::unordered_set<std::int32_t> seen;
    for (const authoring::Track& track : tracks)
        if (!seen.insert(track.index).second)
            return fmt::format("duplicate track index {} — track indices must be unique", track.index);
    return std::nullopt;
}

KestrelResult<void> validate_tracks(const std::vector<authoring::Track>& tracks) {
    if (auto message = validate_track_indices(tracks.size(), tracks))
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_timeline::ir::placement::validate_tracks", std::move(*message)));
    return {};
}

KestrelResult<std::vector<Placement>> resolve_track_lane(const authoring::Track& track, OverlapPolicy policy,
                                                         const Timebase& timebase) {
    std::vector<Placement> placed;
    // A clip without an offset starts where the previous clip in the list ended, even if another
    // piece reaches further. After clips on [0, 100) and [20, 30), the next one starts at 30.
    std::int64_t cursor = 0;
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
        const ClipDescriptor& clip = track.clips[i];
        const std::string label = clip.source_label();
        const std::int64_t duration = to_ticks(clip.duration, clip.timebase, timebase);
        // Rejecting durations below one tick is what guarantees that no piece starts out empty.
        if (duration < 1)
            return std::unexpected(
                lane_error(fmt::format("Clip {} duration resolves to zero samples at the timeline timebase "
                                       "(shorter than one sample interval)",
                                       label)));
        std::int64_t start = cursor;
        if (clip.offset) {
            start = clip.offset->convert_to_timebase(timebase).whole_samples();
            if (start < 0)
                return std::unexpected(lane_error(fmt::format(
                    "Clip {} offset resolves to a negative timeline position ({} samples)", label, start)));
        }
        // A large offset plus the duration may not fit in 64 bits; the checked sum then holds no
        // value and placing fails instead of wrapping.
        const auto end = velmora::num::checked_add(start, duration);
        if (!end)
            return std::unexpected(
                lane_error(fmt::format("Clip {} ends past the last timeline position ({} + {} samples does "
                                       "not fit a 64-bit position)",
                                       label, start, duration)));
        cursor = *end;

        const bool has_video =
            clip.play_video && (clip.source.as_uri() != nullptr || clip.source.is_placeholder());
        const Placement piece{i, start, *end, 0, has_video, clip.play_audio};
        if (policy == OverlapPolicy::Error) {
            for (const Placement& earlier : placed) {
                // Ranges are half-open, so clips that only touch do not overlap: [0, 100) and
                // [100, 150) give from = to = 100.
                const std::int64_t from = std::max(earlier.start, start);
                const std::int64_t to = std::min(earlier.end, *end);
                if (from < to)
                    return std::unexpected(lane_error(fmt::format(
                        "Track {}: clip {} overlaps clip {} on [{}, {}) — set overlap_policy to Overwrite to "
                        "trim the "
                        "earlier clip",
                        track.index, label, track.clips[earlier.clip_index].source_label(), from, to)));
            }
            placed.push_back(piece);
            continue;
        }
        std::vector<Placement> rebuilt;
        // Placed pieces are disjoint, so the new clip can split at most one of them in two. That
        // split and the new piece itself account for the two extra places.
        rebuilt.reserve(placed.size() + 2);
        for (const Placement& earlier : placed) {
            if (!(earlier.end > start && *end > earlier.start)) {
                rebuilt.push_back(earlier);
                continue;
            }
            if (earlier.start < start) {
                Placement head = earlier;
                head.end = start;
                rebuilt.push_back(head);
            }
            // The tail's trim grows by the ticks skipped, so start minus trim stays constant for
            // the clip. With [0, 100) placed and a new clip on [30, 50), the head is [0, 30) with
            // trim 0 and the tail is [50, 100) with trim 50.
            if (*end < earlier.end) {
                Placement tail = earlier;
                tail.start = *end;
                tail.trim = earlier.trim + (*end - earlier.start);
                rebuilt.push_back(tail);
            }
        }
        // The new piece goes last whatever its start, so callers needing time order must sort the
        // result.
        rebuilt.push_back(piece);
        placed = std::move(rebuilt);
    }
    return placed;
}

}  // namespace kestrel::placement
