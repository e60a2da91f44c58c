// The output scope's view: the pump against a fake output monitor and the transport, and the
// paint of the trace, flash bar and clip line read back as path points.
#include "app/ui/scope/scope_view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/workspace_harness.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"
#include "model/playback/playback.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;
using ::velmora::scope::kColumnCount;
using ::velmora::scope::ScopeColumn;
using ::velmora::scope::ScopeMode;

// An output monitor over a queue the test fills; counts its drains.
class FakeMonitor final : public playback::OutputMonitor {
public:
    // The front is the oldest sample: push appends at the back and drain takes from the front.
    std::deque<float> queued;
    std::optional<float> rate;
    int drains = 0;

    // Hands over as many samples as fit, oldest first, and returns how many. A count below the
    // buffer's size means the queue is now empty; with nothing queued it returns 0 and still
    // counts as a drain.
    std::size_t drain(std::span<float> out) override {
        ++drains;
        const std::size_t n = std::min(out.size(), queued.size());
        std::copy_n(queued.begin(), n, out.begin());
        queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    std::optional<float> sample_rate() const override { return rate; }
    void push(float value, std::size_t count) { queued.insert(queued.end(), count, value); }
};

// Puts the fake monitor into the workspace's own scope view. The pump can then run in two ways:
// directly through pump(), or from the view's own loop when advance() moves the clock. The
// observer captures this, so a rig must stay where it was built.
struct ScopeRig {
    testing::WorkspaceHarness h;
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    int redraws = 0;
    gui::Subscription seen;

