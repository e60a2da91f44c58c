// The clip blocks of a track lane: which clips are drawn as the view scrolls, their trim
// handles, tools, colours, note previews, clicks, menus and drags, a trim drawn live, the
// waveform view they hold; and the overview bands of a collapsed folder.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/clips.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "ui-kit/drag.hpp"

namespace velmora::ui {
namespace {

using testing::EditRowsRig;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// Every action of type A the window dispatched, in order.
template <class A>
std::shared_ptr<std::vector<A>> record(gui::App& app) {
    // The handler keeps its own shared_ptr to the vector, so recording goes on for as long as the
    // app holds the handler, and the test reads the same vector. Actions are stored as copies and
    // can be inspected after the event is over.
    auto seen = std::make_shared<std::vector<A>>();
    app.on_action<A>([seen](const A& a, gui::ActionEvent&) { seen->push_back(a); });
    return seen;
}

// The match is on the full registered name with its namespace, such as velmora::SelectTrack. A
// shortened name would not be found, and a check that expects false would then pass without
// proving anything.
bool dispatched(EditRowsRig& rig, const std::string& name) {
    const auto& names = rig.tw().dispatched();
    return std::ranges::find(names, name) != names.end();
}

// An empty result means that the element was not in the drawn frame, which is how the tests ask
// whether a block or handle is there. Where a test dereferences the result at once, the element
// being drawn is a precondition of that test.
std::optional<gui::Bounds> bounds(EditRowsRig& rig, const char* name, std::uint64_t id) {
    return rig.tw().bounds(gui::ElementId(name, id));
}

// Changes the editor and brings the frame up to date with it. The callback only has to set fields,
// because notify, settle and draw follow here.
void edit_editor(EditRowsRig& rig, const std::function<void(editing::Editor&)>& f) {
    rig.editor().update(rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
        f(e);
        cx.notify();
    });
    // The draw comes last so that bounds, styles and paint operations read afterwards belong to a
    // frame laid out from the changed state. An 1000 by 600 window also keeps the lane at the
    // width the expected positions are worked out from.
    rig.settle();
    rig.tw().draw({1000, 600});
}

// The same cycle as edit_editor, for state that lives on the view itself: the gesture in progress
// and the store of waveform views.
void edit_view(EditRowsRig& rig, const std::function<void(EditView&)>& f) {
    rig.view().update(rig.app(), [&](EditView& v, EditView::Cx& cx) {
        f(v);
        cx.notify();
    });
    rig.settle();
    rig.tw().draw({1000, 600});
}

// The lane of track 1 is 820 points wide (a 1000-point window less the 180-point header): a
// span of 82000 samples draws 100 samples a point. The probe is set as the view's layout would.
void hundred_samples_a_point(EditRowsRig& rig, std::uint64_t start = 0) {
    // Track 1 must be drawn in any rig passed here, since its lane supplies the left edge and
    // width for the probe.
    const gui::Bounds lane = *bounds(rig, "lane", 1);
    // The expected numbers in the callers rest on this width. A failed ASSERT returns from this
    // helper alone, so the calling test still runs on and may report further mismatches that have
    // the same cause.
    ASSERT_EQ(lane.size.width, 820);
    *rig.read().timeline_probe = ProbePair{lane.left(), lane.size.width};
    // With this scale, sample s lies (s - start) / 100 points from the lane's left edge. A clip at
    // 10000 that is 20000 long therefore begins at 100 points and is 200 wide when start is 0.
    edit_editor(
        rig, [&](editing::Editor& e) { e.viewport = editor::Viewport::over(Samples{start}, 82000, 48000); });
}

// The quads drawn for an element that are `height` high.
std::vector<gui::Quad> quads(EditRowsRig& rig, const gui::ElementId& id, float height) {
    // Height is what tells the parts of a block apart here: callers ask for 1 to get the thin
    // lines and for 4 to get the notes. The result keeps paint order, which callers rely on when
    // they take the first or last quad.
    std::vector<gui::Quad> out;
    for (const auto& op : rig.tw().ops(id)) {
        const auto* q = std::get_if<gui::Quad>(&op);
        // get_if gives null for paint operations of another kind, such as text, so the null test
        // must come before the height is read. The tolerance absorbs float rounding in the layout.
        if (q != nullptr && std::abs(q->bounds.size.height - height) < 0.01f) out.push_back(*q);
    }
    return out;
}

// Clip and view are both half-open ranges, so merely touching at an edge is not meeting: clip 10
// ends at 48000 and clip 13 starts at 96000, and neither is drawn.
TEST(ClipBlocks, OnlyClipsMeetingTheViewAreDrawnInTheirVisiblePart) {
    // The view shows 48000 ..< 96000 of a lane 820 points wide.
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 0, 48000))      // ends at the view's start
                        .clip(1, audio_clip(11, 40000, 20000))  // runs into it
                        .clip(1, audio_clip(12, 90000, 6000))   // ends at its end
                        .clip(1, audio_clip(13, 96000, 1000))   // starts at its end
                        .build());
    // Listed after one that starts at the view's end: the walk has ended before it.
    rig.session().update(rig.app(), [](Session& s, gui::Context<Session>& cx) {
        // Clip 14 covers 50000 to 51000, well inside the view, yet it is expected to be missing.
        // Drawing thus depends on a track's clips being in order of start; code that adds clips
        // has to keep that order or blocks vanish.
        s.tracks.at(1).clips.push_back(audio_clip(14, 50000, 1000));
        cx.notify();
    });
    // The shared helper is not used because this view spans 48000 samples instead of 82000. The
    // probe must be set before the edit below, whose draw shows the new viewport.
    const gui::Bounds lane = *bounds(rig, "lane", 1);
    *rig.read().timeline_probe = ProbePair{lane.left(), lane.size.width};
    edit_editor(
        rig, [](editing::Editor& e) { e.viewport = editor::Viewport::over(Samples{48000}, 48000, 48000); });

    struct Case {
        ClipId clip;
        bool drawn;
        float left;  // from the lane's left edge
        float width;
    };
    const float w = lane.size.width;
    // Clip 11 runs from 40000 to 60000, of which 12000 samples are in view: a quarter of 48000,
    // starting at the left edge. Clip 12 starts 42000 samples into the view and its 6000 samples
    // are an eighth of it.
    for (const Case c : {Case{10, false, 0, 0}, Case{11, true, 0, w / 4}, Case{12, true, w * 42 / 48, w / 8},
                         Case{13, false, 0, 0}, Case{14, false, 0, 0}}) {
        SCOPED_TRACE(c.clip);
        const auto b = bounds(rig, "clip", c.clip);
        // This has to be an ASSERT, because a missing block would make the dereferences below
        // invalid.
        ASSERT_EQ(b.has_value(), c.drawn);
        if (!c.drawn) continue;
        EXPECT_NEAR(b->left() - lane.left(), c.left, 0.01);
        EXPECT_NEAR(b->size.width, c.width, 0.01);
        // The block keeps 6 points clear above and below: 72 points of lane less 1 for the border
        // and 12 for the two gaps leaves a height of 59.
        EXPECT_EQ(b->top(), lane.top() + 6);
        EXPECT_EQ(b->size.height, 72 - 1 - 12);  // inside the lane's bottom border
    }
}

