/*
 * Builds a realized timeline's node graph and changes it in place: branch heads feed one upstream
 * switch per media, and each switch feeds the delegate that is a root of the graph. TimelineGraph
 * takes the read lock and answers from TimelineGraphInner, which holds the graph, the switches,
 * the delegates and the ids of the span nodes that can be retired together. Replacing a media's
 * switch needs this order: retire_media_switch frees the delegate's input, install_media_switch
 * links the new switch to it, rewalk_media_switch walks it to Prepared. The free functions at the
 * end turn authored control writes into control sets.
 */
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kDelegateNoNode = "TimelineDelegate must implement INode";
constexpr std::string_view kSwitchNoNode = "UpstreamSwitch must implement INode";

// The object as IUnknown, the form the interface queries below start from; a null pointer stays
// null instead of being dereferenced.
template <class T>
std::shared_ptr<IUnknown> shared_of(const std::shared_ptr<T>& object) {
    return object ? object->shared_self() : nullptr;
}

// The object's INode; one without it stops the program with `broken`.
template <class T>
std::shared_ptr<INode> node_of(const std::shared_ptr<T>& object, std::string_view broken) {
    auto node = query_interface_from_shared<INode>(shared_of(object));
    if (!node) velmora::invariant_broken(broken);
    return node;
}

// The object's INode, or nothing.
template <class T>
std::shared_ptr<INode> node_of_any(const std::shared_ptr<T>& object) {
    return query_interface_from_shared<INode>(shared_of(object));
}

// Carries an evaluated value over to the matching ControlValue kind, so it can be stored like an
// authored constant.
ControlValue constant_of(const EvaluatedValue& evaluated) {
    return std::visit(
        [](const auto& v) -> ControlValue {
            using V = std::decay_t<decltype(v)>;
            // The types are compared exactly, so a bool is not taken for an integer. The last
            // branch takes whatever alternative is not named above it; a new alternative needs its
            // own branch unless of_enumerable is right for it.
            if constexpr (std::is_same_v<V, float>)
                return ControlValue::of_float(v);
            else if constexpr (std::is_same_v<V, std::int32_t>)
                return ControlValue::of_integer(v);
            else if constexpr (std::is_same_v<V, Ratio>)
                return ControlValue::of_rational(v);
            else if constexpr (std::is_same_v<V, bool>)
                return ControlValue::of_bool(v);
            else if constexpr (std::is_same_v<V, std::string>)
                return ControlValue::of_text(v);
            else
                return ControlValue::of_enumerable(v);
        },
        evaluated.value);
}

// A constant is a control set with a single point at time 0: the value 0.5 becomes the one point
// {0.5, 0}.
ControlSet constant_set(const ControlValue& value) {
    ControlSet set(kControlSetTimebase);
    (void)set.set(ControlPoint{value, 0});  // one point into an empty set cannot clash
    return set;
}

// Shared body of both resolve_controls_onto_retained_node overloads, which differ in the write
// type alone. The controllable is returned with the sets, so a caller can apply them without
// querying the node again.
template <class Write>
KestrelResult<RetainedResolution> resolve_onto(const std::shared_ptr<INode>& node,
                                               const std::vector<Write>& writes, std::string_view label) {
    auto controllable = query_retained_controllable(node, label);
    if (!controllable) return std::unexpected(controllable.error());
    // Writes are resolved against the node's root control id, so the controllable has to be found
    // first.
    auto resolved = resolve_control_sets((*controllable)->get_root_control_id(), writes, label);
    if (!resolved) return std::unexpected(resolved.error());
    return RetainedResolution{std::move(*controllable), std::move(*resolved)};
}

}  // namespace

// The values go in by position, so their order must match the field order of AudioChainSpec. They
// are copies, which later edits of the clip do not reach.
AudioChainSpec AudioChainSpec::from_clip(const ClipDescriptor& clip) {
    return AudioChainSpec{clip.channels, clip.controls, clip.filters, clip.audio_stream};
}

// Compares with a default record, so a field added to the struct is covered without a change here.
// A clip with no statement, controls or filters is empty on stream 0 but not on stream 1.
bool AudioChainSpec::is_empty() const { return *this == AudioChainSpec{}; }

