// Request routing: merging output pins' lists into the node-level list, senders and snapshots.

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/siphash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

namespace kestrel::test {
namespace {

struct Tee {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<ScriptedNode> node = ScriptedNode::make("T", NodeType::Tee, log);
    Tee() {
        node->add_output(1);
        node->add_output(2);
    }
    RequestListExecutor& executor() { return *node->executor; }
    std::size_t held() { return executor().get_request_list()->read()->size(); }
    IRequestListProcessor* sender_of(const SharedRequest& request) {
        // The request's id is read first: the executor's lock comes before a request's.
        const RequestId id = request->read()->request_id();
        return RequestListExecutor::query_snapshot_sender(executor().snapshot_senders(), id).get();
    }
    IRequestListProcessor* pin(std::size_t i) { return node->outputs[i].get(); }
};

// A route's pins, held in place up to two and in an array past that, read back in the order they
// were added through every crossing of that boundary (both ways), in a table whose growth and
// erasures move the routes between slots.
TEST(RequestRouting, RoutePinsKeepTheirOrderInPlaceAndSpilled) {
    std::mt19937_64 random(17);
    std::vector<RequestId> ids;
    for (int i = 0; i < 24; ++i) ids.push_back(RequestId::new_v4());
    std::vector<Uuid> pins(6);
    for (std::size_t i = 0; i < pins.size(); ++i) pins[i][15] = static_cast<std::uint8_t>(i + 1);
    RequestIdTable<RoutePins> table;
    std::map<RequestId, std::vector<Uuid>> expected;
    for (int step = 0; step < 4000; ++step) {
        const RequestId& id = ids[random() % ids.size()];
        const Uuid& pin = pins[random() % pins.size()];
        switch (random() % 4) {
            case 0:
            case 1:
                table.find_or_add(id).push_back(pin);
                expected[id].push_back(pin);
                break;
            case 2:
                if (RoutePins* route = table.find(id)) {
                    route->erase_if([&](const Uuid& held) { return held == pin; });
                    std::erase(expected[id], pin);
                }
                break;
            default: ASSERT_EQ(table.erase(id), expected.erase(id) == 1) << "step " << step;
        }
        ASSERT_EQ(table.size(), expected.size()) << "step " << step;
        for (const auto& [each, want] : expected) {
            const RoutePins* route = table.find(each);
            ASSERT_NE(route, nullptr) << "step " << step;
            ASSERT_EQ(route->size(), want.size()) << "step " << step;
            ASSERT_EQ(route->empty(), want.empty());
            ASSERT_EQ(std::vector<Uuid>(route->begin(), route->end()), want) << "step " << step;
        }
    }
}

// The entries a reader that has seen a list up to some insertion looks at from the place given
// are all those inserted since, through inserts at the end and before other entries, repeats of
// a held id and removals of old and new entries; entries appended after all others start right
// at the first of them.
TEST(RequestRouting, TheEntriesInsertedSinceAnInsertionStartWhereTheLookSays) {
    std::mt19937_64 random(29);
    std::vector<SharedRequest> pool;
    for (std::uint64_t i = 0; i < 40; ++i) pool.push_back(make_request(i + 1, static_cast<double>(i) * 480));
    RequestList list;
    for (int step = 0; step < 3000; ++step) {
        const SharedRequest& request = pool[random() % pool.size()];
        if (random() % 3 == 0) {
            (void)list.remove_request(request->read()->request_id());
        } else {
            list.insert(request);
        }
        const RequestList::Requests& entries = list.requests();
        for (std::uint64_t seen = 0; seen <= list.insertion_count(); ++seen) {
            const std::size_t first = first_inserted_after(list, seen);
            ASSERT_LE(first, entries.size());
            for (std::size_t at = 0; at < first; ++at)
                ASSERT_LE(entries.begin()[at].second.list_insertion, seen)
                    << "step " << step << " seen " << seen;
        }
    }

    RequestList appended;
    for (std::size_t i = 0; i < 10; ++i) appended.insert(pool[i]);
    const std::uint64_t seen = appended.insertion_count();
    for (std::size_t i = 10; i < 13; ++i) appended.insert(pool[i]);
    EXPECT_EQ(first_inserted_after(appended, seen), 10u);
    EXPECT_EQ(first_inserted_after(appended, appended.insertion_count()), appended.size());
}

TEST(RequestRouting, ARequestOnTwoPinsIsHeldOnceAndItsSenderMoves) {
    Tee t;
    auto r = make_request(1);
    auto first = make_list({r});
    auto second = make_list({r});
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[1], second));
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], first));
    EXPECT_EQ(t.held(), 1u);
    EXPECT_EQ(t.sender_of(r), t.pin(0)) << "the smaller pin identifier";
    const SenderSnapshot before = t.executor().snapshot_senders();

    first->write()->remove_request(r->read()->request_id());
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], first));
    EXPECT_EQ(t.held(), 1u);
    EXPECT_EQ(t.sender_of(r), t.pin(1));
    EXPECT_EQ(RequestListExecutor::query_snapshot_sender(before, r->read()->request_id()).get(), t.pin(0))
        << "a snapshot never changes";

    second->write()->remove_request(r->read()->request_id());
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[1], second));
    EXPECT_EQ(t.held(), 0u);
    EXPECT_EQ(t.sender_of(r), nullptr);
}

