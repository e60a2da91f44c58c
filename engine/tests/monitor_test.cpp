/*
 * Checks live monitoring: the state that handles work messages, the ports a player polls, and the
 * worker that builds a graph for the monitored track. Most tests call the shared state directly on
 * their own thread; two start run_monitor and feed it through the channel. Messages, ports and
 * worker meet in that shared state, which holds the stored snapshot, the graph, a rebuild flag, a
 * queue of notes and a release token. Switching tracks releases the held notes, and the old
 * graph's player is asked to close only once that release has been consumed.
 */
#include "engine/monitor.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "engine/testing/scripted_engine.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine {
namespace {

using testing::ScriptedEngine;
using testing::ScriptedGraph;

// The clip's id, start and length differ from what monitor_snapshot has to produce, so a clip
// copied over by mistake would be noticed. A rate of 0 makes the snapshot unusable for monitoring.
std::shared_ptr<const playback::PlaybackSnapshot> snapshot_with_tracks(std::uint64_t revision,
                                                                       std::vector<TrackId> tracks,
                                                                       std::uint32_t rate = 48000) {
    auto s = std::make_shared<playback::PlaybackSnapshot>();
    s->revision = revision;
    s->sample_rate = rate;
    for (TrackId id : tracks) {
        playback::PlaybackTrack track;
        track.id = id;
        track.volume_db = -6.0f;
        playback::PlaybackClip clip{.clip = 100 + id,
                                    .start = 5,
                                    .length = 10,
                                    .pass = 0,
                                    .source = playback::PlaybackSource{playback::PlaybackSource::Live{}},
                                    .automation = {}};
        track.clips.push_back(clip);
        s->tracks.push_back(track);
    }
    return s;
}

// The note argument identifies the key and is separate from the pitch, which is fixed at 60 plus
// 25 cents. Voice 2 comes out as channel 2.
live::LiveEvent note_on(std::uint32_t note, std::uint32_t source = 1) {
    return live::LiveEvent{live::LiveNoteOn{VoiceId(2), Level(1000), note, Pitch{60, 25}, source}};
}

live::LiveEvent note_off(std::uint32_t note, std::uint32_t source = 1) {
    return live::LiveEvent{live::LiveNoteOff{Level(0), note, source}};
}

// Recognises the single event that ends all sounding notes, which is how releases show up in a
// graph or in the queue.
bool is_release_all(const kestrel::LiveNoteEvent& e) {
    return std::holds_alternative<kestrel::LiveNoteEvent::AllNotesOff>(e.kind);
}

// The monitor's state with its channel's sending end, driven on the test's thread.
struct Bench {
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    // Optional so that a test can destroy the sender and thereby close the channel, which ends a
    // running worker.
    std::optional<gui::Sender<MonitorWork>> tx;
    std::shared_ptr<MonitorShared> shared;

    Bench() {
        auto [sender, receiver] = gui::channel<MonitorWork>();
        tx.emplace(std::move(sender));
        shared = std::make_shared<MonitorShared>(engine, std::move(receiver));
    }
    // Installs a graph as if the worker had built one for `track`.
    std::shared_ptr<ScriptedGraph> live_graph(TrackId track) {
        // Neither the monitored track nor the rebuild flag is touched, so a test that depends on
        // them has to send the Monitoring message itself. The returned graph is the one the state
        // uses, which lets the test read the notes it received.
        auto graph = std::make_shared<ScriptedGraph>(1);
        shared->graph = MonitorGraph{graph, snapshot_with_tracks(1, {track}), {}, nullptr};
        return graph;
    }
};

TEST(MonitorTest, TheMonitorSnapshotHoldsTheTrackAndADayOfLiveInput) {
    const auto stored = snapshot_with_tracks(4, {3, 7});
    auto built = monitor_snapshot(*stored, 7);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->tracks.size(), 1u);
    EXPECT_EQ(built->tracks[0].id, 7u);
    EXPECT_EQ(built->tracks[0].volume_db, -6.0f);
    ASSERT_EQ(built->tracks[0].clips.size(), 1u);
    const auto& clip = built->tracks[0].clips[0];
    // The complement of the track id lies far from small stored ids such as this track's 107.
    EXPECT_EQ(clip.clip, ~TrackId{7});
    EXPECT_EQ(clip.start, 0u);
    // A day at 48000 is 4147200000 samples, which just fits 32 unsigned bits. The same expression
    // with a rate of 96000 would wrap.
    EXPECT_EQ(clip.length, 48000u * 86400u);
    EXPECT_TRUE(std::holds_alternative<playback::PlaybackSource::Live>(clip.source.value));
    EXPECT_EQ(built->revision, 4u);
    // The session's own rate, length, master level and assets, none of them the defaults.
    playback::PlaybackSnapshot other = *snapshot_with_tracks(5, {7}, 44100);
    other.session = 9;
    other.length = 441000;
    other.master_volume = -3.0f;
    other.assets[AssetId{2}] = AssetRecord{};
    auto at_44k = monitor_snapshot(other, 7);
    ASSERT_TRUE(at_44k);
    EXPECT_EQ(at_44k->session, 9u);
    EXPECT_EQ(at_44k->sample_rate, 44100u);
    EXPECT_EQ(at_44k->length, 441000u);
    EXPECT_EQ(at_44k->master_volume, -3.0f);
    EXPECT_EQ(at_44k->assets, other.assets);
    EXPECT_EQ(at_44k->tracks[0].clips[0].length, 44100u * 86400u);

