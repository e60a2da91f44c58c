// The executor's pins, lifecycle states, state walks, execution mode and identity.

#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {
namespace {

using S = NodeState;

// Pins the texts of states and kinds, which the executor's error messages are built from, and the
// number behind each kind. The numbers are not contiguous: Tee is 5 and Splitter is 7, so a value
// cannot be taken from a position in this list.
TEST(NodeStateTexts, NamesOfStatesAndKinds) {
    const std::vector<std::pair<S, std::string_view>> states{
        {S::Uninitialized, "Uninitialized"}, {S::Initialized, "Initialized"},
        {S::Negotiating, "Negotiating"},     {S::Connected, "Connected"},
        {S::Prepared, "Prepared"},           {S::Running, "Running"},
        {S::Completed, "Completed"},         {S::Failed, "Failed"}};
    for (const auto& [state, name] : states) EXPECT_EQ(debug(state), name);
    const std::vector<std::tuple<NodeType, int, std::string_view>> kinds{
        {NodeType::Source, 0, "Source"},
        {NodeType::Sink, 1, "Sink"},
        {NodeType::Filter, 2, "Filter"},
        {NodeType::UpstreamSwitch, 3, "UpstreamSwitch"},
        {NodeType::DownstreamSwitch, 4, "DownstreamSwitch"},
        {NodeType::Tee, 5, "Tee"},
        {NodeType::Splitter, 7, "Splitter"},
        {NodeType::Combiner, 8, "Combiner"}};
    for (const auto& [kind, value, name] : kinds) {
        EXPECT_EQ(static_cast<int>(kind), value);
        EXPECT_EQ(debug(kind), name);
    }
    // Two parameterized modes are equal only if both values match, and the default mode differs
    // from a parameterized one even when both its values are 0.
    EXPECT_EQ(ExecutionMode::parameterized(1, 2), ExecutionMode::parameterized(1, 2));
    EXPECT_FALSE(ExecutionMode::parameterized(1, 2) == ExecutionMode::parameterized(1, 3));
    EXPECT_FALSE(ExecutionMode::default_mode() == ExecutionMode::parameterized(0, 0));
}

TEST(TransitionRule, AllowedPairsAndWalks) {
    // A pair of states with the two answers of the rule: whether the move is permitted, and
    // whether it is also carried to the upstream pins.
    struct Case {
        S from, to;
        bool allowed, walk;
    };
    // Steps back such as Connected to Negotiating are allowed but stay local, while Completed to
    // Prepared walks upstream, because a node can only run again if its inputs can. Prepared to
    // Running and Running to Failed are refused here: the first happens through
    // require_pipeline_state, the second through transition_to_failed.
    const Case cases[] = {
        {S::Running, S::Running, true, true},         {S::Uninitialized, S::Initialized, true, true},
        {S::Initialized, S::Negotiating, true, true}, {S::Negotiating, S::Connected, true, true},
        {S::Connected, S::Negotiating, true, false},  {S::Connected, S::Prepared, true, true},
        {S::Prepared, S::Negotiating, true, false},   {S::Running, S::Completed, true, true},
        {S::Completed, S::Initialized, true, false},  {S::Completed, S::Negotiating, true, false},
        {S::Completed, S::Prepared, true, true},      {S::Failed, S::Initialized, true, false},
        {S::Prepared, S::Running, false, false},      {S::Running, S::Failed, false, false},
        {S::Initialized, S::Connected, false, false}, {S::Failed, S::Prepared, false, false},
    };
    for (const Case& c : cases) {
        TransitionRule rule = node_transition_rule(c.from, c.to);
        EXPECT_EQ(rule.allowed, c.allowed) << debug(c.from) << "->" << debug(c.to);
        EXPECT_EQ(rule.walk, c.walk) << debug(c.from) << "->" << debug(c.to);
    }
}

TEST(PinStatesAggregate, FollowsTheRule) {
    struct Case {
        std::vector<S> pins;
        S expected;
    };
    // One Failed pin outweighs the others, and Completed needs all pins Completed. Otherwise the
    // pin furthest along that is not Completed decides: Connected beside Negotiating gives
    // Connected, and Running beside Completed gives Running.
    const Case cases[] = {
        {{S::Prepared, S::Completed}, S::Prepared},     {{S::Running, S::Completed}, S::Running},
        {{S::Completed, S::Completed}, S::Completed},   {{S::Running, S::Failed, S::Completed}, S::Failed},
        {{S::Connected, S::Negotiating}, S::Connected},
    };
    for (const Case& c : cases) {
        PinStates states;
        std::uint8_t n = 0;
        // The counter gives each pin its own identifier, so no state overwrites another in the
        // map.
        for (S s : c.pins) states.states[pin_uuid(++n)] = s;
        // The aggregate is stored, not worked out on reading, so a change to the pin states shows
        // only after this call.
        states.recompute_aggregate();
        EXPECT_EQ(states.aggregate, c.expected);
    }
    // Without pins there is nothing to combine, and the node's own state is used instead.
    PinStates empty;
    empty.node_state = S::Connected;
    empty.recompute_aggregate();
    EXPECT_EQ(empty.aggregate, S::Connected);
}

// A phase call's admission reads the settled flag alone: it holds for a Running node only while
// no pin (or, without pins, the node) is still Prepared, whatever the aggregate says.
TEST(PinStatesAggregate, SettledOnlyWhenRunningWithNoPinPrepared) {
    struct Case {
        std::vector<S> pins;
        bool settled;
    };
    // Running beside Completed is settled, since no pin still waits for admission; Running beside
    // Prepared is not. Two Completed pins are not settled either, because the node is no longer
    // Running.
    const Case cases[] = {
        {{S::Running}, true},   {{S::Running, S::Completed}, true}, {{S::Running, S::Prepared}, false},
        {{S::Prepared}, false}, {{S::Running, S::Failed}, false},   {{S::Completed, S::Completed}, false},
    };
    for (const Case& c : cases) {
        PinStates states;
        std::uint8_t n = 0;
        for (S s : c.pins) states.states[pin_uuid(++n)] = s;
        states.recompute_aggregate();
        EXPECT_EQ(states.settled, c.settled) << testing::PrintToString(c.pins);
        // A pin moved on and the flag computed again follows it.
        states.states[pin_uuid(1)] = S::Prepared;
        // Putting the first pin back to Prepared must clear the flag in each case, including those
        // where it was true before.
        states.recompute_aggregate();
        EXPECT_FALSE(states.settled) << testing::PrintToString(c.pins);
    }
    // For a node without pins the node state alone decides, and of these three only Running counts
    // as settled.
    for (const auto& [node_state, settled] :
         {std::pair{S::Running, true}, std::pair{S::Prepared, false}, std::pair{S::Completed, false}}) {
        PinStates empty;
        empty.node_state = node_state;
        empty.recompute_aggregate();
        EXPECT_EQ(empty.settled, settled) << debug(node_state);
    }
}

class Executor : public ::testing::Test {
protected:
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

TEST_F(Executor, IdentityAndOwningNode) {
    auto node = ScriptedNode::make("N", NodeType::Source, log);
    auto& e = *node->executor;
    EXPECT_EQ(e.get_primary_interface_id(), IID_IRequestListProcessor);
    // The list holds pointers, the primary interface first and the executor's own interface
    // second.
    ASSERT_EQ(e.get_supported_interface_ids().size(), 2u);
    EXPECT_EQ(*e.get_supported_interface_ids()[1], IID_IRequestListExecutor);
    EXPECT_NE(e.query_interface(IID_IRequestListExecutor), nullptr);
    // The identifier's name counts as well as its uuid: the right uuid under another name finds
    // nothing.
    EXPECT_EQ(e.query_interface(InterfaceId{"IRequestListExecutorX", IID_IRequestListExecutor.uuid}),
              nullptr);
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(node->executor);
    // The cast pointer must lead to the node's own executor, not to a copy or a wrapper.
    EXPECT_EQ(as_executor.get(), static_cast<IRequestListExecutor*>(node->executor.get()));
    ASSERT_TRUE(e.get_owning_node().has_value());
    EXPECT_EQ(e.get_owning_node().value()->get_node_id(), node->get_node_id());

    // This processor is alive but is no INode, which must give a different error from a processor
    // that is gone.
    auto not_a_node = ScriptedNode::make("P", std::nullopt, log, NodeTraits{.inode = false});
    auto refused = not_a_node->executor->get_owning_node();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "executor's owning processor does not implement INode");
    EXPECT_EQ(refused.error().error_type(), ErrorType::InterfaceError);
    EXPECT_EQ(refused.error().file(), "kestrel-implementations/support/request_list_executor");
    EXPECT_EQ(
        refused.error().function(),
        "kestrel_implementations::support::request_list_executor::RequestListExecutor::get_owning_node");

