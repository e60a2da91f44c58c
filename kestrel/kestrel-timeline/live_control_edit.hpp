// Control writes made while a realized graph plays: the new value goes straight onto the nodes
// each graph retained for it (a clip's secondary mixer, a filter's node, the slice mixers carrying
// a track), and each graph's own record of the authored controls is brought up to date. A write
// that would need a structural change is refused. When applying fails part way, every node
// already written gets back the controls it held and every record is put back, so what plays
// keeps matching the timeline once the caller reverts its authored write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::live_control_edit {

// The clip itself (its secondary mixer) or one of its filters.
struct LiveTarget {
    element_ids::ClipId clip;
    std::optional<element_ids::FilterId> filter;

    static LiveTarget of_clip(element_ids::ClipId id) { return LiveTarget{id, std::nullopt}; }
    static LiveTarget of_filter(element_ids::ClipId clip, element_ids::FilterId filter) {
        return LiveTarget{clip, filter};
    }
};

// A retained slice mixer and the input lane that carries a track there.
struct TrackLanding {
    std::shared_ptr<INode> node;
    std::uint32_t lane = 0;
    std::int64_t slice_start = 0;
};

// Some graph, in id order, has a root that is not at Prepared.
bool are_graphs_running(const GraphMap& graphs);

// `clip` is the clip's authored description, already holding the new write.
KestrelResult<void> write_live_control(const GraphMap& graphs, const LiveTarget& target,
                                       const ClipDescriptor& clip, const ClipControlWrite& write);
KestrelResult<void> write_live_control(const GraphMap& graphs, const LiveTarget& target,
                                       const ClipDescriptor& clip, const ControlWrite& write);
KestrelResult<void> write_live_track_control(const GraphMap& graphs, const authoring::Track& track,
                                             const TrackControlWrite& write, const Timebase& timebase);

// The retained node of this graph for the target; nothing when the graph has nowhere to put it.
KestrelResult<std::shared_ptr<INode>> query_live_target_node(const element_ids::GraphId& id,
                                                             const TimelineGraph& graph,
                                                             const LiveTarget& target,
                                                             std::string_view label);
// The slice mixers of this graph that carry the track (by its z-order).
std::vector<TrackLanding> query_track_landings(const TimelineGraph& graph, std::int32_t track_index);

// Brings the graph's record of the clip's audio chain up to date: derived afresh from `clip` when
// the record is empty or the target a filter, else `write` set on the record's own list.
void advance_chain_spec(TimelineGraph& graph, const LiveTarget& target, const ClipDescriptor& clip,
                        const std::optional<ClipControlWrite>& write);
// Sets the write on the graph's record of the track's controls, creating the record when missing.
void advance_track_record(TimelineGraph& graph, const element_ids::TrackId& track,
                          const TrackControlWrite& write);

}  // namespace kestrel::live_control_edit
