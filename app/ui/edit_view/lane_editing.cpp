// Editing the breakpoints of the arrangement's automation lanes: presses select, add, delete,
// reset or insert; drags move breakpoints, draw a selection band or scale the selection.
// Continuous edits live in the view's gesture and are previewed on the waveforms; nothing
// here changes the session.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora::ui {
namespace {

using Points = std::shared_ptr<const std::vector<automation::Breakpoint>>;

// Copies the points once into a read-only list, so that the gesture and the preview action can be
// given the same one.
Points shared(const std::vector<automation::Breakpoint>& points) {
    return std::make_shared<const std::vector<automation::Breakpoint>>(points);
}

// Where a breakpoint is drawn in the lane, in window points.
gui::Point point_position(const automation::Breakpoint& p, const LaneBounds& bounds,
                          const editor::Viewport& viewport) {
    // Both times become doubles before the subtraction, so a breakpoint left of the viewport gets
    // a negative position instead of a wrapped unsigned difference. With a start of 1000 and a
    // span of 4000, a point at 2000 lies 0.25 across.
    const double along = viewport.span == 0
                             ? 0.0
                             : (static_cast<double>(p.at.value) - static_cast<double>(viewport.start.value)) /
                                   static_cast<double>(viewport.span);
    return {static_cast<float>(bounds.x + bounds.width * along),
            bounds.y + bounds.height * (1.0f - p.value.normalized())};
}

// The value (0 to 1) under window y; with the magnet, one within 5 points of the default
// becomes exactly the default.
float value_under(float y, const LaneBounds& bounds, float rest, bool magnet) {
    if (!(bounds.height > 0.0f)) return 0.0f;
    const float v = 1.0f - std::clamp((y - bounds.y) / bounds.height, 0.0f, 1.0f);
    // The distance is measured in points on screen, not in value: with a default of 0.5 in a lane
    // 100 points high, 0.54 snaps to 0.5 and 0.56 stays.
    if (magnet && std::fabs(bounds.height * (v - rest)) <= 5.0f) return rest;
    return v;
}

// Signed, so that a move to an earlier time is negative: from 500 to 200 gives −300.
std::int64_t time_offset(Samples to, Samples from) {
    return static_cast<std::int64_t>(to.value) - static_cast<std::int64_t>(from.value);
}

// Sends the lane's whole list of points, even when a single one changed.
void dispatch_curve(const editor::BindingRef& binding, const std::vector<automation::Breakpoint>& points,
                    gui::Window& window) {
    actions::SetCurve set;
    set.binding = binding;
    set.points = actions::SharedList<automation::Breakpoint>(points);
    window.dispatch_action(gui::boxed(set));
}

void dispatch_preview(const editor::BindingRef& binding, const Points& points, gui::Window& window) {
    actions::PreviewWaveformCurve preview;
    preview.binding = binding;
    preview.points = actions::SharedList<automation::Breakpoint>(points);
    window.dispatch_action(gui::boxed(preview));
}

// None when no gesture runs, when it is not a curve edit or when it edits another lane. The
// pointer leads into the gesture itself, so it must not be used after the gesture is replaced.
const PendingCurve* pending_on(const std::optional<Gesture>& gesture, const editor::BindingRef& binding) {
    if (!gesture) return nullptr;
    const auto* curve = std::get_if<Gesture::Curve>(&gesture->kind);
    if (curve == nullptr || !(curve->pending.binding == binding)) return nullptr;
    return &curve->pending;
}

}  // namespace

// The shared empty selection lets a lane without an entry be read by reference without adding one
// to the map.
const BreakpointSelection& EditView::lane_selection(const editor::BindingRef& lane) const {
    static const BreakpointSelection none;
    const auto it = point_selections.find(lane);
    return it == point_selections.end() ? none : it->second;
}

std::shared_ptr<const std::vector<automation::Breakpoint>> EditView::pending_points(
    const editor::BindingRef& lane) const {
    const PendingCurve* pending = pending_on(gesture, lane);
    return pending != nullptr ? pending->points : nullptr;
}

