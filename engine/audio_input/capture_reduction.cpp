/*
 * Folds interleaved frames into running extremes and a running sum of per-frame mean squares, and
 * adds a point whenever a bin is full. A part-filled bin waits in the members, so block sizes do
 * not move the points.
 */
#include "engine/audio_input/capture_reduction.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::engine::audio_input {

void CaptureReduction::feed(std::span<const float> samples, std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    for (std::size_t at = 0; at + width <= samples.size(); at += width) {
        float lo = samples[at];
        float hi = samples[at];
        double squares = 0.0;
        for (std::size_t i = at; i < at + width; ++i) {
            lo = std::min(lo, samples[i]);
            hi = std::max(hi, samples[i]);
            squares += static_cast<double>(samples[i]) * samples[i];
        }
        if (frames_ != std::numeric_limits<std::uint64_t>::max()) ++frames_;
        minimum_ = std::min(minimum_, lo);
        maximum_ = std::max(maximum_, hi);
        // Dividing by the width keeps the level independent of the channel count: a stereo frame
        // of 0.6 and 0.8 adds (0.36 + 0.64) / 2 = 0.5.
        sum_ += squares / static_cast<double>(width);
        if (++count_ == k_level_bin_frames) {
            points_.push_back(routing::CaptureSummary{
                .min = minimum_,
                .max = maximum_,
                .rms = static_cast<float>(std::sqrt(sum_ / static_cast<double>(k_level_bin_frames))),
                .clipped = minimum_ <= -1.0f || maximum_ >= 1.0f,
            });
            // With infinities here, the first frame of the next bin sets both extremes.
            minimum_ = std::numeric_limits<float>::infinity();
            maximum_ = -std::numeric_limits<float>::infinity();
            sum_ = 0.0;
            count_ = 0;
        }
    }
}

std::vector<routing::CaptureSummary> CaptureReduction::take_points() {
    std::vector<routing::CaptureSummary> fresh;
    fresh.reserve(32);
    return std::exchange(points_, std::move(fresh));
}

}  // namespace velmora::engine::audio_input
