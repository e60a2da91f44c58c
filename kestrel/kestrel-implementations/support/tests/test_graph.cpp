/*
 * Drives RequestListExecutor with pins and nodes whose answers a test sets through public fields.
 * A phase called on an input pin is recorded there and goes on to its upstream output pin, which
 * passes it to its node's executor. ScriptedNode supplies the IRequestProcessor hooks for that
 * executor; they write to the shared Log and update the request's state for their node. Nodes come
 * from ScriptedNode::make, gain pins through add_output and add_input, are joined by connect, and
 * are then walked to Prepared. Node and pin states live in the executor, so the getters here just
 * ask it.
 */
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

#include <array>

#include <fmt/core.h>

#include "kestrel/kestrel-object-system/cast_registry.hpp"

namespace kestrel::test {

namespace {
// These arrays hold the addresses of the ids and have static lifetime, so the spans that the pins
// hand out stay valid even after a pin is gone.
constexpr std::array<const InterfaceId*, 2> kOutputIds{&IID_IOutputPin, &IID_IRequestListProcessor};
// IID_IInputPin stands beside IID_IBaseInputPin so that a query for either can be matched. The
// same three interfaces are registered in register_test_graph_casts, and the two lists should be
// kept in step.
constexpr std::array<const InterfaceId*, 3> kInputIds{&IID_IBaseInputPin, &IID_IInputPin,
                                                      &IID_IRequestListProcessor};

// Every scripted failure is built here, so they share one error type and one origin string and
// differ just in the message.
KestrelError scripted(std::string message) {
    return make_error(ErrorType::InvalidState, std::move(message), "kestrel::test::ScriptedNode");
}

// Moves the node's record of the request on, ignoring refusals.
void move(LocalRequest& request, const Uuid& node, RequestState state) {
    (void)request.write_request()->update_state_for_node(node, state);
}
}  // namespace

void register_test_graph_casts() {
    register_casts<TestOutputPin, IOutputPin, IRequestListProcessor>();
    register_casts<TestInputPin, IBaseInputPin, IInputPin, IRequestListProcessor>();
    // All interfaces that traits can switch on are registered for the type, whatever a single node
    // answers. The choice per node is made by ids_, so a new optional interface needs an entry
    // here, a flag in NodeTraits and a push in the constructor.
    register_casts<ScriptedNode, INode, IRequestProcessor, IRequestMapper, IStatePropagator,
                   INodeStateObserver, IControllable>();
}

Uuid pin_uuid(std::uint8_t n) {
    Uuid id{};
    // on_pin_state_change reads the number back from this byte, so pin_uuid(3) shows up there as
    // "pin 3". Pins on different nodes that use the same n have equal ids; it is the executor they
    // belong to that tells them apart.
    id[15] = n;
    return id;
}

void Log::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> Log::take() {
    std::lock_guard lock(mutex_);
    // The exchange returns the lines and leaves an empty vector under one lock, so a line added by
    // another thread is neither lost nor returned twice. A second take() with no add() in between
    // gives an empty vector.
    return std::exchange(lines_, {});
}

// ------------------------------------------------------------------ output pin

IUnknown* TestOutputPin::query_interface(const InterfaceId& iid) {
    // The flag is read on each query, so a test can flip it on a live pin. It affects lookups
    // alone: the phase methods still work when called directly.
    if (!processor && iid == IID_IRequestListProcessor) return nullptr;
    return answer_query(this, kOutputIds, iid);
}
std::span<const InterfaceId* const> TestOutputPin::get_supported_interface_ids() const { return kOutputIds; }

KestrelResult<void> TestOutputPin::prepare_range(const std::shared_ptr<IUnknown>&, const TimeRange& range,
                                                 const PlayRate& rate, const SharedRequestList& list) {
    // The incoming sender is dropped in favour of the pin itself. The executor is held weakly and
    // the locked pointer is used at once, so the executor must still be alive here and in the
    // other phase calls.
    return executor_.lock()->prepare_range(shared_self(), range, rate, list);
}
KestrelResult<void> TestOutputPin::reserve(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    return executor_.lock()->reserve(shared_self(), list);
}
KestrelResult<void> TestOutputPin::execute(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    return executor_.lock()->execute(shared_self(), list);
}
KestrelResult<void> TestOutputPin::cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    return executor_.lock()->cancel(shared_self(), list);
}
KestrelResult<void> TestOutputPin::complete_range(const std::shared_ptr<IUnknown>&,
                                                  const SharedRequestList& list) {
    return executor_.lock()->complete_range(shared_self(), list);
}

