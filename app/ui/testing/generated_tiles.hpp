// Waveform tiles made from generated data (test-only): what the engine would render for a clip
// of decaying bursts, put straight into a controller's cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/tile_key.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora::waveform {
struct WaveformController;
}

namespace velmora::waveform::testing {

// The peak level of the generated audio at sample `at`: a burst every half second at 120
// beats a minute, decaying, under a slow swell; 0.04 to 0.96.
float burst_level(std::uint64_t at);

// The tile of the generated audio at `key`: bins span -v..0.9 v with rms 0.45 v, v the level at
// each bin's first sample.
SharedTile burst_tile(const TileKey& key);

// Stores a generated tile under every key the controller wants and has not cached; the count
// stored.
std::size_t cache_wanted_tiles(WaveformController& controller);

}  // namespace velmora::waveform::testing
