#include "kestrel/kestrel-object-system/domain_manager.hpp"

#include <array>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kDomainManagerTarget = "kestrel_interfaces::domains::domain_manager";

constexpr std::array<const InterfaceId*, 1> kDomainManagerSupported{&IID_IDomainManager};

// The manager and the domains it holds live for the whole process: a thread still running while
// the process exits (an audio or worker thread) may query it after static destructors have run,
// so the owning handle is made once and never destroyed.
const std::shared_ptr<DomainManager>& process_manager() {
    static const std::shared_ptr<DomainManager>* const instance = [] {
        // The manager's own cast is installed with it, so the global accessors work even before the
        // registration function has run.
        register_cast<DomainManager, IDomainManager>();
        return new std::shared_ptr<DomainManager>(std::make_shared<DomainManager>());
    }();
    return *instance;
}

}  // namespace

IUnknown* DomainManager::query_interface(const InterfaceId& iid) {
    return answer_query(this, kDomainManagerSupported, iid);
}

std::span<const InterfaceId* const> DomainManager::get_supported_interface_ids() const {
    return kDomainManagerSupported;
}

void DomainManager::register_resource_domain(const InterfaceId& domain_id) {
    bool inserted = false;
    {
        std::unique_lock lock(mutex_);
        inserted = registered_.insert(domain_id).second;
    }
    if (!inserted) {
        velmora::invariant_broken("Resource domain already registered: " + domain_id.debug());
    }
}

std::vector<InterfaceId> DomainManager::list_resource_domains() const {
    std::shared_lock lock(mutex_);
    return std::vector<InterfaceId>(registered_.begin(), registered_.end());
}

std::shared_ptr<IResourceDomain> DomainManager::query_resource_domain(const InterfaceId& domain_id) {
    {
        std::shared_lock lock(mutex_);
        auto it = constructed_.find(domain_id);
        if (it != constructed_.end()) return it->second;
        if (!registered_.contains(domain_id)) {
            lock.unlock();
            VELMORA_WARN(kDomainManagerTarget, "Resource domain not registered: {}", domain_id.debug());
            return nullptr;
        }
    }
    // Built with no lock held: a domain's constructor may query other domains.
    std::shared_ptr<IResourceDomain> built = construct_from<IResourceDomain>(domain_id);
    if (!built) {
        VELMORA_WARN(kDomainManagerTarget, "Failed to construct resource domain: {}", domain_id.debug());
        return nullptr;
    }
    std::unique_lock lock(mutex_);
    auto [it, inserted] = constructed_.try_emplace(domain_id, built);
    // When another thread stored its domain first, that one wins and ours is released.
    return it->second;
}

std::shared_ptr<IUnknown> construct_domainmanager() { return process_manager(); }

std::shared_ptr<IDomainManager> get_resource_domain_manager() {
    // Never destroyed, like the manager it points at.
    static const std::shared_ptr<IDomainManager>* const handle = [] {
        std::shared_ptr<IUnknown> object = process_manager();
        SharedCaster caster = find_cast(object->type_identity(), std::type_index(typeid(IDomainManager)));
        if (caster == nullptr) velmora::invariant_broken("Failed to cast to IDomainManager");
        return new std::shared_ptr<IDomainManager>(std::static_pointer_cast<IDomainManager>(caster(object)));
    }();
    return *handle;
}

void register_resource_domain_with_manager(const InterfaceId& domain_id) {
    get_resource_domain_manager()->register_resource_domain(domain_id);
}

namespace detail {
void domain_cast_missing(std::type_index concrete, const InterfaceId& domain_id) {
    velmora::invariant_broken("Failed to cast domain " + type_identity_debug(concrete) +
                              " to interface: " + std::string(domain_id.name));
}
}  // namespace detail

}  // namespace kestrel
