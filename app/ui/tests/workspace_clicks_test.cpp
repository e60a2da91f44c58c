// The Workspace's own pointer listeners: sheets closed by their backdrops and keys, the
// context menu by presses elsewhere, and the agent tool server's key.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app/mcp_host.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace workspace_clicks_test {
namespace {

using testing::WorkspaceHarness;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;

// Stands behind each test in this file: a harness over a small session whose ids the tests use as
// literals. Track 1 is VOX and holds audio clip 10, track 2 is BASS and has no clip, and there is
// one scene. Each test or table row builds its own, so nothing left open by one can reach another.
struct Clicks {
    WorkspaceHarness h{testing::with_session(SessionBuilder()
                                                 .lane(1, "VOX")
                                                 .clip(1, audio_clip(10, 0, 96000))
                                                 .lane(2, "BASS")
                                                 .scene("Intro", 0)
                                                 .build())};

    gui::testing::TestWindow& tw() { return h.tw(); }
    // Runs f inside a Workspace update and then draws. The draw matters: presses and bounds
    // lookups work on the last drawn frame, so a sheet that was opened but not drawn could not be
    // hit.
    void open(const std::function<void(Workspace&, gui::Window&, Workspace::Cx&)>& f) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) { f(w, h.tw().window(), cx); });
        h.draw();
    }
    // A left press and release in the window's top-left corner: on a sheet's backdrop,
    // outside its body.
    void press_corner() {
        tw().mouse_down({4, 4});
        tw().mouse_up({4, 4});
        // Lets the effects of the press run before the draw, so that later lookups see the window
        // as the press left it.
        h.settle();
        h.draw();
    }
    bool menu_open() { return h.w().context_menu.is_open(); }
};

// The session is checked as well as the sheet, because closing the sheet could still have
// committed LEAD. The name must stay VOX.
TEST(WorkspaceClicks, ABackdropPressDropsTheRenameAndItsTypedText) {
    Clicks c;
    c.open([](Workspace& w, gui::Window& window, Workspace::Cx& cx) { w.open_track_rename(1, window, cx); });
    ASSERT_TRUE(c.h.w().track_rename);
    // The test sets no focus itself, so the text can reach the rename field only if opening the
    // sheet focused it.
    c.tw().ime_commit("LEAD");
    c.h.settle();
    c.h.draw();
    c.press_corner();
    EXPECT_FALSE(c.h.w().track_rename);
    EXPECT_EQ(c.h.session().track(1)->name, "VOX");
}

// Each sheet's backdrop and its cancel or close key close it; a press on its body does not.
TEST(WorkspaceClicks, EverySheetClosesFromItsBackdropAndItsKey) {
    // One sheet: how to open it, how to read from the Workspace whether it is open, and the
    // element that closes it. The name labels failures through SCOPED_TRACE.
    struct Row {
        const char* name;
        std::function<void(Workspace&, gui::Window&, Workspace::Cx&)> open;
        std::function<bool(const Workspace&)> is_open;
        const char* key;  // none: the sheet has only its backdrop
    };
    // The first four rows go through the Workspace's own open methods, which take the window. The
    // last four set the state directly, so they must notify to have the sheet drawn.
    const std::vector<Row> rows = {
        {"track rename",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_track_rename(1, win, cx); },
         [](const Workspace& w) { return w.track_rename.has_value(); }, "rename-track-cancel"},
        {"scene rename",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_scene_rename(0, win, cx); },
         [](const Workspace& w) { return w.scene_rename.has_value(); }, "rename-scene-cancel"},
        {"new project",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_new_project(win, cx); },
         [](const Workspace& w) { return w.new_project.has_value(); }, "new-project-cancel"},
        {"project settings",
         [](Workspace& w, gui::Window& win, Workspace::Cx& cx) { w.open_project_settings(win, cx); },
         [](const Workspace& w) { return w.project_settings.has_value(); }, "project-settings-cancel"},
        {"track picker",
         [](Workspace& w, gui::Window&, Workspace::Cx& cx) {
             // The picker is an optional, so 0 is a set value and counts as open.
             w.track_picker = 0;
             cx.notify();
         },
         [](const Workspace& w) { return w.track_picker.has_value(); }, nullptr},
        {"share",
         [](Workspace& w, gui::Window&, Workspace::Cx& cx) {
             w.share_open = true;
             cx.notify();
         },
         [](const Workspace& w) { return w.share_open; }, "share-done"},
        {"startup notice",
         [](Workspace& w, gui::Window&, Workspace::Cx& cx) {
             w.startup_notice_open = true;
             cx.notify();
         },
         [](const Workspace& w) { return w.startup_notice_open; }, "startup-notice-done"},
        {"mcp panel",
         [](Workspace& w, gui::Window&, Workspace::Cx& cx) {
             w.mcp_panel_open = true;
             cx.notify();
         },
         [](const Workspace& w) { return w.mcp_panel_open; }, "mcp-done"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The backdrop and the key each get a freshly opened sheet. The block ends the first
            // harness before the second is built.
            Clicks c;
            c.open(row.open);
            ASSERT_TRUE(row.is_open(c.h.w()));
            c.press_corner();
            EXPECT_FALSE(row.is_open(c.h.w()));
        }
        if (!row.key) continue;
        Clicks c;
        c.open(row.open);
        // Shows that the key was drawn before it is clicked, so a missing key is reported here and
        // not as a sheet that failed to close.
        ASSERT_TRUE(c.tw().bounds(row.key));
        c.tw().click(row.key);
        c.h.settle();
        EXPECT_FALSE(row.is_open(c.h.w()));
        // Matters most for the track rename row, whose cancel key must leave the name alone. For
        // the other rows it checks that closing the sheet did not touch the track.
        EXPECT_EQ(c.h.session().track(1)->name, "VOX");
    }
}

