// A track's mix as engine controls (gain, mute, solo and the routing cells that realize its pan),
// and a parameters-only mix written into a realized timeline in place, only what changed since
// the mix applied before it.
//
//   balance_cells(p)    a = cos(|p|·π/2) (0 at |p| = 1): (1, a) for p < 0, else (a, 1).
//   placement_cells(p)  θ = (p + 1)·π/4: (cos θ, sin θ). Both clamp p to [-1, 1] and use the
//                       single-precision π/2 = 1.5707964 and π/4 = 0.7853982.
//   track_tier_writes   gain 10^((master + folded) / 20) or its volume lane lowered; mute (a track
//                       outside a soloed set is muted); solo; seven routing cells unless a clip
//                       of the track owns its pan.
//   apply_mix           refuses a mix of another session before any lock; busy while anyone
//                       holds the timeline; then brings realized graphs up to date.
//
// The in-place write lowers gain and pan from the mix track's own lanes, so automation edited
// while playing is heard at once; a mix carries no clip curves, so those wait for a snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-timeline/authored_controls.hpp"
#include "model/playback/snapshot.hpp"

namespace kestrel {
class SharedTimeline;
class Timeline;
}  // namespace kestrel

namespace velmora::engine {

std::pair<float, float> balance_cells(float pan);
std::pair<float, float> placement_cells(float pan);

// What a track tier is computed from: the track's clips and the mix values in force.
struct TrackTierInput {
    const std::vector<playback::PlaybackClip>& clips;
    std::span<const playback::PlaybackAutomation> lanes;
    const playback::MixFold& fold;
    bool solo = false;
    bool any_solo = false;
    std::uint64_t timeline_length = 0;
    kestrel::Timebase timebase;
    float master_volume = 0.0f;
    float volume_db = 0.0f;
    float pan = 0.0f;
};

std::vector<kestrel::TrackControlWrite> track_tier_writes(const TrackTierInput& input);

playback::PlaybackSnapshot snapshot_with_mix(const playback::PlaybackSnapshot& snapshot,
                                             const playback::MixSnapshot& mix);

struct MixApplied {
    friend bool operator==(const MixApplied&, const MixApplied&) = default;
};
struct MixBusy {
    friend bool operator==(const MixBusy&, const MixBusy&) = default;
};
// Applied, busy (nothing written), or the error text.
using MixOutcome = std::variant<MixApplied, MixBusy, std::string>;

MixOutcome apply_mix(const kestrel::SharedTimeline& timeline, const playback::PlaybackSnapshot& realized,
                     const playback::MixSnapshot& mix, const playback::MixSnapshot* previous);

// Runs under the timeline's write lock; nothing, or the error text.
std::optional<std::string> write_mix(kestrel::Timeline& timeline, const playback::PlaybackSnapshot& realized,
                                     const playback::MixSnapshot& mix, const playback::MixSnapshot* previous);

}  // namespace velmora::engine
