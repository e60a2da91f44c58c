// The piano roll's note commands and its pane, routed through a project window's root: what
// each leaves in the session, the history, the ledger, the editor and the roll.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace note_routes_test {
namespace {

using editing::Editor;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

constexpr std::uint64_t kNotePlayhead = 480000;

// KEYS (2) holds an event clip (20) of five notes, ids 1..5; BASS (3) an audio clip (30);
// PADS (4) an event clip (40) without notes. Event clips count 960 ticks a quarter.
Session note_lanes() {
    std::vector<Note> five;
    // Note n starts at (n - 1) * 960 and lasts 480, so note 3 starts at 1920 and the last one ends
    // at 4320. Ids from 6 up are free, which the tests rely on when they pick 100, 200 or 1000.
    for (std::uint64_t id = 1; id <= 5; ++id) five.push_back(test::note(id, (id - 1) * 960, 480));
    return SessionBuilder()
        .lane(2, "KEYS", devices::Domain::Events)
        .lane(3, "BASS")
        .lane(4, "PADS", devices::Domain::Events)
        .clip(2, event_clip(20, 0, 96000, five))
        .clip(3, audio_clip(30, 0, 96000))
        .clip(4, event_clip(40, 96000, 96000))
        .build();
}

struct Roll {
    WorkspaceHarness h;

    // The options come from a static function because the harness is built from them before any
    // other part of the rig exists. The engine is placed afterwards, through the finished harness.
    Roll() : h(options()) { h.engine_at(kNotePlayhead); }
    static WorkspaceOptions options() {
        WorkspaceOptions o;
        o.session = note_lanes();
        return o;
    }

