// What each view of the edit window redraws for: which model objects' notifications reach it,
// what the roll brings up to date first, its geometry probes, and which view the keyboard goes
// to on a left press.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/automation_panel/automation_panel.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/testing/keys_lane.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editing/editor.hpp"
#include "model/events/shape.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using velmora::test::note;
using velmora::testing::event_clip;

constexpr std::uint64_t kBar = 96000;

std::vector<NoteId> ids(std::initializer_list<std::uint64_t> values) {
    std::vector<NoteId> out;
    for (const std::uint64_t v : values) out.push_back(NoteId{v});
    return out;
}

// Keys (3) holds event clip 20 with notes 1 and 2; Vox (4) holds audio clip 31 and the
// placeholder 30.
testing::WorkspaceOptions project() {
    testing::WorkspaceOptions o =
        testing::keys_lane({event_clip(20, 0, kBar, {note(1, 0, 480, 60), note(2, 960, 480, 64)})});
    velmora::testing::SessionBuilder b(std::move(o.session));
    b.lane(4, "Vox", devices::Domain::Audio);
    b.clip(4, velmora::testing::audio_clip(31, 0, kBar));
    b.clip(4, velmora::testing::generated_clip(30, 2 * kBar, kBar));
    o.session = b.build();
    return o;
}

struct Window {
    WorkspaceHarness h;
    Window() : h(project()) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, 20, cx); });
        h.draw();
    }
    const PianoRollPanel& roll() { return h.w().piano_roll.read(h.app()); }
    const EditView& arrangement() { return h.w().edit_view.read(h.app()); }
    std::vector<NoteId> chosen() { return roll().selected_in(20); }
    void choose(std::vector<NoteId> notes) {
        h.w().piano_roll.update(
            h.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& cx) { p.update_selection(20, notes, cx); });
        h.settle();
    }
    // Counts the notifications of `view` while `poke` runs.
    template <class V>
    int notifications(const gui::Entity<V>& view, const std::function<void()>& poke) {
        auto count = std::make_shared<int>(0);
        auto watch = h.app().observe(view, [count](const auto&, gui::App&) { ++*count; });
        poke();
        h.settle();
        return *count;
    }
    // The model notifies without changing.
    template <class M>
    void nudge(const gui::Entity<M>& model) {
        model.update(h.app(), [](M&, gui::Context<M>& cx) { cx.notify(); });
    }
};

TEST(ViewObservers, EachViewRedrawsForExactlyTheModelsItObserves) {
    Window win;
    const Workspace& w = win.h.w();
    const EditView& ev = win.arrangement();
    ASSERT_TRUE(ev.header_readings.contains(3));
    ASSERT_NE(ev.waveform_views->find(31), nullptr);
    const HeaderReadings readings = ev.header_readings.at(3);
    const gui::Entity<RetainedWaveform> waveform = *ev.waveform_views->find(31);
    const gui::Entity<PlayheadOverlay> overlay = ev.playhead;
    const gui::Entity<RollPlayhead> roll_bar = win.roll().grid_playhead;

    enum Model : std::uint8_t { Sess, Edit, Trans, Drag, Help, Waves };
    const std::vector<std::pair<Model, std::function<void()>>> models{
        {Sess, [&] { win.nudge(w.session); }},    {Edit, [&] { win.nudge(w.editor); }},
        {Trans, [&] { win.nudge(w.transport); }}, {Drag, [&] { win.nudge(w.drag_state); }},
        {Help, [&] { win.nudge(w.help); }},       {Waves, [&] { win.nudge(w.waveforms); }},
    };
    struct Row {
        const char* view;
        std::function<int(const std::function<void()>&)> count;
        std::vector<Model> observed;
    };
    // The arrangement's transport observer redraws only while audio records (or the playhead
    // crosses into another scene, which this project has none of); the roll's transport
    // observers are its playhead bars.
    const Row rows[] = {
        {"arrangement",
         [&](const auto& f) { return win.notifications(w.edit_view, f); },
         {Sess, Edit, Drag, Help}},
        {"piano roll", [&](const auto& f) { return win.notifications(w.piano_roll, f); }, {Sess, Edit, Help}},
        {"roll playhead bar", [&](const auto& f) { return win.notifications(roll_bar, f); }, {Trans}},
        {"automation panel",
         [&](const auto& f) { return win.notifications(w.automation_panel, f); },
         {Sess, Edit, Trans, Help}},
        {"playhead overlay", [&](const auto& f) { return win.notifications(overlay, f); }, {Edit, Trans}},
        {"pan reading", [&](const auto& f) { return win.notifications(readings.pan, f); }, {Sess, Trans}},
        {"volume reading",
         [&](const auto& f) { return win.notifications(readings.volume, f); },
         {Sess, Trans}},
        {"clip waveform", [&](const auto& f) { return win.notifications(waveform, f); }, {Sess, Edit, Waves}},
    };
    const char* names[] = {"session", "editor", "transport", "drag state", "help mode", "waveforms"};
    for (const Row& row : rows) {
        for (const auto& [model, poke] : models) {
            const bool expected = std::ranges::find(row.observed, model) != row.observed.end();
            EXPECT_EQ(row.count(poke) > 0, expected) << row.view << " for the " << names[model];
        }
    }
}