// The width rule is the smaller of 14 and a third of the clip, with no handles on a clip of 11
// points. So 30 points give 10, 12 give 4, and 50 give 14, since a third of 50 is more than 16.
TEST(ClipBlocks, TrimHandlesTakeAThirdOfTheBlockUpTo14AndShowOnlyAtEdgesInView) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 10000, 3000))  // 30 points
                        .clip(1, audio_clip(11, 20000, 1100))  // 11 points
                        .clip(1, audio_clip(12, 30000, 1200))  // 12 points
                        .clip(1, audio_clip(13, 40000, 5000))  // 50 points
                        .clip(1, audio_clip(14, 80000, 5000))  // 50 points, past the view's end
                        .build());
    hundred_samples_a_point(rig);
    struct Case {
        ClipId clip;
        std::optional<float> width;
    };
    // Clip 14 is left out of this loop because it shows one handle without the other, and the loop
    // expects the pair to appear or be absent together.
    for (const Case c : {Case{10, 10.0f}, Case{11, std::nullopt}, Case{12, 4.0f}, Case{13, 14.0f}}) {
        SCOPED_TRACE(c.clip);
        const auto start = bounds(rig, "clip-trim-start", c.clip);
        const auto end = bounds(rig, "clip-trim-end", c.clip);
        ASSERT_EQ(start.has_value(), c.width.has_value());
        ASSERT_EQ(end.has_value(), c.width.has_value());
        if (!c.width) continue;
        const gui::Bounds block = *bounds(rig, "clip", c.clip);
        EXPECT_NEAR(start->size.width, *c.width, 0.01);
        EXPECT_NEAR(end->size.width, *c.width, 0.01);
        EXPECT_NEAR(start->left(), block.left() + 1, 0.01);  // inside the border
        EXPECT_NEAR(end->right(), block.right() - 1, 0.01);
        EXPECT_EQ(rig.tw().cursor(gui::ElementId("clip-trim-end", c.clip)), gui::Cursor::ResizeColumn);
        // The highlight is the theme's ink at 18 % of its own alpha. Both optionals are checked
        // first, since a style may carry no hover part, or a hover part without a background.
        const auto hover = rig.tw().style(gui::ElementId("clip-trim-start", c.clip))->hover;
        ASSERT_TRUE(hover && hover->background);
        EXPECT_NEAR(hover->background->a, Theme::dark().ink().a * 0.18f, 1e-6);
    }

    // A clip running past the view's end has only its start handle, as wide as the whole
    // clip gives.
    EXPECT_NEAR(bounds(rig, "clip-trim-start", 14)->size.width, 14, 0.01);
    // Clip 14 ends at 85000 and the view at 82000, so its end edge is out of sight. Only 20 of its
    // points show; a third of those would be under 7, which is why the 14 above proves that the
    // whole length counts.
    EXPECT_FALSE(bounds(rig, "clip-trim-end", 14));

    // Scrolled so that clip 13 begins left of the view: only its end handle stays; it
    // returns when the start scrolls back in.
    edit_editor(rig, [](editing::Editor& e) { e.viewport.start = Samples{42000}; });
    // The view now starts at 42000 and clip 13 at 40000. A start handle placed at the block's
    // visible left side would sit in the middle of the clip and suggest an edge that is not there.
    EXPECT_FALSE(bounds(rig, "clip-trim-start", 13));
    // Of the 50 points, 30 are still visible. A third of the visible part would be 10, so the 14
    // expected below again separates the two ways of measuring.
    EXPECT_TRUE(bounds(rig, "clip-trim-end", 13));
    // Its width still counts the whole clip: 50 points.
    EXPECT_NEAR(bounds(rig, "clip-trim-end", 13)->size.width, 14, 0.01);
    // The view's start now equals the clip's start exactly, which counts as in view. A strict
    // comparison would lose the handle in this position.
    edit_editor(rig, [](editing::Editor& e) { e.viewport.start = Samples{40000}; });
    EXPECT_TRUE(bounds(rig, "clip-trim-start", 13));
}

