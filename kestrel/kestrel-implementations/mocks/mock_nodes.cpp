/*
 * Provides an input pin and a node whose behaviour is scripted through setters, for running a
 * request graph without real media work. The pin hands its calls to a wrapped base pin. The node
 * takes a request from prepare_range through reserve and execute to complete_range, checking the
 * state stored in the request for its own id at the later steps; cancel can end it earlier. Script
 * settings, counters and core data share one guarded state. A node comes from construct_mocknode,
 * which gives it an executor, and is then set up by initialize; register_mocks makes both classes
 * known to the object system.
 */
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"

#include <array>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-implementations/support/input_property.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

// Used for the simulated shortage as well as the real claim in reserve.
constexpr std::string_view kMemoryTag = "memory";

// These are the same three interfaces that register_mocks passes to register_casts. Queries are
// answered from this list, so an interface added to the pin belongs in both places.
constexpr std::array<const InterfaceId*, 3> kPinIds{&IID_IMockInputPin, &IID_IInputPin,
                                                    &IID_IRequestListProcessor};
constexpr std::array<const InterfaceId*, 7> kNodeIds{&IID_IMockNode,           &IID_INode,
                                                     &IID_IRequestProcessor,   &IID_IRequestMapper,
                                                     &IID_INodePropertyPolicy, &IID_INodeHashInvalidation,
                                                     &IID_INodeStateDriver};

// The result is optional. An empty one compares unequal to every state, so the callers' != checks
// treat a request without a state for this node like one in the wrong state.
std::optional<RequestState> state_in(const LocalRequest& request, const Uuid& node) {
    return request.read_request()->query_request_state_for_node(node);
}

KestrelResult<void> move_to(const LocalRequest& request, const Uuid& node, RequestState state) {
    return request.write_request()->update_state_for_node(node, state);
}

}  // namespace

// ------------------------------------------------------------------ input pin

IUnknown* MockInputPin::query_interface(const InterfaceId& iid) { return answer_query(this, kPinIds, iid); }
std::span<const InterfaceId* const> MockInputPin::get_supported_interface_ids() const { return kPinIds; }

KestrelResult<void> MockInputPin::set_parent_node(const std::shared_ptr<INode>& node) {
    pin_->set_parent_node(node);
    return {};
}

KestrelResult<void> MockInputPin::change_pin_id(const Uuid& pin_id) {
    pin_->set_pin_id(pin_id);
    return {};
}

// This and the four calls below pass sender and list through unchanged; the mock pin adds no state
// or checks of its own.
KestrelResult<void> MockInputPin::prepare_range(const std::shared_ptr<IUnknown>& sender,
                                                const TimeRange& range, const PlayRate& rate,
                                                const SharedRequestList& list) {
    return pin_->prepare_range(sender, range, rate, list);
}
KestrelResult<void> MockInputPin::reserve(const std::shared_ptr<IUnknown>& sender,
                                          const SharedRequestList& list) {
    return pin_->reserve(sender, list);
}
KestrelResult<void> MockInputPin::execute(const std::shared_ptr<IUnknown>& sender,
                                          const SharedRequestList& list) {
    return pin_->execute(sender, list);
}
KestrelResult<void> MockInputPin::cancel(const std::shared_ptr<IUnknown>& sender,
                                         const SharedRequestList& list) {
    return pin_->cancel(sender, list);
}
KestrelResult<void> MockInputPin::complete_range(const std::shared_ptr<IUnknown>& sender,
                                                 const SharedRequestList& list) {
    return pin_->complete_range(sender, list);
}

// The pin has no types of its own. It reports those of the output pin it is connected to, and an
// empty list while unconnected.
std::vector<MediaType> MockInputPin::get_media_types() const {
    std::shared_ptr<IOutputPin> upstream = pin_->query_connected_output_pin();
    if (!upstream) return {};
    return upstream->get_media_types();
}

// ------------------------------------------------------------------ node: IMockNode

IUnknown* MockNode::query_interface(const InterfaceId& iid) { return answer_query(this, kNodeIds, iid); }
std::span<const InterfaceId* const> MockNode::get_supported_interface_ids() const { return kNodeIds; }

// The node starts as a Source without an executor. The text is the message for use before one is
// installed, which construct_mocknode does right after construction.
MockNode::MockNode() : NodeBase(MockNodeState{}, "MockNode executor must be initialized") {
    detail_.write()->node_type = NodeType::Source;
}

