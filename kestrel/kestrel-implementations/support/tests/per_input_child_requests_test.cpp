// Per-input child requests of a combining node.

#include "kestrel/kestrel-implementations/support/per_input_child_requests.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

namespace kestrel::test {
namespace {

// Checks how each parent request in a downstream list gets one child request per input pin, and
// how those children disappear again. One object keeps the parent-to-child links between calls, so
// most tests map, change a parent or a list, and map again. Each mapping returns one entry per
// pin, in the order the pins were given, with that pin's request list. The later tests copy the
// children into an upstream node's list, attach produced resources there, and read them back by
// parent id. That reading needs a mapping to have come first.
const Uuid kNode = pin_uuid(200);
// These ids equal those of pins created with the numbers 1 and 2, so lists mapped for kA and kB
// belong to the scripted pins added with add_input(1) and add_input(2).
const Uuid kA = pin_uuid(1);
const Uuid kB = pin_uuid(2);

std::size_t count(const SharedRequestList& list) { return list->read()->size(); }

TEST(PerInputChildRequests, ChildrenFollowTheirParents) {
    PerInputChildRequests children;
    auto live = make_request(1, 480);
    auto finished = make_request(2, 960);
    // This parent is canceled at the mapping node before the first mapping, so it is listed but
    // must never receive a child.
    ASSERT_TRUE(finished->write()->update_state_for_node(kNode, RequestState::Canceled));
    auto downstream = make_list({live, finished});

    auto mapped = children.map_requests(kNode, {kA, kB}, downstream);
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0].input_pin_id, kA);
    EXPECT_EQ(mapped[1].input_pin_id, kB);
    EXPECT_FALSE(mapped[0].time_range || mapped[0].play_rate);
    EXPECT_EQ(count(mapped[0].request_list), 1u) << "no child for a parent already finished";
    {
        // The block keeps this handle alive for as long as the child reference points into its
        // list, and drops it before the lists are mapped again.
        auto list = mapped[0].request_list->read();
        const LocalRequest& child = list->requests().begin()->second;
        auto request = child.read_request();
        // A child is a request of its own, with a new id, but it shares the parent's duration and
        // semaphore. Its local timestamp is the parent's place in the downstream list, here 480.
        EXPECT_NE(request->request_id(), live->read()->request_id());
        EXPECT_EQ(request->counter(), 1u);
        EXPECT_EQ(request->duration(), live->read()->duration());
        EXPECT_EQ(request->semaphore(), live->read()->semaphore());
        EXPECT_EQ(child.local_timestamp, (Timestamp{480, {1, 48000}}));
    }
    // The request handles themselves are compared, so two pins sharing one child would be caught
    // even though the children look alike.
    auto a_child = mapped[0].request_list->read()->requests().begin()->second.request();
    auto b_child = mapped[1].request_list->read()->requests().begin()->second.request();
    EXPECT_NE(a_child, b_child) << "each input gets its own child";

    // The parent finishes while still listed: its children go, and none is made again.
    ASSERT_TRUE(live->write()->update_state_for_node(kNode, RequestState::Canceled));
    mapped = children.map_requests(kNode, {kA, kB}, downstream);
    EXPECT_EQ(count(mapped[0].request_list), 0u);
    // The second pass is the one that could go wrong: the finished parent is still in the
    // downstream list but no longer has children, which must not be mistaken for a parent seen for
    // the first time.
    mapped = children.map_requests(kNode, {kA, kB}, downstream);
    EXPECT_EQ(count(mapped[1].request_list), 0u);
}

