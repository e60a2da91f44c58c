/*
 * Builds a node's executor and pins and passes the node's state, mode and hash calls on.
 * new_executor comes first, since new_input_pin and initialize_output_pin both need the executor
 * it made. A missing object or interface stops the program through invariant_broken, while an
 * error reported by the executor or by a pin's initialization goes back to the caller.
 */
#include "kestrel/kestrel-implementations/support/node_base.hpp"

#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::node_base {

std::shared_ptr<RequestListExecutor> require_executor(std::shared_ptr<RequestListExecutor> executor,
                                                      std::string_view missing) {
    if (!executor) velmora::invariant_broken(std::string(missing));
    return executor;
}

// The reference stays good for the call: NodeBase passes `*executor()`, and that temporary shared
// pointer lives until the full expression ends. The other forwards rely on the same.
NodeState node_state(const RequestListExecutor& executor) { return executor.get_state(); }

NodeState pin_state(const RequestListExecutor& executor, const Uuid& pin_id) {
    return executor.get_pin_state(pin_id);
}

KestrelResult<void> set_execution_mode(RequestListExecutor& executor, const ExecutionMode& mode) {
    return executor.set_execution_mode(mode);
}

ExecutionMode execution_mode(const RequestListExecutor& executor) { return executor.get_execution_mode(); }

KestrelResult<void> set_state(RequestListExecutor& executor, NodeState state) {
    return executor.set_state(state);
}

KestrelResult<void> hash(INode& node, KEHasher& hasher, const MemoizedHash& memoized) {
    // The configuration core goes through `memoized`, which decides whether the lambda runs; the
    // fold into `hasher` is done on every call, because each caller brings its own hasher.
    const Hash128 core = memoized.get_or_compute([&] { return hash_node_config_core(node); });
    return fold_node_hash_with_core(node, hasher, core);
}

std::shared_ptr<RequestListExecutor> new_executor(const std::shared_ptr<IUnknown>& node,
                                                  std::string_view name, NodeType kind, bool host_heap_pins) {
    std::shared_ptr<IRequestProcessor> processor = query_interface_from_shared<IRequestProcessor>(node);
    if (!processor) velmora::invariant_broken(fmt::format("{} must implement IRequestProcessor", name));
    // The executor gets a weak reference to the node. NodeBase stores the executor in the node's
    // core, so a strong one would form a cycle and neither would be freed.
    std::shared_ptr<RequestListExecutor> executor =
        RequestListExecutor::new_shared(std::weak_ptr<IRequestProcessor>(processor));
    executor->set_node_kind(kind);
    if (host_heap_pins) {
        executor->set_pin_domain_defaults(
            {PinDomainArm{{IID_IHostHeapAllocatorDomain}, std::nullopt, PinSide::Both}});
    }
    return executor;
}

std::shared_ptr<IInputPin> new_input_pin(const std::weak_ptr<IUnknown>& self, std::string_view name,
                                         std::string_view operation,
                                         const std::shared_ptr<RequestListExecutor>& executor) {
    // `alive` holds the node until the pin is wired, so it cannot go away between the checks and
    // set_parent_node.
    std::shared_ptr<IUnknown> alive = self.lock();
    if (!alive) velmora::invariant_broken(fmt::format("{} has been dropped", name));
    std::shared_ptr<INode> node = query_interface_from_shared<INode>(alive);
    if (!node) velmora::invariant_broken(fmt::format("{} must implement INode", name));
    if (!executor)
        velmora::invariant_broken(fmt::format("Executor must be initialized before {}", operation));
    std::shared_ptr<BaseInputPin> base = BaseInputPin::create_with_id(new_v4_uuid());
    base->set_parent_node(node);
    std::shared_ptr<IInputPin> pin = query_interface_from_shared<IInputPin>(base);
    if (!pin) velmora::invariant_broken("BaseInputPin must implement IInputPin");
    // Registers the pin with the executor alone; the node's own pin list is not touched.
    // NodeBase::add_base_input_pin appends it there afterwards, under the detail's write lock.
    executor->add_input_pin(pin);
    return pin;
}

KestrelResult<std::shared_ptr<IOutputPin>> initialize_output_pin(
    const std::shared_ptr<IBaseOutputPin>& pin, const std::shared_ptr<RequestListExecutor>& executor) {
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(executor);
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");
    // A failed initialization returns before the pin is handed out as IOutputPin, so the caller
    // has nothing to list in its core.
    if (auto initialized = pin->initialize(as_executor, std::nullopt); !initialized)
        return std::unexpected(initialized.error());
    std::shared_ptr<IOutputPin> output = query_interface_from_shared<IOutputPin>(pin);
    if (!output) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
    return output;
}

}  // namespace kestrel::node_base
