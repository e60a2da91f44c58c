// A realized graph of a timeline as the authoring side sees it: the handle with its reader-writer
// lock, the retained records that live and in-place edits land on (span loci, audio slice loci,
// the applied track controls), the record of a clip's audio chain, and the resolution of authored
// writes onto a retained node's controls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/node_graph.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

namespace kestrel {

// What a clip's audio chain was built from, so a later edit can tell whether it still fits.
struct AudioChainSpec {
    std::optional<AudioChannelStatement> channels;
    std::vector<ClipControlWrite> controls;
    std::vector<authoring::Filter> filters;
    std::uint64_t audio_stream = 0;

    static AudioChainSpec from_clip(const ClipDescriptor& clip);
    // Nothing recorded: no statement, no writes, no filters, stream 0.
    bool is_empty() const { return *this == AudioChainSpec{}; }

    friend bool operator==(const AudioChainSpec&, const AudioChainSpec&) = default;
};

// The retained nodes of one realized span.
struct SpanLocus {
    std::optional<AudioChainSpec> audio_chain_spec;
    std::string label;
    std::shared_ptr<INode> secondary_mixer;
    std::map<element_ids::FilterId, std::shared_ptr<INode>> filter_nodes;
    // Whether realization kept this span's nodes for live control edits.
    bool keeps_retained_nodes = false;
};

// The retained nodes of one audio slice: a copy of the slice and the mixer its members feed
// (one input per member, in member order).
struct SliceLocus {
    Slice slice;
    std::shared_ptr<INode> mixer;
};

struct SurgeryMap {
    std::vector<SliceLocus> audio_slice_loci;
    std::unordered_map<SpanKey, SpanLocus, SpanKeyHash> span_loci;
    // The track control writes the graph's mixer lanes carry, per track.
    std::map<element_ids::TrackId, std::vector<TrackControlWrite>> applied_track_controls;
};

// The inside of a realized graph, behind the graph's lock.
class TimelineGraphInner {
public:
    // Roots are the present delegates (video, then audio) named "TimelineDelegate(video)" and
    // "TimelineDelegate(audio)"; then the span nodes and the present switches ("UpstreamSwitch(video)",
    // "UpstreamSwitch(audio)"). A delegate or switch that is no INode stops the program.
    static TimelineGraphInner create(const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                     const std::shared_ptr<ITimelineDelegate>& audio_delegate,
                                     std::vector<NamedNode> span_nodes,
                                     const std::shared_ptr<IUpstreamSwitch>& video_switch,
                                     const std::shared_ptr<IUpstreamSwitch>& audio_switch);

    // Absent only for a graph without delegates.
    const NodeGraph* node_graph() const noexcept { return node_graph_.get(); }

    SurgeryMap surgery_map;
    std::optional<TimelineIr> realized_ir;

private:
    std::unique_ptr<NodeGraph> node_graph_;
    std::shared_ptr<ITimelineDelegate> video_delegate_;
    std::shared_ptr<ITimelineDelegate> audio_delegate_;
    std::shared_ptr<IUpstreamSwitch> video_switch_;
    std::shared_ptr<IUpstreamSwitch> audio_switch_;
};

// One realized graph, shared by pointer among the timeline, players and the engine adapter.
class TimelineGraph {
public:
    explicit TimelineGraph(TimelineGraphInner inner) : inner_(std::move(inner)) {}

    RwLocked<TimelineGraphInner>::ReadGuard read_inner() const { return inner_.read(); }
    RwLocked<TimelineGraphInner>::WriteGuard write_inner() { return inner_.write(); }

    // Under the read lock: the first root state, in root order, that is not Prepared; nothing
    // when every root is Prepared or the graph has no roots.
    std::optional<NodeState> query_non_prepared_root_state() const;

private:
    RwLocked<TimelineGraphInner> inner_;
};

using GraphMap = std::map<element_ids::GraphId, std::shared_ptr<TimelineGraph>>;

// The retained node's IControllable; InternalError when it has none.
KestrelResult<std::shared_ptr<IControllable>> query_retained_controllable(const std::shared_ptr<INode>& node,
                                                                          std::string_view label);

struct RetainedResolution {
    std::shared_ptr<IControllable> controllable;
    std::vector<ResolvedControl> resolved;
};

// The node's controllable face, then the writes resolved against its control root.
KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ClipControlWrite>& writes, std::string_view label);
KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(const std::shared_ptr<INode>& node,
                                                                      const std::vector<ControlWrite>& writes,
                                                                      std::string_view label);

// A track's writes as control sets for one mixer input (`input` is the track's lane there). Keyframes
// on a keyframeable control become a keyframe set; on any other control they are evaluated at
// `position` ticks of `timebase` and become a constant; constants become one point at 0.
KestrelResult<std::vector<ResolvedControl>> build_track_control_sets(
    std::uint32_t input, const std::vector<TrackControlWrite>& writes, std::string_view label,
    std::int64_t position, const Timebase& timebase);

}  // namespace kestrel
