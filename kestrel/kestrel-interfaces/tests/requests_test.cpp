#include "kestrel/kestrel-interfaces/requests.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "base/siphash.hpp"

namespace kestrel {
namespace {

using S = RequestState;

const NodeId kNodeA = uuid_literal("00000000-0000-4000-8000-00000000000a");
const NodeId kNodeB = uuid_literal("00000000-0000-4000-8000-00000000000b");

SharedRequest make_request(std::uint64_t counter = 0, Timestamp global = {0.0, {1, 48000}},
                           std::uint64_t duration = 480) {
    return Request::new_shared(Semaphore::new_shared(0, 4), counter, global, duration);
}

// A reservation object, and one that answers no IResourceReservation.
class TestReservation final : public IResourceReservation {
public:
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::uint64_t get_resource_size() const override { return 0; }
    static constexpr std::array<const InterfaceId*, 1> kIds{&IID_IResourceReservation};
};

class NotAReservation final : public virtual IUnknown {
public:
    IUnknown* query_interface(const InterfaceId&) override { return nullptr; }
    const InterfaceId& get_primary_interface_id() const override { return IID_INullDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }
};

class TestMemoryDomain final : public IHostMemoryLedgerDomain {
public:
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_IHostMemoryLedgerDomain,
                                                            &IID_IResourceDomain};

    ResourceStatus get_resource_status() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::uint64_t get_reservation_count() const override { return 0; }
    std::shared_ptr<IUnknown> reserve_memory(std::uint64_t byte_count) override {
        ++asked;
        if (byte_count > budget) return nullptr;
        if (answer_without_reservation) return std::make_shared<NotAReservation>();
        return std::make_shared<TestReservation>();
    }
    std::uint64_t budget = 1024;
    bool answer_without_reservation = false;
    int asked = 0;
};

class TestTaskDomain final : public ITaskExecutorDomain {
public:
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_ITaskExecutorDomain; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_ITaskExecutorDomain, &IID_IResourceDomain};
    ResourceStatus get_resource_status() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_ITaskExecutorDomain; }
    std::shared_ptr<ITaskExecutorReservation> reserve_task_slot_for_cores(std::uint64_t) override {
        return nullptr;
    }
    std::uint64_t get_active_task_count() const override { return 0; }
    std::shared_ptr<IUnknown> reserve_task_slot() override {
        return free_slots-- > 0 ? std::make_shared<TestReservation>() : nullptr;
    }
    int free_slots = 1;
};

// ------------------------------------------------------------------ ids and states

TEST(RequestId, DisplayOrderAndXorFoldHash) {
    RequestId a{uuid_literal("0123ab00-0000-4000-8000-0000000000ff")};
    EXPECT_EQ(a.display(), "0123ab00-0000-4000-8000-0000000000ff");
    RequestId b{uuid_literal("0123ab00-0000-4000-8000-000000000100")};
    EXPECT_LT(a, b);  // the first differing byte decides, unsigned
    RequestId high{uuid_literal("80000000-0000-4000-8000-000000000000")};
    EXPECT_LT(b, high);

    // The first 8 bytes XOR the last 8, both little-endian: swapping the halves hashes alike,
    // while the two ids stay distinct keys.
    RequestId halves{uuid_literal("01020304-0506-0708-1112-131415161718")};
    RequestId swapped{uuid_literal("11121314-1516-1718-0102-030405060708")};
    EXPECT_EQ(RequestIdXorFoldHasher{}(halves), RequestIdXorFoldHasher{}(swapped));
    EXPECT_EQ(RequestIdXorFoldHasher{}(halves), 0x1010101010101010ull);
    std::unordered_set<RequestId, RequestIdXorFoldHasher> set{halves, swapped};
    EXPECT_EQ(set.size(), 2u);

    XorFoldHasher shortfold;
    const std::uint8_t three[] = {1, 2, 3};
    shortfold.write(three, 3);
    EXPECT_EQ(shortfold.finish(), 0x030201u);

    // Fresh ids are random version-4 UUIDs.
    RequestId fresh = RequestId::new_v4();
    EXPECT_EQ(fresh.bytes[6] >> 4, 4);
    EXPECT_EQ(fresh.bytes[8] & 0xc0, 0x80);
    EXPECT_NE(fresh, RequestId::new_v4());
}

// A history agrees with a vector of the same entries whether it holds them itself or has moved
// them to the heap, when built by appends or from a vector, and copied.
TEST(RequestHistory, AgreesWithAVectorOnEitherSideOfItsHeldRoom) {
    const std::size_t held = RequestHistory::kHeld;
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, held - 1, held, held + 1, 2 * held + 3}) {
        std::vector<RequestStateEntry> model;
        RequestHistory appended;
        for (std::size_t i = 0; i < count; ++i) {
            const RequestStateEntry entry{static_cast<std::int64_t>(100 + i), static_cast<S>(i % 9)};
            model.push_back(entry);
            appended.push_back(entry);
        }
        const RequestHistory built(model);
        const RequestHistory copied = appended;
        for (const RequestHistory* history :
             std::array<const RequestHistory*, 3>{&appended, &built, &copied}) {
            ASSERT_EQ(history->size(), count) << count;
            EXPECT_EQ(history->empty(), count == 0) << count;
            EXPECT_EQ(std::vector<RequestStateEntry>(history->begin(), history->end()), model) << count;
            if (count == 0) continue;
            EXPECT_EQ(history->front(), model.front()) << count;
            EXPECT_EQ(history->back(), model.back()) << count;
            EXPECT_EQ((*history)[count / 2], model[count / 2]) << count;
        }
        EXPECT_EQ(appended, built) << count;
        RequestHistory longer = built;
        longer.push_back(RequestStateEntry{1, S::Failed});
        EXPECT_FALSE(longer == built) << count;
    }
}

