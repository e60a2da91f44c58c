// The keyboard window opened from project windows, and its golden image.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/keyboard_view/keyboard_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/core/keystroke.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/live/live_input.hpp"
#include "model/testing/fake_event_input.hpp"

namespace velmora::ui {
namespace {

// Opens the keyboard window through the same action a project window dispatches, checks which
// project's live input it plays, and compares a drawing of the view with a stored image. This
// helper finds the window by its root view type and returns that view's live input, or nullopt
// when no such window is open, so the tests can compare entity ids. After dispatching inside a
// window's update, the window tests settle the harness before they look at the windows again. The
// golden test builds the view on its own, without a workspace.
std::optional<gui::Entity<live::LiveInput>> keyboard_input(gui::Windows& windows, gui::App& app) {
    std::optional<gui::Entity<live::LiveInput>> input;
    if (const auto open = windows.find<KeyboardView>())
        (void)open->update(
            [&](gui::Window& w) { input = w.root().downcast<KeyboardView>()->read(app).live_input; });
    return input;
}

TEST(KeyboardWindow, ShowFromASecondProjectRaisesTheOneWindow) {
    testing::WorkspaceHarness h;
    gui::Windows& windows = h.tw().windows();
    EXPECT_EQ(h.route(actions::ShowKeyboardWindow::boxed()), gui::Dispatched::Taken);
    ASSERT_EQ(windows.windows().size(), 2u);
    const gui::WindowHandle keyboard = *windows.find<KeyboardView>();
    EXPECT_EQ(keyboard_input(windows, h.app())->entity_id(), h.w().live_input.entity_id());

    const gui::Entity<Workspace> second = h.open_project({});
    const gui::WindowHandle project = windows.windows().back();
    // The new project's window has to be active here, or finding the keyboard window active later
    // would not show that it was raised.
    ASSERT_EQ(windows.active()->id(), project.id());
    (void)project.update([](gui::Window& w) {
        w.draw();
        (void)w.dispatch_action(actions::ShowKeyboardWindow::boxed());
    });
    h.settle();
    // Two project windows and one keyboard window; opening a second keyboard window would make
    // four.
    EXPECT_EQ(windows.windows().size(), 3u);
    EXPECT_EQ(windows.active()->id(), keyboard.id());
    // Still the first project's live input.
    EXPECT_EQ(keyboard_input(windows, h.app())->entity_id(), h.w().live_input.entity_id());
    // Guards the check above: if both projects shared one live input, equal ids would not show
    // which project the window had kept.
    EXPECT_NE(second.read(h.app()).live_input.entity_id(), h.w().live_input.entity_id());
}

TEST(KeyboardWindow, KeepsPlayingItsLiveInputAfterTheOpeningProjectWindowCloses) {
    testing::WorkspaceHarness h;
    gui::Windows& windows = h.tw().windows();
    const gui::Entity<Workspace> second = h.open_project({});
    const gui::WindowHandle project = windows.windows().back();
    (void)project.update([](gui::Window& w) {
        w.draw();
        (void)w.dispatch_action(actions::ShowKeyboardWindow::boxed());
    });
    h.settle();
    const gui::WindowHandle keyboard = *windows.find<KeyboardView>();
    // Taken while the project is still open, because the held notes are read through it after that
    // window has closed.
    const gui::Entity<live::LiveInput> live = second.read(h.app()).live_input;
    EXPECT_EQ(keyboard_input(windows, h.app())->entity_id(), live.entity_id());

    windows.close(project.id());
    h.settle();
    // Passes whether the closed window has left the list or is still listed but marked closed.
    ASSERT_FALSE(windows.get(project.id()) != nullptr && !windows.get(project.id())->is_closed());
    // Sends the key to the keyboard window itself, whichever window is active, and settles so the
    // live input can be read straight afterwards.
    const auto key = [&](bool down) {
        (void)keyboard.update([&](gui::Window& w) {
            w.draw();
            const gui::Keystroke a = *gui::parse_keystroke("a");
            if (down)
                w.key_down({a, false, {}});
            else
                w.key_up({a});
        });
        h.settle();
    };
    key(true);
    const auto held = live.read(h.app()).held();
    ASSERT_EQ(held.size(), 1u);
    // The map's key begins with the source's id, so this shows that the note came from the
    // computer keys.
    EXPECT_EQ(held.begin()->first.first, live::kComputerKeyboardId);
    EXPECT_EQ(held.begin()->second.pitch, (Pitch{60, 0}));
    key(false);
    EXPECT_TRUE(live.read(h.app()).held().empty());
}

TEST(KeyboardWindowGolden, TwoNotesHeldFromTwoSources) {
    // Glyphs differ between font sets, so without the pinned fonts the image could not match; the
    // skip message gives the library versions.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    auto input = std::make_shared<live::FakeEventInput>();
    input->set_sources({{"Pad", 7, false}});
    std::optional<gui::Entity<live::LiveInput>> live;
    gui::testing::TestWindow tw(
        [&](gui::Window& window, gui::App& app) -> gui::AnyView {
            app.set_global<Theme>(Theme::dark());
            // Created inside the root builder because it needs the app, and before the view that
            // is built from it. The optional outside lets the test play notes later.
            live = live::LiveInput::create(input, app);
            return app.make<KeyboardView>(
                [&](KeyboardView::Cx& cx) { return KeyboardView::create(*live, window, cx); });
        },
        keyboard_view::kWindowSize, gui::render::testing::golden_text());
    live->update(tw.app(), [](live::LiveInput& l, live::LiveInput::Cx& cx) {
        // The closing 7 is the number the Pad source was listed with, so this note belongs to the
        // pad.
        l.receive(live::LiveEvent{live::LiveNoteOn{VoiceId{0}, Level{40000}, 1, Pitch{55, 0}, 7}}, cx);
        (void)l.set_keyboard_note(live::PhysicalKey{4}, true, cx);  // E4 from the computer keys
    });
    tw.run_until_idle();
    gui::render::testing::expect_golden(tw, "goldens/keyboard_window@1x.png");
}

}  // namespace
}  // namespace velmora::ui
