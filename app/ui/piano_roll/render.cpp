// The piano roll's element tree: header, scale row, ruler, played-window strip, key strip,
// grid layers, notes, velocity strip and resize handle.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/edit_view/lanes.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/piano_roll/wiring.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/numbers.hpp"
#include "gui/core/frame.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using namespace piano_roll;
using help::HelpSubject;
using Kind = HelpSubject::Kind;

using gui::px;
// Positions are worked out in double and narrowed to float only here. A position in samples can
// exceed the 24 bits a float holds exactly, while a ratio near 0 to 1 loses nothing that shows on
// screen.
gui::Length frac(double f) { return gui::Length::fraction(static_cast<float>(f)); }

gui::Div absolute() {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    return d;
}

// A full-height element at a fraction of its layer, `width` points wide, moved left by `back`.
gui::Div bar_at(double fraction, float width, float back, gui::Rgba colour) {
    gui::Div d = absolute();
    d.style.inset.top = px(0);
    d.style.inset.bottom = px(0);
    d.style.inset.left = frac(fraction);
    // The shift is in points, not a fraction, so it holds at any zoom: the clip edge handles, 14
    // wide with `back` 7, and the playhead, 2 wide with `back` 1, are both centred on their time.
    d.style.margin.left = -back;
    d.style.size.width = px(width);
    d.style.background = colour;
    return d;
}

// The inner layer of a time area, 8 points in from its left and right edges.
gui::Div time_layer() {
    // The ruler, the window strip, the grid and the velocity strip all place their times in a
    // layer with this inset. With equally wide left columns beside them, one fraction then falls
    // on the same x in all four.
    gui::Div d = absolute();
    d.style.inset.left = px(kTimeInset);
    d.style.inset.right = px(kTimeInset);
    d.style.inset.top = px(0);
    d.style.inset.bottom = px(0);
    return d;
}

// The time's fraction of the window; 0 for an empty span.
double fraction_of(double time, const editor::Viewport& vp) {
    // The result is not clamped. With a window starting at 1000 and 4000 long, time 2000 gives
    // 0.25, 500 gives -0.125 and 6000 gives 1.25. Callers test the range first, or count on the
    // parent to hide what hangs over.
    if (vp.span == 0) return 0.0;
    return (time - static_cast<double>(vp.start.value)) / static_cast<double>(vp.span);
}

// Both ends count as inside, so a marker exactly on the window's right edge is still drawn.
// BodyContext::visible differs on purpose of use: it tests stretches of time, not points, and
// leaves its right end out.
bool within(double time, const editor::Viewport& vp) {
    const double start = static_cast<double>(vp.start.value);
    return time >= start && time <= start + static_cast<double>(vp.span);
}

// An invisible element filling its parent that stores the parent's left, top and width in
// `cell` and notifies the view when the left or width changed: the render draws from those,
// while the top (which a scroll of the key rows moves) is read by the pointer handlers alone.
gui::AnyElement probe(FrameCell cell, PianoRollPanel::Cx& cx) {
    gui::Style style;
    style.position = gui::Position::Absolute;
    style.inset = gui::Edges<gui::Length>::all(px(0));
    // The element covers its whole parent, so it must let the pointer through to whatever else the
    // parent holds.
    style.no_pointer = true;
    return std::unique_ptr<gui::CustomElement>(std::make_unique<ProbeElement>(
        style, [cell = std::move(cell), view = cx.weak_entity(), app = &cx.app()](gui::Bounds b) {
            const Frame3 seen{b.origin.x, b.origin.y, b.size.width};
            // Ends the cycle of render, measure, notify and render again: once the stored frame
            // equals the measured one, no further render is asked for.
            if (*cell == seen) return;
            // Compared before the cell is overwritten, as afterwards both sides would be equal and
            // no change would be seen. A render draws with the frame measured before it, so after
            // a resize one more render is needed to pick up the new width.
            const bool across = cell->left != seen.left || cell->width != seen.width;
            *cell = seen;
            if (across)
                (void)view.update(*app, [](PianoRollPanel&, PianoRollPanel::Cx& vcx) { vcx.notify(); });
        }));
}

// Learns the scroll area's path and visible height, and centres the pending row.
class PitchCenterProbe final : public gui::CustomElement {
public:
    // `row` was looked up for this clip and key while rendering. Both are kept along with it so
    // that prepaint can tell whether the pending request is still the one the row belongs to.
    PitchCenterProbe(gui::WeakEntity<PianoRollPanel> view, gui::Window* window, ClipId clip, std::uint8_t key,
                     std::size_t row)
        : view_(std::move(view)), window_(window), clip_(clip), key_(key), row_(row) {}
    gui::Style request_layout(gui::Frame&) override {
        gui::Style s;
        s.position = gui::Position::Absolute;
        s.inset = gui::Edges<gui::Length>::all(px(0));
        s.no_pointer = true;
        return s;
    }
    // Centring waits for prepaint because it needs the visible height, which is known only after
    // layout. The element fills the scroll area, so its own bounds give that height.
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override {
        const gui::GlobalElementId area = frame.current_id();
        const float h = bounds.size.height;
        (void)view_.update(window_->app(), [&](PianoRollPanel& v, PianoRollPanel::Cx& vcx) {
            *v.scroll = area;
            // The pending request may have been served or replaced since the render that made this
            // element. A row looked up for another clip or key would scroll to the wrong place, so
            // both must match.
            if (!v.pending_centre || v.pending_centre->first != clip_ || v.pending_centre->second != key_)
                return;
            // The offset is negative because scrolling down moves the content up: a centre offset
            // of 200 points becomes y = -200.
            window_->set_scroll_offset(area, gui::Point{0.0f, -centre_offset(h, row_)});
            // Cleared once served, so that the roll does not jump back to this row after the user
            // scrolls away. The render that follows finds nothing pending and leaves the probe out
            // of the scroll area.
            v.pending_centre.reset();
            vcx.notify();
        });
    }
    void paint(gui::Frame&, gui::Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    gui::WeakEntity<PianoRollPanel> view_;
    gui::Window* window_;
    ClipId clip_;
    std::uint8_t key_;
    std::size_t row_;
};

// An invisible element in the scroll area that centres the pending key's row.
std::unique_ptr<gui::CustomElement> pitch_center_probe(gui::WeakEntity<PianoRollPanel> view,
                                                       gui::Window& window, ClipId clip, std::uint8_t key,
                                                       std::size_t row) {
    return std::make_unique<PitchCenterProbe>(std::move(view), &window, clip, key, row);
}

gui::Div lit_key(gui::ElementId id, std::string_view glyph, bool lit, const Theme& theme) {
    gui::Div k = panel_key(std::move(id), glyph, theme);
    if (lit) {
        k.style.background = theme.chip();
        k.style.text.color = theme.chip_ink();
    }
    return k;
}

// Counts semitones from C as 0: key 61 leaves 1, a black key, and key 64 leaves 4, a white one.
// The octave makes no difference.
bool black_key(std::uint8_t key) {
    switch (key % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10: return true;
        default: return false;
    }
}

// A note as the body draws it: the clip's own, or the gesture's preview of it with the room the
// commit will add in front of the sequence.
struct ShownNote {
    // Borrowed, either from the clip's sequence or from the gesture's preview. Both must stay
    // unchanged for as long as the list made by shown_notes is in use.
    const Note* note = nullptr;
    // In ticks, like the note's start, which already includes it. Drawing takes it off again, so a
    // preview stays under the pointer although its ticks are counted from the sequence's new
    // beginning.
    std::uint64_t room = 0;
};

// What the body draws from, read once per render.
struct BodyContext {
    TrackId track = 0;
    // Borrowed, as are `seq`, `selected` and `gesture`: the context owns none of them and is meant
    // to live for one render of the body, not to be kept by an element or a listener.
    const Clip* clip = nullptr;
    const EventSequence* seq = nullptr;
    ClockBasis basis;
    editor::Viewport vp;
    PitchLadder ladder;
    gui::Rgba colour;
    // One pass of the played window, in samples. While a window gesture runs it is the gesture's
    // length, so the strip, its out handle and the grid's window lines all follow the drag.
    std::uint64_t pass_length = 0;
    const NoteSelection* selected = nullptr;
    gui::WeakEntity<PianoRollPanel> view;
    // The gesture in progress for this clip, and the notes with its preview merged in.
    const Gesture* gesture = nullptr;
    // Must not grow or be reordered once place_notes has run. `placed` and `handlers` go by index,
    // and placed_of and handlers_of find that index from an element's address in this vector.
    std::vector<ShownNote> notes;
    // The clip's span on the timeline, as a clip edge gesture would leave it.
    TimelineSegment extent;
    // Per shown note (in the order of `notes`): where and how long it is on the timeline, its
    // row, and whether the grid draws it; worked out once for the notes and their stems.
    struct Placed {
        // In samples on the timeline. It can fall below 0 when the window's offset or the room is
        // greater than what precedes it, which an unsigned count could not hold.
        double time = 0;
        std::uint64_t length = 0;
        // Read for drawn notes alone; for a pitch without a row in the ladder it says nothing.
        std::size_t row = 0;
        bool drawn = false;
    };
    std::vector<Placed> placed;
    // Per shown note: the listeners of a note the grid draws (looked up once for its bar and its
    // stem), null for the others.
    std::vector<const NoteHandlers::Set*> handlers;
    // `kept` holds the last render's conversions: this render answers from them and leaves its own.
    void place_notes(NoteHandlers::KeptSamples& kept) {
        // Turns ticks into timeline samples for each shown note and decides whether it is drawn.
        // `notes`, `vp`, `ladder` and `basis` must be filled in first, and find_handlers relies on
        // the result.
        const EventSegment& w = seq->source();
        placed.clear();
        placed.reserve(notes.size());
        // A note's time: the clip's start, plus the note's start, less the window's offset and the
        // note's room; the clip's terms are worked out once for all notes.
        const double start = static_cast<double>(clip->timeline.start.value);
        // Converted to double before any subtraction, so a note lying ahead of the window's offset
        // gets an earlier time instead of wrapping round to a huge unsigned one.
        const double offset = static_cast<double>(samples_of(w.offset.value, w.ppq, basis));
        // Each key's row looked up once, not once per note.
        std::array<RowLookup, 256> rows;
        // The counter is a size_t because a uint8_t would wrap from 255 to 0 and the loop would
        // not end. With 256 entries, any 8-bit key can index the table unchecked.
        for (std::size_t key = 0; key < rows.size(); ++key)
            rows[key] = ladder.row_of(static_cast<std::uint8_t>(key));
        // The tempo by its bits: 0 and -0 convert apart.
        const auto tempo_bits = std::bit_cast<std::uint64_t>(basis.tempo.value);
        // The kept sample counts hold for one resolution, tempo and sample rate. When any of the
        // three differs they are all dropped, since the tick values compared below would still
        // match while their conversions had changed.
        if (kept.ppq != w.ppq || kept.tempo_bits != tempo_bits || kept.sample_rate != basis.sample_rate) {
            kept.places.clear();
            kept.ppq = w.ppq;
            kept.tempo_bits = tempo_bits;
            kept.sample_rate = basis.sample_rate;
        }
        // Taken before the resize, which fills new places with zeros. Such a place would look like
        // a match for a note with start, length and room 0, so the index decides: with 100 kept
        // places and 103 notes, places 100 to 102 are converted whatever their ticks are.
        const std::size_t known = std::min(kept.places.size(), notes.size());
        kept.places.resize(notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const ShownNote& shown = notes[i];
            NoteHandlers::KeptSamples::Place& p = kept.places[i];
            // Places are matched by position in the list, not by note id. A note inserted near the
            // front shifts those after it, and wherever the ticks then differ the conversion is
            // done again: slower for one render, but the result stays right.
            if (i >= known || p.start_ticks != shown.note->start.value ||
                p.length_ticks != shown.note->length.value || p.room_ticks != shown.room) {
                p = {shown.note->start.value,
                     shown.note->length.value,
                     shown.room,
                     samples_of(shown.note->start.value, w.ppq, basis),
                     samples_of(shown.note->length.value, w.ppq, basis),
                     shown.room == 0 ? 0 : samples_of(shown.room, w.ppq, basis)};
            }
            const double room = shown.room == 0 ? 0.0 : static_cast<double>(p.room);
            // For example, a clip starting at sample 48000, a note 24000 samples into the
            // sequence, a window offset of 12000 and no room give 60000. With a room of 6000 the
            // same note would be drawn at 54000.
            const double t = start + static_cast<double>(p.start) - offset - room;
            const std::uint64_t length = p.length;
            const RowLookup row = rows[shown.note->pitch.semitone];
            // An entry is added for notes that are not drawn too, so `placed` keeps the same
            // indices as `notes`. Being inside the window is not enough: the ladder may have no
            // row for the pitch.
            placed.push_back({t, length, row.row, visible(t, length) && row.found});
        }
    }
    // The listeners of every drawn note, forgotten first when far more are kept than shown.
    void find_handlers(NoteHandlers& all) {
        // Must come before the lookups below, because `handlers` stores the addresses of the sets
        // and forgetting some afterwards could leave them dangling. The limit is twice the notes
        // shown, but at least 1024: 300 notes allow 1024 sets, 5000 notes allow 10000.
        all.trim(std::max<std::size_t>(2 * notes.size(), 1024));
        // Sized to `notes` with nulls first, so a note that is not drawn has a defined entry and
        // the indices stay in step.
        handlers.assign(notes.size(), nullptr);
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (placed[i].drawn) handlers[i] = &all.of(clip->id, *notes[i].note, view, i);
    }
    // `n` must be an element of `notes` itself, not a copy, since its index comes from its
    // address. It must also be a drawn note: the entry of any other is null and is dereferenced
    // here without a test.
    const NoteHandlers::Set& handlers_of(const ShownNote& n) const {
        return *handlers[static_cast<std::size_t>(&n - notes.data())];
    }
    // As with handlers_of, `n` has to be a reference into `notes`. Here any shown note will do,
    // drawn or not, so callers use this one first to read `drawn`.
    const Placed& placed_of(const ShownNote& n) const {
        return placed[static_cast<std::size_t>(&n - notes.data())];
    }

