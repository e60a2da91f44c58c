/*
 * Binds the services a window needs to the real engine and media code. Most entries are factories,
 * so an engine object is made when start-up calls for it and not when the set is put together. The
 * checks are a plain function that other sets of services can use as well.
 */
#include "app/startup/window_services.hpp"

#include "app/mcp_host.hpp"
#include "app/shell/config_check.hpp"
#include "app/shell/startup_report.hpp"
#include "engine/audio_input/cubeb_audio_input.hpp"
#include "engine/backend.hpp"
#include "engine/midi/midi_device_input.hpp"
#include "engine/offline_render.hpp"
#include "engine/services/services.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "media/media_info_probe.hpp"

namespace velmora::startup {

// Takes its own share of the scanner and passes it on to the first check, while the configuration
// check is made from the App's current state.
std::vector<std::shared_ptr<const StartupCheck>> window_checks(
    const gui::App& app, std::shared_ptr<const plugins::PluginScanner> scanner) {
    return {std::make_shared<const PluginScannerCheck>(std::move(scanner)),
            std::make_shared<const mcp_host::McpBridgeCheck>(), ConfigFilesCheck::of(app)};
}

WindowServices engine_services() {
    WindowServices s;
    s.backend = [] { return std::shared_ptr<playback::PlaybackBackend>(engine::KestrelBackend::spawn()); };
    s.midi = [](std::vector<std::string> ports, std::shared_ptr<playback::PlaybackBackend> backend) {
        // One driver fills both halves of MidiInput, so events and control-surface traffic go
        // through the same object, which lives until both owners let go.
        auto driver = engine::event_driver(std::move(ports), std::move(backend));
        return MidiInput{driver, driver};
    };
    s.audio = [](std::optional<std::filesystem::path> takes) {
        return std::shared_ptr<routing::AudioInput>(engine::audio_driver(std::move(takes)));
    };
    s.plugin_scanner = [] { return engine::plugin_scanner(); };
    s.plugin_inspector = [] { return engine::plugin_inspector(); };
    s.media_probe = [] {
        auto probe = std::make_shared<const MediaInfoProbe>(MediaInfoProbe::for_window());
        // Asked before the probe is moved. Braces are evaluated left to right, so asking inside
        // them would use a pointer already emptied.
        const bool available = probe->is_available();
        return ProbeChoice{std::move(probe), available};
    };
    s.checks = window_checks;
    s.offline_render = [] { return std::make_shared<engine::KestrelOfflineRender>(); };
    s.waveform_renderer = [](const waveform::WaveformRenderRequest& r, const waveform::StopCheck& stop,
                             const waveform::TileSink& sink) {
        // Unpacks the request for the engine. The snapshot is dereferenced unchecked, so a request
        // must carry one; `stop` and `sink` are passed through unchanged.
        return engine::render_clip_tiles_with(*r.snapshot, r.track, r.clip, r.lod.value, r.start, r.count,
                                              r.finer, stop, sink);
    };
    return s;
}

}  // namespace velmora::startup
