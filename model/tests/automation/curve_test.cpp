#include "model/automation/curve.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"

namespace velmora::automation {
namespace {

using test::bp;

std::vector<PointId> ids_of(const Curve& c) {
    std::vector<PointId> out;
    for (const auto& p : c.points()) out.push_back(p.id);
    return out;
}

std::vector<std::uint64_t> times_of(const Curve& c) {
    std::vector<std::uint64_t> out;
    for (const auto& p : c.points()) out.push_back(p.at.value);
    return out;
}

std::uint16_t value_at(const Curve& c, std::uint64_t t) { return c.value_at(Samples{t})->value; }

TEST(AutomationCurve, ShapeEvalBendTable) {
    struct Case {
        Shape shape;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {Shape::bend(Tension::try_from(-100)), 55108}, {Shape::bend(Tension::try_from(-50)), 46340},
        {Shape::bend(Tension::try_from(0)), 32768},    {Shape::Linear, 32768},
        {Shape::bend(Tension::try_from(50)), 16384},   {Shape::bend(Tension::try_from(100)), 4096},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.shape, Level{0}, Level{65535}, 0.5f).value, c.expected) << c.shape.debug();
        EXPECT_EQ(Shape::eval(c.shape, Level{0}, Level{65535}, 0.5f).value, c.expected) << c.shape.debug();
    }
    // Hold keeps the start level unquantized; positions outside 0..1 are clamped.
    EXPECT_EQ(eval(Shape::Hold, Level{1234}, Level{65535}, 0.9f).value, 1234);
    EXPECT_EQ(eval(Shape::Linear, Level{1000}, Level{3000}, 7.0f).value, 3000);
    EXPECT_EQ(eval(Shape::Linear, Level{1000}, Level{3000}, -1.0f).value, 1000);
}

TEST(AutomationCurve, EmptyCurveEdgeCases) {
    const Curve empty;
    const PointId one[] = {1};
    EXPECT_FALSE(empty.value_at(Samples{0}));
    auto added = empty.with_point(Samples{10}, Level{5});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->points().size(), 1u);
    EXPECT_EQ(added->points()[0], bp(1, 10, 5, Shape::Linear));
    EXPECT_FALSE(empty.without(one));
    EXPECT_FALSE(empty.scaled(one, 0.5f, 2.0f));
    EXPECT_TRUE(empty.thinned(Level{200}).empty());
    EXPECT_TRUE(empty.within(CurveRegion::make(Samples{0}, Samples{100}, 0.0f, 1.0f)).empty());
    auto moved = empty.moved(one, 5, 0.0f, 0);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->empty());
}

TEST(AutomationCurve, ValueAtTable) {
    const Curve c({bp(1, 100, 1000, Shape::Linear), bp(2, 300, 3000, Shape::Hold), bp(3, 400, 9000)});
    struct Case {
        std::uint64_t t;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {0, 1000},    // before the first point
        {100, 1000},  // on the first point
        {200, 2000},  // linear halfway
        {300, 3000},  // an interior point's own value
        {399, 3000},  // hold up to (not including) the next point
        {400, 9000},  // the last point
        {1000000, 9000},
    };
    for (const auto& k : cases) EXPECT_EQ(value_at(c, k.t), k.expected) << k.t;
    const Curve full({bp(1, 0, 0, Shape::Linear), bp(2, 100, 65535)});
    EXPECT_EQ(value_at(full, 50), 32768);  // the half rounds up
    const Curve single({bp(4, 50, 777)});
    for (std::uint64_t t : {0ull, 50ull, 99999ull}) EXPECT_EQ(value_at(single, t), 777);
}

TEST(AutomationCurve, NewNormalizesOrderDuplicatesAndIds) {
    // Ids 5, 0, 5, 5 at times 5, 10, 10, 20 become (5, 5), (10, 6), (20, 7).
    const Curve c({bp(5, 5, 1), bp(0, 10, 2), bp(5, 10, 3), bp(5, 20, 4)});
    EXPECT_EQ(times_of(c), (std::vector<std::uint64_t>{5, 10, 20}));
    EXPECT_EQ(ids_of(c), (std::vector<PointId>{5, 6, 7}));
    EXPECT_EQ(c.points()[1].value.value, 2);  // the first of the two at 10 is kept
    const Curve zeros({bp(0, 1, 0), bp(0, 2, 0), bp(0, 3, 0)});
    EXPECT_EQ(ids_of(zeros), (std::vector<PointId>{1, 2, 3}));
    // Out of time order, stable among equal times.
    const Curve shuffled({bp(1, 30, 0), bp(2, 10, 0), bp(3, 20, 0)});
    EXPECT_EQ(ids_of(shuffled), (std::vector<PointId>{2, 3, 1}));
}

