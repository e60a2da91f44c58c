// Selection sets of the editor (tracks, clips, notes, automation breakpoints) and
// what clicks and rubber bands do to them, the track-or-clip selection, the time
// range over tracks, selecting clips together with the keyboard focus, the
// drawing order of selected notes and the keyboard contract that the editor's
// focus declares.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "model/automation/curve.hpp"
#include "model/events/note.hpp"
#include "model/events/scalars.hpp"
#include "model/ids.hpp"
#include "model/time/samples.hpp"

namespace velmora {

// One clip on one track.
using ClipRef = std::pair<TrackId, ClipId>;

// An ordered set that answers clicks and rubber bands. A plain gesture replaces
// the set, an additive click toggles one item, an additive rubber band adds.
template <class T>
class PickSet {
public:
    // Additive: toggles the item, always true. Plain: the set becomes {item};
    // true when that differs from before.
    bool click(const T& item, bool additive) {
        if (additive) {
            if (items_.erase(item) == 0) items_.insert(item);
            return true;
        }
        if (items_.size() == 1 && *items_.begin() == item) return false;
        items_ = {item};
        return true;
    }
    // Additive: adds every item, true when the set grew. Plain: the set becomes
    // exactly the items; true when that differs from before.
    bool marquee(std::span<const T> items, bool additive) {
        if (additive) {
            const std::size_t before = items_.size();
            items_.insert(items.begin(), items.end());
            return items_.size() != before;
        }
        std::set<T> next(items.begin(), items.end());
        if (next == items_) return false;
        items_ = std::move(next);
        return true;
    }
    // Empties the set; true when it held anything.
    bool clear() {
        if (items_.empty()) return false;
        items_.clear();
        return true;
    }
    bool contains(const T& item) const { return items_.contains(item); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    // Ascending.
    std::vector<T> ids() const { return {items_.begin(), items_.end()}; }
    const std::set<T>& set() const { return items_; }

    friend bool operator==(const PickSet&, const PickSet&) = default;

protected:
    // Keeps the items `keep` accepts; true when any was dropped.
    template <class F>
    bool retain_if(F keep) {
        return std::erase_if(items_, [&](const T& item) { return !keep(item); }) != 0;
    }

    std::set<T> items_;
};

// The notes selected in the piano roll.
class NoteSelection : public PickSet<NoteId> {
public:
    // The selection becomes exactly these ids (repeats collapse); true when that
    // differs from before.
    bool replace_with(std::span<const NoteId> ids);
    bool replace_with(std::initializer_list<NoteId> ids);
    bool replace_with(NoteId id);

    // Keeps the ids of notes still in the sequence; true when any was dropped.
    bool retain_present(std::span<const Note> notes);
};

// The automation points selected on a curve.
class BreakpointSelection : public PickSet<std::uint32_t> {
public:
    // The selection becomes exactly that point; true unless it already was.
    bool replace_with(std::uint32_t id);

    // Keeps the ids of points still on the curve; true when any was dropped.
    bool retain_present(std::span<const automation::Breakpoint> points);
};

// Selected clips, by track then clip id.
class ClipSelection : public PickSet<ClipRef> {
public:
    ClipSelection() = default;
    explicit ClipSelection(std::set<ClipRef> pairs);

    // The pair when exactly one is selected.
    std::optional<ClipRef> single() const;
    // Drops the pairs `keep` refuses; true when any was dropped.
    template <class F>
    bool retain(F keep) {
        return retain_if(keep);
    }
};

// Selected tracks, ascending ids.
class TrackSelection : public PickSet<TrackId> {
public:
    TrackSelection() = default;
    explicit TrackSelection(std::set<TrackId> tracks);

    template <class F>
    bool retain(F keep) {
        return retain_if(keep);
    }
};

// What is selected in the arrangement: nothing, some tracks or some clips, never
// tracks and clips together.
struct Selection {
    std::variant<std::monostate, TrackSelection, ClipSelection> value;

    static Selection none();
    static Selection one_track(TrackId track);
    static Selection of_clips(ClipSelection clips);

