#include <algorithm>
#include <map>
#include <set>
#include <string_view>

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

namespace {

// The trunks of every group, or of the groups in `only`, in the order their groups are emitted.
std::vector<Trunk> emit_trunks(const std::vector<authoring::Track>& tracks, const std::vector<Layer>& layers,
                               const Timebase& timebase, const std::set<TrunkGroupKey>* only) {
    std::vector<std::pair<std::string_view, std::int64_t>> wanted;
    if (only != nullptr)
        for (const TrunkGroupKey& key : *only) wanted.emplace_back(key.path, key.origin);
    // Groups by (path, origin), ordered by the path's bytes and then the origin. The keys view the
    // tracks' own texts, which outlive this call.
    std::map<std::pair<std::string_view, std::int64_t>, std::vector<TrunkCandidate>> groups;
    // Per clip of the layer being walked: where its first piece became a candidate.
    std::vector<std::pair<std::vector<TrunkCandidate>*, std::size_t>> placed;
    for (const Layer& layer : layers) {
        const authoring::Track& track = tracks[layer.position];
        if (!track.enabled) continue;
        placed.assign(track.clips.size(), {nullptr, 0});
        for (const LayerEntry& entry : layer.elements) {
            const LayerEntry::Clip* piece = entry.clip();
            if (piece == nullptr) continue;
            const ClipDescriptor& clip = track.clips[piece->clip_index];
            const std::string* path = clip.source.as_uri();
            if (path == nullptr) continue;
            const std::int64_t end = piece->start + piece->duration;
            auto& [group, index] = placed[piece->clip_index];
            if (group != nullptr) {
                // A later piece of a clip cut in two: one candidate spans both.
                TrunkCandidate& same = (*group)[index];
                same.start = std::min(same.start, piece->start);
                same.end = std::max(same.end, end);
                continue;
            }
            // Every piece of a clip shares its anchor, so the origin is the clip's.
            const std::int64_t in_point = Timestamp{static_cast<double>(clip.start), clip.timebase}
                                              .convert_to_timebase(timebase)
                                              .whole_samples();
            const std::int64_t origin = piece->anchor - in_point;
            if (only != nullptr &&
                std::find(wanted.begin(), wanted.end(),
                          std::pair<std::string_view, std::int64_t>(*path, origin)) == wanted.end())
                continue;
            group = &groups[{std::string_view(*path), origin}];
            index = group->size();
            group->push_back(TrunkCandidate{piece->clip_id, piece->anchor, piece->start, end,
                                            clip.video_stream, clip.audio_stream, piece->has_video,
                                            piece->has_audio});
        }
    }

    std::vector<Trunk> trunks;
    for (auto& [group_key, candidates] : groups) {
        const std::pair<std::string, std::int64_t> key{std::string(group_key.first), group_key.second};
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

    return trunks;
}

// Start, then length, then first member; the first members are found once, not per comparison.
struct TrunkOrder {
    std::int64_t start;
    std::int64_t length;
    element_ids::ClipId first;
    std::size_t index;

    static TrunkOrder of(const Trunk& trunk, std::size_t index) {
        return TrunkOrder{trunk.start, trunk.end - trunk.start, first_member_id(trunk), index};
    }
    friend bool operator<(const TrunkOrder& a, const TrunkOrder& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.length != b.length) return a.length < b.length;
        return a.first < b.first;
    }
};

std::vector<Trunk> sort_trunks(std::vector<Trunk> trunks) {
    std::vector<TrunkOrder> order;
    order.reserve(trunks.size());
    for (std::size_t i = 0; i < trunks.size(); ++i) order.push_back(TrunkOrder::of(trunks[i], i));
    std::stable_sort(order.begin(), order.end());
    std::vector<Trunk> sorted;
    sorted.reserve(trunks.size());
    for (const TrunkOrder& o : order) sorted.push_back(std::move(trunks[o.index]));
    return sorted;
}

}  // namespace

std::vector<Trunk> derive_trunks(const std::vector<authoring::Track>& tracks,
                                 const std::vector<Layer>& layers, const Timebase& timebase) {
    return sort_trunks(emit_trunks(tracks, layers, timebase, nullptr));
}

void refresh_trunk_groups(std::vector<Trunk>& trunks, const std::vector<authoring::Track>& tracks,
                          const std::vector<Layer>& layers, const Timebase& timebase,
                          const std::set<TrunkGroupKey>& groups) {
    if (groups.empty()) return;
    const std::vector<Trunk> fresh = sort_trunks(emit_trunks(tracks, layers, timebase, &groups));
    // Most trunks of a group survive an edit: drop only the old ones the fresh list lacks, then put
    // in the fresh ones that are missing. Both lists are in trunk order.
    std::vector<bool> matched(fresh.size(), false);
    std::size_t next = 0;
    std::erase_if(trunks, [&](const Trunk& t) {
        if (!groups.contains(TrunkGroupKey{t.path, t.origin})) return false;
        for (std::size_t i = next; i < fresh.size(); ++i)
            if (!matched[i] && fresh[i] == t) {
                matched[i] = true;
                next = i + 1;
                return false;
            }
        return true;
    });
    // A trunk of one group never ties with one of another (its first member is its own clip), so
    // each missing trunk goes after every trunk that does not order after it.
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (matched[i]) continue;
        const TrunkOrder order = TrunkOrder::of(fresh[i], 0);
        auto at = std::partition_point(trunks.begin(), trunks.end(),
                                       [&](const Trunk& t) { return !(order < TrunkOrder::of(t, 0)); });
        trunks.insert(at, fresh[i]);
    }
}

}  // namespace kestrel
