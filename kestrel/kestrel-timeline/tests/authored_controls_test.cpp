/*
 * Checks authored controls from naming to evaluation: the debug text and mixer address a control
 * yields, the value checks in the write factories, the control list with its undo, and the value a
 * keyframe set gives at a time. The tests share two small builders and no state. Several refusals
 * are compared by exact message, so rewording an error means changing its test.
 */
#include "kestrel/kestrel-timeline/authored_controls.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel {
namespace {

AuthoredValue constant(ControlValue v) { return AuthoredValue::constant(std::move(v)); }

// The offset counts ticks of 1/rate second, so at(500, 1000) is half a second and a rate of 1000
// lets a test write milliseconds.
Timestamp at(double samples, std::uint32_t rate) { return Timestamp{samples, Timebase{1, rate}}; }

TEST(MixerControl, DebugTextsAndAddresses) {
    EXPECT_EQ(ClipControl::gain().debug(), "AudioGain");
    EXPECT_EQ(ClipControl::mute().debug(), "AudioMute");
    EXPECT_EQ(ClipControl::solo().debug(), "AudioSolo");
    EXPECT_EQ(ClipControl::routing_cell(0, 9).debug(),
              "AudioRoutingCell { source_lane: 0, destination_position: 9 }");

    struct Case {
        MixerControl control;
        std::uint32_t input;
        std::string text;
    };
    // The last case uses a different number in each place, so a swap would show: input 1, lane 2
    // and position 7 must come out in that order.
    const Case cases[] = {
        {ClipControl::gain(), 0, "audio_mixer.input[0].master"},
        {ClipControl::mute(), 0, "audio_mixer.input[0].mute"},
        {TrackControl::solo(), 3, "audio_mixer.input[3].solo"},
        {TrackControl::routing_cell(2, 7), 1, "audio_mixer.input[1].lane[2].coefficient[7]"},
    };
    for (const Case& c : cases) {
        auto address = c.control.get_control_address(c.input);
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(address->display(), c.text);
        EXPECT_TRUE(validate_address(*address).has_value()) << c.text;
    }
    EXPECT_TRUE(ClipControl::routing_cell(1, 2) == ClipControl::routing_cell(1, 2));
    EXPECT_FALSE(ClipControl::routing_cell(1, 2) == ClipControl::routing_cell(1, 3));
}

TEST(ControlWrites, ValueChecks) {
    // An integer 1 is refused although it equals the float 1.0 in value: the kind must match, and
    // nothing is converted.
    auto integer_gain = ClipControlWrite::create(ClipControl::gain(), constant(ControlValue::of_integer(1)));
    ASSERT_FALSE(integer_gain.has_value());
    EXPECT_EQ(integer_gain.error().error_type(), ErrorType::InvalidControlValue);
    EXPECT_EQ(integer_gain.error().message(),
              "control 'ClipControl::AudioGain' was given a value of the wrong type — it "
              "declares " +
                  ControlValue::of_float(1.0f).debug());

    // The first point fits and only the second is a bool, which shows that the check goes past the
    // first keyframe.
    auto cell =
        TrackControlWrite::create(TrackControl::routing_cell(1, 4),
                                  AuthoredValue::keyframes({{ControlValue::of_float(0.5f), at(0, 48000)},
                                                            {ControlValue::of_bool(true), at(10, 48000)}}));
    ASSERT_FALSE(cell.has_value());
    EXPECT_EQ(cell.error().message(),
              "control 'TrackControl::AudioRoutingCell { source_lane: 1, destination_position: 4 }' was "
              "given a value "
              "of the wrong type — it declares " +
                  ControlValue::of_float(0.0f).debug());

    // An empty keyframe set can be built; it is create that refuses it.
    auto empty = ClipControlWrite::create(ClipControl::mute(), AuthoredValue::keyframes({}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().error_type(), ErrorType::InvalidControlValue);
    EXPECT_EQ(empty.error().message(),
              "control 'ClipControl::AudioMute' was given an empty keyframe set — a "
              "time-varying value needs at least one point");

    EXPECT_TRUE(
        ClipControlWrite::create(ClipControl::mute(), constant(ControlValue::of_bool(true))).has_value());

    // A control without a registered default takes any kind.
    auto param = ControlAddress::from_str("vst3.param[3]");
    ASSERT_TRUE(param.has_value());
    EXPECT_TRUE(ControlWrite::create(*param, constant(ControlValue::of_text("x"))).has_value());
    EXPECT_TRUE(ControlWrite::create(*param, constant(ControlValue::of_integer(2))).has_value());

    // A bad address keeps the address validation's own error.
    ControlAddress stray = *param;
    // Only the uuid is swapped, so the address keeps the other parts of the parameter it was
    // copied from and no longer validates.
    stray.control.uuid = test::kMute;
    auto refused = ControlWrite::create(stray, constant(ControlValue::of_bool(true)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), validate_address(stray).error());
}

TEST(ControlLists, OneWritePerControlAndExactRevert) {
    const auto gain1 = ClipControlWrite{ClipControl::gain(), constant(ControlValue::of_float(0.5f))};
    const auto gain2 = ClipControlWrite{ClipControl::gain(), constant(ControlValue::of_float(0.25f))};
    const auto mute = ClipControlWrite{ClipControl::mute(), constant(ControlValue::of_bool(true))};

    std::vector<ClipControlWrite> list;
    EXPECT_FALSE(authoring::set_authored_control(list, gain1).has_value());
    EXPECT_FALSE(authoring::set_authored_control(list, mute).has_value());
    // Replacing does not write in place: [gain1, mute] becomes [mute, gain2], and the result
    // carries the old index, 0. The revert needs that index to put gain1 back in front of mute, as
    // the list comparison demands.
    auto replaced = authoring::set_authored_control(list, gain2);
    EXPECT_EQ(list, (std::vector<ClipControlWrite>{mute, gain2}));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->first, 0u);
    authoring::revert_authored_control(list, replaced);
    EXPECT_EQ(list, (std::vector<ClipControlWrite>{gain1, mute}));

    // Routing cells on one lane at different positions are separate controls.
    std::vector<TrackControlWrite> cells;
    authoring::set_authored_control(cells,
                                    {TrackControl::routing_cell(0, 1), constant(ControlValue::of_float(1))});
    EXPECT_FALSE(authoring::set_authored_control(
                     cells, {TrackControl::routing_cell(0, 2), constant(ControlValue::of_float(1))})
                     .has_value());
    EXPECT_EQ(cells.size(), 2u);

    std::vector<ControlWrite> filter;
    auto a = ControlAddress::from_str("vst3.param[1]");
    auto b = ControlAddress::from_str("vst3.param[2]");
    ASSERT_TRUE(a && b);
    authoring::set_authored_control(filter, {*a, constant(ControlValue::of_float(1))});
    authoring::set_authored_control(filter, {*b, constant(ControlValue::of_float(2))});
    // The list goes from [a=1, b=2] to [b=2, a=3], and the undo must restore both the value and
    // the order.
    auto undo = authoring::set_authored_control(filter, {*a, constant(ControlValue::of_float(3))});
    ASSERT_EQ(filter.size(), 2u);
    EXPECT_EQ(filter[0].address, *b);
    authoring::revert_authored_control(filter, undo);
    EXPECT_EQ(filter[0].value, constant(ControlValue::of_float(1)));
    EXPECT_EQ(filter[1].address, *b);
}

TEST(AuthoredValue, EvaluatesConstantsAndKeyframes) {
    auto half = constant(ControlValue::of_float(0.5f)).evaluate_at(at(1e9, 48000), "gain");
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(*half, ControlValue::of_float(0.5f).to_evaluated());

    auto single = AuthoredValue::keyframes({{ControlValue::of_float(0.75f), at(100, 48000)}});
    // Times before, on and after the only point, at sample 100, all give its value.
    for (double t : {0.0, 100.0, 1e6}) {
        auto v = single.evaluate_at(at(t, 48000), "gain");
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, ControlValue::of_float(0.75f).to_evaluated()) << t;
    }

