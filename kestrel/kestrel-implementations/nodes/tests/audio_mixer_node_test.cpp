// The mixer node: its registration and interfaces, layout resolution from the pins, control
// seeding on the transition to Connected, and the output downmix writer.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

namespace controls = audio_mixer_controls;
using test::DeclaredInput;
using test::MixerRig;
using test::positions_of;

// Gives an empty string on success, so it can be streamed into an assertion whatever the outcome,
// and comparing it with an expected text fails when a call that should be refused succeeds.
std::string message_of(const auto& result) { return result ? std::string() : result.error().message(); }

// Reads the control at time 0. A control that is missing or holds no float comes back as -1000, a
// value no test here expects, so a lookup that fails shows as a mismatch and cannot be taken for a
// coefficient of 0.
float float_value(const AudioMixer& mixer, const ControlAddress& address) {
    auto value = mixer.query_control_value_at(address, Timestamp{0.0, kControlSetTimebase});
    if (!value || !value->as_float()) return -1000.0f;
    return *value->as_float();
}

// Builds a set with a single float point at 0, the time float_value reads.
ControlSet constant(float value) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_float(value), 0}));
    return set;
}

TEST(AudioMixerNode, RegistryBuildsACombinerWithNineInterfaces) {
    MixerRig rig;
    ASSERT_TRUE(rig.mixer);
    EXPECT_EQ(rig.node->get_node_type(), NodeType::Combiner);
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
    EXPECT_EQ(rig.node->get_output_pins().size(), 1u);
    // The ids are compared as pointers and in order, so the node must list the shared id objects
    // themselves, in the sequence given below.
    const std::vector<const InterfaceId*> ids(rig.node->get_supported_interface_ids().begin(),
                                              rig.node->get_supported_interface_ids().end());
    const std::vector<const InterfaceId*> expected{
        &IID_IAudioMixer,      &IID_INode,         &IID_IRequestProcessor,     &IID_IRequestMapper,
        &IID_IStatePropagator, &IID_IControllable, &IID_INodeHashInvalidation, &IID_INodeStateObserver,
        &IID_INodeStateDriver};
    EXPECT_EQ(ids, expected);
    // Listing an id is not enough: the node must also answer a query for each one.
    for (const InterfaceId* id : expected) EXPECT_NE(rig.node->query_interface(*id), nullptr) << id->name;
    // The right name with another identifier is not the interface.
    const InterfaceId impostor{"IAudioMixer", uuid_literal("00000000-0000-4000-8000-000000000001")};
    EXPECT_EQ(rig.node->query_interface(impostor), nullptr);
    // The text stands for two checks at once, since a call that succeeded would give an empty
    // message.
    EXPECT_EQ(message_of(rig.mixer->set_property_value(Property::of<PropertyId::AudioChannels>(2))),
              "configure this node through its output pin, not node-level set_property_value");
    EXPECT_EQ(rig.mixer->get_root_control_id().uuid, controls::kRoot);
}