    // Both failures come back as text, and the worker test below expects the same words inside its
    // warning.
    EXPECT_EQ(monitor_snapshot(*stored, 9).error(), "monitor target 9 is not in the playback snapshot");
    EXPECT_EQ(monitor_snapshot(*snapshot_with_tracks(4, {7}, 0), 7).error(),
              "the playback snapshot has no sample rate");
}

TEST(MonitorTest, LiveNotesKeepKeySourceAndPitch) {
    const auto on = live_note_of(note_on(64, 3));
    ASSERT_TRUE(on);
    const auto& n = std::get<kestrel::LiveNoteEvent::NoteOn>(on->kind);
    // The source fills the upper 32 bits and the key the lower: 3 * 2^32 + 64 = 12884901952. The
    // same key on two devices thus gives two different ids.
    EXPECT_EQ(n.note_id, (std::uint64_t{3} << 32) | 64);
    EXPECT_EQ(n.key, 60);
    EXPECT_EQ(n.cents, 25);
    EXPECT_EQ(n.channel, 2);
    EXPECT_EQ(n.velocity, 1000);
    const auto off = live_note_of(note_off(64, 3));
    ASSERT_TRUE(off);
    // A note-off has to arrive at the same id from key and source alone, otherwise the note would
    // keep sounding.
    EXPECT_EQ(std::get<kestrel::LiveNoteEvent::NoteOff>(off->kind).note_id, n.note_id);
    EXPECT_FALSE(live_note_of(live::LiveEvent{live::LiveOther{}}));
}

TEST(MonitorTest, WorkChangesTheSelectionQueueAndGraph) {
    Bench b;
    auto& s = *b.shared;
    // A note while monitoring is off is dropped.
    s.handle(MonitorWork{MonitorWork::Live{note_on(1)}});
    EXPECT_TRUE(s.live_queue.empty());

    // Switching on rebuilds; switching on the same track again does not.
    s.handle(MonitorWork{MonitorWork::Monitoring{TrackId{3}}});
    // Reads and clears the flag in one step, as if the rebuild had been picked up, so the next
    // check sees only what the repeated message does.
    EXPECT_TRUE(s.rebuild.exchange(false));
    s.handle(MonitorWork{MonitorWork::Monitoring{TrackId{3}}});
    EXPECT_FALSE(s.rebuild);

    // With a graph, notes go straight into it; switching to another track
    // releases the held notes in the old graph and rebuilds.
    auto graph = b.live_graph(3);
    // No rebuild is due at this point, so the note reaches the graph directly and becomes the
    // first of the two events counted below.
    s.handle(MonitorWork{MonitorWork::Live{note_on(1)}});
    s.handle(MonitorWork{MonitorWork::Monitoring{TrackId{4}}});
    EXPECT_TRUE(s.rebuild);
    ASSERT_EQ(graph->notes().size(), 2u);
    EXPECT_TRUE(is_release_all(graph->notes()[1]));
    // A nonzero token marks a release that is still outstanding; the ports test sees it go back to
    // 0.
    EXPECT_EQ(s.release_token, 2u);

    // While a rebuild is due, notes are queued in order.
    s.handle(MonitorWork{MonitorWork::Live{note_on(2)}});
    s.handle(MonitorWork{MonitorWork::Live{note_off(2)}});
    s.handle(MonitorWork{MonitorWork::Live{live::LiveEvent{live::LiveOther{}}}});
    // Three events went in, but the last is not a note and is left out. The old graph still exists
    // here, yet a due rebuild sends notes to the queue for the next one.
    ASSERT_EQ(s.live_queue.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<kestrel::LiveNoteEvent::NoteOff>(s.live_queue[1].kind));

    // A mix merges into the stored snapshot and waits for the graph.
    s.handle(MonitorWork{MonitorWork::Snapshot{snapshot_with_tracks(5, {4})}});
    auto m = std::make_shared<playback::MixSnapshot>();
    m->revision = 6;
    s.handle(MonitorWork{MonitorWork::Mix{m}});
    // The stored snapshot takes the mix over at once, so a graph built later already contains it.
    // The pending copy is for writing into a graph that is playing.
    EXPECT_EQ(s.snapshot->revision, 6u);
    EXPECT_EQ(s.pending_mix, m);

    // Shutdown releases held notes and ends the worker.
    s.handle(MonitorWork{MonitorWork::Shutdown{}});
    EXPECT_TRUE(s.exit);
    EXPECT_TRUE(is_release_all(graph->notes().back()));
}

