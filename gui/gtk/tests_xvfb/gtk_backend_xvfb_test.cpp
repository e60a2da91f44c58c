// The GTK backend end to end on a virtual X display of its own: what a window shows against
// the headless rendering of the same scene, real input through xdotool (clicks, typing
// through the input method, bindings GTK would take, the wheel), the clipboard across two
// processes, the menu bar, a file picker dismissed with Escape, and the appearance fallback.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/system_fixtures/programs.hpp"
#include "gui/core/app.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/testing/dense_scene.hpp"
#include "gui/core/window.hpp"
#include "gui/gtk/frame_capture.hpp"
#include "gui/gtk/gtk_backend.hpp"
#include "gui/gtk/testing/desktop.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"

namespace velmora::gui::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Declares an action type whose kName is built from the same token as the type, so ActivateTool is
// named "velmora::ActivateTool" and the two cannot drift apart. The body ends without a semicolon;
// the line that uses the macro supplies it.
#define VELMORA_XVFB_ACTION(Type)                                    \
    struct Type final : UnitAction<Type> {                           \
        static constexpr std::string_view kName = "velmora::" #Type; \
    }
VELMORA_XVFB_ACTION(ActivateTool);
VELMORA_XVFB_ACTION(ShowEditView);
VELMORA_XVFB_ACTION(ShowChain);
VELMORA_XVFB_ACTION(OpenContextMenu);
VELMORA_XVFB_ACTION(FocusNext);
VELMORA_XVFB_ACTION(ImportEvents);
VELMORA_XVFB_ACTION(Undo);
VELMORA_XVFB_ACTION(RevealInFiles);
#undef VELMORA_XVFB_ACTION

// The child process that owns the clipboard in the two-process case.
constexpr const char* kWriterEnv = "VELMORA_XVFB_CLIPBOARD_WRITER";
// The child process that presents frames with frame capture on.
constexpr const char* kFrameWriterEnv = "VELMORA_XVFB_FRAME_WRITER";

// Only the presence of a variable counts, not its value. The answer follows the environment at the
// moment of the call, so it also turns true in the parent while a test has one of the variables
// set for a child it is starting.
bool in_child() { return std::getenv(kWriterEnv) != nullptr || std::getenv(kFrameWriterEnv) != nullptr; }

// This test program's own path, for the tests that run part of it in a child process.
std::string self_path() {
    // readlink adds no terminating zero, so the string is built from the returned length. A failed
    // or empty read gives an empty path, which callers have to check for themselves.
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The shared display, App, backend and windows of every test here.
struct Shared {
    // Null until start_desktop succeeds and null again after stop_desktop.
    std::unique_ptr<testing::Desktop> desktop;
    // Why the desktop could not start; empty when no start has failed. It is never cleared, so one
    // failed start makes the later calls of start_desktop return at once and the fixture's tests
    // skip with this text.
    std::string skip;
};

// The local static is built on the first call, so the suites in one process work on the same
// object whichever of them runs first.
Shared& shared() {
    static Shared s;
    return s;
}

// Dereferences without a check: valid only after a successful start_desktop and before
// stop_desktop. The fixtures' SetUp keeps test bodies from running outside that span.
testing::Desktop& desktop() { return *shared().desktop; }

// Does nothing if a desktop is already running or an earlier start failed. After stop_desktop it
// can start a new one, because that resets the desktop and leaves the skip text empty.
void start_desktop() {
    Shared& s = shared();
    if (s.desktop || !s.skip.empty()) return;
    register_actions<ActivateTool, ShowEditView, ShowChain, OpenContextMenu, FocusNext, ImportEvents, Undo,
                     RevealInFiles>();
    // A child process runs on the display of the test that started it.
    const bool child = in_child();
    // The parent is still running while its child does, so the two pass different ids. The second
    // argument is true only in the process that is not a child, the one that brings up a display
    // instead of joining one.
    auto started = testing::Desktop::start(child ? "org.velmora.XvfbWriter" : "org.velmora.XvfbTest", !child);
    if (!started) {
        s.skip = started.error();
        return;
    }
    // Set only on success, so at most one of desktop and skip is filled in.
    s.desktop = std::move(*started);
}

void stop_desktop() { shared().desktop.reset(); }

// Runs the event loop until the condition holds or the time is up, and tells which it was. Effects
// of real input arrive through that loop, so a test has to wait here before it looks at them.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return desktop().pump_until(done, timeout);
}

void pump_for(std::chrono::milliseconds time) { desktop().pump_for(time); }

int run(const std::vector<std::string>& argv) { return desktop().run(argv); }

using testing::have_xdotool;