TEST(PerInputChildRequests, ParentsFinishingInOneMappingTakeTheirChildrenOutAsOneByOne) {
    // Which parents finish before the second mapping, by their place in the list of four, and
    // whether they also leave the list; one more parent arrives in that mapping each time. Each
    // pin takes the children out in one order (list order for parents still listed) and ends as
    // the same removals made one at a time in that order would leave it: entries, removal log and
    // digests.
    struct Case {
        // Places are also listed in the order the parents are canceled. In {3, 2, 1, 0} the
        // cancellations run backwards, while the children must still be removed in list order.
        std::vector<std::size_t> finishing;
        bool leave = false;
    };
    const Case cases[] = {{{0}, false},          {{0, 1}, false}, {{2, 0}, false}, {{1, 3}, false},
                          {{3, 2, 1, 0}, false}, {{0}, true},     {{2, 0}, true},  {{1, 2, 3}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.finishing) + (c.leave ? " leaving" : " listed"));
        PerInputChildRequests children;
        std::vector<SharedRequest> parents;
        // The timestamps are 0, 480, 960 and 1440, so a parent's place in this vector is also its
        // place in the list. The parent added later at 1920 sorts after them all.
        for (std::uint64_t i = 0; i < 4; ++i)
            parents.push_back(make_request(i + 1, 480.0 * static_cast<double>(i)));
        auto downstream = make_list(parents);
        auto mapped = children.map_requests(kNode, {kA, kB}, downstream);
        std::vector<RequestList> expected;
        std::vector<std::vector<RequestId>> child_ids;
        for (const MappedRequests& pin : mapped) {
            auto list = pin.request_list->read();
            // This copies the list, giving an independent model of each pin as it was before the
            // second mapping. The real list goes on changing without it.
            expected.push_back(*list);
            std::vector<RequestId>& ids = child_ids.emplace_back();
            // Children come out in list order, so child_ids[pin][place] is the child made for
            // parents[place] on that pin. The checks below rely on that match.
            for (const auto& [key, local] : list->requests()) ids.push_back(local.request_id());
        }
        for (const std::size_t place : c.finishing) {
            ASSERT_TRUE(parents[place]->write()->update_state_for_node(kNode, RequestState::Canceled));
            // In the leaving cases the parent is both finished and gone from the list by the time
            // of the next mapping, so its list position can no longer decide the removal order.
            if (c.leave) downstream->write()->remove_request(parents[place]->read()->request_id());
        }
        // Adding a parent before the mapping makes that one call handle removals and an insertion
        // together.
        downstream->write()->insert(make_request(5, 1920.0));

        mapped = children.map_requests(kNode, {kA, kB}, downstream);
        // The order a pin's list took its children out, by their parents' places.
        const auto removal_order = [&](std::size_t pin) {
            std::vector<std::size_t> places;
            // Reading the log from 0 gives every removal since the list was made. An id that is
            // none of the pin's four children turns into place 4, which the permutation check then
            // rejects.
            for (const RequestId& id : mapped[pin].request_list->read()->removals_since(0)) {
                places.push_back(
                    static_cast<std::size_t>(std::ranges::find(child_ids[pin], id) - child_ids[pin].begin()));
            }
            return places;
        };
        // For parents that left, no particular order is demanded. Whatever order the first pin
        // used is taken as the reference, and the other pin must have used the same.
        const std::vector<std::size_t> order = removal_order(0);
        EXPECT_TRUE(std::ranges::is_permutation(order, c.finishing));
        if (!c.leave) {
            EXPECT_TRUE(std::ranges::is_sorted(order)) << "in list order";
        }
        for (std::size_t pin = 0; pin < mapped.size(); ++pin) {
            EXPECT_EQ(removal_order(pin), order);
            // Replays the removals one by one on the copy, in the order actually used, so that the
            // copy's removal log and digest can be compared with those of the single mapping.
            for (const std::size_t place : order) expected[pin].remove_request(child_ids[pin][place]);
            auto list = mapped[pin].request_list->read();
            // For the case {1, 3}, four children less two leaves two, and the new parent's child
            // makes three.
            ASSERT_EQ(list->size(), expected[pin].size() + 1) << "the new parent's child joins";
            auto entry = list->requests().begin();
            // Both lists are walked side by side. When the copy is exhausted, the iterator over
            // the real list rests on its one extra entry, which has to be the child of the parent
            // at 1920.
            for (const auto& [key, local] : expected[pin].requests()) {
                EXPECT_EQ(entry->first, key);
                ++entry;
            }
            EXPECT_EQ(entry->second.local_timestamp, (Timestamp{1920.0, {1, 48000}}));
            // Equal entries alone would not prove that the removals were recorded alike, so the
            // digest over removed requests is compared as well.
            EXPECT_EQ(list->get_status({}).removed_requests_hash,
                      expected[pin].get_status({}).removed_requests_hash);
        }
    }
}

