// The open context menu drawn as a popup above the rest of its window: one panel for the root
// rows and one beside it for each open submenu, rows that focus on hover and act on click,
// and a press outside that closes it.
#pragma once

#include <functional>
#include <optional>

#include "app/ui/context_menu/menu_item.hpp"
#include "gui/core/app.hpp"
#include "gui/core/geometry.hpp"

namespace velmora {
class Theme;
}
namespace velmora::gui {
class AnyElement;
}

namespace velmora::context_menu {

// Runs a change of the holder inside an update of its owner, with the owner's notify; does
// nothing once the owner is gone.
using MenuChange = std::function<void(ContextMenuHolder&, const ContextMenuHolder::Notify&)>;
using MenuUpdate = std::function<void(gui::App&, const MenuChange&)>;

// The update of the holder `member` of the entity behind `owner`.
template <class T>
MenuUpdate menu_update(gui::WeakEntity<T> owner, ContextMenuHolder T::*member) {
    return [owner, member](gui::App& app, const MenuChange& change) {
        (void)owner.update(app,
                           [&](T& t, gui::Context<T>& cx) { change(t.*member, [&cx] { cx.notify(); }); });
    };
}

// Placement sizes of the rows, in pixels, from the theme's type scale.
float action_row_height(const Theme& theme);
float note_row_height(const Theme& theme);
inline constexpr float kSeparatorHeight = 7;
// The top margin of the panel of the level `path` (an open Submenu's path), which puts it
// beside the row that opened it.
float panel_top_margin(const std::vector<MenuItem>& rows, const RowPath& path, const Theme& theme);

// The popup of the open menu, none while no menu is open. `viewport` is the window's.
std::optional<gui::AnyElement> render_context_menu(const ContextMenuHolder& holder, const Theme& theme,
                                                   MenuUpdate update, gui::Size viewport);

}  // namespace velmora::context_menu
