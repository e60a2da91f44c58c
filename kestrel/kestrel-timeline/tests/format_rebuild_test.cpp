// The media format rebuild over a realized graph with video and audio: the rebuilt media's switch,
// branches and span parts are new and deliver as a fresh realization in the new format would, the
// other media keeps every node; and the rebuilds that cannot run.
#include "kestrel/kestrel-timeline/graph_mutations/format_rebuild.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace format_rebuild_test {
namespace {

TimelineAudioFormat audio_format(std::uint64_t channels, std::uint64_t rate, std::uint64_t bits) {
    TimelineAudioFormat format;
    format.delivery = AudioDelivery::channels(channels);
    format.sample_rate = rate;
    format.bits_per_sample = bits;
    return format;
}

CanonicalAudio canonical(std::uint64_t channels, std::uint64_t rate, AudioSampleFormat sample_format) {
    CanonicalAudio audio;
    audio.sample_rate = rate;
    audio.channel_count = channels;
    audio.sample_format = sample_format;
    return audio;
}

std::filesystem::path media() {
    return std::filesystem::temp_directory_path() / fmt::format("velmora_format_rebuild_{}.mkv", ::getpid());
}

// A placeholder playing picture and sound over [0, 4800) on track 0, and a file clip over
// [1200, 2400) on track 1: the placeholder's span is named by three audio slices.
std::vector<authoring::Track> scene_tracks() {
    ClipDescriptor picture = placeholder_clip(1, 4800, 0);
    picture.play_video = true;
    picture.play_audio = true;
    return {track(0, {picture}), track(1, {clip(2, media().string(), 1200, 1200, 600)})};
}

std::shared_ptr<INode> node_of_switch(const std::shared_ptr<IUnknown>& object) {
    return object ? query_interface_from_shared<INode>(object->shared_self()) : nullptr;
}

// Every node id the video side of the graph holds: its switch, its slices' converters, and each
// span's video switch and video nodes.
std::vector<Uuid> video_ids(const TimelineGraphInner& inner) {
    std::vector<Uuid> ids{node_of_switch(inner.video_upstream_switch())->get_node_id()};
    for (const SliceLocus& locus : inner.surgery_map.video_slice_loci)
        for (const auto& node : locus.converters) ids.push_back(node->get_node_id());
    std::vector<std::pair<std::string, Uuid>> spans;
    for (const auto& [key, locus] : inner.surgery_map.span_loci) {
        if (auto node = node_of_switch(locus.video_switch))
            spans.emplace_back(key.debug(), node->get_node_id());
        for (const auto& node : locus.interior_nodes.first)
            spans.emplace_back(key.debug(), node->get_node_id());
    }
    std::ranges::sort(spans);
    for (const auto& [key, id] : spans) ids.push_back(id);
    return ids;
}

// The format rebuild of `media_type` over `inner` to `delivered`, the tracks derived for it.
KestrelResult<void> rebuild_media(TimelineGraphInner& inner, MediaType media_type,
                                  const std::vector<authoring::Track>& tracks, const Delivered& delivered) {
    const Derived derived = derive(tracks, delivered);
    return graph_mutations::reconcile_media_format_rebuild(
        inner, media_type, derived.lanes, TracksContext{tracks, kTicks}, delivered.video, delivered.audio,
        derived.durations, derived.ir.trunks);
}

struct FormatScene {
    std::vector<authoring::Track> tracks;
    Delivered before{canonical_small_video(), canonical(2, 48000, AudioSampleFormat::S16)};
    std::optional<RealizedGraph> graph;

    FormatScene() {
        EXPECT_TRUE(write_ramp_media(media(), {2}, 9600));
        tracks = scene_tracks();
        auto realized = realize_tracks(tracks, before, audio_format(2, 48000, 16), small_video_delivery());
        EXPECT_TRUE(realized) << realized.error().message();
        if (realized) graph.emplace(std::move(*realized));
    }
    ~FormatScene() { std::filesystem::remove(media()); }

