// The backend's inputs through real devices: a note played on a MIDI source passes the live-event
// processor and the monitor worker and sounds, transposed by the monitored synthesizer track's
// chain, at the null sink until its note-off; takes recorded from the sink's monitor while the
// backend plays the built session hold the session's tones at their levels.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
#include "engine/tests_device/device_rig.hpp"
#include "model/transport/transport.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using device_test::kSynthHz;
using device_test::kSynthKey;
using device_test::tone;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;

class BackendInputs : public device_test::PlaybackSinkTest {};

// Where a stereo capture sounds: the start of its first and the end of its last 10 ms window
// whose level passes -40 dB, in frames; none when it is silent throughout.
std::optional<std::pair<std::size_t, std::size_t>> sounding_span(const std::vector<float>& interleaved) {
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

// The backend with the built session, its synthesizer track (3) monitored, the arrangement not
// playing; and a MIDI input on `platform` whose monitored chain transposes by +12.
struct LiveRig {
    device_test::BuiltSession session;
    std::shared_ptr<KestrelBackend> backend = KestrelBackend::spawn();
    std::shared_ptr<MidiDeviceInput> input;

    explicit LiveRig(std::shared_ptr<MidiPlatform> platform) {
        device_test::StateLog log{backend->subscribe(), {}};
        EXPECT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{session.snapshot()}}));
        EXPECT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Monitoring{TrackId{3}}}));
        EXPECT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }))
            << log.describe();

        input = MidiDeviceInput::spawn({}, backend, {std::move(platform), std::chrono::hours(24)});
        LiveMonitorPlan plan;
        plan.processors = {effects::NativeEventProcessor{effects::Transposer{12, effects::Scale::Chromatic}}};
        static_cast<live::EventInput&>(*input).set_monitoring(live::LiveMonitoringPlan{plan});
    }
};

// Plays the key an octave below the synthesizer's note for two seconds while the sink's monitor
// is recorded. The sink sounds the note an octave up, not the key played, for at least one of
// those seconds (the null sink's pace varies), and has been silent for a quarter of a second when
// the recording ends, three seconds after the note-off.
void expect_transposed_note(const velmora::testing::NullSinkServer& server,
                            const std::function<void(bool on)>& play) {
    const auto captured = server.record_while([&] {
        play(true);
        std::this_thread::sleep_for(2s);
        play(false);
        std::this_thread::sleep_for(3s);
    });
    const auto heard = sounding_span(captured);
    ASSERT_TRUE(heard) << "the sink stayed silent; " << captured.size() / 2 << " frames recorded";
    const auto [first, end] = *heard;
    EXPECT_GE(end - first, 48000u) << "the note ended before its note-off";
    EXPECT_LE(end + 12000, captured.size() / 2) << "the note still sounds after its note-off";
    const std::vector<float> note(captured.begin() + static_cast<std::ptrdiff_t>(2 * first),
                                  captured.begin() + static_cast<std::ptrdiff_t>(2 * end));
    EXPECT_GT(tone(note, 0, kSynthHz), 0.1);
    EXPECT_LT(tone(note, 0, kSynthHz / 2), 0.03) << "the key played sounds untransposed";
}

constexpr std::uint8_t kPlayedKey = kSynthKey - 12;

TEST_F(BackendInputs, ANoteFromAMidiSourceSoundsTransposedAtTheSinkUntilItsNoteOff) {
    auto platform = std::make_shared<testing::FakeMidiPlatform>();
    const auto keys = platform->add_source("Keys");
    LiveRig rig(platform);
    expect_transposed_note(sink(), [&](bool on) {
        platform->play(keys, {static_cast<std::uint8_t>(on ? 0x90 : 0x80), kPlayedKey,
                              static_cast<std::uint8_t>(on ? 100 : 0)});
    });
}

TEST_F(BackendInputs, ANoteFromASequencerPortSoundsTransposedAtTheSinkUntilItsNoteOff) {
    if (!testing::sequencer_opens()) GTEST_SKIP() << kNoAlsaSequencer;
    testing::AlsaTestSource source;
    ASSERT_TRUE(source.open());
    const int port = source.add_port("velmora test keys");
    ASSERT_GE(port, 0);
    LiveRig rig(alsa_midi_platform());
    expect_transposed_note(sink(), [&](bool on) {
        source.send(port, [on](snd_seq_event_t& e) {
            testing::fill_note(e, on ? SND_SEQ_EVENT_NOTEON : SND_SEQ_EVENT_NOTEOFF, 0, kPlayedKey,
                               on ? 100 : 0);
        });
    });
}

TEST_F(BackendInputs, TakesFromTheMonitorHoldTheBuiltSessionTheBackendPlays) {
    device_test::BuiltSession session;
    velmora::testing::TempFolder dir;
    auto backend = KestrelBackend::spawn();
    device_test::StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{session.snapshot()}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) {
        return s.phase == EnginePhase::Playing && s.position >= 24000;
    })) << log.describe();

    // Recorded well before the synthesizer's note at six seconds. The position is read as the takes
    // start: writing them out may take long on a loaded machine while the session plays on.
    ASSERT_LT(backend->latest().position + 3 * 48000, device_test::kSynthFrom);
    device_test::expect_takes_hold_tones(dir.path() / "takes", 1500ms, device_test::lane_tones());
    EXPECT_EQ(backend->latest().phase, EnginePhase::Playing) << "the session played throughout";
}

}  // namespace
}  // namespace velmora::engine
