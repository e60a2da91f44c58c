/*
 * Decides which node may try for its domains, from refusals recorded by earlier attempts. Nodes
 * are first given a depth and required domains; can_reserve then checks those domains against two
 * traces that record_blocked leaves: a marker that lasts until the next begin_pass, and blocker
 * entries that last until record_success removes them.
 */
#include "kestrel/kestrel-core/domain_ledger.hpp"

#include <algorithm>

namespace kestrel {

void DomainLedger::begin_pass() {
    pass_open_ = true;
    for (auto& [id, record] : domains_) record.blocked_marker.reset();
}

void DomainLedger::set_node_depth(const NodeKey& node, std::uint32_t depth) {
    NodeRecord& record = nodes_[node];
    record.depth = std::max(record.depth, depth);
}

void DomainLedger::add_node_domains(const NodeKey& node, const std::vector<InterfaceId>& domains) {
    NodeRecord& record = nodes_[node];
    record.required_domains.insert(domains.begin(), domains.end());
}

bool DomainLedger::can_reserve(const NodeKey& node, std::uint64_t sequence) const {
    auto found = nodes_.find(node);
    // A node that is unknown or has no required domains competes with no one and is let through.
    if (found == nodes_.end() || found->second.required_domains.empty()) return true;
    const std::uint32_t depth = found->second.depth;
    for (const InterfaceId& domain : found->second.required_domains) {
        auto record = domains_.find(domain);
        if (record == domains_.end()) continue;
        for (const Blocker& b : record->second.blockers) {
            if (b.sequence < sequence) return false;
        }
        // With a marker of sequence 5 and depth 2, this check refuses sequence 6 at any depth and
        // sequence 5 at depth 2; it lets through sequence 5 at depth 3 and sequence 4 at any
        // depth.
        if (const auto& marker = record->second.blocked_marker) {
            if (marker->sequence < sequence) return false;
            if (marker->sequence == sequence && depth <= marker->depth) return false;
        }
    }
    return true;
}

void DomainLedger::record_blocked(const NodeKey& node, std::uint64_t sequence,
                                  const std::vector<InterfaceId>& domains) {
    auto found = nodes_.find(node);
    const std::uint32_t depth = found == nodes_.end() ? 0 : found->second.depth;
    for (const InterfaceId& domain : domains) {
        DomainRecord& record = domains_[domain];
        auto& marker = record.blocked_marker;
        if (!marker || sequence < marker->sequence ||
            (sequence == marker->sequence && depth < marker->depth)) {
            marker = BlockedMarker{sequence, depth};
        }
        // A retry that is refused again must not add a second entry; the first one keeps its
        // recorded depth.
        const bool listed =
            std::any_of(record.blockers.begin(), record.blockers.end(),
                        [&](const Blocker& b) { return b.node == node && b.sequence == sequence; });
        if (!listed) record.blockers.push_back(Blocker{node, sequence, depth});
    }
}

void DomainLedger::record_success(const NodeKey& node, std::uint64_t sequence) {
    // All domains are searched, because the list given to record_blocked need not match the node's
    // required set. Markers are left as they are.
    for (auto& [id, record] : domains_) {
        std::erase_if(record.blockers,
                      [&](const Blocker& b) { return b.node == node && b.sequence == sequence; });
    }
}

const DomainLedger::DomainRecord* DomainLedger::query_domain(const InterfaceId& domain) const {
    auto found = domains_.find(domain);
    return found == domains_.end() ? nullptr : &found->second;
}

SharedDomainLedger new_shared_domain_ledger() { return std::make_shared<RwLocked<DomainLedger>>(); }

const DomainLedger::NodeRecord* DomainLedger::query_node(const NodeKey& node) const {
    auto found = nodes_.find(node);
    return found == nodes_.end() ? nullptr : &found->second;
}

}  // namespace kestrel
