// The backend over the real engine, playing to a PulseAudio null sink of the test's own: the
// phases it publishes, positions that rise while it plays, the output ring's peaks and what a
// recording of the sink's monitor holds; a built session with a synthesizer under the transport's
// commands and a mix written while it plays; live notes through the monitored track.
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
#include "engine/mix/mix.hpp"
#include "engine/testing/built_session.hpp"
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

// The stereo frames from the first one the sink sounded, a tenth of a second in, on.
std::vector<float> sounding(const std::vector<float>& captured) {
    std::size_t first = 0;
    while (2 * first + 1 < captured.size() &&
           std::max(std::fabs(captured[2 * first]), std::fabs(captured[2 * first + 1])) < 0.005f)
        ++first;
    first += 4800;
    if (2 * first >= captured.size()) return {};
    return {captured.begin() + static_cast<std::ptrdiff_t>(2 * first), captured.end()};
}

// The last `seconds` of stereo frames.
std::vector<float> last(const std::vector<float>& frames, double seconds) {
    const auto n = std::min(frames.size(), 2 * static_cast<std::size_t>(seconds * 48000));
    return {frames.end() - static_cast<std::ptrdiff_t>(n), frames.end()};
}

// The amplitude of a sine of `hz` in one side of stereo frames at 48 kHz, in the loudest tenth of
// a second: the sink's pace is irregular, and a gap in what it delivered only lowers a window.
double tone(const std::vector<float>& frames, std::size_t side, double hz) {
    constexpr std::size_t kWindow = 4800;
    double loudest = 0.0;
    for (std::size_t from = 0; 2 * (from + kWindow) <= frames.size(); from += kWindow / 2) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
            re += frames[2 * (from + i) + side] * std::cos(phase);
            im += frames[2 * (from + i) + side] * std::sin(phase);
        }
        loudest = std::max(loudest, 2.0 * std::hypot(re, im) / kWindow);
    }
    return loudest;
}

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
    std::vector<float> captured;
    std::vector<PlaybackState> playing;
    std::vector<EnginePhase> phases;
    {
        auto backend = KestrelBackend::spawn();
        StateLog log{backend->subscribe(), {}};
        captured = server_->record_while([&] {
            ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot}}));
            ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
            ASSERT_TRUE(log.until([](const PlaybackState& s) {
                return s.phase == EnginePhase::Playing && s.position > 2;
            })) << log.describe();
            std::this_thread::sleep_for(1s);
        });
        for (const auto& s : log.seen)
            if (s.phase == EnginePhase::Playing) playing.push_back(s);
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
    // What reached the sink: the two tones at their levels, each on its own side.
    const auto heard = sounding(captured);
    ASSERT_GT(heard.size(), 2 * 4800u) << captured.size() / 2 << " frames recorded";
    EXPECT_NEAR(tone(heard, 0, 440), kLeft, 0.05);
    EXPECT_NEAR(tone(heard, 1, 660), kRight, 0.03);
    // A gap in what the sink delivered spreads a little of each tone over the others.
    EXPECT_LT(tone(heard, 0, 660), 0.05);
    EXPECT_LT(tone(heard, 1, 440), 0.05);
}

using test::BuiltSession;
using test::kSendsText;
using test::kSynthFrom;
using test::kSynthHz;
using test::kSynthKey;

// The mix of a snapshot as it stands, one revision on, with track 1 at `track1_db`.
std::shared_ptr<const playback::MixSnapshot> mix_of(const playback::PlaybackSnapshot& s, float track1_db) {
    auto mix = std::make_shared<playback::MixSnapshot>();
    mix->session = s.session;
    mix->revision = s.revision + 1;
    mix->master_volume = s.master_volume;
    for (const auto& t : s.tracks) {
        playback::MixTrack values{t.id, t.automation, t.fold, t.volume_db, t.pan, t.muted, t.solo};
        if (t.id == 1) values.volume_db = values.fold.volume_db = track1_db;
        mix->tracks.push_back(std::move(values));
    }
    return mix;
}

