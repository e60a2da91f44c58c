// The polyline an automation lane paints: what each segment shape draws, and how the view's
// edges cut it.
#include "app/ui/curve/curve_run.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model/automation/curve.hpp"
#include "model/editor/viewport.hpp"
#include "model/events/scalars.hpp"
#include "model/events/shape.hpp"

namespace velmora::ui {
namespace {

automation::Breakpoint bp(automation::PointId id, std::uint64_t at, std::uint16_t value, Shape shape) {
    return automation::Breakpoint{id, Samples{at}, Level{value}, shape};
}

editor::Viewport view(std::uint64_t start, std::uint64_t span) {
    editor::Viewport v;
    v.start = Samples{start};
    v.span = span;
    return v;
}

// y of a normalized value, after the level rounding the curve applies.
float y_of(float normalized) { return 1.0f - Level::from_normalized(normalized).normalized(); }

void expect_run(const std::vector<gui::Point>& run, const std::vector<gui::Point>& expected) {
    ASSERT_EQ(run.size(), expected.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(run[i].x, expected[i].x, 1e-6);
        EXPECT_NEAR(run[i].y, expected[i].y, 1.6e-5);  // one level
    }
}

TEST(CurveRun, EachShapeDrawsItsSegment) {
    const automation::CurveAxis axis;
    const auto vp = view(0, 1000);
    struct Case {
        const char* what;
        Shape shape;
        std::vector<gui::Point> expected;
    };
    // Full at a quarter of the view, silent at three quarters.
    const Case cases[] = {
        {"hold: a flat run, then the step at the next point",
         Shape::Hold,
         {{0, 0}, {0.25f, 0}, {0.75f, 0}, {0.75f, 1}, {1, 1}}},
        {"linear: one line", Shape::Linear, {{0, 0}, {0.25f, 0}, {0.75f, 1}, {0.75f, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_run(curve_run({bp(1, 250, 65535, c.shape), bp(2, 750, 0, Shape::Linear)}, axis, vp, true),
                   c.expected);
    }
}

TEST(CurveRun, ABendIsEightLinesWhateverItsLength) {
    const automation::CurveAxis axis;
    // From silent at 0 to full at 1000, tension 50: the value follows the position squared.
    const std::vector<automation::Breakpoint> points = {bp(1, 0, 0, Shape::bend(Tension::try_from(50))),
                                                        bp(2, 1000, 65535, Shape::Linear)};

    std::vector<gui::Point> whole = {{0, 1}, {0, 1}};
    for (int k = 1; k <= 8; ++k) {
        const float x = static_cast<float>(k) / 8.0f;
        whole.push_back({x, y_of(x * x)});
    }
    whole.push_back({1, 0});  // the last point itself
    expect_run(curve_run(points, axis, view(0, 1000), true), whole);

    // Half off-screen to the left (the view shows 500..1500): 8 lines over the visible half,
    // starting at the value where the view starts; then flat to the right edge.
    std::vector<gui::Point> half = {{0, y_of(0.25f)}, {0, y_of(0.25f)}};
    for (int k = 1; k <= 8; ++k) {
        const float x = 0.5f * static_cast<float>(k) / 8.0f;
        const float position = x + 0.5f;
        half.push_back({x, y_of(position * position)});
    }
    half.push_back({0.5f, 0});
    half.push_back({1, 0});
    expect_run(curve_run(points, axis, view(500, 1000), true), half);
}

TEST(CurveRun, TheViewsEdgesAndEmptyLanes) {
    automation::CurveAxis axis;
    axis.rest = 0.75f;
    const auto vp = view(0, 1000);
    const automation::Breakpoint first = bp(1, 0, 0, Shape::Linear);

    // A point one sample past the right edge still bends the line into the edge.
    expect_run(curve_run({first, bp(2, 2000, 65535, Shape::Linear)}, axis, vp, true),
               {{0, 1}, {0, 1}, {1, y_of(0.5f)}});
    // A view that starts after every point runs flat at the last point's value.
    expect_run(curve_run({first, bp(2, 400, 65535, Shape::Linear)}, axis, view(500, 1000), true),
               {{0, 0}, {1, 0}});
    // Nothing stored yet (a pending point on an empty lane): a flat line at the default.
    expect_run(curve_run({bp(1, 300, 65535, Shape::Linear)}, axis, vp, false), {{0, 0.25f}, {1, 0.25f}});
    EXPECT_TRUE(curve_run({}, axis, vp, true).empty());
    EXPECT_TRUE(curve_run({}, axis, vp, false).empty());
}

}  // namespace
}  // namespace velmora::ui
