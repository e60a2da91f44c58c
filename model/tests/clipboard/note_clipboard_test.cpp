/*
 * Checks how notes are lifted out of an event clip into a bundle and how a bundle is planned into
 * a target clip. Copying sorts the chosen notes, rebases them to the earliest start and renumbers
 * them from 0; planning rescales ticks to the target's ppq and adds the paste position. Most tests
 * read one session from notes_session(), whose clips differ in ppq and in where they live. The
 * refusal tests also fix the order of some checks, by giving input that fails two of them at once.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/clipboard/clipboard.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/clipboard/clipboard_fixture.hpp"

namespace velmora::clipboard {
namespace {

using namespace testing;

ControlPoint point(std::uint64_t at, std::uint16_t value) {
    return ControlPoint{0, Ticks{at}, Level{value}, {}};
}

ControlLane note_lane(std::uint64_t note, std::vector<ControlPoint> points, std::uint8_t voice = 0) {
    return ControlLane(ControlTarget::for_note(NoteId{note}), VoiceId{voice}, std::move(points));
}

Clip sequence_clip(ClipId id, std::uint32_t ppq, std::vector<Note> notes, std::vector<ControlLane> lanes) {
    // The segment is 16 quarter notes long, for instance 960 * 16 = 15360 ticks. The ull suffix
    // makes the product 64 bits wide before it becomes Ticks.
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{ppq * 16ull}, ppq}, std::move(notes),
                                          std::move(lanes));
    // The result is dereferenced just below, so callers must pass notes and lanes that form a
    // valid sequence.
    EXPECT_TRUE(sequence.has_value());
    return Clip::event(id, "notes", {Samples{0}, Samples{96000}}, std::move(*sequence));
}

// Track 30 holds clip 1 (960 ppq, the copy's source), clip 2 (480 ppq, a paste
// target) and, in a slot, clip 3; track 10 holds the audio clip 4.
Session notes_session() {
    // Velocity, release, cents and voice get unusual values here so that a copy which drops one of
    // them fails the comparison of whole notes.
    Note high = note(3, 480, 100, 64);
    high.velocity = Level{1000};
    high.release = Level{7};
    high.pitch.cents = -20;
    high.voice = VoiceId{2};
    // Notes 7 and 3 both start at 480, and 7 is listed first, so the order of the copy has to come
    // from the tie rule and not from this list. Note 9 is never picked, which lets the tests see
    // its lane left behind.
    const std::vector<Note> notes = {note(1, 960, 480), note(7, 480, 240), high, note(9, 2000, 10)};
    const std::vector<ControlLane> expression = {
        ControlLane(ControlTarget::Pressure, VoiceId{0}, {point(0, 5)}),
        note_lane(7, {point(480, 100), point(600, 200)}),
        note_lane(1, {point(960, 300)}, 3),
        note_lane(9, {point(2000, 400)}),
    };
    return lanes()
        .scene("verse", 0)
        .clip(30, sequence_clip(1, 960, notes, expression))
        .clip(30,
              [] {
                  Clip c = sequence_clip(2, 480, {note(1, 0, 10)}, {});
                  // Clip 1 ends at sample 96000, so this start keeps the two clips apart on track
                  // 30.
                  c.timeline.start = Samples{200000};
                  return c;
              }())
        .slot(30, 0, sequence_clip(3, 960, {note(4, 300, 30), note(5, 100, 30)}, {}))
        .clip(10, media_clip(4, 0, 100))
        .build();
}

TEST(NoteCopyTest, RenumbersFromTheEarliestNoteAndCarriesOnlyTheirOwnLanes) {
    const Session s = notes_session();
    // Neither in start order nor in id order, so the result cannot simply follow the order of the
    // request.
    const std::vector<NoteId> ids = {NoteId{1}, NoteId{7}, NoteId{3}};
    const auto bundle = EventNoteClipboard::copy({ids, 30, 1}, s);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->source_ppq, 960u);

    // Start order, ties by id: 3 and 7 at 480, then 1 at 960.
    Note high = note(0, 0, 100, 64);
    high.velocity = Level{1000};
    high.release = Level{7};
    high.pitch.cents = -20;
    high.voice = VoiceId{2};
    EXPECT_EQ(bundle->notes, (std::vector<Note>{high, note(1, 0, 240), note(2, 480, 480)}));

    // In the sequence's lane order; the pressure lane and note 9's lane stay behind.
    ASSERT_EQ(bundle->lanes.size(), 2u);
    // Note 1 became 2 and note 7 became 1. Its lane comes first although notes_session() lists the
    // lane of note 7 earlier, so lanes follow the order the sequence keeps, not the new ids.
    EXPECT_EQ(bundle->lanes[0].target(), ControlTarget::for_note(NoteId{2}));
    EXPECT_EQ(bundle->lanes[0].voice(), VoiceId{3});
    ASSERT_EQ(bundle->lanes[0].points().size(), 1u);
    EXPECT_EQ(bundle->lanes[0].points()[0].at, Ticks{480});
    EXPECT_EQ(bundle->lanes[0].points()[0].value, Level{300});
    EXPECT_EQ(bundle->lanes[1].target(), ControlTarget::for_note(NoteId{1}));
    ASSERT_EQ(bundle->lanes[1].points().size(), 2u);
    // Lane points move by the same 480 ticks as the notes: 480 becomes 0 and 600 becomes 120.
    EXPECT_EQ(bundle->lanes[1].points()[0].at, Ticks{0});
    EXPECT_EQ(bundle->lanes[1].points()[1].at, Ticks{120});
    EXPECT_EQ(bundle->lanes[1].points()[1].value, Level{200});
}

TEST(NoteCopyTest, CopiesFromALauncherSlotClip) {
    const Session s = notes_session();
    const std::vector<NoteId> ids = {NoteId{4}, NoteId{5}};
    const auto bundle = EventNoteClipboard::copy({ids, 30, 3}, s);
    ASSERT_TRUE(bundle.has_value());
    // Note 5 starts first, at 100, and becomes note 0; note 4 moves from 300 to 200 and becomes
    // note 1.
    EXPECT_EQ(bundle->notes, (std::vector<Note>{note(0, 0, 30), note(1, 200, 30)}));
    EXPECT_TRUE(bundle->lanes.empty());
}

TEST(NoteCopyTest, RefusesWithTheFirstFailingCheck) {
    Session s = notes_session();
    // Clip 5: note 1's lane begins before the earliest copied note.
    s.track_mut(30)->clips.push_back([] {
        // The early point, at tick 100, is on the lane of note 2. Copying both notes makes 480 the
        // new zero, which would put that point 380 ticks before the start of the bundle.
        Clip c = sequence_clip(5, 960, {note(1, 480, 10), note(2, 960, 10)}, {note_lane(2, {point(100, 1)})});
        c.timeline.start = Samples{400000};
        return c;
    }());
    struct Case {
        std::string name;
        std::vector<NoteId> ids;
        TrackId track;
        ClipId clip;
        ClipboardRefusal want;
    };
    // The oversized request also names the missing track 99, so TooLarge shows that the count is
    // checked before the track is looked up. One unknown id among good ones, as with note 8,
    // refuses the whole copy.
    for (const Case& c : std::initializer_list<Case>{
             {"no notes", {}, 30, 1, ClipboardRefusal::NothingSelected},
             {"more than the most", std::vector<NoteId>(MAX_CLIPBOARD_ITEMS + 1, NoteId{1}), 99, 1,
              ClipboardRefusal::TooLarge},
             {"a missing track", {NoteId{1}}, 99, 1, ClipboardRefusal::Missing},
             {"a missing clip", {NoteId{1}}, 30, 99, ClipboardRefusal::Missing},
             {"an audio clip", {NoteId{1}}, 10, 4, ClipboardRefusal::Missing},
             {"a missing note", {NoteId{1}, NoteId{8}}, 30, 1, ClipboardRefusal::Missing},
             {"a lane point before the earliest note",
              {NoteId{1}, NoteId{2}},
              30,
              5,
              ClipboardRefusal::CannotCarry},
         }) {
        const auto got = EventNoteClipboard::copy({c.ids, c.track, c.clip}, s);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
    // Without the note whose lane starts early, the copy goes through.
    const std::vector<NoteId> other = {NoteId{1}};
    // Note 1 has no lane, so nothing lies before its start at 480.
    EXPECT_TRUE(EventNoteClipboard::copy({other, 30, 5}, s).has_value());
}

TEST(NotePlanTest, RetimesToTheTargetPpqFromTheTargetTick) {
    const Session s = notes_session();
    EventNoteBundle bundle;
    bundle.source_ppq = 960;
    // The odd values hit the rounding. Start 3 becomes 1.5, rounds to 2 and lands on 100 + 2 =
    // 102; start 961 becomes 480.5, rounds to 481 and lands on 581. Length 0 is raised to 1.
    bundle.notes = {note(0, 0, 100), note(1, 3, 3), note(2, 961, 1), note(3, 480, 0)};
    // Just the first lane survives: a bend lane belongs to no note, and note 8 is not in the
    // bundle.
    bundle.lanes = {
        note_lane(1, {point(0, 10), point(3, 20)}),
        ControlLane(ControlTarget::Bend, VoiceId{0}, {point(0, 1)}),
        note_lane(8, {point(0, 1)}),
    };
    const auto plan = EventNoteClipboard::plan(bundle, into_notes(30, 2, 100, 25), s);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->track, 30u);
    EXPECT_EQ(plan->clip, 2u);
    EXPECT_EQ(plan->reanchor, Ticks{25});
    // Halved, halves rounded up, lengths never below 1, ids kept.
    EXPECT_EQ(plan->notes,
              (std::vector<Note>{note(0, 100, 50), note(1, 102, 2), note(2, 581, 1), note(3, 340, 1)}));
    ASSERT_EQ(plan->lanes.size(), 1u);
    EXPECT_EQ(plan->lanes[0].target(), ControlTarget::for_note(NoteId{1}));
    ASSERT_EQ(plan->lanes[0].points().size(), 2u);
    EXPECT_EQ(plan->lanes[0].points()[0].at, Ticks{100});
    EXPECT_EQ(plan->lanes[0].points()[1].at, Ticks{102});
    EXPECT_EQ(plan->lanes[0].points()[1].value, Level{20});
}

TEST(NotePlanTest, RefusesWithTheFirstFailingCheck) {
    const Session s = notes_session();
    auto bundle = [](std::vector<Note> notes, std::uint32_t ppq = 960) {
        return EventNoteBundle{ppq, std::move(notes), {}};
    };
    // Valid apart from its velocity. With a good target it gives Incompatible, and with the
    // missing clip 99 it gives WrongTarget, which shows the order of the two checks.
    Note loud_nothing = note(0, 0, 10);
    loud_nothing.velocity = Level{0};
    struct Case {
        std::string name;
        EventNoteBundle bundle;
        PasteTarget target;
        ClipboardRefusal want;
    };
    // A bundle over the limit is Malformed here, whereas copying too many notes is refused as
    // TooLarge.
    for (const Case& c : std::initializer_list<Case>{
             {"an arrangement target", bundle({note(0, 0, 10)}), arrangement(30, 0),
              ClipboardRefusal::WrongTarget},
             {"ppq 0", bundle({note(0, 0, 10)}, 0), into_notes(30, 2, 0), ClipboardRefusal::Malformed},
             {"no notes", bundle({}), into_notes(30, 2, 0), ClipboardRefusal::Malformed},
             {"more than the most", bundle(std::vector<Note>(MAX_CLIPBOARD_ITEMS + 1, note(0, 0, 10))),
              into_notes(30, 2, 0), ClipboardRefusal::Malformed},
             {"a missing track", bundle({note(0, 0, 10)}), into_notes(99, 2, 0),
              ClipboardRefusal::WrongTarget},
             {"a missing clip", bundle({note(0, 0, 10)}), into_notes(30, 99, 0),
              ClipboardRefusal::WrongTarget},
             {"an audio clip", bundle({note(0, 0, 10)}), into_notes(10, 4, 0), ClipboardRefusal::WrongTarget},
             {"a semitone above 127", bundle({note(0, 0, 10), note(1, 0, 10, 128)}), into_notes(30, 2, 0),
              ClipboardRefusal::Incompatible},
             {"velocity 0", bundle({loud_nothing}), into_notes(30, 2, 0), ClipboardRefusal::Incompatible},
             {"the target is checked before the notes", bundle({loud_nothing}), into_notes(30, 99, 0),
              ClipboardRefusal::WrongTarget},
         }) {
        const auto got = EventNoteClipboard::plan(c.bundle, c.target, s);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
    // 127 is the highest semitone accepted, one below the refused 128 above.
    EXPECT_TRUE(EventNoteClipboard::plan(bundle({note(0, 0, 10, 127)}), into_notes(30, 3, 0), s).has_value())
        << "a slot clip takes notes too";
}

}  // namespace
}  // namespace velmora::clipboard
