// Editing automation lanes in the arrangement's rows: presses, drags, the selection, deletion,
// and how the lane draws its curve, its breakpoints and the edit in progress.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editing/editor.hpp"
#include "model/events/shape.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::Breakpoint;
using automation::ParamRef;
using editor::BindingRef;
using testing::EditRowsRig;
using velmora::testing::SessionBuilder;

// Shows track 1's volume lane in the arrangement, drives it with mouse events and checks the
// curves the view dispatches. LaneEdit sets up the session and the scale, turns times and levels
// into window positions, and records curves and previews as they are dispatched. In that rig a
// dispatched curve does not change the session, so results are read from the recorded lists or
// from the gesture in progress, and a later edit in the same test starts from the original points.
// The delete key test uses the full workspace harness instead, where the clip really goes away.
Breakpoint bp(automation::PointId id, std::uint64_t at, std::uint16_t value, Shape shape = Shape::Linear) {
    return Breakpoint{id, Samples{at}, Level{value}, shape};
}

// An empty list leaves the track with no volume binding at all, rather than one with an empty
// curve. The length of 2000000 samples is more than the 820000 that an 820 point lane shows at the
// tests' scale.
Session session_with(std::vector<Breakpoint> volume) {
    SessionBuilder b;
    b.lane(1, "DRUMS").lane(2, "BASS").with([](Session& s) { s.length = Samples{2000000}; });
    if (!volume.empty()) {
        b.edit(1, [points = std::move(volume)](Track& t) {
            t.bindings.push_back(automation::Binding{automation::ControlSource{automation::Curve(points)},
                                                     ParamRef::track_volume(1),
                                                     automation::Binding::full_depth});
        });
    }
    return b.build();
}

// Track 1's volume lane shown under its row, the timeline over the lane's width at 1000
// samples a point with snapping off; records the curves and previews dispatched.
struct LaneEdit {
    // The order matters: the lane has to be revealed and drawn before it has bounds, and the
    // timeline's scale is worked out from its width. Recording starts last, so nothing dispatched
    // during the setup is counted.
    explicit LaneEdit(std::vector<Breakpoint> points) : rig(session_with(std::move(points))) {
        rig.editor().update(rig.app(),
                            [&](editing::Editor& e, editing::Editor::Cx& cx) { e.reveal_lane(volume, cx); });
        rig.settle();
        rig.tw().draw({1000, 600});
        lane = *rig.read().lane_bounds(volume);
        rig.editor().update(rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
            // An 820 point lane gets a span of 820000 samples, so moving the pointer by one point
            // is 1000 samples. The conversion in at() depends on this.
            e.viewport =
                editor::Viewport::over(Samples{0}, static_cast<std::uint64_t>(lane.width) * 1000, 48000);
            // With snapping on, a dragged point could land on the grid instead of at the exact
            // time the tests work out.
            e.snap.on = false;
            cx.notify();
        });
        *rig.read().timeline_probe = {lane.x, lane.width};
        rig.settle();
        rest = rig.session().read(rig.app()).curve_axis(volume).rest;
        // The handler keeps a pointer to this object, so a LaneEdit has to stay where it was
        // built; a copy would not receive the recorded actions.
        rig.tw().window().on_dispatch([this](const gui::Action& a) {
            if (const auto* c = a.as<actions::SetCurve>()) curves.push_back(*c->points);
            if (const auto* p = a.as<actions::PreviewWaveformCurve>()) previews.push_back(*p->points);
        });
    }
    // Where a time and level sit in the lane, in window points.
    gui::Point at(std::uint64_t t, std::uint16_t level) const {
        // Time 100000 is 100 points from the lane's left edge. Window y grows downwards, so level
        // 65535 is the lane's top edge and level 0 its bottom.
        return {lane.x + static_cast<float>(t) / 1000.0f,
                lane.y + lane.height * (1.0f - static_cast<float>(level) / 65535.0f)};
    }
    // A click with no movement between down and up. A count of 2 is sent as one press marked as a
    // double click, with no single click before it.
    void press(gui::Point p, gui::Modifiers m = {}, int count = 1) {
        rig.tw().mouse_down(p, gui::MouseButton::Left, m, count);
        rig.tw().mouse_up(p, gui::MouseButton::Left, m, count);
        rig.settle();
    }
    std::vector<automation::PointId> selected() { return rig.read().lane_selection(volume).ids(); }
    // Ends the gesture in progress as the view's release does.
    void commit() {
        rig.view().update(rig.app(), [&](EditView& v, EditView::Cx& cx) {
            // Moving from the optional leaves it engaged, so the reset is still needed. The
            // gesture is cleared before the commit runs, so the view is no longer in a gesture
            // while the curve is dispatched.
            auto ended = std::move(v.gesture);
            v.gesture.reset();
            cx.notify();
            if (ended) v.commit_lane_gesture(*ended, rig.tw().window(), cx);
        });
        rig.settle();
    }
    // Points into the view's own gesture, so the result goes stale when that gesture is replaced
    // or ended; call it again after each step. It is null with no gesture and also with one of
    // another kind, such as a band.
    const PendingCurve* pending() {
        const auto& g = rig.read().gesture;
        if (!g) return nullptr;
        const auto* c = std::get_if<Gesture::Curve>(&g->kind);
        return c != nullptr ? &c->pending : nullptr;
    }
    // Looks a point up by id, since an inserted point's place in the list depends on its time.
    // Returns a copy, or nullopt when the id is absent.
    std::optional<Breakpoint> find(const std::vector<Breakpoint>& points, automation::PointId id) {
        for (const Breakpoint& p : points)
            if (p.id == id) return p;
        return std::nullopt;
    }
    gui::ElementId handle(automation::PointId id) const {
        return gui::ElementId(fmt::format("curve-point-{}-{}", volume.key(), id));
    }
    gui::ElementId surface() const { return {"lane-surface", volume.key()}; }

    EditRowsRig rig;
    BindingRef volume = BindingRef::for_param(ParamRef::track_volume(1));
    // Measured once, in the constructor. Positions from at() are wrong if the lane moves later, so
    // a test that reveals another lane checks the bounds again.
    LaneBounds lane;
    // The lane's default as a share of its height, 0 at the bottom and 1 at the top.
    float rest = 0;
    std::vector<std::vector<Breakpoint>> curves;
    std::vector<std::vector<Breakpoint>> previews;
};

