/*
 * Measures loudness and true peak of interleaved audio as it streams past, then turns the running
 * totals into a reading and judges that against a spec. Samples pass through a TruePeak and a
 * KFilter per channel, and their weighted power is closed into blocks of about a tenth of a
 * second. A reading slides windows over those blocks, gates them and derives its figures without
 * changing the meter. Averages are taken on linear power, not on decibel values. The tap tables
 * are built once and shared.
 */
#include "model/delivery/loudness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "model/routing/channel_layout.hpp"

namespace velmora::delivery {

namespace {

using Lanes = float __attribute__((vector_size(16)));

// The taps with the four phases side by side: lane p of entry j is phase p's tap j.
struct LaneTaps {
    std::array<Lanes, TruePeak::kTaps> at{};
};

// Each phase is a sinc centred on tap 5 plus its offset, shaped by a Blackman window. Phase 0
// falls on whole taps, so it practically returns the stored sample at tap 5; the others estimate
// the signal a quarter, half and three quarters of the way to the next, newer sample.
TruePeak::Taps design_taps() {
    TruePeak::Taps taps{};
    const double pi = std::numbers::pi;
    const double offsets[TruePeak::kPhases] = {0.0, 0.25, 0.5, 0.75};
    for (std::size_t p = 0; p < TruePeak::kPhases; ++p) {
        double sum = 0.0;
        for (std::size_t i = 0; i < TruePeak::kTaps; ++i) {
            const double x = static_cast<double>(i) - 5.0 - offsets[p];
            const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = 0.42 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / 11.0) +
                             0.08 * std::cos(4.0 * pi * static_cast<double>(i) / 11.0);
            const double tap = sinc * w;
            taps[p][i] = static_cast<float>(tap);
            sum += tap;
        }
        // Scaling a phase's taps to a sum of 1 makes a constant signal come out at its own level,
        // so interpolation adds no gain there.
        if (std::abs(sum) > 1e-9) {
            const auto divisor = static_cast<float>(sum);
            for (float& tap : taps[p]) tap /= divisor;
        }
    }
    return taps;
}

const LaneTaps& lane_taps() {
    static const LaneTaps lanes = [] {
        LaneTaps out;
        const auto& taps = TruePeak::taps();
        // Putting tap j of all phases in one vector lets push multiply one stored sample into four
        // sums at once. The entries are written out by hand, so this holds only for four phases.
        for (std::size_t j = 0; j < TruePeak::kTaps; ++j)
            out.at[j] = Lanes{taps[0][j], taps[1][j], taps[2][j], taps[3][j]};
        return out;
    }();
    return lanes;
}

double weight_of(const routing::ChannelRole& role) {
    switch (role.kind) {
        case routing::ChannelRole::Lfe: return 0.0;
        case routing::ChannelRole::LeftSurround:
        case routing::ChannelRole::RightSurround:
        case routing::ChannelRole::LeftRearSurround:
        case routing::ChannelRole::RightRearSurround: return 1.41;
        default: return 1.0;
    }
}

// -0.691 + 10 log10(mean), as a 32-bit float; -70 when the mean is 0 or less.
float loudness_of(double mean) {
    // The logarithm of zero is not finite, so silence gets a floor instead. A mean of 1.0 gives
    // -0.691, and 0.1 gives -10.691.
    if (mean <= 0.0) return -70.0f;
    return static_cast<float>(-0.691 + 10.0 * std::log10(mean));
}

// Undoes loudness_of above its floor: -0.691 gives 1.0. A floored -70 would come back as a tiny
// positive power, not as 0.
double power_of(float loudness) { return std::pow(10.0, (static_cast<double>(loudness) + 0.691) / 10.0); }

// Every run of `width` consecutive blocks, as a loudness; none when there are fewer blocks.
std::vector<float> windows(const std::vector<double>& blocks, std::size_t width) {
    std::vector<float> out;
    if (blocks.size() < width) return out;
    out.reserve(blocks.size() - width + 1);
    // The windows overlap, moving on by one block: 10 blocks at width 4 give 7 values.
    for (std::size_t start = 0; start + width <= blocks.size(); ++start) {
        double sum = 0.0;
        for (std::size_t k = start; k < start + width; ++k) sum += blocks[k];
        out.push_back(loudness_of(sum / static_cast<double>(width)));
    }
    return out;
}

// The list must not be empty, because the sum is divided by its size; callers test for that first.
double mean_power(const std::vector<float>& loudnesses) {
    double sum = 0.0;
    for (const float l : loudnesses) sum += power_of(l);
    return sum / static_cast<double>(loudnesses.size());
}

// The loudnesses above -70, then those above the relative gate `below` LU under
// their mean power.
std::vector<float> gated(const std::vector<float>& loudnesses, float below) {
    std::vector<float> passing;
    for (const float l : loudnesses)
        if (l > -70.0f) passing.push_back(l);
    if (passing.empty()) return passing;
    const double m = mean_power(passing);
    // For -20 and -40 the mean power is about -22.97, so a gate 10 below it sits at -32.97 and
    // drops the -40, while a gate 20 below keeps both.
    const float gate = m <= 0.0 ? -70.0f - below : static_cast<float>(10.0 * std::log10(m) - 0.691) - below;
    std::vector<float> survivors;
    for (const float l : passing)
        if (l > gate) survivors.push_back(l);
    return survivors;
}

// x must not be negative, since it is cast to an unsigned index; the cap keeps the result inside
// the list.
std::size_t rounded_index(double x, std::size_t cap) {
    const auto index = static_cast<std::size_t>(std::round(x));
    return std::min(index, cap);
}

}  // namespace

