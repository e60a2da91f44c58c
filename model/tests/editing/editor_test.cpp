/*
 * Drives an editor over a real session and checks two things after each step: its state, and how
 * many notifications the step caused. Changes made within one run are reported together as one
 * notification, so a test uses separate runs where steps must be counted apart. User actions go to
 * the editor through run; apply, undo and redo change the session, and the editor has to react by
 * itself. Some tests write the editor's fields directly to reach states such as a stale focus or
 * anchor. The last part covers the viewport and the time under the pointer.
 */
#include "model/editing/editor.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/tests/editing/editor_rig.hpp"

namespace velmora::editing {
namespace editor_test {
namespace {

using testing::EditorRig;
using velmora::testing::add_track;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;
using Cx = gui::Context<Editor>;

// Tracks 1..3 in order; track 1 holds clips 10 and 11, track 2 holds clip 20.
Session three_tracks() {
    return SessionBuilder()
        .lane(1, "A")
        .lane(2, "B")
        .lane(3, "C")
        .clip(1, audio_clip(10, 0, 100))
        .clip(1, audio_clip(11, 200, 100))
        .clip(2, audio_clip(20, 0, 100))
        .build();
}

TEST(EditorState, StartsFreshFromTheSession) {
    Session empty = Session::blank(1, "Song");
    // A session without length still gives a span of 1, so the viewport is never zero samples wide
    // here.
    empty.length = Samples{0};
    EditorRig rig(std::move(empty));
    const Editor& e = rig.ed();
    EXPECT_EQ(e.viewport.span, 1u);
    EXPECT_EQ(e.viewport.rate, 48000u);
    EXPECT_TRUE(e.selection.is_none());
    EXPECT_TRUE(e.snap.on && e.snap.clip_edges && e.snap.structure && e.snap.cursor);
    EXPECT_EQ(e.snap.grid, Grid::Auto);
    EXPECT_EQ(e.snap.mode, SnapMode::Landing);
    EXPECT_EQ(e.clock, Clock::Bars);
    EXPECT_EQ(e.tool, Tool::Pointer);
}

TEST(EditorState, ToolsClockAndSnapNotifyAsTheyShould) {
    EditorRig rig(three_tracks());
    struct Case {
        const char* what;
        void (*op)(Editor&, Cx&);
        int notes;
    };
    // All cases run on one rig, and each starts from the state the one before left. Their order is
    // therefore part of the test: leaving the blade works only because the case above switched it
    // on.
    const Case cases[] = {
        {"leave with the pointer", [](Editor& e, Cx& cx) { EXPECT_FALSE(e.leave_tool(cx)); }, 0},
        {"blade", [](Editor& e, Cx& cx) { e.toggle_blade(cx); }, 1},
        {"leave the blade", [](Editor& e, Cx& cx) { EXPECT_TRUE(e.leave_tool(cx)); }, 1},
        {"range tool twice",
         [](Editor& e, Cx& cx) {
             e.toggle_range_tool(cx);
             // The tool ends where it began, yet the run still notifies: what counts is that
             // changes were made, not whether the final state differs.
             EXPECT_EQ(e.tool, Tool::Range);
             e.toggle_range_tool(cx);
             EXPECT_EQ(e.tool, Tool::Pointer);
         },
         1},
        {"same clock", [](Editor& e, Cx& cx) { e.set_clock(Clock::Bars, cx); }, 0},
        {"cycle clock four times",
         [](Editor& e, Cx& cx) {
             // Four steps visit each clock once and come back to bars.
             for (int i = 0; i < 4; ++i) e.cycle_clock(cx);
             EXPECT_EQ(e.clock, Clock::Bars);
         },
         1},
        {"same snap mode", [](Editor& e, Cx& cx) { e.set_snap_mode(SnapMode::Landing, cx); }, 0},
        {"snap off, then the same grid switches it on",
         [](Editor& e, Cx& cx) {
             e.toggle_snap(cx);
             // Choosing a grid also switches snapping on. With snapping off, even the current grid
             // is a change; with it on, the same call does nothing, as the next case shows.
             e.set_snap_grid(Grid::Auto, cx);
             EXPECT_TRUE(e.snap.on);
         },
         1},
        {"same grid while on", [](Editor& e, Cx& cx) { e.set_snap_grid(Grid::Auto, cx); }, 0},
        {"cycle from seconds lands on no grid and switches on",
         [](Editor& e, Cx& cx) {
             e.set_snap_grid(Grid::Seconds, cx);
             e.toggle_snap(cx);
             // The cycle goes from seconds to no grid. Like a direct choice it switches snapping
             // on, although the grid it lands on is none.
             e.cycle_snap_grid(cx);
             EXPECT_EQ(e.snap.grid, Grid::NoGrid);
             EXPECT_TRUE(e.snap.on);
         },
         1},
        {"magnet 7 flips the third",
         [](Editor& e, Cx& cx) {
             // A number past the end takes the last magnet. It does not wrap round, as 7 % 3 is 1
             // and would not lead to the cursor.
             e.toggle_snap_magnet(7, cx);
             EXPECT_FALSE(e.snap.cursor);
             EXPECT_TRUE(e.snap.clip_edges && e.snap.structure);
         },
         1},
        {"cycle snap mode keeps snapping off",
         [](Editor& e, Cx& cx) {
             e.toggle_snap(cx);
             e.cycle_snap_mode(cx);
             // Unlike choosing a grid, changing the mode does not switch snapping on.
             EXPECT_EQ(e.snap.mode, SnapMode::Travel);
             EXPECT_FALSE(e.snap.on);
         },
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.run(c.op), c.notes) << c.what;
}

TEST(EditorState, DrawnNoteLengthConvertsAndSaturates) {
    EditorRig rig(three_tracks());
    // Nothing has been drawn yet, so the first argument is the fallback. It is raised to at least
    // 1, so a note never gets length zero.
    EXPECT_EQ(rig.ed().drawn_note_length(0, 960), 1u);
    EXPECT_EQ(rig.ed().drawn_note_length(240, 960), 240u);
    // A length with a resolution of zero cannot be converted later, so it is not stored and
    // nothing is notified.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.remember_drawn_note_length(961, 0, cx); }), 0);
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.remember_drawn_note_length(961, 960, cx); }), 1);
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.remember_drawn_note_length(961, 960, cx); }), 0);
    // The stored length is rescaled to the resolution asked for and rounded: 961 * 480 / 960 is
    // 480.5, which gives 481. Cutting off the fraction would give 480.
    EXPECT_EQ(rig.ed().drawn_note_length(7, 480), 481u);
    // With no resolution to convert to, the fallback is returned even though a length is stored.
    EXPECT_EQ(rig.ed().drawn_note_length(7, 0), 7u);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Read at 960, this length would have to be multiplied by 960, far beyond 64 bits. The result
    // must stop at the maximum and not wrap to a small number.
    rig.run([&](Editor& e, Cx& cx) { e.remember_drawn_note_length(kMax, 1, cx); });
    EXPECT_EQ(rig.ed().drawn_note_length(7, 960), kMax);
    rig.run([](Editor& e, Cx& cx) { e.remember_drawn_note_length(0, 960, cx); });
    // Zero is raised to 1 when it is stored, not only when it is read.
    EXPECT_EQ(rig.ed().drawn->length, 1u);
}

