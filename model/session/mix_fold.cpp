/*
 * Follows a track's output from target to target, adding up volumes in decibels and combining mute
 * and solo flags by "or".
 */
#include <set>

#include "model/session/session.hpp"

namespace velmora {

playback::MixFold Session::mix_fold(TrackId start) const {
    playback::MixFold fold;
    std::set<TrackId> visited;
    TrackId current = start;
    // `insert` reports false for a track already visited, which ends a routing loop.
    while (visited.insert(current).second) {
        const Track* t = track(current);
        if (!t) break;
        fold.volume_db += t->volume_db;
        fold.muted = fold.muted || t->muted;
        fold.soloed = fold.soloed || t->solo;
        const auto next = t->output.target();
        if (!next) break;
        current = *next;
        ++fold.depth;
    }
    return fold;
}

}  // namespace velmora
