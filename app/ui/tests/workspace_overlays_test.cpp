// The project window's overlays driven through the workspace harness: the order they are drawn
// in, the modal sheet frame, the context-menu popup and the rename sheets.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/context_menu/toolbar_menus.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "model/help/help_subject.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::with_session;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// The sheet's number is part of the element id, so the cards and backdrops of several open sheets
// can be told apart.
gui::ElementId card_of(Sheet sheet) { return {"sheet-card", static_cast<std::uint64_t>(sheet)}; }
gui::ElementId backdrop_of(Sheet sheet) { return {"sheet-backdrop", static_cast<std::uint64_t>(sheet)}; }

// The last action of type A dispatched into the window from now on.
template <class A>
std::shared_ptr<std::optional<A>> watch(WorkspaceHarness& h) {
    // Shared between the caller and the window's handler, so the handler never writes through a
    // dangling reference when the caller's copy goes first. It stays empty until an A is
    // dispatched; other action types give null from as and are passed over.
    auto seen = std::make_shared<std::optional<A>>();
    h.tw().window().on_dispatch([seen](const gui::Action& a) {
        if (const A* typed = a.as<A>()) *seen = *typed;
    });
    return seen;
}

// A scene rename of `scene` whose field holds `text`.
void open_scene_rename(WorkspaceHarness& h, std::uint64_t scene, std::string text) {
    h.edit([&](Workspace& w, Workspace::Cx& cx) {
        // Builds the rename state by hand: the field is an entity of its own, filled first and
        // then handed to the state. The Workspace's own open method is not involved, so these
        // tests choose both the scene and the text.
        auto field = cx.app().insert(TextField("scene name"));
        field.update(cx.app(), [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(text, fcx); });
        w.scene_rename = SceneRenameState{field, scene, {}, {}};
        cx.notify();
    });
}

// ---- the frame

TEST(SheetFrame, CardsHaveTheirWidthsCentredOnABackdropOverTheWindow) {
    WorkspaceHarness h;
    open_scene_rename(h, 0, "Verse");
    const auto backdrop = h.tw().bounds(backdrop_of(Sheet::SceneRename));
    ASSERT_TRUE(backdrop);
    // The backdrop must cover the full 1440 by 900 window, or presses near an edge would reach
    // what lies below.
    EXPECT_EQ(*backdrop, (gui::Bounds{{0, 0}, {1440, 900}}));
    EXPECT_EQ(h.tw().style(backdrop_of(Sheet::SceneRename))->background, (gui::Rgba{0, 0, 0, 0.55f}));
    const auto card = h.tw().bounds(card_of(Sheet::SceneRename));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->size.width, 360);
    // The centre of the window is 1440 / 2 = 720 across and 900 / 2 = 450 down, so a card 360 wide
    // runs from x 540 to 900.
    EXPECT_FLOAT_EQ(card->origin.x + card->size.width / 2, 720);
    EXPECT_FLOAT_EQ(card->origin.y + card->size.height / 2, 450);

    // Checked through sheet_width directly, without opening each sheet. A change to a sheet's
    // width has to be made here too.
    const std::pair<Sheet, float> widths[] = {
        {Sheet::SceneRename, 360},     {Sheet::TrackRename, 360}, {Sheet::NewProject, 420},
        {Sheet::ProjectSettings, 440}, {Sheet::Import, 480},      {Sheet::ChannelQuestion, 360},
        {Sheet::Share, 360},           {Sheet::AgentPanel, 420},  {Sheet::StartupNotice, 520},
    };
    for (const auto& [sheet, width] : widths) EXPECT_EQ(sheet_width(sheet), width);
}

// The backdrop is black in both themes and only its opacity differs: 0.32 here against 0.55 in the
// dark theme.
TEST(SheetFrame, LightThemeDimsLess) {
    WorkspaceOptions light;
    light.theme = Theme::light();
    WorkspaceHarness h(std::move(light));
    open_scene_rename(h, 0, "Verse");
    EXPECT_EQ(h.tw().style(backdrop_of(Sheet::SceneRename))->background, (gui::Rgba{0, 0, 0, 0.32f}));
}

