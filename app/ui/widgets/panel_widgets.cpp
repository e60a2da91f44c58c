/*
 * Builds the themed boxes that panels are made of: keys, lamps, side panels, header strips and
 * pane tabs. The larger keys are layered: key_body gives the geometry, key_cap adds face and
 * legend, and key adds the hover and pressed looks and the raised edges. Later assignments replace
 * earlier ones, so a variant must set its colours or height after calling the layer below. The
 * builders return plain boxes for the caller to extend; clicks are wired only by pane_tab and
 * dispatch_and_stop, which both dispatch an action and stop the event.
 */
#include "app/ui/widgets/panel_widgets.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/widget_sizes.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

namespace {

using gui::px;

// Sets the direction as well as both alignments, so a box that was a column becomes a row.
void centred(gui::Style& s) {
    s.direction = gui::FlexDirection::Row;
    s.align_items = gui::Align::Center;
    s.justify = gui::Justify::Center;
}

void mono(gui::Style& s, const Theme& theme, std::size_t step, gui::Rgba color) {
    s.text.family = std::string(theme.mono_font());
    s.text.size = gui::FontSize::px(theme.text_size(step));
    s.text.color = color;
}

// The hover and pressed backgrounds of a key.
void key_looks(gui::Style& s, gui::Rgba hover, gui::Rgba pressed) {
    // The hand cursor comes with the looks, so a disabled action key or an inert state key, which
    // skip this call, shows neither.
    s.cursor = gui::Cursor::PointingHand;
    s.hover = background_look(hover);
    s.pressed = background_look(pressed);
}

// `colour` with its OKLCH lightness moved by `delta` (clamped to 0..1), opaque.
gui::Rgba lightness_moved(gui::Rgba colour, double delta) {
    const Oklch c = theme::oklch(colour);
    // Chroma and hue stay as they were. A lightness of 0.97 raised by 0.06 would be 1.03 and is
    // held at 1.0.
    return theme::rgba_from_oklch(std::clamp(c.l + delta, 0.0, 1.0), c.c, c.h);
}

// The geometry of a key body: minimum width, height, side padding, rounded, centred.
gui::Div key_body(gui::ElementId id, float height, const Theme& theme) {
    gui::Div body;
    body.id = std::move(id);
    gui::Style& s = body.style;
    s.position = gui::Position::Relative;
    // A minimum and not a fixed width: a long legend widens the key, while flex_none below keeps a
    // crowded row from squeezing it.
    s.min_size.width = px(widget_sizes(theme).key_min_width);
    s.size.height = px(height);
    s.padding.left = theme.spacing(4);
    s.padding.right = theme.spacing(4);
    s.flex_none();
    centred(s);
    s.radii = gui::Corners<float>::all(3);
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.border();
    return body;
}

// The sizes are used as given, without the theme's scale; a caller that wants scaling applies it
// first, as state_key does for its width.
gui::Div fixed(float width, float height) {
    gui::Div d;
    d.style.size = {px(width), px(height)};
    d.style.flex_none();
    return d;
}

}  // namespace

gui::Div key_cap(gui::ElementId id, const Theme& theme) {
    // The height follows the legend: text of 12 with a spacing of 4 would give 12 + 2 × 4 = 20.
    gui::Div body = key_body(std::move(id), theme.text_size(2) + 2 * theme.spacing(3), theme);
    body.style.background = theme.key_face();
    mono(body.style, theme, 2, theme.key_legend());
    body.style.cursor = gui::Cursor::PointingHand;
    return body;
}

gui::Div key(gui::ElementId id, const Theme& theme) {
    gui::Div body = key_cap(std::move(id), theme);
    key_looks(body.style, theme.key_hover(), theme.surface_sunken());
    add_edges(body, edge_raised(theme));
    return body;
}

gui::Div latching_key(bool latched, gui::ElementId id, gui::Rgba colour, const Theme& theme) {
    // `colour` has no effect on an unlatched key, which looks the same as any other key.
    if (!latched) return key(std::move(id), theme);
    gui::Div body = key_cap(std::move(id), theme);
    // Must follow key_cap, whose face, border and legend colours these three lines replace.
    body.style.background = colour;
    body.style.border_color = colour;
    body.style.text.color = theme.latch_ink();
    // Hover and press shift the latch colour itself, so the key still reads as latched under the
    // pointer: a lightness of 0.50 becomes 0.56 on hover and 0.44 when pressed.
    key_looks(body.style, lightness_moved(colour, 0.06), lightness_moved(colour, -0.06));
    add_edges(body, edge_raised(theme));
    return body;
}

