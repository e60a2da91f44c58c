/*
 * Turns pointer positions into ticks and keys for a note editor, and keeps the view state of the
 * clip being edited. The free functions do the arithmetic and colours; the panel's methods feed
 * them what they read from the session, editor and transport models. A window x becomes a fraction
 * of the recorded grid frame, then a sample time in the view window, then a tick of the clip's
 * sequence. The time window, note selection and remembered scroll offsets are stored with a clip
 * id, so one clip's state is not applied to another. Model changes reach the panel through the
 * observers that create registers.
 */
#include "app/ui/piano_roll/piano_roll_panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/shell/theme.hpp"
#include "app/ui/piano_roll/wiring.hpp"
#include "base/numbers.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace piano_roll {

// One beat lasts 60 / tempo seconds and holds ppq ticks. At tempo 120, ppq 480 and 48000 samples a
// second, 960 ticks are 2 beats, 1 second, 48000 samples.
std::uint64_t samples_of(std::uint64_t ticks, std::uint32_t ppq, const ClockBasis& basis) {
    if (ppq == 0) return 0;
    const double seconds = 60.0 / basis.tempo.value * static_cast<double>(ticks) / static_cast<double>(ppq);
    return num::round_to_u64(std::max(seconds * static_cast<double>(basis.sample_rate), 0.0));
}

// The inverse of samples_of, extended to times before the origin. The magnitude is converted and
// rounded first and the sign put back last, so equal distances on both sides of 0 give equal tick
// counts: with tempo 120, ppq 480 and 48000 samples a second, 24000 gives 480 and -24000 gives
// -480.
std::int64_t ticks_of(std::int64_t samples, std::uint32_t ppq, const ClockBasis& basis) {
    if (samples == 0 || basis.sample_rate == 0) return 0;
    const double magnitude = std::fabs(static_cast<double>(samples));
    const double beats = magnitude / static_cast<double>(basis.sample_rate) / (60.0 / basis.tempo.value);
    const std::int64_t t = num::round_to_i64(std::max(beats * static_cast<double>(ppq), 0.0));
    return samples < 0 ? -t : t;
}

std::uint8_t centre_key(std::span<const Note> notes) {
    if (notes.empty()) return 60;
    // Notes are ordered by time rather than pitch and the span is read-only, so the median needs a
    // sorted copy of the keys. For 60, 64, 67 and 72 the index is 4 / 2 = 2, which picks 67.
    std::vector<std::uint8_t> keys;
    keys.reserve(notes.size());
    for (const Note& n : notes) keys.push_back(n.pitch.semitone);
    std::ranges::sort(keys);
    return keys[keys.size() / 2];
}

std::optional<std::size_t> centre_row(const PitchLadder& ladder, std::uint8_t key) {
    if (ladder.rows.empty()) return std::nullopt;
    std::size_t best = 0;
    int nearest = std::numeric_limits<int>::max();
    for (std::size_t row = 0; row < ladder.rows.size(); ++row) {
        const int distance = std::abs(static_cast<int>(ladder.rows[row]) - static_cast<int>(key));
        // The strict comparison keeps the earlier row on a tie: with rows for 62 and 60 and key
        // 61, both are 1 away and row 0 stays. The key's own row has distance 0, so no other row
        // can replace it.
        if (distance < nearest) {
            nearest = distance;
            best = row;
        }
    }
    return best;
}

float centre_offset(float h, std::size_t row) {
    // The middle of the row is brought to the middle of the height. For h = 90, row 20 has its
    // middle at 184.5, giving 45 - 184.5 = -139.5. Row 2 would give +22.5, which would open a gap
    // above the first row, so it becomes 0.
    return std::min(h * 0.5f - (static_cast<float>(row) + 0.5f) * kRowHeight, 0.0f);
}

std::uint8_t key_at(const PitchLadder& ladder, float dy) {
    // A point above the grid gives a negative row and counts as row 0; one below the last row is
    // left to key_clamped. A dy of 20 is 2.2 rows down, so row 2.
    const float row = std::max(std::floor(dy / kRowHeight), 0.0f);
    return ladder.key_clamped(num::saturating_cast<std::size_t>(row));
}

float layer_fraction(float dx, float frame_width) {
    // Frames are all zero until the first layout, so the width is raised to at least 1 to avoid
    // dividing by zero. NaN is tested separately because clamp would pass it through, and callers
    // multiply the result by a sample span.
    const float f = dx / std::max(frame_width, 1.0f);
    return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
}

