/*
 * Builds the object graph of one project window and hands it to the window as its root view. The
 * session entity is made first, and the editor, transport, control state, learn object and plug-in
 * inspection are created over it, collected in one WorkspaceParts and moved into the Workspace by
 * the window's build callback. The two background jobs get weak session handles, so neither keeps
 * a closed project alive. The scan is detached and checks for the session when its result arrives,
 * while the audio-input watch is stored under the window's id and dropped when that window closes.
 */
#include "app/startup/open_workspace.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/control_map.hpp"
#include "app/shell/plugin_inspection.hpp"
#include "app/shell/project_history.hpp"
#include "app/shell/startup_report.hpp"
#include "app/startup/session_transport.hpp"
#include "app/startup/window_services.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/log.hpp"
#include "gui/core/window.hpp"
#include "media/score_files.hpp"
#include "model/devices/scanning.hpp"
#include "model/editing/editor.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/playback.hpp"
#include "model/plugins/identity.hpp"
#include "model/routing/audio_input.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/tracks/keyboard_coverage.hpp"
#include "model/transport/transport.hpp"

namespace velmora::startup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenWorkspaceTarget = "velmora";

// The tasks a project window owns, dropped when it closes (an App global).
struct WindowTasks {
    // An entry appears with the first task kept for a window and leaves as a whole when that
    // window closes.
    std::map<gui::WindowId, std::vector<gui::Task>> tasks;
};

// The global and its close hook are installed together on the first call, so the hook is
// registered once per App and later calls just append. The window must already be open, because
// its id is the key.
void keep_until_closed(gui::Windows& windows, gui::WindowId window, gui::Task task) {
    gui::App& app = windows.app();
    if (!app.has_global<WindowTasks>()) {
        app.set_global(WindowTasks{});
        windows.on_window_closed([](gui::WindowId id, gui::Windows& w) {
            std::vector<gui::Task> ending;
            w.app().update_global<WindowTasks>([&](WindowTasks& held, gui::App&) {
                // A window that kept no task has no entry, and its closing changes nothing here.
                if (auto found = held.tasks.find(id); found != held.tasks.end()) {
                    ending = std::move(found->second);
                    held.tasks.erase(found);
                }
            });
            // Dropped here, outside the global's update: the readers let their services go.
        });
    }
    app.update_global<WindowTasks>(
        [&](WindowTasks& held, gui::App&) { held.tasks[window].push_back(std::move(task)); });
}

void log_coverage(const Session& session) {
    const keyboard::CoverageReport report = keyboard::measure(session);
    VELMORA_INFO(kOpenWorkspaceTarget, "keyboard coverage: {} targets, {} mouse-only commands",
                 report.targets, report.mouse_only.size());
}

// A finding without a fix ends after its detail; one with a fix gains " — fix: " and the text.
void log_findings(const StartupReport& report) {
    for (const StartupFinding& f : report.findings) {
        VELMORA_WARN(kOpenWorkspaceTarget, "startup check: {} — {}{}", f.title, f.detail,
                     f.fix ? fmt::format(" — fix: {}", *f.fix) : std::string());
    }
}

// Returned by value, so the caller may move the layer into a window's state while the store keeps
// its own. Without a loaded map the window starts on a default layer.
control::ControllerLayer current_layer(const gui::App& app) {
    if (!app.has_global<control_map::ControlMapStore>()) return {};
    return app.global<control_map::ControlMapStore>().map.layer;
}

std::vector<std::string> generic_ports(const gui::App& app) {
    if (!app.has_global<control_map::ControlMapStore>()) return {};
    return app.global<control_map::ControlMapStore>().map.generic_midi_ports;
}

