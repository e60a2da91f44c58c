// The anatomy the engine's hand-written nodes share: a detail record behind the node's
// reader-writer lock that holds the node core, the node kind and the two offsets; INode's
// bookkeeping and IHashable answered from it (the node's own hash memoized); and the construction
// steps every node takes (its executor, a base input pin, an output pin on the executor).
//
//   struct MixerDetail : NodeDetail { std::shared_ptr<IHostHeapAllocatorDomain> heap; };
//   class Mixer final : public IMixer, public NodeBase<MixerDetail>, ... {
//       // get_properties, IUnknown and IRequestProcessor stay the node's own.
//   };
//
// The operations take the detail's read lock for a copy, or its write lock for a store; none holds
// it across a call into the executor or another node.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-implementations/support/input_property.hpp"
#include "kestrel/kestrel-implementations/support/node_core.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class RequestListExecutor;

// The fields of a node's detail record that the shared operations read and write.
struct NodeDetail {
    NodeCore core;
    NodeType node_type = NodeType::Filter;
    Timestamp local_temporal_offset;
    Timestamp slice_offset;
};

// The executor forwards and construction steps, out of line.
namespace node_base {

// The executor, or the program stops with `missing`.
std::shared_ptr<RequestListExecutor> require_executor(std::shared_ptr<RequestListExecutor> executor,
                                                      std::string_view missing);
NodeState node_state(const RequestListExecutor& executor);
NodeState pin_state(const RequestListExecutor& executor, const Uuid& pin_id);
KestrelResult<void> set_execution_mode(RequestListExecutor& executor, const ExecutionMode& mode);
ExecutionMode execution_mode(const RequestListExecutor& executor);
KestrelResult<void> set_state(RequestListExecutor& executor, NodeState state);
KestrelResult<void> hash(INode& node, KEHasher& hasher, const MemoizedHash& memoized);

// A new executor over `node` as IRequestProcessor (else the program stops with "{name} must
// implement IRequestProcessor"), for a node of `kind`; with `host_heap_pins` both pin sides
// default to the host heap allocator domain.
std::shared_ptr<RequestListExecutor> new_executor(const std::shared_ptr<IUnknown>& node,
                                                  std::string_view name, NodeType kind, bool host_heap_pins);

// A new base input pin whose parent is `self` as INode, added to `executor`. The program stops with
// "{name} has been dropped" when `self` is gone, "{name} must implement INode", "Executor must be
// initialized before {operation}" without an executor, or "BaseInputPin must implement IInputPin".
std::shared_ptr<IInputPin> new_input_pin(const std::weak_ptr<IUnknown>& self, std::string_view name,
                                         std::string_view operation,
                                         const std::shared_ptr<RequestListExecutor>& executor);

// `pin` initialized on `executor` (as IRequestListExecutor, no initial properties), as IOutputPin;
// the initialization's error is returned. The program stops with "RequestListExecutor must
// implement IRequestListExecutor" or "IBaseOutputPin must implement IOutputPin".
KestrelResult<std::shared_ptr<IOutputPin>> initialize_output_pin(
    const std::shared_ptr<IBaseOutputPin>& pin, const std::shared_ptr<RequestListExecutor>& executor);

}  // namespace node_base

