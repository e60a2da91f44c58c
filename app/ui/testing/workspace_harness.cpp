/*
 * Builds a Workspace over fake drivers inside a headless window and gives tests ways to drive it
 * and to check what a command left behind. The constructor makes the fakes, then stores one
 * root-building function that serves the first window and later ones; it installs the globals,
 * creates the session, builds the other parts and hands them to the Workspace. Helpers that change
 * something finish by settling, so reads that follow see the result of queued work. The trace
 * checks compare a snapshot taken before a command with one taken after it.
 */
#include "app/ui/testing/workspace_harness.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "app/mcp_host.hpp"
#include "app/shell/control_map.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/plugin_inspection.hpp"
#include "app/shell/settings_store.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/keymap.hpp"
#include "model/control/testing/fake_control_surface.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/fake_event_input.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui::testing {

WorkspaceOptions::WorkspaceOptions() = default;
WorkspaceOptions::WorkspaceOptions(const WorkspaceOptions&) = default;
WorkspaceOptions::WorkspaceOptions(WorkspaceOptions&&) noexcept = default;
WorkspaceOptions& WorkspaceOptions::operator=(const WorkspaceOptions&) = default;
WorkspaceOptions& WorkspaceOptions::operator=(WorkspaceOptions&&) noexcept = default;
WorkspaceOptions::~WorkspaceOptions() = default;

WorkspaceOptions with_session(Session session) {
    WorkspaceOptions o;
    o.session = std::move(session);
    return o;
}

WorkspaceHarness::WorkspaceHarness(WorkspaceOptions first)
    : backend(std::make_shared<playback::testing::FakePlaybackBackend>()),
      midi(std::make_shared<live::FakeEventInput>()),
      audio(std::make_shared<routing::testing::FakeAudioInput>()),
      surface(std::make_shared<control::testing::FakeControlSurface>()),
      size_(first.size) {
    // Set before the root is built, because LiveInput::create then receives this same fake with
    // its sources in place.
    midi->set_sources(first.midi_sources);
    // Kept as a member so that open_project can build a second root the same way. Each run
    // replaces workspace_ and transport_session with the new window's, and moves the session and
    // other values out of options, so one options value serves one window.
    make_root_ = [this](gui::Window& window, gui::App& app, WorkspaceOptions& options) -> gui::AnyView {
        app.set_global<Theme>(options.theme);
        // Preferences in memory only: a change is kept and marked, never written.
        settings::Store preferences;
        preferences.writable = false;
        app.set_global<settings::Store>(std::move(preferences));
        control_map::ControlMapStore store;
        store.map.generic_midi_ports = options.generic_ports;
        app.set_global<control_map::ControlMapStore>(std::move(store));

        WorkspaceParts parts;
        parts.startup = std::move(options.startup);
        // The session comes first because the editor, control state, drag state, learn and plugin
        // inspection below are created from its handle.
        parts.session = app.insert(std::move(options.session));
        parts.editor = app.make<editing::Editor>(
            [&](editing::Editor::Cx& cx) { return editing::Editor::create(parts.session, cx); });
        parts.live_input = live::LiveInput::create(midi, app);
        // Made even when options supply their own transport session, so the public member is set
        // either way.
        transport_session = std::make_shared<transport::testing::FakeTransportSession>(app);
        // The explicit shared_ptr conversions bring the fakes to the interface type that the other
        // branch of each conditional has.
        parts.transport = transport::Transport::create(
            app,
            options.transport_session ? options.transport_session(app, parts.session)
                                      : std::shared_ptr<transport::TransportSession>(transport_session),
            options.engine ? options.engine : std::shared_ptr<playback::PlaybackBackend>(backend),
            parts.live_input, audio);
        parts.control_state =
            control::ControlSurfaceState::create(parts.session, parts.transport, surface, app);
        parts.drag_state = app.insert(SessionDragState(parts.session));
        parts.help = app.insert(help::HelpMode{});
        parts.learn = control::ControlLearn::create(parts.session, app);
        parts.plugin_inspection = PluginInspection::create(parts.session, nullptr, app);
        parts.waveform_workers = 1;
        parts.media_probe = std::move(options.media_probe);
        parts.event_import = std::move(options.event_import);
        parts.offline_render = options.offline_render;
        parts.stamps = options.stamps;
        parts.waveform_renderer = std::move(options.waveform_renderer);
        // By default no engine: every tile request ends with no tiles.
        if (!parts.waveform_renderer) {
            parts.waveform_renderer = [](const waveform::WaveformRenderRequest&, const waveform::StopCheck&,
                                         const waveform::TileSink&) -> std::expected<void, std::string> {
                return {};
            };
        }
        const bool listening = options.agent_listening;
        workspace_ = app.make<Workspace>([&](Workspace::Cx& cx) {
            return Workspace::create(std::move(parts), options.project_root, window, cx);
        });
        // toggle flips the server's state, so it is called only while the server runs; on a
        // stopped one it would start it.
        if (!listening) {
            workspace_->read(app).mcp.update(app, [](mcp_host::McpHost& m, mcp_host::McpHost::Cx& mcx) {
                if (m.running()) m.toggle(mcx);
            });
        }
        return *workspace_;
    };
    // first is captured by reference and lives as long as the constructor call, so the window has
    // to build its root while it is being constructed.
    auto root = [this, &first](gui::Window& window, gui::App& app) { return make_root_(window, app, first); };
    tw_ = first.text ? std::make_unique<gui::testing::TestWindow>(root, size_, *first.text)
                     : std::make_unique<gui::testing::TestWindow>(root, size_);
    draw();
}