// Ends the outgoing curve's preview unless the next gesture edits the same lane's curve. A drag
// that replaces its gesture on each move thus keeps its preview, while a change of lane, of kind
// or to no gesture closes it.
void EditView::replace_gesture(std::optional<Gesture> next, Cx& cx) {
    if (gesture) {
        if (const auto* curve = std::get_if<Gesture::Curve>(&gesture->kind)) {
            const editor::BindingRef lane = curve->pending.binding;
            if (pending_on(next, lane) == nullptr) end_curve_preview(lane, cx);
        }
    }
    gesture = std::move(next);
}

void EditView::end_curve_preview(const editor::BindingRef& lane, Cx& cx) {
    waveforms.update(cx.app(), [&](waveform::WaveformController& c, waveform::WaveformController::Cx& wcx) {
        c.commit_curve_preview(lane, wcx);
    });
}

// Tries the targets in a fixed order: a breakpoint, the scale strip, the line, then the empty
// lane. The first match ends the press, so the order decides what happens where targets overlap.
void EditView::press_lane(const editor::BindingRef& binding, const gui::MouseDownEvent& event,
                          gui::Window& window, Cx& cx) {
    const gui::App& app = cx.app();
    const Session& s = session.read(app);
    const bool additive = event.modifiers.shift || event.modifiers.platform;
    const bool double_click = event.click_count >= 2;
    const float rest = s.curve_axis(binding).rest;

    // A press without shift or the platform key leaves no other lane with a selection. This lane's
    // own is spared, because the steps below decide whether it is kept for a drag.
    if (!additive) {
        bool dropped = false;
        for (auto it = point_selections.begin(); it != point_selections.end();) {
            if (it->first == binding) {
                ++it;
                continue;
            }
            dropped = dropped || !it->second.empty();
            it = point_selections.erase(it);
        }
        if (dropped) cx.notify();
    }

    // A lane without stored points is treated as an empty curve, so adding needs no case of its
    // own.
    const auto stored = s.lane_points(binding);
    const automation::Curve curve(stored.value_or(std::vector<automation::Breakpoint>{}));

    if (const auto hit = point_at_pointer(binding, event.position, app)) {
        // Reset and delete act on this one point even when more are selected. Alt is tested first,
        // so an alt double click resets instead of deleting.
        const automation::PointId ids[] = {*hit};
        if (event.modifiers.alt) {
            const automation::Breakpoint* p = curve.point(*hit);
            if (p == nullptr) return;
            // Moves the point by its distance from the default and by no time: with a default of
            // 0.5, a value of 0.8 moves by −0.3.
            if (auto reset = curve.moved(ids, 0, rest - p->value.normalized(), 0))
                dispatch_curve(binding, reset->points(), window);
        } else if (double_click) {
            if (auto without = curve.without(ids)) dispatch_curve(binding, without->points(), window);
        } else {
            // A plain press on a point already selected keeps the selection, so that the
            // drag it may start moves every selected point.
            BreakpointSelection& selected = point_selections[binding];
            if (!additive && selected.contains(*hit)) return;
            if (selected.click(*hit, additive)) cx.notify();
        }
        return;
    }

    // The strip comes after the breakpoints, so a point drawn in the lane's top 20 points can
    // still be pressed.
    const auto bounds = lane_bounds(binding);
    // The scale strip along the top of a lane with a selection takes the press for its drag.
    if (bounds && !lane_selection(binding).empty() && event.position.y < bounds->y + 20.0f) return;
    const bool on_strip = timeline_fraction(event.position.x, *timeline_probe).has_value();
    // A double click off the curve adds a breakpoint where it was made.
    const auto add = [&] {
        if (!bounds || !on_strip) return;
        // The time goes through the grid and the value through the magnet, so a point added close
        // to the default lands on it.
        const auto t = grid_time(event.position.x, app);
        if (!t) return;
        const float v = value_under(event.position.y, *bounds, rest, true);
        if (auto next = curve.with_point(*t, Level::from_normalized(v)))
            dispatch_curve(binding, next->points(), window);
    };
    // An additive press off the points leaves the selection alone, so that a band drawn next can
    // extend it. It returns before the line test and so inserts nothing there.
    if (additive) {
        if (double_click) add();
        return;
    }
    if (on_strip && bounds) {
        const editor::Viewport& vp = editor.read(app).viewport;
        // The line is looked up at the raw time under the pointer, since a grid time may lie to
        // one side, where a steep line has quite another height.
        const Samples raw = raw_time_at(*timeline_fraction(event.position.x, *timeline_probe), vp);
        const auto value = s.lane_value_at(binding, raw);
        // In a lane 100 points high that starts at y = 0, a value of 0.25 is drawn at y = 75, so
        // presses from 67 to 83 count as on the line.
        if (value && std::fabs(event.position.y -
                               (bounds->y + bounds->height * (1.0f - value->normalized()))) <= 8.0f) {
            insert_on_line(binding, event.position, cx);
            return;
        }
    }
    if (double_click) {
        add();
        return;
    }
    // A single plain press on empty lane clears this lane's selection; find is used so that no
    // empty entry is created for it.
    const auto it = point_selections.find(binding);
    if (it != point_selections.end() && it->second.clear()) cx.notify();
}

