#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using RS = RequestState;

const Timebase kTb{1, 48000};
const TimeRange kRange{Timestamp{0, kTb}, Timestamp{480, kTb}};

SharedRequest make_request(double at) {
    return Request::new_shared(Semaphore::new_shared(0, 64), 1, Timestamp{at, kTb}, 480);
}

// A mock source from the registry with one real output pin, read by a mock input pin.
struct Graph {
    std::shared_ptr<IMockNode> mock = construct_from<IMockNode>(IID_IMockNode);
    std::shared_ptr<INode> node = query_interface_from_shared<INode>(mock);
    std::shared_ptr<IBaseOutputPin> output = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    std::shared_ptr<IMockInputPin> consumer_pin = construct_from<IMockInputPin>(IID_IMockInputPin);
    std::shared_ptr<IInputPin> consumer = query_interface_from_shared<IInputPin>(consumer_pin);
    Uuid id = new_v4_uuid();

    // `extra_outputs` more output pins, their properties left empty.
    explicit Graph(int extra_outputs = 0) {
        EXPECT_TRUE(mock->initialize(NodeType::Source, id, {}));
        EXPECT_TRUE(mock->add_output_pin(output));
        for (int i = 0; i < extra_outputs; ++i) {
            EXPECT_TRUE(mock->add_output_pin(construct_from<IBaseOutputPin>(IID_IBaseOutputPin)));
        }
        auto out = query_interface_from_shared<IOutputPin>(output);
        EXPECT_TRUE(out->connect_to_input_pin(consumer));
        EXPECT_TRUE(consumer->connect_to_output_pin(out));
        for (NodeState s : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
            EXPECT_TRUE(mock->set_state(s));
        }
    }
    std::optional<RS> state(const SharedRequest& request) const {
        return request->read()->query_request_state_for_node(id);
    }
};

// The node's own request steps, one request at a time.
struct Kernel {
    explicit Kernel(int extra_outputs = 0) : graph(extra_outputs) {}
    Graph graph;
    SharedRequest request = make_request(0);
    LocalRequest local{request};
    IRequestProcessor& steps() { return *graph.node; }
    RS state() const { return graph.state(request).value_or(RS::Initial); }
};

TEST(MockNode, RegistryBuildsItWithItsInterfaces) {
    Graph g;
    ASSERT_TRUE(g.mock);
    ASSERT_TRUE(g.node);
    EXPECT_EQ(g.node->get_node_id(), g.id);
    EXPECT_EQ(g.node->get_node_type(), NodeType::Source);
    EXPECT_EQ(g.node->get_node_state(), NodeState::Prepared);
    const std::vector<const InterfaceId*> ids(g.node->get_supported_interface_ids().begin(),
                                              g.node->get_supported_interface_ids().end());
    const std::vector<const InterfaceId*> expected{&IID_IMockNode,           &IID_INode,
                                                   &IID_IRequestProcessor,   &IID_IRequestMapper,
                                                   &IID_INodePropertyPolicy, &IID_INodeHashInvalidation,
                                                   &IID_INodeStateDriver};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(g.node->get_output_pins().size(), 1u);
    EXPECT_TRUE(g.mock->get_executor());
    EXPECT_EQ(g.consumer_pin->query_interface(IID_IBaseInputPin), nullptr);
    EXPECT_TRUE(g.consumer->query_interface(IID_IRequestListProcessor));
    IHashable& hashable = *g.node;
    EXPECT_EQ(hashable.get_version(), (IHashable::Version{1, 0, 0}));
}

TEST(MockNode, PrepareRecordsEveryRangeAndRefusesOneOutside) {
    Kernel k;
    const TimeRange later{Timestamp{480, kTb}, Timestamp{480, kTb}};
    auto refused = k.steps().prepare_range(nullptr, k.local, later);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "MockNode::prepare_range: request local_timestamp " +
                                             k.local.local_timestamp.display() +
                                             " outside node's playable range");
    ASSERT_TRUE(k.steps().prepare_range(nullptr, k.local, kRange));
    EXPECT_EQ(k.state(), RS::AwaitingResources);
    EXPECT_EQ(k.graph.mock->get_received_local_time_ranges(), (std::vector<TimeRange>{later, kRange}));
}

