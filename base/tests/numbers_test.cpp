/*
 * Pins down number handling at its edges: float to integer casts that clamp, rounding of halves,
 * checked and saturating integer arithmetic, 128-bit texts and strict parsing. Most tests build a
 * local table whose rows hold one input and the results expected from several target types or
 * operations, then loop over it under a SCOPED_TRACE so that a failure names its row. Checked
 * arithmetic and parsing report refusal as std::nullopt, while the saturating and rounding
 * functions return the nearest limit of the target type. The tests share nothing but constants, so
 * they can run in any order.
 */
#include "base/numbers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::num {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// Its magnitude is 2^63, one more than kI64Max, so negating it or multiplying it by -1 has no
// 64-bit result. Many signed rows below rest on this asymmetry.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// ------------------------------------------------------------------ casts

TEST(SaturatingCast, DoubleToEveryWidth) {
    // One input with its expected result at each of eight integer types, so a row shows which
    // types clamp and which still hold the value: 256.0 is 255 and 127 in 8 bits but 256 from 16
    // bits up.
    struct Case {
        double x;
        std::uint8_t u8;
        std::int8_t i8;
        std::uint16_t u16;
        std::int16_t i16;
        std::uint32_t u32;
        std::int32_t i32;
        std::uint64_t u64;
        std::int64_t i64;
    };
    // NaN gives 0, fractions are dropped toward zero (-0.9 gives 0, 255.9 gives 255), and values
    // out of range give the nearer limit. The rows at 2^63 and 2^64 matter because neither 64-bit
    // maximum is a double: kI64Max converts to 9223372036854775808.0, already one too large, so an
    // input equal to the converted limit must clamp as well. 18446744073709549568.0 is the largest
    // double below 2^64 and must pass through unchanged.
    const Case cases[] = {
        {0.0, 0, 0, 0, 0, 0, 0, 0, 0},
        {-0.0, 0, 0, 0, 0, 0, 0, 0, 0},
        {kNaN, 0, 0, 0, 0, 0, 0, 0, 0},
        {-kNaN, 0, 0, 0, 0, 0, 0, 0, 0},
        {kInf, 255, 127, 65535, 32767, 4294967295u, 2147483647, kU64Max, kI64Max},
        {-kInf, 0, -128, 0, -32768, 0, -2147483647 - 1, 0, kI64Min},
        {1.9, 1, 1, 1, 1, 1, 1, 1, 1},
        {-1.9, 0, -1, 0, -1, 0, -1, 0, -1},
        {-0.9, 0, 0, 0, 0, 0, 0, 0, 0},
        {255.9, 255, 127, 255, 255, 255, 255, 255, 255},
        {256.0, 255, 127, 256, 256, 256, 256, 256, 256},
        {-128.5, 0, -128, 0, -128, 0, -128, 0, -128},
        {-129.0, 0, -128, 0, -129, 0, -129, 0, -129},
        {4294967295.5, 255, 127, 65535, 32767, 4294967295u, 2147483647, 4294967295u, 4294967295},
        {4294967296.0, 255, 127, 65535, 32767, 4294967295u, 2147483647, 4294967296u, 4294967296},
        {-2147483648.9, 0, -128, 0, -32768, 0, -2147483647 - 1, 0, -2147483648},
        {9223372036854775808.0, 255, 127, 65535, 32767, 4294967295u, 2147483647, 9223372036854775808u,
         kI64Max},
        {-9223372036854775808.0, 0, -128, 0, -32768, 0, -2147483647 - 1, 0, kI64Min},
        {18446744073709551616.0, 255, 127, 65535, 32767, 4294967295u, 2147483647, kU64Max, kI64Max},
        {18446744073709549568.0, 255, 127, 65535, 32767, 4294967295u, 2147483647, 18446744073709549568u,
         kI64Max},
        {1e300, 255, 127, 65535, 32767, 4294967295u, 2147483647, kU64Max, kI64Max},
        {-1e300, 0, -128, 0, -32768, 0, -2147483647 - 1, 0, kI64Min},
    };
    for (const Case& c : cases) {
        // The trace adds the input to each failure message; the checks themselves would show only
        // the two results.
        SCOPED_TRACE(c.x);
        EXPECT_EQ(saturating_cast<std::uint8_t>(c.x), c.u8);
        EXPECT_EQ(saturating_cast<std::int8_t>(c.x), c.i8);
        EXPECT_EQ(saturating_cast<std::uint16_t>(c.x), c.u16);
        EXPECT_EQ(saturating_cast<std::int16_t>(c.x), c.i16);
        EXPECT_EQ(saturating_cast<std::uint32_t>(c.x), c.u32);
        EXPECT_EQ(saturating_cast<std::int32_t>(c.x), c.i32);
        EXPECT_EQ(saturating_cast<std::uint64_t>(c.x), c.u64);
        EXPECT_EQ(saturating_cast<std::int64_t>(c.x), c.i64);
    }
}

