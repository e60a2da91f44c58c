/*
 * Runs the launcher and scene commands of a Session through SessionHarness and checks what each
 * leaves behind: launcher state per track, undo records, logged events and the playback counter.
 * Most tests build a session by writing its fields directly, hand it to a harness, run commands
 * inside h.edit, then read the result back through h.read. Launches take an optional position:
 * none means act now, a value leaves a pending launch on the track. settle_launches later turns
 * due ones into playing state outside the undo history, and abandon_launches drops them. Scene
 * lookups are checked on a plain Session, without a harness.
 */
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::event_clip;
using testing::rich_session;
using testing::SessionHarness;
using track::PlaybackSource;

// rich_session: Keys (2) holds clip 21 in slot 0 of two; scenes Intro at 0 and
// Verse at 96000. Gtr (1) gets clip 40 in slot 1 here.
Session launcher_session() {
    // With this clip the two rows reach different tracks: launching row 0 affects only Keys, and
    // row 1 only Gtr.
    Session s = rich_session();
    s.track_mut(1)->slots[1] = testing::media_clip(40, 0, 96000);
    return s;
}

// The launcher state a test expects of one track. The start is a plain number here so that
// expectations stay short; expect_launcher wraps it in Samples before comparing.
struct Launcher {
    PlaybackSource source;
    std::optional<std::uint64_t> playing;
    std::optional<std::uint64_t> since;
    std::optional<PendingLaunch> pending;
};

// Compares all four launcher fields with non-fatal checks, so one run reports every field that
// differs. The track must exist, because the lookup is dereferenced without a check.
void expect_launcher(const Session& s, TrackId id, const Launcher& want) {
    SCOPED_TRACE(::testing::Message() << "track " << id);
    const Track& t = *s.track(id);
    EXPECT_EQ(t.source, want.source);
    EXPECT_EQ(t.playing_slot, want.playing);
    EXPECT_EQ(t.playing_since, want.since ? std::optional{Samples{*want.since}} : std::nullopt);
    EXPECT_EQ(t.pending_launch, want.pending);
}

// A track at rest: it plays the arrangement, with no slot, no start and nothing queued. Commands
// that stop a track must arrive at exactly this, with no old slot or start left behind.
const Launcher kArrangement{PlaybackSource::Arrangement, std::nullopt, std::nullopt, std::nullopt};

