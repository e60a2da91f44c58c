/*
 * Checks case mapping and the conversion between UTF-8 byte offsets and UTF-16 unit offsets. The
 * expectations are tables of literal strings, so this source has to stay encoded as UTF-8.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velmora::text {
namespace {

TEST(Casing, UpperUsesFullMappings) {
    struct Case {
        const char* in;
        const char* upper;
        const char* lower;
    };
    // Upper-casing may lengthen a text: ß becomes SS and the ligature ﬁ becomes FI, while
    // lower-casing leaves both alone. The mappings follow no Turkish rules: i gives a plain I, and
    // İ lowers to i with a combining dot.
    const Case cases[] = {
        {"tempo", "TEMPO", "tempo"},
        {"straße", "STRASSE", "straße"},
        {"ﬁle", "FILE", "ﬁle"},
        {"Ärger über Öl", "ÄRGER ÜBER ÖL", "ärger über öl"},
        {"ΣΟΦΙΑ", "ΣΟΦΙΑ", "σοφια"},
        {"istanbul", "ISTANBUL", "istanbul"},
        {"İ", "İ", "i̇"},
        {"", "", ""},
        {"1/4 note · 120 bpm", "1/4 NOTE · 120 BPM", "1/4 note · 120 bpm"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    }
}

TEST(Casing, LowerCasingKnowsTheFinalSigma) {
    // Σ lowers to ς at the end of a word and to σ elsewhere. The 1 after ΟΔΟΣ is no letter, so the
    // sigma before it is still final.
    const std::pair<const char*, const char*> cases[] = {
        {"ΟΔΟΣ", "οδος"},   {"ΣΑΣ ΟΔΟΣ", "σας οδος"},
        {"Σ", "σ"},  // a lone capital sigma is no word's end
        {"ΟΔΟΣ1", "οδος1"}, {"Lead Synth", "lead synth"},
    };
    for (const auto& [in, lower] : cases) EXPECT_EQ(to_lower(in), lower) << in;
}

TEST(Casing, InvalidBytesBecomeReplacementCharacters) {
    // The literal is split because b is a hex digit and would otherwise join the \xff escape.
    EXPECT_EQ(to_upper(std::string("a\xff"
                                   "b")),
              "A\xEF\xBF\xBD"
              "B");
}

TEST(Utf16Offsets, CountUnitsBothWays) {
    const std::string s = "aé€😀z";  // 1, 2, 3, 4 and 1 bytes; 1, 1, 1, 2 and 1 units
    struct Case {
        std::size_t byte;
        std::size_t units;
    };
    // The offsets are the character boundaries, where both directions must agree. From byte 6 to
    // 10 the emoji adds four bytes but two units.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{6, 3}, Case{10, 5}, Case{11, 6}}) {
        EXPECT_EQ(utf16_offset(s, c.byte), c.units) << c.byte;
        EXPECT_EQ(utf8_offset(s, c.units), c.byte) << c.units;
    }
    EXPECT_EQ(utf8_offset(s, 4), 6u);    // inside the surrogate pair: its character's start
    EXPECT_EQ(utf8_offset(s, 99), 11u);  // past the end: the length
    EXPECT_EQ(utf16_offset(s, 99), 6u);
    EXPECT_EQ(utf16_offset(s, 2), 2u);  // inside é: é counts
    // An invalid byte counts as one unit, as its replacement character would: 1 for \xff and 1 for
    // a.
    EXPECT_EQ(utf16_offset("\xff"
                           "a",
                           2),
              2u);
}

}  // namespace
}  // namespace velmora::text
