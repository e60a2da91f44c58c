/*
 * Picks a detail level for a zoom and builds fixed-size tiles, whose factory refuses a wrong bin
 * count.
 */
#include "model/waveform/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/numbers.hpp"

namespace velmora::waveform {

WaveformLod WaveformLod::for_view(std::uint64_t span, float width) noexcept {
    if (span == 0 || !std::isfinite(width) || width <= 1.0f) return {};
    // The floor of 1.0 keeps the logarithm from going negative when zoomed in; 48000 samples over
    // 800 pixels give 60, whose log2 floors to 5.
    const double per_pixel = std::max(static_cast<double>(span) / static_cast<double>(width), 1.0);
    return {num::saturating_cast<std::uint8_t>(std::floor(std::log2(per_pixel)))};
}

std::shared_ptr<const WaveformTile> WaveformTile::create(WaveformLod level, std::uint64_t start,
                                                         std::vector<WaveformBin> bins) {
    if (bins.size() != kBins) return nullptr;
    return std::shared_ptr<const WaveformTile>(new WaveformTile(level, start, std::move(bins)));
}

std::span<const WaveformBin> WaveformTile::bins() const noexcept { return bins_; }

}  // namespace velmora::waveform
