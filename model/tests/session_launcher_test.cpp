/*
 * Drives the session's reducer with scene, clip slot and launcher ops and checks what each one
 * reports. A row pairs an op with the label it should give, or with std::nullopt when the op must
 * be refused. The shared checker hands back the resulting session, so a test can look deeper than
 * the label. Rows of a table start from the same session and do not see each other's edits. Where
 * one op must build on another, the test calls reduce_op on its own session, which changes it in
 * place.
 */
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace session_launcher_test {
namespace {

using testing::check_case;
using testing::check_table;
using testing::event_clip;
using testing::media_clip;
using testing::ReducerCase;
using testing::rich_session;
using testing::same_state;
using track::PlaybackSource;

const Key kBbMinor{Mode::Minor, Tonic{Letter::B, Accidental::Flat}};

// Builds one track's launcher state for the list ops. An absent `since` leaves playing_since
// unset, which differs from a start at sample 0. The arguments run track, source, slot, start,
// while op::SetLauncher takes slot, start, track, source.
LauncherEntry entry(TrackId track, PlaybackSource source, std::optional<std::uint64_t> playing,
                    std::optional<std::uint64_t> since, std::optional<PendingLaunch> pending = std::nullopt) {
    LauncherEntry e;
    e.track = track;
    e.source = source;
    e.playing = playing;
    if (since) e.playing_since = Samples{*since};
    e.pending = pending;
    return e;
}

// With no slot this is a queued stop at sample `at`; with a slot it is a queued launch of that
// slot.
PendingLaunch launch(std::optional<std::uint64_t> slot, std::uint64_t at) { return {slot, Samples{at}}; }

TEST(LauncherReducer, Scenes) {
    // The fixture's scenes have no key, and clearing a key that is not there is refused (see the
    // table below), so this row needs a session where one was set first.
    Session with_key = rich_session();
    with_key.scenes[0].key = kBbMinor;
    check_case(with_key,
               {"clear a scene's key", op::SetSceneKey{0, std::nullopt}, "Intro follows the project's key"});

    // The fixture has Intro at 0 and Verse at 96000. Starts must stay in order by index, ties
    // allowed: a scene put in at index 1 may start at 96000 but not at 96001, and one at index 2
    // may not start at 50. An index past the end, such as 100, is taken as the end for an add but
    // refused for the other ops. Names are trimmed before they are compared, so "Verse " changes
    // nothing and is refused, and a blank name for index 1 becomes "Scene 2".
    check_table(
        rich_session(),
        {
            {"add past the end appends", op::AddScene{"Bridge", 100, Samples{200000}, std::nullopt},
             "Added scene Bridge"},
            {"add before the preceding start", op::AddScene{"Early", 2, Samples{50}, std::nullopt},
             std::nullopt},
            {"add after the following start", op::AddScene{"Late", 1, Samples{96001}, std::nullopt},
             std::nullopt},
            {"add at a neighbour's start", op::AddScene{"Same", 1, Samples{96000}, kBbMinor},
             "Added scene Same"},
            {"add first", op::AddScene{"First", 0, Samples{0}, std::nullopt}, "Added scene First"},
            {"remove a scene holding a clip", op::RemoveScene{0}, std::nullopt},
            {"remove an empty scene", op::RemoveScene{1}, "Removed scene Verse"},
            {"remove past the end", op::RemoveScene{2}, std::nullopt},
            {"move to its own start", op::SetSceneStart{0, Samples{0}}, std::nullopt},
            {"move onto another scene's start", op::SetSceneStart{0, Samples{96000}}, "Moved scene Intro"},
            {"move a missing scene", op::SetSceneStart{2, Samples{5}}, std::nullopt},
            {"rename to blanks", op::SetSceneName{" \t ", 1}, "Renamed scene to Scene 2"},
            {"rename trimmed", op::SetSceneName{" Chorus ", 0}, "Renamed scene to Chorus"},
            {"rename to the current name", op::SetSceneName{"Verse ", 1}, std::nullopt},
            {"rename a missing scene", op::SetSceneName{"X", 2}, std::nullopt},
            {"key on a scene without one", op::SetSceneKey{0, kBbMinor}, "Set Intro to B♭ minor"},
            {"no key on a scene without one", op::SetSceneKey{0, std::nullopt}, std::nullopt},
            {"key of a missing scene", op::SetSceneKey{2, kBbMinor}, std::nullopt},
        });
}

// A track refers to scenes by index in three places: its slot list, its playing slot and its
// pending launch. Each scene edit has to shift the three together, or the track would play or
// queue another scene's clip.
TEST(LauncherReducer, SceneEditsKeepSlotsAndLaunchStateAligned) {
    Session s = rich_session();
    Track& keys = *s.track_mut(2);
    keys.slots[0].reset();
    // Clip 21 sits in slot 0 of the fixture. Putting the same id in slot 1 after slot 0 was
    // emptied keeps the id unique and leaves Intro empty, so that it can be removed below.
    keys.slots[1] = event_clip(21, 0, 96000);
    keys.playing_slot = 1;
    keys.source = PlaybackSource::Session;
    keys.pending_launch = launch(1, 500);
    s.track_mut(4)->slots.clear();  // a list shorter than the scene list

    // Adding a scene before the playing slot shifts it; a short list gets its
    // empty slot at its end.
    const auto added =
        check_case(s, {"add before", op::AddScene{"Pre", 0, Samples{0}, std::nullopt}, "Added scene Pre"});
    ASSERT_TRUE(added.has_value());
    // Pre goes in at index 0, so index 1 becomes 2 for both the playing slot and the queued
    // launch. Track 4 had no slots and now has one.
    EXPECT_EQ(added->track(2)->playing_slot, 2u);
    EXPECT_EQ(added->track(2)->pending_launch->slot, 2u);
    EXPECT_EQ(added->track(4)->slots.size(), 1u);

    // Removing an empty scene before the playing slot lowers it. Undo gives the
    // short list an empty slot it did not have: not exact there.
    const auto removed = check_case(s, {"remove before", op::RemoveScene{0}, "Removed scene Intro", false});
    // The row left `s` as it was: index 0 is still Intro here, although Pre was added in front of
    // it above. The false in the row says that undo is not expected to restore the session
    // exactly.
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->track(2)->playing_slot, 0u);
    EXPECT_EQ(removed->track(2)->pending_launch->slot, 0u);
    // Clip 21 was in slot 1 and must now be found at 0, the index the playing slot was lowered to.
    ASSERT_TRUE(removed->track(2)->slots[0].has_value());
    EXPECT_EQ(removed->track(2)->slots[0]->id, 21u);

    // Removing the playing scene stops it, and a launch queued there becomes a stop.
    s.track_mut(2)->slots[1].reset();
    // A scene that holds a clip cannot be removed, so slot 1 was emptied first. The playing slot
    // and the queued launch still say 1, which is the state under test.
    Session playing_gone = s;
    ASSERT_TRUE(playing_gone.reduce_op(op::RemoveScene{1}).has_value());
    EXPECT_EQ(playing_gone.track(2)->playing_slot, std::nullopt);
    // The queued launch loses its slot but keeps its time, 500, so the stop happens when the
    // launch would have.
    EXPECT_EQ(playing_gone.track(2)->pending_launch, launch(std::nullopt, 500));

    // A moved scene carries every track's slot with it.
    const auto moved =
        check_case(rich_session(), {"move", op::SetSceneStart{0, Samples{200000}}, "Moved scene Intro"});
    // Moving Intro from 0 to 200000 takes it past Verse at 96000, so it goes from index 0 to index
    // 1 and clip 21 must follow from slot 0 to slot 1.
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->scenes[1].name, "Intro");
    EXPECT_FALSE(moved->track(2)->slots[0].has_value());
    EXPECT_EQ(moved->track(2)->slots[1]->id, 21u);
}