gui::Modifiers shift() {
    gui::Modifiers m;
    m.shift = true;
    return m;
}
gui::Modifiers option() {
    gui::Modifiers m;
    m.alt = true;
    return m;
}

TEST(LaneEditing, PressesOnABreakpoint) {
    LaneEdit l({bp(1, 100000, 4096), bp(2, 300000, 61440)});
    l.press(l.at(100000, 4096));
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{1}));
    l.press(l.at(300000, 61440), shift());
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{1, 2}));
    l.press(l.at(100000, 4096));  // a plain press on a selected point keeps the selection
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{1, 2}));
    // Shift toggles: pressing a point that is already selected takes it out and leaves the others.
    l.press(l.at(300000, 61440), shift());
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{1}));
    EXPECT_TRUE(l.curves.empty());

    // A double click deletes the point; with option it resets it to the lane's default.
    l.press(l.at(100000, 4096), {}, 2);
    ASSERT_EQ(l.curves.size(), 1u);
    EXPECT_EQ(l.curves[0], (std::vector<Breakpoint>{bp(2, 300000, 61440)}));
    // Point 2 is still where it was drawn, and the new curve is again built from both points,
    // because the deletion above was only recorded.
    l.press(l.at(300000, 61440), option(), 2);
    ASSERT_EQ(l.curves.size(), 2u);
    const auto reset = l.find(l.curves[1], 2);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->at, Samples{300000});
    // Allows one step of the 16 bit level, because the default is rounded when it is stored as
    // one.
    EXPECT_NEAR(reset->value.normalized(), l.rest, 1.0f / 65535.0f);
    EXPECT_EQ(l.rig.session().read(l.rig.app()).lane_points(l.volume)->size(), 2u);  // the session as it was
}

