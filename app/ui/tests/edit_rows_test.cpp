// What one build of the arrangement's rows reads and draws beyond the track rows: the time
// range as the gesture in progress would leave it, the ghosts of a planned group drop, the
// band edges and the breakpoint under the pointer; the automation lane's chooser and curve
// menus, its drag, height handle, selection band and help subjects.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/edit_view/row_context.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/drag/drag.hpp"
#include "model/editing/editor.hpp"
#include "model/events/shape.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "ui-kit/drag.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using editor::BindingRef;
using testing::EditRowsRig;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// The value is the raw 16-bit level: 0 lies at the bottom of a lane, 32768 about halfway up and
// 65535 is the largest it can hold. Segments are all linear.
automation::Breakpoint point(automation::PointId id, std::uint64_t at, std::uint16_t value) {
    return automation::Breakpoint{id, Samples{at}, Level{value}, Shape{Shape::Linear}};
}

// Track 1 with a volume curve through the points.
SessionBuilder& with_volume(SessionBuilder& b, std::vector<automation::Breakpoint> points) {
    // The builder runs this closure on track 1. The closure is not mutable, so its points are
    // const and the curve is built from a copy of them.
    return b.edit(1, [points = std::move(points)](Track& t) {
        t.bindings.push_back(automation::Binding{automation::ControlSource{automation::Curve(points)},
                                                 ParamRef::track_volume(1), automation::Binding::full_depth});
    });
}

// Three tracks (72 points high each), 480000 samples long.
Session three_tracks(std::vector<automation::Breakpoint> volume = {}) {
    SessionBuilder b;
    b.lane(1, "DRUMS").lane(2, "BASS").lane(3, "KEYS").with([](Session& s) { s.length = Samples{480000}; });
    // With no points the track gets no volume binding at all, rather than a binding with an empty
    // curve.
    if (!volume.empty()) with_volume(b, std::move(volume));
    return b.build();
}

// Drives an EditView inside a full workspace without simulating the mouse: a test writes the
// gesture, viewport, range and probes straight into the state, then calls the view's reading
// methods.
struct View {
    explicit View(Session session) : h(options(std::move(session))) {}
    // Static because it runs while h is still being initialised, before the View has any usable
    // member.
    static WorkspaceOptions options(Session session) {
        WorkspaceOptions o;
        o.session = std::move(session);
        return o;
    }
    WorkspaceHarness h;
    gui::App& app() { return h.app(); }
    const EditView& read() { return h.w().edit_view.read(h.app()); }
    // Neither notifies nor settles, unlike LaneRig's method of the same name. The tests here call
    // the view's methods directly and need no new frame, so pinned probes keep their values across
    // this call.
    void set_gesture(std::optional<Gesture> gesture) {
        h.w().edit_view.update(h.app(), [&](EditView& v, EditView::Cx&) { v.gesture = std::move(gesture); });
    }
    // The timeline from window x 100, 512 points wide: 1000 samples a point over 0..512000;
    // the rows from y 0.
    // The page's own probe elements record where it was drawn on every frame; the values
    // are put back after each settle.
    bool pinned = false;
    // Opt in before relying on window positions. Once pinned, viewport() and range() restore the
    // same place after their edits; a test that skips this works with whatever the page itself
    // recorded.
    void probes() {
        pinned = true;
        repin();
    }
    void repin() {
        if (!pinned) return;
        *read().timeline_probe = {100, 512};
        *read().rows_probe = {0, 0};
    }
    // Shows 0..512000, which over the pinned 512 points makes a window x stand for (x - 100) *
    // 1000 samples. The grid is set to bars in either case, but counts only while snap is on.
    void viewport(bool snap) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport = editor::Viewport::over(Samples{0}, 512000, 48000);
            e.snap.on = snap;
            e.snap.grid = Grid::Bars;
            cx.notify();
        });
        repin();
    }
    // Replaces the editor's stored range; nullopt clears it. This is the selection that a range
    // move or an edge drag starts from, as opposed to the range shown during the gesture.
    void range(std::optional<RangeSelection> range) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.range = std::move(range);
            cx.notify();
        });
        repin();
    }
};

