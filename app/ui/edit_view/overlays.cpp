#include "app/ui/edit_view/overlays.hpp"

#include <algorithm>

#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"

namespace velmora::ui {
namespace {

gui::Length px(float v) { return gui::Length::px(v); }

gui::Length along(double samples, const editor::Viewport& viewport) {
    return gui::Length::fraction(static_cast<float>(drag::span_fraction(samples, viewport.span)));
}

// Where time t sits, as a fraction of the container's width.
gui::Length at_time(std::uint64_t t, const editor::Viewport& viewport) {
    return along(static_cast<double>(t) - static_cast<double>(viewport.start.value), viewport);
}

gui::Rgba with_alpha(gui::Rgba colour, float alpha) {
    colour.a = std::clamp(alpha, 0.0f, 1.0f);
    return colour;
}

// An absolute box inset 6 from the container's top and bottom.
gui::Div inset_box() {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    d.style.inset.top = px(6);
    d.style.inset.bottom = px(6);
    return d;
}

}  // namespace

gui::Div clip_ghost(std::uint64_t start, std::uint64_t length, const editor::Viewport& viewport,
                    const Theme& theme) {
    gui::Div ghost = inset_box();
    ghost.style.inset.left = at_time(start, viewport);
    ghost.style.size.width = along(static_cast<double>(length), viewport);
    ghost.style.radii = gui::Corners<float>::all(2);
    ghost.style.border_widths = gui::Edges<float>::all(1);
    ghost.style.border_color = theme.target();
    return ghost;
}

gui::Div range_handle(std::uint64_t start, std::uint64_t end, bool end_edge, const editor::Viewport& viewport,
                      const Theme& theme) {
    gui::Div handle = inset_box();
    handle.style.inset.left = at_time(end_edge ? end : start, viewport);
    handle.style.margin.left = -7;
    handle.style.size.width = px(14);
    handle.style.direction = gui::FlexDirection::Row;
    handle.style.justify = gui::Justify::Center;
    handle.style.align_items = gui::Align::Center;
    handle.style.cursor = gui::Cursor::ResizeColumn;
    gui::Div bar;
    bar.style.size = {px(4), gui::Length::full()};
    bar.style.background = theme.target();
    handle.child(std::move(bar));
    return handle;
}

gui::Div time_selection(std::uint64_t start, std::uint64_t end, const editor::Viewport& viewport,
                        const Theme& theme) {
    gui::Div band = inset_box();
    band.style.inset.left = at_time(start, viewport);
    band.style.size.width = along(static_cast<double>(end) - static_cast<double>(start), viewport);
    band.style.background = with_alpha(theme.target(), 0.18f);
    band.style.border_widths = gui::Edges<float>::all(1);
    band.style.border_color = with_alpha(theme.target(), 0.75f);
    return band;
}

}  // namespace velmora::ui