// Replaces the random id given at construction with the caller's id.
KestrelResult<void> MockNode::initialize(NodeType node_type, const Uuid& node_id, PropertiesMap properties) {
    std::shared_ptr<RequestListExecutor> executor;
    {
        // The inner block ends the write access before the executor is called, so set_state does
        // not run while the node's state is still held.
        auto state = detail_.write();
        state->node_type = node_type;
        state->core.node_id = node_id;
        state->core.properties = std::move(properties);
        executor = state->core.executor;
    }
    if (!executor) velmora::invariant_broken("executor must be initialized");
    // The executor learns the node kind before it enters Initialized.
    executor->set_node_kind(node_type);
    return executor->set_state(NodeState::Initialized);
}

KestrelResult<void> MockNode::add_input_pin(const std::shared_ptr<IMockInputPin>& pin) {
    // The pin needs a shared pointer to its parent. self_ is filled in by construct_mocknode, so a
    // node built directly fails here.
    std::shared_ptr<MockNode> self = self_.lock();
    if (!self) velmora::invariant_broken("MockNode has been dropped");
    // Comes first, so a pin that refuses its parent is neither given to the executor nor stored.
    if (auto parented = pin->set_parent_node(std::static_pointer_cast<INode>(self)); !parented)
        return parented;
    std::shared_ptr<IInputPin> input = query_interface_from_shared<IInputPin>(pin);
    if (!input) velmora::invariant_broken("IMockInputPin must implement IInputPin");
    // The executor gets the pin before the next line moves the pointer into the node's list.
    executor()->add_input_pin(input);
    detail_.write()->core.input_pins.push_back(std::move(input));
    return {};
}

KestrelResult<void> MockNode::add_output_pin(const std::shared_ptr<IBaseOutputPin>& pin) {
    auto output = initialize_output_pin(pin);
    // On failure nothing is stored, and the caller receives the original error.
    if (!output) return std::unexpected(std::move(output.error()));
    detail_.write()->core.push_output_pin(std::move(*output));
    return {};
}

KestrelResult<void> MockNode::set_state(NodeState state) { return node_base::set_state(*executor(), state); }

KestrelResult<void> MockNode::set_time_range(const TimeRange& range) {
    detail_.write()->time_range = range;
    return {};
}

KestrelResult<void> MockNode::set_resource_size(std::uint64_t bytes) {
    detail_.write()->resource_size = bytes;
    return {};
}

// Restarts the count, so the shortages begin with the next reserve call: a count of 2 affects the
// next two calls, and the third makes the real claim.
KestrelResult<void> MockNode::set_resource_retry_count(std::uint64_t count) {
    auto state = detail_.write();
    state->resource_retry_count = count;
    state->resource_attempts = 0;
    return {};
}

// The count is the number of executions that succeed before the rest fail. With 0 the first one
// fails; with 2 two succeed and the third fails. Setting it again starts from zero executions.
KestrelResult<void> MockNode::set_execute_fail_after(std::uint64_t count) {
    auto state = detail_.write();
    state->fail_after = count;
    state->executions = 0;
    return {};
}

// Restarts the attempt counter too, so earlier calls do not use up the new retries.
KestrelResult<void> MockNode::set_execute_retry_count(std::uint64_t count) {
    auto state = detail_.write();
    state->execute_retry_count = count;
    state->execute_attempts = 0;
    return {};
}

KestrelResult<void> MockNode::set_execute_handler(MockExecuteHandler handler) {
    detail_.write()->execute_handler = std::move(handler);
    return {};
}

KestrelResult<void> MockNode::set_map_requests_handler(MockMapRequestsHandler handler) {
    detail_.write()->map_requests_handler = std::move(handler);
    return {};
}

// An empty optional equals no property id, so passing nullopt for a side lifts the rejection
// there. Both values are replaced together.
KestrelResult<void> MockNode::set_property_policy(std::optional<PropertyId> rejected_input,
                                                  std::optional<PropertyId> rejected_output) {
    auto state = detail_.write();
    state->rejected_input_property = rejected_input;
    state->rejected_output_property = rejected_output;
    return {};
}

// Holds ranges in call order, including those whose request prepare_range went on to refuse.
std::vector<TimeRange> MockNode::get_received_local_time_ranges() const {
    return detail_.read()->received_ranges;
}

std::shared_ptr<IRequestListExecutor> MockNode::get_executor() const {
    std::shared_ptr<IRequestListExecutor> as_executor =
        query_interface_from_shared<IRequestListExecutor>(executor());
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");
    return as_executor;
}

// ------------------------------------------------------------------ node: INode

PropertiesMap MockNode::get_properties() const { return detail_.read()->core.properties; }

std::optional<Property> MockNode::query_property_value(PropertyId id) const {
    auto state = detail_.read();
    const auto& map = state->core.properties.get_object();
    auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    // Returns a copy made while the read access is still held, so later changes to the map do not
    // affect the caller.
    return found->second;
}