    ScopeRig() {
        // The monitor is shared with the view, so a test can go on queuing samples and changing
        // the rate between pumps.
        scope().update(h.app(), [&](ScopeView& v, ScopeView::Cx&) { v.monitor = monitor; });
        // Each notification from the view counts as one redraw, which is how the tests tell a
        // quiet pump from one that changed the picture.
        seen = h.app().observe(scope(), [this](const auto&, gui::App&) { ++redraws; });
    }
    gui::Entity<ScopeView> scope() { return h.w().scope; }
    const ScopeView& view() { return scope().read(h.app()); }
    bool pump() {
        return scope().update(h.app(), [](ScopeView& v, ScopeView::Cx& cx) { return v.pump(cx); });
    }
    // Moving the clock alone only makes timers due; settling lets the view's loop run them.
    void advance(gui::Duration d) {
        h.tw().clock().advance(d);
        h.settle();
    }
    float newest_top() {
        // The newest column sits just behind head. Adding kColumnCount first keeps the unsigned
        // subtraction from wrapping at head 0: (0 + 512 - 1) % 512 is 511.
        const auto& s = view().scope;
        return s.columns[(s.head + kColumnCount - 1) % kColumnCount].top;
    }
};

TEST(ScopeView, PumpDrainsEveryQueuedSampleInFullBufferRounds) {
    ScopeRig rig;
    // Two full buffers and 100 samples take three drains: full, full, then 100. The short third
    // one ends the rounds.
    rig.monitor->push(0.5f, 2 * kScopeBufferSamples + 100);
    rig.monitor->rate = 44100;
    EXPECT_FALSE(rig.pump());
    EXPECT_EQ(rig.monitor->drains, 3);
    EXPECT_TRUE(rig.monitor->queued.empty());
    EXPECT_EQ(rig.view().scope.sample_rate, 44100.0f);
    // All samples are 0.5, so the newest column's top must be 0.5 wherever the column boundaries
    // fall.
    EXPECT_NEAR(rig.newest_top(), 0.5f, 1e-6);
    EXPECT_FALSE(rig.view().idle);
    // An exact buffer's worth drains once more to find the queue empty.
    rig.monitor->drains = 0;
    rig.monitor->push(0.5f, kScopeBufferSamples);
    (void)rig.pump();
    EXPECT_EQ(rig.monitor->drains, 2);
}

TEST(ScopeView, OnlyAFiniteRateAboveZeroReplacesTheRate) {
    for (const std::optional<float> rate :
         {std::optional<float>(0.0f), std::optional<float>(-1.0f),
          std::optional<float>(std::numeric_limits<float>::quiet_NaN()),
          std::optional<float>(std::numeric_limits<float>::infinity()), std::optional<float>()}) {
        // Each rate gets a new rig, so the 48000 checked below is the view's starting rate and not
        // something an earlier case left behind.
        ScopeRig rig;
        rig.monitor->rate = rate;
        (void)rig.pump();
        EXPECT_EQ(rig.view().scope.sample_rate, 48000.0f);
    }
}

TEST(ScopeView, ElapsedTimeIsCappedAndTheFirstPumpCountsAFrame) {
    ScopeRig rig;
    // Uses since_clip as a probe for the time a pump counts: it is set to zero, one pump runs, and
    // what it then holds is the elapsed time that pump added.
    const auto since_clip_after = [&](auto wait, bool first) {
        rig.scope().update(rig.h.app(), [&](ScopeView& v, ScopeView::Cx&) {
            v.scope.since_clip = 0;
            if (first) v.last_pump.reset();
        });
        rig.h.tw().clock().advance(wait);  // the running loop's own pumps land in here too
        // Whatever the loop pumped during the advance is undone here: the probe returns to zero
        // and last_pump to exactly the wait ago, or to empty for a first pump. The direct pump
        // that follows then measures the wait alone.
        rig.scope().update(rig.h.app(), [&](ScopeView& v, ScopeView::Cx&) {
            v.scope.since_clip = 0;
            v.last_pump = first ? std::nullopt : std::optional(rig.h.app().now() - wait);
        });
        (void)rig.pump();
        return rig.view().scope.since_clip;
    };
    // With no earlier pump to measure from, one frame of 33 ms is counted, although no time has
    // passed.
    EXPECT_NEAR(since_clip_after(0ms, true), 0.033f, 1e-6);
    // Five seconds are cut to the cap of 0.25 s, while the 100 ms below stay under it and count in
    // full.
    EXPECT_NEAR(since_clip_after(5s, false), 0.25f, 1e-6);
    EXPECT_NEAR(since_clip_after(100ms, false), 0.1f, 1e-6);
}

TEST(ScopeView, StoppedAndFlatRedrawsOnceThenIdlesAt100ms) {
    ScopeRig rig;
    ASSERT_TRUE(rig.view().idle);  // the loop's first pump found it flat
    // 128 samples make one whole column: 100 ms at 48 kHz is 4800 samples, and 4800 / 128 gives
    // the 37 columns named further down.
    rig.monitor->push(0.5f, 128);
    rig.advance(100ms);  // the loop's next pump drains the column
    EXPECT_FALSE(rig.view().idle);
    // Decaying: a redraw every 33 ms until flat (the flash, then 0.5 k^n, then the ring).
    for (int i = 0; i < 200 && !rig.view().idle; ++i) rig.advance(33ms);
    // The loop above gives up after 200 steps, so a trace that never settles fails here instead of
    // hanging the test.
    ASSERT_TRUE(rig.view().idle);
    EXPECT_TRUE(rig.view().scope.is_flat());
    const int redraws = rig.redraws;
    const auto last = *rig.view().last_pump;
    // Only 33 of the 100 ms have passed, so a pump here would mean the view still ran at its
    // faster pace.
    rig.advance(33ms);
    EXPECT_EQ(*rig.view().last_pump, last);  // the next pump waits 100 ms
    // Each round starts 33 ms after a pump. The 67 ms complete the 100, so last_pump must equal
    // the present time, and the next 33 ms set up the following round.
    for (int i = 0; i < 10; ++i) {
        rig.advance(67ms);
        EXPECT_EQ(*rig.view().last_pump, rig.h.app().now());
        rig.advance(33ms);
    }
    // Ten idle pumps ran in between and none of them may notify, as the flat picture has not
    // changed.
    EXPECT_EQ(rig.redraws, redraws);
    // A sample wakes it: redraws resume at once.
    rig.monitor->push(0.2f, 1);
    // The last round ended 33 ms after a pump, so these 67 ms reach the next one, which finds the
    // queued sample and redraws once.
    rig.advance(67ms);
    EXPECT_FALSE(rig.view().idle);
    EXPECT_EQ(rig.redraws, redraws + 1);
}

TEST(ScopeView, WithoutAMonitorTheTicksAloneScrollAndDecayTheTrace) {
    ScopeRig rig;
    rig.scope().update(rig.h.app(), [](ScopeView& v, ScopeView::Cx&) {
        v.monitor.reset();
        // With no monitor no sample can arrive, so the envelope is set by hand to give the ticks
        // something to decay. Idle is cleared with it, since the flat view had already gone idle.
        v.scope.held_top = 0.5f;
        v.idle = false;
    });
    const std::size_t head = rig.view().scope.head;
    rig.advance(100ms);  // the loop, idle until now, pumps next at 100 ms
    // 100 ms at 48 kHz owes 37 columns, each carrying the decaying envelope.
    EXPECT_NE(rig.view().scope.head, head);
    // The newest column lies strictly between 0 and 0.5: the envelope has begun to decay but has
    // not been dropped at once.
    EXPECT_GT(rig.newest_top(), 0.0f);
    EXPECT_LT(rig.newest_top(), 0.5f);
    EXPECT_FALSE(rig.view().idle);
    for (int i = 0; i < 200 && !rig.view().idle; ++i) rig.advance(33ms);
    EXPECT_TRUE(rig.view().idle);
    EXPECT_TRUE(rig.view().scope.is_flat());
}

TEST(ScopeView, PlayingAndRecordingSetTheModeAndKeepItAwake) {
    ScopeRig rig;
    rig.h.engine_at(1000, true);
    EXPECT_FALSE(rig.pump());
    EXPECT_EQ(rig.view().scope.mode, ScopeMode::Playing);
    EXPECT_FALSE(rig.view().idle);

    rig.h.transport_session->plan = RecordPlan{TrackId{1}, {}};
    // The engine is reported as not playing, so the Recording mode below has to come from the
    // transport's recording state.
    rig.h.engine_at(1000, false);
    rig.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.transport.update(
            cx.app(), [](transport::Transport& t, transport::Transport::Cx& tcx) { t.toggle_record(tcx); });
    });
    // If the toggle did not start a recording, the mode check below would fail for the wrong
    // reason, so the test stops here.
    ASSERT_TRUE(rig.h.transport().recording());
    EXPECT_FALSE(rig.pump());
    EXPECT_EQ(rig.view().scope.mode, ScopeMode::Recording);
}

