// The process-wide resource domain manager.
//
// Domains are registered by identifier before the first graph is built; each is built on its first
// query (through the class registry, under the domain identifier) and kept for the life of the
// process. Nodes fetch domains through query_resource_domain_from_manager<T>.
#pragma once

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrel/kestrel-interfaces/domains.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"

namespace kestrel {

class DomainManager final : public IDomainManager {
public:
    DomainManager() = default;

    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IDomainManager; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    void register_resource_domain(const InterfaceId& domain_id) override;
    std::vector<InterfaceId> list_resource_domains() const override;
    std::shared_ptr<IResourceDomain> query_resource_domain(const InterfaceId& domain_id) override;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_set<InterfaceId, InterfaceIdHash> registered_;  // guarded by mutex_
    std::unordered_map<InterfaceId, std::shared_ptr<IResourceDomain>, InterfaceIdHash>
        constructed_;  // guarded by mutex_
};

// The class constructor registered under IDomainManager: every call returns the one process-wide
// instance (a singleton registration).
std::shared_ptr<IUnknown> construct_domainmanager();
// The process-wide manager as IDomainManager.
std::shared_ptr<IDomainManager> get_resource_domain_manager();
// Registers a domain identifier with the process-wide manager.
void register_resource_domain_with_manager(const InterfaceId& domain_id);

namespace detail {
[[noreturn]] void domain_cast_missing(std::type_index concrete, const InterfaceId& domain_id);
}

// The domain registered under `domain_id`, as T; nothing when the manager has none.
template <class T>
std::shared_ptr<T> query_resource_domain_from_manager(const InterfaceId& domain_id = T::IID) {
    std::shared_ptr<IResourceDomain> domain = get_resource_domain_manager()->query_resource_domain(domain_id);
    if (!domain) return nullptr;
    std::shared_ptr<IUnknown> object = domain;
    domain.reset();
    SharedCaster caster = find_cast(object->type_identity(), std::type_index(typeid(T)));
    if (caster == nullptr) detail::domain_cast_missing(object->type_identity(), domain_id);
    return std::static_pointer_cast<T>(caster(object));
}

}  // namespace kestrel
