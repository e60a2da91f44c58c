// The paint-ready waveform of one source: the tiles worth showing, grouped by level, with
// volume automation already applied. Made whole, shared, never changed.
//
//   level_for_view(width)   the level to draw the whole source across `width` points: the
//                           forced level when there is one, else the level whose bins are at
//                           most one point wide; then the nearest level that holds tiles (a
//                           tie goes to the finer one). None when no level holds tiles.
//   bins(level, from, to)   bins from..to-1 at `level`, counted from the source's first
//                           sample; an entry a tile of that level lacks is taken from the
//                           nearest coarser level that has it (one coarser bin covers
//                           2^(C-L) entries), else left empty. Empty when from >= to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "model/waveform/waveform.hpp"

namespace velmora::waveform {

using SharedTile = std::shared_ptr<const WaveformTile>;

struct WaveformPaintData {
    std::uint64_t length = 0;                               // the source's length in samples
    std::map<WaveformLod, std::vector<SharedTile>> levels;  // each list sorted by tile start
    std::optional<WaveformLod> forced_lod;

    std::optional<WaveformLod> level_for_view(float width) const;
    std::vector<std::optional<WaveformBin>> bins(WaveformLod level, std::uint64_t from,
                                                 std::uint64_t to) const;
};

}  // namespace velmora::waveform