TEST(RequestState, TransitionTable) {
    struct Case {
        std::vector<S> path;  // applied in order from a fresh record
        bool last_allowed;
    };
    const std::vector<Case> cases = {
        {{S::AwaitingResources, S::Resourced, S::AwaitingInputs, S::Executing, S::Completed}, true},
        {{S::Resourced, S::Executing, S::Completed, S::Initial}, true},
        {{S::Resourced, S::Executing, S::Completed, S::Executing}, false},
        {{S::Canceling, S::Failed}, true},
        {{S::Canceling, S::Executing}, false},
        {{S::Executing}, false},
        {{S::AwaitingInputs}, false},
        {{S::Failed, S::Initial}, true},
        {{S::Canceled, S::Failed}, false},
        {{S::Resourced, S::Initial}, false},
    };
    for (const auto& c : cases) {
        NodeRequestUpdates u;
        KestrelResult<void> last;
        for (S s : c.path) last = u.update_state(s);
        EXPECT_EQ(last.has_value(), c.last_allowed) << debug(c.path.back());
    }

    NodeRequestUpdates u;
    ASSERT_TRUE(u.update_state(S::Resourced));
    ASSERT_TRUE(u.update_state(S::Executing));
    auto refused = u.update_state(S::Resourced);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(refused.error().message(), "Invalid state transition: Executing -> Resourced");
    EXPECT_EQ(u.history.size(), 2u);
    ASSERT_TRUE(u.update_state(S::Executing));  // the same state records nothing
    EXPECT_EQ(u.history.size(), 2u);

    const std::vector<std::string_view> names = {"Initial",        "AwaitingResources", "Resourced",
                                                 "AwaitingInputs", "Executing",         "Completed",
                                                 "Canceling",      "Canceled",          "Failed"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(debug(static_cast<S>(i)), names[i]);
}

TEST(Request, NodeRecordsDomainsAndNotify) {
    auto shared = make_request(7, {10.0, {1, 48000}}, 0);
    auto r = shared->write();
    EXPECT_EQ(r->duration(), 1u);  // duration 0 is stored as 1
    EXPECT_EQ(r->counter(), 7u);
    EXPECT_GT(r->created_ms(), 0);

    // A first update to Executing is refused and leaves no record.
    auto refused = r->update_state_for_node(kNodeA, S::Executing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid state transition: Initial -> Executing");
    EXPECT_FALSE(r->query_request_state_for_node(kNodeA));
    EXPECT_FALSE(r->query_required_resource_domains_for_node(kNodeA));

    ASSERT_TRUE(r->update_state_for_node(kNodeA, S::Resourced));
    EXPECT_EQ(r->query_request_state_for_node(kNodeA), S::Resourced);
    ASSERT_EQ(r->node_updates().size(), 1u);
    EXPECT_EQ(r->node_updates()[0].second.history.size(), 2u);  // Initial, Resourced

    // A first update to Initial creates a record with the single Initial entry.
    ASSERT_TRUE(r->update_state_for_node(kNodeB, S::Initial));
    EXPECT_EQ(r->node_updates()[1].second.history.size(), 1u);

    // Required domains: the first non-empty list stays; a node without a record gets one.
    const NodeId fresh = uuid_literal("00000000-0000-4000-8000-0000000000cc");
    r->set_required_resource_domains_for_node(fresh, {IID_ITaskExecutorDomain});
    r->set_required_resource_domains_for_node(fresh, {IID_IHostMemoryLedgerDomain});
    EXPECT_EQ(r->query_required_resource_domains_for_node(fresh),
              std::vector<InterfaceId>{IID_ITaskExecutorDomain});
    EXPECT_EQ(r->query_request_state_for_node(fresh), S::Initial);
    EXPECT_EQ(r->query_blocked_resource_domains_for_node(fresh), std::vector<InterfaceId>{});

    // Past the records the request holds itself, the records made before and after keep their
    // histories and domains.
    std::vector<NodeId> later;
    for (unsigned char n = 0; n < 4; ++n) {
        NodeId node = fresh;
        node[14] = static_cast<unsigned char>(0x10 + n);
        later.push_back(node);
        r->set_required_resource_domains_for_node(node, {IID_IHostMemoryLedgerDomain});
        ASSERT_TRUE(r->update_state_for_node(node, S::AwaitingResources));
        r->set_blocked_resource_domains_for_node(node, {IID_IHostMemoryLedgerDomain});
    }
    ASSERT_EQ(r->node_updates().size(), 7u);
    EXPECT_EQ(r->node_updates()[0].second.history.size(), 2u);
    EXPECT_EQ(r->node_updates()[1].second.history.size(), 1u);
    EXPECT_EQ(r->query_request_state_for_node(kNodeA), S::Resourced);
    EXPECT_EQ(r->query_required_resource_domains_for_node(fresh),
              std::vector<InterfaceId>{IID_ITaskExecutorDomain});
    for (const NodeId& node : later) {
        const NodeRequestUpdates* updates = nullptr;
        for (const auto& [id, record] : r->node_updates())
            if (id == node) updates = &record;
        ASSERT_NE(updates, nullptr);
        ASSERT_EQ(updates->history.size(), 2u);
        EXPECT_EQ(updates->history[0].state, S::Initial);
        EXPECT_EQ(updates->history[1].state, S::AwaitingResources);
        EXPECT_EQ(r->query_required_resource_domains_for_node(node),
                  std::vector<InterfaceId>{IID_IHostMemoryLedgerDomain});
        EXPECT_EQ(r->query_blocked_resource_domains_for_node(node),
                  std::vector<InterfaceId>{IID_IHostMemoryLedgerDomain});
    }

    // Notify signals the shared semaphore; a full one refuses with the room it reported.
    auto full = Request::new_shared(Semaphore::new_shared(1, 1), 0, {}, 1);
    auto refused_notify = full->read()->notify();
    ASSERT_FALSE(refused_notify);
    EXPECT_EQ(refused_notify.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(refused_notify.error().message(), "Failed to notify request: remaining=0");
    EXPECT_TRUE(r->notify());
    EXPECT_EQ(r->semaphore()->count(), 1u);
}

TEST(Request, NodesWhoseIdsDifferInOneByteKeepTheirOwnRecords) {
    // Each node id differs from the first in one byte, in the first or the second half.
    const NodeId first = uuid_literal("0123ab00-0000-4000-8000-0000000000ff");
    auto shared = make_request(1, {0.0, {1, 48000}}, 1);
    auto r = shared->write();
    ASSERT_TRUE(r->update_state_for_node(first, S::Resourced));
    for (std::size_t byte : {0u, 7u, 8u, 15u}) {
        NodeId other = first;
        other[byte] ^= 0x10;
        EXPECT_FALSE(r->query_request_state_for_node(other)) << "byte " << byte;
        ASSERT_TRUE(r->update_state_for_node(other, S::AwaitingResources)) << "byte " << byte;
        EXPECT_EQ(r->query_request_state_for_node(other), S::AwaitingResources) << "byte " << byte;
    }
    EXPECT_EQ(r->query_request_state_for_node(first), S::Resourced);
    EXPECT_EQ(r->node_updates().size(), 5u);
}

// The node with id n: n in the last byte.
NodeId node_numbered(std::uint8_t n) {
    NodeId id = kNodeA;
    id[15] = n;
    return id;
}

// A local view reads a node's state without the request's lock; it answers what the request's
// records answer for every node, and each record's history ends at that state, through every
// move and refusal, for a view made before the records and for a copy, past the nodes the
// lock-free read covers and for nodes never recorded.
TEST(LocalRequest, StatesReadWithoutTheLockAreTheRequestsRecords) {
    auto shared = make_request(1);
    const LocalRequest early(shared);
    constexpr std::uint8_t kNodes = 12;
    auto agree = [&](const LocalRequest& local, const char* when) {
        auto r = shared->read();
        for (std::uint8_t n = 0; n < kNodes + 2; ++n) {
            EXPECT_EQ(local.query_request_state_for_node(node_numbered(n)),
                      r->query_request_state_for_node(node_numbered(n)))
                << when << ", node " << int{n};
            // Looked for first at any place, the right one, another node's or past the records,
            // and again where the look left it.
            for (std::size_t first = 0; first < kNodes + 2; ++first) {
                std::size_t place = first;
                EXPECT_EQ(local.query_request_state_for_node(node_numbered(n), place),
                          r->query_request_state_for_node(node_numbered(n)))
                    << when << ", node " << int{n} << " from place " << first;
                EXPECT_EQ(local.query_request_state_for_node(node_numbered(n), place),
                          r->query_request_state_for_node(node_numbered(n)))
                    << when << ", node " << int{n} << " from the place found";
            }
        }
        for (const auto& [node, updates] : r->node_updates()) {
            EXPECT_EQ(local.query_request_state_for_node(node), updates.current_state())
                << when << ", node " << int{node[15]};
        }
    };
    agree(early, "no records");
    // Node n stops at path[n % 5], so neighbours hold different states.
    const std::vector<S> path{S::AwaitingResources, S::Resourced, S::AwaitingInputs, S::Executing,
                              S::Completed};
    for (std::uint8_t n = 0; n < kNodes; ++n) {
        ASSERT_TRUE(shared->write()->update_state_for_node(node_numbered(n), path[0]));
        agree(early, "a new record");
    }
    for (std::size_t step = 1; step < path.size(); ++step) {
        for (std::uint8_t n = 0; n < kNodes; ++n) {
            if (n % path.size() < step) continue;
            ASSERT_TRUE(shared->write()->update_state_for_node(node_numbered(n), path[step]));
            agree(early, "a move");
        }
    }
    EXPECT_EQ(early.query_request_state_for_node(node_numbered(9)), S::Completed);
    EXPECT_FALSE(shared->write()->update_state_for_node(node_numbered(0), S::Executing)) << "refused";
    agree(early, "a refused move");
    ASSERT_TRUE(shared->write()->update_state_for_node(node_numbered(kNodes - 1), S::Canceled));
    const LocalRequest copy = early;
    agree(copy, "a copy");
    agree(LocalRequest(shared), "a later view");
    EXPECT_EQ(copy.query_request_state_for_node(node_numbered(kNodes - 1)), S::Canceled);
    EXPECT_EQ(copy.query_request_state_for_node(node_numbered(kNodes)), std::nullopt);
}

// A reader without the lock sees each node's state move forward only, while a writer moves it.
TEST(LocalRequest, StatesReadWithoutTheLockWhileAWriterMovesThem) {
    const std::vector<S> path{S::AwaitingResources, S::Resourced, S::AwaitingInputs, S::Executing,
                              S::Completed};
    constexpr std::uint8_t kNodes = 10;
    for (int round = 0; round < 20; ++round) {
        auto shared = make_request(static_cast<std::uint64_t>(round));
        const LocalRequest local(shared);
        std::atomic<bool> done{false};
        int backwards = 0;
        std::thread reader([&] {
            std::array<int, kNodes> seen{};
            seen.fill(-1);
            while (!done.load()) {
                for (std::uint8_t n = 0; n < kNodes; ++n) {
                    auto state = local.query_request_state_for_node(node_numbered(n));
                    const int at =
                        state ? static_cast<int>(std::find(path.begin(), path.end(), *state) - path.begin())
                              : -1;
                    if (at < seen[n]) ++backwards;
                    seen[n] = at;
                }
            }
        });
        for (S state : path) {
            for (std::uint8_t n = 0; n < kNodes; ++n)
                ASSERT_TRUE(shared->write()->update_state_for_node(node_numbered(n), state));
        }
        done = true;
        reader.join();
        EXPECT_EQ(backwards, 0);
        for (std::uint8_t n = 0; n < kNodes; ++n)
            EXPECT_EQ(local.query_request_state_for_node(node_numbered(n)), S::Completed);
    }
}

// ------------------------------------------------------------------ local requests

TEST(LocalRequest, ReservationsAndFinalize) {
    auto shared = make_request();
    LocalRequest local = LocalRequest::new_with_global(shared);
    TestMemoryDomain memory;
    TestTaskDomain tasks;

    local.try_reserve("memory", memory, 100);
    local.try_reserve("memory", memory, 100);  // the earlier reservation stands
    EXPECT_EQ(memory.asked, 1);
    EXPECT_EQ(local.reserved_resources().size(), 1u);
    EXPECT_EQ(local.required_domains().size(), 2u);  // duplicates kept
    local.try_reserve("task_slot", tasks);
    EXPECT_TRUE(local.blocked_domains().empty());

    ASSERT_TRUE(local.finalize_reservations(kNodeA));
    EXPECT_TRUE(local.required_domains().empty());
    {
        auto r = local.read_request();
        EXPECT_EQ(r->query_request_state_for_node(kNodeA), S::Resourced);
        EXPECT_EQ(r->query_required_resource_domains_for_node(kNodeA)->size(), 3u);
    }
    // A second finalize with nothing blocked records nothing new.
    ASSERT_TRUE(local.finalize_reservations(kNodeA));
    EXPECT_EQ(local.read_request()->node_updates()[0].second.history.size(), 2u);

    // A refusal and an answer without IResourceReservation both count as blocked.
    LocalRequest blocked = LocalRequest::new_with_global(make_request());
    memory.budget = 10;
    blocked.try_reserve("memory", memory, 100);
    memory.budget = 1000;
    memory.answer_without_reservation = true;
    blocked.try_reserve("other", memory, 1);
    tasks.free_slots = 0;
    blocked.try_reserve("task_slot", tasks);
    EXPECT_TRUE(blocked.reserved_resources().empty());
    EXPECT_EQ(blocked.blocked_domains(), (DomainList{IID_IHostMemoryLedgerDomain, IID_IHostMemoryLedgerDomain,
                                                     IID_ITaskExecutorDomain}));
    ASSERT_TRUE(blocked.finalize_reservations(kNodeB));
    EXPECT_EQ(blocked.read_request()->query_request_state_for_node(kNodeB), S::AwaitingResources);
    EXPECT_EQ(blocked.read_request()->query_blocked_resource_domains_for_node(kNodeB)->size(), 3u);

    // A held resource is kept only when offered.
    auto held = std::make_shared<TestReservation>();
    blocked.try_reserve("template", IID_IPlaceholderSource, held, false);
    EXPECT_EQ(blocked.blocked_domains().size(), 1u);
    blocked.try_reserve("template", IID_IPlaceholderSource, held, true);
    EXPECT_EQ(blocked.query_reserved_resource_by_tag("template"), held);

    // Finalizing on an Executing node fails and still empties the phase lists.
    LocalRequest executing = LocalRequest::new_with_global(make_request());
    ASSERT_TRUE(executing.write_request()->update_state_for_node(kNodeA, S::Resourced));
    ASSERT_TRUE(executing.write_request()->update_state_for_node(kNodeA, S::Executing));
    executing.try_reserve("memory", memory, 1);
    auto refused = executing.finalize_reservations(kNodeA);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid state transition: Executing -> AwaitingResources");
    EXPECT_TRUE(executing.required_domains().empty());
    EXPECT_TRUE(executing.blocked_domains().empty());
    EXPECT_EQ(executing.read_request()->query_blocked_resource_domains_for_node(kNodeA)->size(), 0u);
}

TEST(LocalRequest, ResourceListsByTagAndOrder) {
    LocalRequest local = LocalRequest::new_with_global(make_request());
    auto a = std::make_shared<TestReservation>();
    auto b = std::make_shared<TestReservation>();
    auto c = std::make_shared<TestReservation>();
    local.push_reserved_resource_tagged("memory", a);
    local.push_reserved_resource_tagged("memory", b);
    local.push_reserved_resource_tagged("task_slot", c);
    EXPECT_EQ(local.release_reserved_resource_by_tag("memory"), a);  // only the first
    EXPECT_EQ(local.query_reserved_resource_by_tag("memory"), b);
    EXPECT_EQ(local.release_reserved_resource_by_tag("nothing"), nullptr);
    EXPECT_EQ(local.pop_front_reserved_resource(), b);
    EXPECT_EQ(local.release_reserved_resources(), std::vector<std::shared_ptr<IResourceReservation>>{c});
    EXPECT_EQ(local.pop_front_reserved_resource(), nullptr);

    local.push_produced_resource(a);
    local.push_produced_resource(b);
    auto first = local.get_produced_resources();
    EXPECT_EQ(first, local.get_produced_resources());
    EXPECT_EQ(a.use_count(), 3);  // the test, the local request and the list handed out
    first.clear();
    EXPECT_EQ(local.release_produced_resources().size(), 2u);
    EXPECT_TRUE(local.produced_resources().empty());

    // A clone shares the request and the resources.
    local.push_reserved_resource_tagged("memory", a);
    LocalRequest clone = local;
    EXPECT_EQ(clone.request(), local.request());
    EXPECT_EQ(clone.query_reserved_resource_by_tag("memory"), a);
}

// The reserved and the produced resources agree with two lists of their own through reservations,
// productions and releases in any order, each kept in its order (the two share one array).
TEST(LocalRequest, ReservedAndProducedResourcesAgreeWithTwoListsInAnyOrder) {
    std::mt19937_64 random(41);
    const std::array<std::string_view, 2> tags = {"memory", "task_slot"};
    LocalRequest local = LocalRequest::new_with_global(make_request());
    std::vector<ResourceEntry> reserved;
    std::vector<std::shared_ptr<IResourceReservation>> produced;
    auto same = [](std::span<const ResourceEntry> entries, const std::vector<ResourceEntry>& model) {
        return std::ranges::equal(entries, model, [](const ResourceEntry& a, const ResourceEntry& b) {
            return a.tag == b.tag && a.resource == b.resource;
        });
    };
    for (std::size_t step = 0; step < 2000; ++step) {
        const std::string_view tag = tags[random() % tags.size()];
        switch (random() % 7) {
            case 0:
            case 1: {
                auto resource = std::make_shared<TestReservation>();
                local.push_reserved_resource_tagged(tag, resource);
                reserved.push_back(ResourceEntry{tag, resource});
                break;
            }
            case 2:
            case 3: {
                auto resource = std::make_shared<TestReservation>();
                local.push_produced_resource(resource);
                produced.push_back(resource);
                break;
            }
            case 4: {
                auto found =
                    std::ranges::find_if(reserved, [&](const ResourceEntry& e) { return e.tag == tag; });
                const auto expected = found == reserved.end() ? nullptr : found->resource;
                if (found != reserved.end()) reserved.erase(found);
                ASSERT_EQ(local.release_reserved_resource_by_tag(tag), expected) << "step " << step;
                break;
            }
            case 5: {
                const auto expected = reserved.empty() ? nullptr : reserved.front().resource;
                if (!reserved.empty()) reserved.erase(reserved.begin());
                ASSERT_EQ(local.pop_front_reserved_resource(), expected) << "step " << step;
                break;
            }
            default:
                if (random() % 2 == 0) {
                    local.drop_reserved_resources();
                    reserved.clear();
                } else {
                    ASSERT_EQ(local.release_produced_resources(), produced) << "step " << step;
                    produced.clear();
                }
                break;
        }
        ASSERT_TRUE(same(local.reserved_resources(), reserved)) << "step " << step;
        ASSERT_EQ(local.get_produced_resources(), produced) << "step " << step;
        for (const ResourceEntry& entry : local.produced_resources())
            ASSERT_FALSE(entry.tag) << "step " << step;
    }
}

TEST(LocalRequest, OrderKeyFieldsAndDebug) {
    auto shared = make_request(3, {48000.0, {1, 48000}});
    LocalRequest local = LocalRequest::new_with_global(shared);
    local.local_timestamp = Timestamp{2.9, kNanosecondTimebase};
    RequestOrderKey key = local.order_key();
    EXPECT_EQ(key.local_ns, 2);
    EXPECT_EQ(key.counter, 3u);
    EXPECT_EQ(key.global_ns, 1'000'000'000);
    EXPECT_EQ(key.request_id, shared->read()->request_id());
    EXPECT_EQ(key.debug(), "RequestOrderKey { local_ns: 2, counter: 3, global_ns: 1000000000, request_id: " +
                               key.request_id.display() + " }");
    // The conversion from a shared request is new_with_global.
    LocalRequest converted = shared;
    EXPECT_EQ(converted.order_key(), LocalRequest::new_with_global(shared).order_key());
    // The id and duration a local view answers without the lock are the request's, in a copy too.
    const LocalRequest copy = local;
    for (const LocalRequest* view : std::initializer_list<const LocalRequest*>{&local, &converted, &copy}) {
        EXPECT_EQ(view->request_id(), shared->read()->request_id());
        EXPECT_EQ(view->duration(), shared->read()->duration());
    }
}

// ------------------------------------------------------------------ request lists

TEST(RequestList, OrderByLocalTimeCounterGlobalTimeThenId) {
    RequestList list;
    // Same local time: counter decides, then global time.
    auto late_counter = make_request(5, {0.0, {1, 48000}});
    auto early_counter = make_request(1, {960.0, {1, 48000}});
    auto same_counter_later = make_request(1, {1920.0, {1, 48000}});
    auto earlier_local = make_request(9, {0.0, {1, 48000}});
    for (auto* r : {&late_counter, &early_counter, &same_counter_later}) {
        LocalRequest local = LocalRequest::new_with_global(*r);
        local.local_timestamp = Timestamp{100.0, {1, 48000}};
        list.insert(std::move(local));
    }
    LocalRequest first = LocalRequest::new_with_global(earlier_local);
    first.local_timestamp = Timestamp{0.0, {1, 48000}};
    list.insert(std::move(first));

    std::vector<SharedRequest> order;
    for (const auto& [key, local] : list.requests()) order.push_back(local.request());
    EXPECT_EQ(order,
              (std::vector<SharedRequest>{earlier_local, early_counter, same_counter_later, late_counter}));

    // Equal local time, counter and global time: the id bytes decide.
    RequestOrderKey a{0, 0, 0, RequestId{uuid_literal("00000000-0000-4000-8000-000000000001")}};
    RequestOrderKey b{0, 0, 0, RequestId{uuid_literal("00000000-0000-4000-8000-000000000002")}};
    EXPECT_LT(a, b);
}

TEST(RequestList, DigestsRemovalsAndStatus) {
    RequestList list;
    RequestListStatus seen = list.get_status({});
    EXPECT_EQ(seen.change, 0u);
    EXPECT_EQ(list.get_status(seen).change, 0u);

    auto r = make_request();
    const RequestId id = r->read()->request_id();
    list.insert(r);
    seen = list.get_status(seen);
    EXPECT_EQ(seen.change, 1u);
    EXPECT_EQ(list.get_status(seen).change, 0u);

    // The additions digest is SipHash-1-3 over the 16 id bytes.
    velmora::SipHasher13 expected;
    expected.write(id.bytes.data(), id.bytes.size());
    EXPECT_EQ(seen.added_requests_hash, expected.finish());

    // The same request again: one entry, but the digest moves.
    list.insert(r);
    EXPECT_EQ(list.requests().size(), 1u);
    seen = list.get_status(seen);
    EXPECT_EQ(seen.change, 1u);

    // Removing an unknown id changes nothing.
    EXPECT_FALSE(list.remove_request(RequestId::new_v4()));
    EXPECT_EQ(list.get_status(seen).change, 0u);

    auto removed = list.remove_request(id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->request(), r);
    EXPECT_TRUE(list.was_request_removed(id));
    EXPECT_FALSE(list.find_request(id));
    seen = list.get_status(seen);
    EXPECT_EQ(seen.change, 2u);

    // Re-inserting takes the id out of the removed set without touching the removals digest.
    list.insert(r);
    EXPECT_FALSE(list.was_request_removed(id));
    RequestListStatus after = list.get_status(seen);
    EXPECT_EQ(after.change, 1u);
    EXPECT_EQ(after.removed_requests_hash, seen.removed_requests_hash);

    // Both at once.
    auto other = make_request();
    list.insert(other);
    ASSERT_TRUE(list.remove_request(id));
    EXPECT_EQ(list.get_status(after).change, 3u);
}

TEST(RequestList, AdoptRemovalsAndWalks) {
    RequestList list;
    auto held = make_request();
    const RequestId held_id = held->read()->request_id();
    list.insert(held);
    RequestListStatus seen = list.get_status({});

    list.adopt_removals({held_id});  // still here: nothing
    EXPECT_FALSE(list.was_request_removed(held_id));
    EXPECT_EQ(list.get_status(seen).change, 0u);

    const RequestId foreign = RequestId::new_v4();
    list.adopt_removals({foreign});
    seen = list.get_status(seen);
    EXPECT_EQ(seen.change, 2u);
    list.adopt_removals({foreign});  // once only
    EXPECT_EQ(list.get_status(seen).change, 0u);
    EXPECT_TRUE(list.was_request_removed(foreign));

    // While the requests are out on a walk, finding and removing answer absent.
    auto taken = list.take_requests();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_FALSE(list.find_request(held_id));
    EXPECT_FALSE(list.remove_request(held_id));
    EXPECT_EQ(list.get_status(seen).change, 0u);

    // An insert during the walk is merged in when the walk comes back.
    auto during = make_request(1);
    list.insert(during);
    list.put_back_requests(std::move(taken));
    EXPECT_EQ(list.requests().size(), 2u);
    EXPECT_TRUE(list.find_request(held_id));
    EXPECT_TRUE(list.find_request(during->read()->request_id()));
}

// A released request is gone for this list's readers, but nothing tells a list that merged it to
// let it go until its removal is adopted.
TEST(RequestList, ReleaseLeavesTheRemovalToBeAdopted) {
    RequestList list;
    auto released = make_request();
    auto kept = make_request(1);
    const RequestId id = released->read()->request_id();
    list.insert(released);
    list.insert(kept);
    const std::uint64_t both = list.get_content_hash();
    RequestListStatus seen = list.get_status({});

    EXPECT_FALSE(list.release_request(RequestId::new_v4()));
    auto out = list.release_request(id);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->request(), released);
    EXPECT_FALSE(list.find_request(id));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.was_request_removed(id));
    EXPECT_EQ(list.removal_count(), 0u);
    EXPECT_EQ(list.get_status(seen).change, 0u);
    EXPECT_NE(list.get_content_hash(), both);

    list.adopt_removals({id});
    EXPECT_TRUE(list.was_request_removed(id));
    ASSERT_EQ(list.removals_since(0).size(), 1u);
    EXPECT_EQ(list.removals_since(0).front(), id);
    EXPECT_EQ(list.get_status(seen).change, 2u);
}

// Ids order as unsigned byte strings, byte 0 first: a difference in either half, at either end of
// it, and bytes past 0x7f (which a signed comparison would put first).
TEST(RequestId, OrdersBytewise) {
    struct Case {
        std::size_t at;
        std::uint8_t low;
        std::uint8_t high;
    };
    const Case cases[] = {
        {0, 0x00, 0x01}, {7, 0x7f, 0x80}, {8, 0x00, 0xff}, {15, 0x01, 0x02}, {3, 0x10, 0xf0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        RequestId low = RequestId::new_v4();
        RequestId high = low;
        low.bytes[c.at] = c.low;
        high.bytes[c.at] = c.high;
        // Later bytes that point the other way, in the same half and in the other, must not count.
        for (const std::size_t later : {c.at | 7u, std::size_t{15}}) {
            if (later == c.at) continue;
            low.bytes[later] = 0xff;
            high.bytes[later] = 0x00;
        }
        EXPECT_TRUE(low < high);
        EXPECT_TRUE(high > low);
        EXPECT_EQ(low <=> low, std::strong_ordering::equal);
    }
    std::mt19937_64 random(71);
    for (int i = 0; i < 1000; ++i) {
        RequestId a = RequestId::new_v4();
        RequestId b = a;
        b.bytes[random() % 16] = static_cast<std::uint8_t>(random());
        b.bytes[random() % 16] = static_cast<std::uint8_t>(random());
        const bool bytewise_less =
            std::lexicographical_compare(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
        EXPECT_EQ(a < b, bytewise_less);
        EXPECT_EQ(a == b, a.bytes == b.bytes);
    }
}

// The lists' id table against a plain map over a long run of mixed operations on a small pool of
// ids, so runs of neighbouring slots form, wrap round the end and close up again on erasure.
TEST(RequestIdTable, AgreesWithAMapOverManyInsertsAndErasures) {
    // Small pools keep the table a few slots long, where runs wrap round the end most often.
    for (const std::size_t pool_size : {std::size_t{7}, std::size_t{15}, std::size_t{200}}) {
        SCOPED_TRACE(pool_size);
        std::mt19937_64 random(66 + pool_size);
        std::vector<RequestId> pool;
        for (std::size_t i = 0; i < pool_size; ++i) pool.push_back(RequestId::new_v4());
        RequestIdTable<std::size_t> table;
        std::map<RequestId, std::size_t> expected;
        for (std::size_t step = 0; step < 40000; ++step) {
            const RequestId& id = pool[random() % pool.size()];
            const bool present = expected.contains(id);
            switch (random() % 3) {
                case 0:
                    ASSERT_EQ(table.insert(id, step), !present) << "step " << step;
                    expected.try_emplace(id, step);
                    break;
                case 1:
                    ASSERT_EQ(table.insert_or_assign(id, step), !present) << "step " << step;
                    expected[id] = step;
                    break;
                default:
                    ASSERT_EQ(table.erase(id), present) << "step " << step;
                    expected.erase(id);
                    break;
            }
            ASSERT_EQ(table.size(), expected.size());
            if (pool_size > 20 && step % 97 != 0) continue;  // the large pool is checked less often
            for (const RequestId& each : pool) {
                auto want = expected.find(each);
                const std::size_t* got = table.find(each);
                ASSERT_EQ(got != nullptr, want != expected.end()) << "step " << step;
                if (got) {
                    ASSERT_EQ(*got, want->second);
                }
            }
        }
    }
    EXPECT_FALSE(RequestIdTable<std::size_t>{}.contains(RequestId::new_v4()));
    EXPECT_FALSE(RequestIdTable<std::size_t>{}.erase(RequestId::new_v4()));
}

// Ids whose two halves XOR to the same word share their hash, so their tags and home slots agree:
// the table tells them apart by the ids themselves, in runs as long as the groups, against a map.
TEST(RequestIdTable, IdsSharingTheirHashAreToldApart) {
    std::mt19937_64 random(57);
    std::vector<RequestId> pool;
    for (std::size_t group = 0; group < 4; ++group) {
        std::array<std::uint8_t, 8> fold{};
        for (std::uint8_t& byte : fold) byte = static_cast<std::uint8_t>(random());
        for (std::size_t member = 0; member < 6; ++member) {
            RequestId id;
            for (std::size_t i = 0; i < 8; ++i) {
                id.bytes[i] = static_cast<std::uint8_t>(random());
                id.bytes[i + 8] = static_cast<std::uint8_t>(id.bytes[i] ^ fold[i]);
            }
            pool.push_back(id);
        }
    }
    RequestIdTable<std::size_t> table;
    std::map<RequestId, std::size_t> expected;
    for (std::size_t step = 0; step < 20000; ++step) {
        const RequestId& id = pool[random() % pool.size()];
        if (random() % 2 == 0) {
            ASSERT_EQ(table.insert_or_assign(id, step), !expected.contains(id)) << "step " << step;
            expected[id] = step;
        } else {
            ASSERT_EQ(table.erase(id), expected.erase(id) == 1) << "step " << step;
        }
        ASSERT_EQ(table.size(), expected.size());
        for (const RequestId& each : pool) {
            auto want = expected.find(each);
            const std::size_t* got = table.find(each);
            ASSERT_EQ(got != nullptr, want != expected.end()) << "step " << step;
            if (got) {
                ASSERT_EQ(*got, want->second) << "step " << step;
            }
        }
    }
}

// The flat map of a node's few pin identifiers against a map, over keys that differ in one byte
// only (either half), so a comparison of part of the key would be caught.
TEST(UuidFlatMap, AgreesWithAMapOverAddsAndErasures) {
    std::vector<Uuid> keys;
    for (const std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{15}}) {
        for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{2}}) {
            Uuid key{};
            key[at] = value;
            keys.push_back(key);
        }
    }
    keys.push_back(Uuid{});
    std::mt19937_64 random(43);
    UuidFlatMap<std::size_t> table;
    std::map<Uuid, std::size_t> expected;
    for (std::size_t step = 0; step < 4000; ++step) {
        const Uuid& key = keys[random() % keys.size()];
        if (random() % 3 != 0) {
            table[key] = step;
            expected[key] = step;
        } else {
            ASSERT_EQ(table.erase(key), expected.erase(key)) << "step " << step;
        }
        ASSERT_EQ(table.size(), expected.size());
        ASSERT_EQ(table.empty(), expected.empty());
        for (const Uuid& each : keys) {
            auto want = expected.find(each);
            auto got = std::as_const(table).find(each);
            ASSERT_EQ(got != table.end(), want != expected.end()) << "step " << step;
            if (got != table.end()) {
                ASSERT_EQ(got->second, want->second) << "step " << step;
            }
        }
    }
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(keys[0]), table.end());
    EXPECT_EQ(table[keys[0]], 0u);  // added afresh with a default value
}