std::optional<RangeSelection> range_of(std::vector<TrackId> tracks, std::uint64_t start, std::uint64_t end) {
    return RangeSelection::create(Samples{start}, Samples{end}, tracks);
}

Gesture band(gui::Point start, gui::Point current, bool range_tool) {
    return Gesture{Gesture::Band{start, current, range_tool, 0, false}};
}

// All cases share one view and one stored range, with only the gesture and snap changing. Since
// the trim at the end still shows the original selection, the gestures before it cannot have
// altered the stored range.
TEST(EditViewRows, ShownRangeIsWhereTheGestureInProgressLeavesIt) {
    struct Case {
        const char* what;
        std::optional<Gesture> gesture;
        bool snap;
        std::optional<RangeSelection> shown;
    };
    // The move and edge cases start from this. A move by 96000 samples and one row gives
    // 144000..192000 on tracks 2 and 3. Dragging the start edge to 120000, past the end at 96000,
    // swaps the two and gives 96000..120000.
    const auto selected = range_of({1, 2}, 48000, 96000);
    // The bands in numbers: x 250 and 350 are samples 150000 and 250000, and y 10 and 150 fall in
    // the first and third of the 72-point rows, hence three tracks. With snap on, x 190 and 200
    // are samples 90000 and 100000; both settle on the bar at 96000, which leaves an empty range
    // and so none. At x 50 the band starts left of the timeline, which begins at 100.
    const std::vector<Case> cases = {
        {"no gesture", std::nullopt, false, selected},
        {"a clip band", band({250, 10}, {350, 150}, false), false, selected},
        {"a range band over three rows", band({250, 10}, {350, 150}, true), false,
         range_of({1, 2, 3}, 150000, 250000)},
        {"the same band drawn backwards", band({350, 150}, {250, 10}, true), false,
         range_of({1, 2, 3}, 150000, 250000)},
        {"a range band whose ends settle on one bar line", band({190, 10}, {200, 10}, true), true,
         std::nullopt},
        {"a range band starting over the headers", band({50, 10}, {200, 10}, true), false, std::nullopt},
        {"a range moved a bar later and a row down", Gesture{Gesture::RangeMove{{}, 96000, 1}}, false,
         range_of({2, 3}, 144000, 192000)},
        {"the end edge dragged later", Gesture{Gesture::RangeEdge{Samples{144000}, 1}}, false,
         range_of({1, 2}, 48000, 144000)},
        {"the end edge dragged back onto the start", Gesture{Gesture::RangeEdge{Samples{48000}, 1}}, false,
         std::nullopt},
        {"the start edge dragged past the end", Gesture{Gesture::RangeEdge{Samples{120000}, 0}}, false,
         range_of({1, 2}, 96000, 120000)},
        {"a trim", Gesture{Gesture::Trim{1, 10, Samples{5}, {}, 0}}, false, selected},
    };
    View v(three_tracks());
    v.probes();
    v.range(selected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v.viewport(c.snap);
        v.set_gesture(c.gesture);
        EXPECT_EQ(v.read().shown_range(v.app()), c.shown);
    }

    // Moving or dragging the edge of a range that is not there shows none.
    v.range(std::nullopt);
    v.viewport(false);
    // These gestures carry only a shift or a single edge, so the rest of the range has to come
    // from the editor. A range tool's band, by contrast, carries both its corners.
    for (const Gesture& g :
         {Gesture{Gesture::RangeMove{{}, 96000, 0}}, Gesture{Gesture::RangeEdge{Samples{5}, 1}}}) {
        v.set_gesture(g);
        EXPECT_EQ(v.read().shown_range(v.app()), std::nullopt);
    }
}