TEST(AutomationCurve, NewNeverHandsOutZeroAtTheTopOfTheIdRange) {
    constexpr PointId top = std::numeric_limits<PointId>::max();
    const Curve c({bp(top, 1, 0), bp(0, 2, 0), bp(1, 3, 0), bp(top, 4, 0)});
    EXPECT_EQ(ids_of(c), (std::vector<PointId>{top, 2, 1, 3}));
    auto added = c.with_point(Samples{5}, Level{9});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->points().back().id, 4u);
}

TEST(AutomationCurve, WithPointAndWithShape) {
    const Shape bend30 = Shape::bend(Tension::try_from(30));
    const Curve c({bp(1, 0, 0, bend30), bp(7, 100, 100)});
    EXPECT_FALSE(c.with_point(Samples{100}, Level{5}));  // never replaces
    auto added = c.with_point(Samples{50}, Level{5});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->points()[1], bp(8, 50, 5, bend30));
    // After the last point the last point's shape is reused.
    EXPECT_EQ(c.with_point(Samples{200}, Level{1})->points()[2].shape, Shape::Hold);
    // Before every point: Linear.
    const Curve later({bp(1, 10, 0, Shape::Hold)});
    EXPECT_EQ(later.with_point(Samples{5}, Level{1})->points()[0].shape, Shape::Linear);

    EXPECT_FALSE(c.with_shape(1, bend30));
    EXPECT_FALSE(c.with_shape(99, Shape::Linear));
    const Curve bend10({bp(1, 0, 0, Shape::bend(Tension::try_from(10)))});
    EXPECT_TRUE(bend10.with_shape(1, Shape::bend(Tension::try_from(20))));
    const Curve hold({bp(1, 0, 0, Shape::Hold)});
    auto linear = hold.with_shape(1, Shape::Linear);
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->points()[0].shape, Shape::Linear);
    EXPECT_EQ(hold.points()[0].shape, Shape::Hold);  // the original is untouched
}

TEST(AutomationCurve, MovedTable) {
    const Curve c({bp(1, 0, 0), bp(2, 300, 32768), bp(3, 600, 65535)});
    const PointId two[] = {2};
    const PointId none[] = {42};
    // Saturates at 0; landing on another point is refused.
    const Curve c2({bp(2, 300, 32768), bp(3, 600, 65535)});
    auto to_zero = c2.moved(two, -1000, 0.0f, 0);
    ASSERT_TRUE(to_zero);
    EXPECT_EQ(to_zero->points()[0].at.value, 0u);
    EXPECT_FALSE(c.moved(two, -1000, 0.0f, 0));
    // Passing a neighbour reorders; ids stay.
    auto past = c.moved(two, 400, 0.0f, 0);
    ASSERT_TRUE(past);
    EXPECT_EQ(ids_of(*past), (std::vector<PointId>{1, 3, 2}));
    // Step snapping: exactly 0.5 snaps up.
    const Curve half({bp(1, 0, 32767)});
    const PointId one[] = {1};
    EXPECT_EQ(half.moved(one, 0, 0.0f, 1)->points()[0].value.value, 0);
    EXPECT_EQ(Curve({bp(1, 0, 0)}).moved(one, 0, 0.5f, 1)->points()[0].value.value, 65535);
    EXPECT_EQ(Curve({bp(1, 0, 0)}).moved(one, 0, 0.5f, 0)->points()[0].value.value, 32768);
    EXPECT_EQ(Curve({bp(1, 0, 60000)}).moved(one, 0, 0.5f, 0)->points()[0].value.value, 65535);
    // Unknown ids give an unchanged copy; no ids give nothing.
    EXPECT_EQ(c.moved(none, 10, 0.1f, 0), c);
    EXPECT_FALSE(c.moved({}, 10, 0.1f, 0));
    // The top of the time range saturates.
    const Curve top({bp(1, std::numeric_limits<std::uint64_t>::max() - 1, 0)});
    EXPECT_EQ(top.moved(one, 5, 0.0f, 0)->points()[0].at.value, std::numeric_limits<std::uint64_t>::max());
}

