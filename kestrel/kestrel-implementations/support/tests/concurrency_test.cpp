// Phases on a pulling thread while state walks run on the graph thread; meant for ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

namespace kestrel::test {
namespace {

TEST(ExecutorConcurrency, PhasesAndWalksOnTwoThreads) {
    auto log = std::make_shared<Log>();
    auto source = ScriptedNode::make("S", NodeType::Source, log);
    auto filter = ScriptedNode::make("F", NodeType::Filter, log);
    source->add_output(1);
    filter->add_input(2);
    filter->add_output(3);
    connect(source->outputs[0], filter->inputs[0]);
    auto consumer = std::make_shared<TestInputPin>(pin_uuid(99), std::weak_ptr<INode>());
    connect(filter->outputs[0], consumer);
    walk_to_prepared(*filter);

    std::atomic<bool> stop{false};
    std::thread graph([&] {
        // Re-asserting walks and queries race the pulls; none may corrupt a state.
        while (!stop.load()) {
            const NodeState state = filter->executor->get_state();
            (void)filter->executor->set_state(state);
            (void)source->executor->get_pin_state(pin_uuid(1));
            // A pause between rounds: a steady stream of readers would starve the pulling writer.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (std::uint64_t pass = 1; pass <= 200; ++pass) {
        auto list = make_list({make_request(pass)});
        ASSERT_TRUE(consumer->prepare_range(nullptr, kRange, PlayRate::unity(), list));
        list->read()->shared_ledger()->write()->begin_pass();
        ASSERT_TRUE(consumer->reserve(nullptr, list));
        ASSERT_TRUE(consumer->execute(nullptr, list));
        ASSERT_TRUE(consumer->complete_range(nullptr, list));
        (void)log->take();
    }
    stop = true;
    graph.join();
    EXPECT_EQ(filter->executor->get_state(), NodeState::Running);
    EXPECT_EQ(source->executor->get_state(), NodeState::Running);
}

// The graph thread walks a Prepared node back to Negotiating while the pulling thread admits it:
// whichever wins, the pin ends in a state the other allows, never in a forbidden transition.
TEST(ExecutorConcurrency, AWalkRacingAdmissionNeverWritesAForbiddenTransition) {
    for (int round = 0; round < 50; ++round) {
        auto log = std::make_shared<Log>();
        auto node = ScriptedNode::make("N", NodeType::Source, log);
        node->add_output(1);
        walk_to_prepared(*node);
        std::thread graph([&] { (void)node->executor->set_state(NodeState::Negotiating); });
        (void)node->executor->require_pipeline_state();
        graph.join();
        const NodeState state = node->executor->get_state();
        EXPECT_TRUE(state == NodeState::Negotiating || state == NodeState::Running) << debug(state);
    }
}

}  // namespace
}  // namespace kestrel::test