// A launch that finds nothing to play, or a return with nothing to return from, must leave no undo
// record and no log entry, not even a notify. Queued forms are covered too, since a pending launch
// left on a track would be a change in itself.
TEST(LauncherCommands, LaunchesWithoutAClipDoNothing) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture and each case spells out
        // its own ids.
        void (*run)(Session&, gui::Context<Session>&);
    };
    const Case cases[] = {
        {"an empty slot", [](Session& x, auto& cx) { x.launch_slot(2, 1, std::nullopt, 0, cx); }},
        {"an empty slot, queued", [](Session& x, auto& cx) { x.launch_slot(2, 1, Samples{500}, 0, cx); }},
        {"past the slot list", [](Session& x, auto& cx) { x.launch_slot(2, 7, std::nullopt, 0, cx); }},
        {"past the slot list, queued",
         [](Session& x, auto& cx) { x.launch_slot(2, 7, Samples{500}, 0, cx); }},
        {"a missing track", [](Session& x, auto& cx) { x.launch_slot(9, 0, std::nullopt, 0, cx); }},
        {"a row without clips", [](Session& x, auto& cx) { x.launch_scene(5, std::nullopt, 0, cx); }},
        {"nobody plays from the launcher",
         [](Session& x, auto& cx) { x.return_to_arrangement(std::nullopt, 0, cx); }},
        {"nobody plays from the launcher, queued",
         [](Session& x, auto& cx) { x.return_to_arrangement(Samples{9}, 0, cx); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(launcher_session());
        h.edit(c.run);
        EXPECT_TRUE(h.read().undo_stack.empty());
        EXPECT_TRUE(h.take_log().empty());
        for (TrackId id : {TrackId{1}, TrackId{2}}) expect_launcher(h.read(), id, kArrangement);
    }
}

// One running story on a single harness: each step starts from the state the step before it left,
// so the order of the edits matters.
TEST(LauncherCommands, LaunchesNowOrQueued) {
    SessionHarness h(launcher_session());
    // No position means now, and the 700 passed along becomes the start of playing.
    h.edit([](Session& x, auto& cx) { x.launch_slot(2, 0, std::nullopt, 700, cx); });
    expect_launcher(h.read(), 2, {PlaybackSource::Session, 0, 700, std::nullopt});

    // Row 1 holds a clip only on Gtr: Keys goes on playing slot 0.
    h.edit([](Session& x, auto& cx) { x.launch_scene(1, std::nullopt, 900, cx); });
    expect_launcher(h.read(), 1, {PlaybackSource::Session, 1, 900, std::nullopt});
    expect_launcher(h.read(), 2, {PlaybackSource::Session, 0, 700, std::nullopt});

    // A queued return does not stop anything yet. Both tracks keep their slot and start, and gain
    // a pending launch without a slot, which stands for a stop at 4000.
    h.edit([](Session& x, auto& cx) { x.return_to_arrangement(Samples{4000}, 1000, cx); });
    expect_launcher(h.read(), 1,
                    {PlaybackSource::Session, 1, 900, PendingLaunch{std::nullopt, Samples{4000}}});
    expect_launcher(h.read(), 2,
                    {PlaybackSource::Session, 0, 700, PendingLaunch{std::nullopt, Samples{4000}}});

    // Cancelling names one track and removes only its queue; slot 1 goes on playing since 900.
    h.edit([](Session& x, auto& cx) { x.cancel_queued_launch(1, 1000, cx); });
    expect_launcher(h.read(), 1, {PlaybackSource::Session, 1, 900, std::nullopt});

    // An immediate return stops both tracks. Keys is not checked here, but the next expectation
    // for it shows the Arrangement source and no playing slot.
    h.edit([](Session& x, auto& cx) { x.return_to_arrangement(std::nullopt, 1000, cx); });
    expect_launcher(h.read(), 1, kArrangement);

    h.edit([](Session& x, auto& cx) { x.launch_scene(0, Samples{96000}, 0, cx); });
    expect_launcher(
        h.read(), 2,
        {PlaybackSource::Arrangement, std::nullopt, std::nullopt, PendingLaunch{0, Samples{96000}}});
    // Gtr's slot 0 is empty: the queued scene leaves it alone.
    expect_launcher(h.read(), 1, kArrangement);
}

// Switching to the launcher resumes a remembered slot with its old start, 50 for Keys. Switching
// back forgets both, so the second toggle ends at kArrangement instead of the state the test began
// with.
TEST(LauncherCommands, TogglingTheSourceKeepsOrClearsTheSlot) {
    Session s = launcher_session();
    s.track_mut(2)->playing_slot = 0;
    s.track_mut(2)->playing_since = Samples{50};
    s.track_mut(1)->playing_since = Samples{60};  // no slot: not kept
    SessionHarness h(s);
    h.edit([](Session& x, auto& cx) {
        x.toggle_playback_source(2, 0, cx);
        x.toggle_playback_source(1, 0, cx);
    });
    expect_launcher(h.read(), 2, {PlaybackSource::Session, 0, 50, std::nullopt});
    expect_launcher(h.read(), 1, {PlaybackSource::Session, std::nullopt, std::nullopt, std::nullopt});
    h.edit([](Session& x, auto& cx) { x.toggle_playback_source(2, 0, cx); });
    expect_launcher(h.read(), 2, kArrangement);
}

// Settling fires each pending launch whose position has been reached and reports whether it
// changed anything.
TEST(LauncherCommands, SettlingFiresDueLaunchesOutsideTheHistory) {
    Session s = launcher_session();
    s.track_mut(1)->pending_launch = PendingLaunch{1, Samples{2000}};
    s.track_mut(2)->pending_launch = PendingLaunch{0, Samples{2000}};
    s.track_mut(4)->pending_launch = PendingLaunch{0, Samples{9000}};  // not due yet
    SessionHarness h(s);
    const std::uint64_t generation = h.read().playback_generation;

    // One sample before the line at 2000 nothing is due, so the call returns false and logs
    // nothing.
    EXPECT_FALSE(h.edit([](Session& x, auto& cx) { return x.settle_launches(Samples{1999}, cx); }));
    EXPECT_TRUE(h.take_log().empty());
    EXPECT_EQ(h.read().track(1)->pending_launch, (PendingLaunch{1, Samples{2000}}));

    // Two tracks queued for one line settle in one call: the counter rises once.
    EXPECT_TRUE(h.edit([](Session& x, auto& cx) { return x.settle_launches(Samples{2500}, cx); }));
    EXPECT_EQ(h.read().playback_generation, generation + 1);
    EXPECT_EQ(h.take_log(),
              (std::vector<std::string>{fmt::format("PlaybackChanged({},full)", generation + 1), "notify"}));
    // The start is the queued 2000, not the 2500 at which the call came, so a late settle does not
    // shift where playing began.
    expect_launcher(h.read(), 1, {PlaybackSource::Session, 1, 2000, std::nullopt});
    expect_launcher(h.read(), 2, {PlaybackSource::Session, 0, 2000, std::nullopt});
    EXPECT_TRUE(h.read().undo_stack.empty());
    EXPECT_TRUE(h.read().track(4)->pending_launch.has_value());

    // A queued stop, and a launch into a slot emptied meanwhile, both return to
    // the arrangement; undo never reverts a settled launch.
    h.edit([](Session& x, auto& cx) {
        // The launch has to come before the reset below, because launching an empty slot does
        // nothing. The final settle is at 3000, exactly the queued position, so a launch is due at
        // its own position and not only after it.
        x.launch_slot(2, 0, std::nullopt, 3000, cx);
        x.track_mut(1)->pending_launch = PendingLaunch{std::nullopt, Samples{3000}};
        x.track_mut(2)->pending_launch = PendingLaunch{0, Samples{3000}};
        x.track_mut(2)->slots[0].reset();
        return x.settle_launches(Samples{3000}, cx);
    });
    expect_launcher(h.read(), 1, kArrangement);
    expect_launcher(h.read(), 2, kArrangement);
    h.undo();
    expect_launcher(h.read(), 1, kArrangement);
}

// Dropping queues changes nothing that is playing, so the counter stays put and the log holds a
// notify alone. Queued stops go as well as queued launches, and with no queue at all the call
// returns false and logs nothing.
TEST(LauncherCommands, AbandoningDropsEveryQueueWithoutAnEvent) {
    Session s = launcher_session();
    SessionHarness quiet(s);
    EXPECT_FALSE(quiet.edit([](Session& x, auto& cx) { return x.abandon_launches(cx); }));
    EXPECT_TRUE(quiet.take_log().empty());

    s.track_mut(2)->pending_launch = PendingLaunch{0, Samples{10}};
    s.track_mut(4)->pending_launch = PendingLaunch{std::nullopt, Samples{10}};
    SessionHarness h(s);
    const std::uint64_t generation = h.read().playback_generation;
    EXPECT_TRUE(h.edit([](Session& x, auto& cx) { return x.abandon_launches(cx); }));
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"notify"}));
    EXPECT_EQ(h.read().playback_generation, generation);
    for (TrackId id : {TrackId{1}, TrackId{2}, TrackId{3}, TrackId{4}})
        EXPECT_FALSE(h.read().track(id)->pending_launch.has_value());
}