TEST_F(NullSinkPlayback, ABuiltSessionPlaysUnderTheTransportsCommandsAndAMixIsHeardWithoutARebuild) {
    BuiltSession session;
    const auto snapshot = session.snapshot();
    const float master = std::pow(10.0f, -3.0f / 20.0f);
    const auto [cell_left, cell_right] = balance_cells(0.5f);
    const double a_left = 0.5 * master * cell_left;  // 440 Hz
    const double a_right = 0.5 * master * cell_right;
    const double b = 0.5 * std::pow(10.0, -9.0 / 20.0);  // 660 Hz on both sides
    // The loudest frame of the two lanes alone: their sum repeats every 1/220 s.
    double mix_peak = 0.0;
    for (int i = 0; i < 48000; ++i) {
        const double t = i / 48000.0;
        const double x = std::sin(2 * std::numbers::pi * 440 * t);
        const double y = std::sin(2 * std::numbers::pi * 660 * t);
        mix_peak = std::max({mix_peak, std::fabs(a_left * x + b * y), std::fabs(a_right * x + b * y)});
    }

    auto backend = KestrelBackend::spawn();
    StateLog log{backend->subscribe(), {}};
    float peak = 0.0f;
    const auto playing_from = [](std::uint64_t at) {
        return [at](const PlaybackState& s) { return s.phase == EnginePhase::Playing && s.position >= at; };
    };
    const std::vector<float> first = server_->record_while([&] {
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot}}));
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
        ASSERT_TRUE(log.until(playing_from(24000))) << log.describe();
        std::this_thread::sleep_for(1s);
        std::vector<float> peaks(8192);
        const std::size_t n = backend->monitor()->drain(peaks);
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(peaks[i]));
    });
    const auto phases = log.phases();
    ASSERT_GE(phases.size(), 3u) << log.describe();
    EXPECT_EQ(phases[0], EnginePhase::Building);
    EXPECT_EQ(phases[1], EnginePhase::Ready);
    EXPECT_EQ(phases[2], EnginePhase::Playing);
    const auto ready = std::ranges::find(log.seen, EnginePhase::Ready, &PlaybackState::phase);
    ASSERT_NE(ready, log.seen.end());
    EXPECT_EQ(*ready->diagnostics, std::vector<std::string>{kSendsText});
    EXPECT_EQ(log.seen.back().diagnostics, ready->diagnostics);
    EXPECT_NEAR(peak, mix_peak, 0.02);

    auto heard = sounding(first);
    ASSERT_GT(heard.size(), 2 * 9600u) << first.size() / 2 << " frames recorded";
    EXPECT_NEAR(tone(heard, 0, 440), a_left, 0.04);
    EXPECT_NEAR(tone(heard, 1, 440), a_right, 0.04);
    EXPECT_NEAR(tone(heard, 0, 660), b, 0.03);
    EXPECT_NEAR(tone(heard, 1, 660), b, 0.03);
    EXPECT_LT(tone(heard, 0, kSynthHz), 0.03) << "the synthesizer's note comes later";

    // Track 1 turned down while playing: written in place, so no new build, and gone from the sink
    // once the audio rendered ahead of the mix has played.
    const auto mix = mix_of(*snapshot, -90.0f);
    const std::vector<float> mixed = server_->record_while([&] {
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Mix{mix}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) {
            return s.phase == EnginePhase::Playing && s.revision == 2;
        })) << log.describe();
        std::this_thread::sleep_for(2500ms);
    });
    heard = last(mixed, 0.5);
    EXPECT_LT(tone(heard, 0, 440), 0.03);
    EXPECT_LT(tone(heard, 1, 440), 0.03);
    EXPECT_NEAR(tone(heard, 0, 660), b, 0.03);

    // Locate into the synthesizer's note.
    const std::uint64_t target = kSynthFrom + 48000;
    const std::vector<float> located = server_->record_while([&] {
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Locate{target}}));
        ASSERT_TRUE(log.until(playing_from(target))) << log.describe();
        EXPECT_LT(log.seen.back().position, target + 3 * 48000);
        std::this_thread::sleep_for(1500ms);
    });
    heard = last(located, 0.5);
    // The held note ends two seconds into the clip, so its loudest stretch lies earlier than the
    // last half second: it is looked for in the whole recording, at the level of a sine at
    // velocity 100 through the master, once on each side.
    const double synth = master * 100.0 / 127.0 * 0.25;
    EXPECT_NEAR(tone(located, 0, kSynthHz), synth, 0.02);
    EXPECT_NEAR(tone(located, 1, kSynthHz), synth, 0.02);
    EXPECT_NEAR(tone(heard, 1, 660), b, 0.03);
    EXPECT_LT(tone(heard, 0, 440), 0.03) << "the mix outlives the locate";

    // Paused: the position holds and the sink falls silent.
    std::size_t paused_from = 0;
    const std::vector<float> paused = server_->record_while([&] {
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Pause{}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }));
        paused_from = log.seen.size() - 1;
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }));
    });
    EXPECT_GE(log.seen[paused_from].position, target);
    EXPECT_EQ(log.seen.back().position, log.seen[paused_from].position);
    EXPECT_LT(velmora::testing::channel_rms(last(paused, 0.4), 2, 0), 0.001);
    EXPECT_LT(velmora::testing::channel_rms(last(paused, 0.4), 2, 1), 0.001);

    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Stop{}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Stopped; }));
    EXPECT_EQ(std::ranges::count(log.seen, EnginePhase::Building, &PlaybackState::phase), 1)
        << "nothing was rebuilt: " << log.describe();

    // Shutdown ends the worker: the offline state last, then sends are refused.
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Shutdown{}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Offline; }));
    EXPECT_EQ(backend->latest().phase, EnginePhase::Offline);
    std::expected<void, std::string> refused;
    for (int i = 0; i < 200 && (refused = backend->send(PlaybackCommand{PlaybackCommand::Play{}})); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(refused, std::unexpected(std::string("Kestrel engine worker is offline")));
}

TEST_F(NullSinkPlayback, LiveNotesOfTheMonitoredSynthesizerAreHeard) {
    BuiltSession session;
    auto backend = KestrelBackend::spawn();
    StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{session.snapshot()}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Monitoring{TrackId{3}}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }))
        << log.describe();
    const auto live = [](live::LiveEvent event) {
        return PlaybackCommand{PlaybackCommand::Live{std::move(event)}};
    };
    const std::vector<float> captured = server_->record_while([&] {
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(backend->send(live(live::LiveEvent{
            live::LiveNoteOn{VoiceId(0), Level::from_midi(100), kSynthKey, Pitch{kSynthKey, 0}, 1}})));
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(backend->send(live(live::LiveEvent{live::LiveNoteOff{Level(0), kSynthKey, 1}})));
        std::this_thread::sleep_for(500ms);
    });
    const auto heard = sounding(captured);
    ASSERT_GT(heard.size(), 2 * 9600u)
        << "the sink stayed silent; " << captured.size() / 2 << " frames recorded";
    const std::vector<float> note(heard.begin(), heard.begin() + 2 * 9600);
    EXPECT_GT(tone(note, 0, kSynthHz), 0.1);
    EXPECT_LT(tone(note, 0, 440), 0.03) << "the arrangement stays paused";
}

}  // namespace
}  // namespace velmora::engine