WorkspaceHarness::~WorkspaceHarness() = default;

gui::Entity<Workspace> WorkspaceHarness::open_project(WorkspaceOptions options) {
    // make_root_ overwrites workspace_ and transport_session, so both are saved here and put back
    // after the second handle is copied. Without that, w() and the harness's fake would move to
    // the new project. The new window shares backend, midi, audio and surface with the first,
    // unless options.engine supplies another backend.
    const gui::Entity<Workspace> first = *workspace_;
    auto kept = transport_session;
    auto opened =
        tw().windows().open_window({"Velmora", options.size, true, [&](gui::Window& window, gui::App& app) {
                                        return make_root_(window, app, options);
                                    }});
    EXPECT_TRUE(opened.has_value());
    const gui::Entity<Workspace> second = *workspace_;
    workspace_ = first;
    transport_session = std::move(kept);
    settle();
    return second;
}

::testing::AssertionResult WorkspaceHarness::bind_default_keys() {
    std::vector<gui::KeyBinding> bindings;
    std::size_t skipped = 0;
    // collect reports in skipped how many entries made no binding. One is enough to fail before
    // install, so a partial keymap is not installed.
    keymap::collect(keymap::default_keymap(), keymap::kDefaultSource, bindings, skipped);
    if (skipped != 0) {
        return ::testing::AssertionFailure()
               << skipped << " default key bindings name no registered action: the test main registers "
               << "the action types (actions::register_all) before any App is made";
    }
    app().keymap().install(std::move(bindings));
    return ::testing::AssertionSuccess();
}

// Publishes through the fake backend, so it reaches the transport only when options.engine was
// left empty. The state is stamped with the snapshot revision the transport has at this moment.
void WorkspaceHarness::engine_at(std::uint64_t position, bool playing) {
    const auto revision = transport().snapshot_revision();
    backend->publish(velmora::testing::engine_state(
        playing ? playback::EnginePhase::Playing : playback::EnginePhase::Stopped, position, revision));
    settle();
}

gui::Dispatched WorkspaceHarness::route(gui::BoxedAction action) {
    auto path = std::make_shared<gui::DispatchPath>();
    gui::DispatchNode node;
    // edit settles once the routes are in the node, so queued work has run before the dispatch.
    // The node is filled first because the next step moves it into the path.
    edit([&](Workspace& w, Workspace::Cx& cx) { w.install_command_routes(node, tw().window(), cx); });
    path->set_nodes({std::move(node)});
    const gui::Dispatched result = gui::dispatch_action(app(), path, std::move(action));
    settle();
    return result;
}

WorkspaceHarness::Trace WorkspaceHarness::trace() {
    return {session().undo_stack.size(), session().ledger.size(), w().status_message};
}

::testing::AssertionResult WorkspaceHarness::left_no_trace(const Trace& before) {
    const Trace now = trace();
    if (now.undo != before.undo)
        return ::testing::AssertionFailure() << (now.undo - before.undo) << " history record(s) added";
    if (now.ledger != before.ledger)
        return ::testing::AssertionFailure() << (now.ledger - before.ledger) << " ledger entries added";
    // Compared with the earlier text, not with an empty one, so a status already showing in before
    // is accepted.
    if (now.status != before.status)
        return ::testing::AssertionFailure() << "status text \"" << now.status.value_or("") << "\"";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WorkspaceHarness::left_one_record_at(const Trace& before, std::uint64_t at) {
    const Trace now = trace();
    if (now.undo != before.undo + 1)
        return ::testing::AssertionFailure() << "history grew by " << (now.undo - before.undo) << ", not 1";
    if (now.ledger != before.ledger + 1)
        return ::testing::AssertionFailure()
               << "ledger grew by " << (now.ledger - before.ledger) << ", not 1";
    // Reached only after the ledger has grown by one, so back() has an entry to read.
    if (session().ledger.back().at != at)
        return ::testing::AssertionFailure()
               << "ledger entry at " << session().ledger.back().at << ", not " << at;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WorkspaceHarness::left_record_only(const Trace& before) {
    const Trace now = trace();
    if (now.undo != before.undo + 1)
        return ::testing::AssertionFailure() << "history grew by " << (now.undo - before.undo) << ", not 1";
    if (now.ledger != before.ledger) return ::testing::AssertionFailure() << "a ledger entry was added";
    if (now.status != before.status) return ::testing::AssertionFailure() << "status text shown";
    return ::testing::AssertionSuccess();
}

}  // namespace velmora::ui::testing
