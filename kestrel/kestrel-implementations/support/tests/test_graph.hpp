// Small in-test pins and scripted nodes for the executor tests: output pins forward every phase to
// their node's executor with themselves as sender, input pins to their connected output pin, and
// a scripted node records its hooks in a shared log and moves its requests as a real node would.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/root_control_nest.hpp"

namespace kestrel::test {

// Covers the two pin types and ScriptedNode, which resolve their queries through answer_query;
// ProducedResource answers its one interface itself.
void register_test_graph_casts();

// A resource of one byte in the host heap's domain, for tests that follow where an upstream's
// produced resources go.
struct ProducedResource final : IResourceReservation {
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override;
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;
    const InterfaceId& get_resource_domain_id() const override;
    // The size is fixed, so a test that adds up sizes is in effect counting these resources.
    std::uint64_t get_resource_size() const override;
};

// A deterministic pin identifier: fifteen zero bytes and n.
Uuid pin_uuid(std::uint8_t n);

// Several nodes can share one log through a shared_ptr, which puts their hook lines in a single
// sequence and lets a test check the order of calls across nodes. Both methods lock mutex_, so
// hooks may add lines from different threads.
class Log {
public:
    void add(std::string line);
    // Empties the log as well, so each call returns what was added since the one before. Call it
    // once after setup to drop the lines that setup caused.
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Holds no phase logic or state: phases, pin state and execution mode all go to the node's
// executor. Connection and property methods are stubs that succeed or answer empty, so a test
// should not expect a value set here to be read back.
class TestOutputPin final : public IOutputPin {
public:
    // Both links are weak because the node owns its pins and its executor. Holding a pin therefore
    // does not keep its node alive, and a test must hold on to the node itself.
    TestOutputPin(Uuid id, std::weak_ptr<RequestListExecutor> executor, std::weak_ptr<INode> parent)
        : id_(id), executor_(std::move(executor)), parent_(std::move(parent)) {}

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override;
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>&, const TimeRange& range,
                                      const PlayRate& rate, const SharedRequestList& list) override;
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) override;
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) override;
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) override;
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>&,
                                       const SharedRequestList& list) override;

    std::shared_ptr<INode> query_parent_node() const override;
    Uuid get_pin_id() const override;
    // Null means that the executor is gone or that its list has no request with this id.
    SharedRequestList query_request_list(const RequestId& id) const override;
    Hash128 get_properties_hash() const override;
    std::vector<InterfaceId> get_required_resource_domains() const override;
    KestrelResult<void> connect_to_input_pin(const std::shared_ptr<IInputPin>&) override;
    KestrelResult<void> disconnect_from_input_pin() override;
    std::shared_ptr<IInputPin> query_connected_input_pin() const override;
    // Answers a constant zero hash and leaves the hasher untouched; ScriptedNode::hash_request is
    // the one that does a real walk.
    KestrelResult<Hash128> hash_request(const SharedRequest&, KEHasher&) override;
    PropertiesMap get_properties() const override;
    std::vector<MediaType> get_media_types() const override;
    std::optional<Property> query_property_value(PropertyId) const override;
    AvailablePropertyValues get_available_property_values(PropertyId) const override;
    KestrelResult<void> set_property_value(const Property&) override;
    KestrelResult<void> set_state(NodeState state) override;
    NodeState get_state() const override;
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override;

    // get_properties_hash returns this number as it stands. It is not worked out from any
    // property, so a test changes it by hand to act out a change of properties.
    Hash128 properties_hash = 7;
    bool orphan = false;    // answers no parent node
    bool processor = true;  // answers IRequestListProcessor

private:
    Uuid id_;
    std::weak_ptr<RequestListExecutor> executor_;
    std::weak_ptr<INode> parent_;
};

