// Effect filters spliced as nodes: the plug-in host over the canonical bus (with and without
// converters), the mixer used as a filter and its control sets, the refusals, and walking a head in.
#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

// Ten planar F32 channels at 48 kHz: already the canonical bus.
PropertiesMap canonical_bus_format() {
    PropertiesMap format;
    format.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    format.insert(Property::of<PropertyId::AudioChannels>(10));
    format.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    format.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
    return format;
}

ControlWrite write(std::string_view address, AuthoredValue value) {
    // The parse result is dereferenced unchecked, so the helper is only for addresses that are
    // known to parse.
    return ControlWrite{*ControlAddress::from_str(address), std::move(value)};
}

authoring::Filter filter(std::string root, std::vector<ControlWrite> writes = {}) {
    return authoring::Filter{{}, std::move(root), std::move(writes)};
}

// The query starts from the node's own shared self, so the returned pointer shares ownership and
// the controls can be read while the caller holds nothing else.
std::shared_ptr<IControllable> controls_of(const std::shared_ptr<INode>& node) {
    return query_interface_from_shared<IControllable>(node->shared_self());
}

// Tries two named tokens and an empty one, and pins the whole message. The root appears twice in
// it, once at the end of the caller's label and once in quotes, so the empty token yields a label
// ending in a space and a pair of empty quotes.
TEST(FilterNode, OnlyHostAndMixerTokensAreWireable) {
    MockSource upstream(canonical_bus_format());
    for (const char* root : {"native_synth", "video_scaler", ""}) {
        auto built = realize_graph::build_filter_node(canonical_stereo(), upstream.output, filter(root),
                                                      kTicks, fmt::format("a.wav filter[0] {}", root));
        ASSERT_FALSE(built) << root;
        EXPECT_EQ(built.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(
            built.error().message(),
            fmt::format("Clip a.wav filter[0] {0}: filter node '{0}' is not a wireable audio filter — only "
                        "audio filters are spliced today (video / metadata filters await the compositor)",
                        root));
        // A refusal has to come before any wiring: the one upstream pin is reused for all three
        // tokens, and a leftover connection would leak into the next round.
        EXPECT_FALSE(upstream.output->query_connected_input_pin());
    }
}

// Builds the same plug-in host over two upstream formats and expects the same ten-channel result
// from both. What differs is the way there: a format that already is the bus connects directly,
// while interleaved stereo needs at least one converter in between.
TEST(FilterNode, AHostOverTheCanonicalBusNeedsNoConverter) {
    Vst3Home home;
    const std::string bundle = home.bundle();
    // The plug-in is named entirely through control writes, its uid and its bundle path, so the
    // build has to find both in this list before it can open the host.
    const std::vector<ControlWrite> writes{
        write("vst3.uid", AuthoredValue::constant(ControlValue::of_text(kGainUid))),
        write("vst3.path", AuthoredValue::constant(ControlValue::of_text(bundle)))};
    struct Case {
        const char* name;
        PropertiesMap upstream;
        bool converted;
    };
    const std::vector<Case> cases{
        {"canonical bus", canonical_bus_format(), false},
        {"interleaved stereo", audio_source_format(dense_positions({ChannelPosition::L, ChannelPosition::R})),
         true},
    };
    for (const Case& c : cases) {
        MockSource upstream(c.upstream);
        // A new meter per case, installed just before the build, keeps the counts apart. One
        // negotiation is expected in both cases, so adding a converter must not add a second one.
        PassMeter meter = PassMeter::install();
        auto built = realize_graph::build_filter_node(canonical_stereo(), upstream.output,
                                                      filter("vst3", writes), kTicks, "a.wav filter[0] vst3");
        ASSERT_TRUE(built) << c.name << ": " << built.error().message();
        EXPECT_TRUE(query_interface_from_shared<IVst3Host>(built->node->shared_self())) << c.name;
        // The reported output is the host's own first output pin, which is what a following filter
        // would be connected to.
        EXPECT_EQ(built->output, built->node->get_output_pins().front());
        EXPECT_EQ(built->output->query_property_value(PropertyId::AudioChannels),
                  Property::of<PropertyId::AudioChannels>(10));
        EXPECT_EQ(!built->converters.empty(), c.converted) << c.name;
        EXPECT_EQ(meter.counts()->negotiations, 1u);
        // Read from the host's side of the link: without a converter the peer of its first input
        // must be the upstream pin itself, not merely one with an equal format.
        const auto feeder = built->node->get_input_pins().front()->query_connected_output_pin();
        if (!c.converted) {
            EXPECT_EQ(feeder, upstream.output) << c.name;
        }
        // Reading the path back at time zero shows that the write also reached the node's controls
        // and was not just consumed while loading.
        const auto path =
            controls_of(built->node)
                ->query_control_value_at(*ControlAddress::from_str("vst3.path"), Timestamp{0.0, kTicks});
        ASSERT_TRUE(path);
        EXPECT_EQ(path->debug(), fmt::format("Text(\"{}\")", bundle));
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping, so the comma inside Timestamp would otherwise split the macro argument.
        EXPECT_EQ(built->node->get_slice_offset(), (Timestamp{0.0, kTicks}));
    }
}

// The first write does belong to the host and the second names the mixer, so the check has to go
// through the whole list, and one stray write fails the build instead of being dropped.
TEST(FilterNode, AWriteForAnotherRootIsRefused) {
    MockSource upstream(canonical_bus_format());
    const std::vector<ControlWrite> writes{
        write("vst3.bypass", AuthoredValue::constant(ControlValue::of_bool(true))),
        write("audio_mixer.input[0].master", AuthoredValue::constant(ControlValue::of_float(0.5f)))};
    auto built = realize_graph::build_plugin_host(false, canonical_stereo(), upstream.output, writes, kTicks,
                                                  "a.wav filter[1] vst3");
    ASSERT_FALSE(built);
    // Only the telling phrase is matched, which leaves the rest of the message free to change.
    EXPECT_NE(built.error().message().find("does not target this node"), std::string::npos)
        << built.error().message();
}

// Covers both forms an authored value can take on one mixer: a two-keyframe curve on a coefficient
// and a constant on the master. Each is read back as a control set.
TEST(FilterNode, AMixerFilterTakesKeyframedAndConstantWrites) {
    const ControlAddress coefficient =
        *ControlAddress::from_str("audio_mixer.input[0].lane[0].coefficient[0]");
    MockSource upstream(canonical_bus_format());
    const authoring::Filter mixer = filter(
        "audio_mixer",
        {ControlWrite{coefficient,
                      AuthoredValue::keyframes({{ControlValue::of_float(0.5f), Timestamp{0.0, kTicks}},
                                                {ControlValue::of_float(1.0f), Timestamp{480.0, kTicks}}})},
         write("audio_mixer.input[0].master", AuthoredValue::constant(ControlValue::of_float(0.25f)))});
    auto built = realize_graph::build_filter_node(canonical_stereo(), upstream.output, mixer, kTicks,
                                                  "a.wav filter[0] audio_mixer");
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_TRUE(query_interface_from_shared<IAudioMixer>(built->node->shared_self()));
    EXPECT_TRUE(built->converters.empty());
    const auto controls = controls_of(built->node);
    const auto keyed = controls->query_control_set(coefficient);
    ASSERT_TRUE(keyed);
    // Both keyframes, at 0 and at 480, must survive as separate points.
    EXPECT_EQ(keyed->points().size(), 2u);
    const auto master = controls->query_control_set(*ControlAddress::from_str("audio_mixer.input[0].master"));
    ASSERT_TRUE(master);
    ASSERT_EQ(master->points().size(), 1u);
    // A constant is stored as a set with a single point at key 0, so 0.25 is found there and
    // nowhere else.
    EXPECT_EQ(master->points().begin()->first, 0);
    EXPECT_EQ(master->points().begin()->second, ControlValue::of_float(0.25f));
    EXPECT_EQ(built->node->get_slice_offset(), (Timestamp{0.0, kTicks}));
}

TEST(WalkChainHeadIn, AHeadAlreadyPreparedIsLeftAlone) {
    MockSource head(canonical_bus_format());
    // The mock is stepped through each state in order to reach Prepared, and the meter is
    // installed afterwards so that these moves cannot show up as walks.
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
        ASSERT_TRUE(head.mock->set_state(state));
    PassMeter meter = PassMeter::install();
    EXPECT_TRUE(realize_graph::walk_chain_head_in(head.node));
    EXPECT_EQ(head.node->get_node_state(), NodeState::Prepared);
    EXPECT_EQ(meter.counts()->state_walks, 0u);
}

// Calls the walk twice on one head. The first call brings it to Connected and the second must find
// nothing to do, which is why the count after both is 1.
TEST(WalkChainHeadIn, ANewHeadIsWalkedToConnectedOnce) {
    MockSource upstream(canonical_bus_format());
    auto built = realize_graph::build_filter_node(canonical_stereo(), upstream.output, filter("audio_mixer"),
                                                  kTicks, "a.wav filter[0] audio_mixer");
    ASSERT_TRUE(built) << built.error().message();
    // Installed after the build, so only the walks requested below are counted.
    PassMeter meter = PassMeter::install();
    ASSERT_TRUE(realize_graph::walk_chain_head_in(built->node));
    EXPECT_EQ(built->node->get_node_state(), NodeState::Connected);
    ASSERT_TRUE(realize_graph::walk_chain_head_in(built->node));
    EXPECT_EQ(meter.counts()->state_walks, 1u);

    // A head that cannot drive its own walk.
    auto bare = construct_from<INode>(IID_IPlaceholderSource);
    // The placeholder is a valid node but offers no state driver, so the walk must come back as an
    // error value rather than being skipped as if it were done.
    auto refused = realize_graph::walk_chain_head_in(bare);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "a branch head does not expose INodeStateDriver — it cannot originate the branch walk");
}

}  // namespace
}  // namespace kestrel::test
