// Realization of hand-made slice lanes into a graph at Prepared: the switches per delivered media
// and their delegates, the extent, one walk, the surgery map, and failures that leave nothing of
// the realization behind.
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

// Builds a slice with one member on the first track and no fill. The member's content position is
// fixed at 0, so this fits only a slice that begins where its clip begins; later parts of a clip
// are spelled out by hand, as in the name test below.
Slice clip_slice(std::uint32_t clip, std::size_t clip_position, std::int64_t start, std::int64_t end) {
    return Slice{
        {SliceMember{SpanKey::of_clip(clip_id(clip)), 0, clip_position, 0, 0}}, std::nullopt, start, end};
}

std::optional<Timestamp> extent_of(const std::shared_ptr<ITimelineDelegate>& delegate) {
    // The property value is kept in a local because the typed pointer points into it; the extent
    // is copied out before that local goes away. A missing property and one of another type both
    // come back as nothing.
    auto value = delegate->query_output_pin()->query_property_value(PropertyId::TimelineExtent);
    const Timestamp* extent = value ? value->get<PropertyId::TimelineExtent>() : nullptr;
    return extent ? std::optional(*extent) : std::nullopt;
}

// Holds the authored side of a realization so that a test supplies only lanes and delegates.
// Trunks default to none, which lets tests over placeholder clips brace-initialize the tracks
// alone.
struct Realize {
    std::vector<authoring::Track> tracks;
    std::vector<Trunk> trunks = {};

    // The two flags choose which canonical formats are passed, independently of which delegates
    // are given, so a test can ask for audio with no audio delegate or hand over a video delegate
    // that nothing feeds. The extent is fixed at 960 ticks whatever the lanes cover, and the
    // extent checks below compare against that value.
    KestrelResult<TimelineGraphInner> run(const SliceLanes& lanes, bool video, bool audio,
                                          const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                          const std::shared_ptr<ITimelineDelegate>& audio_delegate) {
        const TracksContext context{tracks, kTicks};
        // Durations stay empty unless audio is both requested and present in the lanes, since they
        // are computed from the audio lane.
        std::optional<std::vector<Timestamp>> durations;
        if (audio && lanes.contains(MediaType::Audio))
            durations = compute_slice_audio_durations(lanes.at(MediaType::Audio), kTicks, 48000);
        return realize_graph::realize_graph(
            lanes, context, video ? std::optional(canonical_small_video()) : std::nullopt,
            audio ? std::optional(canonical_stereo()) : std::nullopt, durations, video_delegate,
            audio_delegate, Timestamp{960.0, kTicks}, trunks);
    }
};

// Audio only: a ten-channel audio switch wired to the audio delegate, the whole graph at Prepared
// after one walk; a video delegate the caller built gets the extent and no input.
TEST(Realization, AudioOnlyWithAVideoDelegateStanding) {
    Realize r{{track(0, {placeholder_clip(1, 960)})}};
    auto video_delegate = make_delegate(small_video_delivery());
    auto audio_delegate = make_delegate(TimelineAudioFormat{});
    // Installed after the delegates are built, so the counts cover the realization alone.
    PassMeter meter = PassMeter::install();
    auto inner =
        r.run({{MediaType::Audio, {clip_slice(1, 0, 0, 960)}}}, false, true, video_delegate, audio_delegate);
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_FALSE(inner->video_upstream_switch());
    ASSERT_TRUE(inner->audio_upstream_switch());
    auto switch_output = node_of(inner->audio_upstream_switch()->shared_self())->get_output_pins().at(0);
    EXPECT_EQ(switch_output->query_property_value(PropertyId::AudioChannels),
              Property::of<PropertyId::AudioChannels>(10));
    // Comparing the pins themselves shows that the delegate is fed by this switch directly, with
    // no node in between.
    EXPECT_EQ(audio_delegate->query_input_pin()->query_connected_output_pin(), switch_output);
    EXPECT_FALSE(video_delegate->query_input_pin()->query_connected_output_pin());
    // The unfed video delegate must still report the full extent, the same as the audio one.
    EXPECT_EQ(extent_of(video_delegate), (Timestamp{960.0, kTicks}));
    EXPECT_EQ(extent_of(audio_delegate), (Timestamp{960.0, kTicks}));
    EXPECT_EQ(meter.counts()->state_walks, 1u);
    EXPECT_EQ(node_of(audio_delegate->shared_self())->get_node_state(), NodeState::Prepared);
    // One slice over one clip leaves one audio slice record and one span record.
    EXPECT_EQ(inner->surgery_map.audio_slice_loci.size(), 1u);
    EXPECT_EQ(inner->surgery_map.span_loci.size(), 1u);
}

