// The shared request-phase driver over a node whose hooks only record that they ran: every phase
// in every request state, the playable-range refusal, the cancel gate over a connected upstream
// node and its trace line.
#include "kestrel/kestrel-implementations/nodes/node_scaffold.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using RS = RequestState;

// Makes the release of a resource visible: the destructor counts up a number owned by the test.
// That number has to outlive every holder of the reservation.
class Reservation final : public IResourceReservation {
public:
    explicit Reservation(int* released) : released_(released) {}
    ~Reservation() override { ++*released_; }
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::uint64_t get_resource_size() const override { return 16; }
    // Static, so the span handed out above stays valid without the object.
    static constexpr std::array<const InterfaceId*, 1> kIds{&IID_IResourceReservation};

private:
    int* released_;
};

// Hooks that record their calls; reserve grants or blocks, execute answers `execute_pending`.
class RecordingHooks final : public RequestProcessorScaffold {
public:
    NodeCoreHandles handles;
    std::vector<std::string> calls;
    bool grant = true;
    bool execute_pending = false;
    std::optional<KestrelError> prepare_error;
    int released = 0;
    // The request's state for this node when do_execute ran.
    std::optional<RequestState> state_at_execute;

    // A new id for each instance, under which the request files this node's state.
    RecordingHooks() { handles.node_id = new_v4_uuid(); }

    NodeCoreHandles get_node_core_handles() const override { return handles; }
    KestrelResult<void> do_prepare(ScaffoldContext&) override {
        // Recorded before the error is returned, so a refused prepare still shows that the hook
        // ran.
        calls.push_back("prepare");
        if (prepare_error) return std::unexpected(*prepare_error);
        return {};
    }
    KestrelResult<void> do_reserve(ScaffoldContext& context) override {
        calls.push_back("reserve");
        // A null result means that the memory is not to be had now. The hook itself succeeds
        // either way; the driver learns of the block from the request and reports the phase as
        // pending.
        context.request.try_reserve_with("memory", IID_IHostHeapAllocatorDomain,
                                         [&]() -> std::shared_ptr<IUnknown> {
                                             if (!grant) return nullptr;
                                             return std::make_shared<Reservation>(&released);
                                         });
        return {};
    }
    KestrelResult<bool> do_execute(ScaffoldContext& context) override {
        calls.push_back("execute");
        // Read inside the hook, because the question is which state the driver has set before it
        // calls execute.
        state_at_execute = context.request.read_request()->query_request_state_for_node(handles.node_id);
        // True means that the work is still under way.
        return execute_pending;
    }
    KestrelResult<void> do_cancel_inflight(ScaffoldContext&) override {
        calls.push_back("cancel_inflight");
        return {};
    }
};

// One request and one node's hooks, new for each case. The hooks come first and so are destroyed
// last, which keeps the `released` counter alive while the request drops its reservations.
struct Fixture {
    RecordingHooks hooks;
    // Starts at 0, so its count is the number of times the request has notified its waiter.
    std::shared_ptr<Semaphore> semaphore = Semaphore::new_shared(0, 1000);
    // The request starts at tick 480 of 1/48000, which is 10 ms, and asks for 480 samples. The
    // playable-range cases are built around this start.
    SharedRequest shared = Request::new_shared(semaphore, 1, Timestamp{480.0, {1, 48000}}, 480);
    LocalRequest local{shared};

    std::optional<RequestState> state() const {
        return shared->read()->query_request_state_for_node(hooks.handles.node_id);
    }
    // Puts the entry of `node` (this node's by default) at `state` (nothing for untracked).
    void put(std::optional<RequestState> state, std::optional<Uuid> node = std::nullopt) {
        if (!state) return;
        const Uuid id = node.value_or(hooks.handles.node_id);
        // The request checks its transitions, so later states have to be reached through earlier
        // ones. Executing, for instance, is entered by way of Resourced and AwaitingInputs, while
        // Canceled or Failed can be set directly on an untracked node.
        std::vector<RequestState> path;
        switch (*state) {
            case RS::Resourced: path = {RS::AwaitingResources}; break;
            case RS::AwaitingInputs: path = {RS::Resourced}; break;
            case RS::Executing: path = {RS::Resourced, RS::AwaitingInputs}; break;
            case RS::Completed: path = {RS::Resourced, RS::Executing}; break;
            default: break;
        }
        path.push_back(*state);
        // A failed assertion here leaves this function and not the calling test, though the test
        // is still marked as failed.
        for (RequestState step : path) ASSERT_TRUE(shared->write()->update_state_for_node(id, step));
        ASSERT_EQ(shared->read()->query_request_state_for_node(id), state);
    }
    std::vector<RequestState> history() const {
        std::vector<RequestState> states;
        for (const auto& [node, updates] : shared->read()->node_updates()) {
            // The request keeps a history for each node it knows; this one returns the states of
            // the hooks' node, oldest first.
            if (node != hooks.handles.node_id) continue;
            for (const auto& change : updates.history) states.push_back(change.state);
        }
        return states;
    }
};

