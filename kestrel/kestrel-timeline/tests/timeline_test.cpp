/*
 * Checks the authoring side of the timeline: an edit through tracks, clips or filters either takes
 * effect or fails with an exact message and leaves the stored state as it was. Tracks, clips and
 * filter entries claim their ids from one common pool, and edits are refused once an inserted
 * graph has left its starting state. Several tests begin from one small timeline with a track, a
 * clip and a filter and then attempt a change. The last ones cover the choice of delivered lanes
 * and copies that share one timeline.
 */
#include "kestrel/kestrel-timeline/timeline.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {
namespace {

std::string used_by(const std::string& label, const Uuid& id, const std::string& holder) {
    return label + ": id '" + uuid_to_string(id) + "' is already used by " + holder +
           " — ids must be unique across the timeline's tracks, clips, and filter entries";
}

// One primary track (id track_id(0)) holding clip_id(1) with filter_id(1).
Timeline one_of_each() {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    // EXPECT, because the ASSERT macros return without a value and so can't be used in a function
    // that returns a Timeline.
    EXPECT_TRUE(track);
    auto clip = track->create_clip(clip_id(1), audio_spec(100));
    EXPECT_TRUE(clip);
    EXPECT_TRUE(clip->create_filter(filter_id(1), "vst3"));
    return timeline;
}

TEST(Timeline, NewTimelineIsEmpty) {
    const Timeline timeline = audio_timeline(OverlapPolicy::Overwrite);
    EXPECT_TRUE(timeline.tracks().empty());
    EXPECT_FALSE(timeline.ir());
    EXPECT_TRUE(timeline.change_set().span_edits().empty());
    EXPECT_EQ(timeline.element_index().size(), 0u);
    EXPECT_TRUE(timeline.graphs().empty());
    EXPECT_EQ(timeline.overlap_policy(), OverlapPolicy::Overwrite);
    EXPECT_EQ(timeline.id().text(), "11000000-0000-0000-0000-000000000000");
}

TEST(Timeline, DuplicateIdsNameTheirHolderAndChangeNothing) {
    struct Case {
        std::string name;
        // The verbs call functions with different result types; outcome() reduces those to success
        // or error, so one signature fits all cases.
        std::function<KestrelResult<void>(Timeline&)> verb;
        std::string message;
    };
    const Uuid track0 = track_id(0).uuid;
    const Uuid clip1 = clip_id(1).uuid;
    const Uuid filter1 = filter_id(1).uuid;
    const Case cases[] = {
        {"clip with a track's id",
         [&](Timeline& t) {
             // The braces build a clip id around the track's uuid. The id's type can't reveal the
             // clash; only a check across kinds can.
             return outcome(t.query_track_mut(track0)->create_clip({track0}, audio_spec(10)));
         },
         used_by("the added clip '/media/a.wav'", track0, "track 0")},
        {"filter with a clip's id",
         [&](Timeline& t) { return outcome(t.query_clip_mut(clip1)->create_filter({clip1}, "vst3")); },
         used_by("the added filter (root token 'vst3')", clip1, "track 0 clip #0")},
        {"track with a filter's id",
         [&](Timeline& t) { return outcome(t.create_track({filter1}, -1, true)); },
         used_by("the added track (z-order -1)", filter1, "track 0 clip #0 filters entry #0")},
        {"two clips with one id in one addition",
         [&](Timeline& t) {
             // Neither new id is in the timeline yet. The first clip claims clip_id(7) and the
             // second collides with it, so the message names /c.wav and gives the same addition as
             // holder.
             authoring::Track added;
             added.id = track_id(-1);
             added.index = -1;
             added.clips = {ClipDescriptor::from_spec(clip_id(7), audio_spec(10, std::nullopt, "/b.wav")),
                            ClipDescriptor::from_spec(clip_id(7), audio_spec(10, std::nullopt, "/c.wav"))};
             return t.authoring_view().add_track(std::move(added));
         },
         used_by("the added track's clip '/c.wav'", clip_id(7).uuid,
                 "an element arriving in the same addition")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = one_of_each();
        // These are copies, taken before the verb runs; a reference would follow the change and
        // the comparisons below would prove nothing.
        const std::vector<authoring::Track> tracks = timeline.tracks();
        const ElementIndex index = timeline.element_index();
        const std::optional<TimelineIr> ir = timeline.ir();
        auto failed = c.verb(timeline);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(failed.error().message(), c.message);
        EXPECT_EQ(timeline.tracks(), tracks);
        EXPECT_EQ(timeline.element_index(), index);
        EXPECT_EQ(timeline.ir(), ir);
    }
}

TEST(Timeline, IdsOfAFailedAdditionCanBeClaimedAgain) {
    Timeline timeline = one_of_each();
    authoring::Track added;
    added.id = track_id(-1);
    added.index = -1;
    added.clips = {ClipDescriptor::from_spec(clip_id(7), audio_spec(10)),
                   ClipDescriptor::from_spec(clip_id(7), audio_spec(10))};
    ASSERT_FALSE(timeline.authoring_view().add_track(added));
    added.clips[1].id = clip_id(8);
    ASSERT_TRUE(timeline.authoring_view().add_track(added));
    // Three elements from one_of_each() plus track -1 and clips 7 and 8 make 6. The second attempt
    // reuses the track's id and clip_id(7), so it passes only if the failed one gave back what it
    // had claimed.
    EXPECT_EQ(timeline.element_index().size(), 6u);
    EXPECT_TRUE(timeline.query_clip_mut(clip_id(8).uuid));
}

TEST(Timeline, GuardsAreFoundOnlyUnderTheirOwnKind) {
    Timeline timeline = one_of_each();
    EXPECT_TRUE(timeline.query_track_mut(track_id(0).uuid));
    EXPECT_TRUE(timeline.query_clip_mut(clip_id(1).uuid));
    // The id exists, but as a track. The lookup checks the kind as well, so a caller doesn't get a
    // clip guard over another element.
    EXPECT_FALSE(timeline.query_clip_mut(track_id(0).uuid));
    EXPECT_FALSE(timeline.query_track_mut(clip_id(1).uuid));
    EXPECT_FALSE(timeline.query_track_mut(filter_id(1).uuid));
    EXPECT_FALSE(timeline.query_clip_mut(clip_id(99).uuid));
    EXPECT_EQ(timeline.query_clip_mut(clip_id(1).uuid)->clip().duration, 100);
}

TEST(Timeline, EditWindowClosesOnceAGraphRootLeavesPrepared) {
    Timeline timeline = one_of_each();
    EXPECT_TRUE(timeline::ensure_graphs_edit_window_open(timeline.graphs()));
    auto delegate = FakeNode::make(kMixerRoot);
    timeline.insert_graph(graph_id(1), make_graph(delegate));
    // A graph alone doesn't close the window: with the root still in its initial state, an edit
    // goes through.
    EXPECT_TRUE(timeline.create_track(track_id(-1), -1, true));

    const NodeState closed[] = {NodeState::Running, NodeState::Completed, NodeState::Failed,
                                NodeState::Connected};
    // Runs parallel to closed, so a new state needs an entry at the same place in both arrays.
    const char* names[] = {"Running", "Completed", "Failed", "Connected"};
    for (std::size_t i = 0; i < std::size(closed); ++i) {
        delegate->state = closed[i];
        const auto tracks = timeline.tracks();
        auto refused = timeline.create_track(track_id(-5), -5, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(
            refused.error().message(),
            std::string("the update window is closed — a graph is at ") + names[i] +
                ": edits and update_timeline_graphs() are valid between create_timeline_graph and the first "
                "play()");
        EXPECT_EQ(timeline.tracks(), tracks);
        EXPECT_FALSE(timeline.query_track_mut(track_id(-5).uuid));
    }
}

TEST(Timeline, PooledIdCheckReportsTheFirstDuplicateInWalkOrder) {
    auto tracks = std::vector{track(0, {clip(1, "/a.wav", 10), clip(2, "/b.wav", 10)}),
                              track(-1, {clip(3, "/c.wav", 10)})};
    EXPECT_TRUE(timeline::validate_pooled_element_ids(tracks));
    tracks[1].clips[0].id = clip_id(2);
    // Two duplicates now exist. The walk visits track 0, clip 1 and its filter, which claims the
    // id of track -1; then clip 2; then track -1 itself, which collides. The repeated clip_id(2)
    // lies inside that track and would come later.
    tracks[0].clips[0].filters.push_back(authoring::Filter{{tracks[1].id.uuid}, "vst3", {}});
    auto failed = timeline::validate_pooled_element_ids(tracks);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(failed.error().message(),
              used_by("track -1", tracks[1].id.uuid, "track 0 clip #0 filters entry #0"));
}

TEST(Timeline, NarrowingKeepsOnlyDeliveredLanes) {
    SliceLanes both;
    both[MediaType::Video] = {Slice{{}, SpanKey::video_fill(0), 0, 5}};
    both[MediaType::Audio] = {Slice{{}, SpanKey::audio_silence(0), 0, 5}};
    SliceLanes audio_only;
    audio_only[MediaType::Audio] = both[MediaType::Audio];
    struct Case {
        const SliceLanes& in;
        bool video;
        bool audio;
        std::vector<MediaType> kept;
    };
    // The last case asks for video where there is no video lane: the result has no lanes, not an
    // empty one. Video is listed before Audio because kept follows the iteration order of the
    // result.
    const Case cases[] = {
        {both, false, false, {}},
        {both, false, true, {MediaType::Audio}},
        {both, true, true, {MediaType::Video, MediaType::Audio}},
        {audio_only, true, false, {}},
    };
    for (const Case& c : cases) {
        const SliceLanes out = timeline::narrow_slices_to_delivery(c.in, c.video, c.audio);
        std::vector<MediaType> kept;
        for (const auto& [media, lane] : out) {
            kept.push_back(media);
            EXPECT_EQ(lane, c.in.at(media));
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(SharedTimeline, CopiesShareOneTimeline) {
    SharedTimeline shared(one_of_each());
    const SharedTimeline copy = shared;
    {
        // The block ends the writer's access before the copy is read.
        auto writer = shared.write_inner();
        ASSERT_TRUE(writer->create_track(track_id(-1), -1, false));
    }
    EXPECT_EQ(copy.read_inner()->tracks().size(), 2u);
    // New tracks are appended: index -1 sorts below 0, yet the track is at position 1 of tracks().
    EXPECT_FALSE(copy.read_inner()->tracks()[1].enabled);
}

}  // namespace
}  // namespace kestrel::test
