// Glue settling, step snapping, decoding, the coding guess, layers and the
// stored forms of glues that the project keeps.
#include "model/control/glue.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/control/control_json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::control {
namespace {

using encoding::Encoding;

Glue absolute(Takeover t, bool reverse = false) { return Glue{GlueMode::absolute(t), reverse}; }
Glue relative(float s, bool reverse = false) { return Glue{GlueMode::relative(s), reverse}; }

std::optional<std::uint16_t> raw(std::optional<Level> l) {
    if (!l) return std::nullopt;
    return l->value;
}

// A count of n steps means n + 1 positions at k × 65535 / n, rounded, and 0 steps means no
// snapping. With 4 steps, 16383 lies nearest to k = 1, which is 16383.75 and rounds to 16384.
TEST(StepSnapping, NearestPositionWithoutOverflow) {
    struct Case {
        std::uint32_t steps;
        std::uint16_t in;
        std::uint16_t out;
    };
    // Several pairs sit on either side of a midpoint: with 1 step, 32767 goes to 0 and 32768 to
    // 65535. With more steps than levels, as for 100000, the level comes back unchanged.
    const Case cases[]{
        {0, 12345, 12345},      {1, 32767, 0},          {1, 32768, 65535},     {2, 16383, 0},
        {2, 16384, 32768},      {2, 65535, 65535},      {4, 16383, 16384},     {4, 0, 0},
        {100000, 12345, 12345}, {100000, 65535, 65535}, {65537, 32768, 32768}, {4294967295u, 65535, 65535},
        {3, 10922, 0},          {3, 10923, 21845},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snap_to_steps(Level{c.in}, c.steps).value, c.out) << c.steps << " " << c.in;
    // Large step counts land on the exact nearest position: recompute in 128 bits.
    for (const std::uint32_t n : {65536u, 65537u, 100000u, 1u << 31, 4294967295u}) {
        for (std::uint32_t v = 0; v <= 65535; v += 251) {
            // Adding 32767 rounds the division to the nearest k, and n / 2 in the next line does
            // the same for the position. For the largest n the product reaches about 2.8e14, which
            // 32-bit arithmetic would cut off.
            const unsigned __int128 k = (static_cast<unsigned __int128>(n) * v + 32767) / 65535;
            const auto want = static_cast<std::uint16_t>((65535 * k + n / 2) / n);
            ASSERT_EQ(snap_to_steps(Level{static_cast<std::uint16_t>(v)}, n).value, want) << n << " " << v;
        }
    }
}

TEST(GlueSettle, AbsoluteTakeovers) {
    // Jump, reversed, continuous.
    TakeoverState s;
    EXPECT_EQ(raw(settle(absolute(Takeover::Jump, true), Level{0}, Level{7}, 0, s)), 65535);
    EXPECT_EQ(raw(settle(absolute(Takeover::Jump, true), Level{65535}, Level{7}, 0, s)), 0);
    // Jump needs no memory: the state is still the default after two inputs, and the current value
    // of 7 played no part.
    EXPECT_EQ(s, TakeoverState{});

    // Pickup from current 30000: catches on crossing, then follows.
    s = {};
    const Glue pickup = absolute(Takeover::Pickup);
    const Level c{30000};
    EXPECT_EQ(raw(settle(pickup, Level{10000}, c, 0, s)), std::nullopt);
    EXPECT_EQ(raw(settle(pickup, Level{20000}, c, 0, s)), std::nullopt);
    EXPECT_FALSE(s.caught);
    // The way from 20000 to 31000 passes over 30000, so the glue catches and lets the value
    // through. From then on inputs pass directly, even 5000, far from the current value.
    EXPECT_EQ(raw(settle(pickup, Level{31000}, c, 0, s)), 31000);
    EXPECT_TRUE(s.caught);
    EXPECT_EQ(raw(settle(pickup, Level{5000}, c, 0, s)), 5000);
    s = {};
    // Landing exactly on the current value catches at once, with no earlier input to cross from.
    EXPECT_EQ(raw(settle(pickup, Level{30000}, c, 0, s)), 30000);
    // Crossing downward catches too.
    s = {};
    EXPECT_EQ(raw(settle(pickup, Level{40000}, c, 0, s)), std::nullopt);
    EXPECT_EQ(raw(settle(pickup, Level{29000}, c, 0, s)), 29000);

    // Scaled from current 40000: the first value seeds.
    s = {};
    const Glue scaled = absolute(Takeover::Scaled);
    EXPECT_EQ(raw(settle(scaled, Level{1000}, Level{40000}, 0, s)), std::nullopt);
    // Scaled adds the fader's travel to the current value: 1500 - 1000 is 500, which makes 40500.
    // The next input travels -1500 from the stored 1500, and 10000 - 1500 is 8500.
    EXPECT_EQ(raw(settle(scaled, Level{1500}, Level{40000}, 0, s)), 40500);
    EXPECT_EQ(raw(settle(scaled, Level{0}, Level{10000}, 0, s)), 8500);
    s.last = Level{40000};
    // A travel of -30000 from 10000 would end below 0 and is held there; the upward case that
    // follows is held at 65535.
    EXPECT_EQ(raw(settle(scaled, Level{10000}, Level{10000}, 0, s)), 0);
    s.last = Level{0};
    EXPECT_EQ(raw(settle(scaled, Level{65535}, Level{10}, 0, s)), 65535);

    // The echo of a displayed value is swallowed once.
    s = {};
    s.echo = Level{12345};
    // The match uses up the echo but is still recorded as the last input, so later travel is
    // measured from it. The second 12345 finds no echo and passes.
    EXPECT_EQ(raw(settle(absolute(Takeover::Jump), Level{12345}, Level{0}, 0, s)), std::nullopt);
    EXPECT_EQ(s.echo, std::nullopt);
    EXPECT_EQ(s.last, Level{12345});
    EXPECT_EQ(raw(settle(absolute(Takeover::Jump), Level{12345}, Level{0}, 0, s)), 12345);

    // Snapped, and other modes refuse absolute values.
    s = {};
    EXPECT_EQ(raw(settle(absolute(Takeover::Jump), Level{16383}, Level{0}, 4, s)), 16384);
    for (const Glue g :
         {relative(0.01f), Glue{GlueMode::toggle(), false}, Glue{GlueMode::increment(), false}})
        EXPECT_EQ(raw(settle(g, Level{100}, Level{0}, 0, s)), std::nullopt);
}

TEST(GlueSettle, DeltasAndPresses) {
    struct DeltaCase {
        Glue glue;
        // The full 32-bit range is allowed. The smallest value has no positive counterpart, so
        // reversing it must not negate in 32 bits; the table expects 65535 there.
        std::int32_t delta;
        std::uint16_t current;
        std::int32_t steps;
        std::optional<std::uint16_t> out;
    };
    // One unit of delta moves by sensitivity × 65535: at 0.01 that is 655.35, so 100 becomes 755,
    // and reversed, 1000 becomes 344.65, rounded to 345. A delta of 0 gives nothing rather than a
    // move to the same value. Results beyond the range are held at its ends.
    const std::vector<DeltaCase> deltas{
        {relative(0.01f), 1, 100, 0, 755},
        {relative(0.01f), -3, 1000, 0, 0},
        {relative(0.01f, true), 1, 1000, 0, 345},
        {relative(0.01f), 0, 1000, 0, std::nullopt},
        {relative(0.02f), 1, 0, 0, 1311},
        {relative(0.02f), 1, 65000, 0, 65535},
        {relative(1000.0f), 2147483647, 3, 0, 65535},
        {relative(1000.0f), -2147483647 - 1, 60000, 0, 0},
        {relative(1000.0f, true), -2147483647 - 1, 0, 0, 65535},
        {relative(0.01f), 1, 16000, 4, 16384},
        {absolute(Takeover::Jump), 1, 100, 0, std::nullopt},
        {Glue{GlueMode::toggle(), false}, 1, 100, 0, std::nullopt},
    };
    for (const auto& c : deltas)
        EXPECT_EQ(raw(settle_delta(c.glue, c.delta, Level{c.current}, c.steps)), c.out)
            << summary(c.glue) << " " << c.delta << " " << c.current;

    struct PressCase {
        Glue glue;
        bool pressed;
        std::uint16_t current;
        // With steps set, an increment glue moves by one step: 65535 less 16383.75 is 49151 for 4
        // steps. With 0 it moves by a hundredth of the range, 100 to 755.
        std::int32_t steps;
        std::optional<std::uint16_t> out;
    };
    const Glue toggle{GlueMode::toggle(), false};
    const Glue increment{GlueMode::increment(), false};
    const Glue decrement{GlueMode::increment(), true};
    const std::vector<PressCase> presses{
        {toggle, true, 32767, 0, 65535},
        {toggle, true, 32768, 0, 0},
        {toggle, true, 32767, 1, 65535},
        {increment, true, 65000, 0, 65535},
        {increment, true, 100, 0, 755},
        {decrement, true, 65535, 4, 49151},
        {decrement, true, 100, 0, 0},
        {increment, true, 0, 3, 21845},
        {toggle, false, 0, 0, std::nullopt},
        {increment, false, 0, 0, std::nullopt},
        {absolute(Takeover::Jump), true, 0, 0, std::nullopt},
        {relative(0.01f), true, 0, 0, std::nullopt},
    };
    for (const auto& c : presses)
        EXPECT_EQ(raw(settle_press(c.glue, c.pressed, Level{c.current}, c.steps)), c.out)
            << summary(c.glue) << " " << c.pressed << " " << c.current;
}

TEST(GlueText, LadderAndSummary) {
    struct Cycle {
        float in;
        float out;
    };
    // The ladder runs 0.005, 0.01, 0.02, 0.05 and back to 0.005. Values off it, such as 0.3 or 0,
    // go to 0.005. The reverse flag is carried through.
    for (const auto& c : std::initializer_list<Cycle>{{0.005f, 0.01f},
                                                      {0.01f, 0.02f},
                                                      {0.02f, 0.05f},
                                                      {0.05f, 0.005f},
                                                      {0.3f, 0.005f},
                                                      {0.0f, 0.005f}}) {
        const Glue g = cycled_sensitivity(relative(c.in, true));
        EXPECT_EQ(g.mode.sensitivity, c.out) << c.in;
        EXPECT_TRUE(g.reverse);
    }
    // An absolute glue has no sensitivity to cycle and comes back as it was.
    EXPECT_EQ(cycled_sensitivity(absolute(Takeover::Scaled, true)), absolute(Takeover::Scaled, true));

    struct Text {
        Glue glue;
        std::string text;
    };
    // Sensitivities are written as short plain decimals: 1 without a fraction, and 1e-7 in full
    // rather than with an exponent.
    const std::vector<Text> texts{
        {absolute(Takeover::Jump), "absolute · jump"},
        {absolute(Takeover::Pickup), "absolute · pickup"},
        {absolute(Takeover::Scaled), "absolute · scaled"},
        {relative(0.005f, true), "relative ×0.005 · reversed"},
        {relative(0.01f), "relative ×0.01"},
        {relative(0.02f), "relative ×0.02"},
        {relative(1.0f), "relative ×1"},
        {relative(1e-7f), "relative ×0.0000001"},
        {Glue{GlueMode::toggle(), false}, "toggle"},
        {Glue{GlueMode::increment(), true}, "increment · reversed"},
    };
    for (const auto& t : texts) EXPECT_EQ(summary(t.glue), t.text);
}

TEST(EncodingDecode, EveryCoding) {
    struct Case {
        Encoding e;
        std::uint8_t raw;
        SurfaceValue out;
    };
    using V = SurfaceValue;
    // Two's complement takes 128 off values from 64 up, binary offset takes 64 off each value, and
    // sign magnitude reads 64 as a minus sign, so 72 is -8. Bytes above 127 are held at 127 rather
    // than masked: 130 in binary offset gives 63, where masking to 2 would give -62.
    const Case cases[]{
        {Encoding::Absolute, 0, V::absolute(Level{0})},
        {Encoding::Absolute, 1, V::absolute(Level{516})},
        {Encoding::Absolute, 64, V::absolute(Level{33025})},
        {Encoding::Absolute, 127, V::absolute(Level{65535})},
        {Encoding::Absolute, 200, V::absolute(Level{65535})},
        {Encoding::RelativeTwosComplement, 1, V::of_delta(1)},
        {Encoding::RelativeTwosComplement, 63, V::of_delta(63)},
        {Encoding::RelativeTwosComplement, 64, V::of_delta(-64)},
        {Encoding::RelativeTwosComplement, 127, V::of_delta(-1)},
        {Encoding::RelativeTwosComplement, 255, V::of_delta(-1)},
        {Encoding::RelativeBinaryOffset, 64, V::of_delta(0)},
        {Encoding::RelativeBinaryOffset, 65, V::of_delta(1)},
        {Encoding::RelativeBinaryOffset, 63, V::of_delta(-1)},
        {Encoding::RelativeBinaryOffset, 0, V::of_delta(-64)},
        {Encoding::RelativeBinaryOffset, 127, V::of_delta(63)},
        {Encoding::RelativeBinaryOffset, 130, V::of_delta(63)},
        {Encoding::RelativeSignMagnitude, 65, V::of_delta(-1)},
        {Encoding::RelativeSignMagnitude, 64, V::of_delta(0)},
        {Encoding::RelativeSignMagnitude, 72, V::of_delta(-8)},
        {Encoding::RelativeSignMagnitude, 127, V::of_delta(-63)},
        {Encoding::RelativeSignMagnitude, 5, V::of_delta(5)},
        {Encoding::RelativeSignMagnitude, 128, V::of_delta(-63)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoding::decode(c.e, c.raw), c.out) << int(c.e) << " " << int(c.raw);
    // Absolute decoding and Level::from_midi have to agree on each of the 128 data bytes. The
    // fraction is dropped at 64: 64 × 65535 / 127 is 33025.5 and becomes 33025.
    for (int b = 0; b < 128; ++b)
        EXPECT_EQ(encoding::decode(Encoding::Absolute, static_cast<std::uint8_t>(b)).level,
                  Level::from_midi(static_cast<std::uint8_t>(b)));
}

TEST(ProposeEncoding, Rules) {
    struct Case {
        std::vector<std::uint8_t> values;
        // For absolute the values have to span at least 16: 0 to 16 settles, 0 to 15 does not.
        bool settled;
        Encoding e;
    };
    // An unsettled answer carries absolute as its fallback. The relative codings want more than
    // one direction: {1, 127, 1} is +1, -1, +1 and settles, {1, 1, 1} stays open. They come before
    // absolute, whose span {1, 127, 1} would also meet.
    const Case cases[]{
        {{}, false, Encoding::Absolute},
        {{1, 2}, false, Encoding::Absolute},
        {{1, 127, 1}, true, Encoding::RelativeTwosComplement},
        {{1, 1, 1}, false, Encoding::Absolute},
        {{127, 126, 120}, false, Encoding::Absolute},
        {{65, 66, 1}, true, Encoding::RelativeSignMagnitude},
        {{65, 63, 65, 63}, true, Encoding::RelativeBinaryOffset},
        {{65, 64, 63, 64, 65}, true, Encoding::RelativeBinaryOffset},
        {{65, 63, 63}, false, Encoding::Absolute},
        {{65, 66, 67}, false, Encoding::Absolute},
        {{0, 10, 20}, true, Encoding::Absolute},
        {{30, 31, 32, 33}, false, Encoding::Absolute},
        {{0, 0, 16}, true, Encoding::Absolute},
        {{0, 0, 15}, false, Encoding::Absolute},
    };
    for (const auto& c : cases) {
        const auto [settled, e] = propose_encoding(c.values);
        EXPECT_EQ(settled, c.settled) << ::testing::PrintToString(c.values);
        EXPECT_EQ(e, c.e) << ::testing::PrintToString(c.values);
    }
    // Sixteen distinct values within a span of 15 cannot happen; seventeen
    // values spread wider settle as absolute.
    std::vector<std::uint8_t> wide;
    for (std::uint8_t v = 80; v < 97; ++v) wide.push_back(v);
    EXPECT_EQ(propose_encoding(wide), std::pair(true, Encoding::Absolute));
}

TEST(ControllerLayer, OverlaidBy) {
    const auto binding = [](std::string element, LayerTarget t) {
        return ControllerBinding{element, t, absolute(Takeover::Jump)};
    };
    const LayerTarget play{LayerTarget::Command, SurfaceCommand{SurfaceCommand::Play, 0}};
    ControllerLayer base;
    base.bindings.emplace("fader.1", binding("fader.1", LayerTarget{LayerTarget::SelectedTrackVolume, {}}));
    base.bindings.emplace("btn.play", binding("btn.play", play));
    ControllerLayer top;
    top.bindings.emplace("fader.1", binding("fader.1", LayerTarget{LayerTarget::SelectedTrackPan, {}}));
    // On a shared element the top layer wins and the rest of the base stays: fader.1 now goes to
    // the pan and btn.play is kept. Both layers are moved from, and neither is read afterwards.
    const ControllerLayer merged = std::move(base).overlaid_by(std::move(top));
    ASSERT_EQ(merged.bindings.size(), 2u);
    // Bindings are ordered by element name, so btn.play comes first although fader.1 was inserted
    // before it.
    auto it = merged.bindings.begin();
    EXPECT_EQ(it->first, "btn.play");
    EXPECT_EQ(it->second.target, play);
    ++it;
    EXPECT_EQ(it->first, "fader.1");
    EXPECT_EQ(it->second.target.kind, LayerTarget::SelectedTrackPan);
}

TEST(GlueJson, ShapesAndRefusals) {
    const auto outcome = [](std::string_view text) {
        auto r = json::from_str<Glue>(text);
        return r ? json::to_string(*r) : r.error().display();
    };
    struct Case {
        std::string in;
        std::string out;
    };
    // A glue is read from an object or from an array of two elements, and is written as an object.
    // A variant given as {"scaled":null} is written back as its bare name. Variant names are case
    // sensitive, so Jump is refused.
    const Case cases[]{
        {R"([{"relative":{"sensitivity":0.005}},true])",
         R"({"mode":{"relative":{"sensitivity":0.005}},"reverse":true})"},
        {R"({"mode":{"absolute":{"scaled":null}},"reverse":false})",
         R"({"mode":{"absolute":"scaled"},"reverse":false})"},
        {R"([{"toggle":null}])",
         "invalid length 1, expected struct Glue with 2 elements at line 1 column 17"},
        {R"("toggle")", "invalid type: string \"toggle\", expected struct Glue at line 1 column 8"},
        {R"({"mode":{"relative":[]},"reverse":false})",
         "invalid length 0, expected struct variant GlueMode::Relative with 1 element at line 1 column 22"},
        {R"({"mode":{"relative":true},"reverse":false})",
         "invalid type: boolean `true`, expected struct variant GlueMode::Relative at line 1 column 24"},
        // A sensitivity beyond single precision would be written back as null.
        {R"({"mode":{"relative":{"sensitivity":1e39}},"reverse":false})",
         "invalid value: floating point `1e39`, expected f32 at line 1 column 39"},
        {R"({"mode":{"relative":[-1e39]},"reverse":false})",
         "invalid value: floating point `-1e39`, expected f32 at line 1 column 26"},
        {R"({"mode":{"absolute":"Jump"},"reverse":false})",
         "unknown variant `Jump`, expected one of `jump`, `pickup`, `scaled` at line 1 column 26"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.in), c.out) << c.in;
    // The float nearest to 0.02 is about 0.01999999955, yet it is written in the short form.
    EXPECT_EQ(json::to_string(relative(0.02f)),
              R"({"mode":{"relative":{"sensitivity":0.02}},"reverse":false})");
}

}  // namespace
}  // namespace velmora::control

