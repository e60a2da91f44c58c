// The piano roll's note commands while it has focus, the click on the empty grid that draws a
// note and the click on a note that selects it, each checked by what it dispatches.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/clipboard_item.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/dispatch_log.hpp"
#include "app/ui/testing/keys_lane.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/clipboard/payload_json.hpp"
#include "model/editing/editor.hpp"
#include "model/live/live_input.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::test::note;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// One bar of 4/4 at 120 BPM and 48 kHz, in samples and in ticks at 960 per quarter.
constexpr std::uint64_t kBar = 96000;
// A beat is 960 ticks or 24000 samples here, as a bar of 96000 samples holds four. The tests go
// between the two through this pair: tick 1920 of a clip at sample 0 sounds at sample 48000.
constexpr std::uint64_t kBeatTicks = 960;

// Takes the clip by value and hands it back changed, so it can wrap a clip inside a list. Only
// event clips fit, because `std::get` throws for other content.
Clip looping(Clip c) {
    std::get<EventClip>(c.content).sequence_mut().set_looping(true);
    return c;
}

// Keys (3) holds the given event clips; every action dispatched on the window is kept.
struct Roll {
    // `h` is declared first and so is destroyed last, after `log`. The dispatch listener therefore
    // holds its own shared pointer to the list instead of reaching it through this object.
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    explicit Roll(std::vector<Clip> clips) : h(options(std::move(clips))) {
        // The listener gets each action by reference only, so a clone is kept. The tests read the
        // actions long after the dispatch is over.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
    }

    static WorkspaceOptions options(std::vector<Clip> clips) { return testing::keys_lane(std::move(clips)); }

    void select(ClipId clip) {
        // Selecting goes through the Editor with track 3, the lane all clips of these tests are
        // on. The draw afterwards matters: the roll's frames and note bounds are those of the last
        // drawn layout.
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, clip, cx); });
        h.draw();
    }
    const PianoRollPanel& roll() { return h.w().piano_roll.read(h.app()); }
    template <class F>
    void edit(F f) {
        // Changes the panel directly, without an action. Settling and drawing before returning
        // means that positions read next already reflect the change.
        h.w().piano_roll.update(h.app(), f);
        h.settle();
        h.draw();
    }
    void choose(ClipId clip, std::vector<NoteId> ids) {
        edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.update_selection(clip, ids, cx); });
    }
    std::vector<NoteId> chosen(ClipId clip) { return roll().selected_in(clip); }
    // Gives the roll the keyboard, then dispatches `action` on the window's focus path.
    void send(gui::BoxedAction action) {
        tw().window().focus(roll().focus_handle);
        h.draw();
        // Cleared after the focus and its redraw, so the log holds the sent action and what
        // followed from it. The sent action is in there too, which is why `names` can leave one
        // name out.
        log->clear();
        tw().window().dispatch_action(std::move(action));
        h.settle();
        h.draw();
    }
    gui::testing::TestWindow& tw() { return h.tw(); }
    // A press and a release at the same place.
    void click_at(gui::Point p, gui::Modifiers m = {}) {
        // The log starts anew with each click, so what a test finds afterwards belongs to this
        // click alone.
        log->clear();
        tw().mouse_move(p);
        tw().mouse_down(p, gui::MouseButton::Left, m);
        tw().mouse_up(p, gui::MouseButton::Left, m);
        h.settle();
        h.draw();
    }
    // The window point of a fraction of the grid's time layer on the row of `key`.
    gui::Point grid_point(double fraction, std::uint8_t key) {
        // Needs a clip that is selected and drawn, since the frame and the shown clip are
        // optionals read without a check. The row comes from the roll's own ladder, so the point
        // stays right when the scale folds rows away; 4 points below the row's top lies inside it.
        const auto& g = *roll().grid_frame;
        const Clip& clip = *h.session().track(3)->clip(*roll().shown_clip);
        const RowLookup row = roll().ladder(clip).row_of(key);
        EXPECT_TRUE(row.found);
        return {g.left + g.width * static_cast<float>(fraction),
                g.top + static_cast<float>(row.row) * piano_roll::kRowHeight + 4.0f};
    }
    // Presses at `from`, moves through `moves` and releases at the last with `m` held throughout.
    void drag(gui::Point from, std::vector<gui::Point> moves, gui::Modifiers m = {},
              gui::MouseButton b = gui::MouseButton::Left) {
        // `moves` must hold at least one point, as the release happens at its last. Settling and
        // drawing after every move lets the next one meet the state the previous one left, as it
        // would with a real pointer.
        log->clear();
        tw().mouse_move(from);
        tw().mouse_down(from, b, m);
        for (const gui::Point p : moves) {
            tw().mouse_move(p, b, m);
            h.settle();
            h.draw();
        }
        tw().mouse_up(moves.back(), b, m);
        h.settle();
        h.draw();
    }
    // Bars 0 to 2 show in the roll.
    void show_two_bars(ClipId clip) {
        // With the window fixed to two bars, a fraction of the grid counts eight beats: 0.125 is
        // one beat and 0.5 is the start of bar 1. The tests' fractions rest on this.
        edit([&](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.window.emplace(clip, editor::Viewport::over(Samples{0}, 2 * kBar, 48000));
            cx.notify();
        });
    }
    template <class A>
    std::vector<A> sent() {
        return testing::sent_of<A>(*log);
    }
    // Names of the actions the roll dispatched, without the one the test sent.
    std::vector<std::string> names(std::string_view except = {}) {
        std::vector<std::string> out;
        // Every entry with the excepted name is dropped, not just the first. With no argument
        // nothing is dropped, because no action is expected to have an empty name.
        for (const gui::BoxedAction& a : *log)
            if (a->name() != except) out.emplace_back(a->name());
        return out;
    }
};

std::vector<NoteId> ids(std::initializer_list<std::uint64_t> values) {
    std::vector<NoteId> out;
    for (const std::uint64_t v : values) out.push_back(NoteId{v});
    return out;
}

