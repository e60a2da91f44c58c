// The loudness meter: K-filter design, the true-peak estimator, gating, range and
// the texts of readings and misses.
#include "model/delivery/loudness.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "model/routing/channel_layout.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::delivery {
namespace {

using routing::ChannelLayout;

constexpr float kInf = std::numeric_limits<float>::infinity();

// `seconds` of interleaved audio, channel c given by `fill(c, frame)`.
template <class F>
std::vector<float> signal(std::uint32_t rate, std::size_t channels, double seconds, F fill) {
    // The fraction is cut off, so 2.5 seconds at 48000 make 120000 frames and, in stereo, 240000
    // samples.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = fill(c, f);
    return out;
}

// `phase` is in radians. The sum stays in double until the end, so late frames keep their
// accuracy.
float sine(double amplitude, double hz, std::uint32_t rate, std::size_t frame, double phase = 0.0) {
    return static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate + phase));
}

// `count` is in samples, not frames, so stereo callers double it. The fixed seed makes a failure
// repeatable.
std::vector<float> noise(std::size_t count, std::uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(count);
    for (float& s : out) s = dist(gen);
    return out;
}

// Feeds the samples to a fresh meter block by block. The step is a whole number of frames, so no
// block splits one: stereo blocks of 4096 frames take 8192 samples, and 240000 samples make 29
// full blocks and a last one of 1216 frames. `block_frames` must not be 0, or the loop would never
// advance.
LoudnessReading measure(std::uint32_t rate, const ChannelLayout& layout, const std::vector<float>& samples,
                        std::size_t block_frames = 4096) {
    LoudnessMeter meter(rate, layout);
    const std::size_t step = block_frames * meter.channels;
    for (std::size_t at = 0; at < samples.size(); at += step) {
        const std::size_t n = std::min(step, samples.size() - at);
        meter.observe(std::span<const float>(samples).subspan(at, n), n / meter.channels);
    }
    return meter.reading();
}

// The expected numbers are those BS.1770 gives for 48 kHz, so they are fixed points and not to be
// refreshed from the code's output. Derived values get a tolerance; the high-pass triple 1, -2, 1
// is compared exactly.
TEST(KFilter, DesignAt48kHzGivesTheStandardCoefficients) {
    const auto k = KFilter::design(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-13);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-13);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-13);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-13);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-13);
    EXPECT_EQ(k.high_pass.b0, 1.0);
    EXPECT_EQ(k.high_pass.b1, -2.0);
    EXPECT_EQ(k.high_pass.b2, 1.0);
    EXPECT_NEAR(k.high_pass.a1, -1.99004745483398, 1e-10);
    EXPECT_NEAR(k.high_pass.a2, 0.99007225036621, 1e-10);
}