KFilter KFilter::design(std::uint32_t rate) {
    // Rates 0 and 1 are replaced by 1.0 so that the divisions below stay finite.
    const double fs = rate < 2 ? 1.0 : static_cast<double>(rate);
    KFilter k;
    {
        const double K = std::tan(5284.078578647628 / fs);
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double Q = 0.7071752369554196;
        // Every shelf coefficient is divided by a0, leaving an implied leading 1 in the recursion.
        // The result passes very low frequencies at gain 1 and rises to Vh, about +4 dB, at the
        // top.
        const double a0 = 1.0 + K / Q + K * K;
        k.shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        k.shelf.b1 = 2.0 * (K * K - Vh) / a0;
        k.shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        k.shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        k.shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan(119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // These three sum to 0, which removes a constant offset. Unlike the shelf's, they are not
        // divided by a0.
        k.high_pass.b0 = 1.0;
        k.high_pass.b1 = -2.0;
        k.high_pass.b2 = 1.0;
        k.high_pass.a1 = 2.0 * (K * K - 1.0) / a0;
        k.high_pass.a2 = (1.0 - K / Q + K * K) / a0;
    }
    return k;
}

// Builds the shared tables now, so the first push does not have to.
TruePeak::TruePeak() { lane_taps(); }

const TruePeak::Taps& TruePeak::taps() {
    static const Taps designed = design_taps();
    return designed;
}

std::array<float, TruePeak::kTaps> TruePeak::ring() const {
    std::array<float, kTaps> out{};
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(position_), kTaps, out.begin());
    return out;
}

float TruePeak::push(float s) {
    ring_[position_] = s;
    // Writing each sample twice, kTaps apart, keeps the last kTaps samples contiguous from any
    // position, so the sum below needs no wrap. Once the position has moved on, it points at the
    // oldest sample.
    ring_[position_ + kTaps] = s;
    position_ = position_ + 1 == kTaps ? 0 : position_ + 1;

    // Each lane is one phase, summed from tap 0 in order, exactly as a plain loop would.
    const auto& lanes = lane_taps().at;
    const float* r = ring_.data() + position_;
    Lanes y = lanes[0] * r[0];
#pragma GCC unroll 12
    for (std::size_t j = 1; j < kTaps; ++j) y = y + lanes[j] * r[j];

    // Starting from the sample itself means the result is never below its magnitude, even though
    // the interpolated values lag it by several samples.
    float candidate = std::abs(s);
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kPhases; ++p) {
        const float m = std::abs(y[p]);
        if (m > candidate) candidate = m;
    }
    return candidate;
}

LoudnessMeter::LoudnessMeter(std::uint32_t sample_rate, const routing::ChannelLayout& layout)
    : rate(sample_rate), block_len(std::max<std::uint32_t>(sample_rate / 10, 1)) {
    const auto roles = layout.roles();
    // At least one channel is assumed, because observe divides by this count. With an empty layout
    // the weights stay empty, so peaks are still measured but blocks carry no power.
    channels = std::max<std::size_t>(roles.size(), 1);
    weights.reserve(roles.size());
    for (const auto& role : roles) weights.push_back(weight_of(role));
    filters.assign(channels, KFilter::design(sample_rate));
    peaks.assign(channels, TruePeak{});
    sums.assign(channels, 0.0);
}