TEST(PianoRollCommands, NoteCommandsDispatchTheirEditOrNothing) {
    // Clip 20 is one bar with a 4-beat window and three notes; clip 21 is another clip.
    const auto clips = [] {
        return std::vector<Clip>{
            event_clip(20, 0, kBar, {note(1, 0, 480, 60), note(2, 960, 480, 64), note(3, 1920, 480, 67)},
                       4 * kBeatTicks),
            looping(event_clip(21, kBar, kBar, {note(1, 0, 480, 60)}, 4 * kBeatTicks))};
    };
    // `selection` may name a clip other than the subject. Such a selection must count as none, so
    // delete and duplicate dispatch nothing for it even though notes are chosen.
    struct Case {
        const char* name;
        ClipId subject;
        std::optional<std::pair<ClipId, std::vector<NoteId>>> selection;
        gui::BoxedAction action;
        std::vector<std::string> dispatched;
    };
    const Case cases[] = {
        {"delete with nothing selected", 20, std::nullopt, actions::DeleteSelectedNotes::boxed(), {}},
        {"delete a selection of another clip",
         20,
         std::pair{ClipId{21}, ids({1})},
         actions::DeleteSelectedNotes::boxed(),
         {}},
        {"delete the selection",
         20,
         std::pair{ClipId{20}, ids({3, 1})},
         actions::DeleteSelectedNotes::boxed(),
         {"velmora::RemoveNotes"}},
        {"duplicate with nothing selected", 20, std::nullopt, actions::DuplicateSelectedNotes::boxed(), {}},
        {"duplicate a selection of another clip",
         20,
         std::pair{ClipId{21}, ids({1})},
         actions::DuplicateSelectedNotes::boxed(),
         {}},
        {"duplicate the selection",
         20,
         std::pair{ClipId{20}, ids({1, 2})},
         actions::DuplicateSelectedNotes::boxed(),
         {"velmora::AddNotes"}},
        {"loop a clip that does not loop",
         20,
         std::nullopt,
         actions::ToggleClipLoop::boxed(),
         {"velmora::SetClipLoop"}},
        {"loop a looping clip", 21, std::nullopt, actions::ToggleClipLoop::boxed(), {"velmora::SetClipLoop"}},
    };
    for (const Case& c : cases) {
        Roll r(clips());
        // The subject is selected before the notes are chosen, and each case has its own Roll. The
        // action is cloned because the cases are const, and its own name is left out so that only
        // the resulting edit is compared.
        r.select(c.subject);
        if (c.selection) r.choose(c.selection->first, c.selection->second);
        const std::string sent_name(c.action->name());
        r.send(c.action->clone());
        EXPECT_EQ(r.names(sent_name), c.dispatched) << c.name;
    }

    {
        Roll r(clips());
        r.select(20);
        r.choose(20, ids({3, 1}));
        r.send(actions::DeleteSelectedNotes::boxed());
        const auto removed = r.sent<actions::RemoveNotes>();
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0].track, 3u);
        EXPECT_EQ(removed[0].clip, 20u);
        // The notes were chosen as 3, 1 and are sent as 1, 3: the order of choosing does not reach
        // the edit.
        EXPECT_EQ(*removed[0].notes, ids({1, 3}));
        EXPECT_TRUE(r.chosen(20).empty()) << "the removed notes are no longer selected";
    }
    {
        Roll r(clips());
        r.select(20);
        r.choose(20, ids({1, 2}));
        r.send(actions::DuplicateSelectedNotes::boxed());
        const auto added = r.sent<actions::AddNotes>();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].clip, 20u);
        EXPECT_EQ(added[0].room, Ticks{0});
        // The copies land one played window later, 4 × 960 = 3840 ticks. Note 1 goes from 0 to
        // 3840 and note 2 from 960 to 4800, five beats. The highest id in the clip is 3, so they
        // become 4 and 5.
        const std::vector<Note> copies{note(4, 4 * kBeatTicks, 480, 60), note(5, 5 * kBeatTicks, 480, 64)};
        EXPECT_EQ(*added[0].notes, copies) << "one 4-beat window later, numbered after the highest id";
        EXPECT_EQ(r.chosen(20), ids({4, 5})) << "the copies are selected, the originals not";
    }
    // The command carries the wanted state and not a mere toggle: clip 20 does not loop and gets
    // true, clip 21 loops and gets false.
    for (const auto& [clip, looping_after] : {std::pair{ClipId{20}, true}, std::pair{ClipId{21}, false}}) {
        Roll r(clips());
        r.select(clip);
        r.send(actions::ToggleClipLoop::boxed());
        const auto loop = r.sent<actions::SetClipLoop>();
        ASSERT_EQ(loop.size(), 1u);
        EXPECT_EQ(loop[0].clip, clip);
        EXPECT_EQ(loop[0].looping, looping_after) << clip;
    }
}

TEST(PianoRollCommands, ViewCommandsChangeOnlyTheRoll) {
    Roll r({event_clip(20, 0, 2 * kBar, {note(1, 0, 480, 60), note(2, 960, 480, 64)}),
            event_clip(21, 2 * kBar, kBar, {note(7, 0, 480, 60)})});
    r.select(20);
    r.choose(21, ids({7}));
    r.send(actions::SelectAllNotes::boxed());
    EXPECT_EQ(r.chosen(20), ids({1, 2}));
    EXPECT_TRUE(r.chosen(21).empty()) << "another clip's selection is replaced";

    r.send(actions::ToggleScaleMode::boxed());
    EXPECT_TRUE(r.roll().scale.on);
    r.send(actions::ToggleScaleMode::boxed());
    EXPECT_FALSE(r.roll().scale.on);

    // `fit` is the span the roll shows while it has no window of its own, and the later spans are
    // measured against it. The timeline's viewport is kept as well, to show at the end that none
    // of the zooms reached it.
    const std::uint64_t fit = r.roll().view_window(*r.h.session().track(3)->clip(20), r.h.app()).span;
    const editor::Viewport timeline = r.h.w().editor.read(r.h.app()).viewport;
    r.send(actions::ZoomIn::boxed());
    const Clip& clip = *r.h.session().track(3)->clip(20);
    EXPECT_EQ(r.roll().view_window(clip, r.h.app()).span, fit * 4 / 5);
    r.send(actions::ZoomOut::boxed());
    r.send(actions::ZoomOut::boxed());
    // After one step in, to four fifths of `fit`, two steps out must end wider than `fit`. The
    // view is thus free to show more than the clip.
    EXPECT_GT(r.roll().view_window(clip, r.h.app()).span, fit);
    r.send(actions::ZoomToFit::boxed());
    // Fitting removes the roll's window instead of storing one of the right size, so the span
    // falls back to the computed one.
    EXPECT_FALSE(r.roll().window);
    EXPECT_EQ(r.roll().view_window(clip, r.h.app()).span, fit);
    EXPECT_TRUE(r.names("velmora::ZoomToFit").empty()) << "the timeline does not zoom";
    EXPECT_EQ(r.h.w().editor.read(r.h.app()).viewport, timeline) << "the actions end in the roll";
    // With no window of its own, fitting changes nothing and does not redraw the roll.
    auto redraws = std::make_shared<int>(0);
    auto watch = r.h.app().observe(r.h.w().piano_roll, [redraws](const auto&, gui::App&) { ++*redraws; });
    // Sent straight to the window instead of through `send`, which would focus and draw first. The
    // roll still has the focus from the commands above, and the counter sees only what this one
    // action causes.
    r.tw().window().dispatch_action(actions::ZoomToFit::boxed());
    r.h.settle();
    EXPECT_EQ(*redraws, 0);
}

TEST(PianoRollCommands, AClickOnTheEmptyGridDrawsOneBeatAtTheSnappedTime) {
    struct Case {
        const char* name;
        double fraction;           // of the shown window
        std::uint64_t remembered;  // a drawn length the Editor remembers, 0 for none
        // Two bars are eight beats and the clip starts at beat 4. A click at 0.75 is beat 6, so
        // tick 1920 of the sequence. One at 0.25 is beat 2, two beats too early: the note starts
        // at 0 and `room` asks for 1920 ticks in front.
        std::uint64_t start;
        std::uint64_t length;
        std::uint64_t room;
    };
    // Clip 20 starts at bar 1; the window shows bars 0 to 2, so its first half lies before the
    // sequence's origin.
    const Case cases[] = {
        {"nothing drawn before", 0.75, 0, 4 * kBeatTicks / 2, kBeatTicks, 0},
        {"the remembered length", 0.75, 240, 4 * kBeatTicks / 2, 240, 0},
        {"before the origin", 0.25, 0, 0, kBeatTicks, 2 * kBeatTicks},
    };
    for (const Case& c : cases) {
        // The ids 1 and 5 leave a gap, so the expected new id 6 tells "one after the highest" from
        // "one after the count", which would be 3. The click goes to key 64, where neither note
        // lies.
        Roll r({event_clip(20, kBar, kBar, {note(1, 0, 480, 60), note(5, 960, 480, 62)})});
        r.select(20);
        r.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            // The length is remembered together with its resolution of 960 ticks per quarter.
            // Where the case has 0 the Editor is left untouched, and the drawn note falls back to
            // one beat.
            if (c.remembered != 0) e.remember_drawn_note_length(c.remembered, 960, cx);
        });
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.window.emplace(20, editor::Viewport::over(Samples{0}, 2 * kBar, 48000));
            cx.notify();
        });
        r.click_at(r.grid_point(c.fraction, 64));
        const auto drawn = r.sent<actions::DrawNote>();
        ASSERT_EQ(drawn.size(), 1u) << c.name;
        EXPECT_EQ(drawn[0].track, 3u) << c.name;
        EXPECT_EQ(drawn[0].clip, 20u) << c.name;
        EXPECT_EQ(drawn[0].ppq, 960u) << c.name;
        EXPECT_EQ(drawn[0].room, Ticks{c.room}) << c.name;
        Note expected;
        expected.id = NoteId{6};  // after the highest id
        expected.start = Ticks{c.start};
        expected.length = Ticks{c.length};
        expected.pitch.semitone = 64;
        expected.velocity = Level{51602};
        EXPECT_EQ(drawn[0].note, expected) << c.name;
    }
}

