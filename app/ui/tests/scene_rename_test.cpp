// The window's scene rename field end to end: what it opens on, what Enter sends and to which
// scene, what it refuses to open for and which sheets it closes; and the learn hover that
// offers a learnable control's target on every move while learn mode is on.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::WorkspaceHarness;
using velmora::testing::SessionBuilder;

// Runs the workspace over two scenes, index 0 "Intro" at 0 and index 1 "Verse" at 96000, and logs
// each RenameScene the window dispatches. A test opens the sheet by scene index, presses Enter and
// reads the log.
struct Sheet {
    Sheet() : h(testing::with_session(SessionBuilder().scene("Intro", 0).scene("Verse", 96000).build())) {
        // The handler takes its own shared reference to the log. Members are destroyed in reverse
        // order, so the log member goes before the harness, and a dispatch during teardown still
        // finds a live vector.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) {
            if (const auto* r = a.as<actions::RenameScene>()) log->push_back(*r);
        });
        h.draw();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<actions::RenameScene>> log =
        std::make_shared<std::vector<actions::RenameScene>>();

    void open(std::uint64_t scene) {
        // Nothing here checks that a sheet opened, because the refusal test passes an index past
        // the list through the same path.
        h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_scene_rename(scene, h.tw().window(), cx); });
        h.draw();
    }
    void enter() {
        // The key is sent to the window and not to the field, so the tests cover the way from the
        // window to the field as well.
        h.tw().key("enter");
        h.settle();
        h.draw();
    }
};

TEST(SceneRenameSheet, OpensOnTheNameWithTheCaretAfterItAndEnterSendsTheTextAsTyped) {
    Sheet s;
    s.open(1);
    ASSERT_TRUE(s.h.w().scene_rename);
    EXPECT_EQ(s.h.w().scene_rename->scene, 1u);
    const gui::Entity<TextField> field = s.h.w().scene_rename->field;
    EXPECT_EQ(field.read(s.h.app()).value(), "Verse");
    // Caret 5 is the length of "Verse", so typing would append to the name instead of replacing or
    // splitting it.
    EXPECT_EQ(field.read(s.h.app()).caret(), 5u);
    EXPECT_EQ(*field.read(s.h.app()).placeholder, "scene name");
    EXPECT_TRUE(field.read(s.h.app()).focus.is_focused(s.h.tw().window()));
    // The text has not been touched, yet Enter must still send a rename; an unchanged name is no
    // reason to drop it.
    s.enter();
    ASSERT_EQ(s.log->size(), 1u);
    EXPECT_EQ(s.log->back().scene, 1u);
    EXPECT_EQ(*s.log->back().name, "Verse");
    EXPECT_FALSE(s.h.w().scene_rename) << "renaming its own scene closes the sheet, even unchanged";

    s.open(1);
    ASSERT_TRUE(s.h.w().scene_rename);
    const gui::Entity<TextField> again = s.h.w().scene_rename->field;
    // Emptying the field checks that an empty name is sent as it stands and is neither refused nor
    // replaced by the old one.
    again.update(s.h.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("", fcx); });
    s.h.settle();
    s.enter();
    // The log carries over from the first Enter, so the second rename makes it two entries.
    ASSERT_EQ(s.log->size(), 2u);
    EXPECT_EQ(s.log->back().scene, 1u);
    EXPECT_EQ(*s.log->back().name, "");
}

TEST(SceneRenameSheet, CommitsToTheIndexItOpenedForEvenAfterTheScenesMove) {
    Sheet s;
    s.open(0);
    s.h.edit_session([](Session& ses, gui::Context<Session>& cx) {
        // The two scenes trade places; the list stays in start order, as every edit keeps it.
        std::swap(ses.scenes[0], ses.scenes[1]);
        // Swapping the starts back restores the order: after the first swap the list reads Verse
        // 96000, Intro 0, and after this one Verse 0, Intro 96000. Index 0 now names another scene
        // than the one the sheet opened on.
        std::swap(ses.scenes[0].start, ses.scenes[1].start);
        cx.notify();
    });
    s.enter();
    ASSERT_EQ(s.log->size(), 1u);
    // The sheet keeps the index, not the scene: "Intro" goes to index 0, although Verse now stands
    // there.
    EXPECT_EQ(s.log->back().scene, 0u);
    EXPECT_EQ(*s.log->back().name, "Intro");
}

