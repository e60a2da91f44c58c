// The desktop of display tests (test-only): a virtual X display of the test's own, with this
// process and every program it starts pointed at it under a temporary HOME and
// XDG_RUNTIME_DIR; and, for tests that drive windows in this process, an App with the GTK
// backend and its window list on that display.
//
//   VirtualDesktop::start   the display and the environment; the reason to skip when Xvfb cannot
//                           run. The temporary folder goes with the fixture, the display too.
//   Desktop::start          the same plus the App, GtkBackend and Windows; also the reason to skip
//                           when GTK cannot open the display. Without a display of its own it uses
//                           the one DISPLAY names (a child process of a display test).
//   Desktop::pump_until     runs the main loop until `done` holds; false when the time ran out
//   Desktop::run            a program run to its end while the main loop keeps going; its exit
//                           status, -1 when it could not start, ended on a signal or took 20 s
//   have_xdotool            whether the input-faking program is installed
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/system_fixtures/xvfb.hpp"

namespace velmora::gui {
class App;
class Windows;
}  // namespace velmora::gui

namespace velmora::gui::gtk {
class GtkBackend;
}

namespace velmora::gui::gtk::testing {

struct DesktopOptions {
    velmora::testing::XvfbOptions display;
    // HOME and XDG_RUNTIME_DIR; none: a fresh temporary folder, removed with the fixture.
    std::optional<std::filesystem::path> home;
};

class VirtualDesktop {
public:
    static std::expected<std::unique_ptr<VirtualDesktop>, std::string> start(
        const DesktopOptions& options = {});
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    // ":N"
    const std::string& display() const { return xvfb_->display(); }
    const std::filesystem::path& home() const { return home_; }

private:
    VirtualDesktop() = default;
    std::unique_ptr<velmora::testing::XvfbDisplay> xvfb_;
    std::filesystem::path home_;
    bool own_home_ = false;
};

// Points this process's GTK at the display DISPLAY names (use_gtk_on_x11) with GTK's simple
// input method.
void use_display_for_gtk();

class Desktop {
public:
    // `own_display` false: the display DISPLAY already names.
    static std::expected<std::unique_ptr<Desktop>, std::string> start(std::string application_id,
                                                                      bool own_display = true,
                                                                      const DesktopOptions& options = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    App& app() { return *app_; }
    GtkBackend& backend() { return *backend_; }
    Windows& windows() { return *windows_; }

    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void pump_for(std::chrono::milliseconds time);
    int run(const std::vector<std::string>& argv);

private:
    Desktop();
    std::unique_ptr<VirtualDesktop> display_;
    std::unique_ptr<App> app_;
    std::unique_ptr<GtkBackend> backend_;
    std::unique_ptr<Windows> windows_;
};

bool have_xdotool();

}  // namespace velmora::gui::gtk::testing