TEST(PianoRollCommands, AClickOnANoteSelectsItAndDrawsNothing) {
    Roll r({event_clip(20, 0, kBar, {note(1, 0, 960, 60), note(2, 960, 960, 64)})});
    r.select(20);
    struct Step {
        const char* name;
        NoteId note;
        gui::Modifiers modifiers;
        std::vector<NoteId> selected;
    };
    gui::Modifiers shift;
    shift.shift = true;
    gui::Modifiers command;
    command.platform = true;
    // The steps share one Roll, and each starts from the selection the previous one left, so their
    // order is part of the test. From nothing it runs 1, then 1 and 2, then 2, then 1, then
    // nothing again.
    const Step steps[] = {
        {"a plain click", NoteId{1}, {}, ids({1})},
        {"shift adds", NoteId{2}, shift, ids({1, 2})},
        {"command toggles out", NoteId{1}, command, ids({2})},
        {"a plain click on a selected note leaves it alone", NoteId{1}, {}, ids({1})},
        {"shift on a selected note takes it out", NoteId{1}, shift, {}},
    };
    for (const Step& s : steps) {
        // The click goes to the centre of the note's own element, found by its id, so the test
        // does not depend on where the layout puts the row.
        r.click_at(r.tw().centre(gui::ElementId("note", s.note.value)), s.modifiers);
        EXPECT_EQ(r.chosen(20), s.selected) << s.name;
        EXPECT_TRUE(r.sent<actions::DrawNote>().empty()) << s.name;
    }
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.select_drawn_note(20, NoteId{2}, cx); });
    EXPECT_EQ(r.chosen(20), ids({2}));
}

// ---------------------------------------------------------------- gestures

TEST(PianoRollGestures, ThePencilDrawsFromThePressToThePointer) {
    struct Case {
        const char* name;
        double press;  // fractions of the shown two bars; the clip starts at bar 1
        double pointer;
        std::uint64_t start;
        std::uint64_t length;
        std::uint64_t room;
    };
    // 0.625 is beat 5 and 0.75 beat 6, so one and two beats into the clip that starts at beat 4.
    // Either direction gives the same note from beat 1 to 2. In the last case the pointer ends at
    // beat 2: three beats long, two of them before the origin, which `room` carries.
    const Case cases[] = {
        {"to the right", 0.625, 0.75, kBeatTicks, kBeatTicks, 0},
        {"to the left of the press", 0.75, 0.625, kBeatTicks, kBeatTicks, 0},
        {"in front of the origin", 0.625, 0.25, 0, 3 * kBeatTicks, 2 * kBeatTicks},
    };
    for (const Case& c : cases) {
        Roll r({event_clip(20, kBar, kBar, {note(1, 0, 480, 60)})});
        r.select(20);
        r.show_two_bars(20);
        const gui::Point from = r.grid_point(c.press, 64);
        const gui::Point to = r.grid_point(c.pointer, 60);  // the key follows the press
        // The point halfway makes the drag two moves, so the gesture is already under way when the
        // pointer reaches its end. The end lies on another key, yet the note keeps the key of the
        // press.
        r.drag(from, {{(from.x + to.x) / 2, from.y}, to});
        const auto drawn = r.sent<actions::DrawNote>();
        ASSERT_EQ(drawn.size(), 1u) << c.name;
        EXPECT_EQ(drawn[0].note.start, Ticks{c.start}) << c.name;
        EXPECT_EQ(drawn[0].note.length, Ticks{c.length}) << c.name;
        EXPECT_EQ(drawn[0].note.pitch.semitone, 64) << c.name;
        EXPECT_EQ(drawn[0].note.id, NoteId{2}) << c.name;
        EXPECT_EQ(drawn[0].note.velocity, Level{51602}) << c.name;
        EXPECT_EQ(drawn[0].room, Ticks{c.room}) << c.name;
        // The release has to clear the gesture as well as commit it, or the next pointer event
        // would continue the old one.
        EXPECT_FALSE(r.roll().gesture) << c.name;
    }
}

// Through the root's routes: the drawn note lands as one step, its length is the one drawn next
// and it alone is the roll's selection.
TEST(PianoRollGestures, APencilDragLandsOneNoteRememberedAndSelectedAlone) {
    Roll r({event_clip(20, kBar, kBar, {note(1, 0, 480, 60)})});
    r.select(20);
    r.show_two_bars(20);
    r.choose(20, ids({1}));
    // Note 1 is selected beforehand so that the final selection shows a replacement and not an
    // addition. The undo depth is read just before the drag, which may then add one step only.
    const std::size_t undo = r.h.session().undo_stack.size();
    const gui::Point from = r.grid_point(0.625, 64);
    const gui::Point to = r.grid_point(0.75, 60);
    r.drag(from, {{(from.x + to.x) / 2, from.y}, to});
    EXPECT_EQ(r.h.session().undo_stack.size(), undo + 1);
    const auto& notes = r.h.session().track(3)->clip(20)->events()->sequence().notes();
    // The drawn note begins one beat in, after note 1 at tick 0, so it is the second of the list.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].id, NoteId{2});
    EXPECT_EQ(notes[1].length, Ticks{kBeatTicks});
    ASSERT_TRUE(r.h.editor().drawn);
    EXPECT_EQ(*r.h.editor().drawn, (editing::DrawnNoteLength{kBeatTicks, 960}));
    EXPECT_EQ(r.chosen(20), ids({2}));
}

TEST(PianoRollGestures, MovingCopyingAndStretchingCommitOneEdit) {
    const auto clip = [] {
        return event_clip(20, 0, 2 * kBar,
                          {note(1, 0, 960, 60), note(2, 960, 960, 64), note(3, 2880, 960, 72)});
    };
    gui::Modifiers option;
    option.alt = true;
    {
        // C major folded: E one row up is F.
        Roll r({clip()});
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.scale = ScaleFilter{true, Mode::Major, 0};
            cx.notify();
        });
        r.select(20);
        const gui::Point at = r.tw().centre(gui::ElementId("note", 2));
        // Up is a smaller y. The first move, 5 points, gets the drag going, and the last one ends
        // exactly a row height from the press, which moves the note by one row.
        r.drag(at, {{at.x, at.y - 5}, {at.x, at.y - piano_roll::kRowHeight}});
        const auto set = r.sent<actions::SetNotes>();
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].clip, 20u);
        EXPECT_EQ(set[0].room, Ticks{0});
        EXPECT_EQ(*set[0].notes, std::vector<Note>{note(2, 960, 960, 65)});
        EXPECT_TRUE(r.sent<actions::AddNotes>().empty());
    }
    {
        // Option copies the whole selection one beat later and selects the copies.
        Roll r({clip()});
        r.select(20);
        r.choose(20, ids({1, 2}));
        const gui::Point at = r.tw().centre(gui::ElementId("note", 1));
        const auto grid = *r.roll().grid_frame;
        // The clip is two bars long and the roll shows it whole without a window being set, so an
        // eighth of the grid's width is one beat.
        const float beat = grid.width / 8.0f;
        r.drag(at, {{at.x + beat / 2, at.y}, {at.x + beat, at.y}}, option);
        const auto added = r.sent<actions::AddNotes>();
        ASSERT_EQ(added.size(), 1u);
        // Both selected notes are copied, although only note 1 was dragged: starts 0 and 960
        // become 960 and 1920. The ids go on after 3, the highest in the clip and not in the
        // selection.
        EXPECT_EQ(*added[0].notes, (std::vector<Note>{note(4, 960, 960, 60), note(5, 1920, 960, 64)}));
        EXPECT_EQ(r.chosen(20), ids({4, 5}));
        EXPECT_TRUE(r.sent<actions::SetNotes>().empty());
    }
    {
        // Moving a group down stops where its lowest note reached the lowest row.
        Roll r({event_clip(20, 0, 2 * kBar, {note(1, 0, 960, 1), note(2, 960, 960, 5)})});
        r.select(20);
        r.choose(20, ids({1, 2}));
        const gui::Point at = r.tw().centre(gui::ElementId("note", 2));
        const float row = piano_roll::kRowHeight;
        // Note 1 is on key 1 and can go down one row only. The pointer goes on to six rows, but
        // the whole group stops at that one: keys 1 and 5 end as 0 and 4, still four apart.
        r.drag(at, {{at.x, at.y + 5}, {at.x, at.y + row}, {at.x, at.y + 3 * row}, {at.x, at.y + 6 * row}});
        const auto set = r.sent<actions::SetNotes>();
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(*set[0].notes, (std::vector<Note>{note(1, 0, 960, 0), note(2, 960, 960, 4)}));
    }
    {
        // A stretch far to the left leaves the note 1 tick long.
        Roll r({clip()});
        r.select(20);
        const auto handle = r.tw().bounds(gui::ElementId("note-stretch", 3));
        ASSERT_TRUE(handle);
        // The press has to be inside the stretch handle, just off its corner; on the note's body
        // the same drag would be a move.
        const gui::Point at{handle->left() + 2, handle->top() + 3};
        const float left = r.roll().grid_frame->left;
        r.drag(at, {{at.x - 20, at.y}, {left, at.y}}, option);
        const auto set = r.sent<actions::SetNotes>();
        ASSERT_EQ(set.size(), 1u);
        // The pointer ends at the grid's left edge, well before the note's start at 2880. The
        // start stays where it is, and the length stops at 1 instead of reaching zero or turning
        // negative.
        EXPECT_EQ(*set[0].notes, std::vector<Note>{note(3, 2880, 1, 72)});
        EXPECT_TRUE(r.sent<actions::AddNotes>().empty()) << "option does not copy a stretch";
    }
}

