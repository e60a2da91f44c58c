/*
 * Keeps a process-wide map from class UUID to a registration record and builds objects from it.
 * Registering and looking up share one mutex, while the constructor itself runs after the lock is
 * dropped.
 */
#include "kestrel/kestrel-object-system/class_registry.hpp"

#include <mutex>
#include <unordered_map>

#include "base/log.hpp"

namespace kestrel {

namespace {

struct ClassRegistry {
    std::mutex mutex;
    std::unordered_map<Uuid, const ConstructorRegistration*, UuidHash> classes;  // guarded by mutex
};

ClassRegistry& class_registry() {
    static ClassRegistry* instance = new ClassRegistry();  // never torn down
    return *instance;
}

}  // namespace

// The map keeps the address of the record, not a copy, so the record must stay in place for as
// long as lookups can happen.
void register_constructor(const ConstructorRegistration& registration) {
    ClassRegistry& r = class_registry();
    std::lock_guard lock(r.mutex);
    r.classes.insert_or_assign(registration.class_id->uuid, &registration);
}

std::shared_ptr<IUnknown> construct_iunknown(const InterfaceId& class_id) {
    ClassConstructor constructor = nullptr;
    {
        ClassRegistry& r = class_registry();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(class_id.uuid);
        // Copies the function pointer out under the lock; null then means not found.
        if (it != r.classes.end()) constructor = it->second->constructor;
    }
    if (constructor == nullptr) {
        VELMORA_WARN("kestrel_object_system::constructor", "Interface not registered: {}", class_id.debug());
        return nullptr;
    }
    return constructor();
}

}  // namespace kestrel
