// Context-menu rows and the one open menu of a window: the rows, the focused row, the open
// submenus and the anchor, with the operations that move through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "gui/core/action.hpp"
#include "ui-kit/help.hpp"

namespace velmora::context_menu {

using ui_kit::SharedText;

// One row. Focusability is the low bit of the kind: Action and Submenu rows are focusable,
// Note and Separator rows never are.
struct MenuItem {
    enum class Kind : std::uint8_t { Action = 0, Note = 1, Submenu = 2, Separator = 3 };

    Kind kind = Kind::Separator;
    SharedText label;
    gui::BoxedAction action;  // Action rows only
    bool is_destructive = false;
    std::vector<MenuItem> children;  // Submenu rows only

    // Defined once in the menu's file: a row's members nest rows, and inlined into every
    // menu builder their destruction repeats the whole tree walk there.
    MenuItem();
    MenuItem(MenuItem&&) noexcept;
    MenuItem& operator=(MenuItem&&) noexcept;
    ~MenuItem();

    template <class A>
    static MenuItem item(SharedText label, A action) {
        return action_row(std::move(label), gui::boxed(std::move(action)), false);
    }
    template <class A>
    static MenuItem destructive(SharedText label, A action) {
        return action_row(std::move(label), gui::boxed(std::move(action)), true);
    }
    static MenuItem action_row(SharedText label, gui::BoxedAction action, bool destructive);
    static MenuItem note(SharedText label);
    static MenuItem submenu(SharedText label, std::vector<MenuItem> children);
    static MenuItem separator();

    bool focusable() const { return (static_cast<std::uint8_t>(kind) & 1U) == 0; }
};

// Indices from the root rows down through Submenu rows.
using RowPath = std::vector<std::size_t>;

// The row a path names, or none when an index is out of range or a non-final index names
// a row that is not a Submenu. An empty path names no row.
const MenuItem* walk(const std::vector<MenuItem>& rows, const RowPath& path);
// The list a path leads to: the root rows for an empty path, else the children of the
// Submenu row it names; none when the walk fails or the row is not a Submenu.
const std::vector<MenuItem>* walk_list(const std::vector<MenuItem>& rows, const RowPath& path);

struct Position {
    float x = 0;
    float y = 0;
    bool operator==(const Position&) const = default;
};

struct ContextMenuState {
    std::vector<MenuItem> items;  // never empty
    RowPath focus_path;           // empty: no row is focused
    RowPath open_path;            // open Submenu rows, outermost first
    Position position;
};

// Holds at most one open menu. Every operation that changes something calls `notify` exactly
// once, even when the values it wrote equal the old ones; one that returns early leaves the
// state as it was and does not call it.
class ContextMenuHolder {
public:
    using Notify = std::function<void()>;

    const std::optional<ContextMenuState>& state() const { return state_; }
    bool is_open() const { return state_.has_value(); }

    // An empty list opens nothing and leaves an open menu as it is; otherwise replaces any
    // open menu whole, focusing the first focusable root row.
    void open_context_menu(std::vector<MenuItem> rows, float x, float y, const Notify& notify);
    void dismiss_context_menu(const Notify& notify);
    // Closes the innermost submenu, focusing its row; true when something closed.
    bool close_context_submenu(const Notify& notify);
    void hover_context_menu_item(const RowPath& path, const Notify& notify);
    // Moves focus among the focusable rows of the focused row's list, wrapping at both ends.
    void move_context_menu_focus(std::ptrdiff_t step, const Notify& notify);
    // Opens a focused Submenu (giving none), or closes the menu and gives a clone of the
    // focused Action row's action.
    std::optional<gui::BoxedAction> take_context_menu_action(const Notify& notify);
    bool open_focused_context_submenu(const Notify& notify);
    void focus_first_context_menu_item(const Notify& notify);

    // A click on the row at `path`: hover it, open it when it is a Submenu, else close the
    // menu and give a clone of the row's action when it is an Action row. Call `notify` as
    // the operations do (the hover's notify and the close's count separately).
    std::optional<gui::BoxedAction> click_context_menu_item(const RowPath& path, const Notify& notify);

private:
    std::optional<ContextMenuState> state_;
};

}  // namespace velmora::context_menu
