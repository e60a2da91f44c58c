// The arrangement's clip editing commands: moving and copying the clip
// selection, trimming, splitting and removing clips, new clips on a lane, the
// slices of clips a time range covers and the splits that cut them out,
// deleting and splitting ranges, copying a clip into a launcher slot, and
// carrying out drops.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "gui/core/app.hpp"
#include "model/session/automation.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/drop_plan.hpp"
#include "model/session/session.hpp"

namespace velmora {
namespace {

// Searches the track's `clips` list alone and not its `slots`, so an id that is absent from the
// list gives null. The pointer leads into that list and holds until the list changes.
const Clip* arranged_clip(const Track& t, ClipId clip_id) {
    const auto it = std::ranges::find_if(t.clips, [&](const Clip& c) { return c.id == clip_id; });
    return it == t.clips.end() ? nullptr : &*it;
}

// A clip without events counts as not looping. The cutting commands use this test to leave out
// looping event clips.
bool loops(const Clip& c) { return c.events() != nullptr && c.events()->sequence().looping(); }

// Position of the track in the session's display order, or nothing when the order does not list
// it. The result is signed so that two positions can be subtracted to give a negative offset.
std::optional<std::ptrdiff_t> order_index(const Session& s, TrackId id) {
    const auto it = std::ranges::find(s.track_order, id);
    if (it == s.track_order.end()) return std::nullopt;
    return it - s.track_order.begin();
}

// `value` moved by a signed amount, held at 0 and at the largest value.
std::uint64_t shifted(std::uint64_t value, std::int64_t by) {
    // A positive shift stops at the largest value instead of wrapping round to a small one.
    if (by >= 0) return num::saturating_add(value, static_cast<std::uint64_t>(by));
    // INT64_MIN has no positive counterpart in 64 bits, so negating it would overflow; its
    // magnitude, 2 to the 63rd, is written out instead.
    const std::uint64_t back = by == INT64_MIN ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(-by);
    // Moving back stops at zero: 100 shifted by -30 gives 70, and 100 shifted by -500 gives 0.
    return num::saturating_sub(value, back);
}

// What one group command says: its kind, and its texts for a missing
// destination track and for a clip with nowhere to go.
struct GroupTexts {
    const char* kind;
    const char* no_track;
    const char* no_destination;
};

constexpr GroupTexts kMoveTexts{"MoveClip", "no track by that id to move it to",
                                "the clip has no destination to move to"};
// A copy refuses under AddClip, the same kind that duplicate_clips puts on its own refusals.
constexpr GroupTexts kCopyTexts{"AddClip", "no track by that id to copy it to",
                                "the clip has no destination to copy to"};

EditRefusal named(const char* kind, std::string text) {
    return EditRefusal::rejected_named(kind, std::move(text));
}

// Where each selected arrangement clip lands when the group travels by
// (travel, track offset); clips with no lane of their domain there are left out.
std::vector<ClipLanding> group_landings(const Session& s, const std::vector<ClipRef>& selection,
                                        std::int64_t travel, std::int64_t track_offset,
                                        std::optional<ClipRef> skip = std::nullopt) {
    std::vector<ClipLanding> out;
    for (const ClipRef& ref : selection) {
        // drop_ghosts passes the dragged clip here to leave it out; plan_group passes nothing and
        // so gets a landing for it too.
        if (skip && *skip == ref) continue;
        const Track* t = s.track(ref.first);
        const Clip* c = t == nullptr ? nullptr : arranged_clip(*t, ref.second);
        const auto from_index = order_index(s, ref.first);
        // A stale reference, or a track that is missing from the order, drops this one clip and
        // lets the rest of the group go on.
        if (c == nullptr || !from_index) continue;
        // The sum is kept signed so that going above the first track shows as a negative index:
        // position 1 with offset -2 gives -1, and the clip is left out. The cast to an unsigned
        // index below is valid only after this range check.
        const std::int64_t index = *from_index + track_offset;
        if (index < 0 || index >= static_cast<std::int64_t>(s.track_order.size())) continue;
        const TrackId to = s.track_order[static_cast<std::size_t>(index)];
        const Track* dest = s.track(to);
        // Every clip is checked against its own target track, since a group that spans several
        // tracks can meet lanes of different domains. Clips of zero length have nothing to land
        // and are dropped as well.
        if (dest == nullptr || dest->role != TrackRole::Lane || dest->input_domain != c->domain() ||
            c->timeline.duration.value == 0) {
            continue;
        }
        // Each start is held at zero separately: with a travel of -500, clips at 300 and 800 land
        // at 0 and 300. The duration is passed on unchanged.
        out.push_back(ClipLanding{Samples{shifted(c->timeline.start.value, travel)}, c->timeline.duration,
                                  c->id, ref.first, to});
    }
    return out;
}

// The checks a move and a copy share, then the landings.
std::expected<std::vector<ClipLanding>, EditRefusal> plan_group(const Session& s, const GroupTexts& texts,
                                                                TrackId dragged_track, ClipId dragged_clip,
                                                                TrackId destination,
                                                                Samples destination_start,
                                                                const std::vector<ClipRef>& selection) {
    // The checks run from the dragged clip to the destination to the selection, and the first that
    // fails decides which text the user gets. All of them come before group_delta, which gives the
    // same empty result for several different causes.
    const Track* from = s.track(dragged_track);
    const Clip* dragged = from == nullptr ? nullptr : from->clip(dragged_clip);
    if (dragged == nullptr) return std::unexpected(named(texts.kind, "no clip here by that id"));
    const Track* dest = s.track(destination);
    if (dest == nullptr) return std::unexpected(named(texts.kind, texts.no_track));
    // This tests the dragged clip alone and refuses the whole command. The other selected clips
    // are tested in group_landings, where a mismatch leaves out just that clip.
    if (dest->role != TrackRole::Lane || dest->input_domain != dragged->domain()) {
        return std::unexpected(named(
            texts.kind, fmt::format("{} takes {} clips, and this one holds {}", dest->name,
                                    devices::word(dest->input_domain), devices::word(dragged->domain()))));
    }
    // group_landings walks the selection and nothing else, so a dragged clip outside it would set
    // the distance for the others while staying where it is.
    if (std::ranges::find(selection, ClipRef{dragged_track, dragged_clip}) == selection.end()) {
        return std::unexpected(named(texts.kind, "the dragged clip is absent from the selection"));
    }
    // The dragged clip's own displacement becomes the displacement of the whole group.
    const auto delta = s.group_delta(dragged_track, dragged_clip, destination, destination_start);
    if (!delta) return std::unexpected(named(texts.kind, texts.no_destination));
    auto landings = group_landings(s, selection, delta->first, delta->second);
    // The list can be empty although the checks above passed, for instance when the dragged clip
    // is the whole selection and has zero duration.
    if (landings.empty()) return std::unexpected(EditRefusal::rejected(texts.kind));
    return landings;
}

// The (dragged clip, destination track, start) of a clip move or copy plan.
struct DraggedClip {
    // The track the clip comes from, followed by the clip's id.
    ClipRef clip;
    TrackId to = 0;
    Samples start{};
};

// Reduces the two payloads that carry an arrangement clip to one form: an Op that holds a
// MoveClip, and DuplicateClips. An Op with any other operation, and every other payload, gives
// nothing, which sends apply_drop to its general branch.
std::optional<DraggedClip> dragged_of(const DropPlan& plan) {
    if (const auto* o = std::get_if<DropPlan::Op>(&plan.payload)) {
        if (const auto* move = o->op.as<op::MoveClip>())
            return DraggedClip{{move->from, move->clip}, move->to, move->start};
        return std::nullopt;
    }
    if (const auto* d = std::get_if<DropPlan::DuplicateClips>(&plan.payload)) {
        return DraggedClip{{d->from, d->clip}, d->to, d->start};
    }
    return std::nullopt;
}

// The whole selection when it holds two or more clips and the dragged one,
// else the dragged clip alone.
std::vector<ClipRef> dropped_clips(const DraggedClip& dragged, const std::vector<ClipRef>& selection) {
    // Both results contain the dragged clip, which plan_group insists on. Dragging a clip that
    // lies outside the selection therefore moves that clip and leaves the selected ones alone.
    if (selection.size() >= 2 && std::ranges::find(selection, dragged.clip) != selection.end())
        return selection;
    return {dragged.clip};
}

}  // namespace

// The counter is raised before it is returned, so `next_id` holds the last id handed out: at 7,
// the call stores and returns 8. Callers take ids while they build their operations, so a command
// that is refused later leaves a gap in the numbering. Pasting draws ids for imported media from
// the same counter.
ClipId Session::take_clip_id() {
    next_id = num::saturating_add(next_id, std::uint64_t{1});
    return next_id;
}

// Returns the travel in samples and the offset in track positions. A clip at 48000 on the track at
// position 2, dropped at 24000 on position 5, gives (-24000, 3). Both the real move and the drop
// ghosts use it, so they agree on the distance.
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
        // The smaller value is subtracted from the larger in both branches, because an unsigned
        // difference the other way round would wrap.
        if (to >= at) return static_cast<std::int64_t>(std::min<std::uint64_t>(to - at, INT64_MAX));
        // The magnitude is capped at INT64_MAX before the sign is applied, so the lowest result is
        // -INT64_MAX and the negation cannot overflow.
        return -static_cast<std::int64_t>(std::min<std::uint64_t>(at - to, INT64_MAX));
    };
    return std::pair{travel(destination_start.value, c->timeline.start.value), *to_index - *from_index};
}