// A table of growing values against a map: a value added after its id was taken out starts empty
// (nothing of the erased value, nor of one moved back over on erasure, is left in its slot), and
// for_each visits each id held, once, with its value.
// A second table takes the same steps through find_or_add telling whether it added, against a
// look with find first and find_or_add only for an id not there: it says so rightly, and its ids
// lie where the other's do (for_each visits them in the same order), as it grows only to add; eight
// ids fill a table of sixteen slots to the most it holds without growing.
TEST(RequestIdTable, FindOrAddStartsFreshAndForEachVisitsEveryId) {
    for (const std::size_t pool_size : {std::size_t{7}, std::size_t{8}, std::size_t{40}}) {
        SCOPED_TRACE(pool_size);
        std::mt19937_64 random(91 + pool_size);
        std::vector<RequestId> pool;
        for (std::size_t i = 0; i < pool_size; ++i) pool.push_back(RequestId::new_v4());
        RequestIdTable<std::vector<Uuid>> table;
        RequestIdTable<std::vector<Uuid>> told;
        std::map<RequestId, std::vector<Uuid>> expected;
        for (std::size_t step = 0; step < 5000; ++step) {
            const RequestId& id = pool[random() % pool.size()];
            if (random() % 3 != 0) {
                Uuid pin{};
                pin[0] = static_cast<std::uint8_t>(step);
                pin[1] = static_cast<std::uint8_t>(step >> 8);
                std::vector<Uuid>* found = table.find(id);
                (found != nullptr ? *found : table.find_or_add(id)).push_back(pin);
                bool added = false;
                told.find_or_add(id, added).push_back(pin);
                ASSERT_EQ(added, !expected.contains(id)) << "step " << step;
                expected[id].push_back(pin);
            } else {
                ASSERT_EQ(table.erase(id), expected.erase(id) == 1) << "step " << step;
                told.erase(id);
            }
            ASSERT_EQ(table.size(), expected.size());
            std::map<RequestId, std::vector<Uuid>> visited;
            std::vector<RequestId> order;
            table.for_each([&](const RequestId& each, std::vector<Uuid>& pins) {
                EXPECT_TRUE(visited.emplace(each, pins).second) << "visited twice, step " << step;
                order.push_back(each);
            });
            ASSERT_EQ(visited, expected) << "step " << step;
            std::vector<RequestId> told_order;
            told.for_each([&](const RequestId& each, std::vector<Uuid>& pins) {
                told_order.push_back(each);
                EXPECT_EQ(pins, expected[each]) << "step " << step;
            });
            ASSERT_EQ(told_order, order) << "step " << step;
        }
    }
}

