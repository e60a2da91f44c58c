// Automation curves, lanes and curve previews routed through a project window's root: the
// session's curves, the editor's lanes and the waveform controller's preview refreshes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "model/automation/binding.hpp"
#include "model/editing/editor.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace automation_routes_test {
namespace {

using namespace std::chrono_literals;
using automation::Breakpoint;
using automation::ParamRef;
using editing::Editor;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;

// Drives automation actions through a project window and checks what reaches the session, the
// editor's lane map, the waveform controller and the playback backend. Each test builds a Lanes
// fixture, whose harness starts from the session made by curves(), then routes boxed actions made
// by small builders. Curve commits change the session, while previews stay in the waveform
// controller until a commit or the 16 ms wait deals with them. Lane visibility and height live in
// the editor. Preview timing depends on the harness clock, so time passes only when a test calls
// advance().
constexpr std::uint64_t kCurvePlayhead = 480000;
const editor::BindingRef kVolume = editor::BindingRef::for_param(ParamRef::track_volume(1));
const editor::BindingRef kPan = editor::BindingRef::for_param(ParamRef::track_pan(1));
const editor::BindingRef kPan2 = editor::BindingRef::for_param(ParamRef::track_pan(2));

// Track 1 reads a volume curve of three points (the first at 24000); track 2 has no curve.
Session curves() {
    // Track 1's pan and all of track 2 stay unbound, so kPan and kPan2 serve as lanes without a
    // curve. Read mode is also the starting point that the mode-cycling test counts from.
    SessionBuilder b;
    b.lane(1, "A").lane(2, "B").clip(1, audio_clip(10, 0, 100'000));
    b.edit(1, [](Track& t) {
        t.automation = AutomationMode::Read;
        t.bindings.push_back(automation::Binding{
            automation::ControlSource{
                automation::Curve({test::bp(1, 24000, 0, Shape::Linear),
                                   test::bp(2, 48000, 65535, Shape::Linear), test::bp(3, 96000, 0)})},
            ParamRef::track_volume(1), automation::Binding::full_depth});
    });
    return b.build();
}

using Points = std::vector<Breakpoint>;

// Fixture over one harness with its own session. The helpers look state up again on each call, so
// a value to compare against later must be copied out before the next action.
struct Lanes {
    WorkspaceHarness h;

    // The playhead is put at 480000, well past the curve's last point at 96000, so a locate to a
    // curve point cannot be mistaken for the starting position.
    Lanes() : h(options()) { h.engine_at(kCurvePlayhead); }
    // Static because it runs while h is still being constructed and so must not touch the
    // fixture's members.
    static WorkspaceOptions options() {
        WorkspaceOptions o;
        o.session = curves();
        return o;
    }
    const waveform::WaveformController& waves() { return h.w().waveforms.read(h.app()); }
    std::optional<Points> points(const editor::BindingRef& lane) { return h.session().lane_points(lane); }
    // Moving the clock alone is not enough: settle() follows so that the checks after an advance
    // see the effect of waits that have come due.
    void advance(std::chrono::milliseconds by) {
        h.tw().clock().advance(by);
        h.settle();
    }
    // Writes the map directly instead of routing an action, so the height is stored as given, and
    // a hidden lane becomes shown because the index operator inserts it.
    void lane_height(const editor::BindingRef& lane, float height) {
        h.edit_editor([&](Editor& e, Editor::Cx& cx) {
            e.lanes.shown[lane] = height;
            cx.notify();
        });
    }
    // A lane is shown exactly when it has an entry in the map. The lookup uses find, so asking
    // about a hidden lane gives nullopt and does not show it.
    std::optional<float> height(const editor::BindingRef& lane) {
        const auto& shown = h.editor().lanes.shown;
        const auto found = shown.find(lane);
        if (found == shown.end()) return std::nullopt;
        return found->second;
    }
};

// Works for any action with binding and points fields. An empty list is passed on unchanged, which
// is how the tests build a SetCurve with no points.
template <class A>
gui::BoxedAction with_points(const editor::BindingRef& lane, Points points) {
    A a;
    a.binding = lane;
    a.points = actions::SharedList<Breakpoint>(std::move(points));
    return gui::boxed(std::move(a));
}
template <class A>
gui::BoxedAction on_lane(const editor::BindingRef& lane) {
    A a;
    a.binding = lane;
    return gui::boxed(std::move(a));
}
// The action's height field carries a change, not a final height: 12 on a lane of 100 gives 112.
gui::BoxedAction resize(const editor::BindingRef& lane, float delta) {
    actions::ResizeAutomationLane a;
    a.binding = lane;
    a.height = delta;
    return gui::boxed(std::move(a));
}
gui::BoxedAction segment_shape(const editor::BindingRef& lane, automation::PointId point, Shape shape) {
    actions::SetSegmentShape a;
    a.binding = lane;
    a.point = point;
    a.shape = shape;
    return gui::boxed(std::move(a));
}
gui::BoxedAction cycle_automation(TrackId track) {
    actions::CycleTrackAutomation a;
    a.track = track;
    return gui::boxed(std::move(a));
}
// Two points, against three in the session's own curve, so the point count tells a preview from
// the stored curve. Different tops make unequal curves, and the same top makes equal ones.
Points ramp(std::uint16_t top) { return {test::bp(1, 0, 0, Shape::Linear), test::bp(2, 48000, top)}; }

// The curve edits each leave one record, or nothing; the session keeps them off the ledger.
TEST(AutomationRoutes, CurveEditsLeaveOneRecordAtThePlayheadOrNoTrace) {
    // The action is held as a function so that it is built inside the loop, once its row's fixture
    // exists. The edits flag picks between exactly a record and no trace at all.
    struct Row {
        const char* name;
        std::function<gui::BoxedAction()> action;
        bool edits;
    };
    const Row rows[] = {
        {"SetCurve", [] { return with_points<actions::SetCurve>(kVolume, ramp(1000)); }, true},
        {"SetCurve of no points", [] { return with_points<actions::SetCurve>(kVolume, {}); }, true},
        {"ClearCurve", [] { return on_lane<actions::ClearCurve>(kVolume); }, true},
        {"ClearCurve of a lane without one", [] { return on_lane<actions::ClearCurve>(kPan2); }, false},
        {"ThinCurve of three points", [] { return on_lane<actions::ThinCurve>(kVolume); }, false},
        {"SetSegmentShape", [] { return segment_shape(kVolume, 3, Shape::Linear); }, true},
        {"SetSegmentShape of a missing point", [] { return segment_shape(kVolume, 9, Shape::Linear); },
         false},
        {"CycleTrackAutomation", [] { return cycle_automation(1); }, true},
        {"CycleTrackAutomation of a missing track", [] { return cycle_automation(9); }, false},
        {"PreviewWaveformCurve", [] { return with_points<actions::PreviewWaveformCurve>(kVolume, ramp(5)); },
         false},
        {"ToggleAutomationLane", [] { return on_lane<actions::ToggleAutomationLane>(kPan); }, false},
        {"JumpToCurve", [] { return on_lane<actions::JumpToCurve>(kVolume); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row keeps an earlier edit, such as ClearCurve, from changing
        // what a later row starts with.
        Lanes l;
        // Taken after the fixture is built, so its setup does not count as a trace.
        const auto before = l.h.trace();
        // Rows that change nothing must still be taken: a missing track or point is a handled
        // action without effect, not an unhandled one.
        EXPECT_EQ(l.h.route(row.action()), gui::Dispatched::Taken);
        if (row.edits)
            EXPECT_TRUE(l.h.left_record_only(before));
        else
            EXPECT_TRUE(l.h.left_no_trace(before));
    }
}

TEST(AutomationRoutes, AnEmptySetCurveIsAClearAndStillCommitsThePreview) {
    // Two separate sessions reach the same end: one by ClearCurve, the other by a preview followed
    // by an empty SetCurve. The second must also drop its pending preview.
    Lanes cleared;
    cleared.h.route(on_lane<actions::ClearCurve>(kVolume));
    Lanes set;
    set.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(7)));
    set.h.route(with_points<actions::SetCurve>(kVolume, {}));
    EXPECT_EQ(set.h.session().binding(ParamRef::track_volume(1)), nullptr)
        << "the binding goes with its curve";
    EXPECT_EQ(cleared.h.session().binding(ParamRef::track_volume(1)), nullptr);
    EXPECT_FALSE(set.waves().curve_preview);
}

// Previews within 16 ms make one refresh, from the newest; an equal one starts nothing; a
// commit before the wait ends cancels it and refreshes once, at once.
TEST(AutomationRoutes, PreviewsRefreshAtMostOncePer16msAndACommitCancelsTheWait) {
    Lanes l;
    // Copied as a number, since waves() returns a reference and the controller's count moves on.
    const std::uint64_t start = l.waves().tick;
    l.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(100)));
    l.advance(5ms);
    l.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(200)));
    l.advance(5ms);
    l.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(300)));
    EXPECT_EQ(l.waves().tick, start) << "nothing before the wait ends";
    // 5 + 5 + 6 is 16 ms from the first preview but only 6 ms from the third. The wait therefore
    // runs from the first preview and later ones replace its points without restarting it.
    l.advance(6ms);
    EXPECT_EQ(l.waves().tick, start + 1);
    ASSERT_TRUE(l.waves().curve_preview);
    EXPECT_EQ(*l.waves().curve_preview->points, ramp(300));
    EXPECT_EQ(l.points(kVolume)->size(), 3u) << "a preview never reaches the session";

    // The points are built afresh here, so the preview is recognised as equal by its contents and
    // not by shared storage.
    l.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(300)));
    EXPECT_FALSE(l.waves().preview_pending) << "an equal preview starts no wait";
    l.advance(20ms);
    EXPECT_EQ(l.waves().tick, start + 1);

    l.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(400)));
    l.advance(5ms);
    const std::uint64_t before_commit = l.waves().tick;
    l.h.route(with_points<actions::SetCurve>(kVolume, ramp(400)));
    EXPECT_FALSE(l.waves().preview_pending);
    EXPECT_FALSE(l.waves().curve_preview);
    // Read before the clock moves again, so the rise can only come from the commit and not from
    // the wait, which had 11 ms left.
    const std::uint64_t after_commit = l.waves().tick;
    EXPECT_GT(after_commit, before_commit) << "the commit refreshes at once";
    l.advance(20ms);
    EXPECT_EQ(l.waves().tick, after_commit) << "the cancelled wait refreshes nothing";
    EXPECT_EQ(*l.points(kVolume), ramp(400));
}