TEST(SaturatingCast, FloatSource) {
    struct Case {
        float x;
        std::uint8_t u8;
        std::int32_t i32;
        std::uint64_t u64;
        std::int64_t i64;
    };
    // 65535.75f is exact in a float, needing 16 integer and 2 fraction bits, so the 65535 comes
    // from the cast and not from the literal. Floats just below 2^31 are 128 apart, so the int32_t
    // maximum is not a float, and 2147483648.0f is the first value to clamp there. -9.223372e18f
    // rounds to exactly -2^63, which still fits int64_t.
    const Case cases[] = {
        {kNaNf, 0, 0, 0, 0},
        {kInff, 255, 2147483647, kU64Max, kI64Max},
        {-kInff, 0, -2147483647 - 1, 0, kI64Min},
        {-0.0f, 0, 0, 0, 0},
        {65535.75f, 255, 65535, 65535, 65535},
        {2147483648.0f, 255, 2147483647, 2147483648u, 2147483648},
        {-2147483648.0f, 0, -2147483647 - 1, 0, -2147483648},
        {1.8446744e19f, 255, 2147483647, kU64Max, kI64Max},  // 2^64 as a float
        {-9.223372e18f, 0, -2147483647 - 1, 0, kI64Min},
        {3.4e38f, 255, 2147483647, kU64Max, kI64Max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(saturating_cast<std::uint8_t>(c.x), c.u8);
        EXPECT_EQ(saturating_cast<std::int32_t>(c.x), c.i32);
        EXPECT_EQ(saturating_cast<std::uint64_t>(c.x), c.u64);
        EXPECT_EQ(saturating_cast<std::int64_t>(c.x), c.i64);
    }
}

TEST(SaturatingCast, To128BitIntegers) {
    // All bits set is the largest u128. Shifting right by one clears the top bit and leaves the
    // largest i128, and -kIMax - 1 then reaches the smallest without any step that overflows.
    constexpr u128 kMax = ~u128{0};
    constexpr i128 kIMax = static_cast<i128>(kMax >> 1);
    constexpr i128 kIMin = -kIMax - 1;
    constexpr double kTwo127 = 0x1p127;
    EXPECT_EQ(saturating_cast<u128>(kNaN), u128{0});
    EXPECT_EQ(saturating_cast<u128>(-1.0), u128{0});
    EXPECT_EQ(saturating_cast<u128>(-0.5), u128{0});
    // 10^20 is too large for a 64-bit literal, so the expected value is multiplied up in 128 bits.
    // The double 1e20 is exact, which makes strict equality fair.
    EXPECT_EQ(saturating_cast<u128>(1e20), u128{10000000000000000000ULL} * 10);
    EXPECT_EQ(saturating_cast<u128>(kTwo127), u128{1} << 127);
    EXPECT_EQ(saturating_cast<u128>(0x1p128), kMax);
    EXPECT_EQ(saturating_cast<u128>(kInf), kMax);
    // The largest float is 2^128 - 2^104 and fits u128, so it must not clamp. The plain cast is
    // defined here and can serve as the expected value; for infinity it would be undefined.
    EXPECT_EQ(saturating_cast<u128>(std::numeric_limits<float>::max()),
              static_cast<u128>(std::numeric_limits<float>::max()));
    EXPECT_EQ(saturating_cast<u128>(std::numeric_limits<float>::infinity()), kMax);
    EXPECT_EQ(saturating_cast<u128>(-std::numeric_limits<float>::infinity()), u128{0});
    EXPECT_EQ(saturating_cast<i128>(-kTwo127), kIMin);
    EXPECT_EQ(saturating_cast<i128>(-kInf), kIMin);
    EXPECT_EQ(saturating_cast<i128>(kTwo127), kIMax);
    // -1e30f is not exactly -10^30, so the expected value is cast from the same float instead of
    // being written as an integer.
    EXPECT_EQ(saturating_cast<i128>(-1e30f), static_cast<i128>(-1e30f));
    EXPECT_EQ(saturating_cast<i128>(std::numeric_limits<float>::infinity()), kIMax);
    EXPECT_EQ(saturating_cast<i128>(-2.5), i128{-2});
}

// Evaluated by the compiler, so saturating_cast has to stay constexpr. An out-of-range float to
// integer conversion is undefined and cannot appear in a constant expression, so clamping after
// the conversion instead of before it would break the build.
static_assert(saturating_cast<std::uint16_t>(70000.0) == 65535);
static_assert(saturating_cast<u128>(-1.0) == 0);
static_assert(saturating_cast<std::int16_t>(-70000.0f) == -32768);

// --------------------------------------------------------------- rounding

TEST(Rounding, HalvesAwayFromZero) {
    // The rounded value comes first, then the same input rounded and clamped to each integer type:
    // -0.5 is -1.0 as a double and -1 as int64_t, but 0 as uint64_t.
    struct Case {
        double x;
        double rounded;
        std::uint64_t u64;
        std::int64_t i64;
    };
    // Adding 0.5 and taking the floor would fail for 0.49999999999999994: the sum is not a double
    // and rounds to 1.0, giving 1 instead of 0. 4503599627370495.5 is just below 2^52, the point
    // from which doubles have no fraction bits left, so it is the largest half there is.
    const Case cases[] = {
        {0.5, 1.0, 1, 1},
        {-0.5, -1.0, 0, -1},
        {1.5, 2.0, 2, 2},
        {2.5, 3.0, 3, 3},
        {-2.5, -3.0, 0, -3},
        {2.4999999999999996, 2.0, 2, 2},
        {0.49999999999999994, 0.0, 0, 0},  // the largest double below 0.5
        {-0.4, -0.0, 0, 0},
        {4503599627370495.5, 4503599627370496.0, 4503599627370496u, 4503599627370496},
        {kNaN, kNaN, 0, 0},
        {kInf, kInf, kU64Max, kI64Max},
        {-kInf, -kInf, 0, kI64Min},
        {1.8446744073709552e19, 1.8446744073709552e19, kU64Max, kI64Max},
        {-1e30, -1e30, 0, kI64Min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // An expected NaN can only be tested with isnan, because EXPECT_EQ fails for two NaNs.
        if (std::isnan(c.rounded)) {
            EXPECT_TRUE(std::isnan(round_half_away(c.x)));
        } else {
            EXPECT_EQ(round_half_away(c.x), c.rounded);
        }
        EXPECT_EQ(round_to_u64(c.x), c.u64);
        EXPECT_EQ(round_to_i64(c.x), c.i64);
    }
    // The first input rounds down to the uint32_t maximum. The second rounds up to 4294967296, one
    // past it, and is clamped back, so both end at the same number by different routes.
    EXPECT_EQ(round_to_u32(4294967295.4), 4294967295u);
    EXPECT_EQ(round_to_u32(4294967295.5), 4294967295u);
    // 65534.5f is exact in a float and rounds up to 65535, so the limit is reached by rounding
    // alone, without clamping.
    EXPECT_EQ(round_to<std::uint16_t>(65534.5f), 65535);
    EXPECT_EQ(round_to<std::uint16_t>(0.5f * 65535.0f), 32768);  // 32767.5 rounds up
    EXPECT_EQ(round_half_away(-2.5f), -3.0f);
    // 0.0 and -0.0 compare equal, so the -0.4 row in the table cannot tell them apart. This check
    // makes sure that the sign survives rounding to zero.
    EXPECT_TRUE(std::signbit(round_half_away(-0.4)));
}

// ----------------------------------------------------- integer arithmetic

TEST(IntegerArithmetic, CheckedUnsigned) {
    // The sum that lands exactly on the maximum is still a value. One more must give nullopt and
    // not the wrapped result 0.
    EXPECT_EQ(checked_add<std::uint64_t>(kU64Max - 1, 1), kU64Max);
    EXPECT_EQ(checked_add<std::uint64_t>(kU64Max, 1), std::nullopt);
    EXPECT_EQ(checked_sub<std::uint64_t>(3, 3), 0u);
    EXPECT_EQ(checked_sub<std::uint64_t>(3, 4), std::nullopt);
    // 2^32 * (2^32 - 1) is 2^64 - 2^32, which fits and equals kU64Max - (2^32 - 1). The next
    // line's product is 2^64, one past the maximum.
    EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, (1ull << 32) - 1), kU64Max - ((1ull << 32) - 1));
    EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, 1ull << 32), std::nullopt);
    EXPECT_EQ(checked_mul<std::uint64_t>(0, kU64Max), 0u);
    // 200 + 56 is 256. Integer promotion computes that in int without loss, so overflow has to be
    // judged against uint8_t and not against the type of the sum.
    EXPECT_EQ(checked_add<std::uint8_t>(200, 56), std::nullopt);
}

