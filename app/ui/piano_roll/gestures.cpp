// The piano roll's pointer gestures: the pencil and the marquee on the grid, moving, copying
// and stretching notes, and the release that commits the gesture as one action.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/piano_roll/wiring.hpp"
#include "base/numbers.hpp"
#include "model/editing/editor.hpp"
#include "model/session/clip_landing.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

using namespace piano_roll;

// Turns pointer drags into one pending gesture and commits it on release. The wire functions
// attach typed drag payloads and listeners; the move handlers rebuild the gesture from the
// session's unchanged notes and the current pointer, so moves do not add up and the session is not
// edited midway. commit_gesture then takes the gesture out and dispatches its action, or updates
// the selection for a marquee. A gesture names its clip and is dropped if that clip is no longer
// the subject. on_body_press must run before a grid drag, which measures from the stored press
// point. Sounding a pressed note and locating from the ruler act at once, outside this scheme.
ClipId Gesture::clip() const {
    return std::visit([](const auto& g) { return g.clip; }, value);
}

namespace {

// Either key makes a grid drag a marquee instead of a pencil stroke, and makes the marquee
// additive.
bool command_held(const gui::Modifiers& m) { return m.shift || m.platform; }

// The subject clip when it is `clip`.
std::optional<std::pair<TrackId, Clip>> subject_if(const PianoRollPanel& v, ClipId clip,
                                                   const gui::App& app) {
    // The subject can change while a drag is under way; the id check stops the drag from acting on
    // a different clip.
    auto subject = v.subject_clip(app);
    if (!subject || subject->second.id != clip) return std::nullopt;
    return subject;
}

}  // namespace

// Records where the press fell for a later grid drag and, inside the grid, the tick that
// paste_tick prefers to the playhead.
void PianoRollPanel::on_body_press(gui::Point at, gui::Window& win, Cx& cx) {
    // Stored before the bounds are tested, so the drag origin is current even for a press outside
    // the grid.
    press_point->left = at.x;
    press_point->top = at.y;
    const auto subject = subject_clip(cx.app());
    if (subject && at.x >= grid_frame->left && at.x <= grid_frame->left + grid_frame->width &&
        at.y >= grid_frame->top) {
        // Unsnapped, so the paste position keeps the exact place pressed.
        if (const auto tick = tick_at(at.x, false, cx.app())) {
            const std::pair next{subject->second.id, *tick};
            // Pressing the same tick of the same clip again needs no redraw.
            if (press_tick != next) {
                press_tick = next;
                cx.notify();
            }
        }
    }
    // Focus stays where it is when something inside the panel already has it.
    if (!focus_handle.contains_focused(win)) win.focus(focus_handle);
}