std::vector<Uuid> TrunkLocus::node_ids() const {
    std::vector<Uuid> ids;
    if (source) ids.push_back(source->get_node_id());
    for (const auto& [stream, splitter] : splitters)
        if (auto node = node_of_any(splitter)) ids.push_back(node->get_node_id());
    return ids;
}

// The second head, secondary_mixer and filter_nodes are not read here, so a node known through
// those fields alone is not listed. The interior lists must hold no null entries, as they are
// dereferenced unchecked.
std::vector<Uuid> SpanLocus::node_ids() const {
    std::vector<Uuid> ids;
    // A head that belongs to a shared trunk also feeds other spans, so retiring this span must
    // leave it in the graph.
    if (owns_head && head_nodes.first) ids.push_back(head_nodes.first->get_node_id());
    for (const auto* list : {&interior_nodes.first, &interior_nodes.second})
        for (const std::shared_ptr<INode>& node : *list) ids.push_back(node->get_node_id());
    for (const auto* downstream : {&video_switch, &audio_switch})
        if (auto node = node_of_any(*downstream)) ids.push_back(node->get_node_id());
    return ids;
}

// The map is built aside and then swapped in whole, so tracks that were disabled, emptied or
// deleted drop out. With track 1 enabled with two writes, track 2 disabled and track 3 enabled
// without writes, only track 1 remains.
void SurgeryMap::refresh_applied_track_controls(const std::vector<authoring::Track>& tracks) {
    std::map<element_ids::TrackId, std::vector<TrackControlWrite>> applied;
    // If two tracks share an id, the later one in the list wins.
    for (const authoring::Track& track : tracks)
        if (track.enabled && !track.controls.empty()) applied.insert_or_assign(track.id, track.controls);
    applied_track_controls = std::move(applied);
}

TimelineGraphInner TimelineGraphInner::create(const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                              const std::shared_ptr<ITimelineDelegate>& audio_delegate,
                                              std::vector<NamedNode> span_nodes,
                                              const std::shared_ptr<IUpstreamSwitch>& video_switch,
                                              const std::shared_ptr<IUpstreamSwitch>& audio_switch) {
    std::vector<NamedNode> roots;
    if (video_delegate)
        roots.push_back(NamedNode{"TimelineDelegate(video)", node_of(video_delegate, kDelegateNoNode)});
    if (audio_delegate)
        roots.push_back(NamedNode{"TimelineDelegate(audio)", node_of(audio_delegate, kDelegateNoNode)});
    TimelineGraphInner inner;
    // The ids are taken before span_nodes is moved from below. Switches and delegates are left out
    // of this list, so retire_span_nodes does not touch them.
    inner.span_node_ids_.reserve(span_nodes.size());
    for (const NamedNode& named : span_nodes) inner.span_node_ids_.push_back(named.node->get_node_id());
    std::vector<NamedNode> others = std::move(span_nodes);
    if (video_switch)
        others.push_back(NamedNode{"UpstreamSwitch(video)", node_of(video_switch, kSwitchNoNode)});
    if (audio_switch)
        others.push_back(NamedNode{"UpstreamSwitch(audio)", node_of(audio_switch, kSwitchNoNode)});
    // Counted before the lists are moved into the graph. Two delegates, five span nodes and two
    // switches give 2 roots and 7 others, so 9 are recorded.
    graph_mutations::record_nodes_constructed(roots.size() + others.size());
    // Without a root no NodeGraph is made; the methods below therefore test node_graph_ before
    // they use it.
    if (!roots.empty()) inner.node_graph_ = std::make_unique<NodeGraph>(std::move(roots), std::move(others));
    inner.video_delegate_ = video_delegate;
    inner.audio_delegate_ = audio_delegate;
    inner.video_switch_ = video_switch;
    inner.audio_switch_ = audio_switch;
    return inner;
}

