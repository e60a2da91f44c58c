// The context-menu popup in a window: placement and sizes, element ids, hover and click,
// presses outside, scrolling, and the colours of its rows.
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/context_menu/popup.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"

namespace velmora::context_menu {
namespace context_menu_popup_test {
namespace {

using gui::testing::TestWindow;

// Drives the popup through a real test window with mouse input, then checks bounds, styles,
// dispatched action names and the holder's state. The fixture builds a window around a view that
// owns the menu, opens rows through an entity update, and runs the window until idle so that
// queries see the new layout. make() has to come before the other helpers, because the window and
// the view handle are empty until then. The two actions differ by name, which is how a test tells
// which row was dispatched.
struct PickA final : gui::UnitAction<PickA> {
    static constexpr std::string_view kName = "velmora::PickA";
};
struct PickB final : gui::UnitAction<PickB> {
    static constexpr std::string_view kName = "velmora::PickB";
};

// The owner of the menu: a full-window box with the popup above it.
struct MenuView {
    ContextMenuHolder menu;
    Theme theme = Theme::dark();
    gui::AnyElement render(gui::Window& window, gui::Context<MenuView>& cx) {
        gui::Div root;
        root.id = gui::ElementId("root");
        root.style.size_full();
        // The popup gets a weak handle and a member pointer, so its handlers can reach this menu
        // without keeping the view alive.
        if (auto popup = render_context_menu(menu, theme, menu_update(cx.weak_entity(), &MenuView::menu),
                                             window.viewport()))
            root.child(std::move(*popup));
        return root;
    }
};

class PopupTest : public ::testing::Test {
protected:
    // Builds a window of the given size; the root builder stores the view handle that open() and
    // menu() dereference.
    void make(gui::Size size = {800, 600}) {
        tw.emplace(
            [this](gui::Window&, gui::App& app) -> gui::AnyView {
                view = app.insert(MenuView{});
                return *view;
            },
            size);
    }
    // Opens inside an entity update because the notification needs a live context: the lambda
    // holds cx by reference and is valid just for this call. Opening again in the same test
    // replaces the earlier menu.
    void open(std::vector<MenuItem> rows, float x, float y) {
        view->update(tw->app(), [&](MenuView& v, gui::Context<MenuView>& cx) {
            v.menu.open_context_menu(std::move(rows), x, y, [&cx] { cx.notify(); });
        });
        tw->run_until_idle();
    }
    const ContextMenuHolder& menu() {
        // The explicit return type keeps this a reference. With a deduced type the lambda would
        // return a holder by value, and menu() would refer to a temporary.
        return view->update(tw->app(), [](MenuView& v, gui::Context<MenuView>&) -> const ContextMenuHolder& {
            return v.menu;
        });
    }
    gui::Bounds bounds(const gui::ElementId& id) {
        // A missing element records a failure but returns empty bounds, so the test runs on.
        // Checks that an element is absent call tw->bounds directly instead.
        const auto b = tw->bounds(id);
        EXPECT_TRUE(b) << id.display();
        return b.value_or(gui::Bounds{});
    }

    std::optional<TestWindow> tw;
    std::optional<gui::Entity<MenuView>> view;
};

// Ids count rows from 0, notes and separators included. Rows of the first submenu start at 10000,
// so item(10003) is its row 3.
gui::ElementId item(std::uint64_t n) { return {"cm-item", n}; }
gui::ElementId scroll(std::uint64_t depth) { return {"cm-scroll", depth}; }

// [A, B, Submenu "more" [Note, X, Y, Z], destructive "clear"]
std::vector<MenuItem> rows_with_submenu() {
    std::vector<MenuItem> more;
    more.push_back(MenuItem::note("only these"));
    more.push_back(MenuItem::item("x", PickB{}));
    more.push_back(MenuItem::item("y", PickB{}));
    more.push_back(MenuItem::item("z", PickB{}));
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::item("a", PickA{}));
    rows.push_back(MenuItem::item("b", PickB{}));
    rows.push_back(MenuItem::submenu("more", std::move(more)));
    rows.push_back(MenuItem::destructive("clear", PickA{}));
    return rows;
}

TEST_F(PopupTest, RowHeightsAndTheSubmenuPanelBesideItsRow) {
    make();
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note("why"));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("a", PickA{}));
    rows.push_back(MenuItem::item("b", PickA{}));
    open(std::move(rows), 100, 100);
    const auto body = bounds(scroll(0));
    // The note and the separator lie above row 2, so their heights, 19 and 7, put it 26 below the
    // top of the body.
    EXPECT_EQ(bounds(item(2)).origin.y - body.origin.y, 19 + 7);
    EXPECT_EQ(bounds(item(2)).size.height, 21);
    EXPECT_EQ(bounds(item(3)).origin.y - bounds(item(2)).origin.y, 21);
    // The scroll body sits 5 inside its panel on each side, so a panel at least 210 wide leaves a
    // body of at least 200.
    EXPECT_GE(body.size.width, 210 - 2 * 5);
    EXPECT_FALSE(tw->bounds(scroll(1)));

