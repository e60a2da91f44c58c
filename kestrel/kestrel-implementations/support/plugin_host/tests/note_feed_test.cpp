// Sequence notes per block across seeks, and the live note queue and state.

#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using Voice = NoteCursor::Voice;
using Events = std::vector<BlockNoteEvent>;

// Checks the two ways notes reach a plug-in block: sequence notes resolved by a cursor, and live
// notes pushed to a queue and turned into events by a state that remembers what is sounding. The
// cursor tests set the state before a block and compare both the events and the state after it.
// The live tests push events, drain them through the state or directly, and follow the sequence
// numbers that tell a pusher when its event was consumed. The last test runs pushers against a
// draining thread and checks afterwards that each consumed answer had a drain behind it.
SampleNote note(std::int64_t start, std::int64_t end, std::uint16_t key, float velocity = 0.5f,
                std::uint8_t channel = 0) {
    return SampleNote{start, end, velocity, key, channel};
}

BlockNoteEvent on(std::uint32_t offset, std::uint16_t key, float velocity = 0.5f, std::uint8_t channel = 0) {
    return BlockNoteEvent{offset, velocity, key, channel, false};
}

// A release has velocity 0 and the last field set to true.
BlockNoteEvent off(std::uint32_t offset, std::uint16_t key, std::uint8_t channel = 0) {
    return BlockNoteEvent{offset, 0.0f, key, channel, true};
}

// Velocity is a 16-bit value, so the default of 65535 comes out as 1.0 in the block event.
LiveNoteEvent note_on(std::uint64_t id, std::uint8_t key, std::int16_t cents = 0,
                      std::uint16_t velocity = 65535, std::uint8_t channel = 0) {
    return LiveNoteEvent{LiveNoteEvent::NoteOn{id, key, channel, cents, velocity}};
}

LiveNoteEvent note_off(std::uint64_t id) { return LiveNoteEvent{LiveNoteEvent::NoteOff{id}}; }

LiveNoteEvent all_notes_off() { return LiveNoteEvent{LiveNoteEvent::AllNotesOff{}}; }

TEST(ResolveNotes, ConvertsStartAndDurationToSamplesEachTruncated) {
    auto at_thirds = [](double start, double duration) {
        return *MidiNote::create(Timestamp{start, Timebase{1, 3}}, Timestamp{duration, Timebase{1, 3}}, 64,
                                 127);
    };
    const std::vector<MidiNote> notes = {
        *MidiNote::create(Timestamp::from_microseconds(500'000), Timestamp::from_microseconds(250'000), 60,
                          100)
             ->with_channel(9),
        // 2/3 s at 10 samples/s: start 6 (not 6.67), end 6 + 6 (not 13.3 truncated).
        at_thirds(2, 2),
    };
    // 0.5 s gives sample 24000 and 0.25 s gives 12000 more, so the end is 36000. Velocity is
    // divided by 127 and the channel is kept.
    EXPECT_EQ(resolve_notes(notes, 48000)[0], (SampleNote{24000, 36000, 100.0f / 127.0f, 60, 9}));
    EXPECT_EQ(resolve_notes(notes, 10)[1], (SampleNote{6, 12, 1.0f, 64, 0}));
}

