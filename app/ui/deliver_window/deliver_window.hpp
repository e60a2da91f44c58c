// The root view of a project's delivery window: the project's delivery view filling the
// window, over the models it shares with the project window. The Workspace is held weakly:
// the delivery window never keeps a closed project window's root alive.
#pragma once

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct DeliverView;

struct DeliverWindow {
    gui::WeakEntity<Workspace> workspace;
    gui::Entity<DeliverView> view;
    gui::Entity<Session> session;
    gui::Entity<transport::Transport> transport;
    gui::Entity<delivery::Export> export_job;
    gui::Entity<SessionDragState> drag;

    gui::AnyElement render(gui::Window& window, gui::Context<DeliverWindow>& cx);
};

}  // namespace velmora::ui
