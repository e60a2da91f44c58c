// The per-pass admission ledger of resource domains: which node may try to reserve next when
// several nodes and requests compete for the same domains.
//
// Two orders hold: an older request (smaller sequence) goes before a newer one, and within one
// request a node further upstream (larger depth) goes before a node nearer the consumer. The
// ledger holds no resources; it records who was refused and who got through. It has no lock of
// its own: it lives behind the reader-writer lock of its shared handle (SharedDomainLedger).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"

namespace kestrel {

// A node's 16-byte identifier.
using NodeKey = Uuid;

class DomainLedger {
public:
    struct BlockedMarker {
        std::uint64_t sequence = 0;
        std::uint32_t depth = 0;
        friend bool operator==(const BlockedMarker&, const BlockedMarker&) = default;
    };
    struct Blocker {
        NodeKey node{};
        std::uint64_t sequence = 0;
        std::uint32_t depth = 0;
        friend bool operator==(const Blocker&, const Blocker&) = default;
    };
    struct DomainRecord {
        // The smallest (sequence, depth) reported blocked during the current pass.
        std::optional<BlockedMarker> blocked_marker;
        // Refused nodes not yet succeeded or canceled; one entry per (node, sequence).
        std::vector<Blocker> blockers;
    };
    struct NodeRecord {
        std::unordered_set<InterfaceId, InterfaceIdHash> required_domains;
        std::uint32_t depth = 0;  // the largest depth the prepare walk met the node at
    };

    DomainLedger() = default;

    // Depth of the node the prepare walk is in (a one-slot stack of the walk).
    std::optional<std::uint32_t> current_depth;

    // Opens a pass: admission through this ledger is in force and every blocked marker is cleared;
    // the blocker lists stay.
    void begin_pass();
    bool pass_open() const noexcept { return pass_open_; }

    // Creates the node's record with this depth, or raises its depth to the larger of the two.
    void set_node_depth(const NodeKey& node, std::uint32_t depth);
    // Creates the node's record (depth 0) when needed and adds every domain to its required set.
    void add_node_domains(const NodeKey& node, const std::vector<InterfaceId>& domains);

    // Whether the node may try to reserve for the request of this sequence now: not while an older
    // request is blocked in one of its domains, nor, for the same request, while a node at its
    // depth or further upstream is blocked there.
    bool can_reserve(const NodeKey& node, std::uint64_t sequence) const;

    // Records that the node was refused in these domains for the request.
    void record_blocked(const NodeKey& node, std::uint64_t sequence, const std::vector<InterfaceId>& domains);
    // Removes every blocker entry of the node for the request, in every domain.
    void record_success(const NodeKey& node, std::uint64_t sequence);
    void record_canceled(const NodeKey& node, std::uint64_t sequence) { record_success(node, sequence); }

    const DomainRecord* query_domain(const InterfaceId& domain) const;
    const NodeRecord* query_node(const NodeKey& node) const;

private:
    std::unordered_map<InterfaceId, DomainRecord, InterfaceIdHash> domains_;
    std::unordered_map<NodeKey, NodeRecord, UuidHash> nodes_;
    bool pass_open_ = false;
};

// A ledger shared by every request list of one pass.
using SharedDomainLedger = std::shared_ptr<RwLocked<DomainLedger>>;
SharedDomainLedger new_shared_domain_ledger();

}  // namespace kestrel