    // Gives the running gesture as kind G, or null when there is none or it is of another kind.
    // render_body sets `gesture` only when it belongs to this clip, so callers need not compare
    // clips.
    template <class G>
    const G* running() const {
        return gesture != nullptr ? std::get_if<G>(&gesture->value) : nullptr;
    }
    // Whether the note overlaps the played window; a previewed note's start carries its room.
    bool in_window(const ShownNote& n) const {
        if (n.room == 0) return in_played_window(*n.note, seq->source());
        Note at = *n.note;
        // The played window is still counted without the room, so the room comes off before the
        // test: start 960 with room 480 is tested as 480. A room greater than the start gives 0,
        // as the unsigned subtraction would otherwise wrap.
        at.start = Ticks{at.start.value > n.room ? at.start.value - n.room : 0};
        return in_played_window(at, seq->source());
    }
    bool erasing(NoteId id) const {
        const auto* erase = running<Gesture::Erase>();
        return erase != nullptr && erase->ids.contains(id);
    }
    double width_of(std::uint64_t length) const {
        // A fraction of the window, not points: 500 samples in a span of 1000 give 0.5. The span
        // counts as at least 1 to avoid dividing by zero, and the lower bound keeps a very short
        // note from shrinking to nothing when zoomed out.
        return std::max(
            static_cast<double>(length) / static_cast<double>(std::max<std::uint64_t>(vp.span, 1)),
            kMinNoteWidth);
    }
    // Whether a note starting at `time` and `length` samples long is drawn.
    bool visible(double time, std::uint64_t length) const {
        // Touching the window is not enough. For a window from 1000 to 5000, a note at 800 that is
        // 200 long ends at 1000 and is left out, while one that is 201 long is drawn; a note
        // starting at 5000 is left out. Notes placed before time 0 are not drawn even if their end
        // reaches in.
        const double start = static_cast<double>(vp.start.value);
        return time >= 0.0 && time < start + static_cast<double>(vp.span) &&
               time + static_cast<double>(length) > start;
    }
    bool is_selected(NoteId id) const { return selected != nullptr && selected->contains(id); }
};

gui::Div corner_spacer() {
    gui::Div d;
    // The width must equal that of the key strip and of the velocity marks, 32 points each. If one
    // of them changes alone, the times in the ruler and strips no longer line up with the grid.
    d.style.size = {px(32), px(14)};
    d.style.flex_none();
    return d;
}

gui::Div strip_row(const Theme& theme) {
    gui::Div row;
    row.style.align_items = gui::Align::Center;
    row.style.flex_none();
    row.style.border_widths.bottom = 1;
    row.style.border_color = theme.rule();
    return row;
}

// The playhead view over a time layer, drawing in the window of this render.
void add_playhead(gui::Div& layer, const gui::Entity<RollPlayhead>& bar, const BodyContext& b,
                  gui::Window& win, gui::App& app) {
    *bar.read(app).window = b.vp;
    // RollPlayhead::render takes the window from the cell written above, so it is set before the
    // view is embedded. Stretching the view over the whole layer makes a fraction of its width the
    // same as a fraction of the layer's.
    gui::Style over;
    over.position = gui::Position::Absolute;
    over.inset = gui::Edges<gui::Length>::all(px(0));
    // The view covers the whole layer, not just the thin bar, and would otherwise stand between
    // the pointer and everything it lies over.
    over.no_pointer = true;
    layer.child(gui::embed(win, bar, over));
}

gui::Div ruler_row(const BodyContext& b, const PianoRollPanel& v, const Theme& theme, gui::Window& window,
                   PianoRollPanel::Cx& cx) {
    gui::App& app = cx.app();
    gui::Div row = strip_row(theme);
    row.child(corner_spacer());
    gui::Div ruler;
    ruler.id = gui::ElementId("piano-roll-ruler");
    ruler.style.flex_1();
    ruler.style.size.height = px(14);
    ruler.style.overflow_x = gui::Overflow::Hidden;
    ruler.style.overflow_y = gui::Overflow::Hidden;
    ruler.style.background = theme.ruler();
    ruler.style.cursor = gui::Cursor::PointingHand;
    wire_ruler(ruler, cx.weak_entity());
    gui::Div layer = time_layer();
    layer.child(probe(v.ruler_frame, cx));
    const Clock clock = v.editor.read(app).clock;
    const ClockRungs rungs = clock.rungs(b.basis);
    // The width is the one measured by the probe after an earlier layout. The first render works
    // with whatever the cell holds at the start; the probe then stores the real width and asks for
    // another render.
    const editor::GridLines g = b.vp.ruler(rungs, v.ruler_frame->width);
    // Puts an upper limit on the elements made here, whatever count the window asks for.
    const std::uint64_t count = std::min(g.count, kMaxLines);
    // A group of 0 would divide by zero in the test for major lines; 1 makes every line a major
    // one instead.
    const std::uint64_t group = std::max<std::uint64_t>(g.group, 1);
    // The index counts steps from time 0, not from the window's left edge. A line therefore keeps
    // its index, and with it its rank as major or minor, while the window scrolls.
    for (std::uint64_t i = g.first; i < g.first + count; ++i) {
        const double t = static_cast<double>(i) * static_cast<double>(g.step);
        // The range of lines may begin or end just outside the window, and those lines are passed
        // over here.
        if (!within(t, b.vp)) continue;
        const double f = fraction_of(t, b.vp);
        const bool major = i % group == 0;
        gui::Div tick = absolute();
        tick.style.inset.bottom = px(0);
        tick.style.inset.left = frac(f);
        tick.style.size = {px(1), px(major ? 13.0f : 4.0f)};
        tick.style.background = major ? theme.ruler_mark() : gui::with_alpha_scaled(theme.ink_faint(), 0.5f);
        layer.child(std::move(tick));
        // Near the right edge a label would be cut off by the ruler's hidden overflow, so from 93%
        // of the width onwards a major line keeps its tick but gets no text.
        if (!major || !(f < 0.93)) continue;
        gui::Div label = absolute();
        label.style.inset.left = frac(f);
        label.style.margin.left = 3;
        label.style.inset.top = px(1);
        label.style.text.family = std::string(theme.mono_font());
        label.style.text.size = gui::FontSize::px(theme.text_size(0));
        label.style.text.color = theme.inverse();
        label.style.text.wrap = false;
        // The last argument is the distance between two major lines, which are the ones with
        // labels: a step of 12000 samples in groups of 4 gives 48000. The multiplication
        // saturates, so a huge step cannot wrap to a tiny distance.
        label.child(gui::text(clock.format_at(b.vp.label_position(rungs, g, i), b.basis,
                                              Samples{num::saturating_mul(g.step, group)})));
        layer.child(std::move(label));
    }
    add_playhead(layer, v.ruler_playhead, b, window, app);
    ruler.child(std::move(layer));
    row.child(help::helpable(std::move(ruler), v.help, HelpSubject::of(Kind::RollRuler), theme, app));
    return row;
}

// One handle of the played window. The element is 14 points wide so that it is easy to grab, and
// the margin of -7 centres it, with its thin 4-point grip, on the time.
gui::Div render_strip(const char* id, double time, const BodyContext& b, const Theme& theme) {
    gui::Div h = absolute();
    h.id = gui::ElementId(id);
    h.style.inset.top = px(0);
    h.style.inset.bottom = px(0);
    h.style.inset.left = frac(fraction_of(time, b.vp));
    h.style.margin.left = -7;
    h.style.size.width = px(14);
    h.style.justify = gui::Justify::Center;
    gui::Div grip;
    grip.style.size = {px(4), gui::Length::full()};
    grip.style.radii = gui::Corners<float>::all(1);
    grip.style.background = theme.ink_muted();
    h.child(std::move(grip));
    // The id decides which end the handle moves: 0 for the in handle, 1 for any other id. The
    // comparison is of the text, so the literal here and the one window_row passes have to be
    // changed together.
    wire_window_handle(h, b.clip->id, std::string_view(id) == "roll-window-in" ? 0 : 1);
    return h;
}

gui::Div window_row(const BodyContext& b, const PianoRollPanel& v, const Theme& theme,
                    PianoRollPanel::Cx& cx) {
    gui::Div row = strip_row(theme);
    row.child(corner_spacer());
    gui::Div strip;
    strip.id = gui::ElementId("piano-roll-window");
    strip.style.flex_1();
    strip.style.size.height = px(14);
    strip.style.overflow_x = gui::Overflow::Hidden;
    strip.style.overflow_y = gui::Overflow::Hidden;
    strip.style.background = theme.canvas();
    gui::Div layer = time_layer();
    layer.child(probe(v.window_frame, cx));
    const double clip_start = static_cast<double>(b.clip->timeline.start.value);
    // With a length of 0 every pass would start at the same time, so the loop would go through all
    // of them without advancing. The two handles below are still drawn, both at the clip's start.
    if (b.pass_length > 0) {
        // The number of passes comes from the clip's duration when the sequence loops; otherwise
        // the window is played once.
        const std::uint32_t passes = b.seq->looping() ? b.seq->passes(b.clip->timeline.duration, b.basis) : 1;
        const double end = static_cast<double>(b.vp.start.value) + static_cast<double>(b.vp.span);
        for (std::uint32_t k = 0; k < passes; ++k) {
            const double from = clip_start + static_cast<double>(k) * static_cast<double>(b.pass_length);
            // Starts rise with k, so the first pass beginning at or after the window's end
            // finishes the loop. With a clip at 0, passes of 1000 and a window from 2500 to 4000,
            // passes 0 and 1 are skipped, 2 and 3 are drawn, and 4, starting at 4000, ends it.
            if (from >= end) break;
            if (from + static_cast<double>(b.pass_length) <= static_cast<double>(b.vp.start.value)) continue;
            gui::Div pass = absolute();
            pass.style.inset.top = px(0);
            pass.style.inset.bottom = px(0);
            // A pass that began before the window gets a negative left and keeps its full width;
            // the strip's hidden overflow cuts off what lies outside.
            pass.style.inset.left = frac(fraction_of(from, b.vp));
            pass.style.size.width = frac(b.width_of(b.pass_length));
            // The first pass alone is filled and has the stronger line, which sets it apart from
            // the repeats that follow it.
            if (k == 0) pass.style.background = gui::with_alpha_scaled(theme.ink(), 0.1f);
            gui::Div line = absolute();
            line.style.inset.top = px(2);
            line.style.inset.left = px(0);
            line.style.inset.right = px(0);
            line.style.size.height = px(2);
            line.style.radii = gui::Corners<float>::all(1);
            line.style.background =
                k == 0 ? theme.ink_muted() : gui::with_alpha_scaled(theme.ink_faint(), 0.7f);
            pass.child(std::move(line));
            layer.child(std::move(pass));
        }
    }
    if (within(clip_start, b.vp)) layer.child(render_strip("roll-window-in", clip_start, b, theme));
    // The out handle marks the end of the first pass, not of the clip, even when the sequence
    // loops many times.
    const double out = clip_start + static_cast<double>(b.pass_length);
    if (within(out, b.vp)) layer.child(render_strip("roll-window-out", out, b, theme));
    strip.child(std::move(layer));
    row.child(help::helpable(std::move(strip), v.help,
                             HelpSubject::of_clip(Kind::PlayedWindow, b.track, b.clip->id), theme, cx.app()));
    return row;
}

gui::Div key_strip(const BodyContext& b, const Theme& theme) {
    gui::Div strip;
    strip.id = gui::ElementId("piano-roll-keys");
    strip.style.flex_none();
    // The height is worked out exactly as in grid(), from the same ladder, which keeps each label
    // level with its row. A change to the row height has to reach both.
    strip.style.size = {px(32), px(static_cast<float>(b.ladder.rows.size()) * kRowHeight)};
    strip.style.background = theme.panel();
    strip.style.border_widths.right = 1;
    strip.style.border_color = theme.rule();
    for (std::size_t row = 0; row < b.ladder.rows.size(); ++row) {
        // Only some rows carry a label; which ones is the ladder's choice, and the rest are left
        // blank.
        const auto label = b.ladder.label_at(row);
        if (!label) continue;
        gui::Div l = absolute();
        l.style.inset.right = px(4);
        l.style.inset.top = px(static_cast<float>(row) * kRowHeight - 4);
        l.style.text.family = std::string(theme.mono_font());
        l.style.text.size = gui::FontSize::px(theme.text_size(0));
        l.style.text.color = theme.ink_faint();
        l.style.text.wrap = false;
        l.child(gui::text(*label));
        strip.child(std::move(l));
    }
    return strip;
}

// The box for repeats and for notes being recorded. The clip's own notes are drawn by a BarField
// instead, from the same fractions and the same height, so the two kinds line up when they share a
// row.
gui::Div note_bar(gui::ElementId id, double time, std::uint64_t length, float top, const BodyContext& b) {
    gui::Div n = absolute();
    n.id = std::move(id);
    n.style.inset.left = frac(fraction_of(time, b.vp));
    n.style.size.width = frac(b.width_of(length));
    n.style.inset.top = px(top);
    // One point less than the row, which leaves a gap between notes on neighbouring rows.
    n.style.size.height = px(kRowHeight - 1);
    n.style.radii = gui::Corners<float>::all(1);
    return n;
}

// The clip's notes with the gesture's preview merged in: moved, stretched or re-velocitied notes
// in their previewed form, copies and a drawn note added.
std::vector<ShownNote> shown_notes(const EventSequence& seq, const Gesture* gesture) {
    // The result points into `seq` and into the gesture's preview and copies no note. Replaced
    // notes keep their place in the list and new ones go at the end, so indices stay steady during
    // a drag and the conversions and regions kept from the last render can be used again.
    std::vector<ShownNote> out;
    out.reserve(seq.notes().size() + 1);
    for (const Note& n : seq.notes()) out.push_back({&n, 0});
    if (gesture == nullptr) return out;
    // Swaps in the previewed form of each note that has one. The preview is sorted by id once and
    // then searched by halves, so a drag of thousands of notes does not compare every note with
    // every other. A preview whose id is not in the list is ignored, and notes without a preview
    // keep a room of 0.
    const auto replace = [&](const std::vector<Note>& preview, std::uint64_t room) {
        std::vector<const Note*> by_id;
        by_id.reserve(preview.size());
        for (const Note& n : preview) by_id.push_back(&n);
        std::ranges::sort(by_id, {}, [](const Note* n) { return n->id; });
        for (ShownNote& shown : out) {
            const auto it =
                std::ranges::lower_bound(by_id, shown.note->id, {}, [](const Note* n) { return n->id; });
            if (it != by_id.end() && (*it)->id == shown.note->id) shown = {*it, room};
        }
    };
    if (const auto* g = std::get_if<Gesture::Notes>(&gesture->value)) {
        // A gesture may be running without having produced a preview yet; the clip's own notes are
        // shown until it has.
        if (!g->notes) return out;
        // For a copy the originals must stay visible where they are, so the preview is added after
        // them. For a move or a stretch it takes their place.
        if (g->copy) {
            for (const Note& n : *g->notes) out.push_back({&n, g->room});
        } else {
            replace(*g->notes, g->room);
        }
    } else if (const auto* v = std::get_if<Gesture::Velocity>(&gesture->value)) {
        // Changing velocities leaves the starts alone, so there is no room to take off.
        if (v->pending.notes) replace(*v->pending.notes, 0);
    } else if (const auto* d = std::get_if<Gesture::Draw>(&gesture->value)) {
        out.push_back({&d->note, d->room});
    }
    return out;
}

// Bars drawn by one element from their data rather than laid out one box each: a clip of
// thousands of notes costs a quad and a hit region per note. Each bar is placed as an
// absolutely positioned box in the field would be (the same arithmetic, so the same pixels).
class BarField final : public gui::CustomElement {
public:
    struct Bar {
        float left = 0.0f;   // a fraction of the field's width
        float width = 0.0f;  // a fraction of the field's width, or points when `fixed`
        float shift = 0.0f;  // the left margin
        float top = 0.0f;    // points from the top, or above the bottom when `from_bottom`
        float height = 0.0f;
        // An index given out by look() of the same field.
        std::uint32_t look = 0;
        std::uint64_t id = 0;
        // The bar's listeners and those of the end handle inside a note bar (5 wide at its
        // right inside the border), or null for none. They are the panel's NoteHandlers', which
        // only a render of the panel changes, and a render makes a new field: pointing at them
        // spares two reference counts per bar and frame (a field holds thousands).
        const std::shared_ptr<gui::Listeners>* listeners = nullptr;
        // Read for a field made with a handle name; the velocity field has none and passes null.
        const std::shared_ptr<gui::Listeners>* handle = nullptr;
        // Rises from bar to bar of a field: the bar of the last frame with the same key and id
        // had its records.
        std::uint64_t order = 0;
    };
    // `name` names each bar's region with the bar's id; `handle` the end handles' regions.
    // `regions` is where the field of the last render recorded them; `round` is the round of
    // the note listeners the bars point at (NoteHandlers::round).
    BarField(const char* name, const char* handle, bool fixed, bool from_bottom,
             std::shared_ptr<NoteHandlers::FieldRegions> regions, std::uint64_t round)
        : name_(name),
          handle_name_(handle),
          fixed_(fixed),
          from_bottom_(from_bottom),
          regions_(std::move(regions)),
          round_(round) {
        // One style serves the end handles of all bars. The regions handed to the frame hold its
        // address, as they do for the looks.
        handle_style_.position = gui::Position::Absolute;
        handle_style_.cursor = gui::Cursor::ResizeColumn;
    }
    // A look's index; the style keeps the fill, border, radii, opacity and cursor of its bars.
    std::uint32_t look(gui::Style style) {
        // Styles that agree in these five properties share one look, so looks meant to be told
        // apart must differ in at least one of them. The search is linear, which suits the few
        // looks a field has; callers remember the index instead of asking again for every bar.
        for (std::size_t i = 0; i < looks_.size(); ++i)
            if (looks_[i]->background == style.background && looks_[i]->border_color == style.border_color &&
                looks_[i]->opacity == style.opacity && looks_[i]->cursor == style.cursor &&
                looks_[i]->size == style.size)
                return static_cast<std::uint32_t>(i);
        // Each style has its own allocation because regions keep pointers to it: in a plain vector
        // of styles, adding another look could move the earlier ones.
        looks_.push_back(std::make_unique<gui::Style>(std::move(style)));
        return static_cast<std::uint32_t>(looks_.size() - 1);
    }
    // Filled by the caller before the element joins the tree. The bars must be in rising `order`,
    // or prepaint will miss records it could have taken over.
    std::vector<Bar> bars;

