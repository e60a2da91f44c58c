/*
 * Builds small sequences through EventSequence::create and checks what they promise: normalised
 * lanes, sorted and unique contents, edits that either apply in full or change nothing, and the
 * resolving of ticks into sample-timed notes and controls. Most of the resolve tests run at tempo
 * 120, ppq 960 and 48000 Hz, where one tick is 25 samples, so expected times can be worked out by
 * hand. The last tests compare a second path, resolve_into followed by expand, with
 * resolve_within, and an inline tick conversion with the plain function. Each test builds its own
 * sequences, so none depends on another having run.
 */
#include "model/events/sequence.hpp"

#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "model/events/ladder.hpp"
#include "model/events/sequence.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/time/convert.hpp"

namespace velmora {
namespace {

// The defaults make a note that create accepts, so a test spells out only what it is about.
// Passing length 0, velocity 0 or a semitone above 127 is how the tests get an ill-formed one.
Note mk(std::uint64_t id, std::uint64_t start, std::uint64_t length = 480, std::uint8_t semitone = 60,
        std::uint16_t velocity = 40000) {
    Note n;
    n.id = NoteId{id};
    n.start = Ticks{start};
    n.length = Ticks{length};
    n.pitch = Pitch{semitone, 0};
    n.velocity = Level{velocity};
    return n;
}

// An id of 0 isn't kept: the lane's constructor reads it as a request for a fresh number. The
// default shape is Hold.
ControlPoint pt(std::uint64_t at, std::uint16_t value, std::uint32_t id = 0, Shape shape = {}) {
    return ControlPoint{id, Ticks{at}, Level{value}, shape};
}

// The range is half open: window(480, 960) covers ticks 480 to 1439, and something starting at
// 1440 is outside.
EventSegment window(std::uint64_t offset, std::uint64_t length, std::uint32_t ppq = 960) {
    return EventSegment{Ticks{offset}, Ticks{length}, ppq};
}

// Keeps the order of the notes, so comparing its result checks sorting as well as membership.
std::vector<std::uint64_t> ids_of(const std::vector<Note>& notes) {
    std::vector<std::uint64_t> out;
    for (const Note& n : notes) out.push_back(n.id.value);
    return out;
}

// For contents that create must accept, since the result is dereferenced here; cases that expect a
// refusal call create themselves. The default window of 3840 ticks is four quarter notes at ppq
// 960.
EventSequence seq_of(std::vector<Note> notes, std::vector<ControlLane> lanes = {},
                     EventSegment w = window(0, 3840)) {
    auto s = EventSequence::create(w, std::move(notes), std::move(lanes));
    EXPECT_TRUE(s.has_value());
    return *s;
}

// Covers the plain values at their limits: out-of-range input is pulled to the nearest legal value
// in the conversions, while key() answers with nothing instead.
TEST(SequenceScalars, Table) {
    struct MidiCase {
        std::uint8_t in;
        std::uint16_t out;
    };
    // The scale is 65535/127 with the fraction dropped: 64 gives 33025.5 and must become 33025,
    // not 33026. Inputs above 127 count as 127.
    for (auto c : {MidiCase{0, 0}, MidiCase{1, 516}, MidiCase{64, 33025}, MidiCase{100, 51602},
                   MidiCase{127, 65535}, MidiCase{200, 65535}}) {
        EXPECT_EQ(Level::from_midi(c.in).value, c.out) << int(c.in);
    }
    struct NormCase {
        float in;
        std::uint16_t out;
    };
    // This conversion does round: 0.5 is 32767.5 and becomes 32768. NaN has to be handled on its
    // own, because it compares false with both limits and would slip through an ordinary clamp.
    for (auto c : {NormCase{1.5f, 65535}, NormCase{-1.0f, 0}, NormCase{0.5f, 32768},
                   NormCase{std::numeric_limits<float>::quiet_NaN(), 0},
                   NormCase{std::numeric_limits<float>::infinity(), 65535}}) {
        EXPECT_EQ(Level::from_normalized(c.in).value, c.out) << c.in;
    }
    struct KeyCase {
        std::uint8_t semitone;
        std::int16_t cents;
        std::uint8_t nearest;
    };
    // Cents are rounded to whole semitones with halves going away from zero, so +50 moves up one
    // key and -50 down one. The sum is then held within 0 to 127: semitone 127 with 200 cents
    // would be 129 and gives 127.
    for (auto c : {KeyCase{60, 50, 61}, KeyCase{60, -50, 59}, KeyCase{60, 149, 61}, KeyCase{127, 200, 127},
                   KeyCase{0, -32768, 0}, KeyCase{255, 0, 127}}) {
        // The cast makes the semitone print as a number; an 8-bit value would be streamed as a
        // character.
        EXPECT_EQ((Pitch{c.semitone, c.cents}).nearest_key(), c.nearest) << int(c.semitone) << " " << c.cents;
    }
    // key() looks at the semitone alone, so 30 cents don't matter, and it refuses 128 where
    // nearest_key() would have given 127.
    EXPECT_EQ((Pitch{127, 30}).key(), 127);
    EXPECT_EQ((Pitch{128, 0}).key(), std::nullopt);
    EXPECT_EQ(ControlTarget::for_cc(7).label(), "cc 7");
    EXPECT_EQ(ControlTarget(ControlTarget::Note).label(), "note expression");
    EXPECT_EQ(ControlTarget(ControlTarget::Pressure).label(), "pressure");
    EXPECT_EQ(NoteId{7}.debug(), "NoteId(7)");
    EXPECT_EQ(Level{52428}.debug(), "Level(52428)");
    // The corners are given in the wrong order in both directions, as when a selection is dragged
    // up and to the left, and the constructor swaps each pair by itself.
    NoteRegion r(Ticks{900}, 70, Ticks{100}, 50);
    EXPECT_EQ(r.from, Ticks{100});
    EXPECT_EQ(r.to, Ticks{900});
    EXPECT_EQ(r.low, 50);
    EXPECT_EQ(r.high, 70);
}

TEST(SequenceTargets, OrderByVariantThenData) {
    // Listed in the expected order and never sorted here. Checking neighbours is enough for a
    // consistent ordering, and the number a variant carries decides only between two targets of
    // the same variant, such as Cc 1 before Cc 74.
    std::vector<ControlTarget> sorted = {ControlTarget::Pressure,
                                         ControlTarget::Bend,
                                         ControlTarget::Timbre,
                                         ControlTarget::for_note(NoteId{1}),
                                         ControlTarget::for_note(NoteId{9}),
                                         ControlTarget::for_cc(1),
                                         ControlTarget::for_cc(74)};
    for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_LT(sorted[i - 1], sorted[i]);

    // Data a variant does not carry never tells two targets apart, so such a
    // lane still collides with its twin.
    ControlTarget bend_with_stray_data = ControlTarget::Bend;
    bend_with_stray_data.note = NoteId{5};
    bend_with_stray_data.cc = 9;
    EXPECT_EQ(bend_with_stray_data, ControlTarget(ControlTarget::Bend));
    ControlTarget cc_with_stray_note = ControlTarget::for_cc(7);
    cc_with_stray_note.note = NoteId{3};
    EXPECT_EQ(cc_with_stray_note, ControlTarget::for_cc(7));
    // Both lanes are Bend on voice 0. If the stray note and cc counted, they would pass as two
    // different targets and the sequence would hold two lanes for one.
    EXPECT_FALSE(EventSequence::create(EventSegment{Ticks{0}, Ticks{960}, 960}, {},
                                       {ControlLane(bend_with_stray_data, VoiceId{0}, {}),
                                        ControlLane(ControlTarget::Bend, VoiceId{0}, {})}));
}

// The constructor sorts points by time, keeping input order among equals, and drops later points
// at a time already taken. Then it settles the ids: the first holder of a non-zero id keeps it,
// the others get fresh ones counted up from the largest id left.
TEST(SequenceLane, NormalisationTable) {
    struct Case {
        const char* name;
        std::vector<ControlPoint> in;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> out;  // (at, id)
    };
    // With ids 0, 5 and 5 the largest is 5: the first point becomes 6, the second keeps 5, the
    // third repeats it and becomes 7. In the last case the largest is 4294967294, so the two open
    // points get 4294967295 and then, after the wrap, 2, since 0 means no id and 1 belongs to a
    // point further on.
    const Case cases[] = {
        {"first of equal times stays", {pt(0, 1), pt(0, 2), pt(10, 3)}, {{0, 1}, {10, 2}}},
        {"repeated ids renumbered", {pt(0, 1, 0), pt(10, 1, 5), pt(20, 1, 5)}, {{0, 6}, {10, 5}, {20, 7}}},
        {"bare pairs number from one", {pt(30, 1), pt(10, 1), pt(20, 1)}, {{10, 1}, {20, 2}, {30, 3}}},
        {"sorted stably", {pt(960, 1, 5), pt(0, 1, 0), pt(960, 1, 7)}, {{0, 6}, {960, 5}}},
        {"largest id wraps past zero",
         {pt(0, 1, 4294967295u), pt(5, 1, 0), pt(6, 1, 1)},
         {{0, 4294967295u}, {5, 2}, {6, 1}}},
        {"fresh ids that wrap skip later kept ids",
         {pt(0, 1, 4294967294u), pt(1, 1, 0), pt(2, 1, 0), pt(3, 1, 1)},
         {{0, 4294967294u}, {1, 4294967295u}, {2, 2}, {3, 1}}},
    };
    for (const auto& c : cases) {
        ControlLane lane(ControlTarget::Bend, VoiceId{0}, c.in);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> got;
        for (const auto& p : lane.points()) got.emplace_back(p.at.value, p.id);
        EXPECT_EQ(got, c.out) << c.name;
    }
    // The kept point at a shared time is the first one in the input.
    ControlLane lane(ControlTarget::Bend, VoiceId{0}, {pt(0, 111), pt(0, 222)});
    // Times and ids can't show which of the two points was kept, as both came without an id; the
    // value can.
    EXPECT_EQ(lane.points().at(0).value, Level{111});
}

TEST(SequenceCreate, InvariantsTable) {
    struct Case {
        const char* name;
        std::vector<Note> notes;
        std::vector<ControlLane> lanes;
        bool ok;
    };
    // The lanes carry the same single point, so target and voice alone decide whether two of them
    // collide.
    auto lane = [](ControlTarget t, std::uint8_t voice) {
        return ControlLane(t, VoiceId{voice}, {pt(0, 1)});
    };
    // A refusal needs only one bad item. The two Cc cases differ just in the voices, which shows
    // that the key is the pair and not the target alone.
    const Case cases[] = {
        {"length 0", {mk(1, 0, 0)}, {}, false},
        {"velocity 0", {mk(1, 0, 480, 60, 0)}, {}, false},
        {"semitone 128", {mk(1, 0, 480, 128)}, {}, false},
        {"two notes with id 3", {mk(3, 0), mk(3, 960)}, {}, false},
        {"two cc 1 lanes on voice 0",
         {},
         {lane(ControlTarget::for_cc(1), 0), lane(ControlTarget::for_cc(1), 0)},
         false},
        {"cc 1 on voices 0 and 1",
         {},
         {lane(ControlTarget::for_cc(1), 1), lane(ControlTarget::for_cc(1), 0)},
         true},
        {"semitone 127", {mk(1, 0, 480, 127)}, {}, true},
        {"empty", {}, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventSequence::create(window(0, 960), c.notes, c.lanes).has_value(), c.ok) << c.name;
    }
    auto s = EventSequence::create(window(0, 960), {mk(2, 480), mk(9, 0), mk(1, 480)}, {});
    ASSERT_TRUE(s);
    // Ordered by start and then by id: note 9 at tick 0 leads, and of the two at tick 480 note 1
    // comes before note 2 although it was given later.
    EXPECT_EQ(ids_of(s->notes()), (std::vector<std::uint64_t>{9, 1, 2}));
    EXPECT_FALSE(s->looping());
    auto lanes = EventSequence::create(
        window(0, 960), {},
        {lane(ControlTarget::for_cc(1), 1), lane(ControlTarget::Bend, 0), lane(ControlTarget::for_cc(1), 0)});
    ASSERT_TRUE(lanes);
    // Lanes are ordered by target and then by voice, so Bend precedes both Cc lanes and voice 0
    // precedes voice 1. Resolving relies on this order for controls that fall on the same sample.
    EXPECT_EQ(lanes->lanes()[0].target(), ControlTarget(ControlTarget::Bend));
    EXPECT_EQ(lanes->lanes()[1].voice(), VoiceId{0});
    EXPECT_EQ(lanes->lanes()[2].voice(), VoiceId{1});

    // try_from applies the same rules as create and carries the looping flag over, while a
    // sequence from create starts with looping off. Outside a reader the error has no position, so
    // display() is the bare message.
    EventSequenceRepr repr{window(0, 960), {mk(1, 0), mk(1, 5)}, {}, true};
    auto refused = EventSequence::try_from(repr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "an event sequence needs well-formed notes with distinct ids, and at most one lane "
              "per (target, voice)");
    repr.notes = {mk(1, 0)};
    EXPECT_TRUE(EventSequence::try_from(repr)->looping());
}

TEST(SequenceQueries, IdsAndRegions) {
    EXPECT_EQ(seq_of({}).next_note_id(), NoteId{0});
    EventSequence s = seq_of({mk(3, 0), mk(10, 960, 480, 64)});
    // One more than the highest id in use, not the first gap: 4 is free here and isn't offered. An
    // empty sequence starts at 0.
    EXPECT_EQ(s.next_note_id(), NoteId{11});
    EXPECT_EQ(s.note(NoteId{10})->pitch.semitone, 64);
    EXPECT_EQ(s.note(NoteId{4}), nullptr);
    // Time is half open but the pitch range includes both ends: note 10 has semitone 64, the upper
    // limit, and is left out only because it starts at 960, where the region stops.
    EXPECT_EQ(s.notes_within(NoteRegion(Ticks{0}, 60, Ticks{960}, 64)),
              (std::vector<NoteId>{NoteId{3}}));  // [960,1440) does not overlap [0,960)
    // Widened by one tick on each side: tick 479 is the last one of note 3 and tick 960 the first
    // one of note 10, so a single shared tick is enough.
    EXPECT_EQ(s.notes_within(NoteRegion(Ticks{479}, 60, Ticks{961}, 64)),
              (std::vector<NoteId>{NoteId{3}, NoteId{10}}));
    EXPECT_EQ(s.notes_within(NoteRegion(Ticks{0}, 61, Ticks{5000}, 63)), std::vector<NoteId>{});
    // Start plus length passes the 64-bit maximum. A wrapped sum would put the end at tick 94, far
    // before the region, and the note would be lost; the end has to stop at the maximum instead.
    EventSequence huge = seq_of({mk(1, std::numeric_limits<std::uint64_t>::max() - 5, 100)});
    EXPECT_EQ(huge.notes_within(NoteRegion(Ticks{std::numeric_limits<std::uint64_t>::max() - 1}, 0,
                                           Ticks{std::numeric_limits<std::uint64_t>::max()}, 127))
                  .size(),
              1u);
}

TEST(SequenceResolve, PassesAreCapped) {
    // 1 tick at tempo 120, ppq 960, 48 kHz is 25 samples.
    EventSequence s = seq_of({mk(1, 0, 1)}, {}, window(0, 1));
    s.set_looping(true);
    // The default basis has to give the 25 samples a tick that the expectations below are counted
    // in.
    ClockBasis b;
    // Passes are counted by rounding up: 50 samples are exactly two passes of 25, and sample 51
    // needs a third. A span of 0 still reports one pass, and the cap keeps a one-tick loop from
    // filling a long span with hundreds of thousands of them.
    EXPECT_EQ(s.passes(Samples{10'000'000}, b), 4096u);
    EXPECT_EQ(s.passes(Samples{50}, b), 2u);
    EXPECT_EQ(s.passes(Samples{51}, b), 3u);
    EXPECT_EQ(s.passes(Samples{0}, b), 1u);
    // The note limit of a million is far above the cap, so the 4096 notes come from the cap alone.
    // Pass numbers start at 0, hence 4095 for the last.
    auto r = s.resolve_within(Samples{10'000'000}, 48000, 120.0, 1'000'000, false);
    EXPECT_EQ(r.notes.size(), 4096u);
    EXPECT_EQ(r.notes.back().instance.pass, 4095u);
    EXPECT_EQ(r.notes.back().start, Samples{4095 * 25});
    s.set_looping(false);
    EXPECT_EQ(s.passes(Samples{10'000'000}, b), 1u);
}

// A note is cut twice: first to the window, with times then counted from the window's start, and
// afterwards to the span. Whatever has no length left is dropped, not returned as an empty note.
TEST(SequenceResolve, NotesTable) {
    struct Case {
        const char* name;
        Note note;
        EventSegment w;
        bool looping;
        std::uint64_t span;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;  // (start, length)
    };
    // For the first case ticks 480 to 959 of the note lie in the window, 480 ticks or 12000
    // samples from time 0. In the second, 900 ticks give a start of 22500 and the remaining 60
    // ticks a length of 1500. In the last, the second pass begins at 24000 and the span leaves it
    // 6000 samples.
    const Case cases[] = {
        {"begins before the window", mk(1, 0, 960), window(480, 960), false, 1'000'000, {{0, 12000}}},
        {"ends after the window", mk(1, 900, 600), window(0, 960), false, 1'000'000, {{22500, 1500}}},
        {"cut at the span", mk(1, 0, 960), window(0, 960), false, 10000, {{0, 10000}}},
        {"starts after the span", mk(1, 480, 480), window(0, 960), false, 12000, {}},
        {"outside the window", mk(1, 960, 480), window(0, 960), false, 1'000'000, {}},
        {"looped twice", mk(1, 0, 480), window(0, 960), true, 48000, {{0, 12000}, {24000, 12000}}},
        {"loop cut inside the last pass",
         mk(1, 0, 960),
         window(0, 960),
         true,
         30000,
         {{0, 24000}, {24000, 6000}}},
    };
    for (const auto& c : cases) {
        EventSequence s = seq_of({c.note}, {}, c.w);
        s.set_looping(c.looping);
        auto r = s.resolve_within(Samples{c.span}, 48000, 120.0, 1000, false);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& n : r.notes) got.emplace_back(n.start.value, n.length.value);
        EXPECT_EQ(got, c.out) << c.name;
    }
    EventSequence empty_span = seq_of({mk(1, 0)});
    // Although a span of 0 counts as one pass, no note comes out of it, because nothing can start
    // before its end.
    EXPECT_TRUE(empty_span.resolve_within(Samples{0}, 48000, 120.0, 10, true).notes.empty());
}

TEST(SequenceResolve, NoteLimitAndOrder) {
    EventSequence s = seq_of({mk(5, 0), mk(2, 0), mk(7, 480)}, {}, window(0, 960));
    s.set_looping(true);
    auto all = s.resolve_within(Samples{48000}, 48000, 120.0, 100, false);
    // Three notes in each of two passes. Within a pass they follow the sequence's order, start
    // then id, so 2 comes before 5, and the second pass begins at index 3.
    ASSERT_EQ(all.notes.size(), 6u);
    EXPECT_EQ(all.notes[0].instance, (NoteInstance{NoteId{2}, 0, 0}));
    EXPECT_EQ(all.notes[1].instance, (NoteInstance{NoteId{5}, 0, 0}));
    EXPECT_EQ(all.notes[3].instance, (NoteInstance{NoteId{2}, 1, 0}));
    // The limit counts notes over all passes together: three from the first pass and one from the
    // second.
    auto limited = s.resolve_within(Samples{48000}, 48000, 120.0, 4, false);
    EXPECT_EQ(limited.notes.size(), 4u);
    auto none = s.resolve_within(Samples{48000}, 48000, 120.0, 0, true);
    EXPECT_TRUE(none.notes.empty());
}

TEST(SequenceResolve, ControlsTable) {
    // Window [480, 1440): a point at the window start is the initial value only.
    std::vector<ControlLane> lanes = {
        ControlLane(ControlTarget::Bend, VoiceId{0}, {pt(960, 1000)}),
        ControlLane(ControlTarget::for_cc(1), VoiceId{0}, {pt(960, 1000)}),
        ControlLane(ControlTarget::Timbre, VoiceId{0},
                    {pt(480, 7, 0, Shape{Shape::Linear}), pt(960, 9), pt(1440, 11)}),
        ControlLane(ControlTarget::for_note(NoteId{1}), VoiceId{2}, {pt(0, 5), pt(600, 6)}),
        ControlLane(ControlTarget::for_note(NoteId{99}), VoiceId{2}, {pt(600, 6)}),
        ControlLane(ControlTarget::Pressure, VoiceId{0}, {}),
    };
    EventSequence s = seq_of({mk(1, 0, 960)}, lanes, window(480, 960));
    auto r = s.resolve_within(Samples{1'000'000}, 48000, 120.0, 10, true);
    struct Want {
        std::uint64_t at;
        ResolvedTarget target;
        std::uint16_t value;
        Shape shape;
    };
    const ResolvedTarget note1 = ResolvedTarget::for_note(NoteInstance{NoteId{1}, 0, 0});
    // Sorted by time; at equal times the lanes keep their order.
    const std::vector<Want> ordered = {
        {0, ResolvedTarget::Bend, 32768, Shape::Hold},
        {0, ResolvedTarget::Timbre, 7, Shape::Linear},
        {0, note1, 5, Shape::Hold},
        {0, ResolvedTarget::for_cc(1), 0, Shape::Hold},
        {3000, note1, 6, Shape::Hold},
        {12000, ResolvedTarget::Bend, 1000, Shape::Hold},
        {12000, ResolvedTarget::Timbre, 9, Shape::Hold},
        {12000, ResolvedTarget::for_cc(1), 1000, Shape::Hold},
    };
    // The sizes must agree before the loop indexes both lists with one counter.
    ASSERT_EQ(r.controls.size(), ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(r.controls[i].at, Samples{ordered[i].at}) << i;
        EXPECT_EQ(r.controls[i].target, ordered[i].target) << i;
        EXPECT_EQ(r.controls[i].value, Level{ordered[i].value}) << i;
        EXPECT_EQ(r.controls[i].shape, ordered[i].shape) << i;
    }
    EXPECT_TRUE(s.resolve_within(Samples{1'000'000}, 48000, 120.0, 10, false).controls.empty());
}

TEST(SequenceResolve, LoopedLanesNameTheirPass) {
    // Window [0, 960) = 24000 samples, played three times in 72000 samples.
    std::vector<ControlLane> lanes = {
        ControlLane(ControlTarget::for_note(NoteId{4}), VoiceId{1},
                    {pt(0, 10), pt(480, 20, 0, Shape::Linear)}),
        ControlLane(ControlTarget::for_note(NoteId{8}), VoiceId{1}, {pt(0, 30)}),  // no note 8
        ControlLane(ControlTarget::for_cc(2), VoiceId{0}, {pt(240, 40)}),
    };
    EventSequence s = seq_of({mk(4, 0, 960)}, lanes, window(0, 960));
    s.set_looping(true);
    auto r = s.resolve_within(Samples{72000}, 48000, 120.0, 100, true);
    struct Want {
        std::uint64_t at;
        ResolvedTarget target;
        std::uint16_t value;
    };
    // A note played in three passes makes three separate targets, so a lane's value in one pass
    // can't spill into the same note in another.
    auto expr = [](std::uint32_t pass) { return ResolvedTarget::for_note(NoteInstance{NoteId{4}, pass, 0}); };
    const ResolvedTarget cc2 = ResolvedTarget::for_cc(2);
    std::vector<Want> want;
    for (std::uint32_t p = 0; p < 3; ++p) {
        const std::uint64_t w = 24000ull * p;
        want.push_back({w, expr(p), 10});
        // The Cc lane goes back to its resting value at the start of each pass, although the pass
        // before ended on 40. Without this a loop would sound different the second time. The
        // note's control comes first because Note targets sort before Cc.
        want.push_back({w, cc2, 0});
        want.push_back({w + 6000, cc2, 40});
        want.push_back({w + 12000, expr(p), 20});
    }
    ASSERT_EQ(r.controls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.controls[i].at, Samples{want[i].at}) << i;
        EXPECT_EQ(r.controls[i].target, want[i].target) << i;
        EXPECT_EQ(r.controls[i].value, Level{want[i].value}) << i;
    }
    ASSERT_EQ(r.notes.size(), 3u);
    EXPECT_EQ(r.notes[2].instance, (NoteInstance{NoteId{4}, 2, 0}));
}