SharedRequestList TestOutputPin::query_request_list(const RequestId& id) const {
    auto executor = executor_.lock();
    // Unlike the phase calls, this lookup may be made after the executor is gone and then answers
    // null.
    if (!executor) return nullptr;
    SharedRequestList list = executor->get_request_list();
    // A hit returns the executor's whole list, not a list cut down to the one request.
    if (list->read()->find_request(id) == nullptr) return nullptr;
    return list;
}

KestrelResult<void> TestOutputPin::set_state(NodeState state) {
    // The pin stores no state of its own. The executor keeps it under id_, which is why add_output
    // registers the pin there.
    return executor_.lock()->set_pin_state(id_, state);
}
NodeState TestOutputPin::get_state() const { return executor_.lock()->get_pin_state(id_); }
KestrelResult<void> TestOutputPin::set_execution_mode(const ExecutionMode& mode) {
    // No pin id is passed, so a mode set through one output pin applies to the whole executor;
    // ScriptedNode::set_execution_mode ends in the same call.
    return executor_.lock()->set_execution_mode(mode);
}

// ------------------------------------------------------------------ input pin

IUnknown* TestInputPin::query_interface(const InterfaceId& iid) {
    if (!answers_processor && iid == IID_IRequestListProcessor) return nullptr;
    return answer_query(this, kInputIds, iid);
}
std::span<const InterfaceId* const> TestInputPin::get_supported_interface_ids() const { return kInputIds; }

KestrelResult<void> TestInputPin::prepare_range(const std::shared_ptr<IUnknown>&, const TimeRange& range,
                                                const PlayRate& rate, const SharedRequestList& list) {
    // The arguments are stored before forwarding, so a test can read them even when the upstream
    // call fails.
    last_range = range;
    last_rate = rate;
    last_list = list;
    // A null sender is enough because TestOutputPin ignores that argument. With no upstream the
    // phase ends here and reports success, so a node can be run on its own.
    return upstream ? upstream->prepare_range(nullptr, range, rate, list) : KestrelResult<void>{};
}
KestrelResult<void> TestInputPin::reserve(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    // From here on the phases refresh just the list; last_range and last_rate keep the values of
    // the latest prepare_range.
    last_list = list;
    return upstream ? upstream->reserve(nullptr, list) : KestrelResult<void>{};
}
KestrelResult<void> TestInputPin::execute(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    last_list = list;
    return upstream ? upstream->execute(nullptr, list) : KestrelResult<void>{};
}
KestrelResult<void> TestInputPin::cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    last_list = list;
    return upstream ? upstream->cancel(nullptr, list) : KestrelResult<void>{};
}
KestrelResult<void> TestInputPin::complete_range(const std::shared_ptr<IUnknown>&,
                                                 const SharedRequestList& list) {
    last_list = list;
    return upstream ? upstream->complete_range(nullptr, list) : KestrelResult<void>{};
}

// ------------------------------------------------------------------ scripted node

ScriptedNode::ScriptedNode(std::string name, std::optional<NodeType> kind, std::shared_ptr<Log> log,
                           NodeTraits traits)
    : name_(std::move(name)), kind_(kind), log_(std::move(log)), id_(new_v4_uuid()) {
    // Every node answers these two interfaces, and the flags add the rest: default traits give
    // IMockNode, IRequestProcessor, INode. ids_ is not changed after construction, so a span from
    // get_supported_interface_ids stays valid as long as the node lives.
    ids_.push_back(&IID_IMockNode);
    ids_.push_back(&IID_IRequestProcessor);
    if (traits.inode) ids_.push_back(&IID_INode);
    if (traits.mapper) ids_.push_back(&IID_IRequestMapper);
    if (traits.propagator) ids_.push_back(&IID_IStatePropagator);
    if (traits.observer) ids_.push_back(&IID_INodeStateObserver);
    if (traits.controllable) ids_.push_back(&IID_IControllable);
}