// gtest builds the desktop once for the suite, not per test: windows, key bindings and hooks left
// behind by one test are still there for the next. The leading :: is needed because plain testing
// also names this project's own namespaces, as in testing::Desktop.
class GtkXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_desktop(); }
    static void TearDownTestSuite() { stop_desktop(); }
    // A skip in SetUp keeps the test body from running, so bodies can call app(), backend() and
    // windows() without checking that the desktop started.
    void SetUp() override {
        if (in_child()) GTEST_SKIP() << "a child process runs its one test alone";
        if (!shared().skip.empty()) GTEST_SKIP() << shared().skip;
    }
    App& app() { return desktop().app(); }
    GtkBackend& backend() { return desktop().backend(); }
    Windows& windows() { return desktop().windows(); }

    // Opens a window on `build` and waits for its first frame on screen.
    WindowHandle open(const std::string& title, Size size, std::function<AnyElement(Window&)> build) {
        // Adapts a plain function to the view type that open_window wants. The function is copied
        // into the view and called again for later frames, so whatever it captures by reference
        // has to live until the window is closed.
        struct Scene {
            std::function<AnyElement(Window&)> build;
            AnyElement render(Window& w, Context<Scene>&) { return build(w); }
        };
        auto opened = windows().open_window(
            {title, size, true, [build](Window&, App& a) -> AnyView { return a.insert(Scene{build}); }});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a handle.
        EXPECT_TRUE(opened.has_value());
        const WindowHandle h = *opened;
        // A frame counts as shown when the window still exists, has no frame pending, has laid out
        // elements and the backend can take a snapshot of it. Any one alone could hold too early,
        // for instance no pending frame before the first was drawn.
        EXPECT_TRUE(pump_until([&] {
            Window* w = windows().get(h.id());
            return w != nullptr && !w->needs_frame() && !w->frame().elements().empty() &&
                   backend().snapshot(h.id()).has_value();
        })) << "the window showed no frame";
        pump_for(200ms);
        return h;
    }
};

// ---------------------------------------------------------------- drawing

TEST_F(GtkXvfb, WindowShowsWhatTheHeadlessRendererDraws) {
    // The comparison is pixel by pixel, so it means something only when both renderings can use
    // the same pinned fonts.
    if (!render::pinned_fonts_present()) GTEST_SKIP() << "the DejaVu fonts are not installed";
    const WindowHandle h = open("scene", gui::testing::kDenseSceneViewport,
                                [](Window&) -> AnyElement { return gui::testing::dense_scene(); });
    const auto shown = backend().snapshot(h.id());
    ASSERT_TRUE(shown.has_value()) << shown.error().display();
    // The reference is rendered at scale 1, so the snapshot must have exactly the viewport's size;
    // a display scale of 2 would give 2880 × 1800 and stop the test here.
    ASSERT_EQ(shown->width, 1440);
    ASSERT_EQ(shown->height, 900);

    // The same scene drawn without a display.
    Frame frame(backend().text_system(), gui::testing::kDenseSceneViewport);
    // Uses the backend's own text system, so shaping and font choice are shared and a difference
    // points at painting or presentation.
    frame.draw(gui::testing::dense_scene());
    const render::CairoPainter painter(backend().text_system(), nullptr);
    const render::Image expected =
        render::render_image(painter, frame.display_list(), gui::testing::kDenseSceneViewport, 1);
    const fs::path dir = fs::temp_directory_path() / "velmora-gtk-xvfb";
    fs::create_directories(dir);
    // compare_png takes its reference as a file, so the expected image goes to disk first. The
    // same directory is passed as out_dir below.
    ASSERT_TRUE(render::write_png(expected, dir / "dense_scene.headless.png"));
    // Leaves room for small differences: 200 pixels out of 1440 × 900 = 1,296,000 is about 0.015
    // %.
    const auto result = render::compare_png(*shown, dir / "dense_scene.headless.png",
                                            {.tolerance = 2, .max_differing = 200, .out_dir = dir});
    EXPECT_TRUE(result.ok) << result.message;
    windows().close(h.id());
}

// ---------------------------------------------------------------- input

// A one-line field in UTF-16 units.
class Field final : public InputHandler {
public:
    // Held as UTF-8, while the handler's ranges count UTF-16 units, so ranges must be converted
    // before they index this string. "abé" is four bytes but three units.
    std::string text;
    // An empty range at the end of the text: the caret never moves, and there is never a
    // selection. For "abé" this is {3, 3}.
    std::optional<Utf16Range> selected_text_range() override {
        const std::size_t n = utf16_length(text);
        return Utf16Range{n, n};
    }
    std::string text_for_range(Utf16Range range) override {
        const Utf16Range b = utf16_to_bytes(text, range);
        return text.substr(b.start, b.end - b.start);
    }
    // Without a range the text goes in at the end. With "ab" in the field, a commit of "é" uses
    // the range {2, 2}, which is bytes 2 to 2, so nothing is removed and the result is "abé".
    void replace_text_in_range(std::optional<Utf16Range> range, const std::string& with) override {
        const std::size_t n = utf16_length(text);
        const Utf16Range b = utf16_to_bytes(text, range.value_or(Utf16Range{n, n}));
        text.replace(b.start, b.end - b.start, with);
    }
    // Any range is answered with the box of the whole element; the field does not measure single
    // characters.
    std::optional<Bounds> bounds_for_range(Utf16Range, Bounds element) override { return element; }
};

// Absolute placement makes the click points simple arithmetic: a box at 20, 20 of 100 × 40 has its
// centre at 70, 40, whatever else is in the window.
Div placed(const char* id, float x, float y, float w, float h) {
    Div d;
    d.id = ElementId(id);
    d.style.position = Position::Absolute;
    d.style.inset.left = px(x);
    d.style.inset.top = px(y);
    d.style.size = {px(w), px(h)};
    d.style.background = Rgba{0.3f, 0.3f, 0.3f, 1};
    return d;
}

