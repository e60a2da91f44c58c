/*
 * Rebuilds a whole graph's branches beneath switches that stay in place, and makes the delegates
 * for a declared format. The rebuild is a fixed sequence: switches to Negotiating, old branches
 * and nodes out, new fan-out built, adopted and recorded, branches walked in, switches brought
 * back to Prepared. The first failure ends the sequence at that point.
 */
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_fanout.hpp"

namespace kestrel::graph_mutations {

namespace {

// Takes each switch through the whole list before the next one starts. With Connected and
// Prepared, video passes both states and then audio does. An absent switch is skipped, so a graph
// of one media works too, and a failure on audio leaves video already moved.
KestrelResult<void> set_switch_states(const TimelineGraphInner& inner,
                                      std::initializer_list<NodeState> states) {
    for (const std::shared_ptr<IUpstreamSwitch>& upstream :
         {inner.video_upstream_switch(), inner.audio_upstream_switch()}) {
        if (!upstream) continue;
        for (NodeState state : states)
            if (auto done = upstream->set_state(state); !done) return done;
    }
    return {};
}

}  // namespace

KestrelResult<void> reconcile_full_branch_set(TimelineGraphInner& inner, const SliceLanes& lanes,
                                              const TracksContext& context,
                                              const std::optional<CanonicalVideo>& canonical_video,
                                              const std::optional<CanonicalAudio>& canonical_audio,
                                              const std::optional<std::vector<Timestamp>>& audio_durations,
                                              const std::vector<Trunk>& trunks) {
    if (auto done = set_switch_states(inner, {NodeState::Negotiating}); !done) return done;
    // Branches come off the switches before the nodes that feed them are retired.
    if (auto done = inner.remove_all_branches(); !done) return done;
    inner.retire_span_nodes();
    // The records name the nodes just retired: they go with them, whatever happens next.
    (void)inner.take_surgery_map();
    auto fanout = realize_graph::build_span_fanout(lanes, context, canonical_video, canonical_audio,
                                                   inner.video_upstream_switch(),
                                                   inner.audio_upstream_switch(), audio_durations, trunks);
    if (!fanout) return std::unexpected(std::move(fanout.error()));
    // The new nodes are adopted and recorded before the walk, so the graph already holds them when
    // the new branches are walked in.
    inner.adopt_span_nodes(std::move(fanout->named_nodes));
    realize_graph::install_fanout_records(*fanout, inner.surgery_map);
    if (auto done = inner.walk_new_branches_in(); !done) return done;
    // The two states are passed through in this order, Connected before Prepared, and only once
    // the walk has succeeded.
    return set_switch_states(inner, {NodeState::Connected, NodeState::Prepared});
}

KestrelResult<InternalDelegates> build_internal_delegates(const TimelineFormat& format) {
    InternalDelegates delegates;
    for (MediaType media : {MediaType::Video, MediaType::Audio}) {
        // A media the format does not declare leaves its delegate null, so callers must test each
        // one. An audio-only format returns a null video delegate and a filled audio one.
        std::optional<TimelineMediaFormat> declared = format.query_media_format(media);
        if (!declared) continue;
        auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
        if (!delegate)
            return std::unexpected(make_error(ErrorType::InternalError,
                                              "failed to construct the internal ITimelineDelegate",
                                              "kestrel_timeline::graph_mutations::build_internal_delegates"));
        if (auto done = delegate->set_delivery(std::move(*declared)); !done)
            return std::unexpected(std::move(done.error()));
        (media == MediaType::Video ? delegates.video : delegates.audio) = std::move(delegate);
    }
    return delegates;
}

}  // namespace kestrel::graph_mutations
