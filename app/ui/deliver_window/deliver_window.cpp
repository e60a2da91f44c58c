/*
 * Connects the delivery window's root element to the models and the workspace it works on. Each
 * render builds a new root, installs the action rows and the drag listeners on it and embeds the
 * delivery view, whose actions bubble up to those rows. deliver_route rows act on the shared
 * models inside an update of the DeliverWindow, while workspace_route rows only read the window to
 * reach its Workspace and run there. The action rows hold the window's entity weakly and do
 * nothing once it is gone; the drag listeners hold the model handles they need.
 */
#include "app/ui/deliver_window/deliver_window.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_window/delivery_actions.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/drop_plan.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using DeliverWeak = gui::WeakEntity<DeliverWindow>;
using DeliverCx = DeliverWindow::Cx;

// The rows' bodies are lambdas without captures: the listener around them is written once
// below, and each row adds only the call that hands it the action as its own type.
using DeliverThunk = void (*)(DeliverWindow&, const gui::Action&, gui::Window&, DeliverCx&);
using WorkspaceThunk = void (*)(Workspace&, const gui::Action&, gui::Window&, Workspace::Cx&);

// The listener runs after this call has returned, so it captures the weak handle, the window
// handle and the function pointer by value. The nested updates supply the entity with its context
// and then the window, and the body runs only if both succeed. The inner lambdas may capture by
// reference because they are used only within the dispatch.
void add_deliver_row(gui::DispatchNode& node, gui::TypeIdentity type, const DeliverWeak& weak,
                     const gui::WindowHandle& window, DeliverThunk f) {
    node.add_listener(type, gui::DispatchPhase::Bubble,
                      [weak, window, f](const gui::Action& action, gui::ActionEvent& event) {
                          (void)weak.update(event.app(), [&](DeliverWindow& d, DeliverCx& cx) {
                              (void)window.update([&](gui::Window& win) { f(d, action, win, cx); });
                          });
                      });
}

void add_workspace_row(gui::DispatchNode& node, gui::TypeIdentity type, const DeliverWeak& weak,
                       const gui::WindowHandle& window, WorkspaceThunk op) {
    node.add_listener(type, gui::DispatchPhase::Bubble,
                      [weak, window, op](const gui::Action& action, gui::ActionEvent& event) {
                          // The strong handle keeps the root alive for the whole of the window
                          // update below.
                          const auto root = weak.upgrade();
                          if (!root) return;
                          gui::App& app = event.app();
                          (void)window.update([&](gui::Window& win) {
                              // Here the root is only read. with_workspace then skips the call if
                              // the workspace is gone, so `op` can rely on getting a live one.
                              root->read(app).with_workspace(
                                  app, [&](Workspace& w, Workspace::Cx& wcx) { op(w, action, win, wcx); });
                          });
                      });
}

// f(DeliverWindow&, const A&, Window&, Cx&) inside an update of the root, while the root and
// its window exist.
template <class A, class F>
void deliver_route(gui::DispatchNode& node, const DeliverWeak& weak, const gui::WindowHandle& window, F) {
    // The thunk is a plain function pointer and can carry no state. Only the type F is passed on,
    // and the body is created again as F{} at each call, which would lose any captures.
    static_assert(std::is_empty_v<F>, "a row is a lambda without captures");
    add_deliver_row(node, A::identity(), weak, window,
                    [](DeliverWindow& d, const gui::Action& a, gui::Window& win, DeliverCx& cx) {
                        // The cast is valid because the row is registered under A::identity(); the
                        // type used for registering and the type cast to must stay the same.
                        F{}(d, static_cast<const A&>(a), win, cx);
                    });
}

// op(Workspace&, const A&, Window&, Workspace::Cx&) through the root's `with_workspace`. It runs
// beside the root's update rather than inside it: the operation may look the delivery window up
// again (a preset raises it).
template <class A, class F>
void workspace_route(gui::DispatchNode& node, const DeliverWeak& weak, const gui::WindowHandle& window, F) {
    static_assert(std::is_empty_v<F>, "a row is a lambda without captures");
    add_workspace_row(node, A::identity(), weak, window,
                      [](Workspace& w, const gui::Action& a, gui::Window& win, Workspace::Cx& wcx) {
                          F{}(w, static_cast<const A&>(a), win, wcx);
                      });
}

