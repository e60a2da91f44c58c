/*
 * Edits a node's pins and properties and copies its executor, pins and identifier into a snapshot
 * that can be used after the node's lock is released. Nothing here locks: the caller's lock must
 * cover the whole call.
 */
#include "kestrel/kestrel-implementations/support/node_core.hpp"

#include "base/error.hpp"

namespace kestrel {

NodeCoreHandles NodeCore::get_handles() const {
    if (!executor) velmora::invariant_broken("NodeCore executor must be initialized before use");
    NodeCoreHandles handles;
    handles.executor = executor;
    handles.input_pins.reserve(input_pins.size());
    handles.input_pins.assign(input_pins.begin(), input_pins.end());
    handles.output_pins.reserve(output_pins.size());
    handles.output_pins.assign(output_pins.begin(), output_pins.end());
    handles.node_id = node_id;
    return handles;
}

bool NodeCore::matches(const NodeCoreHandles& handles) const {
    // Pins are compared as pointers, so a change inside a pin still matches, while adding,
    // removing or reordering pins does not.
    return handles.executor == executor && handles.node_id == node_id && handles.input_pins == input_pins &&
           handles.output_pins == output_pins;
}

void NodeCore::insert_property(Property value) {
    auto& map = properties.get_object_mut();
    // The identifier is taken before the value is moved into the map.
    PropertyId id = value.get_id();
    map.insert_or_assign(id, std::move(value));
}

void NodeCore::push_output_pin(std::shared_ptr<IOutputPin> pin) { output_pins.push_back(std::move(pin)); }

std::shared_ptr<IOutputPin> NodeCore::remove_output_pin(const Uuid& pin_id) {
    for (auto it = output_pins.begin(); it != output_pins.end(); ++it) {
        if ((*it)->get_pin_id() == pin_id) {
            // Moved out before the erase, which destroys the list's element; the caller then owns
            // the reference.
            std::shared_ptr<IOutputPin> removed = std::move(*it);
            output_pins.erase(it);
            return removed;
        }
    }
    return nullptr;
}

KestrelResult<void> NodeCore::set_property_value(Property value) {
    // Checked first because operator[] below would create a missing entry and so offer a new
    // property.
    if (!properties.get_object().contains(value.get_id())) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_implementations::support::node_core::NodeCore::set_property_value",
            "Property not offered by node"));
    }
    PropertyId id = value.get_id();
    properties.get_object_mut()[id] = std::move(value);
    return {};
}

}  // namespace kestrel
