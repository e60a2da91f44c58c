// Audio devices on a real cubeb stream: the fixture starts its own PulseAudio server with a null
// sink in a runtime folder of its own, plays through it and records the sink's monitor. The null
// sink's pace is irregular in containers, so the tests assert that audio flows, not how fast.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"

namespace kestrel::support::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

class NullSink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!on_path("pulseaudio") || !on_path("parec")) {
            skip_ =
                "pulseaudio and parec are needed for the null-sink tests (package pulseaudio, "
                "pulseaudio-utils)";
            return;
        }
        dir_ = fs::temp_directory_path() / ("kestrel-null-sink-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (dir_ / "pulse").c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (dir_ / "pulse" / "native").string()).c_str(), 1);
        const pid_t starter =
            spawn({"pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--load=module-null-sink",
                   "--load=module-native-protocol-unix", "--use-pid-file=yes"});
        int status = 0;
        waitpid(starter, &status, 0);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(dir_ / "pulse" / "native") || !fs::exists(dir_ / "pulse" / "pid")) {
            if (std::chrono::steady_clock::now() > until) {
                skip_ = "pulseaudio did not start its null sink within 10 s";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::ifstream(dir_ / "pulse" / "pid") >> server_;
    }
    static void TearDownTestSuite() {
        if (server_ > 0) kill(server_, SIGTERM);
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    // Records the null sink's monitor as 48 kHz stereo float while `play` runs.
    static std::vector<float> record_while(const std::function<void()>& play) {
        const std::string file = (dir_ / "capture.raw").string();
        const pid_t recorder = spawn(
            {"parec", "-d", "null.monitor", "--format=float32le", "--rate=48000", "--channels=2", "--raw"},
            file);
        play();
        kill(recorder, SIGINT);
        int status = 0;
        waitpid(recorder, &status, 0);
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / 4);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
        return samples;
    }

    static inline std::string skip_;
    static inline fs::path dir_;
    static inline pid_t server_ = -1;
};

// Feeds a sine on the given channels (left 0, right 1) to a device until `seconds` of it went in.
struct ToneFeeder {
    CubebAudioDevice& device;
    double frequency;
    std::vector<int> channels;
    std::uint64_t frame = 0;

    void feed() {
        const std::uint64_t room = device.writable_bytes() / kFrameBytes;
        std::vector<float> block(room * 2, 0.0f);
        for (std::uint64_t i = 0; i < room; ++i, ++frame) {
            const auto v = static_cast<float>(
                0.4 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / 48000.0));
            for (int c : channels) block[i * 2 + static_cast<std::size_t>(c)] = v;
        }
        (void)device.write(std::as_bytes(std::span<const float>(block)));
    }
};

double rms(const std::vector<float>& interleaved, int channel) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size(); i += 2, ++n)
        sum += static_cast<double>(interleaved[i]) * interleaved[i];
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

TEST_F(NullSink, ADeviceAtFortyEightKilohertzPlaysAToneThroughCubeb) {
    CubebAudioDevice device;
    auto opened = device.open(48000, 2, AudioSampleFormat::F32);
    ASSERT_TRUE(opened) << opened.error().message();
    ToneFeeder tone{device, 440.0, {0, 1}};
    tone.feed();
    ASSERT_TRUE(device.start());
    const auto samples = record_while([&] {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            tone.feed();
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_GT(device.position()->samples, 0.0);
    EXPECT_GT(device.tick_clock()->samples, 0.0);
    EXPECT_GT(rms(samples, 0), 0.05) << samples.size() / 2 << " frames recorded";
    EXPECT_GT(rms(samples, 1), 0.05);
    ASSERT_TRUE(device.stop());
}

TEST_F(NullSink, TwoDevicesAtOnceAreBothHeard) {
    CubebAudioDevice left;
    CubebAudioDevice right;
    ASSERT_TRUE(left.open(48000, 2, AudioSampleFormat::F32));
    ASSERT_TRUE(right.open(48000, 2, AudioSampleFormat::F32));
    ToneFeeder a{left, 440.0, {0}};
    ToneFeeder b{right, 660.0, {1}};
    ASSERT_TRUE(left.start());
    ASSERT_TRUE(right.start());
    const auto samples = record_while([&] {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            a.feed();
            b.feed();
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_GT(rms(samples, 0), 0.05) << samples.size() / 2 << " frames recorded";
    EXPECT_GT(rms(samples, 1), 0.05);
    EXPECT_GT(left.position()->samples, 0.0);
    EXPECT_GT(right.position()->samples, 0.0);
}

}  // namespace
}  // namespace kestrel::support::audio
