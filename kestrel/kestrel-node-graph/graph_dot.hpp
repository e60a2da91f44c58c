// The graph drawing as Graphviz DOT text: one box per node reached upstream from the starting
// nodes, one arrow per connected pair of pins, with labels for names, kinds, media properties,
// controls, resource domains and switch ranges. Rendering only reads the graph and cannot fail.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/graph_layout.hpp"

namespace kestrel {

struct GraphDotOptions {
    GraphLayout layout;
    // Display names by node identifier; the owner keeps the map unchanged during the call.
    const std::map<Uuid, std::string>* names = nullptr;
    // The long form of connection labels.
    bool verbose = false;
};

std::string render_graph_dot(const std::vector<std::shared_ptr<INode>>& nodes,
                             const GraphDotOptions& options);

// One label line made safe inside a double-quoted DOT string.
std::string escape_label(std::string_view text);

// "{start}..{end} ms", two decimals each.
std::string format_time_range(const TimeRange& range);

}  // namespace kestrel