TEST(LaneEditing, PlainPressesDropTheOtherLanesSelections) {
    LaneEdit l({bp(1, 100000, 4096), bp(2, 300000, 61440)});
    // No curve is set up for this lane and 7 is no point of it; the test only needs an entry in
    // the view's selection map.
    const BindingRef pan = BindingRef::for_param(ParamRef::track_pan(2));
    const auto select_pan = [&] {
        l.rig.view().update(l.rig.app(),
                            [&](EditView& v, EditView::Cx&) { v.point_selections[pan].replace_with(7); });
    };
    select_pan();
    // A shift press adds to what is selected, so the other lane keeps its entry. The plain press
    // that follows has to drop it.
    l.press(l.at(100000, 4096), shift());
    EXPECT_TRUE(l.rig.read().point_selections.contains(pan));
    l.press(l.at(300000, 61440));
    EXPECT_FALSE(l.rig.read().point_selections.contains(pan));
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{2}));
    // A plain press away from the points and the line clears the lane's selection.
    select_pan();
    // At 250 points in, the line is three quarters of the way from 4096 to 61440, at level 47104.
    // This spot near the bottom is therefore well clear of it.
    l.press({l.lane.x + 250, l.lane.y + l.lane.height - 6});  // above the height handle
    EXPECT_TRUE(l.selected().empty());
    EXPECT_FALSE(l.rig.read().point_selections.contains(pan));
    EXPECT_TRUE(l.curves.empty());
}

TEST(LaneEditing, DoubleClicksOffTheLineAddAPoint) {
    // A flat line a quarter up; the pointer far below the default.
    LaneEdit l({bp(1, 0, 16384, Shape::Hold), bp(2, 400000, 16384)});
    const gui::Point where{l.lane.x + 200, l.lane.y + l.lane.height - 6};  // above the height handle
    l.press(where, shift());  // an additive single click adds nothing
    EXPECT_TRUE(l.curves.empty());
    l.press(where, shift(), 2);
    ASSERT_EQ(l.curves.size(), 1u);
    ASSERT_EQ(l.curves[0].size(), 3u);
    EXPECT_EQ(l.curves[0][1].at, Samples{200000});
    // The value comes from the pointer's height, not from the line: 6 points above the bottom edge
    // gives 6 divided by the lane's height.
    EXPECT_EQ(l.curves[0][1].value, Level::from_normalized(1.0f - (where.y - l.lane.y) / l.lane.height));

    // Near the default the value lands on it exactly.
    const float near_rest = l.lane.y + l.lane.height * (1.0f - l.rest) - 4.5f;
    l.press({l.lane.x + 300, near_rest}, {}, 2);
    ASSERT_EQ(l.curves.size(), 2u);
    // Searched by time, because the view chooses the new point's id.
    const auto added = std::find_if(l.curves[1].begin(), l.curves[1].end(),
                                    [](const Breakpoint& p) { return p.at == Samples{300000}; });
    ASSERT_NE(added, l.curves[1].end());
    EXPECT_EQ(added->value, Level::from_normalized(l.rest));
}

TEST(LaneEditing, APressOnTheLineInsertsAPointTheReleaseCommits) {
    LaneEdit l({bp(1, 0, 16384, Shape::Hold), bp(2, 400000, 16384)});
    // Selecting point 1 first lets the check after the press show that the inserted point replaces
    // the selection instead of joining it.
    l.rig.view().update(l.rig.app(),
                        [&](EditView& v, EditView::Cx&) { v.point_selections[l.volume].replace_with(1); });
    const gui::Point line = l.at(200000, 16384);
    // Seven points off is still near enough to count as a press on the line. It also separates the
    // pointer's level from the line's, so the test can tell which one the new point takes.
    const gui::Point press{line.x, line.y - 7};
    l.rig.tw().mouse_down(press);
    l.rig.settle();
    ASSERT_NE(l.pending(), nullptr);
    EXPECT_TRUE(l.curves.empty());  // nothing until the release
    const auto inserted = l.pending()->inserted;
    ASSERT_TRUE(inserted);
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{inserted->second}));
    const auto point = l.find(*l.pending()->points, inserted->second);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->at, Samples{200000});
    // The line's level, although the pointer is 7 points higher.
    EXPECT_EQ(point->value, Level{16384});
    // The lane draws the pending point.
    EXPECT_TRUE(l.rig.tw().bounds(l.handle(inserted->second)));

    // Dragging moves it, keeping the pointer 7 points above it.
    l.rig.tw().mouse_move({press.x + 50, press.y - 10}, gui::MouseButton::Left);
    l.rig.settle();
    ASSERT_NE(l.pending(), nullptr);
    const auto moved = l.find(*l.pending()->points, inserted->second);
    ASSERT_TRUE(moved);
    // 50 points to the right is 50000 samples, which takes 200000 to 250000.
    EXPECT_EQ(moved->at, Samples{250000});
    // The 10 points dragged up add 10 divided by the lane's height to a quarter, and the 7 point
    // offset adds nothing. The tolerance covers rounding to a level and 16384 being slightly over
    // a quarter of 65535.
    EXPECT_NEAR(moved->value.normalized(), 0.25f + 10.0f / l.lane.height, 2.0f / 65535.0f);
    ASSERT_FALSE(l.previews.empty());
    EXPECT_EQ(l.previews.back(), *l.pending()->points);

    l.rig.tw().mouse_up({press.x + 50, press.y - 10});
    l.commit();
    ASSERT_EQ(l.curves.size(), 1u);
    // What is committed has to equal the last preview, so the curve does not jump on release.
    EXPECT_EQ(l.curves[0], l.previews.back());
}

