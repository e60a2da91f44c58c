// The desktop player's interactive runs, with a fake surface and a scripted transport over an output
// mixer on the test backend: play, pause and resume (the audio still in the ring when playback
// paused is flushed and queued again, so what is heard has neither gap nor repeat), the pause at
// the end of the content instead of the end of the run, the control surface shown every state, a
// landing's show gate opened by its frame (a paused landing shows that one frame), and a session
// without a surface refused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/desktop_player_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel::desktop_player {
namespace {

using namespace std::chrono_literals;

// A surface that counts its presents; its input events ask to close once `close` says so (or
// after a cap of polls, so a broken run cannot hang the test).
struct FakeSurface final : OutputSurface, InputEventSource {
    std::atomic<int> presents{0};
    std::atomic<int> polls{0};
    std::function<bool()> close;
    KestrelResult<void> present(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {
        ++presents;
        return {};
    }
    InputEvent get_input_event() override {
        InputEvent event;
        event.close_requested = ++polls > 5000 || (close && close());
        return event;
    }
};

// Hands the transport the commands a script gives for each state it is shown; keeps the states.
struct ScriptedCommands final : TransportCommandSource {
    std::function<std::vector<TransportCommand>(const TransportState&)> script;
    std::vector<TransportState> states;
    std::vector<TransportCommand> get_transport_commands(const TransportState& state) override {
        states.push_back(state);
        return script ? script(state) : std::vector<TransportCommand>{};
    }
};

struct CountingControlSurface final : ControlSurfacePort {
    int updates = 0;
    KestrelResult<void> update(const TransportState&) override {
        if (++updates == 1)
            return std::unexpected(make_error(ErrorType::IOError, "surface unplugged", "test"));
        return {};
    }
};

// Runs mixer callbacks about every 5 ms: 480 frames each while `playing`, else empty ones (which
// still answer flushes but take nothing from the ring).
struct CallbackDriver {
    std::shared_ptr<support::audio::testing::TestStreamControl> control;
    std::atomic<bool> playing{true};
    std::atomic<bool> stop{false};
    // Blocks played in a row that were all silence: the device has played out what it held.
    std::atomic<int> silent_blocks{0};
    std::vector<float> output;
    std::thread thread;
    explicit CallbackDriver(std::shared_ptr<support::audio::testing::TestStreamControl> c)
        : control(std::move(c)) {
        thread = std::thread([this] {
            while (!stop.load()) {
                const std::size_t frames = playing.load() ? 480 : 0;
                std::vector<float> block = control->render(frames);
                if (frames > 0)
                    silent_blocks.store(std::ranges::all_of(block, [](float v) { return v == 0.0f; })
                                            ? silent_blocks.load() + 1
                                            : 0);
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

struct MixerRig {
    std::shared_ptr<support::audio::testing::TestStreamControl> control =
        std::make_shared<support::audio::testing::TestStreamControl>();
    std::shared_ptr<support::audio::OutputMixer> mixer = std::make_shared<support::audio::OutputMixer>(
        std::make_unique<support::audio::testing::TestMixerBackend>(control));
    PlaybackRunSupport support() { return PlaybackRunSupport{process_env_reader(), mixer, nullptr}; }
};

// An environment holding one setting.
EnvReader one_setting(std::string name, std::string value) {
    return [name = std::move(name),
            value = std::move(value)](std::string_view asked) -> std::optional<std::string> {
        if (asked == name) return value;
        return std::nullopt;
    };
}

// Two seconds of the stereo test signal played live through the test mixer, its callbacks driven
// while the run lasts, under a scripted transport.
struct LiveAudioRun {
    OfflineRig rig{96000, /*realtime=*/true};
    MixerRig mixer;
    std::shared_ptr<RecordingTap> tap = std::make_shared<RecordingTap>();
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    std::shared_ptr<ScriptedCommands> commands = std::make_shared<ScriptedCommands>();
    CallbackDriver driver{mixer.control};

    PlaybackResult run() {
        PlaybackResult result =
            run_playback(rig.player, InteractiveSession{surface, surface, commands, tap, nullptr}, nullptr,
                         mixer.support());
        driver.finish();
        return result;
    }
};

TEST(DesktopPlayerInteractive, PauseAndResumeReplayTheRingWithoutGapOrRepeatAndTheEndPausesTheRun) {
    constexpr std::int64_t kFrames = 96000;  // two seconds: forty chunks, more than the ring holds
    OfflineRig rig(kFrames, /*realtime=*/true);
    MixerRig mixer;
    auto tap = std::make_shared<RecordingTap>();
    auto surface = std::make_shared<FakeSurface>();
    auto commands = std::make_shared<ScriptedCommands>();
    auto control_surface = std::make_shared<CountingControlSurface>();
    CallbackDriver driver(mixer.control);

    // Pause once the clock runs, resume three polls later; close once paused at the end.
    enum class Step { WaitStart, Paused, Resumed } step = Step::WaitStart;
    int paused_polls = 0;
    int end_polls = 0;
    commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
        switch (step) {
            case Step::WaitStart:
                if (std::ranges::count(tap->regime_kinds, 3) == 1 && state.play_state == PlayState::Playing) {
                    step = Step::Paused;
                    driver.playing.store(false);
                    return {TransportCommand{TransportCommand::Pause{}}};
                }
                break;
            case Step::Paused:
                if (++paused_polls == 3) {
                    step = Step::Resumed;
                    return {TransportCommand{TransportCommand::PlayWithSpeed{PlayRate::unity()}}};
                }
                break;
            case Step::Resumed:
                if (std::ranges::count(tap->regime_kinds, 1) == 1) driver.playing.store(true);
                if (state.play_state == PlayState::Paused) ++end_polls;
                break;
        }
        return {};
    };
    // Close once paused at the end and the device has played out its ring, as a user would hear it.
    surface->close = [&] { return end_polls >= 3 && driver.silent_blocks.load() >= 2; };

    velmora::log::Capture warnings("warn");
    PlaybackResult result =
        run_playback(rig.player, InteractiveSession{surface, surface, commands, tap, control_surface},
                     nullptr, mixer.support());
    const std::vector<float> output = driver.finish();
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(step, Step::Resumed);
    EXPECT_GE(end_polls, 3) << "the run ended before it paused at the end";
    EXPECT_LT(surface->polls.load(), 5000);

    // The device was started at the set-up: its ring capacity was read before anything was written.
    ASSERT_TRUE(tap->opened.has_value());
    EXPECT_EQ(tap->opened->ring_capacity_bytes, support::audio::ring_buffer_frames(48000) * 8);

    // Clock start, pause (the device position), the re-queue on resume and its write, in order; the
    // re-queued bytes are what the ring still held and all of them went back.
    std::vector<std::uint8_t> kinds;
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < tap->regime_kinds.size(); ++i) {
        kinds.push_back(tap->regime_kinds[i]);
        values.push_back(tap->regime_values[i]);
    }
    // ... and the pause at the end.
    ASSERT_EQ(kinds, (std::vector<std::uint8_t>{3, 3, 1, 2, 3}));
    EXPECT_GT(values[2], 0u);
    EXPECT_EQ(values[2] % 8, 0u);
    EXPECT_EQ(values[3], values[2]);

    // What the mixer played is the signal once, bit-exact: nothing lost, nothing repeated.
    const std::vector<float> played = kestrel::test::played_frames(output);
    const std::vector<float> expected = kestrel::test::stereo_test_signal(kFrames);
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
    EXPECT_EQ(rig.player->detail().read()->delivered_audio_chunks, 40u);
    // An interactive run keeps no played list.
    EXPECT_TRUE(result->played_frames.empty());

    // The control surface saw every iteration's state; its one failure was warned about.
    EXPECT_EQ(result->output.control_surface_updates, static_cast<std::uint64_t>(control_surface->updates));
    EXPECT_EQ(result->output.control_surface_failures, 1u);
    EXPECT_GE(control_surface->updates, static_cast<int>(commands->states.size()));
    const auto messages = warnings.messages();
    EXPECT_EQ(std::ranges::count(messages, std::string("[control-surface] update failed: surface unplugged")),
              1);
}

TEST(DesktopPlayerInteractive, AVideoRunWithoutATapPresentsEveryFrameAndWaitsPausedAtTheEnd) {
    constexpr Timebase k24{1, 24};
    auto player = make_player();
    ASSERT_TRUE(player->initialize(2, 2, Timestamp{6.0, k24}, true, false));
    ASSERT_TRUE(player->set_video_format(2, 2, NamedPixelFormat::ZRGB, 1, 24));
    kestrel::test::MockUpstream upstream(PropertiesMap{});
    produce_frames(upstream, 2, 2);
    ASSERT_TRUE(upstream.output->connect_to_input_pin(player->query_video_input_pin()));
    ASSERT_TRUE(player->query_video_input_pin()->connect_to_output_pin(upstream.output));
    walk_to_prepared(*player);

    auto surface = std::make_shared<FakeSurface>();
    auto commands = std::make_shared<ScriptedCommands>();
    int end_polls = 0;
    commands->script = [&](const TransportState& state) {
        if (state.play_state == PlayState::Paused) ++end_polls;
        return std::vector<TransportCommand>{};
    };
    surface->close = [&] { return end_polls >= 3; };
    MixerRig mixer;
    PlaybackResult result = run_playback(
        player, InteractiveSession{surface, surface, commands, nullptr, nullptr}, nullptr, mixer.support());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GE(end_polls, 3);
    EXPECT_LT(surface->polls.load(), 5000);
    EXPECT_EQ(player->detail().read()->presented_frames, 6u);
    EXPECT_GE(surface->presents.load(), 6);
    // Paused at the end: the position stands at the content's end.
    ASSERT_FALSE(commands->states.empty());
    const TransportState& last = commands->states.back();
    EXPECT_EQ(last.play_state, PlayState::Paused);
    EXPECT_NEAR(last.position.convert_to_timebase(k24).samples, 6.0, 1.0);
}

// Keeps the content time of every presented frame, in frames at 24 per second.
struct PresentedTimesTap final : OutputTap {
    std::vector<std::int64_t> times;
    void on_session_open(const TapSession&) override {}
    void on_audio_delivered(const DeliveredAudio&) override {}
    void on_frame_presented(const PresentedFrame& frame) override {
        if (frame.image)
            times.push_back(
                frame.image->get_presentation_time().convert_to_timebase(Timebase{1, 24}).whole_samples());
    }
};

std::shared_ptr<DesktopPlayer> video_player(kestrel::test::MockUpstream& upstream, std::int64_t frames) {
    auto player = make_player();
    EXPECT_TRUE(
        player->initialize(2, 2, Timestamp{static_cast<double>(frames), Timebase{1, 24}}, true, false));
    EXPECT_TRUE(player->set_video_format(2, 2, NamedPixelFormat::ZRGB, 1, 24));
    produce_frames(upstream, 2, 2);
    EXPECT_TRUE(upstream.output->connect_to_input_pin(player->query_video_input_pin()));
    EXPECT_TRUE(player->query_video_input_pin()->connect_to_output_pin(upstream.output));
    walk_to_prepared(*player);
    return player;
}

// A video run of `frames` frames that gives one command once `after` frames were presented and
// closes once it stood paused at the end for three polls after it.
struct OneCommandRun {
    PlaybackResult result;
    std::vector<std::int64_t> times;  // of the presented frames
    std::optional<std::size_t> commanded_after;
    int end_polls = 0;
};
OneCommandRun run_with_one_command(std::int64_t frames, std::size_t after, TransportCommand command,
                                   const std::function<void(DesktopPlayer&)>& configure = {},
                                   EnvReader env = {}) {
    kestrel::test::MockUpstream upstream(PropertiesMap{});
    auto player = video_player(upstream, frames);
    if (configure) configure(*player);
    auto surface = std::make_shared<FakeSurface>();
    auto commands = std::make_shared<ScriptedCommands>();
    auto tap = std::make_shared<PresentedTimesTap>();
    OneCommandRun run;
    commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
        if (!run.commanded_after && tap->times.size() >= after) {
            run.commanded_after = tap->times.size();
            return {command};
        }
        if (run.commanded_after && state.play_state == PlayState::Paused && !state.seek_pending)
            ++run.end_polls;
        return {};
    };
    surface->close = [&] { return run.end_polls >= 3; };
    MixerRig mixer;
    PlaybackRunSupport support = mixer.support();
    if (env) support.env = std::move(env);
    run.result =
        run_playback(player, InteractiveSession{surface, surface, commands, tap, nullptr}, nullptr, support);
    run.times = tap->times;
    return run;
}

TEST(DesktopPlayerInteractive, ASeekLandsWithEverythingBufferedDiscardedAndPlaysOnFromTheLanding) {
    const OneCommandRun run = run_with_one_command(
        48, 2, TransportCommand{TransportCommand::Skim{Timestamp{30.0, Timebase{1, 24}}}});
    const PlaybackResult& result = run.result;
    const std::vector<std::int64_t>& times = run.times;
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(run.commanded_after.has_value());
    EXPECT_GE(run.end_polls, 3) << "the run did not pause at the end after the seek";
    EXPECT_EQ(result->pipeline.seeks, 1u);
    EXPECT_EQ(result->output.seeks_landed, 1u);

    // Frames 0, 1, ... up to the seek, then 30 ... 47: nothing stale after the landing.
    const auto landing = std::ranges::find(times, 30);
    ASSERT_NE(landing, times.end());
    std::vector<std::int64_t> before(times.begin(), landing);
    std::vector<std::int64_t> after(landing, times.end());
    ASSERT_FALSE(before.empty());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], static_cast<std::int64_t>(i));
    EXPECT_LT(before.size(), 30u);
    std::vector<std::int64_t> expected_after;
    for (std::int64_t t = 30; t < 48; ++t) expected_after.push_back(t);
    EXPECT_EQ(after, expected_after);
}

// With request hashes collected, a seek replays the hashes from its landing and finds them equal
// to those of the play from the start; with the ledger trace on, the first frame after the landing
// prints its per-node ledger.
TEST(DesktopPlayerInteractive, ASeekEchoesTheRequestHashesFromTheLandingAndPrintsItsLedger) {
    ::testing::internal::CaptureStderr();
    const OneCommandRun run = run_with_one_command(
        48, 2, TransportCommand{TransportCommand::Skim{Timestamp{30.0, Timebase{1, 24}}}},
        [](DesktopPlayer& player) { player.enable_request_hash_collection(new_v4_uuid()); },
        one_setting("KE_TRACE_SEEK_LEDGER", "1"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.result) << run.result.error().message();
    const PlaybackDiagnostics& diagnostics = *run.result;
    ASSERT_EQ(diagnostics.video_request_hashes.size(), 48u);
    ASSERT_TRUE(diagnostics.pipeline.seek_echo_hashes.has_value());
    const std::vector<Hash128>& replayed = diagnostics.pipeline.seek_echo_hashes->first;
    EXPECT_EQ(replayed, std::vector<Hash128>(diagnostics.video_request_hashes.begin() + 30,
                                             diagnostics.video_request_hashes.end()));
    EXPECT_NE(err.find("[pipeline] seek hash echo at position 30: video matches (18 hashes), audio matches "
                       "(0 hashes)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[pipeline] seek ledger (video) counter="), std::string::npos) << err;
    EXPECT_NE(err.find(" ts=30:\n"), std::string::npos) << err;
}

// Doubling the rate restrides the frames: from the rate change on only every second frame is
// shown, whatever was already on its way, and the run still knows when the content has ended.
TEST(DesktopPlayerInteractive, ARateChangeShowsOnlyFramesOnTheNewStrideAndStillEnds) {
    const OneCommandRun run =
        run_with_one_command(72, 3, TransportCommand{TransportCommand::PlayWithSpeed{PlayRate{Ratio(2, 1)}}});
    const PlaybackResult& result = run.result;
    const std::vector<std::int64_t>& times = run.times;
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(run.commanded_after.has_value());
    EXPECT_GE(run.end_polls, 3) << "the run did not pause at the end after the rate change";
    EXPECT_EQ(result->output.restrides, 1u);
    EXPECT_GT(result->output.dropped_frames, 0u);

    // Consecutive frames up to the change, then strictly rising frames two apart, reaching the end.
    ASSERT_GT(times.size(), *run.commanded_after);
    std::size_t i = 1;
    while (i < times.size() && times[i] == times[i - 1] + 1) ++i;
    ASSERT_LT(i, times.size());
    for (std::size_t k = i + 1; k < times.size(); ++k) EXPECT_EQ(times[k], times[k - 1] + 2) << k;
    EXPECT_GE(times.back(), 70);
}

// A landing closes the transport's show gate until the landed frame is on the surface; that
// frame's present opens it again, whether the transport plays on or stands paused, well before the
// transport's own fallback would have to force it open. Standing paused, the landing shows its one
// frame and the picture stays there.
TEST(DesktopPlayerInteractive, TheLandedFramesPresentOpensTheShowGatePlayingOrPaused) {
    struct Case {
        const char* name;
        bool paused;
    };
    for (const Case& c : {Case{"playing", false}, Case{"paused", true}}) {
        SCOPED_TRACE(c.name);
        kestrel::test::MockUpstream upstream(PropertiesMap{});
        auto player = video_player(upstream, 48);
        auto surface = std::make_shared<FakeSurface>();
        auto commands = std::make_shared<ScriptedCommands>();
        auto tap = std::make_shared<PresentedTimesTap>();
        enum class Step { WaitFrames, Pausing, Skimmed } step = Step::WaitFrames;
        int paused_polls = 0;
        std::size_t presented_at_skim = 0;
        bool gate_closed = false;
        std::optional<std::chrono::steady_clock::time_point> opened;
        std::optional<std::size_t> presented_at_open;
        commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
            switch (step) {
                case Step::WaitFrames:
                    if (tap->times.size() < 2) break;
                    step = c.paused ? Step::Pausing : Step::Skimmed;
                    if (c.paused) return {TransportCommand{TransportCommand::Pause{}}};
                    presented_at_skim = tap->times.size();
                    return {TransportCommand{TransportCommand::Skim{Timestamp{30.0, Timebase{1, 24}}}}};
                case Step::Pausing:
                    if (state.play_state != PlayState::Paused || ++paused_polls < 3) break;
                    step = Step::Skimmed;
                    presented_at_skim = tap->times.size();
                    return {TransportCommand{TransportCommand::Skim{Timestamp{30.0, Timebase{1, 24}}}}};
                case Step::Skimmed:
                    gate_closed = gate_closed || state.show_pending;
                    if (gate_closed && !state.seek_pending && !state.show_pending && !opened) {
                        presented_at_open = tap->times.size();
                        opened = std::chrono::steady_clock::now();
                    }
                    break;
            }
            return {};
        };
        // Half a second more: time for a dozen frames, were the picture to move on.
        surface->close = [&] { return opened && std::chrono::steady_clock::now() - *opened >= 500ms; };
        MixerRig mixer;
        velmora::log::Capture warnings("warn");
        PlaybackResult result = run_playback(
            player, InteractiveSession{surface, surface, commands, tap, nullptr}, nullptr, mixer.support());
        ASSERT_TRUE(result) << result.error().message();
        ASSERT_EQ(step, Step::Skimmed);
        EXPECT_TRUE(gate_closed) << "the landing did not close the gate";
        ASSERT_TRUE(presented_at_open.has_value()) << "the gate never opened";
        EXPECT_EQ(result->output.seeks_landed, 1u);
        // When the gate opened, the landed frame had been presented.
        ASSERT_LE(*presented_at_open, tap->times.size());
        const auto shown = tap->times.begin() + static_cast<std::ptrdiff_t>(*presented_at_open);
        EXPECT_NE(std::find(tap->times.begin() + static_cast<std::ptrdiff_t>(presented_at_skim), shown, 30),
                  shown);
        // A transport standing paused shows the landed frame and nothing after it.
        if (c.paused) {
            const std::vector<std::int64_t> after(
                tap->times.begin() + static_cast<std::ptrdiff_t>(presented_at_skim), tap->times.end());
            EXPECT_EQ(after, std::vector<std::int64_t>{30});
        }
        for (const std::string& message : warnings.messages())
            EXPECT_EQ(message.find("gate open"), std::string::npos) << message;
    }
}

// A session paused at the end may stay open: the pipeline owes nothing then, and its stall guard
// (one second here) does not end the run.
TEST(DesktopPlayerInteractive, ASessionPausedLongerThanThePipelineDeadlineGoesOn) {
    kestrel::test::MockUpstream upstream(PropertiesMap{});
    auto player = video_player(upstream, 6);
    auto surface = std::make_shared<FakeSurface>();
    auto commands = std::make_shared<ScriptedCommands>();
    std::optional<std::chrono::steady_clock::time_point> paused_since;
    commands->script = [&](const TransportState& state) {
        if (state.play_state == PlayState::Paused && !paused_since)
            paused_since = std::chrono::steady_clock::now();
        return std::vector<TransportCommand>{};
    };
    surface->close = [&] {
        return paused_since && std::chrono::steady_clock::now() - *paused_since >= 1500ms;
    };
    MixerRig mixer;
    PlaybackRunSupport support = mixer.support();
    support.env = one_setting("KE_PIPELINE_DEADLINE_SEC", "1");
    PlaybackResult result = run_playback(
        player, InteractiveSession{surface, surface, commands, nullptr, nullptr}, nullptr, support);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(paused_since.has_value());
}

// A skim while paused plays the audio at the landing once, one chunk of it, and the transport
// hears that the skim's audio ended (at the landing) once the ring has played it out.
TEST(DesktopPlayerInteractive, ASkimWhilePausedPlaysOneChunkAtTheLandingAndSettlesTheTransport) {
    LiveAudioRun live;
    auto& tap = live.tap;
    auto& commands = live.commands;

    enum class Step { WaitStart, Paused, Skimmed } step = Step::WaitStart;
    int paused_polls = 0;
    int settled_polls = 0;
    std::size_t delivered_before_skim = 0;
    bool sound_was_pending = false;
    commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
        switch (step) {
            case Step::WaitStart:
                if (std::ranges::count(tap->regime_kinds, 3) == 1) {
                    step = Step::Paused;
                    return {TransportCommand{TransportCommand::Pause{}}};
                }
                break;
            case Step::Paused:
                if (++paused_polls == 3) {
                    step = Step::Skimmed;
                    delivered_before_skim = tap->delivered_positions.size();
                    return {TransportCommand{TransportCommand::Skim{Timestamp{24000.0, kRate}}}};
                }
                break;
            case Step::Skimmed:
                sound_was_pending = sound_was_pending || state.sound_pending;
                if (sound_was_pending && !state.seek_pending && !state.sound_pending) ++settled_polls;
                break;
        }
        return {};
    };
    live.surface->close = [&] { return settled_polls >= 3; };