TEST(Realization, BothMediaWalkedOnceAfterBothExtents) {
    Realize r{{track(0, {placeholder_clip(1, 960)})}};
    auto video_delegate = make_delegate(small_video_delivery());
    auto audio_delegate = make_delegate(TimelineAudioFormat{});
    PassMeter meter = PassMeter::install();
    // A slice without members needs a fill to stand in for them, so the video lane is a single
    // fill over the whole extent while the audio lane plays the clip.
    const Slice picture{{}, SpanKey::video_fill(0), 0, 960};
    auto inner = r.run({{MediaType::Video, {picture}}, {MediaType::Audio, {clip_slice(1, 0, 0, 960)}}}, true,
                       true, video_delegate, audio_delegate);
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_TRUE(inner->video_upstream_switch() && inner->audio_upstream_switch());
    // One walk has to bring both branches to Prepared; a walk for each medium would count 2.
    EXPECT_EQ(meter.counts()->state_walks, 1u);
    for (const auto& delegate : {video_delegate, audio_delegate}) {
        EXPECT_EQ(extent_of(delegate), (Timestamp{960.0, kTicks}));
        EXPECT_EQ(node_of(delegate->shared_self())->get_node_state(), NodeState::Prepared);
    }
    EXPECT_EQ(inner->surgery_map.video_slice_loci.size(), 1u);
}

// Failures: no audio delegate for delivered audio, and a fan-out that cannot open a clip's file
// after another clip's file was opened. Nothing is walked and no delegate stays wired to a switch
// of the failed realization.
TEST(Realization, AFailedRealizationLeavesNothingBehind) {
    // The process id in both names keeps test processes running at the same time from sharing a
    // file.
    const std::filesystem::path present =
        std::filesystem::temp_directory_path() /
        (std::string("velmora_realize_present_") + std::to_string(::getpid()) + ".mkv");
    const std::filesystem::path absent =
        std::filesystem::temp_directory_path() /
        (std::string("velmora_realize_absent_") + std::to_string(::getpid()) + ".mkv");
    ASSERT_TRUE(write_ramp_media(present, {2}, 960));
    // Clears a leftover of the same name, since the second case depends on this file not being
    // there.
    std::filesystem::remove(absent);
    {
        // Audio is requested and its lane is filled, but the audio delegate is null. The refusal
        // must come before any state walk, and the video delegate handed in does not make up for
        // the missing one.
        Realize r{{track(0, {placeholder_clip(1, 960)})}};
        auto video_delegate = make_delegate(small_video_delivery());
        PassMeter meter = PassMeter::install();
        auto inner =
            r.run({{MediaType::Audio, {clip_slice(1, 0, 0, 960)}}}, false, true, video_delegate, nullptr);
        ASSERT_FALSE(inner);
        EXPECT_EQ(inner.error().error_type(), ErrorType::InternalError);
        EXPECT_EQ(inner.error().message(),
                  "an audio-delivering graph has no initialized audio delegate input pin");
        EXPECT_EQ(meter.counts()->state_walks, 0u);
    }
    {
        // The clips sit back to back, [0, 960) from the file that exists and [960, 1920) from the
        // one that does not, each with a trunk over the same ticks.
        Realize r{{track(0, {clip(1, present.string(), 960, 0), clip(2, absent.string(), 960, 960)})}};
        r.trunks = {Trunk{present.string(), {}, {{clip_id(1), 0, 0, 0, 960}}, 0, 0, 0, 960},
                    Trunk{absent.string(), {}, {{clip_id(2), 0, 960, 960, 1920}}, 0, 960, 960, 1920}};
        auto audio_delegate = make_delegate(TimelineAudioFormat{});
        PassMeter meter = PassMeter::install();
        auto inner = r.run({{MediaType::Audio, {clip_slice(1, 0, 0, 960), clip_slice(2, 1, 960, 1920)}}},
                           false, true, nullptr, audio_delegate);
        ASSERT_FALSE(inner);
        // A count of 1 shows that the failure came after the first file was opened, so there was a
        // half-built graph to discard. The message is attached to this check because an earlier
        // failure would show up here as a count of 0.
        EXPECT_EQ(meter.counts()->source_opens, 1u) << inner.error().message();
        EXPECT_EQ(meter.counts()->state_walks, 0u);
        // The delegate belongs to the test and outlives the failed graph, so a link left on its
        // input would still be visible.
        EXPECT_FALSE(audio_delegate->query_input_pin()->query_connected_output_pin());
    }
    std::filesystem::remove(present);
}

