/*
 * Covers control values and the sets of timed points that hold them, below the level of addresses
 * and nests. A set finds the points around an instant, converts that instant into its own timebase
 * first, and either holds the earlier value or blends it with the next, depending on the earlier
 * point's interpolation. Range queries, filling and conforming to another rate must agree with
 * that single-instant rule. Value equality and hashing must agree with each other too, which for
 * floats takes more than comparing bits.
 */
#include "kestrel/kestrel-core/control_values.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {
namespace {

using I = Interpolation;
constexpr Timebase kUnit{1, 1000};  // the sets below and their queries share this timebase

// Instants are doubles while points sit at whole ticks, so a query can fall anywhere between two
// points.
Timestamp at(double samples, Timebase tb = kUnit) { return Timestamp{samples, tb}; }

ControlSet set_of(std::vector<std::pair<std::int64_t, ControlValue>> points, Timebase tb = kUnit) {
    ControlSet set(tb);
    // The pairs list time first, but ControlPoint takes the value first. Points must share one
    // variant, or the insertion is refused and the test fails here.
    for (auto& [time, value] : points) EXPECT_TRUE(set.set(ControlPoint{value, time}));
    return set;
}

// Hashes one value with a fresh hasher, so that two results are equal when the values feed it the
// same data.
Hash128 hash_of(const ControlValue& v) {
    KEHasher h;
    v.hash(h);
    return h.finish_u128();
}

TEST(ControlValue, DebugEqualityAndHash) {
    struct Case {
        ControlValue value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ControlValue::of_float(1.0f, I::Hold), "Float(1.0, Hold)"},
        {ControlValue::of_integer(3, I::Linear), "Integer(3, Linear)"},
        {ControlValue::of_rational(Ratio(1, 2), I::Hold), "Rational(Ratio(1, 2), Hold)"},
        {ControlValue::of_bool(false), "Bool(false)"},
        {ControlValue::of_text("a\"b"), "Text(\"a\\\"b\")"},
        {ControlValue::of_enumerable(4), "Enumerable(4)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.debug(), c.text);

    // These give NaNs that may differ in their payload bits. A plain float comparison calls NaN
    // unequal even to itself, so equality and hash both have to treat NaNs as one value; the same
    // goes for the two zeros below.
    const float nan_a = std::nanf("1");
    const float nan_b = std::nanf("2");
    EXPECT_EQ(ControlValue::of_float(nan_a), ControlValue::of_float(nan_b));
    EXPECT_EQ(hash_of(ControlValue::of_float(nan_a)), hash_of(ControlValue::of_float(nan_b)));
    EXPECT_EQ(ControlValue::of_float(-0.0f), ControlValue::of_float(0.0f));
    EXPECT_EQ(hash_of(ControlValue::of_float(-0.0f)), hash_of(ControlValue::of_float(0.0f)));
    // Interpolation is part of a value's identity, and so is the variant: an integer 1 and an
    // enumerable 1 differ.
    EXPECT_NE(ControlValue::of_float(1.0f, I::Hold), ControlValue::of_float(1.0f, I::Linear));
    EXPECT_NE(hash_of(ControlValue::of_float(1.0f, I::Hold)),
              hash_of(ControlValue::of_float(1.0f, I::Linear)));
    EXPECT_NE(ControlValue::of_integer(1), ControlValue::of_enumerable(1));

    // The encoding: variant index, canonical float, interpolation word.
    KEHasher expected;
    expected.write_usize(0);
    expected.write_f32(0.5f);
    expected.write_usize(1);
    EXPECT_EQ(hash_of(ControlValue::of_float(0.5f, I::Linear)), expected.finish_u128());

    EXPECT_EQ(ControlValue::of_text("x").to_evaluated(), EvaluatedValue{std::string("x")});
    // Evaluation drops the interpolation and keeps the bare value; the ratio 2/4 compares equal to
    // 1/2.
    EXPECT_EQ(ControlValue::of_rational(Ratio(2, 4), I::Linear).to_evaluated(), EvaluatedValue{Ratio(1, 2)});
}

TEST(ControlSet, ValueAtAnInstant) {
    // The earlier point decides how the segment runs. The later point here uses the default Hold,
    // and the segment still ramps.
    const auto linear =
        set_of({{0, ControlValue::of_float(0.0f, I::Linear)}, {100, ControlValue::of_float(1.0f)}});
    const auto held =
        set_of({{0, ControlValue::of_float(0.0f, I::Hold)}, {100, ControlValue::of_float(1.0f)}});
    const auto int_up =
        set_of({{0, ControlValue::of_integer(0, I::Linear)}, {3, ControlValue::of_integer(10)}});
    const auto int_down =
        set_of({{0, ControlValue::of_integer(10, I::Linear)}, {3, ControlValue::of_integer(0)}});
    const auto ratio = set_of({{0, ControlValue::of_rational(Ratio(1, 2), I::Linear)},
                               {2, ControlValue::of_rational(Ratio(3, 2))}});
    const auto flags = set_of({{0, ControlValue::of_bool(true)}, {10, ControlValue::of_bool(false)}});
    const auto texts = set_of({{0, ControlValue::of_text("a")}, {10, ControlValue::of_text("b")}});
    struct Case {
        const ControlSet* set;
        double instant;
        EvaluatedValue expected;
    };
    // Integers round down after blending: rising from 0 to 10 over 3 ticks gives 10/3, so 3, at
    // tick 1; falling gives 20/3, so 6 and not 7. Outside the points the nearest end answers, 0.0
    // at -10 and 1.0 at 1000. Bools and texts cannot blend and hold the earlier value.
    const std::vector<Case> cases = {
        {&linear, 50, {0.5f}},
        {&linear, 25, {0.25f}},
        {&linear, -10, {0.0f}},
        {&linear, 100, {1.0f}},
        {&linear, 1000, {1.0f}},
        {&held, 99, {0.0f}},
        {&int_up, 1, {std::int32_t{3}}},
        {&int_up, 2, {std::int32_t{6}}},
        {&int_down, 1, {std::int32_t{6}}},
        {&ratio, 1, {Ratio(1, 1)}},
        {&flags, 5, {true}},
        {&texts, 5, {std::string("a")}},
    };
    for (const auto& c : cases) {
        auto v = c.set->query_value_at(at(c.instant));
        ASSERT_TRUE(v) << c.instant;
        EXPECT_EQ(*v, c.expected) << c.instant << " " << v->debug();
    }
    EXPECT_FALSE(ControlSet().query_value_at(at(0)));

    // An instant in another timebase is placed exactly: 1/4 s is position 250, 1/20 s is 50.
    EXPECT_EQ(linear.query_value_at(Timestamp{1.0, {1, 4}}), EvaluatedValue{1.0f});
    EXPECT_EQ(linear.query_value_at(Timestamp{1.0, {1, 20}}), EvaluatedValue{0.5f});
}

TEST(ControlSet, ZeroDenominatorBlendAnswersTheEarlierPoint) {
    // A set whose timebase has a zero field puts every instant at one position; the fraction's
    // denominator is then zero and the earlier point's value answers.
    ControlSet broken(Timebase{0, 1000});
    // The points lie on either side of 0, so the query has both an earlier and a later point and
    // really reaches the blend.
    ASSERT_TRUE(broken.set(ControlPoint{ControlValue::of_integer(4, I::Linear), -5}));
    ASSERT_TRUE(broken.set(ControlPoint{ControlValue::of_integer(9), 5}));
    EXPECT_EQ(broken.query_value_at(at(0)), EvaluatedValue{std::int32_t{4}});
    // The last two arguments are the fraction's numerator and denominator; 1 over 0 has to return
    // the first value without dividing.
    EXPECT_EQ(blend_linear(ControlValue::of_float(2.0f, I::Linear), ControlValue::of_float(4.0f), 1, 0),
              EvaluatedValue{2.0f});
    EXPECT_EQ(blend_ratio(Ratio(1, 3), Ratio(2, 3), 1, 0), Ratio(1, 3));
}

TEST(ControlSet, BlendingOverflowFallsBackToDoubles) {
    // Integer: a product beyond 128 bits goes through doubles.
    const ControlI128 huge = static_cast<ControlI128>(1) << 120;
    // The span of 2^32 - 1 times 2^120 does not fit in 128 bits. Halfway between the two limits
    // lies -0.5, which rounds down to -1; truncation would give 0.
    EXPECT_EQ(blend_linear(ControlValue::of_integer(std::numeric_limits<std::int32_t>::min(), I::Linear),
                           ControlValue::of_integer(std::numeric_limits<std::int32_t>::max()), huge,
                           static_cast<ControlU128>(huge) * 2),
              EvaluatedValue{std::int32_t{-1}});
    // Ratio: denominators that overflow the exact path give a result at 1e-9 resolution.
    const std::int64_t big = std::int64_t{1} << 62;
    // 1/2^62 is negligible here, so halfway is 1/6, or 0.166666667 to nine decimals. The cases
    // after it fit the exact path and come out as reduced fractions.
    EXPECT_EQ(blend_ratio(Ratio(1, 3), Ratio(1, big), 1, 2), Ratio(166'666'667, 1'000'000'000));
    EXPECT_EQ(blend_ratio(Ratio(0, 1), Ratio(1, 1), 1, 4), Ratio(1, 4));
    EXPECT_EQ(blend_ratio(Ratio(1, 2), Ratio(-1, 2), 1, 2), Ratio(0, 1));
}

TEST(ControlSet, HomogeneousInsertAndReplace) {
    ControlSet set(kUnit);
    ASSERT_TRUE(set.set(ControlPoint{ControlValue::of_float(1.0f), 0}));
    // The refused point must leave the set as it was, which the size check below confirms.
    auto refused = set.set(ControlPoint{ControlValue::of_integer(2), 5});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(),
              "ControlSet is homogeneous: cannot insert Integer(2, Hold) into a set of Float(1.0, Hold)");
    EXPECT_EQ(set.points().size(), 1u);
    // A point at an occupied time replaces the old one, so the set does not grow.
    ASSERT_TRUE(set.set(ControlPoint{ControlValue::of_float(3.0f), 0}));
    EXPECT_EQ(set.points().at(0), ControlValue::of_float(3.0f));
}

TEST(ControlSet, FillAndRangeQueries) {
    EXPECT_TRUE(ControlSet().fill_over_range(at(0), at(1), 8).empty());
    const auto one = set_of({{10, ControlValue::of_float(0.5f)}});
    // The instants are 0, 1 and 2, all before the single point at 10, whose value also applies
    // backwards.
    EXPECT_EQ(one.fill_over_range(at(0), at(1), 3), std::vector<EvaluatedValue>(3, EvaluatedValue{0.5f}));

    const auto ramp =
        set_of({{0, ControlValue::of_float(0.0f, I::Linear)}, {4, ControlValue::of_float(1.0f)}});
    // Instants 0 to 5 on a ramp of four ticks: a quarter more at each step, then the last value
    // holds at 5.
    const std::vector<EvaluatedValue> expected = {{0.0f}, {0.25f}, {0.5f}, {0.75f}, {1.0f}, {1.0f}};
    EXPECT_EQ(ramp.fill_over_range(at(0), at(1), 6), expected);
    // Walking backwards finds the points again.
    const std::vector<EvaluatedValue> backwards = {{1.0f}, {0.5f}, {0.0f}, {0.0f}};
    // The step is negative, so the instants are 4, 2, 0 and -2. A search that only moves forward
    // from the last point found would miss the earlier ones.
    EXPECT_EQ(ramp.fill_over_range(at(4), at(-2), 4), backwards);

    // Range queries.
    EXPECT_FALSE(ControlSet().query_over_range(at(0), at(1), 4));
    // One instant is one value, so the answer is constant even on a ramp.
    EXPECT_TRUE(ramp.query_over_range(at(0), at(1), 1)->is_constant());
    EXPECT_FALSE(ramp.query_over_range(at(0), at(1), 10)->is_constant());  // a point inside
    // Instants 1 and 2 have no point between them, but the ramp gives 0.25 and 0.5, so looking for
    // points inside the range is not enough.
    EXPECT_FALSE(ramp.query_over_range(at(1), at(1), 2)->is_constant());   // between Linear and its successor
    EXPECT_EQ(*ramp.query_over_range(at(10), at(1), 100)->constant(), EvaluatedValue{1.0f});
    const auto steps = set_of({{0, ControlValue::of_float(0.0f)}, {100, ControlValue::of_float(1.0f)}});
    EXPECT_TRUE(steps.query_over_range(at(1), at(1), 50)->is_constant());
    // The last instant is 1 + 99 = 100, exactly on the second point. With a count of 50 the range
    // ends at 50 and stays constant.
    EXPECT_FALSE(steps.query_over_range(at(1), at(1), 100)->is_constant());
    EXPECT_EQ(*steps.query_over_range(at(-50), at(1), 10)->constant(), EvaluatedValue{0.0f});
    const auto whole = steps.query_over_range(at(0), at(1), 200);
    ASSERT_TRUE(whole && whole->varying());
    EXPECT_EQ(whole->varying()->variant(), ControlVariant::Float);
}

TEST(ControlSet, ConformRemoveAndFloatSegments) {
    ControlSet set(kControlSetTimebase);
    // The points at 0, 99 and 100 probe the edges of a range that includes its start and excludes
    // its end: 0 to 0 removes nothing, 0 to 100 removes 0 and 99.
    for (std::int64_t p : {0, 99, 100}) ASSERT_TRUE(set.set(ControlPoint{ControlValue::of_bool(true), p}));
    EXPECT_EQ(
        set.remove_range(TimeRange{Timestamp{0, kControlSetTimebase}, Timestamp{0, kControlSetTimebase}}),
        0u);
    EXPECT_EQ(
        set.remove_range(TimeRange{Timestamp{0, kControlSetTimebase}, Timestamp{100, kControlSetTimebase}}),
        2u);
    EXPECT_EQ(set.points().size(), 1u);
    EXPECT_TRUE(set.points().contains(100));

    const auto ramp = set_of({{0, ControlValue::of_float(0.0f, I::Linear)},
                              {1000, ControlValue::of_float(1.0f, I::Hold)},
                              {2000, ControlValue::of_float(3.0f)}});
    // Going from ticks of 1/1000 s to 1/100 s divides positions by ten, so 1000 and 2000 become
    // 100 and 200; values and interpolation carry over.
    auto conformed = ramp.conform_to_rate(Timebase{1, 100});
    ASSERT_TRUE(conformed);
    using P = ConformedControlPoints::Point<float>;
    EXPECT_EQ(std::get<0>(conformed->points),
              (std::vector<P>{{0, 0.0f, I::Linear}, {100, 1.0f, I::Hold}, {200, 3.0f, I::Hold}}));
    using Seg = ConformedControlPoints::FloatSegment;
    // A segment gives the samples left until the next point, the value at the position and the
    // change per sample. Before the first point, at -10, that is 10 samples of 0 with no slope.
    EXPECT_EQ(conformed->query_float_segment_at(-10), (Seg{10, 0.0f, 0.0f}));
    // Halfway up the ramp from 0 to 100: 50 samples left, value 0.5, slope 1/100. At 150 the
    // segment is Hold, so the slope is 0 although the next value differs.
    EXPECT_EQ(conformed->query_float_segment_at(50), (Seg{50, 0.5f, 0.01f}));
    EXPECT_EQ(conformed->query_float_segment_at(150), (Seg{50, 1.0f, 0.0f}));
    // After the last point nothing ends the segment, so its length is the largest 64-bit value;
    // code adding a position to it has to allow for overflow.
    EXPECT_EQ(conformed->query_float_segment_at(500),
              (Seg{std::numeric_limits<std::int64_t>::max(), 3.0f, 0.0f}));
    // Bool points conform but have no float segments, while an empty set has no variant to conform
    // and gives no result at all.
    EXPECT_FALSE(set.conform_to_rate(kUnit)->query_float_segment_at(0));
    EXPECT_FALSE(ControlSet().conform_to_rate(kUnit));
}

}  // namespace
}  // namespace kestrel
