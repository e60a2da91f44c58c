// The overlays of a project window, drawn over its content in a fixed order: a later one is
// painted above an earlier one and takes the pointer first. Each is built at every render
// only while its piece of Workspace state says so; none survives from one render to the next.
//
//    1 control mappings panel      6 track rename          11 share sheet
//    2 learn chip                  7 new project           12 agent panel
//    3 context-menu popup          8 project settings      13 startup notice
//    4 track picker                9 import sheet          14 help panel
//    5 scene rename               10 channel question      15 arrival chip
#pragma once

#include <optional>

#include "app/ui/workspace/workspace.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// Appends the overlays that are open to `root`, in the order above.
void add_overlays(gui::Div& root, const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                  const Theme& theme);

// One overlay each, none while it is closed.
using Overlay = std::optional<gui::AnyElement>;
Overlay render_mappings_panel(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_learn_chip(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_track_picker(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_scene_rename(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_track_rename(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_new_project_sheet(const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                                 const Theme& theme);
Overlay render_project_settings_sheet(const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                                      const Theme& theme);
Overlay render_import_sheet(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_channel_question(const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                                const Theme& theme);
Overlay render_share_sheet(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_agent_panel(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_startup_notice(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_help_panel(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);
Overlay render_arrival_chip(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme);

}  // namespace velmora::ui