TEST(LauncherCommands, ScenesAreAddedRemovedAndMoved) {
    Session none = Session::blank(1, "Song");
    SessionHarness first(none);
    const auto added = first.edit([](Session& x, auto& cx) { return x.add_scene(0, cx); });
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(first.read().scenes, (std::vector<Scene>{{"Scene 1", Samples{0}, std::nullopt}}));

    SessionHarness h(rich_session());  // last scene at 96000
    ASSERT_TRUE(h.edit([](Session& x, auto& cx) { return x.add_scene(0, cx); }).has_value());
    // A new scene goes eight bars after the last one: 96000 + 8 * 96000 = 864000. With no scenes
    // yet, as above, it starts at 0.
    EXPECT_EQ(h.read().scenes.back(), (Scene{"Scene 3", Samples{864000}, std::nullopt}));

    ASSERT_TRUE(h.edit([](Session& x, auto& cx) { return x.remove_scene(2, 0, cx); }).has_value());
    EXPECT_FALSE(h.edit([](Session& x, auto& cx) { return x.remove_scene(9, 0, cx); }).has_value());
    h.edit([](Session& x, auto& cx) { x.move_scene_to_playhead(1, 120000, cx); });
    EXPECT_EQ(h.read().scenes[1].start, Samples{120000});
    // The add, the removal and the move make three records; the refused removal of scene 9 adds
    // none.
    EXPECT_EQ(h.read().undo_stack.size(), 3u);
}