// Atomics and a mutex cannot be moved, so this is written out: the stale flag and the derivation
// count are carried over by value, and the new object gets its own unlocked mutex. No other thread
// may be using the source meanwhile.
TimelineGraphInner::TimelineGraphInner(TimelineGraphInner&& other) noexcept
    : surgery_map(std::move(other.surgery_map)),
      realized_ir(std::move(other.realized_ir)),
      realization_counts(other.realization_counts),
      last_update_counts(other.last_update_counts),
      realization_elapsed(other.realization_elapsed),
      last_update_elapsed(other.last_update_elapsed),
      last_update_scope(other.last_update_scope),
      node_graph_(std::move(other.node_graph_)),
      span_node_ids_(std::move(other.span_node_ids_)),
      video_delegate_(std::move(other.video_delegate_)),
      audio_delegate_(std::move(other.audio_delegate_)),
      video_switch_(std::move(other.video_switch_)),
      audio_switch_(std::move(other.audio_switch_)),
      node_names_stale_(other.node_names_stale_.load()),
      node_name_derivations_(other.node_name_derivations_.load()) {}

TimelineGraphInner::~TimelineGraphInner() = default;

// The count and the ids are read first because the last line moves the nodes away. Both are
// recorded even when there is no graph to add the nodes to.
void TimelineGraphInner::adopt_span_nodes(std::vector<NamedNode> nodes) {
    graph_mutations::record_nodes_constructed(nodes.size());
    for (const NamedNode& named : nodes) span_node_ids_.push_back(named.node->get_node_id());
    if (node_graph_) node_graph_->add_named_nodes(std::move(nodes));
}

// Every removal in this class goes through here, so the meter counts a node once: a second call
// with the same id finds nothing in the graph and returns false.
bool TimelineGraphInner::remove_counted(const Uuid& id) {
    if (!node_graph_ || !node_graph_->remove_node(id)) return false;
    graph_mutations::record_node_retired();
    return true;
}

// The argument must not be the list span_node_ids() returns, since that list is erased from while
// `ids` is being walked.
void TimelineGraphInner::retire_nodes(const std::vector<Uuid>& ids) {
    for (const Uuid& id : ids) {
        remove_counted(id);
        // Dropped even if the graph no longer held the node, so retire_span_nodes does not try it
        // again.
        std::erase(span_node_ids_, id);
    }
}

void TimelineGraphInner::retire_span_nodes() {
    // The member list is emptied before the walk, so it is already clear for the nodes adopted
    // next.
    for (const Uuid& id : std::exchange(span_node_ids_, {})) remove_counted(id);
}

// Until a new map is stored, refresh_node_names would derive the names from the empty one.
SurgeryMap TimelineGraphInner::take_surgery_map() { return std::exchange(surgery_map, SurgeryMap{}); }

// Points at the member itself so callers can replace the switch. Null means a media type without a
// slot; a slot holding a null pointer means the graph has no switch for that media. delegate_slot
// accepts the same two types, and callers rely on that.
std::shared_ptr<IUpstreamSwitch>* TimelineGraphInner::switch_slot(MediaType media) noexcept {
    if (media == MediaType::Video) return &video_switch_;
    if (media == MediaType::Audio) return &audio_switch_;
    return nullptr;
}

const std::shared_ptr<ITimelineDelegate>* TimelineGraphInner::delegate_slot(MediaType media) const noexcept {
    if (media == MediaType::Video) return &video_delegate_;
    if (media == MediaType::Audio) return &audio_delegate_;
    return nullptr;
}

// Stops at the first branch that fails to go, so the branches after it, and the audio switch if
// video failed, are left as they were.
KestrelResult<void> TimelineGraphInner::remove_all_branches() {
    for (const auto* upstream : {&video_switch_, &audio_switch_}) {
        if (!*upstream) continue;
        for (const std::shared_ptr<IInputPin>& input : node_of(*upstream, kSwitchNoNode)->get_input_pins())
            if (auto removed = (*upstream)->remove_branch(input->get_pin_id()); !removed) return removed;
    }
    return {};
}

