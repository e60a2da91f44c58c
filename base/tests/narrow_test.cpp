/*
 * Narrows a table of doubles with to_f32 and compares exactly: values that fit, values that must
 * round, and magnitudes past the largest float, which become infinity with their sign kept.
 */
#include "base/narrow.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velmora::num {
namespace {

TEST(ToF32, RoundsToNearestAndOverflowsToInfinity) {
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        double in;
        float out;
    };
    const Case cases[] = {
        {0.0, 0.0f},
        {-6.0, -6.0f},
        {0.1, 0.1f},
        {1e39, kInf},
        {-1e39, -kInf},
        {1e300, kInf},
        {static_cast<double>(kMax), kMax},
        {0x1.fffffefp127, kMax},  // rounds down onto the largest float
        {0x1.ffffffp127, kInf},   // halfway: rounds to even, which is infinity
        {std::numeric_limits<double>::infinity(), kInf},
        {1e-50, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(to_f32(c.in), c.out) << c.in;
    // NaN compares unequal even to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(to_f32(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace velmora::num
