// The span fan-out over hand-made slices and generated sources: one branch per span whatever the
// slices it covers, one switch output per slice at its place in whole samples, slice mixers over
// every member, fills, disabled tracks, and the lanes left out.
#include "kestrel/kestrel-timeline/realize_graph/span_fanout.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

using realize_graph::FanoutResult;

SliceMember member(std::uint32_t clip, std::size_t track, std::size_t position, std::int64_t offset) {
    return SliceMember{SpanKey::of_clip(clip_id(clip)), track, position, offset,
                       static_cast<std::int32_t>(track)};
}

Slice slice(std::vector<SliceMember> members, std::int64_t start, std::int64_t end,
            std::optional<SpanKey> fill = std::nullopt) {
    return Slice{std::move(members), fill, start, end};
}

std::vector<std::string> names_of(const FanoutResult& result) {
    std::vector<std::string> out;
    for (const NamedNode& node : result.named_nodes) out.push_back(node.name);
    return out;
}

std::size_t count_of(const std::vector<std::string>& names, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

struct Fanout {
    std::vector<authoring::Track> tracks;
    Timebase timebase = kTicks;
    std::vector<Trunk> trunks = {};

    KestrelResult<FanoutResult> run(const SliceLanes& lanes, bool with_durations = true,
                                    bool with_video = false) {
        const TracksContext context{tracks, timebase};
        std::optional<std::vector<Timestamp>> durations;
        if (with_durations && lanes.contains(MediaType::Audio))
            durations = compute_slice_audio_durations(lanes.at(MediaType::Audio), timebase, 48000);
        return realize_graph::build_span_fanout(
            lanes, context, with_video ? std::optional(canonical_small_video()) : std::nullopt,
            canonical_stereo(), with_video ? make_video_switch() : nullptr, make_audio_switch(), durations,
            trunks);
    }
};

// An untrimmed clip over three slices of a 1/30000 timeline: one source, one branch, one switch
// whose outputs start at each slice's place, rounded down to whole samples at 48 kHz.
TEST(SpanFanout, AClipOverThreeSlicesGetsOneBranchAndAnOutputPerSlice) {
    Fanout f{{track(0, {placeholder_clip(1, 3003, 0)})}, Timebase{1, 30000}};
    const SliceLanes lanes{{MediaType::Audio,
                            {slice({member(1, 0, 0, 0)}, 0, 1001), slice({member(1, 0, 0, 1001)}, 1001, 2002),
                             slice({member(1, 0, 0, 2002)}, 2002, 3003)}}};
    auto result = f.run(lanes);
    ASSERT_TRUE(result) << result.error().message();
    const std::vector<std::string> names = names_of(*result);
    EXPECT_EQ(count_of(names, "PlaceholderSource"), 1u);
    EXPECT_EQ(count_of(names, "DownstreamSwitch(audio)"), 1u);
    EXPECT_EQ(count_of(names, "AudioMixer["), 3u);
    const SpanLocus& locus = result->span_loci.at(SpanKey::of_clip(clip_id(1)));
    ASSERT_EQ(result->audio_slice_loci.size(), 3u);
    const std::vector<double> starts{0, 1601, 3203};  // 1001 and 2002 ticks are 1601.6 and 3203.2 samples
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SliceLocus& slice_locus = result->audio_slice_loci[i];
        ASSERT_EQ(slice_locus.span_outputs.size(), 1u);
        auto range = locus.audio_switch->query_output_range(slice_locus.span_outputs[0].second);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->start, (Timestamp{starts[i], Timebase{1, 48000}}));
        EXPECT_TRUE(slice_locus.mixer);
    }
}