// The ops are filled by position. MoveSlotToSlot takes clip, from track, from slot, to track, to
// slot; MoveClipToSlot takes clip, from track, to track, slot; MoveSlotToArrangement takes from
// track, from slot, to track, start. A swapped pair of numbers still compiles and usually turns a
// row into a refusal.
TEST(LauncherReducer, Slots) {
    // Slot 1 of Keys is empty in the fixture, so a second clip is needed to make the target
    // occupied.
    Session occupied = rich_session();
    occupied.track_mut(2)->slots[1] = event_clip(22, 0, 100);
    check_case(occupied, {"into an occupied slot", op::MoveSlotToSlot{21, 2, 0, 2, 1}, std::nullopt});

    // Slot 1 is a valid scene index but lies past the end of this track's emptied list. It counts
    // as an empty slot and the clear is refused.
    Session short_list = rich_session();
    short_list.track_mut(4)->slots.clear();
    check_case(short_list, {"clear past the end of the list", op::ClearSlot{4, 1}, std::nullopt});

    // A clip's id must be free in the arrangement and in the slots alike: 20 is taken by an
    // arranged clip and 21 by a slot clip, and both are refused for an add. The target track must
    // be of the clip's domain and not a bus, and the slot must be empty and below the scene count
    // of 2. Naming clip 99 for a slot that holds 21 is refused, so an op built from an outdated
    // view does not move the wrong clip. A length must be above 0 and differ from the current one,
    // 48000 for clip 10.
    check_table(
        rich_session(),
        {
            {"slot to slot", op::MoveSlotToSlot{21, 2, 0, 2, 1}, "Moved clip 21 to Keys · Verse"},
            {"slot to itself", op::MoveSlotToSlot{21, 2, 0, 2, 0}, std::nullopt},
            {"slot onto a bus", op::MoveSlotToSlot{21, 2, 0, 3, 1}, std::nullopt},
            {"slot onto a lane of another domain", op::MoveSlotToSlot{21, 2, 0, 1, 1}, std::nullopt},
            {"slot of another clip", op::MoveSlotToSlot{99, 2, 0, 2, 1}, std::nullopt},
            {"slot past the scenes", op::MoveSlotToSlot{21, 2, 0, 2, 2}, std::nullopt},
            {"arrangement to slot", op::MoveClipToSlot{10, 1, 1, 1}, "Moved clip 10 to Gtr · Verse"},
            {"arrangement to a lane of another domain", op::MoveClipToSlot{10, 1, 2, 1}, std::nullopt},
            {"arrangement to a slot past the scenes", op::MoveClipToSlot{10, 1, 1, 2}, std::nullopt},
            {"missing arrangement clip", op::MoveClipToSlot{21, 2, 2, 1}, std::nullopt},
            {"arrangement to an occupied slot", op::MoveClipToSlot{20, 2, 2, 0}, std::nullopt},
            {"slot to arrangement", op::MoveSlotToArrangement{2, 0, 2, Samples{0}}, "Moved clip 21 to Keys"},
            {"empty slot to arrangement", op::MoveSlotToArrangement{2, 1, 2, Samples{0}}, std::nullopt},
            {"slot to a picture lane", op::MoveSlotToArrangement{2, 0, 4, Samples{0}}, std::nullopt},
            {"add to a slot", op::AddClipToSlot{event_clip(30, 0, 100), 2, 1},
             "Added clip 30 to Keys · Verse"},
            {"add an id in the arrangement", op::AddClipToSlot{event_clip(20, 0, 100), 2, 1}, std::nullopt},
            {"add an id in a slot", op::AddClipToSlot{media_clip(21, 0, 100), 1, 1}, std::nullopt},
            {"add of another domain", op::AddClipToSlot{media_clip(30, 0, 100), 2, 1}, std::nullopt},
            {"add to an occupied slot", op::AddClipToSlot{event_clip(30, 0, 100), 2, 0}, std::nullopt},
            {"add to a bus", op::AddClipToSlot{media_clip(30, 0, 100), 3, 1}, std::nullopt},
            {"add to a missing track", op::AddClipToSlot{event_clip(30, 0, 100), 9, 1}, std::nullopt},
            {"add past the scenes", op::AddClipToSlot{event_clip(30, 0, 100), 2, 2}, std::nullopt},
            {"clear", op::ClearSlot{2, 0}, "Cleared clip 21 from Keys · Intro"},
            {"clear an empty slot", op::ClearSlot{2, 1}, std::nullopt},
            {"clear past the scenes", op::ClearSlot{2, 2}, std::nullopt},
            {"length of a slot clip", op::SetClipLength{2, 21, Samples{48000}}, "Set clip 21 length on Keys"},
            {"length of an arranged clip", op::SetClipLength{1, 10, Samples{24000}},
             "Set clip 10 length on Gtr"},
            {"length 0", op::SetClipLength{1, 10, Samples{0}}, std::nullopt},
            {"the current length", op::SetClipLength{1, 10, Samples{48000}}, std::nullopt},
            {"length of a missing clip", op::SetClipLength{1, 99, Samples{5}}, std::nullopt},
        });
}

