// Per-pin request mapping: the cache, ledger adoption, pending removals and replay lookups.

#include <bit>
#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

namespace kestrel::test {
namespace {

// The tests script what a node's mapper answers, ask its RequestListExecutor for the mapping of an
// output pin, and then check the returned lists, the number of mapper calls and the replay view
// that the phases read. Later tests run whole execute walks and compare lookups made inside a walk
// with the same lookups outside it. These ids tie the two sides together: the number given to
// pin_uuid is the one given to add_input or add_output, and the order kA before kB and kOut before
// kOut2 decides which entry comes first in several expectations.
const Uuid kOut = pin_uuid(10);
const Uuid kOut2 = pin_uuid(11);
const Uuid kA = pin_uuid(1);
const Uuid kB = pin_uuid(2);

// A node with two inputs whose mapper hands back whatever next holds at the moment it is called. A
// test therefore sets next first and queries second, and a change to next stays invisible until
// the executor decides to map again. That gap is what lets a test tell a cached answer from a
// fresh one.
struct Switch {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // log has to be declared above node, because members are initialised in declaration order and
    // this initialiser reads log.
    std::shared_ptr<ScriptedNode> node =
        ScriptedNode::make("W", NodeType::Combiner, log, NodeTraits{.mapper = true, .propagator = true});
    MappedRequestsList next;
    Switch() {
        node->add_input(1);
        node->add_input(2);
        // The lambda keeps the address of this Switch, so a copied or moved Switch would leave the
        // node's mapper reading next from the old object. The tests use it in place as a local.
        node->mapper = [this](const Uuid&, const SharedRequestList&) { return next; };
    }
    RequestListExecutor& executor() { return *node->executor; }
};

// Builds an entry with neither a time range nor a play rate of its own, for tests that care just
// about which list goes to which input pin.
MappedRequests entry(const Uuid& pin, const SharedRequestList& list) {
    return MappedRequests{std::nullopt, std::nullopt, list, pin};
}

// The node is made without the mapper trait, so a query answers null even for a list that holds a
// request, and nothing is stored for the replay view to gather.
TEST(RequestMapping, WithoutAMapperThereIsNoMapping) {
    auto node = ScriptedNode::make("N", NodeType::Filter, std::make_shared<Log>());
    EXPECT_EQ(node->executor->query_per_pin_mapping(kOut, make_list({make_request(1)})), nullptr);
    EXPECT_TRUE(node->executor->gather_replay_mappings().empty());
}

// map_calls is the measure here: a repeated query with an untouched list must leave it alone, and
// an insert into the incoming list must raise it by one at the next query.
TEST(RequestMapping, EqualContentMapsOnceAndChildListsJoinTheLedger) {
    Switch s;
    auto child = RequestList::new_shared();
    s.next = {entry(kA, child)};
    auto incoming = make_list({make_request(1)});
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    auto again = s.executor().query_per_pin_mapping(kOut, incoming);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].request_list, child) << "copies share the child list";
    EXPECT_EQ(s.node->map_calls, 1);
    // The child list was created on its own, so sharing the incoming list's ledger is something
    // the query did to it.
    EXPECT_EQ(child->read()->shared_ledger(), incoming->read()->shared_ledger());
    // Inserting changes the content of the same list object, so the cache cannot go by the list's
    // identity: the third query maps again and the count goes from 1 to 2.
    incoming->write()->insert(make_request(2));
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    EXPECT_EQ(s.node->map_calls, 2);

    // An empty mapping is remembered as such.
    s.next.clear();
    // Without this insert the cached mapping would still be current, and the emptied next would
    // not be read.
    incoming->write()->insert(make_request(3));
    EXPECT_EQ(s.executor().query_per_pin_mapping(kOut, incoming), nullptr);
    EXPECT_EQ(s.executor().query_per_pin_mapping(kOut, incoming), nullptr);
    // Both queries answer null, so the count is what shows caching: 2 calls before, one more for
    // the first null, none for the second.
    EXPECT_EQ(s.node->map_calls, 3);
}

// A mapping found current is the asking output pin's own, and one whose incoming list has moved to
// another ledger takes that ledger into its child lists without mapping again.
TEST(RequestMapping, AMappingFoundCurrentIsThePinsOwnAndTakesANewLedger) {
    Switch s;
    auto incoming = make_list({make_request(1)});
    auto first = RequestList::new_shared();
    auto second = RequestList::new_shared();
    s.next = {entry(kA, first)};
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    // next now names second while incoming is untouched, so the answers below show whose mapping
    // was used: first can come just from the cache entry of kOut, second just from a mapper call
    // made for kOut2.
    s.next = {entry(kA, second)};
    const SharedMapping other_pin = s.executor().query_per_pin_mapping(kOut2, incoming);
    ASSERT_TRUE(other_pin);
    EXPECT_EQ((*other_pin)[0].request_list, second);
    const SharedMapping again = s.executor().query_per_pin_mapping(kOut, incoming);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].request_list, first) << "equal content on two pins: each keeps its own mapping";
    // One call for kOut and one for kOut2. The third query made none, although another pin had
    // been mapped from the same list in between.
    EXPECT_EQ(s.node->map_calls, 2);

    auto ledger = new_shared_domain_ledger();
    // This swaps the ledger and leaves the requests alone. The cached mapping stays current, so
    // the count holds at 2, but its child lists have to be brought over to the new ledger when the
    // pin is next queried.
    incoming->write()->set_shared_ledger(ledger);
    const SharedMapping moved = s.executor().query_per_pin_mapping(kOut, incoming);
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)[0].request_list, first);
    EXPECT_EQ(s.node->map_calls, 2);
    EXPECT_EQ(first->read()->shared_ledger(), ledger);
    EXPECT_NE(second->read()->shared_ledger(), ledger) << "the other pin's mapping was not asked for";
}

