// The desktop player's audio device path: the drain against a scripted device (whole chunks while
// prebuffering, a short write stashed and written first after the start, give-backs as the device
// takes frames, coalesced pipeline signals, continuous feed), the ring mirror, and live runs whose
// device is a bus of an output mixer on the test backend: the audio reaches the mixer's output
// bit-exact, a device that will not open is warned about, and a stalled stream cannot hold the
// play-out wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/desktop_player_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel::desktop_player {
namespace desktop_player_device_test {
namespace {

using namespace std::chrono_literals;
using support::audio::AudioDevice;

// A device whose ring room and acceptance the test scripts; it records what it was given.
struct ScriptedDevice final : AudioDevice {
    struct Script {
        std::uint64_t writable = 1u << 20;
        std::uint64_t accept = 1u << 20;  // bytes taken per write at most
        std::vector<std::uint8_t> written;
        std::vector<bool> feed_calls;
        std::int64_t position = 0;
    };
    std::shared_ptr<Script> script;
    explicit ScriptedDevice(std::shared_ptr<Script> s) : script(std::move(s)) {}

    KestrelResult<void> open(std::uint64_t, std::uint64_t, AudioSampleFormat) override { return {}; }
    KestrelResult<std::size_t> write(std::span<const std::byte> bytes) override {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), script->accept));
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        script->written.insert(script->written.end(), data, data + n);
        script->writable -= std::min<std::uint64_t>(script->writable, n);
        return n;
    }
    std::uint64_t writable_bytes() const override { return script->writable; }
    KestrelResult<void> flush() override { return {}; }
    KestrelResult<void> start() override { return {}; }
    KestrelResult<void> pause() override { return {}; }
    KestrelResult<void> stop() override { return {}; }
    KestrelResult<Timestamp> position() const override {
        return Timestamp{static_cast<double>(script->position), kRate};
    }
    KestrelResult<Timestamp> latency() const override { return Timestamp{0, kRate}; }
    KestrelResult<Timestamp> tick_clock() override { return Timestamp{0, kRate}; }
    void set_continuous_feed(bool on) override { script->feed_calls.push_back(on); }
};