TEST(IntegerArithmetic, CheckedSigned) {
    EXPECT_EQ(checked_add<std::int64_t>(kI64Max, 1), std::nullopt);
    EXPECT_EQ(checked_add<std::int64_t>(kI64Min, -1), std::nullopt);
    // Operands of opposite sign cannot overflow an addition: (2^63 - 1) + (-2^63) is -1.
    EXPECT_EQ(checked_add<std::int64_t>(kI64Max, kI64Min), -1);
    // 0 - kI64Min would be 2^63 and does not fit, while -1 - kI64Min is 2^63 - 1 and does.
    // Subtraction therefore cannot be done by negating the right operand and adding, since that
    // negation overflows even where the difference is valid.
    EXPECT_EQ(checked_sub<std::int64_t>(0, kI64Min), std::nullopt);
    EXPECT_EQ(checked_sub<std::int64_t>(-1, kI64Min), kI64Max);
    EXPECT_EQ(checked_mul<std::int64_t>(kI64Min, -1), std::nullopt);
    EXPECT_EQ(checked_mul<std::int64_t>(-3, 4), -12);
}

TEST(IntegerArithmetic, Saturating) {
    // Two operands with the expected sum, difference and product, so that one row drives three
    // functions.
    struct U {
        std::uint64_t a, b, add, sub, mul;
    };
    // The difference clamps at 0 when b is larger: 3 - 5 gives 0, not 2^64 - 2. A zero operand
    // must keep the product at 0 even beside kU64Max.
    const U unsigned_cases[] = {
        {5, 3, 8, 2, 15},
        {3, 5, 8, 0, 15},
        {kU64Max, 1, kU64Max, kU64Max - 1, kU64Max},
        {kU64Max, kU64Max, kU64Max, 0, kU64Max},
        {0, kU64Max, kU64Max, 0, 0},
    };
    for (const U& c : unsigned_cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(saturating_add(c.a, c.b), c.add);
        EXPECT_EQ(saturating_sub(c.a, c.b), c.sub);
        EXPECT_EQ(saturating_mul(c.a, c.b), c.mul);
    }
    struct S {
        std::int64_t a, b, add, sub, mul;
    };
    // The limit chosen follows the sign of the true result, not that of the first operand. kI64Max
    // * -2 goes to kI64Min, and kI64Min * -1 goes to kI64Max. -2 - kI64Max is -2^63 - 1, just one
    // below the range, and clamps to kI64Min, while 0 - kI64Min is 2^63 and clamps to kI64Max.
    const S signed_cases[] = {
        {5, -3, 2, 8, -15},
        {kI64Max, 1, kI64Max, kI64Max - 1, kI64Max},
        {kI64Min, -1, kI64Min, kI64Min + 1, kI64Max},
        {kI64Min, 1, kI64Min + 1, kI64Min, kI64Min},
        {kI64Max, -2, kI64Max - 2, kI64Max, kI64Min},
        {-2, kI64Max, kI64Max - 2, kI64Min, kI64Min},
        {0, kI64Min, kI64Min, kI64Max, 0},
        {kI64Min, kI64Min, kI64Min, 0, kI64Max},
    };
    for (const S& c : signed_cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(saturating_add(c.a, c.b), c.add);
        EXPECT_EQ(saturating_sub(c.a, c.b), c.sub);
        EXPECT_EQ(saturating_mul(c.a, c.b), c.mul);
    }
    // At 8 bits the arithmetic happens in int, so the clamp must use the narrow limits: 260
    // becomes 255 and -200 becomes -128.
    EXPECT_EQ(saturating_add<std::uint8_t>(250, 10), 255);
    EXPECT_EQ(saturating_sub<std::int8_t>(-100, 100), -128);
}