// The same drag is tried under three tools. Handles and the clip's session drag go together, so
// one flag in the table stands for both expectations; the cursor varies on its own, with the range
// tool keeping the pointing hand.
TEST(ClipBlocks, BladeAndRangeToolsTakeTheHandlesAndTheDrag) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 10000, 20000))
                        .with([](Session& s) { s.length = Samples{480000}; })
                        .build());
    hundred_samples_a_point(rig);
    struct Case {
        const char* name;
        editing::Tool tool;
        gui::Cursor cursor;
        bool handles;
    };
    for (const Case c : {Case{"pointer", editing::Tool::Pointer, gui::Cursor::PointingHand, true},
                         Case{"blade", editing::Tool::Blade, gui::Cursor::Crosshair, false},
                         Case{"range", editing::Tool::Range, gui::Cursor::PointingHand, false}}) {
        SCOPED_TRACE(c.name);
        edit_editor(rig, [&](editing::Editor& e) { e.tool = c.tool; });
        EXPECT_EQ(rig.tw().cursor(gui::ElementId("clip", 10)), c.cursor);
        EXPECT_EQ(bounds(rig, "clip-trim-start", 10).has_value(), c.handles);
        EXPECT_EQ(bounds(rig, "clip-trim-end", 10).has_value(), c.handles);

        // A drag from the block's middle: a session drag of the clip only with the pointer.
        const gui::Point from = rig.tw().centre(gui::ElementId("clip", 10));
        // A press alone is not enough for a drag; the 30-point move with the left button held is
        // what can start one. The block's middle is far from the 14-point handles of this
        // 200-point clip.
        rig.tw().mouse_down(from);
        rig.tw().mouse_move({from.x + 30, from.y}, gui::MouseButton::Left);
        rig.settle();
        // The state is read while the button is still down, before the release below can change
        // it. The name is a reference into the drag state, so it must not be used after the
        // cancel.
        const auto& drag = rig.read().drag_state.read(rig.app()).current();
        EXPECT_EQ(drag.has_value(), c.handles);
        rig.tw().mouse_up({from.x + 30, from.y});
        rig.settle();
        // Cancelling leaves no session drag behind for the next tool. Otherwise the blade case
        // could see the one begun by the pointer.
        rig.read().drag_state.update(rig.app(),
                                     [](SessionDragState& s, SessionDragState::Cx& cx) { s.cancel(cx); });
        rig.tw().draw({1000, 600});
    }
}

// Two kinds of drag are kept apart here: the window's own notion of dragging, and the session drag
// held in drag_state that carries a clip to another place. A trim uses the first and must leave
// the second empty.
TEST(ClipBlocks, TrimHandlesStartATrimDragAndNotAClipDrag) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").clip(1, audio_clip(10, 10000, 20000)).build());
    hundred_samples_a_point(rig);
    for (const char* handle : {"clip-trim-start", "clip-trim-end"}) {
        SCOPED_TRACE(handle);
        // The handles lie within the clip's block, so this press is over both elements. The handle
        // has to take it, or the clip would begin its own drag as well.
        const gui::Point from = rig.tw().centre(gui::ElementId(handle, 10));
        rig.tw().mouse_down(from);
        rig.tw().mouse_move({from.x + 20, from.y}, gui::MouseButton::Left);
        rig.settle();
        EXPECT_TRUE(rig.tw().window().is_dragging());
        EXPECT_FALSE(rig.read().drag_state.read(rig.app()).current().has_value());
        rig.tw().mouse_up({from.x + 20, from.y});
        rig.settle();
    }
}

