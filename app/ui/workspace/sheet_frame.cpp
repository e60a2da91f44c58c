// The modal sheet frame and the pieces its cards are built of.
#include "app/ui/workspace/sheet_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"

namespace velmora::ui {

namespace {

// A fixed radius, unlike the card's padding and gap, which follow the theme's spacing.
constexpr float kCardRadius = 8;

// Runs `close` and notifies, once the Workspace still exists.
// Which of the Workspace's modal layers are open, one bit each.
std::uint32_t open_layers(const Workspace& w) {
    // A layer's bit is its position in this list: with only the share sheet open the result is 1
    // << 7, or 128. A layer closed through run_close has to be listed here, or its closing would
    // go unnoticed and the window would not be told to redraw.
    const bool open[] = {w.track_picker.has_value(),
                         w.channel_question.has_value(),
                         w.import_sheet.has_value(),
                         w.new_project.has_value(),
                         w.project_settings.has_value(),
                         w.track_rename.has_value(),
                         w.scene_rename.has_value(),
                         w.share_open,
                         w.mcp_panel_open,
                         w.startup_notice_open,
                         w.mappings_open};
    std::uint32_t bits = 0;
    // The shift is defined only while the list has at most 32 entries, the width of the result.
    for (std::size_t i = 0; i < std::size(open); ++i)
        if (open[i]) bits |= 1U << i;
    return bits;
}

// Closes the layer; a layer that was already closed (a listener of a frame drawn before it
// closed) changes nothing and notifies nobody.
void run_close(const gui::WeakEntity<Workspace>& owner, const SheetClose& close, gui::App& app) {
    (void)owner.update(app, [&](Workspace& w, Workspace::Cx& cx) {
        // SheetClose returns nothing, so the change is found by comparing. Closing the share sheet
        // alone goes from 128 to 0 and notifies; a second, late click goes from 0 to 0 and does
        // not.
        const std::uint32_t before = open_layers(w);
        close(w);
        if (open_layers(w) != before) cx.notify();
    });
}

}  // namespace

float sheet_width(Sheet sheet) {
    switch (sheet) {
        case Sheet::SceneRename:
        case Sheet::TrackRename:
        case Sheet::ChannelQuestion:
        case Sheet::Share: return 360;
        case Sheet::NewProject:
        case Sheet::AgentPanel: return 420;
        case Sheet::ProjectSettings: return 440;
        case Sheet::Import: return 480;
        case Sheet::StartupNotice: return 520;
    }
    // Every enumerator returns above, so only a value outside the enum gets here. With no default
    // case, compilers can warn when a new sheet has no width.
    return 360;
}

gui::Div sheet_card(Sheet sheet, const Theme& theme) {
    gui::Div card;
    // The number is the enumerator's position, 6 for Share, so reordering Sheet changes the ids of
    // cards and backdrops.
    card.id = gui::ElementId("sheet-card", static_cast<std::uint64_t>(sheet));
    gui::Style& s = card.style;
    s.direction = gui::FlexDirection::Column;
    s.size.width = gui::px(sheet_width(sheet));
    // Keeps the flex layout of the backdrop from shrinking or stretching the card away from its
    // set width.
    s.flex_none();
    s.padding = gui::Edges<float>::all(theme.spacing(5));
    s.gap_y = theme.spacing(3);
    s.radii = gui::Corners<float>::all(kCardRadius);
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.border();
    s.background = theme.surface_raised();
    // Without this a press inside the card, say into its text field, would also reach the
    // backdrop's listener and close the sheet. modal_backdrop does not set it on its child, so
    // another kind of child has to block the mouse itself.
    s.block_mouse = true;
    return card;
}

gui::Div sheet_frame(Sheet sheet, gui::Div card, const Theme& theme, gui::WeakEntity<Workspace> owner,
                     SheetClose close) {
    return modal_backdrop(gui::ElementId("sheet-backdrop", static_cast<std::uint64_t>(sheet)),
                          std::move(card), theme, std::move(owner), std::move(close));
}

gui::Div modal_backdrop(gui::ElementId id, gui::Div child, const Theme& theme,
                        gui::WeakEntity<Workspace> owner, SheetClose close) {
    gui::Div backdrop;
    backdrop.id = std::move(id);
    gui::Style& s = backdrop.style;
    s.position = gui::Position::Absolute;
    // Zero insets on all four sides stretch the layer over its positioned ancestor; the window's
    // root is given a Relative position, so that is the whole window.
    s.inset = gui::Edges<gui::Length>::all(gui::px(0));
    s.background = gui::Rgba{0, 0, 0, theme.is_dark() ? 0.55f : 0.32f};
    s.align_items = gui::Align::Center;
    s.justify = gui::Justify::Center;
    // Keeps the pointer from the controls behind the layer while it is open.
    s.block_mouse = true;
    gui::Listeners& on = gui::listeners(backdrop);
    // While the focus is inside the layer (a sheet's text field), the window's Undo and Redo
    // keys stop here: they must not change the project behind it, out of sight.
    on.actions.on_action<actions::Undo>([](const actions::Undo&, gui::ActionEvent&) {});
    on.actions.on_action<actions::Redo>([](const actions::Redo&, gui::ActionEvent&) {});
    // The weak handle lets the listener outlive the Workspace without keeping it alive; run_close
    // then does nothing.
    on.on_mouse_down(gui::MouseButton::Left, [owner = std::move(owner), close = std::move(close)](
                                                 const gui::MouseDownEvent&, gui::EventContext& ec) {
        run_close(owner, close, ec.app());
    });
    backdrop.child(std::move(child));
    return backdrop;
}

gui::Div field_well(const Theme& theme) {
    gui::Div w = screen_well(theme);
    // With a text size of 12 and a step of 8, for example, the well is 12 + 2 * 8 = 28 points
    // high.
    w.style.size.height = gui::px(theme.text_size(3) + 2 * theme.spacing(4));
    w.style.align_items = gui::Align::Center;
    w.style.padding.left = w.style.padding.right = theme.spacing(2);
    // Lets the well become narrower than its content in a tight row, where a flex item would
    // otherwise stop at its content's width.
    w.style.min_size.width = gui::px(0);
    return w;
}

gui::AnyElement well_field(const gui::Entity<TextField>& field, gui::Window& window, const Theme& theme) {
    gui::Style style;
    // The field takes the width left over in the well. Its height and type both use text size 3,
    // the size field_well reckons with, so the three must change together.
    style.grow = 1;
    // An embedded view is as tall as its box says: one line, so that the well centres it.
    style.size.height = gui::px(theme.text_size(3));
    style.text.size = gui::FontSize::px(theme.text_size(3));
    return gui::embed(window, field, style);
}

gui::Div sheet_title(std::string_view text, const Theme& theme) { return silk(text, theme); }

gui::Div sheet_line(std::string_view text, const Theme& theme) {
    gui::Div line;
    line.style.text.size = gui::FontSize::px(theme.text_size(3));
    line.style.text.color = theme.text();
    line.child(gui::text(std::string(text)));
    return line;
}

gui::Div truncated_line(std::string text, gui::Rgba colour, std::optional<float> size) {
    gui::Div d;
    d.style.text.color = colour;
    if (size) d.style.text.size = gui::FontSize::px(*size);
    d.style.text.wrap = false;
    d.style.text.truncate = gui::Truncate::End;
    d.style.overflow_x = gui::Overflow::Hidden;
    // Needed for the ellipsis: without a zero minimum the item would stay as wide as its unwrapped
    // text and push at its row instead of being cut.
    d.style.min_size.width = gui::px(0);
    d.child(gui::text(std::move(text)));
    return d;
}

gui::Div sheet_key(gui::ElementId id, std::string_view label, const Theme& theme) {
    gui::Div k = key(std::move(id), theme);
    k.style.padding.left = k.style.padding.right = theme.spacing(3);
    // The label is copied into a string, so the caller's view need not outlive this call.
    k.child(gui::text(std::string(label)));
    return k;
}

void close_on_click(gui::Div& key, gui::WeakEntity<Workspace> owner, SheetClose close) {
    gui::listeners(key).on_click(
        [owner = std::move(owner), close = std::move(close)](const gui::ClickEvent&, gui::EventContext& ec) {
            // Stops the click from going on to listeners of the elements around the key.
            ec.stop_propagation();
            run_close(owner, close, ec.app());
        });
}

gui::Div sheet_keys(const Theme& theme) {
    gui::Div row;
    // Children keep their order and are packed to the right, so a cancel key added first stands
    // left of the commit key.
    row.style.justify = gui::Justify::End;
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(2);
    return row;
}

gui::Div choice_row_frame(gui::ElementId id, bool highlighted, const Theme& theme) {
    gui::Div row;
    row.id = std::move(id);
    gui::Style& s = row.style;
    s.direction = gui::FlexDirection::Column;
    s.gap_y = theme.spacing(1);
    s.padding = gui::Edges<float>::all(theme.spacing(3));
    s.radii = gui::Corners<float>::all(4);
    s.background = theme.entry(highlighted ? 12 : 13);
    // The hover style is optional and must be created before the next line writes to it. It uses
    // the same entry as a highlighted row, so hovering over one leaves its background as it is.
    s.hover.emplace();
    s.hover->background = theme.entry(12);
    s.cursor = gui::Cursor::PointingHand;
    return row;
}

}  // namespace velmora::ui
