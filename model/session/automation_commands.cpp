// The session commands that write automation: curves replaced, cleared, thinned
// and reshaped; bindings seeded; recorded passes committed; stored values set;
// automation modes cycled; control-surface bindings stored.
#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora {

namespace {

using automation::Breakpoint;
using automation::Curve;
using automation::ParamRef;
using editor::BindingRef;

// Thinning keeps every point that departs more than this from the line.
constexpr Level kCurveTolerance{200};

// A new binding starts at full depth, so session::with_depth hands the curve's values back
// unchanged until a depth is set.
automation::Binding new_binding(const ParamRef& target, Curve curve) {
    return automation::Binding{automation::ControlSource{std::move(curve)}, target,
                               automation::Binding::full_depth};
}

}  // namespace

// Applies at most one operation. A bound parameter gets its curve replaced, or its binding taken
// away when the new curve is empty; an unbound one gets a fresh full-depth binding. Replacing
// through op::SetCurve passes on only the parameter and the curve, so the binding's depth is no
// part of the edit.
void Session::set_curve(const ParamRef& param, std::vector<Breakpoint> points, std::uint64_t at,
                        gui::Context<Session>& cx) {
    Curve curve(std::move(points));
    if (binding(param)) {
        if (curve.empty()) {
            apply_ignoring_refusal(op::BindParam{param, std::nullopt}, at, cx);
        } else {
            apply_ignoring_refusal(op::SetCurve{param, std::move(curve)}, at, cx);
        }
        return;
    }
    // Clearing a parameter that has no binding applies nothing at all.
    if (curve.empty()) return;
    apply_ignoring_refusal(op::BindParam{param, new_binding(param, std::move(curve))}, at, cx);
}

// The write side of lane_points. Callers pass positions on the same time base lane_points returns,
// and each branch converts them back to what its lane stores: unchanged for track parameters,
// ticks for controller lanes, source time for clip parameters. Change the two functions together,
// or reading a lane and writing it back would move its points.
void Session::set_curve_ref(const BindingRef& lane, std::vector<Breakpoint> points, std::uint64_t at,
                            gui::Context<Session>& cx) {
    switch (lane.kind) {
        case BindingRef::Param: set_curve(lane.param, std::move(points), at, cx); return;
        case BindingRef::ClipLane: {
            const Track* t = track(lane.track);
            const Clip* c = t ? t->clip(lane.clip) : nullptr;
            const EventClip* e = c ? c->events() : nullptr;
            if (!e) return;
            // An empty list removes the controller lane rather than storing one without points.
            if (points.empty()) {
                remove_clip_lane(lane.track, lane.clip, lane.target, lane.voice, at, cx);
                return;
            }
            // Positions count from the start of the clip's sequence, not from the timeline's zero.
            const ClockBasis basis = session::basis_of(*this);
            const std::uint32_t ppq = e->sequence().source().ppq;
            std::vector<ControlPoint> control;
            control.reserve(points.size());
            for (const auto& p : points)
                control.push_back(
                    ControlPoint{p.id, clip_samples_to_ticks(p.at.value, ppq, basis), p.value, p.shape});
            set_clip_lane(lane.track, lane.clip, ControlLane(lane.target, lane.voice, std::move(control)), at,
                          cx);
            return;
        }
        case BindingRef::ClipParam: {
            const Track* t = track(lane.param.track);
            const Clip* c = t ? t->clip(lane.clip) : nullptr;
            if (!c) return;
            const std::uint64_t offset = session::source_offset(*c, session::basis_of(*this));
            // Clip curves are stored in the material's own time. With the clip at 48000 and offset
            // 1000, a point drawn at 50000 is stored at 1000 + (50000 - 48000) = 3000. A point at
            // 46000 would come to -1000 and is held at 0.
            for (auto& p : points) p.at = Samples{session::timeline_to_source(*c, offset, p.at.value)};
            Curve curve(std::move(points));
            // Looked up before anything is applied, because it picks the operation: replace the
            // curve, drop the binding, or make a new one. An unbound clip parameter given no
            // points falls through all three and nothing is applied.
            const bool bound = clip_binding(lane.param.track, lane.clip, lane.param) != nullptr;
            if (bound && !curve.empty()) {
                apply_ignoring_refusal(
                    op::SetClipCurve{lane.param, std::move(curve), lane.param.track, lane.clip}, at, cx);
            } else if (bound) {
                apply_ignoring_refusal(
                    op::BindClipParam{lane.param, std::nullopt, lane.param.track, lane.clip}, at, cx);
            } else if (!curve.empty()) {
                apply_ignoring_refusal(
                    op::BindClipParam{lane.param, new_binding(lane.param, std::move(curve)), lane.param.track,
                                      lane.clip},
                    at, cx);
            }
            return;
        }
    }
}

