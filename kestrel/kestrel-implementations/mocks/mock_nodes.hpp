// Scriptable stand-ins for a real node and a real input pin, registered in the class registry like
// every node kind and run through the same request-list executor. A graph built by hand obtains
// them from the registry, wires them with real pins and scripts them through IMockNode.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/node_base.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// Forwards every pin operation to its base input pin, except get_media_types, which asks the
// connected upstream pin.
class MockInputPin final : public IMockInputPin, public IInputPin {
public:
    explicit MockInputPin(std::shared_ptr<BaseInputPin> pin) : pin_(std::move(pin)) {}

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IMockInputPin; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IMockInputPin
    KestrelResult<void> set_parent_node(const std::shared_ptr<INode>& node) override;
    KestrelResult<void> change_pin_id(const Uuid& pin_id) override;

    // IRequestListProcessor
    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>& sender, const TimeRange& range,
                                      const PlayRate& rate, const SharedRequestList& list) override;
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>& sender,
                                const SharedRequestList& list) override;
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>& sender,
                                const SharedRequestList& list) override;
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>& sender,
                               const SharedRequestList& list) override;
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>& sender,
                                       const SharedRequestList& list) override;

    // IInputPin
    std::shared_ptr<INode> query_parent_node() const override { return pin_->query_parent_node(); }
    Uuid get_pin_id() const override { return pin_->get_pin_id(); }
    std::shared_ptr<IOutputPin> query_connected_output_pin() const override {
        return pin_->query_connected_output_pin();
    }
    KestrelResult<void> connect_to_output_pin(const std::shared_ptr<IOutputPin>& pin) override {
        return pin_->connect_to_output_pin(pin);
    }
    KestrelResult<void> disconnect_from_output_pin() override { return pin_->disconnect_from_output_pin(); }
    PropertiesMap get_properties() const override { return pin_->get_properties(); }
    std::vector<MediaType> get_media_types() const override;
    std::optional<Property> query_property_value(PropertyId id) const override {
        return pin_->query_property_value(id);
    }
    KestrelResult<void> set_property_value(const Property& value) override {
        return pin_->set_property_value(value);
    }
    std::optional<Property> query_input_property_value(PropertyId id) const override {
        return pin_->query_input_property_value(id);
    }

    const std::shared_ptr<BaseInputPin>& base_pin() const noexcept { return pin_; }

private:
    std::shared_ptr<BaseInputPin> pin_;
};

// Everything a mock node keeps behind its reader-writer lock (the node kind is Source until
// initialize says otherwise).
struct MockNodeState : NodeDetail {
    TimeRange time_range;
    std::shared_ptr<IHostMemoryLedgerDomain> memory_domain;
    std::shared_ptr<IHostHeapAllocatorDomain> heap_domain;
    std::uint64_t resource_size = 0;
    std::uint64_t resource_retry_count = 0;
    std::uint64_t resource_attempts = 0;
    std::uint64_t execute_retry_count = 0;
    std::uint64_t execute_attempts = 0;
    std::optional<std::uint64_t> fail_after;
    std::uint64_t executions = 0;
    MockExecuteHandler execute_handler;
    MockMapRequestsHandler map_requests_handler;
    std::optional<PropertyId> rejected_input_property;
    std::optional<PropertyId> rejected_output_property;
    std::vector<TimeRange> received_ranges;
};

class MockNode final : public IMockNode,
                       public NodeBase<MockNodeState>,
                       public IRequestMapper,
                       public INodePropertyPolicy,
                       public INodeHashInvalidation,
                       public INodeStateDriver {
public:
    // Obtained through construct_mocknode, which wires the executor and the domains.
    MockNode();

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IMockNode; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IMockNode (set_state also serves INodeStateDriver)
    KestrelResult<void> initialize(NodeType node_type, const Uuid& node_id,
                                   PropertiesMap properties) override;
    KestrelResult<void> add_input_pin(const std::shared_ptr<IMockInputPin>& pin) override;
    KestrelResult<void> add_output_pin(const std::shared_ptr<IBaseOutputPin>& pin) override;
    KestrelResult<void> set_state(NodeState state) override;
    KestrelResult<void> set_time_range(const TimeRange& range) override;
    KestrelResult<void> set_resource_size(std::uint64_t bytes) override;
    KestrelResult<void> set_resource_retry_count(std::uint64_t count) override;
    KestrelResult<void> set_execute_fail_after(std::uint64_t count) override;
    KestrelResult<void> set_execute_retry_count(std::uint64_t count) override;
    KestrelResult<void> set_execute_handler(MockExecuteHandler handler) override;
    KestrelResult<void> set_map_requests_handler(MockMapRequestsHandler handler) override;
    KestrelResult<void> set_property_policy(std::optional<PropertyId> rejected_input,
                                            std::optional<PropertyId> rejected_output) override;
    std::vector<TimeRange> get_received_local_time_ranges() const override;
    std::shared_ptr<IRequestListExecutor> get_executor() const override;

    // INode (the rest is NodeBase's): the properties given to initialize.
    PropertiesMap get_properties() const override;

    // The node's own property operations.
    std::optional<Property> query_property_value(PropertyId id) const;
    KestrelResult<void> set_property_value(Property value);

    // IRequestProcessor
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender& sender, const LocalRequest& request) override;
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IRequestMapper
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;

    // INodePropertyPolicy
    KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;

    // INodeHashInvalidation
    void invalidate_node_hash() override { memoized_hash_.invalidate(); }

private:
    friend std::shared_ptr<IUnknown> construct_mocknode();

    std::weak_ptr<MockNode> self_;
};

std::shared_ptr<IUnknown> construct_mockinputpin();
std::shared_ptr<IUnknown> construct_mocknode();

// Installs the real constructors of MockInputPin and MockNode over the class table's stand-ins,
// with their casts. Called once by executables and test mains that build mock graphs, after
// register_object_system(), register_support() and register_domains().
void register_mocks();

}  // namespace kestrel