// A window's whole area in one colour.
AnyElement plain(Window&) {
    Div d;
    d.id = ElementId("root");
    d.style.size = {Length::full(), Length::full()};
    d.style.background = Rgba{0.2f, 0.2f, 0.25f, 1};
    return d;
}

// The key must be one that KeyBinding::make accepts, since the result is dereferenced directly.
// Bindings are installed one at a time and add up: the input test calls this five times and
// expects all five to work.
void bind(App& app, std::string_view key, BoxedAction action) {
    std::vector<KeyBinding> bindings;
    bindings.push_back(*KeyBinding::make(key, std::move(action), nullptr));
    app.keymap().install(std::move(bindings));
}

TEST_F(GtkXvfb, ClicksTypingBindingsAndTheWheelArriveAsStated) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps adds it)";
    std::vector<std::string> log;
    std::vector<ScrollDelta> wheel;
    auto field = std::make_shared<Field>();
    FocusHandle field_focus;
    const WindowHandle h = open("input", {640, 400}, [&](Window&) -> AnyElement {
        Div root;
        root.id = ElementId("root");
        root.style.size = {Length::full(), Length::full()};
        root.style.background = Rgba{0.1f, 0.1f, 0.1f, 1};
        // Listening on the root in the bubble phase catches the wheel over the bare background as
        // well as over the children.
        listeners(root).scroll_wheel.push_back(
            {Phase::Bubble, std::nullopt,
             [&](const ScrollWheelEvent& e, EventContext&) { wheel.push_back(e.delta); }});
        Div key = placed("key", 20, 20, 100, 40);
        // The click does not write to the log itself. It dispatches an action, so the log entry
        // proves the whole path from the X button event through the element to the app's action
        // handler.
        listeners(key).on_click(
            [](const ClickEvent&, EventContext& cx) { cx.dispatch_action(ActivateTool::boxed()); });
        Div f = placed("field", 20, 100, 300, 30);
        // Typed text reaches the Field through this focus handle. The mouse-down listener below is
        // what gives it the focus, so the test has to click the field before it types.
        listeners(f).focus = field_focus;
        listeners(f).input = field;
        listeners(f).on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext& cx) {
            cx.window().focus(field_focus);
        });
        root.child(std::move(key)).child(std::move(f));
        return root;
    });
    // Returns a generic handler, so one helper serves every action type. The name is kept as a
    // pointer, which is enough because the callers pass string literals.
    const auto record = [&](const char* name) {
        return [&log, name](const auto&, ActionEvent&) { log.emplace_back(name); };
    };
    app().on_action<ActivateTool>(record("ActivateTool"));
    app().on_action<ShowEditView>(record("ShowEditView"));
    app().on_action<ShowChain>(record("ShowChain"));
    app().on_action<OpenContextMenu>(record("OpenContextMenu"));
    app().on_action<FocusNext>(record("FocusNext"));
    app().on_action<ImportEvents>(record("ImportEvents"));
    // The bindings are written with the portable modifier names. On this backend cmd is the Ctrl
    // key and ctrl is Ctrl with Alt, as the chords sent below show: ctrl+1 has to give
    // ShowEditView and ctrl+alt+1 ShowChain. GTK has uses of its own for F10 and Tab, so they test
    // that the keymap gets them first.
    bind(app(), "cmd-1", ShowEditView::boxed());
    bind(app(), "ctrl-1", ShowChain::boxed());
    bind(app(), "f10", OpenContextMenu::boxed());
    bind(app(), "tab", FocusNext::boxed());
    bind(app(), "cmd-shift-i", ImportEvents::boxed());

    // Keys sent by xdotool go to the window with the X input focus, so it is set explicitly. The
    // first --sync waits until the window exists, the second until it has the focus.
    ASSERT_EQ(run({"xdotool", "search", "--sync", "--name", "^input$", "windowfocus", "--sync", "%1"}), 0);
    // Where the drawing area sits on the screen: move there and ask the window.
    ASSERT_EQ(run({"xdotool", "search", "--name", "^input$", "mousemove", "--window", "%1", "200", "200"}),
              0);
    Window* w = windows().get(h.id());
    // The pointer position is unset until the window has seen a motion event, so this wait must
    // come before it is read.
    ASSERT_TRUE(pump_until([&] { return w->pointer_position().has_value(); }));
    const Point seen = *w->pointer_position();
    // Turns a point in the drawing area into the window coordinates xdotool expects, correcting
    // for whatever sits above or beside that area. If the move to 200, 200 was seen at 200, 170,
    // the area starts 30 pixels down, and at(70, 40) moves to 70, 40 + 200 - 170 = 70.
    const auto at = [&](float x, float y) {
        return std::vector<std::string>{"xdotool",
                                        "search",
                                        "--name",
                                        "^input$",
                                        "mousemove",
                                        "--window",
                                        "%1",
                                        std::to_string(static_cast<int>(x + 200 - seen.x)),
                                        std::to_string(static_cast<int>(y + 200 - seen.y))};
    };

    // The centre of the "key" box.
    ASSERT_EQ(run(at(70, 40)), 0);
    ASSERT_EQ(run({"xdotool", "click", "1"}), 0);
    EXPECT_TRUE(pump_until([&] { return !log.empty(); })) << "the click dispatched nothing";
    EXPECT_EQ(log, (std::vector<std::string>{"ActivateTool"}));

    // Inside the "field" box, which spans 20 to 320 across and 100 to 130 down.
    ASSERT_EQ(run(at(100, 115)), 0);
    ASSERT_EQ(run({"xdotool", "click", "1"}), 0);
    // Typing must wait for the focus; letters sent earlier would not go to the field.
    ASSERT_TRUE(pump_until([&] { return field_focus.is_focused(*w); }));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "ab"}), 0);
    EXPECT_TRUE(pump_until([&] { return field->text == "ab"; }))
        << "the field holds \"" << field->text << "\"";
    // A dead key and a letter compose in the input method, which commits one character.
    ASSERT_EQ(run({"xdotool", "key", "--delay", "30", "dead_acute", "e"}), 0);
    EXPECT_TRUE(pump_until([&] { return field->text == "abé"; }))
        << "the field holds \"" << field->text << "\"";

    // Takes the focus off the field so the chords are tested as bindings and not as input to a
    // text field. Clearing the log drops the ActivateTool entry of the click.
    w->blur();
    pump_for(100ms);
    log.clear();
    // Sent one at a time with the loop run in between, so the order in the log can be compared
    // with the order here.
    for (const char* chord : {"ctrl+1", "ctrl+alt+1", "F10", "Tab", "ctrl+shift+i"}) {
        ASSERT_EQ(run({"xdotool", "key", chord}), 0);
        pump_for(50ms);
    }
    // Waits for five or more entries, then compares the whole list, so an action that was
    // dispatched twice fails the test.
    EXPECT_TRUE(pump_until([&] { return log.size() >= 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"ShowEditView", "ShowChain", "OpenContextMenu", "FocusNext",
                                             "ImportEvents"}));

    // Button 5 is a wheel notch toward the user: +1 line.
    ASSERT_EQ(run(at(400, 300)), 0);
    ASSERT_EQ(run({"xdotool", "click", "5"}), 0);
    ASSERT_TRUE(pump_until([&] { return !wheel.empty(); }));
    EXPECT_EQ(wheel.front().unit, ScrollDelta::Unit::Lines);
    EXPECT_EQ(wheel.front().delta, (Point{0, 1}));
    windows().close(h.id());
    pump_for(100ms);
}

