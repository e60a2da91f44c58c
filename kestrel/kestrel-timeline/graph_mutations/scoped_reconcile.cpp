/*
 * Updates a realized timeline graph by reusing the slices, spans and trunks that an edit left
 * alone and rebuilding the rest. The main pass takes the surgery map out of the graph, compares
 * its loci with the new lanes and trunks, retires what no longer fits, then assembles a new map
 * from kept and freshly built loci. Within that pass, spans with a filter-chain edit get their
 * audio chain laid again between its head and the span's switch, keeping filter nodes whose ids
 * remain. Retiring comes before building, and the new map is stored only near the end, after the
 * loci have been settled.
 */
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/slice_branches.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"
#include "kestrel/kestrel-timeline/realize_graph/instrument_config.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"
#include "kestrel/kestrel-timeline/realize_graph/trunk_diff.hpp"
#include "kestrel/kestrel-timeline/realize_graph/value_edits.hpp"

namespace kestrel::graph_mutations {

namespace {

constexpr std::string_view kRelay = "kestrel_timeline::graph_mutations::relay_filter_chain";

// The helpers below share this origin, so a failure inside find_chain_head or relink_filter is
// also reported under relay_filter_chain.
KestrelError relay_error(std::string message) {
    return make_error(ErrorType::InternalError, std::move(message), kRelay);
}

// Cuts an output and the input it feeds apart, both sides.
KestrelResult<void> cut(const std::shared_ptr<IOutputPin>& output, const std::shared_ptr<IInputPin>& input) {
    // A missing side counts as already cut, so callers can pass the result of a connection query
    // straight in without testing it.
    if (!output || !input) return {};
    if (auto done = output->disconnect_from_input_pin(); !done) return done;
    return input->disconnect_from_output_pin();
}

// Each pin keeps its own record of the connection, so both sides are told, as in cut(). No
// negotiation happens here and no converter is put in between.
KestrelResult<void> link(const std::shared_ptr<IOutputPin>& output, const std::shared_ptr<IInputPin>& input) {
    if (auto done = output->connect_to_input_pin(input); !done) return done;
    return input->connect_to_output_pin(output);
}

// The front pin is taken as the one the chain feeds; further inputs of a filter node are not
// looked at.
KestrelResult<std::shared_ptr<IInputPin>> first_input(const std::shared_ptr<INode>& node) {
    auto inputs = node->get_input_pins();
    if (inputs.empty()) return std::unexpected(relay_error("a filter node has no input pin"));
    return inputs.front();
}

// A member's clip index only locates its clip in the track's list; a clip inserted earlier on the
// track shifts it without changing what the slice's nodes read.
bool same_but_clip_indexes(const Slice& a, const Slice& b) {
    // The lambda takes its members by value, so levelling clip_index touches copies and the slices
    // stay as they were. Start and end are left out of the comparison: the caller matches the
    // start itself and uses the end to choose between Unchanged and Retimed.
    return a.fill == b.fill && std::ranges::equal(a.members, b.members, [](SliceMember x, SliceMember y) {
               x.clip_index = y.clip_index;
               return x == y;
           });
}

// A slice classified for rebuild whose old locus at the same start differs only in clip indexes keeps
// that locus: unchanged when its end stayed, re-timed otherwise. The locus takes the new slice later.
void reclaim_reindexed_slices(const std::vector<SliceLocus>& old_loci, const std::vector<Slice>& lane,
                              std::vector<realize_graph::SliceDiff>& entries,
                              std::vector<std::size_t>& retired) {
    // Just the retired loci are candidates. A locus that the diff already matched to a new slice
    // must not be offered a second time.
    std::unordered_map<std::int64_t, std::size_t> by_start;
    for (std::size_t old_index : retired)
        by_start.insert_or_assign(old_loci[old_index].slice.start, old_index);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != realize_graph::SliceDiff::Kind::Rebuild) continue;
        auto found = by_start.find(lane[i].start);
        if (found == by_start.end()) continue;
        const Slice& old = old_loci[found->second].slice;
        if (!same_but_clip_indexes(old, lane[i])) continue;
        // With an old slice 0 to 100 whose member had clip index 2, a new slice 0 to 100 with
        // index 3 becomes Unchanged, and a new slice 0 to 80 with index 3 becomes Retimed.
        entries[i] = {old.end == lane[i].end ? realize_graph::SliceDiff::Kind::Unchanged
                                             : realize_graph::SliceDiff::Kind::Retimed,
                      found->second};
        // Off the retired list, the locus keeps its branch when retired branches are removed. Off
        // the start index, it cannot be given to another entry, which claim() would later treat as
        // a broken invariant.
        std::erase(retired, found->second);
        by_start.erase(found);
    }
}