TEST(EditorReactions, TracksComingAndGoing) {
    EditorRig rig(three_tracks());
    // A new track is selected and focused even over a clip selection.
    rig.run([](Editor& e, Cx& cx) { e.select_clip(1, 10, cx); });
    // Selection, focus and anchor all move to the new track, but the editor reports them as a
    // single change.
    EXPECT_EQ(rig.apply(add_track(4, "D")), 1);
    EXPECT_EQ(rig.ed().selection, Selection::one_track(4));
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_track(4));
    EXPECT_EQ(rig.ed().anchor, std::optional<TrackId>(4));

    // Removing a track that was only the anchor: anchor cleared, no notification.
    rig.run([](Editor& e, Cx& cx) { e.select_track(1, cx); });
    rig.run([](Editor& e, Cx& cx) { e.click_track(2, false, false, cx); });
    rig.run([](Editor& e, Cx& cx) { e.clear_selection(cx); });
    EXPECT_EQ(rig.ed().anchor, std::optional<TrackId>(2));
    // A count of 0 also shows that clear_selection left no focus on track 2, because removing a
    // focused track does notify, as the next step proves.
    EXPECT_EQ(rig.apply(op::RemoveTrack{2}), 0);
    EXPECT_FALSE(rig.ed().anchor.has_value());

    // A focused track that is not selected: focus cleared, one notification.
    rig.run([](Editor& e, Cx& cx) { e.focus_first_in(keyboard_targets(e.session.read(cx.app())), cx); });
    // Moving the focus through the targets selects nothing, which leaves track 1 focused but not
    // selected.
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_track(1));
    EXPECT_EQ(rig.apply(op::RemoveTrack{1}), 1);
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::nothing());

    // Undoing the removal brings the track back as the new selection.
    EXPECT_EQ(rig.undo(), 1);
    // The editor treats a track restored by undo like one just added, so the earlier state, with
    // nothing selected, does not return.
    EXPECT_EQ(rig.ed().selection, Selection::one_track(1));
}

