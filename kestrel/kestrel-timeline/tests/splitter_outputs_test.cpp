// Splitter outputs of a shared trunk over a real file source: one splitter per stream, one ranged
// output per member with its own split, the ranges in the stream's timebase, the refusals, and
// cutting a splitter loose.
#include "kestrel/kestrel-timeline/realize_graph/splitter_outputs.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

using realize_graph::TrunkBuildState;

// Pure arithmetic, with no graph involved. Anchor, end and trunk anchor are each converted to the
// native timebase and truncated, and start and duration are differences of those whole samples.
TEST(MemberOutputRange, EachEndIsTruncatedToTheStreamBeforeSubtracting) {
    struct Case {
        std::int64_t anchor, end, trunk_anchor;
        Timebase timeline, native;
        double start, duration;
    };
    // The last row tells the two orders apart: 7, 8 and 2 ticks become 2, 2 and 0 samples, giving
    // start 2 and duration 0. Subtracting first would turn 5 ticks into 1.67 and start at 1. In
    // the 25 fps row, frame 3 is sample 5292, and 5292 - 1764 = 3528.
    const std::vector<Case> cases{
        {48000, 96000, 24000, {1, 48000}, {1, 48000}, 24000, 48000},
        // 25 frames per second onto 44.1 kHz: frame 1 is 1764 samples, exactly.
        {1, 3, 0, {1, 25}, {1, 44100}, 1764, 3528},
        // 1/3 of a 48 kHz tick lands between samples of 16 kHz: 1 tick -> 0.33 -> 0, 5 -> 1.66 -> 1.
        {1, 5, 0, {1, 48000}, {1, 16000}, 0, 1},
        {7, 8, 2, {1, 48000}, {1, 16000}, 2, 0},
    };
    for (const Case& c : cases) {
        const TimeRange range =
            realize_graph::member_output_range(c.anchor, c.end, c.trunk_anchor, c.timeline, c.native);
        EXPECT_EQ(range.start.samples, c.start) << c.anchor;
        EXPECT_EQ(range.duration.samples, c.duration) << c.anchor;
        // Checked apart from the counts, because a correct number in the timeline's timebase would
        // still be a different time.
        EXPECT_EQ(range.start.timebase, c.native);
        EXPECT_EQ(range.duration.timebase, c.native);
    }
}

// Runs the same call on an unconnected splitter, a connected one and an object that is no node;
// none of these is an error.
TEST(DetachSplitter, CutsTheFirstInputAndGivesTheNodeId) {
    auto splitter = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
    const std::shared_ptr<INode> node = node_of(splitter->shared_self());
    // Unconnected: only the id.
    auto id = realize_graph::detach_splitter(splitter->shared_self());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, node->get_node_id());

    MockSource stream(audio_source_format(dense_positions({ChannelPosition::L, ChannelPosition::R})));
    const auto input = node->get_input_pins().front();
    // The link is made from both ends, one call per pin, and the checks after detaching look at
    // both ends too. A pin left pointing at its old partner would be a half-cut connection.
    ASSERT_TRUE(stream.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(stream.output));
    id = realize_graph::detach_splitter(splitter->shared_self());
    ASSERT_TRUE(id);
    // The id does not depend on whether there was anything to cut, so a caller can use it either
    // way to find the node.
    EXPECT_EQ(*id, node->get_node_id());
    EXPECT_FALSE(input->query_connected_output_pin());
    EXPECT_FALSE(stream.output->query_connected_input_pin());

    // Success with an empty id, not a failure: callers have to test the optional as well as the
    // result.
    auto none = realize_graph::detach_splitter(stream.output->shared_self());  // a pin is no node
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

// A file with a stereo and a six-channel stream, read by a shared trunk.
class SplitterOutputs : public ::testing::Test {
protected:
    // Two audio streams with different channel counts, so a later check can tell from the count
    // which stream was read.
    static void SetUpTestSuite() { ASSERT_TRUE(write_ramp_media(path(), {2, 6}, 4800)); }
    static void TearDownTestSuite() { std::filesystem::remove(path()); }
    // The prefix differs from the one in the span source tests, so the two suites do not touch
    // each other's file even within one process.
    static std::filesystem::path path() {
        return std::filesystem::temp_directory_path() /
               (std::string("velmora_splitter_trunk_") + std::to_string(::getpid()) + ".mkv");
    }