TEST(PerInputChildRequests, AParentLeavingUnfinishedKeepsItsChildrenUntilItFinishesEverywhere) {
    PerInputChildRequests children;
    auto parent = make_request(1);
    const Uuid other_node = new_v4_uuid();
    // A state that is not final at some other node keeps the parent unfinished, although the
    // mapping node itself never records any state for it.
    ASSERT_TRUE(parent->write()->update_state_for_node(other_node, RequestState::AwaitingResources));
    auto downstream = make_list({parent});
    children.map_requests(kNode, {kA}, downstream);
    // The parent leaves the list after its child exists. Absence from the list alone must not
    // remove the child, because other work on the parent is still going on.
    downstream->write()->remove_request(parent->read()->request_id());
    auto mapped = children.map_requests(kNode, {kA}, downstream);
    EXPECT_EQ(count(mapped[0].request_list), 1u) << "still at work at another node";
    // Now no node is still at work on the parent. The next mapping drops the child even though the
    // parent is no longer listed, so the links must have been remembered.
    ASSERT_TRUE(parent->write()->update_state_for_node(other_node, RequestState::Canceled));
    mapped = children.map_requests(kNode, {kA}, downstream);
    EXPECT_EQ(count(mapped[0].request_list), 0u);
}

TEST(PerInputChildRequests, CollectingResources) {
    auto log = std::make_shared<Log>();
    auto upstream = ScriptedNode::make("U", NodeType::Source, log);
    upstream->add_output(9);
    auto mixer = ScriptedNode::make("M", NodeType::Combiner, log);
    auto a = mixer->add_input(1);
    auto b = mixer->add_input(2);
    auto c = mixer->add_input(3);
    // One output feeds both a and b, and c stays unlinked. The upstream therefore holds two
    // children of the same parent, which can be told apart by their ids alone.
    connect(upstream->outputs[0], a);
    connect(upstream->outputs[0], b);

    PerInputChildRequests children;
    auto parent = make_request(1);
    const RequestId parent_id = parent->read()->request_id();
    std::vector<std::shared_ptr<IInputPin>> pins{a, b, c};
    // Nothing has been mapped yet, so the first pin already lacks a child. That is reported as an
    // error naming the parent and the pin, not as an empty result.
    auto never = children.collect_input_resources(parent_id, pins);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().message(),
              "no child request exists for parent " + parent_id.display() +
                  " on input pin 00000000-0000-0000-0000-000000000001 — the combiner's "
                  "mapping pass must run before execute");

    auto mapped = children.map_requests(kNode, {kA, kB, pin_uuid(3)}, make_list({parent}));
    // The upstream node holds both children; it produced something for a's child only.
    auto upstream_list = upstream->executor->get_request_list();
    // Passing the children on is done by hand here. The lookups search the upstream's own list by
    // child id, so mapping alone would not be enough.
    for (const auto& entry : {mapped[0], mapped[1]}) {
        auto list = entry.request_list->read();
        upstream_list->write()->insert(list->requests().begin()->second);
    }
    const RequestId a_child =
        mapped[0].request_list->read()->requests().begin()->second.read_request()->request_id();
    auto produced = std::make_shared<ProducedResource>();
    upstream_list->write()->find_request(a_child)->push_produced_resource(produced);

    // Collecting does not wait for anything: b's child has produced nothing and is simply left
    // out, where the visit below stops at it.
    auto collected = children.collect_input_resources(parent_id, pins);
    ASSERT_TRUE(collected) << collected.error().message();
    ASSERT_EQ(collected->size(), 1u) << "b's child produced nothing; c is not connected";
    EXPECT_EQ(collected->at(kA), (std::vector<std::shared_ptr<IResourceReservation>>{produced}));

    // Pin by pin up to the first waiting one: a is shown, b waits, c is never reached.
    std::vector<std::size_t> shown;
    auto record = [&](std::size_t index, std::span<const ResourceEntry> entries) {
        shown.push_back(index);
        EXPECT_EQ(entries.size(), 1u);
    };
    // Each entry carries a raw pointer to its pin, so the vector of shared pins has to outlive
    // this one.
    std::vector<PerInputChildRequests::WaitedPin> waited;
    for (const auto& pin : pins) waited.push_back({pin.get(), pin->get_pin_id()});
    auto until = children.visit_produced_until_waiting(parent_id, waited, record);
    ASSERT_TRUE(until) << until.error().message();
    // A successful result of false means that the visit stopped at a pin still waiting; it is not
    // an error. What a had produced was shown before the stop.
    EXPECT_FALSE(*until);
    EXPECT_EQ(shown, (std::vector<std::size_t>{0}));

    // What a's child produced is kept from its first sighting, so a is shown after its upstream
    // let the child go; with b's child produced too, every connected pin is heard from.
    const RequestId b_child =
        mapped[1].request_list->read()->requests().begin()->second.read_request()->request_id();
    upstream_list->write()->find_request(b_child)->push_produced_resource(
        std::make_shared<ProducedResource>());
    // With a's child gone from the upstream list, a fresh lookup would find nothing. The next
    // visit can show a because the earlier one kept its resources.
    ASSERT_TRUE(upstream_list->write()->remove_request(a_child));
    shown.clear();
    until = children.visit_produced_until_waiting(parent_id, waited, record);
    ASSERT_TRUE(until) << until.error().message();
    // True means that no pin is waiting. The unlinked c does not hold the visit back and is not
    // shown either.
    EXPECT_TRUE(*until);
    EXPECT_EQ(shown, (std::vector<std::size_t>{0, 1}));

    // The pins before the first asked for are neither looked up nor shown; the others keep their
    // places in the pins given.
    for (const auto& [from, expected] :
         std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{{1, {1}}, {2, {}}, {3, {}}}) {
        // Starting at 1 shows b under its original index 1, not 0. Starting at 2 leaves the
        // unlinked c, and 3 is one past the end; both count as complete with nothing shown.
        shown.clear();
        until = children.visit_produced_until_waiting(parent_id, waited, record, from);
        ASSERT_TRUE(until) << until.error().message();
        EXPECT_TRUE(*until) << "from " << from;
        EXPECT_EQ(shown, expected) << "from " << from;
    }
}

