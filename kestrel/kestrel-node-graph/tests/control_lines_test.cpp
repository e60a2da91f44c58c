// The control lines of a node's box: value texts, arrays of constants, keyframe lists, nested names.

#include "kestrel/kestrel-node-graph/control_lines.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-node-graph/graph_dot.hpp"
#include "kestrel/kestrel-node-graph/tests/drawing_controls.hpp"

namespace kestrel::drawing_test {
namespace {

using Lines = std::vector<std::string>;

// 1 ms in the control sets' ticks.
constexpr std::int64_t kMs = 70'560;

// Takes the tick first so that the tests read in time order; ControlPoint itself wants the value
// first.
ControlPoint at(std::int64_t tick, ControlValue value) { return ControlPoint{std::move(value), tick}; }

// Starts with an empty prefix, so names come out without a leading part.
Lines lines_of(const ControlNest& nest) {
    Lines lines;
    append_control_lines(nest, "", lines);
    return lines;
}

// Floats are rendered with two decimals, text without quotes and an enumerable as its number. The
// interpolation leaves no trace in the value text: the Linear -1.0 is plain "-1.00". It shows only
// in the separators between keyframes.
TEST(ControlLines, ValueTexts) {
    struct Case {
        ControlValue value;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{ControlValue::of_float(0.5f), "0.50"},
                                           {ControlValue::of_float(-1.0f, Interpolation::Linear), "-1.00"},
                                           {ControlValue::of_integer(-3), "-3"},
                                           {ControlValue::of_rational(Ratio(3, 4)), "3/4"},
                                           {ControlValue::of_bool(true), "true"},
                                           {ControlValue::of_text("a b"), "a b"},
                                           {ControlValue::of_enumerable(7), "7"}}) {
        EXPECT_EQ(render_control_value(c.value), c.text);
    }
}

TEST(ControlLines, ConstantsKeyframesAndSeparators) {
    ControlNest nest;
    ControlNest late;
    // 250 * 70'560 = 17'640'000 ticks, printed as 250.00 ms. The time appears because a lone point
    // counts as a constant only at tick 0.
    ASSERT_TRUE(set_at(late, "draw_test.gain").set(at(250 * kMs, ControlValue::of_float(0.5f))));
    EXPECT_EQ(lines_of(late), Lines{"gain = 0.50@250.00"}) << "one point after tick 0 is a keyframe list";

    EXPECT_TRUE(set_at(nest, "draw_test.gain").set(at(0, ControlValue::of_float(0.5f))));
    ASSERT_TRUE(set_at(nest, "draw_test.flag").set(at(250 * kMs, ControlValue::of_bool(true))));
    // The separator follows the left point's interpolation: 1 is Linear, giving "->" towards 2,
    // and 2 is Hold, giving "--" towards 3. The Linear on the last point has nothing to its right
    // and does not show.
    ControlSet& steps = set_at(nest, "draw_test.steps");
    ASSERT_TRUE(steps.set(at(0, ControlValue::of_integer(1, Interpolation::Linear))));
    ASSERT_TRUE(steps.set(at(10 * kMs, ControlValue::of_integer(2, Interpolation::Hold))));
    ASSERT_TRUE(steps.set(at(20 * kMs, ControlValue::of_integer(3, Interpolation::Linear))));
    // The quotes and the line break stay raw in the control line; escape_label turns them into
    // escapes in the check at the end.
    ControlSet& label = set_at(nest, "draw_test.label");
    ASSERT_TRUE(label.set(at(0, ControlValue::of_text("say \"hi\"\nthere"))));
    ControlSet& mode = set_at(nest, "draw_test.mode");
    ASSERT_TRUE(mode.set(at(0, ControlValue::of_enumerable(1))));
    // Half a millisecond, 35'280 ticks, checks that times keep their fraction: "0.50". No
    // interpolation is given here, and the default draws the same "--" as Hold.
    ASSERT_TRUE(mode.set(at(kMs / 2, ControlValue::of_enumerable(2))));
    ControlSet& ratio = set_at(nest, "draw_test.ratio");
    ASSERT_TRUE(ratio.set(at(0, ControlValue::of_rational(Ratio(1, 2), Interpolation::Linear))));
    ASSERT_TRUE(ratio.set(at(kMs, ControlValue::of_rational(Ratio(1, 3)))));
    // An emptied set draws nothing.
    (void)set_at(nest, "draw_test.band[0]");

    // Key order follows the identifiers' bytes: gain, band, flag, label, mode, steps, ratio.
    EXPECT_EQ(lines_of(nest), (Lines{"gain = 0.50", "flag = true@250.00", "label = say \"hi\"\nthere",
                                     "mode = 1@0.00--2@0.50", "steps = 1@0.00->2@10.00--3@20.00",
                                     "ratio = 1/2@0.00->1/3@1.00"}));
    EXPECT_EQ(escape_label("label = say \"hi\"\nthere"), "label = say \\\"hi\\\"\\nthere")
        << "the drawing escapes what the line holds";
}

// The array form needs indices that run 0, 1, 2 and so on, with each element a constant. One
// element that breaks the rule puts the whole group back to a line per element, not just itself.
TEST(ControlLines, ArraysNeedIndexedConstantsFromZeroWithoutGaps) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        bool one_varies;
        Lines expected;
    };
    for (const Case& c :
         std::vector<Case>{{"0, 1, 2 constant", {0, 1, 2}, false, {"band[] = [0.00, 1.00, 2.00]"}},
                           {"one element varies",
                            {0, 1, 2},
                            true,
                            {"band[0] = 0.00", "band[1] = 1.00@0.00--1.00@1.00", "band[2] = 2.00"}},
                           {"starts at 1", {1, 2}, false, {"band[1] = 1.00", "band[2] = 2.00"}},
                           {"a gap", {0, 2}, false, {"band[0] = 0.00", "band[2] = 2.00"}}}) {
        ControlNest nest;
        for (std::uint32_t i : c.indices) {
            // Each element's value equals its index, so the expected text shows which element
            // landed where.
            ControlSet& set = set_at(nest, "draw_test.band[" + std::to_string(i) + "]");
            ASSERT_TRUE(set.set(at(0, ControlValue::of_float(static_cast<float>(i))))) << c.name;
            // The second point repeats the value 1.0 on purpose: two points make a keyframe list
            // even when nothing changes between them.
            if (c.one_varies && i == 1) {
                ASSERT_TRUE(set.set(at(kMs, ControlValue::of_float(1.0f)))) << c.name;
            }
        }
        EXPECT_EQ(lines_of(nest), c.expected) << c.name;
    }

    // Single controls and unregistered ones never use the array form.
    ControlNest loose;
    // This id is not registered, so the line shows the full identifier in place of a name. Indices
    // 0 and 1 are gapless constants and would otherwise qualify for the array form.
    const Uuid unknown = uuid_literal("9f000000-0000-4000-8000-000000000001");
    for (std::uint32_t i = 0; i < 2; ++i)
        loose.insert_constant_if_absent(ControlId{{unknown, i}}, ControlValue::of_float(0.25f));
    EXPECT_EQ(lines_of(loose), (Lines{"9f000000-0000-4000-8000-000000000001[0] = 0.25",
                                      "9f000000-0000-4000-8000-000000000001[1] = 0.25"}));
    ControlNest single;
    // A single control keeps its bare name, with neither an index nor brackets.
    ASSERT_TRUE(set_at(single, "draw_test.gain").set(at(0, ControlValue::of_float(2.0f))));
    EXPECT_EQ(lines_of(single), Lines{"gain = 2.00"});
}

TEST(ControlLines, NestedNestsPrefixTheirNames) {
    // Only the last level folds into an array; input and lane keep their indices, and the root's
    // name is left out. The order comes from the identifiers, not from the seeding: master is
    // seeded first for input[0] but is drawn after lane, mute and solo.
    EXPECT_EQ(lines_of(seeded_mixer_nest()),
              (Lines{"input[0].lane[0].coefficient[] = [1.00, 0.00]",
                     "input[0].lane[1].coefficient[] = [0.00, 1.00]", "input[0].mute = false",
                     "input[0].solo = false", "input[0].master = 1.00", "output.mute = false",
                     "output.master = 0.80"}));
    Lines prefixed;
    // A non-empty prefix is joined to the name with a dot.
    append_control_lines(seeded_mixer_nest(), "mix", prefixed);
    EXPECT_EQ(prefixed.front(), "mix.input[0].lane[0].coefficient[] = [1.00, 0.00]");
}

}  // namespace
}  // namespace kestrel::drawing_test
