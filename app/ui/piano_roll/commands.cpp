// The piano roll's note commands: removing, duplicating, looping, locating from the ruler,
// selecting, and the plain click on the grid that draws a note.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/clipboard_item.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/piano_roll/wiring.hpp"
#include "base/numbers.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

using namespace piano_roll;

namespace piano_roll {

// Turns keys, clicks and ruler presses into edits of the subject clip's notes. Pointer positions
// pass through at_x, which gives a sample on the timeline, and then clip_tick, which gives a tick
// of the clip's source; gestures use the same two steps. Commands that build an action need a
// subject clip, do nothing without one, and dispatch the action to the window instead of changing
// the session themselves. The selection is panel state tied to one clip id, so commands that alter
// it do so directly, before they dispatch.
Samples at_x(const PianoRollPanel& v, const Clip& clip, const Frame3& frame, float x, bool snapped,
             const gui::App& app) {
    const Session& s = v.session.read(app);
    const editor::Viewport vp = v.view_window(clip, app);
    const float f = layer_fraction(x - frame.left, frame.width);
    // Computed in double and held at 0, because a view position left of the timeline's start has
    // no unsigned sample.
    const double raw = std::max(
        static_cast<double>(f) * static_cast<double>(vp.span) + static_cast<double>(vp.start.value), 0.0);
    const Samples at{num::saturating_cast<std::uint64_t>(raw)};
    if (!snapped) return at;
    // The visible span and the frame's width go along with the position, so the snap can depend on
    // the zoom.
    return v.editor.read(app).snap.place(at, session::basis_of(s), GridView{Samples{vp.span}, frame.width});
}

// The clip's timeline start shows the tick at the source window's offset, so the offset is added
// back in samples before converting. With a clip at sample 48000 and an offset worth 12000
// samples, sample 60000 lies 24000 samples into the source. A position far enough before the clip
// gives a negative tick, which callers must handle.
std::int64_t clip_tick(const Clip& clip, double at, const ClockBasis& basis) {
    const EventSegment& w = clip.events()->sequence().source();
    const double origin = static_cast<double>(samples_of(w.offset.value, w.ppq, basis));
    const double relative = at - static_cast<double>(clip.timeline.start.value) + origin;
    return ticks_of(num::saturating_cast<std::int64_t>(relative), w.ppq, basis);
}

// The tempo counts quarter notes, so the meter's unit scales the result: 120 at 48000 Hz gives
// 24000 samples for unit 4 and 12000 for unit 8. A unit of 0 counts as 4 and avoids a division by
// zero.
double beat_samples(const ClockBasis& basis) {
    const double unit = basis.meter.unit == 0 ? 4.0 : static_cast<double>(basis.meter.unit);
    return 60.0 / basis.tempo.value * 4.0 / unit * static_cast<double>(basis.sample_rate);
}

// Note starts are unsigned, so a start before tick 0 is split in two: −240 becomes a note at 0
// with a room of 240. The room is in ticks of the same ppq that the action carries.
void dispatch_draw(gui::Window& win, TrackId track, const Clip& clip, Note note, std::int64_t start) {
    // Negated as a double, since the lowest int64 has no positive counterpart.
    const std::uint64_t room =
        start < 0 ? num::saturating_cast<std::uint64_t>(-static_cast<double>(start)) : 0;
    note.start = Ticks{start < 0 ? 0 : static_cast<std::uint64_t>(start)};
    actions::DrawNote draw;
    draw.track = track;
    draw.clip = clip.id;
    draw.note = note;
    draw.room = Ticks{room};
    draw.ppq = clip.events()->sequence().source().ppq;
    win.dispatch_action(gui::boxed(draw));
}

}  // namespace piano_roll

// A selection made in another clip counts as empty here, so its ids are never applied to the wrong
// clip.
std::vector<NoteId> PianoRollPanel::selected_in(ClipId clip) const {
    if (!selection || selection->first != clip) return {};
    return selection->second.ids();
}

// Any selection in the subject clip is dropped whole, even when `ids` covers just part of it. That
// happens before `ids` is copied into the action, so the span must not view the selection's own
// storage.
void PianoRollPanel::remove_notes(std::span<const NoteId> ids, gui::Window& win, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject || ids.empty()) return;
    if (selection && selection->first == subject->second.id && !selection->second.empty()) {
        selection->second = NoteSelection{};
        cx.notify();
    }
    actions::RemoveNotes remove;
    remove.track = subject->first;
    remove.clip = subject->second.id;
    remove.notes = actions::SharedList<NoteId>(std::vector<NoteId>(ids.begin(), ids.end()));
    win.dispatch_action(gui::boxed(std::move(remove)));
}

// The copies land one source window length later at the same pitch. Their ids are selected before
// the action adds them.
void PianoRollPanel::duplicate_selection(gui::Window& win, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const std::vector<NoteId> ids = selected_in(clip.id);
    if (ids.empty()) return;
    const EventSequence& seq = clip.events()->sequence();
    // The length is capped at the int64 maximum because the shift is signed.
    auto copies = seq.duplicated(
        ids, static_cast<std::int64_t>(std::min<std::uint64_t>(seq.source().length.value, INT64_MAX)), 0);
    if (!copies) return;
    std::vector<NoteId> fresh;
    fresh.reserve(copies->size());
    // The ids are gathered now because the copies are moved into the action below.
    for (const Note& n : *copies) fresh.push_back(n.id);
    update_selection(clip.id, fresh, cx);
    actions::AddNotes add;
    add.track = subject->first;
    add.clip = clip.id;
    add.notes = actions::SharedList<Note>(std::move(*copies));
    win.dispatch_action(gui::boxed(std::move(add)));
}

