/*
 * Holds the rules by which selections change and answer questions. The replace and retain
 * operations compare with the held set and return whether it changed, so a repeated gesture
 * reports false. A Selection is a variant of nothing, tracks or clips; its queries go through
 * track_set and clip_set, which give null for the other alternatives, and fall back to an empty
 * answer.
 */
#include "model/tracks/selection.hpp"

#include <algorithm>

namespace velmora {

bool NoteSelection::replace_with(std::span<const NoteId> ids) {
    // Building a set first removes repeats and order: with {1, 3} held, the ids 3, 1, 3 compare
    // equal and report no change.
    std::set<NoteId> next(ids.begin(), ids.end());
    if (next == items_) return false;
    items_ = std::move(next);
    return true;
}

bool NoteSelection::replace_with(std::initializer_list<NoteId> ids) {
    return replace_with(std::span<const NoteId>(ids));
}

bool NoteSelection::replace_with(NoteId id) { return replace_with(std::span<const NoteId>(&id, 1)); }

bool NoteSelection::retain_present(std::span<const Note> notes) {
    // Collecting the ids once lets each selected note be looked up in the set instead of scanning
    // all notes again.
    std::set<NoteId> present;
    for (const Note& n : notes) present.insert(n.id);
    return retain_if([&](NoteId id) { return present.contains(id); });
}

bool BreakpointSelection::replace_with(std::uint32_t id) {
    if (items_.size() == 1 && *items_.begin() == id) return false;
    items_ = {id};
    return true;
}

bool BreakpointSelection::retain_present(std::span<const automation::Breakpoint> points) {
    std::set<std::uint32_t> present;
    for (const auto& p : points) present.insert(p.id);
    return retain_if([&](std::uint32_t id) { return present.contains(id); });
}

ClipSelection::ClipSelection(std::set<ClipRef> pairs) { items_ = std::move(pairs); }

TrackSelection::TrackSelection(std::set<TrackId> tracks) { items_ = std::move(tracks); }

Selection Selection::none() { return {}; }
Selection Selection::one_track(TrackId track) { return {TrackSelection({track})}; }
// An empty clip set still occupies the clip alternative, so is_none answers false for it.
Selection Selection::of_clips(ClipSelection clips) { return {std::move(clips)}; }

bool Selection::is_none() const { return std::holds_alternative<std::monostate>(value); }
const TrackSelection* Selection::track_set() const { return std::get_if<TrackSelection>(&value); }
const ClipSelection* Selection::clip_set() const { return std::get_if<ClipSelection>(&value); }

std::optional<ClipRef> ClipSelection::single() const {
    if (items_.size() != 1) return std::nullopt;
    return *items_.begin();
}

bool Selection::is_track_selected(TrackId track) const {
    const auto* set = track_set();
    return set != nullptr && set->contains(track);
}

bool Selection::contains(TrackId track, ClipId clip) const {
    const auto* set = clip_set();
    return set != nullptr && set->contains(ClipRef{track, clip});
}

std::vector<ClipRef> Selection::clips() const {
    const auto* set = clip_set();
    return set != nullptr ? set->ids() : std::vector<ClipRef>{};
}

std::optional<TrackId> Selection::track() const {
    if (const auto* tracks = track_set()) {
        if (tracks->size() == 1) return *tracks->set().begin();
        return std::nullopt;
    }
    if (const auto* clips = clip_set()) {
        // An empty clip set is possible here, and reading its first element would be undefined.
        if (clips->empty()) return std::nullopt;
        const TrackId first = clips->set().begin()->first;
        for (const auto& [t, c] : clips->set()) {
            if (t != first) return std::nullopt;
        }
        return first;
    }
    return std::nullopt;
}

std::vector<TrackId> Selection::tracks() const {
    if (const auto* set = track_set()) return set->ids();
    // With a track set already handled, this can only answer from clips: (2, 5) and (2, 9) give
    // {2}, while (2, 5) and (3, 1) give an empty list.
    if (auto one = track()) return {*one};
    return {};
}

std::vector<TrackId> Selection::menu_group(TrackId track) const {
    const auto* set = track_set();
    if (set == nullptr || set->size() < 2 || !set->contains(track)) return {};
    return set->ids();
}

std::optional<RangeSelection> RangeSelection::create(Samples start, Samples end,
                                                     std::span<const TrackId> tracks) {
    RangeSelection out;
    out.start = start;
    out.end = end;
    for (TrackId t : tracks) {
        // A linear search keeps the order given, which a set would lose: 5, 2, 5 becomes 5, 2.
        if (std::find(out.tracks.begin(), out.tracks.end(), t) == out.tracks.end()) out.tracks.push_back(t);
    }
    if (out.tracks.empty()) return std::nullopt;
    return out;
}

bool RangeSelection::covers(TrackId track) const {
    return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
}

KeyboardContract KeyboardFocus::keyboard_contract() const {
    // The code lists are the same for every kind of focus, and only the clip flag varies. Both
    // offered codes, 4 and 3, are also reached by key, so tally appends nothing for this contract.
    return KeyboardContract{*this, {4, 3}, {0, 1, 2, 4, 3, 8}, kind == Kind::Clip};
}

void order_for_drawing(std::vector<Note>& notes, const NoteSelection& selection,
                       bool selection_is_this_clip) {
    if (!selection_is_this_clip) return;
    // Unselected notes satisfy the predicate and go first. With note 2 selected, 1, 2, 3, 4
    // becomes 1, 3, 4, 2; a plain partition could shuffle notes within a group.
    std::stable_partition(notes.begin(), notes.end(),
                          [&](const Note& n) { return !selection.contains(n.id); });
}

// Out of the header: the variant's comparison is instantiated here only.
bool operator==(const Selection&, const Selection&) = default;

}  // namespace velmora