// Goes through the empty-list branches of set_curve_ref, so the binding or controller lane itself
// goes, along with its depth. A curve drawn there later starts from a new binding at full depth.
void Session::clear_curve(const BindingRef& lane, std::uint64_t at, gui::Context<Session>& cx) {
    set_curve_ref(lane, {}, at, cx);
}

// Does nothing for a lane that lane_points cannot find. The tolerance is in 16-bit level units, so
// it applies to the stored values and not to the printed ones.
void Session::thin_curve_ref(const BindingRef& lane, std::uint64_t at, gui::Context<Session>& cx) {
    auto points = lane_points(lane);
    if (!points) return;
    const Curve thinned = Curve(std::move(*points)).thinned(kCurveTolerance);
    set_curve_ref(lane, thinned.points(), at, cx);
}

void Session::set_segment_shape_ref(const BindingRef& lane, automation::PointId point, Shape shape,
                                    std::uint64_t at, gui::Context<Session>& cx) {
    auto points = lane_points(lane);
    if (!points) return;
    const Curve curve(std::move(*points));
    const Breakpoint* found = curve.point(point);
    // An unknown point or a shape already in place ends here, so choosing the same shape twice
    // applies no second operation.
    if (!found || found->shape == shape) return;
    const auto reshaped = curve.with_shape(point, shape);
    if (!reshaped) return;
    set_curve_ref(lane, reshaped->points(), at, cx);
}

// Seeds the curve with a single point holding the parameter's present value. An existing binding
// is left alone, so a second call cannot overwrite a drawn curve, and a parameter without a
// readable value stays unbound.
void Session::bind_param(const ParamRef& param, std::uint64_t at, gui::Context<Session>& cx) {
    if (binding(param)) return;
    const auto value = param.scalar(SessionParamsView(*this));
    if (!value) return;
    Curve curve({Breakpoint{0, Samples{at}, *value, Shape::Linear}});
    apply_ignoring_refusal(op::BindParam{param, new_binding(param, std::move(curve))}, at, cx);
}

void Session::bind_clip_param(TrackId track_id, ClipId clip_id, const ParamRef& param, std::uint64_t at,
                              gui::Context<Session>& cx) {
    if (clip_binding(track_id, clip_id, param)) return;
    const Track* t = track(track_id);
    const Clip* c = t ? t->clip(clip_id) : nullptr;
    if (!c) return;
    const auto value = param.scalar(SessionParamsView(*this));
    if (!value) return;
    const std::uint64_t offset = session::source_offset(*c, session::basis_of(*this));
    // The seed sits at the source offset, which source_to_timeline maps to the clip's start: start
    // + (offset - offset).
    Curve curve({Breakpoint{0, Samples{offset}, *value, Shape::Linear}});
    apply_ignoring_refusal(op::BindClipParam{param, new_binding(param, std::move(curve)), track_id, clip_id},
                           at, cx);
}