// A request that drops out of an input pin's list between two mappings may still be in progress on
// some node. The executor counts it as pending for that input pin, and the new child list is told
// of the removal once the request has settled. Each stage needs an insert into the incoming list,
// because otherwise the cached mapping would answer and no comparison of old and new lists would
// take place.
TEST(RequestMapping, ARequestLeavingABranchStaysPendingUntilSettledOrBack) {
    Switch s;
    auto r1 = make_request(1);
    auto r2 = make_request(2);
    const Uuid elsewhere = new_v4_uuid();
    // The state belongs to a node id that is not part of this graph, which keeps r1 unsettled
    // until the test itself moves it on.
    ASSERT_TRUE(r1->write()->update_state_for_node(elsewhere, RequestState::AwaitingResources));
    auto incoming = make_list({r1, r2});
    s.next = {entry(kA, make_list({r1, r2}))};
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));

    // r2 is in both the old and the new list for kA, so r1 is the one request that leaves the
    // branch.
    auto second = make_list({r2});
    s.next = {entry(kA, second)};
    incoming->write()->insert(make_request(3));
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    EXPECT_EQ(s.executor().pending_removal_count(kA), 1u) << "r1 is still at work elsewhere";
    // While r1 is pending, the new list must not report it removed, since work on it is still
    // under way.
    EXPECT_FALSE(second->read()->was_request_removed(r1->read()->request_id()));

    // Canceled settles r1, but the executor acts on that at the next mapping, which is why another
    // insert and query follow.
    ASSERT_TRUE(r1->write()->update_state_for_node(elsewhere, RequestState::Canceled));
    auto third = make_list({r2});
    s.next = {entry(kA, third)};
    incoming->write()->insert(make_request(4));
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    EXPECT_EQ(s.executor().pending_removal_count(kA), 0u);
    // third was built with r2 alone and did not hold r1 at any time, so the removal can have
    // reached it just from the pending record, which is at the same time cleared from 1 to 0.
    EXPECT_TRUE(third->read()->was_request_removed(r1->read()->request_id()))
        << "told through adopt_removals";

    // A request that comes back into the branch is forgotten, not removed.
    Switch t;
    // A second Switch starts with no pending removals, so the counts below belong to q1's story
    // and not to r1's.
    auto q1 = make_request(1);
    ASSERT_TRUE(q1->write()->update_state_for_node(elsewhere, RequestState::AwaitingResources));
    auto in = make_list({q1});
    t.next = {entry(kA, make_list({q1}))};
    ASSERT_TRUE(t.executor().query_per_pin_mapping(kOut, in));
    // The replacement list holds request 5 and not q1, so q1 leaves kA while still awaiting
    // resources.
    t.next = {entry(kA, make_list({make_request(5)}))};
    in->write()->insert(make_request(6));
    ASSERT_TRUE(t.executor().query_per_pin_mapping(kOut, in));
    EXPECT_EQ(t.executor().pending_removal_count(kA), 1u);
    auto back = make_list({q1});
    t.next = {entry(kA, back)};
    in->write()->insert(make_request(7));
    ASSERT_TRUE(t.executor().query_per_pin_mapping(kOut, in));
    // Zero is reached here without q1 settling: its return to the list ends the wait. Request 5
    // leaves kA in the same mapping, and since the test put no node to work on it, it does not
    // stay pending either.
    EXPECT_EQ(t.executor().pending_removal_count(kA), 0u);
    EXPECT_FALSE(back->read()->was_request_removed(q1->read()->request_id()));
}

// The replay view merges the cached mappings of the output pins into one entry for each input pin,
// and the ways of dropping cached entries must show in it and in the pending counts.
TEST(RequestMapping, ReplayKeepsOneEntryPerInputAndDroppingABranchWorks) {
    Switch s;
    auto shared = make_list({make_request(1)});
    s.next = {entry(kA, shared), entry(kB, make_list({make_request(1)}))};
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, make_list({make_request(1)})));
    s.next = {entry(kA, make_list({make_request(2)}))};
    // The cache now holds three entries: kA and kB under kOut, and kA again under kOut2. The
    // merged view has two, because the second kA entry gives way to the one under the lower output
    // pin id.
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut2, make_list({make_request(2)})));
    Mapping replay = s.executor().gather_replay_mappings();
    ASSERT_EQ(replay.size(), 2u);
    EXPECT_EQ(replay[0].input_pin_id, kA);
    EXPECT_EQ(replay[0].request_list, shared) << "the first output pin in identifier order wins";
    EXPECT_EQ(replay[1].input_pin_id, kB);

    // The trace is switched on for this one call and off again afterwards, so the other drops in
    // this process write nothing to stderr on its account.
    setenv("KE_TRACE_CANCEL", "1", 1);
    ::testing::internal::CaptureStderr();
    // Pin 9 is in no mapping. The call still writes its trace line, and the cache stays as it was,
    // as the replay size of 2 below confirms.
    s.executor().drop_branch_from_mapping_cache(pin_uuid(9));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    unsetenv("KE_TRACE_CANCEL");
    EXPECT_EQ(printed, "[cancel] node Some(" + uuid_to_string(s.node->get_node_id()) +
                           ") map-cache DROP branch pin 00000000-0000-0000-0000-000000000009\n");
    EXPECT_EQ(s.executor().gather_replay_mappings().size(), 2u);

    s.executor().drop_branch_from_mapping_cache(kB);
    EXPECT_EQ(s.executor().gather_replay_mappings().size(), 1u);
    // The request that was under kB counts as pending as soon as the branch is dropped, before any
    // new mapping is made.
    EXPECT_EQ(s.executor().pending_removal_count(kB), 1u);

    s.executor().invalidate_mapping_cache();
    EXPECT_TRUE(s.executor().gather_replay_mappings().empty());
    // Clearing the cache does the same for kA under both output pins: request 1 from kOut's list
    // and request 2 from kOut2's, which makes 2. The entry hidden in the replay view is counted
    // too.
    EXPECT_EQ(s.executor().pending_removal_count(kA), 2u);
}

