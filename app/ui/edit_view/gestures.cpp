// The arrangement's clip, band and range gestures: each move of a gesture's own drag replaces
// the view's gesture (drawn as a preview); the release takes it out and dispatches one action.
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "base/numbers.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/tracks/track.hpp"

namespace velmora::ui {
namespace {

// A band smaller than this on both axes is not drawn yet.
constexpr float kBandStart = 2.0f;

// The track index of the track row at y (window points), none off the track rows.
std::optional<std::size_t> track_row_index(const editor::RowLayout& rows, float y, const Session& session) {
    // A row of any other kind than Header gives no index, as does a y that hits no row. The
    // callers subtract the row content's origin from the pointer's window y before they pass it.
    const editor::Row* row = rows.at(y);
    if (row == nullptr || row->kind != editor::Row::Header) return std::nullopt;
    return session.track_index(row->track);
}

}  // namespace

// Each move trims the session's stored clip afresh at the pointer's grid time instead of building
// on the previous preview, so extents do not add up over a drag. A move without a grid time leaves
// the last preview in place.
void EditView::on_trim_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    const TrimDrag* drag = event.get<TrimDrag>();
    if (drag == nullptr) return;
    const gui::App& app = window.app();
    const auto time = grid_time(event.position.x, app);
    if (!time) return;
    const TrimSide side = drag->edge == 0 ? TrimSide::Start : TrimSide::End;
    const auto extent = session.read(app).trimmed_clip(drag->track, drag->clip, side, *time);
    if (!extent) return;  // the clip is gone: the last preview stays
    // The extent serves the preview; the release sends the track, clip, edge and time without it.
    replace_gesture(Gesture{Gesture::Trim{drag->track, drag->clip, *time, *extent, drag->edge}}, cx);
    cx.notify();
}

void EditView::on_marquee_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    if (event.get<MarqueeDrag>() == nullptr) return;
    // Once a band exists its own start is the anchor; the recorded press is read just for the
    // first move that draws it.
    const Gesture::Band* drawn = gesture ? std::get_if<Gesture::Band>(&gesture->kind) : nullptr;
    const gui::Point start = drawn != nullptr ? drawn->start : gui::Point{press_point->a, press_point->b};
    const gui::Point pointer = event.position;
    // Both distances must be small to return, so a flat band 5 points wide and 0 high still
    // counts. A band already drawn keeps its last corner while the pointer is this close to its
    // start.
    if (std::fabs(pointer.x - start.x) < kBandStart && std::fabs(pointer.y - start.y) < kBandStart) return;
    Gesture::Band band;
    if (drawn != nullptr) {
        band = *drawn;  // the modifiers that began it hold for the whole band
    } else {
        const gui::Modifiers& held = event.modifiers;
        switch (editor.read(window.app()).tool) {
            case editing::Tool::Blade: return;
            case editing::Tool::Pointer:
                // For a clip band the release reads `additive`; `mode` matters to range bands
                // alone.
                band.mode = held.shift ? 1 : 0;
                band.additive = held.shift;
                break;
            case editing::Tool::Range:
                band.range = true;
                // Option wins when shift is held as well. The number is cast to RangeEdit at
                // release, so these values must stay in step with that enum.
                band.mode = held.alt ? 2 : held.shift ? 1 : 0;
                break;
        }
    }
    band.start = start;
    band.current = pointer;
    replace_gesture(Gesture{band}, cx);
    cx.notify();
}

void EditView::on_range_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    if (event.get<RangeDrag>() == nullptr) return;
    const gui::App& app = window.app();
    const editing::Editor& e = editor.read(app);
    if (!e.range) return;
    const Session& s = session.read(app);
    const float width = timeline_probe->b;
    const std::uint64_t span = e.viewport.span;
    // Pointer distance since the press as a share of the timeline width, scaled to the visible
    // span: 50 points right on a 1000 point timeline showing 480000 samples gives 24000, and 50
    // left gives -24000. The floor of 1 keeps an unmeasured width of 0 from dividing by zero.
    const double along = (static_cast<double>(event.position.x) - static_cast<double>(press_point->a)) /
                         std::fmax(static_cast<double>(width), 1.0) * static_cast<double>(span);
    const std::int64_t travel = num::round_to_i64(along);

    // The offset counts tracks, not layout rows, so rows of other kinds in between add nothing:
    // from track index 1 to 3 is 2, and back is -2. It stays 0 when the press or the pointer is
    // off the track rows.
    std::int64_t rows = 0;
    const editor::RowLayout layout = e.rows(s);
    const float top = rows_probe->b;
    const auto from = track_row_index(layout, press_point->b - top, s);
    const auto to = track_row_index(layout, event.position.y - top, s);
    if (from && to) rows = static_cast<std::int64_t>(*to) - static_cast<std::int64_t>(*from);

    // The travel is settled before the slices are worked out, so the preview shows the same move
    // that the release dispatches.
    const std::int64_t settled =
        s.settled_range_travel(*e.range, travel, settle_context(app), settle_radius(width, span));
    replace_gesture(Gesture{Gesture::RangeMove{s.moved_range(*e.range, settled, rows), settled, rows}}, cx);
    cx.notify();
}