// Each pass yields 1000 controls, its first point counting as the initial value. The cap is
// reached at the end of the 200th pass, so the last control is point 999 of pass 199, at 199 *
// 25000 + 999 * 25 samples.
TEST(SequenceResolve, ControlCapIsHonoured) {
    std::vector<ControlPoint> points;
    for (std::uint64_t t = 0; t < 1000; ++t) points.push_back(pt(t, 1));
    EventSequence s =
        seq_of({mk(1, 0, 10)}, {ControlLane(ControlTarget::Bend, VoiceId{0}, points)}, window(0, 1000));
    s.set_looping(true);
    // 4096 passes of 1000 points would be 4,096,000 controls.
    auto r =
        s.resolve_within(Samples{std::numeric_limits<std::uint64_t>::max()}, 48000, 120.0, 1'000'000, true);
    EXPECT_EQ(r.controls.size(), EventSequence::max_controls);
    // The cap ends the control walks only: every pass still plays its note.
    EXPECT_EQ(r.notes.size(), EventSequence::max_passes);
    EXPECT_EQ(r.controls.back().at, Samples{199 * 25000 + 999 * 25});
}

TEST(SequenceLaneValue, InterpolationTable) {
    struct Case {
        const char* name;
        ControlTarget target;
        std::vector<ControlPoint> points;
        std::uint64_t at;
        std::uint16_t value;
    };
    // The shape of the earlier point governs the stretch up to the next one. With tension 50 the
    // midpoint is 0.5 squared, a quarter of 65535, rounded to 16384; with -50 a quarter of the way
    // gives the square root, 0.5, and so 32768. Before the first point the target's resting value
    // applies, and from the last point on its value stays.
    const Case cases[] = {
        {"bend centre before any point", ControlTarget::Bend, {pt(100, 5)}, 50, 32768},
        {"cc zero before any point", ControlTarget::for_cc(1), {pt(100, 5)}, 50, 0},
        {"hold", ControlTarget::Timbre, {pt(0, 100), pt(100, 200)}, 50, 100},
        {"linear half", ControlTarget::Timbre, {pt(0, 0, 0, Shape::Linear), pt(100, 65535)}, 50, 32768},
        {"bend 50 squares",
         ControlTarget::Timbre,
         {pt(0, 0, 0, Shape::bend(Tension::try_from(50))), pt(100, 65535)},
         50,
         16384},
        {"bend -50 square root",
         ControlTarget::Timbre,
         {pt(0, 0, 0, Shape::bend(Tension::try_from(-50))), pt(100, 65535)},
         25,
         32768},
        {"after the last point", ControlTarget::Timbre, {pt(0, 3, 0, Shape::Linear), pt(10, 9)}, 1000, 9},
        {"exactly on a point", ControlTarget::Timbre, {pt(0, 3, 0, Shape::Linear), pt(10, 9)}, 10, 9},
    };
    for (const auto& c : cases) {
        ControlLane lane(c.target, VoiceId{0}, c.points);
        EXPECT_EQ(lane.value_at(Ticks{c.at}), Level{c.value}) << c.name;
    }
    // Both inputs fit in 8 bits but lie outside -100 to 100, and are pulled in to the nearest
    // limit.
    EXPECT_EQ(Tension::try_from(120).value, 100);
    EXPECT_EQ(Tension::try_from(-128).value, -100);
}

