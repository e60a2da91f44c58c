// A session built as the workstation builds one, over tone files it writes itself: a 440 Hz lane
// panned right, a 660 Hz lane at -6 dB through a bus, a synthesizer holding one note from six
// seconds on with a send to the bus (which the sound leaves out), master at -3 dB.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/testing/temp_folder.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::engine::test {

inline constexpr std::uint64_t kSessionFrames = 12 * 48000;
inline constexpr std::uint64_t kSynthFrom = 6 * 48000;
inline constexpr std::uint8_t kSynthKey = 84;
inline constexpr double kSynthHz = 1046.502;
inline constexpr const char* kSendsText =
    "track 3: sends are stored and shown but are not in the sound — route the track's output instead";

class BuiltSession {
public:
    // Writes the two tone files: asset 1 (440 Hz) as 16-bit WAV, asset 2 (660 Hz) as FLAC, both
    // at 0.5 on both sides and exact in 16 bits.
    BuiltSession();

    std::shared_ptr<const playback::PlaybackSnapshot> snapshot() const;
    // The interleaved stereo frames written to an asset's file.
    const std::vector<float>& frames(AssetId asset) const { return frames_.at(asset); }

private:
    velmora::testing::TempFolder dir_;
    std::map<AssetId, AssetRecord> assets_;
    std::map<AssetId, std::vector<float>> frames_;
};

}  // namespace velmora::engine::test
