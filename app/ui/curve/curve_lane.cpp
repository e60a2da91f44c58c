/*
 * Fills a given lane element with everything needed to show and edit one automation curve. The
 * points come from the pending edit when there is one, else from the shown curve, and both the
 * painted line and the boxes take their places from the same fraction helpers, so they stay
 * aligned at any lane size. Children are added in a fixed order: default line, labels, curve,
 * markers, scale strip, handles, badge. Dragging only attaches a payload naming the binding and
 * point; nothing here changes the curve.
 */
#include "app/ui/curve/curve_lane.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/theme.hpp"
#include "app/ui/curve/curve_run.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {
namespace {

using gui::px;

// Both ends count as in view: with a start of 1000 and a span of 500, 1500 is in and 1501 is out.
// The start is tested first, so the subtraction never runs for a time before the view.
bool in_view(Samples at, const editor::Viewport& viewport) {
    return viewport.start <= at && at.value - viewport.start.value <= viewport.span;
}

// A 20 × 20 box centred on the breakpoint's place in the lane.
gui::Div point_box(const automation::Breakpoint& point, const editor::Viewport& viewport) {
    gui::Div box;
    box.style.position = gui::Position::Absolute;
    // The inset puts the box's corner on the point, and margins of minus half its size bring the
    // centre there. At fraction 0.25 of a lane 400 wide, the box runs from 90 to 110.
    box.style.inset.left = gui::Length::fraction(curve_x(point.at, viewport));
    box.style.inset.top = gui::Length::fraction(curve_y(point.value));
    box.style.margin.left = -10;
    box.style.margin.top = -10;
    box.style.size = {px(20), px(20)};
    return box;
}

// The fraction picks the edge and the margin shifts the text inside it: 1.0 with a margin of -11
// starts the bottom label 11 above the lane's lower edge.
gui::Div label(const std::string& text, float fraction, float margin, const Theme& theme) {
    gui::Div l;
    l.style.position = gui::Position::Absolute;
    l.style.inset.left = px(3);
    l.style.inset.top = gui::Length::fraction(fraction);
    l.style.margin.top = margin;
    l.style.text.family = std::string(theme.mono_font());
    l.style.text.size = gui::FontSize::px(theme.text_size(0));
    l.style.text.color = theme.ink_faint();
    l.child(gui::text(text));
    return l;
}

}  // namespace

gui::Div curve_lane(gui::Div lane, const editor::BindingRef& binding, const ShownCurve& shown,
                    const automation::CurveAxis& axis, const editor::Viewport& viewport,
                    const BreakpointSelection& selection,
                    const std::shared_ptr<const std::vector<automation::Breakpoint>>& pending,
                    const Theme& theme) {
    const std::uint64_t key = binding.key();
    // The result is dereferenced without a test below, so `shown.points` must not be null when
    // `pending` is.
    const std::shared_ptr<const std::vector<automation::Breakpoint>> drawn = pending ? pending : shown.points;
    const gui::Rgba colour = shown.has_curve ? theme.ink() : theme.ink_muted();

    gui::Div line;
    line.style.position = gui::Position::Absolute;
    line.style.inset.left = px(0);
    line.style.inset.right = px(0);
    // `rest` counts up from the bottom while insets count down from the top, so 0.25 lands at
    // 0.75. The clamp keeps the line inside the lane.
    line.style.inset.top = gui::Length::fraction(1.0f - std::clamp(axis.rest, 0.0f, 1.0f));
    line.style.size.height = px(1);
    line.style.background = theme.ink_faint();
    lane.child(std::move(line));
    lane.child(label(axis.top, 0.0f, 1.0f, theme));
    lane.child(label(axis.bottom, 1.0f, -11.0f, theme));

    gui::Canvas curve;
    curve.style.position = gui::Position::Absolute;
    curve.style.inset = gui::Edges<gui::Length>::all(px(0));
    // The run is computed now and kept by value as fractions, so painting needs neither the points
    // nor the viewport and only scales to the bounds it is given.
    curve.paint = [run = curve_run(*drawn, axis, viewport, shown.has_curve), colour](gui::Bounds bounds,
                                                                                     gui::Frame& frame) {
        if (run.size() < 2) return;
        gui::PathBuilder path;
        for (const gui::Point& p : run)
            path.line_to(
                {bounds.origin.x + p.x * bounds.size.width, bounds.origin.y + p.y * bounds.size.height});
        if (auto built = path.build()) frame.paint_path(std::move(*built), gui::Stroke{1.5f, {}}, colour);
    };
    lane.child(std::move(curve));

    for (const automation::Breakpoint& point : *drawn) {
        // Only the markers are skipped for points out of view; the curve still draws the segments
        // that cross it.
        if (!in_view(point.at, viewport)) continue;
        gui::Div marker = point_box(point, viewport);
        marker.style.direction = gui::FlexDirection::Row;
        marker.style.align_items = gui::Align::Center;
        marker.style.justify = gui::Justify::Center;
        gui::Div square;
        square.style.flex_none();
        square.style.size = {px(5), px(5)};
        // Selection goes by point id, not by position or index, so a point moved in a pending edit
        // stays highlighted while it keeps its id.
        square.style.background = selection.contains(point.id) ? theme.target() : colour;
        marker.child(std::move(square));
        lane.child(std::move(marker));
    }

    if (!selection.empty()) {
        gui::Div strip;
        // The binding's key is part of the id, so strips of different lanes with different keys do
        // not share one.
        strip.id = gui::ElementId("curve-scale", key);
        strip.style.position = gui::Position::Absolute;
        strip.style.inset.top = px(0);
        strip.style.inset.left = px(0);
        strip.style.inset.right = px(0);
        strip.style.size.height = px(20);
        strip.style.cursor = gui::Cursor::ResizeUpDown;
        gui::listeners(strip).on_drag<ScaleDrag>(
            ScaleDrag{binding}, [](const ScaleDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
        lane.child(std::move(strip));
    }

    // This is a second pass over the same points, because the handles must come after the strip: a
    // point near the top of the lane shares the strip's 20-pixel band.
    for (const automation::Breakpoint& point : *drawn) {
        if (!in_view(point.at, viewport)) continue;
        gui::Div handle = point_box(point, viewport);
        handle.id = gui::ElementId(fmt::format("curve-point-{}-{}", key, point.id));
        handle.style.cursor = gui::Cursor::PointingHand;
        gui::listeners(handle).on_drag<PointDrag>(
            PointDrag{binding, point.id},
            [](const PointDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
        lane.child(std::move(handle));
    }

    if (shown.dense) {
        gui::Div badge = silk("dense", theme);
        badge.style.position = gui::Position::Absolute;
        badge.style.inset.top = px(2);
        badge.style.inset.right = px(4);
        lane.child(std::move(badge));
    }
    return lane;
}

}  // namespace velmora::ui
