#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/tests/session_reducer_fixture.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora {
namespace {

using testing::event_clip;
using testing::note;
using testing::rich_session;
using testing::same_state;
using testing::SessionHarness;

using Result = std::expected<std::string, EditRefusal>;

std::string shown(const Result& r) { return r ? *r : "refused: " + r.error().display(); }

const EventSequence& sequence(const Session& s, TrackId track, ClipId clip) {
    return s.track(track)->clip(clip)->events()->sequence();
}

// Keys (2) holds clip 20 (notes 1 at 0 and 2 at 960) and slot clip 21; Gtr (1)
// holds the audio clip 10.
TEST(ClipContentCommands, RefusalsNameTheirTextAndKind) {
    struct Case {
        const char* name;
        std::function<Result(Session&, gui::Context<Session>&)> run;
        std::string text;
        std::string kind;
    };
    const std::vector<Case> cases = {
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
        const Session before = h.read();
        const Result r = h.edit([&](Session& s, gui::Context<Session>& cx) { return c.run(s, cx); });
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

    const Result events = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.set_clip_events(
            2, 20, event_xml::to_xml(*EventSequence::create({Ticks{0}, Ticks{960}, 480}, {}, {})), 0, cx);
    });
    ASSERT_TRUE(events.has_value()) << shown(events);
    EXPECT_TRUE(sequence(h.read(), 2, 20).notes().empty());
    EXPECT_EQ(sequence(h.read(), 2, 20).source(), (EventSegment{Ticks{0}, Ticks{960}, 480}));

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

    EXPECT_EQ(h.read().undo_stack.size(), 3u);
    for (int i = 0; i < 3; ++i) h.undo();
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), before));
}

TEST(ClipContentCommands, LanesAreSetAndRemovedOnlyWhereTheyApply) {
    SessionHarness h(rich_session());
    const ControlLane on_note1(ControlTarget::for_note(NoteId{1}), VoiceId{0},
                               {{1, Ticks{0}, Level{500}, {}}});
    const ControlLane cc74(ControlTarget::for_cc(74), VoiceId{0}, {{1, Ticks{0}, Level{9}, {}}});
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
    EXPECT_EQ(h.read().undo_stack.size(), 4u);
}

TEST(ClipContentCommands, NoteEditsCheckEveryNoteBeforeApplying) {
    Note silent = note(5, 0, 480);
    silent.velocity = Level{0};
    struct Case {
        const char* name;
        std::vector<Note> notes;
        bool added;
    };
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
    EXPECT_TRUE(h.read().accepts_notes(2, 20, {}));
    EXPECT_FALSE(h.read().accepts_notes(1, 10, {}));

    h.edit([](Session& s, gui::Context<Session>& cx) {
        s.set_notes(2, 20, {note(1, 0, 480), note(2, 960, 480, 64)}, 0, cx);  // as stored
        s.remove_notes(2, 20, {NoteId{1}, NoteId{9}}, 0, cx);                 // one unknown id
        s.set_notes(2, 20, {note(1, 0, 480), note(9, 0, 480)}, 0, cx);        // one unknown id
    });
    EXPECT_TRUE(h.read().undo_stack.empty());
    EXPECT_EQ(sequence(h.read(), 2, 20).notes().size(), 2u);

    h.edit([](Session& s, gui::Context<Session>& cx) {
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
    const bool added = h.edit([](Session& s, gui::Context<Session>& cx) {
        return s.add_notes_with_room(2, 20, {note(7, 0, 240)}, Ticks{480}, 0, cx);
    });
    ASSERT_TRUE(added);
    const Clip& after = *h.read().track(2)->clip(20);
    EXPECT_EQ(after.timeline, before.timeline);
    const EventSequence& seq = after.events()->sequence();
    EXPECT_EQ(seq.source(), (EventSegment{Ticks{480}, Ticks{3840}, 960}));
    EXPECT_EQ(seq.note(NoteId{1})->start, Ticks{480});
    EXPECT_EQ(seq.note(NoteId{2})->start, Ticks{1440});
    EXPECT_EQ(seq.note(NoteId{7})->start, Ticks{0});  // ahead of the window
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    h.undo();
    EXPECT_EQ(*h.read().track(2)->clip(20), before);

    // Room 0 is the plain edit; refusals change nothing.
    EXPECT_TRUE(h.edit([](Session& s, auto& cx) {
        return s.add_notes_with_room(2, 20, {note(8, 0, 240)}, Ticks{0}, 0, cx);
    }));
    EXPECT_EQ(h.read().note(2, 20, NoteId{8})->start, Ticks{0});
    const std::size_t records = h.read().undo_stack.size();
    EXPECT_FALSE(h.edit([](Session& s, auto& cx) {
        return s.add_notes_with_room(2, 20, {note(1, 0, 240)}, Ticks{480}, 0, cx);  // id taken
    }));
    EXPECT_FALSE(h.edit([](Session& s, auto& cx) {
        return s.add_notes_with_room(1, 10, {note(9, 0, 240)}, Ticks{480}, 0, cx);  // audio clip
    }));
    h.edit([](Session& s, gui::Context<Session>& cx) {
        s.set_notes_with_room(2, 20, {note(1, 0, 960)}, Ticks{960}, 0, cx);
    });
    EXPECT_EQ(h.read().undo_stack.size(), records + 1);
    EXPECT_EQ(h.read().note(2, 20, NoteId{1})->length, Ticks{960});
    EXPECT_EQ(h.read().note(2, 20, NoteId{2})->start, Ticks{1920});
}

}  // namespace
}  // namespace velmora
