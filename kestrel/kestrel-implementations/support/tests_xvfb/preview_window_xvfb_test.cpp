// The preview window on GTK, on a virtual X display the test starts: it opens black, shows a
// presented pattern (read back from the screen) and reports the desktop's close request.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/system_fixtures/xvfb.hpp"
#include "kestrel/kestrel-implementations/support/video/preview_window_surface.hpp"

// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrel::support::video {
namespace {

using namespace std::chrono_literals;

// Size of the virtual screen and of the area read back. The two must agree: XGetImage fails with a
// BadMatch error if the rectangle reaches outside the root window.
constexpr int kScreenW = 320, kScreenH = 240;

// Numbers of screen pixels that are exactly black, pure red or pure blue; other colours are not
// counted.
struct Counts {
    std::size_t black = 0, red = 0, blue = 0;
};

// Takes one snapshot of the whole root window. If no image comes back the counts stay zero, which
// a polling caller reads as "not there yet" and tries again.
Counts screen_counts(Display* x) {
    Counts c;
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (image == nullptr) return c;
    for (int yy = 0; yy < kScreenH; ++yy)
        for (int xx = 0; xx < kScreenW; ++xx) {
            // Drops the byte above the 24 colour bits, whose content is not colour: 0xffff0000
            // becomes 0xff0000 and counts as red.
            const unsigned long p = XGetPixel(image, xx, yy) & 0xffffff;
            if (p == 0) ++c.black;
            if (p == 0xff0000) ++c.red;
            if (p == 0x0000ff) ++c.blue;
        }
    XDestroyImage(image);
    return c;
}

// Searches w and then its descendants depth first for a window whose title equals name, and
// returns 0 when there is none. The match may lie below the root's direct children.
Window find_named(Display* x, Window w, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(x, w, &title) && title) {
        // Compared before the XFree, as Xlib owns the title's memory until then.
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
        // "-wr" makes the root window white. On a black root the wait for black pixels would
        // succeed before the preview window had opened.
        auto started = velmora::testing::XvfbDisplay::start({.first_display = 140,
                                                             .width = std::uint32_t{kScreenW},
                                                             .height = std::uint32_t{kScreenH},
                                                             .extra_arguments = {"-wr"}});
        if (!started) {
            skip_ = started.error();
            return;
        }
        xvfb_ = std::move(*started);
        xvfb_->use_for_gtk();
    }
    static void TearDownTestSuite() { xvfb_.reset(); }
    void SetUp() override {
        if (!xvfb_) GTEST_SKIP() << skip_;
    }

    static inline std::unique_ptr<velmora::testing::XvfbDisplay> xvfb_;
    static inline std::string skip_;
};

// Polls the window until `done` holds or five seconds pass.
bool poll_until(PreviewWindowSurface& surface, const std::function<bool(const InputEvent&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        // The event is fetched on each round even when the predicate ignores it, so the surface
        // keeps being polled while the test watches the screen.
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

    // The window covers 64 * 48 = 3072 pixels, and on the white root that many black ones mean it
    // is fully shown.
    EXPECT_TRUE(poll_until(**surface, [&](const InputEvent&) { return screen_counts(x).black >= w * h; }))
        << "black pixels on screen: " << screen_counts(x).black;

    // Left half red, right half blue, as 0x00RRGGBB words: 32 * 48 = 1536 pixels of each colour,
    // the bounds checked below.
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
    // The message a window manager sends when the user closes a window: WM_PROTOCOLS carrying
    // WM_DELETE_WINDOW, in 32-bit format. It asks the program to close and does not destroy the
    // window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, here the surface's own connection. Xlib buffers requests, so without the flush the
    // message could sit unsent while the poll below runs out.
    XSendEvent(x, window, False, NoEventMask, &close);
    XFlush(x);
    EXPECT_TRUE(poll_until(**surface, [](const InputEvent& e) { return e.close_requested; }));
    XCloseDisplay(x);
}

}  // namespace
}  // namespace kestrel::support::video