TEST(IntegerArithmetic, MulDiv) {
    struct Case {
        // For a * b / d, floor is expected from checked_mul_div and round from
        // checked_mul_div_round. Both are nullopt when d is 0 or the quotient exceeds 64 bits.
        std::uint64_t a, b, d;
        std::optional<std::uint64_t> floor, round;
    };
    // Only the quotient has to fit, not the product. kU64Max * 2 / 4 is 2^63 - 0.5: its floor is
    // 2^63 - 1, which is kU64Max / 2, and the half rounds up to 2^63. In contrast, 2^63 * 4 / 2 is
    // 2^64, one too large, and is refused.
    const Case cases[] = {
        {10, 3, 4, 7, 8},  // 7.5: a half rounds up
        {10, 3, 5, 6, 6},
        {7, 1, 2, 3, 4},  // 3.5
        {5, 1, 3, 1, 2},  // 1.67
        {4, 1, 3, 1, 1},  // 1.33
        {0, 5, 7, 0, 0},
        {1, 1, 0, std::nullopt, std::nullopt},
        // the product needs 128 bits but the quotient fits
        {kU64Max, kU64Max, kU64Max, kU64Max, kU64Max},
        {1ull << 63, 4, 2, std::nullopt, std::nullopt},
        {kU64Max, 2, 4, kU64Max / 2, (kU64Max / 2) + 1},
        {kU64Max, 3, 3, kU64Max, kU64Max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "*" << c.b << "/" << c.d);
        EXPECT_EQ(checked_mul_div(c.a, c.b, c.d), c.floor);
        EXPECT_EQ(checked_mul_div_round(c.a, c.b, c.d), c.round);
    }
    // Rounding up from the largest floor would overflow.
    EXPECT_EQ(checked_mul_div_round(kU64Max, 2, 2), kU64Max);
    // (2^63 - 1) * 4 / 2 is exactly 2^64 - 2. With no remainder there is nothing to round, so the
    // result stays at kU64Max - 1.
    EXPECT_EQ(checked_mul_div_round((1ull << 63) - 1, 4, 2), kU64Max - 1);
}

