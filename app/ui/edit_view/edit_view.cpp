/*
 * Maps pointer positions to times, tracks and automation points, and keeps the view's derived
 * state in step with the models it observes. While a frame is laid out, probe elements write the
 * timeline's left edge and width and the rows' origin into shared cells. Pointer code reads those
 * cells later, so its answers belong to the last frame laid out. A position goes from x to a
 * fraction of the timeline, then to a time through the viewport, and is then snapped by the
 * editor's grid or settled by the session. Observers registered in create prune stale state and
 * request redraws.
 */
#include "app/ui/edit_view/edit_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/context_menu/workspace_bridge.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/edit_view/playhead_overlay.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/numbers.hpp"
#include "model/automation/curve.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

// The pair holds the left edge and the width. With an edge of 200 and a width of 800, x = 600
// gives 0.5 and x = 1200 is clamped to 1, but x = 199 gives nothing: positions past the right end
// count, positions before the left edge do not.
std::optional<float> timeline_fraction(float x, ProbePair timeline) {
    const auto [fx, fw] = timeline;
    // Written as negated comparisons so that a NaN position, edge or width also fails, as does a
    // zero width that would otherwise be divided by.
    if (!(x >= fx) || !(fw > 0.0f)) return std::nullopt;
    return std::clamp((x - fx) / fw, 0.0f, 1.0f);
}

// Plain linear mapping without snapping: a fraction of 0.25 in a view that starts at 4000 and
// spans 1000 gives 4250.
Samples raw_time_at(float fraction, const editor::Viewport& viewport) {
    const double t = static_cast<double>(fraction) * static_cast<double>(viewport.span) +
                     static_cast<double>(viewport.start.value);
    return Samples{num::saturating_cast<std::uint64_t>(std::max(t, 0.0))};
}

// The reach of settling is 12 units of screen width turned into samples, so it feels the same at
// each zoom. On a timeline 600 wide that spans 48000 samples it is 12 / 600 * 48000 = 960 samples.
Samples settle_radius(float width, std::uint64_t span) {
    const double radius =
        12.0 / std::fmax(static_cast<double>(width), 1.0) * static_cast<double>(span);  // NaN counts as 1
    return Samples{num::round_to_u64(std::fabs(radius))};
}

// Applies a signed offset to an unsigned time and stops at both ends of the range instead of
// wrapping round.
Samples settled_by(Samples t, const Settled& settled) {
    if (settled.delta >= 0)
        return Samples{num::saturating_add(t.value, static_cast<std::uint64_t>(settled.delta))};
    // Casting before negating gives the size of the offset even for the lowest signed value, where
    // plain negation would overflow. An offset of -5 becomes 5, so time 8 moves to 3 and time 3
    // stops at 0.
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(settled.delta);
    return Samples{t.value > back ? t.value - back : 0};
}

// A clip needs media, a start before the session's end and an end other than zero.
// sync_waveform_views uses the same test to drop views of clips that no longer qualify.
bool shows_waveform(const Clip& clip, const Session& session) {
    return clip.media() != nullptr && clip.timeline.start < session.length &&
           num::saturating_add(clip.timeline.start.value, clip.timeline.duration.value) != 0;
}

// Marks an existing entry as used until the next sweep; a clip without an entry is ignored, and
// none is made.
void WaveformViews::keep(ClipId clip) {
    if (const auto it = entries_.find(clip); it != entries_.end()) it->second.used = true;
}

// Entries survive if they were marked since the last sweep or belong to a held track. The marks
// are then reset, so each clip still wanted must be marked again before the next call.
void WaveformViews::sweep(const std::vector<TrackId>& held_tracks) {
    std::erase_if(entries_, [&](const auto& entry) {
        return !entry.second.used && std::ranges::find(held_tracks, entry.second.track) == held_tracks.end();
    });
    for (auto& [clip, entry] : entries_) entry.used = false;
}

float clamp_header_width(float width) {
    // Clamping a NaN would return NaN, since its comparisons are false, so it is caught first.
    if (std::isnan(width)) return kHeaderMinWidth;
    return std::clamp(width, kHeaderMinWidth, kHeaderMaxWidth);
}

namespace {

// Whether any track is recording audio into a preview.
bool recording_audio(const transport::Transport& transport, const Session& session) {
    return std::ranges::any_of(session.track_order,
                               [&](TrackId id) { return transport.audio_recording_preview(id) != nullptr; });
}

}  // namespace

