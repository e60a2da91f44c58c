#include "base/testing/system_fixtures/xvfb.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/system_fixtures/programs.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What Xvfb said on its display descriptor: the display number once it serves it, or nothing
// when it exited first (the number was taken) or `until` passed.
enum class Answer { Ready, Exited, Late };

Answer await_display(int fd, pid_t pid, std::chrono::steady_clock::time_point until) {
    std::string said;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Answer::Late;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR) return Answer::Exited;
        if (ready <= 0) continue;
        char buffer[16];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            return Answer::Exited;
        }
        said.append(buffer, static_cast<std::size_t>(got));
        if (said.find('\n') != std::string::npos) return Answer::Ready;
    }
}

}  // namespace

// Xvfb writes its display number to -displayfd once it serves that display, and exits when
// another server holds the number: two test programs that pick the same free number at once
// cannot both take it, and the one that loses moves on to the next.
std::expected<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start(const XvfbOptions& options) {
    if (!find_on_path("Xvfb")) return std::unexpected("Xvfb is needed for these tests (package xvfb)");
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (int n = options.first_display; n < options.first_display + 100; ++n) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        int fds[2];
        if (pipe(fds) != 0) return std::unexpected("Xvfb could not be started: no pipe");
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> argv{
            "Xvfb",
            ":" + std::to_string(n),
            "-displayfd",
            std::to_string(fds[1]),
            "-screen",
            "0",
            std::to_string(options.width) + "x" + std::to_string(options.height) + "x24"};
        argv.insert(argv.end(), options.extra_arguments.begin(), options.extra_arguments.end());
        argv.insert(argv.end(), {"-nolisten", "tcp"});
        const pid_t pid = spawn_program(argv);
        close(fds[1]);
        if (pid <= 0) {
            close(fds[0]);
            return std::unexpected("Xvfb could not be started");
        }
        const Answer answer = await_display(fds[0], pid, until);
        close(fds[0]);
        if (answer == Answer::Ready) {
            std::unique_ptr<XvfbDisplay> x(new XvfbDisplay());
            x->display_ = ":" + std::to_string(n);
            x->pid_ = pid;
            return x;
        }
        if (answer == Answer::Late) {
            stop_program(pid);
            return std::unexpected("Xvfb did not open display :" + std::to_string(n) + " within 10 s");
        }
    }
    return std::unexpected("Xvfb found no free display from :" + std::to_string(options.first_display));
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