    // The executor refers to its processor weakly, so keeping the executor does not keep the node.
    // After the reset both lookups must fail with an error instead of reaching a destroyed node.
    std::shared_ptr<RequestListExecutor> orphan = node->executor;
    node.reset();
    EXPECT_EQ(orphan->get_owning_node().error().message(),
              "executor's owning IRequestProcessor weak ref has been dropped");
    EXPECT_EQ(orphan->upgrade_processor().error().message(), "Node processor has been dropped");
}

TEST_F(Executor, InitializingANodeWithoutPinsTellsTheObserver) {
    auto node = ScriptedNode::make("N", NodeType::Sink, log, NodeTraits{.observer = true});
    ASSERT_TRUE(node->executor->set_state(S::Initialized));
    EXPECT_EQ(node->executor->get_state(), S::Initialized);
    // With no pins there are no pin events, only the one change of the node.
    EXPECT_EQ(node->observed, (std::vector<std::string>{"node Uninitialized->Initialized"}));
}

TEST_F(Executor, ConvenienceSetStateRefusesDivergentPins) {
    auto node = ScriptedNode::make("N", NodeType::Source, log, NodeTraits{.observer = true});
    node->add_output(1);
    node->add_output(2);
    ASSERT_TRUE(node->executor->set_state(S::Initialized));
    ASSERT_TRUE(node->executor->set_state(S::Negotiating));
    // Moves one pin only, so the two outputs now stand at Connected and Negotiating.
    ASSERT_TRUE(node->executor->set_pin_state(pin_uuid(1), S::Connected));
    // Connected would accept Prepared, but Negotiating does not, and one refusing pin is enough.
    // The message names the state of the pin that refused.
    auto refused = node->executor->set_state(S::Prepared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Invalid node state transition from Negotiating to Prepared; the convenience set_state "
              "requires every "
              "output pin's current state to accept the transition. Use set_pin_state for divergent flows.");
    // All pins are checked before any is moved, so the refusal leaves even the willing pin where
    // it was.
    EXPECT_EQ(node->executor->get_pin_state(pin_uuid(1)), S::Connected);
    EXPECT_EQ(node->executor->get_pin_state(pin_uuid(2)), S::Negotiating);
    node->observed.clear();
    // The same move succeeds when made for this pin alone. It raises the aggregate from Connected
    // to Prepared while the other pin is still at Negotiating, and the observer hears of the pin
    // first and then of the node.
    ASSERT_TRUE(node->executor->set_pin_state(pin_uuid(1), S::Prepared));
    EXPECT_EQ(node->executor->get_state(), S::Prepared);
    EXPECT_EQ(node->observed,
              (std::vector<std::string>{"pin 1 Connected->Prepared", "node Connected->Prepared"}));

    // A refusal for a single pin has the short text, without the hint about divergent flows.
    auto running = node->executor->set_pin_state(pin_uuid(1), S::Running);
    EXPECT_EQ(running.error().message(), "Invalid node state transition from Prepared to Running");
    // An unknown pin is reported as such, with the known ones listed, and not as a bad transition.
    auto unknown = node->executor->set_pin_state(pin_uuid(9), S::Running);
    EXPECT_EQ(unknown.error().message(),
              "set_pin_state called with unknown pin id 00000000-0000-0000-0000-000000000009; known pins: "
              "[00000000-0000-0000-0000-000000000001, 00000000-0000-0000-0000-000000000002]");
    EXPECT_EQ(unknown.error().error_type(), ErrorType::InvalidArgument);
    // Reading the state of an unknown pin is no error but gives Uninitialized, so this value does
    // not prove that the pin exists.
    EXPECT_EQ(node->executor->get_pin_state(pin_uuid(9)), S::Uninitialized);
}

// Source S -> Filter F, walked together.
struct Chain {
    // Declared first because the initialisers of both nodes use it.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<ScriptedNode> source = ScriptedNode::make("S", NodeType::Source, log);
    std::shared_ptr<ScriptedNode> filter = ScriptedNode::make("F", NodeType::Filter, log);
    Chain() {
        source->add_output(1);
        filter->add_input(2);
        filter->add_output(3);
        connect(source->outputs[0], filter->inputs[0]);
    }
};

TEST(ExecutorWalks, UpstreamFirstAndRePreparation) {
    Chain c;
    // Only the filter is walked by the test; the source reaches Prepared because each forward step
    // is passed upstream.
    walk_to_prepared(*c.filter);
    EXPECT_EQ(c.source->executor->get_state(), S::Prepared);
    EXPECT_EQ(c.filter->executor->get_state(), S::Prepared);

    // Prepared -> Running only through a phase.
    auto refused = c.filter->executor->set_state(S::Running);
    EXPECT_EQ(
        refused.error().message(),
        "Invalid node state transition from Prepared to Running; the convenience set_state requires every "
        "output pin's current state to accept the transition. Use set_pin_state for divergent flows.");
    // This call is the admission that takes a Prepared node to Running, the move set_state has
    // just refused.
    ASSERT_TRUE(c.filter->executor->require_pipeline_state());
    EXPECT_EQ(c.filter->executor->get_state(), S::Running);
    EXPECT_EQ(c.source->executor->get_state(), S::Prepared) << "admission moves one node only";

    // Running -> Completed walks upstream; Completed -> Prepared re-prepares a Completed upstream pin.
    ASSERT_TRUE(c.source->executor->require_pipeline_state());
    ASSERT_TRUE(c.filter->executor->set_state(S::Completed));
    EXPECT_EQ(c.source->executor->get_state(), S::Completed);
    ASSERT_TRUE(c.filter->executor->set_state(S::Prepared));
    EXPECT_EQ(c.source->executor->get_state(), S::Prepared);

    // ... and leaves a Running one alone (moving it would be refused).
    ASSERT_TRUE(c.filter->executor->require_pipeline_state());
    ASSERT_TRUE(c.source->executor->require_pipeline_state());
    // Completing the filter completes the source too, so the source is prepared and admitted again
    // on its own. That leaves a Completed filter behind a Running source, the case the next walk
    // has to handle.
    ASSERT_TRUE(c.filter->executor->set_state(S::Completed));
    ASSERT_TRUE(c.source->executor->set_state(S::Prepared));
    ASSERT_TRUE(c.source->executor->require_pipeline_state());
    ASSERT_TRUE(c.filter->executor->set_state(S::Prepared));
    EXPECT_EQ(c.source->executor->get_state(), S::Running);

    // A walk to Connected leaves an upstream pin that is already later alone.
    ASSERT_TRUE(c.filter->executor->set_state(S::Negotiating));
    ASSERT_TRUE(c.filter->executor->set_state(S::Connected));
    EXPECT_EQ(c.source->executor->get_state(), S::Running);
}

TEST(ExecutorWalks, FailedReassertionTellsEveryUpstreamPin) {
    Chain c;
    walk_to_prepared(*c.filter);
    // Marks the filter alone as Failed; the source stays at Prepared.
    c.filter->executor->transition_to_failed("execute", scripted_error());
    EXPECT_EQ(c.filter->executor->get_state(), S::Failed);
    // Failed to Failed is a move to the same state, which is allowed and walks. The walk asks the
    // source to go from Prepared to Failed, which the rule refuses, so the error names the
    // source's states and not the filter's.
    auto walked = c.filter->executor->set_state(S::Failed);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message(), "Invalid node state transition from Prepared to Failed");
    // Once the source is Failed too, the same call finds each step to be a move to the same state
    // and succeeds.
    c.source->executor->transition_to_failed("execute", scripted_error());
    EXPECT_TRUE(c.filter->executor->set_state(S::Failed));
    EXPECT_TRUE(c.filter->executor->set_state(S::Initialized));
    EXPECT_EQ(c.filter->executor->get_state(), S::Initialized);
    EXPECT_EQ(c.source->executor->get_state(), S::Failed) << "Failed -> Initialized does not walk";
}

