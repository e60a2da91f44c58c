// The channel splitter node: registration and interfaces, the format its outputs state, the order
// of registered outputs, the mutation window, and its property, offset and propagation policies.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::MockUpstream;
using test::positions_of;

// Builds a splitter through the object registry, wires its input to a mock head that states 8
// interleaved channels at 48 kHz, and checks what the node answers, without running any audio
// through it. An output goes through two steps that the tests keep apart: creating it fixes its
// split, and giving it a time range puts it in the node's output list. The rig holds the node and
// head for one test, so states and outputs never carry over between tests. Refusals are compared
// by full message, so rewording one in the node means changing it here too.
constexpr Timebase k48k{1, 48000};

// Goes through the checked factory. A rejected list is recorded as a non-fatal failure and an
// empty split is returned, so the calling test carries on.
ChannelSplitList split_of(std::vector<std::pair<std::uint64_t, ChannelPosition>> entries) {
    std::vector<ChannelSplitEntry> list;
    for (const auto& [source, position] : entries) list.push_back(ChannelSplitEntry{source, position});
    auto made = ChannelSplitList::create(std::move(list));
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return made ? *made : ChannelSplitList{};
}

// The second argument is a duration, not an end, and both count ticks of 1/48000 s:
// range_of(48000, 480) starts at one second and lasts 10 ms.
TimeRange range_of(double start, double duration) {
    return TimeRange{Timestamp{start, k48k}, Timestamp{duration, k48k}};
}

// The map is also compared whole with the node's own properties, so a property added here has to
// show up there as well.
PropertiesMap head_format(std::uint64_t channels) {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioChannels>(channels));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    return properties;
}

// A splitter whose input reads a mock head.
struct SplitterRig {
    // Members are initialised in declaration order and the next one casts this pointer, so the
    // node has to stay first.
    std::shared_ptr<INode> node = construct_from<INode>(IID_IAudioChannelSplitter);
    // Borrowed from `node`, which owns the object; the pointer is valid for as long as the rig
    // lives.
    AudioChannelSplitter* splitter = dynamic_cast<AudioChannelSplitter*>(node.get());
    MockUpstream head{head_format(8)};

    // The link is made from both ends: the head's output is told of the input, then the input of
    // the output.
    SplitterRig() {
        auto input = splitter->query_input_pin();
        EXPECT_TRUE(head.output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(head.output));
    }
    // Creates the output without giving it a range, so it is not yet among the node's output pins.
    // A refused split fails the test and yields a default id.
    Uuid add(std::vector<std::pair<std::uint64_t, ChannelPosition>> entries) {
        auto pin = splitter->create_output(split_of(std::move(entries)));
        EXPECT_TRUE(pin);
        return pin ? (*pin)->get_pin_id() : Uuid{};
    }
    // Keeps the node's own order, so comparing the result checks sequence as well as membership.
    std::vector<Uuid> listed() const {
        std::vector<Uuid> ids;
        for (const auto& pin : node->get_output_pins()) ids.push_back(pin->get_pin_id());
        return ids;
    }
};