// The initialiser is positional, so the order here has to follow the members of DeliveryModels.
delivery_actions::DeliveryModels deliver_models(const DeliverWindow& d) {
    return {d.session, d.transport, d.export_job, d.view};
}

// Brings the window whose root is `workspace` to the front; nothing when none is open.
void raise_project_window(gui::Windows& windows, gui::EntityId workspace) {
    for (const gui::WindowHandle& handle : windows.windows()) {
        // Carries the answer out of the closure. It starts as false for each window, so a handle
        // whose update does not run counts as no match.
        bool ours = false;
        (void)handle.update([&](gui::Window& open) {
            // Windows with another kind of root, such as the delivery window, fail the downcast,
            // so the result is tested before its id is compared.
            const auto root = open.root().downcast<Workspace>();
            ours = root && root->entity_id() == workspace;
        });
        // Activation waits until the update of the matching window has ended, and the search stops
        // at the first match.
        if (ours) {
            windows.activate(handle.id());
            return;
        }
    }
}

// One row per action type. A new action of the delivery view needs a row here to be handled at
// this root: deliver_route if the models are enough, workspace_route if it needs the Workspace.
void install_deliver_routes(gui::DispatchNode& node, const DeliverWeak& weak,
                            const gui::WindowHandle& window) {
    namespace da = delivery_actions;
    using W = Workspace::Cx;
    // One call on the shared models each.
    deliver_route<actions::AddArtifact>(node, weak, window,
                                        [](DeliverWindow& d, const auto&, gui::Window&, DeliverCx& cx) {
                                            da::add_artifact(deliver_models(d), cx.app());
                                        });
    deliver_route<actions::ApplyDeliveryFix>(
        node, weak, window, [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
            da::apply_fix(deliver_models(d), a.fix, cx.app());
        });
    deliver_route<actions::CancelExport>(node, weak, window,
                                         [](DeliverWindow& d, const auto&, gui::Window&, DeliverCx& cx) {
                                             da::cancel_export(deliver_models(d), cx.app());
                                         });
    deliver_route<actions::DuplicateArtifact>(
        node, weak, window, [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
            da::duplicate_artifact(deliver_models(d), a.artifact, cx.app());
        });
    deliver_route<actions::LocatePlayhead>(
        node, weak, window, [](DeliverWindow& d, const auto& a, gui::Window& win, DeliverCx& cx) {
            // The playhead moves first and does not depend on the project window: if the workspace
            // is gone, the transport is still updated and only the raising is skipped.
            da::locate_playhead(deliver_models(d), a.at.value, cx.app());
            if (!d.workspace.upgrade()) return;
            raise_project_window(win.windows(), d.workspace.entity_id());
        });
    deliver_route<actions::MoveArtifact>(
        node, weak, window, [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
            da::move_artifact(deliver_models(d), a.artifact, static_cast<std::size_t>(a.to), cx.app());
        });
    deliver_route<actions::RemoveArtifact>(node, weak, window,
                                           [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
                                               da::remove_artifact(deliver_models(d), a.artifact, cx.app());
                                           });
    deliver_route<actions::RenameArtifact>(
        node, weak, window, [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
            // An action without a name is passed on as an empty string, so rename_artifact cannot
            // tell a missing name from an empty one.
            da::rename_artifact(deliver_models(d), a.artifact, a.name ? *a.name : std::string(), cx.app());
        });
    deliver_route<actions::SelectArtifact>(node, weak, window,
                                           [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
                                               da::select_artifact(deliver_models(d), a.artifact, cx.app());
                                           });
    deliver_route<actions::StepArtifact>(
        node, weak, window, [](DeliverWindow& d, const auto& a, gui::Window&, DeliverCx& cx) {
            // a.well is the sheet key that field stored in the action when it built the pressed
            // key.
            da::step_artifact(deliver_models(d), a.artifact, a.well, cx.app());
        });
    // The Workspace's operations.
    workspace_route<actions::ChooseDeliveryFolder>(
        node, weak, window,
        [](Workspace& w, const auto&, gui::Window& win, W& wcx) { w.choose_delivery_folder(win, wcx); });
    workspace_route<actions::DeliverMixdown>(
        node, weak, window,
        [](Workspace& w, const auto&, gui::Window& win, W& wcx) { da::deliver_mixdown(w, win, wcx); });
    workspace_route<actions::DeliverStems>(
        node, weak, window,
        [](Workspace& w, const auto&, gui::Window& win, W& wcx) { da::deliver_stems(w, win, wcx); });
    // Uses the same call as ExportSet below; the artifact passed here narrows the export to one,
    // and std::nullopt there names none.
    workspace_route<actions::ExportSelectedArtifact>(
        node, weak, window,
        [](Workspace& w, const auto& a, gui::Window&, W& wcx) { w.start_export(a.artifact, wcx); });
    workspace_route<actions::ExportSet>(
        node, weak, window,
        [](Workspace& w, const auto&, gui::Window&, W& wcx) { w.start_export(std::nullopt, wcx); });
    workspace_route<actions::MeasureArtifact>(
        node, weak, window,
        [](Workspace& w, const auto& a, gui::Window&, W& wcx) { w.measure_artifact(a.artifact, wcx); });
}