    // Fills the layer it is added to, so fractions of the field's width are fractions of the time
    // area.
    gui::Style request_layout(gui::Frame&) override {
        gui::Style s;
        s.position = gui::Position::Absolute;
        s.inset = gui::Edges<gui::Length>::all(px(0));
        return s;
    }
    void prepaint(gui::Frame& frame, gui::Bounds field) override {
        const gui::Bounds mask = frame.content_mask();
        gui::GlobalElementId path = frame.current_id();
        // Drawn again where it was (a frame for something else): its regions are moved over.
        if (recorded_ && frame.serial() == serial_ + 1 && field == field_ && mask == mask_ && path == path_) {
            // Keeping the regions gives them new indices in this frame, so the first one is stored
            // anew. The bounds in `placed_` still hold, because the field and the clip were just
            // found unchanged.
            if (count_ > 0) first_ = frame.keep_regions(first_, count_);
            serial_ = frame.serial();
            // The shared record has to advance along with the element. Otherwise the field made by
            // the next render would see a gap in the serials and record all its bars from scratch.
            regions_->serial = serial_;
            regions_->frame = &frame;
            regions_->first = first_;
            return;
        }
        // The field of the last frame under the same path: its bars' records are taken over.
        NoteHandlers::FieldRegions& last = *regions_;
        // Its records lie where it says: the ids there are its own, taken over unread.
        const bool hinted = last.serial != 0 && last.frame == &frame && last.serial + 1 == frame.serial() &&
                            last.path == path;
        // The listeners are those of the last frame's records where a bar reads them from where its
        // record's were read, in the same round: taken over, those records keep theirs.
        const bool same_round = hinted && last.round == round_;
        // Built in the spare vector because the loop still reads the last frame's bars. The two
        // are swapped at the end, so their storage is used in turn and a steady number of bars
        // needs no allocation.
        std::vector<NoteHandlers::FieldRegions::Bar>& now = last.spare;
        now.clear();
        now.reserve(bars.size());
        std::size_t cursor = 0;
        recorded_ = true;
        serial_ = frame.serial();
        field_ = field;
        mask_ = mask;
        path_ = std::move(path);
        count_ = 0;
        placed_.clear();
        placed_.reserve(bars.size());
        // The bars' regions, each with its end handle's after it, go to the frame in one call.
        std::vector<gui::Frame::Region>& regions = last.regions;
        // Room for every bar and handle, written in place; those recorded go to the frame. It
        // is never cut, so a field as large as the last one finds its room ready.
        if (regions.size() < 2 * bars.size()) regions.resize(2 * bars.size());
        // Counts regions, not bars: a bar whose handle is recorded takes two places, so a region's
        // index cannot be worked out from the bar's.
        std::size_t recorded = 0;
        for (const Bar& bar : bars) {
            // The bars come in the order of their keys frame after frame; some came or went.
            std::uint32_t before = gui::Frame::Region::kAnew;
            bool handle_before = false;
            bool kept = false, handle_kept = false;
            // A merge of two rising lists, so the cursor only moves forward. With 0, 1, 2, 4 in
            // the last frame and 0, 2, 3, 4 now, bar 2 steps over 1, bar 3 finds 4 waiting and is
            // recorded anew, and bar 4 then matches.
            if (hinted) {
                while (cursor < last.bars.size() && last.bars[cursor].order < bar.order) ++cursor;
                // The order alone is not proof enough. It is the note's index in the shown list,
                // so after a note is deleted a different note can have the same index; the id has
                // to agree too.
                if (cursor < last.bars.size() && last.bars[cursor].order == bar.order &&
                    last.bars[cursor].id == bar.id) {
                    const NoteHandlers::FieldRegions::Bar& was = last.bars[cursor];
                    // `at` counts from the field's first region, which makes this the record's
                    // index in the last frame. `last.first` must therefore keep its old value
                    // until the loop is done.
                    before = last.first + was.at;
                    handle_before = was.handle;
                    // An equal address is not enough, because the listeners behind it may have
                    // been replaced since. Only together with an unchanged round does it show that
                    // the record already has the right ones.
                    kept = same_round && was.listeners == bar.listeners;
                    handle_kept = same_round && was.handle_listeners == bar.handle;
                    ++cursor;
                }
            }
            const gui::Style& style = *looks_[bar.look];
            const float w = fixed_ ? bar.width : field.size.width * bar.width;
            // The order of these operations matters: float results depend on how terms are
            // grouped, and regrouping could place an edge slightly off from that of a laid-out
            // box.
            const float x = 0.0f + field.size.width * bar.left + bar.shift;
            const float y =
                from_bottom_ ? field.size.height - 0.0f - bar.top - bar.height - 0.0f : 0.0f + bar.top + 0.0f;
            const gui::Bounds b{{field.origin.x + x, field.origin.y + y}, {w, bar.height}};
            // One entry for each bar, including those outside the clip, since paint reads this
            // list with the index of the bar.
            placed_.push_back(b);
            // `recorded` is read before the next statement raises it, so it is the place of this
            // bar's own region. The last value says that no handle was recorded, which is
            // corrected below if one is.
            now.push_back(
                {bar.order, bar.id, bar.listeners, bar.handle, static_cast<std::uint32_t>(recorded), false});
            regions[recorded++] = {b, &style, bar.listeners, bar.id, before, false, kept};
            // A handle the clip hides wholly can never be pointed at: it is left out.
            if (handle_name_ == nullptr || !meets_mask(b, mask)) continue;
            // Tells the next frame that the region right after this bar's is its handle. Without
            // it, that region would be recorded as new each time.
            now.back().handle = true;
            // Inside the bar's 1-point border: its right 5 points, the border's height in.
            const gui::Edges<float>& bw = style.border_widths;
            // For a bar 40 points wide with a 1-point border this gives 34: the handle spans 34 to
            // 39 and the border's last point stays free.
            const float hx = w - bw.right - 0.0f - 5.0f - 0.0f;
            const float hy = bw.top + 0.0f + 0.0f;
            // Held at 0 or more, so a bar lower than its two borders gets a flat handle and not
            // one of negative height.
            const float hh =
                std::max(0.0f, std::max(0.0f, bar.height - bw.top - bw.bottom) - 0.0f - 0.0f - 0.0f - 0.0f);
            const gui::Bounds hb{{b.origin.x + hx, b.origin.y + hy}, {5.0f, hh}};
            // The handle's old record is one after its bar's, which holds because the two are
            // written in immediate succession. A bar may be taken over while its handle is new,
            // for instance when it has just scrolled into view.
            regions[recorded++] = {hb,
                                   &handle_style_,
                                   bar.handle,
                                   bar.id,
                                   handle_before ? before + 1 : gui::Frame::Region::kAnew,
                                   true,
                                   handle_kept};
        }
        // Only the first `recorded` entries are passed. The vector is not shortened, so entries
        // beyond them may be left from a larger frame and must not reach the frame again.
        first_ = frame.record_regions(std::span<const gui::Frame::Region>(regions.data(), recorded), name_,
                                      handle_name_ != nullptr ? handle_name_ : "");
        count_ = static_cast<std::uint32_t>(recorded);
        // All of the shared record is rewritten only now, after the loop has finished reading the
        // last frame's first index and bars from it. The swap makes the new list current and turns
        // the old one into the next spare.
        last.serial = serial_;
        last.frame = &frame;
        last.path = path_;
        last.first = first_;
        last.round = round_;
        last.bars.swap(now);
    }
    void paint(gui::Frame& frame, gui::Bounds) override {
        // Bars wholly outside the clip draw nothing and are left out of the list.
        const gui::Bounds mask = frame.content_mask();
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const gui::Bounds& b = placed_[i];
            // The clip is tested again here: prepaint records a region for each bar, visible or
            // not, but a quad is worth painting only where it can be seen.
            if (!meets_mask(b, mask)) continue;
            const gui::Style& style = *looks_[bars[i].look];
            gui::Quad quad{b, style.background.value_or(gui::kTransparent), style.border_widths,
                           style.border_color, style.radii};
            // Bars at full opacity go straight to the frame, which spares most notes the cost of
            // an opacity layer.
            if (!(style.opacity < 1)) {
                frame.paint_quad(quad);
            } else if (borderless(quad)) {
                // A layer of one borderless quad paints as the quad with its alpha scaled.
                quad.fill.a *= std::clamp(style.opacity, 0.0f, 1.0f);
                frame.paint_quad(quad);
            } else {
                // The push and the pop must enclose just this quad; left open, the layer would
                // fade the bars painted after it as well.
                frame.push_opacity(style.opacity);
                frame.paint_quad(quad);
                frame.pop_opacity();
            }
        }
    }
    bool reset_for_reuse() override { return true; }

private:
    // Either the border's colour is wholly transparent or all four of its widths are 0. In both
    // cases there is nothing but the fill for the opacity to act on.
    static bool borderless(const gui::Quad& q) {
        return q.border_color.a <= 0 ||
               (q.border.top <= 0 && q.border.right <= 0 && q.border.bottom <= 0 && q.border.left <= 0);
    }
    // Whether a bar, with the point of ink its edges may spread, reaches into the clip.
    static bool meets_mask(const gui::Bounds& b, const gui::Bounds& mask) {
        // With a clip starting at x = 100, a bar ending at 99.5 is kept, because 100 < 100.5, and
        // one ending at 99 is dropped. The comparisons are strict, so just touching the widened
        // edge does not count.
        return b.left() - 1 < mask.right() && mask.left() < b.right() + 1 && b.top() - 1 < mask.bottom() &&
               mask.top() < b.bottom() + 1;
    }
    // Neither name is copied, so both must outlive the field; the callers pass string literals. A
    // null handle name means that the bars have no end handles.
    const char* name_;
    const char* handle_name_;
    bool fixed_;
    bool from_bottom_;
    gui::Style handle_style_;
    // Shared with the panel's NoteHandlers, because this element is replaced at the next render
    // while the record has to survive for its successor to read.
    std::shared_ptr<NoteHandlers::FieldRegions> regions_;
    std::uint64_t round_;
    std::vector<std::unique_ptr<gui::Style>> looks_;
    std::vector<gui::Bounds> placed_;
    // Where the regions were recorded: the frame, the field's bounds, clip and id path, and
    // the records' indices.
    bool recorded_ = false;
    std::uint64_t serial_ = 0;
    gui::Bounds field_;
    gui::Bounds mask_;
    gui::GlobalElementId path_;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

void add_notes(gui::Div& layer, const BodyContext& b, const Theme& theme, NoteHandlers& handlers) {
    // Widths here are fractions of the layer and tops are counted from its top edge. The second
    // name gives each bar an end handle for stretching it.
    auto field = std::make_unique<BarField>("note", "note-stretch", false, false, handlers.note_regions,
                                            handlers.round());
    field->bars.reserve(b.notes.size());
    // A handful of looks among thousands of notes, one for each way a note is erased, selected
    // and in the played window: each one's style is made once, when first met.
    constexpr std::uint32_t kNoNoteLook = 0xFFFFFFFFu;
    // One slot for each combination of three yes-or-no states, hence 8.
    std::array<std::uint32_t, 8> looks;
    looks.fill(kNoNoteLook);
    for (const ShownNote& shown : b.notes) {
        const Note& note = *shown.note;
        const BodyContext::Placed& at = b.placed_of(shown);
        if (!at.drawn) continue;
        const double t = at.time;
        const std::uint64_t length = at.length;
        const bool erasing = b.erasing(note.id), selected = b.is_selected(note.id),
                   in_window = b.in_window(shown);
        // The states form a binary number: 4 for erased, 2 for selected, 1 for in the played
        // window. A selected note inside the window has index 3; the same note under the eraser
        // has 7.
        std::uint32_t& index = looks[(erasing ? 4u : 0u) + (selected ? 2u : 0u) + (in_window ? 1u : 0u)];
        if (index == kNoNoteLook) {
            const NoteLook look = note_look(erasing, selected, in_window, b.colour, theme);
            gui::Style style;
            style.position = gui::Position::Absolute;
            style.size.height = px(kRowHeight - 1);
            style.radii = gui::Corners<float>::all(1);
            style.background = look.fill;
            style.border_widths = gui::Edges<float>::all(1);
            style.border_color = look.border;
            style.cursor = gui::Cursor::Grab;
            index = field->look(std::move(style));
        }
        const NoteHandlers::Set& set = b.handlers_of(shown);
        // The last value is the note's index in `b.notes`. The loop passes through the notes from
        // front to back, so the values rise as BarField needs, with gaps where a note is not
        // drawn.
        field->bars.push_back({static_cast<float>(fraction_of(t, b.vp)),
                               static_cast<float>(b.width_of(length)), 0.0f,
                               static_cast<float>(at.row) * kRowHeight, kRowHeight - 1, index, note.id.value,
                               &set.bar, &set.stretch, static_cast<std::uint64_t>(&shown - b.notes.data())});
    }
    layer.child(std::unique_ptr<gui::CustomElement>(std::move(field)));
}

void add_repeats(gui::Div& layer, const BodyContext& b) {
    if (!b.seq->looping()) return;
    // Limited to kMaxRepeats, since a short window in a long clip could otherwise resolve to a
    // vast number of notes.
    for (const ResolvedNote& r : b.clip->resolved_notes_limited(b.basis, kMaxRepeats)) {
        // Pass 0 is the sequence's own notes, which add_notes draws with their listeners; drawing
        // them here too would lay a second bar over each.
        if (r.instance.pass == 0) continue;
        // The resolved start is counted from the clip's start, unlike a stored note's, so neither
        // the window's offset nor a room is taken off.
        const double t =
            static_cast<double>(b.clip->timeline.start.value) + static_cast<double>(r.start.value);
        if (!b.visible(t, r.length.value)) continue;
        const RowLookup row = b.ladder.row_of(r.pitch.semitone);
        if (!row.found) continue;
        gui::Div bar =
            note_bar(gui::ElementId{}, t, r.length.value, static_cast<float>(row.row) * kRowHeight, b);
        // A repeat stands for no note that could be edited, so it goes into the tree without an id
        // and without listeners.
        bar.id.reset();
        bar.style.background = gui::with_alpha_scaled(b.colour, 0.3f);
        layer.child(std::move(bar));
    }
}

void add_recorded(gui::Div& layer, const BodyContext& b, const transport::Transport& transport,
                  const Theme& theme) {
    const auto take = transport.event_recording_preview();
    // There may be no take in progress, or it may be on another track than the clip shown here.
    if (!take || take->target != b.track) return;
    for (std::size_t n = 0; n < take->notes.size(); ++n) {
        const transport::TakeNote& note = take->notes[n];
        // The take's start is a position on the timeline and the note's start counts from it: a
        // take at 96000 with a note at 4000 is drawn at 100000, wherever the clip lies.
        const double t = static_cast<double>(take->start) + static_cast<double>(note.start);
        if (!b.visible(t, note.length)) continue;
        const RowLookup row = b.ladder.row_of(note.semitone);
        if (!row.found) continue;
        gui::Div bar = note_bar(gui::ElementId("recording-note", n), t, note.length,
                                static_cast<float>(row.row) * kRowHeight, b);
        bar.style.background = b.colour;
        bar.style.border_widths = gui::Edges<float>::all(1);
        bar.style.border_color = theme.alarm();
        layer.child(std::move(bar));
    }
}

gui::Div grid(const BodyContext& b, const PianoRollPanel& v, const Theme& theme, gui::Window& win,
              PianoRollPanel::Cx& cx) {
    const float height = static_cast<float>(b.ladder.rows.size()) * kRowHeight;
    gui::Div g;
    g.id = gui::ElementId("piano-roll-grid");
    g.style.flex_1();
    g.style.size.height = px(height);
    g.style.overflow_x = gui::Overflow::Hidden;
    g.style.overflow_y = gui::Overflow::Hidden;
    // 1: row shading and the root lines.
    for (std::size_t row = 0; row < b.ladder.rows.size(); ++row) {
        const std::uint8_t key = b.ladder.rows[row];
        // With the scale switched on, shading marks the keys outside it; with it off, the rows
        // look like a keyboard's black and white keys.
        const bool shaded = v.scale.on ? !v.scale.contains(key) : black_key(key);
        const float top = static_cast<float>(row) * kRowHeight;
        if (shaded) {
            gui::Div s = absolute();
            s.style.inset.left = px(0);
            s.style.inset.right = px(0);
            s.style.inset.top = px(top);
            s.style.size.height = px(kRowHeight);
            s.style.background = theme.canvas();
            g.child(std::move(s));
        }
        if (key % 12 == b.ladder.label_tonic) {
            gui::Div line = absolute();
            line.style.inset.left = px(0);
            line.style.inset.right = px(0);
            // The line takes the last point of the tonic's row, so it divides that row from the
            // one drawn beneath it.
            line.style.inset.top = px(top + kRowHeight - 1);
            line.style.size.height = px(1);
            line.style.background = theme.rule();
            g.child(std::move(line));
        }
    }
    gui::Div layer = time_layer();
    layer.child(probe(v.grid_frame, cx));
    // 2: grid lines.
    if (const auto lines = b.vp.grid(b.basis, v.grid_frame->width)) {
        const std::uint64_t count = std::min(lines->count, kMaxLines);
        const std::uint64_t group = std::max<std::uint64_t>(lines->group, 1);
        for (std::uint64_t i = lines->first; i < lines->first + count; ++i) {
            // Multiplied out from the index rather than summed step by step, so rounding errors do
            // not build up towards the right. The index counts from time 0, as in the ruler.
            const double t = static_cast<double>(i) * static_cast<double>(lines->step);
            if (!within(t, b.vp)) continue;
            layer.child(
                bar_at(fraction_of(t, b.vp), 1, 0,
                       i % group == 0 ? theme.rule() : gui::with_alpha_scaled(theme.ink_faint(), 0.25f)));
        }
    }
    // 3: outside the clip.
    const double start = static_cast<double>(b.vp.start.value);
    const double end = start + static_cast<double>(b.vp.span);
    const double clip_start = static_cast<double>(b.clip->timeline.start.value);
    // The edges come from `extent`, which follows a drag of the clip's edge, while `clip_start`
    // remains the stored start, to which notes and window lines stay tied.
    const double edge_start = static_cast<double>(b.extent.start.value);
    const double edge_end = edge_start + static_cast<double>(b.extent.duration.value);
    const auto shade = [&](double from, double to) {
        // Cut to the window before measuring. With a window from 0 to 1000 and a clip from 200 to
        // 600, the two shades cover 0 to 200 and 600 to 1000, that is 0.2 and 0.4 of the width.
        from = std::max(from, start);
        to = std::min(to, end);
        const double width = b.vp.span == 0 ? 0.0 : (to - from) / static_cast<double>(b.vp.span);
        // Also refuses negative widths: when the clip begins before the window, `to` lies before
        // `from` and there is nothing to shade. Slivers of at most 0.05% of the window are dropped
        // with them.
        if (!(width > 0.0005)) return;
        gui::Div s = bar_at(fraction_of(from, b.vp), 0, 0, gui::with_alpha_scaled(theme.shade(), 0.45f));
        s.style.size.width = frac(width);
        layer.child(std::move(s));
    };
    shade(start, edge_start);
    shade(edge_end, end);
    // 4: window lines.
    const double out = clip_start + static_cast<double>(b.pass_length);
    for (const double t : {clip_start, out})
        if (within(t, b.vp))
            layer.child(bar_at(fraction_of(t, b.vp), 1, 0, gui::with_alpha_scaled(theme.ink(), 0.6f)));
    // 5: repeats.
    add_repeats(layer, b);
    // 6: clip edge handles.
    const std::array<std::pair<const char*, double>, 2> edges{
        {{"roll-clip-head", edge_start}, {"roll-clip-tail", edge_end}}};
    for (const auto& [id, t] : edges) {
        if (!within(t, b.vp)) continue;
        // Centred on the edge, 7 points to each side. The background is then removed, so the
        // handle takes the pointer without showing anything.
        gui::Div h = bar_at(fraction_of(t, b.vp), 14, 7, {});
        h.style.background.reset();
        h.id = gui::ElementId(id);
        h.style.cursor = gui::Cursor::ResizeColumn;
        wire_edge_handle(h, b.clip->id, std::string_view(id) == "roll-clip-head" ? 0 : 1);
        layer.child(std::move(h));
    }
    // 7, 8: notes, then the notes being recorded.
    add_notes(layer, b, theme, *v.note_handlers);
    add_recorded(layer, b, v.transport.read(cx.app()), theme);
    // 9: the marquee band, in the layer's own points.
    if (const auto* band = b.running<Gesture::Marquee>()) {
        gui::Div m = absolute();
        m.id = gui::ElementId("piano-roll-marquee");
        // The gesture's points are counted from the window's corner and the layer's own position
        // is taken off. Taking the smaller of the two ends lets the band be drawn in any
        // direction: from x 300 back to 220 with the layer at 100, it starts at 120 and is 80
        // wide.
        m.style.inset.left = px(std::min(band->start.x, band->current.x) - v.grid_frame->left);
        m.style.inset.top = px(std::min(band->start.y, band->current.y) - v.grid_frame->top);
        m.style.size = {px(std::fabs(band->current.x - band->start.x)),
                        px(std::fabs(band->current.y - band->start.y))};
        m.style.background = gui::with_alpha_scaled(theme.ink(), 0.08f);
        m.style.border_widths = gui::Edges<float>::all(1);
        m.style.border_color = gui::with_alpha_scaled(theme.ink(), 0.5f);
        m.style.no_pointer = true;
        layer.child(std::move(m));
    }
    // 10: the playhead.
    add_playhead(layer, v.grid_playhead, b, win, cx.app());
    g.child(std::move(layer));
    wire_grid(g, b.view);
    wire_grid_drag(g, b.clip->id, b.view);

    auto& on = gui::listeners(g);
    // The listeners hold the panel weakly, because they belong to the tree the panel itself
    // renders and should not keep it alive.
    on.scroll_wheel.push_back(
        {gui::Phase::Bubble, std::nullopt,
         [view = cx.weak_entity()](const gui::ScrollWheelEvent& e, gui::EventContext& ec) {
             (void)view.update(ec.app(),
                               [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) { p.on_scroll(e, pcx); });
         }});
    on.pinch.push_back({gui::Phase::Bubble, std::nullopt,
                        [view = cx.weak_entity()](const gui::PinchEvent& e, gui::EventContext& ec) {
                            (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
                                // The place under the fingers as a fraction of the layer, handed
                                // to zoom as its anchor. The frame is read when the event arrives,
                                // so it is the latest measured one rather than that of the render
                                // that made this listener.
                                const float anchor =
                                    layer_fraction(e.position.x - p.grid_frame->left, p.grid_frame->width);
                                // The event gives a change, not a factor: a delta of 0.1 zooms by
                                // 1.1 and one of -0.1 by 0.9.
                                p.zoom(1.0f + e.scale_delta, anchor, pcx);
                            });
                        }});
    return help::helpable(std::move(g), v.help, HelpSubject::of_clip(Kind::PianoRoll, b.track, b.clip->id),
                          theme, cx.app());
}