// Where the new chain starts. The flag also decides the fate of the old interior nodes that are
// not filters: behind a recorded head they are retired, otherwise they stay with the span.
struct ChainHead {
    std::shared_ptr<IOutputPin> pin;
    bool recorded = false;  // the span's recorded chain head: the chain is laid afresh from the source
};

// Tries the secondary mixer's output first, then the recorded head if the new chain has filters,
// then the pin feeding the first realized filter, and last the pin feeding the switch. The last
// two read live connections, so this has to run before anything is cut. For a realized chain A, B
// and a new chain with no filters and no mixer, the head is whatever feeds A, so both filters drop
// out of the path.
KestrelResult<ChainHead> find_chain_head(const SpanLocus& locus, const SpanKey& key, bool has_filters,
                                         const std::shared_ptr<IInputPin>& switch_input) {
    if (locus.secondary_mixer) {
        auto outputs = locus.secondary_mixer->get_output_pins();
        if (outputs.empty()) return std::unexpected(relay_error("the secondary mixer has no output pin"));
        return ChainHead{outputs.front(), false};
    }
    // This asks about the new chain, not the realized one: a clip gaining its first filter comes
    // this way too and needs a recorded head pin.
    if (has_filters) {
        if (!locus.audio_chain_head)
            return std::unexpected(
                relay_error(fmt::format("span {}'s realized audio chain records no head pin", key.debug())));
        return ChainHead{locus.audio_chain_head, true};
    }
    // The spec describes the chain as it was realized, before this edit. Instrument filters are
    // passed over because relay_filter_chain leaves them out of the chain, so they would have no
    // entry in filter_nodes from it.
    const authoring::Filter* first = nullptr;
    if (locus.audio_chain_spec)
        for (const authoring::Filter& filter : locus.audio_chain_spec->filters)
            if (!realize_graph::query_instrument_format(filter)) {
                first = &filter;
                break;
            }
    if (first != nullptr) {
        auto node = locus.filter_nodes.find(first->id);
        if (node == locus.filter_nodes.end())
            return std::unexpected(relay_error(
                fmt::format("the realized first filter {} has no retained node", first->id.text())));
        auto input = first_input(node->second);
        if (!input) return std::unexpected(std::move(input.error()));
        auto feeder = (*input)->query_connected_output_pin();
        if (!feeder)
            return std::unexpected(relay_error("the realized first filter's input has no connected head"));
        return ChainHead{std::move(feeder), false};
    }
    // Neither the realized chain nor the new one has a filter to lay, so the present feeder of the
    // switch is also the head and will be linked to it again.
    auto feeder = switch_input->query_connected_output_pin();
    if (!feeder)
        return std::unexpected(relay_error("the span's DownstreamSwitch input has no connected chain head"));
    return ChainHead{std::move(feeder), false};
}

// Result of linking one retained filter: the converters stand between the previous output and the
// filter's input, while the output pin belongs to the filter itself and feeds the next step.
struct LaidFilter {
    std::vector<std::shared_ptr<INode>> converters;
    std::shared_ptr<IOutputPin> output;
};

