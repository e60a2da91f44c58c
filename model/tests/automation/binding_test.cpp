/*
 * Checks how a binding turns its curve into a parameter level, which tracks may hold it, and how
 * bindings and curves are written to and read from JSON. The tests are mostly tables: each row
 * goes through one call, and the row's label or text is attached to the failure message. Reading
 * and building share the curve's normalization, so points come out sorted by time with usable ids
 * whichever way they entered. The refusal tests compare exact message texts, so a reworded reader
 * error shows up here.
 */
#include "model/automation/binding.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/automation/automation_json.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"

namespace velmora::automation {
namespace {

using test::bp;

// Wraps the points in a curve and fills the binding's fields in the order source, target, depth,
// which differs from the parameter order here. The points pass through the curve's constructor, so
// they may be reordered, dropped or given new ids before the binding holds them. An empty list is
// allowed and gives a binding that has a target but no value.
Binding binding(ParamRef target, std::uint16_t depth, std::vector<Breakpoint> points) {
    return Binding{ControlSource{Curve(std::move(points))}, target, depth};
}

// Depth scales the distance from the target's resting level, which is 32768 for pan and 0 for
// volume and device parameters. Half depth on pan with the curve at 0 gives 32768 - 32768 * 32768
// / 65535 = 16383.75, rounded to 16384. The same depth on a device parameter at 32768 gives 32768
// * 32768 / 65535 = 16384.25, also 16384.
TEST(AutomationBinding, EffectiveValueTable) {
    struct Case {
        const char* what;
        ParamRef target;
        std::uint16_t depth;
        std::uint16_t curve_level;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"full depth passes through", ParamRef::track_volume(1), 65535, 12345, 12345},
        {"depth 0 pins pan to the centre", ParamRef::track_pan(1), 0, 0, 32768},
        {"depth 0 pins volume to the bottom", ParamRef::track_volume(1), 0, 65535, 0},
        {"half depth on volume", ParamRef::track_volume(1), 32768, 65535, 32768},
        {"half depth on pan, full left", ParamRef::track_pan(1), 32768, 0, 16384},
        {"half depth on a device parameter", ParamRef::device_param(1, 2, 3), 32768, 32768, 16384},
    };
    for (const auto& c : cases) {
        // One point at time 0 makes the curve constant, so the sample time of 10 has no influence
        // and only target, depth and level decide the result.
        const Binding b = binding(c.target, c.depth, {bp(1, 0, c.curve_level)});
        auto v = b.effective_value(Samples{10});
        // The result is optional and is dereferenced on the next line, so an absent value has to
        // end the test here.
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->value, c.expected) << c.what;
    }
    // Full depth does not make up for a missing curve: with no points there is no level to scale,
    // and the result is empty instead of the resting level.
    EXPECT_FALSE(binding(ParamRef::track_volume(1), 65535, {}).effective_value(Samples{0}));
}

