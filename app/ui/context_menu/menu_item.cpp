// The operations of the open context menu.
#include "app/ui/context_menu/menu_item.hpp"

#include <algorithm>

namespace velmora::context_menu {

MenuItem::MenuItem() = default;
// Declaring the moves leaves a row without a copy, so row lists are handed on with std::move and
// an action leaves a row only through clone().
MenuItem::MenuItem(MenuItem&&) noexcept = default;
MenuItem& MenuItem::operator=(MenuItem&&) noexcept = default;
MenuItem::~MenuItem() = default;

MenuItem MenuItem::action_row(SharedText label, gui::BoxedAction action, bool destructive) {
    MenuItem row;
    row.kind = Kind::Action;
    row.label = std::move(label);
    row.action = std::move(action);
    row.is_destructive = destructive;
    return row;
}

MenuItem MenuItem::note(SharedText label) {
    MenuItem row;
    row.kind = Kind::Note;
    row.label = std::move(label);
    return row;
}

MenuItem MenuItem::submenu(SharedText label, std::vector<MenuItem> children) {
    MenuItem row;
    row.kind = Kind::Submenu;
    row.label = std::move(label);
    row.children = std::move(children);
    return row;
}

// The default kind is already Separator, so a fresh row needs nothing set.
MenuItem MenuItem::separator() { return MenuItem{}; }

// Follows one index per level and returns a pointer into `rows`, which holds only as long as those
// rows are neither moved nor destroyed. For path {2, 0}, root row 2 must be a Submenu and the
// result is its first child.
const MenuItem* walk(const std::vector<MenuItem>& rows, const RowPath& path) {
    const std::vector<MenuItem>* list = &rows;
    const MenuItem* row = nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] >= list->size()) return nullptr;
        row = &(*list)[path[i]];
        // Only indices before the last have to name a Submenu; the last may name a row of any
        // kind.
        if (i + 1 < path.size()) {
            if (row->kind != MenuItem::Kind::Submenu) return nullptr;
            list = &row->children;
        }
    }
    return row;
}

const std::vector<MenuItem>* walk_list(const std::vector<MenuItem>& rows, const RowPath& path) {
    if (path.empty()) return &rows;
    const MenuItem* row = walk(rows, path);
    if (row == nullptr || row->kind != MenuItem::Kind::Submenu) return nullptr;
    return &row->children;
}