// Help mode records the subject under the pointer. The handles overlap the block, so moving to a
// handle must name the clip's edge and not the clip beneath it.
TEST(ClipBlocks, HelpModePointsAtTheClipAndItsEdges) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").clip(1, audio_clip(10, 10000, 20000)).build());
    hundred_samples_a_point(rig);
    const auto help = rig.read().help;
    help.update(rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& cx) {
        h.set_on(true);
        cx.notify();
    });
    rig.settle();
    struct Case {
        const char* element;
        help::HelpSubject subject;
    };
    // The last argument of clip_edge tells the ends apart: false for the start and true for the
    // end. Track and clip are both part of the subject.
    for (const Case& c : {Case{"clip", help::HelpSubject::of_clip(help::HelpSubject::Clip, 1, 10)},
                          Case{"clip-trim-start", help::HelpSubject::clip_edge(1, 10, false)},
                          Case{"clip-trim-end", help::HelpSubject::clip_edge(1, 10, true)}}) {
        SCOPED_TRACE(c.element);
        help.update(rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>&) { h.settle(); });
        rig.tw().mouse_move(rig.tw().centre(gui::ElementId(c.element, 10)));
        rig.settle();
        EXPECT_EQ(help.read(rig.app()).hovered, c.subject);
    }
}

// The border follows an order of precedence: selection first, then keyboard focus while the view
// has the window's focus, then the track's colour. Fill, name and highlight line follow whether
// the track is heard.
TEST(ClipBlocks, SelectionFocusAndHearingSetTheColours) {
    const Theme theme = Theme::dark();
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 10000, 20000))
                        .clip(1, audio_clip(11, 40000, 20000))
                        .lane(2, "BASS")
                        .clip(2, audio_clip(20, 10000, 20000))
                        .build());
    hundred_samples_a_point(rig);
    // The palette has eight entries and the track's index wraps around, so index 9 uses the same
    // colour as index 1.
    const auto colour = [&](TrackId t) {
        return static_cast<std::uint32_t>(rig.session().read(rig.app()).track(t)->color_ix % 8);
    };
    // The style is returned by value, so it stays usable after a later redraw. The clip has to be
    // drawn when this is called.
    auto style = [&](ClipId clip) { return *rig.tw().style(gui::ElementId("clip", clip)); };

    // Clip 10 selected; clip 11 has the keyboard focus.
    edit_editor(rig, [](editing::Editor& e) {
        // Selection and keyboard focus are separate pieces of editor state. Putting them on
        // different clips shows the effect of each without the other.
        e.selection = Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 10}}));
        e.focus = KeyboardFocus::on_clip(1, 11);
    });
    EXPECT_EQ(style(10).border_color, theme.ink());
    EXPECT_EQ(style(11).border_color, theme.clip_border(colour(1), true));  // the view is not focused
    // The editor already had its focus on clip 11; what changes now is that the window's focus
    // moves to the view. The ring needs both, so that a view without the keyboard does not look as
    // if keys would act on its clip.
    rig.tw().window().focus(rig.read().focus_handle);
    rig.settle();
    rig.tw().draw({1000, 600});
    EXPECT_EQ(style(10).border_color, theme.ink());
    EXPECT_EQ(style(11).border_color, theme.focus_ring());
    EXPECT_EQ(style(20).border_color, theme.clip_border(colour(2), true));
    // Hover lightens only an unselected block's border.
    EXPECT_FALSE(style(10).hover.has_value());
    ASSERT_TRUE(style(20).hover.has_value());
    EXPECT_EQ(style(20).hover->border_color, theme.ink_muted());

    // The two flags say whether track 1 and track 2 are heard after the edit.
    struct Case {
        const char* name;
        std::function<void(Session&)> edit;
        bool first_heard;
        bool second_heard;
    };
    // A mute silences its own track. A solo silences tracks that are not soloed, so soloing both
    // leaves both heard. A track playing from the launcher does not sound its arrangement clips,
    // so those fade although nothing is muted.
    const std::vector<Case> cases{
        {"both heard", [](Session&) {}, true, true},
        {"first muted", [](Session& s) { s.tracks.at(1).muted = true; }, false, true},
        {"both soloed", [](Session& s) { s.tracks.at(1).solo = s.tracks.at(2).solo = true; }, true, true},
        {"second soloed", [](Session& s) { s.tracks.at(2).solo = true; }, false, true},
        {"first plays from the launcher",
         [](Session& s) { s.tracks.at(1).source = track::PlaybackSource::Session; }, false, true},
    };
    // A full copy, not a reference, because the session is about to be overwritten in the loop.
    const Session plain = rig.session().read(rig.app());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.session().update(rig.app(), [&](Session& s, gui::Context<Session>& cx) {
            // Starting again from the copy keeps the cases independent. Without it the mute of the
            // second case would still be in force when both tracks are soloed.
            s = plain;
            c.edit(s);
            cx.notify();
        });
        rig.settle();
        rig.tw().draw({1000, 600});
        EXPECT_EQ(style(11).background, theme.clip_fill(colour(1), c.first_heard));
        EXPECT_EQ(style(20).background, theme.clip_fill(colour(2), c.second_heard));
        // The border is compared on clip 20 and not on clip 11, because clip 11 still has the
        // keyboard focus and its ring hides the track's border colour.
        EXPECT_EQ(style(20).border_color, theme.clip_border(colour(2), c.second_heard));
        // The name fades with the clip.
        for (const auto& op : rig.tw().ops(gui::ElementId("clip", 11))) {
            if (const auto* line = std::get_if<gui::TextLine>(&op)) {
                EXPECT_EQ(line->color, c.first_heard ? theme.ink() : theme.ink_faint());
            }
        }
        // The highlight line along the top.
        const auto lines = quads(rig, gui::ElementId("clip", 20), 1);
        // The highlight is painted first of the two lines that are 1 point high. The count is
        // asserted so that front and back are known to be two different lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines.front().fill, theme.clip_highlight(colour(2), c.second_heard));
        EXPECT_NE(lines.back().fill, lines.front().fill);
    }
    EXPECT_EQ(rig.tw().text(gui::ElementId("clip", 20)), "clip 20");
}