bool Session::splittable(TrackId track_id, ClipId clip_id, Samples time) const {
    const Track* t = track(track_id);
    if (t == nullptr) return false;
    const Clip* c = arranged_clip(*t, clip_id);
    if (c == nullptr) return false;
    // Both comparisons are strict, since a cut on either edge would leave one part without length.
    // For a clip from 100 to 500, time 101 qualifies while 100 and 500 do not.
    return c->timeline.start < time && time < c->timeline.end() && !loops(*c);
}

// Results follow the track order, and within a track the order of its clip list.
std::vector<ClipRef> Session::clips_within(const RangeSelection& range) const {
    std::vector<ClipRef> out;
    for (TrackId track_id : track_order) {
        const Track* t = track(track_id);
        if (t == nullptr || !range.covers(track_id)) continue;
        for (const Clip& c : t->clips) {
            // Clips and range count as half-open, so a clip that ends at 100 is not within a range
            // that starts at 100. One sample in common is enough for the whole clip to be listed.
            if (c.timeline.start < range.end && range.start < c.timeline.end())
                out.emplace_back(track_id, c.id);
        }
    }
    return out;
}

// Describes what part of each clip lies in the range and where cuts would free it; nothing is
// changed here. A clip from 100 to 500 with a range from 200 to 300 gives a slice at 200 of length
// 100, with cuts at 200 and 300.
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
            // A clip of zero length inside the range passes the overlap test above, yet has `from`
            // equal to `to`; it gives no slice.
            if (!(from < to)) continue;
            RangeSlice slice;
            // A cut is set just on the side where the clip reaches past the range. A clip that
            // ends exactly with the range needs no cut there, and a clip wholly inside has
            // neither.
            if (c.timeline.start < range.start) slice.cut_start = range.start;
            if (end > range.end) slice.cut_end = range.end;
            slice.track = track_id;
            slice.clip = c.id;
            slice.start = from;
            slice.length = Samples{to.value - from.value};
            // A looping event clip cannot be split, but one that lies wholly inside the range
            // needs no split and stays cuttable, so delete_range can still remove it.
            slice.cuttable = !(loops(c) && (slice.cut_start || slice.cut_end));
            out.push_back(slice);
        }
    }
    return out;
}

