// The engine's class table: every engine class, the identifier it is registered under, and its
// constructor. This is the one place that lists them.
//
// Classes implemented in higher libraries (nodes, pins, domains, images, buffers) are listed here
// with their identifiers so the registry is complete from the start; until their library registers
// its real constructor (register_constructor with the same identifier replaces the entry), building
// one yields nothing with a warning that names the class. The Audio Unit classes are registered
// too; on Linux their construction reports that Audio Units are unavailable.
#pragma once

#include <span>
#include <string_view>

#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

struct ClassTableEntry {
    std::string_view class_name;
    const InterfaceId* class_id;
    ClassConstructor constructor;  // nullptr: not built by this library
    bool audio_unit;               // an Audio Unit class
};

std::span<const ClassTableEntry> engine_class_table();

// Fills the process-wide registries: the class registry (every class of the table), the casts of
// the classes built here, the domain identifiers registered with the domain manager, and the
// converter registry. Called first thing by every executable and by the test main; later calls do
// nothing.
void register_object_system();

}  // namespace kestrel
