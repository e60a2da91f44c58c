/*
 * Table-driven checks of three text formatters: count phrases, decibel readings and loop lengths.
 * Each loop streams its input into the expectation, so a failure names its row and the later rows
 * still run.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/help/phrases.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::help {
namespace {

TEST(HelpPhrases, CountPhrasesSayNoOneOrTheNumberWithTheWholeNounPluralised) {
    struct Case {
        std::uint64_t count;
        const char* noun;
        const char* expected;
    };
    // The plural ending goes on the end of the whole noun, hence "track in no stems". Zero takes
    // the plural too, and the largest 64-bit count must print unwrapped.
    const Case cases[] = {
        {0, "entry", "no entries"},
        {1, "entry", "1 entry"},
        {12, "entry", "12 entries"},
        {2, "scene", "2 scenes"},
        {0, "track", "no tracks"},
        {1, "authored note", "1 authored note"},
        {3, "authored note", "3 authored notes"},
        {2, "track in no stem", "2 track in no stems"},
        {18446744073709551615u, "point", "18446744073709551615 points"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(count_phrase(c.count, c.noun), c.expected) << c.count << " " << c.noun;
}

TEST(HelpPhrases, DecibelsAreSignedWithOneDecimalAndATrueMinusSign) {
    struct Case {
        float db;
        const char* expected;
    };
    const Case cases[] = {
        {0.0f, "+0.0 dB"},        {3.5f, "+3.5 dB"},   {-6.0f, "\u22126.0 dB"},
        {-0.04f, "\u22120.0 dB"}, {12.0f, "+12.0 dB"}, {-60.0f, "\u221260.0 dB"},
    };
    for (const Case& c : cases) {
        const std::string text = decibel_text(c.db);
        EXPECT_EQ(text, c.expected) << c.db;
        EXPECT_EQ(text.find('-'), std::string::npos) << "a hyphen-minus in " << text;
    }
}

TEST(HelpPhrases, LoopLengthsTakeTheNearestRungAndTiesGoToTheShorter) {
    // 120 BPM in 4/4 at 48 kHz: one bar is 96000 samples.
    const ClockBasis timing{};
    struct Case {
        std::uint64_t length;
        const char* expected;
    };
    // Rungs are 1, 2, 4 and 8 bars. 144000 is 1.5 bars, a tie that goes down; one sample more
    // gives 2. Lengths beyond either end clamp.
    const Case cases[] = {
        {0, "1 bar"},       {96000, "1 bar"},   {144000, "1 bar"},  {144001, "2 bars"},  {288000, "2 bars"},
        {384000, "4 bars"}, {576000, "4 bars"}, {576001, "8 bars"}, {9600000, "8 bars"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loop_length_text(Samples{c.length}, timing), c.expected) << c.length;

    ClockBasis waltz{};
    waltz.meter = Meter{3, 4};  // one bar is 1.5 s, 72000 samples
    EXPECT_EQ(loop_length_text(Samples{216000}, waltz), "2 bars");
    // In 4/4 this same length reads "2 bars", so this shows the meter is used.
    EXPECT_EQ(loop_length_text(Samples{288000}, waltz), "4 bars");
}

}  // namespace
}  // namespace velmora::help
