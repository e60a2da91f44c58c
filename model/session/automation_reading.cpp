// The session's read-only automation queries: lanes, their points on the
// timeline, values, texts, axes, summaries and the slices views draw.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora {

namespace {

constexpr const char* kDash = "\u2014";
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using automation::Breakpoint;
using automation::ParamRef;
using editor::BindingRef;

// Takes the 128-bit result because a sum and difference of three 64-bit positions can fall below
// zero or pass the 64-bit top, and unsigned arithmetic would wrap to a far-off position.
std::uint64_t held_to_u64(num::i128 v) {
    if (v < 0) return 0;
    if (v > static_cast<num::i128>(kMaxU64)) return kMaxU64;
    return static_cast<std::uint64_t>(v);
}

// "{}" of the controller value 0..127 that a 16-bit value maps to.
std::string controller_text(Level v) {
    // Adding 32767 before dividing rounds to the nearest step: 32768 gives 4194303 / 65535 = 64,
    // and 65535 gives 127. The largest sum, 8355712, fits 32 bits.
    return std::to_string((static_cast<std::uint32_t>(v.value) * 127u + 32767u) / 65535u);
}

// The clip of a controller lane with its lane; nothing when any step fails.
struct ControllerLane {
    // Both pointers borrow from the session, so a result must not be kept across a change to it.
    const Clip* clip = nullptr;
    const ControlLane* lane = nullptr;
    std::uint32_t ppq = 0;
};

// A lane is known by its target and voice together; the first match in the clip's sequence is
// taken.
std::optional<ControllerLane> controller_lane(const Session& s, const BindingRef& ref) {
    const Track* t = s.track(ref.track);
    if (!t) return std::nullopt;
    const Clip* c = t->clip(ref.clip);
    if (!c) return std::nullopt;
    const EventClip* e = c->events();
    if (!e) return std::nullopt;
    for (const auto& lane : e->sequence().lanes())
        if (lane.target() == ref.target && lane.voice() == ref.voice)
            return ControllerLane{c, &lane, e->sequence().source().ppq};
    return std::nullopt;
}

// Undoes the tick conversion of set_curve_ref. The clip's timeline start is not added, since
// controller positions count from the start of the sequence. The id is carried over, so a point
// can still be named after conversion.
Breakpoint controller_point(const ControlPoint& p, std::uint32_t ppq, const ClockBasis& basis) {
    return Breakpoint{p.id, Samples{clip_ticks_to_samples(p.at.value, ppq, basis)}, p.value, p.shape};
}

// The clip of a clip-parameter lane with its binding.
struct ClipCurve {
    // Borrowed from the session like ControllerLane, with the source offset worked out once so
    // that converting many points does not repeat it.
    const Clip* clip = nullptr;
    const automation::Binding* binding = nullptr;
    std::uint64_t offset = 0;
};

// Gives nothing for an unbound parameter, so a found result always has both pointers set.
std::optional<ClipCurve> clip_curve(const Session& s, const BindingRef& ref) {
    const Track* t = s.track(ref.param.track);
    if (!t) return std::nullopt;
    const Clip* c = t->clip(ref.clip);
    if (!c) return std::nullopt;
    const automation::Binding* b = s.clip_binding(ref.param.track, ref.clip, ref.param);
    if (!b) return std::nullopt;
    return ClipCurve{c, b, session::source_offset(*c, session::basis_of(s))};
}

}  // namespace

namespace session {

ClockBasis basis_of(const Session& s) {
    return ClockBasis{s.tc_start, s.frame_rate, s.tempo, s.sample_rate, s.meter};
}

std::uint64_t source_offset(const Clip& clip, const ClockBasis& basis) {
    if (const auto* m = clip.media()) return m->source.offset;
    if (const auto* e = clip.events()) {
        const auto& window = e->sequence().source();
        if (window.ppq == 0) return 0;
        return clip_ticks_to_samples(window.offset.value, window.ppq, basis);
    }
    return 0;
}

// With the clip at 48000 and offset 1000, source time 3000 lands at 50000. Source time 500 lies
// before the offset and lands at 47500, ahead of the clip's start.
std::uint64_t source_to_timeline(const Clip& clip, std::uint64_t offset, std::uint64_t source_time) {
    return held_to_u64(static_cast<num::i128>(clip.timeline.start.value) +
                       (static_cast<num::i128>(source_time) - static_cast<num::i128>(offset)));
}

// The inverse of source_to_timeline for the same clip and offset, except where either result was
// held at an end of the range.
std::uint64_t timeline_to_source(const Clip& clip, std::uint64_t offset, std::uint64_t timeline) {
    return held_to_u64(static_cast<num::i128>(offset) + (static_cast<num::i128>(timeline) -
                                                         static_cast<num::i128>(clip.timeline.start.value)));
}

Level with_depth(const ParamRef& target, std::uint16_t depth, Level value) {
    // Leaves early so that a full-depth value is not altered by float rounding.
    if (depth == automation::Binding::full_depth) return value;
    // Pan shrinks towards the middle and the rest towards zero. At depth 13107, a fifth of full, a
    // value of 65535 becomes 39321 for pan and 13107 for volume.
    const float c = target.kind == ParamRef::Kind::TrackPan ? 0.5f : 0.0f;
    const float x =
        c + static_cast<float>(depth) / 65535.0f * (static_cast<float>(value.value) / 65535.0f - c);
    return Level{num::round_to<std::uint16_t>(65535.0f * std::clamp(x, 0.0f, 1.0f))};
}

}  // namespace session

