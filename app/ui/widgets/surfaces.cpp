/*
 * Builds the panels' surfaces from theme colours and a table of sizes, keeping no state between
 * renders. Thin absolute lines along a box's top and bottom make it look raised or sunk; wells and
 * bars take them as children and are positioned relative for that reason. The switch only shows
 * its setting, while the resize handle attaches listeners that turn each move of its own drag into
 * a signed change of size, which the caller applies.
 */
#include "app/ui/widgets/surfaces.hpp"

#include <string>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/widget_sizes.hpp"
#include "base/text.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

namespace {

constexpr gui::Rgba white(float alpha) { return {1, 1, 1, alpha}; }
constexpr gui::Rgba black(float alpha) { return {0, 0, 0, alpha}; }

// The line is pinned left and right and to either the top or the bottom, so it spans its box at
// any width and takes no room from the other children.
gui::Div edge_line(bool top, gui::Rgba color) {
    gui::Div line;
    line.style.position = gui::Position::Absolute;
    line.style.inset.left = gui::Length::px(0);
    line.style.inset.right = gui::Length::px(0);
    if (top) {
        line.style.inset.top = gui::Length::px(0);
    } else {
        line.style.inset.bottom = gui::Length::px(0);
    }
    line.style.size.height = gui::Length::px(1);
    line.style.background = color;
    return line;
}

EdgeLines edges(gui::Rgba top, gui::Rgba bottom) { return {edge_line(true, top), edge_line(false, bottom)}; }

}  // namespace

gui::StyleRefinement background_look(gui::Rgba color) {
    gui::StyleRefinement r;
    r.background = color;
    return r;
}

gui::StyleRefinement border_look(gui::Rgba color) {
    gui::StyleRefinement r;
    r.border_color = color;
    return r;
}

const WidgetSizes& widget_sizes(const Theme& theme) {
    // One row per type scale, in the order of the scale's values and filled by position: a new
    // scale needs a row here, and reordered WidgetSizes fields need reordered columns. Being
    // static, the table outlives the call that returns a reference into it.
    static constexpr WidgetSizes kSizes[] = {
        {23, 11, 9, 35, 28, 16, 14},
        {26, 12, 10, 40, 32, 18, 16},
        {30, 14, 12, 46, 37, 21, 18},
        {34, 16, 13, 53, 42, 24, 21},
    };
    return kSizes[static_cast<std::size_t>(theme.type_scale())];
}

EdgeLines edge_raised(const Theme& theme) {
    // A bright top line and a dark bottom one read as raised under light from above; the recessed
    // pair puts the dark line on top.
    return theme.is_dark() ? edges(white(0.10f), black(0.55f)) : edges(white(0.55f), black(0.20f));
}

EdgeLines edge_recessed(const Theme& theme) {
    return theme.is_dark() ? edges(black(0.70f), white(0.07f)) : edges(black(0.38f), white(0.42f));
}

// Takes no theme, so a screen keeps the dark theme's recessed pair on light themes too.
EdgeLines edge_screen() { return edges(black(0.70f), white(0.07f)); }

void add_edges(gui::Div& box, EdgeLines lines) {
    for (gui::Div& line : lines) box.child(std::move(line));
}

gui::Div screen_well(const Theme& theme) {
    gui::Div well;
    well.style.position = gui::Position::Relative;
    well.style.align_items = gui::Align::Center;
    well.style.radii = gui::Corners<float>::all(2);
    well.style.background = theme.screen();
    well.style.border_widths = gui::Edges<float>::all(1);
    well.style.border_color = theme.screen_edge();
    add_edges(well, edge_screen());
    return well;
}

gui::Div silk(std::string_view label, const Theme& theme) {
    gui::Div box;
    box.style.text.family = std::string(theme.mono_font());
    box.style.text.size = gui::FontSize::px(theme.text_size(1));
    box.style.text.color = theme.text_faint();
    box.style.text.wrap = false;
    box.child(gui::text(text::to_upper(label)));
    return box;
}

gui::Div toggle_switch(gui::ElementId id, bool on, const Theme& theme) {
    const WidgetSizes& sizes = widget_sizes(theme);
    gui::Div knob;
    knob.style.size = {gui::Length::px(sizes.mark_height), gui::Length::px(sizes.mark_height)};
    knob.style.flex_none();
    knob.style.radii = gui::Corners<float>::all(9999);
    knob.style.background = theme.key_legend();

    gui::Div track;
    track.id = std::move(id);
    track.style.position = gui::Position::Relative;
    track.style.size = {gui::Length::px(sizes.switch_width), gui::Length::px(sizes.switch_height)};
    track.style.flex_none();
    track.style.align_items = gui::Align::Center;
    track.style.padding = gui::Edges<float>::all(theme.type_scale() == TypeScale::Huge ? 3.0f : 2.0f);
    // The knob has no position of its own: the track pushes it to the trailing end when on and to
    // the leading end when off.
    track.style.justify = on ? gui::Justify::End : gui::Justify::Start;
    track.style.radii = gui::Corners<float>::all(9999);
    track.style.border_widths = gui::Edges<float>::all(1);
    track.style.border_color = theme.rule();
    track.style.background = on ? theme.surface_raised() : theme.surface_sunken();
    track.style.cursor = gui::Cursor::PointingHand;
    track.style.hover = border_look(theme.text_muted());
    track.style.pressed = background_look(theme.rule());
    track.child(std::move(knob));
    return track;
}