TEST(PianoRollGestures, AMarqueeSelectsTheNotesItCovers) {
    Roll r(
        {event_clip(20, 0, 2 * kBar, {note(1, 0, 960, 64), note(2, 1920, 960, 64), note(3, 4800, 960, 64)})});
    r.select(20);
    gui::Modifiers shift;
    shift.shift = true;
    const gui::Point from = r.grid_point(0.0, 65);
    const gui::Point to = r.grid_point(0.3, 63);
    // One point each way is a distance of about 1.4, still under the 2 points from which a press
    // counts as a drag.
    r.drag(from, {{from.x + 1, from.y + 1}}, shift);
    // Under 2 points the press is a click on the empty grid: it draws a note, selected alone,
    // and marquees nothing. The note is taken back so that the marquees below see the three.
    EXPECT_EQ(r.chosen(20), ids({4})) << "under 2 points is a click";
    r.h.route(actions::Undo::boxed());
    r.h.draw();
    r.choose(20, ids({3}));
    gui::Modifiers none;
    gui::Modifiers command;
    command.platform = true;
    // Drawn from its right end: the clip's head handle sits at its left.
    r.drag(to, {{to.x - 10, to.y - 3}, from}, command);
    EXPECT_EQ(r.chosen(20), ids({1, 2, 3})) << "command adds";
    // This band runs from beat 2.4 to 3.6 and meets only note 2, which is selected already. Shift
    // keeps it and the others: a marquee adds, whereas a shift click on a selected note would take
    // it out.
    r.drag(r.grid_point(0.3, 65), {{to.x + 10, to.y}, r.grid_point(0.45, 63)}, shift);
    EXPECT_EQ(r.chosen(20), ids({1, 2, 3})) << "shift adds";
    EXPECT_TRUE(r.sent<actions::DrawNote>().empty());
    (void)none;
}

TEST(PianoRollGestures, AReleaseCommitsOnlyAGestureForTheSubject) {
    Roll r({event_clip(20, 0, 2 * kBar, {note(1, 0, 960, 64)}), event_clip(21, 2 * kBar, kBar)});
    r.select(20);
    // A release with no gesture commits nothing.
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx&) { p.gesture.reset(); });
    r.log->clear();
    r.tw().mouse_up(r.grid_point(0.5, 64));
    r.h.settle();
    EXPECT_TRUE(r.names().empty());
    // A release outside the panel commits like one inside it.
    const gui::Point at = r.tw().centre(gui::ElementId("note", 1));
    r.log->clear();
    r.tw().mouse_move(at);
    r.tw().mouse_down(at);
    r.tw().mouse_move({at.x, at.y - 4}, gui::MouseButton::Left);
    r.tw().mouse_move({at.x, at.y - piano_roll::kRowHeight}, gui::MouseButton::Left);
    r.h.settle();
    // Makes sure that a gesture really is in progress. Without it the checks after the release
    // would say nothing about how a gesture ends.
    ASSERT_TRUE(r.roll().gesture);
    // y 2 is at the very top of the window, far above the roll at its bottom. The press was
    // inside, so the roll has to see releases that happen elsewhere.
    r.tw().mouse_up({at.x, 2.0f});
    r.h.settle();
    EXPECT_EQ(r.sent<actions::SetNotes>().size(), 1u);
    // A gesture whose clip stopped being the subject is dropped.
    r.tw().mouse_move(at);
    r.tw().mouse_down(at);
    r.tw().mouse_move({at.x, at.y - 4}, gui::MouseButton::Left);
    r.tw().mouse_move({at.x, at.y - piano_roll::kRowHeight}, gui::MouseButton::Left);
    r.h.settle();
    ASSERT_TRUE(r.roll().gesture);
    // The subject changes while the button is still down. Clearing the log after that leaves only
    // what the release dispatches, and that must not be an edit of the clip the gesture began on.
    r.select(21);
    r.log->clear();
    r.tw().mouse_up({at.x, 2.0f});
    r.h.settle();
    EXPECT_TRUE(r.sent<actions::SetNotes>().empty());
    EXPECT_FALSE(r.roll().gesture);
}

TEST(PianoRollGestures, TheRulerLocatesThePlayheadOnTheGrid) {
    Roll r({event_clip(20, 0, 2 * kBar)});
    r.select(20);
    r.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        // Snapping is switched on explicitly, because the expected positions are grid lines and
        // not the raw pointer times.
        e.snap.on = true;
        cx.notify();
    });
    r.h.draw();
    const auto ruler = *r.roll().ruler_frame;
    const auto bounds = r.tw().bounds("piano-roll-ruler");
    ASSERT_TRUE(bounds);
    const float y = bounds->top() + bounds->size.height / 2;
    // Just past beat 1, then dragged to just before beat 5 (bars of 8 beats shown).
    const float beat = ruler.width / 8.0f;
    // With eight beats across the ruler, 1.1 beats snaps back to beat 1, sample 24000, and 4.9
    // beats snaps forward to beat 5, sample 120000.
    r.drag({ruler.left + beat * 1.1f, y}, {{ruler.left + beat * 3.0f, y}, {ruler.left + beat * 4.9f, y}});
    std::vector<std::uint64_t> at;
    for (const auto& l : r.sent<actions::LocatePlayhead>()) at.push_back(l.at.value);
    // Only the first and the last position are fixed. How many are sent in between depends on the
    // moves, so the count has just a lower bound.
    ASSERT_GE(at.size(), 2u);
    EXPECT_EQ(at.front(), 24000u) << "the press locates to the nearest grid line";
    EXPECT_EQ(at.back(), 5 * 24000u) << "the drag keeps locating";
}