// A parent after one that finished and left: its child shows only what was produced for it, not
// what the child before it had kept.
TEST(PerInputChildRequests, AChildAfterOneThatLeftShowsOnlyItsOwnResources) {
    auto log = std::make_shared<Log>();
    auto upstream = ScriptedNode::make("U", NodeType::Source, log);
    upstream->add_output(9);
    auto mixer = ScriptedNode::make("M", NodeType::Combiner, log);
    auto a = mixer->add_input(1);
    connect(upstream->outputs[0], a);
    const std::vector<PerInputChildRequests::WaitedPin> waited{{a.get(), kA}};
    auto upstream_list = upstream->executor->get_request_list();

    PerInputChildRequests children;
    auto downstream = make_list({});
    // The counts fall and then rise. After a child with three resources, one with a single
    // resource would expose two leftovers if the earlier entries were still kept.
    for (const std::size_t produced_count : {3u, 1u, 2u}) {
        SCOPED_TRACE(produced_count);
        auto parent = make_request(produced_count);
        const RequestId parent_id = parent->read()->request_id();
        downstream->write()->insert(parent);
        auto mapped = children.map_requests(kNode, {kA}, downstream);
        // A copy of the entry is taken, because it is moved into the upstream list below; its id
        // is read before that move.
        LocalRequest child = mapped[0].request_list->read()->requests().begin()->second;
        const RequestId child_id = child.read_request()->request_id();
        upstream_list->write()->insert(std::move(child));
        std::vector<std::shared_ptr<IResourceReservation>> produced;
        for (std::size_t n = 0; n < produced_count; ++n) {
            produced.push_back(std::make_shared<ProducedResource>());
            upstream_list->write()->find_request(child_id)->push_produced_resource(produced.back());
        }
        std::vector<std::shared_ptr<IResourceReservation>> shown;
        auto until = children.visit_produced_until_waiting(
            parent_id, waited, [&](std::size_t, std::span<const ResourceEntry> entries) {
                for (const ResourceEntry& entry : entries) shown.push_back(entry.resource);
            });
        ASSERT_TRUE(until) << until.error().message();
        EXPECT_TRUE(*until);
        // Compares the shared pointers in order, so leftovers, duplicates and reordering would all
        // fail, not just a wrong count.
        EXPECT_EQ(shown, produced);
        // The parent finishes here and leaves; its child goes with it.
        ASSERT_TRUE(parent->write()->update_state_for_node(kNode, RequestState::Canceled));
        // Mapping while the finished parent is still listed removes its child. Only then does the
        // parent leave the downstream list and the child the upstream one, so the next round
        // starts with every list empty.
        children.map_requests(kNode, {kA}, downstream);
        ASSERT_TRUE(downstream->write()->remove_request(parent_id));
        ASSERT_TRUE(upstream_list->write()->remove_request(child_id));
        mapped = children.map_requests(kNode, {kA}, downstream);
        EXPECT_EQ(count(mapped[0].request_list), 0u);
    }
}

