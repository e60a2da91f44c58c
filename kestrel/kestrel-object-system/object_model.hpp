// Typed construction of engine classes and typed interface queries.
//
//   construct_from<T>(class_id)                 build a registered class, hand it out as T
//   query_interface_from_shared<T>(obj, iid)    the same object as T when it answers iid
//   QueriedInterface<T>::construct(obj)         a weak reference to the object as T, when its class
//                                               has a cast to T
//
// Each is instantiated once per target interface T. The object's own query_interface decides
// whether query_interface_from_shared answers; the cast registry only performs the conversion.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <typeindex>

#include "kestrel/kestrel-interfaces/iunknown.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

namespace detail {
void warn_construct_failed(const InterfaceId& class_id);
[[noreturn]] void construct_cast_missing(const InterfaceId& class_id);
[[noreturn]] void query_cast_missing(const InterfaceId& iid, std::type_index concrete);
}  // namespace detail

// Builds the class registered under `class_id` and returns it as T. Nothing (with the warnings
// "Interface not registered: …" and "Failed to construct interface: {name}") when the class is not
// registered or cannot be built. A registered class without a cast to T is a broken registration:
// the program stops with "Failed to cast to interface: {name}".
template <class T>
std::shared_ptr<T> construct_from(const InterfaceId& class_id) {
    std::shared_ptr<IUnknown> object = construct_iunknown(class_id);
    if (!object) {
        detail::warn_construct_failed(class_id);
        return nullptr;
    }
    SharedCaster caster = find_cast(object->type_identity(), std::type_index(typeid(T)));
    if (caster == nullptr) detail::construct_cast_missing(class_id);
    return std::static_pointer_cast<T>(caster(object));
}

// Consumes `object`. Returns it as T when its query_interface answers `iid`, else nothing (the
// reference handed in is released either way). An object that answers `iid` while its class has
// no cast to T is a broken registration: the program stops.
template <class T>
std::shared_ptr<T> query_interface_from_shared(std::shared_ptr<IUnknown> object,
                                               const InterfaceId& iid = T::IID) {
    if (!object || object->query_interface(iid) == nullptr) return nullptr;
    SharedCaster caster = find_cast(object->type_identity(), std::type_index(typeid(T)));
    if (caster == nullptr) detail::query_cast_missing(iid, object->type_identity());
    return std::static_pointer_cast<T>(caster(object));
}

// The same for a handle whose type already derives from T: the object still has to answer `iid`,
// and the handle out is the one handed in, converted without a cast.
template <class T, std::derived_from<T> U>
std::shared_ptr<T> query_interface_from_shared(std::shared_ptr<U> object, const InterfaceId& iid = T::IID) {
    if (!object || object->query_interface(iid) == nullptr) return nullptr;
    return object;
}

// An optional weak reference to one interface of an object.
template <class T>
class QueriedInterface {
public:
    QueriedInterface() = default;

    // A weak reference to `object` as T when the object's class has a cast to T; else empty, with
    // nothing logged. The object's strong count is unchanged afterwards. query_interface is not
    // consulted.
    static QueriedInterface construct(const std::shared_ptr<IUnknown>& object) {
        QueriedInterface out;
        if (!object) return out;
        SharedCaster caster = find_cast(object->type_identity(), std::type_index(typeid(T)));
        if (caster == nullptr) return out;
        std::shared_ptr<T> strong = std::static_pointer_cast<T>(caster(object));
        out.weak_ = std::weak_ptr<T>(strong);
        return out;
    }

    // True when the cast was made (whether or not the object still lives).
    bool has_value() const noexcept { return weak_.has_value(); }
    // The interface while the object lives; nothing when empty or when the object is gone.
    std::shared_ptr<T> upgrade() const { return weak_ ? weak_->lock() : nullptr; }

private:
    std::optional<std::weak_ptr<T>> weak_;
};

}  // namespace kestrel