TEST(ClipBlocks, NotePreviewsAreClippedToTheVisiblePartAndPlacedByPitch) {
    using test::note;
    // At 120 beats a minute and 48 kHz a tick of 960 a quarter is 25 samples.
    // Notes (ticks): before the view; across its left edge; one tick long; the top key.
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "KEYS", devices::Domain::Events)
                        .clip(1, event_clip(10, 0, 96000,
                                            {note(1, 0, 100, 60), note(2, 1800, 400, 0), note(3, 2400, 1, 64),
                                             note(4, 3000, 100, 127)}))
                        .build());
    // In samples, the four notes run from 0 to 2500, from 45000 to 55000, from 60000 for 25, and
    // from 75000 to 77500. The view starts at 48000, so the first drops out and the second loses
    // its first 3000 samples.
    const gui::Bounds lane = *bounds(rig, "lane", 1);
    *rig.read().timeline_probe = ProbePair{lane.left(), lane.size.width};
    edit_editor(rig, [](editing::Editor& e) {
        e.viewport = editor::Viewport::over(Samples{48000}, 48000, 48000);
        // A selected clip draws its notes in ink, which gives the loop below a colour to pick them
        // out by.
        e.selection = Selection::of_clips(ClipSelection(std::set<ClipRef>{{1, 10}}));
    });
    const Theme theme = Theme::dark();
    // The clip is 96000 long but half of it lies before the view, so this block is the visible
    // part. Note positions are fractions of that part and not of the whole clip.
    const gui::Bounds block = *bounds(rig, "clip", 10);
    std::vector<gui::Quad> notes;
    for (const gui::Quad& q : quads(rig, gui::ElementId("clip", 10), 4))
        if (q.fill == theme.ink()) notes.push_back(q);
    ASSERT_EQ(notes.size(), 3u);  // the first lies wholly before the view
    // One point of border on either side is left out, so notes are laid out in 818 of the 820
    // points. The second note's visible 7000 samples then take about 119 points.
    const float inner = block.size.width - 2;
    const float top = block.top() + 1;
    const float height = block.size.height - 2;
    // Across the left edge: from the block's edge to the note's end at 55000.
    EXPECT_NEAR(notes[0].bounds.left(), block.left() + 1, 0.01);
    EXPECT_NEAR(notes[0].bounds.size.width, inner * 7000 / 48000, 0.01);
    // Low keys sit near the bottom and high keys near the top: the inner height is 57 points, so
    // key 0 lies about 46.7 down and key 127 about 10.3. The margins keep the extreme keys off the
    // border.
    EXPECT_NEAR(notes[0].bounds.top(), top + height * 0.82f, 0.01);  // key 0
    // One tick is far under 1 % of the block: it is drawn 1 % wide.
    EXPECT_NEAR(notes[1].bounds.left(), block.left() + 1 + inner * 12000 / 48000, 0.01);
    // Drawn to scale, 25 samples would be about 0.4 points wide and hardly visible. The minimum
    // gives about 8.2 points.
    EXPECT_NEAR(notes[1].bounds.size.width, inner * 0.01f, 0.01);
    EXPECT_NEAR(notes[2].bounds.top(), top + height * 0.18f, 0.01);  // key 127

    // Unselected, the notes take the track colour's tone instead of `ink`.
    edit_editor(rig, [](editing::Editor& e) { e.selection = Selection::none(); });
    // No colour filter is needed this time: the count of three also shows that no other part of
    // the block is 4 points high.
    const auto plain = quads(rig, gui::ElementId("clip", 10), 4);
    ASSERT_EQ(plain.size(), 3u);
    for (const gui::Quad& q : plain) EXPECT_NE(q.fill, theme.ink());
}

