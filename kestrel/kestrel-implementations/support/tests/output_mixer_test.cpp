// The output mixer and its devices on the test backend: sizes, mixing, flush, start and pause,
// underruns, the bus limit and format switches.
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"

#include <chrono>
#include <cstdlib>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"

namespace kestrel::support::audio {
namespace {

using testing::CallbackThread;
using testing::TestMixerBackend;
using testing::TestStreamControl;

// Drives an output mixer through a test backend and compares the mixed result sample by sample.
// The fixture holds one mixer and the control object that its backend shares, and opens stereo
// float devices on that mixer. Samples go in through a device's write and come out when a test
// calls render on the control, which asks for that many frames. Positions, clocks and underrun
// totals therefore move by exact frame counts, not by elapsed time. A flush nobody answers and a
// refused format switch are the exceptions: both wait at least a second of real time.
struct Mixer {
    std::shared_ptr<TestStreamControl> control = std::make_shared<TestStreamControl>();
    std::shared_ptr<OutputMixer> mixer =
        std::make_shared<OutputMixer>(std::make_unique<TestMixerBackend>(control));

    std::unique_ptr<CubebAudioDevice> open(std::uint64_t rate = 48000) {
        auto device = std::make_unique<CubebAudioDevice>(mixer);
        auto opened = device->open(rate, 2, AudioSampleFormat::F32);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
        return device;
    }
};

// Takes interleaved stereo samples and returns the bytes accepted, so six floats are three frames
// and give 24. The result is dereferenced unchecked, so the device must already be open.
std::size_t write_frames(AudioDevice& device, const std::vector<float>& samples) {
    return *device.write(std::as_bytes(std::span<const float>(samples)));
}

TEST(OutputMixerSizes, FrameSettingsAndRingSizes) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<std::uint64_t> parsed;
    };
    // Surrounding blanks and a leading plus are accepted. Zero, a sign of minus, trailing letters,
    // empty text and a number too large for 64 bits all count as no setting, rather than being
    // clamped or cut at the first bad character.
    for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                           {"128", 128},
                                           {" +256\t", 256},
                                           {"0", std::nullopt},
                                           {"-5", std::nullopt},
                                           {"12a", std::nullopt},
                                           {"", std::nullopt},
                                           {"99999999999999999999999", std::nullopt}})
        EXPECT_EQ(parse_frames_setting(c.text), c.parsed) << c.text.value_or("(unset)");

    // Without a setting a callback covers 10 ms: 48000 / 100 = 480 and 44100 / 100 = 441. At 2000
    // Hz that would be 20 frames, so the minimum of 32 applies, as it does to an explicit 16.
    EXPECT_EQ(callback_frames_for(std::nullopt, 48000), 480u);
    EXPECT_EQ(callback_frames_for(std::nullopt, 44100), 441u);
    EXPECT_EQ(callback_frames_for(std::nullopt, 2000), 32u);
    EXPECT_EQ(callback_frames_for(16, 48000), 32u);
    EXPECT_EQ(callback_frames_for(128, 48000), 128u);

    // The floor is two callbacks. With 128-frame callbacks it is 256, so 384 stands; with
    // 480-frame callbacks it is 960, so 100 is raised and a warning explains it. The default of
    // 4096 carries no warning.
    EXPECT_EQ(ring_frames_for(std::nullopt, 480).frames, 4096u);
    EXPECT_FALSE(ring_frames_for(std::nullopt, 480).warning);
    EXPECT_EQ(ring_frames_for(384, 128).frames, 384u);
    const RingFrames raised = ring_frames_for(100, 480);
    EXPECT_EQ(raised.frames, 960u);
    EXPECT_EQ(
        raised.warning.value_or(""),
        "KE_RING_BUFFER_FRAMES=100 is below the 960-frame floor (two 480-frame Cubeb callbacks); using 960.");
}