TEST(ScopeView, SitsInsideTheToolbarWell) {
    ScopeRig rig;
    const auto well = *rig.h.tw().bounds("output-scope");
    const auto trace = *rig.h.tw().bounds("scope-trace");
    // The trace is inset by 5 at the left and right, hence width minus 10, and by 3 at the top.
    // Height minus 11 leaves the other 8 at the bottom.
    EXPECT_EQ(trace.origin.x, well.origin.x + 5);
    EXPECT_EQ(trace.origin.y, well.origin.y + 3);
    EXPECT_EQ(trace.size.width, well.size.width - 10);
    EXPECT_EQ(trace.size.height, well.size.height - 11);
}

// ---- paint

std::vector<gui::PathOp> painted(const ScopePicture& picture, gui::Size size) {
    // Paints one frame of the given size and returns its path operations in paint order, so
    // callers can take index 0 as the baseline and 1 as the trace. Other kinds of display item are
    // left out.
    gui::FixedAdvanceText text;
    gui::Frame frame(text, size);
    gui::Canvas canvas;
    canvas.style.size_full();
    // Capturing the picture by reference is enough, because the paint callback runs within the
    // draw below, while the caller's picture is alive.
    canvas.paint = [&](gui::Bounds b, gui::Frame& f) { paint_scope(picture, b, f); };
    gui::Div root;
    root.style.size_full();
    root.child(std::move(canvas));
    frame.draw(std::move(root));
    std::vector<gui::PathOp> out;
    for (const auto& item : frame.display_list().items())
        if (const auto* p = std::get_if<gui::PathOp>(&item.op)) out.push_back(*p);
    return out;
}

ScopePicture picture() {
    // The three colours differ, so the colour of an operation tells which part of the scope
    // painted it. Everything else keeps its default, which paints just a baseline and a flat
    // trace.
    ScopePicture p;
    p.rule = gui::Rgba{0.1f, 0.1f, 0.1f, 1};
    p.signal = gui::Rgba{1, 0.5f, 0, 1};
    p.alarm = gui::Rgba{1, 0, 0, 1};
    return p;
}

