/*
 * Turns a splitter's channel list, its planned pulls and its pending requests into the small
 * answers the node needs for mapping, executing and output setup. The functions keep nothing
 * between calls: they work on the arguments alone, so the caller's lock covers the containers
 * passed in. Where a request's id or state is needed it is read from the shared request. Both
 * pair-building functions go through output_plane, so they agree on which entries name a plane.
 */
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_rules.hpp"

#include <limits>

#include "base/error.hpp"
#include "kestrel/kestrel-core/channel_positions.hpp"

namespace kestrel {

namespace {

// The output plane of a delivery position, or nothing for position 0.
std::optional<std::uint64_t> output_plane(ChannelPosition position) {
    const std::uint8_t code = code_of(position);
    // Without this test code 0 would wrap: 0 - 1u is 4294967295, a plane no buffer has. Position
    // code 3 gives plane 2.
    if (code == 0) return std::nullopt;
    return static_cast<std::uint64_t>(code - 1u);
}

}  // namespace

const PendingOutputServe* earliest_live_serve(const PendingMap& serves, const Uuid& node) {
    const PendingOutputServe* chosen = nullptr;
    for (const auto& [id, serve] : serves) {
        if (!serve.is_live(node)) continue;
        if (chosen == nullptr || serve.start < chosen->start) chosen = &serve;
    }
    return chosen;
}

std::vector<std::pair<RequestId, std::int64_t>> derived_pull_snapshot(const std::vector<DerivedPull>& pulls) {
    std::vector<std::pair<RequestId, std::int64_t>> snapshot;
    snapshot.reserve(pulls.size());
    for (const DerivedPull& pull : pulls)
        snapshot.emplace_back(pull.request->read()->request_id(), pull.start);
    return snapshot;
}

void scatter_pairs(const ChannelSplitList& split, const std::vector<AudioAccumulator>& accumulators,
                   const std::vector<bool>& seeded, std::vector<PlanePair>& pairs) {
    // The vector is refilled in place, so a caller that passes the same one again reuses its room.
    pairs.clear();
    for (const ChannelSplitEntry& entry : split.entries()) {
        const std::optional<std::uint64_t> plane = output_plane(entry.position);
        // The two size tests come before seeded is indexed, because the split may name a source
        // channel the delivered stream lacks.
        if (!plane || entry.source_index >= accumulators.size() || entry.source_index >= seeded.size() ||
            !seeded[entry.source_index])
            continue;
        pairs.emplace_back(entry.source_index, *plane);
    }
}

std::vector<AudioAccumulator> plane_accumulators(std::uint64_t plane_count, std::uint64_t bytes_per_sample) {
    velmora::invariant(bytes_per_sample <= std::numeric_limits<std::uint32_t>::max(),
                       "bytes_per_sample must fit 32 bits");
    std::vector<AudioAccumulator> accumulators;
    accumulators.reserve(plane_count);
    for (std::uint64_t plane = 0; plane < plane_count; ++plane)
        accumulators.emplace_back(1u, static_cast<std::uint32_t>(bytes_per_sample));
    return accumulators;
}

std::vector<PlanePair> split_plane_pairs(const ChannelSplitList& split) {
    std::vector<PlanePair> pairs;
    pairs.reserve(split.entries().size());
    for (const ChannelSplitEntry& entry : split.entries())
        if (const std::optional<std::uint64_t> plane = output_plane(entry.position))
            pairs.emplace_back(entry.source_index, *plane);
    return pairs;
}

void retire_derived_pull(std::vector<DerivedPull>& pulls, const RequestId& id) {
    std::erase_if(pulls, [&](const DerivedPull& pull) { return pull.request->read()->request_id() == id; });
}

}  // namespace kestrel