// A live playback removes requests for as long as it runs. The list keeps a removal only while its
// request exists (and an id adopted without its request): over thousands of removals of requests
// that are then dropped it keeps a few, and still answers for every request that lives on, to a
// reader that last looked before all of them as well as to one that looks after each removal.
TEST(RequestList, RemovalsAreKeptOnlyWhileTheirRequestsLive) {
    RequestList list;
    const std::size_t slow = list.removal_count();
    std::vector<SharedRequest> living;
    auto remove_living = [&](SharedRequest request) {
        list.insert(request);
        ASSERT_TRUE(list.remove_request(request->read()->request_id()));
        living.push_back(std::move(request));
    };
    remove_living(make_request(1));
    remove_living(make_request(2));
    list.insert(living.front());  // taken back and removed again: reported at its latest removal
    ASSERT_TRUE(list.remove_request(living.front()->read()->request_id()));
    auto adopted = make_request(3);
    list.adopt_removals({{adopted->read()->request_id(), adopted}});
    living.push_back(std::move(adopted));
    const RequestId by_id_only = RequestId::new_v4();
    list.adopt_removals({by_id_only});

    std::size_t fast = list.removal_count();
    std::size_t most_kept = 0;
    for (std::uint64_t cycle = 0; cycle < 4000; ++cycle) {
        auto passing = make_request(100 + cycle);
        const RequestId id = passing->read()->request_id();
        list.insert(passing);
        if (cycle % 2 == 0) {
            ASSERT_TRUE(list.remove_request(id));
        } else {
            ASSERT_TRUE(list.release_request(id));
            list.adopt_removals({{id, passing}});
        }
        passing.reset();
        auto fresh = list.removals_since(fast);
        ASSERT_EQ(fresh.size(), 1u) << "cycle " << cycle;
        EXPECT_EQ(fresh.front(), id);
        fast = list.removal_count();
        most_kept = std::max(most_kept, list.kept_removal_count());
    }
    EXPECT_EQ(list.removal_count(), 4005u);
    EXPECT_LE(most_kept, 64u) << "what is kept follows the living requests, not the list's age";

    std::vector<RequestId> expected;
    for (const SharedRequest& request : living) expected.push_back(request->read()->request_id());
    expected.push_back(by_id_only);
    // The reader that saw none of them finds each living removal once (with those of the latest
    // short-lived requests, not yet forgotten).
    auto lagging = list.removals_since(slow);
    EXPECT_EQ(lagging.size(), list.kept_removal_count());
    for (const RequestId& id : expected) {
        EXPECT_EQ(std::count(lagging.begin(), lagging.end(), id), 1);
        EXPECT_TRUE(list.was_request_removed(id));
    }

    // Once the requests are gone their removals go too; the one adopted by id stays.
    const std::vector<RequestId> gone(expected.begin(), expected.end());
    living.clear();
    for (std::uint64_t cycle = 0; cycle < 64; ++cycle) {
        auto passing = make_request(10000 + cycle);
        list.insert(passing);
        ASSERT_TRUE(list.remove_request(passing->read()->request_id()));
    }
    for (const RequestId& id : gone) EXPECT_EQ(list.was_request_removed(id), id == by_id_only);
    EXPECT_LE(list.kept_removal_count(), 33u);
}

