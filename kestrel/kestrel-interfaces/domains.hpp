// The resource domain manager's interface.
#pragma once

#include <memory>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class IDomainManager : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IDomainManager);

    // Registers a domain identifier; nothing is built. Registering one twice stops the program.
    virtual void register_resource_domain(const InterfaceId& domain_id) = 0;
    // The registered identifiers, built or not, in no particular order.
    virtual std::vector<InterfaceId> list_resource_domains() const = 0;
    // The domain, built at its first query and kept; nothing (with a warning) when the identifier
    // was never registered or its class cannot be built.
    virtual std::shared_ptr<IResourceDomain> query_resource_domain(const InterfaceId& domain_id) = 0;
};

}  // namespace kestrel