TEST(LaneEditing, DraggingBreakpoints) {
    LaneEdit l({bp(1, 100000, 16384), bp(2, 200000, 16384), bp(3, 300000, 16384)});
    // An unselected point moves alone.
    const gui::Point third = l.rig.tw().centre(l.handle(3));
    l.rig.tw().mouse_down(third);
    l.rig.tw().mouse_move({third.x + 20, third.y - 10}, gui::MouseButton::Left);
    l.rig.settle();
    ASSERT_NE(l.pending(), nullptr);
    {
        const auto& points = *l.pending()->points;
        EXPECT_EQ(points[0].at, Samples{100000});
        EXPECT_EQ(points[1].at, Samples{200000});
        // 20 points to the right is 20000 samples. One sample of slack allows for the pointer's
        // position being a float.
        EXPECT_NEAR(static_cast<double>(points[2].at.value), 320000, 1);
        EXPECT_GT(points[2].value, Level{16384});
    }
    l.rig.tw().mouse_up({third.x + 20, third.y - 10});
    l.commit();
    ASSERT_EQ(l.curves.size(), 1u);

    // A selected point moves with the others selected, by the same time.
    const gui::Point first = l.rig.tw().centre(l.handle(1));
    // A plain press on an unselected point selects it alone, so whatever the earlier drag left
    // selected does not carry over. The shift press then adds point 2.
    l.press(first);
    l.press(l.rig.tw().centre(l.handle(2)), shift());
    ASSERT_EQ(l.selected(), (std::vector<automation::PointId>{1, 2}));
    l.rig.tw().mouse_down(first);
    l.rig.tw().mouse_move({first.x + 30, first.y}, gui::MouseButton::Left);
    l.rig.settle();
    ASSERT_NE(l.pending(), nullptr);
    const auto& points = *l.pending()->points;
    EXPECT_NEAR(static_cast<double>(points[0].at.value), 130000, 1);
    EXPECT_NEAR(static_cast<double>(points[1].at.value), 230000, 1);
    // Back at 300000, although the first drag moved it to 320000: that curve was recorded but not
    // applied to the session.
    EXPECT_EQ(points[2].at, Samples{300000});
    l.rig.tw().mouse_up({first.x + 30, first.y});
}

TEST(LaneEditing, ADraggedValueNearTheDefaultLandsOnIt) {
    LaneEdit l({bp(1, 100000, 8192)});
    // Good for both passes of the loop, because committing the first drag leaves the session's
    // point, and so its handle, in place.
    const gui::Point handle = l.rig.tw().centre(l.handle(1));
    const float rest_y = l.lane.y + l.lane.height * (1.0f - l.rest);
    // One offset on each side of the default: a pointer 4.5 points above it or 4 points below it
    // still gives exactly the default.
    for (const float off : {-4.5f, 4.0f}) {
        SCOPED_TRACE(off);
        l.rig.tw().mouse_down(handle);
        l.rig.tw().mouse_move({handle.x, rest_y + off}, gui::MouseButton::Left);
        l.rig.settle();
        ASSERT_NE(l.pending(), nullptr);
        EXPECT_EQ((*l.pending()->points)[0].value, Level::from_normalized(l.rest));
        l.rig.tw().mouse_up({handle.x, rest_y + off});
        l.commit();
    }
}