    bool is_none() const;
    const TrackSelection* track_set() const;
    const ClipSelection* clip_set() const;

    bool is_track_selected(TrackId track) const;
    bool contains(TrackId track, ClipId clip) const;
    // Every selected pair in order; empty unless clips are selected.
    std::vector<ClipRef> clips() const;
    // The one track the selection is about: the only selected track, or the
    // track every selected clip lies on.
    std::optional<TrackId> track() const;
    // The selected tracks ascending; otherwise `track` as a list of zero or one.
    std::vector<TrackId> tracks() const;
    // The selected tracks when at least two are selected and `track` is one of
    // them (a context menu then acts on the group); otherwise empty.
    std::vector<TrackId> menu_group(TrackId track) const;

    friend bool operator==(const Selection&, const Selection&);  // defaulted where defined
};

// A stretch of time over a list of tracks, independent of the clips there.
// How a range gesture combines with an existing range.
enum class RangeEdit : std::uint8_t { Replace = 0, Add = 1, Subtract = 2 };

struct RangeSelection {
    std::vector<TrackId> tracks;  // no repeats, in the order first given
    Samples start{};
    Samples end{};

    // Repeated tracks dropped (first occurrence kept); absent when no track is
    // given. `start` and `end` are kept as given.
    static std::optional<RangeSelection> create(Samples start, Samples end, std::span<const TrackId> tracks);

    bool covers(TrackId track) const;

    friend bool operator==(const RangeSelection&, const RangeSelection&) = default;
};

struct KeyboardContract;

// The editor's keyboard target: nothing, a track, or a clip on a track.
struct KeyboardFocus {
    enum class Kind : std::uint8_t { Nothing, Track, Clip };
    using enum Kind;

    Kind kind = Kind::Nothing;
    TrackId track = 0;  // Track and Clip
    ClipId clip = 0;    // Clip only

    static KeyboardFocus nothing() { return {}; }
    static KeyboardFocus on_track(TrackId t) { return {Kind::Track, t, 0}; }
    static KeyboardFocus on_clip(TrackId t, ClipId c) { return {Kind::Clip, t, c}; }

    // What the focus declares to the keyboard-coverage check.
    KeyboardContract keyboard_contract() const;

    friend bool operator==(const KeyboardFocus& a, const KeyboardFocus& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Nothing) return true;
        return a.track == b.track && (a.kind == Kind::Track || a.clip == b.clip);
    }
};

// A focus target's keyboard declaration: the operations it offers and those the
// keyboard reaches on it (one-byte operation codes), and whether it is a clip.
struct KeyboardContract {
    KeyboardFocus target;
    std::vector<std::uint8_t> offered;
    std::vector<std::uint8_t> by_key;
    bool on_clip = false;

    friend bool operator==(const KeyboardContract&, const KeyboardContract&) = default;
};

// What the editor offers to `select_clips`: its clip-selection setter, which
// reports whether the selection changed, and its keyboard focus.
template <class E>
concept ClipSelectingEditor = requires(E& editor, const std::set<ClipRef>& pairs) {
    { editor.set_clip_selection(pairs) } -> std::same_as<bool>;
    { editor.focus } -> std::convertible_to<KeyboardFocus>;
};

// Selects the listed clips and focuses the first one in the list's own order.
// Returns true when the editor must notify its observers (once): the selection
// changed or the focus was anything other than that clip. An empty list
// changes nothing.
template <ClipSelectingEditor E>
bool select_clips(E& editor, std::span<const ClipRef> pairs) {
    if (pairs.empty()) return false;
    const bool changed = editor.set_clip_selection(std::set<ClipRef>(pairs.begin(), pairs.end()));
    const KeyboardFocus target = KeyboardFocus::on_clip(pairs.front().first, pairs.front().second);
    const bool moved = !(editor.focus == target);
    editor.focus = target;
    return changed || moved;
}

// Puts the selected notes after the others (each group keeps its order) so
// they are drawn on top; only while the selection belongs to the drawn clip.
void order_for_drawing(std::vector<Note>& notes, const NoteSelection& selection, bool selection_is_this_clip);

}  // namespace velmora