TEST(PianoRollGestures, TheWindowHandlesSetThePlayedWindow) {
    struct Case {
        const char* name;
        const char* handle;
        double to;  // a fraction of the shown two bars; the window spans 0.5 to 0.75
        std::optional<EventSegment> window;
    };
    // A segment is a start, a length and a resolution. The played window starts as beats 0 to 2.
    // Moving its in point a beat later gives start 960 and length 960, so the end stays put;
    // moving the out point gives start 0 and length 2880.
    const EventSegment in_later{Ticks{kBeatTicks}, Ticks{kBeatTicks}, 960};
    const EventSegment out_later{Ticks{0}, Ticks{3 * kBeatTicks}, 960};
    // A handle dragged onto the other end or past it would leave an empty or reversed window.
    // Nothing is dispatched then, and the window stays as it was.
    const Case cases[] = {
        {"in one beat later", "roll-window-in", 0.625, in_later},
        {"in to the window's end", "roll-window-in", 0.75, std::nullopt},
        {"in past the end", "roll-window-in", 0.875, std::nullopt},
        {"out one beat later", "roll-window-out", 0.875, out_later},
        {"out to the window's start", "roll-window-out", 0.5, std::nullopt},
        {"out before the start", "roll-window-out", 0.25, std::nullopt},
    };
    for (const Case& c : cases) {
        Roll r({event_clip(20, kBar, kBar, {note(1, 0, 480, 60)}, 2 * kBeatTicks)});
        r.select(20);
        r.show_two_bars(20);
        const gui::Point from = r.tw().centre(gui::ElementId(c.handle));
        const auto strip = *r.roll().window_frame;
        // The target is measured along the strip the handles lie in, not along the grid, and keeps
        // the handle's own y so that the pointer stays in the strip.
        const gui::Point to{strip.left + strip.width * static_cast<float>(c.to), from.y};
        r.drag(from, {to});
        std::vector<EventSegment> set;
        for (const auto& a : r.sent<actions::SetClipWindow>()) set.push_back(a.window);
        std::vector<EventSegment> expected;
        if (c.window) expected.push_back(*c.window);
        // Comparing whole lists covers both kinds of case: one entry where a window is expected,
        // and none where the drag is refused. A second dispatch would fail as well.
        EXPECT_EQ(set, expected) << c.name;
    }
}

TEST(PianoRollGestures, ASecondaryDragErasesEveryNoteItCrosses) {
    // Four notes on one key, one beat apart, and one on another key off the path.
    Roll r({event_clip(20, 0, kBar,
                       {note(1, 0, 480, 64), note(2, 960, 480, 64), note(3, 1920, 480, 64),
                        note(4, 2880, 480, 64), note(5, 960, 480, 60)})});
    r.select(20);
    // Note 5 is selected but lies on another key and is not erased. The empty selection at the end
    // thus shows that erasing clears the selection altogether, and does not just drop the removed
    // ids.
    r.choose(20, ids({5}));
    const gui::Point first = r.tw().centre(gui::ElementId("note", 1));
    const gui::Point far = r.tw().centre(gui::ElementId("note", 4));
    // One move from the first note past the fourth: every note between is crossed.
    r.drag(first, {{far.x + 5, far.y}}, {}, gui::MouseButton::Right);
    const auto removed = r.sent<actions::RemoveNotes>();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(*removed[0].notes, ids({1, 2, 3, 4}));
    EXPECT_TRUE(r.chosen(20).empty()) << "the selection is cleared";
    EXPECT_FALSE(r.roll().gesture);
}

TEST(PianoRollGestures, AVelocityStemDragShiftsTheSelectedVelocities) {
    struct Case {
        const char* name;
        float up;  // points
        bool shift;
        std::uint16_t first;
        std::uint16_t second;
    };
    // Velocities 16000 and 60000, both selected.
    const Case cases[] = {
        {"up 36", 36, false, 16000 + 32768, 65535},
        {"up 36 with shift", 36, true, 16000 + 4096, 60000 + 4096 > 65535 ? 65535 : 60000 + 4096},
        {"down 36", -36, false, 516, 60000 - 32768},
    };
    for (const Case& c : cases) {
        Note a = note(1, 0, 960, 60);
        a.velocity = Level{16000};
        Note b = note(2, 960, 960, 64);
        b.velocity = Level{60000};
        Roll r({event_clip(20, 0, kBar, {a, b})});
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.height = 300;
            cx.notify();
        });
        r.select(20);
        r.choose(20, ids({1, 2}));
        const auto stem = r.tw().bounds(gui::ElementId("velocity", 1));
        ASSERT_TRUE(stem) << c.name;
        const gui::Point from{stem->left() + 1, stem->bottom() - 1};
        gui::Modifiers m;
        m.shift = c.shift;
        // The drag starts past its threshold; the anchor is the first move that reaches the strip.
        const float y = from.y - 5;
        // The pointer travels `c.up` plus 5 points in all, but the first 5 only start the drag.
        // The second move, at the same place, sets the anchor, so the change counts from there.
        r.drag(from, {{from.x, y}, {from.x, y}, {from.x, y - c.up}}, m);
        const auto set = r.sent<actions::SetNotes>();
        ASSERT_EQ(set.size(), 1u) << c.name;
        ASSERT_EQ(set[0].notes->size(), 2u) << c.name;
        EXPECT_EQ((*set[0].notes)[0].velocity, Level{c.first}) << c.name;
        EXPECT_EQ((*set[0].notes)[1].velocity, Level{c.second}) << c.name;
        EXPECT_EQ(set[0].room, Ticks{0}) << c.name;
    }
}

TEST(PianoRollGestures, TheClipEdgesTrimTheClip) {
    // The clip spans bar 0.5 to 1.5 of the two bars shown; its tail is dragged one beat left,
    // its head one beat right.
    for (const auto& [handle, to, side, at] :
         {std::tuple{"roll-clip-tail", 0.625, TrimSide::End, 5 * 24000u},
          std::tuple{"roll-clip-head", 0.375, TrimSide::Start, 3 * 24000u}}) {
        // The clip covers beats 2 to 6 of the eight shown. The tail goes from 0.75 to 0.625, beat
        // 5 or sample 120000, and the head from 0.25 to 0.375, beat 3 or sample 72000. These are
        // times on the timeline, not offsets into the clip.
        Roll r({event_clip(20, kBar / 2, kBar, {note(1, 0, 480, 60)})});
        r.select(20);
        r.show_two_bars(20);
        const gui::Point from = r.tw().centre(gui::ElementId(handle));
        const auto grid = *r.roll().grid_frame;
        const gui::Point target{grid.left + grid.width * static_cast<float>(to), from.y};
        r.drag(from, {{(from.x + target.x) / 2, from.y}, target});
        const auto trims = r.sent<actions::TrimClip>();
        ASSERT_EQ(trims.size(), 1u) << handle;
        EXPECT_EQ(trims[0].clip, 20u) << handle;
        EXPECT_EQ(trims[0].edge, side) << handle;
        EXPECT_EQ(trims[0].to, Samples{at}) << handle;
    }
}

