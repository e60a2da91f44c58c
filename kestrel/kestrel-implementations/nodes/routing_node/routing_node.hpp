// The scaffolding shared by the routing nodes (the upstream switch, the downstream switch and the
// timeline delegate): a weak self reference and one reader-writer lock around a detail record that
// holds the node's NodeCore, its kind and its two offsets; the INode accessor family over it; the
// refusal of a non-zero local temporal offset; and the node hash and version.
//
// A routing node derives from RoutingNode<Detail> (Detail derives from RoutingNodeDetail). The
// template's bodies live in routing_node_impl.hpp, which only the nodes' own sources include and
// instantiate.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-implementations/support/node_core.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

class RequestListExecutor;

// The engine's default time base, 1/70,560,000 second, in which both offsets start at zero.
inline constexpr Timebase kRoutingDefaultTimebase{1, 70'560'000u};

struct RoutingNodeDetail {
    NodeCore core;
    NodeType node_type = NodeType::Filter;
    Timestamp local_temporal_offset{0.0, kRoutingDefaultTimebase};
    Timestamp slice_offset{0.0, kRoutingDefaultTimebase};
};

// A node whose local temporal offset can be refused. INode's slot returns nothing, so a routing
// node logs the refusal there and returns it here; a switch attaching a head asks this first.
class CheckedTemporalOffset {
public:
    virtual KestrelResult<void> set_local_temporal_offset_checked(const Timestamp& offset) = 0;

protected:
    ~CheckedTemporalOffset() = default;
};

// InvalidArgument "set_local_temporal_offset must be zero — …" unless the offset's nanosecond key is 0.
KestrelResult<void> check_zero_local_temporal_offset(const Timestamp& offset);

// The node's configuration hash folded into the hasher (hash_node_config_core, then
// fold_node_hash_with_core).
KestrelResult<void> hash_routing_node(INode& node, KEHasher& hasher);

// InvalidState "{type}::{operation} is a shape mutation — valid at Initialized, Negotiating, or
// Connected{note}; current state: {state}" unless the state is one of the three.
KestrelResult<void> check_shape_window(std::string_view type, std::string_view operation,
                                       std::string_view note, NodeState state, std::string_view function);

// The request's state recorded for the node; nothing when it has no record for it. Inline: the
// hooks ask it of their upstream nodes for every request on every pass.
inline std::optional<RequestState> request_state_for(const LocalRequest& request, const Uuid& node) {
    return request.query_request_state_for_node(node);
}
std::optional<RequestState> request_state_for(const SharedRequest& request, const Uuid& node);
KestrelResult<void> record_request_state(const LocalRequest& request, const Uuid& node, RequestState state);
KestrelResult<void> notify_request(const LocalRequest& request);
// Whether the request's recorded state is one of `states` (nothing recorded is none of them).
bool request_state_is_one_of(const std::optional<RequestState>& state,
                             std::initializer_list<RequestState> states);
// The reserve phase every routing node shares: a request the node has already reserved, or gone
// past, stays as it is; any other is recorded Resourced (routing nodes reserve nothing themselves).
KestrelResult<void> reserve_routing_request(const LocalRequest& request, const Uuid& node);
// Whether a neighbouring node has let go of a request: Completed, Canceling, Canceled, Failed, or
// no record at all.
bool has_let_go(const std::optional<RequestState>& state);

template <class Detail>
class RoutingNode : public virtual INode, public CheckedTemporalOffset {
public:
    // INode accessors, each under the read lock (the offsets' setters under the write lock).
    NodeType get_node_type() const override;
    NodeState get_node_state() const override;
    NodeState get_output_pin_state(const Uuid& pin_id) const override;
    Uuid get_node_id() const override;
    PropertiesMap get_properties() const override;
    virtual std::optional<Property> query_property_value(PropertyId id) const;
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override;
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override;
    KestrelResult<void> set_local_temporal_offset_checked(const Timestamp& offset) override;
    // A refused offset is logged at warning level.
    void set_local_temporal_offset(const Timestamp& offset) override;
    Timestamp get_local_temporal_offset() const override;
    void set_slice_offset(const Timestamp& offset) override;
    Timestamp get_slice_offset() const override;
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override;
    ExecutionMode get_execution_mode() const override;
    std::optional<Property> query_input_property_value(const std::shared_ptr<IInputPin>& pin,
                                                       PropertyId id) const;

    // IHashable: version 1.0.0, no private data, no type identity.
    KestrelResult<void> hash(KEHasher& hasher) override { return hash_routing_node(*this, hasher); }
    KestrelResult<void> hash_private_data(KEHasher&) override { return {}; }
    Version get_version() const override { return Version{1, 0, 0}; }
    std::optional<Uuid> query_type_identity() const override { return std::nullopt; }

    // The node's executor; stops the program with "executor must be initialized" while there is none.
    std::shared_ptr<RequestListExecutor> executor() const;

protected:
    explicit RoutingNode(std::string_view log_target) : log_target_(log_target) {}
    ~RoutingNode() = default;

    std::shared_ptr<RwLocked<Detail>> detail_ = std::make_shared<RwLocked<Detail>>();

private:
    std::string_view log_target_;
};

}  // namespace kestrel
