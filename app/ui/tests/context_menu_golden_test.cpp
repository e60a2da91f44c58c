// The context-menu popup drawn with the real fonts, against its golden image.
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/context_menu/popup.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"

namespace velmora::context_menu {
namespace {

struct Pick final : gui::UnitAction<Pick> {
    static constexpr std::string_view kName = "velmora::Pick";
};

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

std::vector<MenuItem> track_like_rows() {
    std::vector<MenuItem> output;
    output.push_back(MenuItem::note("out to Verb"));
    output.push_back(MenuItem::item("· out to Verb", Pick{}));
    output.push_back(MenuItem::item("  out to master", Pick{}));
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::item("rename", Pick{}));
    rows.push_back(MenuItem::item("duplicate", Pick{}));
    rows.push_back(MenuItem::item("arm", Pick{}));
    rows.push_back(MenuItem::submenu("routing", std::move(output)));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::note("2 in"));
    rows.push_back(MenuItem::destructive("remove track", Pick{}));
    return rows;
}

TEST(ContextMenuGolden, MenuWithItsSubmenuOpen) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    std::optional<gui::Entity<MenuView>> view;
    gui::testing::TestWindow tw(
        [&](gui::Window&, gui::App& app) -> gui::AnyView {
            view = app.insert(MenuView{});
            return *view;
        },
        {560, 300}, gui::render::testing::golden_text());
    view->update(tw.app(), [](MenuView& v, gui::Context<MenuView>& cx) {
        const ContextMenuHolder::Notify notify = [&cx] { cx.notify(); };
        v.menu.open_context_menu(track_like_rows(), 20, 20, notify);
        v.menu.hover_context_menu_item({3}, notify);
        v.menu.open_focused_context_submenu(notify);
    });
    tw.run_until_idle();
    gui::render::testing::expect_golden(tw, "goldens/context_menu@1x.png");
}

}  // namespace
}  // namespace velmora::context_menu