// A media type without a slot, or without a switch, is a success with nothing to do, so a second
// call has no effect.
KestrelResult<void> TimelineGraphInner::retire_media_switch(MediaType media) {
    std::shared_ptr<IUpstreamSwitch>* slot = switch_slot(media);
    if (slot == nullptr || !*slot) return {};
    // The slot is emptied first and stays empty if a later step fails. The local pointer keeps the
    // switch alive while its links are cut.
    const std::shared_ptr<IUpstreamSwitch> upstream = std::exchange(*slot, nullptr);
    const std::shared_ptr<INode> node = node_of(upstream, kSwitchNoNode);
    for (const std::shared_ptr<IOutputPin>& output : node->get_output_pins()) {
        // The peer is looked up before anything is cut, because each link is recorded on both pins
        // and both ends have to be told.
        const std::shared_ptr<IInputPin> downstream = output->query_connected_input_pin();
        if (!downstream) continue;
        if (auto done = output->disconnect_from_input_pin(); !done) return done;
        if (auto done = downstream->disconnect_from_output_pin(); !done) return done;
    }
    // The same on the input side, where the peer is the output pin of a branch head. The heads
    // themselves stay in the graph.
    for (const std::shared_ptr<IInputPin>& input : node->get_input_pins()) {
        const std::shared_ptr<IOutputPin> head = input->query_connected_output_pin();
        if (!head) continue;
        if (auto done = head->disconnect_from_input_pin(); !done) return done;
        if (auto done = input->disconnect_from_output_pin(); !done) return done;
    }
    const Uuid id = node->get_node_id();
    remove_counted(id);
    std::erase(span_node_ids_, id);
    return {};
}

// Expects the media to have a delegate with an input pin. The node is added and counted before
// that is checked, so it stays in the graph when an error is returned.
KestrelResult<void> TimelineGraphInner::install_media_switch(MediaType media,
                                                             const std::shared_ptr<IUpstreamSwitch>& upstream,
                                                             const std::string& name) {
    const std::shared_ptr<INode> node = node_of(upstream, kSwitchNoNode);
    if (node_graph_) node_graph_->add_named_nodes({NamedNode{name, node}});
    graph_mutations::record_nodes_constructed(1);
    const std::shared_ptr<ITimelineDelegate>* delegate = delegate_slot(media);
    if (delegate == nullptr || !*delegate)
        return std::unexpected(KESTREL_ERROR(
            InternalError, "kestrel_timeline::timeline_graph::TimelineGraphInner::install_media_switch",
            fmt::format("a media format rebuild names {}, which has no delegate", debug(media))));
    // This is the input that retire_media_switch freed when it cut the old switch's output.
    const std::shared_ptr<IInputPin> input = (*delegate)->query_input_pin();
    if (!input)
        return std::unexpected(KESTREL_ERROR(
            InternalError, "kestrel_timeline::timeline_graph::TimelineGraphInner::install_media_switch",
            fmt::format("the {} delegate has no input pin to reconnect the rebuilt switch to",
                        debug(media))));
    const auto outputs = node->get_output_pins();
    if (outputs.empty()) velmora::invariant_broken("an upstream switch has an output pin");
    // Both pins record the link. The slot is filled last, so a failed connection does not leave it
    // pointing at an unlinked switch. Its pointer cannot be null there, as the delegate lookup has
    // already accepted this media type.
    if (auto done = outputs.front()->connect_to_input_pin(input); !done) return done;
    if (auto done = input->connect_to_output_pin(outputs.front()); !done) return done;
    *switch_slot(media) = upstream;
    return {};
}

KestrelResult<void> TimelineGraphInner::rewalk_media_switch(MediaType media) {
    std::shared_ptr<IUpstreamSwitch>* slot = switch_slot(media);
    if (slot == nullptr) return {};
    // Done before the walk, so negotiation does not meet an upstream answer resolved for the
    // earlier switch. It also happens when the media has no switch now. The dereference holds
    // because a media type with a switch slot has a delegate slot too.
    if (const std::shared_ptr<ITimelineDelegate>& delegate = *delegate_slot(media))
        if (auto input = query_interface_from_shared<IBaseInputPin>(shared_of(delegate->query_input_pin())))
            input->invalidate_upstream_resolution();
    if (!*slot) return {};
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
        if (auto done = (*slot)->set_state(state); !done) return done;
    return {};
}

// Unlike rewalk_media_switch this leaves out Negotiating and the delegate's input, so it suits a
// change of branches under a switch that is kept.
KestrelResult<void> TimelineGraphInner::finish_switch_mutation() {
    for (const auto* upstream : {&video_switch_, &audio_switch_}) {
        if (!*upstream) continue;
        for (NodeState state : {NodeState::Connected, NodeState::Prepared})
            if (auto done = (*upstream)->set_state(state); !done) return done;
    }
    return {};
}

