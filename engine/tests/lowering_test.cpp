/*
 * Checks how automation curves and clip mix settings turn into the control points and control
 * writes of the kestrel engine. Curves go through lower_curve_window, which yields timed engine
 * points, or through clip_curve_window, which cuts a piece out of a curve and keeps it in playback
 * form. Clip mixes go through clip_mix_controls, whose writes hold either a constant or keyframes.
 * The helpers reduce engine values to plain tuples, so that each test can list its expected
 * results as a table.
 */
#include "engine/lowering/lowering.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/mix/mix.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "engine/translate/translate.hpp"

namespace velmora::engine {
namespace {

using namespace test;
using automation::ParamRef;
using kestrel::ClipControl;
using kestrel::Interpolation;

const kestrel::Timebase kTicks{1, 48000};

// Value mapping for the curve tests: points come out in the units they went in, so the expected
// numbers can be read straight off the curve.
float identity(float v) { return v; }

// (time, value, interpolation) of each control point.
struct Point {
    std::int64_t at;
    float value;
    Interpolation interpolation;
};

std::vector<Point> plain(const std::vector<kestrel::ClipControlPoint>& points) {
    std::vector<Point> out;
    for (const auto& p : points) {
        const auto* f = std::get_if<kestrel::ControlValue::Float>(&p.value.payload());
        // A value that holds no float becomes NaN, which no EXPECT_NEAR accepts, so a wrong
        // payload type fails the comparison rather than passing as some number.
        out.push_back({p.at.whole_samples(), f ? f->value : NAN, p.value.interpolation()});
        // Point has no field for the timebase, so it is checked here, before it is lost.
        EXPECT_EQ(p.at.timebase, kTicks);
    }
    return out;
}

void expect_points(const std::vector<kestrel::ClipControlPoint>& got, const std::vector<Point>& expected) {
    const auto points = plain(got);
    // The sizes must agree before the loop indexes both lists. A failure leaves only this helper;
    // the calling test goes on.
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(points[i].at, expected[i].at);
        EXPECT_NEAR(points[i].value, expected[i].value, 1e-4);
        EXPECT_EQ(points[i].interpolation, expected[i].interpolation);
    }
}

// The ramp of 48000 samples is cut into pieces of 48000 / 16 = 3000 samples, and each piece moves
// the value by -6 / 16 = -0.375. Piece 4, for example, starts at 12000 with -1.5. The closing
// point keeps the shape of the curve's own last point, Hold.
TEST(Lowering, ALinearRampBecomesSixteenPieces) {
    const std::vector<playback::PlaybackPoint> ramp{point(0, 0.0f, Shape::Linear),
                                                    point(48000, -6.0f, Shape::Hold)};
    std::vector<Point> expected;
    for (int j = 0; j < 16; ++j)
        expected.push_back({j * 3000, -0.375f * static_cast<float>(j), Interpolation::Linear});
    expected.push_back({48000, -6.0f, Interpolation::Hold});
    expect_points(lower_curve_window(ramp, 48000, kTicks, identity), expected);
}

TEST(Lowering, Windows) {
    using Points = std::vector<playback::PlaybackPoint>;
    struct Case {
        const char* what;
        Points curve;
        std::uint64_t length;
        std::vector<Point> expected;
    };
    // The window ends with a point at its length, added only when the curve has none there. Of two
    // points at one time the first is written, and the second sets the value from then on: 1 at
    // sample 5, then 2 at sample 10. A ramp shorter than sixteen samples gets one point per whole
    // sample, with the curve's value at that sample, so the ramp of three samples reads 1.0 at 1
    // and 2.0 at 2.
    const Case cases[] = {
        {"no points", {}, 100, {}},
        {"a hold between two values",
         {point(0, 1.0f, Shape::Hold), point(50, 2.0f, Shape::Hold)},
         100,
         {{0, 1.0f, Interpolation::Hold}, {50, 2.0f, Interpolation::Hold}, {100, 2.0f, Interpolation::Hold}}},
        {"a bend one sample long",
         {point(0, 0.0f, Shape::Bend, 50), point(1, 1.0f, Shape::Hold)},
         10,
         {{0, 0.0f, Interpolation::Linear}, {1, 1.0f, Interpolation::Hold}, {10, 1.0f, Interpolation::Hold}}},
        {"two points at one time",
         {point(0, 0.0f, Shape::Hold), point(5, 1.0f, Shape::Hold), point(5, 2.0f, Shape::Hold)},
         10,
         {{0, 0.0f, Interpolation::Hold}, {5, 1.0f, Interpolation::Hold}, {10, 2.0f, Interpolation::Hold}}},
        {"a point at the window's end",
         {point(0, 0.0f, Shape::Hold), point(10, 3.0f, Shape::Hold)},
         10,
         {{0, 0.0f, Interpolation::Hold}, {10, 3.0f, Interpolation::Hold}}},
        {"a flat ramp stays two points",
         {point(0, 1.0f, Shape::Linear), point(100, 1.0f, Shape::Hold)},
         100,
         {{0, 1.0f, Interpolation::Linear}, {100, 1.0f, Interpolation::Hold}}},
        {"no point at 0 starts linear at the first value",
         {point(20, 4.0f, Shape::Hold)},
         40,
         {{0, 4.0f, Interpolation::Linear},
          {20, 4.0f, Interpolation::Hold},
          {40, 4.0f, Interpolation::Hold}}},
        {"a ramp of three samples gets two inner points",
         {point(0, 0.0f, Shape::Linear), point(3, 3.0f, Shape::Hold)},
         3,
         {{0, 0.0f, Interpolation::Linear},
          {1, 1.0f, Interpolation::Linear},
          {2, 2.0f, Interpolation::Linear},
          {3, 3.0f, Interpolation::Hold}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_points(lower_curve_window(c.curve, c.length, kTicks, identity), c.expected);
    }
}

TEST(Lowering, HugeGapsAndTimesStayInRange) {
    // Fits in an unsigned 64-bit integer, whose largest value is about 1.84e19, but is about twice
    // the largest signed one, so it tests both the multiplication and the conversion to engine
    // time.
    constexpr std::uint64_t kFar = 18000000000000000000ull;
    const std::vector<playback::PlaybackPoint> ramp{point(0, 0.0f, Shape::Linear),
                                                    point(kFar, 1.0f, Shape::Hold)};
    const auto points = plain(lower_curve_window(ramp, kFar, kTicks, identity));
    // Sixteen pieces and the closing point. Points whose times are clamped to the same largest
    // value are kept, which is why the loop below allows equal neighbours.
    ASSERT_EQ(points.size(), 17u);
    // j * gap overflows 64 bits for j >= 2; the times keep rising and end at the engine's largest.
    for (std::size_t i = 1; i < points.size(); ++i) EXPECT_GE(points[i].at, points[i - 1].at);
    // The eighth of sixteen pieces starts halfway, at 9e18, unless the engine's limit is lower.
    EXPECT_EQ(points[8].at, static_cast<std::int64_t>(std::min<std::uint64_t>(kFar / 2, kMaxEngineTime)));
    EXPECT_EQ(points.back().at, static_cast<std::int64_t>(kMaxEngineTime));
}

TEST(Lowering, ClipCurveWindows) {
    using Points = std::vector<playback::PlaybackPoint>;
    // Rises from 0 to 10 over the first 100 samples, holds 10 up to 200, then jumps to 20.
    const Points curve{point(0, 0.0f, Shape::Linear), point(100, 10.0f, Shape::Hold),
                       point(200, 20.0f, Shape::Hold)};
    struct Case {
        const char* what;
        std::uint64_t start;
        std::uint64_t length;
        Points expected;
    };
    // Times in the result count from the window's start. A window from 50 begins halfway up the
    // ramp, so it opens with a new point of value 5 that is still Linear, and the curve's point at
    // 100 moves to 50. In the last case start plus length overflows 64 bits; the point at 200 must
    // still appear at 50, and the closing point sits at the full length.
    const Case cases[] = {
        {"no length", 50, 0, {}},
        {"inside a ramp",
         50,
         100,
         {point(0, 5.0f, Shape::Linear), point(50, 10.0f, Shape::Hold), point(100, 10.0f, Shape::Hold)}},
        {"from a point on", 100, 50, {point(0, 10.0f, Shape::Hold), point(50, 10.0f, Shape::Hold)}},
        {"past the end of the window's arithmetic",
         150,
         std::numeric_limits<std::uint64_t>::max(),
         {point(0, 10.0f, Shape::Hold), point(50, 20.0f, Shape::Hold),
          point(std::numeric_limits<std::uint64_t>::max(), 20.0f, Shape::Hold)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Points got = clip_curve_window(curve, c.start, c.length);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].at, c.expected[i].at);
            EXPECT_NEAR(got[i].value, c.expected[i].value, 1e-3);
            EXPECT_EQ(got[i].shape, c.expected[i].shape);
        }
    }
    // An empty curve has no value to hold, so not even the closing point is made.
    EXPECT_TRUE(clip_curve_window({}, 0, 10).empty());
}

// The targets of the writes, in order, and each constant's float.
std::vector<std::pair<std::string, std::optional<float>>> summary(
    const std::vector<kestrel::ClipControlWrite>& writes) {
    std::vector<std::pair<std::string, std::optional<float>>> out;
    for (const auto& w : writes) {
        // Stays empty for keyframes and for a constant that is not a float, so an empty entry in a
        // table says only that no float constant was written.
        std::optional<float> constant;
        const auto* c = w.value.as_constant();
        const auto* f = c ? std::get_if<kestrel::ControlValue::Float>(&c->payload()) : nullptr;
        if (f) constant = f->value;
        out.emplace_back(w.control.debug(), constant);
    }
    return out;
}

TEST(Lowering, ClipMixControls) {
    const auto pan_lane = lane(ParamRef::Kind::TrackPan, {point(0, -1.0f, Shape::Hold)});
    const auto volume_lane = lane(ParamRef::Kind::TrackVolume, {point(0, -6.0f, Shape::Hold)});
    auto stereo = media_clip(10, 3, 0, 100);
    // Takes the clip by value, so the cases can share one stereo clip without changing it.
    const auto with_lanes = [](playback::PlaybackClip c, std::vector<playback::PlaybackAutomation> lanes) {
        c.automation = std::move(lanes);
        return c;
    };
    // The expected names come from the same debug() that summary calls, so the tables do not
    // depend on how a routing cell is spelled.
    const std::string cell00 = ClipControl::routing_cell(0, 0).debug();
    const std::string cell01 = ClipControl::routing_cell(0, 1).debug();
    const std::string cell10 = ClipControl::routing_cell(1, 0).debug();
    const std::string cell11 = ClipControl::routing_cell(1, 1).debug();
    using Summary = std::vector<std::pair<std::string, std::optional<float>>>;
    struct Case {
        const char* what;
        playback::PlaybackClip clip;
        bool no_clip_pan;
        float track_pan;
        Summary expected;
    };
    // The order of the writes is part of the expectation. A fixed pan writes constants in the
    // order 00, 01, 10, 11, while a pan lane writes keyframes with both straight cells before the
    // crossed ones. A volume lane comes first even when it is listed after the pan lane. At pan
    // 0.5 cell 00 falls to the square root of one half, 0.7071, and cell 11 stays at 1. A clip
    // that takes a single channel gets no routing cells at all, with or without a pan lane.
    const Case cases[] = {
        {"the track carries the pan", stereo, true, 0.5f, {}},
        {"track pan at centre", stereo, false, 0.0f, {}},
        {"a sibling owns its pan",
         stereo,
         false,
         0.5f,
         {{cell00, 0.70710677f}, {cell01, 0.0f}, {cell10, 0.0f}, {cell11, 1.0f}}},
        {"its own pan lane",
         with_lanes(stereo, {pan_lane}),
         false,
         0.5f,
         {{cell00, std::nullopt}, {cell11, std::nullopt}, {cell01, std::nullopt}, {cell10, std::nullopt}}},
        {"a mono clip's own pan lane", with_lanes(taking(stereo, {1}), {pan_lane}), false, 0.5f, {}},
        {"a mono clip beside a sibling that owns its pan", taking(stereo, {1}), false, 0.5f, {}},
        {"a mono clip's volume lane, its pan lane unheard",
         with_lanes(taking(stereo, {0}), {pan_lane, volume_lane}),
         false,
         0.0f,
         {{"AudioGain", std::nullopt}}},
        {"a two-channel list is panned as stereo",
         taking(stereo, {1, 0}),
         false,
         0.5f,
         {{cell00, 0.70710677f}, {cell01, 0.0f}, {cell10, 0.0f}, {cell11, 1.0f}}},
        {"a volume lane first",
         with_lanes(stereo, {pan_lane, volume_lane}),
         false,
         0.0f,
         {{"AudioGain", std::nullopt},
          {cell00, std::nullopt},
          {cell11, std::nullopt},
          {cell01, std::nullopt},
          {cell10, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Summary got = summary(clip_mix_controls(c.clip, kTicks, c.no_clip_pan, c.track_pan));
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.expected[i].first);
            // Asserted, since the next step reads both optionals once the first is known to hold a
            // value.
            ASSERT_EQ(got[i].second.has_value(), c.expected[i].second.has_value());
            if (got[i].second) {
                EXPECT_NEAR(*got[i].second, *c.expected[i].second, 1e-6);
            }
        }
    }

    // The lowered values: gain 10^(-6/20); a full-left pan keeps the left side and silences the right.
    const auto writes = clip_mix_controls(with_lanes(stereo, {pan_lane, volume_lane}), kTicks, false, 0.0f);
    // If the first write is not keyframes, an empty list stands in, so the size check reports the
    // failure instead of a null pointer being read.
    expect_points(writes[0].value.as_keyframes() ? *writes[0].value.as_keyframes()
                                                 : std::vector<kestrel::ClipControlPoint>{},
                  {{0, 0.50118723f, Interpolation::Hold}, {100, 0.50118723f, Interpolation::Hold}});
    // Writes 1, 2 and 3 are cells 00, 11 and 01, in the order the last table case sets out. Each
    // lane has one Hold point at 0, so its keyframes are that point and a closing one at 100.
    expect_points(*writes[1].value.as_keyframes(),
                  {{0, 1.0f, Interpolation::Hold}, {100, 1.0f, Interpolation::Hold}});
    expect_points(*writes[2].value.as_keyframes(),
                  {{0, 0.0f, Interpolation::Hold}, {100, 0.0f, Interpolation::Hold}});
    expect_points(*writes[3].value.as_keyframes(),
                  {{0, 0.0f, Interpolation::Hold}, {100, 0.0f, Interpolation::Hold}});
}

}  // namespace
}  // namespace velmora::engine
