// Zoom, scroll, snap and clock commands routed through a project window's root, and the clock
// menu of the toolbar's position counter.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace viewport_routes_test {
namespace {

using editing::Editor;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// A session of `length` samples at 48 kHz.
struct View {
    // Must stay the first member: watch is initialised from h, and members are built in
    // declaration order. It is also destroyed last, after the subscription on its app.
    WorkspaceHarness h;

    // The default is 100 seconds at 48 kHz. options is static because it runs before h exists.
    explicit View(std::uint64_t length = 4'800'000) : h(options(length)) {}
    static WorkspaceOptions options(std::uint64_t length) {
        WorkspaceOptions o;
        // The lane holds no clips, so the length is set on the session directly; that also allows
        // a length of 0.
        o.session =
            SessionBuilder().lane(2, "Bass").with([&](Session& s) { s.length = Samples{length}; }).build();
        return o;
    }
    const editor::Viewport& viewport() { return h.editor().viewport; }
    void window(std::uint64_t start, std::uint64_t span) {
        h.edit_editor([&](Editor& e, Editor::Cx& cx) {
            // Writes the fields as given, without holding them inside the session, so a test can
            // start from a window that does not fit. The notification counts in
            // editor_notifications too.
            e.viewport.start = Samples{start};
            e.viewport.span = span;
            cx.notify();
        });
    }
    const Snap& snap() { return h.editor().snap; }
    // How often the editor told its observers it changed, since the view was made.
    int editor_notifications() { return *notified; }