TEST(SheetFrame, PressInTheCardKeepsTheSheetAndOnTheBackdropClosesOnlyThatSheet) {
    WorkspaceHarness h;
    open_scene_rename(h, 1, "Verse");
    // A second layer that is open at the same time, so the test can show that the backdrop closes
    // its own sheet and nothing else.
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.mappings_open = true;
        cx.notify();
    });
    // Copied out while the sheet is open, then pressed 4 px inside the card's corner, which is on
    // the card but near its edge.
    const gui::Bounds card = *h.tw().bounds(card_of(Sheet::SceneRename));
    h.tw().mouse_down({card.origin.x + 4, card.origin.y + 4});
    h.tw().mouse_up({card.origin.x + 4, card.origin.y + 4});
    h.settle();
    EXPECT_TRUE(h.w().scene_rename);

    // The toolbar lies under the dimmed area here; it is not reached.
    h.tw().mouse_down({5, 5});
    h.tw().mouse_up({5, 5});
    h.settle();
    EXPECT_FALSE(h.w().scene_rename);
    EXPECT_TRUE(h.w().mappings_open);
    EXPECT_FALSE(h.tw().bounds(backdrop_of(Sheet::SceneRename)));
    // No toolbar action was dispatched, so the backdrop kept the press to itself.
    EXPECT_TRUE(h.tw().dispatched().empty());
}

TEST(SheetFrame, RightPressOnTheBackdropKeepsTheSheet) {
    WorkspaceHarness h;
    open_scene_rename(h, 1, "Verse");
    h.tw().mouse_down({5, 5}, gui::MouseButton::Right);
    h.settle();
    EXPECT_TRUE(h.w().scene_rename);
}

// The scene rename is opened last, yet the track rename takes the press. Which sheet is on top
// therefore does not follow the order of opening.
TEST(SheetFrame, TheLaterSheetIsOnTopAndTakesThePress) {
    WorkspaceHarness h(with_session(SessionBuilder().lane(2, "Bass").build()));
    h.edit([&h](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(2, h.tw().window(), cx); });
    open_scene_rename(h, 0, "Verse");
    ASSERT_TRUE(h.w().track_rename);
    // Only the press is sent, without a release: the backdrop acts on the press itself.
    h.tw().mouse_down({5, 5});
    h.settle();
    EXPECT_FALSE(h.w().track_rename);
    EXPECT_TRUE(h.w().scene_rename);
}

// ---- the context-menu popup

TEST(ContextMenuPopup, KeptInsideTheWindowAndClosedByALeftPressOutside) {
    WorkspaceHarness h;
    // Asked for at x 1435, 5 px from the right edge, where a menu cannot fit. It has to be moved
    // left until it ends at 1440 - 8 = 1432 or before; the 0.01 allows for float rounding.
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.open_context_menu(context_menu::clock_menu_items(Clock::Bars), 1435, 300, cx);
    });
    const auto panel = h.tw().bounds(gui::ElementId("cm-scroll", 0));
    ASSERT_TRUE(panel);
    EXPECT_LE(panel->origin.x + panel->size.width, 1440 - 8 + 0.01f);

    h.tw().mouse_down({100, 450});
    h.settle();
    EXPECT_FALSE(h.w().context_menu.is_open());
    EXPECT_TRUE(h.tw().dispatched().empty());
}

// ---- Dismiss