// abort runs no destructors and no exit handlers, so the message is flushed first. Being noreturn,
// it lets the caller use the opened window without a second check.
[[noreturn]] void stop_program(const gui::WindowError& error) {
    std::fprintf(stderr, "velmora: could not open the project window: %s\n", error.display().c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// The first lambda runs off the UI thread and touches nothing but the scanner, which its shared
// pointer keeps alive. The second receives the result together with the App and is the one place
// where the session is changed.
gui::Task plugin_scan_task(gui::App& app, std::shared_ptr<const plugins::PluginScanner> scanner,
                           gui::WeakEntity<Session> session) {
    return app.background_spawn(
        [scanner] { return scanner->scan(); },
        [session](std::expected<plugins::PluginRegistry, plugins::PluginScanError> result, gui::App& a) {
            // A failed scan returns before the session is touched, so the plug-ins it already had
            // stay in place.
            if (!result) {
                if (result.error().kind == plugins::PluginScanError::Kind::NotBuilt) {
                    VELMORA_WARN(
                        kOpenWorkspaceTarget,
                        "plugin scan: no scanner child is built, so no plugins will be found — build "
                        "them with `cmake --build build --target velmora-vst3-scan velmora-au-scan`; "
                        "building velmora alone does not build them");
                } else {
                    VELMORA_WARN(kOpenWorkspaceTarget, "plugin scan: {}", result.error().display());
                }
                return;
            }
            // A scan can succeed as a whole and still lack a format. These lines are logged before
            // the session is looked up, so they appear even when the window has closed.
            for (const plugins::FormatCoverage& c : result->coverage) {
                if (c.error)
                    VELMORA_WARN(kOpenWorkspaceTarget, "plugin scan: no {} — {}", plugins::display(c.format),
                                 c.error->display());
            }
            // Counted before the registry is moved into the session, since its size means nothing
            // after the move.
            const std::size_t count = result->plugins.size();
            const auto taken = session.update(
                a, [&](Session& s, gui::Context<Session>& cx) { s.set_plugins(std::move(*result), cx); });
            if (taken) VELMORA_INFO(kOpenWorkspaceTarget, "plugin scan: {} plugins available", count);
        });
}

gui::Task audio_input_task(gui::App& app, std::shared_ptr<routing::AudioInput> input,
                           gui::WeakEntity<Session> session) {
    // Subscribed before the first catalog is read, so a device change in between arrives as a
    // message and is not missed.
    auto changes = input->subscribe_devices();
    // Gives true while the session exists. The captured shared pointer makes the task an owner of
    // the audio input, which is why dropping the task lets that input go.
    auto refresh = [input, session](gui::App& a) {
        return session
            .update(a,
                    [&](Session& s, gui::Context<Session>& cx) { s.set_audio_inputs(input->catalog(), cx); })
            .has_value();
    };
    // With the session already gone, the subscription is dropped and an empty task returned.
    if (!refresh(app)) return {};
    // The message says only that something changed; the whole catalog is read again for it.
    return app.spawn_receiver(std::move(changes),
                              [refresh](routing::DevicesChanged, gui::App& a) { return refresh(a); });
}

// Needs the WindowServices global, which run() sets before it opens a window. The order follows
// the dependencies: the backend comes before the MIDI input, live input and audio before the
// transport, and the transport before the control state.
void open_workspace(gui::Windows& windows, Session loaded, std::optional<fs::path> folder) {
    gui::App& app = windows.app();
    // A copy: the factories may read other globals while they run.
    const WindowServices services = app.global<WindowServices>();

    ui::WorkspaceParts parts;
    parts.session = app.insert(std::move(loaded));
    log_coverage(parts.session.read(app));
    parts.editor = app.make<editing::Editor>(
        [&](editing::Editor::Cx& cx) { return editing::Editor::create(parts.session, cx); });

    std::shared_ptr<playback::PlaybackBackend> backend = services.backend();
    parts.monitor = backend->monitor();
    const MidiInput midi = services.midi(generic_ports(app), backend);
    // A folder /p/Song gives /p/Song/assets/takes; a project never saved passes no takes folder.
    std::optional<fs::path> takes;
    if (folder) takes = *folder / "assets" / "takes";
    std::shared_ptr<routing::AudioInput> audio = services.audio(std::move(takes));

    parts.live_input = live::LiveInput::create(midi.events, app);
    parts.transport = transport::Transport::create(
        app, std::make_shared<SessionTransport>(app, parts.session), backend, parts.live_input, audio);
    parts.control_state =
        control::ControlSurfaceState::create(parts.session, parts.transport, midi.surface, app);
    // The layer is read while the lambda is being made, before the update begins, and mutable
    // allows it to be moved out of the capture.
    parts.control_state.update(app,
                               [layer = current_layer(app)](control::ControlSurfaceState& c,
                                                            control::ControlSurfaceState::Cx& cx) mutable {
                                   c.set_layer(std::move(layer), cx);
                               });

    parts.drag_state = app.insert(ui::SessionDragState(parts.session));
    parts.help = app.insert(help::HelpMode{});
    parts.learn = control::ControlLearn::create(parts.session, app);

    const ProbeChoice probe = services.media_probe();
    parts.media_probe = probe.probe;
    parts.event_import = std::make_shared<CompositeEventImport>();
    std::shared_ptr<const plugins::PluginScanner> scanner = services.plugin_scanner();
    parts.capabilities = PlatformCapabilities::assemble(scanner.get(), backend.get(), probe.available, true);

    // The checks service may be unset, which gives an empty list.
    const std::vector<std::shared_ptr<const StartupCheck>> checks =
        services.checks ? services.checks(app, scanner) : std::vector<std::shared_ptr<const StartupCheck>>{};
    parts.startup = StartupReport::assemble(checks);
    log_findings(parts.startup);

    plugin_scan_task(app, scanner, parts.session.downgrade()).detach();
    // Held in a local until the window has an id to store it under.
    gui::Task audio_task = audio_input_task(app, audio, parts.session.downgrade());

    parts.plugin_inspection = PluginInspection::create(parts.session, services.plugin_inspector(), app);
    parts.offline_render = services.offline_render ? services.offline_render() : nullptr;
    parts.waveform_renderer = services.waveform_renderer;
    parts.waveform_workers = services.waveform_workers;

    const std::string title = "Velmora — " + parts.session.read(app).name;
    // The callback refers to locals of this call and moves parts away, so it has to run once and
    // within open_window. The title is read beforehand for the same reason, and folder is not
    // moved because the project lists need it below.
    auto opened =
        windows.open_window({title,
                             {kWorkspaceWidth, kWorkspaceHeight},
                             true,
                             [&parts, &folder](gui::Window& window, gui::App& a) -> gui::AnyView {
                                 return a.make<ui::Workspace>([&](ui::Workspace::Cx& cx) {
                                     return ui::Workspace::create(std::move(parts), folder, window, cx);
                                 });
                             }});
    if (!opened) stop_program(opened.error());

    keep_until_closed(windows, opened->id(), std::move(audio_task));
    // An unsaved project has no path to record, so it stays out of the project lists.
    if (folder) project_history::opened(windows, opened->id(), *folder);
}

// Session and folder travel inside the queued task, so the caller's copies may go at once. The
// windows object is held by reference and must outlive the queue.
void open_workspace_in_task(gui::Windows& windows, Session session, std::optional<fs::path> folder) {
    windows.app()
        .spawn([&windows, session = std::move(session), folder = std::move(folder)](gui::App&) mutable {
            open_workspace(windows, std::move(session), std::move(folder));
        })
        .detach();
}

}  // namespace velmora::startup
