// The reader: syntax errors with serde_json's texts and positions, number
// classes, strings and escapes, value positions.
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"

namespace velmora::json {

void PrintTo(const Position& p, std::ostream* os);
void PrintTo(const Position& p, std::ostream* os) { *os << "line " << p.line << " column " << p.column; }

namespace {

struct SyntaxCase {
    std::string text;
    std::string display;
};

TEST(JsonParse, SyntaxErrorsGiveSerdeTextsAndPositions) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {" [1]\n\n x", "trailing characters at line 3 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"fals e", "expected ident at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e999]", "number out of range at line 1 column 9"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {std::string("\"a\x01\"", 4),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\\uE000\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uDFFF\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\u0041", "EOF while parsing a string at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        // Raw bytes that are not UTF-8, each reported where its string ends: a lone continuation
        // byte, leads that cannot start a character (overlong C1, beyond F4), a lead whose next
        // byte does not continue it, a sequence cut short by the quote, overlong three and four
        // byte forms, the last surrogate, and one past U+10FFFF.
        {"\"\x80\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc1\xbf\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xf5\x80\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xc3(\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xe0\x9f\xbf\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xf0\x8f\xbf\xbf\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xed\xbf\xbf\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        // A NUL byte is a control character too, and one inside a run of plain bytes long enough
        // to be scanned eight at a time is still found.
        {std::string("\"\0\"", 3),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {std::string("\"ABCD\x1f"
                     "EFGHIJ\""),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
        // A byte beyond F4 never leads a character, even before three continuation bytes.
        {"\"\xf8\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        // The end of input after a leading surrogate, or after the backslash that follows it.
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        {"\"\\uD800\\uDZ00\"", "invalid escape at line 1 column 11"},
        {"[1:2]", "expected `,` or `]` at line 1 column 3"},
        {"[1, ]", "trailing comma at line 1 column 5"},
        {"{\n  \"a\": 1,\n  \"b\": x\n}", "expected value at line 3 column 8"},
        {"[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().display(), c.display) << c.text;
    }
}

TEST(JsonParse, AViewWithoutStorageIsAnEmptyDocument) {
    // A default string_view has no data pointer at all; the error position is still found
    // without handing that pointer to the C library (the sanitizer build stops on that).
    auto v = parse(std::string_view());
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().display(), "EOF while parsing a value at line 1 column 0");
    auto r = from_str<int>(std::string_view());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonParse, RecursionLimitIs128OpenContainers) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok).has_value());
    std::string deep = std::string(128, '[') + std::string(128, ']');
    auto v = parse(deep);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().display(), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse(objects).error().display(), "recursion limit exceeded at line 1 column 636");
    std::string fewer;
    for (int i = 0; i < 127; ++i) fewer += "{\"a\":";
    fewer += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(fewer).has_value());
    auto spaced = parse("[ ]");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(spaced->items().size(), 0u);
}

TEST(JsonParse, NumberClassesFollowSerdeJson) {
    struct Case {
        const char* text;
        NumberClass cls;
    };
    const Case cases[] = {
        {"0", NumberClass::Unsigned},
        {"18446744073709551615", NumberClass::Unsigned},
        {"18446744073709551616", NumberClass::Big},
        {"-1", NumberClass::Negative},
        {"-9223372036854775808", NumberClass::Negative},
        {"-9223372036854775809", NumberClass::Big},
        {"-0", NumberClass::Big},
        {"1.0", NumberClass::Float},
        {"1e2", NumberClass::Float},
        {"1E-2", NumberClass::Float},
        {"1e-400", NumberClass::Float},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        ASSERT_TRUE(v->is_number());
        EXPECT_EQ(v->number_class(), c.cls) << c.text;
    }
    EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
    EXPECT_EQ(parse("18446744073709551616")->big_digits(), "18446744073709551616");
    EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
    EXPECT_EQ(parse("1e2")->as_f64(), 100.0);
    EXPECT_EQ(parse("2.2250738585072011e-308")->as_f64(), 2.2250738585072011e-308);
    EXPECT_EQ(parse("9007199254740993")->as_u64(), 9007199254740993u);
    EXPECT_TRUE(std::signbit(parse("-1e-400")->as_f64()));
    EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
}

// A float's range is decided on its whole text: the digits of both parts and
// the exponent with its sign, however long each is.
TEST(JsonParse, FloatRangeTakesEveryDigitAndTheExponentSign) {
    const SyntaxCase refused[] = {
        {"1e+400", "number out of range at line 1 column 6"},
        {"0.5e400", "number out of range at line 1 column 7"},
        // 1e309 written with 500 zeros after the point, and as 3410 integer digits with a
        // negative exponent.
        {"1." + std::string(500, '0') + "e400", "number out of range at line 1 column 506"},
        {"1" + std::string(3409, '0') + "e-3100", "number out of range at line 1 column 3416"},
        // An exponent leaving the 32-bit range stops at the digit that takes it out: the last
        // digit that still fits, one digit early, and a non-zero digit of either part.
        {"[1e21474836470]", "number out of range at line 1 column 14"},
        {"[1e21474836480]", "number out of range at line 1 column 13"},
        {"[1e19600000000]", "number out of range at line 1 column 14"},
        {"[9e2147483648]", "number out of range at line 1 column 13"},
        {"[0.5e2147483648]", "number out of range at line 1 column 15"},
    };
    for (const auto& c : refused) {
        auto v = parse(c.text);
        ASSERT_FALSE(v.has_value()) << c.text.substr(0, 40);
        EXPECT_EQ(v.error().display(), c.display) << c.text.substr(0, 40);
    }
    // Leading zeros of an exponent count for nothing.
    EXPECT_EQ(parse("1e00000000001")->as_f64(), 10.0);
    // Below the smallest double: zero, whatever the zeros before the first digit.
    auto tiny = parse("0." + std::string(400, '0') + "1");
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(tiny->as_f64(), 0.0);
    // An integer part past u64 with a fraction is a float.
    auto v = parse("18446744073709551616.5");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->number_class(), NumberClass::Float);
    EXPECT_EQ(v->as_f64(), 18446744073709551616.5);
}