TEST(EditorReactions, RemovedTracksLeaveSelectionAndRange) {
    EditorRig rig(three_tracks());
    rig.run([](Editor& e, Cx& cx) {
        e.click_track(1, false, false, cx);
        e.click_track(3, false, true, cx);
        e.select_time_range(Samples{0}, Samples{50}, cx);
    });
    // The selection and the range each hold their own list of tracks. Both lose track 2 in the
    // same reaction, hence one notification.
    EXPECT_EQ(rig.apply(op::RemoveTrack{2}), 1);
    EXPECT_EQ(rig.ed().selection.tracks(), (std::vector<TrackId>{1, 3}));
    EXPECT_EQ(rig.ed().range->tracks, (std::vector<TrackId>{1, 3}));
    rig.apply(op::RemoveTrack{1});
    rig.apply(op::RemoveTrack{3});
    EXPECT_TRUE(rig.ed().selection.is_none());
    // When its last track goes, the range itself goes. It does not stay behind as a span over no
    // tracks.
    EXPECT_FALSE(rig.ed().range.has_value());
}

TEST(EditorReactions, RemovedClipsLeaveTheClipSelection) {
    EditorRig rig(three_tracks());
    rig.run([](Editor& e, Cx& cx) {
        e.click_clip(1, 10, false, cx);
        e.click_clip(1, 11, true, cx);
    });
    EXPECT_EQ(rig.apply(op::RemoveClip{1, 10}), 1);
    EXPECT_EQ(rig.ed().selection.clips(), (std::vector<ClipRef>{{1, 11}}));
    // The focus was already on clip 11, the one clicked last, so removing clip 10 leaves it alone.
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_clip(1, 11));
    // The last one: its track becomes the selection, anchor and focus.
    EXPECT_EQ(rig.apply(op::RemoveClip{1, 11}), 1);
    EXPECT_EQ(rig.ed().selection, Selection::one_track(1));
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_track(1));
    EXPECT_EQ(rig.ed().anchor, std::optional<TrackId>(1));
    // With tracks selected a removed clip changes nothing.
    EXPECT_EQ(rig.apply(op::RemoveClip{2, 20}), 0);
}

TEST(EditorReactions, HistoryStepsRestoreRecordedRanges) {
    EditorRig rig(three_tracks());
    const RangeSelection before = *RangeSelection::create(Samples{0}, Samples{10}, std::vector<TrackId>{1});
    const RangeSelection after = *RangeSelection::create(Samples{5}, Samples{15}, std::vector<TrackId>{2});
    // A record made by a tracked move, stored as the move stores it.
    rig.apply(op::SetTrackName{"A2", 1});
    // The newest undo record belongs to the rename just applied. Its id is the key under which the
    // editor looks up ranges when that record is undone or redone.
    const std::uint64_t id = rig.doc().undo_stack.back().id;
    rig.run([&](Editor& e, Cx& cx) {
        e.range_history[id] = RangeHistory{before, after};
        e.set_range(after, cx);
    });
    rig.apply(op::SetTrackName{"B2", 2});  // any other record
    rig.undo();
    // The undone record has no entry in the range history, so the range stays as it was.
    EXPECT_EQ(rig.ed().range, after);
    EXPECT_EQ(rig.undo(), 1);
    EXPECT_EQ(rig.ed().range, before);
    rig.run([](Editor& e, Cx& cx) { e.clear_time_range(cx); });
    // The range was cleared in between. Redo still sets the recorded one, so restoring does not
    // depend on what the editor holds at that moment.
    EXPECT_EQ(rig.redo(), 1);
    EXPECT_EQ(rig.ed().range, after);
}

TEST(EditorReactions, UndoAndRedoOfATrackedRangeMove) {
    EditorRig rig(three_tracks());
    // The range covers 0 to 50 on track 1, inside clip 10, so the move has something to carry.
    const auto before = RangeSelection::create(Samples{0}, Samples{50}, std::vector<TrackId>{1});
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.move_range(1000, 0, 0, cx); }), 0);  // no range
    rig.run([&](Editor& e, Cx& cx) { e.set_range(before, cx); });
    // The move shifts the range by 1000 samples and one track down: it starts at 1000 and lies on
    // track 2.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.move_range(1000, 1, 0, cx); }), 1);
    const auto after = rig.ed().range;
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->start, Samples{1000});
    EXPECT_EQ(after->tracks, (std::vector<TrackId>{2}));
    // A successful move stores one pair of ranges, which the undo and redo below read back.
    // Neither of the calls that fail adds a pair.
    EXPECT_EQ(rig.ed().range_history.size(), 1u);
    EXPECT_EQ(rig.undo(), 1);
    EXPECT_EQ(rig.ed().range, before);
    EXPECT_EQ(rig.redo(), 1);
    EXPECT_EQ(rig.ed().range, after);
    // A refused move (nothing to move) changes nothing.
    rig.run([](Editor& e, Cx& cx) {
        // Track 3 has no clips, so there is nothing under this range to move.
        e.set_range(RangeSelection::create(Samples{5000}, Samples{6000}, std::vector<TrackId>{3}), cx);
    });
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.move_range(10, 0, 0, cx); }), 0);
    EXPECT_EQ(rig.ed().range_history.size(), 1u);
}