TEST(IntegerArithmetic, EuclidMod) {
    struct Case {
        std::int64_t a, m, r;
    };
    // The result lies in 0 to |m| - 1 whatever the signs, unlike the % operator, whose result
    // takes the sign of the dividend. -13 % 12 is -1, and adding 12 gives 11; -7 % -3 is -1, and
    // adding |-3| gives 2. kI64Min % 12 is -8, hence 4. kI64Min % -1 is undefined in C++ because
    // the quotient overflows, so that row needs an answer found without the plain operator.
    const Case cases[] = {
        {-1, 12, 11}, {11, 12, 11}, {12, 12, 0}, {-12, 12, 0},     {-13, 12, 11},
        {13, 12, 1},  {7, -3, 1},   {-7, -3, 2}, {kI64Min, -1, 0}, {kI64Min, 12, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " mod " << c.m);
        EXPECT_EQ(euclid_mod(c.a, c.m), c.r);
    }
    // Stepping back from 0 in a cycle of twelve lands on 11. The unsigned call covers a type in
    // which no remainder can be negative.
    EXPECT_EQ(euclid_mod<int>(0 - 1, 12), 11);
    EXPECT_EQ(euclid_mod<std::uint32_t>(25, 12), 1u);
}

// --------------------------------------------------------- 128-bit texts