TEST(PianoRollGestures, TheGridShowsEachGestureBeforeItsRelease) {
    // Notes 1 and 2 a beat apart on C4 and E4; the clip spans the first of the two bars shown,
    // or the second when it starts `at` one bar.
    const auto project = [](std::uint64_t at) {
        // Note 2 is made quiet so that raising its velocity has room: it can go up by 32768
        // without meeting the top of the range.
        Note quiet = note(2, 960, 960, 64);
        quiet.velocity = Level{16000};
        return std::vector<Clip>{event_clip(20, at, kBar, {note(1, 0, 960, 60), quiet}, 4 * kBeatTicks)};
    };
    gui::Modifiers option;
    option.alt = true;
    gui::Modifiers shift;
    shift.shift = true;
    // The lambdas capture the helpers and modifiers of this test by reference. That holds because
    // the cases are run further down in the same function.
    struct Case {
        const char* name;
        std::function<void(Roll&)> hold;   // presses and moves, the button still held
        std::function<void(Roll&)> check;  // what the grid shows meanwhile
        std::uint64_t at = 0;              // the clip's start
    };
    // Presses at `from` and moves through `moves` without releasing.
    const auto hold = [](Roll& r, gui::Point from, std::vector<gui::Point> moves, gui::Modifiers m = {},
                         gui::MouseButton b = gui::MouseButton::Left) {
        // Unlike `Roll::drag`, this neither releases the button nor clears the log. The draw after
        // each move matters here, since the checks read the bounds of what the gesture shows.
        r.tw().mouse_move(from);
        r.tw().mouse_down(from, b, m);
        for (const gui::Point p : moves) {
            r.tw().mouse_move(p, b, m);
            r.h.settle();
            r.h.draw();
        }
    };
    const auto bar = [](Roll& r, std::uint64_t id) { return r.tw().bounds(gui::ElementId("note", id)); };
    const Case cases[] = {
        {"a note moved a row up and a beat later",
         [&](Roll& r) {
             const gui::Point at = r.tw().centre(gui::ElementId("note", 2));
             const float beat = r.roll().grid_frame->width / 8.0f;
             hold(r, at, {{at.x + beat / 2, at.y}, {at.x + beat, at.y - piano_roll::kRowHeight}});
         },
         [&](Roll& r) {
             const auto moved = bar(r, 2);
             ASSERT_TRUE(moved);
             const auto& g = *r.roll().grid_frame;
             EXPECT_NEAR(moved->left(), g.left + g.width * 2.0f / 8.0f, 1.0f) << "on beat 2";
             // `grid_point` returns a point 4 below the top of the row, so taking 4 off gives the
             // top edge the note should have. Key 65 is one row above the dragged note's 64.
             EXPECT_NEAR(moved->top(), r.grid_point(0, 65).y - 4.0f, 0.5f) << "on F4's row";
         }},
        {"copies beside their originals",
         [&](Roll& r) {
             r.choose(20, ids({1, 2}));
             const gui::Point at = r.tw().centre(gui::ElementId("note", 1));
             const float beat = r.roll().grid_frame->width / 8.0f;
             hold(r, at, {{at.x + beat / 2, at.y}, {at.x + beat, at.y}}, option);
         },
         [&](Roll& r) {
             // The previewed copies appear as notes 3 and 4, numbered on from the highest id, so
             // they can be looked up like notes of the clip while the clip still holds only two.
             for (const std::uint64_t id : {1u, 2u, 3u, 4u}) ASSERT_TRUE(bar(r, id)) << id;
             EXPECT_NEAR(bar(r, 3)->left(), bar(r, 2)->left(), 1.0f) << "the copy of 1 lands on beat 1";
             EXPECT_NEAR(bar(r, 1)->left(), r.roll().grid_frame->left, 1.0f) << "the original stays";
         }},
        {"the pencil's note",
         [&](Roll& r) {
             const gui::Point from = r.grid_point(0.25, 67);
             hold(r, from, {{from.x + 4, from.y}, r.grid_point(0.375, 67)});
         },
         [&](Roll& r) {
             const auto drawn = bar(r, 3);
             ASSERT_TRUE(drawn);
             EXPECT_NEAR(drawn->size.width, r.roll().grid_frame->width / 8.0f, 1.0f);
         }},
        {"a note drawn in front of the sequence's origin, where the pointer put it",
         [&](Roll& r) {
             const gui::Point from = r.grid_point(0.375, 67);
             hold(r, from, {{from.x - 4, from.y}, r.grid_point(0.25, 67)});
         },
         [&](Roll& r) {
             const auto drawn = bar(r, 3);
             ASSERT_TRUE(drawn);
             const auto& g = *r.roll().grid_frame;
             // The clip starts at bar 1, and the note is drawn from beat 3 back to beat 2, before
             // the sequence's origin. The preview has to stay under the pointer, at a quarter of
             // the grid, and not jump to the clip's start.
             EXPECT_NEAR(drawn->left(), g.left + g.width * 0.25f, 1.0f);
             EXPECT_NEAR(drawn->size.width, g.width / 8.0f, 1.0f);
         },
         kBar},
        {"a raised velocity",
         [&](Roll& r) {
             const auto stem = r.tw().bounds(gui::ElementId("velocity", 2));
             ASSERT_TRUE(stem);
             const gui::Point from{stem->left() + 1, stem->bottom() - 1};
             hold(r, from, {{from.x, from.y - 5}, {from.x, from.y - 5}, {from.x, from.y - 41}});
         },
         [&](Roll& r) {
             const auto stem = r.tw().bounds(gui::ElementId("velocity", 2));
             ASSERT_TRUE(stem);
             // The last move is 36 points past the anchor set by the second one, which adds 32768.
             // On a strip of 60 points, 48768 of 65535 makes a bar about 44.7 high.
             EXPECT_NEAR(stem->size.height, (16000.0f + 32768.0f) / 65535.0f * 60.0f, 0.5f);
         }},
        {"a marquee band",
         [&](Roll& r) {
             const gui::Point from = r.grid_point(0.6, 70);
             hold(r, from, {{from.x + 5, from.y + 5}, {from.x + 40, from.y + 30}}, shift);
         },
         [&](Roll& r) {
             const auto band = r.tw().bounds(gui::ElementId("piano-roll-marquee"));
             ASSERT_TRUE(band);
             // The band's corner is the press point itself, and its size is the distance to the
             // pointer's last position, 40 by 30. The 5-point move before it leaves no offset.
             EXPECT_NEAR(band->left(), r.grid_point(0.6, 70).x, 0.5f);
             EXPECT_NEAR(band->size.width, 40.0f, 0.5f);
             EXPECT_NEAR(band->size.height, 30.0f, 0.5f);
         }},
        {"the notes being erased",
         [&](Roll& r) {
             const gui::Point at = r.tw().centre(gui::ElementId("note", 1));
             hold(r, at, {{at.x + 2, at.y}}, {}, gui::MouseButton::Right);
         },
         [&](Roll& r) {
             const auto erased = r.tw().style(gui::ElementId("note", 1));
             const auto kept = r.tw().style(gui::ElementId("note", 2));
             ASSERT_TRUE(erased && kept);
             EXPECT_NE(erased->background, kept->background);
             EXPECT_EQ(erased->border_color, theme::current(r.h.app()).ink_faint());
         }},
        {"the clip's tail a beat earlier",
         [&](Roll& r) {
             const gui::Point from = r.tw().centre(gui::ElementId("roll-clip-tail"));
             const float beat = r.roll().grid_frame->width / 8.0f;
             hold(r, from, {{from.x - 4, from.y}, {from.x - beat, from.y}});
         },
         [&](Roll& r) {
             const auto tail = r.tw().bounds(gui::ElementId("roll-clip-tail"));
             ASSERT_TRUE(tail);
             const auto& g = *r.roll().grid_frame;
             // The handle is wider than the edge it marks, and the time lies 7 points in from its
             // left. The clip ends at beat 4, so one beat earlier is three eighths of the grid.
             EXPECT_NEAR(tail->left() + 7.0f, g.left + g.width * 3.0f / 8.0f, 1.0f);
         }},
        {"the played window's end a beat later",
         [&](Roll& r) {
             const gui::Point from = r.tw().centre(gui::ElementId("roll-window-out"));
             const float beat = r.roll().window_frame->width / 8.0f;
             hold(r, from, {{from.x + 4, from.y}, {from.x + beat, from.y}});
         },
         [&](Roll& r) {
             const auto out = r.tw().bounds(gui::ElementId("roll-window-out"));
             ASSERT_TRUE(out);
             const auto& w = *r.roll().window_frame;
             EXPECT_NEAR(out->left() + 7.0f, w.left + w.width * 5.0f / 8.0f, 1.0f);
         }},
    };
    for (const Case& c : cases) {
        Roll r(project(c.at));
        r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.height = 300;
            cx.notify();
        });
        r.select(20);
        r.show_two_bars(20);
        // `auto` drops the reference, so this is a copy of the notes. Holding a reference would
        // compare the clip's notes with themselves after the gesture.
        const auto before = r.h.session().track(3)->clip(20)->events()->sequence().notes();
        c.hold(r);
        ASSERT_TRUE(r.roll().gesture) << c.name;
        {
            // An ASSERT that fails inside `check` returns from that lambda only, and the loop goes
            // on. The trace adds the case's name to such failures, which do not print it
            // themselves.
            SCOPED_TRACE(c.name);
            c.check(r);
        }
        EXPECT_EQ(r.h.session().track(3)->clip(20)->events()->sequence().notes(), before)
            << c.name << ": nothing changes before the release";
    }
}

bool holds(const live::LiveInput& input, std::uint8_t key) {
    // `held()` is a collection of pairs whose second part carries the pitch. Only the semitone is
    // compared, so it does not matter which source holds the note.
    return std::ranges::any_of(input.held(), [&](const auto& h) { return h.second.pitch.semitone == key; });
}

