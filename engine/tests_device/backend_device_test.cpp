// The backend over the real engine, playing to the device tests' PulseAudio null sink: the
// phases it publishes, positions that rise while it plays, the output ring's peaks and what a
// recording of the sink's monitor holds; a built session with a synthesizer under the transport's
// commands and a mix written while it plays; live notes through the monitored track.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "engine/mix/mix.hpp"
#include "engine/tests_device/device_rig.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;

using device_test::BuiltSession;
using device_test::describe_capture;
using device_test::kSynthFrom;
using device_test::kSynthHz;
using device_test::kSynthKey;
using device_test::kToneLeft;
using device_test::kToneRight;
using device_test::last;
using device_test::sounding;
using device_test::StateLog;
using device_test::tone;

class NullSinkPlayback : public device_test::PlaybackSinkTest {};

TEST_F(NullSinkPlayback, ASnapshotPlaysToTheSinkAndMetersTheOutput) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "tones.wav";
    ASSERT_TRUE(device_test::write_tones(path));
    const auto snapshot = device_test::tones_snapshot(path);

    float peak = 0.0f;
    std::vector<float> captured;
    std::vector<PlaybackState> playing;
    std::vector<EnginePhase> phases;
    {
        auto backend = KestrelBackend::spawn();
        StateLog log{backend->subscribe(), {}};
        captured = sink().record_while([&] {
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

        // What the engine realized, drawn and written out while it plays.
        const auto drawing = dir.path() / "graph.dot";
        ASSERT_TRUE(backend->dump_graph(drawing.string()));
        EXPECT_EQ(velmora::testing::read_text(drawing).rfind("digraph", 0), 0u);
        const auto document = dir.path() / "timeline.json";
        ASSERT_TRUE(backend->dump_timeline_document(document.string()));
        EXPECT_NE(velmora::testing::read_text(document).find("tones.wav"), std::string::npos);
        EXPECT_FALSE(backend->dump_graph((dir.path() / "missing" / "graph.dot").string()));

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
    // What reached the sink: the two tones at their levels, each on its own side.
    const auto heard = sounding(captured);
    ASSERT_GT(heard.size(), 2 * 4800u) << captured.size() / 2 << " frames recorded";
    EXPECT_NEAR(tone(heard, 0, 440), kToneLeft, 0.05);
    EXPECT_NEAR(tone(heard, 1, 660), kToneRight, 0.03);
    // A gap in what the sink delivered spreads a little of each tone over the others.
    EXPECT_LT(tone(heard, 0, 660), 0.05);
    EXPECT_LT(tone(heard, 1, 440), 0.05);
}

using test::kSendsText;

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
    const std::vector<float> first = sink().record_while([&] {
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
    // once the audio rendered ahead of the mix has played. The sink is recorded a second at a time
    // until its last half second holds no 440 Hz, for at most ten seconds: a loaded machine plays
    // what was rendered ahead later.
    const auto mix = mix_of(*snapshot, -90.0f);
    std::vector<float> mixed = sink().record_while([&] {
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Mix{mix}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) {
            return s.phase == EnginePhase::Playing && s.revision == 2;
        })) << log.describe();
        std::this_thread::sleep_for(1s);
    });
    const auto still_heard = [](const std::vector<float>& frames) {
        const auto end = last(frames, 0.5);
        return tone(end, 0, 440) >= 0.03 || tone(end, 1, 440) >= 0.03;
    };
    for (int more = 0; more < 9 && still_heard(mixed); ++more)
        mixed = sink().record_while([] { std::this_thread::sleep_for(1s); });
    heard = last(mixed, 0.5);
    EXPECT_LT(tone(heard, 0, 440), 0.03);
    EXPECT_LT(tone(heard, 1, 440), 0.03);
    EXPECT_NEAR(tone(heard, 0, 660), b, 0.03);

    // Locate into the synthesizer's note.
    const std::uint64_t target = kSynthFrom + 48000;
    const std::vector<float> located = sink().record_while([&] {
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

    // Paused: the position holds and the sink falls silent (recorded a second at a time until its
    // end is, for at most ten seconds, as the mix above).
    std::size_t paused_from = 0;
    std::vector<float> paused = sink().record_while([&] {
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Pause{}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }));
        paused_from = log.seen.size() - 1;
        std::this_thread::sleep_for(1s);
    });
    const auto sounding_end = [](const std::vector<float>& frames) {
        return velmora::testing::channel_rms(last(frames, 0.4), 2, 0) >= 0.001 ||
               velmora::testing::channel_rms(last(frames, 0.4), 2, 1) >= 0.001;
    };
    for (int more = 0; more < 9 && sounding_end(paused); ++more)
        paused = sink().record_while([] { std::this_thread::sleep_for(1s); });
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }));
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
    const std::vector<float> captured = sink().record_while([&] {
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(backend->send(live(live::LiveEvent{
            live::LiveNoteOn{VoiceId(0), Level::from_midi(100), kSynthKey, Pitch{kSynthKey, 0}, 1}})));
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(backend->send(live(live::LiveEvent{live::LiveNoteOff{Level(0), kSynthKey, 1}})));
        // Without the workstation's audio defaults the player renders about a second ahead of
        // the sink, so a note reaches the capture that much after it was sent: keep recording
        // long enough for the whole note to arrive, on a loaded machine too.
        std::this_thread::sleep_for(2000ms);
    });
    const auto heard = sounding(captured);
    ASSERT_GT(heard.size(), 2 * 9600u)
        << "the sink stayed silent; " << captured.size() / 2 << " frames recorded";
    // The note's first second: a loaded machine can leave gaps in what the sink delivers, and
    // the loudest tenth of a second between them carries the note's level.
    const std::size_t note_samples = std::min<std::size_t>(heard.size(), 2 * 48000);
    const std::vector<float> note(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(note_samples));
    EXPECT_GT(tone(note, 0, kSynthHz), 0.1) << describe_capture(captured, {kSynthHz, 440});
    EXPECT_LT(tone(note, 0, 440), 0.03)
        << "the arrangement stays paused; " << describe_capture(captured, {kSynthHz, 440});
}

}  // namespace
}  // namespace velmora::engine