TEST(EditorState, ClipCommandFollowsTheTool) {
    EditorRig rig(three_tracks());
    // The editor is read anew on each call, so the command reflects the tool chosen just before.
    const auto command = [&](Samples at) { return rig.ed().clip_command(rig.doc(), 1, 10, at); };
    EXPECT_EQ(command(Samples{50}), ClipCommand::Select);
    rig.run([](Editor& e, Cx& cx) { e.toggle_blade(cx); });
    EXPECT_EQ(command(Samples{50}), ClipCommand::Split);
    // A cut at sample 0, where the clip starts, would leave an empty piece, so the blade offers no
    // split there.
    EXPECT_EQ(command(Samples{0}), ClipCommand::Unsplittable);  // on the clip's edge
    // The range tool replaces the blade directly; there is no need to go back to the pointer
    // first.
    rig.run([](Editor& e, Cx& cx) { e.toggle_range_tool(cx); });
    EXPECT_EQ(command(Samples{50}), ClipCommand::Range);
}

TEST(EditorSelection, TrackHeaderPresses) {
    EditorRig rig(three_tracks());
    // Shift-click without anchor: the clicked track alone, which becomes the anchor.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.click_track(1, false, true, cx); }), 1);
    EXPECT_EQ(rig.ed().selection.tracks(), (std::vector<TrackId>{1}));
    EXPECT_EQ(rig.ed().anchor, std::optional<TrackId>(1));
    // The anchor is track 1, so a shift-click on track 3 takes in track 2 between them.
    rig.run([](Editor& e, Cx& cx) { e.click_track(3, false, true, cx); });
    EXPECT_EQ(rig.ed().selection.tracks(), (std::vector<TrackId>{1, 2, 3}));
    EXPECT_EQ(rig.ed().selection.menu_group(2), (std::vector<TrackId>{1, 2, 3}));
    // A right-click inside the group only moves the focus.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.context_select_track(2, cx); }), 1);
    // The clicked track belongs to the selected group, so all three stay selected and a menu can
    // act on them together.
    EXPECT_EQ(rig.ed().selection.tracks().size(), 3u);
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.context_select_track(2, cx); }), 0);
    // Same selection and focus: nothing notified.
    rig.run([](Editor& e, Cx& cx) { e.select_track(2, cx); });
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.select_track(2, cx); }), 0);
    // One selected track is not a group, so the list is empty even when asked about that very
    // track.
    EXPECT_TRUE(rig.ed().selection.menu_group(2).empty());
}

TEST(EditorSelection, ShiftClickFromAnAnchorTheSessionLost) {
    EditorRig rig(three_tracks());
    rig.run([](Editor& e, Cx& cx) { e.click_track(1, false, false, cx); });
    rig.apply(op::RemoveTrack{1});
    rig.run([](Editor& e, Cx& cx) {
        // Removing a track also clears an anchor on it, so the anchor is set again by hand to get
        // one that names no track. No span can be built from it, and the click selects track 3
        // alone.
        e.anchor = 1;
        e.click_track(3, false, true, cx);
    });
    EXPECT_EQ(rig.ed().selection.tracks(), (std::vector<TrackId>{3}));
    EXPECT_EQ(rig.ed().anchor, std::optional<TrackId>(1));  // an existing anchor stays
}

TEST(EditorSelection, ClipPressesAndRubberBands) {
    EditorRig rig(three_tracks());
    rig.run([](Editor& e, Cx& cx) { e.click_clip(1, 10, false, cx); });
    // Clicking the clip that is already selected and focused changes nothing, so nothing is
    // notified.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.click_clip(1, 10, false, cx); }), 0);
    // An additive click on the only clip empties the selection; focus stays.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.click_clip(1, 10, true, cx); }), 1);
    EXPECT_TRUE(rig.ed().selection.is_none());
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_clip(1, 10));

    // Plain band over nothing deselects; additive over nothing keeps clips but
    // turns a track selection into none.
    rig.run([](Editor& e, Cx& cx) { e.select_clip(2, 20, cx); });
    // An additive band only adds to what is selected, so an empty one leaves clip 20 selected.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.marquee_clips({}, true, cx); }), 0);
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.marquee_clips({}, false, cx); }), 1);
    EXPECT_TRUE(rig.ed().selection.is_none());
    rig.run([](Editor& e, Cx& cx) { e.select_track(1, cx); });
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.marquee_clips({}, true, cx); }), 1);
    EXPECT_TRUE(rig.ed().selection.is_none());

    // Select all: every arranged clip, focus on the first.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.select_all_clips(cx); }), 1);
    // The clips come in arrangement order: by track first, then by position on the track.
    EXPECT_EQ(rig.ed().selection.clips(), (std::vector<ClipRef>{{1, 10}, {1, 11}, {2, 20}}));
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_clip(1, 10));
    EXPECT_EQ(*rig.ed().clip_copy_source(), (std::vector<ClipRef>{{1, 10}, {1, 11}, {2, 20}}));
    EXPECT_FALSE(rig.ed().selection.track().has_value());

    // Clearing keeps the anchor.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.clear_selection(cx); }), 1);
    // Clearing twice notifies once, as the second call finds nothing to clear.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.clear_selection(cx); }), 0);
    EXPECT_EQ(rig.ed().anchor, std::optional<TrackId>(1));
}

