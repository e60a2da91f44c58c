// The route table of a project window: which Workspace, session or view operation each
// window command runs.
#include <utility>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using Weak = gui::WeakEntity<Workspace>;

// A row: f(Workspace&, const A&, gui::Window&, Cx&) while both the Workspace and the window
// exist; the action is dropped otherwise.
template <class A, class F>
void route(gui::DispatchNode& node, const Weak& weak, const gui::WindowHandle& window, F f) {
    node.on_action<A>([weak, window, f = std::move(f)](const A& action, gui::ActionEvent& event) {
        (void)weak.update(event.app(), [&](Workspace& w, Workspace::Cx& cx) {
            (void)window.update([&](gui::Window& win) { f(w, action, win, cx); });
        });
    });
}

// A session command row: command(Session&, const A&, at, Context<Session>&) with the playhead
// read just before it; whatever it returns is dropped.
template <class A, class F>
void session_route(gui::DispatchNode& node, const Weak& weak, F command) {
    node.on_action<A>([weak, command = std::move(command)](const A& action, gui::ActionEvent& event) {
        (void)weak.update(event.app(), [&](Workspace& w, Workspace::Cx& cx) {
            gui::App& app = cx.app();
            const std::uint64_t at = w.transport.read(app).position();
            w.session.update(
                app, [&](Session& s, gui::Context<Session>& scx) { (void)command(s, action, at, scx); });
        });
    });
}

template <WorkspaceView V>
auto show() {
    return
        [](Workspace& w, const auto&, gui::Window& window, Workspace::Cx& cx) { w.set_view(V, window, cx); };
}

}  // namespace

void Workspace::install_command_routes(gui::DispatchNode& node, gui::Window& window, Cx& cx) const {
    const Weak weak = cx.weak_entity();
    const gui::WindowHandle handle = window.windows().handle(window);

    // ---- views and panels
    route<actions::ShowEditView>(node, weak, handle, show<WorkspaceView::Edit>());
    route<actions::ShowMixView>(node, weak, handle, show<WorkspaceView::Mix>());
    route<actions::ShowSessionView>(node, weak, handle, show<WorkspaceView::Session>());
    route<actions::ToggleChain>(
        node, weak, handle, [](Workspace& w, const auto&, gui::Window&, Cx& wcx) { w.toggle_chain(wcx); });
    route<actions::ToggleAutomationManager>(
        node, weak, handle,
        [](Workspace& w, const auto&, gui::Window&, Cx& wcx) { w.toggle_automation_manager(wcx); });
    // The agent's window is not a view of this one: nothing happens here.
    route<actions::ShowAgentView>(node, weak, handle, [](Workspace&, const auto&, gui::Window&, Cx&) {});

    // ---- tracks
    session_route<actions::RemoveTrack>(
        node, weak,
        [](Session& s, const actions::RemoveTrack& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.remove_track_report(a.track, at, scx);
        });
}

}  // namespace velmora::ui
