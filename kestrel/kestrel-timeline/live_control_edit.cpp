/*
 * Writes a clip or track control onto nodes that already exist in a set of graphs, without
 * changing the structure of any graph. A write first finds its target nodes and resolves the
 * addresses and values for them in every graph, then reads what those addresses hold, and only
 * then starts to set anything, so a failure while resolving leaves the graphs as they were. Clip
 * and track writes share one apply loop, which after each graph also advances that graph's record
 * in its surgery map: a span's audio chain spec, or a track's applied controls. If a set fails,
 * nodes and records are rolled back together, so the record keeps describing what the nodes were
 * given.
 */
#include "kestrel/kestrel-timeline/live_control_edit.hpp"

#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"

namespace kestrel::live_control_edit {

namespace {

constexpr std::string_view kLiveControlEditLogTarget = "kestrel_timeline::live_control_edit";
constexpr std::string_view kWriteFunction = "kestrel_timeline::live_control_edit::write_live_control";
constexpr std::string_view kTrackFunction = "kestrel_timeline::live_control_edit::write_live_track_control";

// Keeps the error type of the cause, so a caller can still tell failures apart by type, and adds
// the graph id to the message because one write can span several graphs.
KestrelError wrap(std::string_view function, const element_ids::GraphId& id, const KestrelError& error) {
    return make_error(error.error_type(),
                      fmt::format("graph {}: the live control edit failed: {}", id.text(), error.message()),
                      function);
}

// One node's share of a live write: the controls to set and what the node held at those
// addresses before (read before anything is applied).
struct NodeWrite {
    std::shared_ptr<IControllable> controllable;
    std::vector<ResolvedControl> resolved;
    // Matches `resolved` index for index; an empty entry means the node held no control at that
    // address. It stays empty until read_previous runs, and restore_node indexes it without a
    // check, so read_previous has to come before apply_all.
    std::vector<std::optional<ControlSet>> previous;
};

struct GraphWrite {
    element_ids::GraphId id;
    // Shared ownership, because the undo closures copy this pointer and lock the graph's inner
    // state again later.
    std::shared_ptr<TimelineGraph> graph;
    std::vector<NodeWrite> nodes;
};

// Expects `previous` to be empty, since it appends. Reading all values before the first set means
// that an address listed twice gets the original value in both entries, not the one the first set
// put there.
void read_previous(NodeWrite& node) {
    node.previous.reserve(node.resolved.size());
    for (const ResolvedControl& control : node.resolved)
        node.previous.push_back(node.controllable->query_control_set(control.address));
}

// Puts back what the node held at each of its first `count` addresses: the earlier set, or no
// control where it held none.
void restore_node(const element_ids::GraphId& id, const NodeWrite& node, std::size_t count) {
    // Counts down from count - 1 to 0 without wrapping the unsigned index, and does nothing for a
    // count of 0.
    for (std::size_t i = count; i-- > 0;) {
        const ControlAddress& address = node.resolved[i].address;
        auto restored = node.previous[i] ? node.controllable->set_control_set(address, *node.previous[i])
                                         : node.controllable->remove_control(address);
        // A failed restore is logged and the loop goes on, so the remaining addresses still get
        // their values back and the caller receives the error that started the rollback.
        if (!restored)
            VELMORA_WARN(kLiveControlEditLogTarget,
                         "graph {}: control '{}' could not be restored after a failed live edit: {}",
                         id.text(), address.display(), restored.error().message());
    }
}

// Applies every node of every graph in order; `after_graph` runs once a graph's nodes took the
// write and returns an undo for what it changed. On a failure every node already written and
// every graph record already advanced is put back, and the wrapped error is returned.
template <class AfterGraph>
KestrelResult<void> apply_all(std::string_view function, const std::vector<GraphWrite>& writes,
                              AfterGraph after_graph) {
    std::vector<std::function<void()>> undo_records;
    for (std::size_t g = 0; g < writes.size(); ++g) {
        const GraphWrite& graph = writes[g];
        for (std::size_t n = 0; n < graph.nodes.size(); ++n) {
            const NodeWrite& node = graph.nodes[n];
            for (std::size_t c = 0; c < node.resolved.size(); ++c) {
                auto applied =
                    node.controllable->set_control_set(node.resolved[c].address, node.resolved[c].set);
                if (applied) continue;
                // Only the c controls before the failing one were set on this node. With two
                // graphs of two nodes each, a failure at graph 1, node 1, control 2 restores
                // controls 1 and 0 of that node, then all of node 0 in graph 1, then nodes 1 and 0
                // of graph 0, and last runs graph 0's record undo.
                restore_node(graph.id, node, c);
                for (std::size_t m = n; m-- > 0;)
                    restore_node(graph.id, graph.nodes[m], graph.nodes[m].resolved.size());
                for (std::size_t h = g; h-- > 0;)
                    for (std::size_t m = writes[h].nodes.size(); m-- > 0;)
                        restore_node(writes[h].id, writes[h].nodes[m], writes[h].nodes[m].resolved.size());
                for (auto it = undo_records.rbegin(); it != undo_records.rend(); ++it) (*it)();
                return std::unexpected(wrap(function, graph.id, applied.error()));
            }
        }
        // Reached only when all nodes of the graph took the write, so the list holds one undo per
        // finished graph and none for a graph that failed partway.
        undo_records.push_back(after_graph(graph));
    }
    return {};
}

// Collects one node write per graph that holds the target and skips the others. If none holds it
// the list is empty, and apply_all then succeeds without doing anything.
template <class Write>
KestrelResult<std::vector<GraphWrite>> resolve_clip_side(const GraphMap& graphs, const LiveTarget& target,
                                                         const ClipDescriptor& clip, const Write& write) {
    const std::string label = clip.source_label();
    // The pointers refer to entries of `graphs`, which is not modified during the call. Looking up
    // all nodes first means a missing node in a later graph is reported before anything is
    // resolved.
    std::vector<std::pair<const GraphMap::value_type*, std::shared_ptr<INode>>> targets;
    for (const auto& entry : graphs) {
        auto node = query_live_target_node(entry.first, *entry.second, target, label);
        // Passed on unwrapped, since the lookup already names the graph and the clip in its
        // message.
        if (!node) return std::unexpected(node.error());
        if (*node) targets.emplace_back(&entry, std::move(*node));
    }
    std::vector<GraphWrite> found;
    for (const auto& [entry, node] : targets) {
        auto resolved = resolve_controls_onto_retained_node(node, std::vector<Write>{write}, label);
        if (!resolved) return std::unexpected(wrap(kWriteFunction, entry->first, resolved.error()));
        std::vector<NodeWrite> nodes;
        nodes.push_back(NodeWrite{std::move(resolved->controllable), std::move(resolved->resolved), {}});
        found.push_back(GraphWrite{entry->first, entry->second, std::move(nodes)});
    }
    return found;
}

template <class Write>
KestrelResult<void> write_clip_side(const GraphMap& graphs, const LiveTarget& target,
                                    const ClipDescriptor& clip, const Write& write,
                                    const std::optional<ClipControlWrite>& clip_write) {
    auto found = resolve_clip_side(graphs, target, clip, write);
    if (!found) return std::unexpected(found.error());
    for (GraphWrite& graph : *found)
        for (NodeWrite& node : graph.nodes) read_previous(node);
    const SpanKey key = SpanKey::of_clip(target.clip);
    return apply_all(kWriteFunction, *found, [&](const GraphWrite& graph) -> std::function<void()> {
        // Two levels of absence: the outer one is empty when the graph has no locus for the span,
        // the inner one when the locus has no chain spec. The undo does nothing in the first case
        // and puts the empty spec back in the second.
        std::optional<std::optional<AudioChainSpec>> saved;
        {
            // The enclosing block ends this read access before advance_chain_spec asks for write
            // access to the same graph.
            auto inner = graph.graph->read_inner();
            if (auto locus = inner->surgery_map.span_loci.find(key);
                locus != inner->surgery_map.span_loci.end())
                saved = locus->second.audio_chain_spec;
        }
        advance_chain_spec(*graph.graph, target, clip, clip_write);
        return [graph_ptr = graph.graph, key, saved] {
            if (!saved) return;
            auto inner = graph_ptr->write_inner();
            if (auto locus = inner->surgery_map.span_loci.find(key);
                locus != inner->surgery_map.span_loci.end())
                locus->second.audio_chain_spec = *saved;
        };
    });
}

}  // namespace

// True as soon as one graph reports a non-prepared root state; an empty map gives false.
bool are_graphs_running(const GraphMap& graphs) {
    for (const auto& [id, graph] : graphs)
        if (graph->query_non_prepared_root_state()) return true;
    return false;
}

// Has three outcomes: a null pointer when this graph keeps no retained nodes for the clip, which
// callers treat as a graph to skip; an error when it keeps them but lacks the one needed;
// otherwise the node, shared so that it outlives the read access taken here.
KestrelResult<std::shared_ptr<INode>> query_live_target_node(const element_ids::GraphId& id,
                                                             const TimelineGraph& graph,
                                                             const LiveTarget& target,
                                                             std::string_view label) {
    constexpr std::string_view kFunction = "kestrel_timeline::live_control_edit::query_live_target_node";
    auto inner = graph.read_inner();
    auto locus = inner->surgery_map.span_loci.find(SpanKey::of_clip(target.clip));
    if (locus == inner->surgery_map.span_loci.end() || !locus->second.keeps_retained_nodes())
        return std::shared_ptr<INode>{};
    // A target with a filter means that filter's own node; without one the write goes to the
    // span's secondary mixer.
    if (target.filter) {
        auto node = locus->second.filter_nodes.find(*target.filter);
        if (node == locus->second.filter_nodes.end() || !node->second)
            return std::unexpected(KESTREL_ERROR(
                InvalidState, kFunction,
                fmt::format(
                    "graph {}, clip {}: filter {} has no realized node on the span's chain — a live "
                    "control write cannot splice one; update the graph inside the pre-play window first",
                    id.text(), label, target.filter->text())));
        return node->second;
    }
    if (!locus->second.secondary_mixer)
        return std::unexpected(KESTREL_ERROR(
            InvalidState, kFunction,
            fmt::format(
                "graph {}, clip {}: a live `audio`-clause write needs a realized secondary mixer, and this "
                "clip's first clause would have to splice one — a structural change, so it is valid only "
                "inside the pre-play update window",
                id.text(), label)));
    return locus->second.secondary_mixer;
}

// Finds at most one landing per audio slice that has a mixer. The lane is the member's position
// within the slice, not the track index: for members with track indices 0, 2 and 3, track 2 lands
// on lane 1. The same track can therefore sit on different lanes in different slices.
std::vector<TrackLanding> query_track_landings(const TimelineGraph& graph, std::int32_t track_index) {
    std::vector<TrackLanding> landings;
    auto inner = graph.read_inner();
    for (const SliceLocus& locus : inner->surgery_map.audio_slice_loci) {
        if (!locus.mixer) continue;
        const auto& members = locus.slice.members;
        for (std::size_t lane = 0; lane < members.size(); ++lane)
            if (members[lane].track_index == track_index) {
                landings.push_back(
                    TrackLanding{locus.mixer, static_cast<std::uint32_t>(lane), locus.slice.start});
                break;
            }
    }
    return landings;
}

void advance_chain_spec(TimelineGraph& graph, const LiveTarget& target, const ClipDescriptor& clip,
                        const std::optional<ClipControlWrite>& write) {
    auto inner = graph.write_inner();
    auto locus = inner->surgery_map.span_loci.find(SpanKey::of_clip(target.clip));
    // Without a locus or a recorded spec there is nothing to advance, and none is created.
    if (locus == inner->surgery_map.span_loci.end() || !locus->second.audio_chain_spec) return;
    AudioChainSpec& spec = *locus->second.audio_chain_spec;
    // Only an audio clause written to a spec that already has content is merged into it. An empty
    // spec, a filter target or a write without a clause rebuilds the whole spec from the clip
    // instead.
    if (spec.is_empty() || target.filter || !write) {
        spec = AudioChainSpec::from_clip(clip);
        return;
    }
    (void)authoring::set_authored_control(spec.controls, *write);
}

void advance_track_record(TimelineGraph& graph, const element_ids::TrackId& track,
                          const TrackControlWrite& write) {
    // Indexing creates the track's list on its first write, which is why the undo in
    // write_live_track_control erases the entry when there was none before.
    auto inner = graph.write_inner();
    (void)authoring::set_authored_control(inner->surgery_map.applied_track_controls[track], write);
}

KestrelResult<void> write_live_control(const GraphMap& graphs, const LiveTarget& target,
                                       const ClipDescriptor& clip, const ClipControlWrite& write) {
    if (auto gates = graph_mutations::reject_keyframed_clip_gates({write}, clip.source_label()); !gates)
        return std::unexpected(std::move(gates.error()));
    // The write is passed twice: once to be resolved onto the nodes, once to be merged into the
    // recorded chain spec.
    return write_clip_side(graphs, target, clip, write, write);
}

KestrelResult<void> write_live_control(const GraphMap& graphs, const LiveTarget& target,
                                       const ClipDescriptor& clip, const ControlWrite& write) {
    // With no clip write to merge, advance_chain_spec takes the recorded spec from `clip`.
    return write_clip_side(graphs, target, clip, write, std::nullopt);
}

KestrelResult<void> write_live_track_control(const GraphMap& graphs, const authoring::Track& track,
                                             const TrackControlWrite& write, const Timebase& timebase) {
    const std::string label = fmt::format("Track {}", track.index);
    std::vector<GraphWrite> found;
    for (const auto& [id, graph] : graphs) {
        std::vector<TrackLanding> landings = query_track_landings(*graph, track.index);
        // A graph in which the track lands on no mixer is left out, so its applied-controls record
        // does not advance either.
        if (landings.empty()) continue;
        GraphWrite graph_write{id, graph, {}};
        for (const TrackLanding& landing : landings) {
            auto controllable = query_retained_controllable(landing.node, label);
            if (!controllable) return std::unexpected(wrap(kTrackFunction, id, controllable.error()));
            // Resolved anew for each landing, because the lane and the slice start differ from one
            // mixer to the next.
            auto resolved =
                build_track_control_sets(landing.lane, {write}, label, landing.slice_start, timebase);
            if (!resolved) return std::unexpected(wrap(kTrackFunction, id, resolved.error()));
            // Each resolved address must be rooted at the very mixer it is about to be set on; a
            // mismatch ends the call while all graphs are still unchanged.
            const ControlRootId root = (*controllable)->get_root_control_id();
            for (const ResolvedControl& control : *resolved)
                if (!(control.address.root == root))
                    return std::unexpected(
                        wrap(kTrackFunction, id,
                             KESTREL_ERROR(
                                 InvalidControlAddress, kTrackFunction,
                                 fmt::format("{}: control address '{}' does not target this slice's primary "
                                             "mixer",
                                             label, control.address.display()))));
            graph_write.nodes.push_back(NodeWrite{std::move(*controllable), std::move(*resolved), {}});
        }
        found.push_back(std::move(graph_write));
    }
    for (GraphWrite& graph : found)
        for (NodeWrite& node : graph.nodes) read_previous(node);
    return apply_all(kTrackFunction, found, [&](const GraphWrite& graph) -> std::function<void()> {
        // Empty when the track had no record yet, which the undo must tell apart from a record
        // that exists but holds no controls.
        std::optional<std::vector<TrackControlWrite>> saved;
        {
            auto inner = graph.graph->read_inner();
            const auto& records = inner->surgery_map.applied_track_controls;
            if (auto record = records.find(track.id); record != records.end()) saved = record->second;
        }
        advance_track_record(*graph.graph, track.id, write);
        return [graph_ptr = graph.graph, id = track.id, saved] {
            auto inner = graph_ptr->write_inner();
            auto& records = inner->surgery_map.applied_track_controls;
            if (saved)
                records[id] = *saved;
            else
                records.erase(id);
        };
    });
}

}  // namespace kestrel::live_control_edit