TEST(AudioMixerNode, AttachOrderGivesOrdinalsAndUndeclaredInputsAreLeftOut) {
    MixerRig rig;
    rig.set_output(2, std::nullopt, false);
    {
        // With an output declared and no input attached, resolution succeeds and gives an empty
        // input list; it is not an error.
        auto layout = rig.mixer->read_and_validate_layout();
        ASSERT_TRUE(layout) << message_of(layout);
        EXPECT_TRUE(layout->inputs.empty());
    }
    // Four inputs take ordinals 0 to 3 in attach order. The second declares nothing and the third
    // declares 0 channels, and both drop out of the layout, which leaves the stereo input and the
    // mono one.
    rig.attach({2, std::nullopt, std::nullopt});
    rig.attach({std::nullopt, std::nullopt, std::nullopt});
    rig.attach({0, std::nullopt, std::nullopt});
    rig.attach({1, std::nullopt, std::nullopt});
    auto layout = rig.mixer->read_and_validate_layout();
    ASSERT_TRUE(layout) << message_of(layout);
    ASSERT_EQ(layout->inputs.size(), 2u);
    EXPECT_EQ(layout->inputs[0].input_index, 0u);
    EXPECT_EQ(layout->inputs[0].pin_id, rig.inputs[0]->get_pin_id());
    EXPECT_EQ(layout->inputs[0].positions, positions_of({1, 2}));
    // Without a matrix each lane gets a default row, with columns by position and no trailing
    // zeros: lane 0 feeds position 1 at full gain through {1}, and lane 1 feeds position 2 through
    // {0, 1}.
    EXPECT_EQ(layout->inputs[0].lane_rows, (std::vector<std::vector<float>>{{1.0f}, {0.0f, 1.0f}}));
    // The ordinal is the place in attach order, not the place in this list. The two inputs left
    // out keep their numbers, so the fourth input is 3 although it is the second entry.
    EXPECT_EQ(layout->inputs[1].input_index, 3u);
    EXPECT_EQ(layout->inputs[1].pin_id, rig.inputs[3]->get_pin_id());
    // The output gave only a count of 2, so its positions are the defaults for that count.
    EXPECT_EQ(layout->output_positions, positions_of({1, 2}));
    EXPECT_EQ(layout->output_channels, 2u);
    EXPECT_FALSE(layout->planar);
}

// A prepare keeps the cached layout while the pins declare what it was resolved from, and resolves
// a new one after any declaration it depends on changes: each case changes one and prepares twice.
TEST(AudioMixerNode, APrepareKeepsTheLayoutUntilADeclarationChanges) {
    const ChannelPositions stereo = positions_of({1, 2});
    auto plain = LaneMixMatrix::create({{1.0f}, {0.0f, 1.0f}});
    auto negative_zero = LaneMixMatrix::create({{1.0f}, {-0.0f, 1.0f}});
    ASSERT_TRUE(plain && negative_zero);
    MixerRig rig;
    rig.set_output(2, stereo, false);
    rig.attach({2, stereo, std::nullopt});
    rig.attach({2, stereo, std::nullopt});
    auto request = Request::new_shared(Semaphore::new_shared(0, 8), 1, Timestamp{0.0, {1, 48000}}, 64);
    LocalRequest local(request);
    const NodeCoreHandles handles = rig.mixer->get_node_core_handles();
    ScaffoldContext context{handles, local};
    // Prepares and returns the cached layout itself. Callers compare the pointers, which tells a
    // layout that was kept from one that was resolved again with equal contents.
    auto prepared_layout = [&] {
        EXPECT_TRUE(rig.mixer->do_prepare(context));
        return rig.mixer->cache_snapshot().layout;
    };
    // Holding this pointer keeps the old layout alive, so a new one cannot land at the same
    // address and pass for the old.
    std::shared_ptr<const MixerLayout> before = prepared_layout();
    ASSERT_TRUE(before);

    struct Case {
        std::string name;
        std::function<void()> change;
    };
    // A coefficient of -0 is not the same as one of 0, though the matrices compare equal.
    const std::vector<Case> cases = {
        {"input 0's positions swap",
         [&] {
             // The same two positions in another order: the comparison has to look at which lane
             // carries which position, not just at the set of them.
             rig.redeclare(0, {2, positions_of({2, 1}), std::nullopt});
         }},
        {"input 1 declares a lane matrix",
         [&] {
             // This matrix has the same rows as the default for a stereo input, so the
             // coefficients do not move. Going from no matrix to an explicit one must still count
             // as a change.
             rig.redeclare(1, {2, stereo, *plain});
         }},
        {"input 1's matrix holds -0 for 0",
         [&] {
             // Depends on the case before, which declared the same matrix with a plain 0. Only the
             // sign of one zero differs, and an ordinary float comparison would miss it.
             rig.redeclare(1, {2, stereo, *negative_zero});
         }},
        {"input 0 declares no channel count",
         [&] {
             rig.redeclare(0, {std::nullopt, stereo, std::nullopt});
         }},
        {"an input is attached",
         [&] {
             rig.attach({2, std::nullopt, std::nullopt});
         }},
        {"the output becomes planar", [&] { rig.set_output(2, stereo, true); }},
        {"the output's second slot goes dead",
         [&] {
             // The output is already planar from the case before, so only the second position
             // changes here.
             rig.set_output(2, positions_of({1, std::nullopt}), true);
         }},
    };
    // The cases share one rig and build on each other, so their order matters: each starts from
    // the layout the previous one left in the cache.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Handles are taken again after the change, because a case may have attached a pin since
        // the last ones were read.
        const NodeCoreHandles changed = rig.mixer->get_node_core_handles();
        ScaffoldContext changed_context{changed, local};
        auto prepared = rig.mixer->do_prepare(changed_context);
        ASSERT_TRUE(prepared) << message_of(prepared);
        std::shared_ptr<const MixerLayout> after = rig.mixer->cache_snapshot().layout;
        ASSERT_TRUE(after);
        EXPECT_NE(after, before) << "resolved again";
        // The new pointer shows that something was resolved. Comparing it with a layout read
        // straight from the pins shows that it matches the current declarations.
        auto fresh = rig.mixer->read_and_validate_layout();
        ASSERT_TRUE(fresh) << message_of(fresh);
        EXPECT_EQ(*after, *fresh);
        ASSERT_TRUE(rig.mixer->do_prepare(changed_context));
        EXPECT_EQ(rig.mixer->cache_snapshot().layout, after) << "kept by the next prepare";
        before = after;
    }
}