// Returns a pointer into the track's own bindings, or null when the track or binding is missing.
// Applying an operation may change that list, so copy what is needed first.
const automation::Binding* Session::binding(const ParamRef& param) const {
    const Track* t = track(param.track);
    if (!t) return nullptr;
    for (const auto& b : t->bindings)
        if (b.target == param) return &b;
    return nullptr;
}

std::shared_ptr<const std::vector<Breakpoint>> ShownCurve::no_points() {
    return std::make_shared<const std::vector<Breakpoint>>();
}

bool operator==(const ShownCurve& a, const ShownCurve& b) {
    return *a.points == *b.points && a.label == b.label && a.dense == b.dense && a.has_curve == b.has_curve;
}

const automation::Binding* Session::clip_binding(TrackId track_id, ClipId clip_id,
                                                 const ParamRef& param) const {
    const Track* t = track(track_id);
    if (!t) return nullptr;
    const Clip* c = t->clip(clip_id);
    if (!c) return nullptr;
    for (const auto& b : c->bindings)
        if (b.target == param) return &b;
    return nullptr;
}

// Volume and pan are listed for any existing track, bound or not. Other lanes appear only when a
// binding or controller lane exists, on the track, on its clips or in its slots.
std::vector<BindingRef> Session::lane_refs(TrackId track_id) const {
    const Track* t = track(track_id);
    if (!t) return {};
    std::vector<BindingRef> out{BindingRef::for_param(ParamRef::track_volume(track_id)),
                                BindingRef::for_param(ParamRef::track_pan(track_id))};
    for (const auto& b : t->bindings) out.push_back(BindingRef::for_param(b.target));
    const auto add_clip = [&](const Clip& c) {
        for (const auto& b : c.bindings) out.push_back(BindingRef::clip_param(c.id, b.target));
        if (const auto* e = c.events())
            for (const auto& lane : e->sequence().lanes())
                out.push_back(BindingRef::clip_lane(track_id, c.id, lane.target(), lane.voice()));
    };
    for (const auto& c : t->clips) add_clip(c);
    // Slots may be empty; a filled one holds a clip and is treated like those on the timeline.
    for (const auto& slot : t->slots)
        if (slot) add_clip(*slot);
    // A bound volume or pan is now in the list twice. std::unique removes only neighbouring
    // duplicates, so the sort has to come first.
    std::stable_sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Returns a copy the caller may edit, converted for display. No value means the lane does not
// exist; an empty list means it exists without points, and curve_summary treats the two
// differently.
std::optional<std::vector<Breakpoint>> Session::lane_points(const BindingRef& lane) const {
    switch (lane.kind) {
        case BindingRef::Param: {
            const auto* b = binding(lane.param);
            if (!b) return std::nullopt;
            return b->source.curve.points();
        }
        case BindingRef::ClipLane: {
            const auto found = controller_lane(*this, lane);
            if (!found) return std::nullopt;
            const ClockBasis basis = session::basis_of(*this);
            std::vector<Breakpoint> out;
            out.reserve(found->lane->points().size());
            for (const auto& p : found->lane->points()) out.push_back(controller_point(p, found->ppq, basis));
            return out;
        }
        case BindingRef::ClipParam: {
            const auto found = clip_curve(*this, lane);
            if (!found) return std::nullopt;
            std::vector<Breakpoint> out = found->binding->source.curve.points();
            for (auto& p : out)
                p.at = Samples{session::source_to_timeline(*found->clip, found->offset, p.at.value)};
            return out;
        }
    }
    return std::nullopt;
}

// Takes the front point as the earliest, which relies on lane points being in ascending order.
std::optional<Samples> Session::curve_start(const BindingRef& lane) const {
    const auto points = lane_points(lane);
    if (!points || points->empty()) return std::nullopt;
    return points->front().at;
}

std::vector<ParamGroup> Session::automatable(TrackId track_id) const {
    const Track* t = track(track_id);
    if (!t) return {};
    const SessionParamsView view(*this);
    const auto choice = [&](ParamRef p, std::string label) {
        const auto v = p.scalar(view);
        return ParamChoice{p, std::move(label), v ? p.print(view, *v) : std::string(kDash)};
    };
    std::vector<ParamGroup> out;
    out.push_back(ParamGroup{
        t->name,
        {choice(ParamRef::track_volume(track_id), "vol"), choice(ParamRef::track_pan(track_id), "pan")},
        std::nullopt,
        std::nullopt});
    for (const devices::Device* d : t->chain.all_devices()) {
        ParamGroup g;
        g.title = d->name;
        // The check for inputs is needed because std::all_of is true on an empty range, and a
        // device without inputs would otherwise count as an instrument.
        const bool all_events =
            !d->inputs.empty() && std::all_of(d->inputs.begin(), d->inputs.end(), [](const auto& p) {
                return p.domain == devices::Domain::Events;
            });
        g.instrument = all_events && d->first_output() == devices::Domain::Audio;
        // Bypass is added for each device before anything else, so a group of one choice means
        // that no parameter values were found.
        g.choices.push_back(choice(ParamRef::device_bypass(track_id, d->id), "bypass"));
        // Parameters come from the device's event processor if it has one, otherwise from its last
        // reading. The first kind is addressed by index, the second by the reading's id. A reading
        // may be missing or null, and the group then holds bypass alone.
        if (const auto* processor = d->event_processor()) {
            for (const auto& p : processor->params())
                g.choices.push_back(choice(ParamRef::device_param(track_id, d->id, p.index), p.id));
        } else if (const auto it = device_readings.find(d->id); it != device_readings.end() && it->second) {
            for (const auto& p : it->second->params)
                if (p.automatable && !p.is_bypass && !p.read_only)
                    g.choices.push_back(choice(ParamRef::device_param(track_id, d->id, p.id), p.name));
        }
        if (g.choices.size() == 1)
            g.note = d->is_hosted() ? "not read yet" : "native \u00b7 no values (\u00a712)";
        out.push_back(std::move(g));
    }
    return out;
}

// Answers with the stored value wherever automation does not apply: mode Off, no binding, or an
// empty curve. Otherwise it is the curve's value scaled by the binding's depth.
std::optional<Level> Session::param_value(const ParamRef& param, Samples at) const {
    const SessionParamsView view(*this);
    const Track* t = track(param.track);
    const automation::Binding* b = binding(param);
    if (!t || t->automation == AutomationMode::Off || !b || b->source.curve.empty())
        return param.scalar(view);
    const auto v = b->source.curve.value_at(at);
    if (!v) return param.scalar(view);
    return session::with_depth(param, b->depth, *v);
}

// Has no stored value to fall back on, so an empty result tells the caller that automation is not
// driving this lane. param_value cannot show that difference.
std::optional<Level> Session::automated_value(const BindingRef& lane, Samples at) const {
    if (lane.kind == BindingRef::ClipLane) return std::nullopt;
    const Track* t = track(lane.param.track);
    if (!t || t->automation == AutomationMode::Off) return std::nullopt;
    const automation::Binding* b = nullptr;
    Samples time = at;
    if (lane.kind == BindingRef::Param) {
        b = binding(lane.param);
    } else {
        const auto found = clip_curve(*this, lane);
        if (!found) return std::nullopt;
        b = found->binding;
        // Converts the one requested time into the clip's source time instead of moving each point
        // onto the timeline.
        time = Samples{session::timeline_to_source(*found->clip, found->offset, at.value)};
    }
    if (!b) return std::nullopt;
    const auto v = b->source.curve.value_at(time);
    if (!v) return std::nullopt;
    return session::with_depth(lane.param, b->depth, *v);
}

// Reads the drawn curve as it stands, without the binding's depth or the track's automation mode.
std::optional<Level> Session::lane_value_at(const BindingRef& lane, Samples at) const {
    auto points = lane_points(lane);
    if (!points || points->empty()) {
        // A controller lane has no stored parameter behind it, so without points there is no value
        // to give.
        if (lane.kind == BindingRef::ClipLane) return std::nullopt;
        return lane.param.scalar(SessionParamsView(*this));
    }
    return automation::Curve(std::move(*points)).value_at(at);
}

std::string Session::curve_value_at(const BindingRef& lane, Level value) const {
    if (lane.kind == BindingRef::ClipLane) return controller_text(value);
    return lane.param.print(SessionParamsView(*this), value);
}

std::optional<std::string> Session::curve_value_label(const BindingRef& lane, Samples at) const {
    switch (lane.kind) {
        case BindingRef::Param: {
            // Track parameters go through param_value, so this text follows the automation mode
            // and depth. The clip branches below read the drawn points directly.
            const auto v = param_value(lane.param, at);
            if (!v) return std::nullopt;
            return lane.param.print(SessionParamsView(*this), *v);
        }
        case BindingRef::ClipLane: {
            auto points = lane_points(lane);
            if (!points || points->empty()) return std::nullopt;
            const auto v = automation::Curve(std::move(*points)).value_at(at);
            if (!v) return std::nullopt;
            return controller_text(*v);
        }
        case BindingRef::ClipParam: {
            const auto v = lane_value_at(lane, at);
            if (!v) return std::nullopt;
            return lane.param.print(SessionParamsView(*this), *v);
        }
    }
    return std::nullopt;
}

automation::CurveAxis Session::curve_axis(const BindingRef& lane) const {
    automation::CurveAxis axis;
    if (lane.kind == BindingRef::ClipLane) {
        axis.top = "127";
        axis.bottom = "0";
        axis.steps = 0;
        const bool bend = lane.target.kind == ControlTarget::Bend;
        // Pitch bend rests at its centre, 32768, which prints as 64 on this scale; other
        // controllers rest at the bottom.
        axis.rest = bend ? 32768.0f / 65535.0f : 0.0f;
        axis.bipolar = bend;
        return axis;
    }
    const SessionParamsView view(*this);
    axis.top = lane.param.print(view, Level{65535});
    axis.bottom = lane.param.print(view, Level{0});
    const auto scalar = lane.param.scalar(view);
    axis.rest = scalar ? static_cast<float>(scalar->value) / 65535.0f : 0.0f;
    axis.steps = lane.param.steps(view);
    axis.bipolar = lane.param.kind == ParamRef::Kind::TrackPan;
    return axis;
}

// Gives the lowest and highest point values, such as "0 to 127" for a controller lane reaching
// both ends, or a single text when they are equal.
std::optional<CurveSummary> Session::curve_summary(const BindingRef& lane) const {
    const auto points = lane_points(lane);
    if (!points) return std::nullopt;
    CurveSummary out;
    out.points = points->size();
    out.has_points = !points->empty();
    if (points->empty()) {
        // A lane without points shows its resting value. The clamp keeps the scaled result within
        // 16 bits before rounding.
        const float rest = std::clamp(curve_axis(lane).rest, 0.0f, 1.0f);
        out.text = curve_value_at(lane, Level{num::round_to<std::uint16_t>(rest * 65535.0f)});
        return out;
    }
    const auto [lo, hi] =
        std::minmax_element(points->begin(), points->end(),
                            [](const Breakpoint& a, const Breakpoint& b) { return a.value < b.value; });
    if (lo->value == hi->value) {
        out.text = curve_value_at(lane, lo->value);
    } else {
        out.text = fmt::format("{} to {}", curve_value_at(lane, lo->value), curve_value_at(lane, hi->value));
    }
    return out;
}

std::optional<ShownCurve> Session::shown_curve(const BindingRef& lane, CurveWindow window, Samples at,
                                               float width) const {
    // Worked out first because a lane without a label has no answer at all. That includes a
    // controller lane without points.
    auto label = curve_value_label(lane, at);
    if (!label) return std::nullopt;
    ShownCurve out;
    out.label = std::move(*label);
    const std::uint64_t start = window.start.value;
    // A span reaching past the 64-bit end stops there; a wrapped end would lie before the start
    // and break the searches below.
    const std::uint64_t end = num::saturating_add(window.start.value, window.span.value);

    // The slice [first, last] of n points whose positions `position(i)` ascend.
    const auto take = [&](std::size_t n, const auto& position, const auto& convert) {
        out.has_curve = n != 0;
        if (n == 0) return;
        std::size_t lo = 0, hi = n;  // number of points with position < start
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (position(mid) < start)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The second search can begin here, since points before the window's start are also before
        // its end.
        const std::size_t before = lo;
        lo = before, hi = n;  // number of points with position <= end
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (position(mid) <= end)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Takes one neighbour on each side, so a line crossing the window's edge can still be
        // drawn. With points at 0, 100, 200 and 300 and a window from 120 to 180, nothing lies
        // inside, yet 100 and 200 are returned.
        const std::size_t first = before == 0 ? 0 : before - 1;
        const std::size_t last = std::min(lo, n - 1);
        std::vector<Breakpoint> slice;
        slice.reserve(last - first + 1);
        for (std::size_t i = first; i <= last; ++i) slice.push_back(convert(i));
        // At width 300 the limit is 100, so 101 points count as dense. A width of zero or less
        // never does.
        out.dense = width > 0.0f && width / 3.0f < static_cast<float>(slice.size());
        out.points = std::make_shared<const std::vector<Breakpoint>>(std::move(slice));
    };

    switch (lane.kind) {
        case BindingRef::Param: {
            const auto* b = binding(lane.param);
            // An unbound parameter still answers, with its label and no points.
            if (!b) return out;
            const auto& points = b->source.curve.points();
            take(
                points.size(), [&](std::size_t i) { return points[i].at.value; },
                [&](std::size_t i) { return points[i]; });
            return out;
        }
        case BindingRef::ClipLane: {
            const auto found = controller_lane(*this, lane);
            if (!found) return std::nullopt;
            const ClockBasis basis = session::basis_of(*this);
            const auto& points = found->lane->points();
            take(
                points.size(),
                [&](std::size_t i) { return clip_ticks_to_samples(points[i].at.value, found->ppq, basis); },
                [&](std::size_t i) { return controller_point(points[i], found->ppq, basis); });
            return out;
        }
        case BindingRef::ClipParam: {
            const auto found = clip_curve(*this, lane);
            if (!found) return out;
            const auto& points = found->binding->source.curve.points();
            // The conversion keeps points in ascending order, even where positions are held at a
            // limit, so the binary searches can run on converted positions. Only positions probed
            // by the searches or returned in the slice are converted.
            const auto position = [&](std::size_t i) {
                return session::source_to_timeline(*found->clip, found->offset, points[i].at.value);
            };
            take(points.size(), position, [&](std::size_t i) {
                Breakpoint p = points[i];
                p.at = Samples{position(i)};
                return p;
            });
            return out;
        }
    }
    return out;
}

// Gives no mark when nothing is automated: a controller lane, a missing binding, or mode Off.
std::optional<AutomationMark> Session::automation_mark(const BindingRef& lane,
                                                       const std::optional<ParamRef>& touched) const {
    if (lane.kind == BindingRef::ClipLane) return std::nullopt;
    const Track* t = track(lane.param.track);
    if (!t) return std::nullopt;
    const automation::Binding* b = lane.kind == BindingRef::Param
                                       ? binding(lane.param)
                                       : clip_binding(lane.param.track, lane.clip, lane.param);
    if (!b || t->automation == AutomationMode::Off) return std::nullopt;
    // The comparison is by parameter, so a clip's lane for the held parameter is marked as well as
    // the track's.
    if (!touched || *touched != lane.param) return AutomationMark::Follows;
    return t->automation == AutomationMode::Latch || t->automation == AutomationMode::Write
               ? AutomationMark::Latched
               : AutomationMark::Touched;
}

// Nothing is written while stopped. During playback Touch writes only while the control is held,
// whereas Latch and Write do so whether or not it is.
bool Session::writes_envelope(const ParamRef& param, bool playing, bool held) const {
    const Track* t = track(param.track);
    if (!t || !playing) return false;
    // An unbound parameter also qualifies if it can be bound, because commit_pass creates the
    // missing binding.
    if (!binding(param) && !param.bindable(SessionParamsView(*this))) return false;
    switch (t->automation) {
        case AutomationMode::Off:
        case AutomationMode::Read: return false;
        case AutomationMode::Touch: return held;
        case AutomationMode::Latch:
        case AutomationMode::Write: return true;
    }
    return false;
}

// Works on a copy and stores nothing, so it can be called repeatedly during a drag. The result is
// on the time base set_curve_ref expects.
std::optional<std::vector<Breakpoint>> Session::dragged_points_ref(const BindingRef& lane,
                                                                   std::span<const automation::PointId> ids,
                                                                   std::int64_t dt, float dv) const {
    // A controller lane is not asked for parameter steps; it passes 0, as curve_axis reports for
    // it.
    const std::uint32_t steps =
        lane.kind == BindingRef::ClipLane ? 0 : lane.param.steps(SessionParamsView(*this));
    auto points = lane_points(lane);
    if (!points) return std::nullopt;
    const auto moved = automation::Curve(std::move(*points)).moved(ids, dt, dv, steps);
    if (!moved) return std::nullopt;
    return moved->points();
}

}  // namespace velmora
