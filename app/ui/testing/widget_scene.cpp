/*
 * Hosts one builder's element in a test window and filters an element's display operations down to
 * one kind. Creating the window runs a root callback that installs the theme globally, inserts the
 * scene entity and returns it as the root view; the constructor then runs queued work until idle.
 */
#include "app/ui/testing/widget_scene.hpp"

#include <utility>
#include <variant>

namespace velmora::ui::testing {

gui::AnyElement WidgetScene::render(gui::Window& window, gui::Context<WidgetScene>& cx) {
    gui::Div root;
    root.id = gui::ElementId("scene");
    root.style.size_full();
    root.style.align_items = gui::Align::Start;
    root.style.background = theme.canvas();
    root.child(build(window, cx, theme));
    return root;
}

SceneWindow::SceneWindow(
    Theme theme, std::function<gui::AnyElement(gui::Window&, gui::Context<WidgetScene>&, const Theme&)> build,
    gui::Size size)
    : tw_(
          [this, theme, build = std::move(build)](gui::Window&, gui::App& app) -> gui::AnyView {
              app.set_global(theme);
              // scene_ is declared before tw_, so it is already constructed if tw_'s constructor
              // runs this callback.
              scene_ = app.insert(WidgetScene{theme, build});
              return *scene_;
          },
          size) {
    tw_.run_until_idle();
}

std::vector<gui::Quad> quads_of(const gui::testing::TestWindow& window, const gui::ElementId& id) {
    std::vector<gui::Quad> out;
    for (const auto& op : window.ops(id))
        if (const auto* q = std::get_if<gui::Quad>(&op)) out.push_back(*q);
    return out;
}

std::vector<gui::TextLine> lines_of(const gui::testing::TestWindow& window, const gui::ElementId& id) {
    std::vector<gui::TextLine> out;
    for (const auto& op : window.ops(id))
        if (const auto* t = std::get_if<gui::TextLine>(&op)) out.push_back(*t);
    return out;
}

}  // namespace velmora::ui::testing
