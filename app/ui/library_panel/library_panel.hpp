// The library panel beside the edit view; for now it holds its models, focus and open state.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct LibraryPanel {
    gui::Entity<Session> session;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    bool open = true;
    gui::FocusHandle focus;

    gui::AnyElement render(gui::Window& window, gui::Context<LibraryPanel>& cx);
};

}  // namespace velmora::ui
