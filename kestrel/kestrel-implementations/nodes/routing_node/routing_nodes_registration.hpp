// Registers the three routing nodes (upstream switch, downstream switch, timeline delegate): their
// constructors replace the class table's stand-ins, with one cast entry per answered interface.
#pragma once

namespace kestrel {

void register_routing_nodes();

}  // namespace kestrel
