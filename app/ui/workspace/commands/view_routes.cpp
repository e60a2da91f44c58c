// Rows of the route table: the centre views and the bottom slot's panels.
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

namespace {

template <WorkspaceView V>
auto show() {
    return [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.set_view(V, window, cx); };
}

}  // namespace

void install_view_routes(const Routes& r) {
    route<actions::ShowEditView>(r, show<WorkspaceView::Edit>());
    route<actions::ShowMixView>(r, show<WorkspaceView::Mix>());
    route<actions::ShowSessionView>(r, show<WorkspaceView::Session>());
    route<actions::ToggleChain>(r,
                                [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.toggle_chain(cx); });
    route<actions::ToggleAutomationManager>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.toggle_automation_manager(cx); });
    // The agent's window is not a view of this one: nothing happens here.
    route<actions::ShowAgentView>(r, [](Workspace&, const auto&, gui::Window&, Cx&) {});
}

}  // namespace velmora::ui::commands
