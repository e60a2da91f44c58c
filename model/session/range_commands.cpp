// Range moves and their previews, the landmarks that clips, scenes, markers and
// the cursor offer to snapping, the settling of times, range edges and range
// travel, the jumps to the nearest clip edges, and markers.
#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/session.hpp"

namespace velmora {
namespace {

// Settles requested times and range travels onto nearby landmarks, and turns a moved range into
// edits. Settling follows one path: a window is laid around the requested position, landmarks are
// gathered from it, and the snap settings pick a signed delta that is added to the request. A
// range move clamps its travel first, then cuts out slices, makes room at the destination and
// places them as one group. The preview, the move itself and the landed selection apply the same
// clamp, so they agree on positions. Only adding a marker and moving a range change the session;
// the other methods are const.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// `value` moved by a signed amount, held at 0 and at the largest value.
std::uint64_t shifted(std::uint64_t value, std::int64_t by) {
    if (by >= 0) return num::saturating_add(value, static_cast<std::uint64_t>(by));
    // Negating the smallest signed value would overflow, so its magnitude, 2^63, is written out.
    // With value 10 and by -25 the result is 0.
    const std::uint64_t back = by == std::numeric_limits<std::int64_t>::min()
                                   ? std::uint64_t{1} << 63
                                   : static_cast<std::uint64_t>(-by);
    return num::saturating_sub(value, back);
}

// `value` moved by a signed amount; nothing when it leaves the unsigned range.
std::optional<std::uint64_t> checked_shift(std::uint64_t value, std::int64_t by) {
    if (by >= 0) return num::checked_add(value, static_cast<std::uint64_t>(by));
    // Same handling of the smallest signed value as in shifted, but value 10 with by -25 yields
    // nothing here instead of 0.
    const std::uint64_t back = by == std::numeric_limits<std::int64_t>::min()
                                   ? std::uint64_t{1} << 63
                                   : static_cast<std::uint64_t>(-by);
    return num::checked_sub(value, back);
}

// The travel held so that a range starting at `start` cannot start before 0.
std::int64_t clamped_travel(std::int64_t travel, Samples start) {
    // The start is capped at INT64_MAX before the cast so that the negation cannot overflow. A
    // start of 300 gives an earliest travel of -300, so a request of -500 becomes -300, while
    // positive travel passes unchanged.
    const auto earliest = -static_cast<std::int64_t>(std::min<std::uint64_t>(start.value, INT64_MAX));
    return std::max(travel, earliest);
}

// Half the width of the landmark window: twice the radius, at least 1; absent
// when doubling overflows (the whole timeline).
std::optional<std::uint64_t> half_window(Samples radius) {
    const auto doubled = num::checked_mul(radius.value, std::uint64_t{2});
    if (!doubled) return std::nullopt;
    // With radius 0 a window of no width would miss a clip edge lying exactly on the position,
    // because landmarks compares clips strictly. Half a width of 1 keeps it: time 100 gives 99 to
    // 101.
    return std::max<std::uint64_t>(*doubled, 1);
}

// Both ends saturate instead of wrapping. A range of 1000 to 1500 with radius 50 gives 900 to
// 1600.
std::pair<Samples, Samples> window_around(Samples from, Samples to, Samples radius) {
    const auto w = half_window(radius);
    if (!w) return {Samples{0}, Samples{kU64Max}};
    return {Samples{num::saturating_sub(from.value, *w)}, Samples{num::saturating_add(to.value, *w)}};
}

Magnets magnets_of(const Snap& snap) { return {snap.clip_edges, snap.structure, snap.cursor}; }

}  // namespace

// Tracks move by their index in track_order, and those pushed past the first or last row are
// dropped, not held at the edge.
std::optional<RangeSelection> Session::landed_range(const RangeSelection& range, std::int64_t travel,
                                                    std::int64_t track_offset) const {
    std::vector<TrackId> landed;
    for (std::size_t i = 0; i < track_order.size(); ++i) {
        if (!range.covers(track_order[i])) continue;
        const auto index = static_cast<std::int64_t>(i) + track_offset;
        if (index < 0 || index >= static_cast<std::int64_t>(track_order.size())) continue;
        const TrackId target = track_order[static_cast<std::size_t>(index)];
        if (track(target) == nullptr || std::ranges::find(landed, target) != landed.end()) continue;
        landed.push_back(target);
    }
    const std::int64_t t = clamped_travel(travel, range.start);
    // Unlike the saturating shift, the checked one refuses a range whose edge would overflow, so
    // its length never shrinks.
    const auto start = checked_shift(range.start.value, t);
    const auto end = checked_shift(range.end.value, t);
    if (!start || !end || *start == *end) return std::nullopt;
    return RangeSelection::create(Samples{std::min(*start, *end)}, Samples{std::max(*start, *end)}, landed);
}

// Appends to the list without clearing it. The cursor magnet is not read here, so callers add the
// playhead themselves.
void Session::landmarks(const Magnets& magnets, Samples from, Samples to, const ExcludedLandmark& excluded,
                        std::vector<Landmark>& list) const {
    if (magnets.clip_edges) {
        for (TrackId track_id : track_order) {
            const Track* t = track(track_id);
            if (t == nullptr) continue;
            for (const Clip& c : t->clips) {
                // Stopping at the first clip past the window relies on each track's clips being
                // ordered by start.
                if (c.timeline.start >= to) break;
                if (!(c.timeline.end() > from)) continue;
                if (excluded.kind == ExcludedLandmark::Clip && excluded.clip == c.id) continue;
                // An overlapping clip offers both edges, even one outside the window: a clip from
                // 0 to 5000 with a window of 4900 to 5100 adds 0 as well as 5000.
                list.push_back({c.timeline.start, LandmarkKind::ClipStart});
                list.push_back({c.timeline.end(), LandmarkKind::ClipEnd});
            }
        }
    }
    // Scenes and markers share the structure magnet. Their window test includes both ends, and a
    // scene is excluded by its index.
    if (!magnets.structure) return;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        if (scenes[i].start < from || scenes[i].start > to) continue;
        if (excluded.kind == ExcludedLandmark::Scene && excluded.scene == i) continue;
        list.push_back({scenes[i].start, LandmarkKind::Scene});
    }
    for (const LedgerEntry& entry : ledger) {
        if (entry.kind != LedgerKind::Marker || entry.at < from.value || entry.at > to.value) continue;
        list.push_back({Samples{entry.at}, LandmarkKind::Marker});
    }
}