float velocity_strip_height(float height) { return height >= kTallVelocityFrom ? 72.0f : 18.0f; }

// Both ranges are half-open, so touching is not overlapping. With a window of 480 to 960, a note
// from 0 to 480 is outside, as is one starting at 960, while one from 0 to 481 is inside. The
// saturating sums keep a huge length from wrapping to a small end.
bool in_played_window(const Note& n, const EventSegment& w) {
    const std::uint64_t end = num::saturating_add(n.start.value, n.length.value);
    return n.start.value < num::saturating_add(w.offset.value, w.length.value) && end > w.offset.value;
}

std::string summary(const Clip& clip, const ClockBasis& basis) {
    const EventClip* events = clip.events();
    if (events == nullptr) return {};
    const EventSequence& seq = events->sequence();
    std::string out = std::to_string(seq.notes().size()) + " notes";
    // Trimmed means wholly outside the played window; a note cut by one of its edges still counts
    // as played.
    const auto trimmed =
        std::ranges::count_if(seq.notes(), [&](const Note& n) { return !in_played_window(n, seq.source()); });
    if (trimmed != 0) out += " · " + std::to_string(trimmed) + " trimmed";
    if (seq.looping()) out += " · loops ×" + std::to_string(seq.passes(clip.timeline.duration, basis));
    return out;
}

gui::Rgba note_colour(gui::Rgba track, const Theme& theme) {
    // Keeps the track's hue but fixes the lightness by theme, so a very light or very dark track
    // colour still stands out from the canvas. Chroma is capped, not set, so a grey track stays
    // grey.
    const Oklch c = theme::oklch(track);
    return theme.is_dark() ? theme::rgba_from_oklch(0.76, std::min(0.12, c.c), c.h)
                           : theme::rgba_from_oklch(0.42, std::min(0.13, c.c), c.h);
}

NoteLook note_look(bool erasing, bool selected, bool in_window, gui::Rgba colour, const Theme& theme) {
    // Erasing is tested first and hides both other states. After that, notes outside the played
    // window keep the fill colour of their state at 18 percent opacity, so they remain visible and
    // a selected one can still be told apart.
    if (erasing) return {gui::with_alpha_scaled(theme.canvas(), 0.35f), theme.ink_faint()};
    if (in_window) return selected ? NoteLook{theme.ink(), theme.ink()} : NoteLook{colour, theme.rule()};
    return selected ? NoteLook{gui::with_alpha_scaled(theme.ink(), 0.18f), theme.ink()}
                    : NoteLook{gui::with_alpha_scaled(colour, 0.18f), theme.ink_faint()};
}

std::vector<float> stem_shifts(std::span<const StemSpot> stems) {
    std::vector<float> shifts(stems.size(), 0.0f);
    // The stems in groups of one tick and velocity, each group in the given order.
    std::vector<std::size_t> order(stems.size());
    // Indices are sorted instead of the stems, so that shifts[i] still belongs to stems[i] in the
    // caller's order.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto before = [&](std::size_t a, std::size_t b) {
        return std::pair{stems[a].tick, stems[a].velocity} < std::pair{stems[b].tick, stems[b].velocity};
    };
    // The stems mostly come in time order (a clip's notes are kept sorted): nothing to sort.
    if (!std::ranges::is_sorted(order, before)) std::ranges::stable_sort(order, before);
    // Each pass handles one run of equal tick and velocity, from `from` up to but excluding `to`.
    // This relies on the sort above having made such stems adjacent.
    for (std::size_t from = 0; from < order.size();) {
        std::size_t to = from + 1;
        while (to < order.size() && stems[order[to]].tick == stems[order[from]].tick &&
               stems[order[to]].velocity == stems[order[from]].velocity)
            ++to;
        const std::size_t n = to - from;
        // Three unselected stems take centre 1 and shift by -4, 0 and 4. If the third is selected,
        // the centre becomes 2 and the shifts are -8, -4 and -3, the last being 0 less the 3 for
        // selection. A lone unselected stem stays at 0.
        std::size_t centre = n / 2;
        for (std::size_t k = 0; k < n; ++k) {
            if (stems[order[from + k]].selected) {
                centre = k;
                break;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = order[from + k];
            const float fan = (static_cast<float>(k) - static_cast<float>(centre)) * 4.0f;
            shifts[i] = fan - (stems[i].selected ? 3.0f : 0.0f);
        }
        from = to;
    }
    return shifts;
}

}  // namespace piano_roll

using namespace piano_roll;