// The removed set against a plain set over a long run of inserts, removals, releases and adopted
// removals of a pool of living requests: an id answers removed from its removal until it is
// inserted again, through the sweeps of the kept removals, for a pool whose removed ids are few and
// one where they are many.
TEST(RequestList, RemovedIdsAgreeWithASetThroughReinsertsAndSweeps) {
    for (const std::size_t pool_size : {std::size_t{12}, std::size_t{400}}) {
        SCOPED_TRACE(pool_size);
        std::mt19937_64 random(17 + pool_size);
        std::vector<SharedRequest> pool;
        for (std::size_t i = 0; i < pool_size; ++i) pool.push_back(make_request(i));
        auto id_of = [&](std::size_t i) { return pool[i]->read()->request_id(); };
        RequestList list;
        std::set<RequestId> held;
        std::set<RequestId> removed;
        for (std::size_t step = 0; step < 20000; ++step) {
            const std::size_t at = random() % pool.size();
            const RequestId id = id_of(at);
            const bool here = held.contains(id);
            switch (random() % 4) {
                case 0:
                    list.insert(pool[at]);
                    held.insert(id);
                    removed.erase(id);
                    break;
                case 1:
                    ASSERT_EQ(list.remove_request(id).has_value(), here) << "step " << step;
                    if (here) removed.insert(id);
                    held.erase(id);
                    break;
                case 2:
                    ASSERT_EQ(list.release_request(id).has_value(), here) << "step " << step;
                    held.erase(id);
                    break;
                default:
                    list.adopt_removals({{id, pool[at]}});
                    if (!here) removed.insert(id);
                    break;
            }
            ASSERT_EQ(list.was_request_removed(id), removed.contains(id)) << "step " << step;
            if (step % 101 != 0) continue;
            for (std::size_t i = 0; i < pool.size(); ++i)
                ASSERT_EQ(list.was_request_removed(id_of(i)), removed.contains(id_of(i))) << "step " << step;
        }
    }
}

// Entries inserted while a walk holds the others come back in key order among them: before, between
// and after the taken ones, and one of equal key replaces the taken entry (its marks gone with it).
TEST(RequestList, EntriesKeepKeyOrderAndLetTakenRequestsGoWhereverTheyLeave) {
    // Most requests join at the back and leave from the front, as in playback; some join at the
    // front, leave from the middle or the back, or are released; a walk sometimes takes them all.
    RequestList list;
    std::map<std::uint64_t, SharedRequest> model;
    std::vector<std::weak_ptr<RwLocked<Request>>> gone;
    std::uint64_t back = 1'000'000;
    std::uint64_t front = 999'999;
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(seed >> 33);
    };
    for (int step = 0; step < 6000; ++step) {
        const std::uint32_t roll = next() % 100;
        if (model.size() < 3 || roll < 45) {
            const std::uint64_t counter = roll % 9 == 0 ? front-- : back++;
            auto request = make_request(counter);
            list.insert(request);
            model.emplace(counter, std::move(request));
        } else if (roll < 97) {
            auto at = model.begin();
            if (roll >= 85) std::advance(at, static_cast<std::ptrdiff_t>(next() % model.size()));
            const RequestId id = at->second->read()->request_id();
            gone.push_back(at->second);
            model.erase(at);
            if (roll % 2 == 0) {
                ASSERT_TRUE(list.remove_request(id)) << step;
            } else {
                ASSERT_TRUE(list.release_request(id)) << step;
            }
        } else {
            list.put_back_requests(list.take_requests());
        }
        ASSERT_EQ(list.requests().size(), model.size()) << step;
        auto expected = model.begin();
        for (const auto& [key, local] : list.requests()) {
            ASSERT_EQ(key.counter, expected->first) << step;
            ASSERT_EQ(local.request(), expected->second) << step;
            ++expected;
        }
        // Each entry is found by its id wherever the steps moved it.
        for (const auto& [counter, request] : model) {
            const LocalRequest* found = list.find_request(request->read()->request_id());
            ASSERT_NE(found, nullptr) << step;
            ASSERT_EQ(found->request(), request) << step;
        }
        for (const auto& request : gone) ASSERT_TRUE(request.expired()) << step;
        gone.clear();
    }
}

// Inserts and releases at either end, in the middle and of ids held already keep the entries in
// key order, each found where it is.
TEST(RequestList, InsertsAndReleasesAnywhereAgreeWithASortedSet) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> inserts;  // counters; a repeat inserts the same request again
        std::vector<std::uint64_t> releases;
    };
    const std::vector<Case> cases = {
        {"ascending, oldest leaves", {1, 2, 3, 4, 5}, {1, 2}},
        {"descending, newest leaves", {5, 4, 3, 2, 1}, {5, 4}},
        {"into the middle", {10, 50, 30, 20, 40, 35, 11, 49}, {30, 11, 49}},
        {"repeats at both ends and inside", {3, 1, 2, 3, 1, 2, 4}, {2, 7, 4}},
        {"a single entry", {8, 8}, {8, 8}},
        {"released from the back then joined after", {1, 2, 3}, {3}},
        {"a full array with one spent slot in front grows", {1, 2, 3, 4, 5, 6, 7, 8}, {1}},
        {"a full array with half its slots spent moves to the front", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RequestList list;
        std::map<std::uint64_t, SharedRequest> made;
        std::set<std::uint64_t> model;
        for (std::uint64_t counter : k.inserts) {
            auto [at, fresh] = made.try_emplace(counter, nullptr);
            if (fresh) at->second = make_request(counter);
            list.insert(at->second);
            model.insert(counter);
        }
        for (std::uint64_t counter : k.releases) {
            auto at = made.find(counter);
            const RequestId id = at != made.end() ? at->second->read()->request_id() : RequestId::new_v4();
            EXPECT_EQ(list.release_request(id).has_value(), model.erase(counter) == 1) << counter;
        }
        // One more at the back after the releases.
        auto last = make_request(1000);
        list.insert(last);
        made.emplace(1000, last);
        model.insert(1000);
        std::vector<std::uint64_t> order;
        for (const auto& [key, local] : list.requests()) order.push_back(key.counter);
        EXPECT_EQ(order, std::vector<std::uint64_t>(model.begin(), model.end()));
        EXPECT_EQ(list.size(), model.size());
        for (std::uint64_t counter : model) {
            const LocalRequest* found = list.find_request(made.at(counter)->read()->request_id());
            ASSERT_NE(found, nullptr) << counter;
            EXPECT_EQ(found->request(), made.at(counter)) << counter;
        }
    }
}