// Flattened, so the true-peak sums of neighbouring samples and channels overlap.
[[gnu::flatten]] void LoudnessMeter::observe(std::span<const float> samples, std::size_t frames) {
    const std::size_t whole = samples.size() / channels;
    // A trailing partial frame is ignored, and asking for more frames than the buffer holds is
    // harmless.
    const std::size_t n = std::min(frames, whole);
    const std::size_t weighted = std::min(weights.size(), sums.size());
    const float* frame = samples.data();
    for (std::size_t f = 0; f < n; ++f, frame += channels) {
        for (std::size_t c = 0; c < channels; ++c) {
            // The filter feeds its output back, so a single NaN or infinity let through would
            // spoil every later value.
            const float s = std::isfinite(frame[c]) ? frame[c] : 0.0f;
            const float candidate = peaks[c].push(s);
            if (candidate > peak) peak = candidate;
            // Counts per channel sample, not per frame, and stops at the maximum instead of
            // wrapping to 0.
            if (candidate >= 1.0f && overs != std::numeric_limits<std::uint32_t>::max()) ++overs;
            const double y = filters[c].process(static_cast<double>(s));
            sums[c] += y * y;
        }
        // The counter lives across calls, so blocks do not depend on buffer sizes: at 48000 Hz one
        // closes every 4800 frames. An unfinished last block never reaches a reading.
        if (++counter == block_len) {
            double power = 0.0;
            for (std::size_t c = 0; c < weighted; ++c) power += weights[c] * sums[c] / counter;
            blocks.push_back(power);
            std::fill(sums.begin(), sums.end(), 0.0);
            counter = 0;
        }
    }
}

bool LoudnessMeter::accept(std::span<const float> samples, std::size_t frames) {
    observe(samples, frames);
    return true;
}

LoudnessReading LoudnessMeter::reading() const {
    LoudnessReading r;
    const auto momentary = windows(blocks, 4);
    const auto short_term = windows(blocks, 30);

    // Needs four blocks, about 0.4 s of audio; anything shorter, or wholly silent, reads -70.
    const auto survivors = gated(momentary, 10.0f);
    r.integrated_lufs = survivors.empty() ? -70.0f : loudness_of(mean_power(survivors));

    r.short_term_max_lufs = -70.0f;
    for (const float l : short_term)
        if (std::isfinite(l) && l > r.short_term_max_lufs) r.short_term_max_lufs = l;

    auto ranged = gated(short_term, 20.0f);
    r.lra = 0.0f;
    if (!ranged.empty()) {
        std::sort(ranged.begin(), ranged.end());
        const std::size_t last = ranged.size() - 1;
        // The range runs from the 10th to the 95th percentile, which keeps brief extremes out.
        // With 21 values, last is 20 and indexes 19 and 2 are compared; a single value gives 0.
        const std::size_t hi = rounded_index(static_cast<double>(last) * 0.95, last);
        const std::size_t lo = rounded_index(static_cast<double>(last) * 0.1, last);
        r.lra = std::max(ranged[hi] - ranged[lo], 0.0f);
    }

    // Full scale, 1.0, reads 0 dBTP and 0.5 about -6.0; a peak of 0 reads minus infinity.
    r.true_peak_dbtp = peak == 0.0f ? -std::numeric_limits<float>::infinity() : 20.0f * std::log10(peak);
    r.overs = overs;
    return r;
}

std::string LoudnessReading::label() const {
    return fmt::format("{:.1f} LUFS · {:+.1f} dBTP", integrated_lufs, true_peak_dbtp);
}

std::vector<LoudnessSpec> LoudnessSpec::presets() {
    return {
        LoudnessSpec{"EBU R128", -23.0f, -1.0f, 20.0f},
        LoudnessSpec{"ATSC A/85", -24.0f, -2.0f, std::nullopt},
        LoudnessSpec{"-14 streaming", -14.0f, -1.0f, std::nullopt},
    };
}

// An empty list means the reading meets the spec. A peak or range exactly at its limit passes.
std::vector<std::string> LoudnessSpec::misses(const LoudnessReading& reading) const {
    std::vector<std::string> out;
    if (reading.true_peak_dbtp > true_peak_ceiling_dbtp) {
        out.push_back(fmt::format("true peak is {:+.1f} dBTP, over {} by {:.1f}", reading.true_peak_dbtp,
                                  name, reading.true_peak_dbtp - true_peak_ceiling_dbtp));
    }
    const float off = reading.integrated_lufs - target_lufs;
    // Being too quiet counts as well as too loud: against -23, both -22.4 and -23.6 are misses.
    if (std::abs(off) > 0.5f)
        out.push_back(fmt::format("{:.1f} LUFS is {:+.1f} LU off {}", reading.integrated_lufs, off, name));
    if (max_lra && reading.lra > *max_lra)
        out.push_back(fmt::format("the range is {:.1f} LU, over {}'s {:.0f}", reading.lra, name, *max_lra));
    return out;
}

}  // namespace velmora::delivery