// Two clips overlapping in one slice feed one mixer; a silent stretch feeds its own from a fill;
// a clip on a disabled track is a muted input from a placeholder, without its clip mixer.
TEST(SpanFanout, SliceMixersOverEveryMemberFillsAndDisabledTracks) {
    ClipDescriptor loud = placeholder_clip(2, 960, 0);
    loud.controls = {clip_gain(0.5f)};
    Fanout f{{track(0, {placeholder_clip(1, 960, 0)}), track(1, {loud}, false)}};
    const SliceLanes lanes{{MediaType::Audio,
                            {slice({member(1, 0, 0, 0), member(2, 1, 0, 0)}, 0, 960),
                             slice({}, 960, 1920, SpanKey::audio_silence(0))}}};
    auto result = f.run(lanes);
    ASSERT_TRUE(result) << result.error().message();
    const std::vector<std::string> names = names_of(*result);
    EXPECT_EQ(count_of(names, "ClipAudioMixer"), 0u);
    EXPECT_EQ(count_of(names, "PlaceholderFill[a0]"), 1u);
    EXPECT_EQ(count_of(names, "AudioMixer[0]"), 1u);
    EXPECT_EQ(count_of(names, "AudioMixer[1]"), 1u);
    ASSERT_EQ(result->audio_slice_loci.size(), 2u);
    EXPECT_EQ(result->audio_slice_loci[0].span_outputs.size(), 2u);
    EXPECT_EQ(result->audio_slice_loci[0].mixer->get_input_pins().size(), 2u);
    ASSERT_EQ(result->audio_slice_loci[1].span_outputs.size(), 1u);
    EXPECT_EQ(result->audio_slice_loci[1].span_outputs[0].first, SpanKey::audio_silence(0));
    const SpanLocus& disabled = result->span_loci.at(SpanKey::of_clip(clip_id(2)));
    EXPECT_EQ(disabled.label, "PlaceholderSource");
    EXPECT_FALSE(disabled.secondary_mixer);
    EXPECT_TRUE(disabled.audio_chain_spec->controls.empty());
    EXPECT_TRUE(result->applied_track_controls.empty());
}

TEST(SpanFanout, LanesLeftOut) {
    // A picture lane of fills only: one black placeholder per fill and one branch per slice.
    {
        Fanout f;
        const SliceLanes lanes{
            {MediaType::Video,
             {slice({}, 0, 960, SpanKey::video_fill(0)), slice({}, 960, 1920, SpanKey::video_fill(1))}}};
        auto result = f.run(lanes, true, true);
        ASSERT_TRUE(result) << result.error().message();
        const std::vector<std::string> names = names_of(*result);
        EXPECT_EQ(count_of(names, "PlaceholderFill[v0]"), 1u);
        EXPECT_EQ(count_of(names, "PlaceholderFill[v1]"), 1u);
        EXPECT_EQ(count_of(names, "DownstreamSwitch(video)"), 2u);
        EXPECT_EQ(result->video_slice_loci.size(), 2u);
        EXPECT_TRUE(result->audio_slice_loci.empty());
    }
    // Without the audio durations no audio span is built.
    {
        Fanout f{{track(0, {placeholder_clip(1, 960, 0)})}};
        auto result = f.run({{MediaType::Audio, {slice({member(1, 0, 0, 0)}, 0, 960)}}}, false);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_TRUE(result->named_nodes.empty());
        EXPECT_TRUE(result->span_loci.empty());
        EXPECT_TRUE(result->audio_slice_loci.empty());
    }
    // A memberless slice without a fill breaks the form's rule.
    {
        Fanout f;
        auto result = f.run({{MediaType::Audio, {slice({}, 0, 960)}}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_type(), ErrorType::InternalError);
        EXPECT_EQ(result.error().message(),
                  "audio slice 0 has no inputs and no fill span — the IR invariant (fill "
                  "present exactly when inputs are empty) is broken");
    }
}

// A video slice of two members: a checked process stops; another plays the first member.
TEST(CheckedRealizationFanout, AVideoSliceOfTwoMembers) {
    Fanout f{{track(0, {placeholder_clip(1, 960, 0)}), track(1, {placeholder_clip(2, 960, 0)})}};
    const SliceLanes lanes{{MediaType::Video, {slice({member(1, 0, 0, 0), member(2, 1, 0, 0)}, 0, 960)}}};
    if (!is_checked_build()) {
        auto result = f.run(lanes, true, true);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->span_loci.size(), 1u);
        EXPECT_TRUE(result->span_loci.contains(SpanKey::of_clip(clip_id(1))));
        return;
    }
    EXPECT_DEATH((void)f.run(lanes, true, true),
                 "video slice 0 carries 2 inputs — the pre-Compositor video build consumes exactly one");
}

}  // namespace
}  // namespace kestrel::test