    velmora::log::Capture warnings("warn");
    PlaybackResult result = live.run();
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(step, Step::Skimmed);
    EXPECT_TRUE(sound_was_pending) << "the landing did not ask for its sound";
    EXPECT_GE(settled_polls, 3) << "the skim's audio never settled";
    EXPECT_EQ(result->output.seeks_landed, 1u);

    // After the skim exactly the landing's chunk reached the device, from the landing on.
    const std::vector<std::int64_t> after(
        tap->delivered_positions.begin() + static_cast<std::ptrdiff_t>(delivered_before_skim),
        tap->delivered_positions.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), 24000);
    EXPECT_LT(after.back(), 24000 + 2400);
    // The transport's position stands at the landing; with no frame to wait for, its gate opened
    // at the landing, not through the transport's fallback.
    EXPECT_NEAR(commands->states.back().raw_position.convert_to_timebase(kRate).samples, 24000.0, 1.0);
    EXPECT_FALSE(commands->states.back().show_pending);
    for (const std::string& message : warnings.messages())
        EXPECT_EQ(message.find("gate open"), std::string::npos) << message;
}

// At twice the speed the audio is not played but passed over (silence stands in for it); the run
// still counts every chunk and pauses at the end, and the rate change's record notes when its first
// audio (silence) reached the device.
TEST(DesktopPlayerInteractive, AnAudioRunAtTwiceTheSpeedStillPausesAtTheEnd) {
    LiveAudioRun live;
    auto& tap = live.tap;
    bool commanded = false;
    int end_polls = 0;
    live.commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
        if (!commanded && std::ranges::count(tap->regime_kinds, 3) == 1) {
            commanded = true;
            return {TransportCommand{TransportCommand::PlayWithSpeed{PlayRate{Ratio(2, 1)}}}};
        }
        if (commanded && state.play_state == PlayState::Paused && !state.seek_pending) ++end_polls;
        return {};
    };
    live.surface->close = [&] { return end_polls >= 3; };
    PlaybackResult result = live.run();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GE(end_polls, 3) << "the run never reached its end at twice the speed";
    EXPECT_LT(live.surface->polls.load(), 5000);
    EXPECT_EQ(result->output.restrides, 1u);
    ASSERT_EQ(result->output.restride_history.size(), 1u);
    // Chunks passed over at twice the speed were not delivered.
    EXPECT_LT(live.rig.player->detail().read()->delivered_audio_chunks, 40u);
}

