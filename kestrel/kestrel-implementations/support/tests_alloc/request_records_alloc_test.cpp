// A request's records are written on every pass for every node it visits: once a node's record
// exists, the request's moves through its life there allocate nothing, and the first few nodes'
// records are held in the request. This binary replaces the global allocator with one
// that counts.
#include <memory>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {
namespace request_records_alloc_test {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;
using S = RequestState;

constexpr NodeId kFirstNode = uuid_literal("00000000-0000-4000-8000-0000000000a1");
constexpr NodeId kSecondNode = uuid_literal("00000000-0000-4000-8000-0000000000a2");
constexpr NodeId kThirdNode = uuid_literal("00000000-0000-4000-8000-0000000000a3");
constexpr NodeId kFourthNode = uuid_literal("00000000-0000-4000-8000-0000000000a4");

TEST(RequestRecordsAllocation, ALifeAtANodeAndTheFirstNodesRecordsDoNotRegrowTheTables) {
    SharedRequest shared = Request::new_shared(Semaphore::new_shared(0, 64), 1, {}, 480);
    auto request = shared->write();
    // The first records sit in the request itself.
    EXPECT_EQ(allocations_and_frees_of(
                  [&] { ASSERT_TRUE(request->update_state_for_node(kFirstNode, S::AwaitingResources)); }),
              AllocationCounts{})
        << "a request's first record";

    // The rest of a whole life, then back to Initial and a second life's first steps.
    EXPECT_EQ(allocations_and_frees_of([&] {
                  for (S state : {S::Resourced, S::AwaitingInputs, S::Executing, S::Completed, S::Initial})
                      ASSERT_TRUE(request->update_state_for_node(kFirstNode, state));
              }),
              AllocationCounts{})
        << "moves at a node with a record";
    EXPECT_EQ(request->node_updates()[0].second.history.size(), 7u);

    // A further node's record holds its history's room itself: the first few allocate nothing.
    EXPECT_EQ(allocations_and_frees_of([&] {
                  ASSERT_TRUE(request->update_state_for_node(kSecondNode, S::Resourced));
                  request->set_required_resource_domains_for_node(kThirdNode, {});
                  ASSERT_TRUE(request->update_state_for_node(kFourthNode, S::Initial));
              }),
              AllocationCounts{})
        << "three more nodes' records";
    EXPECT_EQ(request->query_request_state_for_node(kSecondNode), S::Resourced);
    EXPECT_EQ(request->query_request_state_for_node(kThirdNode), S::Initial);
    EXPECT_EQ(request->query_request_state_for_node(kFourthNode), S::Initial);
    EXPECT_EQ(request->query_request_state_for_node(kFirstNode), S::Initial);
}

}  // namespace
}  // namespace request_records_alloc_test
}  // namespace kestrel
