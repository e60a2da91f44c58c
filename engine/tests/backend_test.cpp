/*
 * Runs the backend's real worker threads against a ScriptedEngine, sending it playback commands
 * and checking the states, dumps and monitor data that come back. The tests that send commands
 * subscribe first, so a StateLog can read the published states in order while send feeds the
 * workers. The scripted engine is shared between test and backend: a test sets its warnings or
 * failures before spawn and later inspects the graphs it made. Since the workers run on their own
 * time, most checks wait for a condition under a ten second limit instead of assuming that a
 * command has already taken effect.
 */
#include "engine/backend.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_folder.hpp"
#include "engine/testing/scripted_engine.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {
namespace {

using playback::EnginePhase;
using playback::PlaybackCommand;
using playback::PlaybackState;
using testing::ScriptedEngine;

// Compared as whole text by the dump checks, so a change to the backend's wording has to be made
// here too. The same message is expected from a fresh backend, after a refused snapshot and after
// a player failure.
constexpr const char* kNothingRealized =
    "the engine has not realized anything yet — open a project with something in it";

// Sets nothing but the revision, which is enough for a test to recognize the snapshot in the
// published states.
std::shared_ptr<const playback::PlaybackSnapshot> snapshot(std::uint64_t revision) {
    auto s = std::make_shared<playback::PlaybackSnapshot>();
    s->revision = revision;
    return s;
}

// Calls done about every 2 ms, so done must bear being repeated: where it sends a command, each
// try that succeeds really queues one more.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Reads states until one matches, keeping what it read.
struct StateLog {
    // Reading consumes: a state taken by one call of until is not offered to the next, so
    // successive calls check a sequence of events.
    gui::Receiver<PlaybackState> receiver;
    // After until returns true the matching state is the last one here, which is why the tests
    // read seen.back().
    std::vector<PlaybackState> seen;

