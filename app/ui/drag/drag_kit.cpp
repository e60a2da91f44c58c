/*
 * Draws the feedback of a drag and feeds the SessionDragState which that feedback is read from.
 * drag_source begins a drag in the state, the drop zones turn pointer moves into hovers on it, and
 * the chips read the outcome back through chip_text. Sources, zones and previews are linked by
 * that state alone. The geometry helpers return nothing for a pointer outside a zone, and the
 * zones then leave the hover untouched.
 */
#include "app/ui/drag/drag_kit.hpp"

#include <algorithm>
#include <any>
#include <compare>
#include <memory>
#include <utility>

#include "app/shell/theme.hpp"
#include "base/numbers.hpp"
#include "gui/core/window.hpp"

namespace velmora::drag {
namespace {

using gui::px;

gui::Div absolute() {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    return d;
}

// left ≤ v < left + size, in the total order of floats (a NaN is never inside).
bool inside(float v, float left, float size) {
    // Half open, so two zones that share an edge never both claim the pointer: with left 10 and
    // size 20, 10 is inside and 30 is not. The total order sorts a NaN beyond the numbers at one
    // end or the other, so one of the two tests fails for it.
    return std::strong_order(left, v) <= 0 && std::strong_order(v, left + size) < 0;
}

}  // namespace

std::optional<ChipText> chip_text(const ui::SessionDragState& state) {
    const auto& drag = state.current();
    if (!drag) return std::nullopt;
    if (drag->verdict) {
        // The label and the refused flag come from the same test, so a refusal's phrase cannot
        // appear in the colours of an allowed drop.
        if (const Refusal* why = drag->verdict->refusal()) return ChipText{why->label(), true};
        return ChipText{drag->verdict->label(), false};
    }
    return ChipText{drag->title, false};
}

gui::Div chip(const std::string& label, bool refused, gui::Rgba face, gui::Rgba text, const Theme& theme) {
    gui::Div c;
    c.style.direction = gui::FlexDirection::Row;
    c.style.align_items = gui::Align::Center;
    c.style.flex_none();
    // Fixed from the theme rather than from the text, so chips with different labels have the same
    // height.
    c.style.size.height = px(theme.text_size(2) + 2 * theme.spacing(1));
    c.style.padding.left = theme.spacing(2);
    c.style.padding.right = theme.spacing(2);
    c.style.radii = gui::Corners<float>::all(2);
    c.style.background = face;
    c.style.text.family = std::string(theme.mono_font());
    c.style.text.size = gui::FontSize::px(theme.text_size(1));
    c.style.text.color = text;
    // Together with flex_none this keeps the label on one line at its full width instead of
    // letting a tight parent squeeze it.
    c.style.text.wrap = false;
    if (refused) {
        c.style.border_widths = gui::Edges<float>::all(1);
        c.style.border_color = theme.raised_edge();
    }
    c.child(gui::text(label));
    return c;
}

gui::Div chip_for(const ChipText& text, const Theme& theme) {
    return text.refused ? chip(text.label, true, theme.raised(), theme.ink_muted(), theme)
                        : chip(text.label, false, theme.chip(), theme.chip_ink(), theme);
}

DragPreview DragPreview::create(gui::Entity<ui::SessionDragState> state, gui::Point offset, Cx& cx) {
    // The observer takes nothing from the state and only asks for a redraw; render reads the text
    // afresh, so the preview holds no copy that could go stale.
    cx.observe(state, [](DragPreview&, const auto&, Cx& self) { self.notify(); }).detach();
    return DragPreview{std::move(state), offset};
}

gui::AnyElement DragPreview::render(gui::Window&, Cx& cx) {
    const auto text = chip_text(state.read(cx.app()));
    // The preview may still be drawn when no drag is in progress; it is then an empty box. An
    // empty label gives no chip either.
    if (!text || text->label.empty()) return gui::Div{};
    gui::Div holder;
    // The padding is counted from the dragged element's corner, so the grab offset is added to
    // reach the pointer: grabbed at (30, 8), the chip starts at (44, 22).
    holder.style.padding.left = offset.x + 14;
    holder.style.padding.top = offset.y + 14;
    holder.child(chip_for(*text, theme::current(cx.app())));
    return holder;
}

gui::Div drag_source(gui::Div element, SessionDrag payload, gui::Entity<ui::SessionDragState> state,
                     gui::Window& window) {
    // The drag begins as it becomes active, at the pointer that made it so; its preview lives
    // as long as the drag.
    gui::listeners(element).on_drag_start<SessionDrag>(
        std::move(payload),
        [state = std::move(state), &window](const SessionDrag& dragged, gui::Point offset,
                                            gui::EventContext& ec) -> gui::DragPreviewFn {
            gui::App& app = ec.app();
            // With no known pointer position the drag begins at x 0.
            const float x = window.pointer_position().value_or(gui::Point{}).x;
            // Option (Alt) held as the drag began asks for a copy.
            const bool option = window.pointer_modifiers().alt;
            // The drag is begun before the preview is made, so the preview's first render already
            // finds a drag to describe.
            state.update(app, [&](ui::SessionDragState& s, ui::SessionDragState::Cx& cx) {
                s.begin(dragged, option, x, cx);
            });
            auto preview = app.make<DragPreview>(
                [&](DragPreview::Cx& cx) { return DragPreview::create(state, offset, cx); });
            // The returned function holds the preview's handle, which keeps the entity alive. The
            // window is captured by reference and must outlive the drag. The point passed in is
            // ignored because the preview already has its offset.
            return [preview, &window](const std::any&, gui::Point) -> gui::AnyElement {
                return gui::embed(window, preview, {});
            };
        });
    return element;
}

std::optional<gui::Div> arrival_chip(const ui::SessionDragState& state, const Theme& theme, float x,
                                     float y) {
    const auto text = chip_text(state);
    if (!text || text->label.empty()) return std::nullopt;
    // Positioned by insets, not by padding as in the preview, so the parent it is placed in must
    // start at the window's origin for x and y to fit.
    gui::Div holder = absolute();
    holder.style.inset.left = px(x + 14);
    holder.style.inset.top = px(y + 14);
    holder.child(chip_for(*text, theme));
    return holder;
}

double span_fraction(double samples, std::uint64_t span) {
    // Not clamped: -100 samples over a span of 400 give -0.25, a place left of the visible width.
    // The test for 0 avoids a division by zero.
    return span == 0 ? 0.0 : samples / static_cast<double>(span);
}

std::optional<gui::Div> zone_overlay(const ui_kit::ZoneState<SessionDrag>& state, std::size_t own_index,
                                     bool items_in_row, std::optional<TimeRange> visible,
                                     const Theme& theme) {
    // In any other state the zone draws nothing and the chip alone tells the outcome.
    if (state.kind != ui_kit::ZoneKind::Accepted) return std::nullopt;
    const ui_kit::Landing& landing = state.landing;
    gui::Div o = absolute();
    switch (landing.kind) {
        case ui_kit::Landing::Whole:
            o.style.inset = gui::Edges<gui::Length>::all(px(0));
            o.style.border_widths = gui::Edges<float>::all(2);
            o.style.border_color = theme.target();
            return o;
        case ui_kit::Landing::Gap: {
            // Gap i lies before item i, so an item with a lower index has the gap behind it. For a
            // landing at 3, item 2 draws its bar on the trailing edge and item 3 on its leading
            // edge.
            const bool trailing = own_index < landing.index;
            o.style.background = theme.target();
            if (items_in_row) {
                o.style.inset.top = px(0);
                o.style.inset.bottom = px(0);
                o.style.size.width = px(2);
                (trailing ? o.style.inset.right : o.style.inset.left) = px(0);
            } else {
                o.style.inset.left = px(0);
                o.style.inset.right = px(0);
                o.style.size.height = px(2);
                (trailing ? o.style.inset.bottom : o.style.inset.top) = px(0);
            }
            return o;
        }
        case ui_kit::Landing::Span: {
            // Without a visible range there is no scale to place a time on.
            if (!visible) return std::nullopt;
            // Converted before subtracting, because visible->start is unsigned and a landing that
            // begins earlier would wrap round. A start of 1000 seen from 1500 over a span of 2000
            // gives -0.25.
            const double left = span_fraction(
                static_cast<double>(landing.start) - static_cast<double>(visible->start), visible->span);
            const double width = span_fraction(static_cast<double>(landing.length), visible->span);
            o.style.inset.top = px(6);
            o.style.inset.bottom = px(6);
            o.style.inset.left = gui::Length::fraction(static_cast<float>(left));
            o.style.size.width = gui::Length::fraction(static_cast<float>(width));
            o.style.radii = gui::Corners<float>::all(2);
            o.style.border_widths = gui::Edges<float>::all(1);
            o.style.border_color = theme.target();
            return o;
        }
    }
    // Reached by a landing kind that has no case above.
    return std::nullopt;
}

std::optional<float> fraction_inside(gui::Bounds bounds, gui::Point pointer, bool across) {
    // Both axes are tested although the fraction uses one: a pointer level with the zone but
    // beside it must not count.
    if (!inside(pointer.x, bounds.left(), bounds.size.width) ||
        !inside(pointer.y, bounds.top(), bounds.size.height))
        return std::nullopt;
    // With left 100, width 200 and the pointer at 150 the fraction is 0.25. The floor of 1 keeps
    // the divisor away from zero for very thin zones.
    const float f = across ? (pointer.x - bounds.left()) / std::max(bounds.size.width, 1.0f)
                           : (pointer.y - bounds.top()) / std::max(bounds.size.height, 1.0f);
    return std::clamp(f, 0.0f, 1.0f);
}

std::optional<DropPoint> time_point(const DropZone& zone, TimeRange range, SnapFrame frame,
                                    gui::Bounds bounds, bool command, float x, float y) {
    // Time runs across, so y serves only to decide whether the pointer is inside.
    const auto f = fraction_inside(bounds, {x, y}, true);
    if (!f) return std::nullopt;
    // Worked out in double, since a float cannot hold large sample positions exactly. Start 48000,
    // span 96000 and fraction 0.25 give 72000.
    const double t =
        static_cast<double>(range.start) + static_cast<double>(range.span) * static_cast<double>(*f);
    // `frame` is this call's own copy, so the flip lasts for one report and the next move starts
    // again from the zone's setting.
    if (command) frame.snap.on = !frame.snap.on;
    // The time goes out unsnapped, with the frame, the span and the width beside it. The
    // saturating cast bounds a time too large for the signed type.
    return DropPoint{zone, Spot{Spot::Timed{std::move(frame), range.span, bounds.size.width,
                                            num::saturating_cast<std::int64_t>(t), x}}};
}

void report_time(const gui::Entity<ui::SessionDragState>& state, const DropZone& zone, TimeRange range,
                 const SnapFrame& frame, gui::Bounds bounds, bool command, gui::App& app, float x, float y) {
    auto point = time_point(zone, range, frame, bounds, command, x, y);
    // Leaving the state alone matters: the listener also hears moves elsewhere in the window, and
    // must not disturb what the zone under the pointer reported.
    if (!point) return;
    state.update(app, [&](ui::SessionDragState& s, ui::SessionDragState::Cx& cx) { s.hover(*point, cx); });
}

gui::Div time_drop_zone(gui::Div element, gui::Entity<ui::SessionDragState> state, DropZone zone,
                        TimeRange range, SnapFrame frame) {
    // Command (Ctrl) held flips snapping for the move.
    auto report = [state = std::move(state), zone = std::move(zone), range, frame = std::move(frame)](
                      const gui::DragMoveEvent& e, gui::EventContext& ec) {
        report_time(state, zone, range, frame, e.bounds, e.modifiers.platform, ec.window().app(),
                    e.position.x, e.position.y);
    };
    // Both listeners get a copy of one closure, so session drags and desktop files are reported by
    // the same rules.
    gui::listeners(element).on_drag_move<SessionDrag>(report);
    gui::listeners(element).on_drag_move<gui::ExternalPaths>(report);
    return element;
}

gui::Div drop_zone(gui::Div element, gui::Entity<ui::SessionDragState> state, DropZone zone,
                   bool items_in_row) {
    gui::listeners(element).on_drag_move<SessionDrag>(
        [state = std::move(state), zone = std::move(zone), items_in_row](const gui::DragMoveEvent& e,
                                                                         gui::EventContext& ec) {
            // Measured along the direction the items run: in a column, 30 down an item 40 high is
            // 0.75. Moves outside the element end here.
            const auto f = fraction_inside(e.bounds, e.position, items_in_row);
            if (!f) return;
            state.update(ec.window().app(), [&](ui::SessionDragState& s, ui::SessionDragState::Cx& cx) {
                s.hover(DropPoint{zone, Spot{Spot::Along{*f}}}, cx);
            });
        });
    return element;
}

}  // namespace velmora::drag
