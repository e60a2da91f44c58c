// The preview window on GTK, on a virtual X display the test starts: it opens black, shows a
// presented pattern (read back from the screen) and reports the desktop's close request.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/support/video/preview_window_surface.hpp"

// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrel::support::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenW = 320, kScreenH = 240;

struct Counts {
    std::size_t black = 0, red = 0, blue = 0;
};

Counts screen_counts(Display* x) {
    Counts c;
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (image == nullptr) return c;
    for (int yy = 0; yy < kScreenH; ++yy)
        for (int xx = 0; xx < kScreenW; ++xx) {
            const unsigned long p = XGetPixel(image, xx, yy) & 0xffffff;
            if (p == 0) ++c.black;
            if (p == 0xff0000) ++c.red;
            if (p == 0x0000ff) ++c.blue;
        }
    XDestroyImage(image);
    return c;
}

Window find_named(Display* x, Window w, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(x, w, &title) && title) {
        const bool match = name == title;
        XFree(title);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(x, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) found = find_named(x, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

class PreviewWindowXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int n = 140;
        for (; n < 240; ++n)
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                break;
        const std::string display = ":" + std::to_string(n);
        xvfb_ = fork();
        if (xvfb_ == 0) {
            const std::string screen = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-wr", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
            int status = 0;
            if (waitpid(xvfb_, &status, WNOHANG) == xvfb_) {
                xvfb_ = -1;
                skip_ = "Xvfb could not be started (package xvfb)";
                return;
            }
            if (std::chrono::steady_clock::now() > until) {
                skip_ = "Xvfb did not open display " + display + " within 10 s";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GSK_RENDERER", "cairo", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    static void TearDownTestSuite() {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            int status = 0;
            waitpid(xvfb_, &status, 0);
        }
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static inline pid_t xvfb_ = -1;
    static inline std::string skip_;
};

// Polls the window until `done` holds or five seconds pass.
bool poll_until(PreviewWindowSurface& surface, const std::function<bool(const InputEvent&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        if (done(surface.get_input_event())) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(PreviewWindowXvfb, OpensBlackShowsAPresentedPatternAndReportsACloseRequest) {
    constexpr std::uint32_t w = 64, h = 48;
    auto surface = PreviewWindowSurface::create("Kestrel", w, h);
    ASSERT_TRUE(surface) << surface.error().message();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);

    EXPECT_TRUE(poll_until(**surface, [&](const InputEvent&) { return screen_counts(x).black >= w * h; }))
        << "black pixels on screen: " << screen_counts(x).black;

    std::vector<std::uint32_t> pattern(w * h);
    for (std::uint32_t yy = 0; yy < h; ++yy)
        for (std::uint32_t xx = 0; xx < w; ++xx)
            pattern[yy * w + xx] = xx < w / 2 ? 0x00ff0000u : 0x000000ffu;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pattern.data());
    ASSERT_TRUE((*surface)->present(std::span<const std::uint8_t>(bytes, pattern.size() * 4), w, h));
    EXPECT_TRUE(poll_until(**surface,
                           [&](const InputEvent&) {
                               const Counts c = screen_counts(x);
                               return c.red >= w * h / 2 && c.blue >= w * h / 2;
                           }))
        << "red " << screen_counts(x).red << ", blue " << screen_counts(x).blue;

    const Window window = find_named(x, DefaultRootWindow(x), "Kestrel");
    ASSERT_NE(window, 0u);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &close);
    XFlush(x);
    EXPECT_TRUE(poll_until(**surface, [](const InputEvent& e) { return e.close_requested; }));
    XCloseDisplay(x);
}

}  // namespace
}  // namespace kestrel::support::video