// A live session whose device will not open plays on, silently, on the system clock: no chunk
// reaches the tap before the transport's position reaches its start, the pipeline's buffer is
// bounded as with a device, and the run pauses at the end of the content, not just after its start.
TEST(DesktopPlayerInteractive, WithoutADeviceTheSessionPlaysOnTheClockToTheEnd) {
    constexpr std::int64_t kFrames = 24000;  // half a second: ten chunks
    constexpr std::int64_t kChunk = 2400;
    OfflineRig rig(kFrames, /*realtime=*/true);
    MixerRig mixer;
    mixer.control->fail_next_open = make_error(ErrorType::IOError, "no output here", "test");
    auto tap = std::make_shared<RecordingTap>();
    auto surface = std::make_shared<FakeSurface>();
    auto commands = std::make_shared<ScriptedCommands>();

    std::vector<std::string> ahead;  // polls at which more chunks were taken than the clock allows
    std::optional<std::int64_t> paused_at;
    int end_polls = 0;
    commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
        const auto position = static_cast<std::int64_t>(state.raw_position.samples);
        const auto taken = static_cast<std::int64_t>(tap->positions.size());
        if (taken > position / kChunk + 1)
            ahead.push_back(std::to_string(taken) + " chunks at sample " + std::to_string(position));
        if (state.play_state == PlayState::Paused && !state.seek_pending) {
            if (!paused_at) paused_at = position;
            ++end_polls;
        }
        return {};
    };
    surface->close = [&] { return end_polls >= 3; };

    velmora::log::Capture warnings("warn");
    PlaybackResult result = run_playback(
        rig.player, InteractiveSession{surface, surface, commands, tap, nullptr}, nullptr, mixer.support());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(std::ranges::any_of(warnings.messages(), [](const std::string& m) {
        return m.starts_with("audio device open failed; the run plays without audio output:");
    }));
    EXPECT_LT(surface->polls.load(), 5000);
    EXPECT_TRUE(ahead.empty()) << ahead.front();
    std::vector<std::int64_t> starts;
    for (std::int64_t s = 0; s < kFrames; s += kChunk) starts.push_back(s);
    EXPECT_EQ(tap->positions, starts);
    ASSERT_TRUE(paused_at.has_value());
    EXPECT_GE(*paused_at, kFrames - kChunk) << "the run paused before the clock reached the last chunk";
    EXPECT_TRUE(result->pipeline.audio_limit_active);
}

