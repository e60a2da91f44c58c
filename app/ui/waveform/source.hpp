// The waveform sources of a playback snapshot: one per media clip, with the fingerprint of
// everything that changes the clip's rendered sound and the track's volume curve, and the
// gain that curve puts on painted bins.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/ids.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
struct PlaybackPoint;
struct PlaybackTrack;
struct PlaybackClip;
}  // namespace velmora::playback

namespace velmora::waveform {

// A track's volume automation as it scales one clip's painted bins.
struct VolumeCurve {
    std::shared_ptr<const std::vector<playback::PlaybackPoint>> points;
    std::uint64_t offset = 0;   // the clip's timeline start
    float reference_db = 0.0f;  // the track's volume

    // Equal reference, offset and points (the same list, or lists equal point by point).
    friend bool operator==(const VolumeCurve& a, const VolumeCurve& b);
};

struct WaveformSource {
    TrackId track = 0;
    ClipId clip = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t fingerprint = 0;
    std::optional<VolumeCurve> volume_curve;
};

// A hash of the snapshot's rate and master level, the track's identity, volume, pan and
// whether it has devices, and the clip's id, length, source, automation and asset (with the
// asset's path and state when the snapshot lists it). Not its position.
std::uint64_t clip_fingerprint(const playback::PlaybackSnapshot& snapshot,
                               const playback::PlaybackTrack& track, const playback::PlaybackClip& clip);

// One source per media clip, tracks and clips in snapshot order, then sorted by start
// (stable: equal starts keep the snapshot's order).
std::vector<WaveformSource> waveform_sources(const playback::PlaybackSnapshot& snapshot);

// The tile with every bin scaled by the curve's gain at the bin's centre.
std::shared_ptr<const WaveformTile> scaled_tile(const WaveformTile& tile, const VolumeCurve& curve);

}  // namespace velmora::waveform
