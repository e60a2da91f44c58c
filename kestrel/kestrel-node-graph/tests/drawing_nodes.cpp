/*
 * Implements a node whose kind, primary interface and pin counts are chosen by the test, together
 * with the function that joins two such nodes. Its optional parts decide which further interfaces
 * it answers.
 */
#include "kestrel/kestrel-node-graph/tests/drawing_nodes.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-node-graph/tests/node_pins.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"

namespace kestrel::drawing_test {

void register_drawing_test_nodes() {
    register_casts<DrawNode, INode, IRequestProcessor, IControllable, IDownstreamSwitch, IUpstreamSwitch>();
}

std::shared_ptr<DrawNode> DrawNode::make(NodeType kind, const InterfaceId& primary, int inputs, int outputs) {
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<DrawNode> node(new DrawNode(kind, primary));
    node->id = new_v4_uuid();
    equip_node(node, kind, inputs, outputs);
    return node;
}

IUnknown* DrawNode::query_interface(const InterfaceId& iid) {
    if (iid == *primary_ || iid == IID_INode || iid == IID_IRequestProcessor) return this;
    // Answering only when a nest is set keeps get_root_control_nest from dereferencing an empty
    // optional.
    if (iid == IID_IControllable && controls) return this;
    if (iid == IID_IDownstreamSwitch && kind_ == NodeType::DownstreamSwitch) return this;
    if (iid == IID_IUpstreamSwitch && kind_ == NodeType::UpstreamSwitch) return this;
    return nullptr;
}

std::optional<TimeRange> DrawNode::find(const std::map<Uuid, TimeRange>& ranges, const Uuid& pin) {
    auto it = ranges.find(pin);
    if (it == ranges.end()) return std::nullopt;
    return it->second;
}

void link(const std::shared_ptr<DrawNode>& up, std::size_t output, const std::shared_ptr<DrawNode>& down,
          std::size_t input) {
    // A failed assertion returns from link only, and the caller goes on. An index out of range
    // throws from at().
    ASSERT_TRUE(up->outputs.at(output)->connect_to_input_pin(down->inputs.at(input)));
    ASSERT_TRUE(down->inputs.at(input)->connect_to_output_pin(up->outputs.at(output)));
}

}  // namespace kestrel::drawing_test
