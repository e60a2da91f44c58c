// The clips-domain reducer: arrangement clips and ledger markers.
#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// Whether the clip may lie on the track: a lane of the clip's domain.
bool accepts(const Track& t, const Clip& clip) {
    return t.role == TrackRole::Lane && t.input_domain == clip.domain();
}

// The first arrangement clip with the id.
std::optional<std::size_t> arranged_position(const Track& t, ClipId id) {
    // The lane is ordered by start, not by id, so the search is linear. The index it returns holds
    // only until the next insert or erase on this lane.
    const auto it = std::find_if(t.clips.begin(), t.clips.end(), [&](const Clip& c) { return c.id == id; });
    if (it == t.clips.end()) return std::nullopt;
    return static_cast<std::size_t>(it - t.clips.begin());
}

// After every clip that starts at or before the clip's start.
void insert_by_start(Track& t, Clip clip) {
    // The binary search needs the lane sorted by start, and inserting at the upper bound keeps it
    // sorted. With starts 0, 100, 100, 200, a clip at 100 goes to index 3, behind its equals.
    const auto at =
        std::upper_bound(t.clips.begin(), t.clips.end(), clip.timeline.start,
                         [](Samples s, const Clip& c) { return s.value < c.timeline.start.value; });
    t.clips.insert(at, std::move(clip));
}

// Takes the position as given and does not look at starts, so the caller answers for the lane's
// order. A position past the end is clamped: 5 on a lane of 3 clips appends at 3 instead of
// forming an invalid iterator.
void insert_at(Track& t, std::size_t position, Clip clip) {
    const std::size_t at = std::min(position, t.clips.size());
    t.clips.insert(t.clips.begin() + static_cast<std::ptrdiff_t>(at), std::move(clip));
}

// The inverse carries the whole clip and the index it had. Reinserting by start would not do,
// since among clips with equal starts it would always come back last.
std::optional<Applied> remove_clip(Session& s, const op::RemoveClip& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    const auto p = arranged_position(*t, o.clip);
    if (!p) return std::nullopt;
    Clip clip = std::move(t->clips[*p]);
    t->clips.erase(t->clips.begin() + static_cast<std::ptrdiff_t>(*p));
    std::string description = fmt::format("Removed clip {} from {}", clip.name, t->name);
    return applied(op::InsertClip{std::move(clip), o.track, *p}, std::move(description), true, forward);
}

// Shared by adding and restoring, which differ only in the verb and in how `place` picks the
// position. The checks run before `place`, so a refused clip leaves the lane untouched. An id the
// session already holds is refused, because the inverse finds the clip by id alone.
template <class Place>
std::optional<Applied> place_clip(Session& s, const Clip& clip, TrackId track_id, std::string_view word,
                                  const Place& place, const SessionOp& forward) {
    Track* t = s.track_mut(track_id);
    if (!t || s.contains_clip(clip.id) || !accepts(*t, clip)) return std::nullopt;
    place(*t, clip);
    return applied(op::RemoveClip{track_id, clip.id},
                   fmt::format("{} clip {} to {}", word, clip.name, t->name), true, forward);
}

std::optional<Applied> move_clip(Session& s, const op::MoveClip& o, const SessionOp& forward) {
    Track* from = s.track_mut(o.from);
    if (!from) return std::nullopt;
    const auto p = arranged_position(*from, o.clip);
    if (!p) return std::nullopt;
    Track* to = s.track_mut(o.to);
    // The target is checked while the clip still lies on its old track, so a refusal has nothing
    // to put back.
    if (!to || !accepts(*to, from->clips[*p])) return std::nullopt;
    const Samples old_start = from->clips[*p].timeline.start;
    // A move that changes neither track nor start yields no operation to undo.
    if (o.from == o.to && old_start == o.start) return std::nullopt;
    Clip clip = std::move(from->clips[*p]);
    // The clip leaves the lane before its start changes. Editing the start in place could break
    // the sort order that insert_by_start searches by, which matters when both tracks are the
    // same.
    from->clips.erase(from->clips.begin() + static_cast<std::ptrdiff_t>(*p));
    clip.timeline.start = o.start;
    std::string description = fmt::format("Moved clip {} to {}", clip.name, to->name);
    insert_by_start(*to, std::move(clip));
    return applied(op::MoveClip{o.clip, o.to, o.from, old_start}, std::move(description), false, forward);
}

