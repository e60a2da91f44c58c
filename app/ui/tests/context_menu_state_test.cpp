// The open context menu's operations: focus moves, submenus, taking actions, notifications.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/context_menu/menu_item.hpp"

namespace velmora::context_menu {
namespace context_menu_state_test {
namespace {

// Exercises the menu holder without a window, calling its operations directly and checking the
// focus path, the open path and the number of notifications. A path lists row indices from the
// root down, so {1, 1} is row 1 of the submenu at root row 1. The focus path marks the current row
// and the open path the submenu that is showing; the two can differ. Small row builders supply
// known trees, and a wrapper counts notifications so that silent operations can be told from those
// that ask for a redraw. PickX carries a value, which shows that an action's data survives being
// taken.
struct PickA final : gui::UnitAction<PickA> {
    static constexpr std::string_view kName = "velmora::PickA";
};
struct PickB final : gui::UnitAction<PickB> {
    static constexpr std::string_view kName = "velmora::PickB";
};
struct PickX final : gui::DataAction<PickX> {
    static constexpr std::string_view kName = "velmora::PickX";
    int value = 0;
    friend bool operator==(const PickX&, const PickX&) = default;
};

PickX pick_x(int value) {
    PickX x;
    x.value = value;
    return x;
}

// A holder with a notification counter.
struct Menu {
    ContextMenuHolder holder;
    int notified = 0;
    ContextMenuHolder::Notify notify = [this] { ++notified; };

    // Dereferences the state, so it may be used just while a menu is open; after closing, tests
    // ask is_open() instead.
    const ContextMenuState& s() const { return *holder.state(); }
    // Runs `op`, giving how many notifications it made.
    template <class F>
    int count(F op) {
        // Takes the difference, so notifications from earlier setup calls don't disturb the
        // result.
        const int before = notified;
        op();
        return notified - before;
    }
};

// The focusable rows are 2 and 3; the note and the separator take indices 0 and 1.
std::vector<MenuItem> note_sep_a_b() {
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note("nothing here"));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("a", PickA{}));
    rows.push_back(MenuItem::item("b", PickB{}));
    return rows;
}

// [Action A, Submenu "more" [Note, Action X], Submenu "empty" []]
std::vector<MenuItem> with_submenus() {
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::item("a", PickA{}));
    std::vector<MenuItem> more;
    more.push_back(MenuItem::note("why"));
    more.push_back(MenuItem::item("x", pick_x(7)));
    rows.push_back(MenuItem::submenu("more", std::move(more)));
    rows.push_back(MenuItem::submenu("empty", {}));
    return rows;
}

TEST(MenuItemTest, KindsAndFocusabilityAndWalks) {
    EXPECT_TRUE(MenuItem::item("a", PickA{}).focusable());
    EXPECT_TRUE(MenuItem::submenu("s", {}).focusable());
    EXPECT_FALSE(MenuItem::note("n").focusable());
    EXPECT_FALSE(MenuItem::separator().focusable());
    EXPECT_FALSE(MenuItem::item("a", PickA{}).is_destructive);
    EXPECT_TRUE(MenuItem::destructive("a", PickA{}).is_destructive);

    const auto rows = with_submenus();
    struct Case {
        RowPath path;
        const char* label;  // nullptr: the walk fails
    };
    // The failing paths are the empty one, indices past the end ({3} with three root rows, {1, 2}
    // with two submenu rows), a step into the empty submenu, and steps through Action rows.
    const std::vector<Case> cases = {
        {{}, nullptr},     {{0}, "a"},           {{1}, "more"},     {{1, 1}, "x"},
        {{3}, nullptr},    {{1, 2}, nullptr},    {{0, 0}, nullptr},  // through an Action row
        {{2, 0}, nullptr}, {{1, 1, 0}, nullptr},
    };
    for (const auto& c : cases) {
        const MenuItem* row = walk(rows, c.path);
        if (c.label == nullptr) {
            EXPECT_EQ(row, nullptr) << c.path.size();
        } else {
            // Stops here when the walk fails, because the next line dereferences row.
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->label, std::string_view(c.label));
        }
    }
}

