// The node-graph test main: the registries, the real pins and the test nodes' casts, constructors
// and converter registrations are complete before any test runs.

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-node-graph/tests/drawing_nodes.hpp"
#include "kestrel/kestrel-node-graph/tests/graph_nodes.hpp"

int main(int argc, char** argv) {
    kestrel::register_support();
    kestrel::graph_test::register_graph_test_nodes();
    kestrel::drawing_test::register_drawing_test_nodes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