TEST(ExecutorWalks, AStatePropagatorChoosesThePins) {
    auto log = std::make_shared<Log>();
    auto left = ScriptedNode::make("L", NodeType::Source, log);
    auto right = ScriptedNode::make("R", NodeType::Source, log);
    auto mixer = ScriptedNode::make("M", NodeType::Combiner, log, NodeTraits{.propagator = true});
    left->add_output(1);
    right->add_output(2);
    mixer->add_input(3);
    mixer->add_input(4);
    mixer->add_output(5);
    connect(left->outputs[0], mixer->inputs[0]);
    connect(right->outputs[0], mixer->inputs[1]);
    // The propagator names the pins to walk: 4 leads to the right source, while 77 matches no
    // input and is passed over without an error. Pin 3 is not named, so the left source is not
    // moved.
    mixer->propagation = {pin_uuid(4), pin_uuid(77)};
    ASSERT_TRUE(mixer->executor->set_state(S::Initialized));
    EXPECT_EQ(right->executor->get_state(), S::Initialized);
    EXPECT_EQ(left->executor->get_state(), S::Uninitialized);
}

TEST_F(Executor, OutputPinRegistrationFollowsTheLifecycle) {
    auto node = ScriptedNode::make("N", NodeType::Source, log);
    node->add_output(1);
    ASSERT_TRUE(node->executor->set_state(S::Initialized));
    ASSERT_TRUE(node->executor->set_state(S::Negotiating));
    ASSERT_TRUE(node->executor->set_state(S::Connected));
    // A pin added late takes over the state the node has already reached, or it would hold the
    // node back at Uninitialized.
    node->add_output(2);
    EXPECT_EQ(node->executor->get_pin_state(pin_uuid(2)), S::Connected) << "the lowest existing state";

    // A request in the node-level list refuses registration past Initialized.
    SharedRequest held = make_request(1);
    // Put straight into the list, with no phase run, to stand for a request in flight.
    node->executor->get_request_list()->write()->insert(held);
    // Built by hand because the refusal itself is to be read, and add_output on the node does not
    // hand it back here.
    auto pin = std::make_shared<TestOutputPin>(pin_uuid(3), node->executor, std::weak_ptr<INode>());
    auto refused = node->executor->add_output_pin(pin);
    EXPECT_EQ(refused.error().message(),
              "Cannot add output pin 00000000-0000-0000-0000-000000000003: the unified request list holds 1 "
              "request(s) — registration past Initialized is valid only with no request in flight");
    EXPECT_EQ(
        node->executor->remove_output_pin(pin_uuid(1)).error().message(),
        "cannot remove output pin 00000000-0000-0000-0000-000000000001: the unified request list holds 1 "
        "request(s) — output-pin removal is valid only with no request in flight");
    // Pin 1 is an output, so this call could not succeed in any case, but the request count is
    // checked before the identifier is looked up.
    EXPECT_EQ(
        node->executor->remove_input_pin(pin_uuid(1)).error().message(),
        "cannot remove input pin 00000000-0000-0000-0000-000000000001: the unified request list holds 1 "
        "request(s) — input-pin removal is valid only with no request in flight");
    // With the list empty again, the same removal gets as far as the lookup and now fails for the
    // unknown input pin.
    node->executor->get_request_list()->write()->remove_request(held->read()->request_id());
    EXPECT_EQ(node->executor->remove_input_pin(pin_uuid(1)).error().message(),
              "cannot remove input pin 00000000-0000-0000-0000-000000000001: not a registered input pin");
    EXPECT_EQ(node->executor->remove_output_pin(pin_uuid(9)).error().message(),
              "cannot remove output pin 00000000-0000-0000-0000-000000000009: not a registered output pin");
    ASSERT_TRUE(node->executor->remove_output_pin(pin_uuid(2)));
    // The removal also drops the pin's state, so the query gives the value for an unknown pin.
    EXPECT_EQ(node->executor->get_pin_state(pin_uuid(2)), S::Uninitialized);

    ASSERT_TRUE(node->executor->set_state(S::Prepared));
    // No request is held now; the refusal comes from the pin that has passed Connected.
    auto late = node->executor->add_output_pin(pin);
    EXPECT_EQ(
        late.error().message(),
        "Cannot add output pin 00000000-0000-0000-0000-000000000003: an existing pin is at Prepared (past "
        "Connected, or an off-path terminal). Once any pin is armed into the request pipeline a fresh, "
        "never-walked pin cannot join it.");

    // A sink has no output pin whose state could be checked, so the node's own state is tested and
    // the message speaks of the node.
    auto sink = ScriptedNode::make("K", NodeType::Sink, log);
    walk_to_prepared(*sink);
    EXPECT_EQ(sink->executor->add_output_pin(pin).error().message(),
              "Cannot add output pin 00000000-0000-0000-0000-000000000003: node is at Prepared (past "
              "Connected). Add "
              "pins while the graph's shape is still mutable — at or before Connected.");
}

