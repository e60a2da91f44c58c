#include "app/ui/deliver_window/deliver_window.hpp"

#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"

namespace velmora::ui {

gui::AnyElement DeliverWindow::render(gui::Window& window, gui::Context<DeliverWindow>& cx) {
    gui::Div root;
    root.id = gui::ElementId("deliver-window");
    root.style.size_full();
    if (cx.app().has_global<Theme>()) root.style.background = cx.app().global<Theme>().panel_fill();
    gui::Style body;
    body.size_full();
    root.child(gui::embed(window, view, body));
    return root;
}

}  // namespace velmora::ui