// Builds the split operations that free a slice and plays them on a copy of the clip, to learn the
// id of the freed part and the content of the parts left outside. The session's clips stay as they
// are; ids are used up even when a split fails and nothing is returned.
std::optional<Extraction> Session::extraction(const RangeSlice& slice) {
    const Track* t = track(slice.track);
    if (t == nullptr) return std::nullopt;
    const Clip* found = t->clip(slice.clip);
    if (found == nullptr) return std::nullopt;
    // The copy takes the cuts one after the other, so the second split sees the clip as the first
    // one left it.
    Clip copy = *found;
    const ClockBasis timing = session::basis_of(*this);
    Extraction out;
    // With no cut at the start, the wanted part is the left or whole part and keeps the original
    // id.
    out.kept = slice.clip;
    std::optional<Clip> tail;
    // The end is cut first because the left part keeps the id, so the start cut can still address
    // `slice.clip`. Take clip 5 from 100 to 500 with cuts at 200 and 300: the first split makes a
    // new clip from 300 to 500, the second a new clip from 200 to 300, and clip 5 ends as 100 to
    // 200.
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
        // After a start cut the wanted part is the right-hand one, which carries the new id.
        out.kept = b;
        head = std::move(copy);  // the left part keeps the clip's id
    }
    // The pieces are what remains outside the range, tail before head; the slice itself is not
    // among them.
    if (tail) out.pieces.emplace_back(slice.track, std::move(*tail));
    if (head) out.pieces.emplace_back(slice.track, std::move(*head));
    return out;
}

