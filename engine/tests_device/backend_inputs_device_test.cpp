// The backend's inputs through real devices: a note played on a MIDI source passes the live-event
// processor and the monitor worker and sounds, transposed, at the null sink; takes recorded from
// the sink's monitor while the backend plays a session hold the session's tones.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/system_fixtures/null_sink.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/backend.hpp"
#include "engine/midi/alsa_midi_platform.hpp"
#include "engine/midi/midi_device_input.hpp"
#include "engine/midi/testing/alsa_test_source.hpp"
#include "engine/midi/testing/fake_midi_platform.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "engine/tests_device/device_rig.hpp"
#include "model/playback/snapshot.hpp"
#include "model/transport/transport.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;

class BackendInputs : public device_test::PlaybackSinkTest {};

// The power of one frequency in the left channel of interleaved stereo at 48 kHz, per frame.
double tone_power(std::span<const float> interleaved, double frequency) {
    const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
    double s1 = 0.0;
    double s2 = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < interleaved.size(); i += 2, ++n) {
        const double s0 = interleaved[i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (n == 0) return 0.0;
    return (s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) /
           (static_cast<double>(n) * static_cast<double>(n));
}

// Where a stereo capture sounds: its first and last 10 ms windows whose level passes -40 dB,
// as frame indices (first, end); none when it is silent throughout.
std::optional<std::pair<std::size_t, std::size_t>> sounding(const std::vector<float>& interleaved) {
    constexpr std::size_t kWindow = 480;
    std::optional<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t f = 0; (f + kWindow) * 2 <= interleaved.size(); f += kWindow) {
        const std::vector<float> window(interleaved.begin() + static_cast<std::ptrdiff_t>(2 * f),
                                        interleaved.begin() + static_cast<std::ptrdiff_t>(2 * (f + kWindow)));
        if (velmora::testing::channel_rms(window, 2, 0) < 0.01) continue;
        if (!out) out.emplace(f, f + kWindow);
        out->second = f + kWindow;
    }
    return out;
}

// A backend whose monitor plays track 1, a sine synthesizer with a 10 ms release, and a MIDI input
// on `platform` whose monitored chain transposes by +12.
struct LiveRig {
    std::shared_ptr<KestrelBackend> backend = KestrelBackend::spawn();
    std::shared_ptr<MidiDeviceInput> input;

    explicit LiveRig(std::shared_ptr<MidiPlatform> platform) {
        auto synth_track = test::track(1);
        synth_track.input_domain = devices::Domain::Events;
        synth_track.has_devices = true;
        synth_track.devices = {test::device(
            2, playback::PlaybackDeviceKind{playback::SynthSettings::make(0, 4, {1.0, 0.0, 0.0})},
            devices::Domain::Events, devices::Domain::Audio)};
        auto snapshot = std::make_shared<playback::PlaybackSnapshot>(test::snapshot_of({synth_track}));
        snapshot->revision = 1;
        EXPECT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot}}));
        EXPECT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Monitoring{TrackId{1}}}));

        input = MidiDeviceInput::spawn({}, backend, {std::move(platform), std::chrono::hours(24)});
        LiveMonitorPlan plan;
        plan.processors = {effects::NativeEventProcessor{effects::Transposer{12, effects::Scale::Chromatic}}};
        static_cast<live::EventInput&>(*input).set_monitoring(live::LiveMonitoringPlan{plan});
        // Time for the monitor graph to be realized and its player to start.
        std::this_thread::sleep_for(1s);
    }
};

// Plays key 57 (220 Hz) through the rig for two seconds while the sink's monitor is recorded.
// The sink sounds 440 Hz and not 220 Hz for at least one of those seconds (the null sink's pace
// varies), and has been silent for a quarter of a second when the recording ends, three seconds
// after the note-off.
void expect_transposed_note(const velmora::testing::NullSinkServer& server,
                            const std::function<void()>& note_on, const std::function<void()>& note_off) {
    const auto captured = server.record_while([&] {
        std::this_thread::sleep_for(500ms);  // the recorder connects
        note_on();
        std::this_thread::sleep_for(2s);
        note_off();
        std::this_thread::sleep_for(3s);
    });
    const auto heard = sounding(captured);
    ASSERT_TRUE(heard) << "the sink stayed silent";
    const auto [first, end] = *heard;
    EXPECT_GE(end - first, 48000u) << "the note ended before its note-off";
    EXPECT_LE(end + 12000, captured.size() / 2) << "the note still sounds after its note-off";
    const std::span<const float> note(captured.data() + 2 * first, 2 * (end - first));
    EXPECT_GT(tone_power(note, 440.0), 100.0 * tone_power(note, 220.0));
}

TEST_F(BackendInputs, ANoteFromAMidiSourceSoundsTransposedAtTheSinkUntilItsNoteOff) {
    auto platform = std::make_shared<testing::FakeMidiPlatform>();
    const auto keys = platform->add_source("Keys");
    LiveRig rig(platform);
    expect_transposed_note(
        sink(),
        [&] {
            platform->play(keys, {0x90, 57, 127});
        },
        [&] {
            platform->play(keys, {0x80, 57, 0});
        });
}

TEST_F(BackendInputs, ANoteFromASequencerPortSoundsTransposedAtTheSinkUntilItsNoteOff) {
    if (!testing::sequencer_opens()) GTEST_SKIP() << kNoAlsaSequencer;
    testing::AlsaTestSource source;
    ASSERT_TRUE(source.open());
    const int port = source.add_port("velmora test keys");
    ASSERT_GE(port, 0);
    LiveRig rig(alsa_midi_platform());
    expect_transposed_note(
        sink(),
        [&] {
            source.send(port,
                        [](snd_seq_event_t& e) { testing::fill_note(e, SND_SEQ_EVENT_NOTEON, 0, 57, 127); });
        },
        [&] {
            source.send(port,
                        [](snd_seq_event_t& e) { testing::fill_note(e, SND_SEQ_EVENT_NOTEOFF, 0, 57, 0); });
        });
}

TEST_F(BackendInputs, TakesFromTheMonitorHoldTheSessionTheBackendPlays) {
    velmora::testing::TempFolder dir;
    const auto path = dir.path() / "tones.wav";
    ASSERT_TRUE(device_test::write_tones(path));
    auto backend = KestrelBackend::spawn();
    device_test::StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{device_test::tones_snapshot(path)}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) {
        return s.phase == EnginePhase::Playing && s.position > 2;
    })) << log.describe();
    std::this_thread::sleep_for(300ms);

    device_test::expect_takes_hold_tones(dir.path() / "takes", 1500ms, device_test::kToneLeft,
                                         device_test::kToneRight);
    EXPECT_EQ(backend->latest().phase, EnginePhase::Playing) << "the session played throughout";
}

}  // namespace
}  // namespace velmora::engine
