#include "model/scope/scope.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::scope {
namespace {

// One full column of `value`, or of silence with `value` as its first sample.
void column(Scope& s, float value, bool single = false) {
    std::vector<float> samples(kSamplesPerColumn, single ? 0.0f : value);
    samples[0] = value;
    s.push_samples(samples);
}

const ScopeColumn& newest(const Scope& s) { return s.columns[(s.head + kColumnCount - 1) % kColumnCount]; }

TEST(Scope, StartsEmptyAndFlat) {
    const Scope s;
    EXPECT_EQ(s.head, 0u);
    EXPECT_EQ(s.sample_rate, 48000.0f);
    EXPECT_EQ(s.since_clip, std::numeric_limits<float>::max());
    EXPECT_TRUE(s.is_flat());
}

TEST(Scope, NonFiniteSamplesAreSilenceAndNeverClip) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        Scope s;
        column(s, bad);
        EXPECT_EQ(s.head, 1u);
        EXPECT_EQ(s.columns[0], ScopeColumn{});
        EXPECT_TRUE(s.is_flat());
    }
}

TEST(Scope, OneFullScaleSampleLightsTheClipLineForTwoSeconds) {
    for (const float edge : {1.0f, -1.0f}) {
        Scope s;
        column(s, edge, true);
        EXPECT_TRUE(newest(s).clipped);
        EXPECT_EQ(s.since_clip, 0.0f);
        s.tick(1.9);
        EXPECT_LT(s.since_clip, kClipDisplaySeconds);
        EXPECT_FALSE(s.is_flat());
        s.tick(0.11);
        EXPECT_GE(s.since_clip, kClipDisplaySeconds);
        // The held column's envelope came from its samples: below full scale is not clipped.
        Scope quiet;
        column(quiet, edge * 0.999f, true);
        EXPECT_FALSE(newest(quiet).clipped);
    }
}

TEST(Scope, FlashOnTransientsAndLinearFall) {
    Scope s;
    column(s, 0.04f);
    EXPECT_EQ(s.flash, 0.0f);
    Scope t;
    column(t, 0.5f, true);
    EXPECT_EQ(t.flash, 1.0f);
    EXPECT_NEAR(t.level, 0.04f, 1e-6);
    t.flash = 1;
    t.tick(0.09);
    EXPECT_NEAR(t.flash, 0.5f, 1e-5);
    t.tick(0.09);
    EXPECT_LE(t.flash, 1e-5f);
    t.tick(0.01);
    EXPECT_EQ(t.flash, 0.0f);
    // A column no louder than 1.9 times the smoothed level does not flash again.
    Scope loud;
    for (int i = 0; i < 40; ++i) column(loud, 0.5f);
    loud.flash = 0;
    column(loud, 0.6f);
    EXPECT_EQ(loud.flash, 0.0f);
}

TEST(Scope, EnvelopesDecayPerColumnAndSnapToZero) {
    Scope s;
    column(s, -0.5f);
    EXPECT_EQ(newest(s).bottom, -0.5f);
    EXPECT_EQ(newest(s).top, 0.0f);
    EXPECT_NEAR(newest(s).rms, 0.5f, 1e-6);
    const double k = std::exp(-(128.0 / 48000.0) / 0.12);
    EXPECT_NEAR(k, 0.978, 0.001);
    s.commit_column();
    EXPECT_NEAR(newest(s).bottom, -0.5 * k, 1e-6);
    EXPECT_NEAR(newest(s).rms, 0.5 * k, 1e-6);
    // 0.5 k^n < 0.0001 after 385 columns; ticks commit them, and 512 columns later all are zero.
    s.tick(2.5);
    EXPECT_EQ(s.held_bottom, 0.0f);
    EXPECT_EQ(s.held_rms, 0.0f);
    EXPECT_FALSE(s.is_flat());  // the flash of the first column and older columns remain
    s.tick(2.5);
    EXPECT_TRUE(s.is_flat());
}

TEST(Scope, TicksCommitTheColumnsTimeOwes) {
    Scope s;
    s.tick(1.001);  // 375 columns of 128 samples at 48000
    EXPECT_EQ(s.head, 375u);
    EXPECT_LT(s.backlog, s.column_duration());
    Scope late;
    late.tick(5.0);  // at most one ring a tick, and the rest forgiven
    EXPECT_EQ(late.head, 0u);
    EXPECT_EQ(late.backlog, 0.0);
    // Samples pay off backlog ahead, down to one ring's worth.
    Scope fed;
    for (int i = 0; i < 600; ++i) column(fed, 0.1f);
    EXPECT_DOUBLE_EQ(fed.backlog, -512 * fed.column_duration());
    fed.tick(0.5);
    EXPECT_EQ(fed.head, 600u % kColumnCount);
    // A column duration of no length commits nothing but still ages the indicators.
    Scope stopped;
    stopped.sample_rate = -1;
    stopped.flash = 1;
    stopped.tick(0.09);
    EXPECT_NEAR(stopped.flash, 0.5f, 1e-5);
    EXPECT_EQ(stopped.head, 0u);
    EXPECT_EQ(stopped.backlog, 0.0);
}

}  // namespace
}  // namespace velmora::scope
