// The labelled widgets of the panels: the panel header that titles a docked panel, the pane
// tabs of the bottom slot, the keys (plain, latching, action, panel and state keys), the action
// row card and the LED. Free functions of their content and the theme; the caller adds
// legends, widths and click handlers. Only the pane tabs act themselves.
//
//   gui::Div header = PanelHeader{.id = "ledger-header", .title = "ledger", .grip = true}
//                         .note("3 entries")
//                         .control(ui::panel_key("ledger-close", "×", theme))
//                         .render(theme);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/color.hpp"
#include "gui/core/element.hpp"
#include "gui/core/element_id.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

struct PanelHeader {
    gui::ElementId id;
    std::string title{};
    std::optional<std::string> note_text{};
    std::optional<std::string> subject_text{};
    std::optional<gui::Rgba> accent{};
    bool grip = false;
    bool inset = false;
    std::vector<gui::AnyElement> controls{};

    // A free text after the title, in its own case (replaces an earlier one).
    PanelHeader& note(std::string text);
    // A second silk label after the note (replaces an earlier one).
    PanelHeader& subject(std::string text);
    // A control at the trailing end, after those added before.
    PanelHeader& control(gui::AnyElement element);
    // The strip, with the header's id.
    gui::Div render(const Theme& theme) &&;
};

// The edge of a docked side panel that faces the centre view and carries its rule.
enum class DockEdge : std::uint8_t { Left, Right };
// A docked side panel's column, `width` points wide and the window's height, on the panel fill,
// with a one-point rule on `rule`; the caller adds the header and the contents.
gui::Div side_panel(gui::ElementId id, float width, DockEdge rule, const Theme& theme);

// The bare key body, without edges, hover or legend.
gui::Div key_cap(gui::ElementId id, const Theme& theme);
// A raised key; the caller adds its legend.
gui::Div key(gui::ElementId id, const Theme& theme);
// A key lit in `colour` while latched, a plain key otherwise.
gui::Div latching_key(bool latched, gui::ElementId id, gui::Rgba colour, const Theme& theme);
// A taller key holding its label; a disabled one is sunken and takes no hover.
gui::Div action_key(gui::ElementId id, std::string_view label, bool disabled, const Theme& theme);
// Dispatches `action` on a click and keeps the click from what lies under the element.
void dispatch_and_stop(gui::Div& element, gui::BoxedAction action);
// A clickable card; the caller adds its lines and click.
gui::Div action_row(gui::ElementId id, const Theme& theme);
// A small square key holding a glyph.
gui::Div panel_key(gui::ElementId id, std::string_view glyph, const Theme& theme);

// What a state key shows: nothing to do, a choice to make, or a lit state in its colours.
struct KeyState {
    enum class Kind : std::uint8_t { Inert, Available, Lit };
    using enum Kind;
    Kind kind = Kind::Inert;
    gui::Rgba fill;    // Lit only
    gui::Rgba legend;  // Lit only
    static KeyState lit(gui::Rgba fill, gui::Rgba legend) { return {Lit, fill, legend}; }
    KeyState(Kind k = Inert, gui::Rgba f = {}, gui::Rgba l = {}) : kind(k), fill(f), legend(l) {}  // NOLINT
};
// A small labelled key `width` wide at the default type scale.
gui::Div state_key(gui::ElementId id, std::string label, KeyState state, const Theme& theme, float width);

// An 8 × 8 disc in `colour`, unlit without one.
gui::Div led(std::optional<gui::Rgba> colour, const Theme& theme);

// The panes of the window's bottom slot.
enum class Pane : std::uint8_t { Chain = 0, Automation = 1, Notes = 2 };
// A tab of the bottom slot; an inactive one shows its pane on a click.
gui::Div pane_tab(Pane pane, bool active, const Theme& theme);
// The chain and automation tabs, and the notes tab when notes are available.
gui::Div pane_tabs(Pane current, bool notes_available, const Theme& theme);

}  // namespace velmora::ui

namespace velmora::arrival_sheet {

// A row of the list of arriving files whose channels have no stated order: the file name at
// the start, clipped when too long, and "{} channels · no stated order" at the end.
gui::Div ambiguous_row(std::string_view file_name, std::size_t channels, const Theme& theme);

}  // namespace velmora::arrival_sheet
