/*
 * Runs a window on a headless platform so that tests can send input and read the result back. The
 * basic input methods hand one event to the window and then call run_until_idle(), which
 * alternates the App's queued work with the frames the window asks for, so the next event meets a
 * settled window. The readers look at the last frame only, through its display list or its element
 * records. Where several elements share an id, text() and ops() gather from all of them, while the
 * searches over element records stop at the first that fits.
 */
#include "gui/core/testing/test_window.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace velmora::gui::testing {

// The target constructor creates the members, fixed_text_ among them, before its body hands the
// text system to Windows.
TestWindow::TestWindow(std::function<AnyView(Window&, App&)> root, Size size)
    : TestWindow(std::move(root), size, fixed_text_) {}

TestWindow::TestWindow(std::function<AnyView(Window&, App&)> root, Size size, const TextSystem& text)
    : clock_(std::make_shared<TestClock>()), app_(std::make_unique<App>(clock_)) {
    windows_ = std::make_unique<Windows>(*app_, platform_, text);
    WindowOptions options;
    options.title = "test";
    options.size = size;
    options.root = std::move(root);
    auto opened = windows_->open_window(std::move(options));
    invariant(opened.has_value(), "the test window opens");
    handle_ = *opened;
    // The callback holds its own share of the log, so the vector lives as long as the callback
    // does. It is set before the first settling run so that actions dispatched during that run are
    // recorded too.
    window().on_dispatch([log = dispatched_](const Action& a) { log->emplace_back(a.name()); });
    run_until_idle();
}

// Windows was made from the App, so it goes first. Resetting the App here also ends it while
// platform_ and fixed_text_ still exist; they are declared after app_ and would otherwise be
// destroyed before it.
TestWindow::~TestWindow() {
    windows_.reset();
    app_.reset();
}

// Draws once even if the window has not asked for a frame; the frames that follow are drawn on
// request only.
void TestWindow::draw(Size viewport, float scale) {
    native().resize(viewport, scale);
    window().draw();
    ++frames_;
    run_until_idle();
}

int TestWindow::run_until_idle() {
    int drawn = 0;
    app_->run_until_idle();
    // The lookup is repeated each round because queued work may close the window, and window()
    // dereferences its result.
    while (windows_->get(handle_.id()) && window().needs_frame()) {
        // A hundred frames pass; a request for one more stops the test here instead of looping for
        // ever.
        invariant(drawn < 100, "a test window settles within 100 frames");
        window().draw();
        ++frames_;
        ++drawn;
        app_->run_until_idle();
    }
    return drawn;
}

std::optional<Bounds> TestWindow::bounds(const ElementId& id) const { return window().frame().bounds_of(id); }

std::string TestWindow::text(const ElementId& id) const {
    std::string out;
    const DisplayList& list = window().frame().display_list();
    for (const auto& item : list.items()) {
        const GlobalElementId* owner = list.element_of(item);
        if (!owner || owner->last() != id) continue;
        if (const auto* line = std::get_if<TextLine>(&item.op)) {
            if (!out.empty()) out += '\n';
            out += line->line->text;
        }
    }
    return out;
}

std::vector<DisplayOp> TestWindow::ops(const ElementId& id) const {
    std::vector<DisplayOp> out;
    const DisplayList& list = window().frame().display_list();
    for (const auto& item : list.items()) {
        const GlobalElementId* owner = list.element_of(item);
        if (owner && owner->last() == id) out.push_back(item.op);
    }
    return out;
}

std::optional<Style> TestWindow::style(const ElementId& id) const {
    // A match without a recorded style is passed over, so a later record with the same id can
    // still answer.
    for (const auto& r : window().frame().elements())
        if (r.own_id && r.id.last() == id && r.style) return *r.style;
    return std::nullopt;
}

