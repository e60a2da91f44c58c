// The bridge from a view's menu opener to its window's workspace: the items go into the
// workspace's context menu at a window position.
#pragma once

#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "gui/core/app.hpp"
#include "gui/core/geometry.hpp"

namespace velmora::ui {
class Workspace;
}

namespace velmora::context_menu {

// Opens the items as the workspace's context menu at the window position, replacing any
// open one; the workspace ignores an empty list. Takes the list over; a workspace that is
// gone drops it.
void open_on_workspace(const gui::WeakEntity<ui::Workspace>& workspace, std::vector<MenuItem> items,
                       gui::Point position, gui::App& app);

}  // namespace velmora::context_menu
