// The three rows of a project window's root and the help-mode spotlight laid over them, each
// rebuilt from the Workspace and its models at every render.
#pragma once

#include <string>

#include "app/ui/workspace/workspace.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// The height of the toolbar and of the status bar: T5 + 2·S4 + 2·S2 of the type scale.
float bar_height(const Theme& theme);

gui::Div render_toolbar(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
gui::Div render_main_area(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
// The playhead as the counter's second readout shows it.
std::string second_reading(const Workspace& w, gui::App& app);
gui::Div render_status_bar(const Workspace& w, Workspace::Cx& cx, const Theme& theme);
// Dims the window but the hovered control while help mode is on; none while it is off.
std::optional<gui::Div> help_spotlight(const help::HelpMode& mode, const Theme& theme);

}  // namespace velmora::ui