TEST(AudioChannelSplitterNode, RegistryBuildsASplitterWithOneInputAndSevenInterfaces) {
    SplitterRig rig;
    ASSERT_TRUE(rig.splitter);
    EXPECT_EQ(rig.node->get_node_type(), NodeType::Splitter);
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
    EXPECT_EQ(rig.node->get_input_pins().size(), 1u);
    EXPECT_TRUE(rig.node->get_output_pins().empty());
    // Begin and end come from separate calls, so the getter has to expose the same storage both
    // times. The comparison is by address and order, not by interface name.
    const std::vector<const InterfaceId*> ids(rig.node->get_supported_interface_ids().begin(),
                                              rig.node->get_supported_interface_ids().end());
    const std::vector<const InterfaceId*> expected{&IID_IAudioChannelSplitter, &IID_INode,
                                                   &IID_IRequestProcessor,     &IID_IRequestMapper,
                                                   &IID_IStatePropagator,      &IID_INodePropertyPolicy,
                                                   &IID_INodeHashInvalidation};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(rig.node->query_interface(IID_IControllable), nullptr);
    // Carries the right name with a different id: a matching name alone must not yield the
    // interface.
    const InterfaceId impostor{"IAudioChannelSplitter", uuid_literal("00000000-0000-4000-8000-000000000002")};
    EXPECT_EQ(rig.node->query_interface(impostor), nullptr);
    // With no outputs created, the node reports the format of the head its input is connected to.
    EXPECT_EQ(rig.node->get_properties(), head_format(8));
    auto refused = rig.splitter->set_property_value(Property::of<PropertyId::AudioChannels>(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "an audio channel splitter is configured by its splits — per-output format derives from "
              "create_output, never a node-level set_property_value");
}

TEST(AudioChannelSplitterNode, OutputsStateTheSplitsDerivedFormat) {
    struct Case {
        std::vector<std::pair<std::uint64_t, ChannelPosition>> entries;
        std::uint64_t channels;
        ChannelPositions positions;
    };
    // The channel count follows the highest position, not the number of entries, and source
    // indexes play no part in it. In the last case C is position 3 and L is position 1, so two
    // entries give three channels, with the second left unnamed. A lone R likewise gives two
    // channels with the first unnamed.
    const std::vector<Case> cases = {
        {{{0, ChannelPosition::L}, {1, ChannelPosition::R}}, 2, positions_of({1, 2})},
        {{{5, ChannelPosition::R}}, 2, positions_of({std::nullopt, 2})},
        {{{2, ChannelPosition::C}, {0, ChannelPosition::L}}, 3, positions_of({1, std::nullopt, 3})},
    };
    for (const Case& c : cases) {
        // A new rig per case leaves the case's output as the sole one listed, which is what
        // front() below relies on.
        SplitterRig rig;
        const Uuid id = rig.add(c.entries);
        auto split = rig.splitter->query_output_split(id);
        ASSERT_TRUE(split);
        EXPECT_FALSE(rig.splitter->query_output_range(id));
        EXPECT_TRUE(rig.listed().empty());  // created, not registered
        // Setting the range registers the output. This has to be an ASSERT, since front() on an
        // empty list is undefined.
        ASSERT_TRUE(rig.splitter->set_output_range(id, range_of(0, 480)));
        std::shared_ptr<IOutputPin> output = rig.node->get_output_pins().front();
        EXPECT_EQ(output->query_property_value(PropertyId::AudioChannels),
                  Property::of<PropertyId::AudioChannels>(c.channels));
        EXPECT_EQ(output->query_property_value(PropertyId::AudioChannelPositions),
                  Property::of<PropertyId::AudioChannelPositions>(c.positions));
        // Outputs are planar although the head states interleaved; the sample rate below is
        // carried over unchanged.
        EXPECT_EQ(output->query_property_value(PropertyId::AudioChannelPacking),
                  Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
        EXPECT_EQ(output->query_property_value(PropertyId::AudioSampleRate),
                  Property::of<PropertyId::AudioSampleRate>(48000));
    }
}

// Order goes by range start, then duration, then the split's pairs, and for full ties by when the
// output was registered. Creation order plays no part.
TEST(AudioChannelSplitterNode, RegisteredOutputsFollowTheirKeys) {
    SplitterRig rig;
    const Uuid longer = rig.add({{0, ChannelPosition::L}});
    const Uuid shorter = rig.add({{0, ChannelPosition::L}});
    const Uuid higher_pairs = rig.add({{1, ChannelPosition::L}});
    const Uuid twin_a = rig.add({{0, ChannelPosition::R}});
    const Uuid twin_b = rig.add({{0, ChannelPosition::R}});
    const Uuid later = rig.add({{0, ChannelPosition::L}});
    ASSERT_TRUE(rig.splitter->set_output_range(longer, range_of(0, 960)));
    ASSERT_TRUE(rig.splitter->set_output_range(shorter, range_of(0, 480)));
    EXPECT_EQ(rig.listed(), (std::vector<Uuid>{shorter, longer}));
    // Same range as `shorter`, so the pairs decide: source 0 comes before source 1.
    ASSERT_TRUE(rig.splitter->set_output_range(higher_pairs, range_of(0, 480)));
    EXPECT_EQ(rig.listed(), (std::vector<Uuid>{shorter, higher_pairs, longer}));
    // The twins share range and split, and are registered in reverse order of creation to show
    // that the earlier registration wins.
    ASSERT_TRUE(rig.splitter->set_output_range(twin_b, range_of(0, 960)));
    ASSERT_TRUE(rig.splitter->set_output_range(twin_a, range_of(0, 960)));
    EXPECT_EQ(rig.listed(), (std::vector<Uuid>{shorter, higher_pairs, longer, twin_b, twin_a}));
    // The same range again keeps the place; another range moves it.
    ASSERT_TRUE(rig.splitter->set_output_range(twin_b, range_of(0, 960)));
    EXPECT_EQ(rig.listed(), (std::vector<Uuid>{shorter, higher_pairs, longer, twin_b, twin_a}));
    // Still the shortest range, yet it moves to the end because start outranks duration.
    ASSERT_TRUE(rig.splitter->set_output_range(shorter, range_of(48000, 480)));
    EXPECT_EQ(rig.listed(), (std::vector<Uuid>{higher_pairs, longer, twin_b, twin_a, shorter}));
    EXPECT_EQ(rig.splitter->query_output_range(shorter)->start, Timestamp(48000, k48k));

    // Removing an unregistered output leaves the list; a registered one leaves it.
    ASSERT_TRUE(rig.splitter->remove_output(later));
    EXPECT_EQ(rig.listed().size(), 5u);
    EXPECT_FALSE(rig.splitter->query_output_split(later));
    ASSERT_TRUE(rig.splitter->remove_output(longer));
    EXPECT_EQ(rig.listed(), (std::vector<Uuid>{higher_pairs, twin_b, twin_a, shorter}));
    // `later` was removed above, so its id is unknown again: a range cannot bring a removed output
    // back.
    for (const char* operation : {"set_output_range", "remove_output"}) {
        auto refused = std::string(operation) == "remove_output"
                           ? rig.splitter->remove_output(later)
                           : rig.splitter->set_output_range(later, range_of(0, 1));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(refused.error().message(),
                  fmt::format("AudioChannelSplitter::{}: pin {} is not a created output", operation,
                              uuid_to_string(later)));
    }
}

TEST(AudioChannelSplitterNode, ShapeOperationsCloseAtPrepared) {
    SplitterRig rig;
    // Created before the state walk, so the refusals below come from the state and not from an
    // unknown pin.
    const Uuid id = rig.add({{0, ChannelPosition::L}});
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
        ASSERT_TRUE(rig.splitter->executor()->set_state(state)) << debug(state);
    const std::string tail =
        " is a shape mutation — valid at Initialized, Negotiating, or Connected; current state: Prepared";
    auto created = rig.splitter->create_output(split_of({{0, ChannelPosition::L}}));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(created.error().message(), "AudioChannelSplitter::create_output" + tail);
    auto ranged = rig.splitter->set_output_range(id, range_of(0, 1));
    ASSERT_FALSE(ranged);
    EXPECT_EQ(ranged.error().message(), "AudioChannelSplitter::set_output_range" + tail);
    auto removed = rig.splitter->remove_output(id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "AudioChannelSplitter::remove_output" + tail);
    // A refused removal leaves the output in place.
    EXPECT_TRUE(rig.splitter->query_output_split(id));
}

TEST(AudioChannelSplitterNode, OffsetAndPropertyPolicies) {
    SplitterRig rig;
    EXPECT_TRUE(rig.splitter->set_local_temporal_offset_checked(Timestamp{0.0, k48k}));
    auto refused = rig.splitter->set_local_temporal_offset_checked(Timestamp{1.0, k48k});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "set_local_temporal_offset must be zero — this node owns its own coordinate system; a non-zero "
              "offset would silently misroute requests");

    const Uuid input = rig.splitter->query_input_pin()->get_pin_id();
    auto zero_rate =
        rig.splitter->set_input_property_value(input, Property::of<PropertyId::AudioSampleRate>(0));
    ASSERT_FALSE(zero_rate);
    EXPECT_EQ(zero_rate.error().message(), "AudioChannelSplitter input requires a positive sample rate");
    // Accepted although the head states 8 channels: the input policy does not hold this value
    // against the upstream format.
    EXPECT_TRUE(rig.splitter->set_input_property_value(input, Property::of<PropertyId::AudioChannels>(2)));

    // No range is set, so the output policy is seen to apply from creation, before registration.
    const Uuid id = rig.add({{0, ChannelPosition::L}, {1, ChannelPosition::R}});
    EXPECT_TRUE(rig.splitter->set_output_property_value(id, Property::of<PropertyId::AudioChannels>(2)));
    // An id the splitter never created has no derived format to differ from, so the proposal
    // passes.
    EXPECT_TRUE(
        rig.splitter->set_output_property_value(new_v4_uuid(), Property::of<PropertyId::AudioChannels>(5)));
    // The L and R split derives 2 channels, so the earlier proposal of 2 agreed and 6 is refused.
    auto divergent = rig.splitter->set_output_property_value(id, Property::of<PropertyId::AudioChannels>(6));
    ASSERT_FALSE(divergent);
    EXPECT_EQ(
        divergent.error().message(),
        fmt::format("AudioChannelSplitter output pins state the split's derived format: {} was proposed but "
                    "the pin states {}; negotiate a converter for a divergent value",
                    Property::of<PropertyId::AudioChannels>(6).display(),
                    Property::of<PropertyId::AudioChannels>(2).display()));
}

TEST(AudioChannelSplitterNode, StatePropagationStopsAtASettledHead) {
    SplitterRig rig;
    const Uuid input = rig.splitter->query_input_pin()->get_pin_id();
    // Completed asks for no upstream walk even though the head is still short of it.
    EXPECT_TRUE(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Completed).empty());
    EXPECT_EQ(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Prepared),
              std::vector<Uuid>{input});
    // A head already at (or past) the target needs no walk.
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
        ASSERT_TRUE(rig.head.mock->set_state(state)) << debug(state);
    EXPECT_TRUE(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Prepared).empty());
    EXPECT_TRUE(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Connected).empty());
    // Running lies beyond the head's Prepared, so the input is walked again.
    EXPECT_EQ(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Running),
              std::vector<Uuid>{input});
}