KestrelResult<void> MockNode::set_property_value(Property value) {
    return detail_.write()->core.set_property_value(std::move(value));
}

// ------------------------------------------------------------------ node: request kernel

KestrelResult<Hash128> MockNode::hash_request(const Sender& sender, const LocalRequest& request,
                                              KEHasher& hasher) {
    return hash_request_walk(*this, sender, request, hasher);
}

KestrelResult<void> MockNode::prepare_range(const Sender&, LocalRequest& request, const TimeRange& range) {
    validate_output_pin_distinctness(*this);
    // Records the range and fetches the id under one write access, which ends with the lambda,
    // before the request is touched.
    const Uuid node = [&] {
        auto state = detail_.write();
        state->received_ranges.push_back(range);
        return state->core.node_id;
    }();
    // A refused request keeps its current state, because the move to AwaitingResources comes after
    // this check.
    if (!range.contains(request.local_timestamp)) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_implementations::mocks::mock_node::MockNode::prepare_range",
            fmt::format("MockNode::prepare_range: request local_timestamp {} outside node's playable range",
                        request.local_timestamp.display())));
    }
    return move_to(request, node, RequestState::AwaitingResources);
}

KestrelResult<void> MockNode::reserve(const Sender&, LocalRequest& request) {
    Uuid node;
    std::uint64_t attempt = 0;
    std::uint64_t retries = 0;
    std::uint64_t size = 0;
    std::shared_ptr<IHostMemoryLedgerDomain> memory;
    {
        auto state = detail_.write();
        // Calls are counted per node and not per request, and before the state check, so a call
        // that returns early also uses up an attempt.
        attempt = state->resource_attempts++;
        node = state->core.node_id;
        retries = state->resource_retry_count;
        size = state->resource_size;
        memory = state->memory_domain;
    }
    if (state_in(request, node) != RequestState::AwaitingResources) return {};
    if (attempt < retries) {
        // A simulated shortage: the request waits on the memory domain.
        request.try_reserve_with(kMemoryTag, IID_IHostMemoryLedgerDomain,
                                 [] { return std::shared_ptr<IUnknown>(); });
        return request.finalize_reservations(node);
    }
    // A node that asks for no bytes holds no reservation (the ledger refuses a zero-byte claim).
    if (size > 0) request.try_reserve(kMemoryTag, *memory, size);
    // Also runs when the size is zero. Nothing in this class sets Resourced itself, yet execute
    // insists on it, so a request without a claim takes this path as well.
    return request.finalize_reservations(node);
}

// True means the request is not finished and should be offered again; false means this node has
// nothing more to execute. Success leaves the request in Executing, and complete_range moves it on
// to Completed.
KestrelResult<bool> MockNode::execute(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    const std::optional<RequestState> current = state_in(request, node);
    // Returns before the counters are touched, so only Resourced requests use up retries or count
    // towards the failure limit.
    if (current != RequestState::Resourced) return current != RequestState::Completed;

    MockExecuteHandler handler;
    std::shared_ptr<IHostHeapAllocatorDomain> heap;
    std::shared_ptr<RequestListExecutor> executor;
    {
        auto state = detail_.write();
        // A simulated retry leaves the request Resourced, so the next call can try again, and it
        // does not count as an execution. With a retry count of 2 and a failure limit of 1, the
        // first two calls return true, the third succeeds and the fourth fails.
        if (state->execute_attempts++ < state->execute_retry_count) return true;
        if (state->fail_after && state->executions >= *state->fail_after) {
            return std::unexpected(KESTREL_ERROR(
                InternalError, "kestrel_implementations::mocks::mock_node::MockNode::execute",
                fmt::format("MockNode execute failure after {} successes", *state->fail_after)));
        }
        ++state->executions;
        // Handler, heap and executor are copied out so that the handler runs after the state
        // access has ended and can itself call the node's setters or getters.
        handler = state->execute_handler;
        heap = state->heap_domain;
        executor = state->core.executor;
    }
    // Passes through AwaitingInputs without waiting for input and goes straight on to Executing.
    // An error from either move ends the call before the handler runs.
    if (auto moved = move_to(request, node, RequestState::AwaitingInputs); !moved)
        return std::unexpected(moved.error());
    if (auto moved = move_to(request, node, RequestState::Executing); !moved)
        return std::unexpected(moved.error());
    // A handler replaces the default work completely: the transfer below is skipped, and producing
    // resources is up to the handler.
    if (handler) {
        std::shared_ptr<IRequestListExecutor> as_executor =
            query_interface_from_shared<IRequestListExecutor>(executor);
        if (auto handled = handler(as_executor, heap, request); !handled)
            return std::unexpected(handled.error());
        return false;
    }
    // Without a handler, the reserved memory itself becomes the output. Reservations move over in
    // order until the queue yields a null pointer.
    while (std::shared_ptr<IResourceReservation> resource = request.pop_front_reserved_resource()) {
        request.push_produced_resource(std::move(resource));
    }
    return false;
}