TEST(MockNode, ResourceRetriesKeepTheRequestWaiting) {
    // resource_retry_count 2: pending, pending, then Resourced with a "memory" reservation.
    Kernel k;
    ASSERT_TRUE(k.graph.mock->set_resource_size(64));
    ASSERT_TRUE(k.graph.mock->set_resource_retry_count(2));
    ASSERT_TRUE(k.steps().prepare_range(nullptr, k.local, kRange));
    const std::vector<RS> after = {RS::AwaitingResources, RS::AwaitingResources, RS::Resourced};
    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_TRUE(k.steps().reserve(nullptr, k.local));
        EXPECT_EQ(k.state(), after[i]) << "reserve " << i + 1;
        EXPECT_EQ(k.local.query_reserved_resource_by_tag("memory") != nullptr, i == 2) << "reserve " << i + 1;
    }
    auto memory = k.local.query_reserved_resource_by_tag("memory");
    EXPECT_EQ(memory->get_resource_size(), 64u);
    EXPECT_EQ(memory->get_resource_domain_id(), IID_IHostMemoryLedgerDomain);
}

TEST(MockNode, ExecutionRetriesFailuresAndProducedMemory) {
    struct Case {
        std::uint64_t execute_retries;
        std::optional<std::uint64_t> fail_after;
        int executions;
        std::vector<bool> pending;       // per execution
        std::vector<std::string> error;  // per execution, "" for none
    };
    const std::string failure = "MockNode execute failure after 3 successes";
    const std::vector<Case> cases = {
        {1, std::nullopt, 2, {true, false}, {"", ""}},
        {0, 3, 4, {false, false, false, false}, {"", "", "", failure}},
    };
    for (const Case& c : cases) {
        Kernel k;
        ASSERT_TRUE(k.graph.mock->set_resource_size(32));
        ASSERT_TRUE(k.graph.mock->set_execute_retry_count(c.execute_retries));
        if (c.fail_after) {
            ASSERT_TRUE(k.graph.mock->set_execute_fail_after(*c.fail_after));
        }
        for (int e = 0; e < c.executions; ++e) {
            // Each execution on a fresh request of the same node.
            SharedRequest request = make_request(0);
            LocalRequest local{request};
            ASSERT_TRUE(k.steps().prepare_range(nullptr, local, kRange));
            ASSERT_TRUE(k.steps().reserve(nullptr, local));
            auto result = k.steps().execute(nullptr, local);
            if (!c.error[static_cast<std::size_t>(e)].empty()) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().error_type(), ErrorType::InternalError);
                EXPECT_EQ(result.error().message(), c.error[static_cast<std::size_t>(e)]);
                continue;
            }
            ASSERT_TRUE(result) << result.error().display();
            EXPECT_EQ(*result, c.pending[static_cast<std::size_t>(e)]) << e;
            if (*result) {
                EXPECT_EQ(k.graph.state(request), RS::Resourced) << "a deferred execution changes nothing";
                result = k.steps().execute(nullptr, local);
                ASSERT_TRUE(result);
                EXPECT_FALSE(*result);
            }
            EXPECT_EQ(k.graph.state(request), RS::Executing);
            // Without a handler the reserved memory became the produced resource.
            EXPECT_TRUE(local.reserved_resources().empty());
            ASSERT_EQ(local.produced_resources().size(), 1u);
            EXPECT_EQ(local.produced_resources()[0].resource->get_resource_size(), 32u);
            ASSERT_TRUE(k.steps().complete_range(nullptr, local));
            EXPECT_EQ(k.graph.state(request), RS::Completed);
            auto again = k.steps().execute(nullptr, local);
            ASSERT_TRUE(again);
            EXPECT_FALSE(*again) << "a completed request is no longer pending";
        }
    }
}

TEST(MockNode, SettingFailAfterAgainRestartsTheCount) {
    Kernel k;
    auto run = [&] {
        SharedRequest request = make_request(0);
        LocalRequest local{request};
        EXPECT_TRUE(k.steps().prepare_range(nullptr, local, kRange));
        EXPECT_TRUE(k.steps().reserve(nullptr, local));
        return k.steps().execute(nullptr, local).has_value();
    };
    ASSERT_TRUE(k.graph.mock->set_execute_fail_after(1));
    EXPECT_TRUE(run());
    EXPECT_FALSE(run());
    ASSERT_TRUE(k.graph.mock->set_execute_fail_after(1));
    EXPECT_TRUE(run());
    EXPECT_FALSE(run());
}