std::expected<std::string, EditRefusal> Session::split_clips_at(const std::vector<ClipRef>& clips,
                                                                Samples time, std::uint64_t at,
                                                                gui::Context<Session>& cx) {
    std::vector<SessionOp> ops;
    for (const auto& [track_id, clip_id] : clips) {
        // Clips that the position does not cut are passed over, and no id is taken for them. The
        // command refuses only if none is left.
        if (!splittable(track_id, clip_id, time)) continue;
        ops.emplace_back(op::SplitClip{track_id, clip_id, time, take_clip_id()});
    }
    if (ops.empty()) {
        return std::unexpected(
            EditRefusal::rejected_named("SplitClip", "the clip cannot be split at that position"));
    }
    // The count is read before the operations are moved away.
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
        // References to clips that are already gone are skipped, so one stale entry does not stop
        // the removal of the others.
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
        // Looping clips that reach over an edge of the range stay in place untouched.
        if (!slice.cuttable) continue;
        auto cut = extraction(slice);
        // Nothing has been applied at this point, so one failed extraction leaves every clip of
        // the range as it was.
        if (!cut) return false;
        // The splits must come ahead of the removal: `kept` may be an id that exists only once the
        // second split has run.
        for (SessionOp& o : cut->ops) ops.push_back(std::move(o));
        ops.emplace_back(op::RemoveClip{slice.track, cut->kept});
        // Slices are counted apart from the operations, because one slice can need two splits and
        // a removal.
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
        // Clips wholly inside the range have no edge to cut and are left out, along with looping
        // ones that would need a cut.
        if (!slice.cuttable || !(slice.cut_start || slice.cut_end)) continue;
        auto cut = extraction(slice);
        if (!cut) return false;
        for (SessionOp& o : cut->ops) ops.push_back(std::move(o));
        // A clip cut at both edges counts once, although it adds two operations.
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
    // A track's slot list may be shorter than the scene list. A column past its end counts as
    // empty, while an occupied slot is not overwritten.
    if (column < to->slots.size() && to->slots[column]) return;
    if (to->role != TrackRole::Lane || to->input_domain != c->domain() || c->timeline.duration.value == 0)
        return;
    // The copy starts at zero, since its place is given by the slot and not by a position in the
    // arrangement.
    Clip copy = c->copied_to(take_clip_id(), {Samples{0}, c->timeline.duration});
    apply_ignoring_refusal(op::AddClipToSlot{std::move(copy), destination, column}, at, cx);
}

std::expected<std::string, EditRefusal> Session::move_clips(TrackId dragged_track, ClipId dragged_clip,
                                                            TrackId destination, Samples destination_start,
                                                            const std::vector<ClipRef>& selection,
                                                            std::uint64_t at, gui::Context<Session>& cx) {
    auto landings =
        plan_group(*this, kMoveTexts, dragged_track, dragged_clip, destination, destination_start, selection);
    if (!landings) return std::unexpected(std::move(landings.error()));
    // Holds the clips that really land; selected clips that group_landings left out are not in it.
    std::unordered_set<ClipId> moving;
    for (const ClipLanding& l : *landings) moving.insert(l.clip);
    auto ops = overwrite_ops(*landings, moving, {});
    if (!ops) return std::unexpected(named("MoveClip", "the landing would split a looping event clip"));
    // The moves go after the overwrite operations, so the destination is cleared before the clips
    // arrive. All of them are applied as one group.
    for (const ClipLanding& l : *landings) ops->emplace_back(op::MoveClip{l.clip, l.from, l.to, l.start});
    std::string description = "Moved " + session::noun_count(landings->size(), "clip");
    if (!apply_group(std::move(*ops), description, at, cx))
        return std::unexpected(EditRefusal::rejected("MoveClip"));
    return description;
}

