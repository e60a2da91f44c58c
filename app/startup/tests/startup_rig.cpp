/*
 * Builds the world a start-up test runs in. The constructor points HOME and the XDG folders into a
 * temporary home, write_project and restore put files there for start-up to find, and start runs
 * the routine and then the App until it is idle. The service lambdas store the fakes they make in
 * `opened`, one entry for each backend made. They capture the rig itself, so the rig has to
 * outlive whatever holds them.
 */
#include "app/startup/tests/startup_rig.hpp"

#include "app/startup/startup.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"

namespace velmora::startup_testing {

std::expected<plugins::PluginRegistry, plugins::PluginScanError> FakeScanner::scan() const {
    // Blocks the scanning thread until the latch reaches zero. A latch cannot be reset, so later
    // scans pass straight through, and a null `hold` answers at once.
    if (hold) hold->wait();
    return answer;
}

StartupRig::StartupRig()
    : home_var_("HOME", home_.path().string()),
      config_var_("XDG_CONFIG_HOME", std::nullopt),
      runtime_var_("XDG_RUNTIME_DIR", (home_.path() / "run").string()),
      state_var_("XDG_STATE_HOME", (home_.path() / "state").string()),
      cache_var_("XDG_CACHE_HOME", (home_.path() / "cache").string()) {
    fs::create_directories(home_.path() / "run");
}

StartupRig::~StartupRig() {
    // Windows first, while the folders they write into still exist.
    windows.quit();
    // Work queued by closing the windows still refers to members of the rig, so it has to run
    // before they are destroyed.
    app.run_until_idle();
}

fs::path StartupRig::write_project(const std::string& name) {
    const fs::path folder = home() / "projects" / name;
    // The number comes from the windows opened so far and the length of the name: before any
    // window, "Alpha" gives 0 + 100 + 5 = 105 and "Beta" 104.
    Session session = Session::blank(opened.size() + 100 + name.size(), name);
    EXPECT_TRUE(create_project(folder, session.document()).has_value()) << folder;
    return folder;
}

void StartupRig::restore(const std::vector<fs::path>& folders) {
    std::string list;
    // Folders /a and /b become "/a", "/b" in quotes; no folders leave the array empty.
    for (const fs::path& f : folders) list += (list.empty() ? "\"" : ", \"") + f.string() + "\"";
    write_text(config() / "settings.json", "{\"format\": 1, \"projects\": {\"restore\": [" + list + "]}}\n");
}

startup::WindowServices StartupRig::services() {
    startup::WindowServices s;
    // The fakes of one window are made together with its backend, the first of them.
    s.backend = [this] {
        WindowFakes& w = opened.emplace_back();
        w.backend = std::make_shared<playback::testing::FakePlaybackBackend>();
        return std::shared_ptr<playback::PlaybackBackend>(w.backend);
    };
    s.midi = [this](std::vector<std::string> ports, std::shared_ptr<playback::PlaybackBackend>) {
        // Takes the newest entry, so the backend lambda must already have run for this window; on
        // an empty `opened`, back() would be undefined.
        WindowFakes& w = opened.back();
        w.generic_ports = std::move(ports);
        w.midi = std::make_shared<live::FakeEventInput>();
        w.surface = std::make_shared<control::testing::FakeControlSurface>();
        return startup::MidiInput{w.midi, w.surface};
    };
    s.audio = [this](std::optional<fs::path> takes) {
        WindowFakes& w = opened.back();
        w.takes = std::move(takes);
        w.audio = std::make_shared<CountingAudioInput>();
        return std::shared_ptr<routing::AudioInput>(w.audio);
    };
    s.plugin_scanner = [this] {
        scanners_given.push_back(scanner);
        return std::shared_ptr<const plugins::PluginScanner>(scanner);
    };
    s.plugin_inspector = [] { return std::shared_ptr<const plugins::PluginInspector>(); };
    // `media_available` is read when a probe is asked for, so a test may still set it after
    // services() has returned.
    s.media_probe = [this] { return startup::ProbeChoice{std::make_shared<NoProbe>(), media_available}; };
    s.checks = startup::window_checks;
    // Reports success without handing a tile to the sink.
    s.waveform_renderer = [](const waveform::WaveformRenderRequest&, const waveform::StopCheck&,
                             const waveform::TileSink&) -> std::expected<void, std::string> { return {}; };
    s.waveform_workers = 1;
    return s;
}

void StartupRig::start() {
    startup::run(windows, services());
    settle();
}

std::vector<gui::HeadlessWindow*> StartupRig::open_natives() const {
    std::vector<gui::HeadlessWindow*> out;
    for (const gui::WindowHandle& h : windows.windows())
        out.push_back(&static_cast<gui::HeadlessWindow&>(windows.get(h.id())->native()));
    return out;
}

std::vector<std::string> StartupRig::logged() const {
    std::vector<std::string> out;
    for (const log::Line& line : capture_.lines())
        if (line.target == "velmora") out.push_back(line.message);
    return out;
}

}  // namespace velmora::startup_testing
