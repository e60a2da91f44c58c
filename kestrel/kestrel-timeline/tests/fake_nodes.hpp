// A stand-in for the nodes a realized graph retains: answers INode (with a settable state),
// IControllable (a plain map of control sets on one root, with a switch that refuses writes) and
// ITimelineDelegate, so tests can fill a graph's records by hand.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_controllable.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_node.hpp"
#include "kestrel/kestrel-interfaces/testing/inert_routing.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {

class FakeNode : public INode,
                 public testing::InertRequestProcessor,
                 public testing::InertHashable,
                 public testing::InertControllable,
                 public testing::InertTimelineDelegate {
public:
    static std::shared_ptr<FakeNode> make(const Uuid& root, NodeState state = NodeState::Prepared);

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_INode; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    NodeType get_node_type() const override { return NodeType::Filter; }
    NodeState get_node_state() const override { return state; }
    NodeState get_output_pin_state(const Uuid&) const override { return state; }
    Uuid get_node_id() const override { return id_; }
    PropertiesMap get_properties() const override { return {}; }
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override { return {}; }
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override { return {}; }
    void set_local_temporal_offset(const Timestamp&) override {}
    Timestamp get_local_temporal_offset() const override { return {}; }
    void set_slice_offset(const Timestamp&) override {}
    Timestamp get_slice_offset() const override { return {}; }
    KestrelResult<void> set_execution_mode(const ExecutionMode&) override { return {}; }
    ExecutionMode get_execution_mode() const override { return {}; }

    ControlNest get_root_control_nest() const override;
    ControlRootId get_root_control_id() const override { return ControlRootId{root_}; }
    std::optional<ControlSet> query_control_set(const ControlAddress& address) const override;
    KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set) override;
    KestrelResult<void> remove_control(const ControlAddress& address) override;

    // The control set at an address (by its text), when the node holds one.
    std::optional<ControlSet> at(const std::string& address) const;

    NodeState state = NodeState::Prepared;
    bool refuse_writes = false;
    bool refuse_removals = false;
    std::map<std::string, ControlSet> controls;

private:
    FakeNode(const Uuid& root, NodeState s) : state(s), root_(root), id_(new_v4_uuid()) {}
    Uuid root_;
    Uuid id_;
};

// Registers the fake node's casts (once per process; called by the test main).
void register_fake_nodes();

// A graph whose one root is `delegate`, with an empty surgery map.
std::shared_ptr<TimelineGraph> make_graph(const std::shared_ptr<FakeNode>& delegate);

}  // namespace kestrel::test
