// The editor's selection operations: track header presses, clip presses and
// rubber bands, the time range, and what copy and paste read of them.
#include <algorithm>

#include "model/editing/editor.hpp"

namespace velmora::editing {

namespace {

// A track missing from the order gives nullopt, which click_track() can tell apart from index 0.
std::optional<std::size_t> position(const std::vector<TrackId>& order, TrackId track) {
    const auto it = std::find(order.begin(), order.end(), track);
    if (it == order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

// The session's track order, keeping only tracks it has.
std::vector<TrackId> present_order(const Session& s) {
    std::vector<TrackId> out;
    for (TrackId t : s.track_order) {
        if (s.track(t) != nullptr) out.push_back(t);
    }
    return out;
}

}  // namespace

// Reports whether the focus moved and leaves notifying to the caller, so that a caller changing
// focus and selection together can send one notification for both.
bool Editor::set_focus(KeyboardFocus next) {
    if (focus == next) return false;
    focus = next;
    return true;
}

// ---- track header presses

void Editor::select_track(TrackId track, Cx& cx) {
    const Selection next = Selection::one_track(track);
    // The braced list evaluates its elements left to right before any_changed() sees them, so the
    // focus moves even when the selection has already counted as a change; joining the two with ||
    // would skip set_focus(). The comparison needs the old selection and so comes before the
    // assignment.
    const bool changed = any_changed({!(selection == next), set_focus(KeyboardFocus::on_track(track))});
    selection = next;
    // Set even when nothing else changed, because a later extending press reaches from this track.
    anchor = track;
    if (changed) cx.notify();
}

void Editor::context_select_track(TrackId track, Cx& cx) {
    // A press on a track already selected keeps the whole set and moves just the focus;
    // select_track() would shrink a selection of three tracks to this one.
    if (selection.is_track_selected(track)) {
        if (set_focus(KeyboardFocus::on_track(track))) cx.notify();
        return;
    }
    select_track(track, cx);
}

void Editor::click_track(TrackId track, bool additive, bool extend, Cx& cx) {
    TrackSelection set;
    // With clips or nothing selected there is no track set to copy, and the press starts from an
    // empty one.
    if (const auto* tracks = selection.track_set()) set = *tracks;
    if (!extend) {
        if (additive) {
            set.click(track, true);
        } else {
            set = TrackSelection({track});
        }
        anchor = track;
    } else {
        const Session& s = doc(cx);
        // An anchor whose track has left the session is passed over for the pressed track.
        const TrackId start = anchor && s.track(*anchor) != nullptr ? *anchor : track;
        // Stays the pressed track alone if either end is missing from the track order.
        std::vector<TrackId> reach{track};
        const auto a = position(s.track_order, start);
        const auto b = position(s.track_order, track);
        if (a && b) {
            // Both ends belong to the reach, in either direction: with order 1, 2, 3, 4, anchor 4
            // and a press on 2, the positions are 3 and 1, and indices 1 to 3 give tracks 2, 3, 4.
            // The + 1 is needed because assign() leaves out its end iterator.
            reach.assign(s.track_order.begin() + static_cast<std::ptrdiff_t>(std::min(*a, *b)),
                         s.track_order.begin() + static_cast<std::ptrdiff_t>(std::max(*a, *b)) + 1);
        }
        if (additive) {
            set.marquee(reach, true);
        } else {
            set = TrackSelection(std::set<TrackId>(reach.begin(), reach.end()));
        }
        // An anchor already set stays put, so successive extending presses pivot on one track:
        // from anchor 2, a plain extend to 4 selects 2 to 4, and a following one to 1 selects 1 to
        // 2.
        if (!anchor) anchor = start;
    }
    Selection next = set.empty() ? Selection::none() : Selection{set};
    const bool changed = any_changed({!(selection == next), set_focus(KeyboardFocus::on_track(track))});
    selection = std::move(next);
    if (changed) cx.notify();
}

// ---- clip presses and rubber bands

bool Editor::set_clip_selection(const std::set<ClipRef>& pairs) {
    // Empty input drops whatever is selected, tracks included, but leaves the time range alone.
    if (pairs.empty()) {
        if (selection.is_none()) return false;
        selection = Selection::none();
        return true;
    }
    // Selecting clips removes the time range, and losing it counts as a change even when the clips
    // stay the same. replace_range() does the reverse.
    bool changed = range.has_value();
    range.reset();
    // Points into the current selection, so the comparison must be done before the assignment
    // below replaces it.
    const auto* clips = selection.clip_set();
    if (clips == nullptr || clips->set() != pairs) changed = true;
    selection = Selection::of_clips(ClipSelection(pairs));
    return changed;
}

void Editor::click_clip(TrackId track, ClipId clip, bool additive, Cx& cx) {
    ClipSelection set;
    if (const auto* clips = selection.clip_set()) set = *clips;
    set.click(ClipRef{track, clip}, additive);
    // The focus goes to the pressed clip even if set.click() has taken that clip out of the set.
    const bool changed =
        any_changed({set_clip_selection(set.set()), set_focus(KeyboardFocus::on_clip(track, clip))});
    if (changed) cx.notify();
}

void Editor::select_clip(TrackId track, ClipId clip, Cx& cx) {
    const bool changed = any_changed(
        {set_clip_selection({ClipRef{track, clip}}), set_focus(KeyboardFocus::on_clip(track, clip))});
    if (changed) cx.notify();
}

void Editor::marquee_clips(std::span<const ClipRef> pairs, bool additive, Cx& cx) {
    ClipSelection set;
    if (const auto* clips = selection.clip_set()) set = *clips;
    set.marquee(pairs, additive);
    // A rubber band leaves the focus where it was. If the resulting set is empty,
    // set_clip_selection() clears the selection.
    if (set_clip_selection(set.set())) cx.notify();
}

void Editor::select_all_clips(Cx& cx) {
    const Session& s = doc(cx);
    // The vector keeps track order for the focus below: with tracks ordered 5, 2 and clips on
    // both, the front clip is on track 5, whereas a set sorts by the reference itself. Clips in a
    // track's slots are not gathered.
    std::vector<ClipRef> all;
    for (TrackId id : s.track_order) {
        const Track* t = s.track(id);
        if (t == nullptr) continue;
        for (const Clip& c : t->clips) all.emplace_back(id, c.id);
    }
    // Without clips the current selection, range and focus all stay.
    if (all.empty()) return;
    const bool changed =
        any_changed({set_clip_selection(std::set<ClipRef>(all.begin(), all.end())),
                     set_focus(KeyboardFocus::on_clip(all.front().first, all.front().second))});
    if (changed) cx.notify();
}

void Editor::clear_selection(Cx& cx) {
    // The anchor is not cleared, so a later extending press still reaches from it while its track
    // exists.
    if (selection.is_none() && !range && focus.kind == KeyboardFocus::Nothing) return;
    selection = Selection::none();
    range.reset();
    focus = KeyboardFocus::nothing();
    cx.notify();
}

// ---- time range

bool Editor::replace_range(std::optional<RangeSelection> next) {
    if (!range && !next) return false;
    // An equal range still counts as a change while clips are selected, because the next step
    // drops them.
    if (range && next && *range == *next && selection.clip_set() == nullptr) return false;
    // Setting a range drops selected clips but keeps selected tracks; clearing the range touches
    // neither.
    if (next && selection.clip_set() != nullptr) selection = Selection::none();
    range = std::move(next);
    return true;
}

void Editor::set_range(std::optional<RangeSelection> next, Cx& cx) {
    if (replace_range(std::move(next))) cx.notify();
}

void Editor::select_time_range(Samples a, Samples b, Cx& cx) {
    // Equal ends clear the range here, whereas edit_range() ignores them.
    if (a == b) {
        set_range(std::nullopt, cx);
        return;
    }
    const std::vector<TrackId> order = present_order(doc(cx));
    set_range(RangeSelection::create(std::min(a, b), std::max(a, b), order), cx);
}

void Editor::clear_time_range(Cx& cx) { set_range(std::nullopt, cx); }

void Editor::edit_range(Samples a, Samples b, std::span<const TrackId> tracks, RangeEdit mode, Cx& cx) {
    if (a == b) return;
    const Samples lo = std::min(a, b);
    const Samples hi = std::max(a, b);
    // Without a range to modify, any mode creates one from the given span and tracks.
    if (!range || mode == RangeEdit::Replace) {
        set_range(RangeSelection::create(lo, hi, tracks), cx);
        return;
    }
    // The edit is made on a copy, because replace_range() compares the result with the range still
    // in place.
    std::optional<RangeSelection> next = *range;
    if (mode == RangeEdit::Add) {
        for (TrackId t : tracks) {
            if (!next->covers(t)) next->tracks.push_back(t);
        }
        // One span serves all the tracks, so adding takes in any gap: 100 to 200 plus 400 to 500
        // becomes 100 to 500.
        next->start = std::min(lo, next->start);
        next->end = std::max(hi, next->end);
    } else {
        std::size_t given = 0;
        for (TrackId t : next->tracks) {
            if (std::find(tracks.begin(), tracks.end(), t) != tracks.end()) ++given;
        }
        if (given == 0) return;
        // When some but not all of the range's tracks are given, those tracks leave and the time
        // span stays: tracks 1, 2, 3 less track 2 keep the same start and end on 1 and 3. The span
        // is cut only when all of them are given.
        if (given < next->tracks.size()) {
            std::erase_if(next->tracks, [&](TrackId t) {
                return std::find(tracks.begin(), tracks.end(), t) != tracks.end();
            });
        } else if (lo <= next->start && hi >= next->end) {
            // For a range of 100 to 500, a cut of 50 to 600 removes it, 50 to 200 leaves 200 to
            // 500, and 300 to 600 leaves 100 to 300. A cut strictly inside, such as 200 to 300,
            // meets none of these cases and leaves the range as it was.
            next.reset();
        } else if (lo <= next->start && hi > next->start && hi < next->end) {
            next->start = hi;
        } else if (lo > next->start && lo < next->end && hi >= next->end) {
            next->end = lo;
        }
    }
    set_range(std::move(next), cx);
}

void Editor::move_range(std::int64_t along, std::int64_t down, std::uint64_t at, Cx& cx) {
    if (!range) return;
    // Copied because set_range() below replaces the range, while the history entry needs the one
    // before the move.
    const RangeSelection before = *range;
    const auto moved = session.update(cx.app(), [&](Session& s, gui::Context<Session>& scx) {
        return s.move_range_tracked(before, along, down, at, scx);
    });
    // A move that yields no result leaves both range and history untouched. Otherwise the ranges
    // before and after are filed under the key the session returned, replacing an entry with the
    // same key.
    if (!moved) return;
    range_history.insert_or_assign(moved->second, RangeHistory{before, moved->first});
    set_range(moved->first, cx);
}

// ---- queries

std::optional<ClipRef> Editor::selected_event_clip(const Session& s) const {
    const auto* clips = selection.clip_set();
    if (clips == nullptr) return std::nullopt;
    // Anything but exactly one selected clip gives no answer.
    const auto one = clips->single();
    if (!one) return std::nullopt;
    const Track* t = s.track(one->first);
    if (t == nullptr) return std::nullopt;
    const Clip* found = nullptr;
    for (const Clip& c : t->clips) {
        if (c.id == one->second) {
            found = &c;
            break;
        }
    }
    // The slots are searched only after the track's own clips, and an empty slot is skipped before
    // its id is read.
    if (found == nullptr) {
        for (const auto& slot : t->slots) {
            if (slot && slot->id == one->second) {
                found = &*slot;
                break;
            }
        }
    }
    if (found == nullptr || found->domain() != devices::Domain::Events) return std::nullopt;
    return one;
}

std::shared_ptr<const std::vector<ClipRef>> Editor::clip_copy_source() const {
    const auto* clips = selection.clip_set();
    if (clips == nullptr) return nullptr;
    // The list is a separate vector, so later selection changes do not alter what a holder of the
    // pointer reads.
    return std::make_shared<const std::vector<ClipRef>>(clips->ids());
}

std::optional<std::pair<TrackId, Samples>> Editor::arrangement_paste_target(const Session& s,
                                                                            Samples at) const {
    if (range) {
        // A range decides first. Walking the session's order picks its topmost covered track,
        // whatever order the range lists them in; if none is present there is no target, and the
        // focus is not consulted.
        for (TrackId t : s.track_order) {
            if (range->covers(t) && s.track(t) != nullptr) return std::pair{t, at};
        }
        return std::nullopt;
    }
    // Without a range the focused track, or the track of the focused clip, comes before the
    // selected track.
    if (focus.kind != KeyboardFocus::Nothing) return std::pair{focus.track, at};
    if (auto t = selection.track()) return std::pair{*t, at};
    return std::nullopt;
}

}  // namespace velmora::editing
