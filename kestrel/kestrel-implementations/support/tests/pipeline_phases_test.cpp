// The five pipeline phases pulled through scripted chains and a diamond.

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

namespace kestrel::test {
namespace {

using S = NodeState;
using Lines = std::vector<std::string>;

// The one resource domain the ledger tests contend in. A node takes part when a test puts this in
// its reserve_domains or registers it through add_node_domains; the chains that do neither are
// reserved with no domain named.
const InterfaceId kDomain = IID_IHostHeapAllocatorDomain;

// Source S -> Filter F -> consumer pin.
struct Chain {
    // Both nodes write to this one log, so it shows the order of hooks across nodes and not just
    // within one. It must stay declared above the nodes, because their initializers read it and
    // members are initialized in declaration order.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<ScriptedNode> source = ScriptedNode::make("S", NodeType::Source, log);
    std::shared_ptr<ScriptedNode> filter = ScriptedNode::make("F", NodeType::Filter, log);
    // Stands at the downstream end with no owning node, hence the empty weak pointer. Its
    // identifier 99 keeps it apart from the chain's pins 1 to 3.
    std::shared_ptr<TestInputPin> consumer =
        std::make_shared<TestInputPin>(pin_uuid(99), std::weak_ptr<INode>());
    // In counter order, so requests[i] is the request with counter i + 1.
    std::vector<SharedRequest> requests;
    SharedRequestList list;

    // Wires output 1 to input 2 and output 3 to the consumer, so the filter sees calls arrive from
    // pin 3 and the source from pin 1. A count of 0 gives an empty list that can still be pulled
    // through every phase.
    explicit Chain(int count = 2) {
        source->add_output(1);
        filter->add_input(2);
        filter->add_output(3);
        connect(source->outputs[0], filter->inputs[0]);
        connect(filter->outputs[0], consumer);
        // Counters start at 1 and the second argument grows with them: request 1 gets 480, request
        // 2 gets 960, request 3 gets 1440. The hooks' log lines end in the counter.
        for (int i = 1; i <= count; ++i)
            requests.push_back(make_request(static_cast<std::uint64_t>(i), i * 480.0));
        list = make_list(requests);
        // Comes after the wiring because the walk starts at the filter and has to reach the source
        // through the connection. A phase called on a node that is neither Prepared nor Running is
        // rejected.
        walk_to_prepared(*filter);
    }
    // The ledger belongs to the request list, so the pass a test opens here is the one both nodes
    // meet when that list is pulled.
    SharedDomainLedger ledger() const { return list->read()->shared_ledger(); }
    // This and the four phases below enter at the consumer, as a downstream caller would. Calls
    // made straight on the filter's executor carry no pin and are recorded differently, which some
    // tests use on purpose.
    KestrelResult<void> prepare() {
        return consumer->prepare_range(nullptr, kRange, PlayRate::unity(), list);
    }
    KestrelResult<void> reserve() { return consumer->reserve(nullptr, list); }
    KestrelResult<void> execute() { return consumer->execute(nullptr, list); }
    KestrelResult<void> complete() { return consumer->complete_range(nullptr, list); }
    KestrelResult<void> cancel() { return consumer->cancel(nullptr, list); }
    // The filter's execute calls logged since the last take.
    Lines filter_executes() {
        // Empties the whole log, source lines included, so anything else a test wants to check
        // must be taken first.
        Lines executes;
        for (const std::string& line : log->take()) {
            if (line.starts_with("F.execute")) executes.push_back(line);
        }
        return executes;
    }
};

TEST(PipelinePhases, AChainIsPulledUpstreamFirstThroughEveryPhase) {
    Chain c;
    ASSERT_TRUE(c.prepare());
    EXPECT_EQ(c.log->take(), (Lines{"S.prepare 1", "S.prepare 2", "F.prepare 1", "F.prepare 2"}));
    EXPECT_EQ(c.filter->executor->get_state(), S::Running);
    EXPECT_EQ(c.source->executor->get_state(), S::Running);
    {
        // The inner scope ends the read handle before begin_pass below asks for write access to
        // the same ledger.
        auto ledger = c.ledger()->read();
        EXPECT_EQ(ledger->query_node(c.filter->get_node_id())->depth, 0u);
        EXPECT_EQ(ledger->query_node(c.source->get_node_id())->depth, 1u);
        EXPECT_EQ(ledger->current_depth, std::nullopt) << "restored on the way out";
    }
    // Ranges are kept per asking output pin, so the filter is queried under its pin 3 and the
    // source under its pin 1.
    EXPECT_EQ(c.filter->executor->query_prepared_range(pin_uuid(3)), kRange);
    EXPECT_EQ(c.source->executor->query_prepared_range(pin_uuid(1)), kRange);

    // A second prepare does not prepare again what is past Initial.
    ASSERT_TRUE(c.prepare());
    EXPECT_TRUE(c.log->take().empty());

    // With a pass open, each reserve call admits one request at each node. Two requests therefore
    // need two calls, and the third call finds nothing to do yet still succeeds.
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"S.reserve 1", "F.reserve 1"})) << "one admission per node and call";
    // Request 1 was reserved once at the source and once at the filter, which makes 2.
    EXPECT_EQ(c.requests[0]->read()->semaphore()->count(), 2u) << "each success wakes the request";
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"S.reserve 2", "F.reserve 2"}));
    ASSERT_TRUE(c.reserve());
    EXPECT_TRUE(c.log->take().empty());

    ASSERT_TRUE(c.execute());
    EXPECT_EQ(c.log->take(), (Lines{"S.execute 1", "S.execute 2", "F.execute 1", "F.execute 2"}));
    for (const auto& request : c.requests) {
        EXPECT_EQ(state_at(request, *c.source), RequestState::Completed);
        EXPECT_EQ(state_at(request, *c.filter), RequestState::Completed);
    }
    // The 2 from the reservations plus one for the completion at each of the two nodes.
    EXPECT_EQ(c.requests[0]->read()->semaphore()->count(), 4u);
    // A finished request that is no longer Executing is left alone and not notified again.
    ASSERT_TRUE(c.execute());
    EXPECT_EQ(c.requests[0]->read()->semaphore()->count(), 4u);
    c.log->take();

    ASSERT_TRUE(c.complete());
    EXPECT_EQ(c.log->take(), (Lines{"S.complete 1", "S.complete 2", "F.complete 1", "F.complete 2"}));
    EXPECT_EQ(c.filter->executor->get_request_list()->read()->size(), 2u) << "complete removes nothing";

    // A node whose complete_range hook does nothing per request still forwards the phase upstream,
    // but its own requests are not walked.
    c.filter->executor->set_complete_range_per_request(false);
    ASSERT_TRUE(c.complete());
    EXPECT_EQ(c.log->take(), (Lines{"S.complete 1", "S.complete 2"}));
}

