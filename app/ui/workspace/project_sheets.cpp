// The project sheets: a new project, and the settings of this one.
#include "app/ui/workspace/overlay_layer.hpp"

namespace velmora::ui {

Overlay render_new_project_sheet(const Workspace&, gui::Window&, Workspace::Cx&, const Theme&) {
    return std::nullopt;
}

Overlay render_project_settings_sheet(const Workspace&, gui::Window&, Workspace::Cx&, const Theme&) {
    return std::nullopt;
}

}  // namespace velmora::ui
