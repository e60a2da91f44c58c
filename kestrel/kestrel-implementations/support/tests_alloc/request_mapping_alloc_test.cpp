// A node's per-pin mapping is asked for on every pass of every phase that maps: while the incoming
// list's content is unchanged, the answer is the cached mapping itself, and asking allocates and
// frees nothing.
#include <memory>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace kestrel {
namespace request_mapping_alloc_test {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

// Registers the object system, the support classes and the test graph's casts. GoogleTest runs a
// global environment's SetUp before the first test body, so the node built below finds its casts
// in place.
class Casts : public ::testing::Environment {
public:
    void SetUp() override {
        register_object_system();
        register_support();
        test::register_test_graph_casts();
    }
};
// Initialising this at namespace scope adds the environment before main runs the tests. GoogleTest
// takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] const auto* const kCasts = ::testing::AddGlobalTestEnvironment(new Casts);

TEST(RequestMappingAllocation, AskingAgainForAnUnchangedListAllocatesNothing) {
    auto node = test::ScriptedNode::make("W", NodeType::Combiner, std::make_shared<test::Log>(),
                                         test::NodeTraits{.mapper = true, .propagator = true});
    node->add_input(1);
    node->add_input(2);
    const Uuid out = test::pin_uuid(10);
    const Mapping next{MappedRequests{std::nullopt, std::nullopt, test::make_list({test::make_request(1)}),
                                      test::pin_uuid(1)},
                       MappedRequests{std::nullopt, std::nullopt, test::make_list({test::make_request(1)}),
                                      test::pin_uuid(2)}};
    // Hands back the same two-entry mapping whatever it is asked, so the content can't tell a
    // cached answer from a fresh one; map_calls and the comparison with first do.
    node->mapper = [&](const Uuid&, const SharedRequestList&) { return next; };
    auto incoming = test::make_list({test::make_request(1)});
    RequestListExecutor& executor = *node->executor;
    // Asked outside the counted part, since this first query has to run the mapper and fill the
    // cache.
    const SharedMapping first = executor.query_per_pin_mapping(out, incoming);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 2u);

    SharedMapping again;
    EXPECT_EQ(allocations_and_frees_of([&] {
                  for (int k = 0; k < 8; ++k) again = executor.query_per_pin_mapping(out, incoming);
              }),
              AllocationCounts{});
    EXPECT_EQ(again, first) << "the cached mapping itself";
    // One call for nine queries: the first, then the eight in the loop.
    EXPECT_EQ(node->map_calls, 1);
}

}  // namespace
}  // namespace request_mapping_alloc_test
}  // namespace kestrel