TEST(SequenceDerive, Table) {
    // Note 1 sits on the highest semitone and note 2 is quiet, so small shifts are enough to run
    // into the limits below.
    EventSequence s = seq_of({mk(1, 0, 480, 127), mk(2, 960, 480, 64, 1000)});
    const NoteId one[] = {NoteId{1}};
    const NoteId two[] = {NoteId{2}};
    const NoteId both[] = {NoteId{2}, NoteId{1}};
    const NoteId missing[] = {NoteId{3}};

    // The derivations return a list of new notes for the caller to add or set. If a single note
    // would end up out of range, or an id isn't found, the whole request gives nothing rather than
    // part of the notes.
    EXPECT_EQ(s.duplicated(one, 0, 1), std::nullopt);     // semitone 128
    EXPECT_EQ(s.duplicated(two, -961, 0), std::nullopt);  // before tick 0
    EXPECT_EQ(s.duplicated({}, 0, 0), std::nullopt);
    EXPECT_EQ(s.duplicated(missing, 0, 0), std::nullopt);
    auto dup = s.duplicated(both, 10, -1);
    ASSERT_TRUE(dup);
    // The copies follow the order in which the ids were asked for, not the order of time: the copy
    // of note 2 comes first and takes id 3. Numbering starts above the highest id in use.
    EXPECT_EQ(ids_of(*dup), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ((*dup)[0].start, Ticks{970});
    EXPECT_EQ((*dup)[0].pitch.semitone, 63);
    EXPECT_EQ((*dup)[1].pitch.semitone, 126);

    auto quiet = s.velocity_shifted(two, -70000);
    // The floor is 516, the level for MIDI velocity 1, and not 0, because a note with velocity 0
    // would be refused by the sequence.
    EXPECT_EQ((*quiet)[0].velocity, Level{516});
    auto loud = s.velocity_shifted(two, 70000);
    EXPECT_EQ((*loud)[0].velocity, Level{65535});
    auto shorter = s.stretched(two, -100000);
    // A note can't shrink below one tick, since length 0 would make it ill formed.
    EXPECT_EQ((*shorter)[0].length, Ticks{1});
    auto longest = s.stretched(two, std::numeric_limits<std::int64_t>::max());
    // The sum exceeds the signed 64-bit range but fits the unsigned one, so it has to be worked
    // out without passing through a signed number.
    EXPECT_EQ((*longest)[0].length.value,
              480ull + static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    // The smallest signed number has no positive counterpart in its type; a plain negation before
    // subtracting would overflow.
    auto shortest = s.stretched(two, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ((*shortest)[0].length, Ticks{1});

    // On a ladder a step is a row, not a semitone, and rows count downwards: +1 takes E at 64 to D
    // at 62, and -1 takes it up to F at 65. Semitone 127 is a G and belongs to C major, so it is
    // the top row and can't go higher.
    PitchLadder c_major = ScaleFilter{true, Mode::Major, 0}.ladder(s.notes());
    auto moved = s.moved_mapped(two, 0, c_major, 1);  // E4 down to D4
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)[0].pitch.semitone, 62);
    // Moving keeps the id, because the result stands for the same note; the duplicate below gets a
    // new one.
    EXPECT_EQ((*moved)[0].id, NoteId{2});
    EXPECT_EQ(s.moved_mapped(one, 0, c_major, -1), std::nullopt);  // top row
    auto dup_mapped = s.duplicated_mapped(two, 0, c_major, -1);
    ASSERT_TRUE(dup_mapped);
    EXPECT_EQ((*dup_mapped)[0].id, NoteId{3});
    EXPECT_EQ((*dup_mapped)[0].pitch.semitone, 65);

    const Note fresh[] = {mk(50, 0), mk(50, 10)};
    // The incoming ids are ignored, even when they repeat, and replaced by numbers counted up from
    // the next free one.
    EXPECT_EQ(ids_of(s.freshly_addressed(fresh)), (std::vector<std::uint64_t>{3, 4}));
    EventSequence far = seq_of({mk(1, std::numeric_limits<std::uint64_t>::max() - 10)});
    EXPECT_EQ(far.duplicated(one, 1, 0), std::nullopt);  // start beyond the signed range
    EXPECT_EQ(s.notes().size(), 2u);                     // derivations change nothing
}

// Each edit either applies in full or leaves the sequence as it was. A successful one hands back
// what it took away, which is enough for a caller to undo it.
TEST(SequenceEdit, NotesTable) {
    EventSequence s = seq_of({mk(1, 0), mk(4, 960)});
    EXPECT_FALSE(s.add_notes({}));
    EXPECT_FALSE(s.add_notes({mk(1, 10)}));               // id in use
    EXPECT_FALSE(s.add_notes({mk(5, 10), mk(5, 20)}));    // repeated among the given
    // Note 6 alone would have been fine, but it is refused along with the ill-formed note 7.
    EXPECT_FALSE(s.add_notes({mk(6, 10), mk(7, 0, 0)}));  // ill formed
    EXPECT_EQ(s.notes().size(), 2u);
    EXPECT_TRUE(s.add_notes({mk(3, 960), mk(2, 0)}));
    // New notes are sorted in among the old ones: 2 joins 1 at tick 0, and 3 goes before 4 at tick
    // 960.
    EXPECT_EQ(ids_of(s.notes()), (std::vector<std::uint64_t>{1, 2, 3, 4}));

    const NoteId twice[] = {NoteId{4}, NoteId{4}};
    // An id named twice is refused even though the note exists, because it could be removed only
    // once.
    EXPECT_EQ(s.remove_notes(twice), std::nullopt);
    EXPECT_EQ(s.notes().size(), 4u);
    const NoteId absent[] = {NoteId{1}, NoteId{9}};
    EXPECT_EQ(s.remove_notes(absent), std::nullopt);
    EXPECT_EQ(s.notes().size(), 4u);
    const NoteId gone[] = {NoteId{3}, NoteId{1}};
    auto removed = s.remove_notes(gone);
    ASSERT_TRUE(removed);
    // Removed notes come back in the order of the request, while those that stay keep their sorted
    // order.
    EXPECT_EQ(ids_of(*removed), (std::vector<std::uint64_t>{3, 1}));
    EXPECT_EQ(ids_of(s.notes()), (std::vector<std::uint64_t>{2, 4}));

    // An edit that changes nothing reports nothing, so it leaves no empty step behind for a caller
    // that records edits.
    EXPECT_EQ(s.set_notes({s.notes()[0]}), std::nullopt);  // nothing would change
    EXPECT_EQ(s.set_notes({mk(9, 0)}), std::nullopt);      // unknown id
    EXPECT_EQ(s.set_notes({mk(2, 5), mk(2, 6)}), std::nullopt);
    auto previous = s.set_notes({mk(2, 2000)});
    ASSERT_TRUE(previous);
    EXPECT_EQ((*previous)[0].start, Ticks{0});
    // Moving note 2 to tick 2000 puts it behind note 4, so changing a start must sort the notes
    // again. Indices or pointers into notes() don't stay with their note across an edit.
    EXPECT_EQ(ids_of(s.notes()), (std::vector<std::uint64_t>{4, 2}));

    // The argument is the sequence's own list, so the comparison finds nothing to replace. The
    // next call is refused for its repeated id, and neither touches the notes.
    EXPECT_EQ(s.replace_notes(s.notes()), std::nullopt);
    EXPECT_EQ(s.replace_notes({mk(1, 0), mk(1, 5)}), std::nullopt);
    auto old = s.replace_notes({mk(8, 5), mk(7, 5)});
    ASSERT_TRUE(old);
    EXPECT_EQ(ids_of(*old), (std::vector<std::uint64_t>{4, 2}));
    EXPECT_EQ(ids_of(s.notes()), (std::vector<std::uint64_t>{7, 8}));
}

TEST(SequenceEdit, LanesTable) {
    EventSequence s = seq_of({});
    ControlLane bend(ControlTarget::Bend, VoiceId{0}, {pt(0, 1)});
    ControlLane cc(ControlTarget::for_cc(74), VoiceId{0}, {pt(0, 1)});
    EXPECT_EQ(s.set_lane(cc).kind, LaneChange::Added);
    EXPECT_EQ(s.set_lane(bend).kind, LaneChange::Added);
    // Bend was added second but stands first, since a lane is inserted at its sorted place.
    EXPECT_EQ(s.lanes()[0].target(), ControlTarget(ControlTarget::Bend));
    EXPECT_EQ(s.set_lane(bend).kind, LaneChange::Unchanged);
    EXPECT_EQ(s.lanes().size(), 2u);
    // A tension that is not a bend's does not count.
    ControlLane hold_a(ControlTarget::Timbre, VoiceId{0}, {pt(0, 1, 1, Shape::Hold)});
    // Both lanes give their point the id 1, so the tension set here is the only difference between
    // them.
    Shape odd = Shape::Hold;
    odd.tension = Tension::try_from(30);
    ControlLane hold_b(ControlTarget::Timbre, VoiceId{0}, {pt(0, 1, 1, odd)});
    s.set_lane(hold_a);
    EXPECT_EQ(s.set_lane(hold_b).kind, LaneChange::Unchanged);
    ControlLane changed(ControlTarget::Bend, VoiceId{0}, {pt(0, 2)});
    LaneChange c = s.set_lane(changed);
    EXPECT_EQ(c.kind, LaneChange::Replaced);
    // The replaced lane is returned whole, and setting it again would bring the old state back.
    EXPECT_EQ(c.previous, bend);
    // Target and voice must both match: Cc 74 exists on voice 0 only.
    EXPECT_EQ(s.remove_lane(ControlTarget::for_cc(74), VoiceId{1}), std::nullopt);
    EXPECT_EQ(s.remove_lane(ControlTarget::for_cc(74), VoiceId{0}), cc);
    // Three lanes were set and one removed; the changed Bend lane and the Timbre lane remain.
    EXPECT_EQ(s.lanes().size(), 2u);
}

TEST(SequenceEdit, Reanchored) {
    EventSequence s =
        seq_of({mk(1, 100)}, {ControlLane(ControlTarget::Bend, VoiceId{0}, {pt(50, 1, 3)})}, window(40, 960));
    s.set_looping(true);
    // The shift is added to the window, the notes and the points alike, here 1000 each. Ids and
    // the looping flag are kept.
    auto r = s.reanchored(Ticks{1000});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source().offset, Ticks{1040});
    EXPECT_EQ(r->notes()[0].start, Ticks{1100});
    EXPECT_EQ(r->lanes()[0].points()[0].at, Ticks{1050});
    EXPECT_EQ(r->lanes()[0].points()[0].id, 3u);
    EXPECT_TRUE(r->looping());
    // The same sound before and after.
    EXPECT_EQ(s.resolve_within(Samples{96000}, 48000, 120.0, 100, true),
              r->resolve_within(Samples{96000}, 48000, 120.0, 100, true));
    // A shift of 0 changes nothing and reports nothing, and one that would push a position out of
    // range is refused as a whole.
    EXPECT_EQ(s.reanchored(Ticks{0}), std::nullopt);
    EXPECT_EQ(s.reanchored(Ticks{std::numeric_limits<std::uint64_t>::max()}), std::nullopt);
    EXPECT_EQ(s.reanchored(Ticks{static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())}),
              std::nullopt);  // the note start overflows
}