    open(rows_with_submenu(), 100, 100);
    tw->mouse_move(tw->centre(item(2)));
    tw->run_until_idle();
    ASSERT_TRUE(tw->bounds(scroll(1)));
    // Two rows of 21 precede the submenu's row, and a further 4 brings the offset between the two
    // bodies to 46.
    EXPECT_EQ(bounds(scroll(1)).origin.y - bounds(scroll(0)).origin.y, 4 + 21 + 21);
    // Between the bodies lie the root panel's inset of 5, a gap of 2 and the submenu panel's inset
    // of 5, 12 in all.
    EXPECT_EQ(bounds(scroll(1)).origin.x - (bounds(scroll(0)).origin.x + bounds(scroll(0)).size.width),
              5 + 2 + 5);
    // Row 3 of the submenu and row 3 of the root keep distinct ids.
    EXPECT_EQ(tw->text(item(10003)), "z");
    EXPECT_EQ(tw->text(item(3)), "clear");
    // Hovering opens the panel but leaves the focus on the submenu's own row.
    EXPECT_EQ(menu().state()->focus_path, RowPath{2});
}

TEST_F(PopupTest, StaysEightPixelsInsideTheWindow) {
    make({1440, 900});
    open(rows_with_submenu(), 0, 0);
    EXPECT_EQ(bounds(scroll(0)).origin, (gui::Point{8 + 5, 8 + 5}));

    // Opening this close to the corner would overflow, so the panel is moved back: its right edge
    // lands at 1432 and its bottom edge at 892.
    open(rows_with_submenu(), 1430, 890);
    const auto body = bounds(scroll(0));
    EXPECT_EQ(body.origin.x + body.size.width + 5, 1440 - 8);
    EXPECT_EQ(body.origin.y + body.size.height + 5, 900 - 8);
}

TEST_F(PopupTest, ALongMenuIsCappedAtTheViewportAndScrolls) {
    make({1440, 900});
    std::vector<MenuItem> rows;
    // At 21 each, 80 rows need 1680, far more than the window's height of 900.
    for (int i = 0; i < 80; ++i) rows.push_back(MenuItem::item(SharedText(std::to_string(i)), PickA{}));
    open(std::move(rows), 0, 0);
    const auto body = bounds(scroll(0));
    // The panel may fill the window less 8 at top and bottom: 900 - 16 = 884, which leaves 874 for
    // the body.
    EXPECT_EQ(body.size.height + 2 * 5, 884);
    const float top = bounds(item(0)).origin.y;
    tw->scroll(tw->centre(scroll(0)), gui::ScrollDelta{gui::ScrollDelta::Unit::Points, gui::Point{0, 200}});
    tw->run_until_idle();
    // A positive scroll delta moves the rows up. Row 0 still reports bounds after leaving the
    // visible part, so the shift can be measured on it.
    EXPECT_EQ(bounds(item(0)).origin.y, top - 200);
}

TEST_F(PopupTest, ClicksOpenSubmenusAndDispatchAfterClosing) {
    make();
    open(rows_with_submenu(), 50, 50);
    tw->click(item(2));
    tw->run_until_idle();
    ASSERT_TRUE(menu().is_open());
    // Unlike a hover, a click moves the focus into the panel, past the note at index 0 to row 1.
    EXPECT_EQ(menu().state()->focus_path, (RowPath{2, 1}));
    EXPECT_TRUE(tw->dispatched().empty());

    // Row 1 of the submenu is "x", which carries PickB; the menu has to be gone and that action
    // dispatched once.
    tw->click(item(10001));
    tw->run_until_idle();
    EXPECT_FALSE(menu().is_open());
    EXPECT_EQ(tw->dispatched(), std::vector<std::string>{"velmora::PickB"});
    EXPECT_FALSE(tw->bounds(scroll(0)));
}

TEST_F(PopupTest, PressesOutsideCloseExceptWithTheRightButton) {
    make();
    open(rows_with_submenu(), 50, 50);
    // A right press outside leaves the menu open, while the same press with the default button
    // closes it.
    tw->mouse_down({700, 500}, gui::MouseButton::Right);
    tw->mouse_up({700, 500}, gui::MouseButton::Right);
    tw->run_until_idle();
    EXPECT_TRUE(menu().is_open());
    tw->mouse_down({700, 500});
    tw->mouse_up({700, 500});
    tw->run_until_idle();
    EXPECT_FALSE(menu().is_open());
    EXPECT_TRUE(tw->dispatched().empty());
}

TEST_F(PopupTest, RowColoursFollowFocusAndDestructiveness) {
    make();
    open(rows_with_submenu(), 50, 50);
    const Theme theme = Theme::dark();
    // Opening focuses the first focusable row, so row 0 shows the focused style before the mouse
    // has moved.
    const auto focused = tw->style(item(0));
    const auto plain = tw->style(item(1));
    const auto danger = tw->style(item(3));
    // style() may find nothing, so all three results are checked before they are dereferenced.
    ASSERT_TRUE(focused && plain && danger);
    EXPECT_EQ(focused->border_color, theme.border());
    EXPECT_EQ(focused->background, theme.surface_sunken());
    EXPECT_EQ(plain->border_color, gui::kTransparent);
    EXPECT_EQ(plain->background, theme.surface_raised());
    EXPECT_EQ(plain->radii, gui::Corners<float>::all(3));
    EXPECT_EQ(plain->text.color, theme.text());
    EXPECT_EQ(danger->text.color, theme.danger());
    EXPECT_EQ(plain->cursor, gui::Cursor::PointingHand);
    // Hovered rows are sunken.
    tw->mouse_move(tw->centre(item(1)));
    tw->run_until_idle();
    // Row 1 had the raised background while the focus was on row 0; hovering sinks it and takes
    // the focus along.
    EXPECT_EQ(tw->style(item(1))->background, theme.surface_sunken());
    EXPECT_EQ(menu().state()->focus_path, RowPath{1});
}

}  // namespace
}  // namespace context_menu_popup_test
}  // namespace velmora::context_menu
