/*
 * Passes a menu's items and window position to a workspace through its weak entity, moving the
 * list on instead of copying it.
 */
#include "app/ui/context_menu/workspace_bridge.hpp"

#include <utility>

#include "app/ui/workspace/workspace.hpp"

namespace velmora::context_menu {

void open_on_workspace(const gui::WeakEntity<ui::Workspace>& workspace, std::vector<MenuItem> items,
                       gui::Point position, gui::App& app) {
    (void)workspace.update(app, [&](ui::Workspace& w, ui::Workspace::Cx& cx) {
        w.open_context_menu(std::move(items), position.x, position.y, cx);
    });
}

}  // namespace velmora::context_menu