// The curves are all empty because only the track inside each target is compared. Track and device
// targets both carry one, so a device bypass on track 5 passes for track 5 whatever its device id
// is.
TEST(AutomationBinding, TrackBindingsMustTargetTheirTrack) {
    const std::vector<Binding> own{binding(ParamRef::track_volume(5), 65535, {}),
                                   binding(ParamRef::device_bypass(5, 9), 65535, {})};
    EXPECT_TRUE(check_track_bindings(5, own));
    // The first binding is valid and the second is not, so a check that stopped after the first
    // element would wrongly accept this list.
    const std::vector<Binding> other{binding(ParamRef::track_pan(5), 65535, {}),
                                     binding(ParamRef::track_volume(6), 65535, {})};
    // The result is true on success and holds a plain string on failure, so the error may be read
    // only after the assertion below has passed.
    auto r = check_track_bindings(5, other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a track holds a binding targeting another track");
}

// Writes the three shape forms in one curve. The hold point has no shape key, since hold is what a
// reader assumes when the key is absent; linear is a bare string, and a bend is an object carrying
// its tension. The strings also fix the key order, so the output is stable from one save to the
// next.
TEST(AutomationBinding, DocumentFormsWrite) {
    const Binding b = binding(ParamRef::track_volume(4), 65535,
                              {bp(1, 0, 100), bp(2, 48000, 200, Shape::Linear),
                               bp(3, 96000, 300, Shape::bend(Tension::try_from(-40)))});
    EXPECT_EQ(json::to_string(b),
              R"({"source":{"Curve":{"points":[{"id":1,"at":0,"value":100},{"id":2,"at":48000,"value":200,)"
              R"("shape":"Linear"},{"id":3,"at":96000,"value":300,"shape":{"Bend":-40}}]}},)"
              R"("target":{"TrackVolume":4},"depth":65535})");
    // Covers the indented layout, in particular that an empty array stays on one line as []
    // instead of being opened over two.
    const std::string pretty = json::to_string_pretty(binding(ParamRef::track_pan(2), 7, {}));
    EXPECT_EQ(pretty,
              "{\n  \"source\": {\n    \"Curve\": {\n      \"points\": []\n    }\n  },\n  \"target\": {\n"
              "    \"TrackPan\": 2\n  },\n  \"depth\": 7\n}");
    // Reading the text back and printing it again must give the same characters. This catches a
    // value that is lost on reading, which comparing the first print alone would miss.
    auto back = json::from_str<Binding>(pretty);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->source.curve.empty());
    EXPECT_EQ(json::to_string_pretty(*back), pretty);
}

// Reading is lenient about what a curve can repair and ends in the same normalized state as
// building one in code. For ids 0, 7, 7 at times 10, 20, 30 the first 7 is kept, the 0 becomes 8
// and the second 7 becomes 9, counting up from the highest id present. In the array form the outer
// array is the curve and its single element is the point list; a point is id, time, value and an
// optional shape.
TEST(AutomationBinding, DocumentFormsReadTable) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<Breakpoint> points;
    };
    const Case cases[] = {
        {"hold without a shape key", R"({"points":[{"id":1,"at":5,"value":9}]})", {bp(1, 5, 9)}},
        {"shape forms",
         R"({"points":[{"id":1,"at":1,"value":0,"shape":{"Linear":null}},)"
         R"({"id":2,"at":2,"value":0,"shape":{"Hold":null}},{"id":3,"at":3,"value":0,"shape":"Linear"}]})",
         {bp(1, 1, 0, Shape::Linear), bp(2, 2, 0), bp(3, 3, 0, Shape::Linear)}},
        {"tension clamped",
         R"({"points":[{"id":1,"at":1,"value":0,"shape":{"Bend":127}},)"
         R"({"id":2,"at":2,"value":0,"shape":{"Bend":-128}}]})",
         {bp(1, 1, 0, Shape::bend(Tension::try_from(100))),
          bp(2, 2, 0, Shape::bend(Tension::try_from(-100)))}},
        {"ordered by time, first of equal times kept",
         R"({"points":[{"id":1,"at":30,"value":3},{"id":2,"at":10,"value":1},{"id":3,"at":10,"value":2}]})",
         {bp(2, 10, 1), bp(1, 30, 3)}},
        {"ids repaired",
         R"({"points":[{"id":0,"at":10,"value":0},{"id":7,"at":20,"value":0},{"id":7,"at":30,"value":0}]})",
         {bp(8, 10, 0), bp(7, 20, 0), bp(9, 30, 0)}},
        {"missing ids",
         R"({"points":[{"at":10,"value":0},{"at":20,"value":0}]})",
         {bp(1, 10, 0), bp(2, 20, 0)}},
        {"array forms", R"([[[4,10,1],[5,20,2,"Linear"]]])", {bp(4, 10, 1), bp(5, 20, 2, Shape::Linear)}},
        {"unknown keys skipped",
         R"({"x":{"y":[1]},"points":[{"at":1,"value":2,"note":"hi"}]})",
         {bp(1, 1, 2)}},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<Curve>(c.text);
        ASSERT_TRUE(r) << c.what << ": " << r.error().display();
        // Compares with a plain vector, not with a second curve. Building a curve from the
        // expected points would normalize them too and could hide a wrong order or id.
        EXPECT_EQ(r->points(), c.points) << c.what;
    }
    // A binding as an array reads the same as the object form.
    auto arr = json::from_str<Binding>(R"([{"Curve":{"points":[]}},{"TrackPan":3},9])");
    // The keys stand in the opposite order to the array's source, target, depth. The object is
    // read by name and the array by position, yet both must give equal bindings.
    auto obj =
        json::from_str<Binding>(R"({"depth":9,"target":{"TrackPan":3},"source":{"Curve":{"points":[]}}})");
    ASSERT_TRUE(arr);
    ASSERT_TRUE(obj);
    EXPECT_EQ(*arr, *obj);
}

