// What opening a project window hands to the window's root view: the start-up report, the
// machine's capabilities, the window's model objects and the services they share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/shell/startup_report.hpp"
#include "app/ui/waveform/renderer.hpp"
#include "app/ui/workspace/deliveries.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"

namespace velmora {
class EventImport;
class PluginInspection;
namespace import {
class MediaProbe;
}
}  // namespace velmora

namespace velmora::ui {

// The model objects of one project window, made once when it opens.
struct WindowModels {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<live::LiveInput> live_input;
    gui::Entity<control::ControlSurfaceState> control_state;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    gui::Entity<control::ControlLearn> learn;
    gui::Entity<PluginInspection> plugin_inspection;
};

struct WorkspaceParts : WindowModels {
    startup::StartupReport startup;
    PlatformCapabilities capabilities;

    std::shared_ptr<const import::MediaProbe> media_probe;
    std::shared_ptr<EventImport> event_import;
    std::shared_ptr<playback::OutputMonitor> monitor;

    // What renders deliveries offline: the engine's renderer in the program; none renders nothing.
    std::shared_ptr<delivery::OfflineRender> offline_render;
    // What deliveries are stamped with: the system clock and environment in the program.
    StampSource stamps;
    // What draws the waveform tiles: the engine's offline renderer in the program.
    waveform::WaveformRenderer waveform_renderer;
    // The waveform workers' count; none: as many as the machine has cores.
    std::optional<std::uint32_t> waveform_workers;
};

}  // namespace velmora::ui