// The new point takes the curve's own value at the grid time, not the pointer's height. It exists
// only in the gesture and reaches the session when commit_lane_gesture dispatches the curve.
void EditView::insert_on_line(const editor::BindingRef& binding, gui::Point pointer, Cx& cx) {
    const gui::App& app = cx.app();
    const Session& s = session.read(app);
    const auto bounds = lane_bounds(binding);
    const auto t = grid_time(pointer.x, app);
    if (!bounds || !t) return;
    const auto value = s.lane_value_at(binding, *t);
    if (!value) return;
    const automation::Curve curve(s.lane_points(binding).value_or(std::vector<automation::Breakpoint>{}));
    auto next = curve.with_point(*t, *value);
    if (!next) return;
    // with_point returns just the new curve, so the inserted point and its id are found again by
    // time.
    const auto added = std::find_if(next->points().begin(), next->points().end(),
                                    [&](const automation::Breakpoint& p) { return p.at == *t; });
    if (added == next->points().end()) return;
    // Copied out because the curve is moved into the gesture below, after which the iterator must
    // not be used.
    const automation::Breakpoint inserted = *added;
    point_selections[binding].replace_with(inserted.id);
    // Keeps the offset from point to pointer so that the first move does not make the point jump:
    // a press at (105, 50) on a point drawn at (100, 52) gives (5, −2).
    const gui::Point grab = pointer - point_position(inserted, *bounds, editor.read(app).viewport);
    Points points = shared(next->points());
    replace_gesture(Gesture{Gesture::Curve{PendingCurve{binding, std::move(points), grab,
                                                        std::pair{std::move(*next), inserted.id}}}},
                    cx);
    cx.notify();
}