// The settings are read once per process: each case runs in a process started with them.
TEST(OutputMixerSizes, SettingsAreReadFromTheEnvironment) {
    // The threadsafe style starts the test binary afresh for each exit check, so the child has no
    // settings cached yet. A plain fork would inherit whatever this process had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* ring;
        const char* callback;
        std::uint64_t ring_frames;
        std::uint64_t callback_frames;
    };
    // A ring of "0" parses as no setting and so gives the default 4096, whereas "100" is a valid
    // number that the 960-frame floor then raises.
    for (const Case& c : std::vector<Case>{{nullptr, nullptr, 4096, 480},
                                           {"100", nullptr, 960, 480},
                                           {"0", nullptr, 4096, 480},
                                           {"384", "128", 384, 128}}) {
        // A null value removes the variable, so neither the previous case nor the surrounding
        // shell can leak into a case that expects the default.
        auto set = [](const char* name, const char* value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("KE_RING_BUFFER_FRAMES", c.ring);
        set("KE_AUDIO_CALLBACK_FRAMES", c.callback);
        // The body runs in the child, so the comparison is passed back as the exit code; this
        // process never calls the two functions here.
        EXPECT_EXIT(
            {
                const bool ok = ring_buffer_frames(48000) == c.ring_frames &&
                                audio_callback_frames(48000) == c.callback_frames;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.ring ? c.ring : "(unset)");
    }
    // Later tests in this process expect a 4096-frame ring and 480-frame callbacks, so no setting
    // may stay behind for them to pick up.
    unsetenv("KE_RING_BUFFER_FRAMES");
    unsetenv("KE_AUDIO_CALLBACK_FRAMES");
}

TEST(CubebAudioDevice, RefusesAnythingButStereoFloatAndStaysClosed) {
    Mixer m;
    CubebAudioDevice device(m.mixer);
    // The first two rows break one condition each and the last breaks both; the message names both
    // values every time.
    for (auto [channels, format, text] :
         std::vector<std::tuple<std::uint64_t, AudioSampleFormat, std::string>>{
             {1, AudioSampleFormat::F32, "channels=1, sample_format=F32"},
             {2, AudioSampleFormat::S16, "channels=2, sample_format=S16"},
             {6, AudioSampleFormat::U8, "channels=6, sample_format=U8"}}) {
        auto opened = device.open(48000, channels, format);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(opened.error().message(),
                  "CubebAudioDevice currently supports stereo float32 only (got " + text + ")");
    }
    // A refused open must leave no trace: the device still answers as one that was never opened,
    // and the backend's stream was not started.
    EXPECT_EQ(device.position().error().message(), "AudioDevice not open");
    EXPECT_FALSE(m.control->running());
}

TEST(CubebAudioDevice, OperationsBeforeOpen) {
    Mixer m;
    CubebAudioDevice device(m.mixer);
    const std::vector<float> frame = {0.5f, 0.5f};
    // The operations return results with different value types, so this generic lambda reduces
    // each to its error. Success becomes nullopt, which makes the ASSERT_TRUE below mean that the
    // call failed.
    auto error_of = [](const auto& result) -> std::optional<KestrelError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const std::vector<std::pair<const char*, std::optional<KestrelError>>> results = {
        {"write", error_of(device.write(std::as_bytes(std::span<const float>(frame))))},
        {"flush", error_of(device.flush())},
        {"start", error_of(device.start())},
        {"pause", error_of(device.pause())},
        {"position", error_of(device.position())},
        {"latency", error_of(device.latency())},
        {"tick_clock", error_of(device.tick_clock())}};
    for (auto& [name, result] : results) {
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->error_type(), ErrorType::InvalidState) << name;
        EXPECT_EQ(result->message(), "AudioDevice not open") << name;
    }
    // These three have to tolerate a device that was never opened: stop succeeds, no space is
    // offered for writing, and changing the feed mode simply returns.
    EXPECT_TRUE(device.stop());
    EXPECT_EQ(device.writable_bytes(), 0u);
    device.set_continuous_feed(true);
}