std::vector<KeyContext> TestWindow::contexts(const ElementId& id) const {
    const auto& records = window().frame().elements();
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        if (!records[i].own_id || records[i].id.last() != id) continue;
        std::vector<KeyContext> out;
        // Climbs from the element to the root and takes a context from the records that have
        // listeners, so the list comes out innermost first and is then reversed: records 7, 3, 0
        // become 0, 3, 7.
        for (std::uint32_t r = i; r != ElementRecord::kNoParent; r = records[r].parent)
            if (records[r].listeners) out.push_back(records[r].listeners->actions.key_context());
        std::reverse(out.begin(), out.end());
        return out;
    }
    return {};
}

std::optional<Cursor> TestWindow::cursor(const ElementId& id) const {
    for (const auto& r : window().frame().elements())
        if (r.own_id && r.id.last() == id) return r.cursor;
    return std::nullopt;
}

bool TestWindow::focused(const ElementId& id) const {
    // The first match with a focus handle decides. An element without one, or missing from the
    // frame, counts as not focused.
    for (const auto& r : window().frame().elements())
        if (r.own_id && r.id.last() == id && r.listeners && r.listeners->focus)
            return r.listeners->focus->is_focused(window());
    return false;
}

Point TestWindow::centre(const ElementId& id) const {
    const auto b = bounds(id);
    invariant(b.has_value(), "the element is in the last frame");
    return {b->left() + b->size.width / 2, b->top() + b->size.height / 2};
}

void TestWindow::mouse_down(Point p, MouseButton b, Modifiers m, int count) {
    window().mouse_down({p, b, m, count});
    run_until_idle();
}

void TestWindow::mouse_up(Point p, MouseButton b, Modifiers m, int count) {
    window().mouse_up({p, b, m, count});
    run_until_idle();
}

void TestWindow::mouse_move(Point p, std::optional<MouseButton> pressed, Modifiers m) {
    window().mouse_move({p, pressed, m});
    run_until_idle();
}

void TestWindow::click(const ElementId& id, MouseButton b) {
    // The point is taken once, before the move. If hovering changes the layout, the press and
    // release still go to the old centre.
    const Point p = centre(id);
    mouse_move(p);
    mouse_down(p, b);
    mouse_up(p, b);
}

void TestWindow::scroll(Point p, ScrollDelta delta, Modifiers m) {
    window().scroll_wheel({p, delta, m});
    run_until_idle();
}

void TestWindow::pinch(Point p, float scale_delta, Modifiers m) {
    window().pinch({p, scale_delta, m});
    run_until_idle();
}

void TestWindow::mouse_leave() {
    window().pointer_left();
    run_until_idle();
}

namespace {
Keystroke parse(std::string_view text) {
    auto ks = parse_keystroke(text);
    invariant(ks.has_value(), "a test keystroke parses");
    return *ks;
}
}  // namespace

// Only the press carries the repeat flag. Frames it asks for are drawn before the key goes up.
void TestWindow::key(std::string_view keystroke, bool repeat) {
    key_down(keystroke, repeat);
    key_up(keystroke);
}

void TestWindow::key_down(std::string_view keystroke, bool repeat) {
    window().key_down({parse(keystroke), repeat, {}});
    run_until_idle();
}

void TestWindow::key_up(std::string_view keystroke) {
    window().key_up({parse(keystroke)});
    run_until_idle();
}

void TestWindow::ime_commit(const std::string& text) {
    window().ime_commit(text);
    run_until_idle();
}

void TestWindow::ime_preedit(const std::string& text) {
    window().ime_preedit(text);
    run_until_idle();
}

void TestWindow::drag(Point from, Point to, int steps) {
    mouse_move(from);
    mouse_down(from);
    // From x = 0 to 100 in 4 steps the moves land on 25, 50, 75 and 100, so the pointer has
    // already reached the end when the button is released. With zero steps the release follows the
    // press directly.
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        mouse_move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, MouseButton::Left);
    }
    mouse_up(to);
}

void TestWindow::drop_files(const std::vector<Point>& moves, const std::vector<std::string>& paths) {
    for (const Point& p : moves) {
        window().file_drag_move(p, paths);
        run_until_idle();
    }
    // Without moves there is no point to drop at, so nothing is sent at all.
    if (!moves.empty()) {
        window().file_drop(moves.back(), paths);
        run_until_idle();
    }
}

}  // namespace velmora::gui::testing