TEST(RequestList, InsertsDuringAWalkMergeInKeyOrder) {
    std::vector<SharedRequest> requests;
    for (std::uint64_t counter = 0; counter < 7; ++counter) requests.push_back(make_request(counter));
    RequestList list;
    for (std::uint64_t counter : {1u, 3u, 5u}) list.insert(requests[counter]);
    auto taken = list.take_requests();
    for (ExecutorMarks& marks : taken.all_marks()) marks.completed = true;
    for (std::uint64_t counter : {6u, 0u, 3u, 2u}) list.insert(requests[counter]);
    list.put_back_requests(std::move(taken));

    std::vector<std::uint64_t> counters;
    std::vector<bool> marked;
    for (std::size_t at = 0; at < list.requests().size(); ++at) {
        counters.push_back(list.requests().begin()[at].first.counter);
        marked.push_back(list.requests().marks(at).completed);
    }
    EXPECT_EQ(counters, (std::vector<std::uint64_t>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(marked, (std::vector<bool>{false, true, false, false, true, false}));
    EXPECT_EQ(list.size(), 6u);
    for (const SharedRequest& request : {requests[0], requests[3], requests[5]}) {
        const RequestId id = request->read()->request_id();
        ASSERT_TRUE(list.find_request(id));
        EXPECT_EQ(list.find_request(id)->request(), request);
    }
    EXPECT_FALSE(list.find_request(requests[4]->read()->request_id()));

    // Removing from the middle keeps the rest found and in order.
    ASSERT_TRUE(list.remove_request(requests[2]->read()->request_id()));
    counters.clear();
    for (const auto& [key, local] : list.requests()) counters.push_back(key.counter);
    EXPECT_EQ(counters, (std::vector<std::uint64_t>{0, 1, 3, 5, 6}));
    EXPECT_TRUE(list.find_request(requests[6]->read()->request_id()));
}

// Once a walk's entries are back, a list ends as a twin that never let them out and took the same
// inserts, removals, releases and hashes: a request inserted again while its entry is out and then
// taken out (on its own or in a batch, and also when inserted once more after) stays out, and a
// hash asked meanwhile, which answers for the list as it then is, is not kept past the walk. The
// two agree on the entries in order, their finds, the removals kept and reported, the removed set,
// the digests and the content hash, then through a removal of every request one by one.
TEST(RequestList, AWalkEndsAsIfItsEntriesHadStayed) {
    enum class Op { Insert, Remove, Release, RemoveBatch, Hash };
    struct Step {
        Op op;
        std::string names;  // the requests, by letter
    };
    struct Case {
        const char* name;
        bool hashed_before;
        std::vector<Step> during;
    };
    // Held before the walk: a, b, c; new ones sort before them (f), among them (n) and after (z).
    const std::vector<Case> cases = {
        {"inserted again and removed", false, {{Op::Insert, "a"}, {Op::Remove, "a"}}},
        {"inserted again and released", false, {{Op::Insert, "b"}, {Op::Release, "b"}}},
        {"inserted again and removed in a batch with a new one",
         true,
         {{Op::Insert, "cn"}, {Op::RemoveBatch, "nc"}}},
        {"inserted again, removed and inserted again",
         false,
         {{Op::Insert, "a"}, {Op::Remove, "a"}, {Op::Insert, "a"}}},
        {"inserted again beside new ones, removed", false, {{Op::Insert, "zfa"}, {Op::Remove, "a"}}},
        {"inserted again, released, new ones after",
         false,
         {{Op::Insert, "c"}, {Op::Release, "c"}, {Op::Insert, "z"}}},
        {"a new one inserted and removed", false, {{Op::Insert, "n"}, {Op::Remove, "n"}}},
        {"hashed", false, {{Op::Hash, ""}}},
        {"hashed before and during", true, {{Op::Hash, ""}}},
        {"hashed after an insert", true, {{Op::Insert, "n"}, {Op::Hash, ""}}},
        {"hashed after one inserted again was removed",
         false,
         {{Op::Insert, "b"}, {Op::Remove, "b"}, {Op::Hash, ""}}},
        {"hashed, then an insert", false, {{Op::Hash, ""}, {Op::Insert, "z"}}},
    };
    const std::string held = "abc";
    const std::map<char, std::uint64_t> counters = {{'f', 0}, {'a', 1}, {'b', 3},
                                                    {'n', 4}, {'c', 5}, {'z', 9}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::map<char, SharedRequest> requests;
        for (const auto& [name, counter] : counters) requests.emplace(name, make_request(counter));
        auto id_of = [&](char name) { return requests.at(name)->read()->request_id(); };
        RequestList walked;
        RequestList stayed;
        for (char name : held) {
            walked.insert(requests.at(name));
            stayed.insert(requests.at(name));
        }
        if (k.hashed_before) {
            (void)walked.get_content_hash();
            (void)stayed.get_content_hash();
        }
        RequestList::Requests taken = walked.take_requests();
        for (const Step& step : k.during) {
            std::vector<RequestId> ids;
            for (char name : step.names) ids.push_back(id_of(name));
            switch (step.op) {
                case Op::Insert:
                    for (char name : step.names) {
                        walked.insert(requests.at(name));
                        stayed.insert(requests.at(name));
                    }
                    break;
                case Op::Remove:
                case Op::Release:
                    for (const RequestId& id : ids) {
                        const bool removing = step.op == Op::Remove;
                        const auto out = removing ? walked.remove_request(id) : walked.release_request(id);
                        const auto twin = removing ? stayed.remove_request(id) : stayed.release_request(id);
                        ASSERT_EQ(out.has_value(), twin.has_value());
                    }
                    break;
                case Op::RemoveBatch:
                    walked.remove_requests(ids);
                    stayed.remove_requests(ids);
                    break;
                case Op::Hash: (void)walked.get_content_hash(); break;
            }
        }
        walked.put_back_requests(std::move(taken));

        auto expect_same = [&](const char* when) {
            SCOPED_TRACE(when);
            std::vector<RequestId> in_walked;
            std::vector<RequestId> in_stayed;
            for (const auto& [key, local] : walked.requests()) in_walked.push_back(key.request_id);
            for (const auto& [key, local] : stayed.requests()) in_stayed.push_back(key.request_id);
            EXPECT_EQ(in_walked, in_stayed);
            EXPECT_EQ(walked.size(), stayed.size());
            for (const auto& [name, request] : requests) {
                const LocalRequest* found = walked.find_request(id_of(name));
                EXPECT_EQ(found != nullptr, stayed.find_request(id_of(name)) != nullptr) << name;
                if (found != nullptr) {
                    EXPECT_EQ(found->request(), request) << name;
                }
                EXPECT_EQ(walked.was_request_removed(id_of(name)), stayed.was_request_removed(id_of(name)))
                    << name;
            }
            const auto reported = walked.removals_since(0);
            const auto expected = stayed.removals_since(0);
            EXPECT_EQ(std::vector<RequestId>(reported.begin(), reported.end()),
                      std::vector<RequestId>(expected.begin(), expected.end()));
            EXPECT_EQ(walked.removal_count(), stayed.removal_count());
            EXPECT_EQ(walked.get_status({}), stayed.get_status({}));
            const std::uint64_t hash = stayed.get_content_hash();
            if (const auto cached = walked.cached_content_hash()) {
                EXPECT_EQ(*cached, hash) << "kept";
            }
            EXPECT_EQ(walked.get_content_hash(), hash);
        };
        expect_same("put back");
        for (const auto& [name, request] : requests) {
            ASSERT_EQ(walked.remove_request(id_of(name)).has_value(),
                      stayed.remove_request(id_of(name)).has_value())
                << name;
            expect_same("removed one by one");
        }
    }
}

// The executor's marks stay with a list entry through a walk, and a copy into another node's list
// starts without them: that node has seen nothing of its own state for the request yet.
// The searches by id read the entries' id tags, a removal first near where the last one was: an
// entry is found wherever it lies, in lists shorter and longer than that nearby stretch and about
// the length past which the index is asked instead, with spent slots in front of the entries or
// none; a removal found near the last one, before it or after it, takes out the entry named and
// no other.
TEST(RequestList, EverySearchByIdFindsItsEntryWhereverItLies) {
    for (const std::size_t length : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 13u, 16u, 17u, 31u, 32u, 33u, 40u}) {
        for (const std::size_t spent : {0u, 1u, 5u}) {
            SCOPED_TRACE(::testing::Message() << length << " entries, " << spent << " spent in front");
            RequestList list;
            std::vector<SharedRequest> made;
            std::vector<RequestId> ids;
            for (std::size_t i = 0; i < spent + length; ++i) {
                made.push_back(make_request(i));
                ids.push_back(made.back()->read()->request_id());
                list.insert(made.back());
            }
            for (std::size_t i = 0; i < spent; ++i) ASSERT_TRUE(list.release_request(ids[i]));
            made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(spent));
            ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(spent));
            auto expect_held = [&](const std::vector<bool>& held) {
                std::vector<RequestId> order;
                for (const auto& [key, local] : list.requests()) order.push_back(key.request_id);
                std::vector<RequestId> expected;
                for (std::size_t i = 0; i < length; ++i) {
                    const LocalRequest* found = list.find_request(ids[i]);
                    if (!held[i]) {
                        EXPECT_EQ(found, nullptr) << i;
                        continue;
                    }
                    expected.push_back(ids[i]);
                    ASSERT_NE(found, nullptr) << i;
                    EXPECT_EQ(found->request(), made[i]) << i;
                }
                EXPECT_EQ(order, expected);
                EXPECT_EQ(list.find_request(RequestId::new_v4()), nullptr);
            };
            std::vector<bool> held(length, true);
            expect_held(held);

            // Every other entry from the back, in one call: each removal lies before the last one.
            std::vector<RequestId> batch;
            for (std::size_t i = length; i-- > 0;) {
                if (i % 2 == 1) continue;
                batch.push_back(ids[i]);
                held[i] = false;
            }
            list.remove_requests(batch);
            expect_held(held);
            for (const RequestId& id : batch) EXPECT_TRUE(list.was_request_removed(id));
            // The rest, one by one from the front, then an id already gone.
            for (std::size_t i = 1; i < length; i += 2) {
                ASSERT_TRUE(list.remove_request(ids[i])) << i;
                held[i] = false;
                expect_held(held);
            }
            EXPECT_FALSE(list.remove_request(ids[0]));
            EXPECT_EQ(list.size(), 0u);
        }
    }
}

