// Keyboard focus, the context menu, Dismiss and help mode routed through a project window's
// root: the layer on top takes the keys, and Escape peels off exactly one layer.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "model/editing/editor.hpp"
#include "model/help/session_help.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace focus_routes_test {
namespace {

using context_menu::MenuItem;
using help::HelpSubject;
using testing::WorkspaceHarness;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;

// VOX (1) holding clips 10 and 11, then BASS (2): the targets T1, C10, C11, T2.
struct Layers {
    // Each test builds its own Layers, so no focus or open layer carries over from another. The
    // ids and their order matter: the tests spell them out as literals, and the Tab order follows
    // them. Scene index 0 has to exist for the scene rename layer.
    WorkspaceHarness h{testing::with_session(SessionBuilder()
                                                 .lane(1, "VOX")
                                                 .clip(1, audio_clip(10, 0, 48000))
                                                 .clip(1, audio_clip(11, 96000, 48000))
                                                 .lane(2, "BASS")
                                                 .scene("Intro", 0)
                                                 .build())};

    KeyboardFocus focus() { return h.editor().focus; }
    // Writes the field directly instead of going through a route, so a test can start from a
    // target that is not in the session, such as clip 99.
    void focus_on(KeyboardFocus f) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.focus = f;
            cx.notify();
        });
    }
    // Having a value is what makes the picker open, so row 0 is an open picker too. The rows run
    // from 0 to 2.
    void picker(std::size_t row) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.track_picker = row;
            cx.notify();
        });
    }
    // Only the choice is read back by the tests; it decides which answer is focused when the sheet
    // opens.
    void arrival(std::size_t choice) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.channel_question = ChannelQuestion{4800, choice};
            cx.notify();
        });
    }
    // A menu of a plain row, a submenu of one plain row, and another plain row.
    void menu() {
        // As row paths these are {0} for first, {1} for the submenu, {1, 0} for inner and {2} for
        // last. Only inner carries ShowSessionView, so a switch to that view shows which row ran.
        std::vector<MenuItem> rows;
        rows.push_back(MenuItem::item("first", actions::ShowMixView{}));
        std::vector<MenuItem> inner;
        inner.push_back(MenuItem::item("inner", actions::ShowSessionView{}));
        rows.push_back(MenuItem::submenu("more", std::move(inner)));
        rows.push_back(MenuItem::item("last", actions::ShowMixView{}));
        h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_context_menu(std::move(rows), 0, 0, cx); });
    }
    bool menu_open() { return h.w().context_menu.is_open(); }
    // Call it only while a menu is open, since it reads through the menu's state. An empty submenu
    // part of the path means the focus is on the outer rows.
    context_menu::RowPath menu_focus() { return h.w().context_menu.state()->focus_path; }
    const help::HelpMode& help() { return h.w().help.read(h.app()); }
    // Help mode is an entity of its own, so it is changed through its own update rather than the
    // Workspace edit used above. The change is settled before returning, so the next route or
    // check sees it.
    void help_mode(std::function<void(help::HelpMode&)> f) {
        h.w().help.update(h.app(), [&](help::HelpMode& m, gui::Context<help::HelpMode>& cx) {
            f(m);
            cx.notify();
        });
        h.settle();
    }
};

TEST(FocusRoutes, ThePickerWrapsItsThreeRows) {
    Layers l;
    // Three rows and three steps come back to the start: 1, 2, 0, 1.
    l.picker(1);
    for (int i = 0; i < 3; ++i) l.h.route(actions::FocusDown{});
    EXPECT_EQ(l.h.w().track_picker, 1u);
    l.picker(0);
    l.h.route(actions::FocusUp{});
    EXPECT_EQ(l.h.w().track_picker, 2u);
    // Tab walks the same ring as the arrows: next from row 2 gives 0, and previous from 0 gives 2
    // again.
    l.h.route(actions::FocusNext{});
    EXPECT_EQ(l.h.w().track_picker, 0u);
    l.h.route(actions::FocusPrevious{});
    EXPECT_EQ(l.h.w().track_picker, 2u);
    // Nothing was focused beneath, and a key that leaked through would show: FocusPrevious from no
    // focus lands on track 1.
    EXPECT_EQ(l.focus(), KeyboardFocus::nothing()) << "the editor's focus stays";
}