TEST(MenuItemTest, TakingAnActionHandsOutACloneAndKeepsTheRow) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    // Hovering a nested row is enough to focus it; the submenu need not be opened first.
    m.holder.hover_context_menu_item({1, 1}, m.notify);
    const auto taken = m.holder.take_context_menu_action(m.notify);
    // Two checks are needed: the optional says whether an action was taken, and the box inside it
    // could itself be empty.
    ASSERT_TRUE(taken && *taken);
    ASSERT_NE((*taken)->as<PickX>(), nullptr);
    EXPECT_EQ((*taken)->as<PickX>()->value, 7);

    const MenuItem row = MenuItem::item("x", pick_x(3));
    const auto clone = row.action.clone();
    EXPECT_TRUE(clone->equals(*row.action));
    // Equal in value but a separate object, so the clone can be handed away while the row keeps
    // its own action.
    EXPECT_NE(clone.get(), row.action.get());
}

TEST(ContextMenuTest, FocusSkipsNotesAndSeparatorsAndWraps) {
    Menu m;
    EXPECT_EQ(m.count([&] { m.holder.open_context_menu(note_sep_a_b(), 5, 6, m.notify); }), 1);
    // The initial focus passes over the note and the separator to the first focusable row.
    EXPECT_EQ(m.s().focus_path, RowPath{2});
    EXPECT_EQ(m.s().position, (Position{5, 6}));
    // Steps apply one after another, starting from row 2. Going forward from 3 wraps to 2, and
    // going back from 2 wraps to 3. Five steps over two focusable rows end one row further on, at
    // 3.
    const std::vector<std::pair<int, RowPath>> steps = {{1, {3}}, {1, {2}}, {-1, {3}}, {-1, {2}}, {5, {3}}};
    for (const auto& [step, want] : steps) {
        EXPECT_EQ(m.count([&] { m.holder.move_context_menu_focus(step, m.notify); }), 1);
        EXPECT_EQ(m.s().focus_path, want) << step;
    }
}

TEST(ContextMenuTest, OnlyNoteRowsLeaveNothingToFocusOrTake) {
    Menu m;
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note("one"));
    rows.push_back(MenuItem::note("two"));
    m.holder.open_context_menu(std::move(rows), 0, 0, m.notify);
    // With no focusable row the menu still opens, and an empty focus path stands for no focus.
    EXPECT_TRUE(m.s().focus_path.empty());
    // One count covers all the calls, so a single stray notification from any of them fails the
    // test.
    EXPECT_EQ(m.count([&] {
        m.holder.move_context_menu_focus(1, m.notify);
        m.holder.move_context_menu_focus(-1, m.notify);
        EXPECT_FALSE(m.holder.take_context_menu_action(m.notify));
        m.holder.focus_first_context_menu_item(m.notify);
        EXPECT_FALSE(m.holder.open_focused_context_submenu(m.notify));
        EXPECT_FALSE(m.holder.close_context_submenu(m.notify));
    }),
              0);
    EXPECT_TRUE(m.holder.is_open());
    EXPECT_TRUE(m.s().focus_path.empty());
    // Dismissing doesn't depend on focus, so even a menu made of notes can be closed.
    EXPECT_EQ(m.count([&] { m.holder.dismiss_context_menu(m.notify); }), 1);
    EXPECT_FALSE(m.holder.is_open());
}

