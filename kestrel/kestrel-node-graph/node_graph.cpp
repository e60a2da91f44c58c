/*
 * Builds a wired graph, walks it to Prepared and draws it. Links are negotiated first, then
 * walk_to_prepared moves the roots on, and adopt_consumer accepts a consumer once they have
 * arrived. Drawing starts from that consumer while it lives, otherwise from the roots. Nodes are
 * owned through roots_ and nodes_, whereas the consumer is held weakly. After construction the
 * name map is reached through names_lock_, shared for reading and exclusive for writing.
 */
#include "kestrel/kestrel-node-graph/node_graph.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-node-graph/graph_drawing.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Joins adjacent string literals, so the argument has to be a literal and not a variable.
#define KESTREL_GRAPH_FN(name) "kestrel_node_graph::node_graph::NodeGraph::" name

NodeGraph::NodeGraph(std::vector<NamedNode> roots, std::vector<NamedNode> others) {
    if (roots.empty()) {
        velmora::invariant_broken(
            "NodeGraph::new requires at least one root — the state walk's origin and the consumer-less dump "
            "root");
    }
    for (NamedNode& root : roots) {
        // The id is read while the pointer is still set: it is copied into nodes_ and then moved
        // into roots_, so a root is listed in both. A repeated id keeps the last name given.
        node_names_.insert_or_assign(root.node->get_node_id(), std::move(root.name));
        nodes_.push_back(root.node);
        roots_.push_back(std::move(root.node));
    }
    for (NamedNode& other : others) {
        node_names_.insert_or_assign(other.node->get_node_id(), std::move(other.name));
        nodes_.push_back(std::move(other.node));
    }
}

KestrelResult<std::vector<std::shared_ptr<IConverter>>> NodeGraph::connect_and_negotiate(
    const std::shared_ptr<IOutputPin>& upstream, const std::shared_ptr<IInputPin>& downstream,
    std::string_view prefix) {
    // The link is made from both sides first, because negotiation works on pins that are already
    // connected.
    if (auto a = upstream->connect_to_input_pin(downstream); !a) return std::unexpected(std::move(a.error()));
    if (auto b = downstream->connect_to_output_pin(upstream); !b)
        return std::unexpected(std::move(b.error()));
    auto converters = negotiation::negotiate_connection(upstream, downstream);
    if (!converters) return std::unexpected(std::move(converters.error()));
    // The index is the position in the chain, upstream first: prefix "a" with two converters gives
    // "Converter[a:0]" and "Converter[a:1]".
    for (std::size_t i = 0; i < converters->size(); ++i) {
        auto node = query_interface_from_shared<INode>((*converters)[i]);
        if (!node) {
            return std::unexpected(make_error(ErrorType::InternalError,
                                              "a spliced converter does not implement INode",
                                              KESTREL_GRAPH_FN("connect_and_negotiate::{{closure}}")));
        }
        {
            // The id must be read before the move below empties the pointer.
            std::unique_lock guard(names_lock_);
            node_names_.insert_or_assign(node->get_node_id(), fmt::format("Converter[{}:{}]", prefix, i));
        }
        nodes_.push_back(std::move(node));
    }
    return converters;
}

// Const because it changes the nodes' states and no member of the graph.
KestrelResult<void> NodeGraph::walk_to_prepared() const {
    std::vector<std::shared_ptr<INodeStateDriver>> drivers;
    // Every root is checked and its driver collected before any state changes, so a root that is
    // too far along or lacks the interface fails the call with all roots still where they were.
    for (const auto& root : roots_) {
        NodeState state = root->get_node_state();
        if (state >= NodeState::Connected) {
            return std::unexpected(
                make_error(ErrorType::InvalidState,
                           fmt::format("walk_to_prepared is one-shot per wiring — a root is already at {}",
                                       debug(state)),
                           KESTREL_GRAPH_FN("walk_to_prepared")));
        }
        auto driver = query_interface_from_shared<INodeStateDriver>(root);
        if (!driver) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                "a graph root does not expose INodeStateDriver — it cannot originate the state walk",
                KESTREL_GRAPH_FN("walk_to_prepared::{{closure}}")));
        }
        drivers.push_back(std::move(driver));
    }
    // The roots advance in step: all of them reach Negotiating before the first goes on to
    // Connected, and likewise for Prepared.
    for (const auto& d : drivers) {
        if (auto r = d->set_state(NodeState::Negotiating); !r) return r;
    }
    for (const auto& d : drivers) {
        if (auto r = d->set_state(NodeState::Connected); !r) return r;
    }
    // The execution mode is set between the two states, after all roots are Connected and before
    // any is Prepared.
    for (const auto& root : roots_) {
        if (auto r = root->set_execution_mode(ExecutionMode::default_mode()); !r) return r;
    }
    for (const auto& d : drivers) {
        if (auto r = d->set_state(NodeState::Prepared); !r) return r;
    }
    return {};
}