// What the phases read (the input pins and the replay mappings) follows every change: a mapping
// emptied for an output pin, an input pin removed, an output pin removed.
TEST(RequestMapping, PhasesSeeMappingsAndPinsAfterEveryChange) {
    Switch s;
    // The outputs are real pins here, with the ids of kOut and kOut2, because the test goes on to
    // remove one of them through the executor.
    s.node->add_output(10);
    s.node->add_output(11);
    auto incoming = make_list({make_request(1)});
    s.next = {entry(kA, make_list({make_request(1)})), entry(kB, make_list({make_request(1)}))};
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    ASSERT_EQ(s.executor().gather_pipeline_state().replay.size(), 2u);

    // The emptied answer has to replace the old two entries in what the phases see. If the
    // executor merely returned null and kept them, a later phase would still deliver to kA and kB.
    s.next.clear();
    incoming->write()->insert(make_request(2));
    EXPECT_EQ(s.executor().query_per_pin_mapping(kOut, incoming), nullptr);
    EXPECT_TRUE(s.executor().gather_pipeline_state().replay.empty()) << "the emptied mapping replaces it";

    // Refills the mapping so that removing kB has an entry to take away. The insert is needed
    // again, since the empty mapping is cached as the answer for the unchanged list.
    s.next = {entry(kA, make_list({make_request(3)})), entry(kB, make_list({make_request(3)}))};
    incoming->write()->insert(make_request(3));
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut, incoming));
    ASSERT_TRUE(s.executor().remove_input_pin(kB));
    // The pin and its replay entry must go together, so both are read from one snapshot: kA is
    // left as the single input pin and as the single entry.
    const PipelineState after_input = s.executor().gather_pipeline_state();
    ASSERT_EQ(after_input.input_pins.size(), 1u);
    EXPECT_EQ(after_input.input_pins.begin()->first, kA);
    ASSERT_EQ(after_input.replay.size(), 1u);
    EXPECT_EQ(after_input.replay.get()[0].input_pin_id, kA);

    s.next = {entry(kA, make_list({make_request(4)}))};
    // kA is now mapped under both outputs, to request 3 by kOut and to request 4 by kOut2. While
    // kOut exists its entry comes first, so request 4 shows up once kOut is gone.
    ASSERT_TRUE(s.executor().query_per_pin_mapping(kOut2, make_list({make_request(4)})));
    ASSERT_TRUE(s.executor().remove_output_pin(kOut));
    // Copies the mapping out, because the pipeline state it is read from is a temporary that ends
    // with this statement.
    const Mapping replay = s.executor().gather_pipeline_state().replay.get();
    ASSERT_EQ(replay.size(), 1u);
    // The counter of a request id is the number given to make_request, so 4 identifies the list
    // that was mapped for kOut2.
    EXPECT_EQ(replay[0].request_list->read()->requests().begin()->first.counter, 4u)
        << "the remaining output pin's mapping";
}

// A phase keeps the mapping it was handed while the cache drops a branch or an input pin: the
// cache replaces its own mapping, the one handed out stays as it was, and the next query maps anew.
TEST(RequestMapping, AMappingHandedOutStaysAsItWasWhileTheCacheChanges) {
    Switch s;
    auto incoming = make_list({make_request(1)});
    auto a = make_list({make_request(1)});
    auto b = make_list({make_request(1)});
    s.next = {entry(kA, a), entry(kB, b)};
    // held stands for a phase in the middle of its walk: it shares ownership of the mapping and
    // goes on reading it while the cache changes underneath.
    const SharedMapping held = s.executor().query_per_pin_mapping(kOut, incoming);
    ASSERT_TRUE(held);

    s.executor().drop_branch_from_mapping_cache(kB);
    // Erasing kB from the shared mapping in place would shrink this to 1, and a phase looping over
    // it would lose an entry under its feet.
    ASSERT_EQ(held->size(), 2u);
    EXPECT_EQ((*held)[1].request_list, b);
    EXPECT_EQ(s.executor().gather_replay_mappings().size(), 1u);
    s.next = {entry(kA, a)};
    // incoming has not changed since the first query, so content alone would call the cache
    // current. The drop has to mark the mapping as stale by itself, or the branch would stay
    // missing for as long as the list stood still.
    const SharedMapping after_drop = s.executor().query_per_pin_mapping(kOut, incoming);
    ASSERT_TRUE(after_drop);
    EXPECT_EQ(after_drop->size(), 1u);
    EXPECT_EQ(s.node->map_calls, 2) << "a dropped branch maps again";

    // The same rule for the other way of losing an entry: the cache ends up empty, while held
    // keeps its 2 entries and after_drop its 1.
    ASSERT_TRUE(s.executor().remove_input_pin(kA));
    EXPECT_EQ(held->size(), 2u);
    ASSERT_EQ(after_drop->size(), 1u);
    EXPECT_EQ((*after_drop)[0].request_list, a);
    EXPECT_TRUE(s.executor().gather_replay_mappings().empty());
}

