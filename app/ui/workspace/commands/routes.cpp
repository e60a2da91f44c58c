// The route table of a project window: which Workspace, session or view operation each
// window command runs. Each group of rows lives in its own file.
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui {

void Workspace::install_command_routes(gui::DispatchNode& node, gui::Window& window, Cx& cx) const {
    const commands::Routes r{node, cx.weak_entity(), window.windows().handle(window)};
    commands::install_view_routes(r);
    commands::install_transport_routes(r);
    commands::install_live_routes(r);
    commands::install_track_state_routes(r);
    commands::install_track_structure_routes(r);
    commands::install_selection_routes(r);
    commands::install_clip_edit_routes(r);
    commands::install_focus_routes(r);
    commands::install_appearance_routes(r);
    commands::install_project_routes(r);
    commands::install_import_routes(r);
    commands::install_delivery_routes(r);
    commands::install_clipboard_routes(r);
    commands::install_note_routes(r);
    commands::install_automation_routes(r);
    commands::install_device_routes(r);
    commands::install_surface_routes(r);
    commands::install_launcher_routes(r);
    commands::install_viewport_routes(r);
}

}  // namespace velmora::ui