    // Declared before watch, whose callback copies the pointer. The callback shares the counter
    // and needs no reference to the View itself.
    std::shared_ptr<int> notified = std::make_shared<int>(0);
    gui::Subscription watch = h.app().observe(h.w().editor, [n = notified](const auto&, gui::App&) { ++*n; });
};

// A factor above 1 zooms in: 2 turns a span of 960 000 into 480 000. The anchor is a fraction of
// the window's width, 0 at the left edge and 1 at the right.
gui::BoxedAction zoom_timeline(float factor, float anchor) {
    actions::ZoomTimeline a;
    a.factor = factor;
    a.anchor = anchor;
    return gui::boxed(std::move(a));
}
// The delta is in samples and signed; a negative one moves towards the start.
gui::BoxedAction scroll(std::int64_t delta) {
    actions::ScrollTimeline a;
    a.delta = delta;
    return gui::boxed(std::move(a));
}
gui::BoxedAction set_grid(Grid grid) {
    actions::SetSnapGrid a;
    a.grid = grid;
    return gui::boxed(std::move(a));
}

TEST(ViewportRoutes, ZoomInKeepsThePlayheadWhereItIsOnScreenElseZoomsAboutTheMiddle) {
    struct Case {
        const char* name;
        std::uint64_t playhead;
        std::uint64_t start_after;
    };
    // The window [1 000 000, 1 960 000) zooms to a span of 600 000.
    const Case cases[] = {
        {"a quarter in", 1'240'000, 1'240'000 - 150'000},
        {"at the left edge", 1'000'000, 1'000'000},
        {"right of the window: it comes to the middle", 3'000'000, 3'000'000 - 300'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        v.window(1'000'000, 960'000);
        v.h.engine_at(c.playhead);
        v.h.route(actions::ZoomIn::boxed());
        EXPECT_EQ(v.viewport().span, 600'000u);
        EXPECT_EQ(v.viewport().start, Samples{c.start_after});
    }
}

TEST(ViewportRoutes, RepeatedZoomsStopAtAQuarterSecondAndAtTheSessionLength) {
    View v;
    v.h.engine_at(100'000);
    // Each step multiplies the span by 0.625, so about 13 get from the whole session down to 12
    // 000. The remaining ones press against the limit and must not move it.
    for (int i = 0; i < 40; ++i) v.h.route(actions::ZoomIn::boxed());
    EXPECT_EQ(v.viewport().span, 12'000u) << "a quarter second at 48 kHz";
    for (int i = 0; i < 40; ++i) v.h.route(actions::ZoomOut::boxed());
    EXPECT_EQ(v.viewport().span, 4'800'000u);

    // The whole session is below the 12 000 floor, so its own length becomes the smallest span.
    View short_session(5'000);
    for (int i = 0; i < 10; ++i) short_session.h.route(actions::ZoomIn::boxed());
    EXPECT_EQ(short_session.viewport().span, 5'000u) << "shorter than a quarter second";

    View empty(0);
    // Starts from a window that lies wholly outside the empty session. Fitting brings it back to 0
    // and leaves a span of one sample, not zero.
    empty.window(500, 9000);
    empty.h.route(actions::ZoomToFit::boxed());
    EXPECT_EQ(empty.viewport().start, Samples{0});
    EXPECT_EQ(empty.viewport().span, 1u);
}

TEST(ViewportRoutes, ScrollAndPinchAreHeldInsideTheSession) {
    struct Case {
        const char* name;
        std::function<gui::BoxedAction()> action;
        std::uint64_t start;
        std::uint64_t span;
    };
    // From the window [1 000 000, 1 960 000).
    const Case cases[] = {
        {"scroll back past the start", [] { return scroll(-2'000'000); }, 0, 960'000},
        {"scroll on past the end", [] { return scroll(9'000'000); }, 4'800'000, 960'000},
        {"scroll", [] { return scroll(48'000); }, 1'048'000, 960'000},
        {"pinch at the right edge", [] { return zoom_timeline(2, 1); }, 1'480'000, 480'000},
        {"pinch past the right edge", [] { return zoom_timeline(2, 2); }, 1'480'000, 480'000},
        {"pinch at the left edge", [] { return zoom_timeline(2, 0); }, 1'000'000, 480'000},
        {"a factor of 0", [] { return zoom_timeline(0, 0.5f); }, 1'000'000, 960'000},
        {"zoom to fit", [] { return actions::ZoomToFit::boxed(); }, 0, 4'800'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        v.window(1'000'000, 960'000);
        // Taken after the window is set, so the comparison covers the routed action alone.
        const auto before = v.h.trace();
        v.h.route(c.action());
        EXPECT_EQ(v.viewport().start, Samples{c.start});
        EXPECT_EQ(v.viewport().span, c.span);
        EXPECT_TRUE(v.h.left_no_trace(before)) << "the session is not touched";
    }
}

TEST(ViewportRoutes, SnapSettingsStepAndAChosenGridSwitchesSnappingOn) {
    View v;
    // Choosing a grid leaves snapping on, so the toggle that follows switches it off. Seconds is
    // the last grid in the cycle, which makes the next step wrap round.
    v.h.route(set_grid(Grid::Seconds));
    v.h.route(actions::ToggleSnap::boxed());
    ASSERT_FALSE(v.snap().on);
    v.h.route(actions::CycleSnapGrid::boxed());
    EXPECT_EQ(v.snap().grid, Grid::NoGrid) << "second comes round to no grid";
    EXPECT_TRUE(v.snap().on);

    // Snapping is on with no grid here, so choosing no grid again changes nothing. Once it is off,
    // the same action has something to do and must notify.
    const int quiet = v.editor_notifications();
    v.h.route(set_grid(Grid::NoGrid));
    EXPECT_EQ(v.editor_notifications(), quiet) << "the current grid while on: nothing";

    v.h.route(actions::ToggleSnap::boxed());
    const int off = v.editor_notifications();
    v.h.route(set_grid(Grid::NoGrid));
    EXPECT_TRUE(v.snap().on);
    EXPECT_GT(v.editor_notifications(), off);

    // Off again, and it stays off to the end of the test: neither the magnet nor the two mode
    // actions may switch it on.
    v.h.route(actions::ToggleSnap::boxed());
    const bool edges = v.snap().clip_edges;
    actions::ToggleSnapMagnet magnet;
    magnet.magnet = MagnetFamily::ClipEdges;
    v.h.route(magnet);
    EXPECT_NE(v.snap().clip_edges, edges);
    EXPECT_FALSE(v.snap().on) << "a magnet does not switch snapping on";

    const SnapMode mode = v.snap().mode;
    v.h.route(actions::CycleSnapMode::boxed());
    EXPECT_NE(v.snap().mode, mode);
    actions::SetSnapMode set_mode;
    set_mode.mode = mode;
    v.h.route(set_mode);
    EXPECT_EQ(v.snap().mode, mode);
    EXPECT_FALSE(v.snap().on);
}

TEST(ViewportRoutes, TheClockCyclesRoundAndIsSetByName) {
    View v;
    const Clock start = v.h.editor().clock;
    // Bars comes last and must equal the starting clock, so four steps close the circle.
    const Clock order[] = {Clock::Timecode, Clock::Time, Clock::Samples, Clock::Bars};
    for (const Clock c : order) {
        v.h.route(actions::CycleTimeFormat::boxed());
        EXPECT_EQ(v.h.editor().clock, c);
    }
    EXPECT_EQ(v.h.editor().clock, start);
    actions::SetTimeFormat set;
    // From bars, samples is three steps along the cycle; setting it by name gets there in one.
    set.clock = Clock::Samples;
    v.h.route(set);
    EXPECT_EQ(v.h.editor().clock, Clock::Samples);
}

TEST(ViewportRoutes, ARightPressOnTheCounterOpensTheClockMenuALeftPressDoesNot) {
    View v;
    // The counter has to be laid out before its centre can be asked for.
    v.h.draw();
    const gui::Point at = v.h.tw().centre("counter");
    v.h.tw().mouse_down(at);
    v.h.tw().mouse_up(at);
    v.h.settle();
    EXPECT_FALSE(v.h.w().context_menu.is_open());
    // Ends any edit the left click began in the counter, so the right press does not meet a
    // half-finished one.
    v.h.route(actions::CancelTimecodeEdit::boxed());

    v.h.tw().mouse_down(at, gui::MouseButton::Right);
    v.h.tw().mouse_up(at, gui::MouseButton::Right);
    v.h.settle();
    ASSERT_TRUE(v.h.w().context_menu.is_open());
    const auto& items = v.h.w().context_menu.state()->items;
    // Four clock entries, a separator and the settings entry. The dot marks the first clock alone,
    // in a window whose clock has not been changed.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items[0].label.view().starts_with("· ")) << items[0].label.str();
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_FALSE(items[i].label.view().starts_with("· ")) << items[i].label.str();
    EXPECT_EQ(items[4].kind, context_menu::MenuItem::Kind::Separator);
    EXPECT_EQ(items[5].label.view(), "project settings…");
}

}  // namespace
}  // namespace viewport_routes_test
}  // namespace velmora::ui