// Covers the filter's choice to be asked for reserved requests only. The source keeps the default,
// so the two nodes walk the same three requests differently within one phase.
TEST(PipelinePhases, ANodeThatSaysSoIsNotAskedToExecuteWhatItHasNotReserved) {
    Chain c(3);
    c.filter->executor->set_execute_unreserved_requests(false);
    ASSERT_TRUE(c.prepare());
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    c.log->take();
    // Request 1 is reserved at both nodes, 2 and 3 are AwaitingResources: the source is asked for
    // all three as before, the filter for its reserved one only.
    ASSERT_TRUE(c.execute());
    EXPECT_EQ(c.log->take(), (Lines{"S.execute 1", "S.execute 2", "S.execute 3", "F.execute 1"}));
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::Completed);
    EXPECT_EQ(state_at(c.requests[1], *c.filter), RequestState::AwaitingResources);

    // The pass is still open, so this call admits request 2 at both nodes and leaves 3 waiting.
    ASSERT_TRUE(c.reserve());
    c.log->take();
    ASSERT_TRUE(c.execute());
    // The source is asked for 2 and 3 again although its hook already ran for both: they were not
    // reserved then, and an unreserved request does not become Completed by being executed.
    // Request 1 was reserved and is finished, so neither node is asked for it.
    EXPECT_EQ(c.log->take(), (Lines{"S.execute 2", "S.execute 3", "F.execute 2"}))
        << "the completed request is passed over, the newly reserved one asked";
}

// A request the walk passed over as unreserved is asked again once another of the node's hooks has
// had it: the walk reads its state again then, and only then.
TEST(PipelinePhases, APassedOverRequestIsAskedAgainAfterTheNodesOtherHooks) {
    // Each case runs one step between two execute walks and lists what the filter is asked for
    // afterwards. A reserve admits request 2 alone, so only 2 follows. A cancel reaches 2 and 3,
    // and neither counts as unreserved after it, so both follow.
    struct Case {
        const char* between;
        std::function<KestrelResult<void>(Chain&)> step;
        Lines filter_executes;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Chain&) { return KestrelResult<void>{}; }, {}},
        {"a reserve", [](Chain& c) { return c.reserve(); }, {"F.execute 2"}},
        {"a cancel", [](Chain& c) { return c.cancel(); }, {"F.execute 2", "F.execute 3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.between);
        Chain c(3);
        c.filter->executor->set_execute_unreserved_requests(false);
        ASSERT_TRUE(c.prepare());
        c.ledger()->write()->begin_pass();
        ASSERT_TRUE(c.reserve());
        ASSERT_TRUE(c.execute());
        // The first walk finishes request 1 and passes over 2 and 3. This one runs with both
        // already passed over, so what the last walk asks for depends on the step between them.
        ASSERT_TRUE(c.execute());
        ASSERT_TRUE(k.step(c));
        // Drops the earlier lines; otherwise the first walk's "F.execute 1" would be counted among
        // the last walk's.
        c.log->take();
        ASSERT_TRUE(c.execute());
        EXPECT_EQ(c.filter_executes(), k.filter_executes);
    }
}