// The page's own parts (toolbar, status bar, panels around the views) show the editor's tools,
// clock, snap, selection and range but not its viewport: a scroll or zoom redraws the views
// that show the timeline, not the page.
TEST(ViewObservers, ThePageRedrawsForTheEditorsChangesItShowsAndNotForAScrollOrZoom) {
    struct Case {
        const char* name;
        std::function<void(editing::Editor&)> change;
        bool redraws;
    };
    const Case cases[] = {
        {"scrolled",
         [](editing::Editor& e) {
             e.viewport =
                 editor::Viewport::over(Samples{e.viewport.start.value + 4800}, e.viewport.span, 48000);
         },
         false},
        {"zoomed",
         [](editing::Editor& e) {
             e.viewport = editor::Viewport::over(e.viewport.start, e.viewport.span / 2 + 1, 48000);
         },
         false},
        {"nothing changed", [](editing::Editor&) {}, false},
        {"the blade tool", [](editing::Editor& e) { e.tool = editing::Tool::Blade; }, true},
        {"another clock", [](editing::Editor& e) { e.clock.kind = Clock::Kind::Samples; }, true},
        {"snap off", [](editing::Editor& e) { e.snap.on = !e.snap.on; }, true},
        {"a track selected", [](editing::Editor& e) { e.selection = Selection::one_track(4); }, true},
        {"a time range",
         [](editing::Editor& e) {
             const TrackId tracks[] = {3, 4};
             e.range = RangeSelection::create(Samples{0}, Samples{kBar}, tracks);
         },
         true},
        {"a track folded", [](editing::Editor& e) { e.collapsed.insert(3); }, true},
        {"a track taller", [](editing::Editor& e) { e.lanes.heights[4] = 3; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        const int redraws = win.notifications(win.h.workspace(), [&] {
            win.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
                c.change(e);
                cx.notify();
            });
        });
        EXPECT_EQ(redraws > 0, c.redraws);
    }
}

TEST(ViewObservers, TheRollsSelectionFollowsTheSession) {
    {
        // Undo takes away a selected note: the selection keeps the notes that are left.
        Window win;
        win.h.edit_session([](Session& s, gui::Context<Session>& cx) {
            ASSERT_TRUE(s.add_notes(3, 20, {note(3, 1920, 480, 67)}, 0, cx));
        });
        win.choose(ids({1, 3}));
        win.h.edit_session([](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
        ASSERT_EQ(win.h.session().track(3)->clip(20)->events()->sequence().notes().size(), 2u);
        EXPECT_EQ(win.chosen(), ids({1}));
    }
    {
        // Selecting a clip that is not an event clip clears it.
        Window win;
        win.choose(ids({1, 2}));
        win.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(4, 30, cx); });
        win.h.edit_session([](Session&, gui::Context<Session>& cx) { cx.notify(); });
        EXPECT_FALSE(win.roll().selection);
    }
    {
        // Another clip's selection is left alone while it is not the subject.
        Window win;
        win.choose(ids({1, 2}));
        win.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.clear_selection(cx); });
        win.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.select_clip(3, 20, cx); });
        win.h.edit_session(
            [](Session& s, gui::Context<Session>& cx) { s.remove_notes(3, 20, {NoteId{2}}, 0, cx); });
        EXPECT_EQ(win.chosen(), ids({1}));
    }
}

