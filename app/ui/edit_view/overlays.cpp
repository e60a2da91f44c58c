/*
 * Draws the marks laid over the lanes: ghosts, the range's band and handles, and the playhead.
 * Times become fractions of the lane's width through the viewport, so a mark keeps its time when
 * the lane is resized, while line and handle thicknesses are fixed in points. The playhead is a
 * view of its own that redraws when the editor or transport notifies, and it must start right of
 * the header column for its fractions to match the lanes.
 */
#include "app/ui/edit_view/overlays.hpp"

#include <algorithm>
#include <cmath>

#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "base/numbers.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using gui::px;

// An absolute box between 6 points from the top and 6 from the bottom, at fraction `left`.
gui::Div inset_box(float left) {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    d.style.inset.top = px(6);
    d.style.inset.bottom = px(6);
    d.style.inset.left = gui::Length::fraction(left);
    return d;
}

float cap_height(const Theme& theme) {
    constexpr float heights[] = {8, 9, 10, 12};
    // Type scales 0 to 3 pick 8, 9, 10 and 12; capping the index at 3 keeps a larger scale inside
    // the table.
    return heights[std::min<std::size_t>(static_cast<std::size_t>(theme.type_scale()), 3)];
}

}  // namespace

gui::Rgba with_alpha(gui::Rgba colour, float alpha) {
    // NaN is tested first because `std::clamp` would pass it through; here it becomes fully
    // transparent. An alpha of 1.5 becomes 1.
    colour.a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
    return colour;
}

gui::Div clip_ghost(std::uint64_t start, std::uint64_t length, const editor::Viewport& viewport,
                    const Theme& theme) {
    gui::Div ghost = inset_box(lane_fraction(start, viewport));
    ghost.style.size.width = gui::Length::fraction(
        static_cast<float>(drag::span_fraction(static_cast<double>(length), viewport.span)));
    ghost.style.radii = gui::Corners<float>::all(2);
    ghost.style.border_widths = gui::Edges<float>::all(1);
    ghost.style.border_color = theme.target();
    return ghost;
}

gui::Div range_handle(std::uint64_t start, std::uint64_t end, bool end_edge, const editor::Viewport& viewport,
                      const Theme& theme) {
    gui::Div handle = inset_box(lane_fraction(end_edge ? end : start, viewport));
    // Half the 14 point width, so the grab area is centred on the edge and the 4 point bar inside
    // it sits on the edge's time.
    handle.style.margin.left = -7;
    handle.style.size.width = px(14);
    handle.style.direction = gui::FlexDirection::Row;
    handle.style.justify = gui::Justify::Center;
    handle.style.cursor = gui::Cursor::ResizeColumn;
    gui::Div bar;
    bar.style.flex_none();
    bar.style.size = {px(4), gui::Length::full()};
    bar.style.background = theme.target();
    handle.child(std::move(bar));
    return handle;
}

gui::Div time_selection(std::uint64_t start, std::uint64_t end, const editor::Viewport& viewport,
                        const Theme& theme) {
    gui::Div band = inset_box(lane_fraction(start, viewport));
    // Both ends are converted before subtracting, since an unsigned difference would wrap to a
    // huge length if `end` were below `start`.
    band.style.size.width = gui::Length::fraction(static_cast<float>(
        drag::span_fraction(static_cast<double>(end) - static_cast<double>(start), viewport.span)));
    band.style.background = with_alpha(theme.target(), 0.18f);
    band.style.border_widths = gui::Edges<float>::all(1);
    band.style.border_color = with_alpha(theme.target(), 0.75f);
    return band;
}

PlayheadOverlay PlayheadOverlay::create(gui::Entity<editing::Editor> editor,
                                        gui::Entity<transport::Transport> transport,
                                        std::shared_ptr<const float> header_width, Cx& cx) {
    // These two observers bring a redraw on scrolling, zooming and transport changes; the header
    // width is a plain shared value that announces nothing itself.
    cx.observe(editor, [](PlayheadOverlay&, const auto&, Cx& ocx) { ocx.notify(); }).detach();
    cx.observe(transport, [](PlayheadOverlay&, const auto&, Cx& ocx) { ocx.notify(); }).detach();
    return PlayheadOverlay{std::move(editor), std::move(transport), std::move(header_width)};
}

gui::AnyElement PlayheadOverlay::render(gui::Window&, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    const editor::Viewport& vp = editor.read(cx.app()).viewport;
    const std::uint64_t at = transport.read(cx.app()).position();

    // The view fills the timeline area; the overlay proper leaves out the header column.
    gui::Div area;
    area.style.size_full();
    area.style.no_pointer = true;
    gui::Div root;
    root.id = gui::ElementId("playhead-overlay");
    root.style.position = gui::Position::Absolute;
    root.style.inset.top = px(0);
    root.style.inset.right = px(0);
    root.style.inset.bottom = px(0);
    root.style.inset.left = px(header_width ? *header_width : 0.0f);
    root.style.no_pointer = true;
    // Both ends of the viewport count as visible. The saturating sum keeps a viewport near the top
    // of the 64-bit range from wrapping to a small end, which would hide the playhead. Outside the
    // view, the overlay is still returned, but without a line.
    if (at < vp.start.value || at > num::saturating_add(vp.start.value, vp.span)) {
        area.child(std::move(root));
        return area;
    }

    gui::Div line;
    line.id = gui::ElementId("playhead");
    line.style.position = gui::Position::Absolute;
    line.style.inset.top = px(0);
    line.style.inset.bottom = px(0);
    line.style.inset.left = gui::Length::fraction(lane_fraction(at, vp));
    line.style.size.width = px(2);
    // Moves the 2 point line back by half its width, so its centre lies on the playhead's time.
    line.style.margin.left = -1;
    line.style.background = theme.target();
    line.style.no_pointer = true;

    gui::Div cap;
    cap.id = gui::ElementId("playhead-cap");
    cap.style.position = gui::Position::Absolute;
    cap.style.inset.top = px(0);
    // Measured from the line's left edge: the 12 point cap runs from -5 to 7, so its centre at 1
    // is also the centre of the 2 point line.
    cap.style.inset.left = px(-5);
    cap.style.size = {px(12), px(cap_height(theme))};
    cap.style.radii.bottom_left = 2;
    cap.style.radii.bottom_right = 2;
    cap.style.background = theme.target();
    cap.style.no_pointer = true;
    line.child(std::move(cap));
    root.child(std::move(line));
    area.child(std::move(root));
    return area;
}

}  // namespace velmora::ui