// Every node the realization named as it built it carries the name the records derive: sources,
// fills, clip mixers, converters, switches and slice mixers of both lanes.
TEST(Realization, BuildTimeNamesAreTheDerivedNames) {
    // A gain of 0.5 gives clip 2 a clip mixer of its own; clip 1 has no control writes and gets
    // none, which the count of 1 at the end relies on.
    ClipDescriptor loud = placeholder_clip(2, 960);
    loud.controls = {
        ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(0.5f))}};
    loud.offset = Timestamp{480.0, kTicks};
    Realize r{{track(0, {placeholder_clip(1, 960)}), track(1, {loud})}};
    // Clip 1 covers [0, 960) and clip 2 covers [480, 1440), so the audio lane goes through one
    // clip, both, the other clip, then silence. A member's fourth value is how far into its clip
    // the slice starts: 960 - 480 = 480 for clip 2 in the third slice. The lanes include fills and
    // a two-clip slice so that differently named nodes get built.
    const SliceLanes lanes{
        {MediaType::Video,
         {Slice{{}, SpanKey::video_fill(0), 0, 960}, Slice{{}, SpanKey::video_fill(1), 960, 1440}}},
        {MediaType::Audio,
         {clip_slice(1, 0, 0, 480),
          Slice{{SliceMember{SpanKey::of_clip(clip_id(1)), 0, 0, 480, 0},
                 SliceMember{SpanKey::of_clip(clip_id(2)), 1, 0, 0, 1}},
                std::nullopt,
                480,
                960},
          Slice{{SliceMember{SpanKey::of_clip(clip_id(2)), 1, 0, 480, 1}}, std::nullopt, 960, 1440},
          Slice{{}, SpanKey::audio_silence(0), 1440, 1920}}}};
    auto inner =
        r.run(lanes, true, true, make_delegate(small_video_delivery()), make_delegate(TimelineAudioFormat{}));
    ASSERT_TRUE(inner) << inner.error().message();
    const NodeGraph::NodeNames built = inner->node_graph()->get_node_names();
    const auto derived = realize_graph::derive_span_node_names(inner->surgery_map);
    // Without this check an empty derivation would pass, as the loop below looks only at names
    // that were derived.
    EXPECT_EQ(derived.size(), inner->span_node_ids().size());
    for (const auto& [id, name] : derived) {
        auto found = built.find(id);
        ASSERT_NE(found, built.end()) << name;
        EXPECT_EQ(found->second, name);
    }
    std::size_t clip_mixers = 0;
    for (const auto& [id, name] : derived) clip_mixers += name.starts_with("ClipAudioMixer") ? 1u : 0u;
    EXPECT_EQ(clip_mixers, 1u);
}

}  // namespace
}  // namespace kestrel::test