// A retained filter node cut loose and linked after `running` again, negotiated as a fresh one.
KestrelResult<LaidFilter> relink_filter(const std::shared_ptr<INode>& node,
                                        const std::shared_ptr<IOutputPin>& running,
                                        const CanonicalAudio& canonical) {
    auto input = first_input(node);
    if (!input) return std::unexpected(std::move(input.error()));
    // Both old links have to go before the new one is made: the filter may still hang on its
    // former predecessor, and the running output may still feed its former successor.
    if (auto done = cut((*input)->query_connected_output_pin(), *input); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = cut(running, running->query_connected_input_pin()); !done)
        return std::unexpected(std::move(done.error()));
    const auto base = query_interface_from_shared<IBaseInputPin>((*input)->shared_self());
    // Drops the channel value the pin carried in its old position before it is seeded from the
    // canonical format. The result is ignored on purpose, so a failed removal does not stop the
    // relink.
    if (base) (void)base->remove_property_value(PropertyId::AudioChannels);
    if (auto done = seed_and_connect_canonical_input(*input, running, canonical); !done)
        return std::unexpected(std::move(done.error()));
    // Negotiation can splice converters between the two pins. The input's feeder is therefore
    // asked for again below, since it may now be a converter's output and no longer the running
    // pin.
    auto spliced = negotiation::negotiate_connection(running, *input);
    if (!spliced) return std::unexpected(std::move(spliced.error()));
    record_negotiation();
    LaidFilter laid;
    if (auto done = realize_graph::collect_converter_nodes(*spliced, laid.converters); !done)
        return std::unexpected(std::move(done.error()));
    if (const std::shared_ptr<IOutputPin> feeder = (*input)->query_connected_output_pin())
        if (auto done = stamp_channelizer_soundstage_width(feeder, running, laid.converters.size()); !done)
            return std::unexpected(std::move(done.error()));
    // The node kept answering from the values it resolved through its old feeder (a mono source's
    // sparse layout read by a filter that now follows another filter's full one): it resolves them
    // again through the new chain.
    if (base) base->invalidate_upstream_resolution();
    auto outputs = node->get_output_pins();
    if (outputs.empty()) return std::unexpected(relay_error("a filter node has no output pin"));
    laid.output = outputs.front();
    return laid;
}

// A retained filter stands past Negotiating, so the walk that brings new nodes in would pass it by
// and leave the converters its new negotiation spliced in front of it behind: it goes back through
// Negotiating to Connected, which walks them in with it.
KestrelResult<void> walk_retained_filter_in(const std::shared_ptr<INode>& node) {
    auto driver = query_interface_from_shared<INodeStateDriver>(node->shared_self());
    // A node that does not offer the state driver interface cannot be sent back, so it takes the
    // same walk as a new node.
    if (!driver) return realize_graph::walk_chain_head_in(node);
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected})
        if (auto done = driver->set_state(state); !done) return done;
    // The two state changes count as one walk, and a failed change returns before anything is
    // counted.
    record_state_walk();
    return {};
}

bool names_any(const Slice& slice, const realize_graph::SpanKeySet& keys) {
    // The fill is checked even when the slice has members, unlike slice_keys, which ignores it
    // then. A slice is thus rebuilt when its fill span is affected, whether or not it has members.
    if (slice.fill && keys.contains(*slice.fill)) return true;
    return std::ranges::any_of(slice.members,
                               [&](const SliceMember& member) { return keys.contains(member.key); });
}

// The keys a slice's branch reads, in its output order.
std::vector<SpanKey> slice_keys(const Slice& slice) {
    std::vector<SpanKey> keys;
    for (const SliceMember& member : slice.members) keys.push_back(member.key);
    // The fill counts as an output just when there are no members: members A and B with fill F
    // give A, B, while no members with fill F gives F.
    if (keys.empty() && slice.fill) keys.push_back(*slice.fill);
    return keys;
}

// Moves the locus out and leaves an emptied entry behind, which is why the same index may not be
// claimed twice. The vector keeps its length, so the other old indexes in the diff stay valid.
SliceLocus claim(std::vector<SliceLocus>& old, std::vector<bool>& claimed, std::size_t index) {
    if (claimed[index]) velmora::invariant_broken("claimed exactly once");
    claimed[index] = true;
    return std::move(old[index]);
}

// Kept slices name spans that are in the new lanes and outside the rebuild set, because slices
// touching a rebuilt span were turned into rebuilds earlier. Such spans were carried into the
// records, so a miss means the bookkeeping is broken.
SpanSubgraph& surviving_span(SpanRecords& spans, const SpanKey& key) {
    auto found = spans.find(key);
    if (found == spans.end()) velmora::invariant_broken("a realized slice's span has a locus");
    return found->second;
}

}  // namespace