// A pin's additions are merged from where the last merge of that list stopped; a pin that brings
// another list (whose insertions count from one again) has all of it merged.
TEST(RequestRouting, OnlyNewEntriesOfAListAreMergedButAnotherListIsMergedWhole) {
    Tee t;
    auto a = make_request(1);
    auto b = make_request(2);
    auto c = make_request(3);
    auto list = make_list({a, b});
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    EXPECT_EQ(t.held(), 2u);
    list->write()->insert(c);
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    EXPECT_EQ(t.held(), 3u);
    EXPECT_EQ(t.sender_of(c), t.pin(0));

    auto d = make_request(4);
    auto other = make_list({d});
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], other));
    EXPECT_EQ(t.held(), 4u) << "the other list's first entry is not taken for one merged before";
    EXPECT_EQ(t.sender_of(d), t.pin(0));

    // Taken out by the pin's list and brought back: merged again.
    list->write()->remove_request(a->read()->request_id());
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    EXPECT_EQ(t.held(), 3u);
    list->write()->insert(a);
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    EXPECT_EQ(t.held(), 4u);
    EXPECT_EQ(t.sender_of(a), t.pin(0));
    // And taken out once more: the second removal of the same id is applied too.
    list->write()->remove_request(a->read()->request_id());
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    EXPECT_EQ(t.held(), 3u);
    EXPECT_EQ(t.sender_of(a), nullptr);
}

TEST(RequestRouting, UnchangedListsStillAdoptTheLedgerAndStrayRemovalsChangeNothing) {
    Tee t;
    auto r = make_request(1);
    auto list = make_list({r});
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    auto ledger = new_shared_domain_ledger();
    list->write()->set_shared_ledger(ledger);
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], list));
    EXPECT_EQ(t.executor().get_request_list()->read()->shared_ledger(), ledger);
    EXPECT_EQ(t.held(), 1u);

    // Pin 2 reports a removal of a request it never held: the request stays with its sender.
    auto other = make_list({r});
    other->write()->remove_request(r->read()->request_id());
    ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[1], other));
    EXPECT_EQ(t.held(), 1u);
    EXPECT_EQ(t.sender_of(r), t.pin(0));

    // A sender that is not an output pin merges nothing.
    EXPECT_TRUE(t.executor().maintain_requests_from_sender(nullptr, make_list({make_request(2)})));
    EXPECT_EQ(t.held(), 1u);
}