// Records what arrives and passes it to upstream when one is set. The recorded values let a test
// see what an executor sent to this input, for example after a mapper changed the list or the
// range.
class TestInputPin final : public IBaseInputPin {
public:
    TestInputPin(Uuid id, std::weak_ptr<INode> parent) : id_(id), parent_(std::move(parent)) {}

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override;
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>&, const TimeRange& range,
                                      const PlayRate& rate, const SharedRequestList& list) override;
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) override;
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) override;
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) override;
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>&,
                                       const SharedRequestList& list) override;

    std::shared_ptr<INode> query_parent_node() const override;
    Uuid get_pin_id() const override;
    std::shared_ptr<IOutputPin> query_connected_output_pin() const override;
    void set_domain_defaults(const std::vector<PinDomainArm>& arms) override;
    std::optional<std::vector<InterfaceId>> query_accepted_domains() const override;
    KestrelResult<void> connect_to_output_pin(const std::shared_ptr<IOutputPin>& pin) override;
    KestrelResult<void> disconnect_from_output_pin() override;
    PropertiesMap get_properties() const override;
    std::vector<MediaType> get_media_types() const override;
    std::optional<Property> query_property_value(PropertyId) const override;
    KestrelResult<void> set_property_value(const Property&) override;
    std::optional<Property> query_input_property_value(PropertyId) const override;
    KestrelResult<void> set_accepted_domains(const std::vector<InterfaceId>& domains) override;
    // Does nothing, like invalidate_upstream_resolution: the pin keeps no properties that could be
    // mirrored or become stale.
    void mirror_downstream_of(const std::shared_ptr<IOutputPin>&) override;
    std::optional<Property> remove_property_value(PropertyId) override;
    void invalidate_upstream_resolution() override;

    // Null means unconnected, in which case phases succeed without going further. The strong
    // pointer keeps the upstream pin alive, but not the node behind it.
    std::shared_ptr<IOutputPin> upstream;
    // nullopt until set_accepted_domains is called or a test fills it in; an empty vector is a
    // different answer from nullopt.
    std::optional<std::vector<InterfaceId>> accepted;
    // Holds the arms of the latest set_domain_defaults call. The pin does not act on them itself.
    std::vector<PinDomainArm> defaults;
    // When false, queries for IRequestListProcessor get null while the phase methods stay
    // callable, as with processor on the output pin.
    bool answers_processor = true;
    // The last range, rate and list that arrived (for mapping checks).
    std::optional<TimeRange> last_range;
    // Range and rate are set by prepare_range alone, and are empty until its first call.
    std::optional<PlayRate> last_rate;
    // Each of the five phases replaces this, so after a full run it is the list of the last phase
    // that arrived.
    SharedRequestList last_list;

private:
    Uuid id_;
    std::weak_ptr<INode> parent_;
};

// Which optional interfaces a scripted node answers.
struct NodeTraits {
    // Turning this off does not change the C++ type: the node still derives from INode, but a
    // query for IID_INode is no longer answered. The other flags work the same way, and
    // IRequestProcessor cannot be turned off.
    bool inode = true;
    bool mapper = false;
    bool propagator = false;
    bool observer = false;
    bool controllable = false;
};

