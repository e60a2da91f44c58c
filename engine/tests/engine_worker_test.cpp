#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "engine/backend.hpp"
#include "engine/testing/scripted_engine.hpp"
#include "engine/worker.hpp"
#include "model/playback/output_ring.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {
namespace {

using kestrel::TransportCommand;
using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;
using testing::ScriptedEngine;
using testing::ScriptedGraph;

// Commands written compactly: "play", "pause", "stop", "skim 100".
std::string word(const TransportCommand& command) {
    // The speed is not part of the text, so a play at a different speed would compare equal here.
    if (std::holds_alternative<TransportCommand::PlayWithSpeed>(command.command)) return "play";
    if (std::holds_alternative<TransportCommand::Pause>(command.command)) return "pause";
    if (std::holds_alternative<TransportCommand::Stop>(command.command)) return "stop";
    // The ticks per second are printed with the count because the same number means another place
    // in another timebase: "skim 5 /48000" and "skim 5 /44100" must not compare equal.
    if (const auto* skim = std::get_if<TransportCommand::Skim>(&command.command))
        return fmt::format("skim {} /{}", skim->time.samples, skim->time.timebase.ticks_per_second);
    // Kinds without a word of their own still take a place in the list, so an unexpected command
    // makes a comparison fail instead of vanishing.
    return "other";
}

std::vector<std::string> words(const std::vector<TransportCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(word(c));
    return out;
}

// Only the revision is set, the rest keeps its defaults. The result points to const, so a test
// that needs another sample rate copies it into a new snapshot first.
std::shared_ptr<const playback::PlaybackSnapshot> snapshot(std::uint64_t revision) {
    auto s = std::make_shared<playback::PlaybackSnapshot>();
    s->revision = revision;
    return s;
}

std::shared_ptr<const playback::MixSnapshot> mix(std::uint64_t revision) {
    auto m = std::make_shared<playback::MixSnapshot>();
    m->revision = revision;
    return m;
}

PlaybackState revision_state(std::uint64_t revision) {
    PlaybackState state;
    state.revision = revision;
    return state;
}

// The position is a plain sample count with no rate; the rate shows up only in the skim that the
// drain makes of it.
PlaybackCommand locate(std::uint64_t at) { return PlaybackCommand{PlaybackCommand::Locate{at}}; }
PlaybackCommand play() { return PlaybackCommand{PlaybackCommand::Play{}}; }
PlaybackCommand toggle() { return PlaybackCommand{PlaybackCommand::TogglePlay{}}; }

// A Shared with its command channel's sending end, no threads.
struct Bench {
    // Optional so that a test can destroy the sender with reset(), which closes the channel while
    // Shared still holds the receiver.
    std::optional<gui::Sender<PlaybackCommand>> tx;
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<Shared> shared;