TEST(SceneRenameSheet, PastTheSceneListNothingOpensAndOpeningClosesOtherSheets) {
    Sheet s;
    // The session has scenes 0 and 1, so 2 is the first index past the end.
    s.open(2);
    EXPECT_FALSE(s.h.w().scene_rename);

    // A different sheet has to be open first, or the check that opening the rename closes it would
    // pass without proving anything.
    s.h.edit([&](Workspace& w, Workspace::Cx& cx) { w.open_new_project(s.h.tw().window(), cx); });
    ASSERT_TRUE(s.h.w().new_project);
    s.open(0);
    EXPECT_FALSE(s.h.w().new_project);
    ASSERT_TRUE(s.h.w().scene_rename);

    // Opening again replaces the field; Enter from the older one sends nothing.
    const gui::Entity<TextField> older = s.h.w().scene_rename->field;
    // The handle to the first field is kept across this second open, so that the field can still
    // emit once the sheet holds another one.
    s.open(1);
    older.update(s.h.app(), [](TextField&, gui::Context<TextField>& fcx) { fcx.emit(TextFieldEvent{"X"}); });
    s.h.settle();
    EXPECT_TRUE(s.log->empty());
}

TEST(LearnHover, EveryMoveOverALearnableControlOffersItsTargetWhileLearnIsOn) {
    using testing::SceneWindow;
    using testing::WidgetScene;
    const Theme theme = Theme::dark();
    // The entity can be created only once there is an app, which is inside the build callback. The
    // shared pointer lets that callback fill it in and the test body use it afterwards.
    auto learn = std::make_shared<gui::Entity<control::ControlLearn>>();
    const auto target = [](control::SurfaceCommand::Kind kind) {
        return control::SurfaceTarget::of_command({kind, 0});
    };
    // The id is what the mouse path looks up to find the centre of a box, and the fixed 80 by 40
    // size gives it an area to hit.
    const auto box = [](const char* id) {
        gui::Div b;
        b.id = gui::ElementId(id);
        b.style.size = {gui::px(80), gui::px(40)};
        return b;
    };
    SceneWindow w(theme, [&](gui::Window&, gui::Context<WidgetScene>& cx, const Theme& t) -> gui::AnyElement {
        // The callback runs again for later frames. Without this check a new frame would replace
        // the learn state and lose the mode toggled on below.
        if (!*learn)
            *learn = control::ControlLearn::create(
                cx.app().insert(velmora::testing::SessionBuilder().build()), cx.app());
        gui::Div row;
        row.child(learn::learnable(box("play"), *learn, target(control::SurfaceCommand::Play), t, cx.app()));
        row.child(learn::learnable(box("stop"), *learn, target(control::SurfaceCommand::Stop), t, cx.app()));
        return row;
    });
    auto& tw = w.tw();
    learn->update(tw.app(), [](control::ControlLearn& l, control::ControlLearn::Cx& cx) { l.toggle(cx); });
    // The boxes were built before learn mode was toggled, so a new frame is drawn before the mouse
    // moves.
    tw.window().request_frame();
    tw.run_until_idle();
    // The path comes back to "play" to show that a target offered once is offered again on a later
    // visit.
    const char* path[] = {"play", "stop", "play"};
    for (const char* id : path) {
        tw.mouse_move(tw.centre(id));
        tw.run_until_idle();
        // The string_view compares characters; comparing the two const char pointers would compare
        // addresses.
        const auto expected = target(std::string_view(id) == "play" ? control::SurfaceCommand::Play
                                                                    : control::SurfaceCommand::Stop);
        // This is read before the settle below, while the move's offer still stands.
        EXPECT_EQ(learn->read(tw.app()).hovered(), std::optional(expected)) << id;
        // The end of the pointer event, as the window's learn wiring ends it.
        learn->update(tw.app(),
                      [](control::ControlLearn& l, control::ControlLearn::Cx& cx) { l.settle(cx); });
    }
}

}  // namespace
}  // namespace velmora::ui