TEST(LaneEditing, ALaneBandSelectsThePointsInside) {
    LaneEdit l({bp(1, 100000, 4096), bp(2, 200000, 16384), bp(3, 300000, 65535)});
    const gui::Point from{l.lane.x + 50, l.lane.y + 2};  // far from the line
    // Within 2 points of the press: no band, and the release selects nothing.
    l.rig.tw().mouse_down(from);
    // 1.5 points on each axis is about 2.1 along the diagonal, and that still starts no band.
    l.rig.tw().mouse_move({from.x + 1.5f, from.y - 1.5f}, gui::MouseButton::Left);
    l.rig.settle();
    EXPECT_FALSE(l.rig.read().gesture);
    // The band now runs from 50000 to 250000 samples, so it covers points 1 and 2 and stops short
    // of point 3 at 300000.
    l.rig.tw().mouse_move({from.x + 200, l.lane.y + l.lane.height - 3}, gui::MouseButton::Left);
    l.rig.settle();
    ASSERT_TRUE(l.rig.read().gesture);
    const auto* band = std::get_if<Gesture::LaneMarquee>(&l.rig.read().gesture->kind);
    ASSERT_NE(band, nullptr);
    // The band starts at the press, not at the place where the pointer had moved far enough to
    // begin it.
    EXPECT_EQ(band->start, from);
    l.rig.tw().mouse_up({from.x + 200, l.lane.y + l.lane.height - 3});
    l.commit();
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{1, 2}));
    EXPECT_TRUE(l.curves.empty());
}

TEST(LaneEditing, TheScaleStripScalesTheSelectionAboutTheDefault) {
    LaneEdit l({bp(1, 100000, 4096), bp(2, 300000, 65535)});
    // Another lane shown below hears the same moves and leaves them to this one.
    l.rig.editor().update(l.rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
        e.reveal_lane(BindingRef::for_param(ParamRef::track_pan(1)), cx);
    });
    l.rig.settle();
    // The rest of the test uses the bounds measured at the start, so revealing the pan lane must
    // not have moved or resized this one.
    ASSERT_EQ(*l.rig.read().lane_bounds(l.volume), l.lane);
    EXPECT_FALSE(l.rig.tw().bounds({"curve-scale", l.volume.key()}));  // nothing selected
    l.press(l.at(100000, 4096));
    const auto strip = l.rig.tw().bounds({"curve-scale", l.volume.key()});
    ASSERT_TRUE(strip);
    // The strip lies along the top of the lane, 20 points tall and as wide as the lane. The drag
    // below starts 10 points down, in the middle of it.
    EXPECT_EQ(*strip, (gui::Bounds{{l.lane.x, l.lane.y}, {l.lane.width, 20}}));
    EXPECT_EQ(l.rig.tw().cursor({"curve-scale", l.volume.key()}), gui::Cursor::ResizeUpDown);

    // Down by half the lane's height puts the selected value on the default.
    const gui::Point from{l.lane.x + 150, l.lane.y + 10};
    l.rig.tw().mouse_down(from);
    l.rig.tw().mouse_move({from.x, from.y + l.lane.height * 0.5f}, gui::MouseButton::Left);
    l.rig.settle();
    ASSERT_NE(l.pending(), nullptr);
    EXPECT_EQ((*l.pending()->points)[0].value, Level::from_normalized(l.rest));
    EXPECT_EQ((*l.pending()->points)[1].value, Level{65535});  // not selected
    // One move gives one preview. A second would mean that the pan lane had answered the same
    // move.
    EXPECT_EQ(l.previews.size(), 1u);
    EXPECT_EQ(l.selected(), (std::vector<automation::PointId>{1}));  // the strip's press kept it
    l.rig.tw().mouse_up({from.x, from.y + l.lane.height * 0.5f});
}

