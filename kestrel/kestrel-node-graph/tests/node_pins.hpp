// Equips a test node the way the graph tests build them: a request-list executor for its kind,
// then base input pins (parented to the node) and base output pins (on its executor).
#pragma once

#include <memory>
#include <optional>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"

namespace kestrel {

// Node has `executor`, `inputs` and `outputs` members of the base types.
template <class Node>
void equip_node(const std::shared_ptr<Node>& node, NodeType kind, int inputs, int outputs) {
    node->executor = RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(node));
    node->executor->set_node_kind(kind);
    for (int i = 0; i < inputs; ++i) {
        auto pin = BaseInputPin::create();
        pin->set_parent_node(node);
        node->executor->add_input_pin(pin);
        node->inputs.push_back(pin);
    }
    for (int i = 0; i < outputs; ++i) {
        auto pin = BaseOutputPin::create();
        (void)pin->initialize(node->executor, std::nullopt);
        node->outputs.push_back(pin);
    }
}

}  // namespace kestrel