// Expects every switch input to be linked to a head already; an unlinked input is an error, not a
// branch to skip. Heads walked before an error keep their new state.
KestrelResult<void> TimelineGraphInner::walk_new_branches_in() {
    constexpr std::string_view kWhere =
        "kestrel_timeline::timeline_graph::TimelineGraphInner::walk_new_branches_in";
    for (const auto* upstream : {&video_switch_, &audio_switch_}) {
        if (!*upstream) continue;
        for (const std::shared_ptr<IInputPin>& input : node_of(*upstream, kSwitchNoNode)->get_input_pins()) {
            const std::shared_ptr<IOutputPin> output = input->query_connected_output_pin();
            if (!output)
                return std::unexpected(
                    make_error(ErrorType::InternalError,
                               "a switch branch input has no connected head after the rebuild", kWhere));
            const std::shared_ptr<INode> head = output->query_parent_node();
            if (!head)
                return std::unexpected(make_error(ErrorType::InternalError,
                                                  "a branch head output pin has no parent node", kWhere));
            // This skips the branches that were kept, and also a head that an earlier input of
            // this loop has already walked.
            if (head->get_node_state() == NodeState::Connected) continue;
            // The head is held as a plain INode, which is read for its state; changing the state
            // goes through this separate interface.
            auto driver = query_interface_from_shared<INodeStateDriver>(head->shared_self());
            if (!driver)
                return std::unexpected(make_error(
                    ErrorType::InternalError,
                    "a branch head does not expose INodeStateDriver — it cannot originate the branch walk",
                    kWhere));
            if (auto done = driver->set_state(NodeState::Negotiating); !done) return done;
            if (auto done = driver->set_state(NodeState::Connected); !done) return done;
            if (auto done = head->set_execution_mode(ExecutionMode::default_mode()); !done) return done;
            // Counted after all three steps succeed, so a walk that fails part way is not
            // recorded.
            graph_mutations::record_state_walk();
        }
    }
    return {};
}

// Video goes first; if it refuses the extent, the audio delegate keeps its earlier one.
KestrelResult<void> TimelineGraphInner::publish_timeline_extent(const Timestamp& extent) {
    for (const auto* delegate : {&video_delegate_, &audio_delegate_})
        if (*delegate)
            if (auto done = (*delegate)->set_timeline_extent(extent); !done) return done;
    return {};
}

// Runs under the graph's read lock, which several readers can hold at once, so the mutex decides
// who writes the names. It can be const because the unique_ptr does not pass constness on to the
// graph.
void TimelineGraphInner::refresh_node_names() const {
    if (!node_graph_) return;
    // The usual case ends here without the mutex. The acquire pairs with the release store at the
    // end, so a reader that sees the flag clear also sees the applied names.
    if (!node_names_stale_.load(std::memory_order_acquire)) return;
    // A reader that finds the names stale waits until they are applied, so none reads the old names.
    std::scoped_lock guard(node_names_refresh_);
    // Tested again under the mutex: if A and B both found the names stale, A derives them and the
    // count goes from 0 to 1, then B sees the flag clear and leaves the count at 1.
    if (!node_names_stale_.load(std::memory_order_acquire)) return;
    node_graph_->apply_node_names(realize_graph::derive_span_node_names(surgery_map));
    node_name_derivations_.fetch_add(1, std::memory_order_acq_rel);
    // Cleared last; clearing it before the names are applied would let another reader pass the
    // first test and read the old ones.
    node_names_stale_.store(false, std::memory_order_release);
}

TimelineGraph::TimelineGraph(TimelineGraphInner inner) : inner_(std::move(inner)) {}

// The answer is a snapshot: a root may change state as soon as the read lock is released.
std::optional<NodeState> TimelineGraph::query_non_prepared_root_state() const {
    auto inner = read_inner();
    const NodeGraph* graph = inner->node_graph();
    if (graph == nullptr) return std::nullopt;
    for (const std::shared_ptr<INode>& root : graph->roots())
        if (const NodeState state = root->get_node_state(); state != NodeState::Prepared) return state;
    return std::nullopt;
}

// The pointer is returned by value, so the delegate stays alive for the caller after the lock is
// gone.
std::shared_ptr<ITimelineDelegate> TimelineGraph::query_delegate_node(MediaType media) const {
    auto inner = read_inner();
    if (media == MediaType::Video) return inner->video_delegate();
    if (media == MediaType::Audio) return inner->audio_delegate();
    return nullptr;
}