TEST(LaneEditing, DeletingSelectedPointsOrFallingThrough) {
    LaneEdit l({bp(1, 100000, 0), bp(2, 300000, 61440)});
    // Returns what the view reports: true when it deleted points, false when none were selected
    // and the delete is left for something else.
    const auto remove = [&] {
        bool removed = false;
        l.rig.view().update(l.rig.app(), [&](EditView& v, EditView::Cx& cx) {
            removed = v.delete_selected_points(l.rig.tw().window(), cx);
        });
        l.rig.settle();
        return removed;
    };
    EXPECT_FALSE(remove());  // the delete goes on to the clips
    EXPECT_TRUE(l.curves.empty());
    l.press(l.at(300000, 61440));
    EXPECT_TRUE(remove());
    ASSERT_EQ(l.curves.size(), 1u);
    EXPECT_EQ(l.curves[0], (std::vector<Breakpoint>{bp(1, 100000, 0)}));
    // The lane's entry is removed from the map, not left behind as an empty selection.
    EXPECT_FALSE(l.rig.read().point_selections.contains(l.volume));
}

TEST(LaneEditing, ACurveEditEndingWithoutACurveEndsItsPreview) {
    LaneEdit l({bp(1, 100000, 4096), bp(2, 300000, 61440)});
    const auto waveforms = l.rig.read().waveforms;
    // Sets up both halves of a curve edit by hand: the preview in the waveform controller and the
    // gesture in the view that has to end it. An empty list of points is enough, since only the
    // preview's presence is checked.
    const auto preview = [&](const BindingRef& lane) {
        waveforms.update(l.rig.app(),
                         [&](waveform::WaveformController& c, waveform::WaveformController::Cx& cx) {
                             c.preview_curve(lane, std::make_shared<const std::vector<Breakpoint>>(), cx);
                         });
        l.rig.view().update(l.rig.app(), [&](EditView& v, EditView::Cx&) {
            v.gesture = Gesture{Gesture::Curve{
                PendingCurve{lane, std::make_shared<const std::vector<Breakpoint>>(), {}, std::nullopt}}};
        });
    };
    const auto previewing = [&] { return waveforms.read(l.rig.app()).curve_preview.has_value(); };

    // Replaced by a band on the lane.
    preview(l.volume);
    ASSERT_TRUE(previewing());
    const gui::Point from{l.lane.x + 50, l.lane.y + 2};  // far from the line
    l.rig.tw().mouse_down(from);
    l.rig.tw().mouse_move({from.x + 40, from.y + 10}, gui::MouseButton::Left);
    l.rig.settle();
    EXPECT_FALSE(previewing());
    l.rig.tw().mouse_up({from.x + 40, from.y + 10});
    // Ends the band, so the second half starts with no gesture.
    l.commit();

    // Committed after its lane is gone: no curve, and the preview ends.
    const BindingRef gone = BindingRef::for_param(ParamRef::track_volume(9));
    // The session has only tracks 1 and 2, so nothing can be found for a lane on track 9.
    preview(gone);
    ASSERT_TRUE(previewing());
    l.commit();
    EXPECT_FALSE(previewing());
    // Covers both halves: neither the replaced edit nor the one whose lane is gone dispatched a
    // curve.
    EXPECT_TRUE(l.curves.empty());
}