TEST(PianoRollGestures, APressSoundsItsNoteAndOneReleaseEndsItAlone) {
    // 10,000 one-tick notes drawn in one bar, on three keys.
    std::vector<Note> notes;
    // The window has 3840 ticks. Note i lies at i modulo 3840, and the key goes up by one for each
    // full pass: 0 to 3839 on key 60, the next 3840 on 61 and the last 2320 on 62.
    for (std::uint64_t i = 0; i < 10000; ++i)
        notes.push_back(note(i + 1, i % 3840, 1, static_cast<std::uint8_t>(60 + i / 3840)));
    Roll r({event_clip(20, 0, kBar, notes, 4 * kBeatTicks)});
    r.select(20);
    // The keyboard window's piano holds another pitch in the same live input.
    const live::KeyboardNote held = live::PointerKey{live::PianoKey{Pitch{50, 0}}};
    r.h.w().live_input.update(r.h.app(), [&](live::LiveInput& l, live::LiveInput::Cx& cx) {
        (void)l.set_keyboard_note(held, true, cx);
    });
    r.h.settle();
    ASSERT_TRUE(holds(r.h.w().live_input.read(r.h.app()), 50));

    const gui::Point at = r.tw().centre(gui::ElementId("note", 1));
    r.log->clear();
    r.tw().mouse_move(at);
    r.tw().mouse_down(at);
    r.h.settle();
    const auto down = r.sent<actions::SetKeyboardNote>();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_TRUE(down[0].pressed);
    // With one-tick notes side by side, the pitch is read from the dispatched action instead of
    // being assumed from the note aimed at. The release is then held against this same key.
    const auto* key = std::get_if<live::PointerKey>(&down[0].key);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(holds(r.h.w().live_input.read(r.h.app()), key->key.pitch.semitone));

    r.log->clear();
    r.tw().mouse_up({at.x, 2.0f});  // outside the panel
    r.h.settle();
    const auto up = r.sent<actions::SetKeyboardNote>();
    ASSERT_EQ(up.size(), 1u) << "one release, not one per drawn note";
    EXPECT_FALSE(up[0].pressed);
    const auto* released = std::get_if<live::PointerKey>(&up[0].key);
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->key, key->key);
    EXPECT_FALSE(holds(r.h.w().live_input.read(r.h.app()), key->key.pitch.semitone));
    // Ending the pressed note must not clear the whole input: pitch 50 came from another source,
    // and no release was sent for it.
    EXPECT_TRUE(holds(r.h.w().live_input.read(r.h.app()), 50)) << "the other pitch stays held";
}

TEST(PianoRollCommands, NoteListsAreSharedByEveryCloneOfTheirAction) {
    std::vector<NoteId> many;
    for (std::uint64_t i = 1; i <= 10000; ++i) many.push_back(NoteId{i});
    std::vector<Note> notes;
    for (std::uint64_t i = 1; i <= 10000; ++i) notes.push_back(note(i, i * 10, 10, 60));
    Roll r({event_clip(20, 0, 8 * kBar, notes, 32 * kBeatTicks)});
    r.select(20);
    r.choose(20, many);
    r.send(actions::DeleteSelectedNotes::boxed());
    const auto removed = r.sent<actions::RemoveNotes>();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].notes->size(), 10000u);
    // Boxing makes a copy and cloning makes another, as happens when an action is passed along.
    // Comparing the addresses below tells a shared list from an equal one, which comparing the
    // contents could not.
    const gui::BoxedAction copy = gui::boxed(removed[0])->clone();
    const auto* cloned = copy->as<actions::RemoveNotes>();
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->notes.value.get(), removed[0].notes.value.get()) << "a clone copies no note";
    // The log's copy, the dispatched action's, the typed copy and the clone hold one list.
    EXPECT_GE(removed[0].notes.value.use_count(), 3);
}

// ---------------------------------------------------------------- clipboard

// An event clip whose played window starts `offset` ticks into its sequence.
Clip windowed(ClipId id, std::uint64_t start, std::vector<Note> notes, std::uint64_t offset) {
    // `offset` moves the start of the played window inside the sequence but not the clip on the
    // timeline. With 480, the tick heard at the clip's start is 480, and notes before it lie
    // outside the window.
    auto seq =
        EventSequence::create(EventSegment{Ticks{offset}, Ticks{4 * kBeatTicks}, 960}, std::move(notes), {});
    EXPECT_TRUE(seq.has_value());
    return Clip::event(id, "windowed", {Samples{start}, Samples{kBar}}, std::move(*seq));
}