TEST_F(GtkXvfb, TheDesktopsCloseRequestRunsTheWindowClosedHooks) {
    const WindowHandle h = open("closing", {300, 200}, plain);
    // The hook outlives this test (the tests share one desktop): it holds what it uses.
    const WindowId closing = h.id();
    const auto seen = std::make_shared<std::vector<std::size_t>>();
    windows().on_window_closed([closing, seen](WindowId id, Windows& ws) {
        // The hook also runs for windows that later tests close, so it filters by id. It records
        // how many windows are left at the moment it is called.
        if (id == closing) seen->push_back(ws.windows().size());
    });
    // Counted with the window still open. Expecting before - 1 below pins the order: the window
    // has left the list by the time the hooks run.
    const std::size_t before = windows().windows().size();
    GtkWindow* native = nullptr;
    // The native window is found by its title. A GTK title can be null, and a string_view must not
    // be built from null, hence the empty string in its place.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t != nullptr; t = t->next)
        if (std::string_view(gtk_window_get_title(GTK_WINDOW(t->data))
                                 ? gtk_window_get_title(GTK_WINDOW(t->data))
                                 : "") == "closing")
            native = GTK_WINDOW(t->data);
    // Only the list belongs to the caller; the windows in it do not.
    g_list_free(toplevels);
    ASSERT_NE(native, nullptr);
    gtk_window_close(native);  // what the window manager's close button asks
    EXPECT_TRUE(pump_until([&] { return !seen->empty(); }));
    EXPECT_EQ(*seen, (std::vector<std::size_t>{before - 1}));
    EXPECT_FALSE(h.is_open());
}

// ---------------------------------------------------------------- frame capture

// The whole of a captured frame in one colour.
::testing::AssertionResult all_of(const fs::path& png, std::uint32_t argb) {
    // An unreadable file, a wrong size and a wrong pixel each give their own failure text. The
    // size is fixed at 200 × 100, the size of the window GtkXvfbFrameWriter opens, and the message
    // shows the first pixel that differs.
    const auto image = render::read_png(png);
    if (!image) return ::testing::AssertionFailure() << image.error().display();
    if (image->width != 200 || image->height != 100)
        return ::testing::AssertionFailure() << png << " is " << image->width << " × " << image->height;
    const auto other = std::ranges::find_if(image->pixels, [&](std::uint32_t p) { return p != argb; });
    if (other != image->pixels.end())
        return ::testing::AssertionFailure()
               << png << " holds " << std::hex << *other << " where " << argb << " was drawn";
    return ::testing::AssertionSuccess();
}