// A fresh name is trimmed and must not be blank; an inverse puts the previous
// name back exactly as it was stored (a media clip takes its file's name, so " "
// and "kick " are names a clip can have).
std::optional<Applied> set_clip_name(Session& s, const op::SetClipName& o, const SessionOp& forward) {
    const std::string_view name = s.restoring ? std::string_view(o.name) : text::trim(o.name);
    if (!s.restoring && name.empty()) return std::nullopt;
    Track* t = s.track_mut(o.track);
    Clip* clip = t ? t->clip_mut(o.clip) : nullptr;
    // Compared after trimming, so a fresh "kick " on a clip named "kick" counts as no change.
    if (!clip || clip->name == name) return std::nullopt;
    std::string previous = std::exchange(clip->name, std::string(name));
    std::string description = fmt::format("Renamed {} to {} on {}", previous, clip->name, t->name);
    return applied(op::SetClipName{std::move(previous), o.track, o.clip}, std::move(description), true,
                   forward);
}

std::optional<Applied> set_clip_trim(Session& s, const op::SetClipTrim& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    Clip* clip = t ? t->clip_mut(o.clip) : nullptr;
    if (!clip) return std::nullopt;
    // Only a source window on a media clip is checked against its source, and only when the extent
    // is known. For an extent of 1000, offset 800 with duration 200 passes, while offset 900 with
    // duration 200 is refused. The saturating sum keeps a huge offset from wrapping round to a
    // small end that would pass.
    if (const auto* window = std::get_if<SourceSegment>(&o.trim)) {
        if (const MediaClip* media = clip->media()) {
            const auto extent = s.source_extent(*media);
            if (extent && num::saturating_add(window->offset, window->duration) > *extent)
                return std::nullopt;
        }
    }
    // set_trim hands back the old timeline and window, which become the inverse as they are.
    auto previous = clip->set_trim(o.start, o.duration, o.trim);
    if (!previous) return std::nullopt;
    return applied(op::SetClipTrim{std::move(previous->second), o.track, o.clip, previous->first.start,
                                   previous->first.duration},
                   fmt::format("Trimmed {}", clip->name), false, forward);
}

std::optional<Applied> split_clip(Session& s, const op::SplitClip& o, const SessionOp& forward) {
    if (s.contains_clip(o.right)) return std::nullopt;
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    const auto p = arranged_position(*t, o.clip);
    if (!p) return std::nullopt;
    // A copy of the whole clip from before the split. The inverse merge puts this copy back rather
    // than rebuilding the clip from its halves.
    Clip kept = t->clips[*p];
    const ClockBasis timing{s.tc_start, s.frame_rate, s.tempo, s.sample_rate, s.meter};
    // The clip in the lane becomes the left part under its old id, and the returned clip is the
    // right part under `o.right`. The index is not used again after the insert below, which may
    // shift or reallocate the lane.
    auto right = t->clips[*p].split_at(o.at, o.right, timing);
    if (!right) return std::nullopt;
    std::string description = fmt::format("Split clip {} on {}", kept.name, t->name);
    insert_by_start(*t, std::move(*right));
    return applied(op::MergeClips{std::move(kept), o.track, o.clip, o.right}, std::move(description), true,
                   forward);
}

// The left and right ids must differ: with one id the two searches find one
// clip, and the second removal would take the clip after it.
std::optional<Applied> merge_clips(Session& s, const op::MergeClips& o, const SessionOp& forward) {
    if (o.left == o.right) return std::nullopt;
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    const auto l = arranged_position(*t, o.left);
    const auto r = arranged_position(*t, o.right);
    if (!l || !r) return std::nullopt;
    // The joined clip must keep the left id, because the inverse split looks it up by that id.
    if (o.joined.id != o.left || !accepts(*t, o.joined)) return std::nullopt;
    // Read before the erasures: the left part's end is where the inverse split cuts again.
    const Samples split = t->clips[*l].timeline.end();
    const std::size_t first = std::min(*l, *r);
    // The higher index goes first so that the lower one stays valid. With the parts at 1 and 3,
    // index 3 is erased, then 1, and the joined clip is inserted at 1. The parts need not be
    // neighbours.
    t->clips.erase(t->clips.begin() + static_cast<std::ptrdiff_t>(std::max(*l, *r)));
    t->clips.erase(t->clips.begin() + static_cast<std::ptrdiff_t>(first));
    insert_at(*t, first, o.joined);
    return applied(op::SplitClip{o.track, o.left, split, o.right},
                   fmt::format("Rejoined clip {} on {}", o.joined.name, t->name), true, forward);
}

