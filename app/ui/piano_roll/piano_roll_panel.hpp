// The piano roll in the bottom slot; for now it holds its models and focus.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct PianoRollPanel {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<help::HelpMode> help;
    gui::FocusHandle focus;

    gui::AnyElement render(gui::Window& window, gui::Context<PianoRollPanel>& cx);
};

}  // namespace velmora::ui