Settled Session::settled_time(Samples time, const SnapContext& context, Samples radius) const {
    const auto [from, to] = window_around(time, time, radius);
    std::vector<Landmark> marks;
    landmarks(magnets_of(context.snap), from, to, {}, marks);
    // The playhead and range edges are added without a window test, and all depend on the cursor
    // magnet.
    if (context.snap.cursor) {
        marks.push_back({context.playhead, LandmarkKind::Playhead});
        if (context.range) {
            marks.push_back({context.range->first, LandmarkKind::RangeStart});
            marks.push_back({context.range->second, LandmarkKind::RangeEnd});
        }
    }
    const Samples anchors[] = {time};
    return context.snap.settle(anchors, false, 0, marks, radius, context.timing, context.view);
}

Settled Session::blade_at(Samples time, const SnapContext& context, Samples radius) const {
    return settled_time(time, context, radius);
}

Settled Session::new_clip_start(Samples time, const SnapContext& context, Samples radius) const {
    return settled_time(time, context, radius);
}

// Each edge settles alone, so the length may change: 100 to 200 with deltas of 5 and -10 becomes
// 105 to 190.
std::pair<Samples, Samples> Session::settled_range_edges(Samples start, Samples end,
                                                         const SnapContext& context, Samples radius) const {
    const Settled a = settled_time(start, context, radius);
    const Settled b = settled_time(end, context, radius);
    return {Samples{shifted(start.value, a.delta)}, Samples{shifted(end.value, b.delta)}};
}

// Returns the total travel, not the snap delta. Both moved edges are anchors of a single settle
// call, so one delta applies to the whole range and its length is kept: travel 200 with delta 15
// gives 215.
std::int64_t Session::settled_range_travel(const RangeSelection& range, std::int64_t travel,
                                           const SnapContext& context, Samples radius) const {
    const std::int64_t t = clamped_travel(travel, range.start);
    const Samples moved_start{shifted(range.start.value, t)};
    const Samples moved_end{shifted(range.end.value, t)};
    const auto [from, to] = window_around(moved_start, moved_end, radius);
    std::vector<Landmark> marks;
    landmarks(magnets_of(context.snap), from, to, {}, marks);

    // The edges of the clips the range cuts travel with it: they are no target.
    std::set<std::uint64_t> cut_edges;
    // Edges are collected by position at their unmoved place, so another clip's edge on the same
    // sample is dropped too.
    for (const RangeSlice& slice : range_slices(range)) {
        const Track* owner = track(slice.track);
        const Clip* c = owner == nullptr ? nullptr : owner->clip(slice.clip);
        if (c == nullptr) continue;
        cut_edges.insert(c->timeline.start.value);
        cut_edges.insert(c->timeline.end().value);
    }
    std::erase_if(marks, [&](const Landmark& m) {
        return (m.kind == LandmarkKind::ClipStart || m.kind == LandmarkKind::ClipEnd) &&
               cut_edges.contains(m.at.value);
    });
    if (context.snap.cursor) marks.push_back({context.playhead, LandmarkKind::Playhead});

    const Samples anchors[] = {moved_start, moved_end};
    const Settled settled =
        context.snap.settle(anchors, true, t, marks, radius, context.timing, context.view);
    // A snap to the left can carry the start below 0 again, so the sum is clamped a second time.
    return clamped_travel(num::saturating_add(t, settled.delta), range.start);
}