    Bench() {
        auto [sender, receiver] = gui::channel<PlaybackCommand>();
        tx.emplace(std::move(sender));
        shared = std::make_shared<Shared>(engine, std::make_shared<playback::OutputRing>(8192),
                                          std::move(receiver));
    }
    // Returns void because a fatal gtest assertion needs that. A failed send ends this helper
    // only; the calling test runs on with the failure recorded.
    void send(std::vector<PlaybackCommand> commands) {
        for (auto& c : commands) ASSERT_TRUE(tx->send(std::move(c)));
    }
};

// Fills the presentation position and leaves raw_position at its default. The 1/44100 default base
// is what makes the skims of a direct drain read "/44100" when a player is given.
kestrel::TransportState player(kestrel::PlayState play_state, double position = 0.0,
                               kestrel::Timebase base = {1, 44100}) {
    kestrel::TransportState state;
    state.position = kestrel::Timestamp{position, base};
    state.play_state = play_state;
    return state;
}

// Locates that follow each other directly collapse into one skim to the last, but any command
// between them ends the run: 10, play, 20 must stay skim 10, play, skim 20, or playback would
// start from the wrong place. Besides the returned list, the drain records where the transport
// should end up.
TEST(EngineWorkerTest, DrainTurnsCommandsIntoTransportCommands) {
    struct Case {
        const char* name;
        std::vector<PlaybackCommand> commands;
        std::optional<kestrel::PlayState> player;  // none: no player runs
        std::vector<std::string> out;
        // Position in samples, then the state: 0 after a play, 1 after a pause, 2 after a stop. A
        // Shared that got no transport command stays at {0, 1}.
        DesiredTransport desired;
    };
    // Toggle becomes a pause only when the given player is Playing; no player or a stopped one
    // gives a play. The last case passes a playing player and still expects {0, 1}: a drain
    // records what the commands ask for and does not copy the player's state.
    const std::vector<Case> cases = {
        {"three locates become one skim to the last",
         {locate(10), locate(20), locate(30)},
         kestrel::PlayState::Paused,
         {"skim 30 /44100"},
         {30, 1}},
        {"a play between two locates keeps its place",
         {locate(10), play(), locate(20)},
         kestrel::PlayState::Paused,
         {"skim 10 /44100", "play", "skim 20 /44100"},
         {20, 0}},
        {"without a player a skim is in 1/48000", {locate(5)}, std::nullopt, {"skim 5 /48000"}, {5, 1}},
        {"toggle while idle means play", {toggle()}, std::nullopt, {"play"}, {0, 0}},
        {"toggle while playing pauses", {toggle()}, kestrel::PlayState::Playing, {"pause"}, {0, 1}},
        {"toggle while stopped plays", {toggle()}, kestrel::PlayState::Stopped, {"play"}, {0, 0}},
        {"pause and stop",
         {PlaybackCommand{PlaybackCommand::Pause{}}, PlaybackCommand{PlaybackCommand::Stop{}}},
         kestrel::PlayState::Playing,
         {"pause", "stop"},
         {0, 2}},
        {"a pause after a play is what a rebuilt graph resumes to",
         {play(), PlaybackCommand{PlaybackCommand::Pause{}}},
         kestrel::PlayState::Playing,
         {"play", "pause"},
         {0, 1}},
        {"snapshots, mixes, live and monitoring give no command",
         {PlaybackCommand{PlaybackCommand::Snapshot{snapshot(1)}},
          PlaybackCommand{PlaybackCommand::Mix{mix(2)}},
          PlaybackCommand{PlaybackCommand::Monitoring{TrackId{3}}}, PlaybackCommand{PlaybackCommand::Live{}}},
         kestrel::PlayState::Playing,
         {},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.send(c.commands);
        std::optional<kestrel::TransportState> state;
        if (c.player) state = player(*c.player);
        // A null pointer stands for "no player runs", which decides both the skim's timebase and
        // what a toggle means.
        const auto out = bench.shared->drain_commands(state ? &*state : nullptr);
        EXPECT_EQ(words(out), c.out);
        EXPECT_EQ(bench.shared->desired.position, c.desired.position);
        EXPECT_EQ(bench.shared->desired.state, c.desired.state);
        EXPECT_FALSE(bench.shared->exit);
    }
}

// A closed channel and a Shutdown command both set shutdown_requested, but the drain itself raises
// exit only while idle. With a player running, both flags stay down after the drain; raising them
// then is left to the poll, which knows whether a seek is under way.
TEST(EngineWorkerTest, AClosedChannelOrAShutdownEndsTheWorker) {
    struct Case {
        const char* name;
        bool close;
        bool with_player;
        bool exit;
        // Of the two idle endings only the explicit Shutdown raises interrupt as well; a closed
        // channel raises exit alone.
        bool interrupt;
    };
    const Case cases[] = {
        {"closed while idle", true, false, true, false},
        {"closed while playing", true, true, false, false},
        {"shutdown while idle", false, false, true, true},
        {"shutdown while playing", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        if (c.close)
            bench.tx.reset();
        else
            bench.send({PlaybackCommand{PlaybackCommand::Shutdown{}}});
        // Built for each case, but handed over only when the case has a player.
        const auto state = player(kestrel::PlayState::Playing);
        (void)bench.shared->drain_commands(c.with_player ? &state : nullptr);
        EXPECT_TRUE(bench.shared->shutdown_requested);
        EXPECT_EQ(bench.shared->exit.load(), c.exit);
        EXPECT_EQ(bench.shared->interrupt.load(), c.interrupt);
    }
}

// A snapshot is kept only if its revision is higher than the pending one's or, with none pending,
// than the realized generation. Keeping it also drops a pending mix of the same or a lower
// revision, since that mix would bring nothing newer. A mix is kept only if it is higher than the
// pending mix.
TEST(EngineWorkerTest, KeepsOnlyTheNewestSnapshotAndMix) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> realized;
        std::optional<std::uint64_t> pending_snapshot;
        std::optional<std::uint64_t> pending_mix;
        std::optional<std::uint64_t> offered_snapshot;
        std::optional<std::uint64_t> offered_mix;
        std::optional<std::uint64_t> snapshot_after;
        std::optional<std::uint64_t> mix_after;
    };
    // With 5 pending, an offered 6 replaces it: a pending mix 5 or 6 goes, a mix 7 stays to be
    // applied afterwards. With 9 realized and 3 pending, an offered 4 is kept, because 3 is the
    // reference as long as something is pending.
    const Case cases[] = {
        {"equal to the pending snapshot is ignored", {}, 5, {}, 5, {}, 5, {}},
        {"equal to the realized one is ignored", 5, {}, {}, 5, {}, {}, {}},
        {"older than the realized one is ignored", 5, {}, {}, 4, {}, {}, {}},
        {"one higher replaces the pending one and drops an equal mix", {}, 5, 6, 6, {}, 6, {}},
        {"it drops a lower mix too", {}, 5, 5, 6, {}, 6, {}},
        {"a newer mix stays pending", {}, 5, 7, 6, {}, 6, 7},
        {"the pending snapshot is the reference, not the realized one", 9, 3, {}, 4, {}, 4, {}},
        {"a mix equal to the pending one is ignored", {}, {}, 4, {}, 4, {}, 4},
        {"a newer mix replaces the pending one", {}, {}, 4, {}, 5, {}, 5},
        {"an older mix is dropped", {}, {}, 4, {}, 3, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        Shared& s = *bench.shared;
        // The starting state is written straight into Shared, so that only the offered items pass
        // through the rules of the drain.
        s.realized_generation = c.realized;
        if (c.pending_snapshot) s.pending_snapshot = snapshot(*c.pending_snapshot);
        if (c.pending_mix) s.pending_mix = mix(*c.pending_mix);
        if (c.offered_snapshot)
            bench.send({PlaybackCommand{PlaybackCommand::Snapshot{snapshot(*c.offered_snapshot)}}});
        if (c.offered_mix) bench.send({PlaybackCommand{PlaybackCommand::Mix{mix(*c.offered_mix)}}});
        (void)s.drain_commands(nullptr);
        // Comparing optionals checks presence and revision in one step, without dereferencing an
        // empty pointer.
        EXPECT_EQ(s.pending_snapshot ? std::optional(s.pending_snapshot->revision) : std::nullopt,
                  c.snapshot_after);
        EXPECT_EQ(s.pending_mix ? std::optional(s.pending_mix->revision) : std::nullopt, c.mix_after);
    }
}

// With resync set, the first poll ignores what the player reports and brings it to the desired
// transport: a pause first, a skim only if the position is not 0, then play or stop if that is the
// desired state. From the second poll on the direction turns round, and the player's state is
// published and becomes the desired one.
TEST(EngineWorkerTest, ThePlayerIsResyncedThenPolledForState) {
    struct Case {
        const char* name;
        DesiredTransport desired;
        std::vector<std::string> first_poll;
    };
    const Case cases[] = {
        {"paused at 0: pause alone", {0, 1}, {"pause"}},
        {"playing at 100: pause, skim, play", {100, 0}, {"pause", "skim 100 /44100", "play"}},
        {"stopped at 0: pause, stop", {0, 2}, {"pause", "stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        Shared& s = *bench.shared;
        auto graph = std::make_shared<ScriptedGraph>(3);
        s.desired = c.desired;
        s.realized_generation = 3;
        s.resync = true;
        auto receiver = s.subscribe();
        // The snapshot helper returns a pointer to const, so the session rate is set on a copy.
        // With session and player both at 44100, the positions below need no conversion.
        auto at_44100 = std::make_shared<playback::PlaybackSnapshot>(*snapshot(3));
        at_44100->sample_rate = 44100;  // the player's own rate
        WorkerPorts ports(bench.shared, graph, at_44100);
        EXPECT_EQ(words(ports.get_transport_commands(player(kestrel::PlayState::Paused))), c.first_poll);
        EXPECT_FALSE(receiver.try_recv()) << "nothing is published at the first poll";

        // Nothing is queued and the resync is done, so no command comes back, even where the
        // player's Playing differs from the state desired at the start.
        EXPECT_TRUE(ports.get_transport_commands(player(kestrel::PlayState::Playing, 960.7)).empty());
        auto state = receiver.try_recv();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->phase, EnginePhase::Playing);
        // The fraction is cut off, not rounded: 960.7 becomes 960. Further down, -5.0 is raised to
        // 0, as the published position is unsigned.
        EXPECT_EQ(state->position, 960u);
        EXPECT_EQ(state->revision, 3u);
        // The desired transport now follows the player, replacing the case's own values, so a
        // later resync would continue from here.
        EXPECT_EQ(s.desired.position, 960u);
        EXPECT_EQ(s.desired.state, 0);
        (void)ports.get_transport_commands(player(kestrel::PlayState::Stopped, -5.0));
        state = receiver.try_recv();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->phase, EnginePhase::Stopped);
        EXPECT_EQ(state->position, 0u);
    }
}

// The transport counts its own position in device samples and shows a presentation position that
// may count video frames: states and locates are in samples at the session's rate whatever the two.
TEST(EngineWorkerTest, PositionsAndLocatesAreInSamplesAtTheSessionRate) {
    struct Case {
        const char* name;
        // A timebase of {0, 0} means that the transport has no position of its own, and the
        // presentation position is used instead.
        kestrel::Timestamp raw;           // the transport's own position
        kestrel::Timestamp presentation;  // what it shows
        std::uint32_t session_rate;
        std::uint64_t published;
        std::string skim;  // a locate to 96000 while it plays
    };
    // The position goes through seconds to the session rate: 44100 ticks of 1/44100 are one
    // second, so 48000 at a 48 kHz session. Without an own position, 1.5 frames at 24 per second
    // are 0.0625 s, so 3000 samples. In the first case the presentation position would give 48000,
    // so the expected 48480 proves that the own position wins.
    const Case cases[] = {
        {"samples at the session rate, frames at 24 per second",
         {48480.0, {1, 48000}},
         {24.0, {1, 24}},
         48000,
         48480,
         "skim 96000 /48000"},
        {"a device at 44100 under a 48 kHz session",
         {44100.0, {1, 44100}},
         {24.0, {1, 24}},
         48000,
         48000,
         "skim 96000 /48000"},
        {"no own position: the presentation one",
         {0.0, {0, 0}},
         {1.5, {1, 24}},
         48000,
         3000,
         "skim 96000 /48000"},
        {"a session at 44100", {48000.0, {1, 48000}}, {24.0, {1, 24}}, 44100, 44100, "skim 96000 /44100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        Shared& s = *bench.shared;
        auto session = std::make_shared<playback::PlaybackSnapshot>(*snapshot(3));
        session->sample_rate = c.session_rate;
        // resync is left at its default here, so the first poll already publishes and answers with
        // the skim alone.
        s.realized_generation = 3;
        auto receiver = s.subscribe();
        WorkerPorts ports(bench.shared, std::make_shared<ScriptedGraph>(3), session);
        kestrel::TransportState state = player(kestrel::PlayState::Playing);
        state.raw_position = c.raw;
        state.position = c.presentation;
        // Queued before the poll, so that one call both publishes the player's position and drains
        // the locate.
        bench.send({locate(96000)});
        EXPECT_EQ(words(ports.get_transport_commands(state)), std::vector<std::string>{c.skim});
        auto published = receiver.try_recv();
        ASSERT_TRUE(published);
        // The state tells where the player was when polled; the locate to 96000 has not reached it
        // yet.
        EXPECT_EQ(published->position, c.published);
        EXPECT_EQ(s.desired.position, 96000u) << "the locate is remembered after the poll's own position";
    }
}

// The player renders generation 3, so only a higher revision or a shutdown is a reason to stop it.
// While a seek is pending neither raises a flag, and the player is left to go on.
TEST(EngineWorkerTest, APollInterruptsForANewerSnapshotOrShutdownUnlessASeekIsInFlight) {
    struct Case {
        const char* name;
        PlaybackCommand command;
        bool seek_pending;
        bool interrupt;
        bool exit;
    };
    const Case cases[] = {
        {"newer snapshot", PlaybackCommand{PlaybackCommand::Snapshot{snapshot(4)}}, false, true, false},
        {"newer snapshot during a seek", PlaybackCommand{PlaybackCommand::Snapshot{snapshot(4)}}, true, false,
         false},
        {"not newer than the playing one", PlaybackCommand{PlaybackCommand::Snapshot{snapshot(3)}}, false,
         false, false},
        {"shutdown", PlaybackCommand{PlaybackCommand::Shutdown{}}, false, true, true},
        {"shutdown during a seek", PlaybackCommand{PlaybackCommand::Shutdown{}}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        // Set to the same generation as the graph and the playing snapshot, as it is the reference
        // that decides whether an offered snapshot counts as newer.
        bench.shared->realized_generation = 3;
        WorkerPorts ports(bench.shared, std::make_shared<ScriptedGraph>(3), snapshot(3));
        bench.send({c.command});
        auto state = player(kestrel::PlayState::Playing);
        state.seek_pending = c.seek_pending;
        (void)ports.get_transport_commands(state);
        EXPECT_EQ(bench.shared->interrupt.load(), c.interrupt);
        EXPECT_EQ(bench.shared->exit.load(), c.exit);
        // The interrupt reaches the player as a close request from its input events, so both must
        // agree in each case.
        EXPECT_EQ(ports.get_input_event().close_requested, c.interrupt);
    }
}

// A pending mix has three outcomes. Applied: the realized generation moves from 3 to 8 and nothing
// stays pending. Busy: mix 8 stays pending and the generation stays 3, so a later call can try
// again. Refused: the mix turns into a pending snapshot of revision 8, which asks for a rebuilt
// graph.
TEST(EngineWorkerTest, APendingMixIsWrittenInPlaceKeptWhenBusyAndRebuiltWhenRefused) {
    struct Case {
        const char* name;
        MixWrite::Kind outcome;
        std::optional<std::uint64_t> generation_after;
        std::optional<std::uint64_t> pending_mix_after;
        std::optional<std::uint64_t> pending_snapshot_after;
        bool logged;
    };
    const Case cases[] = {
        {"applied", MixWrite::Kind::Applied, 8, {}, {}, false},
        {"busy", MixWrite::Kind::Busy, 3, 8, {}, false},
        {"refused", MixWrite::Kind::Refused, 3, {}, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be alive while the mix is applied, since it collects the worker's log lines,
        // debug level included.
        log::Capture capture("velmora_engine::worker=debug");
        Bench bench;
        Shared& s = *bench.shared;
        s.realized_generation = 3;
        auto graph = std::make_shared<ScriptedGraph>(3);
        // The graph takes its scripted outcome as an int, hence the cast from the enum.
        graph->next_mix_outcome = static_cast<int>(c.outcome);
        s.pending_mix = mix(8);
        WorkerPorts ports(bench.shared, graph, snapshot(3));
        ports.apply_pending_mix();
        EXPECT_EQ(s.realized_generation, c.generation_after);
        EXPECT_EQ(s.pending_mix ? std::optional(s.pending_mix->revision) : std::nullopt, c.pending_mix_after);
        EXPECT_EQ(s.pending_snapshot ? std::optional(s.pending_snapshot->revision) : std::nullopt,
                  c.pending_snapshot_after);
        const auto messages = capture.messages();
        if (c.logged)
            EXPECT_EQ(messages, std::vector<std::string>{"mix needs a rebuild: a send was added"});
        else
            EXPECT_TRUE(messages.empty());
        // The applied mix is remembered only after a successful write. The fatal assertion keeps
        // the next line from reading through a null pointer.
        if (c.outcome == MixWrite::Kind::Applied) {
            ASSERT_TRUE(s.applied_mix);
            EXPECT_EQ(s.applied_mix->revision, 8u);
        }
    }
}

// With nobody subscribed, publish updates the latest state but queues nothing; otherwise a worker
// without listeners would gather states without end. A subscriber starts with the next state
// published, not with the 10000 before it.
TEST(EngineWorkerTest, StatesWithoutAReceiverAreNotQueued) {
    Bench bench;
    Shared& s = *bench.shared;
    for (std::uint64_t i = 1; i <= 10000; ++i) s.publish(revision_state(i));
    EXPECT_EQ(s.states.waiting(), 0u);
    EXPECT_EQ(s.latest_state().revision, 10000u);

    auto first = s.subscribe();
    auto second = s.subscribe();
    s.publish(revision_state(10001));
    auto got = first.try_recv();
    ASSERT_TRUE(got) << "a later subscriber gets the next state";
    EXPECT_EQ(got->revision, 10001u);
    // The one state went to the receiver that subscribed first. It is handed over, not broadcast,
    // so neither receiver has anything left to read.
    EXPECT_FALSE(first.try_recv());
    EXPECT_FALSE(second.try_recv());
}

// States go to the earliest subscriber that still exists, and what it has not read is lost with
// it. The second receiver takes over only once the first is gone.
TEST(EngineWorkerTest, EachStateReachesExactlyOneOfTwoReceivers) {
    Bench bench;
    Shared& s = *bench.shared;
    auto first = s.subscribe();
    auto second = s.subscribe();
    std::vector<std::uint64_t> seen;
    for (std::uint64_t i = 1; i <= 100; ++i) {
        s.publish(revision_state(i));
        // The assignment destroys the first subscription after state 40 was published. Its
        // replacement belongs to an unrelated channel and gets no states from this Shared.
        if (i == 40) first = gui::channel<PlaybackState>().second;  // the first receiver goes away
    }
    while (auto state = second.try_recv()) seen.push_back(state->revision);
    // States 1 to 40 went to the first receiver, which leaves 41 to 100 for the second: 60 in all.
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_EQ(seen.front(), 41u);
    EXPECT_EQ(s.latest_state().revision, 100u);
}

}  // namespace
}  // namespace velmora::engine