// The trim lives in the view's gesture while the session keeps the old extent. The block must
// follow the gesture, and visibility has to be tested twice: once for the stored clip and once for
// the trimmed extent.
TEST(ClipBlocks, ATrimInProgressMovesTheBlockAndHidesItWhenOutOfView) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").clip(1, audio_clip(10, 10000, 20000)).build());
    hundred_samples_a_point(rig, 5000);
    const gui::Bounds lane = *bounds(rig, "lane", 1);
    // The arguments give the resulting extent in samples, not the distance the edge has moved.
    auto trim = [&](std::uint64_t start, std::uint64_t length) {
        edit_view(rig, [&](EditView& v) {
            Gesture::Trim t;
            t.track = 1;
            t.clip = 10;
            t.extent.start = Samples{start};
            t.extent.duration = Samples{length};
            t.edge = 1;
            v.gesture = Gesture{t};
        });
    };
    trim(10000, 5000);
    ASSERT_TRUE(bounds(rig, "clip", 10));
    // The view starts at 5000, so a start at 10000 is 50 points in. The width of 50 comes from the
    // gesture's 5000 samples; the stored 20000 would give 200.
    EXPECT_NEAR(bounds(rig, "clip", 10)->left() - lane.left(), 50, 0.01);
    EXPECT_NEAR(bounds(rig, "clip", 10)->size.width, 50, 0.01);
    // The stored clip still meets the view, the trimmed extent does not: no block this frame.
    trim(1000, 2000);
    // The trimmed extent ends at 3000, before the view's start at 5000. Without the second
    // visibility test the block would be given a negative or misplaced width.
    EXPECT_FALSE(bounds(rig, "clip", 10));
    // Clearing the gesture brings back the full 200 points, which shows that the trim was never
    // written to the session.
    edit_view(rig, [](EditView& v) { v.gesture.reset(); });
    EXPECT_NEAR(bounds(rig, "clip", 10)->size.width, 200, 0.01);
}

TEST(ClipBlocks, ClicksAndMenusActOnTheClipAlone) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").clip(1, audio_clip(10, 10000, 20000)).build());
    hundred_samples_a_point(rig);
    const auto clicks = record<actions::ClickClip>(rig.app());
    const auto selects = record<actions::SelectClip>(rig.app());
    const gui::Bounds block = *bounds(rig, "clip", 10);
    // Fifty points in is also clear of the 14-point start handle, so the press reaches the body of
    // the clip and not its edge.
    const gui::Point at{block.left() + 50, block.top() + 30};  // 5000 samples in

    struct Case {
        gui::Modifiers modifiers;
        bool modifier;
    };
    gui::Modifiers shift;
    shift.shift = true;
    gui::Modifiers platform;
    platform.platform = true;
    gui::Modifiers alt;
    alt.alt = true;
    // Shift and the platform key both set the action's modifier flag, while alt leaves it false. A
    // plain click and an alt click therefore arrive as the same action.
    for (const Case c : {Case{{}, false}, Case{shift, true}, Case{platform, true}, Case{alt, false}}) {
        // The record grows over the whole test, so it is emptied first; the size of 1 then proves
        // that this press gave exactly one action.
        clicks->clear();
        rig.tw().mouse_down(at, gui::MouseButton::Left, c.modifiers);
        rig.tw().mouse_up(at, gui::MouseButton::Left, c.modifiers);
        rig.settle();
        ASSERT_EQ(clicks->size(), 1u);
        EXPECT_EQ(clicks->front().track, 1u);
        EXPECT_EQ(clicks->front().clip, 10u);
        EXPECT_EQ(clicks->front().modifier, c.modifier);
    }
    // The action carries the timeline position under the pointer, worked out by the same
    // press_time the view offers. The record still holds the last pass of the loop, and the
    // pointer was at the same place throughout.
    EXPECT_EQ(clicks->front().time, *rig.read().press_time(at.x, rig.app()));
    EXPECT_FALSE(dispatched(rig, "velmora::SelectTrack"));  // the lane under it hears nothing

    rig.tw().mouse_down(at, gui::MouseButton::Right);
    rig.tw().mouse_up(at, gui::MouseButton::Right);
    rig.settle();
    // A right press selects the clip through an action of its own. The lane's context selection
    // must stay silent, or one press would be handled by both the clip and the track below it.
    ASSERT_EQ(selects->size(), 1u);
    EXPECT_EQ(selects->front().clip, 10u);
    EXPECT_FALSE(dispatched(rig, "velmora::ContextSelectTrack"));

    // With the timeline area gone there is no press time: the click does nothing.
    clicks->clear();
    *rig.read().timeline_probe = ProbePair{block.left(), 0};
    // The probe was changed without a redraw, so the block is still there to be hit. What is
    // missing is a width to turn the pointer's x into a time, and the click is dropped instead of
    // being sent with an invented time.
    rig.tw().mouse_down(at);
    rig.tw().mouse_up(at);
    rig.settle();
    EXPECT_TRUE(clicks->empty());
}