// A sum of 1 per phase means a constant signal keeps its level at each of the interpolated
// positions. The taps run from the oldest sample to the newest, so the 1 at index 5 of phase 0
// picks the sample six behind the newest, index 11.
TEST(TruePeak, TapsAreNormalisedAndPhaseZeroPassesTheSampleSixBehind) {
    const auto& taps = TruePeak::taps();
    for (std::size_t p = 0; p < TruePeak::kPhases; ++p) {
        float sum = 0.0f;
        for (const float t : taps[p]) sum += t;
        EXPECT_NEAR(sum, 1.0f, 1e-6f) << p;
        EXPECT_NEAR(taps[p][0], 0.0f, 1e-15f);
    }
    EXPECT_EQ(taps[0][5], 1.0f);
    TruePeak tp;
    EXPECT_EQ(tp.position(), 0u);
    // After these six pushes the 0.25 is five behind the newest, at ring index 6. The seventh push
    // moves it to index 5, under the tap of 1, and the push answers the highest magnitude it sees,
    // 0.25.
    for (const float s : {0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) tp.push(s);
    // Phase 0 now reads the 0.25 six samples back; the ring is oldest first.
    EXPECT_EQ(tp.position(), 6u);
    EXPECT_EQ(tp.ring()[6], 0.25f);
    EXPECT_EQ(tp.push(0.0f), 0.25f);
}

// The four phases computed side by side equal the plain loop over a ring of
// twelve, summed from tap 0 in order, for every sample.
TEST(TruePeak, SideBySidePhasesEqualThePlainLoop) {
    const auto& taps = TruePeak::taps();
    auto input = noise(20000, 7, 1.5f);
    // The step is odd, so the two extremes take turns: 3e38 at 97, 291 and so on, -1e-30 at 0, 194
    // and so on. Next to a huge sample the rounding depends on the order of the additions, which
    // is what the comparison has to notice.
    for (std::size_t i = 0; i < input.size(); i += 97) input[i] = i % 2 ? 3e38f : -1e-30f;
    TruePeak fast;
    float ring[12] = {};
    std::size_t pos = 0;
    for (const float s : input) {
        ring[pos] = s;
        // After the step `pos` is the slot of the oldest sample, so tap 0 below meets the oldest
        // and tap 11 the one just written.
        pos = (pos + 1) % 12;
        float expected = std::abs(s);
        for (std::size_t p = 0; p < 4; ++p) {
            float y = 0.0f;
            for (std::size_t j = 0; j < 12; ++j) y += taps[p][j] * ring[(pos + j) % 12];
            if (std::abs(y) > expected) expected = std::abs(y);
        }
        const float got = fast.push(s);
        // Bits are compared because float addition is not associative: a faster version that adds
        // the taps in another order would differ in the last place. ASSERT stops at the first
        // mismatch, since a wrong sample can stay in the ring for eleven more.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected)) << s;
    }
}

TEST(LoudnessMeter, BlockSizesDoNotChangeTheReading) {
    const auto samples = noise(48000 * 10 * 2, 1);
    // The block size here is the sample count, twice the frames there are, so `measure` clips it
    // and makes a single call. The readings must be equal exactly, which needs filter state,
    // partial blocks and rings to carry over from call to call.
    const auto whole = measure(48000, ChannelLayout::stereo(), samples, samples.size());
    for (const std::size_t block : {1u, 64u, 4096u}) {
        EXPECT_EQ(measure(48000, ChannelLayout::stereo(), samples, block), whole) << block;
    }
    // Without these two checks, meters stuck at the -70 floor would agree as well.
    EXPECT_GT(whole.integrated_lufs, -20.0f);
    EXPECT_GT(whole.lra, 0.0f);
}

// A block is a tenth of a second: 4800 frames at 48000, 4410 at 44100. The weights follow the
// channel order of the layout, with the LFE fourth at 0 and the two surrounds at 1.41. The
// remaining checks fix the state before the first frame.
TEST(LoudnessMeter, CountsLayoutRolesWeightsAndBlockLength) {
    const LoudnessMeter m(48000, ChannelLayout::surround51());
    EXPECT_EQ(m.channels, 6u);
    EXPECT_EQ(m.weights, (std::vector<double>{1.0, 1.0, 1.0, 0.0, 1.41, 1.41}));
    EXPECT_EQ(m.block_len, 4800u);
    EXPECT_EQ(m.filters.size(), 6u);
    EXPECT_EQ(m.peaks.size(), 6u);
    EXPECT_EQ(m.sums, std::vector<double>(6, 0.0));
    EXPECT_TRUE(m.blocks.empty());
    EXPECT_EQ(m.peak, 0.0f);
    EXPECT_EQ(m.overs, 0u);
    EXPECT_EQ(LoudnessMeter(44100, ChannelLayout::mono()).block_len, 4410u);
}

// A tenth of these rates rounds down to 0 frames, and a block of no frames could never be filled
// properly, so the length has a floor of 1. Rate 0 is designed as 1 Hz, which keeps the filter
// from dividing by zero.
TEST(LoudnessMeter, RatesZeroAndOneUseOneFrameBlocksAndFiltersAtOneHertz) {
    for (const std::uint32_t rate : {0u, 1u}) {
        LoudnessMeter m(rate, ChannelLayout::stereo());
        EXPECT_EQ(m.block_len, 1u);
        const auto at_one = KFilter::design(1);
        EXPECT_EQ(m.filters[0].shelf.b0, at_one.shelf.b0);
        EXPECT_EQ(m.filters[1].high_pass.a2, at_one.high_pass.a2);
        const std::vector<float> frames = {0.5f, -0.5f, 0.25f, 0.0f, 1.0f, 1.0f};
        m.observe(frames, 3);
        EXPECT_EQ(m.blocks.size(), 3u);
        const auto r = m.reading();
        EXPECT_EQ(r.true_peak_dbtp, 0.0f);
        // The last frame is at full scale on both channels, and a sample of exactly 1.0 already
        // counts as an over. Interpolated peaks may add more, hence the lower bound.
        EXPECT_GE(r.overs, 2u);
    }
}

// Rate 10 gives blocks of one frame, so the number of blocks is the number of frames read. Seven
// stereo samples hold three frames and a half; of the 100 frames asked for, three are taken, and
// the lone 0.9 never reaches the peak. The second call shows the other limit: a frame count
// smaller than the slice is respected.
TEST(LoudnessMeter, StopsAtTheFirstFrameTheSliceDoesNotHold) {
    LoudnessMeter m(10, ChannelLayout::stereo());
    const std::vector<float> three_and_a_half = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.9f};
    m.observe(three_and_a_half, 100);
    EXPECT_EQ(m.blocks.size(), 3u);
    EXPECT_EQ(m.counter, 0u);
    EXPECT_FLOAT_EQ(m.peak, 0.3f);
    m.observe(three_and_a_half, 1);
    EXPECT_EQ(m.blocks.size(), 4u);
}