// The untracked case and every state a test can start from. The loops below run over all of them,
// so a new state belongs here and, if it cannot be entered directly, in the path of Fixture::put.
const std::vector<std::optional<RequestState>> kEveryState = {
    std::nullopt,  RS::Initial,   RS::AwaitingResources, RS::Resourced, RS::AwaitingInputs,
    RS::Executing, RS::Completed, RS::Canceling,         RS::Canceled,  RS::Failed};

// Wide enough that the request's start at 10 ms is inside, for tests that are not about the range.
const TimeRange kWholeHour{Timestamp{0.0, {1, 48000}}, Timestamp{48000.0 * 3600.0, {1, 48000}}};

std::string name_of(const std::optional<RequestState>& state) {
    return state ? std::string(debug(*state)) : std::string("untracked");
}

TEST(NodeScaffold, PrepareAdmitsPlayableTimestampsAndRefusesOthersWithoutTouchingState) {
    auto rig = test::SourceRig::placeholder();
    {
        Fixture f;
        // The range runs from 0 to 48000 and the request starts at 480, so it is admitted.
        ASSERT_TRUE(scaffold_prepare(*rig.node, f.hooks, f.local,
                                     TimeRange{Timestamp{0.0, {1, 48000}}, Timestamp{48000.0, {1, 48000}}}));
        EXPECT_EQ(f.state(), RS::AwaitingResources);
        EXPECT_EQ(f.hooks.calls, std::vector<std::string>{"prepare"});
    }
    {
        Fixture f;
        // This range ends at 480, exactly where the request starts. The refusal shows that the end
        // does not belong to the range.
        auto refused = scaffold_prepare(*rig.node, f.hooks, f.local,
                                        TimeRange{Timestamp{0.0, {1, 48000}}, Timestamp{480.0, {1, 48000}}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(refused.error().message(), "request local_timestamp " + f.local.local_timestamp.display() +
                                                 " outside node's playable range");
        EXPECT_TRUE(refused.error().function().ends_with("scaffold_prepare"));
        EXPECT_TRUE(refused.error().file().ends_with("node_scaffold"));
        // The range is checked before any state is written, so the request does not even know the
        // node.
        EXPECT_EQ(f.state(), std::nullopt);
    }
    {
        Fixture f;
        // An error of the hook comes back as it is, and the state is not recorded: the update
        // follows the hook and happens only if that succeeds.
        f.hooks.prepare_error = make_error(ErrorType::InternalError, "hook refused", "test");
        auto refused = scaffold_prepare(*rig.node, f.hooks, f.local, kWholeHour);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "hook refused");
        EXPECT_EQ(f.state(), std::nullopt);
    }
}

// prepare records AwaitingResources wherever the request's transitions allow it; elsewhere the
// refused update is the phase's error and the state stays.
TEST(NodeScaffold, PrepareInEveryState) {
    auto rig = test::SourceRig::placeholder();
    for (const auto& start : kEveryState) {
        SCOPED_TRACE(name_of(start));
        Fixture f;
        f.put(start);
        auto prepared = scaffold_prepare(*rig.node, f.hooks, f.local, kWholeHour);
        // The hook runs in every state, even where the update after it is refused, so a prepare
        // hook must cope with requests that are already further on.
        EXPECT_EQ(f.hooks.calls, std::vector<std::string>{"prepare"});
        // Preparing again while resources are awaited is allowed and changes nothing.
        if (!start || *start == RS::Initial || *start == RS::AwaitingResources) {
            EXPECT_TRUE(prepared);
            EXPECT_EQ(f.state(), RS::AwaitingResources);
        } else {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error().error_type(), ErrorType::InvalidState);
            EXPECT_EQ(prepared.error().message(),
                      "Invalid state transition: " + name_of(start) + " -> AwaitingResources");
            EXPECT_EQ(f.state(), start);
        }
    }
}