    // A segment follows the interpolation of the point that starts it. The first is linear, so 500
    // of 1000 ms gives 0.5. The second point names none and holds its value, so 1500 ms still
    // gives 1.0, where a linear segment would give 0.625. Past the last point 0.25 stays.
    auto ramp = AuthoredValue::keyframes({{ControlValue::of_float(0.0f, Interpolation::Linear), at(0, 1000)},
                                          {ControlValue::of_float(1.0f), at(1000, 1000)},
                                          {ControlValue::of_float(0.25f), at(2000, 1000)}});
    struct Case {
        double ms;
        float expected;
    };
    for (const Case c :
         {Case{0, 0.0f}, Case{500, 0.5f}, Case{1000, 1.0f}, Case{1500, 1.0f}, Case{5000, 0.25f}}) {
        auto v = ramp.evaluate_at(at(c.ms, 1000), "gain");
        ASSERT_TRUE(v.has_value());
        ASSERT_NE(v->as_float(), nullptr);
        EXPECT_FLOAT_EQ(*v->as_float(), c.expected) << c.ms;
    }

    // The falling offsets are accepted when the set is built and refused on evaluation, even at
    // sample 0, which lies before both points. The label passed in opens the message.
    auto unordered = AuthoredValue::keyframes(
        {{ControlValue::of_float(0.0f), at(10, 48000)}, {ControlValue::of_float(1.0f), at(5, 48000)}});
    auto refused = unordered.evaluate_at(at(0, 48000), "Clip X");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Clip X: keyframe offsets must be strictly increasing (sample 5 follows 10)");
}

}  // namespace
}  // namespace kestrel