TEST(NoteCursor, ResolvesEachBlockAndStaysRightAcrossSeeks) {
    struct Case {
        std::string name;
        std::vector<SampleNote> notes;
        // The block start the cursor counts on. A block starting anywhere else, or no value at
        // all, is a jump: what is sounding gets released and notes that cover the start are struck
        // again.
        std::optional<std::int64_t> expected_next;
        // Key and channel pairs sounding before the block.
        std::vector<Voice> sounding;
        std::int64_t block_start;
        std::uint32_t frames;
        Events events;
        std::vector<Voice> sounding_after;
    };
    // Offsets count from the block start: in the block from 64, the note ending at 100 is released
    // at 36, and the pair goes although the second note runs on to 150. In the later seek, 120 is
    // not the expected 128, so it is a jump; the first note is over, the second covers 120 and
    // starts at 0, and nothing is released because nothing was sounding. A note with equal start
    // and end gives an on and an off at the same offset.
    const std::vector<Case> cases = {
        {"a note starting and ending in the block",
         {note(10, 20, 60)},
         0,
         {},
         0,
         64,
         {on(10, 60), off(20, 60)},
         {}},
        {"a note ending at the block start is released there; one starting at the block end waits",
         {note(0, 64, 60), note(128, 200, 62)},
         64,
         {{60, 0}},
         64,
         64,
         {off(0, 60)},
         {}},
        {"seek into a note: sounding notes released at 0, the note restarted at 0",
         {note(0, 1000, 60, 0.25f)},
         64,
         {{72, 1}},
         500,
         64,
         {off(0, 72, 1), on(0, 60, 0.25f)},
         {{60, 0}}},
        {"the first block starts inside a note",
         {note(0, 1000, 60)},
         std::nullopt,
         {},
         100,
         64,
         {on(0, 60)},
         {{60, 0}}},
        {"a note starting exactly at a jump's block start starts once",
         {note(100, 1000, 60)},
         std::nullopt,
         {},
         100,
         64,
         {on(0, 60)},
         {{60, 0}}},
        {"a continuous block restarts nothing", {note(0, 1000, 60)}, 100, {{60, 0}}, 100, 64, {}, {{60, 0}}},
        {"two overlapping notes on one key keep one pair",
         {note(0, 100, 60), note(50, 150, 60)},
         0,
         {},
         0,
         64,
         {on(0, 60), on(50, 60)},
         {{60, 0}}},
        {"the first of them ending removes the pair",
         {note(0, 100, 60), note(50, 150, 60)},
         64,
         {{60, 0}},
         64,
         64,
         {off(36, 60)},
         {}},
        {"a later seek then releases nothing twice",
         {note(0, 100, 60), note(50, 150, 60)},
         128,
         {},
         120,
         8,
         {on(0, 60)},
         {{60, 0}}},
        {"events at one offset keep their order: a note's on before its off, then the next note",
         {note(0, 10, 60), note(10, 20, 62), note(30, 30, 64)},
         0,
         {},
         0,
         64,
         {on(0, 60), off(10, 60), on(10, 62), off(20, 62), on(30, 64), off(30, 64)},
         {}},
        {"key and channel make the pair",
         {note(0, 10, 60, 0.5f, 3)},
         0,
         {{60, 0}},
         0,
         64,
         {on(0, 60, 0.5f, 3), off(10, 60, 3)},
         {{60, 0}}},
    };
    for (const Case& c : cases) {
        // Built from the case alone, so no case depends on the blocks of another.
        NoteCursor cursor{c.expected_next, c.sounding};
        EXPECT_EQ(cursor.resolve_block(c.notes, c.block_start, c.frames), c.events) << c.name;
        EXPECT_EQ(cursor.sounding, c.sounding_after) << c.name;
        // The cursor reads expected_next but does not move it. A caller that leaves it unchanged
        // after a block makes the next one look like a jump, which cuts off and restarts held
        // notes.
        EXPECT_EQ(cursor.expected_next, c.expected_next) << c.name << ": the caller advances the cursor";
    }
}