TEST(RequestList, ExecutorMarksSurviveAWalkButNotACopy) {
    RequestList list;
    auto request = make_request();
    const RequestId id = request->read()->request_id();
    list.insert(request);
    auto taken = list.take_requests();
    taken.marks(0).past_reserve = true;
    taken.marks(0).completed = true;
    list.put_back_requests(std::move(taken));
    ASSERT_TRUE(list.find_request(id));
    EXPECT_TRUE(list.requests().marks(0).past_reserve);
    EXPECT_TRUE(list.requests().marks(0).completed);

    RequestList other;
    other.insert(*list.find_request(id));
    ASSERT_TRUE(other.find_request(id));
    EXPECT_FALSE(other.requests().marks(0).past_reserve);
    EXPECT_FALSE(other.requests().marks(0).completed);
    RequestList::Requests copied = list.requests();
    EXPECT_FALSE(copied.marks(0).completed);
    ExecutorMarks assigned;
    assigned = list.requests().marks(0);
    EXPECT_FALSE(assigned.completed);
}

// Each entry's marks stay with it, against a map by id, through inserts at either end and in the
// middle (the spent front slots reused and reclaimed), releases anywhere, and walks that take the
// entries out and merge them back with entries inserted meanwhile (which come in unmarked, also
// over a taken twin), in key order.
TEST(RequestList, MarksFollowTheirEntriesThroughInsertsReleasesAndWalks) {
    std::mt19937_64 random(29);
    RequestList list;
    std::vector<SharedRequest> requests;
    for (std::uint64_t i = 0; i < 40; ++i) requests.push_back(make_request(i));
    std::map<RequestId, std::uint8_t> expected;  // the id's marks as bits
    auto bits_of = [](const ExecutorMarks& marks) {
        return static_cast<std::uint8_t>((marks.past_initial ? 1 : 0) | (marks.past_reserve ? 2 : 0) |
                                         (marks.completed ? 4 : 0) | (marks.unreserved ? 8 : 0));
    };
    auto set_bits = [](ExecutorMarks& marks, std::uint8_t bits) {
        marks.past_initial = (bits & 1) != 0;
        marks.past_reserve = (bits & 2) != 0;
        marks.completed = (bits & 4) != 0;
        marks.unreserved = (bits & 8) != 0;
    };
    auto check = [&](const RequestList::Requests& entries, std::size_t step) {
        ASSERT_EQ(entries.size(), expected.size()) << "step " << step;
        for (std::size_t at = 0; at < entries.size(); ++at) {
            const RequestId& id = entries.begin()[at].first.request_id;
            ASSERT_TRUE(expected.contains(id)) << "step " << step;
            ASSERT_EQ(bits_of(entries.marks(at)), expected[id]) << "step " << step << " at " << at;
            if (at > 0) {
                ASSERT_LT(entries.begin()[at - 1].first, entries.begin()[at].first) << "step " << step;
            }
        }
    };
    for (std::size_t step = 0; step < 3000; ++step) {
        const SharedRequest& request = requests[random() % requests.size()];
        const RequestId id = request->read()->request_id();
        switch (random() % 3) {
            case 0:
                list.insert(request);
                expected.try_emplace(id, 0);
                break;
            case 1:
                ASSERT_EQ(list.release_request(id).has_value(), expected.erase(id) == 1) << "step " << step;
                break;
            default: {
                RequestList::Requests taken = list.take_requests();
                for (std::size_t at = 0; at < taken.size(); ++at) {
                    const auto bits = static_cast<std::uint8_t>(random() % 16);
                    set_bits(taken.marks(at), bits);
                    expected[taken.begin()[at].first.request_id] = bits;
                }
                // Inserted during the walk: new ones and a twin of a taken one, all unmarked; in
                // every other walk only ones after all it took.
                std::size_t first = 0;
                if (random() % 2 == 0 && !taken.empty()) first = taken.end()[-1].first.counter + 1;
                for (int n = 0; n < 2 && first < requests.size(); ++n) {
                    const SharedRequest& inserted = requests[first + random() % (requests.size() - first)];
                    list.insert(inserted);
                    expected[inserted->read()->request_id()] = 0;
                }
                list.put_back_requests(std::move(taken));
                break;
            }
        }
        check(list.requests(), step);
    }
}

// Removing several requests at once leaves a list as removing them one by one does, against a
// twin list of look-alike requests (same counters, times and lengths; other ids) put through the
// same steps one removal at a time: the entries in key order with their marks, the removals kept
// and reported, the removed set, the removals digest (over the twin's ids in the order its
// removals went) and the content hash. The batches take the oldest in order, the oldest in reverse,
// entries scattered anywhere, every entry, more than the batch's room at once, ids not held and
// repeats, and entries that are out on a walk; inserts and walks come between them, and the lists
// hold the last reference to some of their requests, which their removals let go.
TEST(RequestList, RemovingSeveralAtOnceAgreesWithRemovingThemOneByOne) {
    std::mt19937_64 random(41);
    struct Twin {
        std::vector<SharedRequest> pool;  // empty where the test let the request go
        std::vector<RequestId> ids;
        std::map<RequestId, std::size_t> index;
        RequestList list;
    };
    Twin one;    // one removal at a time
    Twin batch;  // remove_requests
    velmora::SipHasher13 batch_digest;
    auto add_request = [&] {
        const std::size_t i = one.pool.size();
        const Timestamp start{static_cast<double>(i % 7) * 480.0, {1, 48000}};
        for (Twin* twin : {&one, &batch}) {
            twin->pool.push_back(make_request(i, start, 480 + i % 3));
            twin->ids.push_back(twin->pool.back()->read()->request_id());
            twin->index.emplace(twin->ids.back(), i);
        }
    };
    auto held = [&] {
        std::vector<std::size_t> out;
        for (const auto& [key, local] : one.list.requests()) out.push_back(one.index.at(key.request_id));
        return out;
    };
    // Which entries (pool indices) a batch takes, and in what order.
    using Pick = std::vector<std::size_t> (*)(const std::vector<std::size_t>&, std::mt19937_64&, std::size_t);
    const std::vector<std::pair<const char*, Pick>> picks = {
        {"the oldest in order",
         [](const std::vector<std::size_t>& now, std::mt19937_64& r, std::size_t) {
             return std::vector<std::size_t>(
                 now.begin(), now.begin() + static_cast<std::ptrdiff_t>(r() % (now.size() + 1)));
         }},
        {"the oldest in reverse",
         [](const std::vector<std::size_t>& now, std::mt19937_64& r, std::size_t) {
             std::vector<std::size_t> out(now.begin(),
                                          now.begin() + static_cast<std::ptrdiff_t>(r() % (now.size() + 1)));
             std::reverse(out.begin(), out.end());
             return out;
         }},
        {"scattered",
         [](const std::vector<std::size_t>& now, std::mt19937_64& r, std::size_t) {
             std::vector<std::size_t> out;
             for (std::size_t i : now)
                 if (r() % 3 == 0) out.push_back(i);
             std::shuffle(out.begin(), out.end(), r);
             return out;
         }},
        {"all of them, newest first",
         [](const std::vector<std::size_t>& now, std::mt19937_64&, std::size_t) {
             return std::vector<std::size_t>(now.rbegin(), now.rend());
         }},
        {"ids not held and repeats among them",
         [](const std::vector<std::size_t>& now, std::mt19937_64& r, std::size_t pool_size) {
             std::vector<std::size_t> out;
             for (int n = 0; n < 12; ++n) {
                 out.push_back(r() % 2 == 0 && !now.empty() ? now[r() % now.size()] : r() % pool_size);
             }
             return out;
         }},
    };
    for (int i = 0; i < 8; ++i) add_request();
    for (std::size_t step = 0; step < 2500; ++step) {
        const std::uint64_t roll = random() % 10;
        if (roll < 4) {
            // A few more, some new and some again; the list can grow past a batch's room.
            for (std::uint64_t n = random() % 6; n > 0; --n) {
                if (random() % 3 == 0) add_request();
                const std::size_t i = random() % one.pool.size();
                if (!one.pool[i]) continue;
                one.list.insert(one.pool[i]);
                batch.list.insert(batch.pool[i]);
            }
        } else if (roll == 4) {
            // The test lets a held request go: the lists hold it alone now.
            const std::vector<std::size_t> now = held();
            if (now.empty()) continue;
            const std::size_t i = now[random() % now.size()];
            one.pool[i].reset();
            batch.pool[i].reset();
        } else {
            const auto& [name, pick] = picks[random() % picks.size()];
            SCOPED_TRACE(name);
            // Some batches run during a walk, whose entries stay out of reach, with entries inserted
            // meanwhile among those taken.
            const bool walking = roll == 9;
            // The content hash is cached before, so a batch that leaves it standing shows.
            (void)batch.list.get_content_hash();
            std::optional<RequestList::Requests> taken_one;
            std::optional<RequestList::Requests> taken_batch;
            if (walking) {
                taken_one = one.list.take_requests();
                taken_batch = batch.list.take_requests();
                for (std::size_t at = 0; at < taken_one->size(); ++at) {
                    const bool mark = random() % 2 == 0;
                    taken_one->marks(at).completed = mark;
                    taken_batch->marks(at).completed = mark;
                }
            }
            std::vector<std::size_t> out_on_walk;
            if (walking) {
                for (const auto& [key, local] : *taken_one)
                    out_on_walk.push_back(one.index.at(key.request_id));
                // Ones not out on the walk (a twin of a taken entry is no removal to try here).
                for (int n = 0; n < 3; ++n) {
                    const std::size_t i = random() % one.pool.size();
                    if (!one.pool[i] || std::ranges::find(out_on_walk, i) != out_on_walk.end()) continue;
                    one.list.insert(one.pool[i]);
                    batch.list.insert(batch.pool[i]);
                }
            }
            std::vector<std::size_t> chosen = held();
            chosen.insert(chosen.end(), out_on_walk.begin(), out_on_walk.end());
            chosen = pick(chosen, random, one.pool.size());
            std::vector<RequestId> ids;
            for (std::size_t i : chosen) {
                if (one.list.remove_request(one.ids[i])) {
                    batch_digest.write(batch.ids[i].bytes.data(), batch.ids[i].bytes.size());
                }
                ids.push_back(batch.ids[i]);
            }
            batch.list.remove_requests(ids);
            if (walking) {
                one.list.put_back_requests(std::move(*taken_one));
                batch.list.put_back_requests(std::move(*taken_batch));
            }
        }

        // The twins agree, entry by entry and removal by removal.
        const RequestList::Requests& a = one.list.requests();
        const RequestList::Requests& b = batch.list.requests();
        ASSERT_EQ(a.size(), b.size()) << "step " << step;
        ASSERT_EQ(one.list.size(), batch.list.size()) << "step " << step;
        for (std::size_t at = 0; at < a.size(); ++at) {
            const std::size_t i = one.index.at(a.begin()[at].first.request_id);
            ASSERT_EQ(batch.index.at(b.begin()[at].first.request_id), i) << "step " << step << " at " << at;
            ASSERT_EQ(a.marks(at).completed, b.marks(at).completed) << "step " << step << " at " << at;
            ASSERT_EQ(batch.list.find_request(batch.ids[i]), &b.begin()[at].second) << "step " << step;
        }
        ASSERT_EQ(one.list.removal_count(), batch.list.removal_count()) << "step " << step;
        ASSERT_EQ(one.list.kept_removal_count(), batch.list.kept_removal_count()) << "step " << step;
        for (const std::size_t from : {std::size_t{0}, one.list.removal_count() / 2}) {
            std::vector<std::size_t> reported_one;
            std::vector<std::size_t> reported_batch;
            for (const RequestId& id : one.list.removals_since(from))
                reported_one.push_back(one.index.at(id));
            for (const RequestId& id : batch.list.removals_since(from))
                reported_batch.push_back(batch.index.at(id));
            ASSERT_EQ(reported_one, reported_batch) << "step " << step << " from " << from;
        }
        for (std::size_t i = 0; i < one.ids.size(); ++i) {
            ASSERT_EQ(one.list.was_request_removed(one.ids[i]), batch.list.was_request_removed(batch.ids[i]))
                << "step " << step << " request " << i;
        }
        ASSERT_EQ(batch.list.get_status({}).removed_requests_hash,
                  batch.list.removal_count() == 0 ? 0 : batch_digest.finish())
            << "step " << step;
        RequestList fresh;
        for (const auto& [key, local] : b) fresh.insert(local.request());
        ASSERT_EQ(batch.list.get_content_hash(), fresh.get_content_hash()) << "step " << step;
    }
}