// INode and IHashable over a `Detail` (derived from NodeDetail) behind the node's lock.
template <class Detail>
class NodeBase : public INode {
public:
    // INode
    NodeType get_node_type() const override { return detail_.read()->node_type; }
    NodeState get_node_state() const override { return node_base::node_state(*executor()); }
    NodeState get_output_pin_state(const Uuid& pin_id) const override {
        return node_base::pin_state(*executor(), pin_id);
    }
    Uuid get_node_id() const override { return detail_.read()->core.node_id; }
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override {
        return detail_.read()->core.output_pins;
    }
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override {
        return detail_.read()->core.input_pins;
    }
    void set_local_temporal_offset(const Timestamp& offset) override {
        detail_.write()->local_temporal_offset = offset;
    }
    Timestamp get_local_temporal_offset() const override { return detail_.read()->local_temporal_offset; }
    void set_slice_offset(const Timestamp& offset) override { detail_.write()->slice_offset = offset; }
    Timestamp get_slice_offset() const override { return detail_.read()->slice_offset; }
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override {
        return node_base::set_execution_mode(*executor(), mode);
    }
    ExecutionMode get_execution_mode() const override { return node_base::execution_mode(*executor()); }
    // The value arriving on one of this node's input pins; nothing for a pin whose identifier is
    // none of theirs. The node's pins are looked through in place, not copied: a converter asks on
    // every pass.
    std::optional<Property> query_input_property_value(const std::shared_ptr<IInputPin>& pin,
                                                       PropertyId id) const {
        const Uuid pin_id = pin->get_pin_id();
        if (!lists_pin(detail_.read()->core.input_pins, pin_id)) return std::nullopt;
        return pin->query_input_property_value(id);
    }

    // IHashable: the memoized own hash folded with the core configuration.
    KestrelResult<void> hash(KEHasher& hasher) override {
        return node_base::hash(*this, hasher, memoized_hash_);
    }
    KestrelResult<void> hash_private_data(KEHasher&) override { return {}; }
    Version get_version() const override { return Version{1, 0, 0}; }
    std::optional<Uuid> query_type_identity() const override { return std::nullopt; }

    // The handles snapshot; the program stops with "NodeCore executor must be initialized before
    // use" while there is no executor.
    NodeCoreHandles core_handles() const { return detail_.read()->core.get_handles(); }
    // The same, kept and shared while the core holds the same executor, identifier and pins.
    std::shared_ptr<const NodeCoreHandles> shared_core_handles() const {
        auto detail = detail_.read();
        std::lock_guard lock(handles_mutex_);
        if (!handles_ || !detail->core.matches(*handles_))
            handles_ = std::make_shared<const NodeCoreHandles>(detail->core.get_handles());
        return handles_;
    }
    // The executor; the program stops with the node's missing-executor text while there is none.
    std::shared_ptr<RequestListExecutor> executor() const {
        return node_base::require_executor(detail_.read()->core.executor, missing_executor_);
    }

protected:
    explicit NodeBase(Detail detail, std::string_view missing_executor = "Executor must be initialized")
        : detail_(std::move(detail)), missing_executor_(missing_executor) {}
    ~NodeBase() override = default;

    // Installs a new executor (node_base::new_executor) for the detail's node kind.
    void install_executor(const std::shared_ptr<IUnknown>& self, std::string_view name, bool host_heap_pins) {
        const NodeType kind = detail_.read()->node_type;
        std::shared_ptr<RequestListExecutor> made = node_base::new_executor(self, name, kind, host_heap_pins);
        detail_.write()->core.executor = std::move(made);
    }
    // A new base input pin of `self`, registered with the executor and appended to the core's
    // input pins, for `operation` (named when the executor is missing).
    std::shared_ptr<IInputPin> add_base_input_pin(const std::weak_ptr<IUnknown>& self, std::string_view name,
                                                  std::string_view operation) {
        // The executor is copied out first: the detail lock is never held across a call into it.
        std::shared_ptr<RequestListExecutor> executor = detail_.read()->core.executor;
        std::shared_ptr<IInputPin> pin = node_base::new_input_pin(self, name, operation, executor);
        detail_.write()->core.input_pins.push_back(pin);
        return pin;
    }
    // `pin` initialized on this node's executor, as IOutputPin (not yet listed in the core).
    KestrelResult<std::shared_ptr<IOutputPin>> initialize_output_pin(
        const std::shared_ptr<IBaseOutputPin>& pin) {
        return node_base::initialize_output_pin(pin, executor());
    }

    RwLocked<Detail> detail_;
    MemoizedHash memoized_hash_;

private:
    std::string_view missing_executor_;
    // shared_core_handles' snapshot; the mutex is taken under the detail's read lock only.
    mutable std::mutex handles_mutex_;
    mutable std::shared_ptr<const NodeCoreHandles> handles_;
};

}  // namespace kestrel