namespace {

std::optional<std::size_t> first_focusable(const std::vector<MenuItem>& rows) {
    const auto it = std::ranges::find_if(rows, &MenuItem::focusable);
    if (it == rows.end()) return std::nullopt;
    return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace

void ContextMenuHolder::open_context_menu(std::vector<MenuItem> rows, float x, float y,
                                          const Notify& notify) {
    if (rows.empty()) return;
    ContextMenuState next;
    // The focus is found before the move on the next line, which leaves `rows` unfit to search.
    // With no focusable row, the menu opens with an empty focus path.
    if (const auto first = first_focusable(rows)) next.focus_path = {*first};
    next.items = std::move(rows);
    next.position = {x, y};
    state_ = std::move(next);
    notify();
}

void ContextMenuHolder::dismiss_context_menu(const Notify& notify) {
    if (!state_) return;
    state_.reset();
    notify();
}

bool ContextMenuHolder::close_context_submenu(const Notify& notify) {
    if (!state_) return false;
    auto& s = *state_;
    // With two or more indices the focus sits inside a submenu. From focus {2, 1} and open {2},
    // the focus becomes {2} and the open path becomes empty.
    if (s.focus_path.size() >= 2) {
        s.focus_path.pop_back();
        s.open_path.assign(s.focus_path.begin(), s.focus_path.end() - 1);
    } else if (s.open_path.empty()) {
        return false;
    } else {
        // Here a root row has the focus while its submenu is open, as after hovering it. The focus
        // takes the open path before that path is shortened.
        s.focus_path = s.open_path;
        s.open_path.pop_back();
    }
    notify();
    return true;
}

void ContextMenuHolder::hover_context_menu_item(const RowPath& path, const Notify& notify) {
    if (!state_) return;
    auto& s = *state_;
    s.focus_path = path;
    const MenuItem* row = walk(s.items, path);
    if (row != nullptr && row->kind == MenuItem::Kind::Submenu) {
        s.open_path = path;
    } else if (path.size() < 2) {
        // A root row has no parent level, and for an empty path `end() - 1` below would step
        // before the beginning.
        s.open_path.clear();
    } else {
        // Hovering a plain row keeps only the levels that lead to it: {2, 1} leaves {2} open and
        // closes anything deeper.
        s.open_path.assign(path.begin(), path.end() - 1);
    }
    notify();
}

void ContextMenuHolder::move_context_menu_focus(std::ptrdiff_t step, const Notify& notify) {
    if (!state_) return;
    auto& s = *state_;
    RowPath parent;
    if (s.focus_path.size() >= 2) parent.assign(s.focus_path.begin(), s.focus_path.end() - 1);
    const std::vector<MenuItem>* list = walk_list(s.items, parent);
    if (list == nullptr) return;
    // Steps are counted in this list of focusable positions, so notes and separators are passed
    // over.
    std::vector<std::size_t> focusable;
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].focusable()) focusable.push_back(i);
    if (focusable.empty()) return;
    std::ptrdiff_t p = 0;
    if (!s.focus_path.empty()) {
        const auto it = std::ranges::find(focusable, s.focus_path.back());
        if (it != focusable.end()) p = it - focusable.begin();
    }
    const auto n = static_cast<std::ptrdiff_t>(focusable.size());
    // The remainder of a negative number is negative or zero in C++, so n is added before the
    // second remainder. With n = 3, p = 0 and step = -1 this gives -1, then 2, and the focus wraps
    // to the last row.
    const std::ptrdiff_t moved = ((p + step) % n + n) % n;
    s.focus_path = parent;
    s.focus_path.push_back(focusable[static_cast<std::size_t>(moved)]);
    // A submenu opened from the row that just lost the focus closes; the levels leading to the
    // current list stay open.
    if (s.open_path.size() > parent.size()) s.open_path.resize(parent.size());
    notify();
}

bool ContextMenuHolder::open_focused_context_submenu(const Notify& notify) {
    if (!state_ || state_->focus_path.empty()) return false;
    auto& s = *state_;
    const MenuItem* row = walk(s.items, s.focus_path);
    if (row == nullptr || row->kind != MenuItem::Kind::Submenu) return false;
    // The open path is copied before the child index is appended. If no child is focusable, the
    // submenu still opens and the focus stays on its own row.
    s.open_path = s.focus_path;
    if (const auto first = first_focusable(row->children)) s.focus_path.push_back(*first);
    notify();
    return true;
}

std::optional<gui::BoxedAction> ContextMenuHolder::take_context_menu_action(const Notify& notify) {
    // A focused submenu has already sent its notify inside this call, so returning here keeps it
    // to one.
    if (open_focused_context_submenu(notify)) return std::nullopt;
    if (!state_ || state_->focus_path.empty()) return std::nullopt;
    const MenuItem* row = walk(state_->items, state_->focus_path);
    if (row == nullptr) return std::nullopt;
    std::optional<gui::BoxedAction> taken;
    // The clone has to come before the reset, which destroys the row that holds the action.
    if (row->kind == MenuItem::Kind::Action) taken = row->action.clone();
    state_.reset();
    notify();
    return taken;
}

void ContextMenuHolder::focus_first_context_menu_item(const Notify& notify) {
    if (!state_) return;
    const auto first = first_focusable(state_->items);
    if (!first) return;
    state_->focus_path = {*first};
    state_->open_path.clear();
    notify();
}

std::optional<gui::BoxedAction> ContextMenuHolder::click_context_menu_item(const RowPath& path,
                                                                           const Notify& notify) {
    // Hovering first puts the focus on the clicked row, which is the row the next call tries to
    // open.
    hover_context_menu_item(path, notify);
    if (open_focused_context_submenu(notify)) return std::nullopt;
    // Both calls above do nothing when no menu is open, so the state is tested before it is read.
    if (!state_) return std::nullopt;
    std::optional<gui::BoxedAction> taken;
    const MenuItem* row = walk(state_->items, path);
    if (row != nullptr && row->kind == MenuItem::Kind::Action) taken = row->action.clone();
    state_.reset();
    notify();
    return taken;
}

}  // namespace velmora::context_menu