TEST(EditorSelection, SelectAllWithoutClipsChangesNothing) {
    EditorRig rig(SessionBuilder().lane(1, "A").build());
    rig.run([](Editor& e, Cx& cx) { e.select_track(1, cx); });
    // With no clip to select, the command leaves the track selected and does not replace it with
    // an empty selection.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.select_all_clips(cx); }), 0);
    EXPECT_EQ(rig.ed().selection, Selection::one_track(1));
}

TEST(EditorSelection, RangeAndObjectsExcludeEachOther) {
    EditorRig rig(three_tracks());
    rig.run([](Editor& e, Cx& cx) { e.select_clip(1, 10, cx); });
    // The ends are given in reverse and put in order, so the range starts at 10. Selected clips
    // and a range cannot exist together, so clip 10 is deselected; with no track selected, the
    // range spans all three.
    rig.run([](Editor& e, Cx& cx) { e.select_time_range(Samples{90}, Samples{10}, cx); });
    EXPECT_TRUE(rig.ed().selection.is_none());
    EXPECT_EQ(rig.ed().range->start, Samples{10});
    EXPECT_EQ(rig.ed().range->tracks, (std::vector<TrackId>{1, 2, 3}));
    rig.run([](Editor& e, Cx& cx) { e.select_track(2, cx); });
    EXPECT_TRUE(rig.ed().range.has_value());  // a track selection survives a range
    // The same span given the right way round is the range already set, so nothing changes.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.select_time_range(Samples{10}, Samples{90}, cx); }), 0);
    rig.run([](Editor& e, Cx& cx) { e.select_clip(1, 10, cx); });
    // The exclusion works both ways: selecting a clip removes the range.
    EXPECT_FALSE(rig.ed().range.has_value());
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.clear_time_range(cx); }), 0);
}

TEST(EditorSelection, EditRange) {
    // One edit of the base range. The result is optional because subtracting can leave no range at
    // all.
    struct Case {
        const char* what;
        std::uint64_t a, b;
        std::vector<TrackId> tracks;
        // Replace takes the new band as it is, except that an empty one changes nothing. Add gives
        // the smallest range covering both, including any gap: 20..50 with 100..200 becomes
        // 20..200. Subtract removes tracks if the band covers just some of them, whatever its
        // times; if it covers all, it cuts time instead.
        RangeEdit mode;
        std::optional<RangeSelection> expected;
    };
    // The result has the same optional type as the editor's range, so the expected value can be
    // compared directly. A range has one start and one end, so cutting 120..150 out of 100..200
    // would need two ranges; that case expects no change.
    const auto r = [](std::uint64_t s, std::uint64_t e, std::vector<TrackId> t) {
        return RangeSelection::create(Samples{s}, Samples{e}, t);
    };
    // The range before each case: 100..200 over tracks 1 and 2.
    const Case cases[] = {
        {"replace", 300, 250, {3}, RangeEdit::Replace, r(250, 300, {3})},
        {"empty band", 150, 150, {3}, RangeEdit::Replace, r(100, 200, {1, 2})},
        {"add before", 20, 50, {3, 1}, RangeEdit::Add, r(20, 200, {1, 2, 3})},
        {"subtract left half", 50, 150, {1, 2}, RangeEdit::Subtract, r(150, 200, {1, 2})},
        {"subtract right half", 150, 250, {2, 1}, RangeEdit::Subtract, r(100, 150, {1, 2})},
        {"subtract whole span", 100, 200, {1, 2}, RangeEdit::Subtract, std::nullopt},
        {"subtract inside", 120, 150, {1, 2}, RangeEdit::Subtract, r(100, 200, {1, 2})},
        {"subtract outside", 300, 400, {1, 2}, RangeEdit::Subtract, r(100, 200, {1, 2})},
        {"subtract one track", 0, 10, {2}, RangeEdit::Subtract, r(100, 200, {1})},
        {"subtract no track", 100, 200, {3}, RangeEdit::Subtract, r(100, 200, {1, 2})},
    };
    for (const Case& c : cases) {
        // Each case gets a new rig, so no edit builds on the result of another.
        EditorRig rig(three_tracks());
        rig.run([&](Editor& e, Cx& cx) {
            e.set_range(r(100, 200, {1, 2}), cx);
            // Times and tracks are passed as the case lists them, some in reverse order. The
            // expected ranges show that the result is sorted.
            e.edit_range(Samples{c.a}, Samples{c.b}, c.tracks, c.mode, cx);
        });
        EXPECT_EQ(rig.ed().range, c.expected) << c.what;
    }
}

