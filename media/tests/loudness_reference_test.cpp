// The loudness meter against libebur128 on EBU Tech 3341-style signals: gated
// integrated loudness within 0.1 LU, true peak within +0.2 / -0.4 dB; and on EBU
// Tech 3342's loudness range signals: the range and the largest short-term
// loudness within 0.1 LU.
#include <cmath>
#include <numbers>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "model/delivery/loudness.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora::delivery {
namespace {

using routing::ChannelLayout;

// One stretch of a test signal: a sine at `dbfs` (per channel, none when absent)
// for `seconds`.
struct Stretch {
    // Multiplied by the rate and truncated to whole frames: 1.5 s at 44100 is 66150 frames.
    double seconds;
    std::vector<double> dbfs;  // per channel; below -200 is silence
    double hz = 1000.0;
    // In radians, applied afresh at the start of each stretch.
    double phase = 0.0;
};

// Returns interleaved samples, one value per channel for each frame, with the stretches end to
// end. The frame counter restarts with each stretch, so the sine starts again from its own phase
// instead of carrying on from the stretch before.
std::vector<float> render(std::uint32_t rate, std::size_t channels, const std::vector<Stretch>& stretches) {
    std::vector<float> out;
    for (const auto& s : stretches) {
        const auto frames = static_cast<std::size_t>(s.seconds * rate);
        for (std::size_t f = 0; f < frames; ++f) {
            const double v =
                std::sin(2.0 * std::numbers::pi * s.hz * static_cast<double>(f) / rate + s.phase);
            for (std::size_t c = 0; c < channels; ++c) {
                // The level sets the sine's peak, not its RMS: -20 dBFS gives an amplitude of 0.1.
                // Channels past the end of the list get zeros, so a short list is valid.
                const double level =
                    c < s.dbfs.size() && s.dbfs[c] > -200.0 ? std::pow(10.0, s.dbfs[c] / 20.0) : 0.0;
                out.push_back(static_cast<float>(level * v));
            }
        }
    }
    return out;
}

// One signal measured twice: "ours" by LoudnessMeter, "theirs" by libebur128. Loudness is in LUFS,
// true peak in dBTP.
struct Measured {
    double ours_lufs, theirs_lufs, ours_peak, theirs_peak;
};

// Feeds the same samples to both meters in one call each. The samples must be interleaved in the
// order of the layout's roles, since their count is divided by the number of roles to get frames.
Measured both(std::uint32_t rate, const ChannelLayout& layout, const std::vector<float>& samples) {
    const auto roles = layout.roles();
    const std::size_t channels = roles.size();
    LoudnessMeter meter(rate, layout);
    meter.observe(samples, samples.size() / channels);
    const auto reading = meter.reading();

    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    for (std::size_t c = 0; c < channels; ++c) {
        // Roles without a case of their own, mono among them if it has none, are measured as a
        // left channel, which has a weight of 1. The surrounds need their own values because
        // BS.1770 weights them higher, and the LFE is marked unused to keep it out of the
        // loudness.
        int channel = EBUR128_LEFT;
        switch (roles[c].kind) {
            case routing::ChannelRole::Right: channel = EBUR128_RIGHT; break;
            case routing::ChannelRole::Center: channel = EBUR128_CENTER; break;
            case routing::ChannelRole::Lfe: channel = EBUR128_UNUSED; break;
            case routing::ChannelRole::LeftSurround: channel = EBUR128_LEFT_SURROUND; break;
            case routing::ChannelRole::RightSurround: channel = EBUR128_RIGHT_SURROUND; break;
            default: break;
        }
        ebur128_set_channel(st, static_cast<unsigned>(c), channel);
    }
    ebur128_add_frames_float(st, samples.data(), samples.size() / channels);
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    // libebur128 gives a linear peak for each channel; the largest is kept and turned into
    // decibels on return, to match the meter's single figure.
    double peak = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return {reading.integrated_lufs, lufs, reading.true_peak_dbtp, 20.0 * std::log10(peak)};
}

TEST(LoudnessReference, IntegratedLoudnessAgreesWithLibebur128) {
    struct Case {
        const char* what;
        ChannelLayout layout;
        std::vector<Stretch> stretches;
        // NaN where the case is checked against libebur128 alone. A sine's mean square is 3.01 dB
        // below its peak and two equal channels add 3.01 dB, so stereo at -23 dBFS reads -23 LUFS,
        // while mono at -20 reads -23.01.
        double expected;
    };
    // The stepped cases depend on gating. In the five-step one the absolute gate at -70 LUFS drops
    // the -72 parts; the rest averages about -25.8, which puts the relative gate at -35.8, just
    // above the -36 parts, and leaves -23. Were the -72 parts kept, the gate would fall to about
    // -37.6 and let the -36 parts in.
    const std::vector<Case> cases = {
        {"1 kHz stereo at -23 dBFS", ChannelLayout::stereo(), {{20, {-23, -23}}}, -23.0},
        {"1 kHz stereo at -33 dBFS", ChannelLayout::stereo(), {{20, {-33, -33}}}, -33.0},
        {"-36/-23/-36",
         ChannelLayout::stereo(),
         {{10, {-36, -36}}, {60, {-23, -23}}, {10, {-36, -36}}},
         -23.0},
        {"-72/-36/-23/-36/-72",
         ChannelLayout::stereo(),
         {{10, {-72, -72}}, {10, {-36, -36}}, {20, {-23, -23}}, {10, {-36, -36}}, {10, {-72, -72}}},
         -23.0},
        {"5.1 with an LFE",
         ChannelLayout::surround51(),
         {{20, {-28, -28, -24, -20, -30, -30}}},
         std::nan("")},
        {"997 Hz on one channel", ChannelLayout::stereo(), {{10, {0, -300}, 997.0}}, -3.01},
        {"mono at -20 dBFS", ChannelLayout::mono(), {{10, {-20}}}, -23.01},
    };
    for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const auto& c : cases) {
            const auto m = both(rate, c.layout, render(rate, c.layout.roles().size(), c.stretches));
            EXPECT_NEAR(m.ours_lufs, m.theirs_lufs, 0.1) << c.what << " at " << rate;
            // A comparison with NaN fails at any tolerance, so these cases skip it.
            if (!std::isnan(c.expected)) {
                EXPECT_NEAR(m.ours_lufs, c.expected, 0.1) << c.what << " at " << rate;
            }
        }
    }
}