// The pair keeps the order of the arguments, so the first edge may be the later one. Callers that
// need start before end have to sort it themselves.
TEST(EditViewRows, BandEdgesAreSettledAndKeepTheirOrder) {
    View v(three_tracks());
    v.probes();
    v.viewport(false);
    using Edges = std::optional<std::pair<Samples, Samples>>;
    // (350 - 100) * 1000 = 250000 and (250.5 - 100) * 1000 = 150500: fractions of a point count.
    EXPECT_EQ(v.read().band_edges(350, 250.5f, v.app()), (Edges{{Samples{250000}, Samples{150500}}}));
    // x 99 is one point left of the timeline. Either end lying outside is enough to give no edges.
    EXPECT_EQ(v.read().band_edges(99, 250, v.app()), std::nullopt);
    EXPECT_EQ(v.read().band_edges(250, 99, v.app()), std::nullopt);
    v.viewport(true);  // bars of 96000 samples
    EXPECT_EQ(v.read().band_edges(350, 250.5f, v.app()), (Edges{{Samples{288000}, Samples{192000}}}));
    *v.read().timeline_probe = {100, 0};
    // A timeline of no width has no scale from points to samples, so the answer is none rather
    // than a division by zero.
    EXPECT_EQ(v.read().band_edges(150, 250, v.app()), std::nullopt);
}

// Takes one drag through its stages: idle, begun, planned, refused, planned for a single clip and
// cancelled. Ghosts need both a current plan and a selection of more than one clip.
TEST(EditViewRows, GhostsShowOnlyWhileAGroupMoveIsPlanned) {
    View v(SessionBuilder()
               .lane(1, "DRUMS")
               .lane(2, "BASS")
               .clip(1, velmora::testing::audio_clip(10, 0, 48000))
               .clip(1, velmora::testing::audio_clip(11, 96000, 48000))
               .with([](Session& s) { s.length = Samples{480000}; })
               .build());
    v.viewport(false);
    const std::vector<ClipRef> both{{1, 10}, {1, 11}};
    // Selecting both clips is what makes the later drag of clip 10 a group move.
    v.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.marquee_clips(both, false, cx); });
    const auto drag = v.read().drag_state;
    // Stands in for the pointer passing over a zone at the given time. The frame has snap off, so
    // the time is not pulled to a grid.
    auto hover = [&](drag::DropZone zone, std::int64_t time) {
        drag.update(v.app(), [&](SessionDragState& s, SessionDragState::Cx& cx) {
            drag::SnapFrame frame;
            frame.snap.on = false;
            s.hover(drag::DropPoint{zone, drag::Spot{drag::Spot::Timed{frame, 480000, 480, time, 0}}}, cx);
        });
    };
    EXPECT_TRUE(v.read().drop_ghosts(v.app()).empty());  // idle

    // Beginning a drag names the clip but makes no plan; the first hover over a zone does that.
    drag.update(v.app(), [](SessionDragState& s, SessionDragState::Cx& cx) {
        s.begin(drag::SessionDrag{drag::SessionDrag::Clip{1, 10}}, false, 0, cx);
    });
    EXPECT_TRUE(v.read().drop_ghosts(v.app()).empty());  // nothing judged yet

    hover(drag::DropZone{drag::DropZone::Lane{2}}, 200000);
    // Checked first so that the ghosts below are known to come from a plan that was accepted.
    ASSERT_NE(drag.read(v.app()).plan(), nullptr);
    const auto ghosts = v.read().drop_ghosts(v.app());
    // Two clips are selected and the dragged one is left out, which leaves one. The assertion also
    // guards the indexing that follows.
    ASSERT_EQ(ghosts.size(), 1u);
    EXPECT_EQ(ghosts[0].clip, 11u);  // the dragged clip itself is drawn by its own drag
    EXPECT_EQ(ghosts[0].to, 2u);

    hover(drag::DropZone{drag::DropZone::Lane{9}}, 200000);  // no such track: refused
    // A refused zone clears the plan made for track 2, so ghosts from the last good position do
    // not linger.
    EXPECT_EQ(drag.read(v.app()).plan(), nullptr);
    EXPECT_TRUE(v.read().drop_ghosts(v.app()).empty());

    // The selection shrinks while the drag is still live. Hovering over track 2 again restores an
    // accepted zone, so the empty result comes from the selection and not from the refusal before
    // it.
    v.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(1, 10, cx); });
    hover(drag::DropZone{drag::DropZone::Lane{2}}, 200000);
    EXPECT_TRUE(v.read().drop_ghosts(v.app()).empty());  // a selection of one moves alone

    drag.update(v.app(), [](SessionDragState& s, SessionDragState::Cx& cx) { s.cancel(cx); });
    EXPECT_TRUE(v.read().drop_ghosts(v.app()).empty());
}