TEST(SequenceHelpers, PasteAndImportLanes) {
    std::vector<ControlLane> lanes = {
        ControlLane(ControlTarget::for_note(NoteId{1}), VoiceId{0}, {pt(480, 9, 4)}),
        ControlLane(ControlTarget::for_note(NoteId{2}), VoiceId{0}, {pt(480, 9)}),
        ControlLane(ControlTarget::Bend, VoiceId{0}, {pt(480, 9)}),
    };
    const NoteId copied[] = {NoteId{1}};
    // Only lanes of copied notes are carried along: the lane of note 2 and the Bend lane stay
    // behind. Point times are scaled from the first ppq to the second and then shifted, so 480 at
    // ppq 480 becomes 960, plus 10 gives 970.
    auto carried = carried_expression_lanes(lanes, copied, 480, 960, Ticks{10});
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].points()[0].at, Ticks{970});
    EXPECT_EQ(carried[0].points()[0].id, 4u);
    auto zero_ppq = carried_expression_lanes(lanes, copied, 0, 960, Ticks{10});
    // A source ppq of 0 can't be divided by; the scaled time counts as 0 and only the shift of 10
    // is left.
    EXPECT_EQ(zero_ppq[0].points()[0].at, Ticks{10});

    const std::pair<Ticks, Level> values[] = {{Ticks{20}, Level{1}}, {Ticks{10}, Level{2}}};
    // The values come in any order and without ids. Building a lane from them sorts them and
    // numbers them from 1.
    ControlLane imported = lane_from_values(ControlTarget::for_cc(7), VoiceId{1}, values);
    ASSERT_EQ(imported.points().size(), 2u);
    EXPECT_EQ(imported.points()[0].id, 1u);
    EXPECT_EQ(imported.points()[0].at, Ticks{10});
    EXPECT_EQ(imported.points()[1].shape, Shape{Shape::Hold});
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Pins the text form down to its punctuation. The sample uses mostly different numbers for
// neighbouring fields, so two swapped fields would show up.
TEST(SequenceResolve, LogForm) {
    ResolvedEvents r;
    EXPECT_EQ(r.debug(), "ResolvedEvents { notes: [], controls: [] }");
    r.notes.push_back(ResolvedNote{NoteInstance{NoteId{1}, 2, 0}, Samples{3}, Samples{4}, Pitch{60, -5},
                                   Level{7}, Level{0}, VoiceId{1}});
    r.controls.push_back(ResolvedControl{Samples{9}, ResolvedTarget::for_cc(74), Level{2}, VoiceId{0},
                                         Shape::bend(Tension::try_from(50))});
    EXPECT_EQ(r.debug(),
              "ResolvedEvents { notes: [ResolvedNote { instance: NoteInstance { source: "
              "NoteId(1), pass: 2, generation: 0 }, start: Samples(3), length: Samples(4), pitch: "
              "Pitch { semitone: 60, cents: -5 }, velocity: Level(7), release: Level(0), voice: "
              "VoiceId(1) }], controls: [ResolvedControl { at: Samples(9), target: Cc(74), value: "
              "Level(2), voice: VoiceId(0), shape: Bend(Tension(50)) }] }");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// resolve_into and expand give exactly what resolve_within gives, lanes
// included, over random sequences, windows, loops, spans, timings and limits.
TEST(SequenceResolveInto, MatchesResolveWithinOverRandomSequences) {
    // The fixed seed lets a failing round be repeated. The draws come from one stream, so adding,
    // removing or moving a pick changes all the cases after it.
    std::mt19937_64 rng(20261217);
    auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    };
    // A ppq of 0 is drawn on purpose, as is a window length of 0 further down. The JSON reader
    // refuses both but create accepts them, so both ways of resolving have to cope with such
    // windows.
    const std::uint32_t ppqs[] = {0, 1, 96, 480, 960, 7};
    const double tempos[] = {120.0, 97.3, 60.0, 240.0, 133.33};
    const std::uint32_t rates[] = {48000, 44100, 96000, 22050};
    // A single block for all rounds also tests that resolve_into leaves nothing behind from a
    // longer earlier result.
    ResolvedBlock block;  // kept across every case, as playback keeps it
    for (int round = 0; round < 400; ++round) {
        // Adds the round's number to any failure reported inside the loop.
        SCOPED_TRACE(round);
        std::vector<Note> notes;
        const std::uint64_t note_count = pick(0, 40);
        for (std::uint64_t i = 0; i < note_count; ++i) {
            // The ranges stay within what create accepts: ids without repeats, at least one tick
            // and velocity 1, semitones up to 127.
            Note n = mk(i + 1, pick(0, 4000), pick(1, 1500), static_cast<std::uint8_t>(pick(0, 127)),
                        static_cast<std::uint16_t>(pick(1, 65535)));
            n.release = Level{static_cast<std::uint16_t>(pick(0, 65535))};
            n.voice = VoiceId{static_cast<std::uint8_t>(pick(0, 3))};
            notes.push_back(n);
        }
        std::vector<ControlLane> lanes;
        // Times grow by at least one tick and ids count up from 1, so the lane constructor keeps
        // the points as drawn and a difference can only come from resolving.
        auto points = [&] {
            std::vector<ControlPoint> out;
            const std::uint64_t count = pick(0, 8);
            std::uint64_t at = pick(0, 500);
            for (std::uint64_t k = 0; k < count; ++k) {
                out.push_back(pt(at, static_cast<std::uint16_t>(pick(0, 65535)),
                                 static_cast<std::uint32_t>(k + 1),
                                 Shape{pick(0, 1) != 0 ? Shape::Linear : Shape::Hold}));
                at += pick(1, 900);
            }
            return out;
        };
        if (pick(0, 1) != 0) lanes.emplace_back(ControlTarget::Bend, VoiceId{0}, points());
        if (pick(0, 1) != 0) lanes.emplace_back(ControlTarget::Pressure, VoiceId{1}, points());
        if (pick(0, 1) != 0) lanes.emplace_back(ControlTarget::for_cc(7), VoiceId{0}, points());
        if (pick(0, 1) != 0) lanes.emplace_back(ControlTarget::for_cc(1), VoiceId{2}, points());
        // Steps of one to six give some notes a lane and leave others without. The index only
        // grows, so no note gets two lanes, which create would refuse.
        for (std::uint64_t i = 0; i < note_count; i += pick(1, 6)) {
            lanes.emplace_back(ControlTarget::for_note(NoteId{i + 1}), VoiceId{0}, points());
        }
        // No note has this id, so in each round there is a lane that must be passed over in both
        // forms.
        lanes.emplace_back(ControlTarget::for_note(NoteId{note_count + 5}), VoiceId{0}, points());
        auto seq = EventSequence::create(window(pick(0, 2000), pick(0, 3000), ppqs[pick(0, 5)]),
                                         std::move(notes), std::move(lanes));
        ASSERT_TRUE(seq);
        seq->set_looping(pick(0, 3) != 0);
        // A quarter of the rounds use a short span, so that cuts inside a first pass turn up
        // often. Small note limits are mixed in with the same odds below.
        const Samples span{pick(0, 3) == 0 ? pick(0, 5000) : pick(0, 2'000'000)};
        const std::uint32_t rate = rates[pick(0, 3)];
        const double tempo = tempos[pick(0, 4)];
        const std::size_t limit = pick(0, 3) == 0 ? pick(0, 30) : 100'000;
        const bool controls = pick(0, 4) != 0;
        const ResolvedEvents want = seq->resolve_within(span, rate, tempo, limit, controls);
        seq->resolve_into(block, span, rate, tempo, limit, controls);
        // The block is expanded by the same sequence that filled it, without an edit in between.
        const ResolvedEvents got = seq->expand(block);
        // The sizes are asserted first, so a mismatch stops the test with two short numbers before
        // two long lists are compared.
        ASSERT_EQ(got.notes.size(), want.notes.size());
        ASSERT_EQ(got.controls.size(), want.controls.size());
        EXPECT_EQ(got, want);
    }
}