TEST(EditorSelection, QueriesForCopyAndPaste) {
    Session s = SessionBuilder()
                    .lane(1, "A")
                    .lane(2, "B", devices::Domain::Events)
                    .clip(1, audio_clip(10, 0, 100))
                    .clip(2, event_clip(20, 0, 100))
                    .build();
    EditorRig rig(std::move(s));
    const auto event_clip_now = [&] { return rig.ed().selected_event_clip(rig.doc()); };
    rig.run([](Editor& e, Cx& cx) { e.select_clip(2, 20, cx); });
    // This query answers only for exactly one selected clip that holds events. An audio clip gives
    // nothing, and neither do two clips, even if one of them holds events.
    EXPECT_EQ(event_clip_now(), std::optional<ClipRef>(ClipRef{2, 20}));
    rig.run([](Editor& e, Cx& cx) { e.select_clip(1, 10, cx); });
    EXPECT_FALSE(event_clip_now().has_value());
    rig.run([](Editor& e, Cx& cx) { e.click_clip(2, 20, true, cx); });
    EXPECT_FALSE(event_clip_now().has_value());
    EXPECT_EQ(rig.ed().selection.clips().size(), 2u);

    // A range over B and A lands on A, first in the track order.
    rig.run([](Editor& e, Cx& cx) {
        // The tracks are given as 2, 1 on purpose, so the first in the list is not the first in
        // the arrangement. The paste time is the one passed in, 7, not the start of the range.
        e.set_range(RangeSelection::create(Samples{0}, Samples{5}, std::vector<TrackId>{2, 1}), cx);
    });
    EXPECT_EQ(rig.ed().arrangement_paste_target(rig.doc(), Samples{7}), (std::pair{TrackId{1}, Samples{7}}));
    rig.run([](Editor& e, Cx& cx) { e.clear_selection(cx); });
    // After clear_selection the range no longer supplies a track to paste on.
    EXPECT_FALSE(rig.ed().arrangement_paste_target(rig.doc(), Samples{7}).has_value());
    // Null stands for no clips to copy; callers have to test for it before reading the list.
    EXPECT_EQ(rig.ed().clip_copy_source(), nullptr);
}

TEST(EditorSelection, SelectClipsWorksOnTheEditor) {
    EditorRig rig(three_tracks());
    // select_clips takes no context and so cannot notify by itself. It returns whether anything
    // changed, which is checked here in place of a notification count.
    rig.editor.update(rig.app, [](Editor& e, Cx&) {
        const std::vector<ClipRef> pairs{{2, 20}, {1, 10}};
        EXPECT_TRUE(select_clips(e, pairs));
        EXPECT_FALSE(select_clips(e, pairs));
        // The focus goes to the first clip of the list as given, although clip 10 comes earlier in
        // the arrangement.
        EXPECT_EQ(e.focus, KeyboardFocus::on_clip(2, 20));
    });
}

TEST(EditorFocus, SteppingThroughTargets) {
    EditorRig rig(three_tracks());
    // Each track is followed by its own clips, so stepping visits the arrangement from top to
    // bottom. The list stays valid below because the session does not change.
    const std::vector<KeyboardFocus> targets = keyboard_targets(rig.doc());
    ASSERT_EQ(targets.size(), 6u);  // A, 10, 11, B, 20, C
    EXPECT_EQ(targets[1], KeyboardFocus::on_clip(1, 10));
    // With nothing focused there is no place to step back from, so even the backward step starts
    // at the first target.
    rig.run([&](Editor& e, Cx& cx) { e.focus_previous_in(targets, cx); });
    EXPECT_EQ(rig.ed().focus, targets.front());  // nothing focused: the first
    rig.run([&](Editor& e, Cx& cx) { e.focus_previous_in(targets, cx); });
    EXPECT_EQ(rig.ed().focus, targets.back());  // wraps
    rig.run([&](Editor& e, Cx& cx) { e.focus_next_in(targets, cx); });
    EXPECT_EQ(rig.ed().focus, targets.front());
    EXPECT_TRUE(rig.ed().selection.is_none());  // stepping never selects
    // A stale focus goes to the first target.
    rig.run([&](Editor& e, Cx& cx) {
        // No target matches clip 99, so its position cannot be found. The field is written
        // directly because stepping leads only to targets in the list.
        e.focus = KeyboardFocus::on_clip(1, 99);
        e.focus_next_in(targets, cx);
    });
    EXPECT_EQ(rig.ed().focus, targets.front());
    // With no targets the focus is cleared, which counts as a change once. The second call finds
    // nothing focused.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.focus_next_in({}, cx); }), 1);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.focus_next_in({}, cx); }), 0);
}