TEST(FocusRoutes, TheArrivalSheetTakesTabButNotTheArrows) {
    Layers l;
    l.arrival(0);
    // A target is focused under the sheet so that a key the sheet declines has somewhere visible
    // to go.
    l.focus_on(KeyboardFocus::on_track(1));
    l.h.route(actions::FocusNext{});
    EXPECT_EQ(l.h.w().channel_question->choice, 1u);
    l.h.route(actions::FocusPrevious{});
    EXPECT_EQ(l.h.w().channel_question->choice, 0u);
    // The sheet leaves Down alone and the editor takes it. Down from track 1 goes to track 2,
    // stepping over the clips that Tab would visit first.
    l.h.route(actions::FocusDown{});
    EXPECT_EQ(l.h.w().channel_question->choice, 0u);
    EXPECT_EQ(l.focus(), KeyboardFocus::on_track(2));
}

TEST(FocusRoutes, TabWrapsOverTheKeyboardTargets) {
    struct Row {
        const char* name;
        KeyboardFocus from;
        bool forward;
        KeyboardFocus to;
    };
    // The order is T1, C10, C11, T2, closed into a ring. With no focus, or a focus no longer in
    // the list, there is no place to step from, so either direction starts at T1; previous from
    // nothing does not give T2.
    const Row rows[] = {
        {"next from the last", KeyboardFocus::on_track(2), true, KeyboardFocus::on_track(1)},
        {"next from a clip", KeyboardFocus::on_clip(1, 10), true, KeyboardFocus::on_clip(1, 11)},
        {"previous from the first", KeyboardFocus::on_track(1), false, KeyboardFocus::on_track(2)},
        {"previous from nothing", KeyboardFocus::nothing(), false, KeyboardFocus::on_track(1)},
        {"next from a removed clip", KeyboardFocus::on_clip(1, 99), true, KeyboardFocus::on_track(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Layers l;
        l.focus_on(row.from);
        if (row.forward)
            l.h.route(actions::FocusNext{});
        else
            l.h.route(actions::FocusPrevious{});
        EXPECT_EQ(l.focus(), row.to);
    }
    Layers l;
    l.focus_on(KeyboardFocus::on_clip(1, 11));
    // First means the first of all targets, not the first clip of the focused track.
    l.h.route(actions::FocusFirst{});
    EXPECT_EQ(l.focus(), KeyboardFocus::on_track(1));
}

TEST(FocusRoutes, AnOpenMenuTakesTheArrowsAndLetsAPlainRowFallThrough) {
    Layers l;
    l.menu();
    // Clip 10 has a neighbour on its right, so a Right that falls through the menu shows up as a
    // move to clip 11.
    l.focus_on(KeyboardFocus::on_clip(1, 10));
    l.h.route(actions::FocusUp{});
    EXPECT_EQ(l.menu_focus(), (context_menu::RowPath{2})) << "wraps";
    l.h.route(actions::FocusNext{});
    EXPECT_EQ(l.menu_focus(), (context_menu::RowPath{0}));
    // The focus is on plain row 0, so the menu has no use for Right and the editor beneath moves
    // from clip 10 to clip 11.
    l.h.route(actions::FocusRight{});
    EXPECT_EQ(l.focus(), KeyboardFocus::on_clip(1, 11)) << "a plain row opens nothing";
    // Down moves from row 0 to row 1, the submenu; Right then opens it and steps onto its first
    // row, which gives {1, 0}.
    l.h.route(actions::FocusDown{});
    l.h.route(actions::FocusRight{});
    EXPECT_EQ(l.menu_focus(), (context_menu::RowPath{1, 0}));
    EXPECT_EQ(l.focus(), KeyboardFocus::on_clip(1, 11));
    // The open submenu uses up this Left. Had it reached the editor, the focus would have gone
    // back to clip 10, as the next Left does once the submenu is shut.
    l.h.route(actions::FocusLeft{});
    EXPECT_EQ(l.menu_focus(), (context_menu::RowPath{1}));
    EXPECT_EQ(l.focus(), KeyboardFocus::on_clip(1, 11));
    l.h.route(actions::FocusLeft{});
    EXPECT_EQ(l.focus(), KeyboardFocus::on_clip(1, 10)) << "no submenu to close";
    // The menu still takes First after letting Left through: what falls through is decided key by
    // key, not once for the whole menu.
    l.h.route(actions::FocusFirst{});
    EXPECT_EQ(l.menu_focus(), (context_menu::RowPath{0}));
}

TEST(FocusRoutes, ActivateFocusedUsesTheTopLayer) {
    {
        Layers l;
        const std::size_t tracks = l.h.session().tracks.size();
        // Row 2 is the last row, the aux one. Activating it both closes the picker and makes the
        // track.
        l.picker(2);
        l.h.route(actions::ActivateFocused{});
        EXPECT_FALSE(l.h.w().track_picker);
        EXPECT_EQ(l.h.session().tracks.size(), tracks + 1) << "the aux row adds a track";
    }
    {
        Layers l;
        l.menu();
        l.focus_on(KeyboardFocus::on_track(2));
        // One Down on a fresh menu reaches row 1, so the activation meets the submenu and not a
        // row that would run and close the menu.
        l.h.route(actions::FocusDown{});
        l.h.route(actions::ActivateFocused{});
        ASSERT_TRUE(l.menu_open());
        EXPECT_EQ(l.h.w().context_menu.state()->open_path, (context_menu::RowPath{1}));
        // One activation acts on two layers here: the menu opens its submenu, and the focused
        // track beneath is selected as well.
        EXPECT_EQ(l.h.editor().selection, Selection::one_track(2)) << "the focused target is selected";
        // Opening the submenu also moved the focus into it, so this second activation needs no
        // arrow key before it to run the inner row.
        l.h.route(actions::ActivateFocused{});
        EXPECT_FALSE(l.menu_open());
        EXPECT_EQ(l.h.w().view, WorkspaceView::Session) << "the inner row's action ran";
    }
    {
        Layers l;
        l.arrival(1);
        l.h.route(actions::ActivateFocused{});
        EXPECT_FALSE(l.h.w().channel_question);
        // The sheet answers by dispatching an action of its own, so the last name sent is checked
        // rather than the route's own action.
        EXPECT_EQ(l.h.tw().dispatched().back(), "velmora::TakeArrival");
    }
}

TEST(FocusRoutes, OpenContextMenuOpensOnTheFocusedTargetOnly) {
    Layers l;
    // With no focused target there is nothing to build a menu for, so the action leaves the menu
    // shut.
    l.h.route(actions::OpenContextMenu{});
    EXPECT_FALSE(l.menu_open());
    l.focus_on(KeyboardFocus::on_clip(1, 10));
    l.h.route(actions::OpenContextMenu{});
    ASSERT_TRUE(l.menu_open());
    // The count is compared with the list the clip menu builds for the same clip, so adding a row
    // there does not break this test.
    EXPECT_EQ(l.h.w().context_menu.state()->items.size(),
              context_menu::clip_menu_items(l.h.session(), 1, 10).size());
    l.focus_on(KeyboardFocus::on_track(2));
    // The clip's menu is still open at this point; opening again for the track replaces its rows
    // without a Dismiss in between.
    l.h.route(actions::OpenContextMenu{});
    ASSERT_TRUE(l.menu_open());
    EXPECT_EQ(l.h.w().context_menu.state()->items.size(),
              context_menu::track_menu_items(l.h.session(), 2, {}).size());
}

TEST(FocusRoutes, DismissPeelsTheArticleThenHelpModeThenTheMenu) {
    Layers l;
    l.menu();
    // All three layers are up at once, so it takes three presses to clear them, and each check
    // shows which one went.
    l.help_mode([](help::HelpMode& m) {
        m.set_on(true);
        m.hovered = HelpSubject::of_track(HelpSubject::Kind::Mute, 1);
        m.shown = m.hovered;
    });
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(l.help().shown);
    EXPECT_TRUE(l.help().on);
    EXPECT_TRUE(l.menu_open());
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(l.help().on);
    // Leaving help mode drops the hovered subject too; the first press, which only closed the
    // article, does not have to.
    EXPECT_FALSE(l.help().hovered);
    EXPECT_TRUE(l.menu_open());
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(l.menu_open());
}

TEST(FocusRoutes, DismissPutsTheToolDownBeforeClosingTheMenu) {
    Layers l;
    l.menu();
    l.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.toggle_range_tool(cx); });
    // Without this check a tool that never left Pointer would satisfy the check after the Dismiss.
    ASSERT_EQ(l.h.editor().tool, editing::Tool::Range);
    l.h.route(actions::Dismiss{});
    EXPECT_EQ(l.h.editor().tool, editing::Tool::Pointer);
    EXPECT_TRUE(l.menu_open());
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(l.menu_open());
}