TEST(MockNode, HandlerProducesAndCancelReleases) {
    Kernel k;
    int calls = 0;
    ASSERT_TRUE(k.graph.mock->set_execute_handler([&](const std::shared_ptr<IRequestListExecutor>& executor,
                                                      const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                                      LocalRequest& request) -> KestrelResult<void> {
        ++calls;
        EXPECT_TRUE(executor);
        auto buffer = heap->allocate_memory(16);
        EXPECT_TRUE(buffer);
        request.push_produced_resource(buffer);
        return {};
    }));
    ASSERT_TRUE(k.steps().prepare_range(nullptr, k.local, kRange));
    ASSERT_TRUE(k.steps().reserve(nullptr, k.local));
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    const std::uint64_t used = ledger->get_resource_status().used;
    auto result = k.steps().execute(nullptr, k.local);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(k.local.produced_resources().size(), 1u);
    EXPECT_EQ(k.local.produced_resources()[0].resource->get_resource_domain_id(),
              IID_IHostHeapAllocatorDomain);
    EXPECT_EQ(ledger->get_resource_status().used, used + 16);
    ASSERT_TRUE(k.steps().cancel(nullptr, k.local));
    EXPECT_EQ(k.state(), RS::Canceled);
    EXPECT_TRUE(k.local.produced_resources().empty());
    EXPECT_EQ(ledger->get_resource_status().used, used);
}

// A cancel sweep reaches requests the node already finished: they stay as they ended.
TEST(MockNode, CancelLeavesAFinishedRequestAsItEnded) {
    Kernel k;
    ASSERT_TRUE(k.steps().prepare_range(nullptr, k.local, kRange));
    ASSERT_TRUE(k.steps().reserve(nullptr, k.local));
    ASSERT_TRUE(k.steps().execute(nullptr, k.local));
    ASSERT_TRUE(k.steps().complete_range(nullptr, k.local));
    ASSERT_EQ(k.state(), RS::Completed);
    ASSERT_TRUE(k.steps().cancel(nullptr, k.local));
    EXPECT_EQ(k.state(), RS::Completed);
}

TEST(MockNode, PropertyPolicyRefusesOnlyItsSide) {
    Graph g;
    auto policy = query_interface_from_shared<INodePropertyPolicy>(g.mock);
    ASSERT_TRUE(policy);
    const Property rate = Property::of<PropertyId::AudioSampleRate>(std::uint64_t{48000});
    struct Case {
        std::optional<PropertyId> input;
        std::optional<PropertyId> output;
        std::string input_error;
        std::string output_error;
    };
    const std::vector<Case> cases = {
        {PropertyId::AudioSampleRate, std::nullopt, "MockNode policy rejects AudioSampleRate on input", ""},
        {std::nullopt, PropertyId::AudioSampleRate, "", "MockNode policy rejects AudioSampleRate on output"},
        {PropertyId::AudioChannels, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(g.mock->set_property_policy(c.input, c.output));
        auto in = policy->set_input_property_value(g.id, rate);
        auto out = policy->set_output_property_value(g.id, rate);
        EXPECT_EQ(in ? std::string() : in.error().message(), c.input_error);
        EXPECT_EQ(out ? std::string() : out.error().message(), c.output_error);
    }
}

TEST(MockNode, MappingHandlerAndMediaTypesOfAnUnconnectedPin) {
    Graph g;
    auto mapper = query_interface_from_shared<IRequestMapper>(g.mock);
    auto list = RequestList::new_shared();
    EXPECT_TRUE(mapper->map_requests(g.id, list).empty());
    const Uuid input = new_v4_uuid();
    ASSERT_TRUE(g.mock->set_map_requests_handler([&](const Uuid&, const SharedRequestList& l) {
        return MappedRequestsList{MappedRequests{std::nullopt, std::nullopt, l, input}};
    }));
    auto mapped = mapper->map_requests(g.id, list);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].input_pin_id, input);

    auto lonely = construct_from<IInputPin>(IID_IMockInputPin);
    ASSERT_TRUE(lonely);
    EXPECT_TRUE(lonely->get_media_types().empty());
    auto mock_pin = query_interface_from_shared<IMockInputPin>(lonely);
    ASSERT_TRUE(mock_pin->change_pin_id(input));
    EXPECT_EQ(lonely->get_pin_id(), input);
}