TEST(LiveNoteState, TurnsDrainedEventsIntoNoteOnsAndOffsAtTheBlockStart) {
    struct Case {
        std::string name;
        std::vector<LiveNoteEvent> pushed;
        Events events;
    };
    // The key is the note plus cents / 100, rounded with halves away from zero, then clamped to 0
    // ... 127: 60 with +50 gives 61, with -50 gives 59, with +149 still 61, and with -150 gives
    // 58. 127 with +200 would be 129 and stays 127. Velocity 13107 / 65535 is 0.2. A note-off
    // carries only the id, so the key to release has to come from the state: 61 for a note sent as
    // 60 with +100 cents.
    const std::vector<Case> cases = {
        {"a note-on with full velocity", {note_on(1, 60)}, {on(0, 60, 1.0f)}},
        {"velocity scaled to 0 ... 1", {note_on(1, 60, 0, 13107)}, {on(0, 60, 0.2f)}},
        {"channel kept", {note_on(1, 60, 0, 65535, 5), note_off(1)}, {on(0, 60, 1.0f, 5), off(0, 60, 5)}},
        {"+50 cents round up", {note_on(1, 60, 50)}, {on(0, 61, 1.0f)}},
        {"-50 cents round down", {note_on(1, 60, -50)}, {on(0, 59, 1.0f)}},
        {"+149 cents", {note_on(1, 60, 149)}, {on(0, 61, 1.0f)}},
        {"-150 cents", {note_on(1, 60, -150)}, {on(0, 58, 1.0f)}},
        {"keys above 127 clamp", {note_on(1, 127, 200)}, {on(0, 127, 1.0f)}},
        {"keys below 0 clamp", {note_on(1, 0, -100)}, {on(0, 0, 1.0f)}},
        {"a note-off releases the key the note started with",
         {note_on(1, 60, 100), note_off(1)},
         {on(0, 61, 1.0f), off(0, 61)}},
        {"a note-off for an id never on is ignored", {note_off(9)}, {}},
        {"a second note-on for a sounding id releases the old key first",
         {note_on(1, 60), note_on(1, 64)},
         {on(0, 60, 1.0f), off(0, 60), on(0, 64, 1.0f)}},
        {"a released id is gone", {note_on(1, 60), note_off(1), note_off(1)}, {on(0, 60, 1.0f), off(0, 60)}},
    };
    for (const Case& c : cases) {
        LiveNoteQueue queue;
        for (const auto& event : c.pushed) EXPECT_TRUE(queue.push(event).accepted);
        // A new state per case, so no held note carries over; false asks for no restrike.
        LiveNoteState state;
        EXPECT_EQ(state.resolve_block(queue, false), c.events) << c.name;
    }
}

TEST(LiveNoteState, AllNotesOffReleasesEveryHeldNote) {
    LiveNoteQueue queue;
    LiveNoteState state;
    queue.push(note_on(1, 60));
    queue.push(note_on(2, 64));
    state.resolve_block(queue, false);
    queue.push(all_notes_off());
    // Id 1 is already released by the event before it, so this must add no second off for key 60.
    queue.push(note_off(1));
    Events events = state.resolve_block(queue, false);
    // Sorted by key so that the check does not depend on the order in which held notes are
    // released.
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    EXPECT_EQ(events, (Events{off(0, 60), off(0, 64)}));
    EXPECT_TRUE(state.sounding_by_id.empty());
}