// The frames live in shared cells rather than plain members so that whoever holds a cell keeps
// writing to the same one after the panel is moved, as it is when create returns it. The methods
// dereference these pointers unchecked, so they must be set here.
PianoRollPanel::PianoRollPanel()
    : press_point(std::make_shared<piano_roll::Frame3>()),
      grid_frame(std::make_shared<piano_roll::Frame3>()),
      window_frame(std::make_shared<piano_roll::Frame3>()),
      ruler_frame(std::make_shared<piano_roll::Frame3>()),
      scroll(std::make_shared<std::optional<gui::GlobalElementId>>()),
      note_handlers(piano_roll::make_note_handlers()) {}
// The default move leaves the source's shared cells null, so a moved-from panel may only be
// assigned to or destroyed.
PianoRollPanel::PianoRollPanel(PianoRollPanel&&) noexcept = default;
PianoRollPanel& PianoRollPanel::operator=(PianoRollPanel&&) noexcept = default;
PianoRollPanel::~PianoRollPanel() = default;

PianoRollPanel PianoRollPanel::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                      gui::Entity<transport::Transport> transport,
                                      gui::Entity<help::HelpMode> help, Cx& cx) {
    cx.observe(session, [](PianoRollPanel& v, const auto&, Cx& vcx) {
          // Pruning comes before the redraw, so that the panel is not drawn with selected notes
          // that the session no longer has.
          v.prune(vcx);
          vcx.notify();
      }).detach();
    cx.observe(editor, [](PianoRollPanel&, const auto&, Cx& vcx) { vcx.notify(); }).detach();
    // The playhead bars follow the transport on their own; the panel redraws only while an event
    // take records on the subject clip's track (its window follows the take), and once after.
    cx.observe(transport, [](PianoRollPanel& v, const gui::Entity<transport::Transport>& t, Cx& vcx) {
          const auto take = t.read(vcx.app()).event_recording_preview();
          const auto subject = v.editor.read(vcx.app()).selected_event_clip(v.session.read(vcx.app()));
          const bool following = take && subject && subject->first == take->target;
          // When a take ends, following is false but following_take is still true, so this test
          // lets one more redraw through to bring the window back. The next notification finds
          // both false and returns.
          if (!following && !v.following_take) return;
          v.following_take = following;
          vcx.notify();
      }).detach();
    cx.observe(help, [](PianoRollPanel&, const auto&, Cx& vcx) { vcx.notify(); }).detach();
    PianoRollPanel p;
    // Called twice below, so that the ruler and the grid have separate bars, each with its own
    // window cell.
    const auto playhead = [&] {
        return cx.app().make<RollPlayhead>([&](gui::Context<RollPlayhead>& bcx) {
            bcx.observe(transport,
                        [](RollPlayhead&, const auto&, gui::Context<RollPlayhead>& c) { c.notify(); })
                .detach();
            return RollPlayhead{transport};
        });
    };
    p.ruler_playhead = playhead();
    p.grid_playhead = playhead();
    // The handles are moved last because the observers and both playhead bars above still read the
    // parameters.
    p.session = std::move(session);
    p.editor = std::move(editor);
    p.transport = std::move(transport);
    p.help = std::move(help);
    return p;
}

// A result guarantees that the clip's events() is not null, which tick_at and prune rely on when
// they dereference it. The clip is returned by value, so callers hold no pointer into the
// session's tracks.
std::optional<std::pair<TrackId, Clip>> PianoRollPanel::subject_clip(const gui::App& app) const {
    const Session& s = session.read(app);
    const auto ref = editor.read(app).selected_event_clip(s);
    if (!ref) return std::nullopt;
    const Track* track = s.track(ref->first);
    if (track == nullptr) return std::nullopt;
    const Clip* clip = track->clip(ref->second);
    if (clip == nullptr || clip->events() == nullptr) return std::nullopt;
    return std::pair{ref->first, *clip};
}

std::uint64_t PianoRollPanel::window_end(const Clip& clip, const gui::App& app) const {
    const Session& s = session.read(app);
    const TimelineSegment span = clip.editable_span(session::basis_of(s));
    // The editable span can reach past the project's end; taking the larger of the two keeps the
    // clip's tail within reach when scrolling.
    return std::max(s.length.value, num::saturating_add(span.start.value, span.duration.value));
}

editor::Viewport PianoRollPanel::view_window(const Clip& clip, const gui::App& app) const {
    return view_window_within(clip, app, window_end(clip, app));
}