constexpr u128 kU128Max = ~u128{0};
constexpr i128 kI128Max = static_cast<i128>(kU128Max >> 1);
// Its magnitude, 2^127, does not fit i128, so printing or parsing this value cannot go through a
// positive i128. The tests below use it for that reason.
constexpr i128 kI128Min = -kI128Max - 1;

TEST(Int128Text, Decimal) {
    EXPECT_EQ(to_decimal(u128{0}), "0");
    // 2^64 is the first value whose lower 64 bits are all zero while the upper half is not, so
    // digits taken from the lower half alone would print 0.
    EXPECT_EQ(to_decimal(u128{kU64Max} + 1), "18446744073709551616");
    EXPECT_EQ(to_decimal(kU128Max), "340282366920938463463374607431768211455");
    EXPECT_EQ(to_decimal(i128{0}), "0");
    EXPECT_EQ(to_decimal(i128{-42}), "-42");
    EXPECT_EQ(to_decimal(kI128Max), "170141183460469231731687303715884105727");
    EXPECT_EQ(to_decimal(kI128Min), "-170141183460469231731687303715884105728");
}

TEST(Int128Text, ParseDecimal) {
    struct Case {
        std::string_view text;
        std::optional<u128> value;
    };
    // The number of digits does not decide: leading zeros may make a text longer than the
    // maximum's 39 digits, while a 39-digit text can be one too large. A single plus is allowed,
    // but a minus is refused even in front of 0, and nothing may surround the digits.
    const Case cases[] = {
        {"0", u128{0}},
        {"+7", u128{7}},
        {"00000000000000000000000000000000000000000042", u128{42}},  // leading zeros
        {"340282366920938463463374607431768211455", kU128Max},
        {"340282366920938463463374607431768211456", std::nullopt},   // max + 1
        {"1000000000000000000000000000000000000000", std::nullopt},  // 40 digits
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_u128(c.text), c.value);
    }
    // The two ends differ by one: 2^127 is accepted with a minus and refused without it, so the
    // limit depends on the sign.
    EXPECT_EQ(parse_i128("-170141183460469231731687303715884105728"), kI128Min);
    EXPECT_EQ(parse_i128("-170141183460469231731687303715884105729"), std::nullopt);
    EXPECT_EQ(parse_i128("170141183460469231731687303715884105727"), kI128Max);
    EXPECT_EQ(parse_i128("170141183460469231731687303715884105728"), std::nullopt);
    EXPECT_EQ(parse_i128("+5"), i128{5});
    EXPECT_EQ(parse_i128("-5"), i128{-5});
    // Unlike parse_u128, the signed reader takes a minus before zero and returns plain 0.
    EXPECT_EQ(parse_i128("-0"), i128{0});
    EXPECT_EQ(parse_i128("+-5"), std::nullopt);
    EXPECT_EQ(parse_i128("-"), std::nullopt);
    // Round trip of the largest values.
    EXPECT_EQ(parse_u128(to_decimal(kU128Max)), kU128Max);
    EXPECT_EQ(parse_i128(to_decimal(kI128Min)), kI128Min);
}

