// Helpers shared by the mixing kernel's tests: positions by code, checked matrices, and the ramp
// recurrence written out sample by sample.
#pragma once

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/mix_kernel.hpp"

namespace kestrel::mix_test {

ChannelPosition code(int c);

ChannelMixMatrix matrix(std::vector<ChannelMixMatrix::Row> rows);

LaneMixMatrix lanes(std::vector<std::vector<float>> rows);

// The documented accumulation: emit, then add the step; the next segment starts at its own start;
// after the last segment, or at a segment of length 0, the value holds for good.
std::vector<float> reference_ramp(const std::vector<RampSegment>& segments, std::size_t samples);

// A random ramp (start, step), weighted towards the cases a guessed ramp must get right: starts on
// and next to a binade's edges, steps that are whole, half or fractional multiples of the start's
// spacing (ties among them), powers of two, and steps small or large against the start.
std::pair<float, float> random_ramp(std::mt19937& rng);

}  // namespace kestrel::mix_test