TEST(PianoRollClipboard, CopyAndCutPutTheSelectedNotesOnTheClipboardOrNothing) {
    const auto clips = [] {
        return std::vector<Clip>{
            event_clip(20, 0, kBar, {note(1, 0, 480, 60), note(2, 960, 480, 64), note(3, 1920, 480, 67)}),
            event_clip(21, kBar, kBar, {note(1, 0, 480, 60)})};
    };
    // The clipboard is filled with a known item before each command. "Nothing copied" is then seen
    // as this item still being there, which an empty clipboard could not tell from one that was
    // wiped.
    const gui::ClipboardItem older{"older", std::nullopt};
    struct Case {
        const char* name;
        std::optional<std::pair<ClipId, std::vector<NoteId>>> selection;
        bool cut;
        std::optional<std::string> text;  // none: the clipboard keeps what it held
    };
    const Case cases[] = {
        {"copy with nothing selected", std::nullopt, false, std::nullopt},
        {"copy a selection of another clip", std::pair{ClipId{21}, ids({1})}, false, std::nullopt},
        {"copy three notes", std::pair{ClipId{20}, ids({3, 1, 2})}, false, "3 Velmora notes"},
        {"cut with nothing selected", std::nullopt, true, std::nullopt},
        {"cut two notes", std::pair{ClipId{20}, ids({3, 1})}, true, "2 Velmora notes"},
    };
    for (const Case& c : cases) {
        Roll r(clips());
        r.select(20);
        if (c.selection) r.choose(c.selection->first, c.selection->second);
        r.tw().platform().write_clipboard(older);
        // Taken after the selecting and the clipboard write, so the comparison covers what copy or
        // cut itself did.
        const auto before = r.h.trace();
        r.send(c.cut ? actions::Cut::boxed() : actions::Copy::boxed());
        const auto item = r.tw().platform().read_clipboard();
        ASSERT_TRUE(item) << c.name;
        if (!c.text) {
            EXPECT_EQ(*item, older) << c.name;
            // A refused command must leave no further action behind, no trace in the session and
            // all three notes in the clip.
            EXPECT_TRUE(r.names(c.cut ? "velmora::Cut" : "velmora::Copy").empty()) << c.name;
            EXPECT_TRUE(r.h.left_no_trace(before)) << c.name;
            EXPECT_EQ(r.h.session().track(3)->clip(20)->events()->sequence().notes().size(), 3u) << c.name;
            continue;
        }
        EXPECT_EQ(item->text, *c.text) << c.name;
        const auto payload = clipboard::payload(item);
        ASSERT_TRUE(payload) << c.name;
        const auto* bundle = std::get_if<clipboard::EventNoteBundle>(&payload->value);
        ASSERT_NE(bundle, nullptr) << c.name;
        EXPECT_EQ(bundle->notes.size(), c.selection->second.size()) << c.name;
        const auto cuts = r.sent<actions::CommitCut>();
        // A copy is finished here: the notes are on the clipboard and no cut was committed. The
        // checks below are about the removal that only a cut makes.
        if (!c.cut) {
            EXPECT_TRUE(cuts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(cuts.size(), 1u) << c.name;
        const auto* removed = std::get_if<CopySource::Notes>(&cuts[0].plan->value);
        ASSERT_NE(removed, nullptr) << c.name;
        EXPECT_EQ(removed->track, 3u) << c.name;
        EXPECT_EQ(removed->clip, 20u) << c.name;
        // As with deleting, the plan lists the ids in ascending order, though they were chosen as
        // 3, 1.
        EXPECT_EQ(*removed->notes, ids({1, 3})) << c.name;
        // The handler removes the notes as one undoable edit.
        EXPECT_EQ(r.h.session().track(3)->clip(20)->events()->sequence().notes(),
                  std::vector<Note>{note(2, 960, 480, 64)})
            << c.name;
        EXPECT_EQ(r.h.trace().undo, before.undo + 1) << c.name;
    }
}

TEST(PianoRollClipboard, PasteLandsAtThePressedTickElseAtThePlayhead) {
    // Clip 20 starts at bar 1 and plays its sequence from `offset`; clip 21 holds the copied
    // notes, a beat apart. The roll shows bars 0 to 2.
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::optional<double> press;  // a fraction of the two bars shown; none: no press
        bool press_in_other_clip;
        std::uint64_t at;
        std::uint64_t room;
    };
    // 0.5 is the clip's start, where the window's first tick is heard: 0, or 480 with the offset.
    // The playhead is 24000 samples, one beat, past the start, hence 960 or 1440. A press at 0.25
    // is two beats too early, so the notes go to 0 and 1920 ticks of room are asked for.
    const Case cases[] = {
        {"a press at the clip's start", 0, 0.5, false, 0, 0},
        {"a press at the clip's start, window offset 480", 480, 0.5, false, 480, 0},
        {"no press: the playhead 24000 after the start", 0, std::nullopt, false, 960, 0},
        {"no press, window offset 480", 480, std::nullopt, false, 960 + 480, 0},
        {"a press left of the clip's start", 0, 0.25, false, 0, 2 * kBeatTicks},
        {"a press made in another clip", 0, 0.625, true, 960, 0},
    };
    for (const Case& c : cases) {
        Roll r({windowed(20, kBar, {note(1, 0, 480, 48)}, c.offset),
                event_clip(21, 3 * kBar, kBar, {note(1, 0, 480, 60), note(2, 960, 240, 67)})});
        r.select(21);
        r.choose(21, ids({1, 2}));
        r.send(actions::Copy::boxed());
        ASSERT_EQ(r.tw().platform().read_clipboard()->text, "2 Velmora notes");
        r.h.engine_at(kBar + 24000);
        const auto press = [&](double fraction, std::uint8_t key) {
            const gui::Point at = r.grid_point(fraction, key);
            r.tw().mouse_move(at);
            r.tw().mouse_down(at);
            r.tw().mouse_up({at.x, 2.0f});  // outside the pane: no click on the grid
            r.h.settle();
            r.h.draw();
        };
        // The press is made while clip 21 is the subject, and clip 20 is selected only afterwards.
        // A remembered press belongs to its clip, so this paste has to fall back to the playhead
        // at 960 and not use the pressed place.
        if (c.press_in_other_clip) {
            r.show_two_bars(21);
            press(*c.press, 67);
        }
        r.select(20);
        r.show_two_bars(20);
        if (c.press && !c.press_in_other_clip) press(*c.press, 48);
        r.send(actions::Paste::boxed());
        const auto pastes = r.sent<actions::CommitPaste>();
        ASSERT_EQ(pastes.size(), 1u) << c.name;
        const auto* plan = std::get_if<PastePlan::Notes>(&pastes[0].plan->value);
        ASSERT_NE(plan, nullptr) << c.name;
        EXPECT_EQ(plan->track, 3u) << c.name;
        EXPECT_EQ(plan->clip, 20u) << c.name;
        EXPECT_EQ(plan->reanchor, Ticks{c.room}) << c.name;
        ASSERT_EQ(plan->notes.size(), 2u) << c.name;
        // The copied notes, the earliest landing at the target tick.
        EXPECT_EQ(plan->notes[0].start, Ticks{c.at}) << c.name;
        // The notes keep their distance of 960 ticks. Only the earliest is placed on the target
        // tick, and the rest follow it.
        EXPECT_EQ(plan->notes[1].start, Ticks{c.at + 960}) << c.name;
        EXPECT_EQ(plan->notes[0].pitch.semitone, 60) << c.name;
        EXPECT_EQ(plan->notes[1].pitch.semitone, 67) << c.name;
        EXPECT_EQ(plan->notes[1].length, Ticks{240}) << c.name;
    }
    {
        // Through the window's handler: the notes land as one undo step and become the selection.
        Roll r({event_clip(20, kBar, kBar, {note(1, 0, 480, 48)}),
                event_clip(21, 3 * kBar, kBar, {note(1, 0, 480, 60), note(2, 960, 240, 67)})});
        r.select(21);
        r.choose(21, ids({1, 2}));
        r.send(actions::Copy::boxed());
        r.select(20);
        const auto before = r.h.trace();
        r.send(actions::Paste::boxed());
        const auto& notes = r.h.session().track(3)->clip(20)->events()->sequence().notes();
        ASSERT_EQ(notes.size(), 3u);
        std::vector<NoteId> pasted;
        // The ids of the pasted notes are collected from the clip itself and not written out,
        // leaving aside note 1, which was there before. The selection must equal exactly these.
        for (const Note& n : notes)
            if (n.id != NoteId{1}) pasted.push_back(n.id);
        EXPECT_EQ(r.chosen(20), pasted);
        EXPECT_EQ(r.h.trace().undo, before.undo + 1);
    }
}

TEST(PianoRollClipboard, OnlyTheRollsOwnNotesPasteIntoIt) {
    const auto clips = [] {
        return std::vector<Clip>{event_clip(20, 0, kBar, {note(1, 0, 480, 60)}),
                                 event_clip(21, kBar, kBar, {note(1, 0, 480, 60)})};
    };
    // Four contents the roll must not paste: an empty clipboard, plain text, an item that reads
    // like notes but whose data cannot be parsed, and a proper envelope holding clips instead of
    // notes.
    enum class Held { Nothing, ForeignText, BrokenEnvelope, ArrangementClips };
    for (const Held held : {Held::Nothing, Held::ForeignText, Held::BrokenEnvelope, Held::ArrangementClips}) {
        Roll r(clips());
        r.select(20);
        switch (held) {
            case Held::Nothing: break;
            case Held::ForeignText: r.tw().platform().write_clipboard({"some text", std::nullopt}); break;
            case Held::BrokenEnvelope:
                // The text is the one a real copy of one note would carry. If the roll went by the
                // text and not by the data, this case would get through.
                r.tw().platform().write_clipboard({"1 Velmora note", std::string("{not json")});
                break;
            case Held::ArrangementClips: {
                auto pairs = std::make_shared<const std::vector<std::pair<TrackId, ClipId>>>(
                    std::vector<std::pair<TrackId, ClipId>>{{3, 21}});
                r.tw().platform().write_clipboard(clipboard::item(*clipboard::SessionClipboard::envelope(
                    CopySource{CopySource::Clips{pairs}}, r.h.session())));
                break;
            }
        }
        r.send(actions::Paste::boxed());
        // Besides Paste itself nothing may be dispatched. The clip count is checked too, because a
        // paste that the roll passed on could otherwise end as a clip in the arrangement.
        EXPECT_TRUE(r.names("velmora::Paste").empty()) << static_cast<int>(held);
        EXPECT_EQ(r.h.session().track(3)->clips.size(), 2u) << "no clip pasted in the arrangement";
    }
    // Notes copied in the roll do not paste into the arrangement.
    Roll r(clips());
    r.select(20);
    r.choose(20, ids({1}));
    r.send(actions::Copy::boxed());
    ASSERT_EQ(r.tw().platform().read_clipboard()->text, "1 Velmora note");
    // The focus moves to the edit view and the action is dispatched directly. `send` cannot be
    // used here, since it would first give the focus back to the roll.
    r.tw().window().focus(r.h.w().edit_view.read(r.h.app()).focus_handle);
    r.h.draw();
    r.log->clear();
    r.tw().window().dispatch_action(actions::Paste::boxed());
    r.h.settle();
    EXPECT_TRUE(r.names("velmora::Paste").empty());
}

}  // namespace
}  // namespace velmora::ui