TEST(ScopePaint, BaselineAndTraceEndOnTheNewestColumn) {
    // The newest column behind head 0 is index 511: the ring is read modulo 512 either way.
    for (const std::size_t head : {std::size_t{0}, std::size_t{200}}) {
        ScopePicture p = picture();
        p.head = head;
        // One column alone is set, with extremes of -0.5 and 0.25. The trace follows the larger
        // magnitude, 0.5, and not the positive side.
        p.columns[(head + kColumnCount - 1) % kColumnCount] = ScopeColumn{-0.5f, 0.25f, 0.1f, false};
        const auto ops = painted(p, {100, 40});
        ASSERT_EQ(ops.size(), 2u);
        const auto& base = ops[0].path.subpaths.at(0).points;
        // At height 40 the baseline lies at y 39, one pixel above the bottom edge.
        EXPECT_EQ(base, (std::vector<gui::Point>{{0, 39}, {100, 39}}));
        EXPECT_EQ(ops[0].color, p.rule);
        EXPECT_EQ(std::get<gui::Stroke>(ops[0].paint).width, 1.0f);
        const auto& trace = ops[1].path.subpaths.at(0).points;
        ASSERT_EQ(trace.size(), 101u);  // n + 1 points, n = ⌈w⌉
        // Full scale is 37 pixels above the baseline, so a level of 0.5 lands at 39 - 18.5 = 20.5.
        EXPECT_EQ(trace.back(), (gui::Point{100, 39 - 37 * 0.5f}));
        // Halfway along, the columns are still silent, so the point rests on the baseline.
        EXPECT_EQ(trace[50], (gui::Point{50, 39}));
        EXPECT_EQ(std::get<gui::Stroke>(ops[1].paint).width, 1.6f);
        EXPECT_EQ(ops[1].color, p.signal);
    }
}

TEST(ScopePaint, FlashBarAndClipLine) {
    // The first three members are the input; bar and line say whether the flash bar and the clip
    // line are expected for it.
    struct Case {
        float flash;
        bool clip;
        ScopeMode mode;
        bool bar;
        bool line;
    };
    // A flash of 0.01 is too faint for a bar. The clip line has two separate causes: a clip being
    // shown, or recording with no clip at all.
    for (const Case& c : {Case{0.5f, false, ScopeMode::Stopped, true, false},
                          Case{0.01f, false, ScopeMode::Playing, false, false},
                          Case{0, true, ScopeMode::Stopped, false, true},
                          Case{0, false, ScopeMode::Recording, false, true}}) {
        ScopePicture p = picture();
        p.flash = c.flash;
        p.clip_showing = c.clip;
        p.mode = c.mode;
        const auto ops = painted(p, {100, 40});
        // Baseline and trace are present in each case, so the first row gives 3 operations and the
        // second just 2.
        ASSERT_EQ(ops.size(), 2u + (c.bar ? 1 : 0) + (c.line ? 1 : 0));
        if (c.bar) {
            // The bar stands one pixel in from the right edge, and the flash sets both its height
            // and its opacity: at 0.5 it reaches y 20.5 in half the signal's alpha.
            EXPECT_EQ(ops[2].path.subpaths.at(0).points,
                      (std::vector<gui::Point>{{99, 39}, {99, 39 - 37 * 0.5f}}));
            EXPECT_EQ(ops[2].color, gui::with_alpha_scaled(p.signal, 0.5f));
        }
        // No case expects both bar and line, so the last operation is the line whenever one is
        // expected.
        if (c.line) {
            EXPECT_EQ(ops.back().path.subpaths.at(0).points, (std::vector<gui::Point>{{0, 1}, {100, 1}}));
            EXPECT_EQ(ops.back().color, p.alarm);
        }
    }
    // An area this narrow or this low gets no paths whatever, not even the baseline.
    EXPECT_TRUE(painted(picture(), {1.5f, 40}).empty());
    EXPECT_TRUE(painted(picture(), {100, 3.5f}).empty());
}

}  // namespace
}  // namespace velmora::ui
