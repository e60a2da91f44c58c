// The class registry: class identifier (the UUID of the class's primary interface) -> constructor.
// Filled by the registration functions before the first graph is built and never emptied.
#pragma once

#include <memory>

#include "kestrel/kestrel-interfaces/iunknown.hpp"

namespace kestrel {

using ClassConstructor = std::shared_ptr<IUnknown> (*)();

// One static record per class, never freed.
struct ConstructorRegistration {
    const InterfaceId* class_id;
    ClassConstructor constructor;
};

// Inserts the registration under its class identifier's UUID; a later registration for the same
// UUID replaces the earlier one.
void register_constructor(const ConstructorRegistration& registration);

// A new object of the class registered under `class_id`'s UUID (the name takes no part in the
// lookup), or nullptr after the warning "Interface not registered: {debug form}" when none is.
// The registry's mutex is released before the constructor runs, so constructors may construct.
// A constructor may itself yield nullptr (a class not available in this build); it logs why.
std::shared_ptr<IUnknown> construct_iunknown(const InterfaceId& class_id);

}  // namespace kestrel