TEST_F(GtkXvfb, FrameCaptureWritesEveryPresentedFrameWholeNamedByWindowAndFrame) {
    // The process id keeps runs at the same time apart. The directory is emptied first, since
    // files left by an earlier process with the same id would upset the numbering check.
    const fs::path dir = fs::temp_directory_path() / ("velmora-frames-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The switch is read once per process: a child process presents with it on.
    setenv(std::string(kFrameCaptureVariable).c_str(), dir.c_str(), 1);
    // The child inherits both variables. They are unset as soon as it has ended, because
    // in_child() would otherwise make the remaining tests of this process skip.
    setenv(kFrameWriterEnv, "1", 1);
    const int status = run({self_path(), "--gtest_filter=GtkXvfbFrameWriter.*"});
    unsetenv(kFrameWriterEnv);
    unsetenv(std::string(kFrameCaptureVariable).c_str());
    ASSERT_EQ(status, 0) << "the child process failed";

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified. The six-digit zero padding makes alphabetical order the same
    // as frame order.
    std::ranges::sort(names);
    // A lower bound only: the window may present a scene more than once.
    ASSERT_GE(names.size(), 2u) << "fewer frames than the two scenes";
    // One window, frames counted from 1 without a gap, no temporary file left.
    const std::string window = names.front().substr(0, names.front().find("-frame-"));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], window + "-frame-" + fmt::format("{:06}", i + 1) + ".png");
    // Only the ends are fixed: opaque red first and opaque blue last, as the child draws them.
    EXPECT_TRUE(all_of(dir / names.front(), 0xffff0000u));
    EXPECT_TRUE(all_of(dir / names.back(), 0xff0000ffu));
    fs::remove_all(dir);
}

// Run by the test above in its own process: a red frame, then a blue one.
class GtkXvfbFrameWriter : public GtkXvfb {
protected:
    // Hides the base version, so outside the child this suite does not start a desktop only to
    // skip its test.
    static void SetUpTestSuite() {
        if (std::getenv(kFrameWriterEnv) != nullptr) start_desktop();
    }
    static void TearDownTestSuite() { stop_desktop(); }
    // Replaces the base check, which skips in a child. Here a desktop that cannot start is a
    // failure, so the child exits with an error that the parent sees in its status.
    void SetUp() override {
        if (std::getenv(kFrameWriterEnv) == nullptr)
            GTEST_SKIP() << "run by the frame capture test in a process of its own";
        ASSERT_TRUE(shared().skip.empty()) << shared().skip;
    }
};

TEST_F(GtkXvfbFrameWriter, PresentsTwoScenes) {
    // Shared with the build function, so changing it changes what the next frame draws.
    auto blue = std::make_shared<bool>(false);
    const WindowHandle h = open("frames", {200, 100}, [blue](Window&) -> AnyElement {
        Div d;
        d.id = ElementId("root");
        d.style.size = {Length::full(), Length::full()};
        d.style.background = *blue ? Rgba{0, 0, 1, 1} : Rgba{1, 0, 0, 1};
        return d;
    });
    *blue = true;
    Window* w = windows().get(h.id());
    ASSERT_NE(w, nullptr);
    // The window cannot know that the flag changed, so the second frame has to be asked for.
    w->request_frame();
    EXPECT_TRUE(pump_until([&] { return !w->needs_frame(); }));
    pump_for(200ms);
    windows().close(h.id());
    pump_for(100ms);
}

// ---------------------------------------------------------------- clipboard

TEST_F(GtkXvfb, OwnCopyPastesAtOnceAndAnotherProgramsItemKeepsItsMetadata) {
    const WindowHandle h = open("clipboard", {200, 100}, plain);
    // Read back with no loop run in between: the program's own copy must be available at once,
    // metadata included.
    backend().write_clipboard({"C4 1/4", std::string(R"({"notes":1})")});
    EXPECT_EQ(backend().read_clipboard(), (ClipboardItem{"C4 1/4", std::string(R"({"notes":1})")}));

    // A second process takes the clipboard with an item of its own.
    const std::string path = self_path();
    ASSERT_FALSE(path.empty());
    setenv(kWriterEnv, "1", 1);
    // Started without waiting for its end, unlike the frame writer: under X the owner of the
    // clipboard serves its content on request, so the child has to stay alive while this process
    // runs its loop and reads.
    const pid_t writer = velmora::testing::spawn_program(
        {path, "--gtest_filter=GtkXvfbClipboardWriter.*", "--gtest_also_run_disabled_tests"},
        {.stdout_path = "", .keep_stderr = true});
    unsetenv(kWriterEnv);
    ASSERT_GT(writer, 0);
    // Must match the item HoldsTheClipboard writes. It differs from this test's own copy above, so
    // the earlier item cannot pass for it.
    const ClipboardItem theirs{"D5 1/8", std::string(R"({"notes":2})")};
    // Longer than the usual 5 s, because the child first has to start the program and its own
    // backend.
    EXPECT_TRUE(pump_until([&] { return backend().read_clipboard() == theirs; }, 15s))
        << "read "
        << (backend().read_clipboard() ? backend().read_clipboard()->text : std::string("nothing"));
    kill(writer, SIGTERM);
    // Collects the ended child so that it does not stay behind as a zombie.
    waitpid(writer, nullptr, 0);
    windows().close(h.id());
}