// A list whose content changed is mapped again, and the answer is what the mapper gave now, to
// the bit: a new mapping the same as the cached one in every field may stand in its place, one
// that differs anywhere (a range at the same instant in another timebase included) may not. The
// replay view follows the answer.
TEST(RequestMapping, AMappingMadeAgainHoldsWhatTheMapperGaveNow) {
    // Compares the stored parts of a timestamp instead of the instant it means. The samples go
    // through their bits because numeric comparison is looser: 0.0 equals -0.0, yet their bits
    // differ.
    const auto bits = [](const Timestamp& t) {
        return std::tuple(std::bit_cast<std::uint64_t>(t.samples), t.timebase.ticks_per_sample,
                          t.timebase.ticks_per_second);
    };
    // Lists are compared by pointer, so two lists with equal content count as different. Whether a
    // range is present is compared first, which means that b's range is read further down just
    // when both entries have one.
    const auto same = [&](const MappedRequests& a, const MappedRequests& b) {
        if (a.request_list != b.request_list || a.input_pin_id != b.input_pin_id ||
            a.time_range.has_value() != b.time_range.has_value() || a.play_rate != b.play_rate)
            return false;
        return !a.time_range || (bits(a.time_range->start) == bits(b.time_range->start) &&
                                 bits(a.time_range->duration) == bits(b.time_range->duration));
    };
    // 48000 samples at 1 tick each and 48000 ticks per second make one second. The range below
    // lasts 2400 / 48000 = 0.05 seconds. The timebase cases work from these numbers.
    const Timestamp one_second{48000.0, Timebase{1, 48000}};
    const TimeRange range{one_second, Timestamp{2400.0, Timebase{1, 48000}}};
    struct Case {
        const char* name;
        // Edits the mapping that the mapper will give at its next call. other is a spare empty
        // list for the cases that need a second one.
        std::function<void(Mapping&, const SharedRequestList& other)> change;
        bool kept;  // the cached mapping stands for the new one
    };
    const std::vector<Case> cases = {
        {"the same entries", [](Mapping&, const SharedRequestList&) {}, true},
        {"another list", [](Mapping& m, const SharedRequestList& other) { m[0].request_list = other; },
         false},
        {"another input pin", [](Mapping& m, const SharedRequestList&) { m[0].input_pin_id = kB; }, false},
        {"no range", [](Mapping& m, const SharedRequestList&) { m[0].time_range.reset(); }, false},
        {"the same instant in another timebase",
         [](Mapping& m, const SharedRequestList&) {
             // 96000 samples at 96000 ticks per second is still one second, so a check by instant
             // would wrongly keep the cached mapping.
             m[0].time_range->start = Timestamp{96000.0, Timebase{1, 96000}};
         },
         false},
        {"the same rate in other ticks",
         [](Mapping& m, const SharedRequestList&) {
             // The samples stay at 48000 and 2 / 96000 equals 1 / 48000, so both the instant and
             // the rate are unchanged; just the two stored tick numbers differ, and that is enough
             // to need the new mapping.
             m[0].time_range->start.timebase = Timebase{2, 96000};
         },
         false},
        {"a longer range",
         [](Mapping& m, const SharedRequestList&) { m[0].time_range->duration.samples = 2401.0; }, false},
        {"a rate", [](Mapping& m, const SharedRequestList&) { m[0].play_rate = PlayRate::paused(); }, false},
        {"an entry more", [](Mapping& m, const SharedRequestList& other) { m.push_back(entry(kB, other)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Switch for each case, so that map_calls starts from zero and the expected 2
        // means the first mapping and the one after the insert.
        Switch s;
        auto list = RequestList::new_shared();
        auto other = RequestList::new_shared();
        s.next = {MappedRequests{range, PlayRate::unity(), list, kA}};
        auto incoming = make_list({make_request(1)});
        const SharedMapping first = s.executor().query_per_pin_mapping(kOut, incoming);
        ASSERT_TRUE(first);
        c.change(s.next, other);
        // The insert forces the mapper call; the edit to next would otherwise go unnoticed. It
        // happens in the unchanged case as well, so there too the mapper is called and its equal
        // answer is compared with the cached one.
        incoming->write()->insert(make_request(2));
        const SharedMapping again = s.executor().query_per_pin_mapping(kOut, incoming);
        ASSERT_TRUE(again);
        EXPECT_EQ(s.node->map_calls, 2);
        // Has to be an assertion that stops the test, since the loop below indexes both mappings
        // by the same counter.
        ASSERT_EQ(again->size(), s.next.size());
        for (std::size_t i = 0; i < s.next.size(); ++i) EXPECT_TRUE(same((*again)[i], s.next[i])) << i;
        // Compares the shared pointers, not the entries: equal means that the old mapping object
        // was kept, which is right just for the case whose new entries match it in full.
        EXPECT_EQ(again == first, c.kept);
        // With a single output pin mapped, the replay view has the same entries in the same order
        // as next; in the case with two entries, kA already stands before kB.
        const Mapping replay = s.executor().gather_replay_mappings();
        ASSERT_EQ(replay.size(), s.next.size());
        for (std::size_t i = 0; i < s.next.size(); ++i) EXPECT_TRUE(same(replay[i], s.next[i])) << i;
        // The answer stands for the list as it is now.
        EXPECT_EQ(s.executor().query_per_pin_mapping(kOut, incoming), again);
        EXPECT_EQ(s.node->map_calls, 2);
    }
}

// Here the mapping is used by real phases. A call on the consumer goes up through output pin 10
// into the node, which maps the incoming list for that pin and passes each entry on to the input
// pin it names.
TEST(RequestMapping, MappedPhasesForwardTheEntriesRangesAndWarnAboutUnknownPins) {
    Switch s;
    s.node->add_output(10);
    walk_to_prepared(*s.node);
    auto consumer = std::make_shared<TestInputPin>(pin_uuid(99), std::weak_ptr<INode>());
    connect(s.node->outputs[0], consumer);
    // Starts at 96000 / 48000 = 2 seconds and lasts 480 / 48000 = 0.01 seconds. It is given to the
    // kA entry to show that an entry's own range goes to the input in place of the phase's.
    const TimeRange other{Timestamp{96000, {1, 48000}}, Timestamp{480, {1, 48000}}};
    auto child = make_list({make_request(1)});
    // Three kinds of entry in one mapping: one with its own range, rate and requests, one with an
    // empty list, and one for a pin the node does not have. The last two must not stop the first
    // from being delivered.
    s.next = {MappedRequests{other, PlayRate{Ratio(2, 1)}, child, kA}, entry(kB, RequestList::new_shared()),
              entry(pin_uuid(42), make_list({make_request(1)}))};
    velmora::log::Capture capture("warn");
    ASSERT_TRUE(consumer->prepare_range(nullptr, kRange, PlayRate::unity(), make_list({make_request(1)})));
    // 42 is 2a in hexadecimal, hence the end of the printed id. The empty entry for kB is passed
    // over without a warning.
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"IRequestMapper returned mapping for unknown input pin "
                                        "00000000-0000-0000-0000-00000000002a"}));
    EXPECT_EQ(s.node->inputs[0]->last_range, other);
    EXPECT_EQ(s.node->inputs[0]->last_rate, PlayRate{Ratio(2, 1)});
    EXPECT_EQ(s.node->inputs[0]->last_list, child);
    EXPECT_EQ(s.node->inputs[1]->last_list, nullptr) << "an empty entry is skipped";
    EXPECT_EQ(s.log->take(), (std::vector<std::string>{"W.prepare 1"}))
        << "the node itself sees the phase's range";

    // cancel and execute replay the cached mapping.
    s.node->inputs[0]->last_list = nullptr;
    // The list passed in is empty, while the input receives child again, so the delivery comes
    // from the mapping cached during prepare. last_list was cleared just before, as it would
    // otherwise still hold child from then.
    ASSERT_TRUE(consumer->execute(nullptr, make_list({})));
    EXPECT_EQ(s.node->inputs[0]->last_list, child);

    setenv("KE_TRACE_CANCEL", "1", 1);
    s.node->inputs[1]->last_list = nullptr;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(consumer->cancel(nullptr, make_list({})));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    unsetenv("KE_TRACE_CANCEL");
    // The trace lists the cached entries, not the deliveries that took place: the empty one
    // appears with len=0 and SKIPPED, and the unknown pin appears with its length although the
    // node has no such input.
    EXPECT_EQ(printed,
              "[cancel] node Some(" + uuid_to_string(s.node->get_node_id()) +
                  ") cancel: own_list=1 deliveries=pin 00000000-0000-0000-0000-000000000001 len=1, pin "
                  "00000000-0000-0000-0000-000000000002 len=0 SKIPPED, pin "
                  "00000000-0000-0000-0000-00000000002a len=1\n");
    EXPECT_EQ(s.node->inputs[1]->last_list, nullptr) << "a skipped entry is not forwarded to";
}

