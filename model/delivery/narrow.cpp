// Cutting a playback snapshot down to one planned render, for the offline render.
#include <algorithm>
#include <unordered_set>

#include "base/numbers.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::delivery {

// Copies the snapshot, then cuts the copy to one render's tracks and end, so other holders of the
// original see no change; a null snapshot starts as an empty one.
std::shared_ptr<const playback::PlaybackSnapshot> narrow(
    const std::shared_ptr<const playback::PlaybackSnapshot>& snapshot, const PlannedRender& render) {
    auto out =
        std::make_shared<playback::PlaybackSnapshot>(snapshot ? *snapshot : playback::PlaybackSnapshot{});
    // An empty track list means no selection, so all tracks stay.
    if (!render.tracks.empty()) {
        const std::unordered_set<TrackId> kept(render.tracks.begin(), render.tracks.end());
        std::erase_if(out->tracks, [&](const playback::PlaybackTrack& t) {
            // The master survives even when it is not listed.
            return t.role != TrackRole::Master && !kept.contains(t.id);
        });
    }
    const std::uint64_t end = render.end.value;
    for (playback::PlaybackTrack& track : out->tracks) {
        if (track.role == TrackRole::Master && render.master_chain == MasterChain::Bypass) {
            track.devices.clear();
            track.has_devices = false;
        }
        // Clips starting at or after the end must go first, or `end - clip.start` below could
        // wrap. With an end of 1000, a clip at 900 of length 300 is cut to 100.
        std::erase_if(track.clips, [&](const playback::PlaybackClip& c) { return c.start >= end; });
        for (playback::PlaybackClip& clip : track.clips)
            if (num::saturating_add(clip.start, clip.length) > end) clip.length = end - clip.start;
    }
    out->length = num::saturating_add(end, tail_allowance(render.tail));
    return out;
}

}  // namespace velmora::delivery
