/*
 * Checks how clip and marker edits are reduced on a session, first one by one and then as
 * transactions through a harness. The reducer tests hand an edit to a prepared session and compare
 * the description, the resulting clips and the inverse. The transaction tests run edits through
 * SessionHarness, where the event log, the ledger and the undo stack count as well. In both, a
 * refused edit must leave the session as it was. The expected texts depend on the names, ids and
 * lengths that rich_session and two_lanes_with_media set up, so a change to those shows up here.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::check_case;
using testing::check_table;
using testing::event_clip;
using testing::media_clip;
using testing::rich_session;
using testing::same_state;
using testing::SessionHarness;
using Log = std::vector<std::string>;

TEST(ClipReducer, Clips) {
    // The clip is copied out before the temporary session dies. The merge rows need a full clip
    // value, because MergeClips carries the clip that the join should yield.
    Clip clip10 = rich_session().track(1)->clips[0];
    Clip renamed = clip10;
    // Id 11 is one of the two sides named in the merge row that uses this copy, and the merge is
    // still refused: the joined clip has to keep id 10.
    renamed.id = 11;
    // A row pairs an edit with its expected description, or with std::nullopt where the edit must
    // be refused. Rows do not build on one another: several of them bring in id 30 successfully,
    // which a shared session would refuse as taken. The trim rows pin the end of the source:
    // 460000 + 20000 = 480000 is accepted, while 470000 + 20000 = 490000 is refused. Event windows
    // have no such limit. Edits that would change nothing, such as a move to the same start, count
    // as refused.
    check_table(
        rich_session(),
        {
            {"remove", op::RemoveClip{1, 10}, "Removed clip clip 10 from Gtr"},
            {"remove a slot clip", op::RemoveClip{2, 21}, std::nullopt},
            {"remove from a missing track", op::RemoveClip{9, 10}, std::nullopt},
            {"insert past the end", op::InsertClip{media_clip(30, 500000, 100), 1, 100},
             "Restored clip clip 30 to Gtr"},
            {"insert onto a bus", op::InsertClip{media_clip(30, 0, 100), 3, 0}, std::nullopt},
            {"insert events onto audio", op::InsertClip{event_clip(30, 0, 100), 1, 0}, std::nullopt},
            {"insert a taken id", op::InsertClip{media_clip(21, 0, 100), 1, 0}, std::nullopt},
            {"add", op::AddClip{media_clip(30, 96000, 100), 1}, "Added clip clip 30 to Gtr"},
            {"add onto a bus", op::AddClip{media_clip(30, 0, 100), 3}, std::nullopt},
            {"add events onto audio", op::AddClip{event_clip(30, 0, 100), 1}, std::nullopt},
            {"add a picture clip to a picture lane",
             op::AddClip{[] {
                             Clip c = media_clip(30, 0, 100);
                             // The content is swapped for one that selects a picture stream, since
                             // lane 4 takes no sound clip: the row that moves clip 10 there
                             // expects a refusal.
                             c.content = MediaClip{1, StreamSelection::picture(0), {0, 100, std::nullopt}};
                             return c;
                         }(),
                         4},
             "Added clip clip 30 to Film"},
            {"move to the same start", op::MoveClip{10, 1, 1, Samples{0}}, std::nullopt},
            {"move along the track", op::MoveClip{10, 1, 1, Samples{200000}}, "Moved clip clip 10 to Gtr"},
            {"move events onto audio", op::MoveClip{20, 2, 1, Samples{0}}, std::nullopt},
            {"move onto a picture lane", op::MoveClip{10, 1, 4, Samples{0}}, std::nullopt},
            {"move to a missing track", op::MoveClip{10, 1, 9, Samples{0}}, std::nullopt},
            {"rename to blanks", op::SetClipName{" \u00a0 ", 1, 10}, std::nullopt},
            {"rename trimmed", op::SetClipName{" Riff ", 1, 10}, "Renamed clip 10 to Riff on Gtr"},
            {"rename a slot clip", op::SetClipName{"Pad", 2, 21}, "Renamed clip 21 to Pad on Keys"},
            {"rename to the current name", op::SetClipName{"clip 10", 1, 10}, std::nullopt},
            {"trim past the source",
             op::SetClipTrim{SourceSegment{470000, 20000, std::nullopt}, 1, 10, Samples{0}, Samples{20000}},
             std::nullopt},
            {"trim to the source's end",
             op::SetClipTrim{SourceSegment{460000, 20000, std::nullopt}, 1, 10, Samples{0}, Samples{20000}},
             "Trimmed clip 10"},
            {"trim an event window beyond any source",
             op::SetClipTrim{EventSegment{Ticks{0}, Ticks{99999999}, 960}, 2, 20, Samples{0}, Samples{96000}},
             "Trimmed clip 20"},
            {"trim with the window of another content",
             op::SetClipTrim{EventSegment{Ticks{0}, Ticks{960}, 960}, 1, 10, Samples{0}, Samples{100}},
             std::nullopt},
            {"trim to the current values",
             op::SetClipTrim{SourceSegment{0, 48000, std::nullopt}, 1, 10, Samples{0}, Samples{48000}},
             std::nullopt},
            {"split", op::SplitClip{1, 10, Samples{24000}, 30}, "Split clip clip 10 on Gtr"},
            {"split under a taken id", op::SplitClip{1, 10, Samples{24000}, 21}, std::nullopt},
            {"split at the start", op::SplitClip{1, 10, Samples{0}, 30}, std::nullopt},
            {"merge a clip with itself", op::MergeClips{clip10, 1, 10, 10}, std::nullopt},
            {"merge under another id", op::MergeClips{renamed, 1, 10, 11}, std::nullopt},
            {"merge a missing clip", op::MergeClips{clip10, 1, 10, 99}, std::nullopt},
        });
}

// InsertClip places a clip by index, while AddClip and MoveClip place it by its start, so the
// three cases expect different positions.
TEST(ClipReducer, Placement) {
    // Index 100 lies far beyond the two clips on the track and is cut down to the end of the list.
    // The new clip starts at 0, so finding it last proves that the index decided its place and not
    // its start.
    const auto appended =
        check_case(rich_session(), {"insert past the end", op::InsertClip{media_clip(30, 0, 1), 1, 100},
                                    "Restored clip clip 30 to Gtr"});
    ASSERT_TRUE(appended.has_value());
    EXPECT_EQ(appended->track(1)->clips.back().id, 30u);  // not re-sorted

    // The new clip lands at index 2, behind both clips already there: at equal starts the newcomer
    // goes last. The reducer by itself accepts this.
    const auto added = check_case(
        rich_session(),
        {"add at an equal start", op::AddClip{media_clip(30, 96000, 1), 1}, "Added clip clip 30 to Gtr"});
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->track(1)->clips[2].id, 30u);

    // Clip 10 starts at 0 and moves to 200000, past clip 11, so it must change from index 0 to
    // index 1. Its duration of 48000 stays the same.
    const auto moved = check_case(
        rich_session(), {"move along", op::MoveClip{10, 1, 1, Samples{200000}}, "Moved clip clip 10 to Gtr"});
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->track(1)->clips[1].id, 10u);
    EXPECT_EQ(moved->track(1)->clips[1].timeline, (TimelineSegment{Samples{200000}, Samples{48000}}));
}

// A split followed by its inverse must give back the same session. The inverse of that merge must
// in turn be the first split, new id 30 included, so that a redo brings back the same ids.
TEST(ClipReducer, SplitAndMergeRestoreTheClip) {
    Session s = rich_session();
    // reduce_op changes the session in place, so the state to compare with has to be copied first.
    const Session before = s;
    const auto split = s.reduce_op(op::SplitClip{1, 10, Samples{12000}, 30});
    ASSERT_TRUE(split.has_value());
    ASSERT_EQ(s.track(1)->clips.size(), 3u);
    // The left part keeps id 10 and is cut from 48000 to 12000 samples. The right part takes the
    // id given in the edit and sits directly behind it, ahead of clip 11.
    EXPECT_EQ(s.track(1)->clips[0].timeline.duration, Samples{12000});
    EXPECT_EQ(s.track(1)->clips[1].id, 30u);
    const auto merged = testing::reduce_inverse(s, split->inverse);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->description, "Rejoined clip clip 10 on Gtr");
    EXPECT_EQ(merged->inverse, SessionOp(op::SplitClip{1, 10, Samples{12000}, 30}));
    EXPECT_TRUE(same_state(s, before));
}

// With one id for both sides the two searches find the same clip, and removing
// "the larger, then the smaller" position would take the clip after it.
TEST(ClipReducer, MergeWithEqualIdsLeavesTheNextClipAlone) {
    Session s = rich_session();
    const Session before = s;
    // The clip handed in is the track's own clip 10, so nothing but the repeated id is left as a
    // ground for the refusal.
    EXPECT_FALSE(s.reduce_op(op::MergeClips{s.track(1)->clips[0], 1, 10, 10}).has_value());
    EXPECT_TRUE(same_state(s, before));
    ASSERT_EQ(s.track(1)->clips.size(), 2u);
    EXPECT_EQ(s.track(1)->clips[1].id, 11u);
}

TEST(ClipReducer, Markers) {
    Session two = rich_session();
    // Together with the marker that rich_session already has at 1000, three entries now carry the
    // text "Chorus". One removal may take a single entry, so the comment at 0 and one marker at
    // 1000 have to remain.
    two.insert_ledger(1000, LedgerKind::Marker, "Chorus");
    two.insert_ledger(0, LedgerKind::Comment, "Chorus");
    const auto removed =
        check_case(two, {"remove the first of two", op::RemoveMarker{"Chorus", 1000}, "Removed Chorus"});
    ASSERT_TRUE(removed.has_value());
    ASSERT_EQ(removed->ledger.size(), 2u);
    EXPECT_EQ(removed->ledger[1], (LedgerEntry{1000, LedgerKind::Marker, "you", "Chorus"}));

    check_table(rich_session(),
                {
                    {"add", op::AddMarker{"Verse", 500}, "Dropped Verse"},
                    {"add where one is", op::AddMarker{"Chorus", 1000}, "Dropped Chorus"},
                    {"remove", op::RemoveMarker{"Chorus", 1000}, "Removed Chorus"},
                    {"remove at another position", op::RemoveMarker{"Chorus", 999}, std::nullopt},
                    {"remove another text", op::RemoveMarker{"Bridge", 1000}, std::nullopt},
                });

    // The marker is itself the ledger entry: no revision entry with it.
    Session s = rich_session();
    const auto added = s.reduce_op(op::AddMarker{"Verse", 500});
    ASSERT_TRUE(added.has_value());
    EXPECT_FALSE(added->revision);
}

// Builds two lanes with two clips of 100 samples each, separated by a gap. Track 1 holds clip 10
// at 0 to 100 and clip 11 at 200 to 300; track 2 holds clips 20 and 21 at the same places.
Session two_lanes_with_media() {
    Session s = Session::blank(1, "Song");
    for (TrackId t : {TrackId{1}, TrackId{2}}) {
        Track track = testing::lane(t, fmt::format("T{}", t));
        track.clips = {media_clip(t * 10, 0, 100), media_clip(t * 10 + 1, 200, 100)};
        s.tracks.emplace(t, track);
        // The map holds the tracks and this list their order, so a new track has to be entered in
        // both.
        s.track_order.push_back(t);
    }
    return s;
}

TEST(ClipTransactions, WaveformImpactOfRemovals) {
    {
        SessionHarness h(two_lanes_with_media());
        ASSERT_TRUE(h.group({op::RemoveClip{1, 10}, op::RemoveClip{1, 11}}, "Cut"));
        // The removals are logged one by one in the order of the group, but the ledger, playback,
        // landing and notify events come once for the whole group.
        EXPECT_EQ(h.log, (Log{"ClipRemoved(1,10)", "ClipRemoved(1,11)", "LedgerChanged",
                              "PlaybackChanged(1,full)", "Landed(OneTrack(1),1)", "notify"}));
    }
    {
        SessionHarness h(two_lanes_with_media());
        ASSERT_TRUE(h.group({op::RemoveClip{1, 10}, op::RemoveClip{2, 20}}, "Cut"));
        // The log has the same shape as above up to index 4, where the landing is reported. With
        // clips removed from two tracks, the impact widens from OneTrack(1) to Everything.
        EXPECT_EQ(h.log.at(4), "Landed(Everything,1)");
    }
    {
        const Session initial = two_lanes_with_media();
        SessionHarness h(initial);
        // The second removal fails because the first has already taken clip 10. The group then
        // fails as a whole: the first removal is rolled back, and neither an event nor an undo
        // record is left.
        EXPECT_FALSE(h.group({op::RemoveClip{1, 10}, op::RemoveClip{1, 10}}, "Cut"));
        EXPECT_TRUE(h.log.empty());
        EXPECT_TRUE(same_state(h.read(), initial));
        EXPECT_TRUE(h.read().undo_stack.empty());
    }
}

TEST(ClipTransactions, ABatchLeavingOverlappingClipsIsRolledBack) {
    const Session initial = two_lanes_with_media();
    SessionHarness h(initial);
    // Clip 11 would run from 50 to 150 and so cover the second half of clip 10, which ends at 100.
    const auto refused = h.apply(op::MoveClip{11, 1, 1, Samples{50}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason(), "MoveClip was refused or would change nothing");
    EXPECT_TRUE(same_state(h.read(), initial));
    EXPECT_TRUE(h.log.empty());
}

TEST(ClipTransactions, UndoingAMarkerRemovesItAndWritesTheEntry) {
    SessionHarness h(Session::blank(1, "Song"));
    // The last argument is the time of the edit. The marker is stored at its own position 500, not
    // at that time, while the entry written by the undo below takes the undo's time, 700.
    ASSERT_TRUE(h.apply(op::AddMarker{"Verse", 500}, 0));
    EXPECT_EQ(h.read().ledger, (std::vector<LedgerEntry>{{500, LedgerKind::Marker, "you", "Verse"}}));
    EXPECT_EQ(h.take_log(), (Log{"LedgerChanged", "notify"}));
    h.undo(700);
    EXPECT_EQ(h.read().ledger,
              (std::vector<LedgerEntry>{{700, LedgerKind::Revision, "you", "Undo: Dropped Verse"}}));
    // The undo is told apart from the first edit by its HistoryStep event, which comes between the
    // ledger event and the notify.
    EXPECT_EQ(h.take_log(), (Log{"LedgerChanged", "HistoryStep(0,undo)", "notify"}));
}

}  // namespace
}  // namespace velmora