TEST(Int128Text, Hex32) {
    // Each half holds all sixteen hex digits once, in opposite order, so swapped halves or
    // reversed digits would show in the text.
    const u128 v = (u128{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
    EXPECT_EQ(to_hex32(v), "0123456789abcdeffedcba9876543210");
    EXPECT_EQ(to_hex32(u128{0}), "00000000000000000000000000000000");
    EXPECT_EQ(to_hex32(u128{255}), "000000000000000000000000000000ff");
    EXPECT_EQ(to_hex32(kU128Max), "ffffffffffffffffffffffffffffffff");

    struct Case {
        std::string_view text;
        std::optional<u128> value;
    };
    // Accepted texts have exactly 32 lower-case digits, the form to_hex32 writes, so each value
    // has one spelling. The row starting with a plus has the right length and is still refused.
    const Case cases[] = {
        {"0123456789abcdeffedcba9876543210", v},
        {"ffffffffffffffffffffffffffffffff", kU128Max},
        {"000000000000000000000000000000ff", u128{255}},
        {"ff", std::nullopt},                                  // too short
        {"0000000000000000000000000000000000", std::nullopt},  // too long
        {"0123456789ABCDEFFEDCBA9876543210", std::nullopt},    // upper case
        {"0123456789abcdeffedcba987654321g", std::nullopt},
        {"+123456789abcdeffedcba9876543210", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_hex32(c.text), c.value);
    }
}

// --------------------------------------------------------- strict parsing

TEST(ParseInt, Unsigned) {
    // The same text is read at two widths, which shows that the limit belongs to the target type:
    // "256" is a value for uint64_t and nullopt for uint8_t.
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint8_t> u8;
    };
    // The whole text must be a number. A space, point, exponent or base prefix refuses it
    // outright, where a lenient reader would return the digits before it. Digits outside ASCII are
    // refused too.
    const Case cases[] = {
        {"0", 0u, 0},
        {"255", 255u, 255},
        {"256", 256u, std::nullopt},
        {"+255", 255u, 255},
        {"007", 7u, 7},
        {"18446744073709551615", kU64Max, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"\t1", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x1", std::nullopt, std::nullopt},
        {"\xd9\xa3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE
        {"１", std::nullopt, std::nullopt},        // FULLWIDTH DIGIT ONE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_int<std::uint64_t>(c.text), c.u64);
        EXPECT_EQ(parse_int<std::uint8_t>(c.text), c.u8);
    }
    EXPECT_EQ(parse_int<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(parse_int<std::uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(parse_int<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(parse_int<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(ParseInt, Signed) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> i64;
        std::optional<std::int8_t> i8;
    };
    // "-128" fits int8_t and "128" does not, so the sign must be known when the limit is tested.
    // One sign at most is allowed, directly before the digits, and "-0" reads as 0.
    const Case cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"+0", 0, 0},
        {"127", 127, 127},
        {"128", 128, std::nullopt},
        {"-128", -128, -128},
        {"-129", -129, std::nullopt},
        {"+127", 127, 127},
        {"9223372036854775807", kI64Max, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"-9223372036854775808", kI64Min, std::nullopt},
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"-+1", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {"- 1", std::nullopt, std::nullopt},
        {"1-", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_int<std::int64_t>(c.text), c.i64);
        EXPECT_EQ(parse_int<std::int8_t>(c.text), c.i8);
    }
    // Written as a subtraction because 2147483648 does not fit an int, so -2147483648 would be the
    // negation of a wider literal.
    EXPECT_EQ(parse_int<std::int32_t>("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(parse_int<std::int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(parse_int<std::int16_t>("-32769"), std::nullopt);
}

TEST(ParseFloat, Accepted) {
    struct Case {
        std::string_view text;
        double value;
    };
    // Digits are needed on one side of the point only, and magnitudes beyond the range are values,
    // not errors: they become infinity or zero. The exponent cannot be judged alone.
    // 0e99999999999999999999 is still 0, and 10^-33 with e330 is 1e297, well within range although
    // 330 is past the largest exponent of a double.
    const Case cases[] = {
        {"0", 0.0},
        {"1", 1.0},
        {"9", 9.0},
        {"-99.5e1", -995.0},
        {"+1.5", 1.5},
        {"-1.5", -1.5},
        {".5", 0.5},
        {"-.5", -0.5},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"-5.", -5.0},
        {"1e3", 1000.0},
        {"1E3", 1000.0},
        {"1e+3", 1000.0},
        {"1.5e-3", 0.0015},
        {".5e1", 5.0},
        {"5.e1", 50.0},
        {"007.25", 7.25},
        {"0.1", 0.1},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9e-324", 4.9e-324},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"0e99999999999999999999", 0.0},
        {"1e99999999999999999999", kInf},
        {"1e-99999999999999999999", 0.0},
        {"0.000000000000000000000000000000001e330", 1e297},
        {"100000000000000000000000000000000000000e-400", 0.0},  // 1e-362: below the range
        {"inf", kInf},
        {"INF", kInf},
        {"+Inf", kInf},
        {"-inf", -kInf},
        {"infinity", kInf},
        {"-InFiNiTy", -kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = parse_f64(c.text);
        // ASSERT leaves the test when nothing was parsed; going on would dereference an empty
        // optional.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.value);
        // Equality does not tell 0.0 from -0.0, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(*v), std::signbit(c.value));
    }
    // The minus must survive on a zero, whether written as one or reached by underflow from
    // -1e-400.
    EXPECT_TRUE(std::signbit(*parse_f64("-0")));
    EXPECT_TRUE(std::signbit(*parse_f64("-0.0e5")));
    EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
    // The fraction's leading zeros count toward the exponent: this is 1e-396, below the range.
    EXPECT_EQ(parse_f64("0." + std::string(400, '0') + "1e5"), 0.0);
    for (std::string_view nan : {"nan", "NaN", "NAN", "+nan", "-nan"}) {
        SCOPED_TRACE(nan);
        const auto v = parse_f64(nan);
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(std::isnan(*v));
        // A sign can only be the first character, so that character gives the expected sign bit.
        // Comparison could not show it, as a NaN equals nothing.
        EXPECT_EQ(std::signbit(*v), nan[0] == '-');
        const auto f = parse_f32(nan);
        ASSERT_TRUE(f.has_value());
        EXPECT_TRUE(std::isnan(*f));
        EXPECT_EQ(std::signbit(*f), nan[0] == '-');
    }
}

TEST(ParseFloat, Refused) {
    // Several of these are texts that C's strtod accepts wholly or in part: hex floats, nan with
    // parentheses, leading white space, and numbers with something after them. The last entry is a
    // no-break space before a 1, split into two literals because \xa0 followed directly by 1 would
    // be read as one longer escape.
    for (std::string_view text : {"",
                                  "+",
                                  "-",
                                  ".",
                                  "+.",
                                  "e5",
                                  ".e5",
                                  "1e",
                                  "1e+",
                                  "1e-",
                                  "1.5.2",
                                  "1..5",
                                  "0x1p3",
                                  "0x10",
                                  "nan(123)",
                                  "nan()",
                                  "infin",
                                  "infinityy",
                                  "inf ",
                                  " 1",
                                  "1 ",
                                  "\t1",
                                  "1\n",
                                  "1_000",
                                  "1,5",
                                  "--1",
                                  "+-1",
                                  "1e5.5",
                                  "in f",
                                  "\xc2\xa0"
                                  "1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_f64(text), std::nullopt);
        EXPECT_EQ(parse_f32(text), std::nullopt);
    }
}

TEST(ParseFloat, SinglePrecisionRoundsOnce) {
    struct Case {
        std::string_view text;
        float value;
    };
    // The midpoint row shows the cost of rounding twice. The text exceeds 1 + 2^-24 by about
    // 1.1e-19, while doubles near 1 are 2.2e-16 apart, so a double would hold the midpoint itself,
    // and narrowing that tie to even would give 1.0f. 16777217 is 2^24 + 1, a true tie between
    // 16777216 and 16777218.
    const Case cases[] = {
        {"0.1", 0.1f},
        {"-.25", -0.25f},
        {"3.4028235e38", 3.4028235e38f},
        {"3.5e38", kInff},
        {"-1e39", -kInff},
        {"1e-46", 0.0f},
        {"1.4e-45", 1.4e-45f},
        // Exactly halfway between two floats as a decimal; a reader that went
        // through double first would round twice. 1 + 2^-24 + 2^-60 lies just
        // above the midpoint and must round up.
        {"1.00000005960464477550", 1.00000012f},
        {"16777217", 16777216.0f},  // a tie, to even
        {"inf", kInff},
        {"-Infinity", -kInff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = parse_f32(c.text);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.value);
    }
    EXPECT_TRUE(std::isnan(*parse_f32("nAn")));
}

}  // namespace
}  // namespace velmora::num
