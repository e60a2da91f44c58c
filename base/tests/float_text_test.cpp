// The three float texts at f64 and f32 width.
#include "base/float_text.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Both texts are made while the table is built, so by the time a loop runs just the comparison is
// left.
struct Case {
    std::string got;
    std::string want;
};

// The constants come in both widths so that a call is made with a double or a float as its table
// requires.
const double nan64 = std::numeric_limits<double>::quiet_NaN();
const double inf64 = std::numeric_limits<double>::infinity();
const float nan32 = std::numeric_limits<float>::quiet_NaN();
const float inf32 = std::numeric_limits<float>::infinity();

TEST(FloatText, DocumentF64) {
    using float_text::document;
    // Plain digits reach down to 1e-5 and up to just below 1e16: 1e-5 gives 0.00001 but 9.99e-6
    // keeps its exponent, and 9999999999999998.0 is plain where 1e16 is not. A whole number gets
    // .0 so that it still reads as a float. NaN and the infinities become null, as JSON has no
    // numbers for them.
    const Case cases[] = {
        {document(0.0), "0.0"},
        {document(-0.0), "-0.0"},
        {document(1.0), "1.0"},
        {document(120.0), "120.0"},
        {document(-2.5), "-2.5"},
        // An exact tie between two shortest candidates keeps the even one here.
        {document(-1860573316979129.25), "-1860573316979129.2"},
        {document(0.50000762939453125), "0.5000076293945312"},
        {document(0.1), "0.1"},
        {document(0.1 + 0.2), "0.30000000000000004"},
        {document(1e-5), "0.00001"},
        {document(9.99e-6), "9.99e-6"},
        {document(1.5e-7), "1.5e-7"},
        {document(1e15), "1000000000000000.0"},
        {document(9999999999999998.0), "9999999999999998.0"},
        {document(1e16), "1e16"},
        {document(1.5e16), "1.5e16"},
        {document(123456789012345680.0), "1.2345678901234568e17"},
        {document(5e-324), "5e-324"},
        {document(1.7976931348623157e308), "1.7976931348623157e308"},
        {document(nan64), "null"},
        {document(inf64), "null"},
        {document(-inf64), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FloatText, DocumentF32) {
    using float_text::document;
    // The limits differ from the double's: 1e-6 is the smallest plain power and 1e13 already takes
    // an exponent. Digits are the shortest that name the float, so 0.1f gives 0.1. The float
    // 0.126953125 lies halfway between 0.12695312 and 0.12695313 and keeps the even last digit.
    const Case cases[] = {
        {document(0.0f), "0.0"},
        {document(-0.0f), "-0.0"},
        {document(0.1f), "0.1"},
        {document(1.1f), "1.1"},
        {document(-6.0f), "-6.0"},
        {document(1e-6f), "0.000001"},
        {document(9e-7f), "9e-7"},
        {document(1e12f), "1000000000000.0"},
        {document(1e13f), "1e13"},
        {document(16777216.0f), "16777216.0"},
        {document(0.126953125f), "0.12695312"},
        {document(3.4028235e38f), "3.4028235e38"},
        {document(1e-45f), "1e-45"},
        {document(nan32), "null"},
        {document(-inf32), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FloatText, DebugForms) {
    using float_text::debug;
    // Plain digits start at 0.0001, so 0.00001 becomes 1e-5, and end below 1e16 for both widths. A
    // tie grows in magnitude, also for a negative number: the .25 ends in .3 on either side of
    // zero.
    const Case cases[] = {
        {debug(1.0), "1.0"},
        {debug(0.0), "0.0"},
        {debug(-0.0), "-0.0"},
        {debug(0.0001), "0.0001"},
        {debug(0.00001), "1e-5"},
        {debug(1.5e-7), "1.5e-7"},
        {debug(1e15), "1000000000000000.0"},
        {debug(1e16), "1e16"},
        {debug(0.1 + 0.2), "0.30000000000000004"},
        // Exact ties between two shortest candidates take the upper one.
        {debug(-1860573316979129.25), "-1860573316979129.3"},
        {debug(1860573316979129.25), "1860573316979129.3"},
        {debug(-451166.125f), "-451166.13"},
        // The same below one, where the digits' exponent is negative.
        {debug(0.50000762939453125), "0.5000076293945313"},
        {debug(0.126953125f), "0.12695313"},
        {debug(nan64), "NaN"},
        {debug(inf64), "inf"},
        {debug(-inf64), "-inf"},
        {debug(0.1f), "0.1"},
        {debug(1e-5f), "1e-5"},
        {debug(16777216.0f), "16777216.0"},
        {debug(1e16f), "1e16"},
        {debug(3.4028235e38f), "3.4028235e38"},
        {debug(nan32), "NaN"},
        {debug(-inf32), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FloatText, DisplayForms) {
    using float_text::display;
    // This form has no exponent and no added .0 at either width. Large values are the shortest
    // digits filled up with zeros, so the largest float reads 34028235 and then 31 zeros, not its
    // exact value.
    const Case cases[] = {
        {display(1.0), "1"},
        {display(0.0), "0"},
        {display(-0.0), "-0"},
        {display(0.1), "0.1"},
        {display(-1.5), "-1.5"},
        {display(1e20), "100000000000000000000"},
        {display(1e-7), "0.0000001"},
        {display(nan64), "NaN"},
        {display(inf64), "inf"},
        {display(-inf64), "-inf"},
        {display(0.1f), "0.1"},
        {display(1e10f), "10000000000"},
        {display(3.4028235e38f), "340282350000000000000000000000000000000"},
        {display(-inf32), "-inf"},
        {display(-1860573316979129.25), "-1860573316979129.3"},
        {display(-451166.125f), "-451166.13"},
        {display(-0.126953125f), "-0.12695313"},
        {display(0.125f), "0.125"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace velmora