TEST_F(Executor, ArityIsFreeOutsideTheCheckedModeAndDefaultsReachNewPins) {
    auto filter = ScriptedNode::make("F", NodeType::Filter, log);
    // Set before any pin exists; each pin has to receive the defaults when it is added, as the
    // check on the second input shows.
    filter->executor->set_pin_domain_defaults(
        {PinDomainArm{{IID_IHostHeapAllocatorDomain}, std::nullopt, PinSide::Both}});
    filter->add_input(1);
    filter->add_input(2);
    // A filter takes one input in the checked mode, but here the second is registered as well.
    EXPECT_EQ(filter->executor->gather_pipeline_state().input_pins.size(), 2u);
    EXPECT_EQ(filter->inputs[1]->defaults.size(), 1u);
    // A node without a kind has no arity to compare with, so it can take several pins on both
    // sides.
    auto kindless = ScriptedNode::make("K", std::nullopt, log);
    for (std::uint8_t n = 1; n <= 3; ++n) {
        kindless->add_input(n);
        // Outputs get the numbers 11 to 13, clear of the inputs 1 to 3.
        kindless->add_output(static_cast<std::uint8_t>(n + 10));
    }
    EXPECT_EQ(kindless->executor->gather_pipeline_state().input_pins.size(), 3u);
}

