// The backend over the real engine, playing to a PulseAudio null sink of the test's own: the
// phases it publishes, positions that rise while it plays and the output ring's peaks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;

const velmora::testing::NullSinkOptions k_sink{
    .name = "velmora_playback", .rate = 48000, .channels = 2, .description = "Velmora playback sink"};

constexpr std::uint64_t kFrames = 10 * 48000;
constexpr double kLeft = 0.5;
constexpr double kRight = 0.25;

// Ten seconds of 440 Hz at 0.5 left and 660 Hz at 0.25 right, as a float WAV.
bool write_tones(const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> frames(2 * kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        frames[2 * i] = static_cast<float>(kLeft * std::sin(2 * std::numbers::pi * 440 * t));
        frames[2 * i + 1] = static_cast<float>(kRight * std::sin(2 * std::numbers::pi * 660 * t));
    }
    const bool written = sf_writef_float(file, frames.data(), kFrames) == static_cast<sf_count_t>(kFrames);
    return sf_close(file) == 0 && written;
}

// Reads states until one matches, keeping what it read.
struct StateLog {
    gui::Receiver<PlaybackState> receiver;
    std::vector<PlaybackState> seen;

    bool until(const std::function<bool(const PlaybackState&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto next = receiver.recv_until(deadline);
            if (!next) return false;
            seen.push_back(*next);
            if (match(*next)) return true;
        }
    }
    // Each state read as phase@position and its error, for a failure message.
    std::string describe() const {
        std::string out;
        for (const auto& s : seen)
            out += std::to_string(static_cast<int>(s.phase)) + "@" + std::to_string(s.position) + " " +
                   s.error.value_or("") + "; ";
        return out;
    }
    std::vector<EnginePhase> phases() const {
        std::vector<EnginePhase> out;
        for (const auto& s : seen)
            if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
        return out;
    }
};

class NullSinkPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = velmora::testing::NullSinkServer::start(k_sink);
        if (!started) {
            skip_reason_ = started.error();
            return;
        }
        server_ = started->release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (skip_reason_) GTEST_SKIP() << *skip_reason_;
    }

    static inline velmora::testing::NullSinkServer* server_ = nullptr;
    static inline std::optional<std::string> skip_reason_;
};

TEST_F(NullSinkPlayback, ASnapshotPlaysToTheSinkAndMetersTheOutput) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "tones.wav";
    ASSERT_TRUE(write_tones(path));
    auto snapshot = std::make_shared<playback::PlaybackSnapshot>(
        test::snapshot_of({test::track(1, {test::media_clip(10, 1, 0, kFrames)})}));
    snapshot->revision = 1;
    snapshot->length = kFrames;
    snapshot->assets[1] = AssetRecord{path.string(), AssetState::Online};

    float peak = 0.0f;
    std::vector<PlaybackState> playing;
    std::vector<EnginePhase> phases;
    {
        auto backend = KestrelBackend::spawn();
        StateLog log{backend->subscribe(), {}};
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot}}));
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) {
            return s.phase == EnginePhase::Playing && s.position > 2;
        })) << log.describe();
        for (const auto& s : log.seen)
            if (s.phase == EnginePhase::Playing) playing.push_back(s);
        std::this_thread::sleep_for(1s);
        std::vector<float> peaks(8192);
        const std::size_t n = backend->monitor()->drain(peaks);
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(peaks[i]));

        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Stop{}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Stopped; }));
        phases = log.phases();
    }

    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases[0], EnginePhase::Building);
    EXPECT_EQ(phases[1], EnginePhase::Ready);
    EXPECT_NE(std::ranges::find(phases, EnginePhase::Playing), phases.end());
    EXPECT_EQ(phases.back(), EnginePhase::Stopped);
    ASSERT_GE(playing.size(), 2u);
    EXPECT_GT(playing.back().position, playing.front().position);
    EXPECT_TRUE(std::ranges::is_sorted(playing, {}, &PlaybackState::position));
    EXPECT_NEAR(peak, kLeft, 0.01);
}

}  // namespace
}  // namespace velmora::engine