TEST(OutputMixer, TwoStartedBusesSumSampleExactlyAndPausedOnesAreSilent) {
    Mixer m;
    auto a = m.open();
    auto b = m.open();
    auto c = m.open();
    // The first open builds the stream and the next two join it as buses, so three devices still
    // mean one stream.
    EXPECT_EQ(m.control->streams_opened, 1);
    EXPECT_EQ(m.control->rate, 48000u);
    EXPECT_EQ(m.control->callback_frames, 480u);
    EXPECT_EQ(m.mixer->bus_count(), 3u);
    EXPECT_EQ(write_frames(*a, {0.25f, -0.5f, 0.125f, 1.0f, 0.1f, 0.2f}), 24u);
    EXPECT_EQ(write_frames(*b, {0.5f, 0.5f, 0.3f, -0.7f}), 16u);
    EXPECT_EQ(write_frames(*c, {9.0f, 9.0f}), 8u);  // never started
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());
    // Four frames are asked for while a holds three and b two. The first two are sums, the third
    // is a alone and the fourth is silence. The expected values are float sums too, so exact
    // comparison works.
    EXPECT_EQ(m.control->render(4), (std::vector<float>{0.25f + 0.5f, -0.5f + 0.5f, 0.125f + 0.3f,
                                                        1.0f + -0.7f, 0.1f, 0.2f, 0, 0}));
    // Position counts frames the started bus was asked for, including the one it had to fill with
    // silence: a wrote 3 but stands at 4. The bus that was never started stays at 0.
    EXPECT_EQ(a->position()->samples, 4.0);
    EXPECT_EQ(c->position()->samples, 0.0);
    EXPECT_EQ(a->position()->timebase.ticks_per_second, 48000u);

    // Pausing stops the mixing and the position; starting again continues where the ring was.
    ASSERT_TRUE(write_frames(*a, {0.75f, 0.75f}));
    ASSERT_TRUE(a->pause());
    // The frame queued before the pause must survive these two silent frames, because the render
    // after the restart expects exactly that frame.
    EXPECT_EQ(m.control->render(2), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(a->position()->samples, 4.0);
    ASSERT_TRUE(a->start());
    EXPECT_EQ(m.control->render(1), (std::vector<float>{0.75f, 0.75f}));
    ASSERT_TRUE(a->stop());
    // Stopping leaves the position readable, at the 4 earlier frames plus the one played after the
    // restart.
    EXPECT_EQ(a->position()->samples, 5.0);
}

TEST(OutputMixer, ClockFollowsFramesPlayedMinusLatency) {
    Mixer m;
    m.control->latency = 100;
    auto a = m.open();
    EXPECT_EQ(a->latency()->samples, 100.0);
    // The device is never started here, yet its clock moves: it follows the frames the stream has
    // played, not the bus position. After 60 frames 60 - 100 is negative, and after 120 the clock
    // reads 20.
    m.control->render(60);
    EXPECT_EQ(a->tick_clock()->samples, 0.0);  // floored at 0
    m.control->render(60);
    EXPECT_EQ(a->tick_clock()->samples, 20.0);
    EXPECT_EQ(a->clock_source()->raw_position()->samples, 20.0);
    EXPECT_EQ(a->clock_source()->raw_position()->timebase.ticks_per_second, 48000u);

    Mixer unknown;  // no latency reported: one callback
    auto b = unknown.open(44100);
    EXPECT_EQ(b->latency()->samples, 441.0);
}

TEST(OutputMixer, UnderrunsAreCountedOnlyWhenArmedAndReportedOnce) {
    Mixer m;
    auto a = m.open();
    ASSERT_TRUE(a->start());
    // Underruns reach the log through tick_clock, not from the render itself, so each step below
    // renders first and then ticks before looking at the messages.
    velmora::log::Capture capture("warn");
    // An empty started bus plays silence and advances; nothing armed detection.
    EXPECT_EQ(m.control->render(3), std::vector<float>(6, 0.0f));
    EXPECT_EQ(a->position()->samples, 3.0);
    ASSERT_TRUE(a->tick_clock());
    // A write without continuous feed arms nothing either.
    write_frames(*a, {0.1f, 0.1f});
    m.control->render(3);
    ASSERT_TRUE(a->tick_clock());
    EXPECT_TRUE(capture.messages().empty());

    // Detection needs both the feed mode and a write after it. The 24 frames written here arm it.
    a->set_continuous_feed(true);
    write_frames(*a, std::vector<float>(2 * 24, 0.2f));
    m.control->render(24 + 480);  // 480 frames short: 10 ms at 48 kHz
    m.control->render(480);       // disarmed by the first short callback
    ASSERT_TRUE(a->tick_clock());
    ASSERT_TRUE(a->tick_clock());  // nothing new to report
    // One new frame arms detection again. A render of 25 is then 24 frames short, which is 24 /
    // 48000 = 0.5 ms, and the running total becomes 480 + 24 = 504. The fully silent 480-frame
    // render before it adds nothing.
    write_frames(*a, std::vector<float>(2, 0.2f));
    m.control->render(25);
    ASSERT_TRUE(a->tick_clock());
    EXPECT_EQ(
        capture.messages(),
        (std::vector<std::string>{
            "audio underrun: the ring ran dry mid-stream, 480 frames (10.0 ms) short — the callback played "
            "silence, which is the crackle. Raise KE_RING_BUFFER_FRAMES (now 4096, callback request 480 "
            "frames) or KE_MAX_CONSUMER_BUFFER_MS. 480 frames across all starves this session.",
            "audio underrun: the ring ran dry mid-stream, 24 frames (0.5 ms) short — the callback played "
            "silence, which is the crackle. Raise KE_RING_BUFFER_FRAMES (now 4096, callback request 480 "
            "frames) or KE_MAX_CONSUMER_BUFFER_MS. 504 frames across all starves this session."}));

    // Turning continuous feed off disarms a pending detection.
    write_frames(*a, std::vector<float>(2, 0.2f));
    // The frame just written had armed detection, and the render of 10 will run 9 short. Because
    // the mode is switched off in between, the message count stays at two.
    a->set_continuous_feed(false);
    m.control->render(10);
    ASSERT_TRUE(a->tick_clock());
    EXPECT_EQ(capture.messages().size(), 2u);
}