// Once wired, the input pins answer from their memos of the upstream values: a prepare keeps the
// layout while every memo stands, and resolves a new one once a pin's memo is emptied, a pin takes
// a new identifier, an input is attached or the output's declarations change. Each case prepares
// twice.
TEST(AudioMixerNode, AWiredPrepareResolvesAgainOnceAPinsMemoMoves) {
    const ChannelPositions stereo = positions_of({1, 2});
    MixerRig rig;
    rig.set_output(2, stereo, false);
    rig.attach({2, stereo, std::nullopt});
    rig.attach({2, stereo, std::nullopt});
    // The states are entered in this order, and the test stops if either transition is refused,
    // since the rest relies on a wired mixer.
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected})
        ASSERT_TRUE(rig.mixer->set_state(state));
    auto request = Request::new_shared(Semaphore::new_shared(0, 8), 1, Timestamp{0.0, {1, 48000}}, 64);
    LocalRequest local(request);
    // Takes the handles anew on each call, so the same helper serves before and after a case
    // changes the pins.
    auto prepared_layout = [&] {
        const NodeCoreHandles handles = rig.mixer->get_node_core_handles();
        ScaffoldContext context{handles, local};
        auto prepared = rig.mixer->do_prepare(context);
        EXPECT_TRUE(prepared) << message_of(prepared);
        return rig.mixer->cache_snapshot().layout;
    };
    (void)prepared_layout();
    // The baseline comes from the second prepare, and a third has to return the same pointer
    // before any case runs. A cache that never settled would otherwise make every later "resolved
    // again" check pass for nothing.
    std::shared_ptr<const MixerLayout> before = prepared_layout();
    ASSERT_TRUE(before);
    ASSERT_EQ(prepared_layout(), before);
    // The pins keep answering what they memoized: the upstream's new lane matrix does not show yet.
    auto plain = LaneMixMatrix::create({{1.0f}, {0.0f, 1.0f}});
    auto negative_zero = LaneMixMatrix::create({{1.0f}, {-0.0f, 1.0f}});
    ASSERT_TRUE(plain && negative_zero);
    rig.redeclare(0, {2, stereo, *plain});
    // In the unwired test above, declaring a matrix was enough to get a new layout. Here the same
    // kind of change stays hidden until the pin's memo is emptied.
    EXPECT_EQ(prepared_layout(), before) << "the memos stand";

    struct Case {
        std::string name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"input 0's memo is emptied",
         [&] {
             // Nothing is redeclared here. The matrix declared before the cases becomes visible
             // once the memo is gone.
             query_interface_from_shared<IBaseInputPin>(rig.inputs[0])->invalidate_upstream_resolution();
         }},
        {"input 0's memo is emptied after its matrix takes -0 for 0",
         [&] {
             // Redeclaring alone would not show, as checked above, so the memo is emptied as well.
             rig.redeclare(0, {2, stereo, *negative_zero});
             query_interface_from_shared<IBaseInputPin>(rig.inputs[0])->invalidate_upstream_resolution();
         }},
        {"input 1 takes a new identifier",
         [&] { dynamic_cast<BaseInputPin&>(*rig.inputs[1]).set_pin_id(new_v4_uuid()); }},
        {"an input is attached",
         [&] {
             rig.attach({2, std::nullopt, std::nullopt});
         }},
        {"the output becomes planar", [&] { rig.set_output(2, stereo, true); }},
    };
    // These cases also run in order on one rig. The new identifier for input 1 leaves its
    // channels, positions and matrix alone, but the layout records each input's pin id, so keeping
    // the old layout would leave it naming a pin id that is gone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        std::shared_ptr<const MixerLayout> after = prepared_layout();
        ASSERT_TRUE(after);
        EXPECT_NE(after, before) << "resolved again";
        auto fresh = rig.mixer->read_and_validate_layout();
        ASSERT_TRUE(fresh) << message_of(fresh);
        EXPECT_EQ(*after, *fresh);
        (void)prepared_layout();
        EXPECT_EQ(prepared_layout(), after) << "kept once the memos stand again";
        before = after;
    }
}

