// The six small rules the audio channel splitter's request mapping, execution and output ranging
// rest on, kept apart from the node so each can be tested alone.
//
//   earliest_live_serve(serves, node)   the live serve with the smallest start (signed); on equal
//                                       starts the one met first in the map's iteration order;
//                                       nothing when no serve is live. Live: the request's latest
//                                       state for the node is not Completed, Canceled or Failed
//                                       (no record counts as live).
//   derived_pull_snapshot(pulls)        (request id, start) of every pull, in array order.
//   scatter_pairs(split, accs, seeded, pairs)
//                                       `pairs` becomes (source plane, output plane) for each split
//                                       entry, in list order, whose source plane has an accumulator
//                                       and is seeded.
//   plane_accumulators(n, b)            n empty single-channel accumulators of b bytes per sample;
//                                       a b of 0 stops the program ("bytes_per_sample must be > 0").
//   split_plane_pairs(split)            (source plane, output plane) for every split entry.
//   retire_derived_pull(pulls, id)      removes every pull carrying the id; the rest keep their order.
//
// The output plane of an entry is its delivery position − 1. Position 0 names no plane: such an
// entry gives no pair in either list.
//
// The splitter calls each while it holds its own lock (the stream lock, or the write lock of its
// output bookkeeping); a request's read lock is taken inside, once per read.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_stream.hpp"

namespace kestrel {

class ChannelSplitList;

// (source plane index, output plane index).
using PlanePair = std::pair<std::uint64_t, std::uint64_t>;

const PendingOutputServe* earliest_live_serve(const PendingMap& serves, const Uuid& node);

std::vector<std::pair<RequestId, std::int64_t>> derived_pull_snapshot(const std::vector<DerivedPull>& pulls);

void scatter_pairs(const ChannelSplitList& split, const std::vector<AudioAccumulator>& accumulators,
                   const std::vector<bool>& seeded, std::vector<PlanePair>& pairs);

std::vector<AudioAccumulator> plane_accumulators(std::uint64_t plane_count, std::uint64_t bytes_per_sample);

std::vector<PlanePair> split_plane_pairs(const ChannelSplitList& split);

void retire_derived_pull(std::vector<DerivedPull>& pulls, const RequestId& id);

}  // namespace kestrel