NodeGraph::NodeNames TimelineGraph::get_node_names() const {
    auto inner = read_inner();
    // Refreshed under the same read guard as the lookup below, so no writer can replace nodes
    // between the two.
    inner->refresh_node_names();
    const NodeGraph* graph = inner->node_graph();
    return graph ? graph->get_node_names() : NodeGraph::NodeNames{};
}

KestrelResult<void> TimelineGraph::write_graph(const std::filesystem::path& file, bool verbose) const {
    auto inner = read_inner();
    // Comes before the graph test because it accepts a missing graph itself; the drawing then
    // shows current names.
    inner->refresh_node_names();
    const NodeGraph* graph = inner->node_graph();
    if (graph == nullptr)
        return std::unexpected(KESTREL_ERROR(InvalidState,
                                             "kestrel_timeline::timeline_graph::TimelineGraph::write_graph",
                                             "a graph without delegates has nothing to draw"));
    // One inner list per tier, in drawing order.
    GraphLayout layout{{{TierMember::kind(NodeType::Source)},
                        {TierMember::kind(NodeType::DownstreamSwitch)},
                        {TierMember::kind(NodeType::UpstreamSwitch)}}};
    return graph->write_graph(file, verbose, std::move(layout));
}

std::shared_ptr<INode> TimelineGraph::query_consumer() const {
    auto inner = read_inner();
    const NodeGraph* graph = inner->node_graph();
    return graph ? graph->query_consumer() : nullptr;
}

// A null node gives the same error as a node without the interface. `label` serves the message
// alone.
KestrelResult<std::shared_ptr<IControllable>> query_retained_controllable(const std::shared_ptr<INode>& node,
                                                                          std::string_view label) {
    auto controllable = node ? query_interface_from_shared<IControllable>(node->shared_self()) : nullptr;
    if (!controllable)
        return std::unexpected(KESTREL_ERROR(
            InternalError, "kestrel_timeline::realize_graph::query_retained_controllable",
            fmt::format(
                "the retained node for {} does not expose IControllable — it cannot take a control write",
                label)));
    return controllable;
}

KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ClipControlWrite>& writes, std::string_view label) {
    return resolve_onto(node, writes, label);
}

KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(const std::shared_ptr<INode>& node,
                                                                      const std::vector<ControlWrite>& writes,
                                                                      std::string_view label) {
    return resolve_onto(node, writes, label);
}

// The results keep the order of `writes`. The first write that fails ends the call with its error
// and no partial list, so a caller never applies half of a track's controls.
KestrelResult<std::vector<ResolvedControl>> build_track_control_sets(
    std::uint32_t input, const std::vector<TrackControlWrite>& writes, std::string_view label,
    std::int64_t position, const Timebase& timebase) {
    std::vector<ResolvedControl> resolved;
    resolved.reserve(writes.size());
    for (const TrackControlWrite& write : writes) {
        // The lane number goes into the address, so the same authored control lands on a different
        // mixer input for each track.
        auto address = write.control.get_control_address(input);
        if (!address) return std::unexpected(address.error());
        // Tested before the control's kind, so a constant is accepted on keyframeable and other
        // controls alike. Past this point the value is taken to hold keyframes, which the
        // unchecked dereference below relies on.
        if (const ControlValue* constant = write.value.as_constant()) {
            resolved.push_back(ResolvedControl{std::move(*address), constant_set(*constant)});
            continue;
        }
        if (address->control.is_keyframeable()) {
            auto set = build_keyframe_set(*write.value.as_keyframes(), label);
            if (!set) return std::unexpected(set.error());
            resolved.push_back(ResolvedControl{std::move(*address), std::move(*set)});
            continue;
        }
        // Here alone `position` matters: at position 90 the keyframes are evaluated at tick 90 of
        // `timebase`, and the result is stored as one point at 0. The control then holds that
        // value until its writes are resolved again.
        const Timestamp at{static_cast<double>(position), timebase};
        auto evaluated = write.value.evaluate_at(at, label);
        if (!evaluated) return std::unexpected(evaluated.error());
        resolved.push_back(ResolvedControl{std::move(*address), constant_set(constant_of(*evaluated))});
    }
    return resolved;
}

}  // namespace kestrel
