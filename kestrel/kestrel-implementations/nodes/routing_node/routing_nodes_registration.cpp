/*
 * Calls the registration function of each routing node in turn, passing nothing between them and
 * reporting no result; which interfaces each node answers is left to those functions.
 */
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_nodes_registration.hpp"

#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"
#include "kestrel/kestrel-implementations/nodes/timeline_delegate/timeline_delegate.hpp"
#include "kestrel/kestrel-implementations/nodes/upstream_switch/upstream_switch.hpp"

namespace kestrel {

void register_routing_nodes() {
    register_implementation_upstreamswitch();
    register_implementation_downstreamswitch();
    register_implementation_timelinedelegate();
}

}  // namespace kestrel