KestrelResult<void> MockNode::complete_range(const Sender&, const LocalRequest& request) {
    const Uuid node = get_node_id();
    // A request that is not Executing is left alone and reported as success, so a repeated call
    // does not notify twice.
    if (state_in(request, node) != RequestState::Executing) return {};
    // Keeps one write access for the state change and the notification. state_in has already ended
    // its read access, and a failed update returns without notifying.
    auto shared = request.write_request();
    if (auto moved = shared->update_state_for_node(node, RequestState::Completed); !moved) return moved;
    return shared->notify();
}

KestrelResult<void> MockNode::cancel(const Sender&, LocalRequest& request) {
    // A request the node has finished with stays as it ended.
    const std::optional<RequestState> current = state_in(request, get_node_id());
    if (current == RequestState::Completed || current == RequestState::Canceled ||
        current == RequestState::Failed)
        return {};
    // Both kinds of resources are released before the state changes, so a request marked Canceled
    // by this method no longer holds them.
    request.release_reserved_resources();
    request.release_produced_resources();
    return move_to(request, get_node_id(), RequestState::Canceled);
}

MappedRequestsList MockNode::map_requests(const Uuid& output_pin_id, const SharedRequestList& list) {
    // Works on a copy of the handler, so the read access has ended by the time it runs. Without a
    // handler the node maps nothing and returns an empty list.
    MockMapRequestsHandler handler = detail_.read()->map_requests_handler;
    if (!handler) return {};
    return handler(output_pin_id, list);
}

KestrelResult<void> MockNode::set_input_property_value(const Uuid&, const Property& value) {
    // Compares the property's id alone, so neither the pin nor the value affects the answer.
    if (detail_.read()->rejected_input_property == value.get_id()) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_implementations::mocks::mock_node::policy",
                          fmt::format("MockNode policy rejects {} on input", display(value.get_id()))));
    }
    return {};
}

KestrelResult<void> MockNode::set_output_property_value(const Uuid&, const Property& value) {
    // Uses its own setting, so a property can be rejected on output and still be accepted on
    // input.
    if (detail_.read()->rejected_output_property == value.get_id()) {
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, "kestrel_implementations::mocks::mock_node::policy",
                          fmt::format("MockNode policy rejects {} on output", display(value.get_id()))));
    }
    return {};
}

// ------------------------------------------------------------------ construction

std::shared_ptr<IUnknown> construct_mockinputpin() {
    // The pin starts with a fresh random id, which change_pin_id can replace.
    return std::make_shared<MockInputPin>(BaseInputPin::create_with_id(new_v4_uuid()));
}

std::shared_ptr<IUnknown> construct_mocknode() {
    // Both domains are looked up before the node is made, so a missing one stops construction
    // early and reserve can dereference its domain without a check.
    auto memory = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    if (!memory) velmora::invariant_broken("IHostMemoryLedgerDomain not available");
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    auto node = std::make_shared<MockNode>();
    // Can only be set once the shared pointer exists, hence here and not in the constructor.
    // add_input_pin locks it to name this node as the pin's parent.
    node->self_ = node;
    // initialize and the setters that reach the executor depend on this, so it is done before the
    // node is handed out.
    node->install_executor(std::static_pointer_cast<IMockNode>(node), "MockNode", false);
    {
        auto state = node->detail_.write();
        state->core.node_id = new_v4_uuid();
        state->memory_domain = std::move(memory);
        state->heap_domain = std::move(heap);
    }
    return node;
}

void register_mocks() {
    static std::once_flag once;
    // Repeated or concurrent calls register the classes once; a concurrent caller waits until the
    // registration is complete.
    std::call_once(once, [] {
        register_casts<MockInputPin, IMockInputPin, IInputPin, IRequestListProcessor>();
        register_casts<MockNode, IMockNode, INode, IRequestProcessor, IRequestMapper, INodePropertyPolicy,
                       INodeHashInvalidation, INodeStateDriver, IHashable>();
        // Static storage keeps both records valid for the rest of the program, beyond the end of
        // this lambda.
        static const ConstructorRegistration kPin{&IID_IMockInputPin, &construct_mockinputpin};
        static const ConstructorRegistration kNode{&IID_IMockNode, &construct_mocknode};
        register_constructor(kPin);
        register_constructor(kNode);
    });
}

}  // namespace kestrel