TEST(ClipBlocks, DraggingAClipOverALaneResolvesItsZoneWithoutChangingTheSession) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 10000, 20000))
                        .lane(2, "BASS")
                        .with([](Session& s) { s.length = Samples{480000}; })
                        .build());
    hundred_samples_a_point(rig);
    // This copy is compared with the session after the drop, so it has to be taken before the drag
    // begins.
    const Session before = rig.session().read(rig.app());
    // The explicit return type keeps this a reference to the live state. Calling it anew after
    // each move gives the state of that moment without copying it.
    auto state = [&]() -> const SessionDragState& { return rig.read().drag_state.read(rig.app()); };

    const gui::Point from = rig.tw().centre(gui::ElementId("clip", 10));
    rig.tw().mouse_down(from);
    rig.tw().mouse_move({from.x + 10, from.y}, gui::MouseButton::Left);
    rig.settle();
    ASSERT_TRUE(state().current());
    EXPECT_EQ(state().current()->payload.value.index(), 1u);  // the clip
    // Right after the drag starts the chip already has a text, and it is not marked as refused.
    // Over a lane, further down, the text is taken from the plan instead.
    const auto title = drag::chip_text(state());
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->refused);

    const gui::Bounds lane = *bounds(rig, "lane", 2);
    rig.tw().mouse_move({lane.left() + 300, lane.top() + 20}, gui::MouseButton::Left);
    rig.settle();
    const drag::DropZone zone{drag::DropZone::Lane{2}};
    // The zone is checked for presence before it is compared, since a drag can exist without
    // hovering over a zone. A lane zone is identified by its track id.
    ASSERT_TRUE(state().current()->hovered);
    EXPECT_EQ(*state().current()->hovered, zone);
    const auto judged = state().zone_state(zone);
    // An accepted zone comes with a plan, and the plan supplies the chip's label. The null check
    // protects the label comparison below.
    ASSERT_NE(state().plan(), nullptr);
    EXPECT_EQ(judged.kind, ui_kit::ZoneKind::Accepted);
    ASSERT_TRUE(drag::chip_text(state()));
    EXPECT_EQ(drag::chip_text(state())->label, state().plan()->label());
    // The landing shows as a box over the lane.
    rig.tw().draw({1000, 600});
    // The frame has just been redrawn, as paint operations come from the last draw. The box is
    // recognised by its border in the theme's target colour, and the lower bound leaves open how
    // many quads make it up.
    int boxes = 0;
    for (const auto& op : rig.tw().ops(gui::ElementId("lane", 2))) {
        if (const auto* q = std::get_if<gui::Quad>(&op);
            q != nullptr && q->border_color == Theme::dark().target())
            ++boxes;
    }
    EXPECT_GE(boxes, 1);

    rig.tw().mouse_up({lane.left() + 300, lane.top() + 20});
    rig.settle();
    // Even after the release over an accepted lane, the stored clips are the same: clip 10 is
    // still on track 1 and track 2 is empty. Hovering and planning must not edit the session.
    EXPECT_EQ(rig.session().read(rig.app()).tracks.at(1).clips, before.tracks.at(1).clips);
    EXPECT_TRUE(rig.session().read(rig.app()).tracks.at(2).clips.empty());
}

// Waveform views are kept in a store on the edit view and found by clip id, so a block can look up
// its view when it is drawn.
TEST(ClipBlocks, AnAudioClipHoldsItsWaveformViewAcrossTheBlock) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 10000, 20000))
                        .with([](Session& s) { s.length = Samples{480000}; })
                        .build());
    hundred_samples_a_point(rig);
    // This points at the stored entry, so it is not to be used after the store is cleared at the
    // end of the test.
    const gui::Entity<RetainedWaveform>* view = rig.read().waveform_views->find(10);
    ASSERT_NE(view, nullptr);
    EXPECT_GT(rig.tw().render_count(view->entity_id()), 0);
    // Without a view the block is drawn all the same.
    edit_view(rig, [](EditView& v) { v.waveform_views->clear(); });
    EXPECT_TRUE(bounds(rig, "clip", 10));
}