std::shared_ptr<ScriptedNode> ScriptedNode::make(std::string name, std::optional<NodeType> kind,
                                                 std::shared_ptr<Log> log, NodeTraits traits) {
    // Plain new is needed because std::make_shared cannot reach the private constructor. A
    // shared_ptr must own the node before a weak_ptr to it can be formed, so the executor is
    // created here and not in the constructor.
    std::shared_ptr<ScriptedNode> node(new ScriptedNode(std::move(name), kind, std::move(log), traits));
    // The node owns the executor, so the executor is given a weak pointer back; a strong one would
    // form a cycle and neither would be freed.
    node->executor = RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(node));
    // Without a kind the executor is told nothing, while get_node_type still answers
    // NodeType::Filter.
    if (kind) node->executor->set_node_kind(*kind);
    return node;
}

std::shared_ptr<TestOutputPin> ScriptedNode::add_output(std::uint8_t n) {
    // shared_self() works only on a node owned by a shared_ptr, which make guarantees. The cast
    // recovers the concrete type, and the parent link is weak because outputs already owns the
    // pin.
    auto pin = std::make_shared<TestOutputPin>(pin_uuid(n), executor,
                                               std::weak_ptr<INode>(std::static_pointer_cast<INode>(
                                                   std::dynamic_pointer_cast<ScriptedNode>(shared_self()))));
    // The pin is entered twice: outputs backs get_output_pins, and the executor needs its own
    // record to keep the pin's state.
    outputs.push_back(pin);
    (void)executor->register_output_pin(pin);
    return pin;
}

std::shared_ptr<TestInputPin> ScriptedNode::add_input(std::uint8_t n) {
    auto pin = std::make_shared<TestInputPin>(
        pin_uuid(n), std::weak_ptr<INode>(std::dynamic_pointer_cast<ScriptedNode>(shared_self())));
    inputs.push_back(pin);
    // The executor gets the input pin as well, in the order of the add_input calls, which is also
    // the order of inputs.
    executor->add_input_pin(pin);
    return pin;
}

IUnknown* ScriptedNode::query_interface(const InterfaceId& iid) { return answer_query(this, ids_, iid); }

void ScriptedNode::note(std::string_view hook, const LocalRequest& request) {
    // Gives lines such as "mix.prepare 3" for a node named mix and a request with counter 3. The
    // five phase hooks call this first, so a call that then fails is logged too; hash_request does
    // not log.
    log_->add(fmt::format("{}.{} {}", name_, hook, request.read_request()->counter()));
}

KestrelResult<Hash128> ScriptedNode::hash_request(const Sender& sender, const LocalRequest& request,
                                                  KEHasher& hasher) {
    return hash_request_walk(*this, sender, request, hasher);
}

KestrelResult<void> ScriptedNode::prepare_range(const Sender&, LocalRequest& request, const TimeRange&) {
    note("prepare", request);
    // An empty optional equals no number, so an unset script never fails, while 0 is still usable
    // as a counter. With the field at 3, request 3 fails before its state is touched and request 4
    // goes through.
    if (fail_prepare_counter == request.read_request()->counter())
        return std::unexpected(scripted("prepare failed"));
    // Resourced is requested as a second step after AwaitingResources, not in place of it. When
    // both updates are accepted, a later reserve finds the request past AwaitingResources and
    // leaves it alone.
    move(request, id_, RequestState::AwaitingResources);
    if (reserve_on_prepare) move(request, id_, RequestState::Resourced);
    return {};
}

KestrelResult<void> ScriptedNode::reserve(const Sender&, LocalRequest& request) {
    note("reserve", request);
    if (fail_reserve_counter == request.read_request()->counter())
        return std::unexpected(scripted("reserve failed"));
    // The read access in the counter check has ended by this point. The guard is then kept to the
    // end, so the state check and the updates share one write access.
    auto guard = request.write_request();
    // A request in another state, or with no record for this node, is left as it is and counts as
    // success. This covers requests resourced during prepare and repeated reserve calls.
    if (guard->query_request_state_for_node(id_) != RequestState::AwaitingResources) return {};
    const DomainList domains(reserve_domains.begin(), reserve_domains.end());
    if (!domains.empty()) guard->set_required_resource_domains_for_node(id_, domains);
    // A refusal is not an error: the hook still returns success, with the blocked domains equal to
    // the required ones. A later reserve with the flag cleared asks for Resourced.
    if (refuse_reserve) {
        guard->set_blocked_resource_domains_for_node(id_, domains);
    } else {
        (void)guard->update_state_for_node(id_, RequestState::Resourced);
    }
    return {};
}