TEST(NodeScaffold, ReserveInEveryState) {
    for (const auto& start : kEveryState) {
        for (bool grant : {true, false}) {
            SCOPED_TRACE(name_of(start) + (grant ? " granted" : " blocked"));
            Fixture f;
            f.hooks.grant = grant;
            f.put(start);
            auto pending = scaffold_reserve(f.hooks, f.local);
            ASSERT_TRUE(pending);
            // An untracked node may reserve without a prepare, but one at Initial may not. In the
            // other states the call is harmless: no hook, nothing pending, state unchanged.
            if (!start || *start == RS::AwaitingResources) {
                EXPECT_EQ(f.hooks.calls, std::vector<std::string>{"reserve"});
                EXPECT_EQ(*pending, !grant);
                // A blocked reserve leaves AwaitingResources even on a node that was untracked, so
                // the next attempt finds a state from which it runs.
                EXPECT_EQ(f.state(), grant ? RS::Resourced : RS::AwaitingResources);
            } else {
                EXPECT_TRUE(f.hooks.calls.empty());
                EXPECT_FALSE(*pending);
                EXPECT_EQ(f.state(), start);
            }
        }
    }
}

TEST(NodeScaffold, ExecuteInEveryState) {
    for (const auto& start : kEveryState) {
        for (bool hook_pending : {false, true}) {
            SCOPED_TRACE(name_of(start) + (hook_pending ? " hook pending" : " hook done"));
            Fixture f;
            f.hooks.execute_pending = hook_pending;
            f.put(start);
            auto pending = scaffold_execute(f.hooks, f.local);
            ASSERT_TRUE(pending);
            // The hook runs from Resourced on and again on each later call until the request is
            // done, which is how pending work is polled.
            const bool runs =
                start && (*start == RS::Resourced || *start == RS::AwaitingInputs || *start == RS::Executing);
            if (runs) {
                EXPECT_EQ(f.hooks.calls, std::vector<std::string>{"execute"});
                EXPECT_EQ(*pending, hook_pending);
                // From Resourced the driver moves on by itself, and it passes through
                // AwaitingInputs before the hook sees Executing. The last three entries are
                // compared because the fixture has written earlier ones.
                if (*start == RS::Resourced) {
                    EXPECT_EQ(f.hooks.state_at_execute, RS::Executing);
                    const std::vector<RequestState> history = f.history();
                    ASSERT_GE(history.size(), 3u);
                    EXPECT_EQ(std::vector<RequestState>(history.end() - 3, history.end()),
                              (std::vector<RequestState>{RS::Resourced, RS::AwaitingInputs, RS::Executing}));
                } else {
                    // A call that starts at AwaitingInputs runs the hook but does not move the
                    // state on to Executing.
                    EXPECT_EQ(f.state(), start);
                }
            } else {
                EXPECT_TRUE(f.hooks.calls.empty());
                // Where the hook does not run, Completed alone counts as done. All other states
                // report pending, including Canceled, Failed and untracked, so a caller has to
                // look at the state to stop polling.
                EXPECT_EQ(*pending, start != RS::Completed);
                EXPECT_EQ(f.state(), start);
            }
        }
    }
}

