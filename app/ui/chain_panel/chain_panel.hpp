// The device chain in the bottom slot; for now it holds its models, focus and expanded flag.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct ChainPanel {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    gui::Entity<waveform::WaveformController> waveforms;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus;
    bool expanded = true;

    gui::AnyElement render(gui::Window& window, gui::Context<ChainPanel>& cx);
};

}  // namespace velmora::ui
