#include "app/ui/home/home_view.hpp"

#include "app/shell/theme.hpp"
#include "gui/core/element.hpp"

namespace velmora::ui {

gui::AnyElement HomeView::render(gui::Window&, Cx& cx) {
    gui::Div root;
    root.id = gui::ElementId("home");
    root.style.size_full();
    if (cx.app().has_global<Theme>()) {
        const Theme& theme = cx.app().global<Theme>();
        root.style.background = theme.entry(12);
    }
    gui::Listeners& on = gui::listeners(root);
    on.actions.add_key_context("Home");
    on.focus = focus_handle;
    return root;
}

namespace home {

std::expected<gui::WindowHandle, gui::WindowError> open(gui::Windows& windows) {
    std::optional<gui::FocusHandle> focus;
    auto opened =
        windows.open_window({"Velmora", kWindowSize, true, [&](gui::Window&, gui::App& app) -> gui::AnyView {
                                 auto view = app.insert(HomeView{});
                                 focus = view.read(app).focus_handle;
                                 return view;
                             }});
    if (opened && focus) opened->update([&](gui::Window& window) { window.focus(*focus); });
    return opened;
}

}  // namespace home

}  // namespace velmora::ui