// Every layer of the order with all those after it open beneath it (and a context menu
// under them all): one Dismiss closes the first open one only, and notifies the Workspace.
TEST(FocusRoutes, DismissClosesExactlyTheFirstOpenLayer) {
    using Open = std::function<void(Workspace&, gui::Window&, Workspace::Cx&)>;
    using IsOpen = std::function<bool(const Workspace&)>;
    // The layers are kept as flags and as optionals, so each row brings its own way to open and to
    // test itself. The window is passed for the forms that need one; the other rows ignore it.
    struct Layer {
        const char* name;
        Open open;
        IsOpen is_open;
    };
    // The position is the rule under test: a row is dismissed before every row after it. A new
    // layer belongs at the place where Dismiss looks for it.
    const std::vector<Layer> order = {
        {"mappings", [](Workspace& w, gui::Window&, Workspace::Cx&) { w.mappings_open = true; },
         [](const Workspace& w) { return w.mappings_open; }},
        {"picker", [](Workspace& w, gui::Window&, Workspace::Cx&) { w.track_picker = 0; },
         [](const Workspace& w) { return w.track_picker.has_value(); }},
        {"scene rename",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_scene_rename(0, win, cx); },
         [](const Workspace& w) { return w.scene_rename.has_value(); }},
        {"track rename",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_track_rename(1, win, cx); },
         [](const Workspace& w) { return w.track_rename.has_value(); }},
        {"new project",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_new_project(win, cx); },
         [](const Workspace& w) { return w.new_project.has_value(); }},
        {"project settings",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_project_settings(win, cx); },
         [](const Workspace& w) { return w.project_settings.has_value(); }},
        {"arrival",
         [](Workspace& w, gui::Window&, Workspace::Cx&) { w.channel_question = ChannelQuestion{}; },
         [](const Workspace& w) { return w.channel_question.has_value(); }},
        {"mcp panel", [](Workspace& w, gui::Window&, Workspace::Cx&) { w.mcp_panel_open = true; },
         [](const Workspace& w) { return w.mcp_panel_open; }},
        {"share", [](Workspace& w, gui::Window&, Workspace::Cx&) { w.share_open = true; },
         [](const Workspace& w) { return w.share_open; }},
        {"startup notice", [](Workspace& w, gui::Window&, Workspace::Cx&) { w.startup_notice_open = true; },
         [](const Workspace& w) { return w.startup_notice_open; }},
    };
    for (std::size_t first = 0; first < order.size(); ++first) {
        SCOPED_TRACE(order[first].name);
        Layers l;
        l.menu();
        // Opening a sheet closes the others, so the layers open from the last one up.
        for (std::size_t i = order.size(); i-- > first;) {
            // The index goes from 9 down to first. The loop compares before it decrements, so the
            // unsigned index does not wrap even when first is 0.
            l.h.edit([&](Workspace& w, Workspace::Cx& cx) {
                order[i].open(w, l.h.tw().window(), cx);
                cx.notify();
            });
        }
        // What is open is recorded rather than assumed, because a sheet opened later may have
        // closed one below it. Dismiss must then leave that recorded state alone.
        std::vector<bool> before;
        for (const Layer& layer : order) before.push_back(layer.is_open(l.h.w()));
        ASSERT_TRUE(before[first]);
        int notified = 0;
        // Observing starts after the layers are opened, so their own notifications are not
        // counted. The handle is held until the pass ends.
        auto seen = l.h.app().observe(l.h.workspace(), [&](const auto&, gui::App&) { ++notified; });
        l.h.route(actions::Dismiss{});
        EXPECT_FALSE(order[first].is_open(l.h.w()));
        for (std::size_t i = first + 1; i < order.size(); ++i)
            EXPECT_EQ(order[i].is_open(l.h.w()), before[i]) << order[i].name;
        EXPECT_GE(notified, 1);
        EXPECT_TRUE(l.menu_open());
    }
}

