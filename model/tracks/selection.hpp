// Selection helpers of the editor: wholesale replacement of the note and
// breakpoint selections, the time range over tracks, selecting clips together
// with the keyboard focus, the drawing order of selected notes and the keyboard
// contract that the editor's focus declares.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "model/events/note.hpp"
#include "model/events/scalars.hpp"
#include "model/ids.hpp"
#include "model/time/samples.hpp"

namespace velmora {

// One clip on one track.
using ClipRef = std::pair<TrackId, ClipId>;

// The notes selected in the piano roll.
class NoteSelection {
public:
    // The selection becomes exactly these ids (repeats collapse); true when that
    // differs from before.
    bool replace_with(std::span<const NoteId> ids);
    bool replace_with(std::initializer_list<NoteId> ids) {
        return replace_with(std::span<const NoteId>(ids));
    }
    bool replace_with(NoteId id) { return replace_with(std::span<const NoteId>(&id, 1)); }

    const std::set<NoteId>& set() const { return ids_; }
    bool contains(NoteId id) const { return ids_.contains(id); }

private:
    std::set<NoteId> ids_;
};

// The automation points selected on a curve.
class BreakpointSelection {
public:
    // The selection becomes exactly that point; true unless it already was.
    bool replace_with(std::uint32_t id);

    const std::set<std::uint32_t>& set() const { return ids_; }
    bool contains(std::uint32_t id) const { return ids_.contains(id); }

private:
    std::set<std::uint32_t> ids_;
};

// A stretch of time over a list of tracks, independent of the clips there.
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
