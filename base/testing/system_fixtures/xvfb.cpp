#include "base/testing/system_fixtures/xvfb.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include "base/testing/system_fixtures/programs.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::expected<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start(const XvfbOptions& options) {
    if (!find_on_path("Xvfb")) return std::unexpected("Xvfb is needed for these tests (package xvfb)");
    int n = options.first_display;
    for (; n < options.first_display + 100; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            break;
    std::unique_ptr<XvfbDisplay> x(new XvfbDisplay());
    x->display_ = ":" + std::to_string(n);
    std::vector<std::string> argv{
        "Xvfb", x->display_, "-screen", "0",
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24"};
    argv.insert(argv.end(), options.extra_arguments.begin(), options.extra_arguments.end());
    argv.insert(argv.end(), {"-nolisten", "tcp"});
    x->pid_ = spawn_program(argv);
    if (x->pid_ <= 0) return std::unexpected("Xvfb could not be started");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        int status = 0;
        if (waitpid(x->pid_, &status, WNOHANG) == x->pid_) {
            x->pid_ = -1;
            return std::unexpected("Xvfb exited at start on display " + x->display_);
        }
        if (std::chrono::steady_clock::now() > until)
            return std::unexpected("Xvfb did not open display " + x->display_ + " within 10 s");
        std::this_thread::sleep_for(20ms);
    }
    return x;
}

XvfbDisplay::~XvfbDisplay() { stop_program(pid_); }

void XvfbDisplay::use_for_gtk() const {
    setenv("DISPLAY", display_.c_str(), 1);
    use_gtk_on_x11();
}

void use_gtk_on_x11() {
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace velmora::testing