// The state a prepare or reserve hook leaves is the one the next execute walk acts on: a request
// left unreserved is passed over, one left reserved is asked, whichever hook left it so.
TEST(PipelinePhases, TheExecuteWalkActsOnWhatThePrepareAndReserveHooksLeft) {
    // The flags pick which hook leaves the requests in their final state. Where the prepare hook
    // reserves, both requests are ready without any reserve phase. Where the reserve phase does
    // it, the open pass admits just request 1, so 2 is passed over.
    struct Case {
        const char* left;
        bool reserve_on_prepare;
        bool refuse_reserve;
        bool reserve;
        Lines filter_executes;
    };
    const std::vector<Case> cases = {
        {"awaiting resources by the prepare", false, false, false, {}},
        {"reserved by the prepare", true, false, false, {"F.execute 1", "F.execute 2"}},
        {"refused by the reserve", false, true, true, {}},
        {"reserved by the reserve", false, false, true, {"F.execute 1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.left);
        Chain c;
        c.filter->executor->set_execute_unreserved_requests(false);
        c.filter->reserve_on_prepare = k.reserve_on_prepare;
        c.filter->refuse_reserve = k.refuse_reserve;
        ASSERT_TRUE(c.prepare());
        c.ledger()->write()->begin_pass();
        // The first two cases must skip this phase, since a reserve would replace the state the
        // prepare hook left, which is what they check.
        if (k.reserve) {
            ASSERT_TRUE(c.reserve());
        }
        c.log->take();
        ASSERT_TRUE(c.execute());
        EXPECT_EQ(c.filter_executes(), k.filter_executes);
    }
}

// Requests 2 and 3 are never executed by the filter, being unreserved, yet the cleanup after
// request 1 fails cancels all three. Skipping unreserved requests applies to the execute walk and
// not to this cancel. The source has finished its own walk by then and gets no cancel.
TEST(PipelinePhases, AfterAFailedExecuteTheUnreservedRequestsAreCanceledToo) {
    Chain c(3);
    c.filter->executor->set_execute_unreserved_requests(false);
    c.filter->fail_execute_counter = 1;
    ASSERT_TRUE(c.prepare());
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    c.log->take();
    EXPECT_FALSE(c.execute());
    EXPECT_EQ(c.log->take(), (Lines{"S.execute 1", "S.execute 2", "S.execute 3", "F.execute 1", "F.cancel 1",
                                    "F.cancel 2", "F.cancel 3"}));
    EXPECT_EQ(c.filter->executor->get_state(), S::Failed);
}

// A node whose execute reads no sender is given none; a cancel after a failed execute still gets
// each request's sender.
TEST(PipelinePhases, ANodeThatReadsNoSenderIsExecutedWithoutOne) {
    // The vectors hold one entry per hook call, true when the call was given a sender. In the last
    // case request 1 fails at once, so there is a single execute entry, while the cancel that
    // follows covers both requests and has two.
    struct Case {
        bool reads;
        std::optional<std::uint64_t> fail;
        std::vector<bool> executes, cancels;
    };
    const std::vector<Case> cases = {
        {true, std::nullopt, {true, true}, {}},
        {false, std::nullopt, {false, false}, {}},
        {false, 1, {false}, {true, true}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "reads=" << k.reads << " fails=" << k.fail.has_value());
        Chain c;
        c.filter->executor->set_execute_reads_sender(k.reads);
        c.filter->fail_execute_counter = k.fail;
        ASSERT_TRUE(c.prepare());
        c.ledger()->write()->begin_pass();
        // Two calls, because the open pass admits one request at each node per call and both
        // requests must be reserved.
        ASSERT_TRUE(c.reserve());
        ASSERT_TRUE(c.reserve());
        // Negating the optional asks whether a failure was scripted; the counter it holds plays no
        // part.
        EXPECT_EQ(c.execute().has_value(), !k.fail);
        EXPECT_EQ(c.filter->execute_senders, k.executes);
        EXPECT_EQ(c.filter->cancel_senders, k.cancels);
    }
}

// A phase acts on the node's choices as they stand when it starts: a choice changed between two
// phases shows in the second, whichever way it changes.
TEST(PipelinePhases, AChoiceChangedBetweenTwoPhasesShowsInTheNext) {
    // Every case is run twice, on then off and off then on, so a choice that takes effect in one
    // direction only would show. The phase must be one that can be repeated on the same requests.
    struct Case {
        const char* choice;
        std::function<void(RequestListExecutor&, bool)> choose;
        bool reserve;  // whether the requests are reserved before the phases
        std::function<KestrelResult<void>(Chain&)> phase;
        // The filter's hooks in a phase with the choice on and with it off; an execute notes "sender"
        // or "none" for what each call was given.
        Lines on, off;
    };
    const std::vector<Case> cases = {
        {"reads the sender",
         [](RequestListExecutor& e, bool on) { e.set_execute_reads_sender(on); },
         true,
         [](Chain& c) { return c.execute(); },
         {"F.execute 1", "F.execute 2", "sender", "sender"},
         {"F.execute 1", "F.execute 2", "none", "none"}},
        {"asks for unreserved requests",
         [](RequestListExecutor& e, bool on) { e.set_execute_unreserved_requests(on); },
         false,
         [](Chain& c) { return c.execute(); },
         {"F.execute 1", "F.execute 2", "sender", "sender"},
         {}},
        {"completes per request",
         [](RequestListExecutor& e, bool on) { e.set_complete_range_per_request(on); },
         true,
         [](Chain& c) { return c.complete(); },
         {"F.complete 1", "F.complete 2"},
         {}},
    };
    for (const Case& k : cases) {
        for (const bool first : {true, false}) {
            SCOPED_TRACE(::testing::Message() << k.choice << ", first " << (first ? "on" : "off"));
            Chain c;
            // Keeps the requests unfinished after the first execute. Otherwise that walk would
            // complete the reserved ones and the second would ask for nothing, whatever the
            // choice.
            c.filter->execute_pending = true;
            ASSERT_TRUE(c.prepare());
            c.ledger()->write()->begin_pass();
            if (k.reserve) {
                ASSERT_TRUE(c.reserve());
                ASSERT_TRUE(c.reserve());
            }
            // Joins two records into one list: the filter's log lines first, then a word for each
            // execute's sender. Both are emptied by the reading, so each call reports just the
            // phase since the previous call.
            auto filter_hooks = [&] {
                Lines hooks;
                for (std::string& line : c.log->take()) {
                    if (line.starts_with("F.")) hooks.push_back(std::move(line));
                }
                for (const bool given : std::exchange(c.filter->execute_senders, {}))
                    hooks.emplace_back(given ? "sender" : "none");
                return hooks;
            };
            // Discards what the prepare and reserve calls logged, so the first comparison sees its
            // own phase alone.
            filter_hooks();
            for (const bool on : {first, !first}) {
                k.choose(*c.filter->executor, on);
                ASSERT_TRUE(k.phase(c));
                EXPECT_EQ(filter_hooks(), on ? k.on : k.off) << (on ? "on" : "off");
            }
        }
    }
}

// Once its node is gone, an executor's phases fail at it after forwarding upstream, whether or not
// they find a request to give the node.
TEST(PipelinePhases, APhaseOfAnExecutorWhoseNodeIsGoneFails) {
    // The source column proves that the call was forwarded before it failed. It is empty for the
    // reserve case because both requests are already reserved at the source, which leaves its hook
    // nothing to do there.
    struct Case {
        const char* phase;
        bool executed;  // whether the requests are finished at the filter before it goes
        std::function<KestrelResult<void>(Chain&)> run;
        Lines source;
    };
    const std::vector<Case> cases = {
        {"a reserve finding none to reserve", true, [](Chain& c) { return c.reserve(); }, {}},
        {"an execute finding requests to execute",
         false,
         [](Chain& c) { return c.execute(); },
         {"S.execute 1", "S.execute 2"}},
        {"an execute finding none",
         true,
         [](Chain& c) { return c.execute(); },
         {"S.execute 1", "S.execute 2"}},
        {"a complete", true, [](Chain& c) { return c.complete(); }, {"S.complete 1", "S.complete 2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.phase);
        Chain c;
        // Leaves the source's requests open after the optional execute below. The later execute
        // then asks the source for them again and logs it, even when the filter has finished with
        // both.
        c.source->execute_pending = true;
        ASSERT_TRUE(c.prepare());
        c.ledger()->write()->begin_pass();
        ASSERT_TRUE(c.reserve());
        ASSERT_TRUE(c.reserve());
        if (k.executed) {
            ASSERT_TRUE(c.execute());
        }
        // A second owner of the executor, so that it outlives the node when the filter is reset on
        // the next line. The consumer's calls then still arrive at an executor, but one whose node
        // has expired.
        const std::shared_ptr<RequestListExecutor> kept = c.filter->executor;
        c.filter.reset();
        c.log->take();
        // The message is the same whether the phase found requests for the node or not, so finding
        // nothing to do does not hide that the node is gone.
        const KestrelResult<void> failed = k.run(c);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "Node processor has been dropped");
        EXPECT_EQ(c.log->take(), k.source);
    }
}

// Each request's hook is given the output pin that asked for it (of two that did, the one with the
// smaller identifier), through a walk whose requests came through more pins than it keeps at hand.
TEST(PipelinePhases, EachRequestsHookIsGivenThePinThatAskedForIt) {
    auto log = std::make_shared<Log>();
    auto node = ScriptedNode::make("T", NodeType::Tee, log);
    constexpr std::size_t kPins = 11;
    // Identifiers run from 1 to 11 in index order, so the pin with the lower index is also the one
    // with the smaller identifier.
    for (std::size_t pin = 0; pin < kPins; ++pin) node->add_output(static_cast<std::uint8_t>(pin + 1));
    walk_to_prepared(*node);
    // Request n asks through pin n % kPins, every fifth through the pin before that one too.
    std::vector<std::vector<SharedRequest>> asked(kPins);
    std::map<std::uint64_t, const IRequestListProcessor*> expected;
    for (std::uint64_t counter = 1; counter <= 60; ++counter) {
        auto request = make_request(counter, static_cast<double>(counter) * 480.0);
        std::size_t pin = counter % kPins;
        asked[pin].push_back(request);
        // Lowering pin here also changes what the next line records. Request 5 asks through
        // indexes 5 and 4 and is expected from 4; request 55 falls on index 0, has no pin before
        // it and asks through that one alone.
        if (counter % 5 == 0 && pin > 0) asked[--pin].push_back(request);
        expected[counter] = node->outputs[pin].get();
    }
    std::vector<SharedRequestList> lists;
    // Each pin brings its own list, and the node merges them. A request found in two lists must
    // end up there once, with one sender.
    for (std::size_t pin = 0; pin < kPins; ++pin) {
        lists.push_back(make_list(asked[pin]));
        ASSERT_TRUE(node->outputs[pin]->prepare_range(nullptr, kRange, PlayRate::unity(), lists.back()));
    }
    // One call through the pin at index 3 completes all 60 requests, not just that pin's. Each
    // hook must therefore receive the request's own pin and not the pin the call came through.
    ASSERT_TRUE(node->outputs[3]->complete_range(nullptr, lists[3]));
    // Asserted first so that a missing request is reported here, as the loop below looks only at
    // the entries that were recorded.
    ASSERT_EQ(node->complete_senders.size(), expected.size());
    for (const auto& [counter, sender] : node->complete_senders)
        EXPECT_EQ(sender, expected.at(counter)) << "request " << counter;
}

// Counterpart of the open pass: without begin_pass the limit of one admission per node and call
// does not apply. The ledger also records no admission, so the semaphore stays at 0 where the same
// two successes would have brought it to 2.
TEST(PipelinePhases, WithoutAnOpenPassEveryRequestIsReservedInOneCall) {
    Chain c(3);
    ASSERT_TRUE(c.prepare());
    c.log->take();
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"S.reserve 1", "S.reserve 2", "S.reserve 3", "F.reserve 1", "F.reserve 2",
                                    "F.reserve 3"}));
    EXPECT_EQ(c.requests[0]->read()->semaphore()->count(), 0u) << "no ledger record, no notification";
}

