/*
 * Tests the launch quantum functions by themselves and then the transport against a fake playback
 * backend. Actions go in through act, engine states come back through report, and the backend's
 * log shows which commands were sent and in what order. The transport changes its phase and
 * position from reported states, not from the commands it sends, so tests must report a state
 * before they expect playback. Snapshots and mixes share one revision counter, and a state is
 * accepted only if it is not older than the last full snapshot sent. Looping, monitoring and
 * status text are checked with the same rig.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/transport/launch_quantum.hpp"

namespace velmora {
namespace {

using playback::EnginePhase;
using testing::engine_state;
using testing::TransportRig;
using transport::LaunchQuantum;
using transport::Transport;
using Strings = std::vector<std::string>;

TEST(LaunchQuantumTest, LabelsAndCycle) {
    EXPECT_EQ(transport::label(LaunchQuantum::None), "none");
    EXPECT_EQ(transport::label(LaunchQuantum::Beat), "1 beat");
    EXPECT_EQ(transport::label(LaunchQuantum::Bar), "1 bar");
    EXPECT_EQ(transport::label(LaunchQuantum::FourBars), "4 bars");
    EXPECT_EQ(transport::next(LaunchQuantum::None), LaunchQuantum::Beat);
    EXPECT_EQ(transport::next(LaunchQuantum::Beat), LaunchQuantum::Bar);
    EXPECT_EQ(transport::next(LaunchQuantum::Bar), LaunchQuantum::FourBars);
    EXPECT_EQ(transport::next(LaunchQuantum::FourBars), LaunchQuantum::None);
}

// The next line is the first multiple of the quantum strictly after the position, or no value when
// there is no usable grid.
TEST(LaunchQuantumTest, NextLineTable) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        LaunchQuantum q;
        std::uint64_t position;
        double tempo;
        std::uint32_t rate;
        Meter meter;
        std::optional<std::uint64_t> line;
    };
    // At 120 beats a minute and 48000 samples a second a quarter lasts 24000 samples, a 4/4 bar
    // 96000 and four bars 384000. Lines that would pass the 64-bit range are held at its maximum:
    // at tempo 60 and rate 1 a beat is one sample, and the line after kMax stays kMax.
    const Case cases[] = {
        {LaunchQuantum::Bar, 0, 120.0, 48000, {4, 4}, 96000},
        {LaunchQuantum::Bar, 95999, 120.0, 48000, {4, 4}, 96000},
        {LaunchQuantum::Bar, 96000, 120.0, 48000, {4, 4}, 192000},  // on a line: the next one
        {LaunchQuantum::Beat, 0, 120.0, 48000, {4, 4}, 24000},
        {LaunchQuantum::FourBars, 1, 120.0, 48000, {4, 4}, 384000},
        {LaunchQuantum::Bar, 0, 120.0, 48000, {6, 8}, 72000},  // 6 eighths of 12000
        {LaunchQuantum::None, 0, 120.0, 48000, {4, 4}, std::nullopt},
        {LaunchQuantum::None, 123456, 120.0, 48000, {4, 4}, std::nullopt},
        {LaunchQuantum::Bar, 0, 120.0, 0, {4, 4}, std::nullopt},  // sample rate 0
        // No finite positive beat: no line instead of a division by zero.
        {LaunchQuantum::Bar, 0, 120.0, 48000, {4, 0}, std::nullopt},
        {LaunchQuantum::Bar, 0, 0.0, 48000, {4, 4}, std::nullopt},
        {LaunchQuantum::Bar, 0, -120.0, 48000, {4, 4}, std::nullopt},
        {LaunchQuantum::Bar, 0, nan, 48000, {4, 4}, std::nullopt},
        {LaunchQuantum::Bar, 0, inf, 48000, {4, 4}, std::nullopt},    // beats of 0 samples
        {LaunchQuantum::Bar, 0, 120.0, 48000, {0, 4}, std::nullopt},  // no beats per bar
        {LaunchQuantum::Bar, kMax - 5, 120.0, 48000, {4, 4}, kMax},   // beyond 64 bits
        {LaunchQuantum::Beat, kMax, 60.0, 1, {4, 4}, kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transport::next_line(c.q, c.position, c.tempo, c.rate, c.meter), c.line)
            << transport::label(c.q) << " at " << c.position << " tempo " << c.tempo << " rate " << c.rate
            << " meter " << c.meter.text();
    }
}

TEST(TransportTest, CreationSendsTheFirstSnapshotAndStartsOffline) {
    TransportRig rig;
    EXPECT_EQ(rig.backend->log(), Strings{"Snapshot 0"});
    EXPECT_EQ(rig.t().phase(), EnginePhase::Offline);
    EXPECT_FALSE(rig.t().playing());
    EXPECT_EQ(rig.t().position(), 0u);
    // The quantum starts at one bar, so a single cycle step leads to four bars.
    EXPECT_EQ(rig.t().launch_quantum(), LaunchQuantum::Bar);
    EXPECT_EQ(rig.t().status_text(), "ENGINE OFFLINE");
    rig.act([](Transport& t, Transport::Cx& cx) { t.cycle_launch_quantum(cx); });
    EXPECT_EQ(rig.t().launch_quantum(), LaunchQuantum::FourBars);
}

// One long run in which every step depends on the revision and phase left by the steps before it.
// The log is compared as a whole near the end, so a command added anywhere above must be added
// there too.
TEST(TransportTest, ScriptedRunAgainstTheFakeBackend) {
    TransportRig rig;
    // Here t is the rig and t.t() the transport; inside the lambdas the transport is tr.
    auto& t = rig;

    t.act([](Transport& tr, Transport::Cx& cx) { tr.play(cx); });
    EXPECT_FALSE(t.t().playing()) << "playing follows the engine's report only";
    t.report(EnginePhase::Playing, 100, 0);
    EXPECT_TRUE(t.t().playing());
    EXPECT_EQ(t.t().status_text(), "ENGINE PLAYING");

    // A parameter edit while playing goes out as a mix; states of the running
    // snapshot stay accepted.
    t.session->change(true);
    // The mix took revision 1, but the snapshot revision stays at 0, so states reported for
    // snapshot 0 are still current.
    EXPECT_EQ(t.t().snapshot_revision(), 0u);
    t.report(EnginePhase::Playing, 200, 0);
    EXPECT_EQ(t.t().position(), 200u);

    // A structural change sends a full snapshot; older states are stale.
    t.session->change(false);
    // The counter goes on from the mix, so the full snapshot is 2 and no snapshot 1 exists.
    EXPECT_EQ(t.t().snapshot_revision(), 2u);
    t.report(EnginePhase::Playing, 300, 1);
    EXPECT_EQ(t.t().position(), 200u) << "a stale state is ignored, position included";
    t.report(EnginePhase::Playing, 400, 2);
    EXPECT_EQ(t.t().position(), 400u);

    t.act([](Transport& tr, Transport::Cx& cx) { tr.stop(cx); });
    EXPECT_EQ(t.halts(), 1u);
    t.report(EnginePhase::Stopped, 400, 2);
    EXPECT_FALSE(t.t().playing());

    // Two edits while stopped leave one pending snapshot, the later; play sends it.
    t.session->change(true);
    // While stopped even a parameter edit becomes a pending snapshot instead of a mix. The edits
    // take revisions 3 and 4, and 3 is replaced without being sent.
    t.session->change(true);
    ASSERT_TRUE(t.t().pending_snapshot().has_value());
    EXPECT_EQ(t.t().pending_snapshot()->revision, 4u);
    t.act([](Transport& tr, Transport::Cx& cx) { tr.play(cx); });
    EXPECT_FALSE(t.t().pending_snapshot().has_value());
    // The pending snapshot goes out before Play, so playback begins with the latest edits.
    EXPECT_EQ(t.t().snapshot_revision(), 4u);

    t.act([](Transport& tr, Transport::Cx& cx) { tr.locate(48000, cx); });
    t.act([](Transport& tr, Transport::Cx& cx) { tr.return_to_start(cx); });
    // The stop made it 1; the locate and the return to start bring it to 3.
    EXPECT_EQ(t.halts(), 3u);

    EXPECT_EQ(t.backend->log(), (Strings{"Snapshot 0", "Play", "Mix 1", "Snapshot 2", "Stop", "Snapshot 4",
                                         "Play", "Locate 48000", "Locate 0"}));
    // The engine keeps the highest snapshot and mix it was sent.
    EXPECT_EQ(t.backend->hold().snapshot(), 4u);

    // A failed send marks the transport failed and shows the text.
    t.report(EnginePhase::Playing, 10, 4);
    t.backend->fail_next_send("the engine worker is gone");
    t.act([](Transport& tr, Transport::Cx& cx) { tr.stop(cx); });
    EXPECT_EQ(t.t().phase(), EnginePhase::Failed);
    EXPECT_FALSE(t.t().playing());
    EXPECT_EQ(t.t().status_text(), "ENGINE ERROR \u00b7 the engine worker is gone");
    // A later state with another phase replaces both.
    t.report(EnginePhase::Stopped, 10, 4);
    EXPECT_EQ(t.t().phase(), EnginePhase::Stopped);
    EXPECT_EQ(t.t().engine_error(), std::nullopt);

    // Destroying the transport shuts the backend down; sends then fail.
    t.events_sub = {};
    t.notify_sub = {};
    t.transport = {};
    t.app.run_until_idle();
    EXPECT_EQ(t.backend->log().back(), "Shutdown");
    EXPECT_FALSE(t.backend->send(playback::PlaybackCommand{playback::PlaybackCommand::Play{}}).has_value());
}

TEST(TransportTest, RepeatedAndBurstStatesCostOneUpdate) {
    TransportRig rig;
    rig.report(EnginePhase::Ready, 0, 0);
    // Later counts are compared with this one, so notifications from creation and from the first
    // state do not matter.
    const int after_first = rig.notified;
    EXPECT_EQ(rig.t().phase(), EnginePhase::Ready);
    rig.report(EnginePhase::Ready, 0, 0);
    EXPECT_EQ(rig.notified, after_first) << "the same state again notifies nobody";

    // The two queued states and the reported one are handled in a single run: only position 3 is
    // applied, with one notification instead of three.
    rig.backend->queue_only(engine_state(EnginePhase::Playing, 1, 0));
    rig.backend->queue_only(engine_state(EnginePhase::Playing, 2, 0));
    rig.report(EnginePhase::Playing, 3, 0);
    EXPECT_EQ(rig.t().position(), 3u) << "the latest state is applied";
    EXPECT_EQ(rig.notified, after_first + 1);
}

TEST(TransportTest, DiagnosticsAndErrorsInTheStatusText) {
    TransportRig rig;
    auto state = engine_state(EnginePhase::Ready, 0, 0);
    // Only the first diagnostic is shown in the status text.
    state.diagnostics = std::make_shared<const std::vector<std::string>>(Strings{"clip 3 has no media", "x"});
    rig.report(state);
    EXPECT_EQ(rig.t().status_text(), "ENGINE clip 3 has no media");
    // The diagnostics are still in the state, so this also shows that an error takes precedence
    // over them.
    state.error = "realization failed";
    rig.report(state);
    EXPECT_EQ(rig.t().status_text(), "ENGINE ERROR \u00b7 realization failed");
    // A record error hides the engine error until the next recording start clears it.
    rig.act([](Transport& t, Transport::Cx& cx) { t.toggle_record(cx); });
    EXPECT_EQ(rig.t().status_text(), "RECORD ERROR \u00b7 arm a track to record");
    // With a track armed the recording starts, which clears the record error and uncovers the
    // engine error that was there all along.
    rig.session->plan = RecordPlan{TrackId{7}, {}};
    rig.act([](Transport& t, Transport::Cx& cx) { t.toggle_record(cx); });
    EXPECT_EQ(rig.t().status_text(), "ENGINE ERROR \u00b7 realization failed");
}

// After a jump is sent, the engine may still report positions past the end until it has moved. The
// sent flag keeps those from causing further jumps.
TEST(TransportTest, LoopingSendsOneJumpPerCrossing) {
    TransportRig rig;
    rig.act([](Transport& t, Transport::Cx& cx) {
        t.set_loop_range(std::pair<std::uint64_t, std::uint64_t>{0, 48000}, cx);
        t.toggle_looping(cx);
    });
    rig.backend->clear_log();
    // 47000 is inside the range, 48500 crosses the end and sends the jump, and 49000 finds it
    // already sent.
    for (std::uint64_t p : {47000u, 48500u, 49000u}) rig.playing_at(p);
    EXPECT_EQ(rig.backend->log(), Strings{"Locate 0"});
    EXPECT_TRUE(rig.t().loop_jump_sent());
    rig.playing_at(1000);
    EXPECT_FALSE(rig.t().loop_jump_sent()) << "a position before the end re-arms the jump";
    // The end itself counts as past the loop, so 48000 jumps again now that 1000 has re-armed it.
    rig.playing_at(48000);
    EXPECT_EQ(rig.backend->log(), (Strings{"Locate 0", "Locate 0"}));

    // Setting the same range again neither notifies nor sends.
    const int before = rig.notified;
    rig.act([](Transport& t, Transport::Cx& cx) {
        t.set_loop_range(std::pair<std::uint64_t, std::uint64_t>{0, 48000}, cx);
    });
    EXPECT_EQ(rig.notified, before);
    EXPECT_EQ(rig.backend->log().size(), 2u);

    // A new range the position is already past jumps at once while looping and playing.
    rig.act([](Transport& t, Transport::Cx& cx) {
        t.set_loop_range(std::pair<std::uint64_t, std::uint64_t>{1000, 20000}, cx);
    });
    EXPECT_EQ(rig.backend->log().back(), "Locate 1000");
    EXPECT_TRUE(rig.t().loop_jump_sent());

    // Switching looping on past the end jumps; switching it off sends nothing.
    rig.act([](Transport& t, Transport::Cx& cx) { t.toggle_looping(cx); });
    EXPECT_FALSE(rig.t().looping());
    rig.backend->clear_log();
    // The position is still 48000 and a jump was already sent for this range, so switching looping
    // off and on must allow another.
    rig.act([](Transport& t, Transport::Cx& cx) { t.toggle_looping(cx); });
    EXPECT_EQ(rig.backend->log(), Strings{"Locate 1000"});

    // Without a range nothing jumps.
    rig.act([](Transport& t, Transport::Cx& cx) { t.set_loop_range(std::nullopt, cx); });
    rig.backend->clear_log();
    rig.playing_at(90000);
    EXPECT_TRUE(rig.backend->log().empty());
}

TEST(TransportTest, TogglePlayHaltsOnlyWhilePlaying) {
    TransportRig rig;
    // Becomes snapshot 1, which has to reach the engine before the toggle that starts playback.
    rig.session->change(true);  // pending while stopped
    rig.act([](Transport& t, Transport::Cx& cx) { t.toggle_play(cx); });
    EXPECT_EQ(rig.halts(), 0u);
    EXPECT_EQ(rig.backend->log(), (Strings{"Snapshot 0", "Snapshot 1", "TogglePlay"}));
    rig.playing_at(5);
    rig.act([](Transport& t, Transport::Cx& cx) { t.toggle_play(cx); });
    // The first toggle found the transport not playing and halted nothing; this one stops
    // playback.
    EXPECT_EQ(rig.halts(), 1u);
}

TEST(TransportTest, LocateReadingParsesOrLeavesTheTransportAlone) {
    TransportRig rig;
    rig.backend->clear_log();
    const ClockBasis basis{};
    // The text is read in the given clock, here plain samples, and the return value tells whether
    // a locate was sent.
    const bool sent = rig.act([&](Transport& t, Transport::Cx& cx) {
        return t.locate_reading("96000", Clock::Samples, basis, cx);
    });
    EXPECT_TRUE(sent);
    const bool refused = rig.act([&](Transport& t, Transport::Cx& cx) {
        return t.locate_reading("not a time", Clock::Samples, basis, cx);
    });
    EXPECT_FALSE(refused);
    EXPECT_EQ(rig.backend->log(), Strings{"Locate 96000"});
    // Neither the accepted nor the refused reading counts as a halt.
    EXPECT_EQ(rig.halts(), 0u);
}

// Two things follow the session here: the target goes to the engine as a command, the plan goes to
// the MIDI input. Both are looked at on each session notification but passed on only after a
// change.
TEST(TransportTest, MonitoringFollowsTheLiveTargetAndPlan) {
    TransportRig rig;
    EXPECT_EQ(rig.midi->monitoring_plans(), 0u);
    rig.session->target = TrackId{3};
    rig.session->monitor_plan = LiveMonitorPlan{};
    rig.session->notify();
    EXPECT_EQ(rig.backend->log().back(), "Monitoring 3");
    EXPECT_EQ(rig.t().monitor_target(), TrackId{3});
    EXPECT_EQ(rig.midi->monitoring_plans(), 1u);
    rig.session->notify();  // nothing changed: nothing sent or handed over
    EXPECT_EQ(rig.midi->monitoring_plans(), 1u);
    // The creation snapshot and the single Monitoring command.
    EXPECT_EQ(rig.backend->log().size(), 2u);
    rig.session->change(false);  // the counter moved: the plan is handed over again
    // Target and plan are as before, but a session change may alter what the plan was made from,
    // so it is delivered again.
    EXPECT_EQ(rig.midi->monitoring_plans(), 2u);
    rig.session->target.reset();
    rig.session->monitor_plan.reset();
    rig.session->notify();
    EXPECT_EQ(rig.backend->log().back(), "Monitoring none");
    // Losing the plan is handed over as well, so the input does not keep monitoring with the old
    // one.
    EXPECT_EQ(rig.midi->monitoring_plans(), 3u);
}

TEST(TransportTest, RecordingDirectoryReachesTheAudioInput) {
    TransportRig rig;
    rig.act([](Transport& t, Transport::Cx&) { t.set_recording_directory("/takes"); });
    EXPECT_EQ(rig.audio->recording_directory(), "/takes");
}

}  // namespace
}  // namespace velmora
