/*
 * Builds an editor on a session, switches its tool, clock and snapping, and keeps its selection,
 * focus and range in step with what the session still holds. create wires in two paths: session
 * events go to on_session_event, which repairs the selection state, and plain changes go to
 * on_session_changed, which prunes automation lanes. Setters compare, store and then notify, while
 * toggles and cycles skip the comparison. An undone or redone range move returns through the event
 * path, where its record id finds the range to restore.
 */
#include "model/editing/editor.hpp"

#include <algorithm>
#include <limits>

namespace velmora::editing {

namespace {

// Looks through the arrangement clips and then the slots, since a selected pair may name either.
// An empty slot is passed over before its id is read.
bool clip_on_track(const Track& track, ClipId clip) {
    for (const Clip& c : track.clips) {
        if (c.id == clip) return true;
    }
    for (const auto& slot : track.slots) {
        if (slot && slot->id == clip) return true;
    }
    return false;
}

// The grid kind from which cycle_snap_grid wraps to 0; a kind declared after Seconds would not be
// reached by cycling.
constexpr std::uint8_t kLastGrid = static_cast<std::uint8_t>(Grid::Seconds);

}  // namespace

Editor Editor::create(gui::Entity<Session> session, Cx& cx) {
    Editor e;
    e.session = session;
    const Session& s = session.read(cx.app());
    // A session of length 0 is given a span of one sample, so the viewport is not built over
    // nothing.
    e.viewport =
        editor::Viewport::over(Samples{0}, std::max<std::uint64_t>(s.length.value, 1), s.sample_rate);
    e.snap.on = true;
    e.snap.clip_edges = true;
    e.snap.structure = true;
    e.snap.cursor = true;
    e.snap.mode = SnapMode::Landing;
    e.snap.grid = Grid::Auto;
    e.clock = Clock::Bars;
    // The callbacks take the editor as self and must not capture e, a local that is returned by
    // value below.
    cx.subscribe<SessionEvent>(session, [](Editor& self, const gui::Entity<Session>& doc,
                                           const SessionEvent& ev, Cx& c) {
          self.on_session_event(doc.read(c.app()), ev, c);
      }).detach();
    cx.observe(session, [](Editor& self, const gui::Entity<Session>& doc, Cx& c) {
          self.on_session_changed(doc.read(c.app()), c);
      }).detach();
    return e;
}

// ---- tools

void Editor::toggle_blade(Cx& cx) {
    tool = tool == Tool::Blade ? Tool::Pointer : Tool::Blade;
    cx.notify();
}

void Editor::toggle_range_tool(Cx& cx) {
    tool = tool == Tool::Range ? Tool::Pointer : Tool::Range;
    cx.notify();
}

bool Editor::leave_tool(Cx& cx) {
    if (tool == Tool::Pointer) return false;
    tool = Tool::Pointer;
    cx.notify();
    return true;
}

ClipCommand Editor::clip_command(const Session& s, TrackId track, ClipId clip, Samples at) const {
    switch (tool) {
        case Tool::Pointer: return ClipCommand::Select;
        case Tool::Range: return ClipCommand::Range;
        case Tool::Blade:
            // Only the blade asks the session, because whether a cut is possible depends on the
            // clip and the time under the pointer.
            return s.splittable(track, clip, at) ? ClipCommand::Split : ClipCommand::Unsplittable;
    }
    return ClipCommand::Select;
}

// ---- clock and snap

void Editor::cycle_clock(Cx& cx) {
    clock = Clock(static_cast<Clock::Kind>((static_cast<std::uint8_t>(clock.kind) + 1) % 4));
    cx.notify();
}

void Editor::set_clock(Clock value, Cx& cx) {
    if (clock == value) return;
    clock = value;
    cx.notify();
}

void Editor::toggle_snap(Cx& cx) {
    snap.on = !snap.on;
    cx.notify();
}

void Editor::set_snap_grid(Grid grid, Cx& cx) {
    // Choosing the current grid while snapping is off is still a change, since choosing a grid
    // also turns snapping on.
    if (snap.on && snap.grid == grid) return;
    snap.on = true;
    snap.grid = grid;
    cx.notify();
}

void Editor::cycle_snap_grid(Cx& cx) {
    const auto current = static_cast<std::uint8_t>(snap.grid.kind);
    const std::uint8_t next = current >= kLastGrid ? 0 : static_cast<std::uint8_t>(current + 1);
    snap.on = true;
    snap.grid = Grid(static_cast<Grid::Kind>(next));
    cx.notify();
}

void Editor::set_snap_mode(SnapMode mode, Cx& cx) {
    if (snap.mode == mode) return;
    snap.mode = mode;
    cx.notify();
}

void Editor::cycle_snap_mode(Cx& cx) {
    snap.mode = snap.mode == SnapMode::Landing ? SnapMode::Travel : SnapMode::Landing;
    cx.notify();
}

void Editor::toggle_snap_magnet(std::uint8_t which, Cx& cx) {
    bool& magnet = which == 0 ? snap.clip_edges : which == 1 ? snap.structure : snap.cursor;
    magnet = !magnet;
    cx.notify();
}

// ---- drawn note length

void Editor::remember_drawn_note_length(std::uint64_t length, std::uint32_t ppq, Cx& cx) {
    // A resolution of 0 is ignored because the stored value later becomes a divisor. A length of 0
    // is kept as 1.
    if (ppq == 0) return;
    const DrawnNoteLength next{std::max<std::uint64_t>(length, 1), ppq};
    if (drawn == next) return;
    drawn = next;
    cx.notify();
}

std::uint64_t Editor::drawn_note_length(std::uint64_t fallback, std::uint32_t ppq) const {
    std::uint64_t out = fallback;
    if (drawn && ppq != 0 && drawn->ppq != 0) {
        // Adding half the divisor rounds to the nearest pulse: 8 pulses at 480 asked for at 96
        // give (768 + 240) / 480 = 2. The product is taken in 128 bits because a 64-bit length
        // times ppq can overflow; the result is capped below.
        const unsigned __int128 scaled =
            (static_cast<unsigned __int128>(drawn->length) * ppq + drawn->ppq / 2) / drawn->ppq;
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        out = scaled > kMax ? kMax : static_cast<std::uint64_t>(scaled);
    }
    // Short notes can scale to 0, as 1 pulse at 480 does at 96, and a fallback of 0 is raised here
    // too.
    return std::max<std::uint64_t>(out, 1);
}

// ---- reactions to the session

void Editor::on_session_event(const Session& s, const SessionEvent& event, Cx& cx) {
    if (const auto* added = event.as<SessionEvent::TrackAdded>()) {
        selection = Selection::one_track(added->track);
        anchor = added->track;
        focus = KeyboardFocus::on_track(added->track);
        cx.notify();
        return;
    }
    if (const auto* removed = event.as<SessionEvent::TrackRemoved>()) {
        bool changed = false;
        if (range) {
            const std::size_t before = range->tracks.size();
            // Tests each track against the session rather than the event's id, so it relies on the
            // session having dropped the track already.
            std::erase_if(range->tracks, [&](TrackId t) { return s.track(t) == nullptr; });
            if (range->tracks.size() != before) changed = true;
            if (range->tracks.empty()) range.reset();
        }
        if (anchor == removed->track) anchor.reset();
        if (auto* tracks = std::get_if<TrackSelection>(&selection.value)) {
            changed |= tracks->retain([&](TrackId t) { return s.track(t) != nullptr; });
            if (tracks->empty()) selection = Selection::none();
        } else if (auto* clips = std::get_if<ClipSelection>(&selection.value)) {
            // A pair survives only if its track exists and still holds the clip.
            changed |= clips->retain([&](const ClipRef& p) {
                const Track* t = s.track(p.first);
                return t != nullptr && clip_on_track(*t, p.second);
            });
            if (clips->empty()) selection = Selection::none();
        }
        if (focus.kind != KeyboardFocus::Nothing && focus.track == removed->track) {
            focus = KeyboardFocus::nothing();
            changed = true;
        }
        if (changed) cx.notify();
        return;
    }
    if (const auto* removed = event.as<SessionEvent::ClipRemoved>()) {
        auto* clips = std::get_if<ClipSelection>(&selection.value);
        if (clips == nullptr) return;
        const ClipRef pair{removed->track, removed->clip};
        if (!clips->contains(pair)) return;
        // The additive click takes an already selected pair out, which is why the pair's presence
        // is checked first.
        clips->click(pair, true);
        if (clips->empty()) {
            // Losing the last selected clip falls back to its track, so keyboard work continues
            // from there.
            selection = Selection::one_track(removed->track);
            anchor = removed->track;
            focus = KeyboardFocus::on_track(removed->track);
        }
        cx.notify();
        return;
    }
    if (const auto* step = event.as<SessionEvent::HistoryStep>()) {
        // Records without a remembered range leave the current one alone. set_range does the
        // notifying.
        const auto entry = range_history.find(step->id);
        if (entry == range_history.end()) return;
        set_range(step->redo ? entry->second.after : entry->second.before, cx);
    }
}

void Editor::on_session_changed(const Session& s, Cx& cx) {
    if (lanes.retain_present(s)) cx.notify();
}

}  // namespace velmora::editing
