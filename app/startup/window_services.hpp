// What each project window is built over, made afresh for every window: the playback
// backend, the MIDI and audio inputs, the plug-in scanner and inspector, the media probe,
// the offline renderers and the start-up checks. The program uses the engine's; tests give
// fakes. An App global, set by the start-up routine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/waveform/worker_pool.hpp"

namespace velmora {
namespace gui {
class App;
}  // namespace gui
namespace playback {
class PlaybackBackend;
}  // namespace playback
namespace live {
class EventInput;
}  // namespace live
namespace control {
class ControlSurface;
}  // namespace control
namespace routing {
class AudioInput;
}  // namespace routing
namespace plugins {
class PluginScanner;
class PluginInspector;
}  // namespace plugins
namespace import {
class MediaProbe;
}  // namespace import
namespace delivery {
class OfflineRender;
}  // namespace delivery
}  // namespace velmora

namespace velmora::startup {

class StartupCheck;

// The one MIDI input of a window, seen as live notes and as hardware controllers.
struct MidiInput {
    std::shared_ptr<live::EventInput> events;
    std::shared_ptr<control::ControlSurface> surface;
};

// The media probe and whether its tool answered when asked once.
struct ProbeChoice {
    std::shared_ptr<const import::MediaProbe> probe;
    bool available = false;
};

struct WindowServices {
    std::function<std::shared_ptr<playback::PlaybackBackend>()> backend;
    // (generic MIDI ports of the control-surface map, the window's backend)
    std::function<MidiInput(std::vector<std::string>, std::shared_ptr<playback::PlaybackBackend>)> midi;
    // (the folder recorded takes go to; none when the project has no folder)
    std::function<std::shared_ptr<routing::AudioInput>(std::optional<std::filesystem::path>)> audio;
    std::function<std::shared_ptr<const plugins::PluginScanner>()> plugin_scanner;
    std::function<std::shared_ptr<const plugins::PluginInspector>()> plugin_inspector;
    std::function<ProbeChoice()> media_probe;
    // The checks whose findings the window's startup notice shows, in order, over the window's
    // scanner and what the App loaded at start-up.
    std::function<std::vector<std::shared_ptr<const StartupCheck>>(
        const gui::App&, std::shared_ptr<const plugins::PluginScanner>)>
        checks;
    std::function<std::shared_ptr<delivery::OfflineRender>()> offline_render;
    waveform::WaveformRenderer waveform_renderer;
    // The waveform workers' count; none: from the machine's cores.
    std::optional<std::uint32_t> waveform_workers;
};

// The checks of every project window, in this order: the plug-in scanner's formats, the
// agent bridge beside the program, and the configuration files as start-up loaded them.
std::vector<std::shared_ptr<const StartupCheck>> window_checks(
    const gui::App& app, std::shared_ptr<const plugins::PluginScanner> scanner);

// The engine's backend, drivers, scanner and inspector, the media tool chosen beside the
// executable, the engine's offline renderers, and `window_checks`.
WindowServices engine_services();

}  // namespace velmora::startup