TEST(FocusRoutes, DismissWithNothingOpenClosesTheMenuAndThenNotifiesNoMore) {
    Layers l;
    l.menu();
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(l.menu_open());
    // Counting starts after the menu has closed, so only the second Dismiss, which finds nothing
    // to close, could raise it.
    int notified = 0;
    auto seen = l.h.app().observe(l.h.workspace(), [&](const auto&, gui::App&) { ++notified; });
    const auto before = l.h.trace();
    l.h.route(actions::Dismiss{});
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(l.h.left_no_trace(before));
}

TEST(FocusRoutes, DismissWithNothingElseOpenEndsADragAndClosesTheMenu) {
    Layers l;
    l.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.library_panel.update(cx.app(), [](LibraryPanel& p, LibraryPanel::Cx& pcx) {
            p.open = true;
            p.shelf = library::Shelf::Instruments;
            pcx.notify();
        });
    });
    // The library row has no bounds to aim at until the opened panel has been drawn.
    l.h.draw();
    auto& tw = l.h.tw();
    const gui::Point from = tw.centre(gui::ElementId("library-row", 1));
    tw.mouse_down(from);
    // The button stays held through three moves, ending 60 to the right, so the press becomes a
    // drag and not a click.
    for (float dx : {10.0f, 30.0f, 60.0f}) tw.mouse_move({from.x + dx, from.y}, gui::MouseButton::Left);
    l.h.settle();
    // The pointer is brought over a clip so that the later release happens where a drop could
    // land.
    tw.mouse_move(tw.centre(gui::ElementId("clip", 10)), gui::MouseButton::Left);
    l.h.settle();
    // The drag is held in two places, the workspace's drag state and the window's payload. Both
    // are checked before and after, since clearing one alone would leave the drag half alive.
    ASSERT_TRUE(l.h.w().drag_state.read(l.h.app()).current());
    ASSERT_TRUE(tw.window().is_dragging());
    l.menu();
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(tw.window().is_dragging()) << "the payload stops following the pointer";
    EXPECT_FALSE(l.h.w().drag_state.read(l.h.app()).current());
    EXPECT_FALSE(l.menu_open());
    // Counted after the Dismiss and before the release, so a difference can only come from the
    // drop.
    const std::size_t tracks = l.h.session().tracks.size();
    tw.mouse_up(tw.centre(gui::ElementId("clip", 10)));
    l.h.settle();
    EXPECT_EQ(l.h.session().tracks.size(), tracks) << "the release drops nothing";
    // An empty undo stack also rules out an edit that leaves the number of tracks as it was, such
    // as a change to the clip under the pointer.
    EXPECT_EQ(l.h.session().undo_stack.size(), 0u);
}

