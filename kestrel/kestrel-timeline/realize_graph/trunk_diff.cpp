/*
 * Carries realized trunks over to a new trunk partition, so a file source can be kept while it
 * still serves some of the same clips. Old and new trunks are paired by a matching over shared
 * clips; a matched locus is left alone, repaired in place or stripped back to its source, and an
 * unmatched one is retired whole. The repairs add to one set of affected span keys, and a last
 * pass over the kept loci drops outputs whose clips ended up in it. Slices get a simpler
 * comparison, by start time.
 */
#include "kestrel/kestrel-timeline/realize_graph/trunk_diff.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/realize_graph/splitter_outputs.hpp"

namespace kestrel::realize_graph {

namespace {

using MemberSet = std::set<std::pair<element_ids::ClipId, std::uint64_t>>;

// Membership is compared without order, times or anchors: a clip that only moved is still the same
// member, while one that switched from stream 1 to stream 2 is not.
MemberSet member_set(const std::vector<TrunkMember>& members) {
    MemberSet set;
    for (const TrunkMember& member : members) set.emplace(member.clip_id, member.stream);
    return set;
}

// A clip that gives both picture and sound appears once, so overlaps computed from this set count
// clips, not memberships.
std::set<element_ids::ClipId> clip_ids(const Trunk& trunk) {
    std::set<element_ids::ClipId> ids;
    for (const auto* list : {&trunk.video_members, &trunk.audio_members})
        for (const TrunkMember& member : *list) ids.insert(member.clip_id);
    return ids;
}

// The clip that names the trunk: the least member by start, length, then clip id.
std::optional<element_ids::ClipId> naming_clip(const Trunk& trunk) {
    const TrunkMember* earliest = nullptr;
    for (const auto* list : {&trunk.video_members, &trunk.audio_members})
        for (const TrunkMember& member : *list)
            if (!earliest ||
                std::tuple{member.start, member.end - member.start, member.clip_id} <
                    std::tuple{earliest->start, earliest->end - earliest->start, earliest->clip_id})
                earliest = &member;
    if (!earliest) return std::nullopt;
    return earliest->clip_id;
}

void add_member_spans(SpanKeySet& affected, const std::vector<TrunkMember>& members) {
    for (const TrunkMember& member : members) affected.insert(SpanKey::of_clip(member.clip_id));
}

KestrelError missing_splitter(std::uint64_t stream) {
    return KESTREL_ERROR(
        InternalError, "kestrel_timeline::realize_graph::diff_trunks",
        fmt::format("a trunk member's recorded output names stream {} but the trunk holds no splitter for it",
                    stream));
}

// Moves a kept output to its range under the next trunk's anchor. The clip must have a recorded
// output, which carry_in_place checks first, because at() throws for an unknown key.
KestrelResult<void> re_range_output(const TrunkLocus& locus, const TrunkMember& member, const Trunk& next,
                                    const Timebase& timebase) {
    const auto& [stream, pin_id] = locus.member_outputs.at(member.clip_id);
    auto splitter = locus.splitters.find(stream);
    if (splitter == locus.splitters.end()) return std::unexpected(missing_splitter(stream));
    auto pin = resolve_selected_stream_pin(locus.source, MediaType::Audio, stream, "trunk re-range");
    if (!pin) return std::unexpected(std::move(pin.error()));
    auto native = resolve_stream_native_timebase(*pin, "trunk re-range");
    if (!native) return std::unexpected(std::move(native.error()));
    return splitter->second->set_output_range(
        pin_id, member_output_range(member.anchor, member.end, next.anchor, timebase, *native));
}

// Drops the member's recorded output, taking it off its splitter when the stream has one.
KestrelResult<void> drop_member_output(TrunkLocus& locus, const element_ids::ClipId& clip) {
    auto recorded = locus.member_outputs.find(clip);
    if (recorded == locus.member_outputs.end()) return {};
    // The pair is copied, since the erase below destroys the entry it comes from.
    const auto [stream, pin_id] = recorded->second;
    locus.member_outputs.erase(recorded);
    if (auto splitter = locus.splitters.find(stream); splitter != locus.splitters.end())
        return splitter->second->remove_output(pin_id);
    return {};
}

// Decides whether the splitters can stay. Audio outputs can be re-ranged, added or dropped one by
// one, so a shared trunk may go from clips A and B to B and C. Video members get no such repair in
// carry_in_place: their set must match, and the anchor may move only when neither trunk has any.
// An unshared trunk must keep the same audio members too.
bool carries_in_place(const Trunk& old, const Trunk& next) {
    return (old.anchor == next.anchor || (old.video_members.empty() && next.video_members.empty())) &&
           member_set(old.video_members) == member_set(next.video_members) &&
           old.is_shared() == next.is_shared() &&
           (member_set(old.audio_members) == member_set(next.audio_members) || old.is_shared());
}

KestrelResult<void> carry_in_place(TrunkLocus& locus, const Trunk& next, SpanKeySet& affected,
                                   const Timebase& timebase) {
    // This refers into the locus and is no copy, so locus.trunk may be replaced only after both
    // loops have read the old members.
    const Trunk& old = locus.trunk;
    const bool anchor_moved = old.anchor != next.anchor;
    // Output ranges start at member anchor minus trunk anchor, so source offset and ranges must
    // move together. If the trunk anchor goes from 40 to 60, a member anchored at 100 now starts
    // at 40 instead of 60, in timeline ticks.
    if (anchor_moved)
        if (auto done = set_trunk_start_offset(locus.source, next.origin, next.anchor, timebase); !done)
            return done;
    for (const TrunkMember& member : old.audio_members) {
        // A clip that changed its stream does not count as kept: its old output hangs on the other
        // stream's splitter, so it is dropped and the span marked.
        auto kept = std::ranges::find_if(next.audio_members, [&](const TrunkMember& candidate) {
            return candidate.clip_id == member.clip_id && candidate.stream == member.stream;
        });
        if (kept == next.audio_members.end()) {
            if (auto done = drop_member_output(locus, member.clip_id); !done) return done;
            affected.insert(SpanKey::of_clip(member.clip_id));
            continue;
        }
        const bool re_range = anchor_moved || kept->anchor != member.anchor || kept->start != member.start ||
                              kept->end != member.end;
        // A member without a recorded output has no range to correct.
        if (re_range && locus.member_outputs.contains(member.clip_id))
            if (auto done = re_range_output(locus, *kept, next, timebase); !done) return done;
    }
    // Comparing clips without streams is enough here, because the loop above already marked a clip
    // that changed stream.
    for (const TrunkMember& member : next.audio_members)
        if (std::ranges::none_of(old.audio_members,
                                 [&](const TrunkMember& before) { return before.clip_id == member.clip_id; }))
            affected.insert(SpanKey::of_clip(member.clip_id));
    locus.trunk = next;
    return {};
}

// Keeps only the file source. Recorded channel positions are restored, outputs removed, and
// splitters detached and handed over for retirement, after which the trunk starts again with the
// next membership.
KestrelResult<void> rebuild_membership(TrunkLocus& locus, const Trunk& next, SpanKeySet& affected,
                                       std::vector<Uuid>& retired, const Timebase& timebase) {
    if (locus.trunk.anchor != next.anchor)
        if (auto done = set_trunk_start_offset(locus.source, next.origin, next.anchor, timebase); !done)
            return done;
    if (auto done = restore_pre_masks(locus); !done) return done;
    // Outputs must go while the splitter map is still filled; clearing it first would turn each
    // lookup into the missing-splitter error.
    for (const auto& [clip, output] : locus.member_outputs) {
        auto splitter = locus.splitters.find(output.first);
        if (splitter == locus.splitters.end()) return std::unexpected(missing_splitter(output.first));
        if (auto done = splitter->second->remove_output(output.second); !done) return done;
    }
    locus.member_outputs.clear();
    for (const auto& [stream, splitter] : locus.splitters) {
        auto id = detach_splitter(splitter);
        if (!id) return std::unexpected(std::move(id.error()));
        // The check above is for a failure; this one is for an object that is no node and has no
        // id to retire.
        if (*id) retired.push_back(**id);
    }
    locus.splitters.clear();
    // Old members have just lost their outputs and next members have none yet, so both lists are
    // marked. This has to happen before locus.trunk is overwritten, or the old list would be lost.
    for (const Trunk* trunk : {static_cast<const Trunk*>(&locus.trunk), &next}) {
        add_member_spans(affected, trunk->video_members);
        add_member_spans(affected, trunk->audio_members);
    }
    locus.trunk = next;
    return {};
}

// Needs the finished affected set, because a clip can become affected through another trunk. If
// clip A's picture came from a retired trunk and its sound from this one, A is marked there and
// its output is removed here.
KestrelResult<void> clean_carried(TrunkLocus& locus, const SpanKeySet& affected) {
    for (auto entry = locus.member_outputs.begin(); entry != locus.member_outputs.end();) {
        if (!affected.contains(SpanKey::of_clip(entry->first))) {
            ++entry;
            continue;
        }
        const auto [stream, pin_id] = entry->second;
        // The erase returns the following entry, so the loop goes on without touching the removed
        // one.
        entry = locus.member_outputs.erase(entry);
        if (auto splitter = locus.splitters.find(stream); splitter != locus.splitters.end())
            if (auto done = splitter->second->remove_output(pin_id); !done) return done;
    }
    const bool touched = std::ranges::any_of(locus.trunk.audio_members, [&](const TrunkMember& member) {
        return affected.contains(SpanKey::of_clip(member.clip_id));
    });
    // The span of an affected sound member is to be made again, so the source pin first gets back
    // the channel positions recorded for it.
    if (!locus.trunk.is_shared() && touched) return restore_pre_masks(locus);
    return {};
}

}  // namespace

// Finds an old trunk for a new one by augmenting paths: it takes a free candidate, or asks the
// present holder to move to another. Say new 0 holds old 0 but could also use old 1, and new 1 can
// use only old 0: new 0 moves to old 1 and new 1 gets old 0. The matching is indexed by old trunk
// and stays unchanged when the result is false.
bool augment_trunk_lineage(std::size_t new_index,
                           const std::vector<std::vector<TrunkLineageCandidate>>& candidates,
                           std::vector<std::optional<std::size_t>>& matching, std::vector<bool>& visited) {
    for (const TrunkLineageCandidate& candidate : candidates[new_index]) {
        if (visited[candidate.old_index]) continue;
        // Marking before the recursion keeps the search from returning to this old trunk, so its
        // depth is bounded by the number of old trunks.
        visited[candidate.old_index] = true;
        const std::optional<std::size_t> holder = matching[candidate.old_index];
        if (!holder || augment_trunk_lineage(*holder, candidates, matching, visited)) {
            matching[candidate.old_index] = new_index;
            return true;
        }
    }
    return false;
}

KestrelResult<TrunkDiff> diff_trunks(std::vector<TrunkLocus> old_loci, const std::vector<Trunk>& trunks,
                                     SpanKeySet affected, const TracksContext& context) {
    std::vector<std::vector<TrunkLineageCandidate>> candidates(trunks.size());
    for (std::size_t k = 0; k < trunks.size(); ++k) {
        const Trunk& next = trunks[k];
        const std::set<element_ids::ClipId> next_clips = clip_ids(next);
        const std::optional<element_ids::ClipId> naming = naming_clip(next);
        for (std::size_t o = 0; o < old_loci.size(); ++o) {
            const Trunk& old = old_loci[o].trunk;
            // A carried source keeps its file and origin, so both must agree. The anchor is not
            // tested, because set_trunk_start_offset can correct it.
            if (old.path != next.path || old.origin != next.origin) continue;
            const std::set<element_ids::ClipId> old_clips = clip_ids(old);
            const auto overlap = static_cast<std::size_t>(std::ranges::count_if(
                next_clips, [&](const auto& clip) { return old_clips.contains(clip); }));
            if (overlap == 0) continue;
            candidates[k].push_back({o, overlap, naming && old_clips.contains(*naming)});
        }
        // The best candidate comes first: larger overlap, then holding the naming clip, then lower
        // old index. Swapping a and b in the first two fields makes those descend. Overlaps 2, 3
        // and 3 for old 0, 1 and 2, with the naming clip only in old 2, give the order 2, 1, 0.
        std::ranges::sort(candidates[k], [](const TrunkLineageCandidate& a, const TrunkLineageCandidate& b) {
            return std::tuple{b.overlap, b.names_trunk, a.old_index} <
                   std::tuple{a.overlap, a.names_trunk, b.old_index};
        });
    }
    auto claim = [&](std::size_t k) {
        return candidates[k].empty()
                   ? std::pair<std::size_t, bool>{0, false}
                   : std::pair{candidates[k].front().overlap, candidates[k].front().names_trunk};
    };
    std::vector<std::size_t> order(trunks.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Trunks with the strongest best candidate search first, and the stable sort keeps ties in
    // trunk order. A later search may move an earlier trunk to another candidate but never leaves
    // it without one.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return claim(a) > claim(b); });
    std::vector<std::optional<std::size_t>> matching(old_loci.size());
    for (std::size_t k : order) {
        // The marks last for one search only, as an old trunk that was a dead end for one new
        // trunk may be reachable for the next.
        std::vector<bool> visited(old_loci.size(), false);
        (void)augment_trunk_lineage(k, candidates, matching, visited);
    }
    // Turns the old-to-new matching round, because slots are filled by new index.
    std::vector<std::optional<std::size_t>> taken_by(trunks.size());
    for (std::size_t o = 0; o < matching.size(); ++o)
        if (matching[o]) taken_by[*matching[o]] = o;

    TrunkDiff diff{std::vector<std::optional<TrunkLocus>>(trunks.size()), {}, std::move(affected)};
    std::vector<bool> claimed(old_loci.size(), false);
    for (std::size_t k = 0; k < trunks.size(); ++k) {
        if (!taken_by[k]) continue;
        const std::size_t o = *taken_by[k];
        if (claimed[o]) velmora::invariant_broken("a claimed locus is present");
        claimed[o] = true;
        TrunkLocus locus = std::move(old_loci[o]);
        const Trunk& next = trunks[k];
        if (!(locus.trunk == next)) {
            auto repaired =
                carries_in_place(locus.trunk, next)
                    ? carry_in_place(locus, next, diff.affected, context.timebase)
                    : rebuild_membership(locus, next, diff.affected, diff.retired, context.timebase);
            if (!repaired) return std::unexpected(std::move(repaired.error()));
        }
        // Even an unchanged trunk is named again: the name holds track and clip positions, which
        // can shift while the trunk itself stays equal.
        auto name = trunk_source_name(next, context.tracks);
        if (!name) return std::unexpected(std::move(name.error()));
        locus.name = std::move(*name);
        diff.slots[k] = std::move(locus);
    }
    // Claimed loci have been moved from and must be skipped. The others lose all their nodes, so
    // the spans that read them are marked as affected.
    for (std::size_t o = 0; o < old_loci.size(); ++o) {
        if (claimed[o]) continue;
        add_member_spans(diff.affected, old_loci[o].trunk.video_members);
        add_member_spans(diff.affected, old_loci[o].trunk.audio_members);
        for (const Uuid& id : old_loci[o].node_ids()) diff.retired.push_back(id);
    }
    for (std::optional<TrunkLocus>& slot : diff.slots)
        if (slot)
            if (auto done = clean_carried(*slot, diff.affected); !done)
                return std::unexpected(std::move(done.error()));
    return diff;
}

// Pairs slices by start and reuses an old one when it is equal or differs only in its end. With
// old slices 0 to 10 and 10 to 20, and new ones 0 to 12 and 12 to 20 with the same members and
// fill, the first is Retimed, the second finds no old start at 12, and old index 1 is retired.
std::pair<std::vector<SliceDiff>, std::vector<std::size_t>> classify_slice_diff(
    const std::vector<SliceLocus>& old_loci, const std::vector<Slice>& slices) {
    std::unordered_map<std::int64_t, std::size_t> by_start;
    // If two old slices share a start, the later one is kept in the map and the earlier one ends
    // up retired.
    for (std::size_t i = 0; i < old_loci.size(); ++i) by_start.insert_or_assign(old_loci[i].slice.start, i);
    std::vector<bool> claimed(old_loci.size(), false);
    std::vector<SliceDiff> entries;
    entries.reserve(slices.size());
    for (const Slice& slice : slices) {
        auto found = by_start.find(slice.start);
        SliceDiff entry;
        if (found != by_start.end()) {
            const Slice& old = old_loci[found->second].slice;
            if (old == slice)
                entry = {SliceDiff::Kind::Unchanged, found->second};
            else if (old.members == slice.members && old.fill == slice.fill && old.end != slice.end)
                entry = {SliceDiff::Kind::Retimed, found->second};
            // An old slice with the same start but other members or fill stays unclaimed, so it is
            // retired although its start was found.
            if (entry.kind != SliceDiff::Kind::Rebuild) claimed[found->second] = true;
        }
        // One entry is added per new slice, matched or not, so entries and slices share their
        // indices.
        entries.push_back(entry);
    }
    std::vector<std::size_t> retired;
    for (std::size_t i = 0; i < old_loci.size(); ++i)
        if (!claimed[i]) retired.push_back(i);
    return {std::move(entries), std::move(retired)};
}

}  // namespace kestrel::realize_graph