TEST(EditorFocus, DirectionKeys) {
    SessionBuilder b;
    b.lane(1, "A").lane(2, "B").lane(3, "C").lane(4, "D");
    // The tracks get three, two, none and five clips, so that a position on one track may be
    // missing on its neighbour.
    for (ClipId c = 10; c < 13; ++c) b.clip(1, audio_clip(c, (c - 10) * 100, 50));
    for (ClipId c = 20; c < 22; ++c) b.clip(2, audio_clip(c, (c - 20) * 100, 50));
    for (ClipId c = 40; c < 45; ++c) b.clip(4, audio_clip(c, (c - 40) * 100, 50));
    struct Case {
        const char* what;
        KeyboardFocus from;
        Direction direction;
        KeyboardFocus to;
        Selection selection;
    };
    const auto clip = [](TrackId t, ClipId c) { return Selection::of_clips(ClipSelection({ClipRef{t, c}})); };
    // Up and down keep the clip's position on its track: from the third clip to the neighbour's
    // third, or to the neighbouring track itself if it has fewer. Clip 0 on track 3 does not exist
    // and has no position, so that case also lands on the track. Left and right stay within one
    // track and stop at its ends; from a focused track with clips, left goes to the first.
    const Case cases[] = {
        {"down from a third clip onto two", KeyboardFocus::on_clip(1, 12), Direction::Down,
         KeyboardFocus::on_track(2), Selection::one_track(2)},
        {"up from a third clip onto three", KeyboardFocus::on_clip(4, 42), Direction::Up,
         KeyboardFocus::on_track(3), Selection::one_track(3)},
        {"down onto five clips", KeyboardFocus::on_clip(3, 0), Direction::Down, KeyboardFocus::on_track(4),
         Selection::one_track(4)},
        {"right on the last clip", KeyboardFocus::on_clip(1, 12), Direction::Right,
         KeyboardFocus::on_clip(1, 12), clip(1, 12)},
        {"left with a track focused", KeyboardFocus::on_track(4), Direction::Left,
         KeyboardFocus::on_clip(4, 40), clip(4, 40)},
        {"right along", KeyboardFocus::on_clip(4, 41), Direction::Right, KeyboardFocus::on_clip(4, 42),
         clip(4, 42)},
        {"left on a track without clips", KeyboardFocus::on_track(3), Direction::Left,
         KeyboardFocus::on_track(3), Selection::one_track(3)},
    };
    for (const Case& c : cases) {
        // The builder is used for each case, so every rig starts from an equal session with
        // nothing selected.
        EditorRig rig(b.build());
        // One notification is expected even where the focus does not move: the key also selects
        // what is focused, and nothing was selected before.
        EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) {
            e.focus = c.from;
            e.move_selection(c.direction, cx);
        }),
                  1)
            << c.what;
        EXPECT_EQ(rig.ed().focus, c.to) << c.what;
        EXPECT_EQ(rig.ed().selection, c.selection) << c.what;
    }
    // Down from the third clip onto five clips lands on the neighbour's third.
    SessionBuilder five;
    // Here the neighbour does have a third clip, so the step from clip 12 lands on clip 22 and not
    // on the track.
    five.lane(1, "A").lane(2, "B");
    for (ClipId c = 10; c < 13; ++c) five.clip(1, audio_clip(c, (c - 10) * 100, 50));
    for (ClipId c = 20; c < 25; ++c) five.clip(2, audio_clip(c, (c - 20) * 100, 50));
    EditorRig rig(five.build());
    rig.run([](Editor& e, Cx& cx) {
        e.select_clip(1, 12, cx);
        e.move_selection(Direction::Down, cx);
    });
    EXPECT_EQ(rig.ed().focus, KeyboardFocus::on_clip(2, 22));
    EXPECT_EQ(rig.ed().selection.clips(), (std::vector<ClipRef>{{2, 22}}));
    // Up on the first track changes nothing, not even the selection.
    rig.run([](Editor& e, Cx& cx) { e.select_track(1, cx); });
    // The focus is set apart from the selection. If the key selected the focused clip even without
    // a track above, the selection would change to clip 10 and the checks below would fail.
    rig.run([](Editor& e, Cx&) { e.focus = KeyboardFocus::on_clip(1, 10); });
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.move_selection(Direction::Up, cx); }), 0);
    EXPECT_EQ(rig.ed().selection, Selection::one_track(1));
    // Activating nothing clears the selection but keeps the range.
    rig.run([](Editor& e, Cx& cx) {
        e.set_range(RangeSelection::create(Samples{0}, Samples{5}, std::vector<TrackId>{1}), cx);
        e.focus = KeyboardFocus::nothing();
        // With nothing focused, activating leaves nothing selected. The range is independent of
        // the focus and stays.
        e.activate_focused(cx);
    });
    EXPECT_TRUE(rig.ed().selection.is_none());
    EXPECT_TRUE(rig.ed().range.has_value());
}

}  // namespace
}  // namespace editor_test