TEST(Dismiss, ClosesOneLayerPerPressMostTransientFirst) {
    // All layers are opened before the first Dismiss, so each step has to choose among those still
    // open. Help counts as two layers, the article shown and the mode itself.
    WorkspaceHarness h;
    open_scene_rename(h, 0, "Verse");
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.help.update(cx.app(), [](help::HelpMode& m, gui::Context<help::HelpMode>& hcx) {
            m.set_on(true);
            m.shown = help::HelpSubject::of(help::HelpSubject::Kind::Play);
            hcx.notify();
        });
        w.mappings_open = true;
        w.share_open = true;
        w.open_context_menu(context_menu::clock_menu_items(Clock::Bars), 300, 300, cx);
    });
    struct Step {
        // The state expected after one more Dismiss. Each row turns exactly one flag from true to
        // false, and closes names that layer in a failure.
        const char* closes;
        bool shown, help, mappings, rename, share, menu;
    };
    // This order is the contract. The mappings go before the rename, the rename before the share
    // sheet, and the menu goes last of all. A new layer needs its own column and row.
    const Step steps[] = {
        {"the article", false, true, true, true, true, true},
        {"help mode", false, false, true, true, true, true},
        {"the mappings", false, false, false, true, true, true},
        {"the rename", false, false, false, false, true, true},
        {"the share sheet", false, false, false, false, false, true},
        {"the menu", false, false, false, false, false, false},
    };
    for (const Step& s : steps) {
        h.route(actions::Dismiss::boxed());
        const help::HelpMode& mode = h.w().help.read(h.app());
        EXPECT_EQ(mode.shown.has_value(), s.shown) << s.closes;
        EXPECT_EQ(mode.on, s.help) << s.closes;
        EXPECT_EQ(h.w().mappings_open, s.mappings) << s.closes;
        EXPECT_EQ(h.w().scene_rename.has_value(), s.rename) << s.closes;
        EXPECT_EQ(h.w().share_open, s.share) << s.closes;
        EXPECT_EQ(h.w().context_menu.is_open(), s.menu) << s.closes;
    }
}

// ---- rename sheets

TEST(RenameSheets, SceneRenameTitlesTheSceneByNumberAndCommitsTheTextUnchanged) {
    WorkspaceHarness h;
    open_scene_rename(h, 2, "Chorus");
    // Scenes are indexed from 0 but titled from 1, so scene 2 reads RENAME SCENE 3, while the
    // action below still carries 2.
    EXPECT_NE(h.tw().text(card_of(Sheet::SceneRename)).find("RENAME SCENE 3"), std::string::npos);
    auto seen = watch<actions::RenameScene>(h);
    h.tw().click("rename-scene-commit");
    h.settle();
    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ((*seen)->scene, 2u);
    EXPECT_EQ(*(*seen)->name, "Chorus");
}

// Both cancels run in one harness, so the single check for dispatched actions at the end covers
// the two of them.
TEST(RenameSheets, CancelClearsTheRenameWithoutDispatching) {
    WorkspaceHarness h(with_session(SessionBuilder().lane(2, "Bass").build()));
    open_scene_rename(h, 0, "Verse");
    h.tw().click("rename-scene-cancel");
    h.settle();
    EXPECT_FALSE(h.w().scene_rename);

    h.edit([&h](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(2, h.tw().window(), cx); });
    h.tw().click("rename-track-cancel");
    h.settle();
    EXPECT_FALSE(h.w().track_rename);
    EXPECT_TRUE(h.tw().dispatched().empty());
    EXPECT_EQ(h.session().track(2)->name, "Bass");
}

TEST(RenameSheets, TrackRenameCommitsTheFieldAsTyped) {
    WorkspaceHarness h(with_session(SessionBuilder().lane(2, "Bass").build()));
    h.edit([&h](Workspace& w, Workspace::Cx& cx) { w.open_track_rename(2, h.tw().window(), cx); });
    // The title shows the track's name in capitals, though the session holds it as Bass.
    EXPECT_NE(h.tw().text(card_of(Sheet::TrackRename)).find("RENAME BASS"), std::string::npos);
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        // The spaces at both ends are the point: they must arrive in the action untrimmed.
        w.track_rename->field.update(
            cx.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("  sub bass ", fcx); });
    });
    // Has to be in place before the click, as it misses whatever was dispatched earlier.
    auto seen = watch<actions::RenameTrack>(h);
    h.tw().click("rename-track-commit");
    h.settle();
    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ((*seen)->track, 2u);
    EXPECT_EQ(*(*seen)->name, "  sub bass ");
    EXPECT_FALSE(h.w().track_rename);
}

}  // namespace
}  // namespace velmora::ui
