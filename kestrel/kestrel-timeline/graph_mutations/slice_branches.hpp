// The slice branches the reconcile rungs build one at a time on a graph that keeps its other
// branches: a video slice's head span through its DownstreamSwitch to the video UpstreamSwitch, an
// audio slice's members through its mixer to the audio UpstreamSwitch, each attached at its slice's
// place, its head walked in; and the small steps both rungs share around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"
#include "kestrel/kestrel-timeline/realize_graph/trunk_diff.hpp"

namespace kestrel {

class IUpstreamSwitch;
struct CanonicalAudio;
struct CanonicalVideo;

namespace graph_mutations {

// What one rung builds into: the span records, the nodes to adopt, the trunks, and per span the
// outputs its video and its audio downstream switch carry so far (a new output goes at that count).
struct SliceBuild {
    SpanRecords& records;
    std::vector<NamedNode>& named;
    realize_graph::TrunkBuildState& state;
    const TracksContext& context;
    std::unordered_map<SpanKey, std::uint64_t, SpanKeyHash> video_outputs{};
    std::unordered_map<SpanKey, std::uint64_t, SpanKeyHash> audio_outputs{};
    std::uint64_t chain_counter = 0;
    std::uint64_t video_switches = 0;
    std::uint64_t audio_switches = 0;
};

// The span a video slice realizes: its first member, or its fill.
KestrelResult<SpanKey> video_head_key(const Slice& slice, std::size_t index);

// Builds the slice's branch and attaches it at `index` on the switch.
KestrelResult<SliceLocus> build_video_slice(SliceBuild& build,
                                            const std::shared_ptr<IUpstreamSwitch>& upstream,
                                            const CanonicalVideo& canonical, const Slice& slice,
                                            std::size_t index);
KestrelResult<SliceLocus> build_audio_slice(SliceBuild& build,
                                            const std::shared_ptr<IUpstreamSwitch>& upstream,
                                            const CanonicalAudio& canonical, const Slice& slice,
                                            std::size_t index, const Timestamp& duration);

// Ticks of the timeline converted to whole samples, truncated toward zero.
std::int64_t whole_samples(std::int64_t ticks, const Timebase& timebase, std::uint64_t sample_rate);

// Every span a lane names (members and fills), and each one's origin: the first naming slice's
// start less the member's offset into the span.
void index_lane_spans(const std::vector<Slice>& lane, realize_graph::SpanKeySet& spans,
                      std::unordered_map<SpanKey, std::int64_t, SpanKeyHash>& origins);

// The lane of `media`, or an empty one.
const std::vector<Slice>& lane_of(const SliceLanes& lanes, MediaType media);

// Cuts the edges from a span's head nodes into the span's own nodes and switches.
KestrelResult<void> disconnect_span_head_edges(const SpanLocus& locus);
// Cuts the edges from the head nodes into the inputs of `owned` (absent entries are passed over).
KestrelResult<void> disconnect_head_edges_into(const SpanHeadNodes& heads,
                                               const std::vector<std::shared_ptr<INode>>& owned);

// After the trunks are rebuilt: each trunk's splitters of streams no member reads any more are
// detached, taken out of the locus and retired.
KestrelResult<void> retire_unused_splitters(TimelineGraphInner& inner, std::vector<TrunkLocus>& loci);

}  // namespace graph_mutations

}  // namespace kestrel