TEST(LoudnessReference, TruePeakAgreesWithLibebur128) {
    struct Case {
        double fraction;  // of the rate
        double phase;
        double dbfs;
    };
    // The phase decides how far the samples miss the crest. At a quarter of the rate with phase
    // pi/4 every sample lands at 0.707 of the peak, so a -6 dBFS sine shows samples of about -9
    // dBFS and the peak must come from interpolation; with phase 0 the samples hit the crest
    // itself.
    const Case cases[] = {{0.25, std::numbers::pi / 4, -6.0},    {0.25, 0.0, -6.0},
                          {1.0 / 6, std::numbers::pi / 6, -6.0}, {1.0 / 6, 0.3, -3.0},
                          {0.125, std::numbers::pi / 8, -6.0},   {0.125, 1.1, -1.0}};
    for (const std::uint32_t rate : {44100u, 48000u}) {
        for (const auto& c : cases) {
            // Scaling the frequency with the rate keeps the sample positions on the wave the same
            // at both rates.
            const auto samples = render(rate, 2, {{2.0, {c.dbfs, c.dbfs}, c.fraction * rate, c.phase}});
            const auto m = both(rate, ChannelLayout::stereo(), samples);
            // Positive when the meter reads higher than libebur128; the two limits below are not
            // symmetric.
            const double diff = m.ours_peak - m.theirs_peak;
            EXPECT_LE(diff, 0.2) << c.fraction << " " << c.phase << " at " << rate;
            EXPECT_GE(diff, -0.4) << c.fraction << " " << c.phase << " at " << rate;
        }
    }
}

// The loudness range and the largest short-term loudness, against libebur128 on the stepped
// signals of EBU Tech 3342 (cases 1 to 4, whose ranges are 10, 5, 20 and 15 LU) and on a short
// loud burst. libebur128 takes a short-term block for the range every second, the meter every
// 100 ms; on signals whose level holds still for seconds at a time the two ranges agree.
TEST(LoudnessReference, RangeAndShortTermMaximumAgreeWithLibebur128) {
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        double range;  // the range Tech 3342 gives; NaN where it gives none
    };
    // In the five-step case the mean is about -26.7 LUFS, so the range's relative gate, 20 LU
    // lower, drops the -50 parts and leaves -35 to -20, or 15 LU. The burst is shorter than the 3
    // s window: at best half the window is at -10 and half at -30, for a maximum near -13 LUFS.
    const std::vector<Case> cases = {
        {"-20 then -30", {{20, {-20, -20}}, {20, {-30, -30}}}, 10.0},
        {"-20 then -15", {{20, {-20, -20}}, {20, {-15, -15}}}, 5.0},
        {"-40 then -20", {{20, {-40, -40}}, {20, {-20, -20}}}, 20.0},
        {"-50, -35, -20, -35, -50",
         {{20, {-50, -50}}, {20, {-35, -35}}, {20, {-20, -20}}, {20, {-35, -35}}, {20, {-50, -50}}},
         15.0},
        {"a burst of 1.5 s at -10 between -30",
         {{10, {-30, -30}}, {1.5, {-10, -10}}, {10, {-30, -30}}},
         std::nan("")},
    };
    for (const std::uint32_t rate : {44100u, 48000u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << " at " << rate);
            const auto samples = render(rate, 2, c.stretches);
            const std::size_t frames = samples.size() / 2;
            LoudnessMeter meter(rate, ChannelLayout::stereo());
            meter.observe(samples, frames);
            const auto ours = meter.reading();

            ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_LRA | EBUR128_MODE_S);
            // The short-term loudness every 100 ms once three seconds are in.
            double short_term_max = -70.0;
            // libebur128 reports the short-term loudness of the moment, not its maximum, so the
            // signal goes in by steps of 100 ms and is read after each.
            const std::size_t hop = rate / 10;
            for (std::size_t f = 0; f < frames; f += hop) {
                const std::size_t n = std::min(hop, frames - f);
                // The offset is in samples, two for each stereo frame.
                ebur128_add_frames_float(st, samples.data() + 2 * f, n);
                double s = 0.0;
                // Until three seconds are in, the window is not yet full of signal. At 48000 the
                // first reading comes after the 30th step, at 144000 frames.
                if (f + n >= 3 * static_cast<std::size_t>(rate) &&
                    ebur128_loudness_shortterm(st, &s) == EBUR128_SUCCESS)
                    short_term_max = std::max(short_term_max, s);
            }
            double range = 0.0;
            ASSERT_EQ(ebur128_loudness_range(st, &range), EBUR128_SUCCESS);
            ebur128_destroy(&st);

            EXPECT_NEAR(ours.lra, range, 0.1);
            EXPECT_NEAR(ours.short_term_max_lufs, short_term_max, 0.1);
            if (!std::isnan(c.range)) {
                EXPECT_NEAR(ours.lra, c.range, 1.0);  // Tech 3342's tolerance
            }
        }
    }
}

}  // namespace
}  // namespace velmora::delivery
