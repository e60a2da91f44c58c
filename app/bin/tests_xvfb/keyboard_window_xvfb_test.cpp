// The keyboard window on the GTK backend on a virtual X display of the test's own: opened by
// keyboard_view::show with its title and size, and a real "a" held and let go through xdotool
// holding and releasing key 60 in its live input.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/keyboard_view/keyboard_view.hpp"
#include "gui/core/app.hpp"
#include "gui/core/window.hpp"
#include "gui/gtk/testing/desktop.hpp"
#include "model/live/live_input.hpp"
#include "model/testing/fake_event_input.hpp"

namespace velmora {
namespace {

using gui::gtk::testing::Desktop;

TEST(KeyboardWindowXvfb, OpensThroughShowAndPlaysTheComputerKeys) {
    if (!gui::gtk::testing::have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    auto started = Desktop::start("org.velmora.KeyboardXvfb");
    if (!started) GTEST_SKIP() << started.error();
    Desktop& desktop = **started;
    gui::App& app = desktop.app();
    app.set_global<Theme>(Theme::dark());
    const auto live = live::LiveInput::create(std::make_shared<live::FakeEventInput>(), app);

    ui::keyboard_view::show(live, desktop.windows());
    const auto window = desktop.windows().find<ui::KeyboardView>();
    ASSERT_TRUE(window.has_value());
    gui::Size size;
    (void)window->update([&](gui::Window& w) { size = w.viewport(); });
    EXPECT_EQ(size, ui::keyboard_view::kWindowSize);
    const std::string title = "^Velmora \u2014 Keyboard$";
    ASSERT_EQ(desktop.run({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"}),
              0);
    desktop.pump_for(std::chrono::milliseconds(200));

    const auto held = [&] { return live.read(app).held(); };
    ASSERT_EQ(desktop.run({"xdotool", "keydown", "a"}), 0);
    ASSERT_TRUE(desktop.pump_until([&] { return !held().empty(); }));
    const auto notes = held();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.begin()->first.first, live::kComputerKeyboardId);
    EXPECT_EQ(notes.begin()->second.pitch, (Pitch{60, 0}));
    ASSERT_EQ(desktop.run({"xdotool", "keyup", "a"}), 0);
    EXPECT_TRUE(desktop.pump_until([&] { return held().empty(); }));
}

}  // namespace
}  // namespace velmora
