/*
 * Covers edits inside a clip (events, source and loop windows, lanes, notes) and the clipboard
 * commands that paste and cut clips or notes. Each command goes through a SessionHarness and is
 * judged by its return value, the resulting sequence and the number of undo records. A refused
 * command must leave no record, and a batch with one bad entry is refused whole. Several tests
 * turn on room, a number of ticks by which existing material is moved so that new notes fit ahead
 * of it. The last group checks how pasting assigns ids and reuses media, and that a cut applies
 * fully or not at all.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora {
namespace session_clip_content_test {
namespace {

using testing::event_clip;
using testing::media_clip;
using testing::note;
using testing::rich_session;
using testing::same_state;
using testing::SessionHarness;

using Result = std::expected<std::string, EditRefusal>;

std::string shown(const Result& r) { return r ? *r : "refused: " + r.error().display(); }

// The clip must exist and hold events, as neither pointer is checked. The reference leads into the
// session's own clip, so the tests fetch it anew after each edit.
const EventSequence& sequence(const Session& s, TrackId track, ClipId clip) {
    return s.track(track)->clip(clip)->events()->sequence();
}

// Keys (2) holds clip 20 (notes 1 at 0 and 2 at 960) and slot clip 21; Gtr (1)
// holds the audio clip 10.
TEST(ClipContentCommands, RefusalsNameTheirTextAndKind) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas below captures anything;
        // a capturing one wouldn't convert.
        Result (*run)(Session&, gui::Context<Session>&);
        std::string text;
        std::string kind;
    };
    // Each row names the text shown and the operation kind carried by the refusal. For malformed
    // events the expected text comes from the parser itself, so the command must pass that error
    // on unchanged. Clip 20 isn't looping, so setting false would change nothing and is refused
    // like the audio clip.
    const Case cases[] = {
        {"events of a missing clip", [](Session& s, auto& cx) { return s.set_clip_events(2, 99, "", 0, cx); },
         "no clip here by that id", "SetClipContent"},
        {"events of an audio clip", [](Session& s, auto& cx) { return s.set_clip_events(1, 10, "", 0, cx); },
         "this clip holds no events — only an event clip has a sequence to write", "SetClipContent"},
        {"events from malformed text",
         [](Session& s, auto& cx) { return s.set_clip_events(2, 20, "<sequence", 0, cx); },
         event_xml::from_xml("<sequence").error().display(), "SetClipContent"},
        {"source of a missing track",
         [](Session& s, auto& cx) { return s.set_clip_source(9, 20, EventSegment{}, 0, cx); },
         "the clip was not found", "SetClipSource"},
        {"source of an audio clip",
         [](Session& s, auto& cx) { return s.set_clip_source(1, 10, EventSegment{}, 0, cx); },
         "only event clips have an event source window", "SetClipSource"},
        {"loop window of an audio clip, whatever the length",
         [](Session& s, auto& cx) { return s.set_loop_window(1, 10, Ticks{0}, Ticks{960}, 0, cx); },
         "this clip holds no events — only an event clip has a window to set", "SetClipSource"},
        {"loop window of length 0",
         [](Session& s, auto& cx) { return s.set_loop_window(2, 20, Ticks{0}, Ticks{0}, 0, cx); },
         "a loop window needs a length above zero, in the clip's own ticks", "SetClipSource"},
        {"looping of a missing clip",
         [](Session& s, auto& cx) { return s.set_clip_looping(2, 99, true, 0, cx); },
         "the clip was not found", "SetClipLooping"},
        {"looping to the current state",
         [](Session& s, auto& cx) { return s.set_clip_looping(2, 20, false, 0, cx); },
         "the clip is not an event clip or already has that loop state", "SetClipLooping"},
        {"looping of an audio clip",
         [](Session& s, auto& cx) { return s.set_clip_looping(1, 10, true, 0, cx); },
         "the clip is not an event clip or already has that loop state", "SetClipLooping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        // A full copy taken before the edit, so that any partial change made ahead of the refusal
        // would show.
        const Session before = h.read();
        const Result r = h.edit([&](Session& s, gui::Context<Session>& cx) { return c.run(s, cx); });
        // Must stop here on success, since error() may only be read when there is no value.
        ASSERT_FALSE(r.has_value()) << *r;
        EXPECT_EQ(r.error().display(), c.text);
        EXPECT_EQ(r.error().name, c.kind);
        EXPECT_TRUE(same_state(h.read(), before));
        EXPECT_TRUE(h.read().undo_stack.empty());
    }
}

TEST(ClipContentCommands, SequenceWindowAndLoopEditsApplyAndUndo) {
    SessionHarness h(rich_session());
    const Session before = h.read();

    // The replacement has no notes and uses 480 ticks per quarter where the stored clip has 960,
    // so both notes and resolution are seen to change.
    const Result events = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.set_clip_events(
            2, 20, event_xml::to_xml(*EventSequence::create({Ticks{0}, Ticks{960}, 480}, {}, {})), 0, cx);
    });
    ASSERT_TRUE(events.has_value()) << shown(events);
    EXPECT_TRUE(sequence(h.read(), 2, 20).notes().empty());
    EXPECT_EQ(sequence(h.read(), 2, 20).source(), (EventSegment{Ticks{0}, Ticks{960}, 480}));

    // Only a start and a length are given; the resolution has to come from the sequence written
    // just before.
    const Result window = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.set_loop_window(2, 20, Ticks{240}, Ticks{480}, 0, cx);
    });
    ASSERT_TRUE(window.has_value()) << shown(window);
    // The window keeps the clip's own ppq.
    EXPECT_EQ(sequence(h.read(), 2, 20).source(), (EventSegment{Ticks{240}, Ticks{480}, 480}));

    const Result looping =
        h.edit([](Session& s, gui::Context<Session>& cx) { return s.set_clip_looping(2, 21, true, 0, cx); });
    ASSERT_TRUE(looping.has_value()) << shown(looping);
    EXPECT_TRUE(sequence(h.read(), 2, 21).looping());  // a slot clip is found too

    // Three successful commands leave three records, so three undo steps lead back to the start.
    EXPECT_EQ(h.read().undo_stack.size(), 3u);
    for (int i = 0; i < 3; ++i) h.undo();
    // The ledger is left out of the comparison because undoing a content change can itself add an
    // entry to it.
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), before));
}

TEST(ClipContentCommands, LanesAreSetAndRemovedOnlyWhereTheyApply) {
    SessionHarness h(rich_session());
    // The two lanes differ in target, so the second is added beside the first and doesn't replace
    // it.
    const ControlLane on_note1(ControlTarget::for_note(NoteId{1}), VoiceId{0},
                               {{1, Ticks{0}, Level{500}, {}}});
    const ControlLane cc74(ControlTarget::for_cc(74), VoiceId{0}, {{1, Ticks{0}, Level{9}, {}}});
    // Records are counted by command, not by edit call: three commands run here, and the audio one
    // changes nothing, which leaves two.
    h.edit([&](Session& s, gui::Context<Session>& cx) {
        s.set_clip_lane(2, 20, on_note1, 0, cx);
        s.set_clip_lane(2, 20, cc74, 0, cx);
        s.set_clip_lane(1, 10, cc74, 0, cx);  // an audio clip: nothing
    });
    EXPECT_EQ(sequence(h.read(), 2, 20).lanes().size(), 2u);
    EXPECT_EQ(h.read().undo_stack.size(), 2u);

    struct Removal {
        const char* name;
        ControlTarget target;
        std::uint8_t voice;
        std::size_t lanes_left;
    };
    // The rows run in order on one session, so lanes_left carries over from row to row. A lane
    // goes only if its target, including the note id or controller number, and its voice all
    // match; the first four rows miss on one of these and leave both lanes.
    const std::vector<Removal> removals = {
        {"a note target naming another note", ControlTarget::for_note(NoteId{2}), 0, 2},
        {"another controller number", ControlTarget::for_cc(75), 0, 2},
        {"another voice", ControlTarget::for_cc(74), 1, 2},
        {"pressure, which has no lane", ControlTarget(ControlTargetKind::Pressure), 0, 2},
        {"the controller lane", ControlTarget::for_cc(74), 0, 1},
        {"the note's lane", ControlTarget::for_note(NoteId{1}), 0, 0},
    };
    for (const auto& r : removals) {
        SCOPED_TRACE(r.name);
        h.edit([&](Session& s, gui::Context<Session>& cx) {
            s.remove_clip_lane(2, 20, r.target, VoiceId{r.voice}, 0, cx);
        });
        EXPECT_EQ(sequence(h.read(), 2, 20).lanes().size(), r.lanes_left);
    }
    // Two records from setting lanes and two from the removals that matched; the four misses add
    // none.
    EXPECT_EQ(h.read().undo_stack.size(), 4u);
}

TEST(ClipContentCommands, NoteEditsCheckEveryNoteBeforeApplying) {
    // Valid but for its velocity of 0, so the row using it fails for that reason alone.
    Note silent = note(5, 0, 480);
    silent.velocity = Level{0};
    struct Case {
        const char* name;
        std::vector<Note> notes;
        bool added;
    };
    // In the second row note 5 would be fine by itself, but note 2 is already in clip 20, so
    // neither is added. Keys end at 127, which makes 128 the first one refused.
    const std::vector<Case> adds = {
        {"nothing", {}, false},
        {"an id already in the clip", {note(5, 0, 480), note(2, 0, 480)}, false},
        {"a note of no length", {note(5, 0, 0)}, false},
        {"a silent note", {silent}, false},
        {"a key above 127", {note(5, 0, 480, 128)}, false},
        {"two new notes", {note(5, 0, 480), note(6, 480, 480)}, true},
    };
    for (const auto& c : adds) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        const bool added =
            h.edit([&](Session& s, gui::Context<Session>& cx) { return s.add_notes(2, 20, c.notes, 0, cx); });
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(h.read().undo_stack.size(), c.added ? 1u : 0u);
    }

    SessionHarness h(rich_session());
    EXPECT_FALSE(h.edit([](Session& s, auto& cx) { return s.add_notes(1, 10, {note(5, 0, 480)}, 0, cx); }));
    // With an empty list only the clip itself is in question, so an event clip answers true,
    // although add_notes refuses an empty list.
    EXPECT_TRUE(h.read().accepts_notes(2, 20, {}));
    EXPECT_FALSE(h.read().accepts_notes(1, 10, {}));

    // None of the three leaves a record. Writing notes as they already stand is no change, and one
    // unknown id stops the whole list, so note 1 is neither removed nor reset.
    h.edit([](Session& s, gui::Context<Session>& cx) {
        s.set_notes(2, 20, {note(1, 0, 480), note(2, 960, 480, 64)}, 0, cx);  // as stored
        s.remove_notes(2, 20, {NoteId{1}, NoteId{9}}, 0, cx);                 // one unknown id
        s.set_notes(2, 20, {note(1, 0, 480), note(9, 0, 480)}, 0, cx);        // one unknown id
    });
    EXPECT_TRUE(h.read().undo_stack.empty());
    EXPECT_EQ(sequence(h.read(), 2, 20).notes().size(), 2u);

    h.edit([](Session& s, gui::Context<Session>& cx) {
        // Only the listed note is touched; note 2 is still there for the next command to remove.
        s.set_notes(2, 20, {note(1, 100, 480)}, 0, cx);
        s.remove_notes(2, 20, {NoteId{2}}, 0, cx);
    });
    EXPECT_EQ(h.read().undo_stack.size(), 2u);
    EXPECT_EQ(h.read().note(2, 20, NoteId{1})->start, Ticks{100});
    EXPECT_FALSE(h.read().note(2, 20, NoteId{2}));
}

TEST(ClipContentCommands, RoomOpensTicksAheadOfTheMaterial) {
    SessionHarness h(rich_session());
    const Clip before = *h.read().track(2)->clip(20);
    // The new note is given in ticks as they stand after the move. Existing notes and the source
    // window shift by 480, which frees ticks 0 to 480 for it.
    const bool added = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.add_notes_with_room(2, 20, {note(7, 0, 240)}, Ticks{480}, 0, cx);
    });
    ASSERT_TRUE(added);
    const Clip& after = *h.read().track(2)->clip(20);
    // Window and notes move together, so the clip keeps its place on the timeline and the old
    // material its place within the window.
    EXPECT_EQ(after.timeline, before.timeline);
    const EventSequence& seq = after.events()->sequence();
    // Only the window's start changes, from 0 to 480; its length and resolution stay.
    EXPECT_EQ(seq.source(), (EventSegment{Ticks{480}, Ticks{3840}, 960}));
    EXPECT_EQ(seq.note(NoteId{1})->start, Ticks{480});
    // Note 2 was at 960, and 960 + 480 = 1440.
    EXPECT_EQ(seq.note(NoteId{2})->start, Ticks{1440});
    EXPECT_EQ(seq.note(NoteId{7})->start, Ticks{0});  // ahead of the window
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    h.undo();
    // The shift and the added note share one record, so a single undo restores the whole clip.
    EXPECT_EQ(*h.read().track(2)->clip(20), before);

    // Room 0 is the plain edit; refusals change nothing.
    EXPECT_TRUE(h.edit([](Session& s, auto& cx) {
        return s.add_notes_with_room(2, 20, {note(8, 0, 240)}, Ticks{0}, 0, cx);
    }));
    EXPECT_EQ(h.read().note(2, 20, NoteId{8})->start, Ticks{0});
    // The count is taken after the plain edit, so the two refusals below must add nothing and the
    // final command exactly one.
    const std::size_t records = h.read().undo_stack.size();
    EXPECT_FALSE(h.edit([](Session& s, auto& cx) {
        return s.add_notes_with_room(2, 20, {note(1, 0, 240)}, Ticks{480}, 0, cx);  // id taken
    }));
    EXPECT_FALSE(h.edit([](Session& s, auto& cx) {
        return s.add_notes_with_room(1, 10, {note(9, 0, 240)}, Ticks{480}, 0, cx);  // audio clip
    }));
    h.edit([](Session& s, gui::Context<Session>& cx) {
        // Note 1 is replaced by the version given, while note 2, which isn't in the list, moves
        // from 960 to 1920 with the rest.
        s.set_notes_with_room(2, 20, {note(1, 0, 960)}, Ticks{960}, 0, cx);
    });
    EXPECT_EQ(h.read().undo_stack.size(), records + 1);
    EXPECT_EQ(h.read().note(2, 20, NoteId{1})->length, Ticks{960});
    EXPECT_EQ(h.read().note(2, 20, NoteId{2})->start, Ticks{1920});
}

// A shared list handed to a note command is the one its operation and history record keep:
// the test's handle and the record's, no copy. Undo and redo run from that same record.
TEST(ClipContentCommands, ASharedNoteListIsKeptByTheRecordUncopied) {
    using Run = std::function<void(Session&, gui::Context<Session>&)>;
    // These handles live through the whole test and hold one count each, which the use_count sum
    // below relies on.
    const auto notes = std::make_shared<const std::vector<Note>>(std::vector<Note>{note(1, 100, 480)});
    const auto fresh = std::make_shared<const std::vector<Note>>(std::vector<Note>{note(5, 0, 240)});
    const auto ids = std::make_shared<const std::vector<NoteId>>(std::vector<NoteId>{NoteId{2}});
    struct Case {
        const char* name;
        Run run;
        // Takes the list's address out of the recorded operation, so it can be compared with the
        // handle's. Equal addresses prove that nothing was copied.
        std::function<const void*(const SessionOp&)> kept;
        const void* list;
    };
    // Room must be 0 here: with room the operation would replace the clip's content, and
    // as<op::AddNotes>() would have no such operation to return. The lambdas capture by reference,
    // so the table itself adds no holder to the lists.
    const Case cases[] = {
        {"add", [&](Session& s, auto& cx) { (void)s.add_notes_with_room(2, 20, fresh, Ticks{0}, 0, cx); },
         [](const SessionOp& o) -> const void* { return o.as<op::AddNotes>()->notes.list.get(); },
         fresh.get()},
        {"set", [&](Session& s, auto& cx) { s.set_notes_with_room(2, 20, notes, Ticks{0}, 0, cx); },
         [](const SessionOp& o) -> const void* { return o.as<op::SetNotes>()->notes.list.get(); },
         notes.get()},
        {"remove", [&](Session& s, auto& cx) { s.remove_notes(2, 20, ids, 0, cx); },
         [](const SessionOp& o) -> const void* { return o.as<op::RemoveNotes>()->notes.list.get(); },
         ids.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        const Clip before = *h.read().track(2)->clip(20);
        h.edit([&](Session& s, gui::Context<Session>& cx) { c.run(s, cx); });
        // The lookups below read the last record and its first operation, so the test has to stop
        // if there is none.
        ASSERT_EQ(h.read().undo_stack.size(), 1u);
        EXPECT_EQ(c.kept(h.read().undo_stack.back().forward.at(0)), c.list);
        // Three handles make 3, and the record of the one command run adds 1. The harness is new
        // in each round, so earlier records no longer hold their lists.
        EXPECT_EQ(fresh.use_count() + notes.use_count() + ids.use_count(), 4) << "one list has two holders";
        // Kept as a copy, so that redo can be checked against the state the first run produced.
        const Clip after = *h.read().track(2)->clip(20);
        h.undo();
        EXPECT_EQ(*h.read().track(2)->clip(20), before);
        h.redo();
        EXPECT_EQ(*h.read().track(2)->clip(20), after);
    }

    // A missing list is an empty one: nothing.
    SessionHarness h(rich_session());
    h.edit([](Session& s, gui::Context<Session>& cx) {
        // Room of 480 is asked for, yet nothing moves: without notes there is no edit to make room
        // for.
        EXPECT_FALSE(s.add_notes_with_room(2, 20, Session::SharedNotes{}, Ticks{480}, 0, cx));
        s.set_notes_with_room(2, 20, Session::SharedNotes{}, Ticks{0}, 0, cx);
        s.remove_notes(2, 20, Session::SharedNoteIds{}, 0, cx);
    });
    EXPECT_TRUE(h.read().undo_stack.empty());
}

// A note edit writes no ledger entry, and neither does one whose room re-anchors the clip
// (its one operation replaces the clip's content): that kind writes its revision only when
// it is undone or redone.
TEST(ClipContentCommands, NoteEditsWriteNoRevisionAReanchoredOneOnlyOnUndoAndRedo) {
    SessionHarness h(rich_session());
    // Later sizes are compared with this one, so whatever entries the fixture brings don't matter.
    const std::size_t ledger = h.read().ledger.size();
    h.edit([](Session& s, gui::Context<Session>& cx) {
        // Two edits of different kinds: room 0 records a plain note edit, room 480 one that
        // replaces the content. Being last, the second is the first to be undone.
        ASSERT_TRUE(s.add_notes_with_room(2, 20, {note(7, 0, 240)}, Ticks{0}, 500, cx));
        ASSERT_TRUE(s.add_notes_with_room(2, 20, {note(8, 0, 240)}, Ticks{480}, 500, cx));
    });
    ASSERT_EQ(h.read().undo_stack.size(), 2u);
    EXPECT_EQ(h.read().ledger.size(), ledger);
    // The entry takes the time of the undo, 700, and not the 500 of the edit.
    h.undo(700);
    ASSERT_EQ(h.read().ledger.size(), ledger + 1);
    // Finds the first Revision entry in the ledger, so the checks below count on no other one
    // coming ahead of it.
    const auto undone = std::ranges::find(h.read().ledger, LedgerKind::Revision, &LedgerEntry::kind);
    ASSERT_NE(undone, h.read().ledger.end());
    EXPECT_EQ(undone->at, 700u);
    EXPECT_EQ(undone->text, "Undo: Replaced " + h.read().track(2)->clip(20)->name + " content");
    h.undo(800);
    EXPECT_EQ(h.read().ledger.size(), ledger + 1) << "the plain note edit writes none on undo either";
}

// Builds one entry of a paste plan. The id is set to 0 because apply_paste draws a new one, and
// the clip is taken by value, so the caller's own isn't changed.
PlannedClip planned(TrackId track, Clip clip, std::optional<import::MediaProfile> media = std::nullopt) {
    clip.id = 0;
    return PlannedClip{track, std::move(clip), std::move(media)};
}

TEST(ClipContentCommands, PastingClipsImportsEachNewFileOnce) {
    Session base = rich_session();
    base.next_id = 1000;  // above every id the session holds
    SessionHarness h(base);
    const std::uint64_t next = h.read().next_id;
    import::MediaProfile fresh = testing::profile("new", 96000);
    // The first two clips share one new file, and the third names "take", which the session
    // already holds, so three clips should bring in a single asset.
    const auto receipt = h.edit([&](Session& s, auto& cx) {
        return s.apply_paste(PastePlan{PastePlan::Clips{{planned(1, media_clip(0, 200000, 1000), fresh),
                                                         planned(1, media_clip(0, 300000, 1000), fresh),
                                                         planned(1, media_clip(0, 400000, 1000),
                                                                 testing::profile("take", 480000))}}},
                             0, cx);
    });
    ASSERT_TRUE(receipt.has_value());
    // Ids in plan order: clip, asset, clip, clip.
    EXPECT_EQ(*receipt, (PasteReceipt{PasteReceipt::Clips{{{1, next + 1}, {1, next + 3}, {1, next + 4}}}}));
    // The fixture holds three media entries, and only the new file is added.
    EXPECT_EQ(h.read().media.size(), 4u);
    EXPECT_EQ(h.read().media.back().asset, next + 2);
    // The asset's id, next + 2, is drawn after the first clip's, and the second clip refers to it
    // without drawing another.
    EXPECT_EQ(h.read().track(1)->clip(next + 1)->media()->asset, next + 2);
    EXPECT_EQ(h.read().track(1)->clip(next + 3)->media()->asset, next + 2);
    EXPECT_EQ(h.read().track(1)->clip(next + 4)->media()->asset, 1u);  // the session's own "take"
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    EXPECT_EQ(h.read().undo_stack.back().description, "Pasted 3 clips");
    // The operation is counted as well as the media list, so a second import of the same file
    // would show even if the list hid it.
    int imports = 0;
    for (const SessionOp& o : h.read().undo_stack.back().forward)
        imports += o.as<op::ImportMedia>() != nullptr;
    EXPECT_EQ(imports, 1);
}

TEST(ClipContentCommands, PasteRefusals) {
    import::MediaProfile silent = testing::profile("silent", 0);
    // Without audio entries the profile describes a file with nothing to play.
    silent.audio.clear();
    struct Case {
        const char* name;
        PastePlan plan;
        ClipboardRefusal refusal;
    };
    const auto clips = [](std::vector<PlannedClip> list) {
        return PastePlan{PastePlan::Clips{std::move(list)}};
    };
    // NoLane means that the target track doesn't exist; Incompatible, that it exists but can't
    // take this content, as with a bus or audio on an event track. Malformed marks a plan that is
    // wrong in itself, whatever the target.
    const Case cases[] = {
        {"nothing", clips({}), ClipboardRefusal::Malformed},
        {"onto a missing track", clips({planned(9, media_clip(0, 0, 10))}), ClipboardRefusal::NoLane},
        {"onto a bus", clips({planned(3, media_clip(0, 0, 10))}), ClipboardRefusal::Incompatible},
        {"audio onto events", clips({planned(2, media_clip(0, 0, 10))}), ClipboardRefusal::Incompatible},
        {"a file with nothing to play", clips({planned(1, media_clip(0, 0, 10), silent)}),
         ClipboardRefusal::Malformed},
        {"media given with an event clip",
         clips({planned(2, event_clip(0, 300000, 10), testing::profile("y", 10))}),
         ClipboardRefusal::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        const Session before = h.read();
        const auto r = h.edit([&](Session& s, auto& cx) { return s.apply_paste(c.plan, 0, cx); });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.refusal);
        EXPECT_TRUE(h.read().undo_stack.empty());
        // Media is compared too, since a file brought in before the refusal would otherwise stay
        // behind unnoticed.
        EXPECT_EQ(h.read().media, before.media);
    }
}

// A pasted locator reaches the media reader, which also follows network and
// protocol forms: only absolute local paths are taken.
TEST(ClipContentCommands, PastedMediaMustBeALocalAbsolutePath) {
    // The embedded NUL needs the length spelled out: 6 characters, the NUL and 4 more make 11.
    // Without it the string would end at "/a.wav", an ordinary absolute path. The "file:" form is
    // refused too, although it names a local file.
    for (const std::string& locator : std::vector<std::string>{
             "http://example.com/a.wav", "concat:/a.wav|/b.wav", "subfile:,,start,0,end,0,,:/a.wav",
             "media/a.wav", "", std::string("/a.wav\0.txt", 11), "file:/a.wav"}) {
        SCOPED_TRACE(locator);
        import::MediaProfile p = testing::profile("x", 1000);
        // Nothing else in the plan changes between rounds, so each refusal comes from the locator.
        p.locator = locator;
        SessionHarness h(rich_session());
        const auto r = h.edit([&](Session& s, auto& cx) {
            return s.apply_paste(PastePlan{PastePlan::Clips{{planned(1, media_clip(0, 300000, 10), p)}}}, 0,
                                 cx);
        });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), ClipboardRefusal::Malformed);
        EXPECT_EQ(h.read().media.size(), 3u);
    }
}

TEST(ClipContentCommands, PastingNotesRenumbersThemAndTheirLanes) {
    SessionHarness h(rich_session());  // clip 20 holds notes 1 and 2
    // The lane names note 40 by its id in the plan, an id the note won't keep.
    const ControlLane lane(ControlTarget::for_note(NoteId{40}), VoiceId{0}, {{1, Ticks{0}, Level{9}, {}}});
    const auto receipt = h.edit([&](Session& s, auto& cx) {
        return s.apply_paste(
            PastePlan{PastePlan::Notes{{note(40, 100, 240), note(41, 200, 240)}, {lane}, 2, 20, Ticks{0}}}, 0,
            cx);
    });
    ASSERT_TRUE(receipt.has_value());
    // The clip already holds notes 1 and 2, so 40 and 41 become 3 and 4 in the order given.
    EXPECT_EQ(*receipt, (PasteReceipt{PasteReceipt::Notes{2, 20, {NoteId{3}, NoteId{4}}}}));
    EXPECT_EQ(h.read().undo_stack.back().description, "Pasted 2 notes");
    const EventSequence& seq = h.read().track(2)->clip(20)->events()->sequence();
    ASSERT_EQ(seq.lanes().size(), 1u);
    // The lane must follow its note from 40 to 3; left as it was, it would name a note the clip
    // doesn't have.
    EXPECT_EQ(seq.lanes()[0].target(), ControlTarget::for_note(NoteId{3}));
    // Renumbering leaves positions alone: the note pasted at 200 is still there.
    EXPECT_EQ(seq.note(NoteId{4})->start, Ticks{200});

    // With room the material moves first, in the same record.
    const auto roomy = h.edit([&](Session& s, auto& cx) {
        // The pasted note has id 1, which a stored note already uses. It becomes 5, since 3 and 4
        // went to the first paste, and the stored note 1 moves from 0 to 480.
        return s.apply_paste(PastePlan{PastePlan::Notes{{note(1, 0, 240)}, {}, 2, 20, Ticks{480}}}, 0, cx);
    });
    ASSERT_TRUE(roomy.has_value());
    EXPECT_EQ(h.read().note(2, 20, NoteId{5})->start, Ticks{0});
    EXPECT_EQ(h.read().note(2, 20, NoteId{1})->start, Ticks{480});

    struct Case {
        const char* name;
        PastePlan::Notes plan;
        ClipboardRefusal refusal;
    };
    // One lane names a note missing from the plan, the other has a target that isn't a note at
    // all. Notes can only bring lanes that belong to them.
    const ControlLane stray(ControlTarget::for_note(NoteId{77}), VoiceId{0}, {{1, Ticks{0}, Level{9}, {}}});
    const ControlLane bend(ControlTarget(ControlTargetKind::Bend), VoiceId{0}, {{1, Ticks{0}, Level{9}, {}}});
    const Case cases[] = {
        {"a missing clip", {{note(1, 0, 10)}, {}, 2, 99, Ticks{0}}, ClipboardRefusal::NoLane},
        {"an audio clip", {{note(1, 0, 10)}, {}, 1, 10, Ticks{0}}, ClipboardRefusal::Incompatible},
        {"no notes", {{}, {}, 2, 20, Ticks{0}}, ClipboardRefusal::Malformed},
        {"a note of no length", {{note(1, 0, 0)}, {}, 2, 20, Ticks{0}}, ClipboardRefusal::Malformed},
        {"a lane on a note not pasted",
         {{note(1, 0, 10)}, {stray}, 2, 20, Ticks{0}},
         ClipboardRefusal::Malformed},
        {"a lane of no note", {{note(1, 0, 10)}, {bend}, 2, 20, Ticks{0}}, ClipboardRefusal::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each row, because the pastes above have already changed clip 20 in h.
        SessionHarness fresh(rich_session());
        const auto r =
            fresh.edit([&](Session& s, auto& cx) { return s.apply_paste(PastePlan{c.plan}, 0, cx); });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.refusal);
        EXPECT_TRUE(fresh.read().undo_stack.empty());
    }
}

TEST(ClipContentCommands, CutsRemoveWhatIsStillThere) {
    // The plan refers to clips by track and id through a shared list, so a cut can find that one
    // of them has gone or isn't eligible.
    const auto clips = [](std::vector<std::pair<TrackId, ClipId>> list) {
        return CutPlan{CopySource::Clips{
            std::make_shared<const std::vector<std::pair<TrackId, ClipId>>>(std::move(list))}};
    };
    const auto notes = [](std::vector<NoteId> ids) {
        return CutPlan{CopySource::Notes{std::make_shared<const std::vector<NoteId>>(std::move(ids)), 2, 20}};
    };
    struct Case {
        const char* name;
        CutPlan plan;
        // Doubles as the expected result: no description means that the cut must be refused.
        std::optional<std::string> description;
    };
    // One unsuitable entry stops the whole cut, so clip 10 stays when slot clip 21 is listed with
    // it. This differs from remove_clips, which passes over slot clips and removes the others.
    // Likewise, unknown note 9 keeps note 1 in place.
    const Case cases[] = {
        {"one arrangement clip", clips({{1, 10}}), "Cut 1 clips"},
        {"two clips", clips({{1, 10}, {1, 11}}), "Cut 2 clips"},
        {"a slot clip", clips({{1, 10}, {2, 21}}), std::nullopt},
        {"nothing", clips({}), std::nullopt},
        {"notes", notes({NoteId{1}, NoteId{2}}), "Cut notes"},
        {"a note no longer there", notes({NoteId{1}, NoteId{9}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(rich_session());
        const bool cut = h.edit([&](Session& s, auto& cx) { return s.apply_cut(c.plan, 0, cx); });
        EXPECT_EQ(cut, c.description.has_value());
        // Stops the test on a wrong count, so back() below is never called on an empty stack.
        ASSERT_EQ(h.read().undo_stack.size(), cut ? 1u : 0u);
        if (cut) {
            EXPECT_EQ(h.read().undo_stack.back().description, *c.description);
        }
    }
}

}  // namespace
}  // namespace session_clip_content_test
}  // namespace velmora
