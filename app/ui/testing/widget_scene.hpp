// A window for widget tests (test-only): a root view that draws what a builder makes with the
// theme it holds, on a canvas-coloured background, and the display operations of an element
// read back by kind.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/theme.hpp"
#include "gui/core/app.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"

namespace velmora::ui::testing {

// The filled rectangles and the text lines of an element of the window's last frame, in paint
// order.
std::vector<gui::Quad> quads_of(const gui::testing::TestWindow& window, const gui::ElementId& id);
std::vector<gui::TextLine> lines_of(const gui::testing::TestWindow& window, const gui::ElementId& id);

struct WidgetScene {
    Theme theme = Theme::dark();
    std::function<gui::AnyElement(gui::Window&, gui::Context<WidgetScene>&, const Theme&)> build;
    gui::AnyElement render(gui::Window& window, gui::Context<WidgetScene>& cx);
};

// A test window on a WidgetScene of `theme` drawing `build`.
class SceneWindow {
public:
    SceneWindow(Theme theme,
                std::function<gui::AnyElement(gui::Window&, gui::Context<WidgetScene>&, const Theme&)> build,
                gui::Size size = {800, 600});
    gui::testing::TestWindow& tw() { return tw_; }
    gui::Entity<WidgetScene> scene() const { return *scene_; }
    std::vector<gui::Quad> quads(const gui::ElementId& id) const { return quads_of(tw_, id); }
    std::vector<gui::TextLine> lines(const gui::ElementId& id) const { return lines_of(tw_, id); }

private:
    std::optional<gui::Entity<WidgetScene>> scene_;
    gui::testing::TestWindow tw_;
};

}  // namespace velmora::ui::testing