// The first move that makes a gesture settles its kind. A marquee goes on after the modifier is
// released, and a pencil stroke does not become a marquee when one is pressed later.
void PianoRollPanel::on_grid_drag(const gui::DragMoveEvent& event, Cx& cx) {
    const GridDrag* drag = event.get<GridDrag>();
    if (drag == nullptr) return;
    const gui::Point pointer = event.position;
    const gui::Point press{press_point->left, press_point->top};
    const auto* band = gesture ? std::get_if<Gesture::Marquee>(&gesture->value) : nullptr;
    if (band != nullptr || (!gesture && command_held(event.modifiers))) {
        // A running band keeps its first corner; a new one, or one left from another clip, starts
        // at the press.
        const gui::Point origin = band != nullptr && band->clip == drag->clip ? band->start : press;
        // Less than 2 points on both axes leaves the gesture as it was, so a slightly shaky click
        // makes no band.
        if (std::fabs(pointer.x - origin.x) < 2.0f && std::fabs(pointer.y - origin.y) < 2.0f) return;
        // The additive flag is read again at each move that gets here, so the last of them decides
        // it.
        gesture = Gesture{Gesture::Marquee{drag->clip, origin, pointer, command_held(event.modifiers)}};
        cx.notify();
        return;
    }
    const auto subject = subject_if(*this, drag->clip, cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const ClockBasis basis = session::basis_of(session.read(cx.app()));
    const EventSequence& seq = clip.events()->sequence();
    // Both ends are snapped before they are converted, so the drawn note starts and ends on
    // snapped positions.
    const Samples pressed = at_x(*this, clip, *grid_frame, press.x, true, cx.app());
    const std::int64_t a = clip_tick(clip, static_cast<double>(pressed.value), basis);
    const std::int64_t b = clip_tick(
        clip, static_cast<double>(at_x(*this, clip, *grid_frame, pointer.x, true, cx.app()).value), basis);
    // Drawing leftwards works too: a press at tick 960 dragged to 480 gives a start of 480 and a
    // length of 480.
    const std::int64_t start = std::min(a, b);
    std::uint64_t length = 0;
    // While the pointer is still on the snapped position of the press, the note gets the default
    // drawn length, with one beat as the fallback.
    if (a == b) {
        const std::int64_t beat_end =
            clip_tick(clip, static_cast<double>(pressed.value) + beat_samples(basis), basis);
        const std::int64_t fallback = std::max<std::int64_t>(beat_end - a, 1);
        length =
            editor.read(cx.app()).drawn_note_length(static_cast<std::uint64_t>(fallback), seq.source().ppq);
    } else {
        length = static_cast<std::uint64_t>(std::max(a, b) - start);
    }
    // The pitch comes from the press, so moving up or down during the stroke changes only the
    // time.
    const auto key = key_at(press.y, cx.app());
    if (!key || *key > 127) return;
    Note n;
    // Asked for at each move; the id is not taken until the note has been added.
    n.id = seq.next_note_id();
    n.length = Ticks{length};
    n.pitch.semitone = *key;
    n.velocity = Level::from_midi(100);
    if (n.length.value == 0 || n.velocity.value == 0) return;
    // A start before tick 0 is held at 0 and the distance is kept as room for the action.
    const std::uint64_t room =
        start < 0 ? num::saturating_cast<std::uint64_t>(-static_cast<double>(start)) : 0;
    n.start = Ticks{start < 0 ? 0 : static_cast<std::uint64_t>(start)};
    gesture = Gesture{Gesture::Draw{clip.id, n, room}};
    cx.notify();
}

// Moves, copies or stretches the group of the grabbed note. The result is worked out from the
// stored notes and the total distance dragged. When the sequence yields no result, the previous
// preview stays.
void PianoRollPanel::on_note_drag(const gui::DragMoveEvent& event, Cx& cx) {
    const NoteDrag* drag = event.get<NoteDrag>();
    if (drag == nullptr) return;
    const auto subject = subject_if(*this, drag->clip, cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const EventSequence& seq = clip.events()->sequence();
    const auto found = std::ranges::find(seq.notes(), drag->note, &Note::id);
    // The note may have been removed since the drag began.
    if (found == seq.notes().end()) return;
    const Note grabbed = *found;
    const ClockBasis basis = session::basis_of(session.read(cx.app()));
    const EventSegment& w = seq.source();
    const double origin = static_cast<double>(samples_of(w.offset.value, w.ppq, basis));
    const double p =
        static_cast<double>(at_x(*this, clip, *grid_frame, event.position.x, true, cx.app()).value);
    // The note's place on the timeline, the reverse of clip_tick: the clip's start plus the note's
    // start, less the window's offset.
    const double note_at = static_cast<double>(clip.timeline.start.value) +
                           static_cast<double>(samples_of(grabbed.start.value, w.ppq, basis)) - origin;
    const std::int64_t v = num::saturating_cast<std::int64_t>(p - note_at);
    // The distance from the note's start to the pointer is fixed at the first move and carried
    // from gesture to gesture. With a note at 48000 and a first pointer at 50000 the grab is 2000;
    // a pointer at 62000 then puts the note at 60000. Without it the note would jump to the
    // pointer.
    std::int64_t grab = v;
    if (gesture) {
        if (const auto* prior = std::get_if<Gesture::Notes>(&gesture->value);
            prior != nullptr && prior->clip == clip.id && prior->note == drag->note)
            grab = prior->grab;
    }
    const std::vector<NoteId> group = group_for(clip.id, drag->note, cx);
    std::optional<std::vector<Note>> notes;
    std::uint64_t room = 0;
    bool copy = false;
    if (drag->stretch) {
        // How far the pointer is past the note's present end. For a note 4000 samples long with
        // the pointer 6000 after its start, this is 2000, and the group is stretched by that much
        // in ticks.
        const double end =
            static_cast<double>(v) - static_cast<double>(samples_of(grabbed.length.value, w.ppq, basis));
        notes = seq.stretched(group, ticks_of(num::saturating_cast<std::int64_t>(end), w.ppq, basis));
    } else {
        // Taking off the clip's start and the grab, then adding the offset, gives the new start in
        // source samples.
        const double target =
            p - static_cast<double>(clip.timeline.start.value) - static_cast<double>(grab) + origin;
        const std::int64_t new_start = ticks_of(num::saturating_cast<std::int64_t>(target), w.ppq, basis);
        const std::int64_t delta =
            num::saturating_sub(new_start, static_cast<std::int64_t>(grabbed.start.value));
        // The earliest start in the group after the move decides how much would fall before tick
        // 0.
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        for (const Note& n : seq.notes())
            if (std::ranges::find(group, n.id) != group.end())
                lowest =
                    std::min(lowest, num::saturating_add(static_cast<std::int64_t>(n.start.value), delta));
        // With starts at 100 and 400 and a delta of −150, the lowest is −50. The notes move by
        // −100 to 0 and 300, keeping their spacing, and the room is 50.
        const std::int64_t d = lowest < 0 ? lowest : 0;
        room = static_cast<std::uint64_t>(-static_cast<double>(d));
        const PitchLadder steps = ladder(clip);
        const RowLookup row = steps.row_of(grabbed.pitch.semitone);
        // Without a row for the grabbed pitch there is nothing to measure the vertical shift from.
        if (!row.found || steps.rows.empty()) return;
        // A pointer above the grid counts as the first row, and one below the last row as the
        // last.
        const float dy = std::floor((event.position.y - grid_frame->top) / kRowHeight);
        const std::size_t target_row =
            std::min(steps.rows.size() - 1, num::saturating_cast<std::size_t>(std::max(dy, 0.0f)));
        // Counted in ladder rows, not semitones; the mapped calls below receive the ladder to turn
        // rows into pitches.
        const std::int64_t shift = static_cast<std::int64_t>(target_row) - static_cast<std::int64_t>(row.row);
        // Read at each move, so pressing or releasing the key during the drag switches between
        // copy and move.
        copy = event.modifiers.alt;
        notes = copy ? seq.duplicated_mapped(group, delta - d, steps, shift)
                     : seq.moved_mapped(group, delta - d, steps, shift);
    }
    if (!notes) return;
    gesture = Gesture{Gesture::Notes{std::make_shared<const std::vector<Note>>(std::move(*notes)), clip.id,
                                     drag->note, grab, room, copy}};
    cx.notify();
}

// Previews a new source window by moving one end and keeping the other in place. It starts from
// the stored window, and a handle dragged onto or past the opposite end leaves the last preview,
// so the length stays above zero.
void PianoRollPanel::on_window_drag(const gui::DragMoveEvent& event, Cx& cx) {
    const WindowDrag* drag = event.get<WindowDrag>();
    if (drag == nullptr) return;
    const auto subject = subject_if(*this, drag->clip, cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const EventSegment& w = clip.events()->sequence().source();
    const ClockBasis basis = session::basis_of(session.read(cx.app()));
    const std::int64_t tick = clip_tick(
        clip, static_cast<double>(at_x(*this, clip, *window_frame, event.position.x, true, cx.app()).value),
        basis);
    // The source has no ticks below 0, so the window stops there.
    const std::uint64_t t = tick < 0 ? 0 : static_cast<std::uint64_t>(tick);
    Gesture::Window next{clip.id, w.offset.value, w.length.value, w.ppq};
    if (drag->handle == 0) {
        const std::uint64_t end = num::saturating_add(w.offset.value, w.length.value);
        if (t >= end) return;
        // With offset 0 and length 1920, dragging the start to 480 gives offset 480 and length
        // 1440; the end stays at 1920.
        next.offset = t;
        next.length = end - t;
    } else {
        if (w.offset.value >= t) return;
        next.length = t - w.offset.value;
    }
    gesture = Gesture{next};
    cx.notify();
}

// Shifts the velocities of a group by the height dragged from an anchor. Group and anchor are
// fixed at the first move, so the shift starts from zero.
void PianoRollPanel::on_velocity_drag(const gui::DragMoveEvent& event, Cx& cx) {
    const VelocityDrag* drag = event.get<VelocityDrag>();
    if (drag == nullptr) return;
    const auto subject = subject_if(*this, drag->clip, cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    std::vector<NoteId> ids;
    float anchor = event.position.y;
    const auto* prior = gesture ? std::get_if<Gesture::Velocity>(&gesture->value) : nullptr;
    if (prior != nullptr && prior->clip == clip.id && prior->note == drag->note) {
        // Copied, because assigning the new gesture below destroys the one `prior` points into.
        ids = prior->pending.ids;
        anchor = prior->anchor;
    } else {
        ids = group_for(clip.id, drag->note, cx);
    }
    const float fine = event.modifiers.shift ? 0.125f : 1.0f;
    // Upward is louder, and 72 points cover the full range. Dragging up 36 points gives 32768, or
    // 4096 with shift held.
    const float raw = std::round((anchor - event.position.y) / 72.0f * 65535.0f * fine);
    // The upper bound is the largest float below 2^31; anything higher would not fit the cast.
    const std::int32_t delta = static_cast<std::int32_t>(std::clamp(raw, -2147483648.0f, 2147483520.0f));
    auto notes = clip.events()->sequence().velocity_shifted(ids, delta);
    if (!notes) return;
    PendingVelocity pending{std::move(ids), std::make_shared<const std::vector<Note>>(std::move(*notes))};
    gesture = Gesture{Gesture::Velocity{std::move(pending), clip.id, drag->note, anchor}};
    cx.notify();
}

// The session works out the trimmed segment for the preview. The snapped position is kept beside
// it, because the commit sends that position and not the segment.
void PianoRollPanel::on_edge_drag(const gui::DragMoveEvent& event, Cx& cx) {
    const EdgeDrag* drag = event.get<EdgeDrag>();
    if (drag == nullptr) return;
    const auto subject = subject_if(*this, drag->clip, cx.app());
    if (!subject) return;
    const Samples at = at_x(*this, subject->second, *grid_frame, event.position.x, true, cx.app());
    const auto trimmed = session.read(cx.app()).trimmed_clip(
        subject->first, drag->clip, drag->edge == 0 ? TrimSide::Start : TrimSide::End, at);
    // A trim the session refuses leaves the last valid preview in place.
    if (!trimmed) return;
    gesture = Gesture{
        Gesture::Edge{drag->clip, at, TimelineSegment{trimmed->start, trimmed->duration}, drag->edge}};
    cx.notify();
}

// The pressed note is in the set from the start, so a right click without movement still removes
// it on release.
void PianoRollPanel::begin_erasing(ClipId clip, NoteId note, gui::Point at, Cx& cx) {
    gesture = Gesture{Gesture::Erase{clip, {note}, at}};
    cx.notify();
}

namespace {

// Whether the segment a-b crosses the rectangle: the segment clipped against the horizontal and
// then the vertical slab; a zero-length axis must lie inside its slab.
bool crosses(gui::Point a, gui::Point b, float left, float right, float top, float bottom) {
    // The part of the segment still inside, as fractions of its length. Both slabs narrow the same
    // interval, so being inside each at different times does not count.
    float t0 = 0.0f;
    float t1 = 1.0f;
    const auto slab = [&](float from, float d, float lo, float hi) {
        if (d == 0.0f) return from >= lo && from <= hi;
        float u = (lo - from) / d;
        float v = (hi - from) / d;
        // A segment running towards lower coordinates meets the far bound first.
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        return t0 <= t1;
    };
    // From (0, 0) to (10, 10), x within 2 to 4 leaves 0.2 to 0.4; y within 6 to 8 needs 0.6 to
    // 0.8, so there is no crossing.
    return slab(a.x, b.x - a.x, left, right) && slab(a.y, b.y - a.y, top, bottom);
}

}  // namespace

// Adds the notes that the pointer's path since the last move has crossed. Testing the path and not
// just the end point catches notes that a fast move jumps over. Nothing is removed until the
// release.
void PianoRollPanel::on_erase_move(const gui::MouseMoveEvent& event, Cx& cx) {
    if (event.pressed != gui::MouseButton::Right || !gesture) return;
    auto* erase = std::get_if<Gesture::Erase>(&gesture->value);
    if (erase == nullptr) return;
    const auto subject = subject_if(*this, erase->clip, cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const EventSequence& seq = clip.events()->sequence();
    const EventSegment& w = seq.source();
    const ClockBasis basis = session::basis_of(session.read(cx.app()));
    const editor::Viewport vp = view_window(clip, cx.app());
    const PitchLadder rows = ladder(clip);
    // At least 1, because positions are divided by it.
    const double span = static_cast<double>(std::max<std::uint64_t>(vp.span, 1));
    const double origin = static_cast<double>(samples_of(w.offset.value, w.ppq, basis));
    const std::size_t before = erase->ids.size();
    for (const Note& n : seq.notes()) {
        const double time = static_cast<double>(clip.timeline.start.value) +
                            static_cast<double>(samples_of(n.start.value, w.ppq, basis)) - origin;
        const double length = static_cast<double>(samples_of(n.length.value, w.ppq, basis));
        const double start = static_cast<double>(vp.start.value);
        // Leaves out notes that would start before the timeline and notes wholly outside the
        // visible span.
        if (time < 0.0 || time >= start + span || time + length <= start) continue;
        const RowLookup row = rows.row_of(n.pitch.semitone);
        if (!row.found) continue;
        const double width = static_cast<double>(grid_frame->width);
        const float left = grid_frame->left + static_cast<float>((time - start) / span * width);
        // A very short note gets a minimum width, given as a fraction of the grid, so it can still
        // be hit.
        const float right = left + static_cast<float>(std::max(length / span, kMinNoteWidth) * width);
        const float top = grid_frame->top + static_cast<float>(row.row) * kRowHeight;
        // The last point of the row's height is left out of the note's rectangle.
        if (crosses(erase->last, event.position, left, right, top, top + kRowHeight - 1.0f))
            erase->ids.insert(n.id);
    }
    // Moved on only after the loop, since the notes are tested against the whole step from the old
    // position.
    erase->last = event.position;
    // The set grows only for notes not in it yet, so an unchanged size means there is nothing to
    // redraw.
    if (erase->ids.size() != before) cx.notify();
}

namespace {
// The key is made from the pitch, so the release must carry the same pitch as the press.
void keyboard_note(Pitch pitch, bool down, gui::Window& win) {
    actions::SetKeyboardNote note;
    note.key = live::PointerKey{live::PianoKey{pitch}};
    note.pressed = down;
    win.dispatch_action(gui::boxed(note));
}
}  // namespace

// At most one note sounds at a time: another pitch releases the current one first, and the same
// pitch again does nothing.
void PianoRollPanel::sound_note(Pitch pitch, gui::Window& win) {
    if (sounding == pitch) return;
    release_sounding(win);
    sounding = pitch;
    keyboard_note(pitch, true, win);
}

void PianoRollPanel::release_sounding(gui::Window& win) {
    if (!sounding) return;
    const Pitch pitch = *sounding;
    // Cleared before the release is dispatched, so a call arriving meanwhile finds nothing left to
    // release.
    sounding.reset();
    keyboard_note(pitch, false, win);
}

// Runs on any release and does nothing without a gesture, so it is harmless after a plain click.
void PianoRollPanel::commit_gesture(gui::Window& win, Cx& cx) {
    if (!gesture) return;
    // Taken out before anything else, so the preview ends even when the subject has changed, and a
    // second release cannot commit it again.
    const Gesture taken = std::move(*gesture);
    gesture.reset();
    cx.notify();
    const auto subject = subject_if(*this, taken.clip(), cx.app());
    if (!subject) return;
    const TrackId track = subject->first;
    const Clip& clip = subject->second;
    if (const auto* g = std::get_if<Gesture::Notes>(&taken.value)) {
        if (g->copy) {
            std::vector<NoteId> copies;
            for (const Note& n : *g->notes) copies.push_back(n.id);
            // The copies become the selection under the ids they already have in the preview,
            // before the action adds them.
            update_selection(clip.id, copies, cx);
            actions::AddNotes add;
            add.track = track;
            add.clip = clip.id;
            add.notes = actions::SharedList<Note>(g->notes);
            add.room = Ticks{g->room};
            win.dispatch_action(gui::boxed(std::move(add)));
            return;
        }
        actions::SetNotes set;
        set.track = track;
        set.clip = clip.id;
        set.notes = actions::SharedList<Note>(g->notes);
        // The distance the notes could not move left goes with them, since their starts are
        // already held at 0 or later.
        set.room = Ticks{g->room};
        win.dispatch_action(gui::boxed(std::move(set)));
    } else if (const auto* d = std::get_if<Gesture::Draw>(&taken.value)) {
        actions::DrawNote draw;
        draw.track = track;
        draw.clip = clip.id;
        draw.note = d->note;
        draw.room = Ticks{d->room};
        draw.ppq = clip.events()->sequence().source().ppq;
        win.dispatch_action(gui::boxed(draw));
    } else if (const auto* win_g = std::get_if<Gesture::Window>(&taken.value)) {
        actions::SetClipWindow set;
        set.track = track;
        set.clip = clip.id;
        set.window = EventSegment{Ticks{win_g->offset}, Ticks{win_g->length}, win_g->ppq};
        win.dispatch_action(gui::boxed(set));
    } else if (const auto* vel = std::get_if<Gesture::Velocity>(&taken.value)) {
        actions::SetNotes set;
        set.track = track;
        set.clip = clip.id;
        // Only velocities differ, so no room is set.
        set.notes = actions::SharedList<Note>(vel->pending.notes);
        win.dispatch_action(gui::boxed(std::move(set)));
    } else if (const auto* edge = std::get_if<Gesture::Edge>(&taken.value)) {
        actions::TrimClip trim;
        trim.track = track;
        trim.clip = clip.id;
        trim.edge = edge->edge == 0 ? TrimSide::Start : TrimSide::End;
        // The target position is sent and the trim is worked out afresh from it; the previewed
        // segment is not used.
        trim.to = edge->at;
        win.dispatch_action(gui::boxed(trim));
    } else if (const auto* e = std::get_if<Gesture::Erase>(&taken.value)) {
        const std::vector<NoteId> ids(e->ids.begin(), e->ids.end());
        // Goes through the command, which also drops the clip's selection.
        remove_notes(ids, win, cx);
    } else if (const auto* m = std::get_if<Gesture::Marquee>(&taken.value)) {
        commit_marquee(*m, cx);
    }
}

// Turns the band's two corners into a region of ticks and keys and selects the notes in it. No
// action is dispatched, since the notes themselves do not change.
void PianoRollPanel::commit_marquee(const Gesture::Marquee& band, Cx& cx) {
    const auto subject = subject_if(*this, band.clip, cx.app());
    if (!subject) return;
    const auto corner = [&](gui::Point p) {
        // Unsnapped, so the region follows the band as drawn. A corner without a tick or before
        // tick 0 counts as 0, and so does one without a key.
        const std::int64_t t = tick_at(p.x, false, cx.app()).value_or(0);
        return std::pair{Ticks{t < 0 ? 0 : static_cast<std::uint64_t>(t)}, key_at(p.y, cx.app()).value_or(0)};
    };
    const auto [t1, k1] = corner(band.start);
    const auto [t2, k2] = corner(band.current);
    // The corners go in drag order, so the second may be earlier or lower than the first.
    const std::vector<NoteId> ids =
        subject->second.events()->sequence().notes_within(NoteRegion(t1, k1, t2, k2));
    update_selection(
        band.clip,
        [&](NoteSelection& set) { return set.marquee(std::span<const NoteId>(ids), band.additive); }, cx);
}

namespace piano_roll {

// The grid starts its own drag and also receives the moves of edge and note drags, which begin on
// other elements. The empty element serves as the drag's image, because the panel shows the
// gesture itself. The view is held weakly, so the listeners do not keep the panel alive.
void wire_grid_drag(gui::Div& grid, ClipId clip, gui::WeakEntity<PianoRollPanel> view) {
    gui::listeners(grid).on_drag<GridDrag>(
        GridDrag{clip}, [](const GridDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
    gui::listeners(grid).on_drag_move<GridDrag>([view](const gui::DragMoveEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(),
                          [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_grid_drag(e, pcx); });
    });
    gui::listeners(grid).on_drag_move<EdgeDrag>([view](const gui::DragMoveEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(),
                          [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_edge_drag(e, pcx); });
    });
    gui::listeners(grid).on_drag_move<NoteDrag>([view](const gui::DragMoveEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(),
                          [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_note_drag(e, pcx); });
    });
}

// The body handles what can happen anywhere in the panel: window drags, erasing, the left press,
// and the releases that end a gesture.
void wire_body(gui::Div& body, PianoRollPanel::Cx& cx) {
    const gui::WeakEntity<PianoRollPanel> view = cx.weak_entity();
    gui::listeners(body).on_drag_move<WindowDrag>([view](const gui::DragMoveEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(),
                          [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_window_drag(e, pcx); });
    });
    gui::Listeners& on = gui::listeners(body);
    on.on_mouse_move([view](const gui::MouseMoveEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(),
                          [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_erase_move(e, pcx); });
    });
    on.on_mouse_down(gui::MouseButton::Left, [view](const gui::MouseDownEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
            p.on_body_press(e.position, ec.window(), pcx);
        });
    });
    const auto release = [view](const gui::MouseUpEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
            // Silences the pressed note before the commit; a right press sounds nothing, so its
            // release skips this.
            if (e.button == gui::MouseButton::Left) p.release_sounding(ec.window());
            p.commit_gesture(ec.window(), pcx);
        });
    };
    // Both buttons are needed: the left one ends drags and the right one ends erasing.
    for (const gui::MouseButton b : {gui::MouseButton::Left, gui::MouseButton::Right}) {
        on.on_mouse_up(b, release);
        // A release outside the body must end the gesture too, or it would stay pending and the
        // note would keep sounding.
        on.mouse_up_out.push_back({gui::Phase::Bubble, b, release});
    }
}