// Merges each captured gesture into its parameter's old curve. Inside the pass the old points give
// way to a start anchor, the thinned capture and an end anchor; outside it they stay. Operations
// are only collected in the loop and applied together at the end, so the binding pointers and
// stored values read on the way all belong to the state before the pass.
std::optional<std::uint64_t> Session::commit_pass(
    Samples start, Samples end, const std::vector<std::pair<ParamRef, std::vector<CapturedValue>>>& passes,
    std::uint64_t at, gui::Context<Session>& cx) {
    // The pass may be given in either direction; below, lo is the earlier end and hi the later.
    const std::uint64_t lo = std::min(start.value, end.value);
    const std::uint64_t hi = std::max(start.value, end.value);
    const SessionParamsView view(*this);
    std::vector<SessionOp> ops;
    std::vector<std::string> descriptions;
    for (const auto& [param, captured] : passes) {
        const Track* t = track(param.track);
        // A parameter with nothing captured, or whose track is gone, is left out without stopping
        // the others.
        if (captured.empty() || !t) continue;
        const automation::Binding* bound = binding(param);
        const Curve old = bound ? bound->source.curve : Curve{};
        const auto stored = param.scalar(view);
        // The pass begins at the value the old curve had there, or at the stored value when there
        // was no curve, so the line before the pass still runs into the same level.
        const Level start_value =
            !old.empty() ? old.value_at(Samples{lo}).value_or(Level{}) : stored.value_or(Level{});
        // Outside Touch mode the last captured value stands at the end of the pass. It is taken
        // from the whole capture, even if its own position lies outside the range.
        Level end_value = captured.back().value;
        // Touch lets go at the end: the closing anchor returns to what the old curve said at hi,
        // or to the stored value. If the old curve reads 30000 at hi and the hand left off at
        // 50000, Touch ends at 30000 while Latch ends at 50000.
        if (t->automation == AutomationMode::Touch) {
            if (!old.empty()) {
                end_value = old.value_at(Samples{hi}).value_or(start_value);
            } else {
                end_value = stored.value_or(start_value);
            }
        }

        std::vector<Breakpoint> points;
        // Both ends are dropped too, since the anchors take their places. For a pass from 100 to
        // 200, old points at 50, 100, 150 and 250 leave only 50 and 250.
        for (const auto& p : old.points())
            if (p.at.value < lo || p.at.value > hi) points.push_back(p);
        points.push_back(Breakpoint{0, Samples{lo}, start_value, Shape::Linear});
        std::vector<Breakpoint> written;
        // Strictly inside the range, so a captured value never shares a position with an anchor.
        for (const auto& c : captured)
            if (c.at > lo && c.at < hi)
                written.push_back(Breakpoint{0, Samples{c.at}, c.value, Shape::Linear});
        // Only the capture is thinned, before the merge, so older points and the two anchors are
        // kept whatever the tolerance.
        const Curve thinned = Curve(std::move(written)).thinned(kCurveTolerance);
        for (const auto& p : thinned.points()) {
            Breakpoint fresh = p;
            // Ids from the temporary curve have no meaning in the merged one and could equal those
            // of kept old points, so they go back to 0 as on the anchors.
            fresh.id = 0;
            points.push_back(fresh);
        }
        points.push_back(Breakpoint{0, Samples{hi}, end_value, Shape::Linear});
        Curve curve(std::move(points));
        if (bound) {
            ops.emplace_back(op::SetCurve{param, std::move(curve)});
        } else {
            ops.emplace_back(op::BindParam{param, new_binding(param, std::move(curve))});
        }
        descriptions.push_back(fmt::format("{} {}", t->name, param.label(view)));
    }
    if (ops.empty()) return std::nullopt;
    std::string description = descriptions.size() == 1
                                  ? fmt::format("Wrote {}", descriptions.front())
                                  : fmt::format("Wrote {} automation passes", descriptions.size());
    return apply_group_tracked(std::move(ops), std::move(description), at, cx);
}