// Each listener captures copies of the handles it needs and not `d`, because the listeners outlive
// this call.
void add_deliver_drag_listeners(gui::Listeners& on, const DeliverWindow& d) {
    // A move over the window clears the hovered zone; a zone under the pointer claims it again.
    on.on_drag_move<drag::SessionDrag>([drag = d.drag](const gui::DragMoveEvent&, gui::EventContext& ec) {
        drag.update(ec.app(), [](SessionDragState& s, SessionDragState::Cx& scx) {
            // Tests for a current drag before looking at its hovered zone, and calls leave only
            // when there is a zone to clear, not on each move.
            if (s.current() && s.current()->hovered) s.leave(scx);
        });
    });
    // A drop commits the planned outcome, with no clip selection, at the playhead.
    on.on_drop<drag::SessionDrag>([drag = d.drag, session = d.session, transport = d.transport](
                                      const drag::SessionDrag&, gui::EventContext& ec) {
        gui::App& app = ec.app();
        // The plan is copied out before cancel, because plan() points into the drag state that
        // cancel is about to end.
        std::optional<DropPlan> plan;
        drag.update(app, [&](SessionDragState& s, SessionDragState::Cx& scx) {
            if (const DropPlan* p = s.plan()) plan = *p;
            s.cancel(scx);
        });
        // A drop without a plan still ends the drag but leaves the session unchanged.
        if (!plan) return;
        // The position is read at the moment of the drop, so a clip lands where the playhead is
        // then and not where it was when the drag began.
        const std::uint64_t at = transport.read(app).position();
        session.update(app,
                       [&](Session& s, gui::Context<Session>& scx) { s.apply_drop(*plan, {}, at, scx); });
    });
    // A left release ends a drag still in progress.
    on.on_mouse_up(gui::MouseButton::Left, [drag = d.drag](const gui::MouseUpEvent&, gui::EventContext& ec) {
        drag.update(ec.app(), [](SessionDragState& s, SessionDragState::Cx& scx) { s.cancel(scx); });
    });
}

}  // namespace

void DeliverWindow::with_workspace(
    gui::App& app, const std::function<void(Workspace&, gui::Context<Workspace>&)>& op) const {
    // With the workspace gone, `op` is not called and the caller gets no notice. Otherwise it runs
    // before this function returns, so it may refer to the caller's locals.
    if (!workspace.upgrade()) return;
    (void)workspace.update(app, [&](Workspace& w, Workspace::Cx& wcx) { op(w, wcx); });
}

gui::AnyElement DeliverWindow::render(gui::Window& window, Cx& cx) {
    gui::Div root;
    root.id = gui::ElementId("deliver-window");
    root.style.size_full();
    // Without a global Theme the root simply keeps its default background, so rendering does not
    // depend on one being set.
    if (cx.app().has_global<Theme>()) root.style.background = cx.app().global<Theme>().panel_fill();
    auto& on = gui::listeners(root);
    // The rows get a window handle instead of the gui::Window reference, since they run long after
    // this render. The weak entity keeps the root's own listeners from holding the DeliverWindow
    // alive.
    install_deliver_routes(on.actions, cx.weak_entity(), window.windows().handle(window));
    add_deliver_drag_listeners(on, *this);
    gui::Style body;
    body.size_full();
    // The view has to sit under this root: the rows listen in the bubble phase, so they receive
    // actions dispatched from elements inside it.
    root.child(gui::embed(window, view, body));
    return root;
}

}  // namespace velmora::ui