// The cells are shared pointers because elements and the playhead overlay hold them too; they stay
// the same objects when the view is moved. The scroll handle starts with a provisional id that the
// rows' probe replaces once it knows the full path.
EditView::EditView()
    : waveform_views(std::make_shared<WaveformViews>()),
      timeline_probe(std::make_shared<ProbePair>()),
      rows_probe(std::make_shared<ProbePair>()),
      scroll_handle(gui::GlobalElementId{{gui::ElementId("tracks")}}),
      press_point(std::make_shared<ProbePair>()),
      lane_probe(std::make_shared<LaneProbe>()),
      kept_parts(make_kept_row_parts()),
      header_cell(std::make_shared<float>(kHeaderWidth)) {}
EditView::EditView(EditView&&) noexcept = default;
EditView& EditView::operator=(EditView&&) noexcept = default;
EditView::~EditView() = default;

// Registers the observers while the entity parameters are still valid, then builds the view and
// moves them into it.
EditView EditView::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                          gui::Entity<transport::Transport> transport,
                          gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                          gui::Entity<waveform::WaveformController> waveforms,
                          gui::WeakEntity<Workspace> workspace, Cx& cx) {
    cx.observe(session, [](EditView& v, const gui::Entity<Session>& s, Cx& vcx) {
          // The selections are pruned before the redraw is requested, so points that an edit
          // removed do not stay selected.
          v.prune_point_selections(s.read(vcx.app()));
          v.playhead_scene = s.read(vcx.app()).scene_at(Samples{v.transport.read(vcx.app()).position()});
          v.sync_waveform_views(vcx);
          forget_kept_row_parts(*v.kept_parts);
          vcx.notify();
      }).detach();
    cx.observe(editor, [](EditView&, const auto&, Cx& vcx) { vcx.notify(); }).detach();
    cx.observe(transport, [](EditView& v, const gui::Entity<transport::Transport>& t, Cx& vcx) {
          const transport::Transport& tr = t.read(vcx.app());
          const Session& s = v.session.read(vcx.app());
          const std::optional<std::size_t> scene = s.scene_at(Samples{tr.position()});
          const bool crossed = scene != v.playhead_scene;
          v.playhead_scene = scene;
          // Transport updates redraw this view just when the position enters another scene or
          // audio is being recorded. Movement within one scene keeps the cached row parts.
          if (crossed || recording_audio(tr, s)) {
              forget_kept_row_parts(*v.kept_parts);
              vcx.notify();
          }
      }).detach();
    cx.observe(drag_state, [](EditView& v, const auto&, Cx& vcx) {
          forget_kept_row_parts(*v.kept_parts);
          vcx.notify();
      }).detach();
    cx.observe(help, [](EditView& v, const auto&, Cx& vcx) {
          forget_kept_row_parts(*v.kept_parts);
          vcx.notify();
      }).detach();

    EditView view;
    // Must come before the moves below, since the overlay is made from the same editor and
    // transport parameters. It shares the header width cell, so both see one value.
    view.playhead = cx.app().make<PlayheadOverlay>([&](PlayheadOverlay::Cx& pcx) {
        return PlayheadOverlay::create(editor, transport, view.header_cell, pcx);
    });
    view.session = std::move(session);
    view.editor = std::move(editor);
    view.transport = std::move(transport);
    view.drag_state = std::move(drag_state);
    view.help = std::move(help);
    view.waveforms = std::move(waveforms);
    view.workspace = std::move(workspace);
    // Read through the view's members because the parameters have been moved from. Without this
    // starting value the first transport update could look like a scene change.
    view.playhead_scene =
        view.session.read(cx.app()).scene_at(Samples{view.transport.read(cx.app()).position()});
    return view;
}

void EditView::sync_waveform_views(Cx& cx) {
    const Session& s = session.read(cx.app());
    // Drops the views of clips that are gone from their track or no longer show a waveform.
    waveform_views->drop_if([&](ClipId clip, TrackId track) {
        const Clip* c = s.clip(track, clip);
        return c == nullptr || !shows_waveform(*c, s);
    });
}

void EditView::prune_point_selections(const Session& s) {
    for (auto it = point_selections.begin(); it != point_selections.end();) {
        const auto points = s.lane_points(it->first);
        if (points) it->second.retain_present(*points);
        // Erasing returns the next valid iterator, so the loop must not advance it again. A lane
        // goes when it no longer exists in the session or when none of its selected points are
        // left.
        it = !points || it->second.empty() ? point_selections.erase(it) : std::next(it);
    }
}

// Keeps a pan and a volume reading for just the visible tracks. Readings of tracks still in view
// are left alone, so scrolling creates them for newly shown tracks and not for the others.
void EditView::sync_header_readings(const std::vector<TrackId>& visible, Cx& cx) {
    const std::set<TrackId> wanted(visible.begin(), visible.end());
    std::erase_if(header_readings, [&](const auto& entry) { return !wanted.contains(entry.first); });
    for (const TrackId track : wanted) {
        if (header_readings.contains(track)) continue;
        auto reading = [&](std::uint8_t kind) {
            return cx.app().make<LiveHeaderReading>([&](LiveHeaderReading::Cx& rcx) {
                return LiveHeaderReading::create(track, kind, session, transport, rcx);
            });
        };
        header_readings.emplace(track, HeaderReadings{reading(kPanReading), reading(kVolumeReading)});
    }
}