// Lays one clip's audio filters again between the chain head and the span's switch. For a realized
// chain A, B, C and a new chain A, C, D, the nodes of A and C are cut loose and linked again, D is
// built after C, and B is retired. The locus is rewritten only after linking and state walks have
// succeeded, so the lookups along the way still see the old filter nodes.
KestrelResult<void> relay_filter_chain(TimelineGraphInner& inner, SpanRecords& spans,
                                       const std::unordered_set<SpanKey, SpanKeyHash>& new_spans,
                                       const SpanKey& key, const TracksContext& context,
                                       const CanonicalAudio& canonical, std::vector<NamedNode>& named,
                                       std::uint64_t& chain_counter) {
    auto found = spans.find(key);
    if (found == spans.end()) {
        // A key that the new lanes do name but the records lack belongs to a span being built or
        // rebuilt in this pass, so there is no kept chain to lay again. A key the lanes do not
        // name either is a caller's mistake, which checked builds stop on.
        if (is_checked_build() && !new_spans.contains(key))
            velmora::invariant_broken(fmt::format(
                "a filter-chain edit names span {}, which the new IR does not reference", key.debug()));
        return {};
    }
    SpanLocus& locus = found->second.locus;
    if (!locus.audio_switch) return {};
    if (key.kind != SpanKey::Kind::Clip)
        return std::unexpected(relay_error(fmt::format(
            "a filter-chain edit names non-clip span {} — the filter verbs target clips", key.debug())));
    const ClipDescriptor* clip = find_authoring_clip(context.tracks, key.clip);
    if (clip == nullptr)
        return std::unexpected(relay_error(
            fmt::format("clip span {} has a filter-chain edit but no authoring clip", key.clip.text())));
    // Holds pointers into the clip's own filter list, so the authoring tracks must not change
    // while the chain is laid. Ordinals in node names count these entries, without instrument
    // filters.
    std::vector<const authoring::Filter*> chain;
    for (const authoring::Filter& filter : clip->filters)
        if (!realize_graph::query_instrument_format(filter)) chain.push_back(&filter);

    auto switch_node = query_interface_from_shared<INode>(locus.audio_switch->shared_self());
    if (!switch_node) return std::unexpected(relay_error("DownstreamSwitch is not INode"));
    const auto switch_inputs = switch_node->get_input_pins();
    if (switch_inputs.empty())
        return std::unexpected(relay_error("the span's DownstreamSwitch has no input pin"));
    const std::shared_ptr<IInputPin> switch_input = switch_inputs.front();
    // The head is looked up while the old links still stand. After the two cuts below, the pins it
    // is found through would have no feeder to report.
    auto head = find_chain_head(locus, key, !chain.empty(), switch_input);
    if (!head) return std::unexpected(std::move(head.error()));
    if (auto done = cut(head->pin, head->pin->query_connected_input_pin()); !done) return done;
    if (auto done = cut(switch_input->query_connected_output_pin(), switch_input); !done) return done;

    std::map<element_ids::FilterId, std::shared_ptr<INode>> filter_map;
    std::vector<std::shared_ptr<INode>> chain_nodes;
    std::vector<std::shared_ptr<INode>> walk;
    std::vector<std::shared_ptr<INode>> rewalk;  // retained filters, renegotiated
    std::shared_ptr<IOutputPin> running = head->pin;
    const std::string label = clip->source_label();
    // Each round takes the output left by the one before, so filters end up in the clip's order
    // whatever their old order was. An empty chain skips the loop and links the head straight to
    // the switch.
    for (std::size_t ordinal = 0; ordinal < chain.size(); ++ordinal) {
        const authoring::Filter& filter = *chain[ordinal];
        // A clip labelled voice whose second chain filter has the token gain gives "voice
        // filter[1] gain". The name goes to newly built nodes alone; a retained filter that moved
        // to another place is not named again here.
        const std::string name = fmt::format("{} filter[{}] {}", label, ordinal, filter.root_token);
        std::shared_ptr<INode> node;
        std::vector<std::shared_ptr<INode>> converters;
        auto kept = locus.filter_nodes.find(filter.id);
        const bool retained = kept != locus.filter_nodes.end();
        if (retained) {
            node = kept->second;
            auto laid = relink_filter(node, running, canonical);
            if (!laid) return std::unexpected(std::move(laid.error()));
            converters = std::move(laid->converters);
            running = std::move(laid->output);
        } else {
            auto built = realize_graph::build_filter_node(canonical, running, filter, context.timebase, name);
            if (!built) return std::unexpected(std::move(built.error()));
            node = std::move(built->node);
            converters = std::move(built->converters);
            running = std::move(built->output);
            named.push_back(NamedNode{name, node});
        }
        // Converters are new for retained filters as well, because each relink negotiates afresh,
        // so both cases add them to the nodes to be adopted.
        for (const std::shared_ptr<INode>& converter : converters)
            named.push_back(
                NamedNode{realize_graph::classify_span_node_name(converter, chain_counter), converter});
        filter_map.insert_or_assign(filter.id, node);
        chain_nodes.push_back(node);
        chain_nodes.insert(chain_nodes.end(), converters.begin(), converters.end());
        (retained ? rewalk : walk).push_back(node);
    }
    // The last retained filter may still feed the filter that followed it in the old chain.
    if (auto done = cut(running, running->query_connected_input_pin()); !done) return done;
    if (auto done = link(running, switch_input); !done) return done;
    // The outputs are mirrored again once the switch has its new feeder, and before nodes are
    // walked in and the mixers behind the switch are reseeded.
    if (auto done = locus.audio_switch->remirror_outputs(); !done) return done;

    // Compares by filter id, so a filter that only changed place is kept and one that left the
    // clip is retired. Ids are gathered now, while the locus still holds the old map.
    std::vector<Uuid> retire;
    for (const auto& [id, node] : locus.filter_nodes)
        if (!filter_map.contains(id)) retire.push_back(node->get_node_id());
    for (const std::shared_ptr<INode>& node : walk)
        if (auto done = realize_graph::walk_chain_head_in(node); !done) return done;
    for (const std::shared_ptr<INode>& node : rewalk)
        if (auto done = walk_retained_filter_in(node); !done) return done;
    if (auto done = reseed_switch_consumer_mixers(switch_node); !done) return done;

    // Old filter nodes are taken out of the interior list here whether they were kept or not; the
    // kept ones return with chain_nodes, which avoids listing them twice.
    std::vector<std::shared_ptr<INode>> remaining;
    for (const std::shared_ptr<INode>& node : locus.interior_nodes.second)
        if (std::ranges::none_of(locus.filter_nodes, [&](const auto& entry) { return entry.second == node; }))
            remaining.push_back(node);
    // A chain laid from the recorded head starts at the source, so the converters of the old chain
    // have no place in it. With any other head the leftovers may stand in front of it and are
    // kept.
    if (head->recorded) {
        for (const std::shared_ptr<INode>& node : remaining) retire.push_back(node->get_node_id());
        remaining.clear();
    }
    remaining.insert(remaining.end(), chain_nodes.begin(), chain_nodes.end());
    locus.interior_nodes.second = std::move(remaining);
    locus.filter_nodes = std::move(filter_map);
    // The next relay finds the first realized filter through this spec and the filter map, so the
    // two have to be replaced together.
    locus.audio_chain_spec = AudioChainSpec::from_clip(*clip);
    // Retired last, when the new chain is linked and the locus no longer refers to these nodes.
    inner.retire_nodes(retire);
    return {};
}

