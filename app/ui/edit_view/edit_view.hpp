// The arrangement's edit view, the centre of the window; for now it holds its models and focus.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct EditView {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    gui::Entity<waveform::WaveformController> waveforms;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus;

    gui::AnyElement render(gui::Window& window, gui::Context<EditView>& cx);
};

}  // namespace velmora::ui