// Unconnected inputs, an id that is no input pin and a sender that has gone must each give an
// empty or null answer. Of these, the vanished sender is the one that is also logged.
TEST(RequestMapping, LookupsThatFindNothing) {
    Switch s;
    EXPECT_TRUE(s.executor().get_input_resources(RequestId::new_v4()).empty());
    EXPECT_EQ(s.executor().first_input_resource_answering(RequestId::new_v4(), IID_IResourceReservation),
              nullptr);
    EXPECT_TRUE(s.executor().get_input_resources_of(kA, RequestId::new_v4()).empty());
    EXPECT_TRUE(s.executor().get_input_resources_of(pin_uuid(9), RequestId::new_v4()).empty());
    auto pin = std::make_shared<TestOutputPin>(pin_uuid(5), s.node->executor, std::weak_ptr<INode>());
    auto map = std::make_shared<SenderMap>();
    const RequestId id = RequestId::new_v4();
    map->insert_or_assign(id, std::shared_ptr<IRequestListProcessor>(pin));
    // Drops the last strong reference. The entry stays in the map without keeping the pin alive,
    // which is how a cached sender can outlive its target.
    pin.reset();
    velmora::log::Capture capture("warn");
    EXPECT_EQ(RequestListExecutor::query_snapshot_sender(map, id), nullptr);
    EXPECT_EQ(RequestListExecutor::query_snapshot_sender(map, RequestId::new_v4()), nullptr);
    // Two lookups but one line: the expired entry warns, while an id that was not in the map at
    // all is an ordinary miss.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].target, "kestrel_implementations::support::request_list_executor");
    EXPECT_EQ(capture.lines()[0].message,
              "cached sender for request " + id.display() + " lost its target pin");
}

using Resources = std::vector<std::shared_ptr<IResourceReservation>>;

// What the input lookups answer for one request, on the walking node and on another node.
struct Seen {
    // Keyed by input pin id. An input with nothing for the request has no key at all, so a missing
    // key and a key with an empty list would compare as different.
    std::map<Uuid, Resources> all;
    std::shared_ptr<IResourceReservation> first;
    Resources of_a, of_b, of_c;
    std::map<Uuid, Resources> other_node;
    // Compares the members one by one, with resources compared by pointer, so two separate
    // resources do not match even if they are alike.
    bool operator==(const Seen&) const = default;
};