std::expected<std::string, EditRefusal> Session::duplicate_clips(
    TrackId dragged_track, ClipId dragged_clip, TrackId destination, Samples destination_start,
    const std::vector<ClipRef>& selection, std::uint64_t at, gui::Context<Session>& cx) {
    auto landings =
        plan_group(*this, kCopyTexts, dragged_track, dragged_clip, destination, destination_start, selection);
    if (!landings) return std::unexpected(std::move(landings.error()));
    std::vector<std::pair<TrackId, Clip>> copies;
    for (const ClipLanding& l : *landings) {
        // group_landings has just found this track and clip, and nothing but `next_id` has changed
        // since, so the result is used without a null test.
        const Clip* c = track(l.from)->clip(l.clip);
        // Each copy gets a fresh id and the landing's start, while the original stays where it is.
        copies.emplace_back(l.to, c->copied_to(take_clip_id(), {l.start, l.duration}));
    }
    auto ops = clip_arrival_ops(copies);
    if (!ops) return std::unexpected(named("AddClip", "the landing would split a looping event clip"));
    std::string description = "Duplicated " + session::noun_count(copies.size(), "clip");
    if (!apply_group(std::move(*ops), description, at, cx))
        return std::unexpected(EditRefusal::rejected("AddClip"));
    return description;
}

std::expected<std::string, EditRefusal> Session::trim_clips(const std::vector<ClipRef>& clips, TrimSide side,
                                                            Samples time, std::uint64_t at,
                                                            gui::Context<Session>& cx) {
    std::vector<ClipLanding> landings;
    std::vector<SessionOp> trims;
    std::unordered_set<ClipId> trimmed;
    for (const auto& [track_id, clip_id] : clips) {
        const auto values = trimmed_clip(track_id, clip_id, side, time);
        // Clips that yield no trim values are skipped; the command refuses when no clip yields
        // any.
        if (!values) continue;
        // A trim stays on its track, so source and destination are the same. It counts as a
        // landing because a clip that grows can reach over its neighbours.
        landings.push_back(ClipLanding{values->start, values->duration, clip_id, track_id, track_id});
        trims.emplace_back(
            op::SetClipTrim{values->window, track_id, clip_id, values->start, values->duration});
        trimmed.insert(clip_id);
    }
    if (trims.empty()) return std::unexpected(EditRefusal::rejected("SetClipTrim"));
    auto ops = overwrite_ops(landings, trimmed, {});
    if (!ops) return std::unexpected(named("SetClipTrim", "the trim would split a looping event clip"));
    // Only the elements are moved out. `trims` keeps its size, which the description still reads
    // below.
    for (SessionOp& o : trims) ops->push_back(std::move(o));
    std::string description = "Trimmed " + session::noun_count(trims.size(), "clip");
    if (!apply_group(std::move(*ops), description, at, cx)) {
        return std::unexpected(EditRefusal::rejected("SetClipTrim"));
    }
    return description;
}