TEST(ContextMenuTest, RightAndLeftThroughAFocusedSubmenu) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    m.holder.move_context_menu_focus(1, m.notify);
    ASSERT_EQ(m.s().focus_path, RowPath{1});

    // Opening and moving the focus inside happen under one notification. The focus goes to {1, 1}
    // because the note at {1, 0} can't take it.
    EXPECT_EQ(m.count([&] { EXPECT_TRUE(m.holder.open_focused_context_submenu(m.notify)); }), 1);
    EXPECT_EQ(m.s().focus_path, (RowPath{1, 1}));
    EXPECT_EQ(m.s().open_path, RowPath{1});
    // Moving inside the submenu keeps to its rows (the Note is skipped).
    m.holder.move_context_menu_focus(1, m.notify);
    // "x" is the panel's one focusable row, so the move wraps back to it instead of leaving for
    // the root rows.
    EXPECT_EQ(m.s().focus_path, (RowPath{1, 1}));

    EXPECT_EQ(m.count([&] { EXPECT_TRUE(m.holder.close_context_submenu(m.notify)); }), 1);
    // Closing from inside returns the focus to the row that owns the panel.
    EXPECT_EQ(m.s().focus_path, RowPath{1});
    EXPECT_TRUE(m.s().open_path.empty());
    // At the root there is no panel left to close, so the call returns false and stays silent.
    EXPECT_EQ(m.count([&] { EXPECT_FALSE(m.holder.close_context_submenu(m.notify)); }), 0);
}

TEST(ContextMenuTest, HoverOpensSubmenusAndLeftClosesThemWithoutMovingFocus) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    EXPECT_EQ(m.count([&] { m.holder.hover_context_menu_item({1}, m.notify); }), 1);
    EXPECT_EQ(m.s().focus_path, RowPath{1});
    // A hovered Submenu row becomes the open path itself, while for other rows it is the parent's
    // path: {1} gives {1}, {1, 1} gives {1}, and {0} gives the empty path.
    EXPECT_EQ(m.s().open_path, RowPath{1});
    EXPECT_TRUE(m.holder.close_context_submenu(m.notify));
    // The focus was already on the owning row, so closing changes just the open path.
    EXPECT_EQ(m.s().focus_path, RowPath{1});
    EXPECT_TRUE(m.s().open_path.empty());
    EXPECT_FALSE(m.holder.close_context_submenu(m.notify));

    // Hovering a row inside the panel keeps it open; hovering a root Action closes it.
    m.holder.hover_context_menu_item({1}, m.notify);
    m.holder.hover_context_menu_item({1, 1}, m.notify);
    EXPECT_EQ(m.s().open_path, RowPath{1});
    m.holder.hover_context_menu_item({0}, m.notify);
    EXPECT_TRUE(m.s().open_path.empty());
    // A path that does not walk is still written, and notified.
    EXPECT_EQ(m.count([&] { m.holder.hover_context_menu_item({9, 9}, m.notify); }), 1);
    EXPECT_EQ(m.s().focus_path, (RowPath{9, 9}));
    // With no row found at {9, 9}, the open path is still its parent, {9}.
    EXPECT_EQ(m.s().open_path, RowPath{9});
    // Moving from a path that does not walk does nothing.
    EXPECT_EQ(m.count([&] { m.holder.move_context_menu_focus(1, m.notify); }), 0);
    // Focusing the first row closes every submenu.
    m.holder.hover_context_menu_item({1}, m.notify);
    EXPECT_EQ(m.count([&] { m.holder.focus_first_context_menu_item(m.notify); }), 1);
    EXPECT_EQ(m.s().focus_path, RowPath{0});
    EXPECT_TRUE(m.s().open_path.empty());
}

TEST(ContextMenuTest, EmptySubmenuOpensWithFocusKept) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    m.holder.hover_context_menu_item({2}, m.notify);
    // The hover has already opened the submenu, so it is closed first to let the next call do the
    // opening.
    m.holder.close_context_submenu(m.notify);
    EXPECT_EQ(m.count([&] { EXPECT_TRUE(m.holder.open_focused_context_submenu(m.notify)); }), 1);
    // An empty panel has no row to receive the focus, so it stays on the submenu's row, yet the
    // call still reports success.
    EXPECT_EQ(m.s().focus_path, RowPath{2});
    EXPECT_EQ(m.s().open_path, RowPath{2});
}