    // The deadline is set once per call, so states that do not match use up the ten seconds
    // instead of restarting them. On false, whatever was read stays in seen.
    bool until(const std::function<bool(const PlaybackState&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto next = receiver.recv_until(deadline);
            if (!next) return false;
            seen.push_back(*next);
            if (match(*next)) return true;
        }
    }
    // Collapses runs of the same phase: Building, Ready, Playing, Playing gives three entries. A
    // phase that comes back later is listed again.
    std::vector<EnginePhase> phases() const {
        std::vector<EnginePhase> out;
        for (const auto& s : seen)
            if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
        return out;
    }
};

TEST(BackendTest, AFreshBackendAnswersItsFixedListsAndRefusesDumps) {
    auto backend = KestrelBackend::spawn(std::make_shared<ScriptedEngine>());
    EXPECT_EQ(backend->hosts(), std::vector<plugins::PluginFormat>{plugins::PluginFormat::Vst3});
    EXPECT_EQ(backend->layouts(), std::vector<routing::ChannelLayout>{routing::ChannelLayout::stereo()});
    // Two calls must hand out the same monitor, so that a reader who keeps it sees what later
    // callers see.
    EXPECT_EQ(backend->monitor(), backend->monitor());
    // The rate is unset until something has been realized; the next test finds 48000 once a graph
    // plays.
    EXPECT_FALSE(backend->monitor()->sample_rate());
    const auto dir = std::filesystem::temp_directory_path();
    EXPECT_EQ(backend->dump_graph((dir / "velmora-graph.dot").string()).error(), kNothingRealized);
    EXPECT_EQ(backend->dump_timeline_document((dir / "velmora-timeline.json").string()).error(),
              kNothingRealized);
    EXPECT_EQ(backend->latest().phase, EnginePhase::Offline);
}

TEST(BackendTest, PlaysTheNewestSnapshotUnderTheTransportsCommands) {
    auto engine = std::make_shared<ScriptedEngine>();
    // Set before spawn, while no worker can be reading it yet.
    engine->warnings = {"a send was left out"};
    auto backend = KestrelBackend::spawn(engine);
    StateLog log{backend->subscribe(), {}};

    // Play before any snapshot only sets the desired state.
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(2)}}));
    // Playing alone could be reported at the very start; the position bound keeps waiting until
    // the player has really moved on.
    ASSERT_TRUE(log.until(
        [](const PlaybackState& s) { return s.phase == EnginePhase::Playing && s.position > 4800; }));
    const auto phases = log.phases();
    // Guards the indexing below: a shorter list ends the test here instead of reading past its
    // end.
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases[0], EnginePhase::Building);
    EXPECT_EQ(phases[1], EnginePhase::Ready);
    // This index counts states, not collapsed phases, so it names the Ready state only while
    // Building is published once.
    EXPECT_EQ(log.seen[1].diagnostics->at(0), "a send was left out");
    EXPECT_EQ(log.seen.back().diagnostics->at(0), "a send was left out");
    EXPECT_EQ(log.seen.back().revision, 2u);
    // The buffer starts as zeros, so the 0.5 checked below must have been written by drain.
    std::vector<float> peaks(8192);
    EXPECT_GT(backend->monitor()->drain(peaks), 0u);
    EXPECT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(backend->monitor()->sample_rate(), 48000.0f);

    // The dumps read what is realized and write only the named file.
    const velmora::testing::TempFolder dir("velmora-backend");
    const auto path = dir.path() / "timeline.json";
    ASSERT_TRUE(backend->dump_timeline_document(path.string()));
    EXPECT_EQ(velmora::testing::read_text(path), "{\n  \"revision\": 2\n}\n");
    // A timeline is realized at this point, so the failure can come only from the path.
    EXPECT_FALSE(backend->dump_timeline_document("/nonexistent-dir/x.json"));

    // Pause and locate reach the running player. Pause goes first: the two sends can reach the
    // player in two polls, and a player still playing between them moves on by one block.
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Pause{}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Locate{96000}}));
    ASSERT_TRUE(log.until(
        [](const PlaybackState& s) { return s.phase == EnginePhase::Paused && s.position == 96000u; }));

    // A newer snapshot rebuilds and the transport survives: paused at 96000.
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(3)}}));
    // Revision and phase are matched together, because Paused states of revision 2 may still be
    // waiting in the receiver.
    ASSERT_TRUE(
        log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused && s.revision == 3; }));
    EXPECT_EQ(log.seen.back().position, 96000u);
    // One graph for revision 2 and one for revision 3: play, pause and locate build none.
    ASSERT_EQ(engine->graphs().size(), 2u);

    // A refused mix is realized anew with the mix's revision.
    engine->graphs().back()->next_mix_outcome = static_cast<int>(MixWrite::Kind::Refused);
    auto refused_mix = std::make_shared<playback::MixSnapshot>();
    refused_mix->revision = 4;
    refused_mix->master_volume = -3.0f;
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Mix{refused_mix}}));
    // Ready is published on a rebuild, so seeing it with revision 4 shows that the mix went
    // through a new realization.
    ASSERT_TRUE(
        log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Ready && s.revision == 4; }));
    // The mix was folded into the snapshot that was realized again; otherwise the new graph would
    // lose the volume.
    EXPECT_EQ(engine->realized().back().master_volume, -3.0f);

    // A mix written in place raises the published generation without a rebuild.
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }));
    auto in_place = std::make_shared<playback::MixSnapshot>();
    in_place->revision = 5;
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Mix{in_place}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.revision == 5; }));
    // The three graphs are those of revisions 2, 3 and 4. The last one lists only mix 5, since mix
    // 4 was built into it and not written to it.
    EXPECT_EQ(engine->graphs().size(), 3u);
    EXPECT_EQ(engine->graphs().back()->mixes(), std::vector<std::uint64_t>{5});

    // Shutdown ends the worker; later commands find both workers offline.
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Shutdown{}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Offline; }));
    EXPECT_EQ(log.seen.back().revision, 5u);
    // A send may still be accepted for a moment after Offline is published, so the refusal is
    // waited for before its text is compared.
    ASSERT_TRUE(eventually([&] { return !backend->send(PlaybackCommand{PlaybackCommand::Play{}}); }));
    EXPECT_EQ(backend->send(PlaybackCommand{PlaybackCommand::Stop{}}).error(),
              "Kestrel engine worker is offline");
    // Live events go to the monitor worker, which may end at a different moment from the engine
    // worker, hence a wait of its own.
    ASSERT_TRUE(eventually([&] { return !backend->send(PlaybackCommand{PlaybackCommand::Live{}}); }));
    EXPECT_EQ(backend->send(PlaybackCommand{PlaybackCommand::Live{}}).error(),
              "Kestrel monitor worker is offline");
    // With both workers gone, the message tells which one a command reaches first: the monitor
    // worker for a snapshot, the engine worker for a shutdown.
    EXPECT_EQ(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(9)}}).error(),
              "Kestrel monitor worker is offline");
    EXPECT_EQ(backend->send(PlaybackCommand{PlaybackCommand::Shutdown{}}).error(),
              "Kestrel engine worker is offline");
}

TEST(BackendTest, ARefusedSnapshotFailsWithItsFindings) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        // The expected error: the first of the messages, or no value when the engine gave none.
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"with findings",
         {"clip 4 reads a missing file", "track 2 has no output"},
         "clip 4 reads a missing file"},
        {"without findings", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<ScriptedEngine>();
        engine->refuse(7, c.messages);
        auto backend = KestrelBackend::spawn(engine);
        StateLog log{backend->subscribe(), {}};
        // Sent before any snapshot, so the position is merely remembered; the failed state must
        // still report 48 although nothing ever played.
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Locate{48}}));
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(7)}}));
        ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Failed; }));
        // This reference points into seen and stays valid because until is not called again;
        // another push_back could move the elements.
        const PlaybackState& failed = log.seen.back();
        EXPECT_EQ(failed.error, c.message);
        // Diagnostics must be present even without findings, as an empty list and not a null
        // pointer.
        EXPECT_EQ(*failed.diagnostics, c.messages);
        EXPECT_EQ(failed.revision, 7u);
        EXPECT_EQ(failed.position, 48u);
        EXPECT_EQ(backend->dump_graph("/tmp/unused").error(), kNothingRealized);
    }
}