// Integrated loudness needs 400 ms windows of four blocks, short-term loudness and range need 3 s
// windows of thirty. A render of 0.35 s fills at most three blocks and so reads -70, while 2.5 s
// fills 25, enough for the first kind but not for the second.
TEST(LoudnessMeter, SilenceAndShortRenders) {
    struct Case {
        const char* what;
        double seconds;
        bool integrated;  // an integrated loudness above -70
    };
    const Case cases[] = {
        {"silence", 5.0, false}, {"under 400 ms", 0.35, false}, {"between 400 ms and 3 s", 2.5, true}};
    for (const auto& c : cases) {
        // The silent case is recognised by its text, so rewording "silence" in the table would
        // turn it into a sine.
        const bool silent = std::string_view(c.what) == "silence";
        const auto samples = signal(48000, 2, c.seconds, [&](std::size_t, std::size_t f) {
            return silent ? 0.0f : sine(0.5, 1000.0, 48000, f);
        });
        const auto r = measure(48000, ChannelLayout::stereo(), samples);
        EXPECT_EQ(r.integrated_lufs > -70.0f, c.integrated) << c.what;
        if (!c.integrated) {
            EXPECT_EQ(r.integrated_lufs, -70.0f) << c.what;
        }
        EXPECT_EQ(r.short_term_max_lufs, -70.0f) << c.what;
        EXPECT_EQ(r.lra, 0.0f) << c.what;
        if (silent) {
            EXPECT_EQ(r.true_peak_dbtp, -kInf);
            EXPECT_EQ(r.overs, 0u);
            EXPECT_EQ(r.label(), "-70.0 LUFS · -inf dBTP");
        } else {
            // The peak needs no full window: amplitude 0.5 is 20 * log10(0.5) = -6.02 dB even in
            // the shortest render.
            EXPECT_NEAR(r.true_peak_dbtp, -6.02f, 0.05f) << c.what;
        }
    }
}

// A full-scale sine has a mean power of 0.5, or -3.01 dB, and near 1 kHz the filter's gain cancels
// the fixed -0.691 offset. Channel powers are added, so the same sine on both stereo channels
// doubles the power and reads 0.0. Five seconds leave room for 3 s windows, and a steady level has
// no range.
TEST(LoudnessMeter, FullScale997HzSine) {
    struct Case {
        ChannelLayout layout;
        std::size_t on;  // channel the sine is on; all channels when 99
        float lufs;
    };
    const Case cases[] = {{ChannelLayout::stereo(), 0, -3.01f},
                          {ChannelLayout::stereo(), 1, -3.01f},
                          {ChannelLayout::surround51(), 2, -3.01f},
                          {ChannelLayout::stereo(), 99, 0.0f},
                          {ChannelLayout::mono(), 0, -3.01f}};
    for (const auto& c : cases) {
        const auto channels = c.layout.roles().size();
        const auto samples = signal(48000, channels, 5.0, [&](std::size_t ch, std::size_t f) {
            return c.on == 99 || ch == c.on ? sine(1.0, 997.0, 48000, f) : 0.0f;
        });
        const auto r = measure(48000, c.layout, samples);
        EXPECT_NEAR(r.integrated_lufs, c.lufs, 0.05f) << c.layout.identifier() << " " << c.on;
        EXPECT_NEAR(r.short_term_max_lufs, c.lufs, 0.05f);
        EXPECT_NEAR(r.lra, 0.0f, 0.05f);
    }
}

