/*
 * Runs a private PulseAudio daemon for tests that play real audio, and measures what was played.
 * `start` prepares an empty runtime folder, points this process's environment at it and launches
 * the daemon. The programs started later inherit that environment, which is how each pactl and
 * parec call reaches this server and no other. Pactl's answers and the recordings are written as
 * files in the same folder, so it has to exist until the destructor has stopped the daemon. The
 * environment belongs to the whole process, so the fixture suits one server at a time.
 */
#include "base/testing/system_fixtures/null_sink.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/system_fixtures/programs.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Signal 0 delivers nothing and only checks that the process exists. The guard on `pid` matters
// because kill treats 0 and negative numbers as process groups or every process.
bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// The daemon is not this process's child: signal it and wait until it is gone.
void stop_daemon(pid_t pid) {
    // Covers a server that never got a process id: -1 counts as not alive, so no signal is sent.
    if (!alive(pid)) return;
    kill(pid, SIGTERM);
    // waitpid works only for children, so the end is polled for every 10 ms. SIGKILL follows if
    // SIGTERM has not worked within 5 s.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (alive(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    if (alive(pid)) kill(pid, SIGKILL);
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace

// Each element is one argument for pactl, while the daemon's command line takes them joined by
// spaces. The description may hold spaces, so it sits in double quotes inside single quotes. Both
// kinds of quote are removed from it first, since either would end the quoting early: Bob's "A"
// becomes Bobs A.
std::vector<std::string> null_sink_module_arguments(const NullSinkOptions& sink) {
    std::string description = sink.description;
    std::erase(description, '\'');
    std::erase(description, '"');
    return {"sink_name=" + sink.name, "rate=" + std::to_string(sink.rate),
            "channels=" + std::to_string(sink.channels),
            "sink_properties='device.description=\"" + description + "\"'"};
}

std::expected<std::unique_ptr<NullSinkServer>, std::string> NullSinkServer::start(
    const NullSinkOptions& sink) {
    if (!find_on_path("pulseaudio") || !find_on_path("parec") || !find_on_path("pactl"))
        return std::unexpected(
            "pulseaudio, pactl and parec are needed for the null-sink tests (packages pulseaudio, "
            "pulseaudio-utils)");
    // The constructor is private, which rules out std::make_unique. From here on an early return
    // also destroys the server object, which removes the folder.
    std::unique_ptr<NullSinkServer> server(new NullSinkServer());
    server->first_ = sink;
    server->dir_ = fs::temp_directory_path() / ("velmora-null-sink-" + std::to_string(getpid()));
    std::error_code ignored;
    // An earlier process with the same id may have left its folder behind. An old socket and pid
    // file in it would end the wait below before the new daemon is up.
    fs::remove_all(server->dir_, ignored);
    fs::create_directories(server->dir_);
    const fs::path& dir = server->dir_;
    // These must be set before the daemon starts: spawn_program hands the current environment to
    // the child, and the daemon derives the place of its socket and pid file from it.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir / "pulse").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (dir / "pulse" / "native").string()).c_str(), 1);
    std::vector<std::string> load = null_sink_module_arguments(sink);
    load.insert(load.begin(), "module-null-sink");
    // With -n no default script is loaded, so the server has just the two modules named here. The
    // first option reads --load=module-null-sink sink_name=null rate=48000 channels=2 and so on,
    // as one argument. The idle time of -1 keeps the daemon up while no client is connected. With
    // -D the launching process returns and the daemon runs on as no child of this one.
    const int started = run_program({"pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--load=" + join(load),
                                     "--load=module-native-protocol-unix", "--use-pid-file=yes"});
    if (started != 0)
        return std::unexpected("pulseaudio could not start its null sink (exit status " +
                               std::to_string(started) + ")");
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Both files are needed: the socket for clients to connect to, the pid file for the destructor
    // to know which process to stop.
    while (!fs::exists(dir / "pulse" / "native") || !fs::exists(dir / "pulse" / "pid")) {
        if (std::chrono::steady_clock::now() > until)
            return std::unexpected("pulseaudio did not start its null sink within 10 s");
        std::this_thread::sleep_for(20ms);
    }
    // An unopened or empty file leaves -1 in place and text that is no number stores 0, so the one
    // check below catches both.
    std::ifstream(dir / "pulse" / "pid") >> server->server_;
    if (server->server_ <= 0) return std::unexpected("pulseaudio left no readable pid file");
    return server;
}

NullSinkServer::~NullSinkServer() {
    // The daemon goes first, because its socket and pid file live in the folder removed next.
    stop_daemon(server_);
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::optional<std::uint32_t> NullSinkServer::load_sink(const NullSinkOptions& sink) {
    const std::string answer = (dir_ / "pactl-load.txt").string();
    std::vector<std::string> argv{"pactl", "load-module", "module-null-sink"};
    for (auto& a : null_sink_module_arguments(sink)) argv.push_back(std::move(a));
    // run_program returns after pactl has ended, so the answer file is complete when it is read.
    // Each call truncates the file, so no earlier index can be taken for this one.
    if (run_program(argv, SpawnOutput{answer, false}) != 0) return std::nullopt;
    std::uint32_t module = 0;
    std::ifstream in(answer);
    if (!(in >> module)) return std::nullopt;
    return module;
}

bool NullSinkServer::unload_sink(std::uint32_t module) {
    return run_program({"pactl", "unload-module", std::to_string(module)}) == 0;
}

bool NullSinkServer::make_monitor_default(const NullSinkOptions& sink) const {
    return run_program({"pactl", "set-default-source", sink.name + ".monitor"}) == 0;
}

std::vector<float> NullSinkServer::record_while(const NullSinkOptions& sink,
                                                const std::function<void()>& play) const {
    // The file is named after the sink, so recording the same sink again overwrites its last
    // capture.
    const std::string file = (dir_ / ("capture-" + sink.name + ".raw")).string();
    const pid_t recorder = spawn_program(
        {"parec", "-d", sink.name + ".monitor", "--format=float32le", "--rate=" + std::to_string(sink.rate),
         "--channels=" + std::to_string(sink.channels), "--raw", "--latency-msec=20"},
        SpawnOutput{file, false});
    // parec's default fragment holds two seconds, so a shorter recording kept nothing: it asks for
    // 20 ms. The monitor's first samples come a while after it starts: play only once they flow.
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::error_code unknown;
    // While the file does not exist yet, file_size returns the largest value rather than 0, so the
    // error code has to be checked as well.
    while (fs::file_size(file, unknown) == 0 || unknown) {
        // When no samples come in time, `play` still runs and the result may be empty; the
        // caller's checks have to notice that.
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(5ms);
    }
    play();
    // Waits for parec to exit, so the file has stopped growing when it is read.
    stop_program(recorder, SIGINT);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops a sample cut off at the end: 4098 bytes give 1024 floats, and 4096 bytes
    // are copied. The bytes are taken as native floats, which matches float32le on a little-endian
    // machine.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double channel_rms(const std::vector<float>& interleaved, std::uint32_t channels, std::uint32_t channel) {
    // A step of zero would keep the loop below from advancing.
    if (channels == 0) return 0.0;
    double sum = 0;
    std::size_t n = 0;
    // Channels count from 0. With two channels, {0.5, 0.1, -0.5, 0.1} gives channel 0 the samples
    // 0.5 and -0.5: sum 0.5, n 2, result 0.5. No samples give 0.
    for (std::size_t i = channel; i < interleaved.size(); i += channels, ++n)
        sum += static_cast<double>(interleaved[i]) * interleaved[i];
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

}  // namespace velmora::testing