TEST(LauncherCommands, SceneQueries) {
    Session s = rich_session();  // Intro at 0, Verse at 96000, three minutes long
    const Key d_minor{Mode::Minor, Tonic{Letter::D, Accidental::Natural}};
    s.scenes[1].key = d_minor;
    // A scene runs up to the start of the next one, and the last runs to the session's length.
    EXPECT_EQ(s.scene_span(0), (std::pair{Samples{0}, Samples{96000}}));
    EXPECT_EQ(s.scene_span(1), (std::pair{Samples{96000}, s.length}));
    EXPECT_FALSE(s.scene_span(2));
    s.length = Samples{10};  // a session shorter than its last scene's start
    // The end is held at the start, giving an empty span instead of one that ends before it
    // begins.
    EXPECT_EQ(s.scene_span(1), (std::pair{Samples{96000}, Samples{96000}}));

    // A scene's start belongs to it and its end does not: 95999 is still Intro, 96000 is already
    // Verse.
    EXPECT_EQ(s.scene_at(Samples{95999}), 0u);
    EXPECT_EQ(s.scene_at(Samples{96000}), 1u);
    EXPECT_EQ(s.key_at(Samples{0}), s.key);
    EXPECT_EQ(s.key_at(Samples{96000}), d_minor);
    // Moving Intro to 50 leaves a gap at the front. Position 49 lies in no scene, and its key
    // falls back to the session's own.
    s.scenes[0].start = Samples{50};
    EXPECT_FALSE(s.scene_at(Samples{49}));
    EXPECT_EQ(s.key_at(Samples{49}), s.key);
    // With an empty list section_index answers 0, so that result does not prove a section exists.
    EXPECT_EQ(launcher::section_index({}, Samples{5}), 0u);
}