// Positive means growth, whichever side the handle lies on: a left handle centred at x 300 and
// dragged to 280 gives 20, a right one dragged the same way gives -20.
float resize_change(ResizeEdge edge, gui::Point centre, gui::Point pointer) {
    switch (edge.kind) {
        case ResizeEdge::Left: return centre.x - pointer.x;
        case ResizeEdge::Right:
        case ResizeEdge::Column: return pointer.x - centre.x;
        case ResizeEdge::Top: return centre.y - pointer.y;
        case ResizeEdge::Bottom: return pointer.y - centre.y;
    }
    return 0;
}

gui::Div resize_handle(gui::ElementId id, ResizeEdge edge, const Theme& theme,
                       std::function<void(float change, gui::EventContext& ec)> resize) {
    gui::Div handle;
    // Copied rather than moved, as the drag's payload and the move listener below need the id too.
    handle.id = id;
    gui::Style& s = handle.style;
    s.position = gui::Position::Absolute;
    s.block_mouse = true;
    const bool across = edge.kind == ResizeEdge::Top || edge.kind == ResizeEdge::Bottom;
    if (across) {
        s.inset.left = gui::Length::px(0);
        s.inset.right = gui::Length::px(0);
        (edge.kind == ResizeEdge::Top ? s.inset.top : s.inset.bottom) = gui::Length::px(-2);
        // Five points thick and starting two points outside, the strip covers the panel's
        // outermost point and two more on either side of it.
        s.size.height = gui::Length::px(5);
        s.cursor = gui::Cursor::ResizeUpDown;
    } else {
        s.inset.top = gui::Length::px(0);
        s.inset.bottom = gui::Length::px(0);
        if (edge.kind == ResizeEdge::Right) {
            s.inset.right = gui::Length::px(-2);
        } else {
            // For a column at x 100 the strip runs from 98 to 103.
            s.inset.left = gui::Length::px(edge.kind == ResizeEdge::Column ? edge.x - 2 : -2);
        }
        s.size.width = gui::Length::px(5);
        s.cursor = gui::Cursor::ResizeLeftRight;
    }
    s.hover = background_look(theme.accent_blue());
    gui::Listeners& on = gui::listeners(handle);
    on.on_drag<ResizeDrag>(ResizeDrag{id},
                           [](const ResizeDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
    on.on_drag_move<ResizeDrag>(
        [id, edge, resize = std::move(resize)](const gui::DragMoveEvent& e, gui::EventContext& ec) {
            const ResizeDrag* drag = e.get<ResizeDrag>();
            // Resize handles share one payload type, so the id tells this handle's drag from
            // another's; handles that are live together need different ids.
            if (drag == nullptr || drag->handle != id) return;
            // Measured from where the handle is now, not from where the drag began: once the panel
            // has grown and its handle has followed, the next change is only what remains. The
            // caller therefore adds each change to the current size.
            const gui::Point centre{e.bounds.left() + e.bounds.size.width / 2,
                                    e.bounds.top() + e.bounds.size.height / 2};
            resize(resize_change(edge, centre, e.position), ec);
        });
    return handle;
}

gui::Div zone_bar(std::string_view label, std::optional<Zone> zone, const Theme& theme) {
    gui::Div bar;
    bar.style.position = gui::Position::Relative;
    bar.style.size.height = gui::Length::px(widget_sizes(theme).zone_bar_height);
    bar.style.flex_1();
    bar.style.min_size.width = gui::Length::px(0);
    bar.style.radii = gui::Corners<float>::all(2);
    bar.style.background = theme.surface_sunken();
    add_edges(bar, edge_recessed(theme));

    gui::Div fill;
    fill.style.position = gui::Position::Absolute;
    fill.style.inset.top = gui::Length::px(2);
    fill.style.inset.bottom = gui::Length::px(2);
    // A zone with start 0.25 and span 0.5 fills the middle half. Without a zone the fill takes the
    // whole width in the rule colour. The fractions are not clamped here, so start + span should
    // stay within 1.
    fill.style.inset.left = gui::Length::fraction(zone ? zone->start : 0.0f);
    fill.style.size.width = gui::Length::fraction(zone ? zone->span : 1.0f);
    fill.style.background = zone ? theme.zone_fill() : theme.rule();
    fill.style.radii = gui::Corners<float>::all(1);
    bar.child(std::move(fill));

    gui::Div text;
    text.style.position = gui::Position::Absolute;
    text.style.inset = gui::Edges<gui::Length>::all(gui::Length::px(0));
    text.style.align_items = gui::Align::Center;
    text.style.padding.left = theme.spacing(1);
    text.style.padding.right = theme.spacing(1);
    text.style.text.family = std::string(theme.mono_font());
    text.style.text.size = gui::FontSize::px(theme.text_size(0));
    text.style.text.color = zone ? theme.zone_ink() : theme.unlit();
    text.style.text.wrap = false;
    text.child(gui::text(std::string(label)));
    bar.child(std::move(text));
    return bar;
}

}  // namespace velmora::ui