TEST(LauncherReducer, SlotPlacementAndTheStoppedTrack) {
    // The arrangement clip goes after every clip starting at or before its start.
    const auto placed = check_case(
        rich_session(),
        {"slot to arrangement", op::MoveSlotToArrangement{2, 0, 2, Samples{0}}, "Moved clip 21 to Keys"});
    ASSERT_TRUE(placed.has_value());
    // Keys already has clip 20 starting at 0. Clip 21 placed at 0 ties with it and so comes
    // second, at index 1.
    ASSERT_EQ(placed->track(2)->clips.size(), 2u);
    EXPECT_EQ(placed->track(2)->clips[1].id, 21u);

    // A clip sent to a slot and back lands at its earlier start.
    Session s = rich_session();
    // These two calls work on the same `s`, so the second op finds clip 11 in slot 1 of track 1,
    // where the first one left it.
    ASSERT_TRUE(s.reduce_op(op::MoveClipToSlot{11, 1, 1, 1}).has_value());
    // The start has to be given again because this op places the clip wherever it is told. 96000
    // is where clip 11 begins in the fixture, so the round trip can be compared with a fresh
    // session.
    const auto back = s.reduce_op(op::MoveSlotToArrangement{1, 1, 1, Samples{96000}});
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(same_state(s, rich_session()));

    // Moving or clearing the playing slot stops the track; undo puts the clip
    // back and leaves the track stopped.
    Session playing = rich_session();
    Track& keys = *playing.track_mut(2);
    // Slot, start and source together make the track count as playing from its launcher. The loop
    // checks that each of the three is put back.
    keys.playing_slot = 0;
    keys.playing_since = Samples{10};
    keys.source = PlaybackSource::Session;
    // Both ops take clip 21 out of slot 0 of Keys, the playing slot, one by moving it to slot 1
    // and the other by clearing it.
    for (const SessionOp& o :
         {SessionOp(op::MoveSlotToSlot{21, 2, 0, 2, 1}), SessionOp(op::ClearSlot{2, 0})}) {
        // A fresh copy for each op, since the first op and its undo leave the track stopped and
        // the second must meet a playing one.
        Session t = playing;
        const auto applied = t.reduce_op(o);
        ASSERT_TRUE(applied.has_value()) << o.kind();
        EXPECT_EQ(t.track(2)->playing_slot, std::nullopt);
        EXPECT_EQ(t.track(2)->playing_since, std::nullopt);
        // A stop caused by losing the clip hands the track back to its arrangement. An explicit
        // stop differs: it is set with the Session source and no slot.
        EXPECT_EQ(t.track(2)->source, PlaybackSource::Arrangement);
        ASSERT_TRUE(testing::reduce_inverse(t, applied->inverse).has_value());
        // Slot 0 is right for both inverses: one moves the clip back from slot 1, the other puts
        // the cleared clip back.
        EXPECT_TRUE(t.track(2)->slots[0].has_value());
        EXPECT_EQ(t.track(2)->playing_slot, std::nullopt);
    }
}

