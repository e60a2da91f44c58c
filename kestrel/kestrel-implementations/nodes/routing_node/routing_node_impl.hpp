// The bodies of RoutingNode<Detail>, included only by the routing nodes' sources, each of which
// instantiates the template for its own detail record.
#pragma once

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node.hpp"
#include "kestrel/kestrel-implementations/support/input_property.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"

namespace kestrel {

template <class Detail>
std::shared_ptr<RequestListExecutor> RoutingNode<Detail>::executor() const {
    // The pointer is copied out and the read guard ends with this statement, so callers work on
    // the executor without holding the detail lock.
    std::shared_ptr<RequestListExecutor> executor = detail_->read()->core.executor;
    if (!executor) velmora::invariant_broken("executor must be initialized");
    return executor;
}

template <class Detail>
NodeType RoutingNode<Detail>::get_node_type() const {
    return detail_->read()->node_type;
}

// The state is kept by the executor, not in the detail record, so this and the other calls that go
// through executor() need one installed and stop the program otherwise.
template <class Detail>
NodeState RoutingNode<Detail>::get_node_state() const {
    return executor()->get_state();
}

template <class Detail>
NodeState RoutingNode<Detail>::get_output_pin_state(const Uuid& pin_id) const {
    return executor()->get_pin_state(pin_id);
}

template <class Detail>
Uuid RoutingNode<Detail>::get_node_id() const {
    return detail_->read()->core.node_id;
}

template <class Detail>
PropertiesMap RoutingNode<Detail>::get_properties() const {
    return detail_->read()->core.properties;
}

template <class Detail>
std::optional<Property> RoutingNode<Detail>::query_property_value(PropertyId id) const {
    // The guard is named so that it outlives the map reference and the iterator; the property is
    // copied into the result before the lock is released.
    auto detail = detail_->read();
    const auto& map = detail->core.properties.get_object();
    auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

template <class Detail>
std::vector<std::shared_ptr<IOutputPin>> RoutingNode<Detail>::get_output_pins() const {
    // The vector is copied under the lock, so a caller iterates over a snapshot while the pins
    // themselves stay shared with the node.
    return detail_->read()->core.output_pins;
}

template <class Detail>
std::vector<std::shared_ptr<IInputPin>> RoutingNode<Detail>::get_input_pins() const {
    return detail_->read()->core.input_pins;
}

template <class Detail>
KestrelResult<void> RoutingNode<Detail>::set_local_temporal_offset_checked(const Timestamp& offset) {
    // The check runs before the write lock is taken, so a refused offset leaves the stored one as
    // it was. An accepted offset is stored whole, with the timebase it came in.
    if (auto zero = check_zero_local_temporal_offset(offset); !zero) return zero;
    detail_->write()->local_temporal_offset = offset;
    return {};
}

template <class Detail>
void RoutingNode<Detail>::set_local_temporal_offset(const Timestamp& offset) {
    if (auto set = set_local_temporal_offset_checked(offset); !set)
        VELMORA_WARN(log_target_, "{}", set.error().message());
}

template <class Detail>
Timestamp RoutingNode<Detail>::get_local_temporal_offset() const {
    return detail_->read()->local_temporal_offset;
}

// Unlike the local temporal offset, any value is accepted and stored unchecked.
template <class Detail>
void RoutingNode<Detail>::set_slice_offset(const Timestamp& offset) {
    detail_->write()->slice_offset = offset;
}

template <class Detail>
Timestamp RoutingNode<Detail>::get_slice_offset() const {
    return detail_->read()->slice_offset;
}

template <class Detail>
KestrelResult<void> RoutingNode<Detail>::set_execution_mode(const ExecutionMode& mode) {
    return executor()->set_execution_mode(mode);
}

template <class Detail>
ExecutionMode RoutingNode<Detail>::get_execution_mode() const {
    return executor()->get_execution_mode();
}

template <class Detail>
std::optional<Property> RoutingNode<Detail>::query_input_property_value(const std::shared_ptr<IInputPin>& pin,
                                                                        PropertyId id) const {
    // No detail lock is held here, so the resolver may call back into this node's accessors, which
    // take the lock themselves.
    return resolve_input_property_value(*this, pin, id);
}

}  // namespace kestrel