// Each move starts again from the session's stored points and applies the whole offset since the
// press, so successive moves do not add up. The result replaces the gesture and is sent as a
// preview.
void EditView::on_point_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    const auto* drag = event.get<PointDrag>();
    if (drag == nullptr) return;
    const gui::App& app = cx.app();
    const Session& s = session.read(app);
    const auto bounds = lane_bounds(drag->binding);
    if (!bounds) return;
    // A dragged point outside the selection moves alone; one inside it takes the whole selection
    // along.
    const BreakpointSelection& selected = lane_selection(drag->binding);
    const std::vector<automation::PointId> ids =
        selected.contains(drag->point) ? selected.ids() : std::vector<automation::PointId>{drag->point};

    const auto points = s.lane_points(drag->binding);
    if (!points) return;
    const auto dragged = std::find_if(points->begin(), points->end(),
                                      [&](const automation::Breakpoint& p) { return p.id == drag->point; });
    if (dragged == points->end()) return;

    const PendingCurve* current = pending_on(gesture, drag->binding);
    // Worked out from the press on the first move, which needs press_point to be set, and then
    // carried from gesture to gesture. Working it out again later would shift the point if the
    // viewport had moved since the press.
    const gui::Point grab = current != nullptr
                                ? current->grab
                                : gui::Point{press_point->a, press_point->b} -
                                      point_position(*dragged, *bounds, editor.read(app).viewport);
    const gui::Point target = event.position - grab;
    // Tests where the point would land, not the pointer. Off the timeline the move is ignored and
    // the last pending curve stands.
    if (!timeline_fraction(target.x, *timeline_probe)) return;
    const auto t = grid_time(target.x, app);
    if (!t) return;
    const float v = value_under(target.y, *bounds, s.curve_axis(drag->binding).rest, true);
    // The offsets are those of the dragged point and go in with all the ids: from 1000 to a grid
    // time of 1500, +500 is passed for the whole selection.
    auto moved = s.dragged_points_ref(drag->binding, ids, time_offset(*t, dragged->at),
                                      v - dragged->value.normalized());
    if (!moved) return;
    Points next = shared(*moved);
    replace_gesture(Gesture{Gesture::Curve{PendingCurve{drag->binding, next, grab, std::nullopt}}}, cx);
    dispatch_preview(drag->binding, next, window);
    cx.notify();
}

// One drag value serves two edits: it moves the point that the press has just inserted on the
// line, or else draws a selection band.
void EditView::on_lane_band_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    const auto* drag = event.get<LaneDrag>();
    if (drag == nullptr) return;
    const gui::App& app = cx.app();
    const editor::BindingRef& binding = drag->binding;

    if (gesture) {
        auto* curve = std::get_if<Gesture::Curve>(&gesture->kind);
        if (curve != nullptr && curve->pending.binding == binding && curve->pending.inserted) {
            PendingCurve& pending = curve->pending;
            const Session& s = session.read(app);
            const gui::Point target = event.position - pending.grab;
            const auto bounds = lane_bounds(binding);
            if (!bounds || !timeline_fraction(target.x, *timeline_probe)) return;
            const auto t = grid_time(target.x, app);
            if (!t) return;
            const float v = value_under(target.y, *bounds, s.curve_axis(binding).rest, true);
            const std::uint32_t steps =
                binding.kind == editor::BindingRef::ClipLane ? 0 : binding.param.steps(SessionParamsView(s));
            // Moves start from the curve remembered at the insertion, because the session's stored
            // points do not contain the new point yet.
            const auto& [remembered, id] = *pending.inserted;
            const automation::Breakpoint* p = remembered.point(id);
            if (p == nullptr) return;
            const automation::PointId ids[] = {id};
            auto moved = remembered.moved(ids, time_offset(*t, p->at), v - p->value.normalized(), steps);
            if (!moved) return;
            // Only the points are replaced, in place, so the grab offset and the remembered curve
            // stay for the next move.
            pending.points = shared(moved->points());
            dispatch_preview(binding, pending.points, window);
            cx.notify();
            return;
        }
    }

    // The band starts at the press; once a band gesture exists on this lane, its own start is
    // carried on.
    gui::Point start{press_point->a, press_point->b};
    if (gesture) {
        const auto* marquee = std::get_if<Gesture::LaneMarquee>(&gesture->kind);
        if (marquee != nullptr && marquee->binding == binding) start = marquee->start;
    }
    // Both distances must be under 2 points for the move to be ignored, so a slight tremor in a
    // click draws no band.
    if (std::fabs(event.position.x - start.x) < 2.0f && std::fabs(event.position.y - start.y) < 2.0f) return;
    const bool additive = event.modifiers.shift || event.modifiers.platform;
    replace_gesture(Gesture{Gesture::LaneMarquee{binding, start, event.position, additive}}, cx);
    cx.notify();
}