TEST(LauncherReducer, LauncherStates) {
    // A track that is really playing slot 0, so that the stop has something to end. The table
    // below sends the same op to a track that plays its arrangement, and the label is the same.
    Session launched = rich_session();
    launched.track_mut(2)->source = PlaybackSource::Session;
    launched.track_mut(2)->playing_slot = 0;
    check_table(launched, {{"stop", op::SetLauncher{std::nullopt, std::nullopt, 2, PlaybackSource::Session},
                            "Stopped Keys"}});

    // Apart from the pending stop, these values equal track 1's state in the fixture, so the
    // queued stop is the sole change.
    const auto queued_stop =
        entry(1, PlaybackSource::Arrangement, std::nullopt, std::nullopt, launch(std::nullopt, 100));
    // Launching needs the Session source and a filled slot. A state equal to the current one is
    // refused, but returning to the arrangement at sample 7 is accepted for a track already there,
    // because its start changes. In a list one bad entry refuses the whole op: the entry for track
    // 2 launches Intro by itself, yet fails beside missing track 9. The single op names a slot by
    // number, slot 0 being "scene 1", while the list ops use the scene's name.
    check_table(
        rich_session(),
        {
            {"launch", op::SetLauncher{0, Samples{5}, 2, PlaybackSource::Session}, "Launched Keys · scene 1"},
            {"launch with the arrangement source",
             op::SetLauncher{0, Samples{5}, 2, PlaybackSource::Arrangement}, std::nullopt},
            {"launch an empty slot", op::SetLauncher{1, Samples{5}, 2, PlaybackSource::Session},
             std::nullopt},
            {"session source without a slot",
             op::SetLauncher{std::nullopt, std::nullopt, 2, PlaybackSource::Session}, "Stopped Keys"},
            {"return to the arrangement",
             op::SetLauncher{std::nullopt, Samples{7}, 2, PlaybackSource::Arrangement},
             "Returned Keys to the arrangement"},
            {"the current state", op::SetLauncher{std::nullopt, std::nullopt, 2, PlaybackSource::Arrangement},
             std::nullopt},
            {"a missing track", op::SetLauncher{std::nullopt, Samples{7}, 9, PlaybackSource::Arrangement},
             std::nullopt},
            {"launch a scene", op::SetLaunchers{{entry(2, PlaybackSource::Session, 0, 5)}}, "Launched Intro"},
            {"return two tracks",
             op::SetLaunchers{{entry(1, PlaybackSource::Arrangement, std::nullopt, 9),
                               entry(2, PlaybackSource::Arrangement, std::nullopt, 9)}},
             "Returned 2 tracks to the arrangement"},
            {"an empty list", op::SetLaunchers{}, std::nullopt},
            {"states as they are",
             op::SetLaunchers{{entry(1, PlaybackSource::Arrangement, std::nullopt, std::nullopt)}},
             std::nullopt},
            {"a missing track in the list",
             op::SetLaunchers{
                 {entry(2, PlaybackSource::Session, 0, 5), entry(9, PlaybackSource::Session, 0, 5)}},
             std::nullopt},
            {"an empty slot in the list", op::SetLaunchers{{entry(1, PlaybackSource::Session, 0, 5)}},
             std::nullopt},
            {"queue a scene",
             op::QueueLaunchers{
                 {entry(2, PlaybackSource::Arrangement, std::nullopt, std::nullopt, launch(0, 100))}},
             "Queued Intro"},
            {"queue one stop", op::QueueLaunchers{{queued_stop}}, "Queued 1 track to stop"},
            {"queue two stops",
             op::QueueLaunchers{{queued_stop, entry(2, PlaybackSource::Arrangement, std::nullopt,
                                                    std::nullopt, launch(std::nullopt, 100))}},
             "Queued 2 tracks to stop"},
            {"queue an empty slot",
             op::QueueLaunchers{
                 {entry(1, PlaybackSource::Arrangement, std::nullopt, std::nullopt, launch(0, 100))}},
             std::nullopt},
            {"queue the states as they are",
             op::QueueLaunchers{{entry(1, PlaybackSource::Arrangement, std::nullopt, std::nullopt)}},
             std::nullopt},
            {"queue an empty list", op::QueueLaunchers{}, std::nullopt},
        });
}

