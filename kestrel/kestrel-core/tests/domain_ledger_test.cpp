#include "kestrel/kestrel-core/domain_ledger.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

constexpr InterfaceId kTasks{"ITaskExecutorDomain", uuid_literal("11111111-1111-4111-8111-111111111111")};
constexpr InterfaceId kMemory{"IHostMemoryLedgerDomain",
                              uuid_literal("22222222-2222-4222-8222-222222222222")};
constexpr NodeKey kSource = uuid_literal("00000000-0000-4000-8000-0000000000a1");
constexpr NodeKey kFilter = uuid_literal("00000000-0000-4000-8000-0000000000a2");
constexpr NodeKey kSink = uuid_literal("00000000-0000-4000-8000-0000000000a3");
constexpr NodeKey kDecoder = uuid_literal("00000000-0000-4000-8000-0000000000a4");

TEST(DomainLedger, NewLedgerAdmitsEveryone) {
    DomainLedger ledger;
    EXPECT_FALSE(ledger.pass_open());
    EXPECT_FALSE(ledger.current_depth);
    EXPECT_TRUE(ledger.can_reserve(kSource, 5));
    ledger.add_node_domains(kSource, {});
    EXPECT_TRUE(ledger.can_reserve(kSource, 5));  // no required domains
    ledger.set_node_depth(kSource, 3);
    ledger.set_node_depth(kSource, 1);  // the largest depth stays
    EXPECT_EQ(ledger.query_node(kSource)->depth, 3u);
}

TEST(DomainLedger, OlderRequestsAndUpstreamNodesGoFirst) {
    DomainLedger ledger;
    ledger.set_node_depth(kSource, 2);
    ledger.set_node_depth(kFilter, 1);
    ledger.set_node_depth(kSink, 0);
    for (const NodeKey& n : {kSource, kFilter, kSink}) ledger.add_node_domains(n, {kTasks});
    ledger.begin_pass();
    EXPECT_TRUE(ledger.pass_open());

    // The filter (depth 1) is refused for request 10.
    ledger.record_blocked(kFilter, 10, {kTasks});
    struct Case {
        NodeKey node;
        std::uint64_t sequence;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {kSource, 10, true},   // further upstream than the blocked node
        {kFilter, 10, false},  // at the blocked depth
        {kSink, 10, false},    // nearer the consumer
        {kSource, 11, false},  // a newer request waits for the blocked older one
        {kSource, 9, true},    // an older request goes first
    };
    for (const auto& c : cases) EXPECT_EQ(ledger.can_reserve(c.node, c.sequence), c.admitted);

    // A node that needs only other domains is not held back.
    ledger.add_node_domains(kDecoder, {kMemory});
    EXPECT_TRUE(ledger.can_reserve(kDecoder, 11));

    // Markers go with the pass; blockers stay until success or cancel.
    ledger.begin_pass();
    EXPECT_FALSE(ledger.query_domain(kTasks)->blocked_marker);
    EXPECT_FALSE(ledger.can_reserve(kSource, 11));  // the blocker of request 10 still holds
    EXPECT_TRUE(ledger.can_reserve(kSink, 10));     // no marker this pass
    ledger.record_success(kFilter, 10);
    EXPECT_TRUE(ledger.query_domain(kTasks)->blockers.empty());
    EXPECT_TRUE(ledger.can_reserve(kSource, 11));
}

TEST(DomainLedger, RecordBlockedKeepsTheSmallestMarkerAndOneEntryPerNodeAndRequest) {
    DomainLedger ledger;
    ledger.set_node_depth(kSource, 4);
    ledger.set_node_depth(kFilter, 2);
    ledger.record_blocked(kSource, 7, {kTasks, kMemory});
    ledger.record_blocked(kFilter, 7, {kTasks});
    ledger.record_blocked(kFilter, 7, {kTasks});
    ledger.record_blocked(kSink, 9, {kTasks});  // no record: depth 0
    const auto* tasks = ledger.query_domain(kTasks);
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->blocked_marker, (DomainLedger::BlockedMarker{7, 2}));
    EXPECT_EQ(tasks->blockers,
              (std::vector<DomainLedger::Blocker>{{kSource, 7, 4}, {kFilter, 7, 2}, {kSink, 9, 0}}));
    ledger.record_blocked(kSink, 6, {kTasks});
    EXPECT_EQ(ledger.query_domain(kTasks)->blocked_marker, (DomainLedger::BlockedMarker{6, 0}));

    ledger.record_canceled(kSource, 7);
    EXPECT_EQ(ledger.query_domain(kTasks)->blockers.size(), 3u);
    EXPECT_TRUE(ledger.query_domain(kMemory)->blockers.empty());
    EXPECT_EQ(ledger.query_domain(kMemory)->blocked_marker,
              (DomainLedger::BlockedMarker{7, 4}));  // untouched

    SharedDomainLedger shared = new_shared_domain_ledger();
    shared->write()->begin_pass();
    EXPECT_TRUE(shared->read()->pass_open());
}

}  // namespace
}  // namespace kestrel