// The comparison is strict, so repeated jumps advance: with edges at 100, 250 and 400, time 250
// gives 400. Nothing is returned past the last edge.
std::optional<Samples> Session::next_clip_edge(Samples time) const {
    std::optional<Samples> best;
    for (const auto& [track_id, t] : tracks) {
        for (const Clip& c : t.clips) {
            for (Samples edge : {c.timeline.start, c.timeline.end()}) {
                if (edge > time && (!best || edge < *best)) best = edge;
            }
        }
    }
    return best;
}

// Mirror of next_clip_edge: with the same edges, time 250 gives 100.
std::optional<Samples> Session::previous_clip_edge(Samples time) const {
    std::optional<Samples> best;
    for (const auto& [track_id, t] : tracks) {
        for (const Clip& c : t.clips) {
            for (Samples edge : {c.timeline.start, c.timeline.end()}) {
                if (edge < time && (!best || edge > *best)) best = edge;
            }
        }
    }
    return best;
}

// The label comes from the number of marker entries now in the ledger, so two markers lead to
// "Marker 3".
void Session::add_marker(Samples time, gui::Context<Session>& cx) {
    const auto count = static_cast<std::uint64_t>(
        std::ranges::count_if(ledger, [](const LedgerEntry& e) { return e.kind == LedgerKind::Marker; }));
    apply_ignoring_refusal(op::AddMarker{fmt::format("Marker {}", count + 1), time.value}, time.value, cx);
}

// Edits are only collected until the single apply_group_tracked call, so each early return leaves
// before any of them is applied. Success gives the landed selection and the record of the group.
std::optional<std::pair<RangeSelection, std::uint64_t>> Session::move_range_tracked(
    const RangeSelection& range, std::int64_t travel, std::int64_t track_offset, std::uint64_t at,
    gui::Context<Session>& cx) {
    const std::int64_t t = clamped_travel(travel, range.start);
    // The test uses the clamped travel: a range already at 0 and pulled left on its own track is
    // no move.
    if (t == 0 && track_offset == 0) return std::nullopt;
    std::vector<std::pair<RangeSlice, TrackId>> kept;
    for (const RangeSlice& slice : range_slices(range)) {
        // Slices that cannot be cut or have no landing stay behind, and the others still move.
        if (!slice.cuttable) continue;
        const auto landing = range_landing(slice, track_offset);
        if (landing) kept.emplace_back(slice, landing->second);
    }
    if (kept.empty()) return std::nullopt;
    const auto landed = landed_range(range, t, track_offset);

    std::vector<SessionOp> cuts;
    std::vector<std::pair<TrackId, Clip>> extra;
    std::unordered_set<ClipId> excluded;
    std::vector<ClipLanding> landings;
    std::vector<SessionOp> moves;
    for (const auto& [slice, destination] : kept) {
        auto cut = extraction(slice);
        if (!cut) return std::nullopt;
        for (SessionOp& o : cut->ops) cuts.push_back(std::move(o));
        // These pieces come from cuts not yet applied, so overwrite_ops has to be handed them
        // separately.
        for (auto& piece : cut->pieces) extra.push_back(std::move(piece));
        // Both the source clip and the piece being moved are passed as excluded, since they belong
        // to the move itself.
        excluded.insert(slice.clip);
        excluded.insert(cut->kept);
        const Samples start{shifted(slice.start.value, t)};
        landings.push_back(ClipLanding{start, slice.length, cut->kept, slice.track, destination});
        moves.emplace_back(op::MoveClip{cut->kept, slice.track, destination, start});
    }
    auto overwrite = overwrite_ops(landings, excluded, extra);
    if (!overwrite) return std::nullopt;
    // The order matters: cuts come first because the moves name the pieces they leave, then the
    // destination is cleared, and the moves go last.
    std::vector<SessionOp> ops = std::move(cuts);
    for (SessionOp& o : *overwrite) ops.push_back(std::move(o));
    for (SessionOp& o : moves) ops.push_back(std::move(o));
    if (!landed) return std::nullopt;
    const auto record =
        apply_group_tracked(std::move(ops), "Moved " + session::noun_count(kept.size(), "slice"), at, cx);
    if (!record) return std::nullopt;
    return std::pair{*landed, *record};
}

// Computes landings with the same clamp and track rule as move_range_tracked but cuts nothing, so
// each landing carries the source clip's id. Slices of zero length are left out.
std::vector<ClipLanding> Session::moved_range(const RangeSelection& range, std::int64_t travel,
                                              std::int64_t track_offset) const {
    const std::int64_t t = clamped_travel(travel, range.start);
    std::vector<ClipLanding> out;
    for (const RangeSlice& slice : range_slices(range)) {
        if (!slice.cuttable || slice.length.value == 0) continue;
        const auto landing = range_landing(slice, track_offset);
        if (!landing) continue;
        out.push_back(ClipLanding{Samples{shifted(slice.start.value, t)}, slice.length, slice.clip,
                                  slice.track, landing->second});
    }
    return out;
}

}  // namespace velmora