gui::Div scroll_area(const BodyContext& b, const PianoRollPanel& v, const Theme& theme, gui::Window& window,
                     PianoRollPanel::Cx& cx) {
    gui::Div area;
    area.id = gui::ElementId("piano-roll-scroll");
    area.style.flex_1();
    // By default a flex item does not shrink below its content. Without this the area would grow
    // to the height of all its rows instead of scrolling them.
    area.style.min_size.height = px(0);
    area.style.overflow_y = gui::Overflow::Scroll;
    area.style.direction = gui::FlexDirection::Column;
    // The probe is there only while a centring is pending for this very clip, and only if the key
    // has a row to go to. In an ordinary render the scroll position is left alone.
    if (v.pending_centre && v.pending_centre->first == b.clip->id) {
        if (const auto row = centre_row(b.ladder, v.pending_centre->second))
            area.child(
                pitch_center_probe(cx.weak_entity(), window, b.clip->id, v.pending_centre->second, *row));
    }
    // Keys and grid share one row inside the scroll area, so they move up and down together.
    gui::Div row;
    row.style.flex_none();
    row.style.align_items = gui::Align::Start;
    row.child(key_strip(b, theme));
    row.child(grid(b, v, theme, window, cx));
    area.child(std::move(row));
    return area;
}

gui::Div velocity_row(const BodyContext& b, const PianoRollPanel& v, const Theme& theme,
                      PianoRollPanel::Cx& cx) {
    const float h = velocity_strip_height(v.height);
    // At 18 points or less there is no room for the 60-point scale, so marks, guides and stems are
    // left out. The strip itself remains and is still wired below.
    const bool tall = h > 18.0f;
    gui::Div row;
    row.style.flex_none();
    row.style.size.height = px(h);
    row.style.border_widths.top = 1;
    row.style.border_color = theme.rule();
    gui::Div labels;
    labels.id = gui::ElementId("piano-roll-velocity-marks");
    labels.style.flex_none();
    labels.style.size = {px(32), gui::Length::full()};
    labels.style.border_widths.right = 1;
    labels.style.border_color = theme.rule();
    gui::Div strip;
    strip.id = gui::ElementId("piano-roll-velocity");
    strip.style.flex_1();
    strip.style.overflow_x = gui::Overflow::Hidden;
    strip.style.overflow_y = gui::Overflow::Hidden;
    if (tall) {
        gui::Icon icon;
        icon.path = "icons/velocity.svg";
        icon.tint = theme.ink_faint();
        icon.style.position = gui::Position::Absolute;
        icon.style.size = {px(theme.text_size(1)), px(60)};
        icon.style.inset.bottom = px(2);
        icon.style.inset.left = px(4);
        labels.child(std::move(icon));
        // The number is the distance from the top in points; a negative one means that the mark is
        // placed from the bottom instead.
        const std::array<std::pair<const char*, float>, 3> marks{{{"127", 2}, {"64", 31}, {"1", -1}}};
        for (const auto& [text, top] : marks) {
            gui::Div m = silk(text, theme);
            m.style.position = gui::Position::Absolute;
            m.style.inset.right = px(4);
            if (top < 0)
                m.style.inset.bottom = px(2);
            else
                m.style.inset.top = px(top);
            labels.child(std::move(m));
        }
        gui::Div layer = time_layer();
        for (const int guide : {127, 64, 1}) {
            gui::Div line = absolute();
            line.style.inset.left = px(0);
            line.style.inset.right = px(0);
            // Matches the stems, which stand 1 point above the bottom and are 60 points high at
            // full velocity. The guide for 127 lies at 61, that for 64 at about 31.2 and that for
            // 1 at about 1.5.
            line.style.inset.bottom = px(static_cast<float>(guide) / 127.0f * 60.0f + 1.0f);
            line.style.size.height = px(1);
            line.style.background = gui::with_alpha_scaled(theme.ink_faint(), 0.22f);
            layer.child(std::move(line));
        }
        // Stems of the notes drawn in the grid, selected ones last.
        std::vector<const ShownNote*> shown;
        for (const ShownNote& note : b.notes)
            if (b.placed_of(note).drawn) shown.push_back(&note);
        // Selected stems go last so that they are painted over the others. Being stable, the
        // partition keeps both groups in list order, on which the bars' `order` values below
        // depend.
        std::ranges::stable_partition(shown, [&](const ShownNote* n) { return !b.is_selected(n->note->id); });
        std::vector<StemSpot> spots;
        spots.reserve(shown.size());
        for (const ShownNote* s : shown) {
            const Note& n = *s->note;
            // Signed and saturating, because the room may exceed the start: 100 less 480 is -380,
            // where unsigned ticks would wrap to a huge value.
            const std::int64_t tick = num::saturating_sub(static_cast<std::int64_t>(n.start.value),
                                                          static_cast<std::int64_t>(s->room));
            // Scales the 16-bit velocity to 0 to 127 and rounds it: 65535 becomes 127 and 32768,
            // at about 63.5, becomes 64.
            spots.push_back({n.id, tick,
                             static_cast<std::uint8_t>(num::round_to_u32(n.velocity.value / 65535.0 * 127.0)),
                             b.is_selected(n.id)});
        }
        // One shift for each spot, read by the same index as `shown` below. It becomes the bar's
        // left margin, in points, so it does not depend on the zoom.
        const std::vector<float> shifts = stem_shifts(spots);
        // Unlike the note bars, stems have a fixed width in points, are measured up from the
        // bottom and have no end handles.
        auto field = std::make_unique<BarField>("velocity", nullptr, true, true,
                                                v.note_handlers->stem_regions, v.note_handlers->round());
        field->bars.reserve(shown.size());
        // The four stem looks (selected or not, in the window or not), made when first met.
        constexpr std::uint32_t kNoLook = 0xFFFFFFFFu;
        std::array<std::uint32_t, 4> stem_looks{kNoLook, kNoLook, kNoLook, kNoLook};
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Note& n = *shown[i]->note;
            const bool selected = spots[i].selected;
            const bool in_window = b.in_window(*shown[i]);
            std::uint32_t& look = stem_looks[(selected ? 2u : 0u) + (in_window ? 1u : 0u)];
            if (look == kNoLook) {
                gui::Style style;
                style.position = gui::Position::Absolute;
                // BarField takes a bar's width from the bar, not from its style, so this has to
                // agree with the width set below for the same selection state.
                style.size.width = px(selected ? 9.0f : 3.0f);
                style.background = selected ? theme.ink() : b.colour;
                style.opacity = !in_window ? 0.18f : selected ? 1.0f : 0.55f;
                // A stem outside the played window is faint, has no resize cursor and is given
                // null listeners below, so it cannot be dragged.
                if (in_window) style.cursor = gui::Cursor::ResizeUpDown;
                look = field->look(std::move(style));
            }
            const float width = selected ? 9.0f : 3.0f;
            // Held at 2 points or more, so a note of very low velocity still shows a stem. Full
            // velocity gives 60 points and 32768 about 30.
            const float height = std::max(static_cast<float>(n.velocity.value) / 65535.0f * 60.0f, 2.0f);
            const std::shared_ptr<gui::Listeners>* listeners =
                in_window ? &b.handlers_of(*shown[i]).stem : nullptr;
            // The top bit is set for selected stems so that the order still rises across the two
            // groups: unselected note 5 has 5 and selected note 2, which follows it, has 2^63 + 2.
            // With the bare index the 2 would come after the 5, and BarField's forward walk would
            // miss its record.
            field->bars.push_back({static_cast<float>(fraction_of(b.placed_of(*shown[i]).time, b.vp)), width,
                                   shifts[i], 1.0f, height, look, n.id.value, listeners, nullptr,
                                   (selected ? std::uint64_t{1} << 63 : 0) |
                                       static_cast<std::uint64_t>(shown[i] - b.notes.data())});
        }
        layer.child(std::unique_ptr<gui::CustomElement>(std::move(field)));
        strip.child(std::move(layer));
    }
    wire_velocity_strip(strip, b.view);
    row.child(std::move(labels));
    row.child(help::helpable(std::move(strip), v.help,
                             HelpSubject::of_clip(Kind::Velocity, b.track, b.clip->id), theme, cx.app()));
    return row;
}