gui::Div action_key(gui::ElementId id, std::string_view label, bool disabled, const Theme& theme) {
    const float height = theme.text_size(3) + 2 * theme.spacing(4);
    if (!disabled) {
        gui::Div body = key(std::move(id), theme);
        // Overrides the lower height that key_cap chose from the smaller text and spacing steps.
        body.style.size.height = px(height);
        body.child(gui::text(std::string(label)));
        return body;
    }
    // Starts from the bare body and not from key(), so a disabled key has no hand, hover, pressed
    // look or raised edges. It shares `height` with the enabled one, so switching between them
    // does not change the row's height.
    gui::Div body = key_body(std::move(id), height, theme);
    body.style.background = theme.surface_sunken();
    mono(body.style, theme, 2, theme.unlit());
    body.child(gui::text(std::string(label)));
    return body;
}

// Sets no height: the row grows with the lines the caller adds, stacked in a column.
gui::Div action_row(gui::ElementId id, const Theme& theme) {
    gui::Div row;
    row.id = std::move(id);
    gui::Style& s = row.style;
    s.position = gui::Position::Relative;
    s.size.width = gui::Length::full();
    s.padding = {theme.spacing(3), theme.spacing(4), theme.spacing(3), theme.spacing(4)};
    s.direction = gui::FlexDirection::Column;
    s.gap_y = theme.spacing(0);
    s.radii = gui::Corners<float>::all(3);
    s.background = theme.key_face();
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.border();
    key_looks(s, theme.key_hover(), theme.surface_sunken());
    add_edges(row, edge_raised(theme));
    return row;
}

gui::Div side_panel(gui::ElementId id, float width, DockEdge rule, const Theme& theme) {
    gui::Div panel;
    panel.id = std::move(id);
    panel.style.position = gui::Position::Relative;
    panel.style.direction = gui::FlexDirection::Column;
    panel.style.size = {gui::px(width), gui::Length::full()};
    panel.style.flex_none();
    panel.style.background = theme.panel_fill();
    (rule == DockEdge::Left ? panel.style.border_widths.left : panel.style.border_widths.right) = 1;
    // The colour applies to the whole border, but only one side was given a width: the left for
    // DockEdge::Left, the right for any other value.
    panel.style.border_color = theme.rule();
    return panel;
}

gui::Div panel_key(gui::ElementId id, std::string_view glyph, const Theme& theme) {
    gui::Div body = fixed(18, 18);
    body.id = std::move(id);
    centred(body.style);
    body.style.radii = gui::Corners<float>::all(2);
    body.style.background = theme.key_face();
    body.style.border_widths = gui::Edges<float>::all(1);
    body.style.border_color = theme.border();
    mono(body.style, theme, 1, theme.key_legend());
    key_looks(body.style, theme.key_hover(), theme.surface_sunken());
    body.child(gui::text(std::string(glyph)));
    return body;
}

gui::Div state_key(gui::ElementId id, std::string label, KeyState state, const Theme& theme, float width) {
    // The height comes from the smallest text step used here and the width from the scaled
    // argument, so the label's length does not change the key's size.
    gui::Div body = fixed(theme.scaled(width), theme.text_size(0) + 2 * theme.spacing(1));
    body.id = std::move(id);
    gui::Style& s = body.style;
    centred(s);
    s.radii = gui::Corners<float>::all(2);
    s.border_widths = gui::Edges<float>::all(1);
    // `fill` and `legend` of the state are read only for Lit; the other two kinds take their
    // colours from the theme.
    switch (state.kind) {
        case KeyState::Inert:
            s.background = theme.surface_sunken();
            s.border_color = theme.rule();
            mono(s, theme, 0, theme.unlit());
            break;
        case KeyState::Available:
            s.background = theme.key_face();
            s.border_color = theme.border();
            mono(s, theme, 0, theme.text_muted());
            key_looks(s, theme.key_hover(), theme.surface_sunken());
            break;
        case KeyState::Lit:
            s.background = state.fill;
            s.border_color = state.fill;
            mono(s, theme, 0, state.legend);
            s.cursor = gui::Cursor::PointingHand;
            // The border has the fill's own colour at rest and so cannot be told from it; hovering
            // makes it visible instead of changing the background that carries the state.
            s.hover = border_look(theme.text());
            s.pressed = background_look(theme.surface_sunken());
            break;
    }
    body.child(gui::text(std::move(label)));
    return body;
}

