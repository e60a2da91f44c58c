// The writer: layouts, escaping, numbers, and byte-exact round trips.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"

namespace velmora::json {
namespace {

// The caller gives only keys and values, and the writer places commas, line breaks and indents
// itself. The calls must balance, and in an object each value follows its own key. Both layout
// tests run this same sequence, so their expected texts differ only in whitespace.
void write_sample(Writer& w) {
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("b");
    w.begin_array();
    w.i64(-2);
    // The fraction stays in the output as 120.0, so a reader can still tell this number from the
    // integer 120.
    w.f64(120.0);
    w.begin_object();
    w.key("x");
    w.null();
    w.end_object();
    w.end_array();
    w.key("c");
    // Nothing is written between begin and end, so the braces must close on the same line even in
    // the pretty layout. The array under "d" checks the same for brackets.
    w.begin_object();
    w.end_object();
    w.key("d");
    w.begin_array();
    w.end_array();
    w.key("e");
    w.boolean(false);
    w.end_object();
}

TEST(JsonWrite, PrettyLayoutUsesTwoSpacesAndNoFinalNewline) {
    Writer w(true);
    write_sample(w);
    EXPECT_EQ(w.take(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    -2,\n"
              "    120.0,\n"
              "    {\n"
              "      \"x\": null\n"
              "    }\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": [],\n"
              "  \"e\": false\n"
              "}");
}

TEST(JsonWrite, CompactLayoutHasNoWhitespace) {
    Writer w(false);
    write_sample(w);
    EXPECT_EQ(w.take(), R"({"a":1,"b":[-2,120.0,{"x":null}],"c":{},"d":[],"e":false})");
    // An empty container at the top level has no parent and no members, so even a pretty writer
    // must add no line break.
    Writer top(true);
    top.begin_array();
    top.end_array();
    EXPECT_EQ(top.take(), "[]");
}

TEST(JsonWrite, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s", R"("q\"b\\s")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/", "\"\x7f/\""},
        {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.in), c.out);
        // Reading starts from the expected text, not from what quote returned, so the reader is
        // checked on its own even if the writer fails.
        auto back = from_str<std::string>(c.out);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.in);
    }
}