// A node's execute hook reads its inputs' resources while its walk runs: from a base output pin
// (one list for every request), from a test pin (a list only for the requests it holds) and from
// an unconnected pin. Each walk answers what the same lookups answer outside it, a lookup on
// another node's executor meanwhile answers that node's own inputs, and a later walk follows the
// links as they are then.
TEST(RequestMapping, AnExecuteWalkReadsItsInputsAsTheLookupsOutsideIt) {
    auto log = std::make_shared<Log>();
    auto first = ScriptedNode::make("F", NodeType::Source, log);
    auto base = BaseOutputPin::create();
    // The pin is tied to first's executor, so what a reads through it comes from first's request
    // list.
    ASSERT_TRUE(base->initialize(first->executor, std::nullopt));
    auto second = ScriptedNode::make("S", NodeType::Source, log);
    second->add_output(9);
    auto node = ScriptedNode::make("W", NodeType::Combiner, log);
    node->add_output(10);
    auto a = node->add_input(1);
    auto b = node->add_input(2);
    auto c = node->add_input(3);
    ASSERT_TRUE(a->connect_to_output_pin(base));
    connect(second->outputs[0], b);
    auto other = ScriptedNode::make("V", NodeType::Filter, log);
    // One output feeds two nodes: b on the walking node and pin 1 of V. The id 1 therefore occurs
    // on both nodes with different upstreams, which would expose a lookup that mixed up its node
    // with the one being walked.
    connect(second->outputs[0], other->add_input(1));
    walk_to_prepared(*node);

    // r_a is held upstream of a only, r_b of b only, r_ab of both, r_none of neither.
    auto r_a = make_request(1);
    auto r_b = make_request(2);
    auto r_ab = make_request(3);
    auto r_none = make_request(4);
    auto id = [](const SharedRequest& r) { return r->read()->request_id(); };
    // Produced resources sit on the entry in the holder's own list, not on the shared request.
    // That is how r_ab can have one resource in first and another in second. The insert has to
    // come first, or there is no entry to push onto.
    auto hold = [](const std::shared_ptr<ScriptedNode>& holder, const SharedRequest& r,
                   std::shared_ptr<IResourceReservation> produced) {
        auto list = holder->executor->get_request_list()->write();
        list->insert(LocalRequest(r));
        list->find_request(r->read()->request_id())->push_produced_resource(std::move(produced));
    };
    auto p_a = std::make_shared<ProducedResource>();
    auto p_b = std::make_shared<ProducedResource>();
    auto p_ab_first = std::make_shared<ProducedResource>();
    auto p_ab_second = std::make_shared<ProducedResource>();
    hold(first, r_a, p_a);
    hold(first, r_ab, p_ab_first);
    hold(second, r_b, p_b);
    hold(second, r_ab, p_ab_second);
    // The execute hook runs for the entries in the node's own list, so r_none is added as well, to
    // cover a request for which the inputs hold nothing.
    for (const auto& r : {r_a, r_b, r_ab, r_none})
        node->executor->get_request_list()->write()->insert(LocalRequest(r));

    RequestListExecutor& executor = *node->executor;
    // Runs the same set of lookups from inside the hook and from the test body, so the two results
    // can be compared as one value.
    auto look = [&](const RequestId& request) {
        Seen seen;
        seen.all = executor.get_input_resources(request);
        seen.first = executor.first_input_resource_answering(request, IID_IResourceReservation);
        seen.of_a = executor.get_input_resources_of(kA, request);
        seen.of_b = executor.get_input_resources_of(kB, request);
        seen.of_c = executor.get_input_resources_of(pin_uuid(3), request);
        EXPECT_TRUE(executor.get_input_resources_of(pin_uuid(8), request).empty()) << "not an input pin";
        // This asks V's executor while the walk of the other node may be running, so links
        // remembered for that walk must not be used for V.
        seen.other_node = other->executor->get_input_resources(request);
        return seen;
    };
    std::map<RequestId, Seen> in_walk;
    node->on_execute = [&](LocalRequest& request) {
        in_walk[request.request_id()] = look(request.request_id());
    };

    ASSERT_TRUE(executor.execute(nullptr, nullptr));
    ASSERT_EQ(in_walk.size(), 4u);
    for (const auto& r : {r_a, r_b, r_ab, r_none}) EXPECT_EQ(in_walk[id(r)], look(id(r)));
    // The order is the lookup over the inputs, the first answer, a, b, c, then V. V is empty
    // because it reads from second alone, which does not hold r_a.
    EXPECT_EQ(in_walk[id(r_a)], (Seen{{{kA, {p_a}}}, p_a, {p_a}, {}, {}, {}}));
    // p_b shows up under kB on the walking node and under kA on V, where the same upstream is
    // linked to pin 1.
    EXPECT_EQ(in_walk[id(r_b)], (Seen{{{kB, {p_b}}}, p_b, {}, {p_b}, {}, {{kA, {p_b}}}}));
    // Both inputs have a resource, and the first answer is the one from a, whose pin id is the
    // lower.
    EXPECT_EQ(in_walk[id(r_ab)], (Seen{{{kA, {p_ab_first}}, {kB, {p_ab_second}}},
                                       p_ab_first,
                                       {p_ab_first},
                                       {p_ab_second},
                                       {},
                                       {{kA, {p_ab_second}}}}));
    EXPECT_EQ(in_walk[id(r_none)], Seen{});

    // b lets its upstream go and c takes it: the next walk reads through c.
    ASSERT_TRUE(b->disconnect_from_output_pin());
    connect(second->outputs[0], c);
    // Cleared so that answers left from the first walk cannot pass for those of the second.
    in_walk.clear();
    ASSERT_TRUE(executor.execute(nullptr, nullptr));
    for (const auto& r : {r_a, r_b, r_ab, r_none}) EXPECT_EQ(in_walk[id(r)], look(id(r)));
    // The resource is the same p_b, now found under pin 3. b's answer is empty, and V is
    // unaffected by the change on the other node.
    EXPECT_EQ(in_walk[id(r_b)], (Seen{{{pin_uuid(3), {p_b}}}, p_b, {}, {}, {p_b}, {{kA, {p_b}}}}));
}

// Two sources behind base output pins, and a node whose base input pin a is linked to the first,
// the node and the second source prepared.
struct TwoSources {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<ScriptedNode> first = ScriptedNode::make("F", NodeType::Source, log);
    std::shared_ptr<ScriptedNode> second = ScriptedNode::make("S", NodeType::Source, log);
    std::shared_ptr<BaseOutputPin> from_first = BaseOutputPin::create();
    std::shared_ptr<BaseOutputPin> from_second = BaseOutputPin::create();
    std::shared_ptr<ScriptedNode> node = ScriptedNode::make("W", NodeType::Combiner, log);
    // Created by itself and joined to the executor below, not made through add_input, so that the
    // node's input is a BaseInputPin and both ends of the link are base pins.
    std::shared_ptr<BaseInputPin> a = BaseInputPin::create_with_id(kA);

    TwoSources() {
        // The checks in here are the kind that carry on after a failure: the stopping kind returns
        // from the function, which a constructor does not allow.
        EXPECT_TRUE(from_first->initialize(first->executor, std::nullopt));
        EXPECT_TRUE(from_second->initialize(second->executor, std::nullopt));
        node->add_output(10);
        node->executor->add_input_pin(a);
        EXPECT_TRUE(a->connect_to_output_pin(from_first));
        walk_to_prepared(*node);
        walk_to_prepared(*second);
    }
};