KestrelResult<bool> ScriptedNode::execute(const Sender& sender, LocalRequest& request) {
    note("execute", request);
    // The callback runs before the failure and state checks, so a change it makes to the request's
    // state decides whether the moves below take place.
    if (on_execute) on_execute(request);
    execute_senders.push_back(sender != nullptr);
    // By now a failing call has been logged, has run on_execute and has recorded its sender, but
    // the node has not moved the request itself.
    if (fail_execute_counter == request.read_request()->counter())
        return std::unexpected(scripted("execute failed"));
    // From Resourced the request passes through AwaitingInputs to Executing. A repeated call on a
    // request already in Executing moves nothing and just returns execute_pending again.
    if (request.read_request()->query_request_state_for_node(id_) == RequestState::Resourced) {
        move(request, id_, RequestState::AwaitingInputs);
        move(request, id_, RequestState::Executing);
    }
    return execute_pending;
}

KestrelResult<void> ScriptedNode::complete_range(const Sender& sender, const LocalRequest& request) {
    note("complete", request);
    // The raw pointer serves to compare which sender called; it keeps nothing alive. The entry is
    // made before the failure check, so failed calls are recorded as well.
    complete_senders.emplace_back(request.read_request()->counter(), sender.get());
    if (fail_complete) return std::unexpected(scripted("complete failed"));
    return {};
}

KestrelResult<void> ScriptedNode::cancel(const Sender& sender, LocalRequest& request) {
    note("cancel", request);
    cancel_senders.push_back(sender != nullptr);
    // Canceled is requested from whatever state the request is in, and the hook reports success
    // even if the update is refused.
    move(request, id_, RequestState::Canceled);
    return {};
}

KestrelResult<void> ScriptedNode::hash(KEHasher& hasher) {
    return fold_node_hash_with_core(*this, hasher, hash_node_config_core(*this));
}

KestrelResult<void> ScriptedNode::hash_private_data(KEHasher& hasher) {
    hasher.write_u64(private_data);
    return {};
}

std::vector<std::shared_ptr<IOutputPin>> ScriptedNode::get_output_pins() const {
    // Iterators do not convert to shared_ptr, so the braces pick the vector's range constructor,
    // which converts each concrete pin pointer to its interface type.
    return {outputs.begin(), outputs.end()};
}

std::vector<std::shared_ptr<IInputPin>> ScriptedNode::get_input_pins() const {
    return {inputs.begin(), inputs.end()};
}

MappedRequestsList ScriptedNode::map_requests(const Uuid& output_pin_id, const SharedRequestList& list) {
    // The call is counted before the mapper is looked at, so map_calls also grows on a node
    // without one, which answers with an empty list.
    ++map_calls;
    return mapper ? mapper(output_pin_id, list) : MappedRequestsList{};
}

std::vector<Uuid> ScriptedNode::input_pin_ids_for_state_propagation(NodeState) {
    // An empty script means all input pins, in the order they were added, and not none. The target
    // state plays no part in the choice.
    if (!propagation.empty()) return propagation;
    std::vector<Uuid> all;
    for (const auto& pin : inputs) all.push_back(pin->get_pin_id());
    return all;
}

void ScriptedNode::on_state_change(NodeState old_state, NodeState new_state) {
    // State changes go to the node's own observed list and not to the shared log, so they do not
    // mix with the hook lines there.
    observed.push_back(fmt::format("node {}->{}", debug(old_state), debug(new_state)));
}

void ScriptedNode::on_pin_state_change(const Uuid& pin_id, NodeState old_state, NodeState new_state) {
    observed.push_back(fmt::format("pin {} {}->{}", pin_id[15], debug(old_state), debug(new_state)));
}

KestrelResult<void> ScriptedNode::hash_controls(KEHasher& hasher) {
    // The number stands in for the control content: edits to controls do not alter what is written
    // here.
    hasher.write_u64(control_data);
    return {};
}

// ------------------------------------------------------------------ helpers

KestrelError scripted_error() { return scripted("scripted failure"); }

void connect(const std::shared_ptr<TestOutputPin>& from, const std::shared_ptr<TestInputPin>& to) {
    // The field is set directly and the output pin is not told. Connecting a second time replaces
    // the earlier link.
    to->upstream = from;
}