TEST(FocusRoutes, DismissEndsLearnModeBeforeAnyPanel) {
    Layers l;
    l.menu();
    // Mappings is the first row of the layer order above, so learn mode ending before it places
    // learn mode ahead of that whole list.
    l.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.mappings_open = true;
        cx.notify();
    });
    l.h.route(actions::ToggleControlLearn{});
    ASSERT_TRUE(l.h.w().learn.read(l.h.app()).active());
    l.h.route(actions::Dismiss{});
    EXPECT_FALSE(l.h.w().learn.read(l.h.app()).active());
    EXPECT_TRUE(l.h.w().mappings_open);
    EXPECT_TRUE(l.menu_open());
}

TEST(FocusRoutes, HelpModeTogglesAndShowsOnlyANewSubject) {
    Layers l;
    l.h.route(actions::ShowHelp{});
    EXPECT_FALSE(l.help().shown) << "help mode is off";
    l.h.route(actions::ToggleHelpMode{});
    EXPECT_TRUE(l.help().on);
    const HelpSubject mute = HelpSubject::of_track(HelpSubject::Kind::Mute, 1);
    // Stands in for the pointer resting on the control: ShowHelp takes its subject from what is
    // hovered.
    l.help_mode([&](help::HelpMode& m) { m.hovered = mute; });
    l.h.route(actions::ShowHelp{});
    EXPECT_EQ(l.help().shown, mute);
    l.help_mode([&](help::HelpMode& m) { m.hovered.reset(); });
    l.h.route(actions::ShowHelp{});
    EXPECT_FALSE(l.help().shown) << "a press over no control closes the article";
    // Both subjects are filled again so that switching the mode off has something to clear; the
    // step before had left them empty.
    l.help_mode([&](help::HelpMode& m) {
        m.hovered = mute;
        m.shown = mute;
    });
    l.h.route(actions::ToggleHelpMode{});
    EXPECT_FALSE(l.help().on);
    EXPECT_FALSE(l.help().shown);
    EXPECT_FALSE(l.help().hovered);
}

TEST(FocusRoutes, InHelpModeAClickOnMuteExplainsAndDoesNotMute) {
    Layers l;
    l.h.route(actions::ToggleHelpMode{});
    l.h.draw();
    const gui::ElementId mute("mute", 1);
    auto& tw = l.h.tw();
    ASSERT_TRUE(tw.bounds(mute));
    // The hover has to be settled before the press, because the click explains whatever subject
    // the pointer is already over.
    tw.mouse_move(tw.centre(mute));
    l.h.settle();
    tw.click(mute);
    l.h.settle();
    EXPECT_FALSE(l.h.session().track(1)->muted);
    EXPECT_EQ(l.help().shown, HelpSubject::of_track(HelpSubject::Kind::Mute, 1));
}

}  // namespace
}  // namespace focus_routes_test
}  // namespace velmora::ui