// The control cap ends the walk at the same control in both forms.
TEST(SequenceResolveInto, MatchesResolveWithinAtTheControlCap) {
    // Two lanes of 1000 points give 2000 controls a pass. A pass lasts 100000 samples, so the span
    // has room for 5000 passes, more than the pass cap lets through and far more than the control
    // cap needs.
    std::vector<ControlPoint> points;
    for (std::uint32_t k = 0; k < 1000; ++k)
        points.push_back(pt(k * 4, static_cast<std::uint16_t>(k), k + 1));
    std::vector<ControlLane> lanes;
    lanes.emplace_back(ControlTarget::for_cc(1), VoiceId{0}, points);
    lanes.emplace_back(ControlTarget::Bend, VoiceId{0}, points);
    auto seq = EventSequence::create(window(0, 4000), {mk(1, 0, 100)}, std::move(lanes));
    ASSERT_TRUE(seq);
    seq->set_looping(true);
    const ResolvedEvents want = seq->resolve_within(Samples{500'000'000}, 48000, 120.0, 1'000'000, true);
    // Makes sure that the cap was really reached; without it the comparison below could pass while
    // testing nothing new.
    ASSERT_EQ(want.controls.size(), EventSequence::max_controls);
    ResolvedBlock block;
    seq->resolve_into(block, Samples{500'000'000}, 48000, 120.0, 1'000'000, true);
    EXPECT_EQ(seq->expand(block), want);
}