TEST(BackendTest, APlayerThatFailsByItselfLeavesNothingRealized) {
    auto engine = std::make_shared<ScriptedEngine>();
    // The snapshot itself is accepted here; the failure comes later, from the running player.
    engine->player_failure = "the audio device went away";
    engine->player_polls = 5;
    auto backend = KestrelBackend::spawn(engine);
    StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Locate{480}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(6)}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Failed; }));
    EXPECT_EQ(log.seen.back().error, "the audio device went away");
    // A player failure is reported in error alone, unlike a refused snapshot, whose first finding
    // appears both there and in the diagnostics.
    EXPECT_TRUE(log.seen.back().diagnostics->empty());
    EXPECT_EQ(log.seen.back().revision, 6u);
    EXPECT_EQ(log.seen.back().position, 480u);
    // The Failed state can be seen before the graph is let go, so a dump may still succeed for a
    // moment.
    ASSERT_TRUE(eventually([&] { return !backend->dump_graph("/tmp/unused"); }));
    EXPECT_EQ(backend->dump_graph("/tmp/unused").error(), kNothingRealized);
}

TEST(BackendTest, DroppingAPlayingBackendReturnsAfterThePlayersNextPoll) {
    auto engine = std::make_shared<ScriptedEngine>();
    auto backend = KestrelBackend::spawn(engine);
    StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Play{}}));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(1)}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Playing; }));
    // Fetched while the backend is alive, so the graph can still be examined after the backend is
    // gone.
    auto graph = engine->graphs().front();
    // Destruction has to wait for the player to stop; that is why the flag below is checked at
    // once, without eventually.
    backend.reset();
    EXPECT_FALSE(graph->playing_now);
}

TEST(BackendTest, ShutdownDuringASeekWaitsForItToSettle) {
    auto engine = std::make_shared<ScriptedEngine>();
    auto backend = KestrelBackend::spawn(engine);
    StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{snapshot(1)}}));
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Paused; }));
    auto graph = engine->graphs().front();
    graph->seek_polls = 1000000;  // a seek in flight from now on
    const int seen = graph->polls;
    // Waits for two more polls. The first may have begun before seek_polls was set; the second
    // cannot have. With seen at 7, the wait ends at 9.
    ASSERT_TRUE(eventually([&] { return graph->polls > seen + 1; }));
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Shutdown{}}));
    // A fixed sleep, because the check is that something does not happen: there is no state to
    // wait for while the seek holds up the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(backend->latest().phase, EnginePhase::Offline);
    // Lets the seek settle, after which the pending shutdown must complete without being sent
    // again.
    graph->seek_polls = 0;
    ASSERT_TRUE(log.until([](const PlaybackState& s) { return s.phase == EnginePhase::Offline; }));
}

TEST(BackendTest, SendIsSafeFromTheLiveEventThreadAndTheUiThreadAtOnce) {
    auto engine = std::make_shared<ScriptedEngine>();
    auto backend = KestrelBackend::spawn(engine);
    StateLog log{backend->subscribe(), {}};
    ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Monitoring{TrackId{1}}}));
    // This thread sends 600 live commands while the test's own thread sends three commands for
    // each of 30 revisions.
    std::thread live([&] {
        for (std::uint32_t i = 0; i < 300; ++i) {
            (void)backend->send(PlaybackCommand{PlaybackCommand::Live{
                live::LiveEvent{live::LiveNoteOn{VoiceId(0), Level(100), i, Pitch{60, 0}, 1}}}});
            (void)backend->send(
                PlaybackCommand{PlaybackCommand::Live{live::LiveEvent{live::LiveNoteOff{Level(0), i, 1}}}});
        }
    });
    for (std::uint64_t revision = 1; revision <= 30; ++revision) {
        auto s = std::make_shared<playback::PlaybackSnapshot>();
        s->revision = revision;
        // Each snapshot holds track 1, the track that was put under monitoring above.
        playback::PlaybackTrack track;
        track.id = 1;
        s->tracks.push_back(track);
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Snapshot{s}}));
        auto m = std::make_shared<playback::MixSnapshot>();
        m->revision = revision;
        ASSERT_TRUE(backend->send(PlaybackCommand{PlaybackCommand::Mix{m}}));
        // Odd revisions play and even ones locate. The last Play is sent at 29 and the last
        // command is Locate at 30; as locating does not stop the transport, the run must end in
        // Playing.
        ASSERT_TRUE(backend->send(
            PlaybackCommand{revision % 2 ? PlaybackCommand::Value{PlaybackCommand::Play{}}
                                         : PlaybackCommand::Value{PlaybackCommand::Locate{revision}}}));
        (void)backend->latest();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    live.join();
    // Only the final revision is waited for, so the test does not depend on which earlier ones
    // were published.
    ASSERT_TRUE(log.until(
        [](const PlaybackState& s) { return s.revision == 30 && s.phase == EnginePhase::Playing; }));
    backend.reset();
    // How many graphs were built depends on timing, so the test asks just for at least one.
    EXPECT_FALSE(engine->graphs().empty());
}

}  // namespace
}  // namespace velmora::engine