void EditView::on_range_edge_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    const RangeEdgeDrag* drag = event.get<RangeEdgeDrag>();
    if (drag == nullptr) return;
    const auto f = timeline_fraction(event.position.x, *timeline_probe);
    if (!f) return;
    const gui::App& app = window.app();
    const editor::Viewport& vp = editor.read(app).viewport;
    // Left of the timeline there is no fraction and the last preview stays; right of it the
    // fraction is 1, which holds the edge at the end of the visible span.
    const Samples t = raw_time_at(*f, vp);
    // The same time goes in as both edges because a single edge is moving; the first result is the
    // settled one.
    const Samples time =
        session.read(app)
            .settled_range_edges(t, t, settle_context(app), settle_radius(timeline_probe->b, vp.span))
            .first;
    replace_gesture(Gesture{Gesture::RangeEdge{time, drag->edge}}, cx);
    cx.notify();
}

void EditView::commit_gesture(gui::Window& window, Cx& cx) {
    if (!gesture) return;
    // The gesture is moved out and cleared before anything is dispatched, so the view is already
    // idle then, and the redraw is requested even on the paths below that send nothing.
    const Gesture done = std::move(*gesture);
    gesture.reset();
    cx.notify();
    // Curve edits and lane bands end here, which is why the visit has no branch for them.
    if (commit_lane_gesture(done, window, cx)) return;
    const gui::App& app = window.app();
    const auto send = [&](auto action) { window.dispatch_action(gui::boxed(std::move(action))); };
    std::visit(
        [&](const auto& g) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, Gesture::Band>) {
                const std::vector<TrackId> tracks = tracks_between(g.start.y, g.current.y, app);
                if (!g.range) {
                    const auto f1 = timeline_fraction(g.start.x, *timeline_probe);
                    const auto f2 = timeline_fraction(g.current.x, *timeline_probe);
                    // A clip band with either end left of the timeline selects nothing. Its times
                    // are raw, whereas a range band takes settled edges.
                    if (!f1 || !f2) return;
                    const editor::Viewport& vp = editor.read(app).viewport;
                    const ClipRegion region =
                        ClipRegion::create(raw_time_at(*f1, vp), raw_time_at(*f2, vp), tracks);
                    actions::MarqueeClips marquee;
                    marquee.tracks = region.tracks;
                    marquee.start = region.start;
                    marquee.end = region.end;
                    marquee.additive = g.additive;
                    send(std::move(marquee));
                    return;
                }
                const auto edges = band_edges(g.start.x, g.current.x, app);
                if (!edges) return;
                actions::SelectRange select;
                select.tracks = actions::SharedList<TrackId>(tracks);
                select.start = edges->first;
                select.end = edges->second;
                select.mode = static_cast<RangeEdit>(g.mode);
                send(std::move(select));
            } else if constexpr (std::is_same_v<G, Gesture::Trim>) {
                actions::TrimClip trim;
                trim.track = g.track;
                trim.clip = g.clip;
                trim.edge = g.edge == 0 ? TrimSide::Start : TrimSide::End;
                trim.to = g.time;
                send(trim);
            } else if constexpr (std::is_same_v<G, Gesture::RangeMove>) {
                // A drag that settled back to where it began sends no action; a change of track
                // alone still does.
                if (g.travel == 0 && g.rows == 0) return;
                actions::MoveRange move;
                move.along = g.travel;
                move.down = g.rows;
                send(move);
            } else if constexpr (std::is_same_v<G, Gesture::RangeEdge>) {
                // The gesture holds just the moved edge, so the tracks and the other edge come
                // from the editor's range as it is at release; if that is gone, nothing is sent.
                const editing::Editor& e = editor.read(app);
                if (!e.range) return;
                actions::SelectRange select;
                select.tracks = actions::SharedList<TrackId>(e.range->tracks);
                // The edge that stays put goes in as `start` and the dragged one as `end`,
                // whichever is earlier: dragging the start edge of 48000 to 96000 back to 24000
                // sends start 96000 and end 24000.
                select.start = g.edge != 0 ? e.range->start : e.range->end;
                select.end = g.time;
                select.mode = RangeEdit::Replace;
                send(std::move(select));
            }
        },
        done.kind);
}

}  // namespace velmora::ui