TEST(ViewObservers, TheArrangementsPointSelectionsFollowTheSession) {
    Window win;
    const auto lane = editor::BindingRef::for_param(automation::ParamRef::track_volume(3));
    const auto curve = [](std::vector<automation::Breakpoint> points) {
        return automation::Binding{automation::ControlSource{automation::Curve(std::move(points))},
                                   automation::ParamRef::track_volume(3), automation::Binding::full_depth};
    };
    const auto point = [](automation::PointId id, std::uint64_t at) {
        return automation::Breakpoint{id, Samples{at}, Level{100}, Shape{Shape::Linear}};
    };
    win.h.edit_session([&](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(3).bindings.push_back(curve({point(1, 0), point(2, 100), point(3, 200)}));
        cx.notify();
    });
    win.h.w().edit_view.update(win.h.app(), [&](EditView& v, EditView::Cx&) {
        for (const automation::PointId id : {1u, 2u, 3u}) v.point_selections[lane].click(id, true);
    });
    // Two of the three selected points removed: the third stays selected.
    win.h.edit_session([&](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(3).bindings.back() = curve({point(2, 100)});
        cx.notify();
    });
    ASSERT_TRUE(win.arrangement().point_selections.contains(lane));
    EXPECT_EQ(win.arrangement().point_selections.at(lane).ids(), (std::vector<automation::PointId>{2}));
    // The lane's curve removed: its selection is dropped.
    win.h.edit_session([&](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(3).bindings.pop_back();
        cx.notify();
    });
    EXPECT_FALSE(win.arrangement().point_selections.contains(lane));
}

TEST(ViewObservers, TheGridProbeNotifiesOnlyWhenTheGridMoved) {
    Window win;
    const auto roll = win.h.w().piano_roll;
    const piano_roll::Frame3 first = *win.roll().grid_frame;
    EXPECT_GT(first.width, 0.0f);
    // A steady layout: drawing again does not notify the roll.
    EXPECT_EQ(win.notifications(roll, [&] { win.h.draw(); }), 0);
    // A taller roll moves the grid up. The next frame stores the new top, which the pointer
    // handlers read; the drawing does not depend on it, so it redraws nothing more.
    const int taller = win.notifications(roll, [&] {
        roll.update(win.h.app(), [](PianoRollPanel& p, PianoRollPanel::Cx& cx) {
            p.height += 40.0f;
            cx.notify();
        });
        win.h.draw();
        win.h.draw();
    });
    EXPECT_EQ(taller, 1) << "the height's own notification";
    EXPECT_EQ(win.roll().grid_frame->top, first.top - 40.0f);
    EXPECT_EQ(win.roll().grid_frame->width, first.width);
    // A wider window widens the grid (and the ruler and the played-window strip, whose probes
    // notify too): the new width is stored and the roll redraws, then settles.
    const int wider = win.notifications(roll, [&] { win.h.tw().draw({1540, 900}); });
    EXPECT_GE(wider, 1);
    EXPECT_EQ(win.roll().grid_frame->width, first.width + 100.0f);
    EXPECT_EQ(win.notifications(roll, [&] { win.h.tw().draw({1540, 900}); }), 0);
}

TEST(ViewObservers, ALeftPressTakesTheKeyboardIntoItsView) {
    Window win;
    gui::Window& window = win.h.tw().window();
    const auto press = [&](gui::Point at) {
        win.h.tw().mouse_move(at);
        win.h.tw().mouse_down(at);
        win.h.tw().mouse_up({at.x, 2.0f});  // released elsewhere: no click
        win.h.settle();
        win.h.draw();
    };
    const gui::Point arrangement = win.h.tw().centre(gui::ElementId("edit-bar"));
    const gui::Point roll_header = win.h.tw().centre(gui::ElementId("piano-roll-header"));
    const gui::Point grid = win.h.tw().centre(gui::ElementId("note", 1));
    struct Step {
        const char* name;
        gui::Point at;
        bool roll;  // where the keyboard is after the press
    };
    const Step steps[] = {
        {"a press on the roll's grid", grid, true},
        {"a press in the arrangement while the roll has it", arrangement, false},
        {"a press in the arrangement again", arrangement, false},
        {"a press on the roll's header", roll_header, true},
        {"a press in the arrangement", arrangement, false},
    };
    for (const Step& s : steps) {
        press(s.at);
        EXPECT_EQ(win.roll().focus_handle.contains_focused(window), s.roll) << s.name;
        EXPECT_EQ(win.arrangement().focus_handle.contains_focused(window), !s.roll) << s.name;
    }
}

}  // namespace
}  // namespace velmora::ui