TEST(OutputMixer, FlushEmptiesTheRingOnlyWhileTheCallbackRuns) {
    Mixer m;
    auto a = m.open();
    const std::uint64_t whole = 4096 * kFrameBytes;
    EXPECT_EQ(a->writable_bytes(), whole);
    write_frames(*a, std::vector<float>(2 * 1000, 0.5f));
    // A thousand stereo float frames take 8 bytes each, hence 8000 bytes less room.
    EXPECT_EQ(a->writable_bytes(), whole - 8000);
    {
        // Flush waits for the callback to acknowledge it, so something has to render meanwhile.
        // The bus has not been started, which shows that paused buses are flushed too. The inner
        // scope ends the thread before the test renders by hand again.
        CallbackThread callbacks(m.control, 64);
        ASSERT_TRUE(a->flush());
        EXPECT_EQ(a->writable_bytes(), whole);
    }
    // A flushed bus plays nothing of what was queued before.
    ASSERT_TRUE(a->start());
    EXPECT_EQ(m.control->render(2), std::vector<float>(4, 0.0f));

    write_frames(*a, std::vector<float>(2 * 10, 0.5f));
    const auto before = std::chrono::steady_clock::now();
    auto flushed = a->flush();  // nothing runs the callback
    ASSERT_FALSE(flushed);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(flushed.error().error_type(), ErrorType::IOError);
    EXPECT_EQ(flushed.error().message(), "the output mixer did not acknowledge a flush within one second");
}