editor::Viewport PianoRollPanel::view_window_within(const Clip& clip, const gui::App& app,
                                                    std::uint64_t end) const {
    const Session& s = session.read(app);
    // The stored window is clamped again on each read, because the end may have moved since it was
    // stored. A window stored for another clip is skipped here and stays until set_window_within
    // or zoom_to_fit replaces or clears it.
    if (window && window->first == clip.id) return window->second.clamped_within(Samples{0}, end);
    const TimelineSegment span = clip.editable_span(session::basis_of(s));
    return editor::Viewport::over(span.start, span.duration.value, s.sample_rate)
        .clamped_within(Samples{0}, end);
}

editor::Viewport PianoRollPanel::shown_window(TrackId track, const Clip& clip, const gui::App& app) const {
    editor::Viewport vp = view_window(clip, app);
    const auto take = transport.read(app).event_recording_preview();
    if (!take || take->target != track) return vp;
    const std::uint64_t take_end = num::saturating_add(take->start, take->elapsed);
    const std::uint64_t window_end = num::saturating_add(vp.start.value, vp.span);
    // Follows only a take that began at or after the window's left edge, and puts the take's end
    // at the right edge. With a window of 0 to 48000 and a take from 24000 that has run 36000
    // samples, the end is 60000 and the window starts at 12000. The stored window is untouched, so
    // the view returns to it after the take.
    if (take->start >= vp.start.value && take_end > window_end)
        vp.start = Samples{take_end > vp.span ? take_end - vp.span : 0};
    return vp;
}

void PianoRollPanel::set_window(const Clip& clip, const editor::Viewport& viewport, Cx& cx) {
    set_window_within(clip, viewport, window_end(clip, cx.app()), cx);
}

void PianoRollPanel::set_window_within(const Clip& clip, const editor::Viewport& viewport, std::uint64_t end,
                                       Cx& cx) {
    const editor::Viewport clamped = viewport.clamped_within(Samples{0}, end);
    // Compares after clamping, so scrolling against either end neither redraws nor turns the
    // default window into a stored one.
    if (clamped == view_window_within(clip, cx.app(), end)) return;
    window.emplace(clip.id, clamped);
    cx.notify();
}

void PianoRollPanel::zoom(float factor, float anchor, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    // The end is worked out once and shared by the read, the zoom and the write, so the three
    // agree on the limit.
    const std::uint64_t end = window_end(clip, cx.app());
    set_window_within(
        clip, view_window_within(clip, cx.app(), end).zoomed(end, static_cast<double>(factor), anchor), end,
        cx);
}

void PianoRollPanel::zoom_to_fit(Cx& cx) {
    if (!window) return;
    // Without a stored window, view_window_within falls back to the clip's editable span.
    window.reset();
    cx.notify();
}

void PianoRollPanel::on_scroll(const gui::ScrollWheelEvent& event, Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) return;
    const Clip& clip = subject->second;
    const float anchor = layer_fraction(event.position.x - grid_frame->left, grid_frame->width);
    const gui::Point d = event.delta.points(20.0f);
    if (event.modifiers.control || event.modifiers.platform) {
        // The vertical delta sets the factor: 18 points give 1.1. The anchor is the pointer's
        // fraction across the grid. With a modifier held, the event ends here even if nothing
        // zooms, so a sideways delta does not also scroll.
        if (d.y != 0.0f) zoom(1.0f + d.y / 180.0f, anchor, cx);
        return;
    }
    if (d.x == 0.0f) return;
    const std::uint64_t end = window_end(clip, cx.app());
    const editor::Viewport vp = view_window_within(clip, cx.app(), end);
    // Points become samples in proportion to the visible span: 100 points on a 1000 point grid
    // showing 480000 samples are 48000 samples. Travel that rounds to 0 samples is dropped below.
    const double travel = static_cast<double>(d.x) / std::max(static_cast<double>(grid_frame->width), 1.0) *
                          static_cast<double>(vp.span);
    const std::int64_t samples = num::round_to_i64(travel);
    if (samples == 0) return;
    // The window moves against the delta, hence the negation. It saturates because the lowest
    // 64-bit value has no positive counterpart.
    set_window_within(clip, vp.scrolled(num::saturating_sub<std::int64_t>(0, samples), end), end, cx);
}

PitchLadder PianoRollPanel::ladder(const Clip& clip) const {
    const EventClip* events = clip.events();
    if (events == nullptr) return scale.ladder({});
    return scale.ladder(events->sequence().notes());
}

