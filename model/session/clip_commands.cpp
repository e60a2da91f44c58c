// The arrangement's clip editing commands: splitting clips at a time, removing
// them, the slices of clips a time range covers and the splits that cut them
// out, deleting and splitting ranges, and copying a clip into a launcher slot.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/session.hpp"

namespace velmora {
namespace {

const Clip* arranged_clip(const Track& t, ClipId clip_id) {
    const auto it = std::ranges::find_if(t.clips, [&](const Clip& c) { return c.id == clip_id; });
    return it == t.clips.end() ? nullptr : &*it;
}

bool loops(const Clip& c) { return c.events() != nullptr && c.events()->sequence().looping(); }

std::optional<std::ptrdiff_t> order_index(const Session& s, TrackId id) {
    const auto it = std::ranges::find(s.track_order, id);
    if (it == s.track_order.end()) return std::nullopt;
    return it - s.track_order.begin();
}

}  // namespace

ClipId Session::take_clip_id() {
    next_id = num::saturating_add(next_id, std::uint64_t{1});
    return next_id;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Session::group_delta(TrackId dragged_track,
                                                                          ClipId dragged_clip,
                                                                          TrackId destination,
                                                                          Samples destination_start) const {
    const Track* from = track(dragged_track);
    if (from == nullptr || track(destination) == nullptr) return std::nullopt;
    const Clip* c = from->clip(dragged_clip);
    if (c == nullptr) return std::nullopt;
    const auto from_index = order_index(*this, dragged_track);
    const auto to_index = order_index(*this, destination);
    if (!from_index || !to_index) return std::nullopt;
    // Differences of two unsigned 64-bit values, held at the signed range.
    const auto travel = [](std::uint64_t to, std::uint64_t at) {
        if (to >= at) return static_cast<std::int64_t>(std::min<std::uint64_t>(to - at, INT64_MAX));
        return -static_cast<std::int64_t>(std::min<std::uint64_t>(at - to, INT64_MAX));
    };
    return std::pair{travel(destination_start.value, c->timeline.start.value), *to_index - *from_index};
}

bool Session::splittable(TrackId track_id, ClipId clip_id, Samples time) const {
    const Track* t = track(track_id);
    if (t == nullptr) return false;
    const Clip* c = arranged_clip(*t, clip_id);
    if (c == nullptr) return false;
    return c->timeline.start < time && time < c->timeline.end() && !loops(*c);
}

std::vector<ClipRef> Session::clips_within(const RangeSelection& range) const {
    std::vector<ClipRef> out;
    for (TrackId track_id : track_order) {
        const Track* t = track(track_id);
        if (t == nullptr || !range.covers(track_id)) continue;
        for (const Clip& c : t->clips) {
            if (c.timeline.start < range.end && range.start < c.timeline.end())
                out.emplace_back(track_id, c.id);
        }
    }
    return out;
}

std::vector<RangeSlice> Session::range_slices(const RangeSelection& range) const {
    std::vector<RangeSlice> out;
    for (TrackId track_id : track_order) {
        const Track* t = track(track_id);
        if (t == nullptr || !range.covers(track_id)) continue;
        for (const Clip& c : t->clips) {
            const Samples end = c.timeline.end();
            if (!(c.timeline.start < range.end && range.start < end)) continue;
            const Samples from = std::max(c.timeline.start, range.start);
            const Samples to = std::min(end, range.end);
            if (!(from < to)) continue;
            RangeSlice slice;
            if (c.timeline.start < range.start) slice.cut_start = range.start;
            if (end > range.end) slice.cut_end = range.end;
            slice.track = track_id;
            slice.clip = c.id;
            slice.start = from;
            slice.length = Samples{to.value - from.value};
            slice.cuttable = !(loops(c) && (slice.cut_start || slice.cut_end));
            out.push_back(slice);
        }
    }
    return out;
}

std::optional<Extraction> Session::extraction(const RangeSlice& slice) {
    const Track* t = track(slice.track);
    if (t == nullptr) return std::nullopt;
    const Clip* found = t->clip(slice.clip);
    if (found == nullptr) return std::nullopt;
    Clip copy = *found;
    const ClockBasis timing = session_timing(*this);
    Extraction out;
    out.kept = slice.clip;
    std::optional<Clip> tail;
    if (slice.cut_end) {
        const ClipId a = take_clip_id();
        out.ops.emplace_back(op::SplitClip{slice.track, slice.clip, *slice.cut_end, a});
        tail = copy.split_at(*slice.cut_end, a, timing);
        if (!tail) return std::nullopt;
    }
    std::optional<Clip> head;
    if (slice.cut_start) {
        const ClipId b = take_clip_id();
        out.ops.emplace_back(op::SplitClip{slice.track, slice.clip, *slice.cut_start, b});
        if (!copy.split_at(*slice.cut_start, b, timing)) return std::nullopt;
        out.kept = b;
        head = std::move(copy);  // the left part keeps the clip's id
    }
    if (tail) out.pieces.emplace_back(slice.track, std::move(*tail));
    if (head) out.pieces.emplace_back(slice.track, std::move(*head));
    return out;
}

std::expected<std::string, EditRefusal> Session::split_clips_at(const std::vector<ClipRef>& clips,
                                                                Samples time, std::uint64_t at,
                                                                gui::Context<Session>& cx) {
    std::vector<SessionOp> ops;
    for (const auto& [track_id, clip_id] : clips) {
        if (!splittable(track_id, clip_id, time)) continue;
        ops.emplace_back(op::SplitClip{track_id, clip_id, time, take_clip_id()});
    }
    if (ops.empty()) {
        return std::unexpected(
            EditRefusal::rejected_named("SplitClip", "the clip cannot be split at that position"));
    }
    std::string description = "Split " + session::noun_count(ops.size(), "clip");
    if (!apply_group_tracked(std::move(ops), description, at, cx)) {
        return std::unexpected(EditRefusal::rejected("SplitClip"));
    }
    return description;
}

std::expected<std::string, EditRefusal> Session::remove_clips(const std::vector<ClipRef>& clips,
                                                              std::uint64_t at, gui::Context<Session>& cx) {
    std::vector<SessionOp> ops;
    for (const auto& [track_id, clip_id] : clips) {
        const Track* t = track(track_id);
        if (t == nullptr || arranged_clip(*t, clip_id) == nullptr) continue;
        ops.emplace_back(op::RemoveClip{track_id, clip_id});
    }
    if (ops.empty()) return std::unexpected(EditRefusal::rejected("RemoveClip"));
    std::string description = "Removed " + session::noun_count(ops.size(), "clip");
    if (!apply_group_tracked(std::move(ops), description, at, cx)) {
        return std::unexpected(EditRefusal::rejected("RemoveClip"));
    }
    return description;
}

bool Session::delete_range(const RangeSelection& range, std::uint64_t at, gui::Context<Session>& cx) {
    std::vector<SessionOp> ops;
    std::uint64_t count = 0;
    for (const RangeSlice& slice : range_slices(range)) {
        if (!slice.cuttable) continue;
        auto cut = extraction(slice);
        if (!cut) return false;
        for (SessionOp& o : cut->ops) ops.push_back(std::move(o));
        ops.emplace_back(op::RemoveClip{slice.track, cut->kept});
        ++count;
    }
    if (ops.empty()) return false;
    return apply_group_tracked(std::move(ops), "Deleted " + session::noun_count(count, "slice"), at, cx)
        .has_value();
}

bool Session::split_range(const RangeSelection& range, std::uint64_t at, gui::Context<Session>& cx) {
    std::vector<SessionOp> ops;
    std::uint64_t count = 0;
    for (const RangeSlice& slice : range_slices(range)) {
        if (!slice.cuttable || !(slice.cut_start || slice.cut_end)) continue;
        auto cut = extraction(slice);
        if (!cut) return false;
        for (SessionOp& o : cut->ops) ops.push_back(std::move(o));
        ++count;
    }
    if (ops.empty()) return false;
    return apply_group_tracked(std::move(ops), "Split " + session::noun_count(count, "clip"), at, cx)
        .has_value();
}

void Session::duplicate_clip_to_slot(TrackId track_id, ClipId clip_id, TrackId destination,
                                     std::size_t column, std::uint64_t at, gui::Context<Session>& cx) {
    if (column >= scenes.size()) return;
    const Track* from = track(track_id);
    const Track* to = track(destination);
    if (from == nullptr || to == nullptr) return;
    const Clip* c = from->clip(clip_id);
    if (c == nullptr) return;
    if (column < to->slots.size() && to->slots[column]) return;
    if (to->role != TrackRole::Lane || to->input_domain != c->domain() || c->timeline.duration.value == 0)
        return;
    Clip copy = c->copied_to(take_clip_id(), {Samples{0}, c->timeline.duration});
    apply_ignoring_refusal(op::AddClipToSlot{std::move(copy), destination, column}, at, cx);
}

}  // namespace velmora