TEST(RequestList, ContentHashFollowsGlobalRequestsOnly) {
    RequestList empty;
    EXPECT_EQ(empty.get_content_hash(), XXH3_64bits(nullptr, 0));

    auto a = make_request(1, {480.0, {1, 48000}}, 480);
    auto b = make_request(2, {960.0, {1, 48000}}, 480);
    RequestList one, two;
    for (auto& r : {a, b}) {
        LocalRequest l1 = LocalRequest::new_with_global(r);
        LocalRequest l2 = LocalRequest::new_with_global(r);
        l2.local_timestamp = Timestamp{l1.local_timestamp.samples + 10.0, {1, 48000}};
        one.insert(std::move(l1));
        two.insert(std::move(l2));
    }
    const std::uint64_t h = one.get_content_hash();
    EXPECT_EQ(h, two.get_content_hash());
    EXPECT_EQ(h, one.get_content_hash());  // cached
    ASSERT_TRUE(one.remove_request(a->read()->request_id()));
    EXPECT_NE(one.get_content_hash(), h);
}

// The hash is XXH3-64 of the entries in key order, each its id's 16 bytes, then its global time in
// microseconds and its duration as little-endian words; a time before zero and a length past 32
// bits show every byte of the words in place.
TEST(RequestList, ContentHashIsOfIdTimeAndLengthBytesInKeyOrder) {
    auto late = make_request(2, {96000.0, {1, 48000}}, (std::uint64_t{1} << 40) + 7);
    auto early = make_request(1, {-4800.5, {1, 48000}}, 480);
    RequestList list;
    list.insert(late);
    list.insert(early);
    std::vector<std::uint8_t> bytes;
    for (const auto& [key, local] : list.requests()) {
        const RequestId& id = key.request_id;
        bytes.insert(bytes.end(), id.bytes.begin(), id.bytes.end());
        const auto micros = static_cast<std::uint64_t>(local.local_timestamp.microseconds());
        for (const std::uint64_t word : {micros, local.duration()}) {
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16),
              std::vector<std::uint8_t>(early->read()->request_id().bytes.begin(),
                                        early->read()->request_id().bytes.end()))
        << "key order";
    EXPECT_EQ(list.get_content_hash(), XXH3_64bits(bytes.data(), bytes.size()));
}

TEST(RequestList, SharedLedgerIsReplaceable) {
    RequestList a, b;
    EXPECT_NE(a.shared_ledger(), b.shared_ledger());
    b.set_shared_ledger(a.shared_ledger());
    a.shared_ledger()->write()->begin_pass();
    EXPECT_TRUE(b.shared_ledger()->read()->pass_open());
}

// The two ordering invariants stop the program in checked builds.
TEST(RequestListDeathTest, CheckedBuildsStopOnChangedOrderingFields) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    auto reinsert_moved = [] {
        RequestList list;
        LocalRequest local = LocalRequest::new_with_global(make_request());
        LocalRequest moved = local;
        moved.local_timestamp = Timestamp{100.0, {1, 48000}};
        list.insert(local);
        list.insert(moved);
    };
    // Another list's entry merged under the key of a different one.
    auto insert_under_another_key = [] {
        RequestList source;
        source.insert(make_request(1));
        source.insert(make_request(2));
        RequestList list;
        list.insert(source.requests().begin()->first, source.requests().begin()[1].second);
    };
    auto mutate_during_walk = [] {
        RequestList list;
        list.insert(make_request());
        auto taken = list.take_requests();
        taken.begin()->second.local_timestamp = Timestamp{5.0, {1, 48000}};
        list.put_back_requests(std::move(taken));
    };
    EXPECT_DEATH(reinsert_moved(), "request id [0-9a-f-]+ re-inserted with different ordering fields");
    EXPECT_DEATH(insert_under_another_key(), "request [0-9a-f-]+ inserted under a key not its own");
    EXPECT_DEATH(
        mutate_during_walk(),
        "request ordering fields mutated during a walk \\(key RequestOrderKey \\{ local_ns: 0, counter: 0");
    unsetenv("KESTREL_PLAYER_CHECKED");
}

// Readers under the shared lock while writers insert, remove, adopt and walk: the list's order,
// index and removals stay consistent (run under ThreadSanitizer for the lock discipline).
TEST(RequestList, ConcurrentReadersAndWriters) {
    SharedRequestList shared = RequestList::new_shared();
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> inconsistencies{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            RequestListStatus seen;
            while (!done.load()) {
                // A pause between reads: the shared mutex may prefer readers, and the writer must
                // get its turn.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                auto list = shared->read();
                seen = list->get_status(seen);
                RequestOrderKey previous{};
                bool first = true;
                for (const auto& [key, local] : list->requests()) {
                    if (!first && !(previous < key)) ++inconsistencies;
                    if (!list->find_request(key.request_id)) ++inconsistencies;
                    if (list->was_request_removed(key.request_id)) ++inconsistencies;
                    previous = key;
                    first = false;
                }
            }
        });
    }
    std::vector<RequestId> ids;
    for (int i = 0; i < kRounds; ++i) {
        auto r =
            make_request(static_cast<std::uint64_t>(i), {static_cast<double>(i % 7) * 480.0, {1, 48000}});
        ids.push_back(r->read()->request_id());
        {
            auto list = shared->write();
            list->insert(r);
            (void)list->get_content_hash();
        }
        if (i % 3 == 2) {
            auto list = shared->write();
            (void)list->remove_request(ids[static_cast<std::size_t>(i - 1)]);
            list->adopt_removals({RequestId::new_v4()});
        }
        if (i % 10 == 9) {
            RequestList::Requests taken = shared->write()->take_requests();
            for (auto& [key, local] : taken) {
                auto request = local.write_request();  // the request's lock, without the list's
                (void)request->update_state_for_node(kNodeA, S::Resourced);
            }
            shared->write()->put_back_requests(std::move(taken));
        }
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(inconsistencies.load(), 0);
    auto list = shared->read();
    EXPECT_EQ(list->requests().size(), static_cast<std::size_t>(kRounds - kRounds / 3));
    EXPECT_EQ(list->size(), list->requests().size());
}

}  // namespace
}  // namespace kestrel