// Gathers what settling depends on: the range if there is one, the visible span with its width on
// screen, the timing, the playhead and the snap setting.
SnapContext EditView::settle_context(const gui::App& app) const {
    const Session& s = session.read(app);
    const editing::Editor& e = editor.read(app);
    SnapContext c;
    if (e.range) c.range = std::pair{e.range->start, e.range->end};
    c.view = GridView{Samples{e.viewport.span}, timeline_probe->b};
    c.timing = session::basis_of(s);
    c.playhead = Samples{transport.read(app).position()};
    c.snap = e.snap;
    return c;
}

// Carries the same values over for drags, apart from the grid view, which has no counterpart here.
drag::SnapFrame EditView::snap_frame(const SnapContext& c) {
    drag::SnapFrame f;
    f.range = c.range;
    f.frame_rate = c.timing.frame_rate;
    f.tempo = c.timing.tempo.value;
    f.sample_rate = c.timing.sample_rate;
    f.meter = c.timing.meter;
    f.playhead = c.playhead;
    f.snap = c.snap;
    return f;
}

std::optional<Samples> EditView::grid_time(float x, const gui::App& app) const {
    const auto f = timeline_fraction(x, *timeline_probe);
    if (!f) return std::nullopt;
    return editor.read(app).time_at(*f, timeline_probe->b, session::basis_of(session.read(app)));
}

std::optional<Samples> EditView::press_time(float x, const gui::App& app) const {
    // The blade settles from the exact pointer time, while the other tools take the editor's grid
    // time.
    if (editor.read(app).tool == editing::Tool::Blade) {
        const auto blade = blade_at(x, app);
        if (!blade) return std::nullopt;
        return settled_by(blade->first, blade->second);
    }
    return grid_time(x, app);
}

// Returns the unsettled time together with its offset, so a caller can use either; settled_by
// joins the two.
std::optional<std::pair<Samples, Settled>> EditView::blade_at(float x, const gui::App& app) const {
    const auto f = timeline_fraction(x, *timeline_probe);
    if (!f) return std::nullopt;
    const editing::Editor& e = editor.read(app);
    const Samples raw = raw_time_at(*f, e.viewport);
    const Samples radius = settle_radius(timeline_probe->b, e.viewport.span);
    return std::pair{raw, session.read(app).settled_time(raw, settle_context(app), radius)};
}

// Settles as the blade does, whichever tool is active.
std::optional<Samples> EditView::new_clip_time(float x, const gui::App& app) const {
    const auto blade = blade_at(x, app);
    if (!blade) return std::nullopt;
    return settled_by(blade->first, blade->second);
}

std::vector<TrackId> EditView::tracks_between(float y1, float y2, const gui::App& app) const {
    // Row positions count from the top of the row content, so its window position is subtracted
    // from both ends.
    const float top = rows_probe->b;
    return editor.read(app).rows(session.read(app)).tracks_between(y1 - top, y2 - top);
}

std::optional<std::pair<TrackId, Samples>> EditView::pointer_paste_target(const gui::Window& window,
                                                                          const gui::App& app) const {
    const auto pointer = window.pointer_position();
    if (!pointer) return std::nullopt;
    const auto t = grid_time(pointer->x, app);
    if (!t) return std::nullopt;
    // The layout must stay a named local: the row pointer found below points into it.
    const editor::RowLayout rows = editor.read(app).rows(session.read(app));
    const editor::Row* row = rows.at(pointer->y - rows_probe->b);
    if (row == nullptr) return std::nullopt;
    return std::pair{row->track, *t};
}

std::optional<std::pair<Samples, Samples>> EditView::band_edges(float x1, float x2,
                                                                const gui::App& app) const {
    const auto f1 = timeline_fraction(x1, *timeline_probe);
    const auto f2 = timeline_fraction(x2, *timeline_probe);
    // Both ends must lie at or right of the timeline's left edge; an end past the right is clamped
    // to the view's end.
    if (!f1 || !f2) return std::nullopt;
    const editor::Viewport& vp = editor.read(app).viewport;
    return session.read(app).settled_range_edges(raw_time_at(*f1, vp), raw_time_at(*f2, vp),
                                                 settle_context(app),
                                                 settle_radius(timeline_probe->b, vp.span));
}