// Ties an executor to scripted hooks. The fields under Script decide how the hooks answer, and the
// recording fields show what was called. A hook moves a request just for this node's id, so one
// request can be in different states at different nodes.
class ScriptedNode final : public INode,
                           public IRequestMapper,
                           public IStatePropagator,
                           public INodeStateObserver,
                           public IControllable {
public:
    // The one way to get a node, since the constructor is private. The returned node already has
    // its executor; pins are added afterwards. The log is dereferenced in every phase hook, so it
    // must not be null.
    static std::shared_ptr<ScriptedNode> make(std::string name, std::optional<NodeType> kind,
                                              std::shared_ptr<Log> log, NodeTraits traits = {});

    // Pins, identified by pin_uuid(n).
    std::shared_ptr<TestOutputPin> add_output(std::uint8_t n);
    // Starts unconnected. The number may equal that of an output pin, as the two kinds are kept in
    // separate lists.
    std::shared_ptr<TestInputPin> add_input(std::uint8_t n);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override;
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IRequestProcessor
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    // On success the result is execute_pending, the same for each request; a test that needs it to
    // vary can change the field from on_execute.
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender& sender, const LocalRequest& request) override;
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IHashable
    KestrelResult<void> hash(KEHasher& hasher) override;
    KestrelResult<void> hash_private_data(KEHasher& hasher) override;
    Version get_version() const override;
    std::optional<Uuid> query_type_identity() const override;

    // INode
    NodeType get_node_type() const override;
    NodeState get_node_state() const override;
    NodeState get_output_pin_state(const Uuid& pin) const override;
    Uuid get_node_id() const override;
    PropertiesMap get_properties() const override;
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override;
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override;
    void set_local_temporal_offset(const Timestamp& offset) override;
    Timestamp get_local_temporal_offset() const override;
    void set_slice_offset(const Timestamp& offset) override;
    Timestamp get_slice_offset() const override;
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override;
    ExecutionMode get_execution_mode() const override;

    // IRequestMapper, IStatePropagator, INodeStateObserver, IControllable
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    // Returns propagation when it has entries. Its ids are not checked against inputs, so a test
    // may also name pins that this node does not have.
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) override;
    void on_state_change(NodeState old_state, NodeState new_state) override;
    void on_pin_state_change(const Uuid& pin_id, NodeState old_state, NodeState new_state) override;
    KestrelResult<void> hash_controls(KEHasher& hasher) override;
    ControlNest get_root_control_nest() const override;
    ControlRootId get_root_control_id() const override;
    std::optional<ControlSet> query_control_set(const ControlAddress& address) const override;
    std::optional<EvaluatedValue> query_control_value_at(const ControlAddress& address,
                                                         const Timestamp& t) const override;
    std::optional<std::vector<EvaluatedValue>> query_control_over_range(const ControlAddress& address,
                                                                        const Timestamp& start,
                                                                        const Timestamp& step,
                                                                        std::uint64_t count) const override;
    KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set) override;
    KestrelResult<void> set_control_value(const ControlAddress& address, ControlPoint point) override;
    KestrelResult<void> edit_control_set(const ControlAddress& address,
                                         const std::function<void(ControlSet&)>& editor) override;
    KestrelResult<void> remove_control(const ControlAddress& address) override;
    KestrelResult<void> clear_to_default(const ControlAddress& address) override;
    KestrelResult<std::uint64_t> remove_control_points_in_range(const ControlAddress& address,
                                                                const TimeRange& range) override;
    KestrelResult<void> build_control_tree(const std::function<void(ControlTreeWriter&)>& builder) override;
    // Public so that a test can build or read the controls directly; the IControllable methods
    // work on this same object.
    RootControlNest controls{ControlRootId{}};

    const std::string& name() const;

    // Set once by make and shared with no pin, as the pins hold it weakly. The node's state
    // getters and its pins depend on it.
    std::shared_ptr<RequestListExecutor> executor;
    std::vector<std::shared_ptr<TestOutputPin>> outputs;
    std::vector<std::shared_ptr<TestInputPin>> inputs;

    // Script.
    std::vector<InterfaceId> reserve_domains;  // declared as required on reserve
    bool refuse_reserve = false;               // stays AwaitingResources, blocked in every domain
    bool reserve_on_prepare = false;           // prepare moves a request on to Resourced
    // These three compare with the request's counter, not with the number of calls: a value of 2
    // fails the request with counter 2 each time it arrives and lets the others pass.
    std::optional<std::uint64_t> fail_prepare_counter;
    std::optional<std::uint64_t> fail_reserve_counter;
    std::optional<std::uint64_t> fail_execute_counter;
    // Unlike the counters above, this fails complete_range for every request.
    bool fail_complete = false;
    bool execute_pending = false;
    std::function<void(LocalRequest&)> on_execute;  // runs first in every execute hook
    // Consulted by map_requests, which the executor can find only if the mapper trait is on, since
    // the trait controls the interface query.
    std::function<MappedRequestsList(const Uuid&, const SharedRequestList&)> mapper;
    std::vector<Uuid> propagation;  // the input pins a walk continues through
    int map_calls = 0;
    // Holds node and pin state changes in one list, in the order they arrived. Nothing in the
    // class clears it, so entries from walk_to_prepared are still there unless the test removes
    // them.
    std::vector<std::string> observed;
    // Whether each execute and cancel call was given a sender, in call order.
    std::vector<bool> execute_senders;
    std::vector<bool> cancel_senders;
    // The request counter and the sender of each complete_range call, in call order.
    std::vector<std::pair<std::uint64_t, const IRequestListProcessor*>> complete_senders;
    PropertiesMap properties;
    // hash_private_data and hash_controls write this and control_data as they are, so changing one
    // of them alters just the part of the hash that method feeds.
    std::uint64_t private_data = 0;
    std::uint64_t control_data = 0;
    std::optional<Uuid> type_identity;

private:
    // Leaves executor null, because an executor needs a weak pointer to a node that is already
    // shared; make completes the setup.
    ScriptedNode(std::string name, std::optional<NodeType> kind, std::shared_ptr<Log> log, NodeTraits traits);
    void note(std::string_view hook, const LocalRequest& request);

    std::string name_;
    std::optional<NodeType> kind_;
    std::shared_ptr<Log> log_;
    // Generated anew for each node and used as the key for its state in every request, while name_
    // serves the log.
    Uuid id_;
    // Filled from NodeTraits in the constructor and used for both the queries and the list of
    // supported interfaces, so the two agree.
    std::vector<const InterfaceId*> ids_;
    Timestamp local_offset_{};
    Timestamp slice_offset_{};
};

// Connects an output pin to an input pin.
void connect(const std::shared_ptr<TestOutputPin>& from, const std::shared_ptr<TestInputPin>& to);

// Walks a node (upstream first) through Initialized, Negotiating, Connected and Prepared.
void walk_to_prepared(ScriptedNode& node);

// A request with its own semaphore.
SharedRequest make_request(std::uint64_t counter, double start_samples = 0, std::uint64_t duration = 480);
// A consumer list holding these requests.
SharedRequestList make_list(const std::vector<SharedRequest>& requests);
// The node's recorded state for the request.
std::optional<RequestState> state_at(const SharedRequest& request, const ScriptedNode& node);

// A scripted failure.
KestrelError scripted_error();

// Has the same start and length as make_request's defaults, 0 and 480, so a default request fills
// the range exactly. A request with start_samples 480 begins where the range ends.
inline const TimeRange kRange{Timestamp{0, {1, 48000}}, Timestamp{480, {1, 48000}}};

}  // namespace kestrel::test
