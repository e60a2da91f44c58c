// Every node of this library registered at once: the real constructors of the sources, filters,
// converters, plug-in hosts, routing nodes and the desktop player over the class table's stand-ins.
// Executables call it once, after the object system, support, audio, image and domain registries.
#pragma once

namespace kestrel {

void register_nodes();

}  // namespace kestrel