// The delete key in the arrangement: selected breakpoints go first, as one curve; only with
// none selected anywhere does it reach the selected clips.
TEST(LaneEditing, TheDeleteKeyTakesBreakpointsBeforeClips) {
    testing::WorkspaceOptions options;
    {
        SessionBuilder b;
        b.lane(1, "DRUMS").clip(1, velmora::testing::audio_clip(10, 0, 48000)).with([](Session& s) {
            s.length = Samples{480000};
        });
        b.edit(1, [](Track& t) {
            t.bindings.push_back(automation::Binding{
                automation::ControlSource{automation::Curve({bp(1, 1000, 0), bp(2, 9000, 65535)})},
                ParamRef::track_volume(1), automation::Binding::full_depth});
        });
        options.session = b.build();
    }
    testing::WorkspaceHarness h(std::move(options));
    const BindingRef volume = BindingRef::for_param(ParamRef::track_volume(1));
    const auto edit_view = h.w().edit_view;
    // A clip and, just below, a breakpoint are both selected, so the first delete has to choose
    // between them.
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx&) { e.set_clip_selection({{1, 10}}); });
    edit_view.update(h.app(),
                     [&](EditView& v, EditView::Cx&) { v.point_selections[volume].replace_with(2); });
    h.tw().window().focus(edit_view.read(h.app()).focus_handle);
    const auto press_delete = [&] {
        h.tw().window().dispatch_action(gui::boxed(actions::DeleteSelectedClips{}));
        h.settle();
    };

    // Shared with the handler, because the harness and its window are declared earlier and so are
    // destroyed after this local.
    auto curves = std::make_shared<std::vector<std::vector<Breakpoint>>>();
    h.tw().window().on_dispatch([curves](const gui::Action& a) {
        if (const auto* c = a.as<actions::SetCurve>()) curves->push_back(*c->points);
    });

    press_delete();
    ASSERT_EQ(curves->size(), 1u);
    EXPECT_EQ(curves->front(), (std::vector<Breakpoint>{bp(1, 1000, 0)}));
    EXPECT_NE(h.session().clip(1, 10), nullptr);
    // The whole map has to be empty, not just this lane's entry, since a selection left in any
    // lane would keep the next delete from the clips.
    EXPECT_TRUE(edit_view.read(h.app()).point_selections.empty());

    press_delete();
    EXPECT_EQ(h.session().clip(1, 10), nullptr);
    // The second delete took the clip without dispatching another curve.
    EXPECT_EQ(curves->size(), 1u);
}

TEST(CurveLane, DrawsTheCurveItsPointsAndItsBadge) {
    LaneEdit l({bp(1, 0, 0), bp(2, 240000, 61440)});
    const Theme& theme = l.rig.app().global<Theme>();
    // Handles centred on the points in view, with the pointing hand.
    const auto second = l.rig.tw().bounds(l.handle(2));
    ASSERT_TRUE(second);
    const gui::Point centre = l.at(240000, 61440);
    // The handle is 20 points square around a marker 5 points square, so the area to grab is much
    // larger than what is drawn.
    EXPECT_EQ(*second, (gui::Bounds{{centre.x - 10, centre.y - 10}, {20, 20}}));
    EXPECT_EQ(l.rig.tw().cursor(l.handle(2)), gui::Cursor::PointingHand);

    // Counts the squares of 5 by 5 points in one colour. The colour is what tells a selected
    // point's marker from an unselected one's.
    const auto markers = [&](gui::Rgba colour) {
        int n = 0;
        for (const auto& op : l.rig.tw().ops(l.surface()))
            if (const auto* q = std::get_if<gui::Quad>(&op))
                n += q->bounds.size.width == 5 && q->bounds.size.height == 5 && q->fill == colour;
        return n;
    };
    // Copies the first path drawn on the lane, which is the curve's line, or gives nullopt when no
    // path was drawn.
    const auto stroke = [&]() -> std::optional<gui::PathOp> {
        for (const auto& op : l.rig.tw().ops(l.surface()))
            if (const auto* p = std::get_if<gui::PathOp>(&op)) return *p;
        return std::nullopt;
    };
    EXPECT_EQ(markers(theme.ink()), 2);
    l.press(l.at(240000, 61440));
    // Selecting point 2 changes its marker's colour and leaves point 1's as it was.
    EXPECT_EQ(markers(theme.target()), 1);
    EXPECT_EQ(markers(theme.ink()), 1);
    const auto curve = stroke();
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->color, theme.ink());
    EXPECT_EQ(std::get<gui::Stroke>(curve->paint).width, 1.5f);

    // A point exactly at the right edge keeps its marker and handle; a sample past it, none,
    // though it still bends the line into the edge.
    const auto view_until = [&](std::uint64_t end) {
        l.rig.editor().update(l.rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport = editor::Viewport::over(Samples{0}, end, 48000);
            cx.notify();
        });
        l.rig.settle();
    };
    view_until(240000);
    EXPECT_TRUE(l.rig.tw().bounds(l.handle(2)));
    // One sample less puts point 2 just past the right edge.
    view_until(239999);
    EXPECT_FALSE(l.rig.tw().bounds(l.handle(2)));
    EXPECT_EQ(markers(theme.ink()), 1);
    const auto bent = stroke();
    ASSERT_TRUE(bent);
    const gui::Point end = bent->path.subpaths.back().points.back();
    EXPECT_NEAR(end.x, l.lane.x + l.lane.width, 0.01);
    // The edge is one sample short of point 2, so the line there is within 1/240000 of the full
    // rise of the point's own height. Only y is taken from at(), because its x still assumes the
    // first scale.
    EXPECT_NEAR(end.y, l.at(240000, 61440).y, 0.05);
}

