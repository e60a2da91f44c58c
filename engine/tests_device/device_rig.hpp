// What the device tests that play through the engine share: one PulseAudio server with a null
// sink, started once for the process and kept until it ends (the engine's output stream stays
// open on the server it first played to, where a later server would hear nothing), whose sink's
// monitor is the default source; a WAV of two tones and a snapshot that plays it; a session built
// as the workstation builds one; a reader of the backend's published states; what a recording of
// the sink holds; and the check that two takes recorded from the monitor hold given tones.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_folder.hpp"
#include "engine/testing/built_session.hpp"
#include "gui/core/channel.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/playback.hpp"

namespace velmora::testing {
class NullSinkServer;
}

namespace velmora::engine::device_test {

// The process's server, or why the tests skip.
struct PlaybackSink {
    velmora::testing::NullSinkServer* server = nullptr;
    std::optional<std::string> skip_reason;
};
const PlaybackSink& playback_sink();

// A test on the process's server; it skips, saying why, where the server does not run.
class PlaybackSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto& sink = playback_sink(); sink.skip_reason) GTEST_SKIP() << *sink.skip_reason;
    }
    static const velmora::testing::NullSinkServer& sink() { return *playback_sink().server; }
};

// Ten seconds of 440 Hz at 0.5 on the left and 660 Hz at 0.25 on the right, at 48 kHz.
inline constexpr std::uint64_t kToneFrames = 10 * 48000;
inline constexpr double kToneLeft = 0.5;
inline constexpr double kToneRight = 0.25;

// Writes the tones as a 32-bit float WAV; false on failure.
bool write_tones(const std::filesystem::path& path);

// One track playing the tones file (asset 1) from 0, at revision 1.
std::shared_ptr<playback::PlaybackSnapshot> tones_snapshot(const std::filesystem::path& path);

// The built session (engine/testing) and what its two lanes sound at the output before the
// synthesizer's note: 440 Hz on each side after the pan and master, 660 Hz on both at -9 dB.
using test::BuiltSession;
using test::kSessionFrames;
using test::kSynthFrom;
using test::kSynthHz;
using test::kSynthKey;

struct Tone;
std::vector<Tone> lane_tones();

// Reads states until one matches, keeping what it read.
struct StateLog {
    gui::Receiver<playback::PlaybackState> receiver;
    std::vector<playback::PlaybackState> seen;

    // False when none matched within 20 s.
    bool until(const std::function<bool(const playback::PlaybackState&)>& match);
    // Each state read as phase@position and its error, for a failure message.
    std::string describe() const;
    // The phases read, repeats folded.
    std::vector<playback::EnginePhase> phases() const;
};

// The stereo frames from the first one the sink sounded, a tenth of a second in, on.
std::vector<float> sounding(const std::vector<float>& captured);

// The last `seconds` of stereo frames.
std::vector<float> last(const std::vector<float>& frames, double seconds);

// The amplitude of a sine of `hz` in one side of stereo frames at 48 kHz, in the loudest tenth of
// a second: the sink's pace is irregular, and a gap in what it delivered only lowers a window.
double tone(const std::vector<float>& frames, std::size_t side, double hz);
// A line for a failure's message: the capture's length, and each tenth of a second that sounded,
// with its time, its peak and the levels of the given tones on the left side.
std::string describe_capture(const std::vector<float>& frames, const std::vector<double>& hz);

// One sine a recording should hold: its side (0 left, 1 right), frequency and amplitude.
struct Tone {
    std::size_t side = 0;
    double hz = 0.0;
    double amplitude = 0.0;
};

// Records a 16-bit and a 32-bit float take of the default source's first two channels into
// `folder` for `length`, then checks that both finish at 48 kHz with their final files and no
// part files, that levels arrived while recording, and that each take holds every tone at its
// amplitude within 1 dB.
void expect_takes_hold_tones(const std::filesystem::path& folder, std::chrono::milliseconds length,
                             const std::vector<Tone>& tones);

}  // namespace velmora::engine::device_test