TEST(MonitorTest, TheQueueTurnsIntoOneReleaseAllAtItsLimit) {
    Bench b;
    auto& s = *b.shared;
    s.handle(MonitorWork{MonitorWork::Monitoring{TrackId{3}}});
    // There is no graph yet, so each note is queued, up to exactly the limit.
    for (std::uint32_t i = 0; i < kLiveQueueLimit; ++i) s.handle(MonitorWork{MonitorWork::Live{note_on(i)}});
    EXPECT_EQ(s.live_queue.size(), kLiveQueueLimit);
    // One note too many replaces the whole queue, itself included, with a single release. Dropping
    // individual events could lose a note-off and leave its note hanging.
    s.handle(MonitorWork{MonitorWork::Live{note_on(999)}});
    ASSERT_EQ(s.live_queue.size(), 1u);
    EXPECT_TRUE(is_release_all(s.live_queue[0]));
}

TEST(MonitorTest, PortsPlayOnceAndCloseOnlyAfterTheReleaseIsConsumed) {
    Bench b;
    auto graph = b.live_graph(3);
    MonitorPorts ports(b.shared);
    // The first poll hands out the commands that start playback; later polls must not repeat them.
    EXPECT_EQ(ports.get_transport_commands({}).size(), 2u);
    EXPECT_TRUE(ports.get_transport_commands({}).empty());
    EXPECT_FALSE(ports.get_input_event().close_requested);

    b.shared->release_all();
    b.shared->rebuild = true;
    // The graph reports the release as unconsumed twice, so the first two polls keep the player
    // open and the third asks it to close and clears the token. Closing earlier would cut off the
    // release.
    graph->unconsumed_queries = 2;
    EXPECT_FALSE(ports.get_input_event().close_requested);
    EXPECT_FALSE(ports.get_input_event().close_requested);
    EXPECT_TRUE(ports.get_input_event().close_requested);
    EXPECT_EQ(b.shared->release_token, 0u);
}