    KestrelResult<void> rebuild(MediaType media_type, const Delivered& delivered) {
        return rebuild_media(*graph->inner, media_type, tracks, delivered);
    }
};

TEST(FormatRebuild, AnAudioRebuildDeliversTheNewFormatAndKeepsEveryVideoNode) {
    FormatScene scene;
    ASSERT_TRUE(scene.graph);
    TimelineGraphInner& inner = *scene.graph->inner;
    const std::vector<Uuid> video_before = video_ids(inner);
    const Uuid old_switch = node_of_switch(inner.audio_upstream_switch())->get_node_id();
    const SpanKey picture = SpanKey::of_clip(clip_id(1));
    const Uuid picture_head = inner.surgery_map.span_loci.at(picture).head_nodes.first->get_node_id();
    const Uuid picture_audio =
        node_of_switch(inner.surgery_map.span_loci.at(picture).audio_switch)->get_node_id();

    const TimelineAudioFormat surround = audio_format(6, 44100, 32);
    ASSERT_TRUE(scene.graph->audio_delegate->set_delivery(surround));
    const Delivered after{canonical_small_video(), canonical(6, 44100, AudioSampleFormat::F32)};
    PassMeter meter = PassMeter::install();
    auto rebuilt = scene.rebuild(MediaType::Audio, after);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();

    EXPECT_EQ(video_ids(inner), video_before);
    EXPECT_NE(node_of_switch(inner.audio_upstream_switch())->get_node_id(), old_switch);
    const SpanLocus& span = inner.surgery_map.span_loci.at(picture);
    EXPECT_EQ(span.head_nodes.first->get_node_id(), picture_head);
    EXPECT_NE(node_of_switch(span.audio_switch)->get_node_id(), picture_audio);
    EXPECT_EQ(meter.counts()->source_opens, 0u);

    // The placeholder's three slices: outputs in slice order, each offset from the span's origin in
    // whole samples at the new rate.
    std::vector<double> offsets;
    for (const SliceLocus& locus : inner.surgery_map.audio_slice_loci)
        for (const auto& [key, pin] : locus.span_outputs)
            if (key == picture) offsets.push_back(span.audio_switch->query_output_range(pin)->start.samples);
    EXPECT_EQ(offsets, (std::vector<double>{0, 1102, 2205}));

    auto fresh = realize_tracks(scene.tracks, after, surround, small_video_delivery());
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(span_keys(inner), span_keys(*fresh->inner));
    EXPECT_EQ(derived_names(inner), derived_names(*fresh->inner));
    auto positions = surround.get_delivery_positions();
    ASSERT_TRUE(positions);
    const std::vector<ChannelPosition> delivered = positions->get_live_positions();
    const auto got = pull_audio(*scene.graph, {0, 1440, 3000}, 441, delivered);
    const auto want = pull_audio(*fresh, {0, 1440, 3000}, 441, delivered);
    ASSERT_EQ(got.size(), 6u);
    ASSERT_EQ(got, want);
    EXPECT_TRUE(any_sound(got));
}

// Every delivery rebuilt to every delivery, itself included, over a file of one, two and six
// channels read by two clips on two tracks (a slice of each alone and one of both): the rebuilt
// switch, branches and span parts must take the new delivery whatever layout the sources' nodes
// settled on under the old one. A plain channel count folds nothing, so a delivery carrying none of
// the file's positions (a mono file is read as C) is compared in silence; a downmix is heard. A mono
// file at 44.1 kHz has each of its spans resampled to the delivery's rate as well.
TEST(FormatRebuild, EveryDeliveryRebuiltToEveryOtherOverEveryFileWidthPlaysAsAFreshRealization) {
    const std::vector<authoring::Track> tracks{track(0, {clip(1, media().string(), 4800, 0)}),
                                               track(1, {clip(2, media().string(), 1200, 1200, 600)})};
    const std::vector<Delivery> all = deliveries();
    ASSERT_EQ(all.size(), 4u);
    struct File {
        int channels;
        int sample_rate;
    };
    for (const auto& [channels, sample_rate] :
         {File{1, 48000}, File{2, 48000}, File{6, 48000}, File{1, 44100}}) {
        ASSERT_TRUE(write_ramp_media(media(), {channels}, 9600, sample_rate));
        for (const Delivery& from : all)
            for (const Delivery& to : all) {
                SCOPED_TRACE(fmt::format("{} channel(s) at {} Hz, {} rebuilt to {}", channels, sample_rate,
                                         from.what, to.what));
                auto graph = realize_tracks(tracks, from.delivered, from.format);
                ASSERT_TRUE(graph) << graph.error().message();
                ASSERT_TRUE(graph->audio_delegate->set_delivery(to.format));
                PassMeter meter = PassMeter::install();
                auto rebuilt = rebuild_media(*graph->inner, MediaType::Audio, tracks, to.delivered);
                ASSERT_TRUE(rebuilt) << rebuilt.error().message();
                EXPECT_EQ(meter.counts()->source_opens, 0u);

                auto fresh = realize_tracks(tracks, to.delivered, to.format);
                ASSERT_TRUE(fresh) << fresh.error().message();
                EXPECT_EQ(span_keys(*graph->inner), span_keys(*fresh->inner));
                EXPECT_EQ(derived_names(*graph->inner), derived_names(*fresh->inner));
                const auto got = pull_audio(*graph, {0, 1440, 3000}, 480, to.positions);
                const auto want = pull_audio(*fresh, {0, 1440, 3000}, 480, to.positions);
                ASSERT_EQ(got.size(), to.positions.size());
                EXPECT_EQ(got, want);
                EXPECT_TRUE(!heard_in(to, channels) || any_sound(got));
            }
    }
    std::filesystem::remove(media());
}

TEST(FormatRebuild, RebuildsThatCannotRunSayWhy) {
    struct Case {
        const char* what;
        MediaType media;
        Delivered delivered;
        std::string message;
        bool video_switch_after;
    };
    const std::vector<Case> cases{
        {"metadata", MediaType::Metadata, Delivered{canonical_small_video(), canonical_stereo()},
         "metadata has no UpstreamSwitch to rebuild", true},
        {"video without a canonical", MediaType::Video, Delivered{std::nullopt, canonical_stereo()},
         "a video format rebuild carries no video canonical", false},
        {"audio without a canonical", MediaType::Audio, Delivered{canonical_small_video(), std::nullopt},
         "an audio format rebuild carries no audio canonical", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormatScene scene;
        ASSERT_TRUE(scene.graph);
        TimelineGraphInner& inner = *scene.graph->inner;
        const std::size_t spans = inner.surgery_map.span_loci.size();
        auto rebuilt = scene.rebuild(c.media, c.delivered);
        ASSERT_FALSE(rebuilt);
        EXPECT_EQ(rebuilt.error().error_type(), ErrorType::InternalError);
        EXPECT_EQ(rebuilt.error().message(), c.message);
        EXPECT_EQ(inner.video_upstream_switch() != nullptr, c.video_switch_after);
        if (c.media == MediaType::Metadata) {
            EXPECT_EQ(inner.surgery_map.span_loci.size(), spans);
        }
    }
}

TEST(FormatRebuild, AnAudioRebuildWithoutAnAudioLaneInstallsABareSwitch) {
    FormatScene scene;
    ASSERT_TRUE(scene.graph);
    TimelineGraphInner& inner = *scene.graph->inner;
    const Derived video_only = derive(scene.tracks, Delivered{canonical_small_video(), std::nullopt});
    SliceLanes lanes = video_only.lanes;
    lanes.erase(MediaType::Audio);
    auto rebuilt = graph_mutations::reconcile_media_format_rebuild(
        inner, MediaType::Audio, lanes, TracksContext{scene.tracks, kTicks}, canonical_small_video(),
        canonical(6, 44100, AudioSampleFormat::F32), std::nullopt, video_only.ir.trunks);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    ASSERT_TRUE(inner.audio_upstream_switch());
    EXPECT_TRUE(inner.surgery_map.audio_slice_loci.empty());
    EXPECT_FALSE(inner.surgery_map.video_slice_loci.empty());
    EXPECT_TRUE(node_of_switch(inner.audio_upstream_switch())->get_input_pins().empty());
}

TEST(FormatRebuild, AVideoRebuildKeepsEveryAudioNode) {
    FormatScene scene;
    ASSERT_TRUE(scene.graph);
    TimelineGraphInner& inner = *scene.graph->inner;
    std::vector<Uuid> audio_before;
    for (const SliceLocus& locus : inner.surgery_map.audio_slice_loci)
        audio_before.push_back(locus.mixer->get_node_id());
    auto rebuilt = scene.rebuild(MediaType::Video, scene.before);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    std::vector<Uuid> audio_after;
    for (const SliceLocus& locus : inner.surgery_map.audio_slice_loci)
        audio_after.push_back(locus.mixer->get_node_id());
    EXPECT_EQ(audio_after, audio_before);
    auto fresh =
        realize_tracks(scene.tracks, scene.before, audio_format(2, 48000, 16), small_video_delivery());
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(derived_names(inner), derived_names(*fresh->inner));
    EXPECT_EQ(node_of_switch(inner.video_upstream_switch())->get_node_state(), NodeState::Prepared);
}

}  // namespace
}  // namespace format_rebuild_test
}  // namespace kestrel::test
