/*
 * Computes waveform tiles from the sample position alone, so a key gives the same tile in any
 * order of calls, and stores them in a controller without running a renderer.
 */
#include "app/ui/testing/generated_tiles.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "app/ui/waveform/waveform_controller.hpp"

namespace velmora::waveform::testing {

float burst_level(std::uint64_t at) {
    const double beat = static_cast<double>(at % 24000) / 24000.0;
    const double swell = 0.75 + 0.25 * std::sin(static_cast<double>(at) / 90000.0);
    // At sample 0 the swell is 0.75 and the decay is 1, which gives 0.92 * 0.75 + 0.04 = 0.73.
    return static_cast<float>(0.92 * swell * std::exp(-4.0 * beat) + 0.04);
}

SharedTile burst_tile(const TileKey& key) {
    // A level value of 3 makes each bin cover 8 samples.
    const std::uint64_t step = std::uint64_t{1} << key.lod.value;
    std::vector<WaveformBin> bins;
    bins.reserve(WaveformTile::kBins);
    for (std::uint64_t b = 0; b < WaveformTile::kBins; ++b) {
        const float v = burst_level(key.start + b * step);
        bins.push_back(WaveformBin::of(-v, v * 0.9f, v * 0.45f));
    }
    return WaveformTile::create(key.lod, key.start, std::move(bins));
}

std::size_t cache_wanted_tiles(WaveformController& controller) {
    // The missing keys are collected first, so the wanted list isn't being walked while insertions
    // change the controller.
    std::vector<TileKey> missing;
    for (const TileKey& key : controller.wanted)
        if (!controller.has_tile(key)) missing.push_back(key);
    for (const TileKey& key : missing) controller.insert_tile(key, burst_tile(key));
    return missing.size();
}

}  // namespace velmora::waveform::testing
