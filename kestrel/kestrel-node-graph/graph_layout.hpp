// Layout hints of the graph drawing: the order of its connection statements (arrows leave a node in
// output-pin order and enter it in input-pin order), rows of nodes (tiers) chosen by kind or
// interface, and invisible edges that order a tier's nodes by the input-pin positions on their way
// to the drawing's first node.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// Matches a node by its kind, or by an interface it answers.
struct TierMember {
    std::variant<NodeType, InterfaceId> match;

    // Defined in the source file, where the variant's constructors are instantiated once.
    static TierMember kind(NodeType type);
    static TierMember answering(const InterfaceId& iid);
    bool matches(INode& node) const;
};

using GraphTier = std::vector<TierMember>;

// No tiers: no layout.
struct GraphLayout {
    std::vector<GraphTier> tiers;

    static GraphLayout none() { return {}; }
    bool has_tiers() const noexcept { return !tiers.empty(); }
};

// One drawn arrow, in discovery order (its position is the connection index).
struct DrawnConnection {
    std::string statement;
    std::size_t upstream = 0;
    std::uint64_t output_position = 0;  // among the upstream node's output pins; max when missing
    std::size_t downstream = 0;
    std::uint64_t input_position = 0;  // among the downstream node's input pins; max when missing
};

// Every connection index once: output-pin order per upstream node and input-pin order per
// downstream node, smallest index first among the free ones; what a cycle holds back follows in
// index order.
std::vector<std::size_t> connection_order(const std::vector<DrawnConnection>& connections);

// Per tier, the indices of its nodes in ascending order; a node belongs to the first tier with a
// matching member.
std::vector<std::vector<std::size_t>> assign_tier_members(const std::vector<std::shared_ptr<INode>>& nodes,
                                                          const std::vector<GraphTier>& tiers);

// Input-pin positions from the target back to a node, the one nearest the target first.
using PinOrderPath = std::vector<std::uint64_t>;
using PinOrderMemo = std::map<Uuid, std::optional<PinOrderPath>>;

// The smallest path from `node` down to the node `target`; nothing when it cannot be reached. A
// node under evaluation counts as having no path, so cycles end.
std::optional<PinOrderPath> query_pin_order_path(const std::shared_ptr<INode>& node, const Uuid& target,
                                                 PinOrderMemo& memo);

// The tier group lines, then the invisible ordering edges; nothing without tiers.
std::vector<std::string> tier_lines(const std::vector<std::shared_ptr<INode>>& nodes,
                                    const GraphLayout& layout);

}  // namespace kestrel
