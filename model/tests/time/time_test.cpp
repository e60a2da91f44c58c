/*
 * Checks the musical time types against fixed inputs and exact results: which numbers and texts
 * become a Tempo or a Meter, how ticks, beats and seconds turn into samples, and how these values
 * are read from and written to JSON. The table tests loop over a local Case array and stream the
 * input into the failure message, so the failing row can be found. No state is shared, so the
 * tests can run in any order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/time/convert.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"
#include "model/time/time_json.hpp"

namespace velmora {
namespace {

// Finite input is clamped to 20..999, so 19.99 gives 20 and 1000 gives 999. The infinities are not
// clamped to the nearer limit: like NaN, they give the default of 120.
TEST(TimeTempo, FromNumberClampsAndReplacesNonFinite) {
    struct Case {
        double in;
        double out;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {19.99, 20.0},  {1000.0, 999.0}, {std::nan(""), 120.0}, {-inf, 120.0}, {inf, 120.0},
        {999.0, 999.0}, {20.0, 20.0},    {133.5, 133.5},        {-5.0, 20.0},
    };
    for (const auto& c : cases) EXPECT_EQ(Tempo::from(c.in).value, c.out) << c.in;
    EXPECT_EQ(Tempo{}.value, 120.0);
}

// The label rounds to four decimals, then drops trailing zeros and a bare point: 123.45678 gives
// 123.4568 and 120.0 gives 120.
TEST(TimeTempo, LabelDropsTrailingZeros) {
    struct Case {
        double bpm;
        const char* label;
    };
    const Case cases[] = {{120.0, "120"}, {60.5, "60.5"},   {123.45678, "123.4568"},
                          {20.0, "20"},   {97.25, "97.25"}, {133.5, "133.5"}};
    for (const auto& c : cases) EXPECT_EQ(Tempo::from(c.bpm).label(), c.label) << c.bpm;
}

// Blanks around a number, Unicode ones included, a plus sign and leading zeros are accepted. Beats
// above 32 are refused, as are 0 beats and the units 0, 3 and 64.
TEST(TimeMeter, ParseTable) {
    struct Case {
        const char* text;
        std::optional<Meter> meter;
    };
    const Case cases[] = {
        {"4/4", Meter{4, 4}},     {"32/32", Meter{32, 32}}, {"007/08", Meter{7, 8}},
        {" 3 / 4 ", Meter{3, 4}}, {"+6/8", Meter{6, 8}},    {"\u00A07/8\u3000", Meter{7, 8}},
        {"255/4", std::nullopt},  {"3/0", std::nullopt},    {"+/4", std::nullopt},
        {"0/4", std::nullopt},    {"33/4", std::nullopt},   {"4/3", std::nullopt},
        {"4/64", std::nullopt},   {"4", std::nullopt},      {"4/", std::nullopt},
        {"/4", std::nullopt},     {"4/4/4", std::nullopt},  {"-4/4", std::nullopt},
        {"256/4", std::nullopt},  {"1/4", Meter{1, 4}},     {"5/16", Meter{5, 16}},
    };
    for (const auto& c : cases) EXPECT_EQ(Meter::parse(c.text), c.meter) << c.text;
}

TEST(TimeMeter, TextAndLogForms) {
    // The parentheses keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ((Meter{6, 8}).text(), "6/8");
    EXPECT_EQ(Samples{48000}.debug(), "Samples(48000)");
    EXPECT_EQ(Tempo{}.debug(), "Tempo(120.0)");
}

TEST(TimeConvert, RulesTable) {
    // Ticks to samples at tempo 120, ppq 960, 48 kHz.
    EXPECT_EQ(ticks_to_samples(Ticks{960}, 960, 120.0, 48000), Samples{24000});
    // 960 ticks take 24000 samples, so one tick takes 25.
    EXPECT_EQ(ticks_to_samples(Ticks{1}, 960, 120.0, 48000), Samples{25});
    // A bar of 32/1 at tempo 20 is 384 seconds.
    EXPECT_DOUBLE_EQ(bar_seconds(Tempo::from(20), Meter{32, 1}), 384.0);
    // The unit sets the beat length: an eighth is half of the 0.5 second quarter at tempo 120.
    EXPECT_DOUBLE_EQ(beat_seconds(Tempo{}, Meter{6, 8}), 0.25);
    EXPECT_DOUBLE_EQ(quarter_seconds(Tempo{}), 0.5);
    EXPECT_DOUBLE_EQ(samples_to_seconds(Samples{24000}, 48000), 0.5);
    // Saturation and clamping.
    EXPECT_EQ(seconds_to_samples(1e30, 48000).value, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(seconds_to_samples(-3.0, 48000), Samples{0});
    EXPECT_EQ(seconds_to_samples(std::nan(""), 48000), Samples{0});
    EXPECT_EQ(seconds_to_samples(0.5 / 48000.0, 48000), Samples{1});  // half rounds away
    // ppq 0 or tempo 0: meaningless but defined.
    EXPECT_EQ(ticks_to_samples(Ticks{0}, 0, 120.0, 48000), Samples{0});
    // With ppq 0, zero ticks give 0 samples, but 5 ticks saturate.
    EXPECT_EQ(ticks_to_samples(Ticks{5}, 0, 120.0, 48000).value, std::numeric_limits<std::uint64_t>::max());
}

// JSON reading is looser than Meter::parse: a unit of 3 passes here, while the text 4/3 is
// refused.
TEST(TimeJson, MeterForms) {
    struct Case {
        const char* json;
        std::optional<Meter> meter;
        const char* error;
    };
    const Case cases[] = {
        {R"({"unit": 8, "beats": 6})", Meter{6, 8}, ""},
        {R"({"beats": 6, "unit": 8, "extra": [1, {"x": 2}]})", Meter{6, 8}, ""},
        {"[3, 4]", Meter{3, 4}, ""},
        {R"({"beats": 4, "unit": 3})", Meter{4, 3}, ""},
        {R"({"beats": 4})", std::nullopt, "missing field `unit` at line 1 column 12"},
        {R"({"beats": 4, "beats": 4, "unit": 4})", std::nullopt,
         "duplicate field `beats` at line 1 column 20"},
        {"[3]", std::nullopt, "invalid length 1, expected struct Meter with 2 elements at line 1 column 3"},
        {"[3, 4, 5]", std::nullopt,
         "invalid length 3, expected struct Meter with 2 elements at line 1 column 9"},
        {"\"4/4\"", std::nullopt, "invalid type: string \"4/4\", expected struct Meter at line 1 column 5"},
        {R"({"beats": 256, "unit": 4})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<Meter>(c.json);
        if (c.meter) {
            // The streamed error() is evaluated only when the assertion fails, which is when an
            // error exists.
            ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().display();
            EXPECT_EQ(*r, *c.meter) << c.json;
        } else {
            ASSERT_FALSE(r.has_value()) << c.json;
            // A row without an error text only checks that the input is refused.
            if (*c.error) {
                EXPECT_EQ(r.error().display(), c.error) << c.json;
            }
        }
    }
    EXPECT_EQ(json::to_string_pretty(Meter{6, 8}), "{\n  \"beats\": 6,\n  \"unit\": 8\n}");
}

TEST(TimeJson, ScalarsAndTempo) {
    // The largest 64-bit value must survive digit for digit; a detour through double would round
    // it.
    EXPECT_EQ(json::to_string(Samples{18446744073709551615ull}), "18446744073709551615");
    EXPECT_EQ(json::from_str<Ticks>("18446744073709551615")->value, 18446744073709551615ull);
    EXPECT_EQ(json::to_string(Tempo{}), "120.0");
    EXPECT_EQ(json::to_string(Tempo::from(133.5)), "133.5");
    // The field is set directly because Tempo::from would turn NaN into 120. JSON has no NaN, so
    // null is written.
    Tempo odd;
    odd.value = std::nan("");
    EXPECT_EQ(json::to_string(odd), "null");
    EXPECT_EQ(json::from_str<Tempo>("97.25")->value, 97.25);
    EXPECT_FALSE(json::from_str<Samples>("-1").has_value());
    EXPECT_FALSE(json::from_str<Samples>("1.5").has_value());
}

}  // namespace
}  // namespace velmora
