// The root element of a project window: its look, key context and focus, the command routes,
// the pointer and drag listeners that no control took, and the rows and overlays.
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/workspace_rows.hpp"
#include "model/surfaces/control_learn.hpp"

namespace velmora::ui {

namespace {

using Weak = gui::WeakEntity<Workspace>;

// f(Workspace&, EventContext&) for a listener, when the Workspace still exists.
template <class F>
void with_workspace(const Weak& weak, gui::EventContext& ec, F&& f) {
    if (auto strong = weak.upgrade()) f(strong->read(ec.app()), ec);
}

// Files dragged in from another program have gone without a drop: the pending arrival ends,
// its reading with it, and the drag state with it.
void end_pending_arrival(const Weak& weak, gui::App& app) {
    (void)weak.update(app, [](Workspace& w, Workspace::Cx& wcx) {
        if (!w.arrival_task) return;
        w.arrival_task.reset();
        w.drag_state.update(wcx.app(), [](SessionDragState& d, SessionDragState::Cx& dcx) { d.cancel(dcx); });
        wcx.notify();
    });
}

void add_pointer_listeners(gui::Listeners& on, const Weak& weak) {
    // 1. Help mode takes every press before any control: it shows the help instead.
    on.mouse_down.push_back(
        {gui::Phase::Capture, std::nullopt, [weak](const gui::MouseDownEvent&, gui::EventContext& ec) {
             with_workspace(weak, ec, [](const Workspace& w, gui::EventContext& e) {
                 if (!w.help.read(e.app()).on) return;
                 e.stop_propagation();
                 e.dispatch_action(actions::ShowHelp::boxed());
             });
         }});
    // 2. In learn mode a press picks the highlighted control (or nothing) and reaches no
    // control, except on the learn chip and the mappings panel as last painted: their own
    // keys confirm, cycle, relearn and end learning.
    on.mouse_down.push_back(
        {gui::Phase::Capture, std::nullopt, [weak](const gui::MouseDownEvent& event, gui::EventContext& ec) {
             with_workspace(weak, ec, [&event](const Workspace& w, gui::EventContext& e) {
                 if (!w.learn.read(e.app()).active()) return;
                 const gui::Frame& frame = e.window().frame();
                 for (const char* own : {"learn-chip", "mappings-panel"}) {
                     const auto bounds = frame.bounds_of(gui::ElementId(own));
                     if (bounds && bounds->contains(event.position)) return;
                 }
                 e.stop_propagation();
                 w.learn.update(e.app(), [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) {
                     l.pick_hovered(lcx);
                 });
             });
         }});
    // 3. A move no help-aware control claimed clears the subject; the learn target settles.
    // A move with no button held means files dragged in from another program have gone: the
    // arrival ends and its drag with it.
    on.on_mouse_move([weak](const gui::MouseMoveEvent& event, gui::EventContext& ec) {
        with_workspace(weak, ec, [](const Workspace& w, gui::EventContext& e) {
            w.help.update(e.app(), [](help::HelpMode& h, gui::Context<help::HelpMode>& hcx) {
                if (h.settle()) hcx.notify();
            });
            w.learn.update(e.app(),
                           [](control::ControlLearn& l, control::ControlLearn::Cx& lcx) { l.settle(lcx); });
        });
        if (!event.pressed) end_pending_arrival(weak, ec.app());
    });
    // 4. and 5. Internal drags: bare window space is no target; a drop commits the plan.
    on.on_drag_move<drag::SessionDrag>([weak](const gui::DragMoveEvent&, gui::EventContext& ec) {
        with_workspace(weak, ec, [](const Workspace& w, gui::EventContext& e) {
            w.drag_state.update(e.app(),
                                [](SessionDragState& d, SessionDragState::Cx& dcx) { d.leave(dcx); });
        });
    });
    on.on_drop<drag::SessionDrag>([](const drag::SessionDrag&, gui::EventContext& ec) {
        ec.dispatch_action(actions::CommitDrop::boxed());
    });
    // 6., 7. and 8. Files from other programs.
    on.on_drag_move<gui::ExternalPaths>([weak](const gui::DragMoveEvent& event, gui::EventContext& ec) {
        const auto* paths = event.get<gui::ExternalPaths>();
        if (!paths) return;
        (void)weak.update(ec.app(), [&](Workspace& w, Workspace::Cx& wcx) {
            w.arrival_move(event.position, *paths, ec.window(), wcx);
        });
    });
    on.on_drop<gui::ExternalPaths>([](const gui::ExternalPaths&, gui::EventContext& ec) {
        ec.dispatch_action(actions::CommitDrop::boxed());
    });
    // Leaving the window ends them at once, without waiting for the next move over it.
    on.on_drag_cancel<gui::ExternalPaths>(
        [weak](gui::EventContext& ec) { end_pending_arrival(weak, ec.app()); });
    // 9. A release that no drop zone took ends the drag with no effect.
    on.on_mouse_up(gui::MouseButton::Left, [weak](const gui::MouseUpEvent&, gui::EventContext& ec) {
        with_workspace(weak, ec, [](const Workspace& w, gui::EventContext& e) {
            w.drag_state.update(e.app(),
                                [](SessionDragState& d, SessionDragState::Cx& dcx) { d.cancel(dcx); });
        });
    });
    // 10. A right press on bare space closes the context menu.
    on.on_mouse_down(gui::MouseButton::Right, [weak](const gui::MouseDownEvent&, gui::EventContext& ec) {
        (void)weak.update(ec.app(), [](Workspace& w, Workspace::Cx& wcx) {
            if (w.context_menu.is_open()) w.dismiss_context_menu(wcx);
        });
    });
}

}  // namespace

gui::AnyElement Workspace::render(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);

    gui::Div root;
    root.id = gui::ElementId("workspace");
    gui::Style& s = root.style;
    s.direction = gui::FlexDirection::Column;
    s.size_full();
    s.position = gui::Position::Relative;
    s.background = theme.entry(12);
    s.text.color = theme.entry(19);
    s.text.family = std::string(theme.ui_font());
    s.text.size = gui::FontSize::px(theme.text_size(3));

    gui::Listeners& on = gui::listeners(root);
    on.actions.add_key_context("Workspace");
    on.focus = focus_handle;
    install_command_routes(on.actions, window, cx);
    add_pointer_listeners(on, cx.weak_entity());

    root.child(render_toolbar(*this, window, cx, theme));
    root.child(render_main_area(*this, window, cx, theme));
    root.child(render_status_bar(*this, cx, theme));

    if (auto spotlight = help_spotlight(help.read(app), theme)) root.child(std::move(*spotlight));
    add_overlays(root, *this, window, cx, theme);
    return root;
}

}  // namespace velmora::ui