// A Failed head is never settled: the walk towards any state reaches it, as does every walk
// towards Failed; only Completed needs no walk.
TEST(AudioChannelSplitterNode, StatePropagationReachesAFailedHead) {
    SplitterRig rig;
    const std::vector<Uuid> input{rig.splitter->query_input_pin()->get_pin_id()};
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
        ASSERT_TRUE(rig.head.mock->set_state(state)) << debug(state);
    EXPECT_EQ(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Failed), input);
    // Baseline for the loop below: while the head is healthy at Prepared, this target needs no
    // walk.
    EXPECT_TRUE(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Prepared).empty());
    // A phase of the head failed: its executor walked it to Failed.
    auto head_executor = std::dynamic_pointer_cast<RequestListExecutor>(rig.head.mock->get_executor());
    ASSERT_TRUE(head_executor);
    head_executor->transition_to_failed("execute",
                                        make_error(ErrorType::InternalError, "upstream broke", "test"));
    // Confirms that the failure shows through the head's output pin before the propagation answers
    // are checked.
    ASSERT_EQ(rig.head.output->get_state(), NodeState::Failed);
    // Includes targets the head had already reached before failing, such as Connected and
    // Prepared; having passed them no longer counts.
    for (NodeState target : {NodeState::Initialized, NodeState::Connected, NodeState::Prepared,
                             NodeState::Running, NodeState::Failed}) {
        EXPECT_EQ(rig.splitter->input_pin_ids_for_state_propagation(target), input) << debug(target);
    }
    EXPECT_TRUE(rig.splitter->input_pin_ids_for_state_propagation(NodeState::Completed).empty());
}

}  // namespace
}  // namespace kestrel