    const PianoRollPanel& roll() { return h.w().piano_roll.read(h.app()); }
    // Changes the panel's state directly, without an action, to set up a starting point. The
    // notify follows the change and the harness settles last, so observers have run before the
    // test goes on.
    template <class F>
    void edit_roll(F f) {
        h.w().piano_roll.update(h.app(), [&](PianoRollPanel& p, gui::Context<PianoRollPanel>& cx) {
            f(p);
            cx.notify();
        });
        h.settle();
    }
    void slot(BottomSlot s) {
        h.edit([s](Workspace& w, Workspace::Cx& cx) {
            w.bottom_slot = s;
            cx.notify();
        });
    }
    // Makes the given clip the editor's only selected clip. The toggle test needs this to have an
    // event clip for the roll to show.
    void select_clip(TrackId track, ClipId clip) {
        h.edit_editor([&](Editor& e, Editor::Cx& cx) {
            e.set_clip_selection({{track, clip}});
            cx.notify();
        });
    }
    // The roll's selection: its clip and the notes in it.
    std::optional<std::pair<ClipId, std::set<NoteId>>> selected() {
        // Hands back a copy, so a result taken before an edit still holds the old selection after
        // it. No selection gives nullopt, which differs from a clip with an empty set of notes.
        const auto& s = roll().selection;
        if (!s) return std::nullopt;
        return std::pair{s->first, s->second.set()};
    }
    // Nothing on this chain is checked: the track must exist and the clip must be an event clip on
    // it, such as 20 or 40. The result refers into the session, so read it again after each edit.
    const std::vector<Note>& notes(TrackId track, ClipId id) {
        return h.session().track(track)->clip(id)->events()->sequence().notes();
    }
};

// The resolution travels with the note because a length in ticks means nothing alone: 960 ticks
// are one quarter at 960 a quarter and two at 480.
gui::BoxedAction draw_note(TrackId track, ClipId clip, Note note, std::uint32_t ppq = 960) {
    actions::DrawNote a;
    a.track = track;
    a.clip = clip;
    a.note = note;
    a.ppq = ppq;
    return gui::boxed(std::move(a));
}
// Serves AddNotes and SetNotes, which carry the same four fields. The room is zero unless a row
// asks for some.
template <class A>
gui::BoxedAction notes_action(TrackId track, ClipId clip, std::vector<Note> notes, std::uint64_t room = 0) {
    A a;
    a.track = track;
    a.clip = clip;
    // The vector is moved into the shared list once; clones of the action then share that list and
    // do not copy the notes.
    a.notes = actions::SharedList<Note>(std::move(notes));
    a.room = Ticks{room};
    return gui::boxed(std::move(a));
}
gui::BoxedAction remove_notes(TrackId track, ClipId clip, std::vector<NoteId> ids) {
    actions::RemoveNotes a;
    a.track = track;
    a.clip = clip;
    a.notes = actions::SharedList<NoteId>(std::move(ids));
    return gui::boxed(std::move(a));
}

std::vector<NoteId> ids(std::initializer_list<std::uint64_t> values) {
    std::vector<NoteId> out;
    for (const std::uint64_t v : values) out.push_back(NoteId{v});
    return out;
}
// A set compares without regard to order, which is how the roll's selection is read back.
std::set<NoteId> id_set(std::initializer_list<std::uint64_t> values) {
    const auto list = ids(values);
    return {list.begin(), list.end()};
}

// Ids count up from first_id, and each note lasts 10 and ends where the next starts. The last
// value cycles through 40 to 79: index 41 starts at 410 with the value 41, and index 40 is back at
// 40. Callers start at 1000 to stay clear of the ids the clip already holds.
std::vector<Note> many_notes(std::uint64_t first_id, std::size_t count) {
    std::vector<Note> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(test::note(first_id + i, i * 10, 10, static_cast<std::uint8_t>(40 + i % 40)));
    return out;
}

// Every note edit is one record or nothing at all. None writes the ledger: the session keeps
// a re-anchored edit (a replacement of the clip's content) off it as well.
TEST(NoteRoutes, EachEditIsOneRecordOrNoTrace) {
    enum class Leaves { Nothing, OneRecord };
    using enum Leaves;
    // The action is stored as a function, so each row builds its own when its turn comes and the
    // table can stay const.
    struct Row {
        const char* name;
        std::function<gui::BoxedAction()> action;
        Leaves leaves;
    };
    // Refusals come from the target or from the ids, not from the position: the note under taken
    // id 3 starts at 9600, where the clip is empty, and is still refused. Note 100 on clip 20
    // would be accepted, so the audio clip and the missing clip 99 are what stop the two rows
    // before it.
    const Row rows[] = {
        {"DrawNote", [] { return draw_note(2, 20, test::note(100, 4800, 960)); }, OneRecord},
        {"DrawNote on an audio clip", [] { return draw_note(3, 30, test::note(100, 0, 960)); }, Nothing},
        {"DrawNote on a missing clip", [] { return draw_note(2, 99, test::note(100, 0, 960)); }, Nothing},
        {"DrawNote under a taken id", [] { return draw_note(2, 20, test::note(3, 9600, 960)); }, Nothing},
        {"AddNotes of 5000", [] { return notes_action<actions::AddNotes>(2, 20, many_notes(1000, 5000)); },
         OneRecord},
        {"AddNotes of none", [] { return notes_action<actions::AddNotes>(2, 20, {}); }, Nothing},
        {"AddNotes with one taken id",
         [] {
             // Id 100 is free and id 2 is taken. The batch is refused whole, so note 100 must not
             // land by itself.
             return notes_action<actions::AddNotes>(2, 20, {test::note(100, 0, 10), test::note(2, 0, 10)});
         },
         Nothing},
        {"AddNotes with room",
         [] { return notes_action<actions::AddNotes>(2, 20, {test::note(100, 0, 10)}, 960); }, OneRecord},
        {"SetNotes equal to the stored",
         [] {
             // These are notes 1 and 2 exactly as note_lanes built them, starting at 0 and 960 and
             // lasting 480. Setting them changes nothing, so no undo step may appear. The next row
             // doubles the length of note 1 and does leave a record.
             return notes_action<actions::SetNotes>(2, 20, {test::note(1, 0, 480), test::note(2, 960, 480)});
         },
         Nothing},
        {"SetNotes", [] { return notes_action<actions::SetNotes>(2, 20, {test::note(1, 0, 960)}); },
         OneRecord},
        {"SetNotes on an audio clip",
         [] { return notes_action<actions::SetNotes>(3, 30, {test::note(1, 0, 960)}); }, Nothing},
        {"RemoveNotes",
         [] {
             return remove_notes(2, 20, ids({1, 2}));
         },
         OneRecord},
        {"RemoveNotes with an id not held",
         [] {
             // Id 1 is held and 77 is not. One unknown id refuses the whole removal, so note 1
             // must survive.
             return remove_notes(2, 20, ids({1, 77}));
         },
         Nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh window. Several rows add note 100, and in a shared session the
        // second of them would be refused for a taken id.
        Roll r;
        const auto before = r.h.trace();
        // A refused edit is still Taken: the handler claims the action and then declines to change
        // anything. The refusal shows only in the comparison with the trace, which is why that is
        // captured before routing.
        EXPECT_EQ(r.h.route(row.action()), gui::Dispatched::Taken);
        switch (row.leaves) {
            case Nothing: EXPECT_TRUE(r.h.left_no_trace(before)); break;
            case OneRecord: EXPECT_TRUE(r.h.left_record_only(before)); break;
        }
    }
}

// A pencil note of a beat in a 960-pulse clip: the editor keeps (960, 960) and answers 480 for
// a 480-pulse clip; the note alone is the roll's selection, replacing five in the same clip.
// Refused, neither moves.
TEST(NoteRoutes, ADrawnNoteIsRememberedAndSelectedAloneARefusedOneChangesNeither) {
    Roll r;
    r.select_clip(2, 20);
    // All five notes are selected by hand, so that a selection left alone (five notes) can be told
    // from one replaced (one note).
    r.edit_roll([](PianoRollPanel& p) {
        NoteSelection five;
        const std::vector<NoteId> all = ids({1, 2, 3, 4, 5});
        (void)five.marquee(all, false);
        p.selection.emplace(20, std::move(five));
    });

    // The refused note goes first, while no length has been remembered, so an empty `drawn` proves
    // that the refusal stored nothing.
    r.h.route(draw_note(3, 30, test::note(100, 0, 960)));
    EXPECT_FALSE(r.h.editor().drawn);
    ASSERT_TRUE(r.selected());
    EXPECT_EQ(r.selected()->second.size(), 5u) << "a refused note leaves the selection";

    r.h.route(draw_note(2, 20, test::note(100, 9600, 960)));
    ASSERT_TRUE(r.h.editor().drawn);
    // The length is kept together with the resolution it was drawn at, not as bare ticks. For a
    // clip of 480 a quarter it is rescaled: 960 * 480 / 960 = 480, still one beat.
    EXPECT_EQ(*r.h.editor().drawn, (editing::DrawnNoteLength{960, 960}));
    EXPECT_EQ(r.h.editor().drawn_note_length(1, 480), 480u);
    EXPECT_EQ(r.selected(), (std::pair<ClipId, std::set<NoteId>>{20, id_set({100})}));
    // Only the selection was replaced. The five notes stay in the clip and the drawn one makes
    // six.
    EXPECT_EQ(r.notes(2, 20).size(), 6u);

    r.select_clip(4, 40);
    // The selection names one clip at a time, so drawing in clip 40 drops the one in clip 20. The
    // remembered length follows the latest note: 240 at 960, a quarter of a beat.
    r.h.route(draw_note(4, 40, test::note(200, 0, 240)));
    EXPECT_EQ(r.selected(), (std::pair<ClipId, std::set<NoteId>>{40, id_set({200})}))
        << "the other clip's goes";
    EXPECT_EQ(*r.h.editor().drawn, (editing::DrawnNoteLength{240, 960}));
}

// The list a gesture dispatches is the one every clone carries and the one the session's
// record keeps: never copied on its way. The route itself keeps no share of it.
TEST(NoteRoutes, FiveThousandNotesTravelAsOneSharedListAndLandAsOneStep) {
    Roll r;
    actions::AddNotes a;
    a.track = 2;
    a.clip = 20;
    a.notes = actions::SharedList<Note>(many_notes(1000, 5000));
    // Takes a share before the action is moved into its box, since `a` must not be read after
    // that. This share lets the test count owners and compare identity later.
    const std::shared_ptr<const std::vector<Note>> list = a.notes.value;
    gui::BoxedAction boxed = gui::boxed(std::move(a));
    const gui::BoxedAction clone = boxed.clone();
    // The three owners are this variable, the boxed action and its clone. A deep copy in clone()
    // would leave the count at 2.
    EXPECT_EQ(list.use_count(), 3) << "the action and its clone share the list";
    const auto before = r.h.trace();
    // The boxed action is given up here and its share ends with the dispatch. The record takes a
    // share in its place, so the count below is 3 again; a handler that held on to the list would
    // make it 4.
    r.h.route(std::move(boxed));
    EXPECT_TRUE(r.h.left_record_only(before));
    ASSERT_FALSE(r.h.session().undo_stack.empty());
    const auto& forward = r.h.session().undo_stack.back().forward;
    // Five thousand notes must be one operation within one step, so a single undo takes them all
    // back.
    ASSERT_EQ(forward.size(), 1u);
    const auto* added = forward[0].as<op::AddNotes>();
    ASSERT_NE(added, nullptr);
    // Compares the pointers, not the notes: an equal copy of the list would fail here.
    EXPECT_EQ(added->notes.list, list) << "the record holds the dispatched list itself";
    EXPECT_EQ(list.use_count(), 3) << "the test, the clone and the record; the route kept none";
    // Ids from 1000 up are the added notes; the clip's own 1 to 5 stay out of the count.
    std::size_t landed = 0;
    for (const Note& n : r.notes(2, 20))
        if (n.id >= NoteId{1000}) ++landed;
    EXPECT_EQ(landed, 5000u);
}

// With an event clip selected and another pane in the slot, the toggle switches the slot to Follow
// and opens the roll, even if it was already expanded. In every other case here the slot stays and
// `expanded` flips. Chain with no event clip therefore only folds the roll, since there is nothing
// to bring in.
TEST(NoteRoutes, TogglePianoRollFoldsTheRollOrBringsItIntoTheSlot) {
    struct Case {
        const char* name;
        BottomSlot slot;
        bool event_clip_selected;
        bool expanded;
        BottomSlot slot_after;
        bool expanded_after;
    };
    const Case cases[] = {
        {"chain, event clip, collapsed", BottomSlot::Chain, true, false, BottomSlot::Follow, true},
        {"chain, event clip, open", BottomSlot::Chain, true, true, BottomSlot::Follow, true},
        {"automation, event clip", BottomSlot::Automation, true, false, BottomSlot::Follow, true},
        {"chain, no event clip", BottomSlot::Chain, false, true, BottomSlot::Chain, false},
        {"following, no event clip", BottomSlot::Follow, false, true, BottomSlot::Follow, false},
        {"following, event clip", BottomSlot::Follow, true, true, BottomSlot::Follow, false},
        {"the roll, collapsed", BottomSlot::PianoRoll, true, false, BottomSlot::PianoRoll, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Roll r;
        r.slot(c.slot);
        if (c.event_clip_selected) r.select_clip(2, 20);
        // Set after the slot and the selection, so the case starts from this value whatever those
        // two steps did to the roll.
        r.edit_roll([&](PianoRollPanel& p) { p.expanded = c.expanded; });
        r.h.route(actions::TogglePianoRoll::boxed());
        EXPECT_EQ(r.h.w().bottom_slot, c.slot_after);
        EXPECT_EQ(r.roll().expanded, c.expanded_after);
    }
    // Pressed again once the roll came in, it collapses where it is.
    Roll r;
    // The first press moves the slot from Chain to Follow and opens the roll. The second finds the
    // roll already in the slot, so it folds it and does not return to Chain.
    r.slot(BottomSlot::Chain);
    r.select_clip(2, 20);
    r.h.route(actions::TogglePianoRoll::boxed());
    r.h.route(actions::TogglePianoRoll::boxed());
    EXPECT_EQ(r.h.w().bottom_slot, BottomSlot::Follow);
    EXPECT_FALSE(r.roll().expanded);
}

// Every action of the note, curve, device, learn, launcher and viewport rows reaches a handler
// on the root, even one carrying nothing that names anything in the session.
TEST(CommandRoutes, EveryActionOfTheSixGroupsIsTakenByTheRoot) {
    // Actions with fields are default-built, so their handlers get ids that name nothing in the
    // session. They must cope with that and still claim the action. An action added to one of
    // these groups has to be added here by hand to be covered.
    std::vector<gui::BoxedAction> all;
    all.push_back(gui::boxed(actions::DrawNote{}));
    all.push_back(gui::boxed(actions::AddNotes{}));
    all.push_back(gui::boxed(actions::SetNotes{}));
    all.push_back(gui::boxed(actions::RemoveNotes{}));
    all.push_back(gui::boxed(actions::ExportClipScore{}));
    all.push_back(actions::TogglePianoRoll::boxed());
    all.push_back(gui::boxed(actions::SetCurve{}));
    all.push_back(gui::boxed(actions::PreviewWaveformCurve{}));
    all.push_back(gui::boxed(actions::ClearCurve{}));
    all.push_back(gui::boxed(actions::ThinCurve{}));
    all.push_back(gui::boxed(actions::JumpToCurve{}));
    all.push_back(gui::boxed(actions::SetSegmentShape{}));
    all.push_back(gui::boxed(actions::CycleTrackAutomation{}));
    all.push_back(gui::boxed(actions::ToggleAutomationLane{}));
    all.push_back(gui::boxed(actions::ResizeAutomationLane{}));
    all.push_back(gui::boxed(actions::PointLaneAt{}));
    all.push_back(actions::ToggleAutomationLanes::boxed());
    all.push_back(actions::ToggleAutomationMode::boxed());
    all.push_back(actions::ToggleAutomationManager::boxed());
    all.push_back(gui::boxed(actions::BindParam{}));
    all.push_back(gui::boxed(actions::BindClipParam{}));
    all.push_back(gui::boxed(actions::InsertDevice{}));
    all.push_back(gui::boxed(actions::RemoveDevice{}));
    all.push_back(gui::boxed(actions::ToggleDeviceBypass{}));
    all.push_back(gui::boxed(actions::SetDeviceParam{}));
    all.push_back(gui::boxed(actions::SwapInstrument{}));
    all.push_back(actions::ShowChain::boxed());
    all.push_back(actions::ToggleChain::boxed());
    all.push_back(actions::ToggleControlLearn::boxed());
    all.push_back(gui::boxed(actions::RelearnControl{}));
    all.push_back(actions::ConfirmLearn::boxed());
    all.push_back(actions::CycleLearnEncoding::boxed());
    all.push_back(gui::boxed(actions::ApplyControlBinding{}));
    all.push_back(actions::ToggleMappings::boxed());
    all.push_back(gui::boxed(actions::LaunchSlot{}));
    all.push_back(gui::boxed(actions::LaunchScene{}));
    all.push_back(actions::ReturnToArrangement::boxed());
    all.push_back(gui::boxed(actions::CancelQueuedLaunch{}));
    all.push_back(actions::AddScene::boxed());
    all.push_back(gui::boxed(actions::RemoveScene{}));
    all.push_back(gui::boxed(actions::BeginRenameScene{}));
    all.push_back(gui::boxed(actions::RenameScene{}));
    all.push_back(gui::boxed(actions::MoveSceneToPlayhead{}));
    all.push_back(gui::boxed(actions::SetSceneKey{}));
    all.push_back(gui::boxed(actions::ClearSlot{}));
    all.push_back(gui::boxed(actions::NewClipInSlot{}));
    all.push_back(gui::boxed(actions::SlotToArrangement{}));
    all.push_back(gui::boxed(actions::CycleClipLength{}));
    all.push_back(gui::boxed(actions::ToggleTrackSource{}));
    all.push_back(gui::boxed(actions::ExportSceneScore{}));
    all.push_back(actions::ZoomIn::boxed());
    all.push_back(actions::ZoomOut::boxed());
    all.push_back(actions::ZoomToFit::boxed());
    all.push_back(gui::boxed(actions::ZoomTimeline{}));
    all.push_back(gui::boxed(actions::ScrollTimeline{}));
    all.push_back(gui::boxed(actions::SetTimeFormat{}));
    all.push_back(actions::CycleTimeFormat::boxed());
    all.push_back(gui::boxed(actions::SetSnapGrid{}));
    all.push_back(gui::boxed(actions::SetSnapMode{}));
    all.push_back(actions::CycleSnapMode::boxed());
    all.push_back(actions::CycleSnapGrid::boxed());
    all.push_back(actions::ToggleSnap::boxed());
    all.push_back(gui::boxed(actions::ToggleSnapMagnet{}));
    // One window serves the whole list, so each action meets the state left by those before it.
    // Only the claim is checked, not the effect.
    Roll r;
    for (const gui::BoxedAction& a : all) {
        SCOPED_TRACE(std::string(a->name()));
        // Routing consumes an action, so a clone is sent and the list stays intact.
        EXPECT_EQ(r.h.route(a.clone()), gui::Dispatched::Taken);
    }
}

}  // namespace
}  // namespace note_routes_test
}  // namespace velmora::ui