// The length is counted in whole bars, rounded down, then doubled, and eight bars wrap to one. For
// example 144000 / 96000 is 1.5, taken as one bar, which becomes two: 192000.
TEST(LauncherCommands, CyclingAClipsLength) {
    // 120 BPM, 4/4, 48000 Hz: one bar is 96000 samples.
    struct Case {
        const char* name;
        std::uint64_t duration;
        std::uint64_t cycled;
    };
    const Case cases[] = {
        {"one bar", 96000, 192000},
        {"between one and two bars counts as one", 144000, 192000},
        {"eight bars", 768000, 96000},
        {"four bars", 384000, 768000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = launcher_session();
        s.track_mut(2)->slots[0]->timeline.duration = Samples{c.duration};
        SessionHarness h(s);
        h.edit([](Session& x, auto& cx) { x.cycle_clip_length(2, 21, 0, cx); });
        EXPECT_EQ(h.read().track(2)->slots[0]->timeline.duration, Samples{c.cycled});
        EXPECT_EQ(h.read().undo_stack.size(), 1u);
    }

    // On a lane the longer clip cuts what it now covers, not itself.
    Session s = launcher_session();
    // Cycling one bar gives 0..192000, which covers all of clip 11 (96000..144000), so that clip
    // is removed, not trimmed.
    s.track_mut(1)->clips[0].timeline.duration = Samples{96000};  // clip 10: 0..96000, clip 11 from 96000
    s.track_mut(1)->clips[0].content =
        MediaClip{1, *StreamSelection::audio(0, ChannelSelection::all()), {0, 96000, std::nullopt}};
    SessionHarness h(s);
    h.edit([](Session& x, auto& cx) { x.cycle_clip_length(1, 10, 0, cx); });
    // Lengthening clip 10 and removing clip 11 share one record, so a single undo covers both.
    ASSERT_EQ(h.read().undo_stack.size(), 1u);
    EXPECT_EQ(h.read().undo_stack.back().description, "Set clip 10 length");
    EXPECT_EQ(h.read().track(1)->clips.size(), 1u);  // clip 11 (96000..144000) covered
    EXPECT_EQ(h.read().track(1)->clips[0].timeline.duration, Samples{192000});
}

TEST(LauncherCommands, NewSlotClipsAndSlotsToTheArrangement) {
    Session s = launcher_session();
    EXPECT_TRUE(s.reduce_op(testing::add_track(6, "Lead Synth", devices::Domain::Events)).has_value());
    EXPECT_TRUE(s.reduce_op(op::AddScene{"Chorus", 2, Samples{192000}, std::nullopt}).has_value());
    // Clip 40 was written straight into its slot with a fixed id, so the counter is set well above
    // the ids in use.
    s.next_id = 1000;
    SessionHarness h(s);
    h.edit([](Session& x, auto& cx) { x.new_clip_in_slot(6, 2, 0, cx); });
    // This refers into the harness's session, so it is read before the next edit changes that
    // session.
    const Clip& made = *h.read().track(6)->slots.at(2);
    // The name is the track's in lower case with an underscore for the space, then the slot
    // counted from one: slot 2 gives 3. The length below is four bars, 4 * 96000 = 384000.
    EXPECT_EQ(made.name, "lead_synth_3");
    EXPECT_EQ(made.timeline, (TimelineSegment{Samples{0}, Samples{384000}}));

    // The slot clip lands at the playhead and overwrites what it covers there.
    h.edit([](Session& x, auto& cx) { x.slot_to_arrangement(1, 1, 24000, cx); });
    EXPECT_EQ(h.read().undo_stack.back().description, "Moved clip 40 to arrangement");
    std::vector<std::pair<ClipId, std::uint64_t>> lane;
    for (const Clip& c : h.read().track(1)->clips) lane.emplace_back(c.id, c.timeline.start.value);
    // Clip 40 lasts 96000 and so covers 24000..120000. Clip 10 keeps its start at 0, while clip
    // 11, which began at 96000, loses its front and now starts at 120000.
    EXPECT_EQ(lane, (std::vector<std::pair<ClipId, std::uint64_t>>{{10, 0}, {40, 24000}, {11, 120000}}));
    EXPECT_FALSE(h.read().track(1)->slots[1].has_value());
    // Moving from an empty slot or a missing track must not add to this count.
    const std::size_t records = h.read().undo_stack.size();
    h.edit([](Session& x, auto& cx) {
        x.slot_to_arrangement(1, 1, 0, cx);  // now empty
        x.slot_to_arrangement(9, 0, 0, cx);
    });
    EXPECT_EQ(h.read().undo_stack.size(), records);
}

}  // namespace
}  // namespace velmora
