// A track's mix folded along its output chain.
#pragma once

#include <cstdint>

namespace velmora::playback {

struct MixFold {
    std::uint64_t depth = 0;  // output hops followed
    float volume_db = 0.0f;   // sum over the visited tracks
    bool muted = false;       // any visited track muted
    bool soloed = false;      // any visited track soloed

    friend bool operator==(const MixFold&, const MixFold&) = default;
};

}  // namespace velmora::playback
