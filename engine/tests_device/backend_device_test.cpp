// The backend over the real engine, playing to the device tests' PulseAudio null sink: the
// phases it publishes, positions that rise while it plays and the output ring's peaks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "engine/tests_device/device_rig.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;

using device_test::kToneLeft;
using device_test::StateLog;

class NullSinkPlayback : public device_test::PlaybackSinkTest {};

TEST_F(NullSinkPlayback, ASnapshotPlaysToTheSinkAndMetersTheOutput) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "tones.wav";
    ASSERT_TRUE(device_test::write_tones(path));
    const auto snapshot = device_test::tones_snapshot(path);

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
    EXPECT_NEAR(peak, kToneLeft, 0.01);
}

}  // namespace
}  // namespace velmora::engine