TEST(LoudnessMeter, LfeContentCountsForPeaksOnly) {
    const auto lfe_only = signal(48000, 6, 4.0, [](std::size_t c, std::size_t f) {
        return c == 3 ? sine(1.05, 60.0, 48000, f, 0.5) : 0.0f;
    });
    const auto r = measure(48000, ChannelLayout::surround51(), lfe_only);
    EXPECT_EQ(r.integrated_lufs, -70.0f);
    EXPECT_EQ(r.short_term_max_lufs, -70.0f);
    // 20 * log10(1.05) is 0.42, so the LFE reaches the peak meter at full level though its
    // loudness weight is 0.
    EXPECT_NEAR(r.true_peak_dbtp, 0.42f, 0.01f);
    EXPECT_GT(r.overs, 0u);

    // Beside front content the LFE changes nothing but the peak.
    auto front = signal(48000, 6, 4.0, [](std::size_t c, std::size_t f) {
        return c == 0 ? sine(0.25, 1000.0, 48000, f) : 0.0f;
    });
    auto both = front;
    // Index 3 in steps of 6 is the LFE slot of every frame. Its power is multiplied by 0, so the
    // loudness values below are equal exactly, not just nearly.
    for (std::size_t i = 3; i < both.size(); i += 6) both[i] = lfe_only[i];
    const auto a = measure(48000, ChannelLayout::surround51(), front);
    const auto b = measure(48000, ChannelLayout::surround51(), both);
    EXPECT_EQ(a.integrated_lufs, b.integrated_lufs);
    EXPECT_EQ(a.short_term_max_lufs, b.short_term_max_lufs);
    EXPECT_LT(a.true_peak_dbtp, b.true_peak_dbtp);
}

// Bad samples must be replaced before filtering, because a NaN in a recursive filter would stay in
// its state and spoil what follows. The step of 1001 is odd, so both channels are hit, and its
// remainder by 3 is 2, so NaN and both infinities get used.
TEST(LoudnessMeter, NonFiniteSamplesCountAsSilence) {
    auto clean = noise(48000 * 2, 3);
    auto dirty = clean;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
    for (std::size_t i = 0; i < dirty.size(); i += 1001) {
        clean[i] = 0.0f;
        dirty[i] = bad[i % 3];
    }
    EXPECT_EQ(measure(48000, ChannelLayout::stereo(), dirty), measure(48000, ChannelLayout::stereo(), clean));
}

TEST(LoudnessMeter, OversCountSamplesAndInterSamplePeaks) {
    LoudnessMeter one(48000, ChannelLayout::stereo());
    const std::vector<float> click = {0.0f, 1.0f};
    one.observe(click, 1);
    EXPECT_GE(one.reading().overs, 1u);
    EXPECT_EQ(one.reading().true_peak_dbtp, 0.0f);

    // A quarter-rate sine 45 degrees off its samples: every sample is below 1, the
    // wave between them is not.
    const auto between = signal(48000, 1, 0.1, [](std::size_t, std::size_t f) {
        // Four samples per cycle at 45 degrees each have magnitude 1.2 * 0.707 = 0.85, while the
        // wave itself reaches 1.2.
        return sine(1.2, 12000.0, 48000, f, std::numbers::pi / 4);
    });
    float highest = 0.0f;
    for (const float s : between) highest = std::max(highest, std::abs(s));
    ASSERT_LT(highest, 1.0f);
    const auto r = measure(48000, ChannelLayout::mono(), between);
    EXPECT_GT(r.overs, 0u);
    EXPECT_GT(r.true_peak_dbtp, 0.0f);

    LoudnessMeter full(48000, ChannelLayout::mono());
    full.overs = std::numeric_limits<std::uint32_t>::max();
    // The same two samples are two mono frames here. The second is an over, and a count already at
    // its maximum has to stay there instead of wrapping to 0.
    full.observe(click, 2);
    EXPECT_EQ(full.overs, std::numeric_limits<std::uint32_t>::max());
}

