// The state every source, filter and routing node keeps in common (identifier, offered properties,
// pins, executor), kept inside the node's detail record behind the node's own lock, and a
// lock-free snapshot of it for the request-processing driver.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class RequestListExecutor;

struct NodeCoreHandles {
    std::shared_ptr<RequestListExecutor> executor;
    std::vector<std::shared_ptr<IInputPin>> input_pins;
    std::vector<std::shared_ptr<IOutputPin>> output_pins;
    Uuid node_id{};
};

// Runs under the owning node's lock: read for get_handles, write for the others.
struct NodeCore {
    Uuid node_id{};
    PropertiesMap properties;
    std::vector<std::shared_ptr<IInputPin>> input_pins;
    std::vector<std::shared_ptr<IOutputPin>> output_pins;
    std::shared_ptr<RequestListExecutor> executor;

    // Stops the program when the executor has not been set.
    NodeCoreHandles get_handles() const;
    // True when `handles` is what get_handles would answer now (the same executor, identifier and
    // pin objects in order).
    bool matches(const NodeCoreHandles& handles) const;
    // Stores the value under its own identifier, replacing any.
    void insert_property(Property value);
    void push_output_pin(std::shared_ptr<IOutputPin> pin);
    // Takes out the first pin with the identifier, keeping the others' order.
    std::shared_ptr<IOutputPin> remove_output_pin(const Uuid& pin_id);
    // Replaces a value the node offers; refuses an identifier it does not offer.
    KestrelResult<void> set_property_value(Property value);
};

// Implemented by filter nodes: the snapshot, taken under the node's read lock.
class NodeCoreHandlesProvider {
public:
    virtual NodeCoreHandles get_node_core_handles() const = 0;
    // The same snapshot, shared: a node that keeps one while its core is unchanged answers it
    // without copying its pin lists (the request hooks ask for it on every call).
    virtual std::shared_ptr<const NodeCoreHandles> get_shared_node_core_handles() const {
        return std::make_shared<const NodeCoreHandles>(get_node_core_handles());
    }

protected:
    ~NodeCoreHandlesProvider() = default;
};

}  // namespace kestrel
