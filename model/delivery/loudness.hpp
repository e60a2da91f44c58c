// The loudness meter of rendered audio: K-weighted, gated integrated loudness,
// short-term maximum, loudness range and 4x oversampled true peak, as ITU-R
// BS.1770 and EBU R128 describe them.
//
// LoudnessMeter(rate, layout)   one channel per role of the layout (at least one);
//                               blocks of rate / 10 frames (at least 1); rates below
//                               2 design their filters at 1 Hz.
// observe(samples, frames)      runs whole frames through the meter and stops at the
//                               first frame the slice does not hold in full; samples
//                               that are not finite count as 0. Allocates only when a
//                               finished 100 ms block does not fit in `blocks`.
// accept(samples, frames)       observe, then true.
// reading()                     everything observed so far; changes nothing. Silence
//                               reads -70 LUFS and a true peak of minus infinity.
//
// Filters run in double precision; the true-peak dot products in 32-bit float,
// each phase summed from its first tap in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/delivery/loudness_spec.hpp"
#include "model/delivery/render.hpp"

namespace velmora::routing {
class ChannelLayout;
}

namespace velmora::delivery {

// One direct-form-I second-order section; the state starts at 0.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The K-weighting of one channel, designed for a rate: a high shelf, then a high pass.
struct KFilter {
    Biquad shelf;
    Biquad high_pass;

    static KFilter design(std::uint32_t rate);
    double process(double x) { return high_pass.process(shelf.process(x)); }
};

// The true-peak estimator of one channel: four phases (offsets 0, 0.25, 0.5 and
// 0.75 samples) of twelve taps over the last twelve samples.
class TruePeak {
public:
    static constexpr std::size_t kTaps = 12;
    static constexpr std::size_t kPhases = 4;
    using Taps = std::array<std::array<float, kTaps>, kPhases>;

    TruePeak();

    // Writes a finite sample into the ring and answers the largest of |s| and the
    // four phases' magnitudes (a NaN phase is passed over).
    float push(float s);

    // The windowed-sinc taps, each phase normalised to unit sum.
    static const Taps& taps();
    // The ring from its oldest to its newest sample.
    std::array<float, kTaps> ring() const;
    std::size_t position() const { return position_; }

private:
    // Stored twice, so the twelve samples from the oldest are always contiguous.
    std::array<float, 2 * kTaps> ring_{};
    std::size_t position_ = 0;
};

class LoudnessMeter final : public RenderSink {
public:
    LoudnessMeter(std::uint32_t rate, const routing::ChannelLayout& layout);

    void observe(std::span<const float> samples, std::size_t frames);
    bool accept(std::span<const float> samples, std::size_t frames) override;
    LoudnessReading reading() const;

    std::uint32_t rate = 0;
    std::size_t channels = 1;
    std::vector<double> weights;  // per role: 0 for the LFE, 1.41 for surrounds, else 1
    std::vector<KFilter> filters;
    std::vector<TruePeak> peaks;
    std::vector<double> sums;  // squared filtered samples of the block in progress
    std::uint32_t counter = 0;
    std::uint32_t block_len = 1;
    std::vector<double> blocks;  // finished block powers, in time order
    float peak = 0.0f;           // largest true-peak candidate, linear
    std::uint32_t overs = 0;     // candidates at 1.0 or more
};

}  // namespace velmora::delivery