TEST(ContextMenuTest, EnterTakesActionsAndOpensSubmenus) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    // Enter on a Submenu opens it and hands out nothing.
    m.holder.hover_context_menu_item({1}, m.notify);
    // Closes what the hover opened, leaving the focus on {1}, so that taking has a closed submenu
    // to open.
    m.holder.close_context_submenu(m.notify);
    // No action comes back, but the state changed, hence the one notification.
    EXPECT_EQ(m.count([&] { EXPECT_FALSE(m.holder.take_context_menu_action(m.notify)); }), 1);
    EXPECT_EQ(m.s().open_path, RowPath{1});
    EXPECT_EQ(m.s().focus_path, (RowPath{1, 1}));
    // Enter on an Action closes the menu and hands out its action, one notification.
    m.holder.focus_first_context_menu_item(m.notify);
    std::optional<gui::BoxedAction> taken;
    EXPECT_EQ(m.count([&] { taken = m.holder.take_context_menu_action(m.notify); }), 1);
    // The holder is already closed when the caller receives the action, so it can be dispatched
    // with no menu in the way.
    EXPECT_FALSE(m.holder.is_open());
    ASSERT_TRUE(taken && *taken);
    EXPECT_NE((*taken)->as<PickA>(), nullptr);
    // Nothing open: every operation returns early.
    EXPECT_EQ(m.count([&] {
        EXPECT_FALSE(m.holder.take_context_menu_action(m.notify));
        EXPECT_FALSE(m.holder.close_context_submenu(m.notify));
        m.holder.dismiss_context_menu(m.notify);
        m.holder.hover_context_menu_item({0}, m.notify);
        m.holder.move_context_menu_focus(1, m.notify);
        m.holder.focus_first_context_menu_item(m.notify);
    }),
              0);
}

TEST(ContextMenuTest, TakingFromAFocusPathThatDoesNotWalkChangesNothing) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    m.holder.hover_context_menu_item({7}, m.notify);
    // An empty result has two meanings: for a Submenu the panel opens and a notification follows,
    // while here, with no row at {7}, nothing changes and none is sent.
    EXPECT_EQ(m.count([&] { EXPECT_FALSE(m.holder.take_context_menu_action(m.notify)); }), 0);
    EXPECT_TRUE(m.holder.is_open());
}

TEST(ContextMenuTest, ASecondOpenReplacesTheFirstAndAnEmptyOneOpensNothing) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 1, 2, m.notify);
    m.holder.hover_context_menu_item({1}, m.notify);
    // An empty row list is ignored outright: the menu already open keeps its rows, open path and
    // position, and no notification is sent.
    EXPECT_EQ(m.count([&] { m.holder.open_context_menu({}, 50, 60, m.notify); }), 0);
    EXPECT_EQ(m.s().open_path, RowPath{1});
    EXPECT_EQ(m.s().position, (Position{1, 2}));

    EXPECT_EQ(m.count([&] { m.holder.open_context_menu(note_sep_a_b(), 50, 60, m.notify); }), 1);
    EXPECT_EQ(m.s().items.size(), 4U);
    EXPECT_EQ(m.s().focus_path, RowPath{2});
    // The open path of the first menu must not carry over, since {1} is a separator in the new
    // rows.
    EXPECT_TRUE(m.s().open_path.empty());
    EXPECT_EQ(m.s().position, (Position{50, 60}));
}

TEST(ContextMenuTest, ClicksOpenSubmenusOrCloseWithTheRowsAction) {
    Menu m;
    m.holder.open_context_menu(with_submenus(), 0, 0, m.notify);
    // A click on a Submenu gives no action; it opens the panel and puts the focus on its first
    // focusable row, where a hover would leave it on {1}.
    EXPECT_FALSE(m.holder.click_context_menu_item({1}, m.notify));
    EXPECT_EQ(m.s().open_path, RowPath{1});
    EXPECT_EQ(m.s().focus_path, (RowPath{1, 1}));

    // Clicking an Action row closes the menu and returns that row's action, here the PickX built
    // with 7.
    const auto taken = m.holder.click_context_menu_item({1, 1}, m.notify);
    EXPECT_FALSE(m.holder.is_open());
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->as<PickX>()->value, 7);
}

}  // namespace
}  // namespace context_menu_state_test
}  // namespace velmora::context_menu