TEST(NodeScaffold, CancelInEveryStateWithoutInputs) {
    // The start state, the state after one cancel, whether cancel_inflight ran, and the
    // semaphore's count.
    struct Row {
        std::optional<RequestState> start;
        std::optional<RequestState> after;
        bool hook;
        std::uint64_t notified;
    };
    // Before any resources are held, one cancel ends the request and notifies. From Resourced on,
    // the first cancel stops at Canceling, and the hook runs just where work may be in flight. A
    // further cancel from Canceling finishes, as there are no inputs to wait for. Finished
    // requests keep their state and do not notify again.
    const std::vector<Row> rows = {
        {std::nullopt, RS::Canceled, false, 1},          {RS::Initial, RS::Canceled, false, 1},
        {RS::AwaitingResources, RS::Canceled, false, 1}, {RS::Resourced, RS::Canceling, false, 0},
        {RS::AwaitingInputs, RS::Canceling, true, 0},    {RS::Executing, RS::Canceling, true, 0},
        {RS::Completed, RS::Completed, false, 0},        {RS::Canceling, RS::Canceled, false, 1},
        {RS::Canceled, RS::Canceled, false, 0},          {RS::Failed, RS::Failed, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(name_of(row.start));
        Fixture f;
        f.put(row.start);
        ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
        EXPECT_EQ(f.state(), row.after);
        // The fixture's put calls no hooks, so any recorded call comes from the cancel.
        EXPECT_EQ(f.hooks.calls.empty(), !row.hook);
        EXPECT_EQ(f.semaphore->count(), row.notified);
    }
}

TEST(NodeScaffold, HashRequestIsTheNodesUpstreamWalk) {
    auto rig = test::SourceRig::placeholder();
    Fixture f;
    KEHasher first;
    KEHasher second;
    // Two separate hashers and the same request: equal results show that the walk adds nothing
    // that changes between calls.
    auto a = scaffold_hash_request(*rig.node, nullptr, f.local, first);
    auto b = scaffold_hash_request(*rig.node, nullptr, f.local, second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

// The finalize gate over every state the upstream node can be in for the request: Completed,
// Canceling, Canceled, Failed and untracked are settled (a Failed upstream releases the gate like a
// finished one); every earlier state holds the request at Canceling. An input pin without a
// connection is skipped.
TEST(NodeScaffold, FinalizeGateInEveryUpstreamState) {
    // One upstream node serves all rows. Its state belongs to the request, and each row has a new
    // one, so rows do not affect each other.
    auto upstream = test::SourceRig::placeholder();
    const Uuid upstream_id = upstream.node->get_node_id();
    struct Row {
        std::optional<RequestState> upstream;
        bool settled;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {std::nullopt, true, "None"},
        {RS::Initial, false, "Some(Initial)"},
        {RS::AwaitingResources, false, "Some(AwaitingResources)"},
        {RS::Resourced, false, "Some(Resourced)"},
        {RS::AwaitingInputs, false, "Some(AwaitingInputs)"},
        {RS::Executing, false, "Some(Executing)"},
        {RS::Completed, true, "Some(Completed)"},
        {RS::Canceling, true, "Some(Canceling)"},
        {RS::Canceled, true, "Some(Canceled)"},
        {RS::Failed, true, "Some(Failed)"},
    };
    // Turns on the line that the gate writes to stderr, which the rows compare in full.
    setenv("KE_TRACE_CANCEL", "1", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        Fixture f;
        f.hooks.handles.input_pins.push_back(BaseInputPin::create_with_id(new_v4_uuid()));  // unconnected
        auto input = BaseInputPin::create_with_id(new_v4_uuid());
        // The gate finds the upstream node through this input, so connecting the input's side is
        // enough.
        ASSERT_TRUE(input->connect_to_output_pin(upstream.audio));
        f.hooks.handles.input_pins.push_back(input);
        f.put(RS::Resourced);
        // Gives the request something to hold, so that the row can tell whether passing the gate
        // let go of it.
        f.local.push_produced_resource(std::make_shared<Reservation>(&f.hooks.released));
        // The first cancel goes from Resourced to Canceling and no further; the gate is judged by
        // the second one. That is why the upstream state is set between the two.
        ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
        ASSERT_EQ(f.state(), RS::Canceling);
        f.put(row.upstream, upstream_id);

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
        const std::string trace = ::testing::internal::GetCapturedStderr();
        // The comparison is exact, so it also proves that the unconnected pin writes no line of
        // its own.
        EXPECT_EQ(trace, "[cancel] node " + uuid_to_string(f.hooks.handles.node_id) +
                             " finalize gate: upstream " + uuid_to_string(upstream_id) +
                             " state=" + row.shown + " settled=" + (row.settled ? "true" : "false") + "\n");
        // Settling does three things together: the state becomes Canceled, the resource is
        // released and the waiter is notified. While the gate holds, none of them may happen.
        EXPECT_EQ(f.state(), row.settled ? RS::Canceled : RS::Canceling);
        EXPECT_EQ(f.hooks.released, row.settled ? 1 : 0);
        EXPECT_EQ(f.semaphore->count(), row.settled ? 1u : 0u);
    }
    unsetenv("KE_TRACE_CANCEL");
}

// An executing request at a node with one input connected to an upstream node: the first cancel
// leaves it Canceling; cancels while the upstream executes change nothing; once the upstream has
// completed the next cancel releases every resource, reaches Canceled and notifies once.
TEST(NodeScaffold, CancelWaitsAtTheGateForTheUpstreamNode) {
    auto upstream = test::SourceRig::placeholder();
    ASSERT_TRUE(upstream.audio);
    auto input = BaseInputPin::create_with_id(new_v4_uuid());
    ASSERT_TRUE(input->connect_to_output_pin(upstream.audio));
    const Uuid upstream_id = upstream.node->get_node_id();

    Fixture f;
    f.hooks.handles.input_pins.push_back(input);
    // The upstream's node is borrowed for the node argument here; the state is still filed under
    // the id of the hooks.
    ASSERT_TRUE(scaffold_prepare(*upstream.node, f.hooks, f.local, kWholeHour));
    ASSERT_TRUE(scaffold_reserve(f.hooks, f.local));
    ASSERT_EQ(f.state(), RS::Resourced);
    // The second reservation: the granted reserve above made the first, which is why the final
    // count is 2.
    f.local.push_produced_resource(std::make_shared<Reservation>(&f.hooks.released));
    // A pending hook keeps the request at Executing, so the cancel meets work in flight.
    f.hooks.execute_pending = true;
    ASSERT_TRUE(scaffold_execute(f.hooks, f.local));
    // The upstream node does not run; its state is written into the request by hand.
    for (RequestState step : {RS::Resourced, RS::Executing})
        ASSERT_TRUE(f.shared->write()->update_state_for_node(upstream_id, step));

    ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
    EXPECT_EQ(f.state(), RS::Canceling);
    EXPECT_EQ(f.hooks.calls.back(), "cancel_inflight");

    setenv("KE_TRACE_CANCEL", "1", 1);
    ::testing::internal::CaptureStderr();
    // The repeated cancel is how the driver looks at the gate again. As long as the upstream
    // executes, it must not release anything, since the upstream may still be using the request.
    ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
    const std::string waiting = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.state(), RS::Canceling);
    EXPECT_EQ(f.hooks.released, 0);
    EXPECT_EQ(waiting, "[cancel] node " + uuid_to_string(f.hooks.handles.node_id) +
                           " finalize gate: upstream " + uuid_to_string(upstream_id) +
                           " state=Some(Executing) settled=false\n");

    // Completing the upstream does nothing by itself; the next cancel notices it and finishes.
    ASSERT_TRUE(f.shared->write()->update_state_for_node(upstream_id, RS::Completed));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
    const std::string settled = ::testing::internal::GetCapturedStderr();
    unsetenv("KE_TRACE_CANCEL");
    EXPECT_NE(settled.find("state=Some(Completed) settled=true"), std::string::npos);
    EXPECT_EQ(f.state(), RS::Canceled);
    EXPECT_EQ(f.hooks.released, 2);
    EXPECT_EQ(f.semaphore->count(), 1u);

    // Canceling a finished request has no effect, so a waiter is not woken twice.
    ASSERT_TRUE(scaffold_cancel(f.hooks, f.local));
    EXPECT_EQ(f.semaphore->count(), 1u);
}

using NodeScaffoldDeathTest = ::testing::Test;

// A checked process stops at the first prepare of a node whose two output pins share one
// producing-pin hash; an unchecked one prepares it.
TEST(NodeScaffoldDeathTest, CheckedPrepareStopsAtOutputPinsOfOneHash) {
    // The mock comes with one output pin, and a second one without any properties joins it.
    // Nothing tells the two apart, so their hashes are equal.
    auto twins = [] {
        test::MockUpstream node{PropertiesMap{}};
        auto second = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
        EXPECT_TRUE(node.mock->add_output_pin(second));
        return node;
    };
    // Skipped when the switch is already set, which includes the child process of the death test
    // below. Otherwise the child would die here and not in the statement under test.
    if (std::getenv("KESTREL_PLAYER_CHECKED") == nullptr) {
        auto node = twins();
        Fixture f;
        EXPECT_TRUE(scaffold_prepare(*node.node, f.hooks, f.local, kWholeHour));
    }
    // The child process runs the test again from the start and reads the switch afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set before the death test starts, so that the child inherits it.
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    // The pattern is a regular expression matched against the child's stderr, hence the escaped
    // parentheses. Of two pins with one hash, one is counted as non-unique.
    EXPECT_DEATH(
        {
            auto node = twins();
            Fixture f;
            (void)scaffold_prepare(*node.node, f.hooks, f.local, kWholeHour);
        },
        "node [0-9a-f-]+ has 2 output pins, 1 of them non-unique \\(sharing a producing-pin hash with "
        "another\\) "
        "— a frame cache keyed at a pin would serve the wrong pin's frame; declare `fan_out` only if the "
        "pins are "
        "intentionally identical \\(a Tee / DownstreamSwitch\\)");
    unsetenv("KESTREL_PLAYER_CHECKED");
}

}  // namespace
}  // namespace kestrel