// A seek whose cancel sweep cannot settle the requests in flight (each also waits on a node that
// no cancel reaches) is acknowledged as aborted: the transport pauses and the run goes on.
TEST(DesktopPlayerInteractive, ASeekThatCannotCancelIsAbortedAndPausesTheTransport) {
    kestrel::test::MockUpstream upstream(PropertiesMap{});
    auto player = video_player(upstream, 24);
    const Uuid unreachable = new_v4_uuid();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(upstream.mock->set_execute_handler(
        [unreachable, asked](const std::shared_ptr<IRequestListExecutor>&,
                             const std::shared_ptr<IHostHeapAllocatorDomain>&,
                             LocalRequest& request) -> KestrelResult<void> {
            asked->store(true);
            auto shared = request.write_request();
            for (RequestState state : {RequestState::AwaitingResources, RequestState::Resourced,
                                       RequestState::AwaitingInputs, RequestState::Executing})
                if (auto moved = shared->update_state_for_node(unreachable, state); !moved) return moved;
            return {};
        }));
    auto surface = std::make_shared<FakeSurface>();
    auto commands = std::make_shared<ScriptedCommands>();
    // The skim comes once a request is in flight: a seek carried out before the pipeline's first
    // requests has nothing to cancel and lands, and then waits for frames that never come.
    bool skimmed = false;
    int paused_polls = 0;
    commands->script = [&](const TransportState& state) -> std::vector<TransportCommand> {
        if (!skimmed && asked->load()) {
            skimmed = true;
            return {TransportCommand{TransportCommand::Skim{Timestamp{12.0, Timebase{1, 24}}}}};
        }
        if (skimmed && state.play_state == PlayState::Paused && !state.seek_pending) ++paused_polls;
        return {};
    };
    surface->close = [&] { return paused_polls >= 3; };
    MixerRig mixer;
    PlaybackRunSupport support = mixer.support();
    support.env = one_setting("KE_TEARDOWN_CANCEL_MAX_PASSES", "2");
    PlaybackResult result = run_playback(
        player, InteractiveSession{surface, surface, commands, nullptr, nullptr}, nullptr, support);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GE(paused_polls, 3) << "the aborted seek did not pause the transport";
    ASSERT_EQ(result->pipeline.seek_history.size(), 1u);
    const SeekRecord& record = result->pipeline.seek_history.front();
    EXPECT_TRUE(record.aborted);
    EXPECT_EQ(record.cancel_passes, 2u);
    EXPECT_FALSE(record.value.has_value());
    EXPECT_EQ(result->output.seeks_landed, 0u);
    EXPECT_EQ(player->detail().read()->presented_frames, 0u);
}

TEST(DesktopPlayerInteractive, ASessionWithoutASurfaceIsRefusedBeforeAnythingRuns) {
    OfflineRig rig(4800, /*realtime=*/true);
    MixerRig mixer;
    auto commands = std::make_shared<ScriptedCommands>();
    PlaybackResult result =
        run_playback(rig.player, InteractiveSession{nullptr, nullptr, commands, nullptr, nullptr}, nullptr,
                     mixer.support());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "play_interactive requires a surface port");
    EXPECT_EQ(mixer.control->streams_opened, 0);
    EXPECT_TRUE(commands->states.empty());
}

}  // namespace
}  // namespace kestrel::desktop_player
