// The level meter of a recording take: each 256 frames become one level point (extremes, root
// mean square of the frames' mean squares, clipped), carried over between passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "model/routing/audio_input.hpp"

namespace velmora::engine::audio_input {

inline constexpr std::size_t k_level_bin_frames = 256;

class CaptureReduction {
public:
    CaptureReduction() { points_.reserve(32); }

    // Frames of `width` interleaved samples (at least 1); a partial frame at the end is ignored.
    void feed(std::span<const float> samples, std::size_t width);
    // The points made since the last call; the next list starts with room for 32.
    std::vector<routing::CaptureSummary> take_points();

    std::uint64_t frames() const noexcept { return frames_; }

private:
    std::vector<routing::CaptureSummary> points_;
    std::uint64_t frames_ = 0;
    double sum_ = 0.0;
    std::size_t count_ = 0;
    float minimum_ = std::numeric_limits<float>::infinity();
    float maximum_ = -std::numeric_limits<float>::infinity();
};

}  // namespace velmora::engine::audio_input