// The mixer reaches the source by two paths: directly, which gives depth 1, and through the
// filter, which gives depth 2. The source must keep 2 whichever path is walked first, and must
// still be prepared once although two calls arrive.
TEST(PipelinePhases, ADiamondKeepsTheLargestDepth) {
    auto log = std::make_shared<Log>();
    auto source = ScriptedNode::make("S", NodeType::Source, log);
    auto filter = ScriptedNode::make("F", NodeType::Filter, log);
    auto mixer = ScriptedNode::make("M", NodeType::Combiner, log);
    source->add_output(1);
    source->add_output(2);
    filter->add_input(3);
    filter->add_output(4);
    mixer->add_input(5);
    mixer->add_input(6);
    mixer->add_output(7);
    connect(source->outputs[0], mixer->inputs[0]);
    connect(source->outputs[1], filter->inputs[0]);
    connect(filter->outputs[0], mixer->inputs[1]);
    auto consumer = std::make_shared<TestInputPin>(pin_uuid(99), std::weak_ptr<INode>());
    connect(mixer->outputs[0], consumer);
    walk_to_prepared(*mixer);
    // The walk began at the mixer, so this shows that it went all the way upstream.
    EXPECT_EQ(source->executor->get_state(), S::Prepared);

    auto request = make_request(1);
    auto list = make_list({request});
    ASSERT_TRUE(consumer->prepare_range(nullptr, kRange, PlayRate::unity(), list));
    auto ledger = list->read()->shared_ledger()->read();
    EXPECT_EQ(ledger->query_node(mixer->get_node_id())->depth, 0u);
    EXPECT_EQ(ledger->query_node(filter->get_node_id())->depth, 1u);
    EXPECT_EQ(ledger->query_node(source->get_node_id())->depth, 2u);
    EXPECT_EQ(log->take(), (Lines{"S.prepare 1", "F.prepare 1", "M.prepare 1"})) << "prepared once per node";
    EXPECT_EQ(source->executor->get_request_list()->read()->size(), 1u) << "merged once from both pins";
    const RequestId id = request->read()->request_id();
    // The source's pins 1 and 2 both asked for this request, one for the mixer and one for the
    // filter. The snapshot must settle on a single sender for it.
    auto sender = RequestListExecutor::query_snapshot_sender(source->executor->snapshot_senders(), id);
    EXPECT_EQ(sender.get(), static_cast<IRequestListProcessor*>(source->outputs[0].get()))
        << "the smaller pin identifier sends";
}

TEST(PipelinePhases, ARequestArrivingAfterPrepareIsPreparedLateWithItsPinsRange) {
    Chain c(1);
    ASSERT_TRUE(c.prepare());
    c.log->take();
    auto late = make_request(2, 960);
    // Enters the consumer's list after the prepare phase has passed, so neither node holds any
    // state for it yet. The reserve phase has to notice it and prepare it first.
    c.list->write()->insert(late);
    c.ledger()->write()->begin_pass();
    // Each node prepares request 2 before it forwards, so the filter comes before the source, the
    // reverse of the prepare phase. The single admission of the open pass then goes to request 1,
    // which leaves 2 prepared but waiting.
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"F.prepare 2", "S.prepare 2", "S.reserve 1", "F.reserve 1"}))
        << "late preparation comes before the upstream walk";
    EXPECT_EQ(state_at(late, *c.filter), RequestState::AwaitingResources);
}