// The inline conversion is the out-of-line one, rounding and saturation included.
TEST(SequenceResolveInto, InlineTickConversionMatchesTicksToSamples) {
    std::mt19937_64 rng(7);
    // The values sit where rounding and limits matter: one tick to either side of 480, just below
    // 960, the 64-bit maximum, and 2^53 with its successor, the first integer a double can't hold.
    const std::uint64_t ticks[] = {0,
                                   1,
                                   2,
                                   479,
                                   480,
                                   481,
                                   959,
                                   960,
                                   12345678901ULL,
                                   ~std::uint64_t{0},
                                   std::uint64_t{1} << 53,
                                   (std::uint64_t{1} << 53) + 1};
    // Zeros are among the ppqs, tempos and rates, so the two conversions must also agree where
    // there is no meaningful result, and the extreme tempos drive it towards zero or past the
    // 64-bit range.
    const std::uint32_t ppqs[] = {0, 1, 3, 96, 960};
    const double tempos[] = {120.0, 0.0, 1e-300, 1e300, 97.3, 7.0};
    const std::uint32_t rates[] = {0, 1, 44100, 48000, 192000};
    for (std::uint64_t t : ticks) {
        for (std::uint32_t ppq : ppqs) {
            for (double tempo : tempos) {
                for (std::uint32_t rate : rates) {
                    EXPECT_EQ(TickSamples(ppq, tempo, rate)(t),
                              ticks_to_samples(Ticks{t}, ppq, tempo, rate).value)
                        << t << " " << ppq << " " << tempo << " " << rate;
                }
            }
        }
    }
    for (int i = 0; i < 100000; ++i) {
        // Shifting by a random number of bits spreads the ticks over all magnitudes; unshifted
        // values would nearly all be huge and would seldom test ordinary positions.
        const std::uint64_t t = rng() >> (rng() % 64);
        const std::uint32_t ppq = static_cast<std::uint32_t>(rng() % 2000 + 1);
        // Tempos from 20 to about 322. Dividing by 331 gives mostly fractions with no exact
        // double, so a different order of multiplying and dividing could show up in the last bit.
        const double tempo = 20.0 + static_cast<double>(rng() % 100000) / 331.0;
        EXPECT_EQ(TickSamples(ppq, tempo, 44100)(t), ticks_to_samples(Ticks{t}, ppq, tempo, 44100).value);
    }
}

}  // namespace
}  // namespace velmora
