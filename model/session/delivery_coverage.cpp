// Which tracks a stem renders, and how the stems of a delivery cover the lanes.
#include <map>
#include <set>

#include "model/session/session.hpp"

namespace velmora {

// Bus and Group gather ids in a set and put them in track_order at the end; Each walks track_order
// directly. Either way the result follows the session's order, not that of the source.
std::vector<TrackId> Session::stem_tracks(const delivery::ArtifactSource& source) const {
    using Kind = delivery::ArtifactSource::Kind;
    std::set<TrackId> chosen;
    switch (source.kind) {
        // The mix names no tracks of its own; delivery_plan passes this empty list on in the
        // planned render.
        case Kind::Mix: return {};
        // Walks upstream from the bus. If lane 4 feeds bus 9 and bus 9 feeds bus 2, a stem of bus
        // 2 holds 2, 9 and 4.
        case Kind::Bus: {
            chosen.insert(source.bus);
            std::vector<TrackId> stack{source.bus};
            while (!stack.empty()) {
                const TrackId current = stack.back();
                stack.pop_back();
                // A source is pushed only the first time it is met, so shared feeds are walked
                // once and a routing loop comes to an end.
                for (const Feed& feed : feeds(current))
                    if (chosen.insert(feed.source).second) stack.push_back(feed.source);
            }
            break;
        }
        // Walks downstream instead: the members plus the tracks their outputs pass through.
        case Kind::Group: {
            chosen.insert(source.members.begin(), source.members.end());
            for (const TrackId member : source.members) {
                const Track* current = track(member);
                if (!current) continue;
                std::set<TrackId> met{member};
                while (const auto next = current->output.target()) {
                    // Stops at a track already chosen, whose path another walk covers. With
                    // members 3 and 5 both going to bus 8 and then 1, the first walk adds 8 and 1
                    // and the second stops at 8.
                    if (!met.insert(*next).second || !chosen.insert(*next).second) break;
                    current = track(*next);
                    if (!current) break;
                }
            }
            break;
        }
        case Kind::Each: {
            std::vector<TrackId> out;
            const delivery::TrackFilter& filter = source.filter;
            const std::set<TrackId> only(filter.tracks.begin(), filter.tracks.end());
            for (const TrackId tid : track_order) {
                const Track* t = track(tid);
                if (!t) continue;
                // All means all lanes, not all tracks; buses need a Role filter or a list of ids.
                const bool selected = filter.kind == delivery::TrackFilter::All ? t->role == TrackRole::Lane
                                      : filter.kind == delivery::TrackFilter::Role ? t->role == filter.role
                                                                                   : only.contains(tid);
                if (selected) out.push_back(tid);
            }
            return out;
        }
    }
    std::vector<TrackId> out;
    // Also drops chosen ids that have no track, such as an output target that cannot be found.
    for (const TrackId tid : track_order)
        if (track(tid) && chosen.contains(tid)) out.push_back(tid);
    return out;
}

delivery::Coverage Session::coverage(const delivery::Delivery& set) const {
    delivery::Coverage out;
    std::map<TrackId, std::vector<ArtifactId>> stems_of;
    bool any_stem = false;
    for (const delivery::ExportArtifact& artifact : set.artifacts) {
        if (!artifact.enabled || artifact.source.kind == delivery::ArtifactSource::Mix) continue;
        any_stem = true;
        for (const TrackId tid : stem_tracks(artifact.source)) {
            const Track* t = track(tid);
            if (t && t->role == TrackRole::Lane) stems_of[tid].push_back(artifact.id);
        }
    }
    // Without this, a delivery of mixes alone would report every lane as uncovered.
    if (!any_stem) return out;
    const bool solo_engaged = any_solo();
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t || t->role != TrackRole::Lane) continue;
        const auto found = stems_of.find(tid);
        if (found == stems_of.end()) {
            out.uncovered.push_back(tid);
            continue;
        }
        // Two enabled stems holding the same lane make an overlap, listed with the ids of both.
        if (found->second.size() > 1) out.overlaps.emplace_back(tid, found->second);
        // Reached only by covered lanes, so a lane is never both uncovered and silent. With a solo
        // engaged, a lane counts as silent unless its fold is soloed.
        const playback::MixFold fold = mix_fold(tid);
        if (fold.muted || (solo_engaged && !fold.soloed)) out.silent.push_back(tid);
    }
    return out;
}

}  // namespace velmora
