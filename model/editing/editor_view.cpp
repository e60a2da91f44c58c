// The editor's viewport operations, the pointer-to-time mapping and the
// keyboard focus.
#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "model/editing/editor.hpp"

namespace velmora::editing {

// ---- viewport

bool Editor::set_viewport(editor::Viewport next) {
    // Start and span alone decide: a viewport that differs only in its rate is reported as
    // unchanged and not stored.
    if (next.start == viewport.start && next.span == viewport.span) return false;
    viewport = next;
    return true;
}

void Editor::zoom_around(Samples at, std::uint64_t length, double factor, Cx& cx) {
    const editor::Viewport& v = viewport;
    // The fraction of the view at which the time should sit after the zoom: its present place if
    // visible, otherwise the middle. With start 100000, span 400000 and a time of 200000 it is
    // 0.25; a factor of 2 gives span 200000 and start 150000 if the length and minimum span allow,
    // keeping the time at a quarter.
    float f = 0.5f;
    if (at.value >= v.start.value && at.value <= num::saturating_add(v.start.value, v.span)) {
        // A zero span would divide by zero.
        f = v.span == 0 ? 0.0f
                        : static_cast<float>(static_cast<double>(at.value - v.start.value) /
                                             static_cast<double>(v.span));
    }
    const auto next = editor::zoom_about(v, length, factor, f, static_cast<double>(at.value));
    // A factor that is not finite and positive yields no viewport, so nothing changes.
    if (next && set_viewport(*next)) cx.notify();
}

void Editor::zoom(std::uint64_t length, double factor, float fraction, Cx& cx) {
    if (set_viewport(viewport.zoomed(length, factor, fraction))) cx.notify();
}

void Editor::zoom_to_fit(std::uint64_t length, Cx& cx) {
    // Starts from the current viewport to keep its rate. The span is at least 1 even for an empty
    // length.
    editor::Viewport next = viewport;
    next.start = Samples{0};
    next.span = std::max<std::uint64_t>(length, 1);
    if (set_viewport(next)) cx.notify();
}

void Editor::scroll(std::int64_t delta, std::uint64_t length, Cx& cx) {
    if (set_viewport(viewport.scrolled(delta, length))) cx.notify();
}

Samples Editor::time_at(float x, float width, const ClockBasis& basis) const {
    // The position counts in view widths, not points: with start 1000 and span 4000, x = 0.5 is
    // 3000. The width serves only to choose the grid step. Times before zero become zero.
    const double raw = std::max(static_cast<double>(x) * static_cast<double>(viewport.span) +
                                    static_cast<double>(viewport.start.value),
                                0.0);
    const std::uint64_t t = num::saturating_cast<std::uint64_t>(raw);
    if (!snap.on) return Samples{t};
    const auto step = snap.grid.step_at(basis, GridView{Samples{viewport.span}, width});
    if (!step) return Samples{t};
    // At least 1, since the rounding divides by it.
    const std::uint64_t s = std::max<std::uint64_t>(step->value, 1);
    // Rounds to the nearest multiple with halves going up: for a step of 100, 149 becomes 100 and
    // 150 becomes 200. The saturating sum keeps times near the top of the range from wrapping to
    // zero.
    return Samples{num::saturating_add(t, s / 2) / s * s};
}

// ---- keyboard focus

std::vector<KeyboardFocus> keyboard_targets(const Session& s) {
    // A track comes directly before its own clips, and this is the order in which step_focus()
    // walks when given this list. Slot clips are not targets.
    std::vector<KeyboardFocus> out;
    for (TrackId id : s.track_order) {
        const Track* t = s.track(id);
        if (t == nullptr) continue;
        out.push_back(KeyboardFocus::on_track(id));
        for (const Clip& c : t->clips) out.push_back(KeyboardFocus::on_clip(id, c.id));
    }
    return out;
}

bool Editor::step_focus(std::span<const KeyboardFocus> targets, bool forward) {
    if (targets.empty()) return set_focus(KeyboardFocus::nothing());
    const auto it = std::find(targets.begin(), targets.end(), focus);
    // A focus that is no longer among the targets restarts at the first one, in both directions.
    if (it == targets.end()) return set_focus(targets.front());
    const auto i = static_cast<std::size_t>(it - targets.begin());
    const std::size_t n = targets.size();
    // Wraps at both ends. Adding n before subtracting keeps the unsigned index from underflowing:
    // with three targets, stepping back from 0 gives (0 + 3 - 1) % 3 = 2.
    return set_focus(targets[forward ? (i + 1) % n : (i + n - 1) % n]);
}

void Editor::focus_next_in(std::span<const KeyboardFocus> targets, Cx& cx) {
    if (step_focus(targets, true)) cx.notify();
}

void Editor::focus_previous_in(std::span<const KeyboardFocus> targets, Cx& cx) {
    if (step_focus(targets, false)) cx.notify();
}

void Editor::focus_first_in(std::span<const KeyboardFocus> targets, Cx& cx) {
    if (set_focus(targets.empty() ? KeyboardFocus::nothing() : targets.front())) cx.notify();
}

bool Editor::activate() {
    // With nothing focused this stays a default Selection, which then replaces whatever was
    // selected. Range and anchor are left alone.
    Selection next;
    if (focus.kind == KeyboardFocus::Track) next = Selection::one_track(focus.track);
    if (focus.kind == KeyboardFocus::Clip)
        next = Selection::of_clips(ClipSelection({ClipRef{focus.track, focus.clip}}));
    if (selection == next) return false;
    selection = std::move(next);
    return true;
}

void Editor::activate_focused(Cx& cx) {
    if (activate()) cx.notify();
}

void Editor::move_selection(Direction direction, Cx& cx) {
    std::optional<TrackId> from;
    // The focus is the starting point when there is one; the selected track stands in otherwise.
    if (focus.kind != KeyboardFocus::Nothing) {
        from = focus.track;
    } else {
        from = selection.track();
    }
    if (!from) return;
    const Session& s = doc(cx);
    const auto clip_index = [](const Track& t, ClipId clip) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < t.clips.size(); ++i) {
            if (t.clips[i].id == clip) return i;
        }
        return std::nullopt;
    };
    KeyboardFocus next;
    if (direction == Direction::Up || direction == Direction::Down) {
        const auto& order = s.track_order;
        const auto it = std::find(order.begin(), order.end(), *from);
        if (it == order.end()) return;
        const auto i = static_cast<std::size_t>(it - order.begin());
        // Stops at the first and last track instead of wrapping as step_focus() does.
        if (direction == Direction::Up ? i == 0 : i + 1 >= order.size()) return;
        const TrackId neighbour_id = order[direction == Direction::Up ? i - 1 : i + 1];
        const Track* neighbour = s.track(neighbour_id);
        if (neighbour == nullptr) return;
        next = KeyboardFocus::on_track(neighbour_id);
        if (focus.kind == KeyboardFocus::Clip) {
            const Track* own = s.track(focus.track);
            const auto k = own != nullptr ? clip_index(*own, focus.clip) : std::nullopt;
            // Clips are matched by index, not by time: the third clip leads to the neighbour's
            // third clip, or to the neighbour's header if it has fewer than three.
            if (k && neighbour->clips.size() > *k) {
                next = KeyboardFocus::on_clip(neighbour_id, neighbour->clips[*k].id);
            }
        }
    } else {
        const Track* t = s.track(*from);
        if (t == nullptr) return;
        if (t->clips.empty()) {
            next = KeyboardFocus::on_track(*from);
        } else {
            const auto k = focus.kind == KeyboardFocus::Clip && focus.track == *from
                               ? clip_index(*t, focus.clip)
                               : std::nullopt;
            // Without a focused clip on this track, Left and Right both land on its first clip. At
            // either end the index stays where it is.
            std::size_t j = 0;
            if (k) {
                j = *k;
                if (direction == Direction::Right && j + 1 < t->clips.size()) ++j;
                if (direction == Direction::Left && j > 0) --j;
            }
            next = KeyboardFocus::on_clip(*from, t->clips[j].id);
        }
    }
    // The order matters: activate() builds the selection from the focus that set_focus() has just
    // stored, and a braced list runs left to right.
    const bool changed = any_changed({set_focus(next), activate()});
    if (changed) cx.notify();
}

}  // namespace velmora::editing