void EditView::on_scale_drag(const gui::DragMoveEvent& event, gui::Window& window, Cx& cx) {
    const auto* drag = event.get<ScaleDrag>();
    if (drag == nullptr) return;
    const Session& s = session.read(cx.app());
    const auto bounds = lane_bounds(drag->binding);
    const BreakpointSelection& selected = lane_selection(drag->binding);
    if (!bounds || selected.empty()) return;
    const auto points = s.lane_points(drag->binding);
    if (!points) return;
    const float pivot = s.curve_axis(drag->binding).rest;
    // Half the lane's height adds or removes a whole factor: at 100 points high, 50 up gives 2, 25
    // down gives 0.5, and 50 or more down stops at 0. The inner maximum keeps a flat lane from
    // dividing by zero.
    const float factor =
        std::max((press_point->b - event.position.y) / std::max(bounds->height * 0.5f, 1.0f) + 1.0f, 0.0f);
    const std::vector<automation::PointId> ids = selected.ids();
    // Scales the stored points, not the pending ones, since the factor already covers the whole
    // distance from the press.
    auto scaled = automation::Curve(*points).scaled(ids, pivot, factor);
    if (!scaled) return;
    Points next = shared(scaled->points());
    replace_gesture(Gesture{Gesture::Curve{PendingCurve{drag->binding, next, {0.0f, 0.0f}, std::nullopt}}},
                    cx);
    dispatch_preview(drag->binding, next, window);
    cx.notify();
}

// Lanes and ids are copied out first, so that no action is dispatched while the selection map is
// being walked. False means nothing was selected; true is returned even if a selected lane no
// longer has points.
bool EditView::delete_selected_points(gui::Window& window, Cx& cx) {
    std::vector<std::pair<editor::BindingRef, std::vector<automation::PointId>>> lanes;
    for (const auto& [lane, selected] : point_selections)
        if (!selected.empty()) lanes.emplace_back(lane, selected.ids());
    if (lanes.empty()) return false;
    const Session& s = session.read(cx.app());
    for (const auto& [lane, ids] : lanes) {
        if (const auto points = s.lane_points(lane)) {
            if (auto without = automation::Curve(*points).without(ids))
                dispatch_curve(lane, without->points(), window);
        }
    }
    point_selections.clear();
    cx.notify();
    return true;
}

// True means the gesture was a lane edit and is dealt with, even if nothing came of it; false
// leaves other kinds to the caller.
bool EditView::commit_lane_gesture(const Gesture& ended, gui::Window& window, Cx& cx) {
    if (const auto* curve = std::get_if<Gesture::Curve>(&ended.kind)) {
        const PendingCurve& pending = curve->pending;
        // A lane that is gone takes no curve; its preview ends here instead.
        if (!pending.points || !session.read(cx.app()).lane_points(pending.binding)) {
            end_curve_preview(pending.binding, cx);
            return true;
        }
        dispatch_curve(pending.binding, *pending.points, window);
        return true;
    }
    const auto* marquee = std::get_if<Gesture::LaneMarquee>(&ended.kind);
    if (marquee == nullptr) return false;
    const gui::App& app = cx.app();
    const auto bounds = lane_bounds(marquee->binding);
    const auto f1 = timeline_fraction(marquee->start.x, *timeline_probe);
    const auto f2 = timeline_fraction(marquee->current.x, *timeline_probe);
    // A band with either end off the timeline leaves the selection as it was.
    if (!bounds || !f1 || !f2) return true;
    const Session& s = session.read(app);
    const editor::Viewport& vp = editor.read(app).viewport;
    const float rest = s.curve_axis(marquee->binding).rest;
    // Raw times and no magnet, so the band selects by the area drawn, not by one pulled to the
    // grid or the default.
    const auto region = automation::CurveRegion::make(raw_time_at(*f1, vp), raw_time_at(*f2, vp),
                                                      value_under(marquee->start.y, *bounds, rest, false),
                                                      value_under(marquee->current.y, *bounds, rest, false));
    const automation::Curve curve(
        s.lane_points(marquee->binding).value_or(std::vector<automation::Breakpoint>{}));
    const std::vector<automation::PointId> ids = curve.within(region);
    // Whether the band adds or replaces follows the modifier keys at the last move that updated
    // it, not those at the release.
    if (point_selections[marquee->binding].marquee(ids, marquee->additive)) cx.notify();
    return true;
}

}  // namespace velmora::ui
