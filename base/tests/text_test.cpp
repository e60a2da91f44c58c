/*
 * Tests text handling at the level of bytes and code points: trimming Unicode white space, cutting
 * UTF-8 to a byte limit, naming threads, printing fixed decimals and writing debug forms. Tables
 * hold the input beside the exact expected text, and the loops often put the input through debug
 * in the trace, so that invisible characters can be read in a failure. Thread naming follows the
 * same cutting rule as cut_utf8 at 15 bytes, and one test sets names on a live thread. The debug
 * tests go from strings to nested options and lists, whose elements must print as they do alone.
 */
#include "base/text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread_name.hpp"

namespace velmora::text {
namespace {

using namespace std::string_literals;

// ------------------------------------------------------------ white space

TEST(WhiteSpace, CodePoints) {
    struct Case {
        char32_t c;
        bool white;
    };
    // The rows bracket each range from both sides: 0x08 and 0x0E around 0x09 to 0x0D, 0x1FFF and
    // 0x200B around 0x2000 to 0x200A. Zero-width characters such as 0x200B, 0x2060 and 0xFEFF do
    // not count as white space.
    const Case cases[] = {
        {0x08, false},  {0x09, true},   {0x0A, true},    {0x0B, true},    {0x0C, true},    {0x0D, true},
        {0x0E, false},  {0x1F, false},  {0x20, true},    {0x21, false},   {0x84, false},   {0x85, true},
        {0xA0, true},   {0xA1, false},  {0x1680, true},  {0x180E, false}, {0x1FFF, false}, {0x2000, true},
        {0x2005, true}, {0x200A, true}, {0x200B, false}, {0x2027, false}, {0x2028, true},  {0x2029, true},
        {0x202F, true}, {0x205F, true}, {0x2060, false}, {0x3000, true},  {0xFEFF, false}, {0x3001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(is_white_space(c.c), c.white);
    }
}

TEST(WhiteSpace, Trimming) {
    struct Case {
        std::string_view input;
        std::string_view start;  // trim_start
        std::string_view end;    // trim_end
        std::string_view both;   // trim
    };
    // Trimming the end must judge whole characters, not last bytes: U+2080 is e2 82 80 and ends in
    // 80 just as U+2000, e2 80 80, does. A lone a0 byte is no no-break space either, although its
    // value equals that code point.
    const Case cases[] = {
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"a", "a", "a", "a"},
        {" a ", "a ", " a", "a"},
        {"\t\n\v\f\r a b \r\n", "a b \r\n", "\t\n\v\f\r a b", "a b"},
        {"\u00a0x\u3000", "x\u3000", "\u00a0x", "x"},
        {"\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085y\u0085", "y\u0085",
         "\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085y", "y"},
        // Zero-width space, Mongolian vowel separator and BOM are not white space.
        {"\u200b x \u200b", "\u200b x \u200b", "\u200b x \u200b", "\u200b x \u200b"},
        {"\ufeffx", "\ufeffx", "\ufeffx", "\ufeffx"},
        {"\u180e", "\u180e", "\u180e", "\u180e"},
        // Characters whose last bytes look like those of white space.
        {"a\u2080", "a\u2080", "a\u2080", "a\u2080"},
        {"\u4e00 ", "\u4e00 ", "\u4e00", "\u4e00"},
        // Bytes that are not UTF-8 are not white space and stop the trim.
        {"x\xc2", "x\xc2", "x\xc2", "x\xc2"},
        {"\xa0x", "\xa0x", "\xa0x", "\xa0x"},
        {" \x80\xa0 ", "\x80\xa0 ", " \x80\xa0", "\x80\xa0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(debug(c.input));
        EXPECT_EQ(trim_start(c.input), c.start);
        EXPECT_EQ(trim_end(c.input), c.end);
        EXPECT_EQ(trim(c.input), c.both);
    }
}

TEST(Utf8, CutKeepsWholeCharacters) {
    struct Case {
        std::string_view input;
        // A limit in bytes, not in characters.
        std::size_t max;
        std::string_view expected;
    };
    // With a limit of 15, "ke-" and six two-byte letters fill it exactly: 3 + 12. After "ke-x"
    // only five fit, 4 + 10, because the sixth would need byte 16, so the result is 14 bytes long.
    // A character that does not fit at all leaves an empty text.
    const Case cases[] = {
        {"", 15, ""},
        {"abc", 15, "abc"},
        {"velmora-audio-worker", 15, "velmora-audio-w"},
        {"ke-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 15, "ke-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"ke-x\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 15, "ke-x\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", 15, "\u65e5\u672c\u8a9e\u65e5\u672c"},
        {"a\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", 15, "a\u65e5\u672c\u8a9e\u65e5"},
        {"\U0001f3b5\U0001f3b5\U0001f3b5\U0001f3b5", 15, "\U0001f3b5\U0001f3b5\U0001f3b5"},
        {"\U0001f3b5", 3, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(debug(c.input));
        EXPECT_EQ(cut_utf8(c.input, c.max), c.expected);
    }
}

TEST(ThreadName, CutAndSet) {
    EXPECT_EQ(thread_name_for("velmora-ui"), "velmora-ui");
    // Linux holds a thread name in 16 bytes including the closing NUL, which leaves 15 for the
    // text.
    EXPECT_EQ(thread_name_for("velmora-transport-worker"), "velmora-transpo");
    EXPECT_EQ(thread_name_for("ke-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
              "ke-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
    // The s suffix keeps the NUL inside the string; a plain literal would end there before the
    // call. The name stops at the first NUL.
    EXPECT_EQ(thread_name_for("ke-a\0b"s), "ke-a");

    std::string seen_long, seen_utf8;
    bool ok_long = false, ok_utf8 = false;
    // A separate thread is renamed so that the test runner keeps its own name. The results are
    // read only after join, which makes the writes to the captured variables visible without a
    // lock.
    std::thread t([&] {
        ok_long = set_current_thread_name("velmora-render-pool-7");
        seen_long = current_thread_name();
        ok_utf8 = set_current_thread_name("ke-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
        seen_utf8 = current_thread_name();
    });
    t.join();
    EXPECT_TRUE(ok_long);
    EXPECT_EQ(seen_long, "velmora-render-");
    EXPECT_TRUE(ok_utf8);
    EXPECT_EQ(seen_utf8, "ke-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
}

// ---------------------------------------------------------- fixed decimals

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Fixed, Unsigned) {
    struct Case {
        double x;
        int decimals;
        std::string_view expected;
    };
    // Rounding looks at the exact binary value, not at the decimal literal: 0.05 is stored
    // slightly high and gives 0.1, 0.35 slightly low and gives 0.3. Only values stored exactly can
    // tie, and those go to the even digit, so 0.25 gives 0.2 and 0.75 gives 0.8. A negative value
    // that rounds to zero keeps its minus.
    const Case cases[] = {
        {0.0, 1, "0.0"},
        {-0.0, 1, "-0.0"},
        {-0.04, 1, "-0.0"},
        {0.05, 1, "0.1"},  // 0.05000000000000000277
        {0.25, 1, "0.2"},  // an exact tie goes to even
        {0.75, 1, "0.8"},
        {0.35, 1, "0.3"},    // 0.34999999999999997780
        {22.05, 1, "22.1"},  // 22.050000000000000711
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {-2.5, 0, "-2"},
        {-0.4, 0, "-0"},
        {1e20, 0, "100000000000000000000"},
        {123.456, 2, "123.46"},
        {static_cast<double>(2.675f), 2, "2.67"},  // 2.6749999523...
        {static_cast<double>(0.1f), 1, "0.1"},
        {kNaN, 1, "NaN"},
        {kInf, 1, "inf"},
        {-kInf, 0, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " ." << c.decimals);
        EXPECT_EQ(fixed(c.x, c.decimals), c.expected);
    }
}

TEST(Fixed, Signed) {
    struct Case {
        double x;
        int decimals;
        std::string_view expected;
    };
    // The sign comes from the input and not from the rounded digits: 0.004 prints as +0.00 and
    // -0.004 as -0.00. NaN gets no sign, infinity does.
    const Case cases[] = {
        {0.0, 1, "+0.0"},     {-0.0, 1, "-0.0"},     {1.5, 1, "+1.5"},    {-1.5, 1, "-1.5"},
        {1.25, 1, "+1.2"},    {1.35, 1, "+1.4"},  // 1.350000000000000088
        {-1.005, 2, "-1.00"},                     // -1.00499999999999989342
        {3.0, 2, "+3.00"},    {-6.0206, 2, "-6.02"}, {0.004, 2, "+0.00"}, {-0.004, 2, "-0.00"},
        {kNaN, 1, "NaN"},     {kInf, 1, "+inf"},     {-kInf, 2, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " ." << c.decimals);
        EXPECT_EQ(fixed_signed(c.x, c.decimals), c.expected);
    }
}

// ------------------------------------------------------------ debug forms

TEST(Debug, Strings) {
    struct Case {
        // An owning string, so that a row can carry an embedded NUL.
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"it's", R"("it's")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {"nul\0!"s, R"("nul\0!")"},
        {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {"caf\u00e9 \u65e5\u672c \U0001f3b5 \u00fc", "\"caf\u00e9 \u65e5\u672c \U0001f3b5 \u00fc\""},
        {"e\u0301", R"("e\u{301}")"},  // combining acute accent
        {"\u0085\u00a0\u00ad", R"("\u{85}\u{a0}\u{ad}")"},
        {"a\u3000b\u2003c", R"("a\u{3000}b\u{2003}c")"},  // white space other than U+0020
        {"\u200b\u200d\u2028\u2029\u202e\ufeff", R"("\u{200b}\u{200d}\u{2028}\u{2029}\u{202e}\u{feff}")"},
        {"\ue000\U000f0000\uffff\U0001fffe\ufdd0", R"("\u{e000}\u{f0000}\u{ffff}\u{1fffe}\u{fdd0}")"},
        {"\ufe0f", R"("\u{fe0f}")"},  // variation selector
        {"\ufffd", "\"\ufffd\""},
        {"bad\xff", "\"bad\ufffd\""},                // not UTF-8
        {"\xc0\x80", "\"\ufffd\ufffd\""},            // an overlong NUL
        {"\xed\xa0\x80", "\"\ufffd\ufffd\ufffd\""},  // a surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(debug(c.input), c.expected);
        EXPECT_EQ(debug(std::string_view(c.input)), c.expected);
    }
    // A literal converts to bool more readily than to string_view, so this makes sure that it
    // prints as text and not as true.
    EXPECT_EQ(debug("plain"), R"("plain")");
}

// Stands for a type that brings its own debug() member, which text::debug has to use both directly
// and inside lists and options. The call in the member needs the text:: prefix because the
// member's name hides the free function.
struct Samples {
    std::uint64_t value;
    std::string debug() const { return "Samples(" + text::debug(value) + ")"; }
};

TEST(Debug, ValuesOptionsAndLists) {
    EXPECT_EQ(debug(true), "true");
    EXPECT_EQ(debug(false), "false");
    EXPECT_EQ(debug(-5), "-5");
    // Streams treat 8-bit integers as characters; here they must print as numbers.
    EXPECT_EQ(debug(std::int8_t{-128}), "-128");
    EXPECT_EQ(debug(std::uint8_t{255}), "255");
    EXPECT_EQ(debug(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(debug(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");

    EXPECT_EQ(debug(std::optional<int>(3)), "Some(3)");
    EXPECT_EQ(debug(std::optional<int>()), "None");
    EXPECT_EQ(debug(std::optional<std::string>("x\"")), R"(Some("x\""))");
    // The outer option holds a value that is itself empty, so it must not collapse to None.
    EXPECT_EQ(debug(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");

    EXPECT_EQ(debug(std::vector<int>{1, 2}), "[1, 2]");
    EXPECT_EQ(debug(std::vector<int>{}), "[]");
    // Strings inside a container are quoted and escaped as they are on their own.
    EXPECT_EQ(debug(std::vector<std::string>{"a", "b\n"}), R"(["a", "b\n"])");
    EXPECT_EQ(debug(std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 255})),
              "Some([1, 255])");
    EXPECT_EQ(debug(std::vector<std::optional<int>>{1, std::nullopt}), "[Some(1), None]");

    EXPECT_EQ(debug(Samples{48000}), "Samples(48000)");
    EXPECT_EQ(debug(std::vector<Samples>{{1}, {2}}), "[Samples(1), Samples(2)]");
    EXPECT_EQ(debug(std::optional<Samples>(Samples{7})), "Some(Samples(7))");
}

TEST(Debug, FloatsUseTheDebugFloatForm) {
    EXPECT_EQ(debug(1.0), "1.0");
    // Widened to double first, 0.1f would print as 0.10000000149011612.
    EXPECT_EQ(debug(0.1f), "0.1");  // shortest at f32 width
    EXPECT_EQ(debug(kNaN), "NaN");
    EXPECT_EQ(debug(std::optional<double>(-0.0)), "Some(-0.0)");
    EXPECT_EQ(debug(std::vector<double>{1.5, -kInf, 1e-5}), "[1.5, -inf, 1e-5]");
}

}  // namespace
}  // namespace velmora::text
