// The piano roll's note commands while it has focus, the click on the empty grid that draws a
// note and the click on a note that selects it, each checked by what it dispatches.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/editing/editor.hpp"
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
constexpr std::uint64_t kBeatTicks = 960;

Clip looping(Clip c) {
    std::get<EventClip>(c.content).sequence_mut().set_looping(true);
    return c;
}

// Keys (3) holds the given event clips; every action dispatched on the window is kept.
struct Roll {
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    explicit Roll(std::vector<Clip> clips) : h(options(std::move(clips))) {
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
    }

    static WorkspaceOptions options(std::vector<Clip> clips) {
        SessionBuilder b;
        b.with([](Session& s) {
            s.sample_rate = 48000;
            s.tempo.value = 120.0;
            s.length = Samples{8 * kBar};
        });
        b.lane(3, "Keys", devices::Domain::Events);
        for (Clip& c : clips) b.clip(3, std::move(c));
        WorkspaceOptions o;
        o.session = b.build();
        return o;
    }

    void select(ClipId clip) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, clip, cx); });
        h.draw();
    }
    const PianoRollPanel& roll() { return h.w().piano_roll.read(h.app()); }
    template <class F>
    void edit(F f) {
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
        tw().window().focus(roll().focus);
        h.draw();
        log->clear();
        tw().window().dispatch_action(std::move(action));
        h.settle();
        h.draw();
    }
    gui::testing::TestWindow& tw() { return h.tw(); }
    // A press and a release at the same place.
    void click_at(gui::Point p, gui::Modifiers m = {}) {
        log->clear();
        tw().mouse_move(p);
        tw().mouse_down(p, gui::MouseButton::Left, m);
        tw().mouse_up(p, gui::MouseButton::Left, m);
        h.settle();
        h.draw();
    }
    // The window point of a fraction of the grid's time layer on the row of `key`.
    gui::Point grid_point(double fraction, std::uint8_t key) {
        const auto& g = *roll().grid_frame;
        const Clip& clip = *h.session().track(3)->clip(*roll().shown_clip);
        const RowLookup row = roll().ladder(clip).row_of(key);
        EXPECT_TRUE(row.found);
        return {g.left + g.width * static_cast<float>(fraction),
                g.top + static_cast<float>(row.row) * piano_roll::kRowHeight + 4.0f};
    }
    template <class A>
    std::vector<A> sent() {
        std::vector<A> out;
        for (const gui::BoxedAction& a : *log)
            if (const A* typed = a->as<A>()) out.push_back(*typed);
        return out;
    }
    // Names of the actions the roll dispatched, without the one the test sent.
    std::vector<std::string> names(std::string_view except = {}) {
        std::vector<std::string> out;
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
        const std::vector<Note> copies{note(4, 4 * kBeatTicks, 480, 60), note(5, 5 * kBeatTicks, 480, 64)};
        EXPECT_EQ(*added[0].notes, copies) << "one 4-beat window later, numbered after the highest id";
        EXPECT_EQ(r.chosen(20), ids({4, 5})) << "the copies are selected, the originals not";
    }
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

    const std::uint64_t fit = r.roll().view_window(*r.h.session().track(3)->clip(20), r.h.app()).span;
    r.send(actions::ZoomIn::boxed());
    const Clip& clip = *r.h.session().track(3)->clip(20);
    EXPECT_EQ(r.roll().view_window(clip, r.h.app()).span, fit * 4 / 5);
    r.send(actions::ZoomOut::boxed());
    r.send(actions::ZoomOut::boxed());
    EXPECT_GT(r.roll().view_window(clip, r.h.app()).span, fit);
    r.send(actions::ZoomToFit::boxed());
    EXPECT_FALSE(r.roll().window);
    EXPECT_EQ(r.roll().view_window(clip, r.h.app()).span, fit);
    EXPECT_TRUE(r.names("velmora::ZoomToFit").empty()) << "the timeline does not zoom";
}

TEST(PianoRollCommands, AClickOnTheEmptyGridDrawsOneBeatAtTheSnappedTime) {
    struct Case {
        const char* name;
        double fraction;           // of the shown window
        std::uint64_t remembered;  // a drawn length the Editor remembers, 0 for none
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
        Roll r({event_clip(20, kBar, kBar, {note(1, 0, 480, 60), note(5, 960, 480, 62)})});
        r.select(20);
        r.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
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
    const Step steps[] = {
        {"a plain click", NoteId{1}, {}, ids({1})},
        {"shift adds", NoteId{2}, shift, ids({1, 2})},
        {"command toggles out", NoteId{1}, command, ids({2})},
        {"a plain click on a selected note leaves it alone", NoteId{1}, {}, ids({1})},
    };
    for (const Step& s : steps) {
        r.click_at(r.tw().centre(gui::ElementId("note", s.note.value)), s.modifiers);
        EXPECT_EQ(r.chosen(20), s.selected) << s.name;
        EXPECT_TRUE(r.sent<actions::DrawNote>().empty()) << s.name;
    }
    r.edit([](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.select_drawn_note(20, NoteId{2}, cx); });
    EXPECT_EQ(r.chosen(20), ids({2}));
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
    const gui::BoxedAction copy = gui::boxed(removed[0])->clone();
    const auto* cloned = copy->as<actions::RemoveNotes>();
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->notes.value.get(), removed[0].notes.value.get()) << "a clone copies no note";
    // The log's copy, the dispatched action's, the typed copy and the clone hold one list.
    EXPECT_GE(removed[0].notes.value.use_count(), 3);
}

}  // namespace
}  // namespace velmora::ui
