/*
 * Runs the real start-up and window-opening code over a rig of fake services and checks the
 * windows, models and log lines that come out. A typical test writes a project, puts it in the
 * restore list, starts the rig and reads the Workspace at the window's root. The rig's opened list
 * holds what the services were asked for, one entry per project window in opening order, and
 * settle lets queued work finish before results are read. Log checks pick lines by prefix, so
 * unrelated output does not disturb them.
 */
#include "app/startup/open_workspace.hpp"

#include <algorithm>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mcp_host.hpp"
#include "app/shell/config_check.hpp"
#include "app/shell/control_map.hpp"
#include "app/shell/project_history.hpp"
#include "app/shell/settings_store.hpp"
#include "app/startup/startup.hpp"
#include "app/startup/tests/startup_rig.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/waveform/worker_pool.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/log.hpp"
#include "model/playback/snapshot.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/tracks/keyboard_coverage.hpp"
#include "model/transport/transport.hpp"

namespace velmora::startup_testing {
namespace {

// Needs a window whose root view is a Workspace; the dereference relies on it.
gui::Entity<ui::Workspace> workspace_of(StartupRig& rig, const gui::WindowHandle& window) {
    auto root = rig.windows.get(window.id())->root().downcast<ui::Workspace>();
    EXPECT_TRUE(root.has_value());
    return *root;
}

// Keeps the logged order, so a test can compare the sequence of lines as well as their text.
std::vector<std::string> lines_starting(const StartupRig& rig, std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& line : rig.logged())
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

// The one project window of the rig (the last opened).
gui::WindowHandle last_window(StartupRig& rig) { return rig.open_windows().back(); }

// A window's waveform workers: as many as the services give, else as the machine's cores allow.
TEST(OpenWorkspace, WaveformWorkersFollowTheMachinesCoresUnlessTheServicesGiveACount) {
    // The unset case expects the count derived from the machine's parallelism, the other the count
    // derived from 8. Both pass through waveform_worker_count, so the test stays independent of
    // the machine it runs on.
    for (const std::optional<std::uint32_t> given :
         {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(8)}) {
        // The unset case shows up as 0 in a failure message.
        SCOPED_TRACE(given.value_or(0));
        StartupRig rig;
        startup::WindowServices services = rig.services();
        // Set before run takes the services over, since open_workspace reads them from the App
        // global.
        services.waveform_workers = given;
        startup::run(rig.windows, std::move(services));
        rig.settle();
        startup::open_workspace(rig.windows, Session::blank(7, "Loose"), std::nullopt);
        rig.settle();
        const gui::Entity<ui::Workspace> w = workspace_of(rig, last_window(rig));
        const auto& waveforms = w.read(rig.app).waveforms.read(rig.app);
        EXPECT_EQ(waveforms.pool.workers(),
                  waveform::waveform_worker_count(given ? given : waveform::available_parallelism()));
    }
}

// One window is opened without a folder and one with, so each effect of the folder can be seen
// beside its absence.
TEST(OpenWorkspace, TheFolderDecidesTheRecordingFolderAndTheProjectLists) {
    StartupRig rig;
    rig.start();
    startup::open_workspace(rig.windows, Session::blank(7, "Loose"), std::nullopt);
    rig.settle();
    const fs::path folder = rig.write_project("Kept");
    startup::open_workspace(rig.windows, Session::blank(8, "Kept"), folder);
    rig.settle();

    ASSERT_EQ(rig.opened.size(), 2u);
    // Entry 0 is the unsaved project, which gets no takes folder; entry 1 is the saved one, whose
    // takes lie under its own folder.
    EXPECT_EQ(rig.opened[0].takes, std::nullopt);
    EXPECT_EQ(rig.opened[1].takes, folder / "assets" / "takes");
    const auto& history = rig.app.global<project_history::ProjectHistory>().windows;
    // Two project windows are open but there is one history entry, because open_workspace skips
    // the history when it has no folder.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.begin()->first, last_window(rig).id());
    EXPECT_EQ(settings::store(rig.app).settings.projects.restore, std::vector<fs::path>{folder});
    EXPECT_EQ(settings::store(rig.app).settings.projects.recent, std::vector<fs::path>{folder});

    // Fetched before the third window opens, so the title and size checked at the end still belong
    // to the saved project's window.
    const gui::HeadlessWindow& native = *rig.open_natives().back();
    EXPECT_FALSE(workspace_of(rig, last_window(rig)).read(rig.app).capabilities.media_readable);
    // The probe is asked anew for every window, so flipping the flag between two openings changes
    // the capabilities of the second.
    rig.media_available = true;
    startup::open_workspace(rig.windows, Session::blank(9, "Probed"), std::nullopt);
    EXPECT_TRUE(workspace_of(rig, last_window(rig)).read(rig.app).capabilities.media_readable);
    EXPECT_EQ(native.title(), "Velmora — Kept");
    EXPECT_EQ(native.viewport(), (gui::Size{1440, 900}));
}

// Both projects come from the restore list, which run walks in order, so index 0 is Alpha and
// index 1 is Beta throughout.
TEST(OpenWorkspace, TwoProjectsGetTwoWindowsOfTheirOwn) {
    StartupRig rig;
    rig.restore({rig.write_project("Alpha"), rig.write_project("Beta")});
    rig.start();

    ASSERT_EQ(rig.opened.size(), 2u);
    const auto windows = rig.open_windows();
    ASSERT_EQ(windows.size(), 2u);
    const ui::Workspace& a = workspace_of(rig, windows[0]).read(rig.app);
    const ui::Workspace& b = workspace_of(rig, windows[1]).read(rig.app);
    // Different service objects show that the factories were called once more for the second
    // window and nothing was shared.
    EXPECT_NE(rig.opened[0].backend, rig.opened[1].backend);
    EXPECT_NE(rig.opened[0].midi, rig.opened[1].midi);
    EXPECT_NE(rig.opened[0].audio, rig.opened[1].audio);
    EXPECT_FALSE(a.session == b.session);
    EXPECT_FALSE(a.transport == b.transport);
    EXPECT_EQ(a.session.read(rig.app).name, "Alpha");
    EXPECT_EQ(b.session.read(rig.app).name, "Beta");
    // Each window runs its own agent socket and its own start-up report.
    const auto socket_a = a.mcp.read(rig.app).socket();
    const auto socket_b = b.mcp.read(rig.app).socket();
    ASSERT_TRUE(socket_a && socket_b);
    EXPECT_NE(*socket_a, *socket_b);
    EXPECT_TRUE(fs::exists(*socket_a));
    EXPECT_TRUE(fs::exists(*socket_b));
    // Both windows ran the same checks in the same surroundings, so the reports match and each
    // finding is logged twice: two findings would give four lines.
    EXPECT_EQ(a.startup, b.startup);
    EXPECT_EQ(lines_starting(rig, "startup check: ").size(), 2 * a.startup.findings.size());
    // Both sessions got their audio inputs from their own input.
    EXPECT_EQ(rig.opened[0].audio->catalogs_read, 1);
    // One read each is the first refresh inside audio_input_task; no device change has been sent
    // to add another.
    EXPECT_EQ(rig.opened[1].audio->catalogs_read, 1);
}

TEST(OpenWorkspace, TheWindowStartsWithTheControlMapInForce) {
    StartupRig rig;
    // Written before the start, because run loads the control map once before it opens the
    // restored projects.
    write_text(
        rig.config() / "control-surfaces.json",
        R"({"generic_midi_ports": ["Pads"], "bindings": [{"element": "fader-1", "target": "selected_track_volume", "mode": "absolute"}]})");
    rig.restore({rig.write_project("Alpha")});
    rig.start();
    ASSERT_EQ(rig.opened.size(), 1u);
    // The port name travels from the file through the global into the call that makes the window's
    // MIDI input.
    EXPECT_EQ(rig.opened[0].generic_ports, std::vector<std::string>{"Pads"});
    // The layer is set by an update after the control state is created, so this compares the
    // finished state with the store.
    const ui::Workspace& w = workspace_of(rig, last_window(rig)).read(rig.app);
    EXPECT_EQ(w.control_state.read(rig.app).layer(),
              rig.app.global<control_map::ControlMapStore>().map.layer);
}

TEST(OpenWorkspace, KeyboardCoverageIsLoggedForEachWindow) {
    StartupRig rig;
    rig.start();
    velmora::testing::SessionBuilder b(Session::blank(3, "Clips"));
    b.lane(1, "A").lane(2, "B");
    b.clip(1, velmora::testing::audio_clip(10, 0, 100)).clip(1, velmora::testing::audio_clip(11, 200, 100));
    b.clip(2, velmora::testing::audio_clip(12, 0, 100));
    const Session session = b.build();
    // Measured directly first, so the numbers expected in the log line are known before a window
    // is opened.
    const keyboard::CoverageReport report = keyboard::measure(session);
    EXPECT_EQ(report.targets, 5u);
    EXPECT_TRUE(report.mouse_only.empty());
    EXPECT_EQ(keyboard::measure({}, {}).targets, 0u);

    // The session is a const local and is passed by copy, which lets the same one be opened twice.
    startup::open_workspace(rig.windows, session, std::nullopt);
    EXPECT_EQ(lines_starting(rig, "keyboard coverage: "),
              std::vector<std::string>{"keyboard coverage: 5 targets, 0 mouse-only commands"});

    // At the default filter the information line is not written.
    log::set_filter("warn");
    // The second opening measures the coverage again but its line is filtered out, so the count
    // below stays at 1.
    startup::open_workspace(rig.windows, session, std::nullopt);
    // Set back so that information lines are written again after this step.
    log::set_filter("velmora=info");
    EXPECT_EQ(lines_starting(rig, "keyboard coverage: ").size(), 1u);
}

// No scan program for either format and no agent bridge beside the program: the window opens
// with its startup notice, and the three findings are logged in the report's order.
TEST(OpenWorkspace, StartupFindingsOpenTheNoticeAndAreLoggedInReportOrder) {
    StartupRig rig;
    // The formats say what the scanner would look for, and the readiness list gives each of them a
    // reason why it cannot.
    rig.scanner->formats_ = {plugins::PluginFormat::Vst3, plugins::PluginFormat::AudioUnit};
    rig.scanner->readiness_ = {{plugins::PluginFormat::Vst3, plugins::PluginScanError::not_built()},
                               {plugins::PluginFormat::AudioUnit, plugins::PluginScanError::not_built()}};
    rig.restore({rig.write_project("Alpha")});
    rig.start();

    const ui::Workspace& w = workspace_of(rig, last_window(rig)).read(rig.app);
    ASSERT_EQ(w.startup.findings.size(), 3u);
    EXPECT_TRUE(w.startup_notice_open);
    // The expected lines are rebuilt from the report itself, so the comparison covers the order
    // and the exact text, including the part that appears only when a finding has a fix.
    std::vector<std::string> expected;
    for (const startup::StartupFinding& f : w.startup.findings)
        expected.push_back("startup check: " + f.title + " — " + f.detail +
                           (f.fix ? " — fix: " + *f.fix : ""));
    EXPECT_EQ(lines_starting(rig, "startup check: "), expected);
    EXPECT_EQ(w.startup.findings[0].title, "VST3 plugins won't be found");
    EXPECT_EQ(w.startup.findings[1].title, "Audio Unit plugins won't be found");
    EXPECT_EQ(w.startup.findings[2].severity, startup::FindingSeverity::Unavailable);
}

// What loading the configuration files kept back reaches every window's report; the files
// stay as they were.
TEST(OpenWorkspace, BadConfigurationFilesReachTheWindowsReport) {
    StartupRig rig;
    // Both texts are valid JSON, so the findings concern what the files hold and not whether they
    // can be parsed. They must be in place before the start, which loads them.
    write_text(rig.config() / "keymap.json", "{}");
    write_text(rig.config() / "control-surfaces.json", "[{\"element\": \"\"}]");
    rig.start();
    startup::open_workspace(rig.windows, Session::blank(6, "Configured"), std::nullopt);
    rig.settle();

    const ui::Workspace& w = workspace_of(rig, last_window(rig)).read(rig.app);
    // Running the check once more yields the expected findings without spelling out their wording.
    const std::vector<startup::StartupFinding> config = startup::ConfigFilesCheck::of(rig.app)->run();
    ASSERT_EQ(config.size(), 2u);
    // Filtering the window's report leaves out findings of other checks but keeps the report's
    // order, so the comparison also fails if the two findings are swapped or one is repeated.
    std::vector<startup::StartupFinding> in_report;
    for (const startup::StartupFinding& f : w.startup.findings)
        if (std::find(config.begin(), config.end(), f) != config.end()) in_report.push_back(f);
    EXPECT_EQ(in_report, config);
    EXPECT_EQ(read_text(rig.config() / "keymap.json"), "{}");
    EXPECT_EQ(read_text(rig.config() / "control-surfaces.json"), "[{\"element\": \"\"}]");
}

// The window's transport serves the window's own session: its snapshots follow the session's
// edits, and a mix change while playing goes out as a mix of the same tracks.
TEST(OpenWorkspace, TheTransportPlaysTheWindowsOwnSession) {
    StartupRig rig;
    rig.restore({rig.write_project("Alpha")});
    rig.start();
    const gui::Entity<Session> session = workspace_of(rig, last_window(rig)).read(rig.app).session;
    playback::testing::FakePlaybackBackend& backend = *rig.opened[0].backend;
    // Walks the command log backwards to the newest full snapshot, passing over other commands.
    // The pointer leads into data held by that log, so it is asked for again after each step and
    // not kept.
    const auto last_snapshot = [&]() -> const playback::PlaybackSnapshot* {
        for (auto it = backend.commands().rbegin(); it != backend.commands().rend(); ++it)
            if (const auto* s = std::get_if<playback::PlaybackCommand::Snapshot>(&it->value))
                return s->snapshot.get();
        return nullptr;
    };
    ASSERT_NE(last_snapshot(), nullptr);
    EXPECT_EQ(last_snapshot()->session, session.read(rig.app).id);
    // A plain number is kept as the baseline, since the snapshot it came from will be superseded.
    const std::size_t tracks = last_snapshot()->tracks.size();

    session.update(rig.app, [](Session& s, gui::Context<Session>& cx) {
        (void)s.add_track(TrackTemplate::Audio, 0, cx);
    });
    rig.settle();
    ASSERT_NE(last_snapshot(), nullptr);
    EXPECT_EQ(last_snapshot()->tracks.size(), tracks + 1);
    // The revision must be the session's current generation, which shows that the snapshot was
    // taken after the edit and not before it.
    EXPECT_EQ(last_snapshot()->revision, session.read(rig.app).playback_generation);

    // Reports an engine that is playing the session's current generation, which is the state the
    // volume change below is meant to meet.
    backend.publish(velmora::testing::engine_state(playback::EnginePhase::Playing, 0,
                                                   session.read(rig.app).playback_generation));
    rig.settle();
    // Emptied first, so the last command examined below can only have come after the volume edit.
    backend.clear_log();
    session.update(rig.app, [](Session& s, gui::Context<Session>& cx) { s.set_master_volume(0, cx, -6.0f); });
    rig.settle();
    ASSERT_FALSE(backend.commands().empty());
    const auto* mix = std::get_if<playback::PlaybackCommand::Mix>(&backend.commands().back().value);
    ASSERT_NE(mix, nullptr) << backend.log().back();
    EXPECT_EQ(mix->mix->master_volume, -6.0f);
    // The mix still carries the track added earlier: the volume edit alters the master level and
    // leaves the track list as it was.
    EXPECT_EQ(mix->mix->tracks.size(), tracks + 1);
    EXPECT_EQ(mix->mix->session, session.read(rig.app).id);
}

TEST(OpenWorkspaceDeath, AWindowThePlatformRefusesStopsTheProgram) {
    // The threadsafe style starts the test program again for the child process instead of carrying
    // on from a plain fork, which matters when threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole rig is built inside the statement, so it lives in the child that dies. The text is
    // matched against the child's standard error, where stop_program prints the platform's message
    // before it aborts.
    EXPECT_DEATH(
        {
            StartupRig rig;
            rig.platform.refuse_windows = true;
            rig.restore({rig.write_project("Alpha")});
            rig.start();
        },
        "the desktop refused to open a window");
}

plugins::ScannedPlugin plugin(std::string name) {
    plugins::ScannedPlugin p;
    // The name is moved in first and the path built from the member, because the parameter holds
    // nothing reliable after the move. For "Echo" the path becomes /plugins/Echo.vst3.
    p.name = std::move(name);
    p.path = "/plugins/" + p.name + ".vst3";
    return p;
}

TEST(PluginScanTask, AMissingFormatIsLoggedBeforeTheCount) {
    StartupRig rig;
    plugins::PluginRegistry registry;
    registry.plugins = {plugin("Echo"), plugin("Verb")};
    // VST3 carries no error and so gives no line; Audio Unit carries one and gives the line
    // expected before the count of 2.
    registry.coverage = {{plugins::PluginFormat::Vst3, std::nullopt},
                         {plugins::PluginFormat::AudioUnit, plugins::PluginScanError::not_built()}};
    rig.scanner->answer = registry;
    rig.restore({rig.write_project("Alpha")});
    rig.start();

    EXPECT_EQ(lines_starting(rig, "plugin scan: "),
              (std::vector<std::string>{"plugin scan: no Audio Unit — the plugin scanner isn't built",
                                        "plugin scan: 2 plugins available"}));
    // The whole registry is compared, so the coverage must reach the session along with the
    // plug-ins.
    EXPECT_EQ(workspace_of(rig, last_window(rig)).read(rig.app).session.read(rig.app).plugins, registry);
}

TEST(PluginScanTask, ScanErrorsAreLoggedAndLeaveThePluginsAlone) {
    struct Case {
        plugins::PluginScanError error;
        std::string line;
    };
    const std::vector<Case> cases = {
        {plugins::PluginScanError::failed("no cache folder"),
         "plugin scan: couldn't scan plugins: no cache folder"},
        {plugins::PluginScanError::not_built(),
         "plugin scan: no scanner child is built, so no plugins will be found — "},
    };
    // Every case gets a rig of its own, so log lines and plug-ins of one cannot show up in the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StartupRig rig;
        rig.scanner->answer = std::unexpected(c.error);
        rig.restore({rig.write_project("Alpha")});
        rig.start();
        const auto lines = lines_starting(rig, "plugin scan: ");
        // Exactly one line, because a failed scan returns before the coverage lines and the count.
        ASSERT_EQ(lines.size(), 1u);
        // Compared by its beginning, since the line for a scanner that is not built goes on with
        // build instructions.
        EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
        EXPECT_EQ(workspace_of(rig, last_window(rig)).read(rig.app).session.read(rig.app).plugins,
                  plugins::PluginRegistry{});
    }
}

TEST(PluginScanTask, AWindowClosedMidScanTakesNothingAndLogsNoCount) {
    StartupRig rig;
    plugins::PluginRegistry registry;
    registry.plugins = {plugin("Echo")};
    registry.coverage = {{plugins::PluginFormat::AudioUnit, plugins::PluginScanError::not_built()}};
    rig.scanner->answer = registry;
    // The latch keeps the scan from finishing until count_down, so the window is certain to close
    // before the result arrives.
    rig.scanner->hold = std::make_shared<std::latch>(1);
    // Home first, so closing the project window does not quit.
    rig.start();
    startup::open_workspace(rig.windows, Session::blank(4, "Scanning"), std::nullopt);
    const gui::WindowHandle window = last_window(rig);
    std::optional<gui::WeakEntity<Session>> session;
    // A weak handle, because a strong one held here would keep the session alive past its window
    // and the scan result would still find it.
    session = workspace_of(rig, window).read(rig.app).session.downgrade();
    rig.windows.close(window.id());
    // Released after the close; settle then delivers the result to a session that no longer
    // exists.
    rig.scanner->hold->count_down();
    rig.settle();

    EXPECT_TRUE(session->is_gone());
    // The missing format is still reported, as that happens before the session is looked up, but
    // the count line is absent.
    EXPECT_EQ(lines_starting(rig, "plugin scan: "),
              std::vector<std::string>{"plugin scan: no Audio Unit — the plugin scanner isn't built"});
}

routing::AudioInputCatalog catalog(std::string name) { return {{{std::move(name), 2, true}}}; }

TEST(AudioInputTask, EachDeviceChangeSetsAFreshCatalog) {
    StartupRig rig;
    rig.restore({rig.write_project("Alpha")});
    rig.start();
    CountingAudioInput& audio = *rig.opened[0].audio;
    ASSERT_EQ(audio.catalogs_read, 1);
    for (const char* name : {"One", "Two", "Three"}) audio.fake.set_catalog(catalog(name));
    rig.settle();
    // One read at opening and one for each of the three changes make 4. The changes are sent
    // without settling in between, so this also shows that they are not merged into one.
    EXPECT_EQ(audio.catalogs_read, 4);
    const Session& session = workspace_of(rig, last_window(rig)).read(rig.app).session.read(rig.app);
    // The changes are handled in order, so the devices of the last catalog are the ones that
    // remain.
    EXPECT_EQ(session.audio_inputs, catalog("Three").devices);
}

TEST(AudioInputTask, ClosingTheWindowReleasesTheAudioInputAtOnce) {
    StartupRig rig;
    rig.start();
    startup::open_workspace(rig.windows, Session::blank(5, "Recording"), std::nullopt);
    rig.settle();
    std::weak_ptr<CountingAudioInput> audio = rig.opened.back().audio;
    // The rig drops its own reference, so whatever keeps the input alive now belongs to the
    // window. The check that follows proves that something still does.
    rig.opened.back().audio.reset();
    ASSERT_FALSE(audio.expired());

    // Closing runs the hook that drops the window's tasks, and with them the shared pointer held
    // by the refresh function. The transport was given the input as well, so it has to let go too
    // for the weak pointer to expire.
    rig.windows.close(last_window(rig).id());
    rig.settle();
    // No device change has come since: the input went with its window all the same.
    EXPECT_TRUE(audio.expired());
}

}  // namespace
}  // namespace velmora::startup_testing