TEST(MonitorTest, AMixIsWrittenInPlaceOrTurnsIntoARebuild) {
    struct Case {
        const char* name;
        MixWrite::Kind outcome;
        bool rebuild;
        bool still_pending;
    };
    // Busy keeps the mix for another attempt. Refused drops it and rebuilds instead, which loses
    // nothing because handling a mix has already merged it into the stored snapshot.
    const Case cases[] = {
        {"applied", MixWrite::Kind::Applied, false, false},
        {"busy", MixWrite::Kind::Busy, false, true},
        {"refused", MixWrite::Kind::Refused, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture("velmora_engine::worker=debug");
        Bench b;
        auto graph = b.live_graph(3);
        graph->next_mix_outcome = static_cast<int>(c.outcome);
        b.shared->pending_mix = std::make_shared<playback::MixSnapshot>();
        b.shared->apply_pending_mix();
        EXPECT_EQ(b.shared->rebuild.load(), c.rebuild);
        EXPECT_EQ(b.shared->pending_mix != nullptr, c.still_pending);
        EXPECT_EQ(b.shared->graph->applied_mix != nullptr, c.outcome == MixWrite::Kind::Applied);
        if (c.rebuild) {
            EXPECT_EQ(capture.messages(),
                      std::vector<std::string>{"live monitor mix needs a rebuild: a send was added"});
            // The refusing graph is about to be replaced, so its held notes are released first.
            EXPECT_TRUE(is_release_all(graph->notes().back()));
        }
    }
    // While the live graph plays, the player's poll writes a mix that came in meanwhile.
    Bench b;
    auto graph = b.live_graph(3);
    graph->next_mix_outcome = static_cast<int>(MixWrite::Kind::Applied);
    MonitorPorts ports(b.shared);
    (void)ports.get_transport_commands({});
    b.shared->pending_mix = std::make_shared<playback::MixSnapshot>();
    // The start commands were used up by the poll before, so this one returns none and its visible
    // effect is the mix write.
    EXPECT_TRUE(ports.get_transport_commands({}).empty());
    EXPECT_EQ(b.shared->pending_mix, nullptr);
    EXPECT_NE(b.shared->graph->applied_mix, nullptr);
}

TEST(MonitorTest, TheWorkerWarnsAndWaitsWhenItCannotBuild) {
    struct Case {
        const char* name;
        std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
        std::string warning;
    };
    const Case cases[] = {
        {"track missing", snapshot_with_tracks(1, {3}),
         "live monitor graph could not be realized: monitor target 7 is not in the playback snapshot"},
        {"no sample rate", snapshot_with_tracks(1, {7}, 0),
         "live monitor graph could not be realized: the playback snapshot has no sample rate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture("velmora_engine::worker=warn");
        Bench b;
        // Both messages are queued before the thread starts, so the worker finds a snapshot and a
        // target as soon as it looks.
        ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Snapshot{c.snapshot}}));
        ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Monitoring{TrackId{7}}}));
        std::thread worker([shared = b.shared] { run_monitor(shared); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the first warning with a deadline, so a silent worker fails the comparison
        // below instead of hanging the test.
        while (capture.messages().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The extra time would let a worker that retries in a loop log again; exactly one warning
        // shows that it waits for new work.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.warning});
        EXPECT_TRUE(b.engine->graphs().empty());
        b.tx.reset();  // the closed channel ends the worker
        worker.join();
    }
}

TEST(MonitorTest, NotesPlayedDuringARebuildReachTheNewGraphInOrder) {
    Bench b;
    std::thread worker([shared = b.shared] { run_monitor(shared); });
    // The snapshot is sent last on purpose of order: without one no graph can be built, so both
    // notes have to wait in the queue.
    ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Monitoring{TrackId{7}}}));
    ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Live{note_on(1)}}));
    ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Live{note_off(1)}}));
    ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Snapshot{snapshot_with_tracks(2, {7})}}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b.engine->graphs().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(b.engine->graphs().size(), 1u);
    auto graph = b.engine->graphs()[0];
    // Both waits share one deadline, ten seconds in total.
    while (!graph->playing_now && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent only once the graph plays, so this note has to land behind the two that were queued.
    ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Live{note_on(2)}}));
    ASSERT_TRUE(b.tx->send(MonitorWork{MonitorWork::Shutdown{}}));
    // Joining first ensures that the worker has handled everything, including the release on
    // shutdown, before the notes are read.
    worker.join();
    const auto notes = graph->notes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<kestrel::LiveNoteEvent::NoteOn>(notes[0].kind));
    EXPECT_TRUE(std::holds_alternative<kestrel::LiveNoteEvent::NoteOff>(notes[1].kind));
    // Source 1 and key 2 give 2^32 + 2, which tells this note apart from the queued one with key
    // 1.
    EXPECT_EQ(std::get<kestrel::LiveNoteEvent::NoteOn>(notes[2].kind).note_id, (std::uint64_t{1} << 32) | 2);
    EXPECT_TRUE(is_release_all(notes[3])) << "shutdown releases held notes before the worker ends";
}

}  // namespace
}  // namespace velmora::engine