// Run by the test above in its own process: owns the clipboard until it is stopped.
TEST(GtkXvfbClipboardWriter, HoldsTheClipboard) {
    if (std::getenv(kWriterEnv) == nullptr)
        GTEST_SKIP() << "run by the clipboard test in a process of its own";
    start_desktop();
    ASSERT_TRUE(shared().skip.empty()) << shared().skip;
    desktop().backend().write_clipboard({"D5 1/8", std::string(R"({"notes":2})")});
    // Keeps the loop running so that requests for the content are answered. The parent normally
    // ends the process sooner; the 30 s bound it if the parent does not.
    pump_for(30s);
}

// ---------------------------------------------------------------- file drops

// A drag source's content: two local files.
GdkContentProvider* two_files(GtkDragSource*, double, double, gpointer) {
    // Paths only: creating a GFile does no I/O, so the files need not exist. The list takes its
    // own references and the provider its own copy of the list, which is why all three are
    // released here. The returned provider belongs to the drag source.
    GFile* files[] = {g_file_new_for_path("/tmp/kick.wav"), g_file_new_for_path("/tmp/snare.wav")};
    GdkFileList* list = gdk_file_list_new_from_array(files, 2);
    GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    g_object_unref(files[0]);
    g_object_unref(files[1]);
    return provider;
}

// Another window (plain GTK, as another program would be) whose box drags two files, placed
// right of the drop target's window.
GtkWidget* open_drag_source() {
    // The caller has to destroy the returned window with gtk_window_destroy.
    GtkWidget* source = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(source), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(box, 200, 200);
    gtk_window_set_child(GTK_WINDOW(source), box);
    GtkDragSource* drag = gtk_drag_source_new();
    g_signal_connect(drag, "prepare", G_CALLBACK(two_files), nullptr);
    // The widget takes ownership of the controller, so it is not released here.
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(drag));
    gtk_window_present(GTK_WINDOW(source));
    pump_for(300ms);
    // At x = 800 the window is meant to stand clear of the 400 wide drop target, so that moves
    // aimed at one do not land on the other.
    EXPECT_EQ(run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^drag source$", "windowmove",
                   "%1", "800", "100"}),
              0);
    pump_for(300ms);
    return source;
}

// Presses in the drag source's box and moves left until its drag of two files has begun.
void start_file_drag() {
    // Leaves the button pressed on return; the caller must send the mouseup. An ASSERT in here
    // ends only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^drag source$", "mousemove", "--window",
                   "%1", "100", "100"}),
              0);
    ASSERT_EQ(run({"xdotool", "mousedown", "1"}), 0);
    // GTK starts a drag only once the pointer has moved past a threshold with the button down. Six
    // steps of 20 pixels go 120 to the left in separate motion events. The -- keeps xdotool from
    // reading -20 as an option.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "-20", "0"}), 0);
        pump_for(30ms);
    }
}

// The moves carry the keys held over the window: with Ctrl held over the drop target, the
// moves that follow report the platform key.
TEST_F(GtkXvfb, FilesDraggedFromAnotherWindowCarryTheirPathsAndKeysOnEachMoveThenDrop) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps adds it)";
    // The run without Ctrl is the control: it shows that the platform flag comes from the key and
    // is not simply set on later moves.
    for (const bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl);
        std::vector<std::string> log;
        std::vector<bool> command;  // per move
        std::optional<Point> dropped_at;
        const WindowHandle h = open("drop target", {400, 300}, [&](Window&) -> AnyElement {
            Div root;
            root.id = ElementId("root");
            root.style.size = {Length::full(), Length::full()};
            root.style.background = Rgba{0.1f, 0.1f, 0.1f, 1};
            listeners(root).on_drag_move<ExternalPaths>([&](const DragMoveEvent& e, EventContext&) {
                // A payload of another type would be logged as "move 0" and fail the check for
                // "move 2" below.
                const auto* files = e.get<ExternalPaths>();
                log.push_back("move " + std::to_string(files != nullptr ? files->paths.size() : 0));
                command.push_back(e.modifiers.platform);
            });
            listeners(root).on_drop<ExternalPaths>([&](const ExternalPaths& files, Point at, EventContext&) {
                log.push_back("drop " + (files.paths.empty() ? std::string() : files.paths.front()));
                dropped_at = at;
            });
            // Should not happen in this test; a "gone" anywhere in the log breaks one of the
            // comparisons at the end.
            listeners(root).on_drag_cancel<ExternalPaths>([&](EventContext&) { log.push_back("gone"); });
            return root;
        });

        GtkWidget* source = open_drag_source();
        ASSERT_NO_FATAL_FAILURE(start_file_drag());
        // The first move over the target comes before Ctrl is pressed, which is what makes
        // command.front() false in both rounds.
        ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^drop target$", "mousemove",
                       "--window", "%1", "150", "120"}),
                  0);
        pump_for(100ms);
        if (ctrl) {
            ASSERT_EQ(run({"xdotool", "keydown", "ctrl"}), 0);
            pump_for(50ms);
        }
        ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^drop target$", "mousemove",
                       "--window", "%1", "160", "130"}),
                  0);
        pump_for(100ms);
        ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^drop target$", "mousemove",
                       "--window", "%1", "170", "135"}),
                  0);
        pump_for(100ms);
        // The button is released before Ctrl, so the drop happens with the key still held. Ctrl
        // must then be released too, or it would stay down on the shared display for the tests
        // that follow.
        ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
        if (ctrl) {
            ASSERT_EQ(run({"xdotool", "keyup", "ctrl"}), 0);
        }
        EXPECT_TRUE(pump_until([&] { return dropped_at.has_value(); }))
            << "no drop; seen: " << log.size() << " events";
        pump_for(200ms);  // GTK reports the drop target's leave after the drop; it ends nothing
        // At least one move and the drop; the loop then checks everything except the last entry.
        ASSERT_GE(log.size(), 2u);
        for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i], "move 2");
        EXPECT_EQ(log.back(), "drop /tmp/kick.wav");
        ASSERT_FALSE(command.empty());
        EXPECT_FALSE(command.front());  // before Ctrl went down
        EXPECT_EQ(command.back(), ctrl);
        gtk_window_destroy(GTK_WINDOW(source));
        windows().close(h.id());
        pump_for(100ms);
    }
}