// With tempo 120, ppq 480, 48000 samples a second, a clip starting at 96000 and a source offset of
// 480 ticks (24000 samples), a pointer at sample 120000 gives 120000 - 96000 + 24000 = 48000, tick
// 960. A pointer at 60000 gives -12000, tick -240: results before the sequence's origin are
// negative.
std::optional<std::int64_t> PianoRollPanel::tick_at(float x, bool snapped, const gui::App& app) const {
    const auto subject = subject_clip(app);
    if (!subject) return std::nullopt;
    const Clip& clip = subject->second;
    const Session& s = session.read(app);
    const ClockBasis basis = session::basis_of(s);
    const editor::Viewport vp = view_window(clip, app);
    const float f = layer_fraction(x - grid_frame->left, grid_frame->width);
    const double raw = std::max(
        static_cast<double>(f) * static_cast<double>(vp.span) + static_cast<double>(vp.start.value), 0.0);
    Samples at{num::saturating_cast<std::uint64_t>(raw)};
    // Snapping happens on the timeline, before the conversion to clip ticks, so the grid is
    // measured from the project's start and not from the clip's.
    if (snapped) at = editor.read(app).snap.place(at, basis, GridView{Samples{vp.span}, grid_frame->width});
    const EventSegment& w = clip.events()->sequence().source();
    const std::uint64_t origin = samples_of(w.offset.value, w.ppq, basis);
    // at − clip start + samples(offset), in signed samples.
    const double relative = static_cast<double>(at.value) - static_cast<double>(clip.timeline.start.value) +
                            static_cast<double>(origin);
    return ticks_of(num::saturating_cast<std::int64_t>(relative), w.ppq, basis);
}

std::optional<std::uint8_t> PianoRollPanel::key_at(float y, const gui::App& app) const {
    const auto subject = subject_clip(app);
    if (!subject) return std::nullopt;
    // The namespace is spelled out because the member of the same name hides the free function
    // here.
    return piano_roll::key_at(ladder(subject->second), y - grid_frame->top);
}

void PianoRollPanel::prune(Cx& cx) {
    const auto subject = subject_clip(cx.app());
    if (!subject) {
        // A selection without notes looks the same as none, so dropping it needs no redraw.
        const bool held = selection.has_value() && !selection->second.empty();
        selection.reset();
        if (held) cx.notify();
        return;
    }
    // A selection belonging to another clip is left alone; it counts as empty for this subject and
    // is replaced at the next update.
    if (!selection || selection->first != subject->second.id) return;
    if (selection->second.retain_present(subject->second.events()->sequence().notes())) cx.notify();
}

// A note inside the selection brings the whole selection along; one outside it first becomes the
// sole selection. Calling this can therefore change the selection and trigger a redraw.
std::vector<NoteId> PianoRollPanel::group_for(ClipId clip, NoteId note, Cx& cx) {
    if (selection && selection->first == clip && selection->second.contains(note))
        return selection->second.ids();
    update_selection(
        clip, [&](NoteSelection& set) { return set.replace_with(note); }, cx);
    return {note};
}

void PianoRollPanel::update_selection(ClipId clip, std::span<const NoteId> notes, Cx& cx) {
    update_selection(
        clip, [&](NoteSelection& set) { return set.replace_with(notes); }, cx);
}

void PianoRollPanel::follow_subject(std::optional<ClipId> subject, const std::vector<Note>* notes,
                                    gui::Window& w) {
    const gui::ElementId area("piano-roll-scroll");
    if (subject == shown_clip) return;
    // The old clip's offset must be read before shown_clip changes and while the scroll area still
    // holds it. It is stored with its sign flipped and flipped back when restored.
    if (shown_clip) scroll_memory[*shown_clip] = -w.scroll_offset(area).y;
    shown_clip = subject;
    if (!subject) {
        pending_centre.reset();
        return;
    }
    // A remembered offset wins over centring, so a clip is centred when it has no entry yet. The
    // scroll id is empty until the key rows have been laid out, hence the check before it is used.
    if (const auto it = scroll_memory.find(*subject); it != scroll_memory.end()) {
        if (*scroll) w.set_scroll_offset(**scroll, gui::Point{0.0f, -it->second});
        pending_centre.reset();
        return;
    }
    // Leaves a request instead of scrolling here, since centre_offset needs the height of the
    // area. Without notes the key is 60.
    pending_centre.emplace(
        *subject, centre_key(notes != nullptr ? std::span<const Note>(*notes) : std::span<const Note>()));
}

}  // namespace velmora::ui
