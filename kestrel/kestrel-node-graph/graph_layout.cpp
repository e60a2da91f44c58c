/*
 * Computes layout hints for a DOT drawing: an order for the connection statements that follows pin
 * positions, and the rank groups and invisible edges that arrange tiers of nodes. Nodes and
 * connections are handled as indices into the caller's vectors, and a node's index is also its
 * name in the emitted lines, so the nodes must be passed in the order in which they were numbered.
 * For tiers, nodes are first sorted into groups, then each later tier is ordered by pin paths to
 * the first node, with one memo shared by those searches. Ordering the connections is independent
 * of the tiers.
 */
#include "kestrel/kestrel-node-graph/graph_layout.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace kestrel {

TierMember TierMember::kind(NodeType type) { return TierMember{type}; }

TierMember TierMember::answering(const InterfaceId& iid) { return TierMember{iid}; }

bool TierMember::matches(INode& node) const {
    if (const NodeType* type = std::get_if<NodeType>(&match)) return node.get_node_type() == *type;
    return node.query_interface(std::get<InterfaceId>(match)) != nullptr;
}

std::vector<std::size_t> connection_order(const std::vector<DrawnConnection>& connections) {
    const std::size_t count = connections.size();
    // after[i] lists connections that must come later than i, and waiting[i] counts the entries
    // that still hold i back. A pair that is adjacent in both its upstream and its downstream
    // group is entered and counted twice, so the decrements below still balance.
    std::vector<std::vector<std::size_t>> after(count);
    std::vector<std::size_t> waiting(count, 0);
    auto constrain_groups = [&](auto node_of, auto position_of) {
        std::map<std::size_t, std::vector<std::size_t>> groups;
        for (std::size_t i = 0; i < count; ++i) groups[node_of(connections[i])].push_back(i);
        for (auto& [node, group] : groups) {
            // The index breaks ties, so connections with a missing position (max) go last in their
            // group and keep discovery order among themselves.
            std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
                const std::uint64_t pa = position_of(connections[a]);
                const std::uint64_t pb = position_of(connections[b]);
                return pa != pb ? pa < pb : a < b;
            });
            // Linking neighbours is enough, since the rest follows along the chain. Positions 2,
            // 0, 1 for connections 0, 1, 2 sort to 1, 2, 0, which gives the links 1 to 2 and 2 to
            // 0.
            for (std::size_t k = 1; k < group.size(); ++k) {
                after[group[k - 1]].push_back(group[k]);
                ++waiting[group[k]];
            }
        }
    };
    constrain_groups([](const DrawnConnection& c) { return c.upstream; },
                     [](const DrawnConnection& c) { return c.output_position; });
    constrain_groups([](const DrawnConnection& c) { return c.downstream; },
                     [](const DrawnConnection& c) { return c.input_position; });

    // A sorted set puts the smallest free index at begin(), which makes the result the same on
    // every run.
    std::set<std::size_t> ready;
    for (std::size_t i = 0; i < count; ++i) {
        if (waiting[i] == 0) ready.insert(i);
    }
    std::vector<std::size_t> order;
    std::vector<bool> emitted(count, false);
    while (!ready.empty()) {
        const std::size_t next = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(next);
        emitted[next] = true;
        for (std::size_t target : after[next]) {
            if (--waiting[target] == 0) ready.insert(target);
        }
    }
    // Connections in a cycle, or behind one, never reach a count of zero. If the upstream side
    // wants 0 before 1 and the downstream side wants 1 before 0, neither becomes ready and this
    // loop emits 0, 1.
    for (std::size_t i = 0; i < count && order.size() < count; ++i) {
        if (!emitted[i]) order.push_back(i);
    }
    return order;
}

std::vector<std::vector<std::size_t>> assign_tier_members(const std::vector<std::shared_ptr<INode>>& nodes,
                                                          const std::vector<GraphTier>& tiers) {
    std::vector<std::vector<std::size_t>> members(tiers.size());
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        bool placed = false;
        // The placed flag stops the search at the first matching tier, so a node cannot land in
        // two rank groups. A node that matches no tier is left out of the result.
        for (std::size_t t = 0; t < tiers.size() && !placed; ++t) {
            for (const TierMember& member : tiers[t]) {
                if (member.matches(*nodes[n])) {
                    members[t].push_back(n);
                    placed = true;
                    break;
                }
            }
        }
    }
    return members;
}

