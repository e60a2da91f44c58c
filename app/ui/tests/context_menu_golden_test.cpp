// The track menu with its routing submenu open, drawn with the real fonts, against its golden image.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/context_menu/popup.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::context_menu {
namespace {

using testing::describe;

// Draws a track menu with a submenu open and compares the picture with a stored image. A session
// with fixed routing gives the rows, the test opens them in a view's holder, and the window
// redraws before the comparison. The view draws its canvas first and adds the popup as a child
// when render_context_menu gives one.
struct MenuView {
    ContextMenuHolder menu;
    Theme theme = Theme::dark();
    gui::AnyElement render(gui::Window& window, gui::Context<MenuView>& cx) {
        gui::Div root;
        root.style.size_full();
        root.style.background = theme.canvas();
        if (auto popup = render_context_menu(menu, theme, menu_update(cx.weak_entity(), &MenuView::menu),
                                             window.viewport()))
            root.child(std::move(*popup));
        return root;
    }
};

// A lane that goes out to an aux, with one send and one more aux to send to.
Session routed_session() {
    // Output and send both go to bus 2, which leaves bus 3 as the aux with neither.
    return velmora::testing::SessionBuilder()
        .lane(1, "KICK")
        .bus(2, "Verb")
        .bus(3, "Drums")
        .output(1, 2)
        .send(1, 2, -12.0f)
        .build();
}

TEST(ContextMenuGolden, MenuWithItsSubmenuOpen) {
    // The image depends on exact glyph shapes, so without the pinned fonts the test is skipped
    // rather than failed.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    std::optional<gui::Entity<MenuView>> view;
    gui::testing::TestWindow tw(
        [&](gui::Window&, gui::App& app) -> gui::AnyView {
            // Keeps a handle to the entity the window draws; view is empty until this runs.
            view = app.insert(MenuView{});
            return *view;
        },
        {640, 560}, gui::render::testing::golden_text());
    const Session session = routed_session();
    auto rows = track_menu_items(session, 1, {});
    std::size_t routing = 0;
    while (routing < rows.size() && rows[routing].kind != MenuItem::Kind::Submenu) ++routing;
    // Guards the indexing that follows: with no Submenu row, routing would equal rows.size().
    ASSERT_LT(routing, rows.size());
    ASSERT_EQ(describe(rows[routing].children), describe(routing_items(session, 1)));
    view->update(tw.app(), [&](MenuView& v, gui::Context<MenuView>& cx) {
        const ContextMenuHolder::Notify notify = [&cx] { cx.notify(); };
        v.menu.open_context_menu(std::move(rows), 20, 20, notify);
        // Hovering puts the focus on the submenu's row; the next call then moves it inside the
        // panel.
        v.menu.hover_context_menu_item({routing}, notify);
        v.menu.open_focused_context_submenu(notify);
    });
    tw.run_until_idle();
    gui::render::testing::expect_golden(tw, "goldens/context_menu@1x.png");
}

}  // namespace
}  // namespace velmora::context_menu
