// The text fields where they sit in the project window: each drawn in an ink its surface
// reads in both appearances and inside its box, and a sheet's field that keeps the window's
// Undo and Redo keys away from the project behind the sheet.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/session_view/session_view.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace text_field_surfaces_test {
namespace {

using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

// Opens text fields through the workspace, lets the window settle, then compares what was painted,
// or the session behind it, with what is expected. The first test takes four surfaces in a light
// and a dark theme with a fresh harness for each pair, and finds the field's one painted line by
// its element id. The second renames a track through a routed action, presses the undo and redo
// keys with a sheet open and reads the track name back. Both start from the same small session, so
// the track and scene numbers given to the openers must exist in it.
const gui::ElementId kTrackSheet{"sheet-card", static_cast<std::uint64_t>(Sheet::TrackRename)};
// The numeric half of a card's id is its Sheet value; with a wrong one bounds() finds no holder
// and the ASSERT on it stops the case.
const gui::ElementId kSceneSheet{"sheet-card", static_cast<std::uint64_t>(Sheet::SceneRename)};

// The undo test renames track 2 while the track sheet opens on track 1, so the name it reads back
// is not the one being edited in the sheet.
Session two_tracks_one_scene() {
    return SessionBuilder().lane(1, "Drums").lane(2, "Bass").scene("A", 0).build();
}

void open_track_rename(WorkspaceHarness& h) {
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(1, h.tw().window(), cx); });
}
void open_scene_rename(WorkspaceHarness& h) {
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_scene_rename(0, h.tw().window(), cx); });
}

TEST(TextFieldSurfaces, TheTextIsInTheInkOfItsSurfaceAndWithinItsWellInBothAppearances) {
    struct Case {
        const char* what;
        std::function<void(WorkspaceHarness&)> open;
        // For the two sheets this element is also searched for the well's quad; for the other
        // surfaces only its bounds are used.
        gui::ElementId holder;
        // Drawn in a screen well (the screen ink inside it), else on the panel's well fill.
        bool in_screen_well;
    };
    const std::vector<Case> cases{
        {"track rename sheet", open_track_rename, kTrackSheet, true},
        {"scene rename sheet", open_scene_rename, kSceneSheet, true},
        {"library search",
         [](WorkspaceHarness& h) {
             // The panel's flag is written directly, so the change has to be announced by hand
             // with notify.
             h.w().library_panel.update(h.app(), [](LibraryPanel& p, LibraryPanel::Cx& cx) {
                 p.open = true;
                 cx.notify();
             });
             // Filled so that real text is painted: an empty field paints its placeholder, whose
             // dimmed color would not equal the plain ink.
             h.w().library_panel.read(h.app()).search_field.update(
                 h.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("kick", fcx); });
         },
         gui::ElementId("library-search"), false},
        {"launcher scene rename",
         [](WorkspaceHarness& h) {
             // The window is switched to the session view before the rename begins, since the
             // scene's field belongs to that view.
             h.edit([&](Workspace& w, Workspace::Cx& cx) {
                 w.set_view(WorkspaceView::Session, h.tw().window(), cx);
             });
             h.w().session_view.update(h.app(), [&](SessionView& v, SessionView::Cx& cx) {
                 v.begin_rename(0, h.tw().window(), cx);
             });
         },
         gui::ElementId("scene-rename", 0), false},
    };
    for (const bool dark : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dark ? ", dark" : ", light"));
            testing::WorkspaceOptions o = testing::with_session(two_tracks_one_scene());
            o.theme = dark ? Theme::dark() : Theme::light();
            // Copied out before the options are moved into the harness, because the color checks
            // below still need it.
            const Theme theme = o.theme;
            WorkspaceHarness h(std::move(o));
            h.draw();
            c.open(h);
            h.settle();
            // The settled state has to be painted once more, as the checks read the lines, bounds
            // and quads of the last drawing.
            h.draw();
            const std::vector<gui::TextLine> lines = testing::lines_of(h.tw(), "text-field-text");
            // One line in the whole window also means that no second field is showing, so front()
            // is the field that was just opened.
            ASSERT_EQ(lines.size(), 1u);
            const gui::TextLine& line = lines.front();
            EXPECT_EQ(line.color, c.in_screen_well ? theme.screen_ink() : theme.ink());
            const std::optional<gui::Bounds> field = h.tw().bounds("text-field-text");
            const std::optional<gui::Bounds> holder = h.tw().bounds(c.holder);
            ASSERT_TRUE(field && holder);
            // Only the field's top left corner is tested here; the sheets get the stricter
            // vertical check below.
            EXPECT_TRUE(holder->contains(field->origin));
            if (!c.in_screen_well) continue;
            // The well is the screen-filled quad of the card; the whole line lies inside it.
            std::optional<gui::Bounds> well;
            // The loop does not stop at a match, so with several screen-filled quads the one
            // painted last counts.
            for (const gui::Quad& q : testing::quads_of(h.tw(), c.holder))
                if (q.fill == theme.screen()) well = q.bounds;
            ASSERT_TRUE(well);
            EXPECT_GE(line.origin.y, well->top());
            EXPECT_LE(line.origin.y + line.line_height, well->bottom());
        }
    }
}

TEST(TextFieldSurfaces, UndoAndRedoKeysInARenameSheetLeaveTheProjectBehindItAlone) {
    struct Case {
        const char* what;
        std::function<void(WorkspaceHarness&)> open;
    };
    const std::vector<Case> cases{{"track rename", open_track_rename}, {"scene rename", open_scene_rename}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkspaceHarness h(testing::with_session(two_tracks_one_scene()));
        // Without the bindings cmd-z would do nothing and the first check after it would hold for
        // the wrong reason.
        ASSERT_TRUE(h.bind_default_keys());
        h.draw();
        actions::RenameTrack kick;
        kick.track = 2;
        kick.name = actions::SharedText("Kick");
        // Goes through the action route so that the rename becomes a step the project can undo.
        h.route(gui::boxed(kick));
        ASSERT_EQ(h.session().track(2)->name, "Kick");

        c.open(h);
        h.tw().key("cmd-z");
        h.settle();
        // Had the key reached the project, the name would be back to "Bass".
        EXPECT_EQ(h.session().track(2)->name, "Kick");

        // Undone with the sheet closed, the rename is not redone from inside the sheet.
        h.edit([](Workspace& w, Workspace::Cx& cx) { w.close_modals(cx); });
        h.tw().key("cmd-z");
        h.settle();
        // Shows that the same key does undo once no sheet is open, and leaves a redo step that the
        // next key press could wrongly take.
        ASSERT_EQ(h.session().track(2)->name, "Bass");
        c.open(h);
        h.tw().key("cmd-shift-z");
        h.settle();
        EXPECT_EQ(h.session().track(2)->name, "Bass");
    }
}

}  // namespace
}  // namespace text_field_surfaces_test
}  // namespace velmora::ui