// In the checked mode a pin beyond the node kind's arity stops the program, naming the rule; the
// child process reads the mode afresh.
TEST(ExecutorArityDeathTest, CheckedModeStopsAtAPinBeyondTheKind) {
    // The child starts the program again, so a mode already read by this process does not reach
    // it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto log = std::make_shared<Log>();
    // The variable is set before the first node is made, so it is in place whenever the mode is
    // read. The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            setenv("KESTREL_PLAYER_CHECKED", "1", 1);
            auto filter = ScriptedNode::make("F", NodeType::Filter, log);
            filter->add_input(1);
            filter->add_input(2);
        },
        "add_input_pin: a Filter node admits at most 1 input pin\\(s\\) \\(1 already registered\\)");
    // A sink admits no outputs, so the very first one is too many. The count in the message is
    // taken before the pin is added and is therefore 0.
    EXPECT_DEATH(
        {
            setenv("KESTREL_PLAYER_CHECKED", "1", 1);
            auto sink = ScriptedNode::make("S", NodeType::Sink, log);
            sink->add_output(1);
        },
        "add_output_pin: a Sink node admits at most 0 output pin\\(s\\) \\(0 already registered\\)");
}

TEST(ExecutorMode, ChangesOnlyAtConnectedAndForwardsUpstream) {
    Chain c;
    ASSERT_TRUE(c.filter->executor->set_state(S::Initialized));
    // The executor's own state is checked here: Initialized is too early, and the same change
    // succeeds once the chain has reached Connected.
    auto refused = c.filter->executor->set_execution_mode(ExecutionMode::parameterized(1, 2));
    EXPECT_EQ(
        refused.error().message(),
        "set_execution_mode requires NodeState::Connected; this executor is at Initialized. Walk the graph "
        "back to Connected before changing mode.");
    ASSERT_TRUE(c.filter->executor->set_state(S::Negotiating));
    ASSERT_TRUE(c.filter->executor->set_state(S::Connected));
    // The source must be at Connected as well, because the mode is forwarded to it; the walk just
    // made has brought it there.
    ASSERT_TRUE(c.filter->executor->set_execution_mode(ExecutionMode::parameterized(1, 2)));
    EXPECT_EQ(c.source->executor->get_execution_mode(), ExecutionMode::parameterized(1, 2));
    EXPECT_EQ(c.filter->executor->get_execution_mode(), ExecutionMode::parameterized(1, 2));
    // The mode already in force still goes upstream; the upstream refusal is returned and this
    // executor keeps its mode.
    c.source->executor->transition_to_failed("prepare_range", scripted_error());
    auto upstream = c.filter->executor->set_execution_mode(ExecutionMode::parameterized(1, 2));
    EXPECT_EQ(
        upstream.error().message(),
        "set_execution_mode requires NodeState::Connected; this executor is at Failed. Walk the graph back "
        "to Connected before changing mode.");
    // An upstream refusal must not leave the filter with a changed or cleared mode.
    EXPECT_EQ(c.filter->executor->get_execution_mode(), ExecutionMode::parameterized(1, 2));
}

TEST_F(Executor, FailingANodeWithoutKindOrIdentifierPrintsPlaceholders) {
    // With no kind and no INode there is neither a type nor an identifier to print. The failure
    // path must still finish and write its line.
    auto node = ScriptedNode::make("P", std::nullopt, log, NodeTraits{.inode = false});
    ASSERT_TRUE(node->executor->set_state(S::Initialized));
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, so the text must match in full, down to
    // the line end.
    node->executor->transition_to_failed("cancel", scripted_error());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[executor] node walked to Failed in cancel: kind=undeclared, id=unresolved, cause: " +
                           scripted_error().display() + "\n");
    EXPECT_EQ(node->executor->get_state(), S::Failed);
    // Admission refuses a Failed node. As the transition table shows, Failed leads to Initialized
    // but not to Prepared, so the node has to be walked up again before it can run.
    EXPECT_EQ(node->executor->require_pipeline_state().error().message(),
              "Pipeline call rejected: node is in Failed state, expected Prepared or Running");
}

}  // namespace
}  // namespace kestrel::test
