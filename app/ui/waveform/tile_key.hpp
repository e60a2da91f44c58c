// The address of one cached waveform tile and the saturating sample arithmetic of tile spans.
//
//   tile_span(level)          1024 × 2^level samples; the largest u64 from level 54 up.
//   bin_width(level)          2^level samples; the largest u64 from level 64 up.
//   tile_start(first, k, l)   first + k × tile_span(l), saturating at the largest u64.
//   TileKey                   (clip, level, start), ordered in that order and hashable.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "base/numbers.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora::waveform {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Bytes each cached tile counts against the budget, whatever its real size.
inline constexpr std::uint64_t kTileBytes = 16'384;
// The tile cache's budget: 64 MiB, that is 4,096 tiles.
inline constexpr std::uint64_t kCacheBudget = 0x4000000;

constexpr std::uint64_t bin_width(WaveformLod level) noexcept {
    return level.value >= 64 ? kU64Max : std::uint64_t{1} << level.value;
}

constexpr std::uint64_t tile_span(WaveformLod level) noexcept {
    return level.value >= 54 ? kU64Max : std::uint64_t{1024} << level.value;
}

constexpr std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) noexcept {
    return num::saturating_add(a, b);
}

constexpr std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) noexcept {
    return num::saturating_mul(a, b);
}

constexpr std::uint64_t tile_start(std::uint64_t first, std::uint64_t k, WaveformLod level) noexcept {
    return saturating_sum(first, saturating_product(k, tile_span(level)));
}

struct TileKey {
    std::uint64_t clip = 0;  // a clip id, or a sampler asset id
    WaveformLod lod;
    std::uint64_t start = 0;  // a whole multiple of the tile span at `lod`

    friend auto operator<=>(const TileKey&, const TileKey&) = default;
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& key) const noexcept {
        std::size_t h = std::hash<std::uint64_t>{}(key.clip);
        h = h * 1'000'003u ^ std::hash<std::uint64_t>{}(key.start);
        return h * 1'000'003u ^ key.lod.value;
    }
};

}  // namespace velmora::waveform