// A reserve through a pin of a running node merges the pin's list when it changed, and only then: a
// list that gained or lost a request, or moved to another ledger with the same requests.
TEST(RequestRouting, AReserveMergesThePinsListWhenItChanged) {
    Tee t;
    walk_to_prepared(*t.node);
    auto a = make_request(1);
    auto list = make_list({a});
    auto reserve = [&] { ASSERT_TRUE(t.node->outputs[0]->reserve(nullptr, list)); };
    reserve();
    EXPECT_EQ(t.held(), 1u);
    EXPECT_EQ(t.sender_of(a), t.pin(0));
    reserve();
    EXPECT_EQ(t.held(), 1u) << "an unchanged list adds nothing";

    auto ledger = new_shared_domain_ledger();
    list->write()->set_shared_ledger(ledger);
    reserve();
    EXPECT_EQ(t.executor().get_request_list()->read()->shared_ledger(), ledger);

    auto b = make_request(2);
    list->write()->insert(b);
    reserve();
    EXPECT_EQ(t.held(), 2u);
    EXPECT_EQ(t.sender_of(b), t.pin(0));
    list->write()->remove_request(a->read()->request_id());
    reserve();
    EXPECT_EQ(t.held(), 1u);
    EXPECT_EQ(t.sender_of(a), nullptr);
}

// A pin that brings another list asks it about every request it routes. A list that removed such a
// request long ago, and has removed thousands of short-lived ones read by some pin since, still
// reports it removed, so the request leaves; whether another pin read that list all along, or this
// pin itself read it before and routed the request again from a third list in between.
TEST(RequestRouting, APinThatBringsAnotherListSeesItsOldRemovals) {
    auto churn = [](Tee& t, std::size_t pin, const SharedRequestList& list) {
        for (std::uint64_t cycle = 0; cycle < 1000; ++cycle) {
            auto passing = make_request(100 + cycle);
            list->write()->insert(passing);
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[pin], list));
            list->write()->remove_request(passing->read()->request_id());
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[pin], list));
        }
        EXPECT_LE(list->read()->kept_removal_count(), 64u);
    };
    for (const bool read_by_another_pin : {true, false}) {
        SCOPED_TRACE(read_by_another_pin ? "read by another pin" : "read before by this pin");
        Tee t;
        auto r = make_request(1);
        const RequestId id = r->read()->request_id();
        auto old_list = make_list({r});
        if (read_by_another_pin) {
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], make_list({r})));
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[1], old_list));
            old_list->write()->remove_request(id);
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[1], old_list));
            EXPECT_EQ(t.sender_of(r), t.pin(0));
            churn(t, 1, old_list);
        } else {
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], old_list));
            old_list->write()->remove_request(id);
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], old_list));
            EXPECT_EQ(t.held(), 0u);
            churn(t, 0, old_list);
            ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], make_list({r})));
            EXPECT_EQ(t.sender_of(r), t.pin(0)) << "routed again from a third list";
        }
        EXPECT_EQ(t.held(), 1u);
        ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[0], old_list));
        EXPECT_EQ(t.held(), 0u);
        EXPECT_EQ(t.sender_of(r), nullptr);
    }
}

