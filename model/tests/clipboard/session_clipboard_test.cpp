/*
 * Checks the layer that treats clips and notes alike: it wraps a copy in an envelope, plans a cut,
 * validates an envelope, plans a paste and words a summary. The payload holds either a clip bundle
 * or a note bundle, and that choice decides which kind of target can take it. Several tests feed
 * input with two faults to fix which check answers first. The last test runs the whole path in
 * order, from copy through text and validation to a plan.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/clipboard/clipboard.hpp"
#include "model/clipboard/payload_json.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/clipboard/clipboard_fixture.hpp"

namespace velmora::clipboard {
namespace {

using namespace testing;

// The earliest clip, at 48000, is on track 40, while the topmost is on track 20 and starts at
// 96000. A copy of all three therefore takes its lane and its start time from different clips.
Session session_with_clips() {
    return lanes()
        .clip(20, media_clip(1, 96000, 1000, 30))
        .clip(30, event_clip(2, 50000, 700, {note(1, 0, 240), note(2, 480, 240)}))
        .clip(40, media_clip(3, 48000, 500))
        .build();
}

// The clips are identical, with the same id and the same place, so these payloads suit tests of
// counts, not of positions.
ClipboardPayload clips_payload(std::size_t count) {
    DetachedClip item;
    item.clip = generated_clip(0, 0, 10);
    return ClipboardPayload{ClipBundle{48000, std::vector<DetachedClip>(count, item)}};
}

ClipboardPayload notes_payload(std::size_t count) {
    return ClipboardPayload{EventNoteBundle{960, std::vector<Note>(count, note(0, 0, 10)), {}}};
}

TEST(SessionClipboardTest, EnvelopeWrapsTheCopyOfTheSourcesKind) {
    const Session s = session_with_clips();
    const auto clips = SessionClipboard::envelope(clips_source({{40, 3}, {20, 1}}), s);
    ASSERT_TRUE(clips.has_value());
    EXPECT_EQ(clips->producer, ClipboardProducer::Velmora);
    EXPECT_EQ(clips->schema, CLIPBOARD_SCHEMA);
    // The expected value comes from calling the clip copy directly, so this test covers the
    // wrapping and leaves the contents of the copy to other tests.
    EXPECT_EQ(clips->payload.value,
              (ClipboardPayload{*ClipClipboard::copy(std::vector<ClipRef>{{40, 3}, {20, 1}}, s)}.value));

    const auto notes = SessionClipboard::envelope(notes_source({NoteId{2}}, 30, 2), s);
    ASSERT_TRUE(notes.has_value());
    ASSERT_TRUE(std::holds_alternative<EventNoteBundle>(notes->payload.value));
    // Note 2 started at 480; as the only note copied it becomes note 0 at tick 0.
    EXPECT_EQ(std::get<EventNoteBundle>(notes->payload.value).notes, (std::vector<Note>{note(0, 0, 240)}));

    struct Case {
        std::string name;
        CopySource source;
        ClipboardRefusal want;
    };
    // A null list and an empty list get the same answer, so a source without a list is a legal
    // argument. One missing clip among good ones refuses the whole request.
    for (const Case& c : std::initializer_list<Case>{
             {"no clip list at all", CopySource{CopySource::Clips{}}, ClipboardRefusal::NothingSelected},
             {"an empty clip list", clips_source({}), ClipboardRefusal::NothingSelected},
             {"no note list at all", CopySource{CopySource::Notes{nullptr, 30, 2}},
              ClipboardRefusal::NothingSelected},
             {"a clip gone", clips_source({{20, 1}, {20, 9}}), ClipboardRefusal::Missing},
             {"a note gone", notes_source({NoteId{5}}, 30, 2), ClipboardRefusal::Missing},
         }) {
        const auto got = SessionClipboard::envelope(c.source, s);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
        // The cut has to refuse whatever the copy refuses; otherwise a cut could remove something
        // that never reached the clipboard.
        const auto cut = SessionClipboard::cut_plan(c.source, s);
        ASSERT_FALSE(cut.has_value()) << c.name;
        EXPECT_EQ(cut.error(), c.want) << c.name << ": a cut refuses as its copy does";
    }
}

// An older document may hold a clip of no duration (the reader takes it):
// copying or cutting it is refused as something the clipboard cannot carry.
TEST(SessionClipboardTest, AClipOfNoDurationIsRefusedNotCarried) {
    const Session s = lanes().clip(20, media_clip(1, 0, 1000)).clip(40, media_clip(2, 500, 0)).build();
    // The second source adds a good clip: the one of zero duration is not quietly dropped, it
    // refuses the whole copy.
    for (const CopySource& source : {clips_source({{40, 2}}), clips_source({{20, 1}, {40, 2}})}) {
        const auto copy = SessionClipboard::envelope(source, s);
        ASSERT_FALSE(copy.has_value());
        EXPECT_EQ(copy.error(), ClipboardRefusal::CannotCarry);
        const auto cut = SessionClipboard::cut_plan(source, s);
        ASSERT_FALSE(cut.has_value());
        EXPECT_EQ(cut.error(), ClipboardRefusal::CannotCarry);
    }
}

TEST(SessionClipboardTest, CutPlanHoldsTheVeryListTheCopyRead) {
    const Session s = session_with_clips();
    const CopySource clips = clips_source({{20, 1}, {40, 3}});
    const auto cut = SessionClipboard::cut_plan(clips, s);
    ASSERT_TRUE(cut.has_value());
    // Comparing shared pointers compares addresses, not contents, so the plan must share the
    // source's own list; an equal duplicate would fail. The list is const, so sharing it cannot
    // let one holder change it for the other.
    EXPECT_EQ(std::get<CopySource::Clips>(cut->value).clips, std::get<CopySource::Clips>(clips.value).clips);

    const CopySource notes = notes_source({NoteId{1}, NoteId{2}}, 30, 2);
    const auto note_cut = SessionClipboard::cut_plan(notes, s);
    ASSERT_TRUE(note_cut.has_value());
    const auto& kept = std::get<CopySource::Notes>(note_cut->value);
    EXPECT_EQ(kept.notes, std::get<CopySource::Notes>(notes.value).notes);
    EXPECT_EQ(kept.track, 30u);
    EXPECT_EQ(kept.clip, 2u);
}

TEST(SessionClipboardTest, ValidateChecksTheSchemaFirstThenTheCount) {
    struct Case {
        std::string name;
        std::uint16_t schema;
        ClipboardPayload payload;
        std::optional<ClipboardRefusal> want;
    };
    // Schema 2 with no clips fails two checks, and UnsupportedSchema shows that the schema is
    // looked at first. The counts sit on both sides of the limit: 10000 pass and 10001 do not. A
    // want of nullopt means the payload is accepted.
    for (const Case& c : std::initializer_list<Case>{
             {"schema 2, even with nothing in it", 2, clips_payload(0), ClipboardRefusal::UnsupportedSchema},
             {"schema 0", 0, notes_payload(1), ClipboardRefusal::UnsupportedSchema},
             {"no clips", 1, clips_payload(0), ClipboardRefusal::Empty},
             {"no notes", 1, notes_payload(0), ClipboardRefusal::Empty},
             {"10001 clips", 1, clips_payload(MAX_CLIPBOARD_ITEMS + 1), ClipboardRefusal::TooLarge},
             {"10001 notes", 1, notes_payload(MAX_CLIPBOARD_ITEMS + 1), ClipboardRefusal::TooLarge},
             {"10000 clips", 1, clips_payload(MAX_CLIPBOARD_ITEMS), std::nullopt},
             {"10000 notes", 1, notes_payload(MAX_CLIPBOARD_ITEMS), std::nullopt},
             {"one clip", 1, clips_payload(1), std::nullopt},
         }) {
        const auto got =
            SessionClipboard::validate(ClipboardEnvelope{ClipboardProducer::Velmora, c.schema, c.payload});
        if (c.want) {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error(), *c.want) << c.name;
        } else {
            ASSERT_TRUE(got.has_value()) << c.name;
            // On success the payload comes back unchanged.
            EXPECT_EQ(*got, c.payload) << c.name;
        }
    }
}

TEST(SessionClipboardTest, PlanMatchesTheKindToTheTargetBeforeAnythingElse) {
    const Session s = session_with_clips();
    // A rate or ppq of 0 makes a bundle Malformed, but only once it reaches the planner for its
    // kind. Aimed at the wrong kind of target, the same bundle must give WrongTarget.
    ClipboardPayload broken_clips = clips_payload(1);
    std::get<ClipBundle>(broken_clips.value).source_rate = 0;
    ClipboardPayload broken_notes = notes_payload(1);
    std::get<EventNoteBundle>(broken_notes.value).source_ppq = 0;
    struct Case {
        std::string name;
        ClipboardPayload payload;
        PasteTarget target;
        ClipboardRefusal want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"clips onto notes", clips_payload(1), into_notes(30, 2, 0), ClipboardRefusal::WrongTarget},
             {"notes onto the arrangement", notes_payload(1), arrangement(30, 0),
              ClipboardRefusal::WrongTarget},
             {"broken clips onto notes", broken_clips, into_notes(30, 2, 0), ClipboardRefusal::WrongTarget},
             {"broken notes onto the arrangement", broken_notes, arrangement(30, 0),
              ClipboardRefusal::WrongTarget},
             {"broken clips onto the arrangement", broken_clips, arrangement(10, 0),
              ClipboardRefusal::Malformed},
             {"broken notes onto notes", broken_notes, into_notes(30, 2, 0), ClipboardRefusal::Malformed},
         }) {
        const auto got = SessionClipboard::plan(c.payload, c.target, s);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
    // Both clips want the same place on track 10 and are still planned, so clips that overlap
    // within one paste are no reason to refuse.
    const auto clips = SessionClipboard::plan(clips_payload(2), arrangement(10, 0), s);
    ASSERT_TRUE(clips.has_value());
    EXPECT_EQ(std::get<PastePlan::Clips>(clips->value).clips.size(), 2u);
    // The three notes share id 0 and are planned all the same; the 4 is the reanchor tick, which
    // must come through as given.
    const auto notes = SessionClipboard::plan(notes_payload(3), into_notes(30, 2, 0, 4), s);
    ASSERT_TRUE(notes.has_value());
    EXPECT_EQ(std::get<PastePlan::Notes>(notes->value).notes.size(), 3u);
    EXPECT_EQ(std::get<PastePlan::Notes>(notes->value).reanchor, Ticks{4});
}

TEST(SessionClipboardTest, SummaryCountsItemsOrNotes) {
    struct Case {
        ClipboardPayload payload;
        std::string want;
    };
    // Only a count of exactly 1 takes the singular, so 0 reads as a plural.
    for (const Case& c : std::initializer_list<Case>{
             {clips_payload(1), "1 Velmora clip"},
             {clips_payload(3), "3 Velmora clips"},
             {notes_payload(1), "1 Velmora note"},
             {notes_payload(2), "2 Velmora notes"},
             {clips_payload(0), "0 Velmora clips"},
         }) {
        EXPECT_EQ(c.payload.summary(), c.want);
    }
}

// Copy, write, read back, validate and plan at the copy's own origin: every
// clip lands on its own lane at its own start with its own duration.
TEST(SessionClipboardTest, ACopyPastedBackAtItsOriginPlansItsOwnPlaces) {
    const Session s = session_with_clips();
    // Listed in neither track order nor time order, to show that the origin does not depend on
    // which clip is named first.
    const auto envelope = SessionClipboard::envelope(clips_source({{30, 2}, {40, 3}, {20, 1}}), s);
    ASSERT_TRUE(envelope.has_value());
    const auto read = read_envelope(envelope_json(*envelope));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, *envelope);
    const auto payload = SessionClipboard::validate(*read);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->summary(), "3 Velmora clips");
    // The origin is the topmost track, 20, and the earliest start, 48000. From there clip 1 lies
    // 48000 samples later on the same lane, clip 2 lies 2000 later one lane down, and clip 3 lies
    // at the start two lanes down, which gives back 96000, 50000 and 48000.
    const auto plan = SessionClipboard::plan(*payload, arrangement(20, 48000), s);
    ASSERT_TRUE(plan.has_value());
    const auto& planned = std::get<PastePlan::Clips>(plan->value).clips;
    ASSERT_EQ(planned.size(), 3u);
    for (const PlannedClip& p : planned) {
        const Track* t = s.track(p.track);
        ASSERT_NE(t, nullptr);
        // Each of these tracks holds one clip, so the first clip is the original. Ids are left out
        // of the comparison.
        const Clip& original = t->clips.at(0);
        EXPECT_EQ(p.clip.timeline, original.timeline) << "track " << p.track;
        EXPECT_EQ(p.clip.window(), original.window()) << "track " << p.track;
        EXPECT_EQ(p.clip.name, original.name);
    }

    const auto notes = SessionClipboard::envelope(notes_source({NoteId{2}, NoteId{1}}, 30, 2), s);
    ASSERT_TRUE(notes.has_value());
    const auto note_payload = SessionClipboard::validate(*read_envelope(envelope_json(*notes)));
    ASSERT_TRUE(note_payload.has_value());
    const auto note_plan = SessionClipboard::plan(*note_payload, into_notes(30, 2, 0), s);
    ASSERT_TRUE(note_plan.has_value());
    // Source and target are the same clip, so the ppq is equal and the ticks are not rescaled. The
    // earliest note started at 0, so the starts stay as they were, while ids 1 and 2 have become 0
    // and 1.
    EXPECT_EQ(std::get<PastePlan::Notes>(note_plan->value).notes,
              (std::vector<Note>{note(0, 0, 240), note(1, 480, 240)}));
}

}  // namespace
}  // namespace velmora::clipboard