// Files dragged over the window and out again, released elsewhere: the drag ends once as it
// leaves, with no drop.
TEST_F(GtkXvfb, FilesDraggedOverTheWindowAndOutAgainEndTheirDragOnceWithoutADrop) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps adds it)";
    std::vector<std::string> log;
    const WindowHandle h = open("drop target", {400, 300}, [&](Window&) -> AnyElement {
        Div root;
        root.id = ElementId("root");
        root.style.size = {Length::full(), Length::full()};
        root.style.background = Rgba{0.1f, 0.1f, 0.1f, 1};
        listeners(root).on_drag_move<ExternalPaths>([&](const DragMoveEvent&, EventContext&) {
            // Runs of moves are folded into one entry, since their number depends on timing. A
            // move after the drag had left would still add a second "move".
            if (log.empty() || log.back() != "move") log.push_back("move");
        });
        listeners(root).on_drop<ExternalPaths>(
            [&](const ExternalPaths&, EventContext&) { log.push_back("drop"); });
        listeners(root).on_drag_cancel<ExternalPaths>([&](EventContext&) { log.push_back("gone"); });
        return root;
    });
    GtkWidget* source = open_drag_source();
    ASSERT_NO_FATAL_FAILURE(start_file_drag());
    for (const char* x : {"150", "170"}) {
        ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^drop target$", "mousemove",
                       "--window", "%1", x, "120"}),
                  0);
        pump_for(100ms);
    }
    EXPECT_TRUE(pump_until([&] { return !log.empty(); })) << "the drag never reached the window";
    // Goes back over the source window with the button still down, so the drag leaves the target
    // without being released there.
    ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^drag source$", "mousemove", "--window",
                   "%1", "100", "100"}),
              0);
    EXPECT_TRUE(pump_until([&] { return !log.empty() && log.back() == "gone"; })) << "no leave";
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    // Gives a late drop or a second "gone" time to arrive before the log is compared.
    pump_for(300ms);
    EXPECT_EQ(log, (std::vector<std::string>{"move", "gone"}));
    EXPECT_FALSE(windows().get(h.id())->is_dragging());
    gtk_window_destroy(GTK_WINDOW(source));
    windows().close(h.id());
    pump_for(100ms);
}

// ---------------------------------------------------------------- menus, pickers, appearance