TEST(PipelinePhases, ACallWithoutSenderRecordsUnderTheZeroPinAndLatePreparationNeedsThePinsRange) {
    Chain c(1);
    // Goes straight to the filter's executor, past its output pin, so no sender is given. The call
    // is still forwarded, but with nothing merged into the filter's list the source learns a range
    // for its pin 1 and no request.
    ASSERT_TRUE(c.filter->executor->prepare_range(nullptr, kRange, PlayRate::unity(), c.list));
    EXPECT_EQ(c.filter->executor->query_prepared_range(Uuid{}), kRange);
    EXPECT_EQ(c.filter->executor->query_prepared_range(pin_uuid(3)), std::nullopt);
    EXPECT_EQ(c.filter->executor->get_request_list()->read()->size(), 0u) << "no sender, nothing merged";
    c.log->take();
    // This time the request comes through pin 3, for which the filter holds no range. Its reserve
    // hook is still called, although the request has no state there. The source does hold a range
    // for pin 1 and prepares the request before reserving it.
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(state_at(c.requests[0], *c.filter), std::nullopt) << "no range for its pin: stays unprepared";
    EXPECT_EQ(c.log->take(), (Lines{"S.prepare 1", "S.reserve 1", "F.reserve 1"}))
        << "the source was reached through its pin, so it prepares late";
}

TEST(PipelinePhases, ARequestPutInTheNodesListBetweenTwoPassesIsPreparedLateThoughNoSendersListChanged) {
    Chain c(1);
    // Gives the filter a range recorded without a sender. The late request below needs one,
    // because it is put into the filter's own list and no pin has asked for it.
    ASSERT_TRUE(c.filter->executor->prepare_range(nullptr, kRange, PlayRate::unity(), c.list));
    ASSERT_TRUE(c.prepare());
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    c.log->take();
    auto late = make_request(2, 960);
    c.filter->executor->get_request_list()->write()->insert(late);
    // Request 1 was reserved in the previous pass, so the one admission of this pass is free for
    // the late request, which is prepared and reserved within the same call.
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"F.prepare 2", "S.prepare 2", "S.reserve 2", "F.reserve 2"}))
        << "the consumer's list is as it was, but the filter's list gained a request to prepare";
    EXPECT_EQ(state_at(late, *c.filter), RequestState::Resourced);
}

// The failure splits the list in three: request 1 is already Completed and is left alone, 2 fails
// and is canceled, and 3 is canceled without having been executed.
TEST(PipelinePhases, AnExecuteFailureCancelsTheRestAndFailsTheNode) {
    Chain c(3);
    c.filter->fail_execute_counter = 2;
    ASSERT_TRUE(c.prepare());
    // No pass is open, so this one call reserves all three requests.
    ASSERT_TRUE(c.reserve());
    c.log->take();
    ::testing::internal::CaptureStderr();
    auto failed = c.execute();
    // Ends the capture before the first assertion that can leave the test, so a failure there does
    // not leave stderr redirected.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "execute failed");
    EXPECT_EQ(c.log->take(), (Lines{"S.execute 1", "S.execute 2", "S.execute 3", "F.execute 1", "F.execute 2",
                                    "F.cancel 2", "F.cancel 3"}));
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::Completed);
    EXPECT_EQ(state_at(c.requests[1], *c.filter), RequestState::Canceled);
    EXPECT_EQ(state_at(c.requests[2], *c.filter), RequestState::Canceled);
    EXPECT_EQ(c.filter->executor->get_state(), S::Failed);
    EXPECT_EQ(c.source->executor->get_state(), S::Running) << "an upstream node is not failed";
    EXPECT_EQ(printed, "[executor] node walked to Failed in execute: kind=Filter, id=" +
                           uuid_to_string(c.filter->get_node_id()) + ", cause: " + failed.error().display() +
                           "\n");
    // The failed node refuses later phases; its downstream sees the refusal unchanged.
    auto refused = c.complete();
    EXPECT_EQ(refused.error().message(),
              "Pipeline call rejected: node is in Failed state, expected Prepared or Running");
}

// While the hook leaves the request pending, the execute phase still succeeds and the state is
// Executing. That state keeps the request open, so the next walk asks for it again.
TEST(PipelinePhases, APendingRequestStaysExecutingUntilALaterExecuteFinishesIt) {
    Chain c(1);
    c.filter->execute_pending = true;
    ASSERT_TRUE(c.prepare());
    ASSERT_TRUE(c.reserve());
    ASSERT_TRUE(c.execute());
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::Executing);
    c.filter->execute_pending = false;
    ASSERT_TRUE(c.execute());
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::Completed);
}