void PianoRollPanel::toggle_loop(gui::Window& win, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    actions::SetClipLoop loop;
    loop.track = subject->first;
    loop.clip = subject->second.id;
    // The action carries the wanted state, not a toggle, so it is the opposite of what the
    // sequence reports now.
    loop.looping = !subject->second.events()->sequence().looping();
    win.dispatch_action(gui::boxed(loop));
}

// Serves both the press and the drag on the ruler. It measures against the ruler's own frame and
// snaps the position.
void PianoRollPanel::locate_from_ruler(gui::Window& win, Cx& cx, float x) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    actions::LocatePlayhead locate;
    locate.at = at_x(*this, subject->second, *ruler_frame, x, true, cx.app());
    win.dispatch_action(gui::boxed(locate));
}

void PianoRollPanel::select_drawn_note(ClipId clip, NoteId note, Cx& cx) {
    const NoteId one[] = {note};
    update_selection(clip, one, cx);
}

void PianoRollPanel::select_all_notes(Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    std::vector<NoteId> all;
    // Takes the sequence's notes without testing whether they are in view.
    for (const Note& n : subject->second.events()->sequence().notes()) all.push_back(n.id);
    update_selection(subject->second.id, all, cx);
}

void PianoRollPanel::click_note(ClipId clip, NoteId note, bool additive, Cx& cx) {
    update_selection(
        clip, [&](NoteSelection& set) { return set.click(note, additive); }, cx);
}

// The snapped click gives the start, and a point one beat later gives the fallback length that
// drawn_note_length receives. Keys above 127 and notes of zero length or velocity are dropped
// before anything is dispatched.
void PianoRollPanel::add_note_at(float x, float y, gui::Window& win, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const ClockBasis basis = session::basis_of(session.read(cx.app()));
    const EventSequence& seq = clip.events()->sequence();
    const Samples p = at_x(*this, clip, *grid_frame, x, true, cx.app());
    // May be negative when the click lies before the source's first tick; dispatch_draw turns that
    // into room.
    const std::int64_t start = clip_tick(clip, static_cast<double>(p.value), basis);
    const std::int64_t end = clip_tick(clip, static_cast<double>(p.value) + beat_samples(basis), basis);
    if (start >= end) return;
    const auto key = key_at(y, cx.app());
    if (!key || *key > 127) return;
    Note n;
    n.id = seq.next_note_id();
    n.length = Ticks{editor.read(cx.app()).drawn_note_length(
        static_cast<std::uint64_t>(std::max<std::int64_t>(end - start, 1)), seq.source().ppq)};
    n.pitch.semitone = *key;
    n.velocity = Level::from_midi(100);
    if (n.length.value == 0 || n.velocity.value == 0) return;
    dispatch_draw(win, subject->first, clip, n, start);
}

void PianoRollPanel::copy_notes(bool cut, gui::Window& win, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    CopySource::Notes notes;
    notes.notes = std::make_shared<const std::vector<NoteId>>(selected_in(subject->second.id));
    notes.track = subject->first;
    notes.clip = subject->second.id;
    auto plan = clipboard::copy_out(CopySource{std::move(notes)}, cut, session.read(cx.app()),
                                    win.windows().platform());
    // A plain copy is finished once copy_out returns; a cut still needs its plan committed to
    // remove the notes.
    if (!plan || !cut) return;
    actions::CommitCut commit;
    commit.plan = actions::Shared<CutPlan>(std::move(*plan));
    win.dispatch_action(gui::boxed(commit));
}

// The last press in this clip's grid wins over the playhead. Without one, the playhead's distance
// past the clip's start is converted to ticks and added to the window's offset; a playhead before
// the clip gives the offset itself.
std::int64_t PianoRollPanel::paste_tick(const Clip& clip, const gui::App& app) const {
    if (press_tick && press_tick->first == clip.id) return press_tick->second;
    const ClockBasis basis = session::basis_of(session.read(app));
    const EventSegment& w = clip.events()->sequence().source();
    const std::uint64_t playhead = transport.read(app).position();
    const std::uint64_t start = clip.timeline.start.value;
    const std::uint64_t past = playhead > start ? playhead - start : 0;
    const auto signed_of = [](std::uint64_t v) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
    };
    // Both terms are capped and the sum saturates, so extreme positions cannot wrap to a negative
    // tick.
    return num::saturating_add(ticks_of(signed_of(past), w.ppq, basis), signed_of(w.offset.value));
}

void PianoRollPanel::paste_notes(gui::Window& win, Cx& cx) {
    const gui::Platform& platform = win.windows().platform();
    if (!platform.read_clipboard()) return;
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    const std::int64_t t = paste_tick(subject->second, cx.app());
    clipboard::PasteTarget::Notes target;
    target.track = subject->first;
    target.clip = subject->second.id;
    // A target before tick 0 is split as for drawn notes: −240 pastes at 0 with a reanchor of 240.
    target.at = Ticks{t < 0 ? 0 : static_cast<std::uint64_t>(t)};
    // The distance before the origin; the lowest tick's distance is one more than its maximum.
    target.reanchor = Ticks{t < 0 ? static_cast<std::uint64_t>(-(t + 1)) + 1 : 0};
    auto plan = clipboard::paste_plan(clipboard::PasteTarget{target}, session.read(cx.app()), platform);
    if (!plan) return;
    actions::CommitPaste commit;
    commit.plan = actions::Shared<PastePlan>(std::move(*plan));
    win.dispatch_action(gui::boxed(commit));
}

}  // namespace velmora::ui
