// The built workstation end to end on a virtual X display of the test's own, under a temporary
// HOME and XDG_RUNTIME_DIR: restoring a project written through the project store, read and
// edited through the agent bridge, its window's frames against the headless drawing of the same
// window state, real keys for undo, playback and quit; then started with nothing to restore,
// and with a restore list naming a folder that holds no project.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/bin/tests_xvfb/close_window.hpp"
#include "app/mcp_host.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/settings_store.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "base/build_paths.hpp"
#include "base/json/read.hpp"
#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/system_fixtures/programs.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/gtk/frame_capture.hpp"
#include "gui/gtk/testing/desktop.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/png.hpp"
#include "gui/render/svg_icons.hpp"
#include "gui/render/testing/golden.hpp"
#include "mcp/tools.hpp"
#include "model/session/project_store.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/transport_rig.hpp"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- programs

// A program started with its standard error into a file (and, when asked, pipes on its
// standard input and output); killed by its process id if the test leaves it running.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& errors, bool piped) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (piped) {
            EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
            EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (piped) {
            ::close(in[0]);
            ::close(out[1]);
            input_ = in[1];
            output_ = out[0];
        }
    }
    ~Child() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) velmora::testing::stop_program(pid_, SIGKILL);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next line of its standard output; none when none came within `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
        const auto until = Clock::now() + limit;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Its exit status once it ended within `limit`; -1 for a signal, none while it runs on.
    std::optional<int> exit_status(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

using velmora::testing::read_text;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int xdotool(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), words.begin(), words.end());
    return velmora::testing::run_program(argv);
}

// A program's standard output, one line an item; empty when it failed.
std::vector<std::string> output_lines(const std::vector<std::string>& argv) {
    const fs::path out = fs::temp_directory_path() / ("velmora-xvfb-output-" + std::to_string(getpid()));
    std::vector<std::string> lines;
    if (velmora::testing::run_program(argv, {.stdout_path = out.string()}) == 0) {
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    fs::remove(out);
    return lines;
}

// The titles of the shown X windows of one process.
std::vector<std::string> window_titles(pid_t pid) {
    std::vector<std::string> titles;
    for (const auto& id : output_lines({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}))
        for (auto& title : output_lines({"xdotool", "getwindowname", id})) titles.push_back(std::move(title));
    return titles;
}

// ---------------------------------------------------------------- the desktop

// The display, the sound server and the folders every run here shares.
struct Desk {
    std::unique_ptr<velmora::testing::NullSinkServer> sound;
    std::string no_sound;  // why there is no null sink
    std::unique_ptr<gui::gtk::testing::VirtualDesktop> desktop;
    std::string skip;
};

Desk& desk() {
    static Desk d;
    return d;
}

fs::path sockets() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velmora"; }

// The socket files of the process `pid`.
std::vector<fs::path> sockets_of(pid_t pid) {
    std::vector<fs::path> found;
    std::error_code ignored;
    if (!fs::is_directory(sockets(), ignored)) return found;
    const std::string prefix = std::to_string(pid) + "-";
    for (const auto& e : fs::directory_iterator(sockets(), ignored))
        if (e.path().filename().string().starts_with(prefix) && e.path().extension() == ".sock")
            found.push_back(e.path());
    return found;
}

class VelmoraXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Desk& d = desk();
        // The sound server's folder is the temporary HOME and runtime folder when it runs.
        auto sound = velmora::testing::NullSinkServer::start();
        gui::gtk::testing::DesktopOptions options;
        if (sound) {
            d.sound = std::move(*sound);
            options.home = fs::path(std::getenv("HOME"));
        } else {
            d.no_sound = sound.error();
        }
        auto desktop = gui::gtk::testing::VirtualDesktop::start(options);
        if (!desktop) {
            d.skip = desktop.error();
            return;
        }
        d.desktop = std::move(*desktop);
        if (!gui::gtk::testing::have_xdotool())
            d.skip = "xdotool is not installed (scripts/install-deps adds it)";
    }
    static void TearDownTestSuite() {
        desk().desktop.reset();
        desk().sound.reset();
    }
    void SetUp() override {
        if (!desk().skip.empty()) GTEST_SKIP() << desk().skip;
        home_ = desk().desktop->home();
        unsetenv(std::string(gui::gtk::kFrameCaptureVariable).c_str());
        setenv("VELMORA_LOG", "info", 1);
    }

    // Settings whose restore list is `restore`, written where the workstation reads them.
    void write_settings(std::vector<fs::path> restore) {
        settings::Settings s;
        // Dark, as the headless drawing is: without a desktop portal "system" means light.
        s.appearance.theme = settings::ThemeSetting::Dark;
        s.projects.restore = std::move(restore);
        const auto path = settings::settings_path();
        ASSERT_TRUE(path.has_value());
        fs::create_directories(path->parent_path());
        const auto text = s.encode();
        ASSERT_TRUE(text.has_value()) << text.error();
        std::ofstream(*path) << *text;
    }
    std::vector<fs::path> restore_list() {
        const auto path = settings::settings_path();
        if (!path) return {};
        return settings::Settings::decode(read_text(*path)).settings.projects.restore;
    }

    std::unique_ptr<Child> start_velmora(const fs::path& errors) {
        auto child = std::make_unique<Child>(std::vector<std::string>{VELMORA_PATH}, errors, false);
        EXPECT_TRUE(child->started()) << VELMORA_PATH << " could not be started";
        return child;
    }

    fs::path home_;
};

// ---------------------------------------------------------------- the agent bridge

class Bridge {
public:
    Bridge(const fs::path& socket, const fs::path& errors)
        : child_(std::vector<std::string>{VELMORA_BRIDGE_PATH, socket.string()}, errors, true) {
        child_.send(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
        EXPECT_TRUE(answer(1).has_value()) << "the bridge did not answer initialize";
    }
    // The text of a tool's answer; none when no answer came.
    std::optional<std::string> call(const std::string& tool, const std::string& arguments) {
        const int id = ++id_;
        child_.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
                    "}}");
        const auto line = answer(id);
        if (!line) return std::nullopt;
        const auto value = json::parse(*line);
        if (!value) return std::nullopt;
        const json::Value* result = value->find("result");
        const json::Value* content = result != nullptr ? result->find("content") : nullptr;
        if (content == nullptr || content->items().empty()) return *line;
        const json::Value* text = content->items().front().find("text");
        return text != nullptr && text->is_string() ? std::string(text->as_string()) : *line;
    }
    std::optional<std::string> look() { return call("look", "{}"); }

private:
    // The answer to request `id`, past any notification.
    std::optional<std::string> answer(int id) {
        const std::string wanted = R"("id":)" + std::to_string(id) + ",";
        for (;;) {
            auto line = child_.line();
            if (!line) return std::nullopt;
            if (line->find(wanted) != std::string::npos) return line;
        }
    }
    Child child_;
    int id_ = 1;
};

// A reading's value at `key` ("tracks", "playhead"); empty when it has none.
std::string reading(const std::string& text, const std::string& key) {
    const auto value = json::parse(text);
    if (!value) return {};
    const json::Value* v = value->find(key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// ---------------------------------------------------------------- frames

// The newest frame in `dir` (names sort by window, then frame).
std::optional<fs::path> newest_frame(const fs::path& dir) {
    std::optional<fs::path> newest;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir, ignored))
        if (e.path().extension() == ".png" && (!newest || e.path().filename() > newest->filename()))
            newest = e.path();
    return newest;
}

// The newest frame in `dir`, newer than `after`, once no new one came for half a second: a
// redraw slow to come on a loaded machine is waited for, not taken for the settled frame.
std::optional<fs::path> settled_frame(const fs::path& dir, const std::optional<fs::path>& after) {
    std::optional<fs::path> last;
    auto quiet_since = Clock::now();
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
        const std::optional<fs::path> newest = newest_frame(dir);
        if (newest != last) {
            last = newest;
            quiet_since = Clock::now();
        } else if (last && (!after || last->filename() > after->filename()) &&
                   Clock::now() - quiet_since > 500ms) {
            return last;
        }
        std::this_thread::sleep_for(50ms);
    }
    return last;
}

// The project window as the headless platform draws it: the same session with the same
// agent command applied, at the size the real window's drawing area had.
gui::render::Image headless_window(Session session, gui::Size size, const std::string& command) {
    ui::testing::WorkspaceOptions o;
    o.session = std::move(session);
    o.size = size;
    o.agent_listening = true;
    o.text = &gui::render::testing::golden_text();
    // The clip's waveform drawn from the engine's tiles, as the workstation draws it.
    o.waveform_renderer = [](const waveform::WaveformRenderRequest& r, const waveform::StopCheck& stop,
                             const waveform::TileSink& sink) {
        return engine::render_clip_tiles_with(*r.snapshot, r.track, r.clip, r.lod.value, r.start, r.count,
                                              r.finer, stop, sink);
    };
    ui::testing::WorkspaceHarness h(std::move(o));
    const auto params = json::parse(R"({"name":"do","arguments":)" + command + "}");
    EXPECT_TRUE(params.has_value());
    const auto answered = mcp::call_tool(*params, h.w().session, h.w().transport, h.app());
    EXPECT_TRUE(answered.has_value());
    // The engine has loaded the session and stands paused at its start, as the real one
    // reports once it has.
    h.backend->publish(
        velmora::testing::engine_state(playback::EnginePhase::Paused, 0, h.transport().snapshot_revision()));
    h.settle();
    h.tw().draw(size, 1);
    // The tiles render on worker threads: draw until the first have come and every pass has
    // landed.
    const auto rendering = [&] {
        const waveform::WaveformController& c = h.w().waveforms.read(h.app());
        return c.tiles.empty() || !c.queue.empty() || !c.in_flight.empty() || !c.running.empty();
    };
    for (int step = 0; step < 500 && rendering(); ++step) {
        std::this_thread::sleep_for(10ms);
        h.settle();
        h.tw().draw(size, 1);
    }
    EXPECT_FALSE(rendering()) << "the waveform tiles were still rendering after 5 s: "
                              << h.w().waveforms.read(h.app()).sources.size() << " sources, "
                              << h.w().waveforms.read(h.app()).wanted.size() << " wanted, "
                              << h.w().waveforms.read(h.app()).reference_width << " wide";
    const Assets assets;
    gui::render::SvgIcons icons(assets);
    const gui::render::CairoPainter painter(gui::render::testing::golden_text(), &icons);
    return gui::render::render_image(painter, h.tw().window().frame().display_list(), size, 1);
}

// ---------------------------------------------------------------- the runs

TEST_F(VelmoraXvfb, RestoresTheProjectThenTakesAgentCommandsKeysAndQuits) {
    const fs::path project = home_ / "Music" / "Velmora" / "Song";
    fs::create_directories(project.parent_path());
    // Ten seconds of a quiet tone on the first track, so that the engine has something to play.
    const fs::path tone = home_ / "tone.wav";
    ASSERT_EQ(velmora::testing::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", tone.string(),
                                             "synth", "10", "sine", "440", "vol", "0.1"}),
              0)
        << "sox could not write " << tone;
    const Session song = velmora::testing::SessionBuilder()
                             .lane(2, "BASS")
                             .lane(3, "KEYS")
                             .clip(2, velmora::testing::audio_clip(10, 0, 480000))
                             .with([&](Session& s) {
                                 s.assets[1] = AssetRecord{tone.string(), AssetState::Online};
                             })
                             .build();
    ASSERT_TRUE(create_project(project, song.document()).has_value());
    write_settings({project});

    const fs::path frames = home_ / "frames";
    fs::remove_all(frames);
    fs::create_directories(frames);
    setenv(std::string(gui::gtk::kFrameCaptureVariable).c_str(), frames.c_str(), 1);
    const fs::path errors = home_ / "velmora-1.log";
    auto velmora = start_velmora(errors);
    unsetenv(std::string(gui::gtk::kFrameCaptureVariable).c_str());
    ASSERT_TRUE(eventually([&] { return !sockets_of(velmora->pid()).empty(); }, 60s))
        << "no agent socket appeared in " << sockets() << "; the log:\n"
        << read_text(errors);
    const fs::path socket = sockets_of(velmora->pid()).front();

    Bridge bridge(socket, home_ / "bridge.log");
    const auto first = bridge.look();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(reading(*first, "tracks"), "2") << *first;
    EXPECT_NE(first->find("BASS"), std::string::npos) << *first;
    EXPECT_NE(first->find("KEYS"), std::string::npos) << *first;

    const std::string add = R"({"command":"add_track","args":{"template":"Audio"}})";
    const auto before_add = newest_frame(frames);
    const auto added = bridge.call("do", add);
    ASSERT_TRUE(added.has_value());
    EXPECT_NE(added->find("applied"), std::string::npos) << *added;
    EXPECT_EQ(reading(bridge.look().value_or(""), "tracks"), "3");

    // What the window shows once it settled, against the same window state drawn headless.
    auto frame = settled_frame(frames, before_add);
    ASSERT_TRUE(frame.has_value()) << "the window wrote no frame";
    auto shown = gui::render::read_png(*frame);
    ASSERT_TRUE(shown.has_value()) << shown.error().display();
    if (gui::render::pinned_fonts_present()) {
        const gui::Size size{static_cast<float>(shown->width), static_cast<float>(shown->height)};
        const gui::render::Image expected = headless_window(song, size, add);
        const fs::path out = fs::temp_directory_path() / "velmora-xvfb";
        fs::create_directories(out);
        ASSERT_TRUE(gui::render::write_png(expected, out / "workspace.headless.png"));
        // The clock-driven read-outs may differ by a digit: a few hundred pixels. On a loaded
        // machine the clip's waveform can come after the window went quiet for a while, so later
        // frames are compared too, until one matches or none came for the whole wait.
        const auto until = Clock::now() + 20s;
        auto compared = gui::render::compare_png(*shown, out / "workspace.headless.png",
                                                 {.tolerance = 2, .max_differing = 600, .out_dir = out});
        while (!compared.ok && Clock::now() < until) {
            const auto later = settled_frame(frames, frame);
            if (!later || later == frame) break;
            frame = later;
            shown = gui::render::read_png(*frame);
            ASSERT_TRUE(shown.has_value()) << shown.error().display();
            compared = gui::render::compare_png(*shown, out / "workspace.headless.png",
                                                {.tolerance = 2, .max_differing = 600, .out_dir = out});
        }
        EXPECT_TRUE(compared.ok) << compared.message << " (" << frame->filename() << "; the pictures are in "
                                 << out << ")";
    } else {
        ADD_FAILURE() << "the DejaVu fonts are not installed: " << gui::render::library_versions();
    }

    // Real keys: undo the track, start the transport, quit.
    ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(velmora->pid()), "--name",
                       "^Velmora — Song$", "windowfocus", "--sync", "%1"}),
              0);
    ASSERT_EQ(xdotool({"key", "ctrl+z"}), 0);
    EXPECT_TRUE(eventually([&] { return reading(bridge.look().value_or(""), "tracks") == "2"; }, 5s))
        << "Ctrl+Z left " << bridge.look().value_or("no reading");

    const std::string start = reading(bridge.look().value_or(""), "playhead");
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    // Playing first realizes the session in the engine and opens the sound server's stream; without
    // a sound server the session plays on, silently, on the system clock.
    EXPECT_TRUE(eventually([&] { return reading(bridge.look().value_or(""), "playhead") != start; }, 15s))
        << "the playhead stayed at " << start
        << (desk().sound ? "" : " (no null sink: " + desk().no_sound + ")") << "; the last reading:\n"
        << bridge.look().value_or("no reading") << "\nthe log:\n"
        << read_text(errors);

    // The project has edits not yet written: quitting asks first, and Enter answers Save.
    ASSERT_EQ(xdotool({"key", "ctrl+q"}), 0);
    ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(velmora->pid()), "--name",
                       "^Save changes to “Song”\\?$", "key", "--window", "%1", "Return"}),
              0)
        << read_text(errors);
    const auto status = velmora->exit_status(5s);
    ASSERT_TRUE(status.has_value()) << "velmora still runs 5 s after Ctrl+Q";
    EXPECT_EQ(*status, 0) << read_text(errors);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(restore_list(), std::vector<fs::path>{project});
}

TEST_F(VelmoraXvfb, NothingToRestoreShowsTheHomeWindowAloneAndClosingItEnds) {
    write_settings({});
    const fs::path errors = home_ / "velmora-2.log";
    auto velmora = start_velmora(errors);
    ASSERT_TRUE(eventually([&] { return !window_titles(velmora->pid()).empty(); }, 30s))
        << "no window appeared; the log:\n"
        << read_text(errors);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(window_titles(velmora->pid()), std::vector<std::string>{"Velmora"});
    EXPECT_TRUE(sockets_of(velmora->pid()).empty());
    ASSERT_TRUE(velmora::testing::close_window("Velmora"));
    const auto status = velmora->exit_status(5s);
    ASSERT_TRUE(status.has_value()) << "velmora still runs 5 s after its window closed";
    EXPECT_EQ(*status, 0) << read_text(errors);
}

TEST_F(VelmoraXvfb, AFolderThatHoldsNoProjectIsLoggedAndTheHomeWindowShown) {
    const fs::path nothing = home_ / "Not a project";
    fs::create_directories(nothing);
    write_settings({nothing});
    const fs::path errors = home_ / "velmora-3.log";
    auto velmora = start_velmora(errors);
    ASSERT_TRUE(eventually([&] { return !window_titles(velmora->pid()).empty(); }, 30s))
        << "no window appeared; the log:\n"
        << read_text(errors);
    EXPECT_EQ(window_titles(velmora->pid()), std::vector<std::string>{"Velmora"});
    EXPECT_NE(read_text(errors).find("could not restore " + nothing.string() + ": "), std::string::npos)
        << read_text(errors);
    ASSERT_TRUE(velmora::testing::close_window("Velmora"));
    const auto status = velmora->exit_status(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << read_text(errors);
}

// Without any display the backend cannot start: its message, and exit status 1.
TEST(VelmoraWithoutDisplay, SaysWhichDisplayItCouldNotOpenAndExits1) {
    const std::optional<std::string> display =
        std::getenv("DISPLAY") != nullptr ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    const std::optional<std::string> wayland =
        std::getenv("WAYLAND_DISPLAY") != nullptr ? std::optional<std::string>(std::getenv("WAYLAND_DISPLAY"))
                                                  : std::nullopt;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const fs::path errors =
        fs::temp_directory_path() / ("velmora-no-display-" + std::to_string(getpid()) + ".log");
    std::optional<int> status;
    {
        Child velmora({VELMORA_PATH}, errors, false);
        status = velmora.exit_status(20s);
    }
    if (display) setenv("DISPLAY", display->c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", wayland->c_str(), 1);
    ASSERT_TRUE(status.has_value()) << "velmora kept running without a display";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(read_text(errors).find("cannot open the display"), std::string::npos) << read_text(errors);
    fs::remove(errors);
}

}  // namespace
}  // namespace velmora