void NodeGraph::add_named_nodes(std::vector<NamedNode> nodes) {
    std::unique_lock guard(names_lock_);
    for (NamedNode& n : nodes) {
        node_names_.insert_or_assign(n.node->get_node_id(), std::move(n.name));
        nodes_.push_back(std::move(n.node));
    }
}

// Walks a late consumer through the states the roots have already passed. The roots must be at
// exactly Prepared; a later state is refused too. The consumer does not join nodes_, so the caller
// has to keep it alive.
KestrelResult<void> NodeGraph::adopt_consumer(const std::shared_ptr<INode>& consumer, std::string_view name) {
    for (const auto& root : roots_) {
        NodeState state = root->get_node_state();
        if (state != NodeState::Prepared) {
            return std::unexpected(make_error(
                ErrorType::InvalidState,
                fmt::format(
                    "adopt_consumer requires the graph at Prepared (walk_to_prepared first); a root is at {}",
                    debug(state)),
                KESTREL_GRAPH_FN("adopt_consumer")));
        }
    }
    auto driver = query_interface_from_shared<INodeStateDriver>(consumer);
    if (!driver) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("consumer '{}' does not expose INodeStateDriver — it cannot walk itself in", name),
            KESTREL_GRAPH_FN("adopt_consumer::{{closure}}")));
    }
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
        if (auto r = driver->set_state(state); !r) return r;
    }
    {
        // The name is stored only after the whole walk succeeded, so a consumer that fails leaves
        // no entry behind.
        std::unique_lock guard(names_lock_);
        node_names_.insert_or_assign(consumer->get_node_id(), std::string(name));
    }
    consumer_ = std::weak_ptr<INode>(consumer);
    return {};
}

// Null means either that none was adopted or that the adopted one has since been destroyed.
std::shared_ptr<INode> NodeGraph::query_consumer() const { return consumer_ ? consumer_->lock() : nullptr; }

void NodeGraph::release_consumer() {
    // The strong pointer keeps the consumer alive while its id is read to find the name.
    if (std::shared_ptr<INode> consumer = query_consumer()) {
        std::unique_lock guard(names_lock_);
        node_names_.erase(consumer->get_node_id());
    }
    consumer_.reset();
}

KestrelResult<void> NodeGraph::write_graph(const std::filesystem::path& path, bool verbose,
                                           GraphLayout layout) const {
    std::vector<std::shared_ptr<INode>> start;
    if (std::shared_ptr<INode> consumer = query_consumer()) {
        start.push_back(std::move(consumer));
    } else {
        start = roots_;
    }
    // The options carry a pointer to the live map, not a copy, so the shared lock has to last
    // until the drawing returns.
    std::shared_lock guard(names_lock_);
    GraphDotOptions options{std::move(layout), &node_names_, verbose};
    // The qualification is needed: a plain write_graph would find this member instead of the free
    // function.
    return kestrel::write_graph(path, start, options);
}

// Returns a copy, which the caller can read after the lock is released.
NodeGraph::NodeNames NodeGraph::get_node_names() const {
    std::shared_lock guard(names_lock_);
    return node_names_;
}

// Can be const because the map is mutable. An id with no entry yet gets one, and a known id is
// renamed.
void NodeGraph::apply_node_names(const std::vector<std::pair<Uuid, std::string>>& names) const {
    std::unique_lock guard(names_lock_);
    for (const auto& [id, name] : names) node_names_.insert_or_assign(id, name);
}

// Null stands for both a root, which is refused, and an unknown id.
std::shared_ptr<INode> NodeGraph::remove_node(const Uuid& node_id) {
    for (const auto& root : roots_) {
        if (root->get_node_id() == node_id) return nullptr;
    }
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if ((*it)->get_node_id() == node_id) {
            // Taken out before the erase, which would otherwise drop the graph's reference; the
            // caller receives it and decides how long the node lives.
            std::shared_ptr<INode> removed = std::move(*it);
            nodes_.erase(it);
            std::unique_lock guard(names_lock_);
            node_names_.erase(node_id);
            return removed;
        }
    }
    return nullptr;
}

}  // namespace kestrel
