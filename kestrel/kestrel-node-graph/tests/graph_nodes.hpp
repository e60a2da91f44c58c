// Test nodes for the graph and negotiation tests: real base pins and a request-list executor,
// hooks that move each request as a real node would and record it in a log, and converters
// registered with ranks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_node.hpp"

namespace kestrel::graph_test {

void register_graph_test_nodes();

class GraphNode : public INode,
                  public testing::InertHashable,
                  public IConverter,
                  public INodeStateDriver,
                  public INodePropertyPolicy {
public:
    // Left Uninitialized when `initialize` is false.
    static std::shared_ptr<GraphNode> make(std::string name, NodeType kind, int inputs, int outputs,
                                           bool initialize = true);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IMockNode; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    KestrelResult<Hash128> hash_request(const Sender&, const LocalRequest&, KEHasher&) override { return 0; }
    KestrelResult<void> prepare_range(const Sender&, LocalRequest& request, const TimeRange&) override;
    KestrelResult<void> reserve(const Sender&, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender&, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest& request) override;
    KestrelResult<void> cancel(const Sender&, LocalRequest& request) override;

    NodeType get_node_type() const override { return kind_; }
    NodeState get_node_state() const override { return executor->get_state(); }
    NodeState get_output_pin_state(const Uuid& pin) const override { return executor->get_pin_state(pin); }
    Uuid get_node_id() const override { return id_; }
    PropertiesMap get_properties() const override { return {}; }
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override {
        return {outputs.begin(), outputs.end()};
    }
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override {
        return {inputs.begin(), inputs.end()};
    }
    void set_local_temporal_offset(const Timestamp&) override {}
    Timestamp get_local_temporal_offset() const override { return {}; }
    void set_slice_offset(const Timestamp&) override {}
    Timestamp get_slice_offset() const override { return {}; }
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override {
        return executor->set_execution_mode(mode);
    }
    ExecutionMode get_execution_mode() const override { return executor->get_execution_mode(); }

    // INodeStateDriver
    KestrelResult<void> set_state(NodeState state) override { return executor->set_state(state); }

    // INodePropertyPolicy: refuses `veto` on every pin, with "{name} refuses {value}".
    KestrelResult<void> set_input_property_value(const Uuid&, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid&, const Property& value) override;

    std::vector<std::string> take_log();
    const std::string& name() const noexcept { return name_; }

    std::shared_ptr<RequestListExecutor> executor;
    std::vector<std::shared_ptr<BaseInputPin>> inputs;
    std::vector<std::shared_ptr<BaseOutputPin>> outputs;
    bool drives_state = true;
    std::optional<Property> veto;

private:
    GraphNode(std::string name, NodeType kind) : name_(std::move(name)), kind_(kind), id_(new_v4_uuid()) {}
    void note(std::string_view hook, const LocalRequest& request);

    std::string name_;
    NodeType kind_;
    Uuid id_;
    std::vector<std::string> log_;
};

// What the test converters' constructors build next (reset by each test).
struct ConverterScript {
    // The rank-50 (respectively rank-100) sample-rate converter is missing (constructs nothing).
    bool low_rank_missing = false;
    bool high_rank_missing = false;
    // Both equal-rank channel-packing converters are missing.
    bool packing_missing = false;
    // The converter's input accepts only this domain (none: any).
    std::optional<InterfaceId> converter_accepts;
    // Committed on the converter's input before negotiation (a value it then insists on).
    std::optional<Property> converter_input_requires;
    std::vector<std::shared_ptr<GraphNode>> built;
};
ConverterScript& script();

// The test converters' class identifiers, for the failure texts that name them.
extern const InterfaceId kScalerId;
extern const InterfaceId kFrameRateId;
extern const InterfaceId kPackingFirstId;
extern const InterfaceId kPackingSecondId;

}  // namespace kestrel::graph_test