// Finds the nearest point within 10 units of the pointer, measuring the larger of the horizontal
// and vertical gaps, so the reach is a square. Gaps of 6 and 9 count as 9.
std::optional<automation::PointId> EditView::point_at_pointer(const editor::BindingRef& lane,
                                                              gui::Point pointer, const gui::App& app) const {
    const auto bounds = lane_bounds(lane);
    const auto points = session.read(app).lane_points(lane);
    if (!bounds || !points) return std::nullopt;
    const editor::Viewport& vp = editor.read(app).viewport;
    std::optional<automation::PointId> best;
    double nearest = 10.0;
    for (const automation::Breakpoint& p : *points) {
        const double along = drag::span_fraction(
            static_cast<double>(p.at.value) - static_cast<double>(vp.start.value), vp.span);
        const double x = bounds->x + bounds->width * along;
        // Values run from 0 at the bottom to 65535 at the top, while y grows downwards, hence the
        // inversion.
        const double y = bounds->y + bounds->height * (1.0 - static_cast<double>(p.value.value) / 65535.0);
        const double distance = std::max(std::fabs(x - pointer.x), std::fabs(y - pointer.y));
        // A point at exactly 10 still counts, and of two equally near points the first in the
        // lane's order wins.
        if (!(distance <= nearest) || (best && distance == nearest)) continue;
        nearest = distance;
        best = p.id;
    }
    return best;
}

void EditView::open_menu(std::vector<context_menu::MenuItem> items, gui::Point position,
                         gui::App& app) const {
    context_menu::open_on_workspace(workspace, std::move(items), position, app);
}

std::optional<LaneBounds> EditView::lane_bounds(const editor::BindingRef& lane) const {
    const auto it = lane_probe->find(lane);
    if (it == lane_probe->end()) return std::nullopt;
    return it->second;
}

namespace {

// The rows' probe: records where the row content starts (a clip band being drawn redraws
// when it moved), and the full id path of the scroller around it, which the scroll handle
// needs (the view does not know where it is mounted).
class RowsProbe final : public gui::CustomElement {
public:
    RowsProbe(ProbeCell cell, gui::WeakEntity<EditView> view, gui::App* app)
        : cell_(std::move(cell)), view_(std::move(view)), app_(app) {}
    gui::Style request_layout(gui::Frame&) override {
        gui::Style style;
        style.size = {gui::Length::full(), gui::Length::px(0)};
        style.flex_none();
        return style;
    }
    // Compares the origin before storing it, so a band redraws only after a real move. The scroll
    // handle is replaced just when the id path differs, which keeps the current handle from frame
    // to frame.
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override {
        const ProbePair seen{bounds.origin.x, bounds.origin.y};
        const bool moved = *cell_ != seen;
        *cell_ = seen;
        gui::GlobalElementId scroller = frame.current_id();
        (void)view_.update(*app_, [&](EditView& v, EditView::Cx& vcx) {
            if (v.scroll_handle.id() != scroller) v.scroll_handle = gui::ScrollHandle(std::move(scroller));
            // Only a clip band is drawn from the origin; pointer handlers read the cell.
            if (moved && v.gesture && std::holds_alternative<Gesture::Band>(v.gesture->kind)) vcx.notify();
        });
    }
    void paint(gui::Frame&, gui::Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    ProbeCell cell_;
    gui::WeakEntity<EditView> view_;
    gui::App* app_;
};

}  // namespace

gui::AnyElement EditView::rows_probe_element(gui::Window&, Cx& cx) const {
    return std::unique_ptr<gui::CustomElement>(
        std::make_unique<RowsProbe>(rows_probe, cx.weak_entity(), &cx.app()));
}

gui::AnyElement EditView::timeline_probe_element(gui::Window&, Cx& cx) const {
    gui::Style style;
    style.position = gui::Position::Absolute;
    style.inset = gui::Edges<gui::Length>::all(gui::Length::px(0));
    style.no_pointer = true;
    return std::unique_ptr<gui::CustomElement>(
        std::make_unique<ProbeElement>(style, [cell = timeline_probe, view = cx.weak_entity(),
                                               waveforms = waveforms, app = &cx.app()](gui::Bounds bounds) {
            const ProbePair seen{bounds.origin.x, bounds.size.width};
            // Stopping on unchanged bounds is essential: the redraw requested below lays this
            // element out again, and without the check each frame would ask for another.
            if (*cell == seen) return;
            *cell = seen;
            waveforms.update(*app,
                             [&](waveform::WaveformController& c, waveform::WaveformController::Cx& wcx) {
                                 // The controller gets a width of at least 1, while the cell keeps
                                 // the measured one.
                                 c.set_view_width(std::max(seen.b, 1.0f), wcx);
                             });
            (void)view.update(*app, [](EditView&, Cx& vcx) { vcx.notify(); });
        }));
}

}  // namespace velmora::ui