TEST(EditViewRows, RowContextReadsFocusAndTheGridOnce) {
    View v(three_tracks());
    v.probes();
    v.viewport(true);
    // An empty handle takes the focus away from the view, so the first context must report
    // unfocused whatever had the focus at start-up.
    v.h.tw().window().focus(gui::FocusHandle{});  // somewhere else
    const RowContext c = v.read().row_context(v.h.tw().window(), v.app());
    EXPECT_FALSE(c.focused);
    EXPECT_TRUE(c.grid.has_value());
    EXPECT_EQ(c.keyboard_focus, v.h.editor().focus);
    EXPECT_EQ(c.settle.playhead, Samples{0});
    // The context is a snapshot: c keeps what it read earlier, so a new one is built to see the
    // change of focus.
    v.h.tw().window().focus(v.read().focus_handle);
    EXPECT_TRUE(v.read().row_context(v.h.tw().window(), v.app()).focused);
    // The window's own playhead overlay is made with the view.
    EXPECT_EQ(v.read().playhead.read(v.app()).editor, v.h.w().editor);
}

TEST(EditViewLanes, BreakpointUnderThePointer) {
    // Painted at (200, 100), 512 × 100: t = 48000 lies at x 248, half level at y ~150.
    View v(three_tracks({point(1, 48000, 32768), point(2, 57000, 32768), point(3, 300000, 0)}));
    // The probes are not pinned in this test: the positions come from the lane bounds recorded
    // below, which give the same 1000 samples a point.
    v.viewport(false);
    const auto volume = BindingRef::for_param(ParamRef::track_volume(1));
    // Without recorded bounds there is no way to turn a pointer into a time and level, so there is
    // no hit even right on a point.
    EXPECT_EQ(v.read().point_at_pointer(volume, {248, 150}, v.app()), std::nullopt);  // not painted yet
    record_lane_bounds(*v.read().lane_probe, volume, {{200, 100}, {512, 100}});
    struct Case {
        const char* what;
        gui::Point pointer;
        std::optional<automation::PointId> hit;
    };
    // The points lie at x 248, 257 and 500, and the reach is 10 points inclusive. Where two are in
    // reach the nearer wins: x 252 is 4 from the first and 5 from the second. At 252.5 both are
    // 4.5 away and the earlier point is taken. Point 3 has level 0, so it sits at the bottom edge,
    // near y 200.
    const Case cases[] = {
        {"on the first", {248, 150}, 1},
        {"10 points off", {238, 150}, 1},
        {"just beyond 10 points", {237.5f, 150}, std::nullopt},
        {"4 points from one, 5 from the other", {252, 150}, 1},
        {"5 points from one, 4 from the other", {253, 150}, 2},
        {"as far from both", {252.5f, 150}, 1},
        {"at the bottom of the lane", {500, 199}, 3},
        {"nowhere near one", {400, 120}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(v.read().point_at_pointer(volume, c.pointer, v.app()), c.hit);
    }
    const auto pan = BindingRef::for_param(ParamRef::track_pan(1));  // no points
    // The bounds are recorded for this lane too, so the miss is due to its having no points and
    // not to its being unpainted.
    record_lane_bounds(*v.read().lane_probe, pan, {{200, 100}, {512, 100}});
    EXPECT_EQ(v.read().point_at_pointer(pan, {248, 150}, v.app()), std::nullopt);
}

TEST(EditViewLanes, MenusOpenInTheWorkspaceAtThePointer) {
    View v(three_tracks({point(1, 0, 0)}));
    const auto volume = BindingRef::for_param(ParamRef::track_volume(1));
    auto items = context_menu::lane_chooser_items(v.h.session(), 1, volume);
    ASSERT_FALSE(items.empty());
    // Taken before the items are moved into the menu, after which the vector can no longer be
    // relied on for its size.
    const std::size_t count = items.size();
    v.read().open_menu(std::move(items), {300, 200}, v.app());
    v.h.settle();
    // An assertion, because the state is dereferenced straight after.
    ASSERT_TRUE(v.h.w().context_menu.is_open());
    EXPECT_EQ(v.h.w().context_menu.state()->items.size(), count);
    EXPECT_EQ(v.h.w().context_menu.state()->position.x, 300);
    EXPECT_EQ(v.h.w().context_menu.state()->position.y, 200);
}

// A rig showing track 1's volume lane under the first track row.
struct LaneRig {
    LaneRig() : rig(three_tracks({point(1, 0, 0), point(2, 240000, 65535)})) {
        rig.editor().update(rig.app(),
                            [&](editing::Editor& e, editing::Editor::Cx& cx) { e.reveal_lane(volume, cx); });
        rig.settle();
        // The tests look elements up by their laid-out bounds, so the revealed lane has to be
        // drawn before any of them runs.
        rig.tw().draw({1000, 600});
    }
    // Lane elements are named by a part and the key of their binding, so the same part in another
    // lane has a different id.
    gui::ElementId id(const char* name) const { return {name, volume.key()}; }
    // The last ResizeAutomationLane dispatched from now on.
    std::shared_ptr<std::optional<actions::ResizeAutomationLane>> watch_resize() {
        // Shared between the caller and the window's callback, which outlives this function. It
        // stays empty until a resize is dispatched, so a test can also prove that none was.
        auto seen = std::make_shared<std::optional<actions::ResizeAutomationLane>>();
        rig.tw().window().on_dispatch([seen](const gui::Action& a) {
            if (const auto* r = a.as<actions::ResizeAutomationLane>()) *seen = *r;
        });
        return seen;
    }
    // Notifies and settles, so that the band or its absence can be read from the elements drawn
    // afterwards.
    void set_gesture(std::optional<Gesture> gesture) {
        rig.view().update(rig.app(), [&](EditView& v, EditView::Cx& cx) {
            v.gesture = std::move(gesture);
            cx.notify();
        });
        rig.settle();
    }
    EditRowsRig rig;
    BindingRef volume = BindingRef::for_param(ParamRef::track_volume(1));
};

// Each move reports the pointer's whole distance from the handle's centre, not the step since the
// last move: going to +10 and then +30 asks for 30, not 40. Above the centre the height is
// negative, so whoever handles the action must expect that.
TEST(EditViewLanes, TheHeightHandleAsksForTheDistanceFromItsCentre) {
    LaneRig l;
    const auto seen = l.watch_resize();
    const gui::Point centre = l.rig.tw().centre(l.id("lane-resize"));
    l.rig.tw().mouse_down(centre);
    l.rig.tw().mouse_move({centre.x, centre.y + 10}, gui::MouseButton::Left);
    l.rig.tw().mouse_move({centre.x, centre.y + 30}, gui::MouseButton::Left);
    l.rig.settle();
    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ((*seen)->binding, l.volume);
    EXPECT_FLOAT_EQ((*seen)->height, 30);
    l.rig.tw().mouse_move({centre.x, centre.y - 12}, gui::MouseButton::Left);
    l.rig.settle();
    EXPECT_FLOAT_EQ((*seen)->height, -12);
    l.rig.tw().mouse_up({centre.x, centre.y - 12});
    l.rig.settle();
    EXPECT_EQ(l.rig.tw().style(l.id("lane-resize"))->hover->background, l.rig.app().global<Theme>().target());
}

TEST(EditViewLanes, TheSurfaceStartsALaneDragThatResizesNothing) {
    LaneRig l;
    const auto seen = l.watch_resize();
    const gui::Bounds surface = *l.rig.tw().bounds(l.id("lane-surface"));
    const gui::Point from{surface.left() + 100, surface.top() + 20};
    l.rig.tw().mouse_down(from);
    l.rig.tw().mouse_move({from.x + 40, from.y + 10}, gui::MouseButton::Left);
    l.rig.settle();
    // Checked while the button is still down. Together with the two checks after the release it
    // shows that the lane's drag is of its own kind, neither the height handle's nor a session
    // drag.
    EXPECT_TRUE(l.rig.tw().window().is_dragging());
    l.rig.tw().mouse_up({from.x + 40, from.y + 10});
    l.rig.settle();
    EXPECT_FALSE(seen->has_value());
    EXPECT_FALSE(l.rig.read().drag_state.read(l.rig.app()).current().has_value());  // not a session drag
}

// Tries three ways to a menu: a direct call, a click on the lane's parameter control and a right
// click on its surface. With no workspace to show it, each must pass quietly and dispatch no
// action.
TEST(EditViewLanes, AViewWithoutItsWorkspaceDropsItsMenus) {
    LaneRig l;  // the rig's view was made with no workspace
    l.rig.read().open_menu(context_menu::lane_chooser_items(l.rig.session().read(l.rig.app()), 1, l.volume),
                           {10, 10}, l.rig.app());
    const gui::Point key = l.rig.tw().centre(l.id("lane-param"));
    l.rig.tw().mouse_down(key);
    l.rig.tw().mouse_up(key);
    const gui::Point surface = l.rig.tw().centre(l.id("lane-surface"));
    l.rig.tw().mouse_down(surface, gui::MouseButton::Right);
    l.rig.tw().mouse_up(surface, gui::MouseButton::Right);
    l.rig.settle();
    EXPECT_TRUE(l.rig.tw().dispatched().empty());
}

TEST(EditViewLanes, AMarqueeOfTheLaneDrawsItsBand) {
    LaneRig l;
    // The bounds recorded when the lane was painted; the marquee's points are in the same window
    // coordinates.
    const auto painted = l.rig.read().lane_bounds(l.volume);
    ASSERT_TRUE(painted);
    EXPECT_FALSE(l.rig.tw().bounds(l.id("lane-band")));

    const gui::Point start{painted->x + 120, painted->y + 30};
    const gui::Point current{painted->x + 40, painted->y + 10};  // up and to the left
    l.set_gesture(Gesture{Gesture::LaneMarquee{l.volume, start, current, false}});
    // Drawn from lower right to upper left, the band is still given as a top left corner and a
    // positive size: 120 - 40 = 80 wide and 30 - 10 = 20 high.
    EXPECT_EQ(l.rig.tw().bounds(l.id("lane-band")), (gui::Bounds{{current.x, current.y}, {80, 20}}));
    const gui::Style band = *l.rig.tw().style(l.id("lane-band"));
    const gui::Rgba ink = l.rig.app().global<Theme>().ink();
    // The fill and border scale the alpha the theme's ink already has, so the expected values
    // follow the theme instead of being fixed numbers.
    EXPECT_FLOAT_EQ(band.background->a, ink.a * 0.08f);
    EXPECT_FLOAT_EQ(band.border_color.a, ink.a * 0.5f);
    EXPECT_EQ(band.border_widths.top, 1);

    // Another lane's marquee, or a curve edit, draws no band here.
    l.set_gesture(
        Gesture{Gesture::LaneMarquee{BindingRef::for_param(ParamRef::track_pan(1)), start, current, false}});
    EXPECT_FALSE(l.rig.tw().bounds(l.id("lane-band")));
    // This gesture names the same lane as the band did, so it is the kind of gesture, not the
    // binding, that rules the band out.
    l.set_gesture(Gesture{Gesture::Curve{PendingCurve{l.volume, nullptr, {}, std::nullopt}}});
    EXPECT_FALSE(l.rig.tw().bounds(l.id("lane-band")));
}

TEST(EditViewLanes, InHelpModeTheKeyPointsAtItsControlAndTheSurfaceAtTheLane) {
    LaneRig l;
    const auto help = l.rig.read().help;
    help.update(l.rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& cx) {
        h.set_on(true);
        cx.notify();
    });
    l.rig.settle();
    struct Case {
        const char* element;
        help::HelpSubject::Kind kind;
    };
    // Both subjects carry the volume binding and differ only in kind, so the comparison catches
    // one element answering for the other.
    for (const Case c : {Case{"lane-param", help::HelpSubject::Binding},
                         Case{"lane-surface", help::HelpSubject::AutomationLane}}) {
        SCOPED_TRACE(c.element);
        // Done before each move so that both cases start from the same help state.
        help.update(l.rig.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>&) { h.settle(); });
        l.rig.tw().mouse_move(l.rig.tw().centre(l.id(c.element)));
        l.rig.settle();
        EXPECT_EQ(help.read(l.rig.app()).hovered, help::HelpSubject::of_binding(c.kind, l.volume));
    }
}