    // Clips 1 and 2 on stream 0, clip 3 on stream 1; the trunk is anchored at 480.
    std::vector<authoring::Track> tracks{
        track(0, {clip(1, path().string(), 960, 480), clip(2, path().string(), 960, 1440),
                  clip(3, path().string(), 960, 2400)})};
    // Built by a lambda called on the spot. The member times repeat the clips' places on the
    // track, each 960 ticks long, and the two must stay in step.
    std::vector<Trunk> trunks{[] {
        Trunk t;
        t.path = path().string();
        t.audio_members = {{clip_id(1), 0, 480, 480, 1440},
                           {clip_id(2), 0, 1440, 1440, 2400},
                           {clip_id(3), 1, 2400, 2400, 3360}};
        // Not zero on purpose: output ranges count from here, so clip 1 at 480 has to start at 0.
        t.anchor = 480;
        return t;
    }()};
    // Depends on tracks, and state below on trunks, so both have to stay declared after them.
    TracksContext context{tracks, kTicks};
    TrunkBuildState state = TrunkBuildState::with_carried(trunks, {});
    std::vector<NamedNode> named;

    // Works on trunk slot 0. The stream is the one the clip selects, which is compared with the
    // stream its membership records, and the last argument is how error messages refer to the
    // clip.
    KestrelResult<realize_graph::SplitterOutput> output(std::uint32_t clip, std::uint64_t stream,
                                                        std::optional<AudioChannelStatement> statement = {}) {
        return realize_graph::ensure_splitter_output(state, 0, named, context, clip_id(clip), stream,
                                                     statement, fmt::format("clip {}", clip));
    }
};

// Three members over two streams should give one file open, two splitters and three output pins.
TEST_F(SplitterOutputs, MembersOfOneStreamShareItsSplitterWithOutputsOfTheirOwn) {
    PassMeter meter = PassMeter::install();
    // Sends input channel 1 to a lone centre channel, which cannot be mistaken for the two-channel
    // identity split used by clip 1 on the same splitter.
    const ChannelSplitList right = *ChannelSplitList::create(ChannelSplitEntry{1, ChannelPosition::C});
    auto first = output(1, 0);
    ASSERT_TRUE(first) << first.error().message();
    auto second = output(2, 0, AudioChannelStatement::split_list(right));
    ASSERT_TRUE(second) << second.error().message();
    auto third = output(3, 1);
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(meter.counts()->source_opens, 1u);

    std::vector<std::string> names;
    for (const NamedNode& node : named) names.push_back(node.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FfmpegSource[0]", "AudioChannelSplitter[0]",
                                               "AudioChannelSplitter[1]"}));
    EXPECT_EQ(first->splitter, second->splitter);
    EXPECT_NE(first->splitter, third->splitter);
    // Sharing a splitter must not mean sharing an output: each member needs its own pin, because
    // the split and the range belong to the pin.
    EXPECT_NE(first->pin_id, second->pin_id);

    // Without a statement the split is derived from the stream's channel count, 2 here and 6 for
    // clip 3.
    EXPECT_EQ(first->splitter->query_output_split(first->pin_id),
              ChannelSplitList::identity_for_count(2).value());
    EXPECT_EQ(second->splitter->query_output_split(second->pin_id), right);
    EXPECT_EQ(third->splitter->query_output_split(third->pin_id),
              ChannelSplitList::identity_for_count(6).value());

    const Timebase stream_rate{1, 48000};
    // Starts are measured from the trunk anchor: 480 - 480 = 0, 1440 - 480 = 960 and 2400 - 480 =
    // 1920. Clip 3 counts from the same anchor although it is the first member on its stream.
    EXPECT_EQ(first->range.start, (Timestamp{0, stream_rate}));
    EXPECT_EQ(second->range.start, (Timestamp{960, stream_rate}));
    EXPECT_EQ(second->range.duration, (Timestamp{960, stream_rate}));
    EXPECT_EQ(third->range.start, (Timestamp{1920, stream_rate}));

    // The slot was filled by the first call, and the later calls found the source and splitters
    // there.
    const TrunkLocus& locus = *state.slots[0];
    EXPECT_EQ(locus.splitters.size(), 2u);
    // Each member maps to its stream index and its output pin's id, which is enough to find the
    // output again later.
    EXPECT_EQ(locus.member_outputs.at(clip_id(2)), (std::pair<std::uint64_t, Uuid>{0, second->pin_id}));
    EXPECT_EQ(locus.member_outputs.at(clip_id(3)), (std::pair<std::uint64_t, Uuid>{1, third->pin_id}));
    // Each splitter reads its own stream pin.
    const auto stream0 =
        node_of(first->splitter->shared_self())->get_input_pins().front()->query_connected_output_pin();
    ASSERT_TRUE(stream0);
    // Two channels identify stream 0, as the file's other stream has six.
    EXPECT_EQ(stream0->query_property_value(PropertyId::AudioChannels),
              Property::of<PropertyId::AudioChannels>(2));
}