// The viewport: zooming, scrolling and the time under the pointer.
namespace editor_viewport_test {
namespace {

using testing::EditorRig;
using Cx = gui::Context<Editor>;
// The largest sample position, used to push sums past the end of 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(EditorViewport, OperationsNotifyOnlyOnChange) {
    EditorRig rig(Session::blank(1, "Song"));  // three minutes at 48 kHz
    const std::uint64_t length = rig.doc().length.value;
    EXPECT_EQ(rig.ed().viewport.span, length);
    // A new editor already shows the whole session, so fitting it again changes nothing.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_to_fit(length, cx); }), 0);
    // A zoom factor has to be finite and above zero. Others are refused before the viewport
    // changes, in both ways of zooming.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom(length, bad, 0.5f, cx); }), 0) << bad;
        EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_around(Samples{5}, length, bad, cx); }), 0) << bad;
    }
    // The point under the pointer keeps its place in the view. It lies a quarter of the way in,
    // and a quarter of the new span length / 2 is length / 8, so the view starts at length / 4 -
    // length / 8.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_around(Samples{length / 4}, length, 2.0, cx); }), 1);
    EXPECT_EQ(rig.ed().viewport.start, Samples{length / 8});
    EXPECT_EQ(rig.ed().viewport.span, length / 2);
    // The pointer outside the view zooms about the middle.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_around(Samples{kMax}, length, 2.0, cx); }), 1);
    // Halving again leaves a quarter of the length. A pointer that lies outside the view must not
    // pull the view towards it.
    EXPECT_EQ(rig.ed().viewport.span, length / 4);
    // The view no longer starts at zero, so there is room to scroll back by one sample and this
    // counts as a change.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.scroll(-1, length, cx); }), 1);
    // Fitting a length of zero gives the same smallest span of 1 as opening an empty session, and
    // the start returns to 0.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.zoom_to_fit(0, cx); }), 1);
    EXPECT_EQ(rig.ed().viewport.span, 1u);
    EXPECT_EQ(rig.ed().viewport.start, Samples{0});
}

TEST(EditorViewport, TimeAtSnapsAndSaturates) {
    EditorRig rig(Session::blank(1, "Song"));
    const ClockBasis basis;
    rig.run([](Editor& e, Cx& cx) {
        // The position is a fraction of the view, so 0.1 of 480000 samples is about 48000. A beat
        // is 24000 samples here.
        e.viewport = editor::Viewport{Samples{0}, 480000, 48000};
        e.set_snap_grid(Grid::Beats, cx);
    });
    EXPECT_EQ(rig.ed().time_at(0.1f, 1000.0f, basis), Samples{48000});  // 47999.99.. to the beat
    // 0.024 of the view is sample 11520, less than half a beat, so it snaps back to 0.
    EXPECT_EQ(rig.ed().time_at(0.024f, 1000.0f, basis), Samples{0});
    // A position left of the view gives its start and not a negative time.
    EXPECT_EQ(rig.ed().time_at(-3.0f, 1000.0f, basis), Samples{0});
    rig.run([](Editor& e, Cx& cx) { e.set_snap_grid(Grid::NoGrid, cx); });
    EXPECT_EQ(rig.ed().time_at(0.5f, 1000.0f, basis), Samples{240000});
    rig.run([](Editor& e, Cx& cx) {
        // With this start, adding the offset within the span would overflow. The time must stop at
        // the maximum and not wrap round to the beginning.
        e.viewport = editor::Viewport{Samples{kMax - 10}, kMax - 100, 48000};
        e.set_snap_grid(Grid::Beats, cx);
    });
    // The beat after the maximum does not fit in 64 bits, so the snapped time is the last whole
    // beat before it.
    EXPECT_EQ(rig.ed().time_at(5.0f, 1000.0f, basis), Samples{kMax / 24000 * 24000});
    // A position that is not a number gives 0, although the view starts near the maximum.
    EXPECT_EQ(rig.ed().time_at(std::nanf(""), 1000.0f, basis), Samples{0});
    rig.run([](Editor& e, Cx& cx) { e.toggle_snap(cx); });
    // Without snapping the limited time is returned as it is, which shows that the rounding above
    // came from the grid.
    EXPECT_EQ(rig.ed().time_at(5.0f, 1000.0f, basis), Samples{kMax});
}

}  // namespace
}  // namespace editor_viewport_test
}  // namespace velmora::editing
