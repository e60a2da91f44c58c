// The halves of a node that a test double often has no use for, written once: request hooks that
// do nothing and a hash that adds nothing. A double derives from INode and from these; being
// virtual bases of INode, their overrides are the node's.
#pragma once

#include <optional>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::testing {

// Every phase succeeds at once; a request hashes to 0 and is finished when executed.
class InertRequestProcessor : public virtual IRequestProcessor {
public:
    KestrelResult<Hash128> hash_request(const Sender&, const LocalRequest&, KEHasher&) override { return 0; }
    KestrelResult<void> prepare_range(const Sender&, LocalRequest&, const TimeRange&) override { return {}; }
    KestrelResult<void> reserve(const Sender&, LocalRequest&) override { return {}; }
    KestrelResult<bool> execute(const Sender&, LocalRequest&) override { return false; }
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender&, LocalRequest&) override { return {}; }
};

// Adds nothing to a hash; the first version, no type identity.
class InertHashable : public virtual IHashable {
public:
    KestrelResult<void> hash(KEHasher&) override { return {}; }
    KestrelResult<void> hash_private_data(KEHasher&) override { return {}; }
    Version get_version() const override { return {}; }
    std::optional<Uuid> query_type_identity() const override { return std::nullopt; }
};

}  // namespace kestrel::testing