TEST(CurveLane, ADenseLaneSaysSo) {
    // Builds a new lane for each count and returns all the text drawn on it.
    const auto lane_text = [](std::size_t count) {
        std::vector<Breakpoint> points;
        // Neighbours are 1000 samples, or one window point, apart in both cases, so the count over
        // the whole lane decides, not the spacing. The limit is 820 / 3, about 273: 20 is under it
        // and 400 is over.
        for (std::size_t i = 0; i < count; ++i)
            points.push_back(bp(static_cast<automation::PointId>(i + 1), 1000 * i,
                                static_cast<std::uint16_t>(i % 2) * 4000));
        LaneEdit l(std::move(points));
        return l.rig.tw().text(l.surface());
    };
    // The lane is 820 points wide: more than one point per 3 points of it is dense.
    EXPECT_EQ(lane_text(20).find("DENSE"), std::string::npos);
    EXPECT_NE(lane_text(400).find("DENSE"), std::string::npos);
}

TEST(CurveLane, AnEmptyLaneShowsItsDefaultAndAPendingPointOnIt) {
    // With no points the track has no volume binding, so the lane has only its default to show.
    LaneEdit l({});
    const Theme& theme = l.rig.app().global<Theme>();
    // Clamped so that the expected line stays within the lane even if the default were outside 0
    // to 1.
    const float rest_y = l.lane.y + l.lane.height * (1.0f - std::clamp(l.rest, 0.0f, 1.0f));
    const auto quads = [&] {
        std::vector<gui::Quad> out;
        for (const auto& op : l.rig.tw().ops(l.surface()))
            if (const auto* q = std::get_if<gui::Quad>(&op)) out.push_back(*q);
        return out;
    };
    const auto paths = [&] {
        std::vector<gui::PathOp> out;
        for (const auto& op : l.rig.tw().ops(l.surface()))
            if (const auto* p = std::get_if<gui::PathOp>(&op)) out.push_back(*p);
        return out;
    };
    const auto default_line = [&] {
        const auto all = quads();
        // The default is drawn as a quad one point high across the full width of the lane, in the
        // faint ink. This is why the lane has no path until a point is pending.
        return std::count_if(all.begin(), all.end(), [&](const gui::Quad& q) {
            return q.bounds.size.height == 1 && q.bounds.size.width == l.lane.width &&
                   std::fabs(q.bounds.origin.y - rest_y) < 0.01f && q.fill == theme.ink_faint();
        });
    };
    EXPECT_EQ(default_line(), 1);
    EXPECT_TRUE(paths().empty());
    const auto before = quads();
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const gui::Quad& q) { return q.bounds.size.width == 5; }),
              0);

    // A point inserted and still pending: its marker, and a flat line at the default.
    l.rig.view().update(l.rig.app(), [&](EditView& v, EditView::Cx& cx) {
        v.gesture = Gesture{Gesture::Curve{
            PendingCurve{l.volume,
                         std::make_shared<const std::vector<Breakpoint>>(std::vector{bp(5, 100000, 60000)}),
                         {},
                         std::nullopt}}};
        // The gesture is set directly on the view, so the view has to be told to redraw.
        cx.notify();
    });
    l.rig.settle();
    EXPECT_TRUE(l.rig.tw().bounds(l.handle(5)));
    const auto after = quads();
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [&](const gui::Quad& q) {
                                // Muted ink sets the pending point apart from the markers of a
                                // lane that has its own curve, which use the full ink.
                                return q.bounds.size.width == 5 && q.fill == theme.ink_muted();
                            }),
              1);
    const auto line = paths();
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].color, theme.ink_muted());
    // Each vertex has to be at the default's height; checking only the ends would miss a bend
    // between them.
    for (const gui::Point& p : line[0].path.subpaths.front().points) EXPECT_NEAR(p.y, rest_y, 0.01);
}

}  // namespace
}  // namespace velmora::ui