namespace velmora::control {
namespace {

// HeardValues takes values one at a time and has to lead to the same guess as the full list, so
// both are fed the same random streams and compared.
TEST(HeardValues, GuessEqualsTheGuessOverTheWholeStream) {
    // The seed is fixed and mt19937 gives the same sequence on each platform, so a failing stream
    // can be reproduced.
    std::mt19937 random(20261217);
    // Streams drawn from the value ranges each rule looks at, so that every
    // answer comes up, plus fully random ones.
    const std::vector<std::pair<int, int>> pools{{1, 8},   {120, 127}, {65, 72}, {56, 72},
                                                 {60, 68}, {0, 127},   {30, 40}};
    std::size_t settled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::pair<int, int>> mix;
        // A stream draws on one range or two, and the same range can come up twice. Mixing 1 to 8
        // with 120 to 127, for example, gives the two directions of a two's complement encoder.
        const int kinds = 1 + static_cast<int>(random() % 2);
        for (int k = 0; k < kinds; ++k) mix.push_back(pools[random() % pools.size()]);
        // About half the streams are short, 0 to 7 values, where a guess is still open or has just
        // settled; the others run up to 2999.
        const std::size_t length = random() % 2 == 0 ? random() % 8 : random() % 3000;
        std::vector<std::uint8_t> values;
        HeardValues heard;
        for (std::size_t i = 0; i < length; ++i) {
            const auto [lo, hi] = mix[random() % mix.size()];
            const auto v = static_cast<std::uint8_t>(
                lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)));
            values.push_back(v);
            heard.add(v);
            // Comparing after each value costs a pass over the list so far, so it is done for the
            // first 40. The check after the loop covers the full length, and the empty stream too.
            if (i < 40) {
                ASSERT_EQ(propose_encoding(heard), propose_encoding(values))
                    << ::testing::PrintToString(values);
            }
        }
        ASSERT_EQ(propose_encoding(heard), propose_encoding(values)) << ::testing::PrintToString(values);
        if (propose_encoding(heard).first) ++settled;
    }
    // Guards against a run in which both sides agree merely because nothing settled: more than 100
    // of the 3000 streams have to.
    EXPECT_GT(settled, 100u);
}

}  // namespace
}  // namespace velmora::control
