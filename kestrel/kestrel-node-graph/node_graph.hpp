// One wired engine graph: its roots (the downstream ends, where the state walk starts), every node
// it owns with a display name, and a weakly held consumer adopted once the graph is Prepared.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/graph_layout.hpp"

namespace kestrel {

struct NamedNode {
    std::string name;
    std::shared_ptr<INode> node;
};

class NodeGraph {
public:
    using NodeNames = std::map<Uuid, std::string>;

    // At least one root; none stops the program.
    NodeGraph(std::vector<NamedNode> roots, std::vector<NamedNode> others);

    // Connects the two pins, negotiates the link and adds the spliced converters as
    // "Converter[{prefix}:{i}]"; returns them in chain order.
    KestrelResult<std::vector<std::shared_ptr<IConverter>>> connect_and_negotiate(
        const std::shared_ptr<IOutputPin>& upstream, const std::shared_ptr<IInputPin>& downstream,
        std::string_view prefix);
    // Walks every root through Negotiating and Connected (with the default mode) to Prepared; once.
    KestrelResult<void> walk_to_prepared() const;
    void add_named_nodes(std::vector<NamedNode> nodes);
    KestrelResult<void> adopt_consumer(const std::shared_ptr<INode>& consumer, std::string_view name);
    std::shared_ptr<INode> query_consumer() const;
    // Forgets the adopted consumer and its name.
    void release_consumer();
    NodeNames get_node_names() const;
    void apply_node_names(const std::vector<std::pair<Uuid, std::string>>& names) const;
    // Roots are never removed.
    std::shared_ptr<INode> remove_node(const Uuid& node_id);
    // Draws the graph from its consumer, or from its roots when it has none, into a file whose
    // extension chooses the form (.dot, .png, .svg, .html, .htm); the names stay locked meanwhile.
    KestrelResult<void> write_graph(const std::filesystem::path& path, bool verbose,
                                    GraphLayout layout) const;

    const std::vector<std::shared_ptr<INode>>& roots() const noexcept { return roots_; }
    const std::vector<std::shared_ptr<INode>>& nodes() const noexcept { return nodes_; }

private:
    std::vector<std::shared_ptr<INode>> roots_;
    std::vector<std::shared_ptr<INode>> nodes_;
    mutable std::shared_mutex names_lock_;
    mutable NodeNames node_names_;
    std::optional<std::weak_ptr<INode>> consumer_;
};

}  // namespace kestrel