// Spreads the 16-bit level over each parameter's own range. Volume runs from -60 at 0 to 12 at
// 65535, pan from -1 to 1, and a device parameter from 0 to 1. Bypass switches at the middle:
// 32767 is off and 32768 is on.
void Session::set_param(const ParamRef& param, Level value, std::uint64_t at, gui::Context<Session>& cx) {
    const float x = static_cast<float>(value.value) / 65535.0f;
    switch (param.kind) {
        case ParamRef::Kind::TrackVolume:
            apply_ignoring_refusal(op::SetVolume{param.track, x * 72.0f - 60.0f}, at, cx);
            return;
        case ParamRef::Kind::TrackPan:
            apply_ignoring_refusal(op::SetPan{param.track, x * 2.0f - 1.0f}, at, cx);
            return;
        case ParamRef::Kind::DeviceParam:
            (void)set_device_param(param.device, param.param, static_cast<double>(x), at, cx);
            return;
        case ParamRef::Kind::DeviceBypass:
            apply_ignoring_refusal(op::SetBypass{param.track, param.device, x >= 0.5f}, at, cx);
            return;
    }
}

std::optional<std::uint64_t> Session::newest_record() const {
    if (undo_stack.empty()) return std::nullopt;
    return undo_stack.back().id;
}

// Joins the newest undo record to the ride it continues, so one long gesture undoes in one step.
// Returns the id to pass as continuing next time. With ride 7 under new record 8, 7 takes over 8's
// forward operations, 8 is removed and 7 is returned; when they cannot be joined, 8 starts a ride
// of its own.
std::optional<std::uint64_t> Session::fold_ride(std::optional<std::uint64_t> before,
                                                std::optional<std::uint64_t> continuing) {
    const std::optional<std::uint64_t> after = newest_record();
    // No new record came of the last change. The ride goes on only while its record is still the
    // newest; otherwise it has ended.
    if (after == before) return continuing && continuing == after ? continuing : std::nullopt;
    if (!continuing || undo_stack.size() < 2) return after;
    SessionHistoryRecord& ride = undo_stack[undo_stack.size() - 2];
    SessionHistoryRecord& latest = undo_stack.back();
    // The record right under the newest must be the ride itself and hold as many operations.
    // Anything else in between would be skipped over by the merge.
    if (ride.id != *continuing || ride.forward.size() != latest.forward.size()) return after;
    // The ride keeps its own inverses: undoing it goes back to the value before the hand came.
    ride.forward = std::move(latest.forward);
    ride.description = std::move(latest.description);
    undo_stack.pop_back();
    return ride.id;
}

std::optional<std::uint64_t> Session::ride_param(const ParamRef& param, Level value,
                                                 std::optional<std::uint64_t> continuing, std::uint64_t at,
                                                 gui::Context<Session>& cx) {
    // Must be read before set_param runs, because fold_ride tells whether a record was added by
    // comparing the two ids.
    const std::optional<std::uint64_t> before = newest_record();
    set_param(param, value, at, cx);
    return fold_ride(before, continuing);
}

// Each call goes one step round the ring, with Write leading back to Off; an unknown track is
// ignored.
void Session::cycle_automation(TrackId track_id, std::uint64_t at, gui::Context<Session>& cx) {
    const Track* t = track(track_id);
    if (!t) return;
    AutomationMode next = AutomationMode::Off;
    switch (t->automation) {
        case AutomationMode::Off: next = AutomationMode::Read; break;
        case AutomationMode::Read: next = AutomationMode::Touch; break;
        case AutomationMode::Touch: next = AutomationMode::Latch; break;
        case AutomationMode::Latch: next = AutomationMode::Write; break;
        case AutomationMode::Write: next = AutomationMode::Off; break;
    }
    apply_ignoring_refusal(op::SetAutomation{track_id, next}, at, cx);
}

void Session::bind_control(const control::ProjectControlBinding& b, std::uint64_t at,
                           gui::Context<Session>& cx) {
    apply_ignoring_refusal(op::BindControl{b, b.element}, at, cx);
}

void Session::apply_control_binding(std::string element, std::optional<control::ProjectControlBinding> b,
                                    std::uint64_t at, gui::Context<Session>& cx) {
    // The element is passed separately because b may be absent and then has no element to name.
    // bind_control can take it from the binding itself.
    apply_ignoring_refusal(op::BindControl{std::move(b), std::move(element)}, at, cx);
}

}  // namespace velmora
