// The output scope of the toolbar; for now it holds the transport and the output monitor it reads.
#pragma once

#include <memory>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct ScopeView {
    gui::Entity<transport::Transport> transport;
    std::shared_ptr<playback::OutputMonitor> monitor;
    gui::FocusHandle focus;

    gui::AnyElement render(gui::Window& window, gui::Context<ScopeView>& cx);
};

}  // namespace velmora::ui