gui::Div scale_chip(gui::ElementId id, std::string_view label, bool lit, const Theme& theme) {
    gui::Div c;
    c.id = std::move(id);
    c.style.size.height = px(16);
    c.style.min_size.width = px(20);
    c.style.padding.left = theme.spacing(0);
    c.style.padding.right = theme.spacing(0);
    c.style.radii = gui::Corners<float>::all(2);
    c.style.border_widths = gui::Edges<float>::all(1);
    c.style.border_color = theme.raised_edge();
    c.style.background = lit ? theme.chip() : theme.raised();
    c.style.text.family = std::string(theme.mono_font());
    c.style.text.size = gui::FontSize::px(theme.text_size(1));
    c.style.text.color = lit ? theme.chip_ink() : theme.raised_ink();
    c.style.align_items = gui::Align::Center;
    c.style.justify = gui::Justify::Center;
    c.style.cursor = gui::Cursor::PointingHand;
    c.child(gui::text(std::string(label)));
    return c;
}

gui::Div scale_row(const PianoRollPanel& v, const Theme& theme, PianoRollPanel::Cx& cx) {
    gui::Div row;
    row.id = gui::ElementId("piano-roll-scales");
    row.style.flex_none();
    row.style.size.height = px(theme.scaled(22));
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(1);
    row.style.padding.left = theme.spacing(3);
    row.style.padding.right = theme.spacing(3);
    row.style.background = theme.panel();
    row.style.border_widths.bottom = 1;
    row.style.border_color = theme.rule();
    row.child(silk("key", theme));
    const auto view = cx.weak_entity();
    for (std::uint8_t i = 0; i < 12; ++i) {
        gui::Div chip =
            scale_chip(gui::ElementId("scale-root", i), pitch_class_name(i), v.scale.tonic == i, theme);
        // The listener keeps the weak view and its own copy of `i`, since it runs long after the
        // loop has ended.
        gui::listeners(chip).on_click([view, i](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
                // A click on the chosen root changes nothing, so no render is asked for.
                if (p.scale.tonic == i % 12) return;
                p.scale.tonic = i % 12;
                pcx.notify();
            });
        });
        row.child(std::move(chip));
    }
    gui::Div rule;
    rule.style.flex_none();
    rule.style.size = {px(1), px(theme.scaled(12))};
    rule.style.background = theme.rule();
    row.child(std::move(rule));
    for (std::uint8_t k = 0; k < 2; ++k) {
        const Mode mode = k == 0 ? Mode::Major : Mode::Minor;
        gui::Div chip = scale_chip(gui::ElementId("scale-kind", k), k == 0 ? "major" : "minor",
                                   v.scale.mode == mode, theme);
        // The click ends here, as with the root chips, and does not go on to listeners further up
        // the tree.
        gui::listeners(chip).on_click([view, mode](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            (void)view.update(ec.app(), [&](PianoRollPanel& p, PianoRollPanel::Cx& pcx) {
                if (p.scale.mode == mode) return;
                p.scale.mode = mode;
                pcx.notify();
            });
        });
        row.child(std::move(chip));
    }
    return row;
}

}  // namespace