TEST(MockNode, PulledThroughThePhasesWithAnInput) {
    // upstream mock -> mock input pin of the downstream mock -> consumer pin.
    Graph downstream;
    auto upstream = construct_from<IMockNode>(IID_IMockNode);
    auto upstream_out = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    ASSERT_TRUE(upstream->initialize(NodeType::Source, new_v4_uuid(), {}));
    ASSERT_TRUE(upstream->add_output_pin(upstream_out));
    auto input_pin = construct_from<IMockInputPin>(IID_IMockInputPin);
    ASSERT_TRUE(downstream.mock->add_input_pin(input_pin));
    auto input = query_interface_from_shared<IInputPin>(input_pin);
    auto out = query_interface_from_shared<IOutputPin>(upstream_out);
    ASSERT_TRUE(out->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(out));
    EXPECT_EQ(input->query_parent_node()->get_node_id(), downstream.id);
    for (NodeState s : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared}) {
        ASSERT_TRUE(upstream->set_state(s));
    }
    ASSERT_TRUE(upstream->set_resource_size(128));
    ASSERT_TRUE(upstream->set_resource_retry_count(1));
    ASSERT_TRUE(downstream.mock->set_map_requests_handler([&](const Uuid&, const SharedRequestList& l) {
        return MappedRequestsList{MappedRequests{std::nullopt, std::nullopt, l, input->get_pin_id()}};
    }));

    SharedRequest request = make_request(0);
    SharedRequestList list = RequestList::new_shared();
    list->write()->insert(request);
    auto upstream_node = query_interface_from_shared<INode>(upstream);
    auto at = [&](const std::shared_ptr<INode>& n) {
        return request->read()->query_request_state_for_node(n->get_node_id()).value_or(RS::Initial);
    };
    ASSERT_TRUE(downstream.consumer->prepare_range(nullptr, kRange, PlayRate::unity(), list));
    EXPECT_EQ(at(upstream_node), RS::AwaitingResources);
    EXPECT_EQ(at(downstream.node), RS::AwaitingResources);
    EXPECT_EQ(downstream.mock->get_received_local_time_ranges().size(), 1u);
    EXPECT_EQ(upstream->get_received_local_time_ranges().size(), 1u);

    for (int pass = 0; pass < 3 && at(upstream_node) != RS::Resourced; ++pass) {
        list->read()->shared_ledger()->write()->begin_pass();
        ASSERT_TRUE(downstream.consumer->reserve(nullptr, list));
    }
    EXPECT_EQ(at(upstream_node), RS::Resourced);
    for (int pass = 0; pass < 3 && at(downstream.node) != RS::Resourced; ++pass) {
        list->read()->shared_ledger()->write()->begin_pass();
        ASSERT_TRUE(downstream.consumer->reserve(nullptr, list));
    }
    EXPECT_EQ(at(downstream.node), RS::Resourced);
    ASSERT_TRUE(downstream.consumer->execute(nullptr, list));
    ASSERT_TRUE(downstream.consumer->complete_range(nullptr, list));
    EXPECT_EQ(at(upstream_node), RS::Completed);
    EXPECT_EQ(at(downstream.node), RS::Completed);
}

using MockNodeDeathTest = ::testing::Test;

TEST(MockNodeDeathTest, TwoOutputPinsWithOneProducingHashStopACheckedProcess) {
    if (std::getenv("KESTREL_PLAYER_CHECKED") == nullptr) {
        Kernel unchecked(1);  // an unchecked process does not look
        EXPECT_TRUE(unchecked.steps().prepare_range(nullptr, unchecked.local, kRange));
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process re-runs the binary with the checked switch present from the start.
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    EXPECT_DEATH(
        {
            Kernel k(1);
            (void)k.steps().prepare_range(nullptr, k.local, kRange);
        },
        "has 2 output pins, 1 of them non-unique \\(sharing a producing-pin hash with another\\) — a frame "
        "cache "
        "keyed at a pin would serve the wrong pin's frame; declare `fan_out` only if the pins are "
        "intentionally "
        "identical \\(a Tee / DownstreamSwitch\\)");
    unsetenv("KESTREL_PLAYER_CHECKED");
}

}  // namespace
}  // namespace kestrel