TEST(LiveNoteState, RestrikeStartsEveryHeldNoteBeforeTheDrainedEvents) {
    LiveNoteQueue queue;
    LiveNoteState state;
    queue.push(note_on(1, 60, 0, 30000));
    queue.push(note_on(2, 64, 0, 30000));
    state.resolve_block(queue, false);
    // Note 3 is not held yet when the restrike happens, so it must start once, not twice.
    queue.push(note_on(3, 67, 0, 65535));
    queue.push(note_off(1));

    const Events events = state.resolve_block(queue, true);
    ASSERT_EQ(events.size(), 4u);
    // Only the restruck notes are sorted; the drained events after them must keep the order they
    // were pushed in.
    Events restruck(events.begin(), events.begin() + 2);
    std::sort(restruck.begin(), restruck.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // Both notes began at 30000 / 65535, about 0.46, but are struck again at full velocity.
    EXPECT_EQ(restruck, (Events{on(0, 60, 1.0f), on(0, 64, 1.0f)}));
    EXPECT_EQ(events[2], on(0, 67, 1.0f));
    // Note 1 is struck again and then released in the same block, because its note-off is drained
    // after the restrike.
    EXPECT_EQ(events[3], off(0, 60));
    // Without restrike an empty queue gives nothing.
    EXPECT_EQ(state.resolve_block(queue, false), Events{});
}

TEST(LiveNoteQueue, NumbersPushesAndReportsThemConsumedOnceDrained) {
    LiveNoteQueue queue;
    EXPECT_EQ(queue.last_pushed(), 0u);
    // Sequence numbers start at 1, which leaves 0 to mean that nothing was pushed or consumed yet.
    EXPECT_EQ(queue.push(note_on(1, 60)), (LiveNoteQueue::Pushed{1, true}));
    EXPECT_EQ(queue.push(note_off(1)), (LiveNoteQueue::Pushed{2, true}));
    EXPECT_EQ(queue.last_pushed(), 2u);
    EXPECT_FALSE(queue.consumed(1));
    EXPECT_EQ(queue.last_consumed(), 0u);

    std::vector<LiveNoteEvent> drained;
    queue.drain(drained);
    EXPECT_EQ(drained, (std::vector<LiveNoteEvent>{note_on(1, 60), note_off(1)}));
    EXPECT_TRUE(queue.consumed(2));
    // Number 3 has not been handed out, so it must not count as consumed.
    EXPECT_FALSE(queue.consumed(3));

    // An empty drain leaves the count where it was.
    queue.drain(drained);
    // The empty drain left the two earlier events in the vector, so a caller that reuses one must
    // clear it first or handle them again.
    EXPECT_EQ(drained.size(), 2u);
    EXPECT_EQ(queue.last_consumed(), 2u);
}

TEST(LiveNoteQueue, APushIntoAFullQueueIsRefusedAndTheNextDrainReleasesEverything) {
    LiveNoteQueue queue;
    for (std::uint64_t i = 1; i <= LiveNoteQueue::kCapacity; ++i)
        ASSERT_EQ(queue.push(note_on(i, 60)), (LiveNoteQueue::Pushed{i, true}));
    // One more than kCapacity: the loop above has used the numbers 1 to 512, so this literal has
    // to follow the constant.
    EXPECT_EQ(queue.push(note_on(513, 61)), (LiveNoteQueue::Pushed{513, false}));
    EXPECT_EQ(queue.last_pushed(), 513u) << "a refused push is numbered too";
    EXPECT_FALSE(queue.consumed(1));

    std::vector<LiveNoteEvent> drained;
    queue.drain(drained);
    // The 512 accepted note-ons are replaced by a single all-notes-off. A refused push may have
    // been a note-off, and playing the rest without it could leave a note sounding.
    EXPECT_EQ(drained, std::vector<LiveNoteEvent>{all_notes_off()});
    // The refused push counts as consumed too, so a pusher waiting for number 513 does not wait
    // forever.
    for (std::uint64_t i = 1; i <= 513; ++i) EXPECT_TRUE(queue.consumed(i)) << i;

    // The queue goes on as before.
    EXPECT_EQ(queue.push(note_off(7)), (LiveNoteQueue::Pushed{514, true}));
    drained.clear();
    queue.drain(drained);
    EXPECT_EQ(drained, std::vector<LiveNoteEvent>{note_off(7)});
    EXPECT_TRUE(queue.consumed(514));
}

TEST(NoteFeed, SetLiveReplacesTheFeedWithANewQueueSharedWithTheCaller) {
    NoteFeed feed;
    const LiveNoteQueue first = feed.set_live();
    ASSERT_TRUE(std::holds_alternative<LiveNoteQueue>(feed.source));
    // Equal queues share their events, so the copy handed out and the one in the feed are two
    // handles to one queue.
    EXPECT_EQ(std::get<LiveNoteQueue>(feed.source), first);
    first.push(note_on(1, 60));

    const LiveNoteQueue second = feed.set_live();
    EXPECT_FALSE(second == first);
    std::vector<LiveNoteEvent> drained;
    std::get<LiveNoteQueue>(feed.source).drain(drained);
    // The note pushed to the first queue does not move to the second. A caller that keeps the old
    // handle no longer reaches the feed.
    EXPECT_TRUE(drained.empty());
}

// Several threads push while one drains. Whenever a pusher is told its note was consumed, a drain
// that started before that answer must have taken the note out, or have released everything
// after a refused push.
TEST(LiveNoteQueue, AConsumedAnswerIsAlwaysBackedByADrain) {
    constexpr std::size_t kPushers = 4;
    constexpr std::uint64_t kPushesEach = 4000;
    LiveNoteQueue queue;
    std::atomic<std::uint64_t> drains_started{0};
    std::atomic<bool> pushing{true};

    std::vector<std::vector<std::uint64_t>> drained_by_drain;  // note ids, per drain
    std::vector<bool> overflow_drain;
    std::thread drainer([&] {
        std::vector<LiveNoteEvent> events;
        while (true) {
            // Read before the drain: once pushing has ended, an empty drain means nothing is left.
            const bool last_round = !pushing.load();
            // Counted before the drain, so whoever sees an event consumed by drain d reads at
            // least d + 1 here. Counting afterwards could make a correct answer look too early.
            drains_started.fetch_add(1);
            events.clear();
            queue.drain(events);
            std::vector<std::uint64_t> ids;
            bool released = false;
            for (const auto& event : events) {
                // The pushers send only note-ons, so any other event is the all-notes-off that
                // follows a refused push.
                if (const auto* n = std::get_if<LiveNoteEvent::NoteOn>(&event.kind))
                    ids.push_back(n->note_id);
                else
                    released = true;
            }
            // Stored for empty drains as well, which keeps the position in both vectors equal to
            // the number of the drain.
            drained_by_drain.push_back(std::move(ids));
            overflow_drain.push_back(released);
            // Both conditions are needed: an empty drain while pushing goes on proves nothing, and
            // the last round may still bring events.
            if (last_round && events.empty()) break;
            std::this_thread::yield();
        }
    });

    // A note that its pusher was told is consumed, with the number of drains started by the time
    // of that answer.
    struct Claim {
        std::uint64_t note_id;
        std::uint64_t drains_started;
    };
    std::vector<std::vector<Claim>> claims(kPushers);
    std::vector<std::thread> pushers;
    for (std::size_t t = 0; t < kPushers; ++t) {
        pushers.emplace_back([&, t] {
            for (std::uint64_t i = 0; i < kPushesEach; ++i) {
                // Ids are unique across the threads and start at 1: thread 1 begins at 4001, and
                // the last id is 16000.
                const std::uint64_t id = t * kPushesEach + i + 1;
                const auto pushed = queue.push(note_on(id, 60));
                // The count is read after the consumed answer, so it includes the drain that gave
                // rise to it. Each thread appends only to its own list, so the claims need no
                // lock.
                if (queue.consumed(pushed.sequence)) claims[t].push_back({id, drains_started.load()});
            }
        });
    }
    for (auto& pusher : pushers) pusher.join();
    // Set only after the pushers have ended, so a round that sees false here has all their events
    // before it.
    pushing.store(false);
    // The drain records have no lock, so they may be read only after this join.
    drainer.join();

    // Slot 0 stays unused because ids start at 1. An id left without a value was refused or
    // dropped by an overflow.
    std::vector<std::optional<std::size_t>> drained_in(kPushers * kPushesEach + 1);
    for (std::size_t d = 0; d < drained_by_drain.size(); ++d)
        for (std::uint64_t id : drained_by_drain[d]) drained_in[id] = d;
    std::size_t checked = 0;
    for (const auto& mine : claims) {
        for (const Claim& claim : mine) {
            ++checked;
            if (drained_in[claim.note_id]) {
                // Drain d has started once the count is d + 1: a note taken by drain 0 needs a
                // claim with a count of at least 1.
                EXPECT_LT(*drained_in[claim.note_id], claim.drains_started) << "note " << claim.note_id;
            } else {
                // A dropped note does not show which overflow drain released it, so the first one
                // is used, the lowest number it can have.
                const auto first = std::find(overflow_drain.begin(), overflow_drain.end(), true);
                ASSERT_NE(first, overflow_drain.end()) << "note " << claim.note_id << " was never drained";
                EXPECT_LT(static_cast<std::uint64_t>(first - overflow_drain.begin()), claim.drains_started);
            }
        }
    }
    // Refused pushes take a number too, so the total is 4 * 4000 = 16000 however often the queue
    // was full.
    EXPECT_EQ(queue.last_consumed(), kPushers * kPushesEach);
    // How many answers came back as consumed depends on thread timing, so the number is reported
    // and not asserted.
    RecordProperty("claims checked", static_cast<int>(checked));
}

}  // namespace
}  // namespace kestrel
