/*
 * Picks the stored level to paint and collects its bins, filling gaps from coarser tiles. Both
 * methods search the same map, ordered from fine to coarse, and leave it unchanged. The tile
 * search moves only forward, so it depends on each list being sorted by start.
 */
#include "app/ui/waveform/paint_data.hpp"

#include "app/ui/waveform/tile_key.hpp"

namespace velmora::waveform {

std::optional<WaveformLod> WaveformPaintData::level_for_view(float width) const {
    const WaveformLod desired = forced_lod ? *forced_lod : WaveformLod::for_view(length, width);
    if (levels.empty()) return std::nullopt;
    const auto above = levels.lower_bound(desired);
    const bool has_above = above != levels.end();
    const bool has_below = above != levels.begin();
    if (!has_below) return above->first;
    const WaveformLod below = std::prev(above)->first;
    if (!has_above) return below;
    const int up = above->first.value - desired.value;
    const int down = desired.value - below.value;
    // With 6 desired and levels 3 and 8 stored, the distances are 3 down and 2 up, so 8 is taken.
    // With 4 and 8 they tie and 4 is taken.
    return up < down ? above->first : below;
}

std::vector<std::optional<WaveformBin>> WaveformPaintData::bins(WaveformLod level, std::uint64_t from,
                                                                std::uint64_t to) const {
    if (from >= to) return {};
    std::vector<std::optional<WaveformBin>> out(to - from);
    std::size_t missing = out.size();
    for (auto it = levels.lower_bound(level); it != levels.end() && missing > 0; ++it) {
        const WaveformLod coarser = it->first;
        const std::vector<SharedTile>& tiles = it->second;
        const unsigned shift = coarser.value - level.value;
        const std::uint64_t span = tile_span(coarser);
        std::size_t next = 0;           // tiles before it start before every tile still looked for
        std::uint64_t block = kU64Max;  // the tile index `holder` was found for
        const WaveformTile* holder = nullptr;
        for (std::uint64_t o = from; o < to; ++o) {
            auto& entry = out[o - from];
            if (entry) continue;
            // Going from level 2 to level 4 the shift is 2, so entry 13 reads coarser bin 3.
            // Shifting by 64 or more is undefined in C++, hence the guard.
            const std::uint64_t u = shift >= 64 ? 0 : o >> shift;
            if (u / WaveformTile::kBins != block) {
                block = u / WaveformTile::kBins;
                const std::uint64_t start = saturating_product(block, span);
                while (next < tiles.size() && tiles[next]->start() < start) ++next;
                // Later entries need tiles that start no earlier, so this level has nothing more
                // to give.
                if (next == tiles.size()) break;
                holder = tiles[next]->start() == start ? tiles[next].get() : nullptr;
            }
            if (holder == nullptr) continue;
            const std::size_t position = u % WaveformTile::kBins;
            // A tile can hold fewer bins than its span allows; the entry then waits for a coarser
            // level.
            if (position >= holder->bins().size()) continue;
            entry = holder->bins()[position];
            --missing;
        }
    }
    return out;
}

}  // namespace velmora::waveform