// Base input pins' upstreams are kept from one visit to the next: each visit follows the links as
// they are then. A pin linked to an upstream that holds nothing for its child waits; linked
// elsewhere it is heard from; unlinked it is passed over.
TEST(PerInputChildRequests, VisitsFollowBaseLinksAsTheyStandThen) {
    auto log = std::make_shared<Log>();
    auto empty = ScriptedNode::make("E", NodeType::Source, log);
    auto producing = ScriptedNode::make("P", NodeType::Source, log);
    // Two separate upstream executors are needed, so that moving a's link changes which request
    // list is searched for its child.
    auto from_empty = BaseOutputPin::create();
    ASSERT_TRUE(from_empty->initialize(empty->executor, std::nullopt));
    auto from_producing = BaseOutputPin::create();
    ASSERT_TRUE(from_producing->initialize(producing->executor, std::nullopt));
    auto a = BaseInputPin::create_with_id(kA);
    auto b = BaseInputPin::create_with_id(kB);
    ASSERT_TRUE(a->connect_to_output_pin(from_empty));
    ASSERT_TRUE(b->connect_to_output_pin(from_producing));

    PerInputChildRequests children;
    auto parent = make_request(1);
    const RequestId parent_id = parent->read()->request_id();
    auto mapped = children.map_requests(kNode, {kA, kB}, make_list({parent}));
    auto produced = std::make_shared<ProducedResource>();
    // Both children, a's included, go to the producing upstream alone. While a is linked to the
    // other one, its child's resource exists but must not be found through that link.
    for (const auto& entry : mapped) {
        auto child = entry.request_list->read()->requests().begin()->second;
        // The id is saved first because the entry is moved into the list on the next lines and is
        // then needed to find the request there.
        const RequestId child_id = child.request_id();
        auto list = producing->executor->get_request_list()->write();
        list->insert(std::move(child));
        list->find_request(child_id)->push_produced_resource(produced);
    }

    const std::vector<PerInputChildRequests::WaitedPin> waited{{a.get(), kA}, {b.get(), kB}};
    // Returns whether the visit completed together with the indexes shown, so that each check
    // below covers both. A failed visit is reported and counts as not complete.
    auto visit = [&] {
        std::vector<std::size_t> shown;
        auto until = children.visit_produced_until_waiting(
            parent_id, waited,
            [&](std::size_t index, std::span<const ResourceEntry>) { shown.push_back(index); });
        EXPECT_TRUE(until) << until.error().message();
        return std::pair{until.value_or(false), shown};
    };
    using Shown = std::vector<std::size_t>;
    EXPECT_EQ(visit(), std::pair(false, Shown{})) << "a's upstream holds nothing for its child";
    // The first visit has already looked up a's upstream. Repeating it checks that the remembered
    // upstream gives the same answer and that b, behind the waiting pin, is still not reached.
    EXPECT_EQ(visit(), std::pair(false, Shown{})) << "nor on the next visit";
    ASSERT_TRUE(a->disconnect_from_output_pin());
    EXPECT_EQ(visit(), std::pair(true, Shown{1})) << "an unlinked pin is passed over";
    // No new mapping is made after relinking. The child is the same one as before, and following
    // the link as it now stands is enough to find its resource.
    ASSERT_TRUE(a->connect_to_output_pin(from_producing));
    EXPECT_EQ(visit(), std::pair(true, Shown{0, 1})) << "linked to the producing upstream";
}

}  // namespace
}  // namespace kestrel::test