// Draws nothing but the bar, from two sources: the window that add_playhead leaves in the shared
// cell and the transport's position at the moment of rendering. The ruler and the grid each embed
// a view of this kind.
gui::AnyElement RollPlayhead::render(gui::Window&, gui::Context<RollPlayhead>& cx) {
    gui::Div layer;
    layer.style.size_full();
    // `window` points to an optional, which is empty until a render of the roll has filled it;
    // until then the layer stays blank.
    if (!*window) return layer;
    const editor::Viewport& vp = **window;
    const double t = static_cast<double>(transport.read(cx.app()).position());
    // Nothing is drawn while the playhead is outside the window, since the position is not clamped
    // to its edge.
    if (within(t, vp)) layer.child(bar_at(fraction_of(t, vp), 2, 1, theme::current(cx.app()).target()));
    return layer;
}

gui::AnyElement PianoRollPanel::render(gui::Window& win, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const auto subject = subject_clip(app);
    // Comes first, so that the panel has been told which clip it shows before anything below reads
    // its state. The events of the subject are used here and further down without a test, which
    // requires subject_clip to return event clips only.
    follow_subject(subject ? std::optional<ClipId>(subject->second.id) : std::nullopt,
                   subject ? &subject->second.events()->sequence().notes() : nullptr, win);

    gui::Div root;
    root.id = gui::ElementId("piano-roll");
    root.style.direction = gui::FlexDirection::Column;
    root.style.background = theme.panel();
    root.style.border_widths.top = 1;
    root.style.border_color = theme.rule();
    root.style.size.height = px(shown_height());
    root.style.flex_none();
    auto& on = gui::listeners(root);
    on.focus = focus_handle;
    on.actions.add_key_context("PianoRoll");
    wire_actions(root, win, cx);
    // Anywhere on the pane: a press takes the keyboard, a release commits the gesture.
    wire_body(root, cx);

    // Header.
    PanelHeader header{.id = gui::ElementId("piano-roll-header"), .title = "PIANO ROLL"};
    if (subject) {
        const Track* track = session.read(app).track(subject->first);
        // Colour indices wrap round after eight: 10 uses the same colour as 2. render_body applies
        // the same rule, so the header and the notes agree.
        if (track != nullptr) header.accent = theme.track(static_cast<std::uint32_t>(track->color_ix % 8));
        header.subject(subject->second.name);
        header.note(summary(subject->second, session::basis_of(session.read(app))));
    } else {
        header.note("no event clip selected");
    }
    header.control(pane_tabs(Pane::Notes, true, theme));
    gui::Div scale_key = lit_key("piano-roll-scale", "♯", scale.on, theme);
    dispatch_and_stop(scale_key, actions::ToggleScaleMode::boxed());
    header.control(std::move(scale_key));
    // Without a subject the test stops before the clip is touched, and the key is simply unlit.
    const bool loops = subject && subject->second.events()->sequence().looping();
    gui::Div loop_key = lit_key("piano-roll-loop", "⟳", loops, theme);
    dispatch_and_stop(loop_key, actions::ToggleClipLoop::boxed());
    header.control(std::move(loop_key));
    gui::Div collapse = lit_key("piano-roll-collapse", expanded ? "▾" : "▴", false, theme);
    // Stopped, or the header's own click would toggle the pane back.
    dispatch_and_stop(collapse, actions::TogglePianoRoll::boxed());
    header.control(std::move(collapse));
    // Rendering consumes the header, so the subject, the note and the controls all have to be
    // added before this point.
    gui::Div head = std::move(header).render(theme);
    // A click anywhere on the header toggles the pane; the keys on it stop their own clicks from
    // getting this far.
    gui::listeners(head).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(actions::TogglePianoRoll::boxed());
    });
    root.child(std::move(head));

    if (expanded && scale.on) root.child(scale_row(*this, theme, cx));
    if (expanded && subject)
        root.child(render_body(subject->first, subject->second, session::basis_of(session.read(app)), theme,
                               win, cx));

    root.child(resize_handle(gui::ElementId("piano-roll"), ResizeEdge::Top, theme, cx,
                             [](PianoRollPanel& p, float change, Cx& pcx) {
                                 // The handle is on the top edge and `change` is added to the
                                 // height, which is then kept within its limits, so dragging on
                                 // past a limit has no effect.
                                 const float next = std::clamp(p.height + change, kMinHeight, kMaxHeight);
                                 // An unchanged height is ignored only while the pane is open. On
                                 // a collapsed pane the drag must go through even then, because it
                                 // is what opens it.
                                 if (next == p.height && p.expanded) return;
                                 p.height = next;
                                 p.expanded = true;
                                 pcx.notify();
                             }));
    return root;
}