// An event clip has no waveform view, even as the viewport moves: only media has a waveform.
TEST(ClipBlocks, OnlyAMediaClipDrawsItsWaveformView) {
    EditRowsRig rig(SessionBuilder()
                        .lane(1, "DRUMS")
                        .clip(1, audio_clip(10, 10000, 20000))
                        .lane(2, "KEYS", devices::Domain::Events)
                        .clip(2, event_clip(20, 10000, 20000))
                        .with([](Session& s) { s.length = Samples{480000}; })
                        .build());
    hundred_samples_a_point(rig);
    ASSERT_NE(rig.read().waveform_views->find(10), nullptr);
    EXPECT_EQ(rig.read().waveform_views->find(20), nullptr);
    // The entity id is kept, not the pointer, so the count after the viewport changes refers to
    // this same view. A replacement view would have another id.
    const gui::EntityId audio = rig.read().waveform_views->find(10)->entity_id();
    const int drawn = rig.tw().render_count(audio);
    EXPECT_GT(drawn, 0);
    EXPECT_TRUE(bounds(rig, "clip", 20));
    edit_editor(rig,
                [](editing::Editor& e) { e.viewport = editor::Viewport::over(Samples{5000}, 60000, 48000); });
    // The new viewport changes the start and the scale, from 100 to about 73 samples a point. The
    // count going up on the same id shows that the existing view was drawn again and not replaced.
    EXPECT_GT(rig.tw().render_count(audio), drawn);
    EXPECT_EQ(rig.read().waveform_views->find(20), nullptr);
    // One entry in total: the redraw left no stale or duplicate views in the store, and the event
    // clip did not gain one.
    EXPECT_EQ(rig.read().waveform_views->entries().size(), 1u);
    EXPECT_TRUE(bounds(rig, "clip", 20));
}

// Track 1 is a bus that the three lanes send their output to, which is what makes them its
// contents. Collapsing is editor state, so the session is not changed by it.
TEST(FolderBands, ACollapsedFolderStacksOneBandPerRowOfItsTracks) {
    const Theme theme = Theme::dark();
    EditRowsRig rig(SessionBuilder()
                        .bus(1, "GROUP")
                        .lane(2, "KICK")
                        .output(2, 1)
                        .clip(2, audio_clip(20, 10000, 20000))
                        .lane(3, "SNARE")
                        .output(3, 1)
                        .clip(3, audio_clip(30, 20000, 10000))
                        .lane(4, "HATS")
                        .output(4, 1)
                        .clip(4, audio_clip(40, 0, 5000))
                        .build());
    hundred_samples_a_point(rig);
    const Session& s = rig.session().read(rig.app());
    // Bands are painted as part of the folder's lane and have no elements of their own. They are
    // singled out among its quads by a 1-point border together with a corner radius of 1.
    auto bands = [&] {
        std::vector<gui::Quad> out;
        for (const auto& op : rig.tw().ops(gui::ElementId("lane", 1))) {
            const auto* q = std::get_if<gui::Quad>(&op);
            if (q == nullptr || q->border.top != 1 || q->radii.top_left != 1) continue;
            out.push_back(*q);
        }
        return out;
    };
    EXPECT_TRUE(bands().empty());  // open: the tracks show their own clips

    edit_editor(rig, [](editing::Editor& e) { e.collapsed.insert(1); });
    const gui::Bounds lane = *bounds(rig, "lane", 1);
    const auto drawn = bands();
    ASSERT_EQ(drawn.size(), 3u);
    // The rows share 64 of the lane's 72 points, starting 4 below its top. Three tracks get about
    // 21.3 points each, and a band is 1 point shorter than its row, which leaves a gap to the
    // next.
    const float x = 64.0f / 3.0f;
    struct Row {
        TrackId track;
        float left;
        float width;
    };
    // At 100 samples a point, clip 20 at 10000 for 20000 becomes 100 and 200. Clips 20 and 30
    // overlap in time, yet they do not cover each other, because rows belong to tracks.
    const Row rows[] = {{2, 100, 200}, {3, 200, 100}, {4, 0, 50}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto colour = static_cast<std::uint32_t>(s.track(rows[i].track)->color_ix % 8);
        gui::Rgba fill = theme.clip_fill(colour, true);
        // Bands are filled at half the alpha of a normal clip, while the border keeps its full
        // strength.
        fill.a *= 0.5f;
        EXPECT_EQ(drawn[i].fill, fill);
        EXPECT_EQ(drawn[i].border_color, theme.clip_border(colour, true));
        EXPECT_NEAR(drawn[i].bounds.top(), lane.top() + 4 + x * static_cast<float>(i), 0.01);
        EXPECT_NEAR(drawn[i].bounds.size.height, x - 1, 0.01);
        EXPECT_NEAR(drawn[i].bounds.left() - lane.left(), rows[i].left, 0.01);
        EXPECT_NEAR(drawn[i].bounds.size.width, rows[i].width, 0.01);
    }

    // A muted folder draws its bands in the colours of what is not heard.
    const auto colour = static_cast<std::uint32_t>(s.track(2)->color_ix % 8);
    rig.session().update(rig.app(), [](Session& m, gui::Context<Session>& cx) {
        m.tracks.at(1).muted = true;
        cx.notify();
    });
    rig.settle();
    rig.tw().draw({1000, 600});
    // The mute is on the folder and not on track 2, so this shows that it reaches the tracks
    // inside. The band keeps the colour of its own track and changes only to the unheard tone.
    EXPECT_EQ(bands().front().border_color, theme.clip_border(colour, false));
}

}  // namespace
}  // namespace velmora::ui