// A press locates at once and each drag move locates again, so there is no gesture to commit on
// release.
void wire_ruler(gui::Div& ruler, gui::WeakEntity<PianoRollPanel> view) {
    gui::Listeners& on = gui::listeners(ruler);
    on.on_drag<RollRulerDrag>(RollRulerDrag{},
                              [](const RollRulerDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
    on.on_mouse_down(gui::MouseButton::Left, [view](const gui::MouseDownEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
            p.locate_from_ruler(ec.window(), pcx, e.position.x);
        });
    });
    on.on_drag_move<RollRulerDrag>([view](const gui::DragMoveEvent& e, gui::EventContext& ec) {
        // Moves carrying a different payload must not shift the playhead.
        if (e.get<RollRulerDrag>() == nullptr) return;
        (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
            p.locate_from_ruler(ec.window(), pcx, e.position.x);
        });
    });
}

// The stem only starts the drag; the moves are handled by the strip that wire_velocity_strip sets
// up.
void wire_velocity_stem(gui::Listeners& stem, ClipId clip, NoteId note) {
    stem.on_drag<VelocityDrag>(VelocityDrag{clip, note},
                               [](const VelocityDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
}

void wire_velocity_strip(gui::Div& strip, gui::WeakEntity<PianoRollPanel> view) {
    gui::listeners(strip).on_drag_move<VelocityDrag>(
        [view](const gui::DragMoveEvent& e, gui::EventContext& ec) {
            (void)view.update(
                ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_velocity_drag(e, pcx); });
        });
}

// An `edge` of 0 is the clip's start and any other value its end. The grid handles the moves.
void wire_edge_handle(gui::Div& handle, ClipId clip, std::uint8_t edge) {
    gui::listeners(handle).on_drag<EdgeDrag>(
        EdgeDrag{clip, edge}, [](const EdgeDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
}

// A `which` of 0 moves the window's start and any other value its end. The body handles the moves.
void wire_window_handle(gui::Div& handle, ClipId clip, std::uint8_t which) {
    gui::listeners(handle).on_drag<WindowDrag>(
        WindowDrag{clip, which}, [](const WindowDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
}

// The id and the pitch are copied into the listeners, which can outlive the note passed in.
void wire_note_press(gui::Listeners& bar, ClipId clip, const Note& note,
                     gui::WeakEntity<PianoRollPanel> view) {
    bar.on_mouse_down(gui::MouseButton::Right,
                      [view, clip, id = note.id](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                          // Keeps the right press from also reaching listeners further out. The
                          // left press is not stopped, so on_body_press can still record it.
                          ec.stop_propagation();
                          (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
                              p.begin_erasing(clip, id, e.position, pcx);
                          });
                      });
    const Pitch pitch = note.pitch;
    bar.on_mouse_down(
        gui::MouseButton::Left, [view, pitch](const gui::MouseDownEvent&, gui::EventContext& ec) {
            (void)view.update(
                ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx&) { p.sound_note(pitch, ec.window()); });
        });
}

// Both parts of the note send the same payload type; the flag alone tells on_note_drag whether to
// move or stretch.
void wire_note_drag(gui::Listeners& bar, gui::Listeners& stretch, ClipId clip, NoteId note) {
    const auto none = [](const NoteDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; };
    bar.on_drag<NoteDrag>(NoteDrag{clip, note, false}, none);
    stretch.on_drag<NoteDrag>(NoteDrag{clip, note, true}, none);
}

}  // namespace piano_roll

}  // namespace velmora::ui