// A node fed by two pins whose lists gain requests and lose several at a time, in any order and
// anywhere among the node's entries, holds in key order what either pin still asks for, names the
// smaller asking pin the sender, and takes out the requests no pin asks for any more in the order
// their last pin's list removed them: its removals digest is over those ids in that order, and it
// reports each removed until it comes back.
TEST(RequestRouting, RequestsLeaveTheNodeInTheOrderTheirLastPinsListRemovedThem) {
    std::mt19937_64 random(53);
    Tee t;
    std::vector<SharedRequest> pool;
    std::map<RequestId, std::size_t> index;
    for (std::uint64_t i = 0; i < 40; ++i) {
        pool.push_back(make_request(i + 1, static_cast<double>(i % 10) * 480));
        index.emplace(pool.back()->read()->request_id(), i);
    }
    auto id_of = [&](std::size_t i) { return pool[i]->read()->request_id(); };
    const std::array<SharedRequestList, 2> lists{make_list({}), make_list({})};
    std::array<std::set<std::size_t>, 2> asked;  // each pin's list when the node last looked
    std::set<std::size_t> left;                  // taken out of the node and not back since
    velmora::SipHasher13 departures;
    bool departed = false;
    for (int step = 0; step < 3000; ++step) {
        const std::size_t p = random() % 2;
        std::vector<std::size_t> removed;  // in the order the pin's list took them out
        {
            auto list = lists[p]->write();
            std::set<std::size_t> inserted;
            for (std::uint64_t n = random() % 4; n > 0; --n) {
                const std::size_t i = random() % pool.size();
                if (inserted.insert(i).second) list->insert(pool[i]);
            }
            for (const auto& [key, local] : list->requests()) {
                const std::size_t i = index.at(key.request_id);
                if (!inserted.contains(i) && random() % 3 == 0) removed.push_back(i);
            }
            std::shuffle(removed.begin(), removed.end(), random);
            for (std::size_t i : removed) ASSERT_TRUE(list->remove_request(id_of(i)));
        }
        ASSERT_TRUE(t.executor().maintain_requests_from_sender(t.node->outputs[p], lists[p]));
        for (std::size_t i : removed) {
            if (asked[1 - p].contains(i)) continue;
            departures.write(id_of(i).bytes.data(), id_of(i).bytes.size());
            departed = true;
            left.insert(i);
        }
        asked[p].clear();
        for (const auto& [key, local] : lists[p]->read()->requests())
            asked[p].insert(index.at(key.request_id));
        for (std::size_t i : asked[p]) left.erase(i);

        std::set<std::size_t> expected = asked[0];
        expected.insert(asked[1].begin(), asked[1].end());
        std::set<std::size_t> held;
        {
            auto node = t.executor().get_request_list()->read();
            const RequestList::Requests& entries = node->requests();
            for (std::size_t at = 0; at < entries.size(); ++at) {
                held.insert(index.at(entries.begin()[at].first.request_id));
                if (at > 0) {
                    ASSERT_LT(entries.begin()[at - 1].first, entries.begin()[at].first) << "step " << step;
                }
            }
            ASSERT_EQ(node->get_status({}).removed_requests_hash, departed ? departures.finish() : 0)
                << "step " << step;
            for (std::size_t i = 0; i < pool.size(); ++i)
                ASSERT_EQ(node->was_request_removed(id_of(i)), left.contains(i))
                    << "step " << step << " " << i;
        }
        ASSERT_EQ(held, expected) << "step " << step;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            IRequestListProcessor* sender = asked[0].contains(i)   ? t.pin(0)
                                            : asked[1].contains(i) ? t.pin(1)
                                                                   : nullptr;
            ASSERT_EQ(t.sender_of(pool[i]), sender) << "step " << step << " " << i;
        }
    }
}

TEST(RequestRouting, AnUnregisteredPinIsRefusedWithNothingChanged) {
    Tee t;
    auto stranger = std::make_shared<TestOutputPin>(pin_uuid(9), t.node->executor, std::weak_ptr<INode>());
    auto list = make_list({make_request(1)});
    auto ledger_before = t.executor().get_request_list()->read()->shared_ledger();
    auto refused = t.executor().maintain_requests_from_sender(stranger, list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Output pin not found");
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(refused.error().file(), "kestrel-implementations/support/request_routing");
    EXPECT_EQ(refused.error().function(),
              "kestrel_implementations::support::request_routing::RequestRouting::maintain_requests");
    EXPECT_EQ(t.executor().get_request_list()->read()->shared_ledger(), ledger_before);
    EXPECT_EQ(t.held(), 0u);
}

}  // namespace
}  // namespace kestrel::test
