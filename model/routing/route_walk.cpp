/*
 * Turns routing into feeding order, or into a RouteLoop saying where a loop was met. feed_order
 * and connection_order both number their nodes, collect successor sets, let order_nodes sort the
 * numbers and then map those back to ids or endpoints. output_chain needs no sort: a track has one
 * output, so it follows that output step by step and remembers the tracks it has visited.
 */
#include "model/routing/route_walk.hpp"

#include <cstddef>
#include <map>
#include <set>

#include <fmt/format.h>

namespace velmora::routing {

namespace {

// Orders nodes 0..n-1 so that every edge's tail comes first, taking the lowest
// ready index each time. On a loop, returns the index of one node on it.
struct Ordered {
    // Complete only when loop_node is empty; on a loop it holds just the nodes placed before the
    // sort got stuck.
    std::vector<std::size_t> order;
    std::optional<std::size_t> loop_node;
};

// Places nodes whose predecessors are all placed, lowering the in-degree of their successors.
// Edges 2 to 0 and 0 to 1 give in-degrees 1, 1, 0, so the order is 2, 0, 1. Successor indexes must
// be below n, since they index the vectors unchecked.
Ordered order_nodes(std::size_t n, const std::vector<std::set<std::size_t>>& successors) {
    std::vector<std::size_t> in_degree(n, 0);
    std::vector<std::vector<std::size_t>> predecessors(n);
    for (std::size_t from = 0; from < n; ++from) {
        for (auto to : successors[from]) {
            ++in_degree[to];
            predecessors[to].push_back(from);
        }
    }
    std::set<std::size_t> ready;
    for (std::size_t i = 0; i < n; ++i) {
        if (in_degree[i] == 0) ready.insert(i);
    }
    Ordered result;
    std::vector<bool> placed(n, false);
    while (!ready.empty()) {
        // The set is sorted, so its first element is the lowest ready index; this is what settles
        // ties.
        const auto node = *ready.begin();
        ready.erase(ready.begin());
        placed[node] = true;
        result.order.push_back(node);
        for (auto to : successors[node]) {
            if (--in_degree[to] == 0) ready.insert(to);
        }
    }
    // Nodes on a loop, and nodes fed by one, never reach in-degree zero, so a short order proves a
    // loop.
    if (result.order.size() == n) return result;
    // Every node left has a predecessor that is also left, so walking back
    // through left-over predecessors must meet a node twice: that node is on a loop.
    std::size_t node = 0;
    while (placed[node]) ++node;
    std::vector<bool> seen(n, false);
    // The starting node may only be fed by the loop. With edges 1 to 2, 2 to 1 and 2 to 0, the
    // walk goes 0, 2, 1, 2 and reports 2, not 0.
    while (!seen[node]) {
        seen[node] = true;
        for (auto from : predecessors[node]) {
            if (!placed[from]) {
                node = from;
                break;
            }
        }
    }
    result.loop_node = node;
    return result;
}

RouteLoop loop_at(const Endpoint& e) {
    switch (e.kind) {
        case Endpoint::Track: return {RouteLoop::Track, e.id};
        case Endpoint::Bus: return {RouteLoop::Bus, e.id};
        case Endpoint::ProjectOutput: return {RouteLoop::ProjectOutput, 0};
    }
    return {RouteLoop::ProjectOutput, 0};
}

}  // namespace

std::string RouteLoop::display() const {
    switch (kind) {
        case Track: return fmt::format("the routing loops back through track {}", id);
        case Bus: return fmt::format("the routing loops back through bus {}", id);
        case ProjectOutput: return "the routing loops back through the project output";
    }
    return "the routing loops back";
}

std::expected<std::vector<TrackId>, RouteLoop> output_chain(const TrackRoutingView& view, TrackId start) {
    std::vector<TrackId> chain;
    // The start counts as visited, so a chain 1 to 2 to 1 is refused with track 1.
    std::set<TrackId> visited{start};
    TrackId current = start;
    while (true) {
        auto output = view.output(current);
        if (!output || output->kind == TrackOutput::Master) return chain;
        const TrackId next = output->id;
        // An empty output means the track does not exist, so this lookup doubles as the existence
        // test and must come before next is listed.
        if (!view.output(next)) return chain;  // the output names a missing track
        if (!visited.insert(next).second) return std::unexpected(RouteLoop{RouteLoop::Track, next});
        chain.push_back(next);
        current = next;
    }
}

std::expected<std::vector<TrackId>, RouteLoop> feed_order(const TrackRoutingView& view) {
    const auto tracks = view.track_order();
    std::map<TrackId, std::size_t> index;
    for (std::size_t i = 0; i < tracks.size(); ++i) index.emplace(tracks[i], i);
    std::vector<std::set<std::size_t>> successors(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (auto output = view.output(tracks[i]); output && output->kind == TrackOutput::Track) {
            // An output or send to a track outside the track order adds no edge.
            if (auto it = index.find(output->id); it != index.end()) successors[i].insert(it->second);
        }
        for (const auto& send : view.sends(tracks[i])) {
            if (auto it = index.find(send.to); it != index.end()) successors[i].insert(it->second);
        }
    }
    auto ordered = order_nodes(tracks.size(), successors);
    if (ordered.loop_node) return std::unexpected(RouteLoop{RouteLoop::Track, tracks[*ordered.loop_node]});
    std::vector<TrackId> result;
    result.reserve(tracks.size());
    for (auto i : ordered.order) result.push_back(tracks[i]);
    return result;
}

std::expected<std::vector<Endpoint>, RouteLoop> connection_order(const RoutingGraph& graph) {
    std::vector<Endpoint> nodes;
    std::map<Endpoint, std::size_t> index;
    auto node_of = [&](const Endpoint& e) {
        // Numbers follow first appearance, which gives order_nodes its tie order.
        auto [it, added] = index.emplace(e, nodes.size());
        if (added) nodes.push_back(e);
        return it->second;
    };
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    for (const auto& c : graph.connections) {
        const auto from = node_of(c.source);
        const auto to = node_of(c.destination);
        edges.emplace_back(from, to);
    }
    // Buses no connection names get their numbers last; this must precede sizing the successors by
    // node count.
    for (const auto& [id, bus] : graph.buses) node_of(Endpoint::bus(id));
    std::vector<std::set<std::size_t>> successors(nodes.size());
    for (auto [from, to] : edges) successors[from].insert(to);
    auto ordered = order_nodes(nodes.size(), successors);
    if (ordered.loop_node) return std::unexpected(loop_at(nodes[*ordered.loop_node]));
    std::vector<Endpoint> result;
    result.reserve(nodes.size());
    for (auto i : ordered.order) result.push_back(nodes[i]);
    return result;
}

}  // namespace velmora::routing