TEST(JsonWrite, NumbersAtTheirOwnWidth) {
    struct Case {
        std::string got;
        std::string want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Digits are the shortest that read back at the value's own width. 0.1f gives 0.1, but the
    // same value widened to double needs 0.10000000149011612. JSON has no form for NaN or
    // infinity, so these become null. The lowest signed values are built by subtracting one,
    // because their magnitude does not fit the positive range: for 128 bits, all ones shifted
    // right once is the maximum, and its negative minus one is the minimum.
    const Case cases[] = {
        {to_string(120.0), "120.0"},
        {to_string(0.1), "0.1"},
        {to_string(0.1f), "0.1"},
        {to_string(static_cast<double>(0.1f)), "0.10000000149011612"},
        {to_string(-0.0), "-0.0"},
        {to_string(1e16), "1e16"},
        {to_string(1.5e-7), "1.5e-7"},
        {to_string(1e13f), "1e13"},
        {to_string(nan), "null"},
        {to_string(-inf), "null"},
        {to_string(std::numeric_limits<float>::infinity()), "null"},
        {to_string(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {to_string(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {to_string(std::uint8_t{255}), "255"},
        {to_string(std::int16_t{-50}), "-50"},
        {to_string(~static_cast<unsigned __int128>(0)), "340282366920938463463374607431768211455"},
        {to_string(static_cast<__int128>(-5)), "-5"},
        {to_string(-static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1) - 1),
         "-170141183460469231731687303715884105728"},
        // Each width after the first value of a list takes its separator.
        {to_string(std::vector<float>{0.5f, -0.25f}), "[0.5,-0.25]"},
        {to_string(std::vector<unsigned __int128>{1, 2}), "[1,2]"},
        {to_string(std::vector<__int128>{-1, 2}), "[-1,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonWrite, F32FieldsRoundTripAsF32) {
    // These sit at the edges of float: the largest finite value, the smallest normal one, 1e-45f
    // as the smallest subnormal, and 16777216, which is 2 to the 24th, where consecutive integers
    // stop being exact.
    const float values[] = {0.1f,   -3.3f,       1.0f / 3.0f, 1e-7f, 3.4028235e38f, 1.17549435e-38f,
                            1e-45f, 16777216.0f, -0.0f};
    for (float f : values) {
        std::string text = to_string(f);
        auto back = from_str<float>(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Negative zero compares equal to zero, so the equality check below would not notice a
        // lost sign.
        EXPECT_EQ(std::signbit(*back), std::signbit(f)) << text;
        EXPECT_EQ(*back, f) << text;
    }
}

TEST(JsonWrite, DocumentsRoundTripByteExactly) {
    // Each document is already in the writer's own layout and number forms, since any other
    // spelling of the same data would come back different. The integers reach the limits of 64 and
    // 128 bits, so passing them through a double would change their digits.
    const std::string docs[] = {
        "{\n"
        "  \"name\": \"caf\xc3\xa9 \\\"q\\\" \\n\\u0001\",\n"
        "  \"id\": 340282366920938463463374607431768211455,\n"
        "  \"neg\": -170141183460469231731687303715884105728,\n"
        "  \"u\": 18446744073709551615,\n"
        "  \"i\": -9223372036854775808,\n"
        "  \"f\": [\n"
        "    0.1,\n"
        "    120.0,\n"
        "    1e16,\n"
        "    1.5e-7,\n"
        "    -0.0,\n"
        "    0.30000000000000004\n"
        "  ],\n"
        "  \"empty\": {},\n"
        "  \"list\": [],\n"
        "  \"nested\": {\n"
        "    \"a\": [\n"
        "      true,\n"
        "      false,\n"
        "      null\n"
        "    ]\n"
        "  }\n"
        "}",
        R"({"a":[1,2,{"b":"c"}],"d":{"e":[]},"f":-1.25e-10})",
    };
    for (const auto& doc : docs) {
        auto v = parse(doc);
        ASSERT_TRUE(v.has_value()) << v.error().display();
        // Only a real line break selects the pretty layout. The \\n inside "name" is a backslash
        // and a letter in the document, so it does not count.
        bool pretty = doc.find('\n') != std::string::npos;
        Writer w(pretty);
        w.value(*v);
        EXPECT_EQ(w.take(), doc);
    }
}

}  // namespace
}  // namespace velmora::json

namespace velmora::json {
namespace {

// A document holding a text that is not UTF-8 could not be read back: the writer names the
// first such text, key or string, and its callers refuse to keep the output.
TEST(JsonWrite, NamesTheFirstTextThatIsNotUtf8) {
    // A vector of pairs keeps the members in writing order, which decides which invalid text is
    // the first.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        std::optional<std::string> invalid;
    };
    // Some literals are split after \xff because the following c is a hex digit and would be taken
    // into the escape. In "a key" the bad key wins over the later bad value. The last two cases
    // have plausible lead bytes but are still invalid: c0 af spells a slash in two bytes, and ed
    // a0 80 encodes the surrogate U+D800.
    const Case cases[] = {
        {"all valid", {{"path", "/music/caf\xc3\xa9.wav"}, {"name", " "}}, std::nullopt},
        {"a string",
         {{"path",
           "/music/k\xff"
           "ck.wav"},
          {"name", "a\xc3"}},
         "/music/k\xff"
         "ck.wav"},
        {"a key", {{"p\xe9", "x"}, {"name", "a\xc3"}}, "p\xe9"},
        {"an overlong form", {{"path", "\xc0\xaf"}}, "\xc0\xaf"},
        {"a surrogate", {{"path", "\xed\xa0\x80"}}, "\xed\xa0\x80"},
    };
    for (const Case& c : cases) {
        Writer w(true);
        w.begin_object();
        for (const auto& [k, v] : c.members) {
            w.key(k);
            w.string(v);
        }
        w.end_object();
        // Writing goes on after a bad text, so the object is complete here and the encoding is the
        // only reason left for the reader to refuse it.
        EXPECT_EQ(w.invalid_text(), c.invalid) << c.name;
        // The reader refuses exactly what the writer named.
        EXPECT_EQ(parse(w.str()).has_value(), !c.invalid.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace velmora::json
