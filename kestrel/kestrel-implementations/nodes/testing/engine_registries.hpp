// The registries a test or benchmark of the engine's nodes needs, filled once per process: the
// object system, support, audio buffers, domains, images, the mock nodes and every node.
#pragma once

namespace kestrel::testing {

void register_engine_once();

}  // namespace kestrel::testing