// Covers both outcomes of a right press while a menu is open: over a clip the clip's menu takes
// its place, over bare space the menu just closes.
TEST(WorkspaceClicks, ARightPressReplacesOrClosesTheMenu) {
    Clicks c;
    c.open([](Workspace& w, gui::Window&, Workspace::Cx& cx) {
        std::vector<context_menu::MenuItem> rows;
        // The held menu has exactly one row. That is what lets the size check below tell it from
        // the clip's menu: more than one item means the menu was replaced.
        rows.push_back(context_menu::MenuItem::note("held"));
        w.open_context_menu(std::move(rows), 600, 400, cx);
    });
    ASSERT_TRUE(c.menu_open());
    const auto clip = c.tw().bounds(gui::ElementId("clip", 10));
    ASSERT_TRUE(clip);
    c.tw().mouse_down(c.tw().centre(gui::ElementId("clip", 10)), gui::MouseButton::Right);
    c.tw().mouse_up(c.tw().centre(gui::ElementId("clip", 10)), gui::MouseButton::Right);
    c.h.settle();
    c.h.draw();
    ASSERT_TRUE(c.menu_open());
    EXPECT_GT(c.h.w().context_menu.state()->items.size(), 1u) << "the clip's own menu";

    // The window's bottom-right corner is the status bar's bare space: no element's menu.
    const gui::Point bare{1436, 896};
    // The point is 4 px in from the right and bottom edges of the 1440 by 900 window.
    c.tw().mouse_down(bare, gui::MouseButton::Right);
    c.tw().mouse_up(bare, gui::MouseButton::Right);
    c.h.settle();
    EXPECT_FALSE(c.menu_open());
}

TEST(WorkspaceClicks, TheServerKeyStopsAndStartsTheServerAndItsLabelFollows) {
    Clicks c;
    c.open([](Workspace& w, gui::Window&, Workspace::Cx& cx) {
        w.mcp_panel_open = true;
        cx.notify();
    });
    // Whether the server is running at the start can differ, so the test compares with this first
    // reading and not with a fixed value.
    const bool first = c.h.w().mcp.read(c.h.app()).running();
    for (int i = 1; i <= 2; ++i) {
        c.tw().click("mcp-toggle");
        c.h.settle();
        // The label is read from the drawn window, so it needs a new frame after each click.
        c.h.draw();
        const bool running = c.h.w().mcp.read(c.h.app()).running();
        // The first click inverts the state and the second restores it. With a server running at
        // first, the passes expect stopped with "turn on", then running with "turn off".
        EXPECT_EQ(running, i == 1 ? !first : first) << i;
        EXPECT_EQ(c.tw().text("mcp-toggle"), running ? "turn off" : "turn on") << i;
        EXPECT_TRUE(c.h.w().mcp_panel_open) << "the key keeps the panel open";
    }
}

TEST(WorkspaceClicks, AListenerOfAClosedLayerChangesNothingAndNotifiesNobody) {
    Clicks c;
    c.open([](Workspace& w, gui::Window&, Workspace::Cx& cx) {
        w.share_open = true;
        cx.notify();
    });
    ASSERT_TRUE(c.tw().bounds("share-done"));
    // Closed after the frame that drew it: its backdrop is still under the pointer.
    c.h.workspace().update(c.h.app(), [](Workspace& w, Workspace::Cx&) { w.share_open = false; });
    int notified = 0;
    // Observed only after the sheet was closed, so the count covers the press alone. The handle is
    // kept in a local so that the observation lasts until the end of the test.
    auto seen = c.h.app().observe(c.h.workspace(), [&](const auto&, gui::App&) { ++notified; });
    c.tw().mouse_down({4, 4});
    c.tw().mouse_up({4, 4});
    c.h.settle();
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(c.h.w().share_open);
}

