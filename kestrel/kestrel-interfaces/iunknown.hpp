// The root engine interface.
//
// Every engine object is reference-counted (std::shared_ptr) and reached only through interfaces.
// Every interface that has an identifier derives virtually from IUnknown, so one object has exactly
// one IUnknown however many interfaces it implements. Besides its interface queries, every object
// reports its concrete type identity and can hand out a shared reference to itself; the cast
// registry needs nothing more.
#pragma once

#include <memory>
#include <span>
#include <typeindex>
#include <typeinfo>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

class IUnknown : public std::enable_shared_from_this<IUnknown> {
public:
    virtual ~IUnknown() = default;

    // The object itself when its class supports `iid` (compared by name and UUID), else nullptr.
    // The pointer is valid while the caller holds the object.
    virtual IUnknown* query_interface(const InterfaceId& iid) = 0;
    // The class's primary identifier.
    virtual const InterfaceId& get_primary_interface_id() const = 0;
    // Every identifier the object answers, primary first; the same set query_interface accepts.
    virtual std::span<const InterfaceId* const> get_supported_interface_ids() const = 0;

    // The concrete type identity of the object.
    std::type_index type_identity() const { return std::type_index(typeid(*this)); }
    // A shared reference to the object in type-erased form.
    std::shared_ptr<IUnknown> shared_self() { return shared_from_this(); }

protected:
    IUnknown() = default;
    IUnknown(const IUnknown&) = default;
    IUnknown& operator=(const IUnknown&) = default;
};

// The usual query_interface body: `self` when `iid` is one of `supported`, else nullptr.
inline IUnknown* answer_query(IUnknown* self, std::span<const InterfaceId* const> supported,
                              const InterfaceId& iid) {
    for (const InterfaceId* id : supported) {
        if (*id == iid) return self;
    }
    return nullptr;
}

// Debug form of a concrete type identity (the demangled C++ type name).
std::string type_identity_debug(std::type_index identity);

}  // namespace kestrel
