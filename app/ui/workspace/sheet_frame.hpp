// The frame every modal sheet of a project window is drawn in: a backdrop dimming the whole
// window with the sheet's card centred on it. The card blocks the pointer; a left press on the
// backdrop around it closes that sheet only.
//
//   gui::Div card = sheet_card(Sheet::Share, theme);
//   card.child(sheet_title("share", theme));
//   ...
//   root.child(sheet_frame(Sheet::Share, std::move(card), theme, cx.weak_entity(),
//                          [](Workspace& w) { w.share_open = false; }));
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/element_id.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

class TextField;
class Workspace;

// The modal sheets, in the order the window draws them.
enum class Sheet : std::uint8_t {
    SceneRename,
    TrackRename,
    NewProject,
    ProjectSettings,
    Import,
    ChannelQuestion,
    Share,
    AgentPanel,
    StartupNotice,
};

// The card's width in points, whatever the type scale.
float sheet_width(Sheet sheet);

// Clears the sheet's own piece of Workspace state; the caller notifies.
using SheetClose = std::function<void(Workspace&)>;

// The empty card of `sheet` (id "sheet-card" with the sheet's number): its width, a column
// with the type scale's padding and gap. The caller adds its contents top to bottom.
gui::Div sheet_card(Sheet sheet, const Theme& theme);

// The backdrop (id "sheet-backdrop" with the sheet's number) over the whole window, black at
// 0.55 in the dark theme and 0.32 in the light one, with `card` centred on it. A left press
// on the backdrop outside the card runs `close` on the Workspace behind `owner` and notifies.
gui::Div sheet_frame(Sheet sheet, gui::Div card, const Theme& theme, gui::WeakEntity<Workspace> owner,
                     SheetClose close);

// The same backdrop under another id, centring `child` (the track picker's panel).
gui::Div modal_backdrop(gui::ElementId id, gui::Div child, const Theme& theme,
                        gui::WeakEntity<Workspace> owner, SheetClose close);

// A screen well for a sheet's text field: as tall as a line of text size 3 with spacing step 4
// above and below, its field centred in it.
gui::Div field_well(const Theme& theme);
// The field for a `field_well`: one line of text size 3 across the well.
gui::AnyElement well_field(const gui::Entity<TextField>& field, gui::Window& window, const Theme& theme);

// A sheet's title or section label, in the small print style.
gui::Div sheet_title(std::string_view text, const Theme& theme);
// A line of plain text in the card.
gui::Div sheet_line(std::string_view text, const Theme& theme);
// One line of text that never wraps and gives way at its end with an ellipsis when its row is
// too narrow; `size` in points, none: the row's own.
gui::Div truncated_line(std::string text, gui::Rgba colour, std::optional<float> size = std::nullopt);
// A key cap carrying a text label.
gui::Div sheet_key(gui::ElementId id, std::string_view label, const Theme& theme);
// A row to choose on a sheet: a column with the highlight background when `highlighted`, a
// hover look and the pointing hand.
gui::Div choice_row_frame(gui::ElementId id, bool highlighted, const Theme& theme);
// A click on `key` runs `close` on the Workspace and notifies.
void close_on_click(gui::Div& key, gui::WeakEntity<Workspace> owner, SheetClose close);
// The row of a sheet's keys, laid out from the right: cancel or close first, commit last.
gui::Div sheet_keys(const Theme& theme);

}  // namespace velmora::ui