TEST(LoudnessMeter, RangeTakesTheTenthAndNinetyFifthPercentiles) {
    // Two levels apart, long enough that the 29 windows across the step fall
    // between the percentiles.
    const auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    LoudnessMeter m(48000, ChannelLayout::stereo());
    // 2000 blocks give 1971 windows of thirty: 971 quiet, 29 mixed and 971 loud. The 10th
    // percentile lies among the quiet and the 95th among the loud, so the range is the full 10 LU.
    m.blocks.assign(1000, power(-30.0));
    m.blocks.insert(m.blocks.end(), 1000, power(-20.0));
    const auto r = m.reading();
    EXPECT_NEAR(r.lra, 10.0f, 1e-4f);
    EXPECT_NEAR(r.short_term_max_lufs, -20.0f, 1e-4f);
    // Both halves pass the relative gate: the mean of their powers.
    EXPECT_NEAR(r.integrated_lufs, -20.0f + 10.0f * std::log10(0.55f), 1e-3f);

    // 20 LU apart: the relative gate (10 under the mean) drops the quiet half, the
    // range's gate (20 under) keeps it.
    LoudnessMeter wide(48000, ChannelLayout::stereo());
    wide.blocks.assign(1000, power(-40.0));
    wide.blocks.insert(wide.blocks.end(), 1000, power(-20.0));
    // The mean is about -23, which puts the gates near -33 and -43, with -40 between them. The few
    // 400 ms windows across the step still pass the first gate, hence the wider tolerance.
    EXPECT_NEAR(wide.reading().integrated_lufs, -20.0f, 0.05f);
    EXPECT_NEAR(wide.reading().lra, 20.0f, 1e-3f);
    const double loud = power(-20.0);

    // A constant level has no range; reading twice answers the same.
    LoudnessMeter flat(48000, ChannelLayout::stereo());
    flat.blocks.assign(100, loud);
    EXPECT_EQ(flat.reading().lra, 0.0f);
    EXPECT_EQ(flat.reading(), flat.reading());

    // Windows of zero power read -70 and pass no gate.
    LoudnessMeter gaps(48000, ChannelLayout::stereo());
    // Forty blocks are enough for both window lengths, so the -70 comes from the gates and not
    // from a lack of windows.
    gaps.blocks.assign(40, 0.0);
    EXPECT_EQ(gaps.reading(), (LoudnessReading{-70.0f, -70.0f, 0.0f, -kInf, 0}));
}

TEST(LoudnessReading, LabelAndMisses) {
    EXPECT_EQ((LoudnessReading{-23.04f, -20.0f, 5.0f, 0.46f, 0}).label(), "-23.0 LUFS · +0.5 dBTP");
    // -1.25 is exact in binary, and the tie goes to the even digit, -1.2. The peak shows its plus
    // sign, as in the line above.
    EXPECT_EQ((LoudnessReading{-9.96f, -8.0f, 5.0f, -1.25f, 0}).label(), "-10.0 LUFS · -1.2 dBTP");

    const auto ebu = LoudnessSpec::presets()[0];
    // Misses are listed in a fixed order: peak, loudness, range. Presets are picked by position,
    // so reordering them breaks these checks.
    EXPECT_EQ(ebu.misses(LoudnessReading{-20.0f, -18.0f, 22.0f, -0.5f, 0}),
              (std::vector<std::string>{"true peak is -0.5 dBTP, over EBU R128 by 0.5",
                                        "-20.0 LUFS is +3.0 LU off EBU R128",
                                        "the range is 22.0 LU, over EBU R128's 20"}));
    // Limits are inclusive: half a unit either side of -23 passes, as do a range of 20 and a peak
    // of -1 exactly.
    for (const float lufs : {-22.5f, -23.5f, -23.0f})
        EXPECT_TRUE(ebu.misses(LoudnessReading{lufs, -20.0f, 20.0f, -1.0f, 0}).empty()) << lufs;
    EXPECT_EQ(ebu.misses(LoudnessReading{-26.0f, -20.0f, 3.0f, -kInf, 0}),
              std::vector<std::string>{"-26.0 LUFS is -3.0 LU off EBU R128"});
    // Without a maximum range any range passes.
    const auto atsc = LoudnessSpec::presets()[1];
    EXPECT_TRUE(atsc.misses(LoudnessReading{-24.0f, -20.0f, 40.0f, -3.0f, 0}).empty());
}

}  // namespace
}  // namespace velmora::delivery