TEST_F(GtkXvfb, InstallingTheMenuBarTwiceLeavesOneBarWithTheBoundKeystrokes) {
    // Bound before the menus are built, because menu_action gets the keymap and the item is to
    // show this keystroke.
    bind(app(), "cmd-z", Undo::boxed());
    const auto menus = [&] {
        Menu edit{"Edit", {}};
        edit.items.push_back(menu_action("Undo", Undo::boxed(), app().keymap(), EditRole::Undo));
        edit.items.push_back(MenuItem::separator());
        MenuItem services;
        // A system item with no counterpart in the expected lines: it is left out, and the
        // separators on either side of it become the single "Edit/-".
        services.kind = MenuItem::Kind::System;
        services.system = SystemMenu::Services;
        edit.items.push_back(MenuItem::separator());
        edit.items.push_back(services);
        edit.items.push_back(menu_action("Reveal in Files", RevealInFiles::boxed(), app().keymap()));
        std::vector<Menu> out;
        out.push_back(std::move(edit));
        return out;
    };
    backend().set_menus(menus());
    // The second call must replace the first; appending would double the lines and give the bar
    // two "Edit" menus.
    backend().set_menus(menus());
    // A line is the menu, the item, a tab and the keystroke. "Reveal in Files" has no binding, so
    // nothing follows its tab.
    EXPECT_EQ(backend().menu_bar_lines(),
              (std::vector<std::string>{"Edit/Undo\t<Control>z", "Edit/-", "Edit/Reveal in Files\t"}));

    // The bar GTK holds: one "Edit" menu whose first item shows the keystroke.
    const WindowHandle h = open("menus", {300, 200}, plain);
    GtkWindow* native = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t != nullptr && native == nullptr; t = t->next)
        if (GTK_IS_APPLICATION_WINDOW(t->data)) native = GTK_WINDOW(t->data);
    g_list_free(toplevels);
    ASSERT_NE(native, nullptr);
    GtkApplication* application = gtk_window_get_application(native);
    GMenuModel* bar = gtk_application_get_menubar(application);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(g_menu_model_get_n_items(bar), 1);
    char* label = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(bar, 0, "label", "s", &label));
    EXPECT_STREQ(label, "Edit");
    g_free(label);
    // Links come back as new references and are released at the end, while the menu bar itself is
    // only borrowed. The strings read with "s" are copies to be freed.
    GMenuModel* edit = g_menu_model_get_item_link(bar, 0, "submenu");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(g_menu_model_get_n_items(edit), 2);  // two sections: the separator split them
    GMenuModel* first = g_menu_model_get_item_link(edit, 0, "section");
    ASSERT_NE(first, nullptr);
    char* accel = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(first, 0, "accel", "s", &accel));
    EXPECT_STREQ(accel, "<Control>z");
    g_free(accel);
    char* action = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(first, 0, "action", "s", &action));
    // Choosing the item dispatches its action; the accelerator registered nothing.
    int undos = 0;
    app().on_action<Undo>([&](const Undo&, ActionEvent&) { ++undos; });
    // The menu names the action with its "app." prefix, four characters, but the application's own
    // action group knows it by the bare name.
    const std::string name = std::string(action).substr(4);  // without "app."
    g_free(action);
    g_action_group_activate_action(G_ACTION_GROUP(application), name.c_str(), nullptr);
    EXPECT_TRUE(pump_until([&] { return undos == 1; }));
    // The keystroke in the menu is for display only. If GTK had it registered as an accelerator,
    // it would act on Ctrl+Z itself, beside the keymap. The returned array is never null; an empty
    // one has a null first entry.
    gchar** registered = gtk_application_get_accels_for_action(application, ("app." + name).c_str());
    EXPECT_EQ(registered[0], nullptr);
    g_strfreev(registered);
    g_object_unref(first);
    g_object_unref(edit);
    windows().close(h.id());
}

TEST_F(GtkXvfb, GtkOwnTextUsesTheFontAliases) {
    if (!render::pinned_fonts_present()) GTEST_SKIP() << "the DejaVu fonts are not installed";
    GtkWidget* label = gtk_label_new("Gain");
    // A new widget has a floating reference. Sinking it makes the test the owner, so the
    // g_object_unref at the end frees the label.
    g_object_ref_sink(label);
    PangoFontDescription* wanted = pango_font_description_from_string("Helvetica Neue 13");
    // Loads through the label's own Pango context, the one GTK's text uses, and not through the
    // backend's text system.
    PangoFont* font = pango_context_load_font(gtk_widget_get_pango_context(label), wanted);
    ASSERT_NE(font, nullptr);
    // Describes the font that was really loaded, so the family shows the result of the alias and
    // not the name asked for.
    PangoFontDescription* got = pango_font_describe(font);
    EXPECT_STREQ(pango_font_description_get_family(got), "DejaVu Sans");
    pango_font_description_free(got);
    pango_font_description_free(wanted);
    g_object_unref(font);
    g_object_unref(label);
}

TEST_F(GtkXvfb, FilePickerDismissedWithEscapeAnswersCancel) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps adds it)";
    const WindowHandle h = open("picker parent", {300, 200}, plain);
    bool answered = false;
    // Starts with a value, so an empty result can only come from the callback: a cancel answers
    // with no list at all, which differs from an empty list.
    std::optional<std::vector<std::string>> chosen{std::vector<std::string>{"unset"}};
    backend().prompt_for_paths(
        {.files = true, .directories = false, .multiple = true, .label = "Import", .title = {}},
        [&](std::optional<std::vector<std::string>> paths) {
            answered = true;
            chosen = std::move(paths);
        });
    pump_for(500ms);
    // The request leaves the title empty, and the dialog is found under the name "Open". It needs
    // the X focus, or Escape would go to another window.
    ASSERT_EQ(run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open$", "windowfocus",
                   "--sync", "%1"}),
              0);
    pump_for(200ms);
    ASSERT_EQ(run({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(pump_until([&] { return answered; })) << "the picker never answered";
    EXPECT_FALSE(chosen.has_value());
    windows().close(h.id());
}

TEST_F(GtkXvfb, AppearanceComesFromThePortalOrFallsBackToLight) {
    bool done = false;
    // The answer comes through the event loop, so appearance() is looked at only after the
    // callback has run.
    backend().read_portal([&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
    if (!backend().portal_answered()) {
        EXPECT_EQ(backend().appearance(), Appearance::Light);
        // Skips only after the fallback has been checked, so the report shows that the portal case
        // was not exercised.
        GTEST_SKIP() << "no desktop portal answers here; the light fallback holds";
    }
    // With a portal the value is the desktop's own setting, so either one is right.
    EXPECT_TRUE(backend().appearance() == Appearance::Light || backend().appearance() == Appearance::Dark);
}

}  // namespace
}  // namespace velmora::gui::gtk
