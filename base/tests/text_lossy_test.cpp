#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velmora::text {
namespace {

TEST(FromUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"Piano", "Piano"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // A cut three-byte sequence is one replacement, the byte after it stays.
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        // Surrogates and overlong forms: the lead byte alone, then each continuation.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_utf8_lossy(c.in), c.out) << debug(c.in);
}

}  // namespace
}  // namespace velmora::text

namespace velmora::text {
namespace {

TEST(IsValidUtf8, WellFormedAndMalformedSequences) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"a\xC3\xA9", true},          // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x8E\xB5", true},   // 🎵
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xC3", false},              // cut short at the end
        {"\xE2\x82", false},          // cut short at the end
        {"a\x80", false},             // a lone continuation byte
        {"\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace velmora::text
