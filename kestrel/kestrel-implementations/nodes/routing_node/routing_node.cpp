/*
 * Free functions behind the RoutingNode template and the routing nodes: an offset check, a state
 * check for shape changes, node hashing, and small helpers over the state a request records per
 * node. They keep no state of their own. State changes and notification are separate calls, so a
 * caller that wants both makes both.
 */
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_node.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestrel/kestrel-implementations/support/request_hash.hpp"

namespace kestrel {

KestrelResult<void> check_zero_local_temporal_offset(const Timestamp& offset) {
    // Only the nanosecond key is compared; the offset's timebase plays no part in the decision.
    if (offset.nanosecond_key() == 0) return {};
    return std::unexpected(
        make_error(ErrorType::InvalidArgument,
                   "set_local_temporal_offset must be zero — this node owns its own "
                   "coordinate system; a non-zero offset would silently misroute requests",
                   "kestrel_implementations::nodes::routing_node::set_local_temporal_offset"));
}

KestrelResult<void> hash_routing_node(INode& node, KEHasher& hasher) {
    return fold_node_hash_with_core(node, hasher, hash_node_config_core(node));
}

KestrelResult<void> check_shape_window(std::string_view type, std::string_view operation,
                                       std::string_view note, NodeState state, std::string_view function) {
    // The note is placed straight after the word Connected with no separator, so it must bring its
    // own leading space or punctuation.
    if (state == NodeState::Initialized || state == NodeState::Negotiating || state == NodeState::Connected)
        return {};
    return std::unexpected(make_error(
        ErrorType::InvalidState,
        fmt::format("{}::{} is a shape mutation — valid at Initialized, Negotiating, or Connected{}; current "
                    "state: {}",
                    type, operation, note, debug(state)),
        function));
}

std::optional<RequestState> request_state_for(const SharedRequest& request, const Uuid& node) {
    return request->read()->query_request_state_for_node(node);
}

KestrelResult<void> record_request_state(const LocalRequest& request, const Uuid& node, RequestState state) {
    return request.write_request()->update_state_for_node(node, state);
}

KestrelResult<void> notify_request(const LocalRequest& request) { return request.read_request()->notify(); }

bool request_state_is_one_of(const std::optional<RequestState>& state,
                             std::initializer_list<RequestState> states) {
    // An empty state stops at the first operand, so it is never dereferenced.
    return state && std::find(states.begin(), states.end(), *state) != states.end();
}

KestrelResult<void> reserve_routing_request(const LocalRequest& request, const Uuid& node) {
    // Repeating the call is harmless: a request at Executing returns success unchanged instead of
    // being set back to Resourced.
    if (request_state_is_one_of(request_state_for(request, node),
                                {RequestState::Resourced, RequestState::Executing, RequestState::Completed}))
        return {};
    return record_request_state(request, node, RequestState::Resourced);
}

// Resourced or Executing gives false, for example, while Canceling already gives true although the
// cancel has not finished.
bool has_let_go(const std::optional<RequestState>& state) {
    if (!state) return true;
    switch (*state) {
        case RequestState::Completed:
        case RequestState::Canceling:
        case RequestState::Canceled:
        case RequestState::Failed: return true;
        default: return false;
    }
}

}  // namespace kestrel
