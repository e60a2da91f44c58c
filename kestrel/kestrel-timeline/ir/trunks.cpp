#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

namespace kestrel {

namespace {

// Start, then length, then clip id.
bool piece_before(const TrunkCandidate& a, const TrunkCandidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end - a.start != b.end - b.start) return a.end - a.start < b.end - b.start;
    return a.clip_id < b.clip_id;
}

TrunkMember video_member(const TrunkCandidate& c) {
    return TrunkMember{c.clip_id, c.video_stream, c.anchor, c.start, c.end};
}
TrunkMember audio_member(const TrunkCandidate& c) {
    return TrunkMember{c.clip_id, c.audio_stream, c.anchor, c.start, c.end};
}

// Groups order by path (bytes, then length: plain byte order of the text) and then origin.
using GroupKey = std::pair<std::string, std::int64_t>;

// The member that decides a trunk's place among trunks of equal start and length: the first in
// piece order over both lists, video members before audio members on a tie.
element_ids::ClipId first_member_id(const Trunk& trunk) {
    const TrunkMember* pick = nullptr;
    const auto consider = [&](const TrunkMember& m) {
        if (pick == nullptr) {
            pick = &m;
            return;
        }
        const TrunkCandidate a{m.clip_id, 0, m.start, m.end, 0, 0, false, false};
        const TrunkCandidate b{pick->clip_id, 0, pick->start, pick->end, 0, 0, false, false};
        if (piece_before(a, b)) pick = &m;
    };
    for (const TrunkMember& m : trunk.video_members) consider(m);
    for (const TrunkMember& m : trunk.audio_members) consider(m);
    return pick != nullptr ? pick->clip_id : element_ids::ClipId{};
}

}  // namespace

bool Trunk::is_shared() const {
    std::set<element_ids::ClipId> clips;
    for (const TrunkMember& m : video_members) clips.insert(m.clip_id);
    for (const TrunkMember& m : audio_members) clips.insert(m.clip_id);
    return clips.size() > 1;
}

Trunk union_trunk(const std::string& path, std::int64_t origin, const std::vector<TrunkCandidate>& run) {
    Trunk trunk;
    trunk.path = path;
    trunk.origin = origin;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const TrunkCandidate& c = run[i];
        trunk.audio_members.push_back(audio_member(c));
        trunk.anchor = i == 0 ? c.anchor : std::min(trunk.anchor, c.anchor);
        trunk.start = i == 0 ? c.start : std::min(trunk.start, c.start);
        trunk.end = i == 0 ? c.end : std::max(trunk.end, c.end);
    }
    return trunk;
}

std::vector<Trunk> derive_trunks(const std::vector<authoring::Track>& tracks,
                                 const std::vector<Layer>& layers, const Timebase& timebase) {
    std::unordered_map<element_ids::ClipId, GroupKey> clip_groups;
    std::map<GroupKey, std::vector<TrunkCandidate>> groups;
    for (const Layer& layer : layers) {
        const authoring::Track& track = tracks[layer.position];
        if (!track.enabled) continue;
        for (const LayerEntry& entry : layer.elements) {
            const LayerEntry::Clip* piece = entry.clip();
            if (piece == nullptr) continue;
            const ClipDescriptor& clip = track.clips[piece->clip_index];
            const std::string* path = clip.source.as_uri();
            if (path == nullptr) continue;
            auto cached = clip_groups.find(piece->clip_id);
            if (cached == clip_groups.end()) {
                const std::int64_t in_point = Timestamp{static_cast<double>(clip.start), clip.timebase}
                                                  .convert_to_timebase(timebase)
                                                  .whole_samples();
                cached = clip_groups.emplace(piece->clip_id, GroupKey{*path, piece->anchor - in_point}).first;
            }
            auto& candidates = groups[cached->second];
            const std::int64_t end = piece->start + piece->duration;
            auto same = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const TrunkCandidate& c) { return c.clip_id == piece->clip_id; });
            if (same != candidates.end()) {
                same->start = std::min(same->start, piece->start);
                same->end = std::max(same->end, end);
                continue;
            }
            candidates.push_back(TrunkCandidate{piece->clip_id, piece->anchor, piece->start, end,
                                                clip.video_stream, clip.audio_stream, piece->has_video,
                                                piece->has_audio});
        }
    }

    std::vector<Trunk> trunks;
    for (auto& [key, candidates] : groups) {
        std::stable_sort(candidates.begin(), candidates.end(), piece_before);
        std::vector<std::vector<TrunkCandidate>> subgroups;
        for (const TrunkCandidate& c : candidates) {
            if (!c.has_video) continue;
            auto fits = std::find_if(subgroups.begin(), subgroups.end(), [&](const auto& group) {
                const TrunkCandidate& first = group.front();
                if (first.start != c.start || first.end != c.end || first.anchor != c.anchor) return false;
                return std::none_of(group.begin(), group.end(), [&](const TrunkCandidate& m) {
                    return m.video_stream == c.video_stream;
                });
            });
            if (fits != subgroups.end())
                fits->push_back(c);
            else
                subgroups.push_back({c});
        }
        std::vector<TrunkCandidate> audio;
        for (const TrunkCandidate& c : candidates)
            if (c.has_audio) audio.push_back(c);

        bool combined = false;
        if (subgroups.size() == 1 && !audio.empty()) {
            const TrunkCandidate& r = subgroups.front().front();
            combined = std::all_of(audio.begin(), audio.end(), [&](const TrunkCandidate& a) {
                return a.start >= r.start && a.end <= r.end && a.anchor >= r.anchor;
            });
        }
        for (const auto& group : subgroups) {
            const TrunkCandidate& r = group.front();
            Trunk trunk;
            trunk.path = key.first;
            trunk.origin = key.second;
            trunk.anchor = r.anchor;
            trunk.start = r.start;
            trunk.end = r.end;
            for (const TrunkCandidate& c : group) trunk.video_members.push_back(video_member(c));
            if (combined)
                for (const TrunkCandidate& c : audio) trunk.audio_members.push_back(audio_member(c));
            trunks.push_back(std::move(trunk));
        }
        if (combined) continue;
        std::vector<TrunkCandidate> run;
        std::int64_t run_end = 0;
        for (const TrunkCandidate& c : audio) {
            if (!run.empty() && c.start > run_end) {
                trunks.push_back(union_trunk(key.first, key.second, run));
                run.clear();
            }
            run_end = run.empty() ? c.end : std::max(run_end, c.end);
            run.push_back(c);
        }
        if (!run.empty()) trunks.push_back(union_trunk(key.first, key.second, run));
    }

    std::stable_sort(trunks.begin(), trunks.end(), [](const Trunk& a, const Trunk& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end - a.start != b.end - b.start) return a.end - a.start < b.end - b.start;
        return first_member_id(a) < first_member_id(b);
    });
    return trunks;
}

}  // namespace kestrel