TEST(OutputMixer, RefusesThe65thBusAndTakesANewOneOnceOneCloses) {
    Mixer m;
    std::vector<std::unique_ptr<CubebAudioDevice>> devices;
    for (int i = 0; i < 64; ++i) devices.push_back(m.open());
    // This lets the callback take up all 64 buses, so the later swap happens while its own set is
    // full and not merely while registrations are queued.
    m.control->render(1);
    CubebAudioDevice extra(m.mixer);
    auto refused = extra.open(48000, 2, AudioSampleFormat::F32);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(refused.error().message(), "the output mixer already has its maximum of 64 buses");
    // Hitting the limit leaves the device closed but reusable: the same object opens successfully
    // below.
    EXPECT_EQ(extra.position().error().message(), "AudioDevice not open");

    // One closes and another registers before the callback runs again: the newcomer is mixed.
    devices.erase(devices.begin());
    ASSERT_TRUE(extra.open(48000, 2, AudioSampleFormat::F32));
    write_frames(extra, {0.5f, -0.5f});
    ASSERT_TRUE(extra.start());
    EXPECT_EQ(m.control->render(1), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(m.mixer->bus_count(), 64u);
}

TEST(OutputMixer, AnotherFormatWaitsForTheOpenBusesThenRebuildsTheStream) {
    Mixer m;
    auto a = m.open(48000);
    m.control->render(100);
    CubebAudioDevice b(m.mixer);
    const auto before = std::chrono::steady_clock::now();
    auto refused = b.open(44100, 2, AudioSampleFormat::F32);
    ASSERT_FALSE(refused);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(
        refused.error().message(),
        "the output mixer is open at 48000 Hz, 2 channels, F32; refused 44100 Hz, 2 channels, F32 while "
        "another bus remained open");
    // The refusal did not disturb the running stream, whose count still shows the 100 frames
    // rendered before it.
    EXPECT_EQ(m.mixer->counters()->frames_played.load(), 100u);

    // Destroying the device closes the last bus at 48000 Hz, which is what allows the other rate
    // in.
    a.reset();
    ASSERT_TRUE(b.open(44100, 2, AudioSampleFormat::F32));
    EXPECT_EQ(m.control->streams_opened, 2);
    EXPECT_EQ(m.control->streams_closed, 1);
    EXPECT_EQ(m.control->rate, 44100u);
    // Played frames are counted per stream. The rebuilt one starts at 0, so the new device's clock
    // does not inherit the 100 frames of the old rate.
    EXPECT_EQ(m.mixer->counters()->frames_played.load(), 0u);
    EXPECT_EQ(b.tick_clock()->samples, 0.0);
    EXPECT_EQ(m.mixer->format(), (OutputFormat{44100, 2, AudioSampleFormat::F32}));
}

TEST(OutputMixer, AFailedStreamLeavesTheMixerTornDownUntilTheNextOpen) {
    Mixer m;
    auto a = m.open(48000);
    // With no bus left, the switch to 96000 Hz goes straight to rebuilding the stream, where the
    // prepared failure strikes.
    a.reset();
    m.control->fail_next_open =
        make_error(ErrorType::IOError, "Failed to create cubeb output mixer stream: -1", "t");
    CubebAudioDevice b(m.mixer);
    auto failed = b.open(96000, 2, AudioSampleFormat::F32);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to create cubeb output mixer stream: -1");
    EXPECT_FALSE(m.control->running());
    // The old stream is gone and the new one never came up, so the mixer must report no format and
    // no buses, not those of either attempt.
    EXPECT_FALSE(m.mixer->format());
    EXPECT_EQ(m.mixer->bus_count(), 0u);
    // The prepared failure applies to one open, so a plain retry on the same device is enough to
    // recover.
    ASSERT_TRUE(b.open(96000, 2, AudioSampleFormat::F32));
    EXPECT_TRUE(m.control->running());
}

// Closed buses are never freed by the callback: it lets go of them, and the mixer frees them on
// the next open or close.
TEST(OutputMixer, ClosedBusesAreFreedOffTheCallback) {
    Mixer m;
    // This bus stays open throughout, so closing the others never empties the mixer; it is also
    // the one bus counted below.
    auto keep = m.open();
    // Registers a bare bus state without a device, so that the test controls who owns it and can
    // watch when it is destroyed.
    auto open_state = [&] {
        auto state = std::make_shared<OutputBusState>(64);
        EXPECT_TRUE(m.mixer->open_bus(state, {48000, 2, AudioSampleFormat::F32}));
        return state;
    };
    // Mixed by the callback, then closed.
    auto mixed = open_state();
    m.control->render(1);
    // A weak pointer does not keep the state alive. Once the test's own reference is moved into
    // close_bus, whether this has expired tells if anything still owns the state.
    std::weak_ptr<OutputBusState> mixed_watch = mixed;
    m.mixer->close_bus(std::move(mixed));
    EXPECT_FALSE(mixed_watch.expired());  // the callback may still hold it
    // Closed while still waiting in the registration queue.
    auto queued = open_state();
    std::weak_ptr<OutputBusState> queued_watch = queued;
    m.mixer->close_bus(std::move(queued));
    EXPECT_EQ(m.mixer->bus_count(), 1u);

    m.control->render(1);
    EXPECT_FALSE(mixed_watch.expired());  // released by the callback, freed by the next open/close
    // Opening another bus is what frees the two closed ones, after the render above made the
    // callback let go.
    auto next = open_state();
    EXPECT_TRUE(mixed_watch.expired());
    EXPECT_TRUE(queued_watch.expired());
    m.mixer->close_bus(std::move(next));
}

}  // namespace
}  // namespace kestrel::support::audio