TEST(AutomationRoutes, ACommitForAnotherLaneLeavesThePreviewWaiting) {
    Lanes l;
    l.h.route(with_points<actions::PreviewWaveformCurve>(kVolume, ramp(100)));
    // Volume and pan belong to the same track, so this shows that a commit is matched to the
    // preview by its whole binding and not by track.
    l.h.route(with_points<actions::SetCurve>(kPan, ramp(100)));
    EXPECT_TRUE(l.waves().preview_pending);
    ASSERT_TRUE(l.waves().curve_preview);
    EXPECT_EQ(l.waves().curve_preview->binding, kVolume);
}

TEST(AutomationRoutes, LaneHeightsAreHeldBetween24And240AndAShownLaneStartsAt48) {
    struct Case {
        const char* name;
        std::optional<float> height;  // none: not shown
        float delta;
        std::optional<float> after;
    };
    // The first two cases overshoot the limits: 30 - 20 is 10 and is held at 24, and 230 + 30 is
    // 260 and is held at 240. Resizing a hidden lane must not show it.
    const Case cases[] = {
        {"30 by -20", 30, -20, 24},
        {"230 by +30", 230, 30, 240},
        {"100 by +12", 100, 12, 112},
        {"a hidden lane", std::nullopt, 30, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lanes l;
        if (c.height) l.lane_height(kPan, *c.height);
        l.h.route(resize(kPan, c.delta));
        EXPECT_EQ(l.height(kPan), c.after);
    }
    Lanes l;
    // Starts at 200 so that the return to 48 proves hiding a lane forgets its height.
    l.lane_height(kPan, 200);
    l.h.route(on_lane<actions::ToggleAutomationLane>(kPan));
    EXPECT_EQ(l.height(kPan), std::nullopt);
    l.h.route(on_lane<actions::ToggleAutomationLane>(kPan));
    EXPECT_EQ(l.height(kPan), 48.0f);
}

TEST(AutomationRoutes, AutomationLanesShowFromAnotherViewAndToggleInTheArrangement) {
    Lanes l;
    l.lane_height(kVolume, 60);
    l.h.route(actions::ShowMixView::boxed());
    ASSERT_EQ(l.h.w().view, WorkspaceView::Mix);
    // Coming from the mixer, the toggle shows lanes even though kVolume is already shown. The
    // second toggle, made in the arrangement with lanes shown, hides them all.
    l.h.route(actions::ToggleAutomationLanes::boxed());
    EXPECT_EQ(l.h.w().view, WorkspaceView::Edit);
    EXPECT_EQ(l.height(kVolume), 60.0f) << "a shown lane keeps its height";
    EXPECT_EQ(l.height(kPan), 48.0f) << "from the mixer every lane is shown, though some were";
    l.h.route(actions::ToggleAutomationLanes::boxed());
    EXPECT_TRUE(l.h.editor().lanes.shown.empty());
}

TEST(AutomationRoutes, JumpToCurveLocatesAndRevealsOnlyALaneWithPoints) {
    Lanes l;
    // Drops whatever the fixture's setup logged, so that the zero count below speaks only of the
    // jump.
    l.h.backend->clear_log();
    l.h.route(on_lane<actions::JumpToCurve>(kPan2));
    EXPECT_EQ(l.h.backend->log().size(), 0u);
    EXPECT_EQ(l.height(kPan2), std::nullopt);
    l.h.route(on_lane<actions::JumpToCurve>(kVolume));
    // An assertion, not an expectation, because back() on an empty log is undefined. The expected
    // 24000 is the curve's first point.
    ASSERT_FALSE(l.h.backend->log().empty());
    EXPECT_EQ(l.h.backend->log().back(), "Locate 24000");
    EXPECT_TRUE(l.height(kVolume));
}

TEST(AutomationRoutes, TrackAutomationCyclesAndWriteWrapsToOff) {
    Lanes l;
    // Starts after Read, the mode set by curves(). The five steps share one session and come back
    // round to Read, so each expectation depends on the step before it.
    const AutomationMode order[] = {AutomationMode::Touch, AutomationMode::Latch, AutomationMode::Write,
                                    AutomationMode::Off, AutomationMode::Read};
    for (const AutomationMode mode : order) {
        l.h.route(cycle_automation(1));
        EXPECT_EQ(l.h.session().track(1)->automation, mode);
    }
}

TEST(AutomationRoutes, LaneTargetsAndTheAutomationModeAreTheEditors) {
    Lanes l;
    actions::PointLaneAt point;
    point.track = 1;
    point.binding = kPan;
    l.h.route(point);
    EXPECT_EQ(l.h.editor().lane_target(1, l.h.session()), kPan);
    // Kept as a copy so that the check asks only for a flip and does not depend on the starting
    // mode.
    const bool mode = l.h.editor().automation_mode;
    l.h.route(actions::ToggleAutomationMode::boxed());
    EXPECT_NE(l.h.editor().automation_mode, mode);
}

}  // namespace
}  // namespace automation_routes_test
}  // namespace velmora::ui