// Base pins' links are kept from one walk to the next: every walk still reads through the links
// as they are at that walk, after an input pin is linked to another upstream and after an input
// pin joins the node, as the lookups outside a walk do.
TEST(RequestMapping, WalksReadBaseInputsThroughTheLinksAsTheyStandThen) {
    TwoSources graph;
    // These names bind by position, so reordering the members of TwoSources would silently
    // exchange, for example, first and second, which have the same type.
    auto& [log, first, second, from_first, from_second, node, a] = graph;

    auto request = make_request(1);
    const RequestId id = request->read()->request_id();
    auto p_first = std::make_shared<ProducedResource>();
    auto p_second = std::make_shared<ProducedResource>();
    // The same request is held by both sources with a different resource in each, so the resource
    // that comes back tells which source was read.
    for (const auto& [holder, produced] : {std::pair{first, p_first}, std::pair{second, p_second}}) {
        auto list = holder->executor->get_request_list()->write();
        list->insert(LocalRequest(request));
        list->find_request(id)->push_produced_resource(produced);
    }
    node->executor->get_request_list()->write()->insert(LocalRequest(request));

    RequestListExecutor& executor = *node->executor;
    auto look = [&] { return executor.get_input_resources(id); };
    std::map<Uuid, Resources> in_walk;
    std::shared_ptr<IResourceReservation> first_in_walk;
    Resources of_a_in_walk;
    // The hook replaces the previous walk's answers. With one request in the node's list, it has
    // one answer to store for each walk.
    node->on_execute = [&](LocalRequest&) {
        in_walk = look();
        first_in_walk = executor.first_input_resource_answering(id, IID_IResourceReservation);
        of_a_in_walk = executor.get_input_resources_of(kA, id);
    };
    struct Case {
        const char* step;
        std::function<void()> change;
        std::map<Uuid, Resources> expected;
    };
    // The cases build on one graph and must run in this order: the last one still expects kA to
    // read p_second, because the case before it moved the link. The repeated case covers a walk
    // that can reuse the links as they are.
    const Case cases[] = {
        {"first walk", [] {}, {{kA, {p_first}}}},
        {"the same links again", [] {}, {{kA, {p_first}}}},
        {"a linked to the second source",
         [&] {
             // A stopping check inside a lambda leaves just the lambda, so after a failed relink
             // the walk still runs and the expectations below report the wrong source.
             ASSERT_TRUE(a->disconnect_from_output_pin());
             ASSERT_TRUE(a->connect_to_output_pin(from_second));
         },
         {{kA, {p_second}}}},
        {"a pin joins, linked to the first source",
         [&] {
             // b is a local, so after this lambda the executor's hold on the pin is what keeps it
             // in the graph. The pin joins first and is linked second, so links gathered at the
             // moment of joining would miss its upstream.
             auto b = BaseInputPin::create_with_id(kB);
             node->executor->add_input_pin(b);
             ASSERT_TRUE(b->connect_to_output_pin(from_first));
         },
         {{kA, {p_second}}, {kB, {p_first}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        c.change();
        in_walk.clear();
        ASSERT_TRUE(executor.execute(nullptr, nullptr));
        EXPECT_EQ(in_walk, c.expected);
        EXPECT_EQ(in_walk, look());
        // kA is the lowest input pin id in each case, so its resource is the first answer even
        // after kB has joined with one of its own.
        EXPECT_EQ(first_in_walk, c.expected.at(kA).front());
        EXPECT_EQ(of_a_in_walk, c.expected.at(kA));
    }
}

// A resource that answers the interface the waiting lookup below asks for.
struct ImageResource final : IResourceReservation {
    // Answers for the host image as well as for the plain reservation. The lookup for
    // IID_IHostImage finds this type and passes over a ProducedResource, and the steps below use
    // that difference.
    IUnknown* query_interface(const InterfaceId& iid) override {
        return iid == IID_IResourceReservation || iid == IID_IHostImage ? this : nullptr;
    }
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::uint64_t get_resource_size() const override { return 1; }
};

// A hook that asks for its input on every pass, with its entry's note, answers what the plain
// lookup answers at every walk, whatever lands, leaves, is released or replaced upstream and
// however the pin is linked meanwhile; and a walk after one that found nothing, with nothing
// changed for the request, answers without looking. A node that says its hook answers such a
// wait as pending is not asked while the wait stands, and is asked again at the walk after one
// of those changes.
TEST(RequestMapping, AWaitingLookupAnswersAsThePlainOneAtEveryWalk) {
    struct Lookup {
        const char* name;
        // The noted form also takes the request's state mirror and the note kept on the node's own
        // entry, which is where a fruitless look can be remembered from one walk to the next.
        std::function<Resources(RequestListExecutor&, const RequestId&, const RequestStateMirror&, NodeNote&)>
            noted;
        std::function<Resources(RequestListExecutor&, const RequestId&)> plain;
    };
    // Turns a single result into a list, null becoming an empty one, so that both kinds of lookup
    // can share the same table of expectations.
    auto one = [](std::shared_ptr<IResourceReservation> found) {
        return found ? Resources{std::move(found)} : Resources{};
    };
    // The position in this array is also the index into stands and expected in the steps: 0 for
    // the first answering lookup, 1 for the lookup of one pin.
    const Lookup lookups[] = {
        {"first answering",
         [&](RequestListExecutor& e, const RequestId& id, const RequestStateMirror& mirror, NodeNote& note) {
             return one(e.first_input_resource_answering(id, IID_IHostImage, mirror, note));
         },
         [&](RequestListExecutor& e, const RequestId& id) {
             return one(e.first_input_resource_answering(id, IID_IHostImage));
         }},
        {"of one pin",
         [](RequestListExecutor& e, const RequestId& id, const RequestStateMirror& mirror, NodeNote& note) {
             const RequestListExecutor::InputResources found = e.get_input_resources_of(kA, id, mirror, note);
             return Resources(found.begin(), found.end());
         },
         [](RequestListExecutor& e, const RequestId& id) { return e.get_input_resources_of(kA, id); }},
    };
    // Each lookup twice: with every wait asked, then with standing waits passed over.
    for (std::size_t run = 0; run < 2 * std::size(lookups); ++run) {
        // With two lookups there are four runs: 0 and 1 ask at every wait, 2 and 3 pass over
        // standing ones. Run 3, for example, gives which = 1 and passes = true.
        const std::size_t which = run % std::size(lookups);
        const bool passes = run >= std::size(lookups);
        const Lookup& lookup = lookups[which];
        SCOPED_TRACE(lookup.name);
        SCOPED_TRACE(passes ? "standing waits passed over" : "every wait asked");
        TwoSources graph;
        auto& [log, first, second, from_first, from_second, node, a] = graph;

        auto request = make_request(1);
        auto other = make_request(2);
        const RequestId id = request->read()->request_id();
        const RequestStateMirror& mirror = request->read()->state_mirror();
        const SharedRequestList upstream = first->executor->get_request_list();
        auto held = [&](const SharedRequestList& list) { return list->write()->find_request(id); };
        upstream->write()->insert(LocalRequest(request));
        upstream->write()->insert(LocalRequest(other));
        // Each resource marks one source of an answer: a type the first lookup passes over, one
        // that it accepts, one pushed on an entry outside the lists, and one waiting on the second
        // source before the pin is linked there.
        auto not_asked = std::make_shared<ProducedResource>();
        auto asked = std::make_shared<ImageResource>();
        auto on_copy = std::make_shared<ImageResource>();
        auto on_second = std::make_shared<ImageResource>();
        second->executor->get_request_list()->write()->insert(LocalRequest(request));
        held(second->executor->get_request_list())->push_produced_resource(on_second);
        // copy and taken are filled by one step and used up by the next, so they live outside the
        // steps.
        std::optional<LocalRequest> copy;
        RequestList::Requests taken;
        node->executor->get_request_list()->write()->insert(LocalRequest(request));

        RequestListExecutor& executor = *node->executor;
        executor.set_execute_passes_standing_waits(passes);
        bool hook_asked = false;
        bool stood = false;
        Resources noted;
        Resources plain;
        node->on_execute = [&](LocalRequest& entry) {
            hook_asked = true;
            // Has to be read before the noted lookup, which is handed the same note and may write
            // to it; afterwards it would describe this walk's look and not the one before.
            stood = executor.input_wait_stands(entry.node_note);
            noted = lookup.noted(executor, id, mirror, entry.node_note);
            plain = lookup.plain(executor, id);
        };
        // Canceled upstream: the resources go, then the entry.
        auto release_and_remove = [&] {
            auto list = upstream->write();
            (void)list->find_request(id)->release_produced_resources();
            (void)list->remove_request(id);
        };
        struct Step {
            const char* step;
            std::function<void()> change;
            // True needs two things: the previous look found nothing, and nothing has changed for
            // the request since. After the resource not asked for has landed, the next unchanged
            // walk is therefore true for the first lookup, which passes over it, and false for the
            // second, which returns it.
            std::array<bool, 2> stands;  // by lookup: whether the walk answers without a look
            std::array<Resources, 2> expected;
        };
        // The steps run in order on one graph, each starting from what the last one left. An empty
        // expected means that both lookups find nothing.
        const Step steps[] = {
            {"held upstream with nothing produced", [] {}, {false, false}, {}},
            {"nothing changed", [] {}, {true, true}, {}},
            {"a resource lands for another request",
             [&] {
                 // Goes to the other request's entry in the same upstream list, so the wait is
                 // tied to the request and not to the list: it still stands.
                 upstream->write()->find_request(other->read()->request_id())->push_produced_resource(asked);
             },
             {true, true},
             {}},
            {"one not asked for lands",
             [&] { held(upstream)->push_produced_resource(not_asked); },
             {false, false},
             {Resources{}, Resources{not_asked}}},
            {"nothing changed", [] {}, {true, false}, {Resources{}, Resources{not_asked}}},
            {"the one asked for lands",
             [&] { held(upstream)->push_produced_resource(asked); },
             {false, false},
             {Resources{asked}, Resources{not_asked, asked}}},
            {"released upstream",
             [&] { (void)held(upstream)->release_produced_resources(); },
             {false, false},
             {}},
            {"nothing changed", [] {}, {true, true}, {}},
            {"the node drops what it noted", [&] { executor.drop_noted_input_looks(); }, {false, false}, {}},
            {"nothing changed", [] {}, {true, true}, {}},
            {"a copy off the lists gains one",
             [&] {
                 // This entry is in no list, so the lookups still find nothing. The wait ends all
                 // the same, because a resource produced for the request counts as a change
                 // wherever its entry is.
                 copy.emplace(LocalRequest(request));
                 copy->push_produced_resource(on_copy);
             },
             {false, false},
             {}},
            {"nothing changed", [] {}, {true, true}, {}},
            {"the copy replaces the entry upstream",
             [&] {
                 // The old entry leaves before the copy enters, as both are for the same request.
                 // The copy brings its resource along, so the answer appears without a push at
                 // this point.
                 auto list = upstream->write();
                 (void)list->remove_request(id);
                 list->insert(std::move(*copy));
             },
             {false, false},
             {Resources{on_copy}, Resources{on_copy}}},
            {"released and removed upstream", release_and_remove, {false, false}, {}},
            {"nothing changed", [] {}, {true, true}, {}},
            {"upstream's entries out on a walk while one lands",
             [&] {
                 // The step before removed the entry, so it is put in again before the whole set
                 // is taken out. The resource then lands on an entry that the upstream list does
                 // not hold at that moment, and the lookup finds nothing until the entries are put
                 // back.
                 upstream->write()->insert(LocalRequest(request));
                 taken = upstream->write()->take_requests();
                 for (std::size_t at = 0; at < taken.size(); ++at) {
                     // The set also holds the entry of the other request, so the right one is
                     // picked out by its id.
                     if (taken.begin()[at].first.request_id == id)
                         taken.begin()[at].second.push_produced_resource(asked);
                 }
             },
             {false, false},
             {}},
            {"the entries put back",
             [&] { upstream->write()->put_back_requests(std::move(taken)); },
             {false, false},
             {Resources{asked}, Resources{asked}}},
            {"released and removed upstream again", release_and_remove, {false, false}, {}},
            {"the pin linked to an upstream already holding one",
             [&] {
                 // on_second was produced long before this link, so no new resource announces
                 // itself. The change of link alone has to end the wait.
                 ASSERT_TRUE(a->disconnect_from_output_pin());
                 ASSERT_TRUE(a->connect_to_output_pin(from_second));
             },
             {false, false},
             {Resources{on_second}, Resources{on_second}}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.step);
            step.change();
            // Reset before the walk so that the checks below rest on what the hook wrote this time
            // and not on the walk before.
            plain = {Resources{not_asked}};
            hook_asked = false;
            ASSERT_TRUE(executor.execute(nullptr, nullptr));
            // A walk skips the hook just when the node has allowed it and the wait stands. In the
            // first two runs passes is false, so the hook is asked at each step and stands is
            // checked through stood instead.
            const bool passed_over = passes && step.stands[which];
            EXPECT_EQ(hook_asked, !passed_over);
            if (passed_over) {
                // The hook would have found nothing, as the plain lookup finds.
                EXPECT_EQ(lookup.plain(executor, id), step.expected[which]);
                // Guards the table itself: a step marked as standing must expect nothing, or
                // skipping the hook would hide a resource that is there.
                EXPECT_EQ(step.expected[which], Resources{});
                // The hook did not run, so stood, noted and plain say nothing about this walk and
                // are not compared.
                continue;
            }
            EXPECT_EQ(stood, step.stands[which]);
            EXPECT_EQ(noted, plain);
            EXPECT_EQ(plain, step.expected[which]);
        }
    }
}

}  // namespace
}  // namespace kestrel::test