TEST(AutomationCurve, ScaledWithinWithout) {
    const Curve c({bp(1, 0, 0), bp(2, 100, 65535), bp(3, 200, 13107)});
    const PointId both[] = {1, 2};
    auto flat = c.scaled(both, 0.5f, 0.0f);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->points()[0].value.value, 32768);
    EXPECT_EQ(flat->points()[1].value.value, 32768);
    EXPECT_EQ(flat->points()[2].value.value, 13107);
    EXPECT_FALSE(c.scaled(both, 0.5f, 1.0f));
    EXPECT_FALSE(c.scaled(both, 0.5f, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(c.scaled(both, 0.5f, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(c.scaled({}, 0.5f, 2.0f));

    EXPECT_EQ(c.within(CurveRegion::make(Samples{200}, Samples{0}, 1.0f, 0.2f)),
              (std::vector<PointId>{2, 3}));
    EXPECT_EQ(
        c.within(CurveRegion::make(Samples{0}, Samples{200}, std::numeric_limits<float>::quiet_NaN(), 0.0f)),
        (std::vector<PointId>{1}));

    const PointId gone[] = {9};
    EXPECT_FALSE(c.without(gone));
    EXPECT_FALSE(c.without({}));
    const PointId three[] = {3, 3};
    EXPECT_EQ(ids_of(*c.without(three)), (std::vector<PointId>{1, 2}));
}

TEST(AutomationCurve, ThinnedTable) {
    // The middle point 68 levels off the ramp goes; at 30000 it stays.
    const Curve near({bp(1, 0, 0, Shape::Linear), bp(2, 100, 32700), bp(3, 200, 65535)});
    EXPECT_EQ(ids_of(near.thinned(Level{200})), (std::vector<PointId>{1, 3}));
    const Curve far({bp(1, 0, 0, Shape::Linear), bp(2, 100, 30000), bp(3, 200, 65535)});
    EXPECT_EQ(ids_of(far.thinned(Level{200})), (std::vector<PointId>{1, 2, 3}));
    // Two points or fewer are returned unchanged.
    const Curve two({bp(1, 0, 0), bp(2, 10, 65535)});
    EXPECT_EQ(two.thinned(Level{0}), two);
    // Measured against the first point's shape: a hold span keeps a rising point.
    const Curve held({bp(1, 0, 0, Shape::Hold), bp(2, 100, 1000), bp(3, 200, 0)});
    EXPECT_EQ(ids_of(held.thinned(Level{200})), (std::vector<PointId>{1, 2, 3}));
    // Two equally deviating points: the earlier one is kept first, and the later
    // one then lies on the kept point's hold.
    const Curve tie({bp(1, 0, 0, Shape::Hold), bp(2, 10, 1000, Shape::Hold), bp(3, 20, 1000), bp(4, 30, 0)});
    EXPECT_EQ(ids_of(tie.thinned(Level{200})), (std::vector<PointId>{1, 2, 4}));
}

TEST(AutomationCurve, ThinningAnExactRampKeepsOnlyItsEnds) {
    std::vector<Breakpoint> points;
    for (std::uint32_t i = 0; i <= 100; ++i) {
        const Level v = eval(Shape::Linear, Level{0}, Level{65535}, static_cast<float>(i * 10) / 1000.0f);
        points.push_back(bp(i + 1, i * 10, v.value, Shape::Linear));
    }
    const Curve ramp(std::move(points));
    EXPECT_EQ(ids_of(ramp.thinned(Level{0})), (std::vector<PointId>{1, 101}));
}

// A rising recorded curve on hold segments: every span's worst point is its
// last interior one, the case in which a recursive thinning descends once per
// point. Run on a 64 KiB stack, thinning must not depend on stack depth.
TEST(AutomationCurve, ThinningALongCurveDoesNotRecursePerPoint) {
    constexpr std::uint32_t n = 12000;
    std::vector<Breakpoint> points;
    for (std::uint32_t i = 0; i < n; ++i)
        points.push_back(bp(i + 1, i, static_cast<std::uint16_t>(i), Shape::Hold));
    const Curve c(std::move(points));
    struct Job {
        const Curve* curve;
        Curve result;
    } job{&c, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      j->result = j->curve->thinned(Level{200});
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // Points 1..200 lie within 200 levels of the first point and go; the rest stay.
    ASSERT_EQ(job.result.points().size(), n - 200);
    EXPECT_EQ(job.result.points()[0].id, 1u);
    EXPECT_EQ(job.result.points()[1].id, 202u);
    EXPECT_EQ(job.result.points().back().id, n);
}

TEST(AutomationCurve, TensionAndRegionAndAxisDefaults) {
    EXPECT_EQ(Tension::try_from(127).value, 100);
    EXPECT_EQ(Tension::try_from(-128).value, -100);
    EXPECT_EQ(Tension::try_from(42).value, 42);
    const CurveAxis axis;
    EXPECT_EQ(axis.top, "\u2014");
    EXPECT_EQ(axis.bottom, "\u2014");
    EXPECT_EQ(axis.rest, 0.0f);
    EXPECT_EQ(axis.steps, 0u);
    EXPECT_FALSE(axis.bipolar);
    const auto r = CurveRegion::make(Samples{9}, Samples{3}, 0.8f, 0.2f);
    EXPECT_EQ(r.start.value, 3u);
    EXPECT_EQ(r.end.value, 9u);
    EXPECT_EQ(r.low, 0.2f);
    EXPECT_EQ(r.high, 0.8f);
}

TEST(AutomationCurve, EqualityComparesTensionOnlyForBend) {
    Breakpoint a = bp(1, 0, 0, Shape::Linear);
    Breakpoint b = a;
    b.shape.tension = Tension::try_from(40);
    EXPECT_EQ(Curve({a}), Curve({b}));
    EXPECT_NE(Curve({bp(1, 0, 0, Shape::bend(Tension::try_from(1)))}),
              Curve({bp(1, 0, 0, Shape::bend(Tension::try_from(2)))}));
}

}  // namespace
}  // namespace velmora::automation
