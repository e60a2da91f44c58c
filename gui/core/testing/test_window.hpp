// A window for tests: an App on a TestClock, a HeadlessPlatform, fixed-advance text and one
// window on a root view; draws frames, reads elements back by id and injects input.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/app.hpp"
#include "gui/core/headless_platform.hpp"
#include "gui/core/text_system.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui::testing {

class TestWindow {
public:
    // Opens a window of `size` whose root view `root` makes.
    explicit TestWindow(std::function<AnyView(Window&, App&)> root, Size size = {800, 600});
    // The same, measuring text with `text` (which outlives the window) instead of the fixed
    // advances.
    TestWindow(std::function<AnyView(Window&, App&)> root, Size size, const TextSystem& text);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    App& app() { return *app_; }
    TestClock& clock() { return *clock_; }
    HeadlessPlatform& platform() { return platform_; }
    Windows& windows() { return *windows_; }
    Window& window() { return *windows_->get(handle_.id()); }
    WindowHandle handle() const { return handle_; }
    HeadlessWindow& native() { return *platform_.opened().front(); }

    // Draws a frame at `viewport` and `scale`, then any frames asked for until idle.
    void draw(Size viewport, float scale = 1);
    // Runs the App's queued work, then draws while frames are asked for. Gives the number
    // of frames drawn; stops the test after 100 (a frame that always asks for another).
    int run_until_idle();
    int frames() const { return frames_; }
    // The names of the actions dispatched on the window, in order.
    const std::vector<std::string>& dispatched() const { return *dispatched_; }
    // How many times a view of the window rendered, and how many times it notified.
    int render_count(EntityId view) const { return window().render_count(view); }
    int notify_count(EntityId view) const { return window().notify_count(view); }

    // ---- the last frame, by element id
    std::optional<Bounds> bounds(const ElementId& id) const;
    // The text of the element's text lines, in paint order, lines joined by "\n".
    std::string text(const ElementId& id) const;
    std::vector<DisplayOp> ops(const ElementId& id) const;
    // The style the element was drawn with, hover and pressed refinements applied.
    std::optional<Style> style(const ElementId& id) const;
    std::optional<Cursor> cursor(const ElementId& id) const;
    bool focused(const ElementId& id) const;
    // The key contexts on the focus path, root first.
    std::vector<KeyContext> contexts() const { return window().dispatch_path()->key_contexts(); }
    // The key contexts from the root to the element, as the focus path would hold them
    // were it focused; empty when the element is not in the last frame.
    std::vector<KeyContext> contexts(const ElementId& id) const;

    // ---- input
    void mouse_down(Point p, MouseButton b = MouseButton::Left, Modifiers m = {}, int count = 1);
    void mouse_up(Point p, MouseButton b = MouseButton::Left, Modifiers m = {}, int count = 1);
    void mouse_move(Point p, std::optional<MouseButton> pressed = std::nullopt, Modifiers m = {});
    // Presses and releases the left button at the centre of the element.
    void click(const ElementId& id, MouseButton b = MouseButton::Left);
    void scroll(Point p, ScrollDelta delta, Modifiers m = {});
    void pinch(Point p, float scale_delta, Modifiers m = {});
    // The pointer leaves the window.
    void mouse_leave();
    // A keystroke in the keymap notation ("cmd-z", "a"); down then up.
    void key(std::string_view keystroke, bool repeat = false);
    void key_down(std::string_view keystroke, bool repeat = false);
    void key_up(std::string_view keystroke);
    void ime_commit(const std::string& text);
    void ime_preedit(const std::string& text);
    // A left-button drag from `from` to `to` in `steps` moves, released at `to`.
    void drag(Point from, Point to, int steps = 4);
    // A file drag from another program over `moves`, dropped at the last.
    void drop_files(const std::vector<Point>& moves, const std::vector<std::string>& paths);

    // The centre of an element of the last frame (stops the test when it is missing).
    Point centre(const ElementId& id) const;

private:
    Window& window() const { return *windows_->get(handle_.id()); }
    std::shared_ptr<TestClock> clock_;
    std::unique_ptr<App> app_;
    HeadlessPlatform platform_;
    FixedAdvanceText fixed_text_;
    std::unique_ptr<Windows> windows_;
    WindowHandle handle_;
    int frames_ = 0;
    std::shared_ptr<std::vector<std::string>> dispatched_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace velmora::gui::testing
