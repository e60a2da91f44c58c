// The waveform view of one arrangement clip: what it draws from (the session, the editor and
// the window's waveform controller). For now it draws nothing of its own.
#pragma once

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/ids.hpp"

namespace velmora::gui {
class Window;
}

namespace velmora::ui {

struct RetainedWaveform {
    ClipId clip = 0;
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<waveform::WaveformController> waveforms;

    gui::AnyElement render(gui::Window&, gui::Context<RetainedWaveform>&) { return gui::Div{}; }
};

}  // namespace velmora::ui