TEST(AudioMixerNode, LayoutRefusals) {
    struct Case {
        std::string name;
        // Initialized as channel count, positions and lane matrix, in that order.
        DeclaredInput input;
        std::uint64_t output_channels;
        std::optional<ChannelPositions> output_positions;
        std::string expected;  // a prefix, or the whole text when it ends the message
        bool whole;
    };
    // Three rows route three lanes, one more than the two channels of the input it is given to.
    auto matrix3 = LaneMixMatrix::create({{1.0f}, {0.0f, 1.0f}, {0.5f, 0.5f}});
    ASSERT_TRUE(matrix3);
    // Each case breaks one rule. Position 12 lies past the 10 canonical ones, three positions are
    // given for two channels, a count of 0 is treated as no count, and [L, R, L] uses L twice.
    const std::vector<Case> cases = {
        {"non-canonical lane without a matrix",
         {2, positions_of({1, 12}), std::nullopt},
         2,
         std::nullopt,
         "overflows the canonical bus (10); supply an explicit down-map AudioMixMatrix",
         false},
        {"matrix wider than the layout",
         {2, std::nullopt, *matrix3},
         2,
         std::nullopt,
         "AudioMixer input 1: mix matrix routes 3 lanes, beyond the layout's 2",
         true},
        {"declared positions that fail the check",
         {2, positions_of({1, 2, 3}), std::nullopt},
         2,
         std::nullopt,
         "AudioMixer input 1: ",
         false},
        {"output without a channel count",
         {2, std::nullopt, std::nullopt},
         0,
         std::nullopt,
         "AudioMixer output pin declares no AudioChannels",
         true},
        {"output repeating a live position",
         {2, std::nullopt, std::nullopt},
         3,
         positions_of({1, 2, 1}),
         "AudioMixer output: layout [L, R, L] carries a position on more than one slot; the output stage "
         "keys positions",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case restarts the input ordinals at 0 and keeps one bad declaration
        // from affecting the next.
        MixerRig rig;
        rig.set_output(c.output_channels, c.output_positions, false);
        // A valid stereo input goes first, so the one under test has ordinal 1. The expected
        // messages name "input 1", which also shows that the error points at the right input.
        rig.attach({2, std::nullopt, std::nullopt});
        rig.attach(c.input);
        auto layout = rig.mixer->read_and_validate_layout();
        ASSERT_FALSE(layout);
        EXPECT_EQ(layout.error().error_type(), ErrorType::InvalidArgument);
        if (c.whole) {
            EXPECT_EQ(layout.error().message(), c.expected);
        } else {
            // A partial text may stand anywhere in the message, not only at its start.
            EXPECT_NE(layout.error().message().find(c.expected), std::string::npos)
                << layout.error().message();
        }
    }
    // Dead output slots may repeat (planar, where a slot may be dead).
    MixerRig rig;
    // Both empty slots are accepted, while a repeated live position such as the second L above is
    // refused.
    rig.set_output(4, positions_of({1, std::nullopt, 3, std::nullopt}), true);
    auto layout = rig.mixer->read_and_validate_layout();
    EXPECT_TRUE(layout) << message_of(layout);
}

TEST(AudioMixerNode, NonCanonicalLaneWithItsDownMapIsAccepted) {
    MixerRig rig;
    rig.set_output(2, std::nullopt, false);
    // Position 12 is the one refused above without a matrix. Here the second row says where that
    // lane goes, half to L and half to R.
    auto matrix = LaneMixMatrix::create({{1.0f}, {0.5f, 0.5f}});
    ASSERT_TRUE(matrix);
    rig.attach({2, positions_of({1, 12}), *matrix});
    auto layout = rig.mixer->read_and_validate_layout();
    ASSERT_TRUE(layout) << message_of(layout);
    // The declared rows are taken over unchanged in place of the defaults.
    EXPECT_EQ(layout->inputs[0].lane_rows, matrix->rows());
}

TEST(AudioMixerNode, SetOutputDownmixWritesEveryCanonicalRowForEachOutputPosition) {
    MixerRig rig;
    // A 5.1-to-stereo style matrix naming L, R, C and LS: only outputs L and R are reached.
    auto matrix = ChannelMixMatrix::create({{ChannelPosition::L, {1.0f}},
                                            {ChannelPosition::R, {0.0f, 1.0f}},
                                            {ChannelPosition::C, {0.7f, 0.7f}},
                                            {ChannelPosition::LS, {0.5f}}});
    ASSERT_TRUE(matrix);
    // The writer is called without any output declaration or input attached in this test, so it
    // does not wait for a layout or a transition.
    ASSERT_TRUE(set_output_downmix(*rig.mixer, *matrix));
    int written = 0;
    for (std::uint32_t o = 0; o < 10; ++o) {
        for (std::uint32_t i = 0; i < 10; ++i) {
            auto set = rig.mixer->query_control_set(controls::output_coefficient(i, o));
            // Outputs from index 2 up must have no control set at all. A stored 0 would fail this
            // check, because absent and zero are different results.
            if (o >= 2) {
                EXPECT_FALSE(set) << i << " " << o;
                continue;
            }
            ASSERT_TRUE(set);
            ++written;
            // Position codes start at 1 and control indexes at 0, hence the + 1 on both: index 0
            // is L and index 1 is R.
            const float expected = matrix->get(position_from_code(static_cast<std::uint8_t>(i + 1)),
                                               position_from_code(static_cast<std::uint8_t>(o + 1)));
            EXPECT_EQ(float_value(*rig.mixer, controls::output_coefficient(i, o)), expected);
        }
    }
    // 10 source positions times 2 outputs. Sources the matrix does not name are written too, as
    // zeros.
    EXPECT_EQ(written, 20);
    // Index 4 is LS, whose row {0.5} has one gain: L gets 0.5, and R, past the end of the row,
    // gets 0. Index 3 is not in the matrix, and its 0 is a written value, since a missing one
    // would read as -1000.
    EXPECT_EQ(float_value(*rig.mixer, controls::output_coefficient(4, 0)), 0.5f);
    EXPECT_EQ(float_value(*rig.mixer, controls::output_coefficient(4, 1)), 0.0f);
    EXPECT_EQ(float_value(*rig.mixer, controls::output_coefficient(3, 0)), 0.0f);
}

TEST(AudioMixerNode, ConnectedSeedsOnlyWhatIsMissing) {
    MixerRig rig;
    rig.set_output(2, std::nullopt, false);
    rig.attach({2, std::nullopt, std::nullopt});
    // Both values differ from what seeding would write, 1 for a master and 0 off the diagonal, so
    // an overwrite would show.
    ASSERT_TRUE(rig.mixer->set_control_set(controls::input_master(0), constant(0.25f)));
    ASSERT_TRUE(rig.mixer->set_control_set(controls::output_coefficient(0, 1), constant(0.5f)));
    // Calls the observer directly instead of going through set_state, so only the reaction to the
    // transition is exercised.
    rig.mixer->on_state_change(NodeState::Negotiating, NodeState::Connected);
    EXPECT_EQ(float_value(*rig.mixer, controls::input_master(0)), 0.25f);
    EXPECT_EQ(float_value(*rig.mixer, controls::output_coefficient(0, 1)), 0.5f);
    EXPECT_EQ(float_value(*rig.mixer, controls::output_coefficient(0, 0)), 1.0f);
    EXPECT_EQ(float_value(*rig.mixer, controls::output_master()), 1.0f);
    // Lane coefficients follow the default rows, 1 where lane and position agree and 0 elsewhere.
    // The zeros are seeded as real controls.
    EXPECT_EQ(float_value(*rig.mixer, controls::lane_coefficient(0, 1, 1)), 1.0f);
    EXPECT_EQ(float_value(*rig.mixer, controls::lane_coefficient(0, 1, 0)), 0.0f);
    EXPECT_EQ(float_value(*rig.mixer, controls::canonical_coefficient(3, 3)), 1.0f);
    EXPECT_EQ(float_value(*rig.mixer, controls::canonical_coefficient(3, 4)), 0.0f);

    // A later input joins at the second transition; the values already there stay.
    rig.attach({1, std::nullopt, std::nullopt});
    // The first transition seeded this coefficient with 1. Changing it to 0.75 shows that the
    // second one leaves a value alone even when seeding had put it there.
    ASSERT_TRUE(rig.mixer->set_control_set(controls::lane_coefficient(0, 0, 0), constant(0.75f)));
    rig.mixer->on_state_change(NodeState::Negotiating, NodeState::Connected);
    EXPECT_EQ(float_value(*rig.mixer, controls::lane_coefficient(0, 0, 0)), 0.75f);
    EXPECT_EQ(float_value(*rig.mixer, controls::input_master(1)), 1.0f);
    // A mono input's lane feeds L (its default position).
    EXPECT_EQ(float_value(*rig.mixer, controls::lane_coefficient(1, 0, 0)), 1.0f);
}

TEST(AudioMixerNode, MapsEveryRequestOntoEachInputAndPropagatesToAllInputs) {
    MixerRig rig;
    rig.set_output(2, std::nullopt, false);
    rig.attach({2, std::nullopt, std::nullopt});
    rig.attach({2, std::nullopt, std::nullopt});
    auto propagated = rig.mixer->input_pin_ids_for_state_propagation(NodeState::Prepared);
    // All inputs are named, in attach order.
    EXPECT_EQ(propagated, (std::vector<Uuid>{rig.inputs[0]->get_pin_id(), rig.inputs[1]->get_pin_id()}));
    SharedRequestList list = RequestList::new_shared();
    list->write()->insert(
        Request::new_shared(Semaphore::new_shared(0, 8), 1, Timestamp{0.0, {1, 48000}}, 64));
    // Requests arriving at the output pin fan out into one entry per input, again in attach order.
    // The size is asserted first because the entries are then read by index.
    auto mapped = rig.mixer->map_requests(rig.node->get_output_pins().front()->get_pin_id(), list);
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0].input_pin_id, rig.inputs[0]->get_pin_id());
    EXPECT_EQ(mapped[1].input_pin_id, rig.inputs[1]->get_pin_id());
}

}  // namespace
}  // namespace kestrel
