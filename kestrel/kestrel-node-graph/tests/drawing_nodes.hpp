// Test nodes for the drawing tests: any kind and primary interface, real base pins wired to a
// request-list executor, and on request a control nest or switch ranges.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_controllable.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_node.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_routing.hpp"

namespace kestrel::drawing_test {

void register_drawing_test_nodes();

class DrawNode final : public INode,
                       public testing::InertRequestProcessor,
                       public testing::InertHashable,
                       public testing::InertControllable,
                       public testing::InertDownstreamSwitch,
                       public testing::InertUpstreamSwitch {
public:
    static std::shared_ptr<DrawNode> make(NodeType kind, const InterfaceId& primary, int inputs, int outputs);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return *primary_; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return answers_; }

    NodeType get_node_type() const override { return kind_; }
    NodeState get_node_state() const override { return executor->get_state(); }
    NodeState get_output_pin_state(const Uuid& pin) const override { return executor->get_pin_state(pin); }
    Uuid get_node_id() const override { return id; }
    PropertiesMap get_properties() const override { return properties; }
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
    KestrelResult<void> set_execution_mode(const ExecutionMode&) override { return {}; }
    ExecutionMode get_execution_mode() const override { return {}; }

    // IControllable: only the nest is read by a drawing.
    ControlNest get_root_control_nest() const override { return *controls; }

    std::optional<TimeRange> query_output_range(const Uuid& pin) const override {
        return find(output_ranges, pin);
    }
    std::optional<TimeRange> query_branch_range(const Uuid& pin) const override {
        return find(branch_ranges, pin);
    }

    Uuid id;
    PropertiesMap properties;
    std::optional<ControlNest> controls;      // answers IControllable when set
    std::map<Uuid, TimeRange> output_ranges;  // answers IDownstreamSwitch when the kind is DownstreamSwitch
    std::map<Uuid, TimeRange> branch_ranges;  // answers IUpstreamSwitch when the kind is UpstreamSwitch
    std::shared_ptr<RequestListExecutor> executor;
    std::vector<std::shared_ptr<BaseInputPin>> inputs;
    std::vector<std::shared_ptr<BaseOutputPin>> outputs;

private:
    DrawNode(NodeType kind, const InterfaceId& primary) : kind_(kind), primary_(&primary) {}
    static std::optional<TimeRange> find(const std::map<Uuid, TimeRange>& ranges, const Uuid& pin);

    NodeType kind_;
    const InterfaceId* primary_;
    std::vector<const InterfaceId*> answers_;
};

// Connects an output pin of `up` to an input pin of `down`, both sides.
void link(const std::shared_ptr<DrawNode>& up, std::size_t output, const std::shared_ptr<DrawNode>& down,
          std::size_t input);

}  // namespace kestrel::drawing_test
