// The engine seam over the real realization and player: snapshots are realized with the live
// devices as the output, mixes are written into the realized timeline in place, live notes go
// to the clip's instrument source.
#pragma once

#include <memory>

#include "engine/engine_seam.hpp"

namespace velmora::engine {

// The engine's classes, registered once per process; both defaults below call it.
void register_engine_classes();

// The real engine; its classes registered.
std::shared_ptr<EngineSeam> kestrel_engine();

}  // namespace velmora::engine
