// The delivery view of the window's export; for now it holds its models, focus and selected artifact.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct DeliverView {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<delivery::Export> export_job;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    PlatformCapabilities capabilities;
    std::optional<ArtifactId> selected;
    gui::FocusHandle focus;

    gui::AnyElement render(gui::Window& window, gui::Context<DeliverView>& cx);
};

}  // namespace velmora::ui