void walk_to_prepared(ScriptedNode& node) {
    for (NodeState state :
         {NodeState::Initialized, NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
        auto walked = node.executor->set_state(state);
        // Each state must be accepted before the next is tried. The first refusal throws with the
        // executor's error text, so a test does not go on with a half-walked node.
        if (!walked) throw std::runtime_error(walked.error().display());
    }
}

SharedRequest make_request(std::uint64_t counter, double start_samples, std::uint64_t duration) {
    return Request::new_shared(Semaphore::new_shared(0, 64), counter, Timestamp{start_samples, {1, 48000}},
                               duration);
}

SharedRequestList make_list(const std::vector<SharedRequest>& requests) {
    SharedRequestList list = RequestList::new_shared();
    // Requests go in one by one in vector order; an empty vector gives an empty list.
    for (const SharedRequest& request : requests) list->write()->insert(request);
    return list;
}

std::optional<RequestState> state_at(const SharedRequest& request, const ScriptedNode& node) {
    // The lookup uses the node's generated id, so two nodes with the same name still have separate
    // records.
    return request->read()->query_request_state_for_node(node.get_node_id());
}

// ProducedResource

IUnknown* ProducedResource::query_interface(const InterfaceId& iid) {
    // The single interface is answered by hand, without answer_query, so this type needs no entry
    // in register_test_graph_casts.
    return iid == IID_IResourceReservation ? this : nullptr;
}

const InterfaceId& ProducedResource::get_primary_interface_id() const { return IID_IResourceReservation; }

std::span<const InterfaceId* const> ProducedResource::get_supported_interface_ids() const { return {}; }

const InterfaceId& ProducedResource::get_resource_domain_id() const { return IID_IHostHeapAllocatorDomain; }

std::uint64_t ProducedResource::get_resource_size() const { return 1; }

// TestOutputPin

const InterfaceId& TestOutputPin::get_primary_interface_id() const { return IID_IOutputPin; }

std::shared_ptr<INode> TestOutputPin::query_parent_node() const { return parent_.lock(); }

Uuid TestOutputPin::get_pin_id() const { return id_; }

Hash128 TestOutputPin::get_properties_hash() const { return properties_hash; }

std::vector<InterfaceId> TestOutputPin::get_required_resource_domains() const { return {}; }

// The call succeeds but stores nothing, so query_connected_input_pin stays null. The link exists
// only as the input pin's upstream field.
KestrelResult<void> TestOutputPin::connect_to_input_pin(const std::shared_ptr<IInputPin>&) { return {}; }

KestrelResult<void> TestOutputPin::disconnect_from_input_pin() { return {}; }

std::shared_ptr<IInputPin> TestOutputPin::query_connected_input_pin() const { return nullptr; }

KestrelResult<Hash128> TestOutputPin::hash_request(const SharedRequest&, KEHasher&) { return Hash128{0}; }

PropertiesMap TestOutputPin::get_properties() const { return {}; }

std::vector<MediaType> TestOutputPin::get_media_types() const { return {}; }

std::optional<Property> TestOutputPin::query_property_value(PropertyId) const { return std::nullopt; }

AvailablePropertyValues TestOutputPin::get_available_property_values(PropertyId) const {
    return AvailablePropertyValues::not_carried();
}

// The value is accepted and dropped: query_property_value still answers nullopt afterwards.
KestrelResult<void> TestOutputPin::set_property_value(const Property&) { return {}; }

// TestInputPin

const InterfaceId& TestInputPin::get_primary_interface_id() const { return IID_IBaseInputPin; }

std::shared_ptr<INode> TestInputPin::query_parent_node() const { return parent_.lock(); }

Uuid TestInputPin::get_pin_id() const { return id_; }

std::shared_ptr<IOutputPin> TestInputPin::query_connected_output_pin() const { return upstream; }

void TestInputPin::set_domain_defaults(const std::vector<PinDomainArm>& arms) { defaults = arms; }

std::optional<std::vector<InterfaceId>> TestInputPin::query_accepted_domains() const { return accepted; }

KestrelResult<void> TestInputPin::connect_to_output_pin(const std::shared_ptr<IOutputPin>& pin) {
    // This has the same effect as connect, but takes any IOutputPin and so also accepts pins of
    // other types.
    upstream = pin;
    return {};
}

KestrelResult<void> TestInputPin::disconnect_from_output_pin() {
    upstream = nullptr;
    return {};
}

PropertiesMap TestInputPin::get_properties() const { return {}; }

std::vector<MediaType> TestInputPin::get_media_types() const { return {}; }

std::optional<Property> TestInputPin::query_property_value(PropertyId) const { return std::nullopt; }

KestrelResult<void> TestInputPin::set_property_value(const Property&) { return {}; }

std::optional<Property> TestInputPin::query_input_property_value(PropertyId) const { return std::nullopt; }

KestrelResult<void> TestInputPin::set_accepted_domains(const std::vector<InterfaceId>& domains) {
    // The latest call wins, and even an empty vector counts as set, unlike the initial nullopt.
    accepted = domains;
    return {};
}

void TestInputPin::mirror_downstream_of(const std::shared_ptr<IOutputPin>&) {}

std::optional<Property> TestInputPin::remove_property_value(PropertyId) { return std::nullopt; }

void TestInputPin::invalidate_upstream_resolution() {}

// ScriptedNode

const InterfaceId& ScriptedNode::get_primary_interface_id() const { return IID_IMockNode; }

std::span<const InterfaceId* const> ScriptedNode::get_supported_interface_ids() const { return ids_; }

IHashable::Version ScriptedNode::get_version() const { return {}; }

std::optional<Uuid> ScriptedNode::query_type_identity() const { return type_identity; }

NodeType ScriptedNode::get_node_type() const { return kind_.value_or(NodeType::Filter); }

NodeState ScriptedNode::get_node_state() const { return executor->get_state(); }

NodeState ScriptedNode::get_output_pin_state(const Uuid& pin) const { return executor->get_pin_state(pin); }

Uuid ScriptedNode::get_node_id() const { return id_; }

PropertiesMap ScriptedNode::get_properties() const { return properties; }

// Both offsets are plain stored values; no hook of this node applies them to a request or a range.
void ScriptedNode::set_local_temporal_offset(const Timestamp& offset) { local_offset_ = offset; }

Timestamp ScriptedNode::get_local_temporal_offset() const { return local_offset_; }

void ScriptedNode::set_slice_offset(const Timestamp& offset) { slice_offset_ = offset; }

Timestamp ScriptedNode::get_slice_offset() const { return slice_offset_; }

KestrelResult<void> ScriptedNode::set_execution_mode(const ExecutionMode& mode) {
    return executor->set_execution_mode(mode);
}

ExecutionMode ScriptedNode::get_execution_mode() const { return executor->get_execution_mode(); }

// Callers get a snapshot, so changes have to go through the setters or the controls field.
ControlNest ScriptedNode::get_root_control_nest() const { return controls.snapshot(); }

ControlRootId ScriptedNode::get_root_control_id() const { return controls.get_root_control_id(); }

std::optional<ControlSet> ScriptedNode::query_control_set(const ControlAddress& address) const {
    return controls.query_control_set(address);
}

KestrelResult<void> ScriptedNode::set_control_set(const ControlAddress& address, ControlSet set) {
    // The set is moved on, as the caller already handed it over by value. Control edits stop at
    // the nest and do not involve the executor.
    return controls.set_control_set(address, std::move(set));
}

KestrelResult<void> ScriptedNode::set_control_value(const ControlAddress& address, ControlPoint point) {
    return controls.set_control_value(address, std::move(point));
}

KestrelResult<void> ScriptedNode::remove_control(const ControlAddress& address) {
    return controls.remove_control(address);
}

KestrelResult<void> ScriptedNode::clear_to_default(const ControlAddress& address) {
    return controls.clear_to_default(address);
}

KestrelResult<void> ScriptedNode::build_control_tree(const std::function<void(ControlTreeWriter&)>& builder) {
    return controls.build_control_tree(builder);
}

const std::string& ScriptedNode::name() const { return name_; }

std::optional<EvaluatedValue> ScriptedNode::query_control_value_at(const ControlAddress& address,
                                                                   const Timestamp& t) const {
    // Queries and edits reach the same nest, so a value set through IControllable or directly on
    // the controls field is seen by both.
    return controls.query_control_value_at(address, t);
}

std::optional<std::vector<EvaluatedValue>> ScriptedNode::query_control_over_range(
    const ControlAddress& address, const Timestamp& start, const Timestamp& step, std::uint64_t count) const {
    return controls.query_control_over_range(address, start, step, count);
}

KestrelResult<void> ScriptedNode::edit_control_set(const ControlAddress& address,
                                                   const std::function<void(ControlSet&)>& editor) {
    return controls.edit_control_set(address, editor);
}

KestrelResult<std::uint64_t> ScriptedNode::remove_control_points_in_range(const ControlAddress& address,
                                                                          const TimeRange& range) {
    return controls.remove_control_points_in_range(address, range);
}

}  // namespace kestrel::test