std::optional<PinOrderPath> query_pin_order_path(const std::shared_ptr<INode>& node, const Uuid& target,
                                                 PinOrderMemo& memo) {
    const Uuid id = node->get_node_id();
    // The empty path sorts before any other. This test comes before the memo lookup, so the target
    // itself is never stored.
    if (id == target) return PinOrderPath{};
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    memo[id] = std::nullopt;

    std::optional<PinOrderPath> best;
    for (const std::shared_ptr<IOutputPin>& output : node->get_output_pins()) {
        std::shared_ptr<IInputPin> input = output->query_connected_input_pin();
        if (!input) continue;
        std::shared_ptr<INode> downstream = input->query_parent_node();
        if (!downstream) continue;
        std::optional<PinOrderPath> path = query_pin_order_path(downstream, target, memo);
        if (!path) continue;
        std::vector<std::shared_ptr<IInputPin>> inputs = downstream->get_input_pins();
        // A node with a single input offers no choice of position and adds nothing to the path. If
        // a node feeds pin 1 of a two-input node that reaches pin 0 of a two-input target through
        // a one-input node, its path is [0, 1].
        if (inputs.size() >= 2) {
            const Uuid pin_id = input->get_pin_id();
            // The maximum stays when the pin is not among its parent's inputs, which sorts that
            // path behind those with a real position.
            std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                if (inputs[k]->get_pin_id() == pin_id) {
                    position = k;
                    break;
                }
            }
            path->push_back(position);
        }
        // Element by element, a proper prefix first: the ordering of std::vector.
        if (!best || *path < *best) best = std::move(path);
    }
    memo[id] = best;
    return best;
}

std::vector<std::string> tier_lines(const std::vector<std::shared_ptr<INode>>& nodes,
                                    const GraphLayout& layout) {
    std::vector<std::string> lines;
    if (!layout.has_tiers()) return lines;
    const auto members = assign_tier_members(nodes, layout.tiers);
    // The last semicolon comes from the caller's format string: indices 0 and 2 give "n0; n2", and
    // the finished line for the first tier is "{ rank=min; n0; n2; }".
    auto names = [](const std::vector<std::size_t>& indices) {
        std::string out;
        for (std::size_t i : indices) {
            if (!out.empty()) out += "; ";
            out += fmt::format("n{}", i);
        }
        return out;
    };
    for (std::size_t t = 0; t < members.size(); ++t) {
        if (members[t].size() >= 2)
            lines.push_back(fmt::format("  {{ rank={}; {}; }}", t == 0 ? "min" : "same", names(members[t])));
    }
    // The first tier gets no ordering edges, so a single tier is finished here. The check for no
    // nodes protects the front() call below.
    if (members.size() < 2 || nodes.empty()) return lines;

    const Uuid target = nodes.front()->get_node_id();
    // The memo is valid only for one target, and the target stays the same for all tiers here.
    PinOrderMemo memo;
    for (std::size_t t = 1; t < members.size(); ++t) {
        if (members[t].size() < 2) continue;
        struct Keyed {
            std::optional<PinOrderPath> path;
            std::size_t index;
        };
        std::vector<Keyed> keyed;
        for (std::size_t i : members[t]) keyed.push_back({query_pin_order_path(nodes[i], target, memo), i});
        // Nodes that reach the target come first, then the smaller path, then the smaller index.
        // Paths [0, 1], none and [0] are sorted as [0], [0, 1], none.
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.path.has_value() != b.path.has_value()) return a.path.has_value();
            if (a.path && *a.path != *b.path) return *a.path < *b.path;
            return a.index < b.index;
        });
        for (std::size_t k = 1; k < keyed.size(); ++k)
            lines.push_back(fmt::format("  n{} -> n{} [style=invis];", keyed[k - 1].index, keyed[k].index));
    }
    return lines;
}

}  // namespace kestrel