// The ledger entries at position `at`: [first, last).
std::pair<std::size_t, std::size_t> entries_at(const Session& s, std::uint64_t at) {
    // Both searches rely on the ledger being sorted by position. For entries at 10, 20, 20, 30,
    // position 20 gives [1, 3), and 25 gives the empty range [3, 3), whose bounds are still the
    // right insertion point.
    const auto first =
        std::lower_bound(s.ledger.begin(), s.ledger.end(), at,
                         [](const LedgerEntry& e, std::uint64_t value) { return e.at < value; });
    const auto last = std::upper_bound(
        first, s.ledger.end(), at, [](std::uint64_t value, const LedgerEntry& e) { return value < e.at; });
    return {static_cast<std::size_t>(first - s.ledger.begin()),
            static_cast<std::size_t>(last - s.ledger.begin())};
}

// A marker goes after every entry at its position; one that an inverse puts back
// goes to the place it had among them, with its author, so that a refused batch
// or an undo leaves the ledger in the order it had. Places are counted among the
// entries of one position, which entries written meanwhile elsewhere do not move.
std::optional<Applied> add_marker(Session& s, const op::AddMarker& o, const SessionOp& forward) {
    const auto [first, last] = entries_at(s, o.at);
    std::size_t index = last;
    LedgerEntry entry{o.at, LedgerKind::Marker, "you", o.text};
    if (o.restore) {
        // The place is clamped to the size of the group, so a restored marker cannot land among
        // entries of another position and break the sort. In a group [1, 3), place 0 gives index 1
        // and place 5 gives index 3.
        index = first + std::min(o.restore->place, last - first);
        entry.author = o.restore->author;
    }
    s.ledger.insert(s.ledger.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    // Recording the place lets the inverse remove this very entry even when another marker at the
    // position has the same text.
    return applied(op::RemoveMarker{o.text, o.at, index - first}, fmt::format("Dropped {}", o.text), false,
                   forward);
}

std::optional<Applied> remove_marker(Session& s, const op::RemoveMarker& o, const SessionOp& forward) {
    const auto [first, last] = entries_at(s, o.at);
    const auto is_it = [&](std::size_t i) {
        const LedgerEntry& e = s.ledger[i];
        return e.kind == LedgerKind::Marker && e.at == o.at && e.text == o.text;
    };
    std::optional<std::size_t> index;
    // The recorded place is tried first, but only inside the group and only if the entry there is
    // a marker with this text. Otherwise the loop takes the first match in the group.
    if (o.place && first + *o.place < last && is_it(first + *o.place)) index = first + *o.place;
    for (std::size_t i = first; !index && i < last; ++i)
        if (is_it(i)) index = i;
    if (!index) return std::nullopt;
    // Place and author are taken before the erase, which destroys the entry and shifts the later
    // ones.
    op::RestoredMarker restore{*index - first, std::move(s.ledger[*index].author)};
    s.ledger.erase(s.ledger.begin() + static_cast<std::ptrdiff_t>(*index));
    return applied(op::AddMarker{o.text, o.at, std::move(restore)}, fmt::format("Removed {}", o.text), false,
                   forward);
}

}  // namespace

// Applies one operation and returns it with its inverse and a description. An empty result means
// that the operation was refused or would change nothing.
std::optional<Applied> reduce_clips(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Clips,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::RemoveClip>()) return remove_clip(session, *o, operation);
    if (const auto* o = operation.as<op::InsertClip>()) {
        return place_clip(
            session, o->clip, o->track, "Restored",
            [&](Track& t, const Clip& c) { insert_at(t, o->position, c); }, operation);
    }
    if (const auto* o = operation.as<op::AddClip>()) {
        return place_clip(
            session, o->clip, o->track, "Added", [](Track& t, const Clip& c) { insert_by_start(t, c); },
            operation);
    }
    if (const auto* o = operation.as<op::MoveClip>()) return move_clip(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipName>()) return set_clip_name(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipTrim>()) return set_clip_trim(session, *o, operation);
    if (const auto* o = operation.as<op::SplitClip>()) return split_clip(session, *o, operation);
    if (const auto* o = operation.as<op::MergeClips>()) return merge_clips(session, *o, operation);
    if (const auto* o = operation.as<op::AddMarker>()) return add_marker(session, *o, operation);
    if (const auto* o = operation.as<op::RemoveMarker>()) return remove_marker(session, *o, operation);
    // Reached only by an operation of the clips domain that has no branch above, so a new clip
    // operation needs its own branch here.
    invariant_broken("operation dispatched to the wrong reducer domain");
}

}  // namespace velmora
