// The root view of a project's delivery window: the project's delivery view filling the
// window, over the models it shares with the project window. The Workspace is held weakly:
// the delivery window never keeps a closed project window's root alive. The root takes the
// delivery actions dispatched in the window and the drags of the views dropped inside it.
#pragma once

#include <functional>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct DeliverView;

struct DeliverWindow {
    using Cx = gui::Context<DeliverWindow>;

    gui::WeakEntity<Workspace> workspace;
    gui::Entity<DeliverView> view;
    gui::Entity<Session> session;
    gui::Entity<transport::Transport> transport;
    gui::Entity<delivery::Export> export_job;
    gui::Entity<SessionDragState> drag;

    // op(Workspace&, its context) as one update of the Workspace; nothing once it is gone.
    void with_workspace(gui::App& app,
                        const std::function<void(Workspace&, gui::Context<Workspace>&)>& op) const;

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
