// The playhead drawn over the arrangement's timeline: what it draws from (the editor's
// viewport and the transport's position). For now it draws nothing of its own.
#pragma once

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora::gui {
class Window;
}

namespace velmora::ui {

struct PlayheadOverlay {
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;

    gui::AnyElement render(gui::Window&, gui::Context<PlayheadOverlay>&) { return gui::Div{}; }
};

}  // namespace velmora::ui