gui::AnyElement PianoRollPanel::render_body(TrackId track, const Clip& clip, const ClockBasis& basis,
                                            const Theme& theme, gui::Window& win, Cx& cx) {
    gui::App& app = cx.app();
    // Filled in a fixed order: the window, ladder and gesture first, then the merged notes, then
    // their places, and last their listeners, each step reading the ones before it. It is a local,
    // so no element made from it may keep a pointer to it.
    BodyContext b;
    b.track = track;
    b.clip = &clip;
    b.seq = &clip.events()->sequence();
    b.basis = basis;
    b.vp = shown_window(track, clip, app);
    b.ladder = ladder(clip);
    const Track* t = session.read(app).track(track);
    // If the track cannot be found the notes take the first track colour.
    b.colour =
        note_colour(theme.track(t != nullptr ? static_cast<std::uint32_t>(t->color_ix % 8) : 0), theme);
    b.pass_length = samples_of(b.seq->source().length.value, b.seq->source().ppq, basis);
    // The selection remembers its clip; one made in another clip is not shown here and `selected`
    // stays null.
    if (selection && selection->first == clip.id) b.selected = &selection->second;
    b.view = cx.weak_entity();
    b.extent = clip.timeline;
    // A gesture in another clip must not touch this one's notes. The pointer leads into the
    // panel's own optional, which has to stay as it is while the body is built.
    if (gesture && gesture->clip() == clip.id) b.gesture = &*gesture;
    // Replaces the stored length set above, so it must come after it; likewise, the gesture's
    // extent below replaces the clip's own.
    if (const auto* w = b.running<Gesture::Window>()) b.pass_length = samples_of(w->length, w->ppq, basis);
    if (const auto* edge = b.running<Gesture::Edge>()) b.extent = edge->extent;
    b.notes = shown_notes(*b.seq, b.gesture);
    b.place_notes(note_handlers->samples);
    // Needs the `drawn` flags from place_notes, since it looks up listeners for drawn notes alone.
    b.find_handlers(*note_handlers);

    gui::Div body;
    body.id = gui::ElementId("piano-roll-body");
    body.style.direction = gui::FlexDirection::Column;
    body.style.flex_1();
    // Lets the body shrink to the panel's height, so that the key rows scroll inside it and the
    // strips above and below them keep their place.
    body.style.min_size.height = px(0);
    body.child(ruler_row(b, *this, theme, win, cx));
    body.child(window_row(b, *this, theme, cx));
    body.child(scroll_area(b, *this, theme, win, cx));
    body.child(velocity_row(b, *this, theme, cx));
    return body;
}

}  // namespace velmora::ui
