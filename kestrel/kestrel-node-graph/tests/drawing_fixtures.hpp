// Fixture graphs for the drawing tests, each with its starting nodes, names and layout.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel-node-graph/graph_dot.hpp"
#include "kestrel/kestrel-node-graph/tests/drawing_nodes.hpp"

namespace kestrel::drawing_test {

struct Fixture {
    std::string name;
    std::vector<std::shared_ptr<DrawNode>> keep;  // every node, alive for the drawing
    std::vector<std::shared_ptr<INode>> start;
    std::map<Uuid, std::string> names;
    GraphLayout layout;

    GraphDotOptions options(bool verbose) const { return GraphDotOptions{layout, &names, verbose}; }
};

// A mixer with seeded controls, both switch kinds with ranges, a splitter, a spliced converter
// chain, a three-tier layout and a cycle.
std::vector<Fixture> drawing_fixtures();

}  // namespace kestrel::drawing_test