// The walks pass over the entries their marks settle a block of a long list at a time: over lists
// of every length and every mix of finished, waiting and unreserved entries, each walk asks for
// exactly the entries a plain walk over the list would, in the list's order. Where the node's hook
// notes its waits and the node says how to test them, a walk also passes over each entry whose note
// still stands, whatever its state, and asks again for each one once its wait has moved.
TEST(PipelinePhases, AWalkOverALongListAsksForExactlyTheEntriesItsMarksLeaveOpen) {
    using Pending = std::function<bool(std::uint64_t counter, int pass)>;
    // Each case scripts three execute passes over count requests. When reserved is set, a pass is
    // opened and that many reserve calls admit one request each, so 70 of 150 are reserved;
    // without it, a single call outside a pass reserves them all.
    struct Case {
        const char* name;
        std::uint64_t count;
        std::optional<std::uint64_t> reserved;  // with an open pass, the reserve calls made first
        bool unreserved_asked;
        Pending pending;  // whether the filter leaves the request pending on the execute of a pass
        // Whether the filter's execute of a pass notes a wait on the request; none: the node notes
        // nothing and says nothing of notes. The wait moves before the last pass.
        Pending noted = nullptr;
        // The node's test is given the walk's number instead of looking it up.
        bool walk_test = false;
        // The node also asks for the standing look at its inputs, which none of these notes holds.
        bool standing = false;
    };
    // In the first pass every multiple of 3 stays pending and the rest finish. From the second on
    // only multiples of 6 do, so the second walk finishes 3, 9, 15 and the third asks for 6, 12,
    // 18 and so on.
    const Pending every_third = [](std::uint64_t n, int pass) { return n % (pass == 0 ? 3 : 6) == 0; };
    // The first pass leaves the stretches 1 to 10, 65 to 70 and 141 upward waiting. Of these the
    // second leaves only 65 and 146 upward; 64 is named as well, but it has already finished in
    // the first pass when it was reserved.
    const Pending runs = [](std::uint64_t n, int pass) {
        if (pass > 0) return n > 145 || n == 64 || n == 65;
        return n <= 10 || n > 140 || (n > 64 && n <= 70);
    };
    const Pending none = [](std::uint64_t, int) { return false; };
    // From the second pass the first entry left open lies past the first block of marks.
    const Pending late = [](std::uint64_t n, int pass) { return n > (pass == 0 ? 100 : 130); };
    const std::vector<Case> cases = {
        {"150, every third", 150, std::nullopt, true, every_third},
        {"150, runs", 150, std::nullopt, true, runs},
        {"150, none waits", 150, std::nullopt, true, none},
        {"150, only late ones wait", 150, std::nullopt, true, late},
        {"150, 70 reserved, only late ones wait", 150, 70, false, late},
        {"64, every third", 64, std::nullopt, true, every_third},
        {"17, every third", 17, std::nullopt, true, every_third},
        {"5, every third", 5, std::nullopt, true, every_third},
        {"150, 70 reserved, unreserved passed over", 150, 70, false, every_third},
        {"150, 70 reserved, unreserved asked", 150, 70, true, runs},
        // Notes on waiting entries, on finished ones, and on entries the node has not reserved.
        {"150, waiting ones noted", 150, std::nullopt, true, runs,
         [&](std::uint64_t n, int pass) { return runs(n, pass); }},
        {"150, every fifth noted", 150, std::nullopt, true, every_third,
         [](std::uint64_t n, int) { return n % 5 == 0; }},
        {"150, 70 reserved, unreserved asked, every other noted", 150, 70, true, late,
         [](std::uint64_t n, int) { return n % 2 == 0; }},
        {"150, 70 reserved, unreserved passed over, every other noted", 150, 70, false, every_third,
         [](std::uint64_t n, int) { return n % 2 == 0; }},
        {"5, all noted", 5, std::nullopt, true, every_third, [](std::uint64_t, int) { return true; }},
        {"150, waiting ones noted, tested in the walk", 150, std::nullopt, true, runs,
         [&](std::uint64_t n, int pass) { return runs(n, pass); }, true},
        {"150, 70 reserved, unreserved passed over, every other noted, tested in the walk", 150, 70, false,
         every_third, [](std::uint64_t n, int) { return n % 2 == 0; }, true},
        {"150, waiting ones noted, with the standing look too", 150, std::nullopt, true, runs,
         [&](std::uint64_t n, int pass) { return runs(n, pass); }, false, true},
        {"150, every fifth noted, tested in the walk, with the standing look too", 150, std::nullopt, true,
         every_third, [](std::uint64_t n, int) { return n % 5 == 0; }, true, true},
    };
    // The node's wait: a note stands while it holds the wait's current stamp.
    static constexpr auto stands = [](const void* wait, const LocalRequest& request) noexcept {
        return request.node_note.stamp == *static_cast<const std::uint64_t*>(wait);
    };
    // The same, given the walk's number: it must be the one the walk's hooks see.
    struct WalkWait {
        // Borrowed pointers to locals of the case below. The executor is handed the address of
        // this struct, so the struct and all it points to must live until the last execute.
        const std::uint64_t* wait;
        const RequestListExecutor* executor;
        int* misnumbered;
    };
    static constexpr auto stands_in_walk = [](const void* node, const LocalRequest& request,
                                              std::uint64_t walk) noexcept {
        const auto& w = *static_cast<const WalkWait*>(node);
        // A wrong number is counted through the pointer and checked once after all passes. Zero is
        // wrong in itself, since that is what the executor reports outside a walk.
        if (walk == 0 || walk != w.executor->current_execute_walk()) ++*w.misnumbered;
        return request.node_note.stamp == *w.wait;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chain c(static_cast<int>(k.count));
        c.filter->executor->set_execute_unreserved_requests(k.unreserved_asked);
        // The stamp that notes are written with. It stays 1 for the first two passes and becomes 2
        // before the third, which makes every earlier note lapse at once.
        std::uint64_t wait = 1;
        int misnumbered = 0;
        const WalkWait walk_wait{&wait, c.filter->executor.get(), &misnumbered};
        if (k.noted && k.walk_test)
            c.filter->executor->set_execute_passes_noted_waits(stands_in_walk, &walk_wait);
        else if (k.noted)
            c.filter->executor->set_execute_passes_noted_waits(stands, &wait);
        // Set in every case, on or off. The notes here must be passed over in the same way with
        // it, so the expected lines do not depend on it.
        c.filter->executor->set_execute_passes_standing_waits(k.standing);
        // Taking the log also drops the source's lines and those of other hooks, so each phase can
        // be checked once and must be checked before the next one runs.
        auto filter_lines = [&](std::string_view hook) {
            Lines out;
            for (const std::string& line : c.log->take()) {
                if (line.starts_with(fmt::format("F.{} ", hook))) out.push_back(line);
            }
            return out;
        };
        auto numbered = [](std::string_view hook, const std::vector<std::uint64_t>& counters) {
            Lines out;
            for (std::uint64_t n : counters) out.push_back(fmt::format("F.{} {}", hook, n));
            return out;
        };
        std::vector<std::uint64_t> all;
        for (std::uint64_t n = 1; n <= k.count; ++n) all.push_back(n);

        ASSERT_TRUE(c.prepare());
        EXPECT_EQ(filter_lines("prepare"), numbered("prepare", all));
        ASSERT_TRUE(c.prepare());
        EXPECT_TRUE(c.log->take().empty()) << "nothing is prepared twice";

        // Stays at the full count when no pass is opened, so that one comparison with the counter
        // tells reserved from unreserved in both kinds of case.
        std::uint64_t reserved = k.count;
        if (k.reserved) {
            reserved = *k.reserved;
            c.ledger()->write()->begin_pass();
            for (std::uint64_t call = 1; call <= reserved; ++call) ASSERT_TRUE(c.reserve());
            EXPECT_EQ(filter_lines("reserve"),
                      numbered("reserve", {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(reserved)}))
                << "one admission a call, in the list's order";
        } else {
            ASSERT_TRUE(c.reserve());
            c.log->take();
        }

        // Together with noted, a plain model of what the executor's marks should say. Both are
        // indexed by counter, and as counters start at 1, entry 0 is unused and the size is one
        // more than the count.
        std::vector<bool> completed(k.count + 1, false);
        std::vector<bool> noted(k.count + 1, false);  // with the current wait
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(::testing::Message() << "execute " << pass);
            // The first two passes share a stamp, so the second shows noted entries being passed
            // over and the third shows them asked again. When the waiting ones are noted, the
            // second walk asks for nothing and the third for all of them.
            if (pass == 2) {
                ++wait;
                noted.assign(noted.size(), false);
            }
            std::vector<std::uint64_t> asked;
            for (std::uint64_t n : all) {
                // The plain walk to compare with: an entry is asked for unless it is finished, is
                // unreserved on a node that does not want those, or has a note that still stands.
                // With every fifth noted, 15 is pending but is skipped in the second pass.
                if (!completed[n] && (k.unreserved_asked || n <= reserved) && !noted[n]) asked.push_back(n);
            }
            // Runs inside each execute call and decides for that one request whether it stays
            // pending. It refers to this round's pass number, so it is replaced before every
            // execute.
            c.filter->on_execute = [&](LocalRequest& request) {
                const std::uint64_t n = request.read_request()->counter();
                c.filter->execute_pending = k.pending(n, pass);
                // Clears the note from an earlier pass first, so a request that is not noted this
                // time carries none.
                request.node_note = NodeNote{};
                if (k.noted && k.noted(n, pass)) {
                    request.node_note.stamp = wait;
                    request.node_note.subject = &wait;
                }
            };
            ASSERT_TRUE(c.execute());
            EXPECT_EQ(filter_lines("execute"), numbered("execute", asked));
            for (std::uint64_t n : asked) {
                // An unreserved entry does not finish even when its execute leaves nothing
                // pending. With 70 of 150 reserved and unreserved ones asked, 71 upward therefore
                // come back in each pass unless a note holds them.
                if (n <= reserved && !k.pending(n, pass)) completed[n] = true;
                // Updated for the entries asked in this pass only; one that was passed over keeps
                // the note that caused it.
                noted[n] = k.noted && k.noted(n, pass);
            }
        }
        EXPECT_EQ(misnumbered, 0) << "the test is given the number of the walk it is asked in";
    }
}