std::expected<std::string, EditRefusal> Session::new_clip_on_lane(TrackId track_id, Samples time,
                                                                  std::uint64_t at,
                                                                  gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (t == nullptr) return std::unexpected(named("AddClip", "the destination track was not found"));
    if (t->role != TrackRole::Lane)
        return std::unexpected(named("AddClip", "the destination track does not hold clips"));
    std::optional<std::uint64_t> room;
    for (const Clip& c : t->clips) {
        // The start belongs to the clip and the end does not, so a new clip may begin exactly
        // where an existing one stops.
        if (c.timeline.start <= time && time < c.timeline.end()) {
            return std::unexpected(named("AddClip", "the new clip would overlap an existing clip"));
        }
        // The first later clip in list order sets the room, which relies on the list being ordered
        // by start. The loop still runs on, to test the remaining clips for overlap.
        if (c.timeline.start > time && !room) room = c.timeline.start.value - time.value;
    }
    const std::uint64_t four_bars = bars_in_samples(4, session::basis_of(*this));
    // The new clip is four bars long unless the next clip is nearer. With four bars at 384000
    // samples and the next clip 100000 samples away, it gets 100000.
    const std::uint64_t clip_length = room ? std::min(*room, four_bars) : four_bars;
    // The number is the current clip count plus one: a track with three clips gives a name ending
    // in `_4`.
    std::string clip_name = fmt::format("{}_{}", clip_name_stem(t->name), t->clips.size() + 1);
    // The room is above zero whenever it is set, so a zero length here comes from the bar length.
    if (clip_length == 0)
        return std::unexpected(named("AddClip", "there is no room for a clip at that position"));
    auto minted = mint_clip(std::move(clip_name), time, Samples{clip_length}, t->input_domain);
    if (!minted) return std::unexpected(named("AddClip", "the track domain cannot create a clip"));
    return try_apply(op::AddClip{std::move(*minted), track_id}, at, cx);
}

void Session::apply_drop(const DropPlan& plan, const std::vector<ClipRef>& selection, std::uint64_t at,
                         gui::Context<Session>& cx) {
    // Clip drags are taken out first. In the general branch below, a MoveClip operation would move
    // its one clip and ignore the rest of the selection.
    if (const auto dragged = dragged_of(plan)) {
        const auto clips = dropped_clips(*dragged, selection);
        // dragged_of accepts two payloads, so one that is not an Op must be DuplicateClips.
        if (std::holds_alternative<DropPlan::Op>(plan.payload)) {
            (void)move_clips(dragged->clip.first, dragged->clip.second, dragged->to, dragged->start, clips,
                             at, cx);
        } else {
            (void)duplicate_clips(dragged->clip.first, dragged->clip.second, dragged->to, dragged->start,
                                  clips, at, cx);
        }
        return;
    }
    // DuplicateClips has no branch because it has already returned above. The commands' results
    // are dropped, so a refused drop reports nothing from here.
    std::visit(
        [&]<class P>(const P& p) {
            if constexpr (std::is_same_v<P, DropPlan::Op>) {
                // Any single operation other than a clip move arrives here.
                apply_ignoring_refusal(p.op, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::Refile>) {
                (void)refile_track(p.track, p.target, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::InsertDevice>) {
                (void)insert_device(p.track, p.entry, p.wanted, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::InsertPlugin>) {
                (void)insert_plugin(p.track, p.plugin, p.wanted, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::AddMedia>) {
                add_media(p.track, p.asset, p.start, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::AddMediaToSlot>) {
                add_media_to_slot(p.track, p.asset, p.slot, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::DuplicateClipToSlot>) {
                duplicate_clip_to_slot(p.track, p.clip, p.destination, p.column, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::LandArrivals>) {
                land_arrivals(p.track, p.start, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::CommitArrivals>) {
                commit_arrivals(import::ArrivalChoice::Keep, p.start, at, cx);
            } else if constexpr (std::is_same_v<P, DropPlan::AskAboutChannels>) {
                // This drop and the next kind only emit an event; neither changes the session
                // here.
                cx.emit(SessionEvent{SessionEvent::AskAboutChannels{p.arrival}});
            } else if constexpr (std::is_same_v<P, DropPlan::PlanEventImport>) {
                cx.emit(SessionEvent{SessionEvent::PlanEventImport{p.first, p.second, p.third}});
            }
        },
        plan.payload);
}

std::vector<ClipLanding> Session::drop_ghosts(const DropPlan& plan,
                                              const std::vector<ClipRef>& selection) const {
    const auto dragged = dragged_of(plan);
    // The same condition under which dropped_clips takes the whole selection. When the dragged
    // clip travels alone there are no companions to show.
    if (!dragged || selection.size() < 2 || std::ranges::find(selection, dragged->clip) == selection.end())
        return {};
    const auto delta = group_delta(dragged->clip.first, dragged->clip.second, dragged->to, dragged->start);
    if (!delta) return {};
    // Uses the same landings as the real move, less the dragged clip, so the ghosts stand where
    // the companions will go.
    return group_landings(*this, selection, delta->first, delta->second, dragged->clip);
}

}  // namespace velmora