// Runs in fixed phases: classify slices, diff trunks, remove retired branches, carry or retire
// spans, lay filter chains, apply value edits, then go through each lane in order to keep, re-time
// or build its slices. Later phases use indexes into the old slice loci, so those vectors must not
// be reordered or shortened on the way.
KestrelResult<void> reconcile_scoped_branch_set(
    TimelineGraphInner& inner, const SliceLanes& lanes, const TracksContext& context,
    const std::optional<CanonicalVideo>& canonical_video,
    const std::optional<CanonicalAudio>& canonical_audio,
    const std::optional<std::vector<Timestamp>>& audio_durations, const std::set<SpanKey>& filter_chain_spans,
    const std::map<SpanKey, SpanValueEdits>& value_edits, const std::vector<Trunk>& trunks,
    const std::unordered_set<SpanKey, SpanKeyHash>& chain_rebuilds) {
    // The graph's map is moved out here and assigned again near the end, so code called in between
    // must work from the local records and not from inner.surgery_map.
    SurgeryMap old = inner.take_surgery_map();
    const std::vector<Slice>& video_lane = lane_of(lanes, MediaType::Video);
    const std::vector<Slice>& audio_lane = lane_of(lanes, MediaType::Audio);
    // Each lane gives one entry per new slice plus the list of old indexes that no entry uses.
    // Reclaiming then moves some of those indexes back into the entries, before spans under
    // rebuild are considered.
    auto [video_diff, video_retired] = realize_graph::classify_slice_diff(old.video_slice_loci, video_lane);
    auto [audio_diff, audio_retired] = realize_graph::classify_slice_diff(old.audio_slice_loci, audio_lane);
    reclaim_reindexed_slices(old.video_slice_loci, video_lane, video_diff, video_retired);
    reclaim_reindexed_slices(old.audio_slice_loci, audio_lane, audio_diff, audio_retired);

    // Collects the spans the new lanes refer to, together with the position each one is anchored
    // at. Re-timed outputs are later placed relative to that anchor.
    realize_graph::SpanKeySet new_spans;
    std::unordered_map<SpanKey, std::int64_t, SpanKeyHash> origins;
    index_lane_spans(video_lane, new_spans, origins);
    index_lane_spans(audio_lane, new_spans, origins);

    // The upstream switches return to Negotiating before a branch is removed or added. A media
    // type without a switch is passed over.
    for (const auto& upstream : {inner.video_upstream_switch(), inner.audio_upstream_switch()})
        if (upstream)
            if (auto done = upstream->set_state(NodeState::Negotiating); !done) return done;

    // Consumes the old trunk loci; what can be carried over comes back in the diff's slots. Its
    // affected set, and not chain_rebuilds itself, decides below which spans are rebuilt.
    auto diff = realize_graph::diff_trunks(
        std::move(old.trunk_loci), trunks,
        realize_graph::SpanKeySet(chain_rebuilds.begin(), chain_rebuilds.end()), context);
    if (!diff) return std::unexpected(std::move(diff.error()));
    const realize_graph::SpanKeySet& rebuild = diff->affected;

    // A kept or re-timed slice over a span being rebuilt is rebuilt with it.
    for (auto* lane : {&video_lane, &audio_lane}) {
        auto& entries = lane == &video_lane ? video_diff : audio_diff;
        auto& retired = lane == &video_lane ? video_retired : audio_retired;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind == realize_graph::SliceDiff::Kind::Rebuild || !names_any((*lane)[i], rebuild))
                continue;
            retired.push_back(entries[i].old_index);
            entries[i] = {};
        }
        // The indexes just added stand at the end of the list; sorting brings removal back to old
        // lane order, so 4 followed by 1 is handled as 1, 4.
        std::ranges::sort(retired);
    }

    auto survives = [&](const SpanKey& key) { return new_spans.contains(key) && !rebuild.contains(key); };
    for (MediaType media : {MediaType::Video, MediaType::Audio}) {
        const bool video = media == MediaType::Video;
        std::vector<SliceLocus>& loci = video ? old.video_slice_loci : old.audio_slice_loci;
        const std::vector<std::size_t>& retired = video ? video_retired : audio_retired;
        // Leaving early here also allows a media type with no realized branches to have no
        // upstream switch.
        if (retired.empty()) continue;
        const auto& upstream = video ? inner.video_upstream_switch() : inner.audio_upstream_switch();
        if (!upstream) velmora::invariant_broken("a media type with realized loci has its switch");
        for (std::size_t index : retired) {
            const SliceLocus& locus = loci[index];
            // The branch leaves the upstream switch before its mixer and converters are retired.
            // This loop must come before the span loci are moved, since it reads their switches.
            if (auto done = upstream->remove_branch(locus.branch_pin_id); !done) return done;
            for (const auto& [key, pin] : locus.span_outputs) {
                // Outputs need separate removal just on spans that live on. A span that does not
                // survive is retired with its nodes in the next phase.
                if (!survives(key)) continue;
                auto span = old.span_loci.find(key);
                if (span == old.span_loci.end())
                    velmora::invariant_broken("a realized slice's span has a locus");
                const auto& downstream = video ? span->second.video_switch : span->second.audio_switch;
                if (!downstream) velmora::invariant_broken("a realized fan-out output has its span's switch");
                if (auto done = downstream->remove_output(pin); !done) return done;
            }
            std::vector<Uuid> ids;
            if (locus.mixer) ids.push_back(locus.mixer->get_node_id());
            for (const std::shared_ptr<INode>& node : locus.converters) ids.push_back(node->get_node_id());
            inner.retire_nodes(ids);
        }
    }

    SpanRecords spans;
    for (auto& [key, locus] : old.span_loci) {
        if (survives(key)) {
            auto origin = origins.find(key);
            if (origin == origins.end())
                velmora::invariant_broken("a surviving span key is in the origin map by construction");
            // A survivor keeps its nodes but takes its anchor from the new lanes, as an edit can
            // move the earliest use of a span.
            spans.emplace(key, SpanSubgraph{std::move(locus), origin->second});
            continue;
        }
        // When the head is not the span's own it outlives the span, so its edges to the span are
        // cut before the span's nodes go.
        if (!locus.owns_head)
            if (auto done = disconnect_span_head_edges(locus); !done) return done;
        inner.retire_nodes(locus.node_ids());
    }
    old.span_loci.clear();

    inner.retire_nodes(diff->retired);
    auto state = realize_graph::TrunkBuildState::with_carried(trunks, std::move(diff->slots));
    std::vector<NamedNode> named;
    SliceBuild build{spans, named, state, context};

    // Chains are laid before value edits are applied, because a relay replaces the span's filter
    // map and the edits have to reach the nodes that remain in use.
    const bool delivers_audio = canonical_audio && inner.audio_upstream_switch();
    if (delivers_audio)
        for (const SpanKey& key : filter_chain_spans)
            if (auto done = relay_filter_chain(inner, spans, new_spans, key, context, *canonical_audio, named,
                                               build.chain_counter);
                !done)
                return done;

    if (!context.tracks.empty())
        for (const auto& [key, edits] : value_edits) {
            auto span = spans.find(key);
            // Spans without a carried record are built in this pass and have no retained nodes to
            // edit. Keys that are not clips, and clips without an audio switch, have no audio
            // chain to write to.
            if (span == spans.end() || key.kind != SpanKey::Kind::Clip || !span->second.locus.audio_switch)
                continue;
            const ClipDescriptor* clip = find_authoring_clip(context.tracks, key.clip);
            if (clip == nullptr) continue;
            SpanLocus& locus = span->second.locus;
            if (auto done = realize_graph::apply_span_value_edits(locus.secondary_mixer, &locus.filter_nodes,
                                                                  *clip, locus.audio_chain_spec, edits);
                !done)
                return done;
            // Brings the recorded spec level with the values just written, so later comparisons
            // start from what the nodes now hold.
            locus.audio_chain_spec = AudioChainSpec::from_clip(*clip);
        }

    SurgeryMap next;
    std::vector<bool> video_claimed(old.video_slice_loci.size(), false);
    if (inner.video_upstream_switch() && canonical_video)
        for (std::size_t i = 0; i < video_lane.size(); ++i) {
            const Slice& slice = video_lane[i];
            // Asked for before the entry kind is looked at, so a slice without a valid head fails
            // the pass even if its branch could be kept.
            auto head = video_head_key(slice, i);
            if (!head) return std::unexpected(std::move(head.error()));
            const realize_graph::SliceDiff entry = video_diff[i];
            if (entry.kind == realize_graph::SliceDiff::Kind::Rebuild) {
                auto locus =
                    build_video_slice(build, inner.video_upstream_switch(), *canonical_video, slice, i);
                if (!locus) return std::unexpected(std::move(locus.error()));
                next.video_slice_loci.push_back(std::move(*locus));
                continue;
            }
            SliceLocus locus = claim(old.video_slice_loci, video_claimed, entry.old_index);
            // The branch length is set on the upstream switch and the matching window on the
            // span's switch, and the two must agree. With a slice from 100 to 160 and the span
            // anchored at 40, the duration is 60 and the window starts at 60, in timebase units.
            if (entry.kind == realize_graph::SliceDiff::Kind::Retimed) {
                const Timestamp duration{static_cast<double>(slice.end - slice.start), context.timebase};
                if (auto done =
                        inner.video_upstream_switch()->set_branch_duration(locus.branch_pin_id, duration);
                    !done)
                    return done;
                SpanSubgraph& span = surviving_span(spans, *head);
                if (!span.locus.video_switch)
                    velmora::invariant_broken("a realized video slice's span has a video switch");
                const TimeRange range{
                    Timestamp{static_cast<double>(slice.start - span.anchor), context.timebase}, duration};
                if (auto done =
                        span.locus.video_switch->set_output_range(locus.span_outputs.front().second, range);
                    !done)
                    return done;
            }
            // Also needed for unchanged slices: a reclaimed locus still carries the old clip
            // indexes until it takes the new slice.
            locus.slice = slice;
            // A kept slice still holds an output on its span's switch, so it is counted although
            // nothing was built for it.
            ++build.video_outputs[*head];
            next.video_slice_loci.push_back(std::move(locus));
        }

    std::vector<bool> audio_claimed(old.audio_slice_loci.size(), false);
    if (inner.audio_upstream_switch() && canonical_audio && audio_durations)
        for (std::size_t i = 0; i < audio_lane.size(); ++i) {
            const Slice& slice = audio_lane[i];
            // Durations are matched to audio slices by position in the lane, so the list must be
            // at least as long as the lane.
            if (i >= audio_durations->size())
                velmora::invariant_broken(fmt::format("audio slice {} has no duration among the {} computed",
                                                      i, audio_durations->size()));
            const Timestamp& duration = (*audio_durations)[i];
            const realize_graph::SliceDiff entry = audio_diff[i];
            if (entry.kind == realize_graph::SliceDiff::Kind::Rebuild) {
                auto locus = build_audio_slice(build, inner.audio_upstream_switch(), *canonical_audio, slice,
                                               i, duration);
                if (!locus) return std::unexpected(std::move(locus.error()));
                next.audio_slice_loci.push_back(std::move(*locus));
                continue;
            }
            SliceLocus locus = claim(old.audio_slice_loci, audio_claimed, entry.old_index);
            if (entry.kind == realize_graph::SliceDiff::Kind::Retimed) {
                if (auto done =
                        inner.audio_upstream_switch()->set_branch_duration(locus.branch_pin_id, duration);
                    !done)
                    return done;
                const Timebase samples{1, static_cast<std::uint32_t>(canonical_audio->sample_rate)};
                // One audio slice can draw on several spans, each with its own switch and anchor,
                // so the window is worked out per output while the duration is shared.
                for (const auto& [key, pin] : locus.span_outputs) {
                    SpanSubgraph& span = surviving_span(spans, key);
                    if (!span.locus.audio_switch)
                        velmora::invariant_broken("a realized audio slice's span has an audio switch");
                    // Both positions are turned into whole samples before subtracting, as rounding
                    // the difference instead could land one sample off. At 48000 Hz, a start at 2
                    // s and an anchor at 0.5 s give 96000 - 24000 = 72000.
                    const std::int64_t offset =
                        whole_samples(slice.start, context.timebase, canonical_audio->sample_rate) -
                        whole_samples(span.anchor, context.timebase, canonical_audio->sample_rate);
                    if (auto done = span.locus.audio_switch->set_output_range(
                            pin, TimeRange{Timestamp{static_cast<double>(offset), samples}, duration});
                        !done)
                        return done;
                }
            }
            locus.slice = slice;
            for (const SpanKey& key : slice_keys(slice)) ++build.audio_outputs[key];
            next.audio_slice_loci.push_back(std::move(locus));
        }

    // Runs after both lanes, since until then the slice loops still look spans up in these
    // records.
    for (auto& [key, span] : spans) next.span_loci.emplace(key, std::move(span.locus));
    next.trunk_loci = std::move(state).into_loci();
    // Judged against the final trunk loci, so a splitter that a slice built above has taken up is
    // not mistaken for an unused one.
    if (auto done = retire_unused_splitters(inner, next.trunk_loci); !done) return done;
    // The old control record moves over before track edits are applied to the new map, and is
    // refreshed from the tracks only after they succeed.
    next.applied_track_controls = std::move(old.applied_track_controls);
    if (auto done = realize_graph::apply_track_value_edits(next, value_edits, context); !done) return done;
    next.refresh_applied_track_controls(context.tracks);

    // New nodes are adopted and the map is stored before the switch mutation is finished, so that
    // last step sees the graph in its new shape.
    inner.adopt_span_nodes(std::move(named));
    inner.surgery_map = std::move(next);
    inner.mark_node_names_stale();
    return inner.finish_switch_mutation();
}

}  // namespace kestrel::graph_mutations