// Every call of one execute walk sees the walk's number, each walk (of each node) a new one, and
// nothing outside a walk of that node sees one: a node may keep what it learned for the rest of a
// walk, as its inputs stand until the walk ends.
TEST(PipelinePhases, TheCallsOfOneExecuteWalkShareItsNumberAndEachWalkHasItsOwn) {
    Chain c(3);
    // Pending on both nodes keeps all three requests open, so the second execute asks for each
    // again. Three calls in each of two walks make the six entries expected per node.
    c.source->execute_pending = true;
    c.filter->execute_pending = true;
    std::vector<std::uint64_t> source_walks;
    std::vector<std::uint64_t> filter_walks;
    std::vector<std::uint64_t> source_seen_by_filter;
    c.source->on_execute = [&](LocalRequest&) {
        source_walks.push_back(c.source->executor->current_execute_walk());
    };
    c.filter->on_execute = [&](LocalRequest&) {
        filter_walks.push_back(c.filter->executor->current_execute_walk());
        // Reads the other node's number from inside the filter's walk, to show that a number
        // belongs to one node's walk and not to the whole phase.
        source_seen_by_filter.push_back(c.source->executor->current_execute_walk());
    };
    EXPECT_EQ(c.filter->executor->current_execute_walk(), 0u);
    ASSERT_TRUE(c.prepare());
    ASSERT_TRUE(c.reserve());
    ASSERT_TRUE(c.execute());
    ASSERT_TRUE(c.execute());
    for (const std::vector<std::uint64_t>* walks : {&source_walks, &filter_walks}) {
        // Must hold before front and back are used, since both are undefined on an empty vector.
        ASSERT_EQ(walks->size(), 6u);
        const std::uint64_t first = walks->front();
        const std::uint64_t second = walks->back();
        EXPECT_NE(first, 0u);
        EXPECT_NE(first, second);
        EXPECT_EQ(*walks, (std::vector<std::uint64_t>{first, first, first, second, second, second}));
    }
    EXPECT_EQ(source_seen_by_filter, std::vector<std::uint64_t>(6, 0u))
        << "the source's walk ended before the filter's began";
    EXPECT_EQ(c.filter->executor->current_execute_walk(), 0u);
    EXPECT_EQ(c.source->executor->current_execute_walk(), 0u);
}

TEST(PipelinePhases, PrepareFailuresUpstreamAndAtTheNode) {
    {
        // Each block builds its own chain, because a node that has failed or been moved to another
        // state would refuse the next block's calls. Here request 2 fails, so 3 is not prepared,
        // and unlike a failed execute no cancel hook follows.
        Chain c(3);
        c.filter->fail_prepare_counter = 2;
        ::testing::internal::CaptureStderr();
        auto failed = c.prepare();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed.error().message(), "prepare failed");
        EXPECT_EQ(c.log->take(),
                  (Lines{"S.prepare 1", "S.prepare 2", "S.prepare 3", "F.prepare 1", "F.prepare 2"}));
        EXPECT_EQ(c.filter->executor->get_request_list()->read()->requests().size(), 3u) << "all put back";
        EXPECT_EQ(c.filter->executor->get_state(), S::Failed);
        EXPECT_NE(printed.find("[executor] node walked to Failed in prepare_range: kind=Filter"),
                  std::string::npos);
    }
    {
        // An upstream failure comes back unchanged, the node's own requests are not prepared, and the
        // ledger's depth is restored as on success.
        Chain c(1);
        c.source->fail_prepare_counter = 1;
        ::testing::internal::CaptureStderr();
        auto failed = c.prepare();
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed.error().message(), "prepare failed");
        EXPECT_EQ(c.log->take(), (Lines{"S.prepare 1"}));
        // The filter stays Running, not Failed: it had entered that state before the source's
        // error came back through it, and an upstream error does not fail the node it passes.
        EXPECT_EQ(c.filter->executor->get_state(), S::Running);
        EXPECT_EQ(c.ledger()->read()->current_depth, std::nullopt);
    }
    {
        Chain c(1);
        // Takes the filter out of the states in which phases are accepted, so the call is turned
        // away at its state check.
        ASSERT_TRUE(c.filter->executor->set_state(S::Negotiating));
        auto rejected = c.prepare();
        EXPECT_EQ(rejected.error().message(),
                  "Pipeline call rejected: node is in Negotiating state, expected Prepared or Running");
        EXPECT_EQ(rejected.error().function(),
                  "kestrel_implementations::support::request_list_executor::RequestListExecutor::"
                  "require_pipeline_state");
    }
    {
        Chain c(1);
        // Makes forwarding itself fail: the filter cannot get a request processor from its only
        // input. Prepare and reserve both report this, as each has to go upstream.
        c.filter->inputs[0]->answers_processor = false;
        EXPECT_EQ(c.prepare().error().message(), "Input pin does not implement IRequestListProcessor");
        EXPECT_EQ(c.reserve().error().error_type(), ErrorType::InterfaceError);
    }
}

