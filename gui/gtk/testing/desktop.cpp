/*
 * Brings up what a windowed test needs and takes it down again: an X server with a process
 * environment pointed at it, then, for in-process tests, the App, the backend and the window list.
 * The environment has to be set before GtkBackend::create runs, because GTK reads it when it opens
 * the display. A failing step returns its message, and the half-built fixture cleans up through
 * its destructor. Tests then drive the main loop by polling on their own thread.
 */
#include "gui/gtk/testing/desktop.hpp"

#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/system_fixtures/programs.hpp"
#include "gui/core/app.hpp"
#include "gui/core/window.hpp"
#include "gui/gtk/gtk_backend.hpp"
#include "gui/render/pango_text_system.hpp"

namespace velmora::gui::gtk::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::expected<std::unique_ptr<VirtualDesktop>, std::string> VirtualDesktop::start(
    const DesktopOptions& options) {
    auto xvfb = velmora::testing::XvfbDisplay::start(options.display);
    if (!xvfb) return std::unexpected(xvfb.error());
    std::unique_ptr<VirtualDesktop> desktop(new VirtualDesktop());
    desktop->xvfb_ = std::move(*xvfb);
    if (options.home) {
        desktop->home_ = *options.home;
    } else {
        // The process id keeps test processes that run at the same time in separate folders. A
        // folder left by an earlier process with the same id is emptied first.
        desktop->home_ = fs::temp_directory_path() / ("velmora-desktop-" + std::to_string(getpid()));
        desktop->own_home_ = true;
        std::error_code ignored;
        fs::remove_all(desktop->home_, ignored);
    }
    fs::create_directories(desktop->home_);
    // The runtime folder is the user's alone, as a login session's is.
    fs::permissions(desktop->home_, fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", desktop->home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", desktop->home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop->home_ / ".config").c_str(), 1);
    // Nothing of the user's own folders: every per-user file goes under the temporary home.
    for (const char* variable : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) unsetenv(variable);
    setenv("DISPLAY", desktop->xvfb_->display().c_str(), 1);
    use_display_for_gtk();
    return desktop;
}

VirtualDesktop::~VirtualDesktop() {
    // The display ends before its home is deleted. Left to member destruction, it would outlive
    // the folder that XDG_RUNTIME_DIR names.
    xvfb_.reset();
    // A home passed in by the caller stays on disk.
    if (own_home_) {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
}

void use_display_for_gtk() {
    velmora::testing::use_gtk_on_x11();
    // Typed text composes in GTK's own input method, whatever the machine's is.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
}

Desktop::Desktop() = default;

std::expected<std::unique_ptr<Desktop>, std::string> Desktop::start(std::string application_id,
                                                                    bool own_display,
                                                                    const DesktopOptions& options) {
    std::unique_ptr<Desktop> d(new Desktop());
    if (own_display) {
        auto display = VirtualDesktop::start(options);
        if (!display) return std::unexpected(display.error());
        d->display_ = std::move(*display);
    } else {
        use_display_for_gtk();
    }
    d->app_ = std::make_unique<App>();
    auto backend = GtkBackend::create(*d->app_, std::move(application_id));
    if (!backend) return std::unexpected(backend.error().display());
    d->backend_ = std::move(*backend);
    d->windows_ = std::make_unique<Windows>(*d->app_, *d->backend_, d->backend_->text_system());
    d->backend_->attach(*d->windows_);
    return d;
}

Desktop::~Desktop() {
    // Reverse of the order in start: the windows hold on to the backend and the App, and GTK's
    // connection needs the display until last. After a failed start some of these are null, and
    // reset does nothing.
    windows_.reset();
    backend_.reset();
    app_.reset();
    display_.reset();
}

bool Desktop::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        // A blocking pass could sleep beyond the deadline, so the loop polls and rests 2 ms only
        // when nothing was dispatched.
        if (!backend_->iterate(false)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

void Desktop::pump_for(std::chrono::milliseconds time) {
    // The condition never holds, so only the deadline ends the loop.
    pump_until([] { return false; }, time);
}

int Desktop::run(const std::vector<std::string>& argv) {
    const pid_t pid = velmora::testing::spawn_program(argv, {.stdout_path = "", .keep_stderr = true});
    if (pid <= 0) return -1;
    int status = 0;
    // WNOHANG gives 0 while the child runs, which keeps the loop turning for it. The call that
    // returns pid also reaps the child and fills status, and pump_until does not ask again after
    // that.
    if (!pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s)) {
        velmora::testing::stop_program(pid, SIGKILL);
        return -1;
    }
    // A program calling exit(3) gives 3; one ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_xdotool() { return velmora::testing::find_on_path("xdotool").has_value(); }

}  // namespace velmora::gui::gtk::testing