// A list naming one track twice is refused: undoing it in the same order would
// leave the track in its second state rather than its first.
TEST(LauncherReducer, ListsNamingATrackTwiceAreRefused) {
    // Each entry names an existing track and, where it names a slot, a filled one, so the repeated
    // track 2 is what gets both lists refused.
    check_table(rich_session(),
                {
                    {"queue twice",
                     op::QueueLaunchers{
                         {entry(2, PlaybackSource::Arrangement, std::nullopt, std::nullopt,
                                launch(std::nullopt, 100)),
                          entry(2, PlaybackSource::Arrangement, std::nullopt, std::nullopt, launch(0, 200))}},
                     std::nullopt},
                    {"set twice",
                     op::SetLaunchers{{entry(2, PlaybackSource::Session, 0, 5),
                                       entry(2, PlaybackSource::Arrangement, std::nullopt, 6)}},
                     std::nullopt},
                });
}

TEST(LauncherReducer, SceneNamesFallBackToTheirNumber) {
    // A launch of a scene index past the list is named by its number.
    Session s = rich_session();
    // The fixture has two scenes, so index 3 has no scene to take a name from. The slot list has
    // to grow to four, and slot 3 has to hold a clip, because launching an empty slot is refused
    // before a label matters.
    s.track_mut(2)->slots.resize(4);
    s.track_mut(2)->slots[3] = event_clip(40, 0, 100);
    check_case(s, {"a slot past the scenes", op::SetLaunchers{{entry(2, PlaybackSource::Session, 3, 5)}},
                   "Launched scene 4"});
    // The label here comes from the slot in the pending launch, index 3 and so number 4, since the
    // entry has no playing slot.
    check_case(s, {"queued past the scenes",
                   op::QueueLaunchers{
                       {entry(2, PlaybackSource::Arrangement, std::nullopt, std::nullopt, launch(3, 9))}},
                   "Queued scene 4"});
}

}  // namespace
}  // namespace session_launcher_test
}  // namespace velmora