TEST(EditViewRows, HelpModeRedrawsTheRowsAndASteadyLayoutGoesIdle) {
    LaneRig l;
    // Counted after the rig has settled, so any increase comes from the help notification alone.
    const int before =
        l.rig.tw().notify_count(l.rig.rows_id());  // the host notifies exactly when the view does
    l.rig.read().help.update(l.rig.app(),
                             [](help::HelpMode&, gui::Context<help::HelpMode>& cx) { cx.notify(); });
    l.rig.settle();
    EXPECT_GT(l.rig.tw().notify_count(l.rig.rows_id()), before);
    // A steady layout asks for nothing more.
    const int steady = l.rig.tw().notify_count(l.rig.rows_id());
    // Draws again at the same size: a layout that notified on every frame would raise the count
    // here and never go idle.
    l.rig.tw().draw({1000, 600});
    l.rig.settle();
    EXPECT_EQ(l.rig.tw().notify_count(l.rig.rows_id()), steady);
}

// The probes as the page lays them out: each records where it was laid out, hands the
// timeline's width (at least 1) to the waveforms and redraws the rows only when what it saw
// changed, so that a steady layout goes idle.
TEST(EditViewRows, ProbesRecordTheirPlaceAndRedrawTheRowsOnlyWhenItMoves) {
    EditRowsRig rig(SessionBuilder().lane(1, "DRUMS").build(), Theme::dark(), {1000, 600}, true);
    rig.settle();
    auto waveform_width = [&] { return rig.read().waveforms.read(rig.app()).reference_width; };
    auto notified = [&] { return rig.tw().notify_count(rig.rows_id()); };
    EXPECT_EQ(*rig.read().rows_probe, (ProbePair{0, 20}));  // below the 20-point strip
    // The headers take 180 points, which leaves 1000 - 180 = 820 for the timeline.
    EXPECT_EQ(*rig.read().timeline_probe, (ProbePair{180, 820}));
    EXPECT_EQ(waveform_width(), 820);

    struct Case {
        float window;
        float timeline;
        float waveforms;
    };
    // The first case repeats the size already drawn and must cause no redraw. At 1300 the timeline
    // grows to 1120. At 180 the headers use the whole window: the probe records 0 while the
    // waveforms are given 1. The last case shows that the layout recovers from that.
    for (const Case c :
         {Case{1000, 820, 820}, Case{1300, 1120, 1120}, Case{180, 0, 1}, Case{1000, 820, 820}}) {
        SCOPED_TRACE(c.window);
        const int before = notified();
        // Worked out before drawing, while the probe still holds the width left by the previous
        // case.
        const bool moves = rig.read().timeline_probe->b != c.timeline;
        rig.tw().draw({c.window, 600});
        rig.settle();
        EXPECT_EQ(*rig.read().timeline_probe, (ProbePair{180, c.timeline}));
        EXPECT_EQ(waveform_width(), c.waveforms);
        EXPECT_EQ(*rig.read().rows_probe, (ProbePair{0, 20}));
        if (moves) {
            EXPECT_GT(notified(), before);
            // The row must have been laid out again with the new width, not merely notified; this
            // holds for a width of 0 as well.
            EXPECT_EQ(rig.tw().bounds(gui::ElementId("lane", 1))->size.width, c.timeline);
        } else {
            EXPECT_EQ(notified(), before);  // nothing moved: no redraw asked for
        }
        // Once settled, another frame asks for nothing more.
        const int steady = notified();
        rig.tw().draw({c.window, 600});
        // Zero means that the extra frame left no work pending. The count below confirms that it
        // did not notify the rows either.
        EXPECT_EQ(rig.tw().run_until_idle(), 0);
        EXPECT_EQ(notified(), steady);
    }
}

}  // namespace
}  // namespace velmora::ui