// Clip 9 is unknown to the trunk, an internal inconsistency, while the mask naming L twice is an
// authoring fault; the error types keep the two apart.
TEST_F(SplitterOutputs, RefusalsNameTheClip) {
    auto stranger = output(9, 0);
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(stranger.error().message(),
              "clip 9 heads a shared trunk that records no audio membership for it");

    auto bad = output(1, 0,
                      AudioChannelStatement::mask(
                          {MaskEntry{true, ChannelPosition::L}, MaskEntry{true, ChannelPosition::L}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().error_type(), ErrorType::InvalidArgument);
    // Searching backwards from position 0 can match just at the start, so this tests the prefix
    // and leaves the detailed reason after it open.
    EXPECT_EQ(bad.error().message().rfind("clip 1: invalid channel statement — ", 0), 0u)
        << bad.error().message();
}

// The channel count is needed just for the default split, so a clip that states its own split must
// still work on such a stream.
TEST_F(SplitterOutputs, AStreamWithoutAChannelCountNeedsAStatement) {
    // A carried trunk whose source states a rate but no channel count.
    PropertiesMap format;
    format.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    format.insert(Property::of<PropertyId::AudioStreamIndex>(1));
    MockSource bare(format);
    // Filling the slot before the first call makes the code use the mock as the trunk's source
    // instead of opening the trunk's file.
    state.slots[0] = TrunkLocus{trunks[0], "FfmpegSource[0]", bare.node, {}, {}, {}};
    auto refused = output(1, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(refused.error().message(),
              "the selected audio stream for clip 1 states no channel count — the identity split list cannot "
              "derive");
    // Uses the same slot as the refused call, so it also shows that the refusal left the trunk
    // usable.
    auto stated = output(1, 0,
                         AudioChannelStatement::split_list(
                             *ChannelSplitList::create(ChannelSplitEntry{0, ChannelPosition::C})));
    EXPECT_TRUE(stated) << stated.error().message();
}

// A clip selecting another stream than its trunk membership records: a checked process stops; an
// unchecked one reads the stream the clip selects.
class CheckedRealizationSplitterDeathTest : public SplitterOutputs {};

// Clip 1 is recorded on stream 0 but asks for stream 1.
TEST_F(CheckedRealizationSplitterDeathTest, AMemberSelectingAnotherStreamThanItsTrunkRecords) {
    if (!is_checked_build()) {
        // The six-channel identity split proves that the clip's selection won over the recorded
        // stream, which has two channels.
        auto output =
            realize_graph::ensure_splitter_output(state, 0, named, context, clip_id(1), 1, {}, "clip 1");
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_EQ(output->splitter->query_output_split(output->pin_id),
                  ChannelSplitList::identity_for_count(6).value());
        return;
    }
    // Runs in a child process, so the fixture's state in this process is not changed by the call.
    EXPECT_DEATH(
        (void)realize_graph::ensure_splitter_output(state, 0, named, context, clip_id(1), 1, {}, "clip 1"),
        "clip 1: the clip selects audio stream 1 but its trunk membership records stream 0 — the "
        "partition is stale against the authoring state");
}

}  // namespace
}  // namespace kestrel::test
