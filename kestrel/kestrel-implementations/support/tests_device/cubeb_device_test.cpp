// Audio devices on a real cubeb stream: the fixture starts its own PulseAudio server with a null
// sink (the system fixtures' NullSinkServer), plays through it and records the sink's monitor. The
// null sink's pace is irregular in containers, so the tests assert that audio flows, not how fast.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/system_fixtures/programs.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"

namespace kestrel::support::audio {
namespace {

using namespace std::chrono_literals;
using velmora::testing::channel_rms;
using velmora::testing::NullSinkServer;

class NullSink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = NullSinkServer::start();
        if (!started) {
            skip_ = started.error();
            return;
        }
        server_ = std::move(*started);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << skip_;
    }

    // Records the null sink's monitor as 48 kHz stereo float while `play` runs.
    static std::vector<float> record_while(const std::function<void()>& play) {
        return server_->record_while(play);
    }

    static inline std::string skip_;
    static inline std::unique_ptr<NullSinkServer> server_;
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
    return channel_rms(interleaved, 2, static_cast<std::uint32_t>(channel));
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

// The fixture's second sink, as later suites use it: loaded at its own rate under its own
// description, listed by the server, and gone once unloaded.
TEST_F(NullSink, ASecondSinkLoadsAtItsOwnRateAndUnloads) {
    const velmora::testing::NullSinkOptions second{
        .name = "second", .rate = 44100, .channels = 2, .description = "Second test sink"};
    auto sinks = [&] {
        const auto listing = std::filesystem::temp_directory_path() / ("sinks-" + std::to_string(getpid()));
        EXPECT_EQ(
            velmora::testing::run_program({"pactl", "list", "sinks"}, {.stdout_path = listing.string()}), 0);
        std::ifstream in(listing);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(listing);
        return text;
    };
    const std::optional<std::uint32_t> module = server_->load_sink(second);
    ASSERT_TRUE(module);
    const std::string loaded = sinks();
    EXPECT_NE(loaded.find("Name: second"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("Second test sink"), std::string::npos);
    EXPECT_NE(loaded.find("44100Hz"), std::string::npos);
    ASSERT_TRUE(server_->unload_sink(*module));
    EXPECT_EQ(sinks().find("Name: second"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::support::audio