// When several things are wrong, the order of the checks decides the message. Missing fields are
// named in the order source, target, depth, so an object with only a depth reports the source. A
// repeated key is reported as soon as it is met, before the absent target and depth are noticed.
// Depth must fit 16 bits and is refused outside that range, not clamped.
TEST(AutomationBinding, DocumentFormsRefusalTable) {
    struct Case {
        const char* text;
        const char* message;  // the reader's message, without its position
    };
    const Case cases[] = {
        {R"({"target":{"TrackPan":3},"depth":9})", "missing field `source`"},
        {R"({"depth":9})", "missing field `source`"},
        {R"({"source":{"Curve":{"points":[]}},"depth":9})", "missing field `target`"},
        {R"({"source":{"Curve":{"points":[]}},"target":{"TrackPan":3}})", "missing field `depth`"},
        {R"({"source":{"Curve":{"points":[]}},"target":{"TrackPan":3},"depth":65536})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"source":{"Curve":{"points":[]}},"target":{"TrackPan":3},"depth":-1})",
         "invalid value: integer `-1`, expected u16"},
        {R"({"source":{"Curve":{"points":[]}},"source":{"Curve":{"points":[]}}})",
         "duplicate field `source`"},
        {R"("x")", "invalid type: string \"x\", expected struct Binding"},
        {R"(true)", "invalid type: boolean `true`, expected struct Binding"},
        {R"([{"Curve":{"points":[]}},{"TrackPan":3}])",
         "invalid length 2, expected struct Binding with 3 elements"},
        {R"([{"Curve":{"points":[]}},{"TrackPan":3},9,4])", "trailing characters"},
        {R"({"source":"Curve","target":{"TrackPan":3},"depth":9})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"source":{"curve":{"points":[]}},"target":{"TrackPan":3},"depth":9})",
         "unknown variant `curve`, expected `Curve`"},
        {R"({"source":{"Audio":{"points":[]}},"target":{"TrackPan":3},"depth":9})",
         "unknown variant `Audio`, expected `Curve`"},
        {R"({"source":5,"target":{"TrackPan":3},"depth":9})", "expected value"},
        {R"({"source":{},"target":{"TrackPan":3},"depth":9})", "expected value"},
        {R"({"source":{"Curve":{"points":[]},"X":1},"target":{"TrackPan":3},"depth":9})", "expected value"},
        {R"({"source":{"Curve":{}},"target":{"TrackPan":3},"depth":9})", "missing field `points`"},
        {R"({"source":{"Curve":[]},"target":{"TrackPan":3},"depth":9})",
         "invalid length 0, expected struct CurveRepr with 1 element"},
        {R"({"source":{"Curve":5},"target":{"TrackPan":3},"depth":9})",
         "invalid type: integer `5`, expected struct CurveRepr"},
        {R"({"source":{"Curve":{"points":{}}},"target":{"TrackPan":3},"depth":9})",
         "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<Binding>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text << " -> " << r.error().display();
        // Errors from text carry a position. In the first row the missing source is known only at
        // the closing brace, the 35th character, which gives the column expected below.
        EXPECT_TRUE(r.error().position) << c.text;
    }
    // Errors carry the reader's position.
    EXPECT_EQ(json::from_str<Binding>(cases[0].text).error().display(),
              "missing field `source` at line 1 column 35");

    // These rows are read as a bare curve, so no binding has to surround them. A point needs its
    // time and value, while id and shape may be left out. Tension has two limits: it must fit a
    // signed byte, so 128 and -129 are errors, whereas 127 is accepted and then clamped to 100.
    const Case points[] = {
        {R"({"points":[{"value":1}]})", "missing field `at`"},
        {R"({"points":[{}]})", "missing field `at`"},
        {R"({"points":[{"at":1}]})", "missing field `value`"},
        {R"({"points":[{"at":1,"at":2,"value":1}]})", "duplicate field `at`"},
        {R"({"points":[{"id":1,"at":1,"value":1,"shape":"Hold","shape":"Hold"}]})",
         "duplicate field `shape`"},
        {R"({"points":[[1,2]]})", "invalid length 2, expected struct Breakpoint with 4 elements"},
        {R"({"points":[[1,2,3,"Hold",5]]})", "trailing characters"},
        {R"({"points":["p"]})", "invalid type: string \"p\", expected struct Breakpoint"},
        {R"({"points":[{"at":-1,"value":1}]})", "invalid value: integer `-1`, expected u64"},
        {R"({"points":[{"at":1.5,"value":1}]})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"points":[{"at":1,"value":65536}]})", "invalid value: integer `65536`, expected u16"},
        {R"({"points":[{"id":4294967296,"at":1,"value":1}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"points":[{"at":1,"value":1,"shape":{"Bend":128}}]})",
         "invalid value: integer `128`, expected i8"},
        {R"({"points":[{"at":1,"value":1,"shape":{"Bend":-129}}]})",
         "invalid value: integer `-129`, expected i8"},
        {R"({"points":[{"at":1,"value":1,"shape":{"Bend":1.5}}]})",
         "invalid type: floating point `1.5`, expected i8"},
        {R"({"points":[{"at":1,"value":1,"shape":"Bend"}]})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"points":[{"at":1,"value":1,"shape":"Curvy"}]})",
         "unknown variant `Curvy`, expected one of `Hold`, `Linear`, `Bend`"},
        {R"({"points":[{"at":1,"value":1,"shape":"linear"}]})",
         "unknown variant `linear`, expected one of `Hold`, `Linear`, `Bend`"},
        {R"({"points":[{"at":1,"value":1,"shape":{"Linear":0}}]})",
         "invalid type: integer `0`, expected unit"},
        {R"({"points":[{"at":1,"value":1,"shape":{"Hold":null,"Linear":null}}]})", "expected value"},
        {R"({"points":[{"at":1,"value":1,"shape":7}]})", "expected value"},
    };
    for (const auto& c : points) {
        auto r = json::from_str<Curve>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text << " -> " << r.error().display();
    }
}

// Values parsed earlier into a generic value (a clipboard payload, a control
// target) are read by the same rules.
TEST(AutomationBinding, ReadFromAParsedValue) {
    // Mixes an object point and an array point, neither with a usable id, and lists the later one
    // first. Sorting comes before numbering, so the point at 10 gets id 1 and the point at 20 gets
    // id 2. The unknown key with a null value is skipped.
    const char* text =
        R"({"source":{"Curve":{"points":[{"at":20,"value":5,"shape":{"Bend":-40}},[0,10,1]]}},)"
        R"("target":{"DeviceParam":[1,2,3]},"depth":100,"extra":null})";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    auto from_value = json::from_value<Binding>(*parsed);
    auto from_text = json::from_str<Binding>(text);
    ASSERT_TRUE(from_value) << from_value.error().display();
    ASSERT_TRUE(from_text);
    EXPECT_EQ(*from_value, *from_text);
    EXPECT_EQ(from_value->source.curve.points(),
              (std::vector<Breakpoint>{bp(1, 10, 1), bp(2, 20, 5, Shape::bend(Tension::try_from(-40)))}));
    // This text is well-formed JSON, so the generic parse accepts it and only the typed read can
    // refuse the lower-case variant name.
    auto bad = json::parse(R"({"source":{"curve":{"points":[]}},"target":{"TrackPan":3},"depth":9})");
    ASSERT_TRUE(bad);
    auto refused = json::from_value<Binding>(*bad);
    ASSERT_FALSE(refused);
    // The whole display text equals the bare message: a value that was already parsed no longer
    // knows its line and column.
    EXPECT_EQ(refused.error().display(), "unknown variant `curve`, expected `Curve`");
}

}  // namespace
}  // namespace velmora::automation