gui::Div led(std::optional<gui::Rgba> colour, const Theme& theme) {
    gui::Div disc = fixed(8, 8);
    // Far more than half the side of 8, so the square comes out as a disc.
    disc.style.radii = gui::Corners<float>::all(9999);
    disc.style.background = colour.value_or(theme.unlit());
    return disc;
}

// Returns the header itself so that calls can be chained; a second note replaces the first.
PanelHeader& PanelHeader::note(std::string text) {
    note_text = std::move(text);
    return *this;
}

PanelHeader& PanelHeader::subject(std::string text) {
    subject_text = std::move(text);
    return *this;
}

// Appends, unlike note and subject: render places the controls in the order they were added.
PanelHeader& PanelHeader::control(gui::AnyElement element) {
    controls.push_back(std::move(element));
    return *this;
}

// Callable only on an rvalue, because it moves the id, the note and the controls into the strip; a
// header is rendered once.
gui::Div PanelHeader::render(const Theme& theme) && {
    const WidgetSizes& sizes = widget_sizes(theme);
    gui::Div strip;
    strip.id = std::move(id);
    gui::Style& s = strip.style;
    s.position = gui::Position::Relative;
    s.size.height = px(sizes.header_height);
    s.flex_none();
    s.align_items = gui::Align::Center;
    s.gap_x = theme.spacing(3);
    s.padding.right = theme.spacing(1);
    if (inset) s.padding.left = theme.spacing(5);
    s.background = theme.surface_raised();
    s.border_widths.bottom = 1;
    s.border_color = theme.rule();
    add_edges(strip, edge_raised(theme));
    // The left end has three forms: a box 12 wide with three grip lines, the padding set above for
    // an inset header, or a blank 8 wide when there is neither. With both grip and inset, the
    // padding comes before the lines.
    if (grip) {
        gui::Div lines;
        lines.style.size = {px(12), gui::Length::full()};
        lines.style.flex_none();
        centred(lines.style);
        lines.style.gap_x = theme.spacing(0);
        for (int i = 0; i < 3; ++i) {
            gui::Div line = fixed(1, sizes.grip_line_height);
            line.style.background = theme.rule();
            lines.child(std::move(line));
        }
        strip.child(std::move(lines));
    } else if (!inset) {
        strip.child(fixed(8, 0));
    }
    if (accent) {
        gui::Div mark = fixed(3, sizes.mark_height);
        mark.style.radii = gui::Corners<float>::all(1);
        mark.style.background = *accent;
        strip.child(std::move(mark));
    }
    gui::Div label = silk(title, theme);
    label.style.flex_none();
    strip.child(std::move(label));
    // One divider serves the note, the subject or both.
    if (note_text || subject_text) {
        gui::Div divider = fixed(1, sizes.mark_height);
        divider.style.background = theme.rule();
        strip.child(std::move(divider));
    }
    if (note_text) {
        gui::Div box;
        box.style.shrink = 1;
        // The minimum of 0 lets the note shrink below its text's width. The title and subject are
        // flex_none, so in a narrow strip the note is what gets cut.
        box.style.min_size.width = px(0);
        box.style.overflow_x = gui::Overflow::Hidden;
        box.style.overflow_y = gui::Overflow::Hidden;
        box.style.text.wrap = false;
        box.style.text.truncate = gui::Truncate::End;
        box.style.text.size = gui::FontSize::px(theme.text_size(2));
        box.style.text.color = theme.text();
        box.child(gui::text(std::move(*note_text)));
        strip.child(std::move(box));
    }
    if (subject_text) {
        gui::Div label2 = silk(*subject_text, theme);
        label2.style.flex_none();
        strip.child(std::move(label2));
    }
    // Takes up the free room, which pushes the controls to the right end.
    gui::Div spacer;
    spacer.style.flex_1();
    spacer.style.min_size.width = px(0);
    strip.child(std::move(spacer));
    for (gui::AnyElement& control_element : controls) strip.child(std::move(control_element));
    return strip;
}

