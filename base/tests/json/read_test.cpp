// Typed reading: scalars, containers, records (object and array forms),
// variants, and where each error is reported.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"

namespace velmora::json {
namespace {

// ---- small record types in the shapes the documents use

struct Meter {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    // Equality over all members lets the tests compare a whole record at once, as with Meter{3,
    // 8}, so a member added here is compared too.
    bool operator==(const Meter&) const = default;
};

// The member order matters twice: tests fill notes by position, as in Note{1, 2, 3, 5, 4, "x"},
// where 5 is release and 4 is voice, and the codec names the fields in the same order, which the
// array form follows.
struct Note {
    std::uint64_t id = 0;
    std::uint64_t start = 0;
    std::uint16_t velocity = 0;
    std::uint16_t release = 0;
    std::uint8_t voice = 0;
    std::optional<std::string> label;
    bool operator==(const Note&) const = default;
};

// A record with a rule of its own: its codec refuses a zero length or ppq after the fields have
// been read. That gives the tests an error made without a position, to see where the record, list
// or map that holds the window places it.
struct Window {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t ppq = 0;
};

// Nests a Window, a list of records and a defaulted flag, so that one text can hold a failing
// window with other faults after it.
struct Sequence {
    Window source;
    std::vector<Note> notes;
    bool looping = false;
};

struct Target {
    // The enumerators stand in the order of kTargetNames, since the codec turns a name's index
    // into a Kind by a cast and goes back the same way to write it. It also tests for 3 (Note) and
    // 4 (Cc) as plain numbers, so a kind put before them would shift the data to other variants.
    enum class Kind { Pressure, Bend, Timbre, Note, Cc } kind = Kind::Pressure;
    // Holds the number carried by Note or Cc. The codec leaves it 0 for the kinds without data, so
    // two such targets read from text compare equal.
    std::uint64_t value = 0;
    bool operator==(const Target&) const = default;
};

struct Lane {
    Target target;
    std::uint8_t voice = 0;
};

struct Mode {
    bool fixed = false;
    float gain = 0;
};

// A record described once for reading and writing.
struct Voice {
    std::string name;
    // This 0 does not survive reading when the key is absent: voice_fields gives 1 as the default.
    std::uint8_t channel = 0;
    // This initial value doubles as the default: field_or_initial leaves it in place when the key
    // is absent, so {"gain": 1.5, "name": "lead"} reads with polyphony 8. Changing it changes what
    // such documents mean.
    std::uint16_t polyphony = 8;
    std::optional<std::string> patch;
    // Not a default for reading, because voice_fields names gain with field: a text without it is
    // refused as a missing field.
    double gain = 0.5;
    bool operator==(const Voice&) const = default;
};

// One description serves both directions: f is the reader or the writer and x the record, so
// neither type is named here. The order of the calls is the order of the written fields and of the
// elements in the array form, and the five calls give the "with 5 elements" of the length error.
constexpr auto voice_fields = [](auto& f, auto& x) {
    f.field("name", x.name)
        .field_or("channel", x.channel, std::uint8_t{1})
        .field_or_initial("polyphony", x.polyphony)
        .optional("patch", x.patch)
        .field("gain", x.gain);
};

// A record of one field.
struct Tempo {
    // A single field, so that the length error has to say "with 1 element" and not "elements".
    std::uint32_t bpm = 0;
};

struct Shape {
    // Set through Shape{true} for a Box. A Point is read as plain Shape{}, so this stays false and
    // both sides stay 0.
    bool is_box = false;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

// A name's index in these lists is the variant number the readers return: for Mode, 0 is Off and 1
// is Fixed. The codecs compare against those numbers, so the names cannot be reordered alone. The
// error texts list the names in this order too.
constexpr std::array<std::string_view, 2> kModeNames = {"Off", "Fixed"};
constexpr std::array<std::string_view, 2> kShapeNames = {"Point", "Box"};

constexpr std::array<std::string_view, 5> kTargetNames = {"Pressure", "Bend", "Timbre", "Note", "Cc"};

}  // namespace

// The unnamed namespace is closed before the codecs because an explicit specialization cannot be
// declared in a namespace nested inside the template's own. A codec also has to stand ahead of the
// first test that reads its type, or the use would come before the specialization.
template <>
struct Codec<Meter> {
    static std::expected<Meter, Error> read(const Value& v) {
        Meter m;
        StructReader r(v, "Meter");
        r.field("numerator", m.numerator);
        r.field("denominator", m.denominator);
        // The results of the field calls are not looked at; a fault in one of them comes out at
        // finish. So m is returned only after this check, and on a failure what it held, perhaps
        // one good field and one still 0, is dropped.
        if (auto res = r.finish(); !res) return std::unexpected(res.error());
        return m;
    }
    static void write(Writer& w, const Meter& m) {
        w.begin_object();
        w.field("numerator", m.numerator);
        w.field("denominator", m.denominator);
        w.end_object();
    }
};

template <>
struct Codec<Note> {
    static std::expected<Note, Error> read(const Value& v) {
        Note n;
        StructReader r(v, "Note");
        r.field("id", n.id);
        r.field("start", n.start);
        r.field("velocity", n.velocity);
        // An absent release or voice becomes 0 and an absent label stays empty, so [1, 2, 3] and
        // {"id": 1, "start": 2, "velocity": 3} give the same note. The three fields before these
        // are required.
        r.field_or("release", n.release, std::uint16_t{0});
        r.field_or("voice", n.voice, std::uint8_t{0});
        r.optional("label", n.label);
        if (auto res = r.finish(); !res) return std::unexpected(res.error());
        return n;
    }
    static void write(Writer& w, const Note& n) {
        w.begin_object();
        w.field("id", n.id);
        w.field("start", n.start);
        w.field("velocity", n.velocity);
        w.field("release", n.release);
        w.field("voice", n.voice);
        // An empty label leaves its key out, and optional takes the missing key back as empty, so
        // a note without a label survives the round trip. Voice goes the other way and writes
        // null.
        if (n.label) w.field("label", *n.label);
        w.end_object();
    }
};

template <>
struct Codec<Window> {
    static std::expected<Window, Error> read(const Value& v) {
        Window x;
        // The name handed to StructReader is the one that messages put after "expected struct"; it
        // need not be the name of the C++ type.
        StructReader r(v, "EventSegmentRepr");
        r.field("offset", x.offset);
        r.field("length", x.length);
        r.field("ppq", x.ppq);
        if (auto res = r.finish(); !res) return std::unexpected(res.error());
        // Runs after finish, so a missing or mistyped field is reported ahead of this rule and
        // both values tested have really been read. Error::custom gets a message and no position:
        // whatever holds the window adds one, and a window at the top level goes without.
        if (x.length == 0 || x.ppq == 0) {
            return std::unexpected(Error::custom("an event window needs a positive length and ppq"));
        }
        return x;
    }
    static void write(Writer&, const Window&) {}
};

template <>
struct Codec<Sequence> {
    static std::expected<Sequence, Error> read(const Value& v) {
        Sequence s;
        StructReader r(v, "EventSequenceRepr");
        // The array form relies on this order: source, notes, looping. In the object form the
        // order of the keys in the text decides which fault comes first, not the order of these
        // calls.
        r.field("source", s.source);
        r.field("notes", s.notes);
        r.field_or("looping", s.looping, false);
        if (auto res = r.finish(); !res) return std::unexpected(res.error());
        return s;
    }
    static void write(Writer&, const Sequence&) {}
};

template <>
struct Codec<Target> {
    static std::expected<Target, Error> read(const Value& v) {
        VariantReader r(v, kTargetNames);
        // Settles which variant the text names, from a bare "Pressure" as well as from {"Note":
        // 5}, and gives its index in kTargetNames. It has to succeed before the index is cast or
        // the data read; an unknown name ends here.
        auto i = r.variant();
        if (!i) return std::unexpected(i.error());
        Target t;
        t.kind = static_cast<Target::Kind>(*i);
        // Note and Cc carry data and are read with newtype; the other three go to unit, which
        // takes the bare name or null as data. So {"Pressure": 1} is refused as an integer where
        // unit was expected, and a bare "Note" as a unit variant where a newtype variant was.
        if (*i == 3) {
            auto id = r.newtype<std::uint64_t>();
            if (!id) return std::unexpected(id.error());
            t.value = *id;
        } else if (*i == 4) {
            // Read as eight bits although the member is wider, so {"Cc": 300} is refused as out of
            // range for u8, at the end of the number.
            auto cc = r.newtype<std::uint8_t>();
            if (!cc) return std::unexpected(cc.error());
            t.value = *cc;
        } else if (auto u = r.unit(); !u) {
            return std::unexpected(u.error());
        }
        return t;
    }
    static void write(Writer& w, const Target& t) {
        auto name = kTargetNames[static_cast<std::size_t>(t.kind)];
        if (t.kind == Target::Kind::Note) {
            write_variant(w, name, t.value);
        } else if (t.kind == Target::Kind::Cc) {
            // Written at the width it is read with. With the bare name for kinds that carry
            // nothing, a list comes out as ["Bend",{"Note":9},{"Cc":74}].
            write_variant(w, name, static_cast<std::uint8_t>(t.value));
        } else {
            write_unit_variant(w, name);
        }
    }
};

template <>
struct Codec<Mode> {
    static std::expected<Mode, Error> read(const Value& v) {
        // The tag sits among the variant's own fields, so two readers look at the same object:
        // this one finds mode, wherever it stands among the keys, and for Fixed a StructReader
        // over the same v then takes gain.
        TaggedReader t(v, "mode", kModeNames, "Mode");
        auto i = t.variant();
        if (!i) return std::unexpected(i.error());
        Mode m;
        if (*i == 1) {
            m.fixed = true;
            StructReader r(v, "Fixed");
            r.field("gain", m.gain);
            // The variant's reader is finished through the tagged one. A fault in gain then comes
            // out without a position, and a list that holds the object adds one.
            if (auto res = t.finish(r); !res) return std::unexpected(res.error());
        }
        return m;
    }
    static void write(Writer&, const Mode&) {}
};

template <>
struct Codec<Voice> {
    // Both functions are only declared here; the macro after the specialization gives them their
    // bodies from voice_fields, so it has to follow both.
    static std::expected<Voice, Error> read(const Value& v);
    static void write(Writer& w, const Voice& x);
};
// The quoted name is the one shown in messages, as in "expected struct Voice with 5 elements".
VELMORA_JSON_RECORD_CODEC(Voice, "Voice", voice_fields)

template <>
struct Codec<Tempo> {
    static std::expected<Tempo, Error> read(const Value& v) {
        Tempo t;
        StructReader r(v, "Tempo");
        r.field("bpm", t.bpm);
        // This finish takes the record and returns either it or the first fault, which saves the
        // separate check and return that Codec<Meter> spells out.
        return r.finish(std::move(t));
    }
    static void write(Writer&, const Tempo&) {}
};

template <>
struct Codec<Shape> {
    static std::expected<Shape, Error> read(const Value& v) {
        VariantReader r(v, kShapeNames);
        auto i = r.variant();
        if (!i) return std::unexpected(i.error());
        // Point has no data, so the default Shape is the whole result. unit is still called, since
        // it is the step that refuses data given to a variant without any.
        if (*i == 0) {
            if (auto u = r.unit(); !u) return std::unexpected(u.error());
            return Shape{};
        }
        // Hands the value under the key to the lambda, which reads it as a record of its own. The
        // words "struct variant" appear when there is no such value: a bare "Box" is refused as a
        // unit variant. A fault inside the lambda, such as a missing h, comes before one about a
        // second key.
        return r.data("struct variant", [](const Value& d) {
            Shape s{true};
            StructReader f(d, "variant Shape::Box");
            f.field("w", s.w).field("h", s.h);
            return f.finish(std::move(s));
        });
    }
    static void write(Writer&, const Shape&) {}
};

template <>
struct Codec<Lane> {
    static std::expected<Lane, Error> read(const Value& v) {
        Lane l;
        StructReader r(v, "ControlLaneRepr");
        // A target can fail without a position, when a bare "Note" lacks its data. This record
        // then places the error: after the value and ahead of the comma, or at the closing brace
        // when the target comes last.
        r.field("target", l.target);
        r.field("voice", l.voice);
        if (auto res = r.finish(); !res) return std::unexpected(res.error());
        return l;
    }
    static void write(Writer&, const Lane&) {}
};

namespace {

// Reads the text as a T and gives the error's text with its position, so a table can hold plain
// pairs of strings. A successful read gives "(no error)", which lets a row state that a text is
// accepted and makes an unexpected success show up as a mismatch.
template <class T>
std::string error_of(std::string_view text) {
    auto r = from_str<T>(text);
    if (r) return "(no error)";
    return r.error().display();
}

TEST(JsonRead, IntegerTypeAndRangeErrors) {
    struct Case {
        std::string got;
        std::string want;
    };
    // The column counts the bytes taken so far. A scalar is refused once it has been read, so 256
    // gives column 3, and so does "x" with its quotes; a list or map is refused before its first
    // byte, hence column 0, or 1 after one space. A wrong kind is an invalid type, an integer out
    // of range an invalid value. The u64 reader meets 2^64 and -0 as floating point, so for it
    // they are a wrong type, not a wrong value.
    const Case cases[] = {
        {error_of<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {error_of<std::uint8_t>("-1"), "invalid value: integer `-1`, expected u8 at line 1 column 2"},
        {error_of<std::uint8_t>("1.5"), "invalid type: floating point `1.5`, expected u8 at line 1 column 3"},
        {error_of<std::uint8_t>("\"x\""), "invalid type: string \"x\", expected u8 at line 1 column 3"},
        {error_of<std::uint8_t>("[1]"), "invalid type: sequence, expected u8 at line 1 column 0"},
        {error_of<std::uint8_t>(" {}"), "invalid type: map, expected u8 at line 1 column 1"},
        {error_of<std::uint8_t>("null"), "invalid type: null, expected u8 at line 1 column 4"},
        {error_of<std::uint8_t>("true"), "invalid type: boolean `true`, expected u8 at line 1 column 4"},
        {error_of<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4"},
        {error_of<std::int8_t>("128"), "invalid value: integer `128`, expected i8 at line 1 column 3"},
        {error_of<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {error_of<std::int32_t>("2147483648"),
         "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {error_of<std::uint32_t>("1e3"),
         "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {error_of<std::uint64_t>("18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {error_of<std::uint64_t>("-0"),
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {error_of<std::int64_t>("9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {error_of<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {error_of<std::string>("1"), "invalid type: integer `1`, expected a string at line 1 column 1"},
        {error_of<double>("\"5\""), "invalid type: string \"5\", expected f64 at line 1 column 3"},
        {error_of<float>("[]"), "invalid type: sequence, expected f32 at line 1 column 0"},
        {error_of<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 0"},
        {error_of<std::vector<std::uint8_t>>("[1, 300]"),
         "invalid value: integer `300`, expected u8 at line 1 column 7"},
        {error_of<std::map<std::string, int>>("[]"),
         "invalid type: sequence, expected a map at line 1 column 0"},
        // A value error comes before trailing text; trailing text after a good value is refused.
        {error_of<std::uint8_t>("300 x"), "invalid value: integer `300`, expected u8 at line 1 column 3"},
        {error_of<std::uint8_t>("3 x"), "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, ScalarsReadExactly) {
    EXPECT_EQ(*from_str<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(*from_str<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(*from_str<std::int8_t>("-128"), -128);
    EXPECT_EQ(*from_str<std::int8_t>("127"), 127);
    EXPECT_EQ(*from_str<std::int32_t>("2147483647"), INT32_MAX);
    EXPECT_EQ(*from_str<std::int64_t>("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(*from_str<float>("0.1"), 0.1f);
    // 16777217 is 2^24 + 1, halfway between two floats, and goes to the even one. Past the float
    // range a number that a double still holds becomes infinity instead of an error, as 1e39 does.
    // 3.4028235e38 is the largest float, and 3.4028235677973366e38 lies halfway between it and
    // 2^128, where the tie goes up to infinity.
    EXPECT_EQ(*from_str<float>("16777217"), 16777216.0f);
    EXPECT_EQ(*from_str<float>("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*from_str<float>("-1e39"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(*from_str<float>("3.4028235e38"), std::numeric_limits<float>::max());
    EXPECT_EQ(*from_str<float>("3.4028235677973366e38"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*from_str<double>("5"), 5.0);
    EXPECT_EQ(*from_str<double>("-5"), -5.0);
    EXPECT_EQ(*from_str<std::string>(R"("a\u00e9")"), "a\xc3\xa9");
    // Two layers: the read succeeds, and what it holds is an empty optional. The arrow passes the
    // first layer, so has_value asks the optional; the double star on the next line unwraps both.
    EXPECT_EQ(from_str<std::optional<std::uint8_t>>("null")->has_value(), false);
    EXPECT_EQ(**from_str<std::optional<std::uint8_t>>("7"), 7);
    // A map takes a repeated key and keeps its last value, b as 3, where a record refuses the
    // repeat as a duplicate field.
    auto m = from_str<std::map<std::string, int>>(R"({"b": 1, "a": 2, "b": 3})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, (std::map<std::string, int>{{"a", 2}, {"b", 3}}));
}

TEST(JsonRead, Integers128Bit) {
    using u128 = unsigned __int128;
    using i128 = __int128;
    // The limits are computed because integer literals do not reach this width. All bits set give
    // 2^128 - 1; shifted right once that is 2^127 - 1, and negating it before subtracting 1
    // reaches -2^127 without a step that overflows.
    const u128 u_max = ~static_cast<u128>(0);
    const i128 i_min = -static_cast<i128>(u_max >> 1) - 1;
    EXPECT_TRUE(*from_str<u128>("340282366920938463463374607431768211455") == u_max);
    EXPECT_TRUE(*from_str<u128>("12") == 12);
    EXPECT_TRUE(*from_str<i128>("-170141183460469231731687303715884105728") == i_min);
    EXPECT_TRUE(*from_str<i128>("-5") == -5);
    // The signed 128-bit reader takes -0 as plain 0, though the u64 reader refuses it as floating
    // point.
    EXPECT_TRUE(*from_str<i128>("-0") == 0);
    // Below i64, where the digits are read as text.
    EXPECT_TRUE(*from_str<i128>("-9223372036854775809") == -static_cast<i128>(9223372036854775809u));
    EXPECT_TRUE(*from_str<i128>("-18446744073709551616") == -(static_cast<i128>(1) << 64));
    // For the unsigned type the minus sign is the fault, so the column is 1 for -0, for -1 and for
    // a number of twenty digits alike. A number that is too large is refused at its last digit
    // instead: 2^128 has 39 digits and gives column 39, and the signed number just below -2^127
    // has the sign as well and gives 40.
    EXPECT_EQ(error_of<u128>("-0"), "number out of range at line 1 column 1");
    EXPECT_EQ(error_of<u128>("-18446744073709551616"), "number out of range at line 1 column 1");
    EXPECT_EQ(error_of<u128>("340282366920938463463374607431768211456"),
              "number out of range at line 1 column 39");
    EXPECT_EQ(error_of<u128>("-1"), "number out of range at line 1 column 1");
    EXPECT_EQ(error_of<u128>("\"1\""), "invalid number at line 1 column 1");
    EXPECT_EQ(error_of<i128>("170141183460469231731687303715884105728"),
              "number out of range at line 1 column 39");
    EXPECT_EQ(error_of<i128>("-170141183460469231731687303715884105729"),
              "number out of range at line 1 column 40");
    EXPECT_EQ(to_string(u_max), "340282366920938463463374607431768211455");
    EXPECT_EQ(to_string(i_min), "-170141183460469231731687303715884105728");
    EXPECT_EQ(to_string(static_cast<i128>(0)), "0");
}

TEST(JsonRead, RecordObjectFormErrors) {
    struct Case {
        std::string got;
        std::string want;
    };
    // A record's faults have three places. A bad value is reported where it ends; a repeated key
    // where the second key ends, column 28 for the second numerator; a missing field at the
    // closing brace, since until then it could still come: {"numerator": 4} is 16 bytes long and
    // gives column 16.
    const Case cases[] = {
        {error_of<Meter>(R"({"numerator": 4})"), "missing field `denominator` at line 1 column 16"},
        {error_of<Meter>(R"({"denominator": 4})"), "missing field `numerator` at line 1 column 18"},
        {error_of<Meter>(R"({"numerator": 4, "numerator": 3, "denominator": 4})"),
         "duplicate field `numerator` at line 1 column 28"},
        {error_of<Meter>(R"({"numerator": "4", "denominator": 4})"),
         "invalid type: string \"4\", expected u32 at line 1 column 17"},
        {error_of<Meter>(R"("x")"), "invalid type: string \"x\", expected struct Meter at line 1 column 3"},
        {error_of<Meter>("7"), "invalid type: integer `7`, expected struct Meter at line 1 column 1"},
        {error_of<std::vector<Meter>>("[null]"),
         "invalid type: null, expected struct Meter at line 1 column 5"},
        // The first fault in document order wins, not the first in declaration order.
        {error_of<Meter>(R"({"denominator": -1, "numerator": "x"})"),
         "invalid value: integer `-1`, expected u32 at line 1 column 18"},
        // A duplicate is refused as soon as it comes, before a later bad value.
        {error_of<Meter>(R"({"numerator": 1, "numerator": "bad"})"),
         "duplicate field `numerator` at line 1 column 28"},
        // Errors several lines down carry their line.
        {error_of<Meter>("{\n  \"numerator\": 4,\n  \"denominator\": \"8\"\n}"),
         "invalid type: string \"8\", expected u32 at line 3 column 20"},
        {error_of<Meter>("{\n  \"numerator\": 4\n}"), "missing field `denominator` at line 3 column 1"},
        {error_of<Meter>("{\n  \"numerator\": 4,\n  \"numerator\": 5\n}"),
         "duplicate field `numerator` at line 3 column 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, RecordObjectFormDropsUnknownKeysAndTakesAnyOrder) {
    // The known keys come in the reverse of the declared order with an unknown one between them,
    // whose nested value is dropped whole.
    auto m = from_str<Meter>(R"({"denominator": 8, "extra": {"deep": [1, {"x": null}]}, "numerator": 3})");
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(m.has_value()) << m.error().display();
    EXPECT_EQ(*m, (Meter{3, 8}));
    // Keys match exactly, case included.
    EXPECT_EQ(error_of<Meter>(R"({"Numerator": 3, "denominator": 8})"),
              "missing field `numerator` at line 1 column 34");
}

TEST(JsonRead, RecordDefaultsAndOptionals) {
    auto n = from_str<Note>(R"({"id": 1, "start": 2, "velocity": 3})");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, (Note{1, 2, 3, 0, 0, std::nullopt}));
    // The keys run backwards, which tells binding by name from binding by position: release is 5
    // and voice 4 wherever they stand in the text.
    n = from_str<Note>(R"({"label": "x", "voice": 4, "release": 5, "velocity": 3, "start": 2, "id": 1})");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, (Note{1, 2, 3, 5, 4, "x"}));
    EXPECT_EQ(error_of<Note>(R"({"id": 1, "start": 2, "velocity": 3, "voice": 256})"),
              "invalid value: integer `256`, expected u8 at line 1 column 49");
}

TEST(JsonRead, RecordArrayForm) {
    // Elements are matched to fields by the order of the field calls in the codec. Trailing fields
    // that have a default, or are read with optional, may be left off, as the three-element note
    // shows.
    EXPECT_EQ(*from_str<Meter>("[3, 4]"), (Meter{3, 4}));
    auto n = from_str<Note>("[1, 2, 3]");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, (Note{1, 2, 3, 0, 0, std::nullopt}));
    n = from_str<Note>(R"([1, 2, 3, 4, 5, "l"])");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, (Note{1, 2, 3, 4, 5, "l"}));

    struct Case {
        std::string got;
        std::string want;
    };
    // The length reported is the index of the first field that has to be there and is not:
    // velocity has index 2, so [1, 2] gives 2. The expected count takes in all six fields, also
    // the three that may be left off. Too many elements is not a length error: the array should
    // have closed, so the third 4 in [4, 4, 4] is trailing characters, at column 8.
    const Case cases[] = {
        {error_of<Meter>("[4]"),
         "invalid length 1, expected struct Meter with 2 elements at line 1 column 3"},
        {error_of<Meter>("[]"), "invalid length 0, expected struct Meter with 2 elements at line 1 column 2"},
        {error_of<Note>("[1, 2]"),
         "invalid length 2, expected struct Note with 6 elements at line 1 column 6"},
        {error_of<Meter>("[4, 4, 4]"), "trailing characters at line 1 column 8"},
        {error_of<Meter>("[4, \"x\"]"), "invalid type: string \"x\", expected u32 at line 1 column 7"},
        {error_of<Meter>("[\n  4\n]"),
         "invalid length 1, expected struct Meter with 2 elements at line 3 column 1"},
        {error_of<Tempo>("[]"), "invalid length 0, expected struct Tempo with 1 element at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The window fails as soon as it has been read, so the incomplete note after it is not reported.
// Its text takes 37 bytes and the part before it 11, which gives column 48. When the window comes
// last, it ends at 61 and the brace makes it 62.
TEST(JsonRead, RecordCheckErrorsArePlacedByTheHoldingRecord) {
    // The window check fails after "source" is read: reported at its end, before
    // any fault that follows it in the text.
    EXPECT_EQ(
        error_of<Sequence>(R"({"source": {"offset": 0, "length": 0, "ppq": 96}, "notes": [{"id": 1}]})"),
        "an event window needs a positive length and ppq at line 1 column 48");
    // As the record's last value: at the holder's closing brace.
    EXPECT_EQ(error_of<Sequence>(R"({"notes": [], "source": {"offset": 0, "length": 0, "ppq": 96}})"),
              "an event window needs a positive length and ppq at line 1 column 62");
    // At the top level there is no holder and so no position.
    EXPECT_EQ(error_of<Window>(R"({"offset": 9, "length": 0, "ppq": 96})"),
              "an event window needs a positive length and ppq");
    // A window in the object form and a note in the array form, to show that the two can mix in
    // one document. looping is absent and takes its default.
    auto s =
        from_str<Sequence>(R"({"source": {"offset": 900, "length": 10, "ppq": 96}, "notes": [[1, 2, 3]]})");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->source.offset, 900u);
    EXPECT_EQ(s->notes.size(), 1u);
    EXPECT_FALSE(s->looping);
}

// An error made without a position is placed where serde_json stands when
// the holder gives up: a list takes the comma after the failing element and
// the white space after that (or its closing bracket); an object takes only
// the white space after the failing value (or its closing brace).
TEST(JsonRead, ErrorsWithoutPositionArePlacedWhereTheHolderStops) {
    const std::string w0 = R"({"offset": 0, "length": 0, "ppq": 96})";  // 37 bytes, fails its check
    // Differs from w0 in its length of 1, which passes the check, so the failing window in each
    // row is the w0 one.
    const std::string w1 = R"({"offset": 0, "length": 1, "ppq": 96})";
    using Windows = std::vector<Window>;
    using WindowMap = std::map<std::string, Window>;
    // Ends in "line ", so a row adds just the line and the column.
    const std::string msg = "an event window needs a positive length and ppq at line ";
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {error_of<Windows>("[" + w0 + ", " + w1 + "]"), msg + "1 column 40"},
        {error_of<Windows>("[" + w0 + "," + w1 + "]"), msg + "1 column 39"},
        {error_of<Windows>("[" + w0 + " ,\n  " + w1 + "]"), msg + "2 column 2"},
        {error_of<Windows>("[" + w0 + ",\n" + w1 + "]"), msg + "2 column 0"},
        {error_of<Windows>("[" + w0 + "]"), msg + "1 column 39"},
        {error_of<Windows>("[" + w0 + " ]"), msg + "1 column 40"},
        // The record's array form closes the same way.
        {error_of<Sequence>("[" + w0 + ", [], false]"), msg + "1 column 40"},
        // Cut short after the element: the element's fault still comes first.
        {error_of<Windows>("[" + w0 + ", ]"), msg + "1 column 40"},
        {error_of<Windows>("[" + w0 + ", "), msg + "1 column 40"},
        {error_of<Windows>("[" + w0 + " x"), msg + "1 column 39"},
        // Objects stop before the comma.
        {error_of<Sequence>(R"({"source": )" + w0 + R"( , "notes": []})"), msg + "1 column 49"},
        {error_of<WindowMap>(R"({"a": )" + w0 + "\n, \"b\": " + w1 + "}"), msg + "2 column 0"},
        {error_of<WindowMap>(R"({"a": )" + w0 + "}"), msg + "1 column 44"},
        {error_of<WindowMap>(R"({"a": )" + w0 + ", }"), msg + "1 column 43"},
        {error_of<WindowMap>(R"({"a": )" + w0 + " ,"), msg + "1 column 44"},
        {error_of<WindowMap>(R"({"a": )" + w0 + R"(, "b)"), msg + "1 column 43"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The data of an enum object is read first; a second key is refused after
// the data and the white space that follows it.
TEST(JsonRead, VariantDataComesBeforeASecondKey) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {error_of<Target>(R"({"Cc": 1 , "x": 2})"), "expected value at line 1 column 9"},
        {error_of<Target>("{\"Cc\": 1\n, \"x\": 2}"), "expected value at line 2 column 0"},
        {error_of<Target>(R"({"Cc": 1 ,)"), "expected value at line 1 column 9"},
        {error_of<Target>(R"({"Cc": 1, "x")"), "expected value at line 1 column 8"},
        {error_of<Target>(R"({"Cc": 1   )"), "EOF while parsing an object at line 1 column 11"},
        {error_of<Target>(R"({"Cc": 300, "x": 2})"),
         "invalid value: integer `300`, expected u8 at line 1 column 10"},
        {error_of<Shape>(R"({"Box": {"w": 1}, "x": 1})"), "missing field `h` at line 1 column 16"},
        {error_of<Shape>(R"({"Box": {"w": 1})"), "missing field `h` at line 1 column 16"},
        {error_of<Shape>(R"({"Box": {"w": 1, "h": 2}, "x": 1})"), "expected value at line 1 column 24"},
        {error_of<Shape>(R"({"Box": {"w": 1, "h": 2} })"), "(no error)"},
        {error_of<Shape>(R"("Box")"), "invalid type: unit variant, expected struct variant"},
        {error_of<Shape>(R"({"Point": null, "x": 1})"), "expected value at line 1 column 14"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, Variants) {
    struct Case {
        std::string text;
        std::string want;  // error display, or "" for success
    };
    // A bare name is refused after its closing quote, column 5 for "Foo"; as a key it ends one
    // byte later because of the brace, column 6. Names match by case, so "pressure" is unknown. A
    // number or null cannot start an enum and is refused at its first byte. The bare "Note" error
    // has no position because nothing holds the value.
    const Case cases[] = {
        {R"("Pressure")", ""},
        {R"({"Pressure": null})", ""},
        {R"({"Note": 5})", ""},
        {R"({"Cc": 74})", ""},
        {R"("Note")", "invalid type: unit variant, expected newtype variant"},
        {R"("Foo")",
         "unknown variant `Foo`, expected one of `Pressure`, `Bend`, `Timbre`, `Note`, `Cc` at line 1 column "
         "5"},
        {R"({"Foo": 1})",
         "unknown variant `Foo`, expected one of `Pressure`, `Bend`, `Timbre`, `Note`, `Cc` at line 1 column "
         "6"},
        {R"("pressure")",
         "unknown variant `pressure`, expected one of `Pressure`, `Bend`, `Timbre`, `Note`, `Cc` at line 1 "
         "column 10"},
        {R"({"Cc": 300})", "invalid value: integer `300`, expected u8 at line 1 column 10"},
        {R"({"Pressure": 1})", "invalid type: integer `1`, expected unit at line 1 column 14"},
        {R"({"Pressure": nul})", "expected ident at line 1 column 17"},
        {"5", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {"{}", "expected value at line 1 column 2"},
        {R"({"Cc": 1, "x": 2})", "expected value at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = from_str<Target>(c.text);
        // An empty want stands for success and is checked on its own, so that an unexpected error
        // shows its text.
        if (c.want.empty()) {
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
        } else {
            EXPECT_EQ(r ? "(no error)" : r.error().display(), c.want) << c.text;
        }
    }
    // Checks what was read and not just that it was: the index became Kind::Note and the data its
    // value.
    EXPECT_EQ(*from_str<Target>(R"({"Note": 5})"), (Target{Target::Kind::Note, 5}));
    // A data variant named by a bare string inside a record: placed by the record.
    EXPECT_EQ(error_of<Lane>(R"({"target": "Note", "voice": 0})"),
              "invalid type: unit variant, expected newtype variant at line 1 column 17");
    // Here the target is the record's last value, so the closing brace is taken as well: the value
    // ends at 29 and the error stands at 30.
    EXPECT_EQ(error_of<Lane>(R"({"voice": 0, "target": "Note"})"),
              "invalid type: unit variant, expected newtype variant at line 1 column 30");
}

TEST(JsonRead, InternallyTaggedVariants) {
    // Off has no fields of its own, so the other key is dropped as unknown.
    auto off = from_str<Mode>(R"({"mode": "Off", "extra": [1]})");
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->fixed);
    // The tag comes after the field that depends on it. Both readers work on the whole object, so
    // gain can still be read once mode is known.
    auto fixed = from_str<Mode>(R"({"gain": 1.5, "mode": "Fixed"})");
    ASSERT_TRUE(fixed.has_value());
    EXPECT_TRUE(fixed->fixed);
    EXPECT_EQ(fixed->gain, 1.5f);
    struct Case {
        std::string got;
        std::string want;
    };
    // Faults in the tag keep their position: a missing tag at the closing brace, a repeated one at
    // the end of its second key, an unknown one at the end of its value. A fault in the chosen
    // variant's fields has none until a list places it like any other error without a position: in
    // [{"mode": "Fixed"}, 1] the object ends at 18, and the comma and the space make it 20.
    const Case cases[] = {
        {error_of<Mode>(R"({"gain": 1.5})"), "missing field `mode` at line 1 column 13"},
        {error_of<Mode>(R"({"mode": "X"})"),
         "unknown variant `X`, expected `Off` or `Fixed` at line 1 column 12"},
        {error_of<Mode>(R"({"mode": "Off", "mode": "Off"})"), "duplicate field `mode` at line 1 column 22"},
        {error_of<Mode>(R"({"mode": 1})"),
         "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
        {error_of<Mode>(R"("Off")"),
         "invalid type: string \"Off\", expected internally tagged enum Mode at line 1 column 5"},
        // The variant's own fields come from buffered content: no position of their own.
        {error_of<Mode>(R"({"mode": "Fixed"})"), "missing field `gain`"},
        {error_of<Mode>(R"({"mode": "Fixed", "gain": "x"})"), "invalid type: string \"x\", expected f32"},
        {error_of<std::vector<Mode>>(R"([{"mode": "Fixed"}, 1])"),
         "missing field `gain` at line 1 column 20"},
        // The other values are read whole, so a fault in one counts; a nested object is fine.
        {error_of<Mode>(R"({"mode":"Off","x":1e400})"), "number out of range at line 1 column 23"},
        {error_of<Mode>(R"({"mode": "Off", "extra": {"a": {"b": 1}}})"), "(no error)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, FirstFaultInDocumentOrderWinsOverSyntaxErrors) {
    struct Case {
        std::string got;
        std::string want;
    };
    // A fault in a value already read comes before a syntax error further on: [300, x is refused
    // for the 300 at column 4, while [1, x has no fault until the x at 5. The array form of a
    // record changes its wording once both fields are in: after [4, 4 a stray x or comma is
    // trailing characters, but the end of the text is still an unfinished list.
    const Case cases[] = {
        {error_of<std::vector<std::uint8_t>>("[300, x"),
         "invalid value: integer `300`, expected u8 at line 1 column 4"},
        {error_of<std::vector<std::uint8_t>>("[1, x"), "expected value at line 1 column 5"},
        {error_of<Meter>(R"({"numerator": "4", "denominator": )"),
         "invalid type: string \"4\", expected u32 at line 1 column 17"},
        // A record cut short reports the syntax error, not a missing field.
        {error_of<Meter>(R"({"numerator": 4, "denominator": 4)"),
         "EOF while parsing an object at line 1 column 33"},
        {error_of<Meter>(R"({"numerator": 4)"), "EOF while parsing an object at line 1 column 15"},
        {error_of<Meter>(R"({"numerator": 4, "numerator": 5 oops)"),
         "duplicate field `numerator` at line 1 column 28"},
        {error_of<Meter>(R"({"numerator": 4 "denominator": 4})"), "expected `,` or `}` at line 1 column 17"},
        {error_of<Meter>("[4"), "EOF while parsing a list at line 1 column 2"},
        // Once every field is read, serde closes the array itself.
        {error_of<Meter>("[4, 4 x"), "trailing characters at line 1 column 7"},
        {error_of<Meter>("[4, 4,"), "trailing characters at line 1 column 6"},
        {error_of<Meter>("[4, 4"), "EOF while parsing a list at line 1 column 5"},
        {error_of<Target>(R"({"Cc": 1 x)"), "expected value at line 1 column 9"},
        {error_of<Target>(R"({"Cc": 1,)"), "expected value at line 1 column 8"},
        {error_of<Sequence>(R"({"source": {"offset": 0, "length": 0, "ppq": 96}, "notes": [{"id": 1})"),
         "an event window needs a positive length and ppq at line 1 column 48"},
        {error_of<Target>(R"({"Foo": )"),
         "unknown variant `Foo`, expected one of `Pressure`, `Bend`, `Timbre`, `Note`, `Cc` at line 1 column "
         "6"},
        {error_of<Target>(R"({"Cc": 1)"), "EOF while parsing an object at line 1 column 8"},
        {error_of<Mode>(R"({"mode": "X", )"),
         "unknown variant `X`, expected `Off` or `Fixed` at line 1 column 12"},
        {error_of<std::uint8_t>(""), "EOF while parsing a value at line 1 column 0"},
        {error_of<std::optional<std::uint8_t>>("nul"), "EOF while parsing a value at line 1 column 3"},
        {error_of<Value>("[1, 2"), "EOF while parsing a list at line 1 column 5"},
        // A value of the wrong kind is refused at its first byte, before its own syntax error.
        {error_of<std::vector<std::uint8_t>>(R"([{"a":1)"),
         "invalid type: map, expected u8 at line 1 column 1"},
        // A list cut short inside a list: what it holds so far is read.
        {error_of<std::vector<std::vector<std::uint8_t>>>("[[1],[2,300"),
         "invalid value: integer `300`, expected u8 at line 1 column 11"},
        {error_of<std::vector<std::vector<std::uint8_t>>>("[[1],[2,3"),
         "EOF while parsing a list at line 1 column 9"},
        {error_of<std::map<std::string, int>>(R"({"a":1,"m":{"b":1 "c"}})"),
         "invalid type: map, expected i32 at line 1 column 11"},
        {error_of<Lane>(R"({"voice": 0, "target" 1})"), "expected `:` at line 1 column 23"},
        {error_of<std::map<std::string, unsigned __int128>>(R"({"a": 1, "b" 2})"),
         "expected `:` at line 1 column 14"},
        {error_of<Meter>(R"({"numerator")"), "EOF while parsing an object at line 1 column 12"},
        {error_of<std::map<std::string, int>>(R"({"a": 1, "b": "x", "c": ])"),
         "invalid type: string \"x\", expected i32 at line 1 column 17"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, FromValueHasNoPositionsAndKeepsTheLastOfARepeatedKey) {
    auto v = parse(R"({"numerator": 1, "numerator": 3, "denominator": 4})");
    ASSERT_TRUE(v.has_value());
    // From a parsed value the last numerator wins and nothing is refused, while the same text read
    // directly is a duplicate field. A caller that parses first and reads later therefore does not
    // get that check.
    EXPECT_EQ(*from_value<Meter>(*v), (Meter{3, 4}));
    EXPECT_EQ(error_of<Meter>(R"({"numerator": 1, "numerator": 3, "denominator": 4})"),
              "duplicate field `numerator` at line 1 column 28");
    // The parsed value is a temporary that is gone when this statement ends, while the error is
    // read on the lines after it, so the error must not refer back into the value.
    auto bad = from_value<Meter>(*parse(R"({"numerator": "x", "denominator": 4})"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "invalid type: string \"x\", expected u32");
    auto missing = from_value<Meter>(*parse(R"({"numerator": 1})"));
    EXPECT_EQ(missing.error().display(), "missing field `denominator`");
    // The tag follows the same rule: the second mode decides, so gain is read for Fixed.
    auto mode = from_value<Mode>(*parse(R"({"mode": "Off", "mode": "Fixed", "gain": 2})"));
    ASSERT_TRUE(mode.has_value());
    EXPECT_TRUE(mode->fixed);
}

TEST(JsonRead, VariantNameListForms) {
    // Three, two, one and no names give the four forms of the message: a list after "expected one
    // of", two names joined by "or", a single name, and a text of its own when there are none.
    // message holds the words without a position, which display adds.
    constexpr std::array<std::string_view, 3> three = {"Hold", "Linear", "Bend"};
    constexpr std::array<std::string_view, 2> two = {"A", "B"};
    constexpr std::array<std::string_view, 1> one = {"A"};
    auto e3 = read_unit_variant(*parse(R"("X")"), three);
    EXPECT_EQ(e3.error().message, "unknown variant `X`, expected one of `Hold`, `Linear`, `Bend`");
    EXPECT_EQ(read_unit_variant(*parse(R"("X")"), two).error().message,
              "unknown variant `X`, expected `A` or `B`");
    EXPECT_EQ(read_unit_variant(*parse(R"("X")"), one).error().message, "unknown variant `X`, expected `A`");
    EXPECT_EQ(read_unit_variant(*parse(R"("X")"), std::span<const std::string_view>{}).error().message,
              "unknown variant `X`, there are no variants");
    // The result is the index in the given list, both for the bare name and for an object with
    // null as its data.
    EXPECT_EQ(*read_unit_variant(*parse(R"("Linear")"), three), 1u);
    EXPECT_EQ(*read_unit_variant(*parse(R"({"Bend": null})"), three), 2u);
    auto keyed = parse(R"({"A": 1, "C": 2})");
    // Takes the variant from a member's key; the 1 under A does not matter, though a unit variant
    // read from an object needs null there. C is refused where its key ends, column 12.
    EXPECT_EQ(*read_key_variant(keyed->members()[0], two), 0u);
    EXPECT_EQ(read_key_variant(keyed->members()[1], two).error().display(),
              "unknown variant `C`, expected `A` or `B` at line 1 column 12");
    EXPECT_EQ(Error::unknown_field("x", two).message, "unknown field `x`, expected `A` or `B`");
    EXPECT_EQ(Error::unknown_field("x", {}).message, "unknown field `x`, there are no fields");
}

TEST(JsonRead, DescribedRecordsReadAndWriteTheSameFields) {
    auto v = from_str<Voice>(R"({"gain": 1.5, "name": "lead"})");
    ASSERT_TRUE(v.has_value()) << v.error().display();
    // The two defaults come from different places: channel 1 from the field_or call, polyphony 8
    // from the member's initial value. patch is optional and stays empty.
    EXPECT_EQ(*v, (Voice{"lead", 1, 8, std::nullopt, 1.5}));
    // Every field is written, in the described order; an empty optional as null.
    EXPECT_EQ(to_string(*v), R"({"name":"lead","channel":1,"polyphony":8,"patch":null,"gain":1.5})");
    // Each value differs from its default, so a field lost on the way out or back shows up in the
    // comparison.
    Voice full{"pad", 3, 32, "warm", 0.25};
    EXPECT_EQ(*from_str<Voice>(to_string_pretty(full)), full);
    EXPECT_EQ(*from_str<Voice>(R"(["pad", 3, 32, "warm", 0.25])"), full);
    struct Case {
        std::string got;
        std::string want;
    };
    // A lone "x" in an array gives length 4 and not 1: channel, polyphony and patch may be left
    // off, so the first field really missing is gain, at index 4. The rows for a bad value and a
    // repeated key match those of the hand-written codecs.
    const Case cases[] = {
        {error_of<Voice>(R"({"name": "x"})"), "missing field `gain` at line 1 column 13"},
        {error_of<Voice>(R"({"name": "x", "gain": 1, "channel": 300})"),
         "invalid value: integer `300`, expected u8 at line 1 column 39"},
        {error_of<Voice>(R"({"name": "x", "name": "y", "gain": 1})"),
         "duplicate field `name` at line 1 column 20"},
        {error_of<Voice>(R"(["x"])"),
         "invalid length 4, expected struct Voice with 5 elements at line 1 column 5"},
        {error_of<Voice>("1"), "invalid type: integer `1`, expected struct Voice at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, RecordsRoundTrip) {
    // The first note has no label, so its key is left out and has to come back as empty. The
    // second holds the largest u64, u16 and u8 values and a label with a character beyond ASCII
    // and a line break, which JSON allows in a string only as an escape.
    std::vector<Note> notes = {{1, 0, 100, 0, 0, std::nullopt},
                               {18446744073709551615u, 960, 65535, 7, 255, "é\n"}};
    std::string text = to_string_pretty(notes);
    auto back = from_str<std::vector<Note>>(text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, notes);
    EXPECT_EQ(to_string_pretty(*back), text);
    // One target for each written form: a bare name for a kind without data, and an object for
    // each of the two kinds with data.
    std::vector<Target> targets = {{Target::Kind::Bend, 0}, {Target::Kind::Note, 9}, {Target::Kind::Cc, 74}};
    EXPECT_EQ(to_string(targets), R"(["Bend",{"Note":9},{"Cc":74}])");
    EXPECT_EQ(*from_str<std::vector<Target>>(to_string(targets)), targets);
}

}  // namespace

// ---- exact texts and positions of the reader's rules, case by case

namespace {

// Its codec hands StructReader the name Meter, so that and not Sig is the name for its messages.
struct Sig {
    std::uint32_t beats = 0;
    std::uint32_t unit = 0;
    bool operator==(const Sig&) const = default;
};

// read_enum and write_enum go between this type and kCurveNames by index, so the enumerators and
// the names have to keep the same order: Hold is 1 in both.
enum class Curve { Linear, Hold };
constexpr std::array<std::string_view, 2> kCurveNames = {"Linear", "Hold"};

// {name, meter, shape, tags (defaulted), gain (optional, no default), id}
struct Doc {
    std::string name;
    Sig meter;
    Curve shape = Curve::Linear;
    std::vector<std::string> tags;
    // Empty for a null and, in the object form, for an absent key. The array form wants the
    // element to be there.
    std::optional<double> gain;
    std::uint64_t id = 0;
};

// An internally tagged enum: {"mode": "Fixed", "gain": 0.5} or {"mode": "Auto"}.
struct Level {
    bool fixed = false;
    double gain = 0;
    bool operator==(const Level&) const = default;
};
// Fixed is index 0 here, the reverse of kModeNames, so the codec's test against 0 depends on this
// order.
constexpr std::array<std::string_view, 2> kLevelModes = {"Fixed", "Auto"};

}  // namespace

template <>
struct Codec<Sig> {
    static std::expected<Sig, Error> read(const Value& v) {
        Sig m;
        StructReader r(v, "Meter");
        r.field("beats", m.beats).field("unit", m.unit);
        return r.finish(std::move(m));
    }
    static void write(Writer&, const Sig&) {}
};

template <>
struct Codec<Curve> {
    static std::expected<Curve, Error> read(const Value& v) { return read_enum<Curve>(v, kCurveNames); }
    static void write(Writer& w, Curve c) { write_enum(w, c, kCurveNames); }
};

template <>
struct Codec<Doc> {
    static std::expected<Doc, Error> read(const Value& v) {
        Doc d;
        StructReader r(v, "Doc");
        // The order of these calls gives each field its place in the array form: name 0, meter 1,
        // shape 2, tags 3, gain 4, id 5. The length errors quote those indexes.
        r.field("name", d.name).field("meter", d.meter).field("shape", d.shape);
        r.field_or("tags", d.tags, std::vector<std::string>{});
        // Unlike optional, nullable does not let the element be left off in an array: Voice's
        // patch is passed over there, while this gain stops the read with length 4.
        r.nullable("gain", d.gain);
        r.field("id", d.id);
        return r.finish(std::move(d));
    }
    static void write(Writer&, const Doc&) {}
};

template <>
struct Codec<Level> {
    static std::expected<Level, Error> read(const Value& v) {
        TaggedReader t(v, "mode", kLevelModes, "Level");
        auto i = t.variant();
        if (!i) return std::unexpected(i.error());
        Level out;
        if (*i == 0) {
            out.fixed = true;
            StructReader r(v, "Fixed");
            r.field("gain", out.gain);
            if (auto res = t.finish(r); !res) return std::unexpected(res.error());
        } else {
            // A variant without fields still gets a reader and goes through t.finish, so a fault
            // reported there is returned. Codec<Mode> returns its Off without this step.
            StructReader r(v, "Auto");
            if (auto res = t.finish(r); !res) return std::unexpected(res.error());
        }
        return out;
    }
    static void write(Writer&, const Level&) {}
};

namespace {

// A row can state success too: want is then the "(read)" that outcome gives.
struct Refusal {
    std::string got;
    std::string want;
};

// Does what error_of does, with "(read)" for success. It takes a view, so a test can hand it part
// of a longer string and check that reading stops at the view's end.
template <class T>
std::string outcome(std::string_view text) {
    auto r = from_str<T>(text);
    return r ? std::string("(read)") : r.error().display();
}

// Values under keys a record does not have are passed over, not read:
// numbers, strings and nesting are only scanned, so a document reads whatever
// such values hold; what is not even well formed is refused where the scan stops.
TEST(JsonReaderFidelity, ValuesUnderUnknownKeysArePassedOver) {
    // The value under x mostly starts at column 25, after the 24 bytes of {"beats":4,"unit":4,"x":
    // before it. The scan has wordings and columns of its own. After the last comma in [1,2,] it
    // wants a value, where a list being read speaks of a trailing comma. A minus or 1e at the end
    // of the text is an invalid number, not an end of input. A tab in a passed-over string is
    // reported at the byte before it, 26, while in a string being read the tab itself counts, 21.
    const Refusal cases[] = {
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":1e400})"), "(read)"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[-1e400, 1e99999999999]})"), "(read)"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":"\uDC00"})"), "(read)"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":"\uD800x"})"), "(read)"},
        {outcome<Sig>(R"({"x":{"y":[1e400,"\uDC00",{"z":-1e999}]},"beats":4,"unit":4})"), "(read)"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1.5,-0.25e3,2E-1,true,null,false,{"n":null},1e400]})"),
         "(read)"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1,2,]})"), "expected value at line 1 column 30"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1.,1e400]})"), "invalid number at line 1 column 28"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1.5e,1e400]})"), "invalid number at line 1 column 30"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[tru,1e400]})"), "expected ident at line 1 column 29"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,nul)"),
         "EOF while parsing a value at line 1 column 34"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1,}})"), "key must be a string at line 1 column 32"},
        {outcome<Sig>("{\"beats\":4,\"unit\":4,\"x\":\"a\tb\"}"),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 26"},
        {outcome<Sig>("{\"x\":\"a\nb\",\"beats\":4,\"unit\":4}"),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        // White space anywhere, escapes, integers of several digits and each first digit.
        {outcome<Sig>(
             R"({"beats":4,"unit":4,"x": [ 1e400 , { "a" : 1e400 , "b" : 2 } , 12 , -9 , [ ] , "a\"b\n\t" ] })"),
         "(read)"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,fals]})"), "expected ident at line 1 column 36"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,-x]})"), "invalid number at line 1 column 33"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,01]})"), "invalid number at line 1 column 33"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,"\q"]})"), "invalid escape at line 1 column 34"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400 2]})"), "expected `,` or `]` at line 1 column 32"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,[] 2]})"), "expected `,` or `]` at line 1 column 35"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1e400 "b":1}})"),
         "expected `,` or `}` at line 1 column 36"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1e400,"b" 1}})"), "expected `:` at line 1 column 40"},
        // Where the text ends inside a passed-over value.
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,)"), "EOF while parsing a value at line 1 column 31"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400)"), "EOF while parsing a list at line 1 column 30"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1e400)"),
         "EOF while parsing an object at line 1 column 34"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1e400,)"),
         "EOF while parsing an object at line 1 column 35"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1e400,"b)"),
         "EOF while parsing a string at line 1 column 37"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":{"a":1e400,"b")"),
         "EOF while parsing an object at line 1 column 38"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,"ab)"),
         "EOF while parsing a string at line 1 column 34"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,"\)"),
         "EOF while parsing a string at line 1 column 33"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,-)"), "invalid number at line 1 column 32"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":[1e400,1e)"), "invalid number at line 1 column 33"},
        // The text ends, or the colon is missing, right after a key the record does not have.
        {outcome<Sig>(R"({"beats":4,"unit":4,"x")"), "EOF while parsing an object at line 1 column 23"},
        {outcome<Sig>(R"({"beats":4,"unit":4,"x" 1})"), "expected `:` at line 1 column 25"},
        // A passed-over value that is not well formed stops the document where the scan stops,
        // even when a value inside it was already cut short.
        {outcome<Sig>(R"({"beats":4,"m":{"beats":1 "b"}})"), "expected `,` or `}` at line 1 column 27"},
        // Read values keep the strict rules.
        {outcome<Sig>(R"({"beats":1e400,"unit":4})"), "number out of range at line 1 column 14"},
        {outcome<Sig>(R"({"beats":1e400,"unit":4)"), "number out of range at line 1 column 14"},
        // A fault passed over before a value cut short does not stand for the cut.
        {outcome<Doc>(R"({"x":1e400,"tags":["a")"), "EOF while parsing a list at line 1 column 22"},
        {outcome<Doc>(R"({"x":1e400,"meter":{"beats":4)"), "EOF while parsing an object at line 1 column 29"},
        {outcome<Sig>("{\"unit\":4,\"beats\":\"a\tb\"}"),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
        {outcome<Sig>(R"({"beats":4,"unit":"\uDC00"})"),
         "lone leading surrogate in hex escape at line 1 column 25"},
        // A value still being read in the record's own syntax is the record's error.
        {outcome<Sig>(R"({"beats":4,"unit":4,})"), "trailing comma at line 1 column 21"},
        // A value passed over under one key and read under another keeps its own fault.
        {outcome<Sig>(R"({"x":[1e400],"beats":[1e400],"unit":4})"),
         "invalid type: sequence, expected u32 at line 1 column 21"},
        {outcome<std::vector<Sig>>(R"([{"x":1e400,"beats":4,"unit":4},{"beats":"\uDC00"}])"),
         "lone leading surrogate in hex escape at line 1 column 48"},
        {outcome<Value>(R"({"x":[1,{"y":1e400}],"z":1})"), "number out of range at line 1 column 18"},
        {outcome<std::map<std::string, std::vector<double>>>(R"({"a":[1],"b":[2,1e400]})"),
         "number out of range at line 1 column 21"},
        // Skipping has no nesting limit.
        {outcome<Sig>(R"({"beats":4,"unit":4,"x":)" + std::string(200, '[') + std::string(200, ']') + "}"),
         "(read)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // As a string being read, the value under x would be refused for its lone surrogate. Passed
    // over, it leaves both fields as they were read.
    EXPECT_EQ(*from_str<Sig>(R"({"beats":4,"unit":4,"x":"\uD800x"})"), (Sig{4, 4}));
    // Passing over a value inside a list leaves the list's other records as they are.
    auto sigs = from_str<std::vector<Sig>>(R"([{"x":[7,1e400],"beats":4,"unit":4},{"beats":1,"unit":2}])");
    // The first record holds a number out of range under its unknown key. The list still has to
    // read both records, so the passed-over fault may not stick to the list or to the record after
    // it.
    ASSERT_TRUE(sigs.has_value()) << sigs.error().display();
    EXPECT_EQ(*sigs, (std::vector<Sig>{{4, 4}, {1, 2}}));
    // A view into a longer text ends the document, for a value passed over too.
    const std::string longer = R"({"beats":4,"unit":4,"x":1e4009}, {"beats":4,"unit":4,"x":"\uDC00ab"})";
    // The view ends after 1e400, ahead of the 9 and the brace: 24 bytes up to the value and 5 of
    // number make 29. The next byte in the longer text is a digit, which the scan may not take as
    // part of the number.
    EXPECT_EQ(outcome<Sig>(std::string_view(longer).substr(0, 29)),
              "EOF while parsing an object at line 1 column 29");
    // Starts at the space before the second object and ends right after the escape, so the string
    // is still open at byte 32. The ab and the closing quote lie outside the view.
    EXPECT_EQ(outcome<Sig>(std::string_view(longer).substr(32, 32)),
              "EOF while parsing a string at line 1 column 32");
}

// An exponent past the 32-bit range stops the reader at that digit.
TEST(JsonReaderFidelity, HugeExponentsStopAtTheDigitPastTheLimit) {
    // Ten nines are enough to leave the 32-bit range: in [1.5e99999999999999] the exponent's
    // digits start at column 6, and the tenth is at 15. 2147483647 still fits but is far past what
    // a double holds, so it is refused at its end, the same column 13 at which 2147483648 leaves
    // the range. A zero stays zero under these exponents, and a huge negative exponent gives zero
    // as well.
    const Refusal cases[] = {
        {outcome<std::vector<double>>("[1.5e99999999999999]"), "number out of range at line 1 column 15"},
        {outcome<std::vector<double>>("[-1e99999999999999, 2]"), "number out of range at line 1 column 14"},
        {outcome<std::vector<double>>("[1e2147483647]"), "number out of range at line 1 column 13"},
        {outcome<std::vector<double>>("[1e2147483648]"), "number out of range at line 1 column 13"},
        {outcome<std::vector<double>>("[0e99999999999999, 0.0e2147483648]"), "(read)"},
        {outcome<std::vector<double>>("[1e-99999999999999]"), "(read)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // The sign bit is asked for because -0.0 compares equal to 0.0, so a plain comparison would
    // not notice a lost sign.
    EXPECT_TRUE(std::signbit((*from_str<std::vector<double>>("[-1e-99999999999999]"))[0]));
}

// 128-bit integers are read from the number's text: the integer digits only.
TEST(JsonReaderFidelity, Int128ReadFromTheText) {
    using u128 = unsigned __int128;
    using i128 = __int128;
    // The reader takes the integer digits and leaves the rest to the holder: in [1, 2.5, 3] the
    // point at column 6 stands where a comma or bracket was wanted, and at the top level it is
    // trailing text. 2^128 is about 3.4e38 and 2^127 about 1.7e38, both of 39 digits. So 1 with 38
    // zeros fits both types, 2 with 38 zeros is too large for the signed one and 4 with 38 zeros
    // for the unsigned. As a double, 2^128 - 1 rounds to 2^128, which is why the digits have to
    // decide.
    const Refusal cases[] = {
        {outcome<u128>("1.0"), "trailing characters at line 1 column 2"},
        {outcome<u128>(" nul"), "invalid number at line 1 column 2"},
        {outcome<std::vector<u128>>("[1, 2.5, 3]"), "expected `,` or `]` at line 1 column 6"},
        {outcome<std::vector<u128>>("[1, 1e3]"), "expected `,` or `]` at line 1 column 6"},
        {outcome<std::vector<u128>>("[1e-99999999999]"), "expected `,` or `]` at line 1 column 3"},
        {outcome<std::vector<i128>>("[-1, -2.5]"), "expected `,` or `]` at line 1 column 8"},
        {outcome<std::vector<u128>>("[1, tru]"), "invalid number at line 1 column 5"},
        {outcome<std::vector<u128>>(R"([1, "2])"), "invalid number at line 1 column 5"},
        {outcome<std::map<std::string, u128>>(R"({"a": 2.5})"), "expected `,` or `}` at line 1 column 8"},
        {outcome<std::vector<u128>>("[-1]"), "number out of range at line 1 column 2"},
        {outcome<std::vector<u128>>("[1, 2]"), "(read)"},
        {outcome<std::vector<i128>>("[1, 2.5]"), "expected `,` or `]` at line 1 column 6"},
        {outcome<u128>("-1.5"), "number out of range at line 1 column 1"},
        // A number cut short after its integer digits: read up to them, each first digit.
        {outcome<std::vector<u128>>("[1.]"), "expected `,` or `]` at line 1 column 3"},
        {outcome<std::vector<u128>>("[0.]"), "expected `,` or `]` at line 1 column 3"},
        {outcome<std::vector<u128>>("[9.]"), "expected `,` or `]` at line 1 column 3"},
        {outcome<std::vector<i128>>("[-1.]"), "expected `,` or `]` at line 1 column 4"},
        {outcome<std::vector<u128>>("[-1.]"), "number out of range at line 1 column 2"},
        {outcome<std::vector<i128>>("[-x]"), "invalid number at line 1 column 3"},
        {outcome<u128>("01"), "invalid number at line 1 column 2"},
        {outcome<std::vector<u128>>("[12, 01]"), "invalid number at line 1 column 7"},
        {outcome<u128>("  "), "EOF while parsing a value at line 1 column 2"},
        // 39 integer digits may fit; 40 never do, and are refused at the last of them.
        {outcome<u128>("1" + std::string(38, '0') + "."), "trailing characters at line 1 column 40"},
        {outcome<u128>("1" + std::string(39, '0') + "."), "number out of range at line 1 column 40"},
        {outcome<i128>("-1" + std::string(38, '0') + "."), "trailing characters at line 1 column 41"},
        {outcome<i128>("-1" + std::string(39, '0') + "."), "number out of range at line 1 column 41"},
        // The same for a float's integer part, and one at exactly 2^128 or 2^127.
        {outcome<u128>("1" + std::string(38, '0') + ".5"), "trailing characters at line 1 column 40"},
        {outcome<u128>("4" + std::string(38, '0') + ".5"), "number out of range at line 1 column 39"},
        {outcome<u128>("1" + std::string(39, '0') + ".5"), "number out of range at line 1 column 40"},
        {outcome<u128>("340282366920938463463374607431768211456.5"),
         "number out of range at line 1 column 39"},
        {outcome<i128>("1" + std::string(38, '0') + ".5"), "trailing characters at line 1 column 40"},
        {outcome<i128>("2" + std::string(38, '0') + ".5"), "number out of range at line 1 column 39"},
        {outcome<i128>("-2" + std::string(38, '0') + ".5"), "number out of range at line 1 column 40"},
        {outcome<i128>("1" + std::string(39, '0') + ".5"), "number out of range at line 1 column 40"},
        {outcome<i128>("170141183460469231731687303715884105728.5"),
         "number out of range at line 1 column 39"},
        // At 39 digits the digits decide, not the float, which rounds the largest of them
        // across the limits; cut short or with a fraction alike.
        {outcome<u128>(std::string(39, '9') + "."), "number out of range at line 1 column 39"},
        {outcome<u128>("340282366920938463463374607431768211455."),
         "trailing characters at line 1 column 40"},
        {outcome<u128>("340282366920938463463374607431768211455.0"),
         "trailing characters at line 1 column 40"},
        {outcome<u128>("340282366920938463463374607431768211456.0"),
         "number out of range at line 1 column 39"},
        {outcome<i128>("170141183460469231731687303715884105727.5"),
         "trailing characters at line 1 column 40"},
        {outcome<i128>("170141183460469231731687303715884105728."),
         "number out of range at line 1 column 39"},
        {outcome<i128>("-170141183460469231731687303715884105728.5"),
         "trailing characters at line 1 column 41"},
        {outcome<i128>("-170141183460469231731687303715884105728."),
         "trailing characters at line 1 column 41"},
        {outcome<i128>("-170141183460469231731687303715884105729."),
         "number out of range at line 1 column 40"},
        // However many digits there are, the error stands at the last of them.
        {outcome<u128>(std::string(70000, '1') + ".5"), "number out of range at line 1 column 70000"},
        {outcome<i128>("-" + std::string(70000, '1') + "."), "number out of range at line 1 column 70001"},
        // A sign with nothing after it is an invalid number to the 128-bit readers.
        {outcome<i128>("-"), "invalid number at line 1 column 1"},
        {outcome<std::vector<i128>>("[-"), "invalid number at line 1 column 2"},
        {outcome<std::vector<i128>>("[-]"), "invalid number at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // From a value parsed earlier there is no text: a float is the wrong type.
    EXPECT_EQ(from_value<u128>(*parse("2.5")).error().display(),
              "invalid type: floating point `2.5`, expected u128");
    // No position here either, although the float sits in a list: from_value reports none, and the
    // list does not add one.
    EXPECT_EQ(from_value<std::vector<i128>>(*parse("[1, 2.5]")).error().display(),
              "invalid type: floating point `2.5`, expected i128");
}

// An enum is a string or an object: any other token is refused at its first byte.
TEST(JsonReaderFidelity, EnumsMeetingMalformedTokens) {
    // [1E and [nul] are refused at column 2, the token's first byte, so the fault further inside
    // the token is not reached. An opening brace is accepted, since an enum may be an object, and
    // {bad} then fails at its key, column 3. A quote is accepted too, so a name cut short is
    // reported as an unfinished string.
    const Refusal cases[] = {
        {outcome<std::vector<Curve>>("[nul]"), "expected value at line 1 column 2"},
        {outcome<std::vector<Curve>>("[1E"), "expected value at line 1 column 2"},
        {outcome<std::vector<Curve>>("[-1e400]"), "expected value at line 1 column 2"},
        {outcome<std::vector<Curve>>("[{bad}]"), "expected value at line 1 column 3"},
        {outcome<Curve>("-"), "expected value at line 1 column 1"},
        {outcome<std::vector<Curve>>(R"(["Hold", "Linear"])"), "(read)"},
        {outcome<std::vector<Curve>>(R"(["Hol)"), "EOF while parsing a string at line 1 column 5"},
        // A unit variant given data.
        {outcome<Curve>(R"({"Linear": 1})"), "invalid type: integer `1`, expected unit at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The array form of a record: the length given is the position of the first
// missing field without a default; a defaulted field may be left off, an
// optional one without a default may not.
TEST(JsonReaderFidelity, ArrayFormLengthIsTheFirstMissingFieldWithoutDefault) {
    // With three elements, tags at index 3 takes its default and gain at 4 is the first field that
    // cannot be left off, so the length is 4. A fourth element for tags moves the column from 20
    // to 23 but not the length. Once gain is given as null, id at 5 is the missing one, and with
    // two elements it is shape at 2.
    const Refusal cases[] = {
        {outcome<Doc>(R"(["a",[4,4],"Linear"])"),
         "invalid length 4, expected struct Doc with 6 elements at line 1 column 20"},
        {outcome<Doc>(R"(["a",[4,4],"Linear",[]])"),
         "invalid length 4, expected struct Doc with 6 elements at line 1 column 23"},
        {outcome<Doc>(R"(["a",[4,4],"Linear",[],null])"),
         "invalid length 5, expected struct Doc with 6 elements at line 1 column 28"},
        {outcome<Doc>(R"(["a",[4,4]])"),
         "invalid length 2, expected struct Doc with 6 elements at line 1 column 11"},
        {outcome<Doc>(R"(["a",[4,4],"Linear",[],null,7])"), "(read)"},
        // The object form needs no optional field.
        {outcome<Doc>(R"({"name":"a","meter":[4,4],"shape":"Hold","id":7})"), "(read)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Internally tagged enums read from an array too: the tag first, then the fields.
TEST(JsonReaderFidelity, InternallyTaggedEnumsInArrayForm) {
    // The tag takes the first element and the variant's fields the ones after it: ["Fixed",0.5] is
    // mode, then gain. An empty array lacks its tag and is refused as a missing field at the
    // closing bracket, not as a wrong length. A text that ends early is reported as an unfinished
    // list or object.
    const Refusal cases[] = {
        {outcome<Level>(R"(["Fixed",0.5])"), "(read)"},
        {outcome<Level>(R"(["Auto"])"), "(read)"},
        {outcome<Level>("[]"), "missing field `mode` at line 1 column 2"},
        {outcome<Level>("["), "EOF while parsing a list at line 1 column 1"},
        {outcome<Level>("[1]"), "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {outcome<Level>(R"(["X"])"), "unknown variant `X`, expected `Fixed` or `Auto` at line 1 column 4"},
        {outcome<Level>(R"({"mode":"Auto")"), "EOF while parsing an object at line 1 column 14"},
        {outcome<Level>(R"({"mode":"Fixed","gain":0.25})"), "(read)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Confirms that 0.5 went into gain and was not just accepted; in the line after it Auto leaves
    // gain at its initial 0.
    EXPECT_EQ(*from_str<Level>(R"(["Fixed",0.5])"), (Level{true, 0.5}));
    EXPECT_EQ(*from_str<Level>(R"(["Auto"])"), (Level{false, 0}));
}

}  // namespace
}  // namespace velmora::json