TEST(WorkspaceClicks, ADragMovedOffItsDropZoneLosesItsVerdict) {
    Clicks c;
    c.open([](Workspace& w, gui::Window&, Workspace::Cx& cx) {
        // The panel is its own entity, so it is changed and notified through its own context. The
        // Instruments shelf supplies the row that is dragged.
        w.library_panel.update(cx.app(), [](LibraryPanel& p, LibraryPanel::Cx& pcx) {
            p.open = true;
            p.shelf = library::Shelf::Instruments;
            pcx.notify();
        });
    });
    const gui::Point from = c.tw().centre(gui::ElementId("library-row", 1));
    c.tw().mouse_down(from);
    // The press turns into a drag by moving with the button held, here in three growing steps to
    // the right.
    for (float dx : {10.0f, 30.0f, 60.0f}) c.tw().mouse_move({from.x + dx, from.y}, gui::MouseButton::Left);
    c.h.settle();
    c.h.draw();
    // Clip 10 lies on track 1, so its centre is a point over that track's drop zone.
    const gui::Point lane = c.tw().centre(gui::ElementId("clip", 10));
    c.tw().mouse_move(lane, gui::MouseButton::Left);
    c.h.settle();
    const auto& over = c.h.w().drag_state.read(c.h.app()).current();
    ASSERT_TRUE(over);
    ASSERT_TRUE(over->hovered) << "the track takes the instrument";
    EXPECT_TRUE(over->verdict);

    c.tw().mouse_move({1436, 896}, gui::MouseButton::Left);
    c.h.settle();
    // Read again after the move, since the hovered zone and the verdict belong to the drag's
    // current position.
    const auto& off = c.h.w().drag_state.read(c.h.app()).current();
    ASSERT_TRUE(off) << "the drag goes on";
    EXPECT_FALSE(off->hovered);
    EXPECT_FALSE(off->verdict);
    // Ends the gesture off the drop zone, and nothing is checked after it.
    c.tw().mouse_up({1436, 896});
    c.h.settle();
}

TEST(WorkspaceClicks, TheToolbarsViewTabsAndHelpKeyDispatchTheirActions) {
    struct Row {
        const char* key;
        WorkspaceView view;
    };
    // Edit comes last because the window starts in the Edit view: as the first row it would pass
    // even if its tab did nothing. In this order each click has to change the view.
    const Row rows[] = {
        {"view-mix", WorkspaceView::Mix},
        {"view-session", WorkspaceView::Session},
        {"view-edit", WorkspaceView::Edit},
    };
    Clicks c;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        c.tw().click(row.key);
        c.h.settle();
        c.h.draw();
        EXPECT_EQ(c.h.w().view, row.view);
    }
    c.tw().click("help-mode");
    c.h.settle();
    EXPECT_TRUE(c.h.w().help.read(c.h.app()).on);
}

// A sheet's backdrop covers the chip, so only the panel's opening is seen here.
TEST(WorkspaceClicks, TheMcpChipOpensTheAgentPanel) {
    // Nothing is opened through open() here, so the first frame has to be drawn by hand before the
    // chip can be clicked.
    Clicks c;
    c.h.draw();
    c.tw().click("mcp-chip");
    c.h.settle();
    c.h.draw();
    EXPECT_TRUE(c.h.w().mcp_panel_open);
    // The flag alone would not show that the panel reached the screen, so one of its keys is
    // looked up too.
    EXPECT_TRUE(c.tw().bounds("mcp-toggle"));
}

// Unlike a sheet's backdrop, an open menu does not swallow a left press outside it. One click must
// both close the menu and mute track 2.
TEST(WorkspaceClicks, ALeftPressOutsideTheMenuClosesItAndStillActs) {
    Clicks c;
    c.open([](Workspace& w, gui::Window&, Workspace::Cx& cx) {
        std::vector<context_menu::MenuItem> rows;
        rows.push_back(context_menu::MenuItem::note("held"));
        w.open_context_menu(std::move(rows), 600, 400, cx);
    });
    ASSERT_TRUE(c.menu_open());
    c.tw().click(gui::ElementId("mute", 2));
    c.h.settle();
    EXPECT_FALSE(c.menu_open());
    EXPECT_TRUE(c.h.session().track(2)->muted) << "the press went on to the key";
}

}  // namespace
}  // namespace workspace_clicks_test
}  // namespace velmora::ui
