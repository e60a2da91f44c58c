// A timeline authored by the verbs, realized, brought up to date and played offline by the player:
// every sample the tap collects equals a mix computed here from the decoded files and the
// synthesizer's own render, gains applied.
#include <cmath>
#include <functional>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-playback/tests/playback_rig.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::playback_test {
namespace plays_through_test {
namespace {

// Every boundary falls on a picture (1920 samples at 25 a second).
constexpr std::int64_t kFrames = 9600;
constexpr std::int64_t kSynthAt = 5760;
constexpr std::int64_t kSynthLength = 1920;

std::vector<MidiNote> one_note() {
    auto note = MidiNote::create(Timestamp{240.0, kTicks}, Timestamp{1200.0, kTicks}, 69, 100);
    EXPECT_TRUE(note);
    return {*note};
}

std::shared_ptr<CollectingTap> play_offline(const SharedTimeline& shared,
                                            const std::shared_ptr<TimelineGraph>& graph,
                                            PlayResult* result = nullptr) {
    auto player = Player::create(shared, graph, PlayerConfig{});
    EXPECT_TRUE(player) << player.error().message();
    auto tap = std::make_shared<CollectingTap>();
    if (!player) return tap;
    auto played = (*player)->play_with_output_tap(tap);
    EXPECT_TRUE(played) << played.error().message();
    if (played && result) *result = std::move(*played);
    return tap;
}

// The synthesizer clip alone on a timeline of its own, rendered the same way.
std::shared_ptr<CollectingTap> synth_alone() {
    SharedTimeline shared(stereo_timeline());
    {
        auto timeline = shared.write_inner();
        auto track = timeline->create_track(track_id(0), 0, true);
        EXPECT_TRUE(track->create_clip(clip_id(3), note_spec(one_note(), kSynthLength, kSynthAt)));
    }
    auto graph = shared.create_timeline_graph(graph_id(1));
    EXPECT_TRUE(graph) << graph.error().message();
    return play_offline(shared, *graph);
}

// Track 0 (gain 0.5) plays file A whole (its picture too, when asked); track 1 (gain 0.25) a shared
// stretch of A in step, a gap, then the synthesizer; track 2 a live-notes clip nothing is pushed to.
SharedTimeline authored(const std::filesystem::path& a, bool with_video = false) {
    SharedTimeline shared(stereo_timeline(with_video));
    auto timeline = shared.write_inner();
    auto primary = timeline->create_track(track_id(0), 0, true);
    EXPECT_TRUE(primary->with_control(track_gain(0.5f)));
    ClipSpec whole = file_spec(a, kFrames, 0);
    whole.play_video = with_video;
    EXPECT_TRUE(primary->create_clip(clip_id(1), whole));
    auto second = timeline->create_track(track_id(1), 1, true);
    EXPECT_TRUE(second->with_control(track_gain(0.25f)));
    EXPECT_TRUE(second->create_clip(clip_id(2), file_spec(a, 1920, 1920, 1920)));
    EXPECT_TRUE(second->create_clip(clip_id(3), note_spec(one_note(), kSynthLength, kSynthAt)));
    auto third = timeline->create_track(track_id(2), 2, true);
    EXPECT_TRUE(third->create_clip(clip_id(4), note_spec(std::nullopt, kFrames, 0)));
    return shared;
}

template <class Expected>
void expect_mix(const CollectingTap& tap, Expected&& expected) {
    ASSERT_EQ(tap.channels, 2u);
    ASSERT_EQ(tap.rendered_frames, kFrames);
    for (std::int64_t t = 0; t < kFrames; ++t)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR(tap.at(t, static_cast<std::size_t>(c)), expected(t, c), 2e-6)
                << "frame " << t << " channel " << c;
}

TEST(TimelinePlays, EverySampleEqualsTheMixOfItsClips) {
    const auto a = write_video_file("velmora_plays_a.mkv", 1, kFrames);
    const auto synth = synth_alone();
    ASSERT_EQ(synth->rendered_frames, kSynthAt + kSynthLength);
    bool heard = false;
    for (std::int64_t t = kSynthAt; t < kSynthAt + kSynthLength; ++t) heard |= synth->at(t, 0) != 0.0f;
    ASSERT_TRUE(heard);

    SharedTimeline shared = authored(a, true);
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();
    ASSERT_NE((*graph)->query_delegate_node(MediaType::Video), nullptr);
    PlayResult result;
    const auto tap = play_offline(shared, *graph, &result);
    EXPECT_EQ(tap->frames, 5);
    expect_mix(*tap, [&](std::int64_t t, int c) {
        double mix = 0.5 * file_sample(1, t, c);
        if (t >= 1920 && t < 3840) mix += 0.25 * file_sample(1, t, c);
        mix += 0.25 * synth->at(t, static_cast<std::size_t>(c));
        return mix;
    });

    // The traces name the nodes as the graph does.
    const auto names = (*graph)->get_node_names();
    ASSERT_FALSE(result.node_traces.empty());
    for (const NodeTrace& trace : result.node_traces) {
        bool named = false;
        for (const auto& [id, name] : names) named |= trace.name == name;
        EXPECT_TRUE(named) << trace.name;
    }
}

// The player made for the graph takes the video delegate's output on its own input, unconverted.
void expect_the_player_takes_the_picture(const SharedTimeline& shared,
                                         const std::shared_ptr<TimelineGraph>& graph) {
    auto video = graph->query_delegate_node(MediaType::Video);
    ASSERT_NE(video, nullptr);
    auto player = Player::create(shared, graph, PlayerConfig{});
    ASSERT_TRUE(player) << player.error().message();
    auto consumer = graph->query_consumer();
    ASSERT_NE(consumer, nullptr);
    auto input = video->query_output_pin()->query_connected_input_pin();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->query_parent_node(), consumer);
}

// With the picture of the primary track delivered, the player's desktop player takes both
// delegates' outputs without a converter: its frame rate is the delivery's.
TEST(TimelinePlays, AVideoTimelineConnectsThePlayerOnBothPins) {
    const auto a = write_video_file("velmora_plays_a.mkv", 1, kFrames);
    SharedTimeline shared = authored(a, true);
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();
    expect_the_player_takes_the_picture(shared, *graph);
}

// A timeline of pictures alone delivers no audio: the player connects on its video pin only.
TEST(TimelinePlays, APictureOnlyTimelineConnectsThePlayerOnItsVideoPinOnly) {
    const auto a = write_video_file("velmora_plays_picture.mkv", 1, kFrames);
    Timeline timeline = stereo_timeline(true);
    TimelineFormat format = *timeline.format();
    format.audio.reset();
    SharedTimeline shared(Timeline(timeline.id(), format, OverlapPolicy::Overwrite));
    {
        auto authoring = shared.write_inner();
        auto primary = authoring->create_track(track_id(0), 0, true);
        ClipSpec picture = file_spec(a, kFrames, 0);
        picture.play_video = true;
        picture.play_audio = false;
        ASSERT_TRUE(primary->create_clip(clip_id(1), picture));
    }
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();
    EXPECT_EQ((*graph)->query_delegate_node(MediaType::Audio), nullptr);
    expect_the_player_takes_the_picture(shared, *graph);
}

// Edits between creation and the first play reach the graph through updates and are heard: a track
// gain changed in place (every node kept), a clip of file B cutting into clip 1 through the scoped
// rung, and a first gain on a clip realized without a clip mixer through the full rung.
TEST(TimelinePlays, EditsBeforeTheFirstPlayAreHeard) {
    const auto a = write_stereo_file("velmora_plays_a.wav", 1, kFrames);
    const auto b = write_stereo_file("velmora_plays_b.wav", 2, kFrames);
    const auto synth = synth_alone();
    SharedTimeline shared = authored(a);
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();
    const auto span_ids = [&] { return (*graph)->read_inner()->span_node_ids(); };
    struct Edit {
        const char* label;
        std::function<void(Timeline&)> apply;
        UpdateScope scope;
    };
    const std::vector<Edit> edits = {
        {"track gain",
         [](Timeline& t) {
             ASSERT_TRUE(t.query_track_mut(track_id(1).uuid)->with_control(track_gain(0.125f)));
         },
         UpdateScope::Scoped},
        {"cutting clip",
         [&](Timeline& t) {
             ASSERT_TRUE(
                 t.query_track_mut(track_id(0).uuid)->create_clip(clip_id(5), file_spec(b, 1920, 7680)));
         },
         UpdateScope::Scoped},
        {"first clip gain",
         [](Timeline& t) { ASSERT_TRUE(t.query_clip_mut(clip_id(2).uuid)->with_control(clip_gain(0.5f))); },
         UpdateScope::Full},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.label);
        const std::vector<Uuid> before = span_ids();
        edit.apply(*shared.write_inner());
        auto updated = shared.update_timeline_graphs();
        ASSERT_TRUE(updated) << updated.error().message();
        EXPECT_EQ(*updated, std::vector{graph_id(1)});
        EXPECT_EQ((*graph)->read_inner()->last_update_scope, edit.scope);
        if (edit.scope == UpdateScope::Scoped && edit.label == std::string_view("track gain")) {
            EXPECT_EQ(span_ids(), before);
        }
    }

    const auto tap = play_offline(shared, *graph);
    expect_mix(*tap, [&](std::int64_t t, int c) {
        const bool cut = t >= 7680 && t < 9600;
        double mix = 0.5 * (cut ? file_sample(2, t - 7680, c) : file_sample(1, t, c));
        if (t >= 1920 && t < 3840) mix += 0.125 * 0.5 * file_sample(1, t, c);
        mix += 0.125 * synth->at(t, static_cast<std::size_t>(c));
        return mix;
    });
}

}  // namespace
}  // namespace plays_through_test
}  // namespace kestrel::playback_test