// A mono F32 chunk whose sample i holds start + i.
ReadyAudio ramp(std::int64_t start, std::uint64_t frames) {
    std::vector<float> samples(frames);
    for (std::uint64_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(start + static_cast<std::int64_t>(i));
    ReadyAudio chunk{start, frames, std::vector<std::uint8_t>(frames * sizeof(float))};
    std::memcpy(chunk.bytes.data(), samples.data(), chunk.bytes.size());
    return chunk;
}

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

std::vector<float> ramp_values(std::int64_t from, std::int64_t to) {
    std::vector<float> out;
    for (std::int64_t v = from; v < to; ++v) out.push_back(static_cast<float>(v));
    return out;
}

struct DeviceDrain {
    std::shared_ptr<ScriptedDevice::Script> script = std::make_shared<ScriptedDevice::Script>();
    AudioDrain drain;
    DeviceDrain() {
        drain.channels = 1;
        drain.sample_rate = 48000;
        drain.bytes_per_frame = 4;
        drain.buffered = std::make_shared<std::atomic<std::uint64_t>>(0);
        drain.pipeline_wake = Semaphore::new_shared(0, 1u << 20);
        drain.device = std::make_shared<LockedAudioDevice>(std::make_unique<ScriptedDevice>(script));
        drain.signal_threshold = 100;
    }
    // Pipeline signals taken since the last call.
    int signals() {
        int n = 0;
        while (drain.pipeline_wake->try_wait()) ++n;
        return n;
    }
};

TEST(DesktopDeviceDrain, PrebufferingWritesOnlyChunksTheRingTakesWhole) {
    DeviceDrain d;
    d.script->writable = 100 * 4;
    d.drain.buffered->store(120);
    d.drain.receive(ramp(0, 60));
    d.drain.receive(ramp(60, 60));
    d.drain.drain();
    // The second chunk would not fit whole: it waits, and only the first chunk's frames came back.
    EXPECT_EQ(floats(d.script->written), ramp_values(0, 60));
    EXPECT_EQ(d.drain.pending.size(), 1u);
    EXPECT_EQ(d.drain.buffered->load(), 60u);
    EXPECT_EQ(d.drain.bytes_written, 240u);
    EXPECT_EQ(d.drain.cursor, 60);
}

TEST(DesktopDeviceDrain, AShortPrebufferWriteIsStashedAndWrittenFirstAfterTheStart) {
    DeviceDrain d;
    d.script->accept = 30 * 4;  // promises room, takes less
    d.drain.buffered->store(120);
    d.drain.receive(ramp(0, 60));
    d.drain.receive(ramp(60, 60));
    {
        velmora::log::Capture capture("warn");
        d.drain.drain();
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(
            messages[0],
            "Prebuffer short write despite capacity check: writable_bytes() promised >= 240 bytes, "
            "device.write() accepted 120/240. Stashing tail in pending_audio_write and breaking the drain "
            "loop; the post-start path will flush it.");
    }
    ASSERT_TRUE(d.drain.pending_write.has_value());
    EXPECT_EQ(d.drain.pending_write_position, 30);
    EXPECT_EQ(d.drain.buffered->load(), 90u);
    // Before the start the stash blocks the drain.
    d.drain.drain();
    EXPECT_EQ(d.script->written.size(), 120u);

    d.drain.device_started = true;
    d.script->accept = 1u << 20;
    d.drain.drain();
    EXPECT_EQ(floats(d.script->written), ramp_values(0, 120));
    EXPECT_FALSE(d.drain.pending_write.has_value());
    EXPECT_EQ(d.drain.buffered->load(), 0u);
}

TEST(DesktopDeviceDrain, AfterTheStartTakenFramesComeBackAndThePipelineIsWokenPerThreshold) {
    DeviceDrain d;
    d.drain.device_started = true;
    d.drain.buffered->store(200);
    d.drain.receive(ramp(0, 60));
    d.drain.drain();
    EXPECT_EQ(d.drain.buffered->load(), 140u);
    EXPECT_EQ(d.signals(), 0);  // 60 of the 100-frame threshold
    d.drain.receive(ramp(60, 60));
    d.drain.drain();
    EXPECT_EQ(d.signals(), 1);
    EXPECT_EQ(d.drain.signal_accumulator, 0u);

    // A ring that takes part of a chunk: the tail waits and goes first next time.
    d.script->accept = 10 * 4;
    d.drain.receive(ramp(120, 40));
    d.drain.receive(ramp(160, 40));
    d.drain.drain();
    EXPECT_EQ(d.drain.pending_write_position, 130);
    EXPECT_EQ(d.drain.pending.size(), 1u);
    d.script->accept = 1u << 20;
    d.drain.drain();
    EXPECT_EQ(floats(d.script->written), ramp_values(0, 200));
    EXPECT_EQ(d.drain.buffered->load(), 0u);
}

TEST(DesktopDeviceDrain, ContinuousFeedEndsOnceEverythingIsDelivered) {
    DeviceDrain d;
    d.drain.device_started = true;
    d.drain.total_chunks = 1;
    d.drain.receive(ramp(0, 10));
    d.drain.drain(/*video_done=*/true);
    d.drain.drain(/*video_done=*/true);
    EXPECT_EQ(d.script->feed_calls, (std::vector<bool>{true, false}));
    // Video still to present keeps the device fed.
    d.drain.drain(/*video_done=*/false);
    EXPECT_EQ(d.script->feed_calls.back(), true);
}

// With a transport playing away from unity the chunks are skipped and silence takes their place:
// denominator ÷ |numerator| frames of it per skipped media frame.
TEST(DesktopDeviceDrain, AwayFromUnitySkippedFramesOweSilenceAtTheRate) {
    struct Case {
        Ratio rate;
        std::uint64_t silence_frames;
    };
    for (const Case& c : {Case{Ratio(2, 1), 2400}, Case{Ratio(1, 2), 9600}, Case{Ratio(-2, 1), 2400},
                          Case{Ratio(3, 2), 3200}}) {
        SCOPED_TRACE(c.rate.numerator());
        DeviceDrain d;
        d.drain.has_transport = true;
        d.drain.device_started = true;
        d.drain.rate = PlayRate{c.rate};
        d.drain.buffered->store(4800);
        d.drain.receive(ramp(0, 2400));
        d.drain.receive(ramp(2400, 2400));
        d.drain.drain();
        EXPECT_EQ(d.drain.cursor, 4800);
        EXPECT_EQ(d.drain.buffered->load(), 0u);
        EXPECT_EQ(d.drain.consumed_chunks, 0u);
        EXPECT_EQ(d.script->written.size(), c.silence_frames * 4);
        EXPECT_TRUE(std::ranges::all_of(d.script->written, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(d.drain.owed_silence, 0u);
    }
    // A ring with less room writes whole frames of what is owed and keeps the rest owed.
    DeviceDrain d;
    d.drain.has_transport = true;
    d.drain.device_started = true;
    d.drain.rate = PlayRate{Ratio(1, 2)};
    d.script->writable = 1000 * 4 + 3;
    d.drain.receive(ramp(0, 2400));
    d.drain.drain();
    EXPECT_EQ(d.script->written.size(), 1000u * 4);
    EXPECT_EQ(d.drain.owed_silence, 3800u);
}

// The device played from its own silence (its position ran ahead of what was written): the cursor
// moves past that much audio, scaled by the rate, and what fell behind is dropped as late.
TEST(DesktopDeviceDrain, AnUnderrunMovesTheCursorPastWhatTheDevicePlayedFromSilence) {
    DeviceDrain d;
    d.drain.has_transport = true;
    d.drain.device_started = true;
    d.drain.device_start_position = 100;
    d.drain.buffered->store(120);
    d.drain.receive(ramp(0, 60));
    d.drain.receive(ramp(60, 60));
    d.script->position = 100 + 40;  // 40 frames played, none written
    d.drain.drain();
    EXPECT_EQ(d.drain.underrun_lag, 40u);
    EXPECT_EQ(floats(d.script->written), ramp_values(40, 120));
    EXPECT_EQ(d.drain.buffered->load(), 0u);
    // The lag only counts once: the same position later moves nothing.
    d.drain.receive(ramp(120, 10));
    d.drain.drain();
    EXPECT_EQ(floats(d.script->written), ramp_values(40, 130));
    // A paused transport compensates nothing.
    d.drain.transport_playing = false;
    d.script->position = 10000;
    d.drain.drain();
    EXPECT_EQ(d.drain.cursor, 130);
}

// An underrun longer than a chunk moves the cursor past that chunk whole: it is not played, and the
// end of the content no longer waits for it, whether it was pending or came after the move. A chunk
// sent again after it played is not counted twice.
TEST(DesktopDeviceDrain, AChunkAnUnderrunPassedWholeIsNoLongerAwaited) {
    DeviceDrain d;
    d.drain.has_transport = true;
    d.drain.device_started = true;
    d.drain.device_start_position = 100;
    d.drain.total_chunks = 4;
    d.drain.receive(ramp(0, 60));
    d.script->position = 100 + 130;  // 130 frames played, none written
    d.drain.drain();
    d.drain.receive(ramp(60, 60));
    d.drain.receive(ramp(120, 60));
    d.drain.drain();
    EXPECT_EQ(floats(d.script->written), ramp_values(130, 180));
    EXPECT_FALSE(d.drain.delivered()) << "the chunk at 180 has not come yet";
    d.drain.receive(ramp(180, 60));
    d.drain.drain();
    EXPECT_EQ(floats(d.script->written), ramp_values(130, 240));
    EXPECT_TRUE(d.drain.delivered());
    EXPECT_EQ(d.drain.consumed_chunks, 2u);
    EXPECT_EQ(d.drain.skipped_chunks, 2u);
    d.drain.receive(ramp(120, 60));
    d.drain.drain();
    EXPECT_EQ(d.drain.skipped_chunks, 2u);
    EXPECT_EQ(floats(d.script->written), ramp_values(130, 240));
}

// On resume the re-queued ring audio goes to the device before anything else, announced to the tap.
TEST(DesktopDeviceDrain, AResumeWriteGoesFirstAndIsAnnounced) {
    DeviceDrain d;
    auto tap = std::make_shared<RecordingTap>();
    d.drain.tap = tap;
    d.drain.has_transport = true;
    d.drain.device_started = true;
    d.drain.cursor = 50;
    d.drain.receive(ramp(50, 10));
    const ReadyAudio earlier = ramp(40, 10);
    d.drain.resume_write = earlier.bytes;
    d.drain.resume_write_position = 40;
    d.drain.drain();
    EXPECT_EQ(floats(d.script->written), ramp_values(40, 60));
    EXPECT_FALSE(d.drain.resume_write.has_value());
    EXPECT_EQ(d.drain.resume_write_position, 50);
    ASSERT_EQ(tap->regime_kinds, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(tap->regime_values, (std::vector<std::uint64_t>{40}));
}

TEST(DesktopRingMirror, KeepsTheNewestBytesUpToItsCapacity) {
    struct Case {
        std::vector<std::vector<std::uint8_t>> writes;
        std::vector<std::uint8_t> kept;
    };
    const Case cases[] = {
        {{{1, 2}, {3}}, {1, 2, 3}},
        {{{1, 2, 3}, {4, 5}}, {2, 3, 4, 5}},
        {{{1, 2, 3, 4, 5, 6}}, {3, 4, 5, 6}},
        {{{1}, {2}, {3}, {4}, {5}, {6}, {7}}, {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        RingMirror mirror;
        mirror.set_capacity(4);
        for (const auto& w : c.writes) mirror.append(w);
        EXPECT_EQ(mirror.newest(4), c.kept);
    }
    RingMirror unsized;
    unsized.append(std::vector<std::uint8_t>{1, 2});
    EXPECT_EQ(unsized.size(), 0u);
}

// ------------------------------------------------------------------ live runs on a test mixer

// A preview window that counts its presents and can ask to close.
struct FakeWindow final : OutputSurface, InputEventSource {
    std::atomic<int> presents{0};
    std::atomic<int> polls{0};
    int close_after_polls = 0;  // 0: never
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> last;
    KestrelResult<void> present(std::span<const std::uint8_t> pixels, std::uint32_t w,
                                std::uint32_t h) override {
        ++presents;
        width = w;
        height = h;
        last.assign(pixels.size() / 4, 0);
        std::memcpy(last.data(), pixels.data(), last.size() * 4);
        return {};
    }
    InputEvent get_input_event() override {
        InputEvent event;
        event.close_requested = close_after_polls != 0 && ++polls >= close_after_polls;
        return event;
    }
};

struct LiveRig {
    std::shared_ptr<support::audio::testing::TestStreamControl> control =
        std::make_shared<support::audio::testing::TestStreamControl>();
    std::shared_ptr<support::audio::OutputMixer> mixer = std::make_shared<support::audio::OutputMixer>(
        std::make_unique<support::audio::testing::TestMixerBackend>(control));
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

    PlaybackRunSupport support() {
        return PlaybackRunSupport{process_env_reader(), mixer,
                                  [window = window](std::string_view, std::uint32_t,
                                                    std::uint32_t) -> KestrelResult<PreviewWindow> {
                                      return PreviewWindow{window, window};
                                  }};
    }
};

// Runs mixer callbacks of 480 frames about every 5 ms and keeps their output, until stopped. With
// `burst`, the callback after the first one that sounded asks for that many frames at once: more
// than the ring holds, the device plays the rest from its own silence (an underrun).
struct CallbackDriver {
    std::shared_ptr<support::audio::testing::TestStreamControl> control;
    std::atomic<bool> stop{false};
    std::vector<float> output;
    std::thread thread;
    explicit CallbackDriver(std::shared_ptr<support::audio::testing::TestStreamControl> c,
                            std::size_t burst = 0)
        : control(std::move(c)) {
        thread = std::thread([this, burst] {
            bool sounded = false;
            bool burst_done = burst == 0;
            while (!stop.load()) {
                const std::size_t frames = sounded && !burst_done ? burst : 480;
                burst_done = burst_done || frames == burst;
                std::vector<float> block = control->render(frames);
                sounded = sounded || std::ranges::any_of(block, [](float v) { return v != 0.0f; });
                output.insert(output.end(), block.begin(), block.end());
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    std::vector<float> finish() {
        stop.store(true);
        thread.join();
        return std::move(output);
    }
};

// After an underrun the device's position runs ahead of what it played from the ring by the frames
// it made up: the play-out still waits for the ring, so the whole signal is heard.
TEST(DesktopPlayerLive, AudioReachesTheInjectedMixerBitExactAndThePlayOutCompletes) {
    constexpr std::int64_t kFrames = 24000;  // half a second: ten chunks
    const std::size_t ring_frames = support::audio::ring_buffer_frames(48000);
    for (const std::size_t burst : {std::size_t{0}, 2 * ring_frames}) {
        SCOPED_TRACE(burst == 0 ? "steady callbacks" : "an underrun after the start");
        velmora::log::Capture warnings("warn");
        OfflineRig rig(kFrames, /*realtime=*/true);
        LiveRig live;
        auto tap = std::make_shared<RecordingTap>();
        CallbackDriver driver(live.control, burst);
        PlaybackResult result = run_playback(rig.player, std::nullopt, tap, live.support());
        const std::vector<float> output = driver.finish();
        ASSERT_TRUE(result) << result.error().message();
        if (burst != 0) {
            EXPECT_TRUE(std::ranges::any_of(warnings.messages(), [](const std::string& message) {
                return message.find("audio underrun") != std::string::npos;
            })) << "the burst made no underrun";
        }

        // The mixer played the bus from silence; frames where both channels are zero are the callback's
        // own silence (the test signal never is zero on both).
        const std::vector<float> played = kestrel::test::played_frames(output);
        const std::vector<float> expected = kestrel::test::stereo_test_signal(kFrames);
        EXPECT_EQ(played, expected);

        EXPECT_EQ(live.control->streams_opened, 1);
        EXPECT_TRUE(result->pipeline.audio_limit_active);
        ASSERT_TRUE(tap->opened.has_value());
        EXPECT_EQ(tap->opened->bytes_per_frame, 8u);
        EXPECT_EQ(tap->opened->ring_capacity_bytes, support::audio::ring_buffer_frames(48000) * 8);
        EXPECT_EQ(tap->delivered_frames, static_cast<std::uint64_t>(kFrames));
        EXPECT_EQ(tap->positions.size(), 10u);
        ASSERT_FALSE(tap->regime_kinds.empty());
        EXPECT_EQ(tap->regime_kinds.front(), 3);
        // The device stopped at the end: the bus adds nothing any more.
        const std::vector<float> after = live.control->render(480);
        EXPECT_TRUE(std::ranges::all_of(after, [](float v) { return v == 0.0f; }));
    }
}

TEST(DesktopPlayerLive, ADeviceThatWillNotOpenIsWarnedAndTheRunGoesOnWithoutIt) {
    OfflineRig rig(4800, /*realtime=*/true);
    LiveRig live;
    live.control->fail_next_open = make_error(ErrorType::IOError, "no output here", "test");
    auto tap = std::make_shared<RecordingTap>();
    velmora::log::Capture capture("warn");
    PlaybackResult result = run_playback(rig.player, std::nullopt, tap, live.support());
    ASSERT_TRUE(result) << result.error().message();
    const auto messages = capture.messages();
    EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& m) {
        return m.starts_with("audio device open failed; the run plays without audio output:") &&
               m.find("no output here") != std::string::npos;
    }));
    EXPECT_FALSE(result->pipeline.audio_limit_active);
    EXPECT_EQ(tap->positions.size(), 2u);  // every chunk still reaches the tap
    EXPECT_EQ(tap->delivered_frames, 0u);
}

TEST(DesktopPlayerLive, AStalledStreamEndsThePlayOutWaitAfterASecond) {
    OfflineRig rig(2400, /*realtime=*/true);
    LiveRig live;  // no callbacks run: the device position never moves
    const auto start = std::chrono::steady_clock::now();
    PlaybackResult result = run_playback(rig.player, std::nullopt, nullptr, live.support());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, 1u);
}

// A failed run still writes its counters: the previous run's figures do not survive it.
TEST(DesktopPlayerLive, AFailedRunStillWritesItsCounters) {
    OfflineRig rig(4800, /*realtime=*/true);
    kestrel::test::produce_signal(rig.upstream, 0, *ChannelPositions::default_for_count(3), false);
    {
        auto detail = rig.player->detail().write();
        detail->delivered_audio_chunks = 99;
        detail->frames_repeated = 7;
    }
    LiveRig live;
    PlaybackResult result = run_playback(rig.player, std::nullopt, nullptr, live.support());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "interleaved delivery carries 3 channels but the rendered layout has 2");
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, 0u);
    EXPECT_EQ(rig.player->detail().read()->frames_repeated, 0u);
}

TEST(DesktopPlayerLive, FramesGoToThePreviewWindowAndItsCloseRequestEndsTheRun) {
    static constexpr Timebase k24{1, 24};
    auto make = [](std::int64_t frames) {
        auto player = make_player();
        EXPECT_TRUE(player->initialize(2, 2, Timestamp{static_cast<double>(frames), k24}, true, false));
        EXPECT_TRUE(player->set_video_format(2, 2, NamedPixelFormat::ZRGB, 1, 24));
        return player;
    };
    {
        auto player = make(6);
        kestrel::test::MockUpstream upstream(PropertiesMap{});
        produce_frames(upstream, 2, 2);
        ASSERT_TRUE(upstream.output->connect_to_input_pin(player->query_video_input_pin()));
        ASSERT_TRUE(player->query_video_input_pin()->connect_to_output_pin(upstream.output));
        walk_to_prepared(*player);
        LiveRig live;
        const auto start = std::chrono::steady_clock::now();
        PlaybackResult result = run_playback(player, std::nullopt, nullptr, live.support());
        ASSERT_TRUE(result) << result.error().message();
        // Six frames at 24 per second take at least five frame periods.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        EXPECT_GE(live.window->presents.load(), 6);
        EXPECT_EQ(live.window->width, 2u);
        EXPECT_EQ(live.window->last.size(), 4u);
        EXPECT_EQ(player->detail().read()->presented_frames, 6u);
    }
    {
        auto player = make(24 * 60);
        kestrel::test::MockUpstream upstream(PropertiesMap{});
        produce_frames(upstream, 2, 2);
        ASSERT_TRUE(upstream.output->connect_to_input_pin(player->query_video_input_pin()));
        ASSERT_TRUE(player->query_video_input_pin()->connect_to_output_pin(upstream.output));
        walk_to_prepared(*player);
        LiveRig live;
        live.window->close_after_polls = 5;
        PlaybackResult result = run_playback(player, std::nullopt, nullptr, live.support());
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(live.window->polls.load(), 5);
        EXPECT_LT(player->detail().read()->presented_frames, 60u);
    }
}

}  // namespace
}  // namespace desktop_player_device_test
}  // namespace kestrel::desktop_player