namespace {

// Both pointers refer to string literals, so a PaneInfo can be copied and kept freely.
struct PaneInfo {
    const char* id;
    const char* label;
};

PaneInfo pane_info(Pane pane) {
    switch (pane) {
        case Pane::Chain: return {"pane-tab-chain", "chain"};
        case Pane::Automation: return {"pane-tab-automation", "automation"};
        case Pane::Notes: return {"pane-tab-notes", "notes"};
    }
    return {"pane-tab-chain", "chain"};
}

gui::BoxedAction pane_action(Pane pane) {
    switch (pane) {
        case Pane::Chain: return actions::ShowChain::boxed();
        case Pane::Automation: return actions::ToggleAutomationManager::boxed();
        case Pane::Notes: return actions::TogglePianoRoll::boxed();
    }
    // A value outside the three cases gives an empty action, while pane_info falls back to the
    // chain entry.
    return {};
}

}  // namespace

gui::Div pane_tab(Pane pane, bool active, const Theme& theme) {
    const PaneInfo info = pane_info(pane);
    gui::Div tab;
    tab.id = gui::ElementId(info.id);
    tab.style.direction = gui::FlexDirection::Column;
    tab.style.flex_1();
    tab.style.gap_y = theme.spacing(0);
    tab.style.cursor = gui::Cursor::PointingHand;
    gui::Div bar;
    bar.style.size.height = px(3);
    bar.style.radii = gui::Corners<float>::all(2);
    bar.style.background = active ? theme.text() : theme.unlit();
    tab.child(std::move(bar));
    gui::Div label = silk(info.label, theme);
    // Set after silk() so that it replaces the colour the label came with.
    if (active) label.style.text.color = theme.text();
    tab.child(std::move(label));
    // Only an inactive tab listens. Two of the three actions are named as toggles, so a click on
    // the active tab could otherwise switch its own pane away.
    if (!active) {
        gui::listeners(tab).on_click([pane](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            ec.dispatch_action(pane_action(pane));
        });
    }
    return tab;
}

gui::Div pane_tabs(Pane current, bool notes_available, const Theme& theme) {
    gui::Div row;
    row.style.align_items = gui::Align::End;
    row.style.gap_x = theme.spacing(2);
    row.style.min_size.width = px(200);
    for (const Pane pane : {Pane::Chain, Pane::Automation, Pane::Notes}) {
        // The tabs grow equally, so the remaining two share the room of the one left out: at a
        // width of 200 and a gap of 4, three tabs get (200 - 8) / 3 = 64 each and two get (200 -
        // 4) / 2 = 98.
        if (pane == Pane::Notes && !notes_available) continue;
        row.child(pane_tab(pane, pane == current, theme));
    }
    return row;
}

void dispatch_and_stop(gui::Div& element, gui::BoxedAction action) {
    // The listener can fire many times, so it keeps the action and dispatches a clone for each
    // click. The shared pointer lets the closure be copied without copying the action.
    gui::listeners(element).on_click([action = std::make_shared<const gui::BoxedAction>(std::move(action))](
                                         const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(action->clone());
        ec.stop_propagation();
    });
}

}  // namespace velmora::ui

namespace velmora::arrival_sheet {

gui::Div ambiguous_row(std::string_view file_name, std::size_t channels, const Theme& theme) {
    gui::Div row;
    gui::Style& s = row.style;
    s.align_items = gui::Align::Center;
    s.justify = gui::Justify::SpaceBetween;
    s.padding = {theme.spacing(0), theme.spacing(4), theme.spacing(0), theme.spacing(4)};
    s.gap_x = theme.spacing(2);
    s.text.family = std::string(theme.mono_font());
    s.text.size = gui::FontSize::px(theme.text_size(1));
    s.text.wrap = false;
    gui::Div name;
    name.style.shrink = 1;
    // As with the header's note, the file name gives way in a narrow row while the flex_none note
    // keeps its full width.
    name.style.min_size.width = gui::px(0);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.color = theme.secondary_text();
    name.child(gui::text(std::string(file_name)));
    row.child(std::move(name));
    gui::Div note;
    note.style.flex_none();
    note.style.text.color = theme.muted_text();
    // Six channels read "6 channels · no stated order".
    note.child(gui::text(fmt::format("{} channels · no stated order", channels)));
    row.child(std::move(note));
    return row;
}

}  // namespace velmora::arrival_sheet