// Without an INode the second prepare runs the hook again, where the chain's second prepare logs
// nothing. The ledger has no record of the node either, and a reserve in an open pass succeeds
// without calling its hook.
TEST(PipelinePhases, ANodeThatIsNoINodePreparesEverythingAndRecordsNoDepth) {
    auto log = std::make_shared<Log>();
    auto node = ScriptedNode::make("P", NodeType::Source, log, NodeTraits{.inode = false});
    node->add_output(1);
    walk_to_prepared(*node);
    auto consumer = std::make_shared<TestInputPin>(pin_uuid(99), std::weak_ptr<INode>());
    connect(node->outputs[0], consumer);
    auto list = make_list({make_request(1)});
    ASSERT_TRUE(consumer->prepare_range(nullptr, kRange, PlayRate::unity(), list));
    ASSERT_TRUE(consumer->prepare_range(nullptr, kRange, PlayRate::unity(), list));
    EXPECT_EQ(log->take(), (Lines{"P.prepare 1", "P.prepare 1"}));
    EXPECT_EQ(list->read()->shared_ledger()->read()->query_node(node->get_node_id()), nullptr);
    list->read()->shared_ledger()->write()->begin_pass();
    ASSERT_TRUE(consumer->reserve(nullptr, list));
    EXPECT_TRUE(log->take().empty()) << "reserves nothing while the pass is open";
}

// Source and filter share a domain. The source refuses request 1, which leaves it waiting as a
// blocker there, and the filter may then not go on to request 2, although its own reservation of
// request 1 succeeded.
TEST(PipelineLedger, ABlockedUpstreamHoldsBackLaterRequestsUntilItFails) {
    Chain c(2);
    c.source->reserve_domains = {kDomain};
    c.source->refuse_reserve = true;
    c.filter->reserve_domains = {kDomain};
    ASSERT_TRUE(c.prepare());
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(state_at(c.requests[0], *c.source), RequestState::AwaitingResources);
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::Resourced);
    const NodeKey filter_id = c.filter->get_node_id();
    EXPECT_FALSE(c.ledger()->read()->can_reserve(filter_id, 2))
        << "request 1 is blocked upstream in the domain";

    // A new pass: the source tries request 1 again and fails.
    c.source->refuse_reserve = false;
    // Turns the refusal into an error. A refusal leaves the request waiting and the node running,
    // while an error fails the node and takes its blockers out of the domain.
    c.source->fail_reserve_counter = 1;
    // A new pass is needed for the source to be offered request 1 again after refusing it in the
    // last one.
    c.ledger()->write()->begin_pass();
    ::testing::internal::CaptureStderr();
    auto failed = c.reserve();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.error().message(), "reserve failed");
    EXPECT_EQ(c.source->executor->get_state(), S::Failed);
    EXPECT_NE(printed.find("[executor] node walked to Failed in reserve: kind=Source"), std::string::npos);
    EXPECT_TRUE(c.ledger()->read()->can_reserve(filter_id, 2))
        << "the failed node's blocker entries went with it";
    EXPECT_TRUE(c.ledger()->read()->query_domain(kDomain)->blockers.empty());
}

TEST(PipelineLedger, AFartherNodeGoesFirstWithinARequest) {
    Chain c(1);
    c.source->reserve_domains = {kDomain};
    c.source->refuse_reserve = true;
    c.filter->reserve_domains = {kDomain};
    ASSERT_TRUE(c.prepare());
    c.log->take();
    // Tells the ledger the filter's domain before its first reserve. The test above has no such
    // line, and there the filter reserved request 1 in spite of the blocked source; with it, the
    // filter is held back from the start.
    c.ledger()->write()->add_node_domains(c.filter->get_node_id(), {kDomain});
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"S.reserve 1"})) << "the filter waits behind the blocked source";
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::AwaitingResources);

    c.source->refuse_reserve = false;
    // The source is at depth 1 and the filter at depth 0, so the source is tried first. Once it
    // succeeds its block is gone, and the same call goes on to admit the filter.
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    EXPECT_EQ(c.log->take(), (Lines{"S.reserve 1", "F.reserve 1"}))
        << "admitted in the pass the source succeeds";
    EXPECT_EQ(state_at(c.requests[0], *c.filter), RequestState::Resourced);
}

TEST(PipelinePhases, CancelReleasesTheLedgerAndTracesWhenAsked) {
    Chain c(2);
    c.source->reserve_domains = {kDomain};
    c.source->refuse_reserve = true;
    ASSERT_TRUE(c.prepare());
    c.ledger()->write()->begin_pass();
    ASSERT_TRUE(c.reserve());
    // Makes sure that a blocker exists beforehand, without which the empty list at the end would
    // prove nothing about cancel.
    ASSERT_FALSE(c.ledger()->read()->query_domain(kDomain)->blockers.empty());
    c.log->take();
    // Set just around the one cancel and removed after it, so other tests in the process print no
    // trace.
    setenv("KE_TRACE_CANCEL", "1", 1);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(c.cancel());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    unsetenv("KE_TRACE_CANCEL");
    // The filter's trace line comes before the source's, while the hooks run source first. Each
    // node thus prints before it forwards the cancel and runs its hooks after. The pin counts are
    // 1 for the filter, which has one input, and 0 for the source.
    EXPECT_EQ(printed, "[cancel] node Some(" + uuid_to_string(c.filter->get_node_id()) +
                           ") cancel: own_list=2 deliveries=broadcast(1 pins)\n[cancel] node Some(" +
                           uuid_to_string(c.source->get_node_id()) +
                           ") cancel: own_list=2 deliveries=broadcast(0 pins)\n");
    EXPECT_EQ(c.log->take(), (Lines{"S.cancel 1", "S.cancel 2", "F.cancel 1", "F.cancel 2"}));
    EXPECT_TRUE(c.ledger()->read()->query_domain(kDomain)->blockers.empty());
}

TEST(PipelinePhases, CompleteRangeFailureAndANodeWithoutRequests) {
    // An empty list on nodes that were walked to Prepared but never given a prepare phase: the
    // phase is accepted, finds no request and succeeds.
    Chain c(0);
    ASSERT_TRUE(c.complete());
    EXPECT_TRUE(c.log->take().empty());
    Chain d(2);
    d.source->fail_complete = true;
    ASSERT_TRUE(d.prepare());
    ::testing::internal::CaptureStderr();
    // No reserve or execute came before, and complete is accepted all the same. The source's error
    // reaches the consumer with its message intact.
    auto failed = d.complete();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.error().message(), "complete failed");
    EXPECT_EQ(d.source->executor->get_state(), S::Failed);
}

}  // namespace
}  // namespace kestrel::test
