// The process-wide cast registry: turns a shared object of a concrete class into a shared handle of
// one interface that class implements. Keyed by (concrete type identity, target interface type).
// Filled by the registration functions before the first object is used; afterwards only read.
#pragma once

#include <memory>
#include <typeindex>

#include "kestrel/kestrel-interfaces/iunknown.hpp"

namespace kestrel {

// Converts a thread-safe shared handle of the concrete class (seen as IUnknown) into a handle of
// the target interface, returned type-erased (the stored pointer is the target interface pointer).
using SharedCaster = std::shared_ptr<void> (*)(const std::shared_ptr<IUnknown>& object);

void register_cast_entry(std::type_index concrete, std::type_index target, SharedCaster caster);
// The caster for (concrete, target), or nullptr when none is registered.
SharedCaster find_cast(std::type_index concrete, std::type_index target);

// Registers the cast of class `Concrete` to interface `T`.
template <class Concrete, class T>
void register_cast() {
    static_assert(std::is_base_of_v<T, Concrete>, "a class can only be cast to an interface it implements");
    register_cast_entry(std::type_index(typeid(Concrete)), std::type_index(typeid(T)),
                        [](const std::shared_ptr<IUnknown>& object) -> std::shared_ptr<void> {
                            std::shared_ptr<T> handle = std::dynamic_pointer_cast<Concrete>(object);
                            return handle;
                        });
}

// Registers the casts of class `Concrete` to each of `Ts...`.
template <class Concrete, class... Ts>
void register_casts() {
    (register_cast<Concrete, Ts>(), ...);
}

}  // namespace kestrel