// A view into a longer text is read to the view's end and not a byte further.
TEST(JsonParse, AViewEndsTheDocument) {
    struct Case {
        std::string text;
        std::size_t length;
        std::string outcome;  // the value written back, or the error
    };
    const Case cases[] = {
        {"01", 1, "0"},
        {"123", 2, "12"},
        {"1.5", 1, "1"},
        {"1.55", 3, "1.5"},
        {"1e5", 1, "1"},
        {"1e55", 3, "100000.0"},
        {"0e123456789012", 13, "0.0"},
        {"1e+5", 2, "EOF while parsing a value at line 1 column 2"},
        {"\"ab\"", 2, "EOF while parsing a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto v = parse(std::string_view(c.text).substr(0, c.length));
        EXPECT_EQ(v ? to_string(*v) : v.error().display(), c.outcome) << c.text << " / " << c.length;
    }
}

TEST(JsonParse, StringsAndEscapes) {
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        // Each side of the one, two and three byte limits, and lower case hex digits.
        {R"("\u007F\u0080\u07FF\u0800\u00aa")", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xc2\xaa"},
        {R"("\uD834\uDD1E")", "\xf0\x9d\x84\x9e"},
        {R"("\uD800\uDC00 \uDBFF\uDFFF")", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        {"\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\"", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
        // The first and last character of each UTF-8 length, and those beside the surrogates.
        {"\"\xc2\x80 \xdf\xbf\"", "\xc2\x80 \xdf\xbf"},
        {"\"\xe0\xa0\x80 \xef\xbf\xbf\"", "\xe0\xa0\x80 \xef\xbf\xbf"},
        {"\"\xed\x9f\xbf \xee\x80\x80\"", "\xed\x9f\xbf \xee\x80\x80"},
        {"\"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\"", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        {R"("a long string that is longer than eight bytes, with \"escapes\" inside")",
         "a long string that is longer than eight bytes, with \"escapes\" inside"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().display();
        EXPECT_EQ(v->as_string(), c.value) << c.text;
    }
}

TEST(JsonParse, ValuePositions) {
    auto v = parse(R"({"a": [1, -2, 3.5, "s"], "b": {"c": null}})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->before(), (Position{1, 0}));
    EXPECT_EQ(v->end(), (Position{1, 42}));
    auto m = v->members();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].key, "a");
    EXPECT_EQ(m[0].key_end, (Position{1, 4}));
    EXPECT_EQ(m[0].value.before(), (Position{1, 6}));
    EXPECT_EQ(m[0].value.end(), (Position{1, 23}));
    auto items = m[0].value.items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].before(), (Position{1, 10}));
    EXPECT_EQ(items[1].end(), (Position{1, 12}));
    EXPECT_EQ(items[3].end(), (Position{1, 22}));
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_TRUE(v->find("b")->find("c")->is_null());
    EXPECT_EQ(v->find("z"), nullptr);

    auto w = parse("{\n  \"a\": 1\n}");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->members()[0].value.before(), (Position{2, 7}));
    EXPECT_EQ(w->members()[0].value.end(), (Position{2, 8}));
    EXPECT_EQ(w->end(), (Position{3, 1}));
}

TEST(JsonParse, RepeatedKeysAreKeptAndFindTakesTheLast) {
    auto v = parse(R"({"a": 1, "a": 2})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->members().size(), 2u);
    EXPECT_EQ(v->find("a")->as_u64(), 2u);
}

TEST(JsonParse, UnexpectedTexts) {
    struct Case {
        const char* text;
        const char* unexpected;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.5", "floating point `1.5`"},
        {"1e3", "floating point `1000.0`"},
        {"1e20", "floating point `1e20`"},
        {"-0", "floating point `-0.0`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {R"("x\"y")", "string \"x\\\"y\""},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->unexpected(), c.unexpected) << c.text;
    }
}

TEST(JsonParse, ValuesCopyAndMoveDeeply) {
    auto v = parse(R"({"a": ["x", {"b": 18446744073709551616}], "c": "a string longer than sso"})");
    ASSERT_TRUE(v.has_value());
    Value copy = *v;
    Value moved = std::move(*v);
    EXPECT_TRUE(v->is_null());
    EXPECT_EQ(to_string(copy), to_string(moved));
    EXPECT_EQ(to_string(copy), R"({"a":["x",{"b":18446744073709551616}],"c":"a string longer than sso"})");
    copy = moved.members()[0].value;
    EXPECT_EQ(to_string(copy), R"(["x",{"b":18446744073709551616}])");
}

}  // namespace
}  // namespace velmora::json
