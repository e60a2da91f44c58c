/*
 * Builds, evaluates and edits automation curves stored as breakpoints in time order. Every edit
 * works on a copy and leaves the curve it was called on unchanged. The public constructor accepts
 * any list and repairs its order, times and ids, whereas raw stores its argument unchecked, so an
 * edit may use it only when it has kept those rules itself.
 */
#include "model/automation/curve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/numbers.hpp"

namespace velmora::automation {
namespace {

// The id list as a set (duplicates and order do not matter).
std::unordered_set<PointId> id_set(std::span<const PointId> ids) { return {ids.begin(), ids.end()}; }

// Hands out ids for points that need one: one more than the largest id in use.
// When that would pass the largest 32-bit id, the smallest unused ids are taken
// instead, so a renumbered point never gets 0 or a taken id.
class FreshIds {
public:
    explicit FreshIds(const std::vector<Breakpoint>& points) {
        PointId largest = 0;
        for (const auto& p : points) {
            largest = std::max(largest, p.id);
            used_.insert(p.id);
        }
        next_ = largest;
    }
    PointId take() {
        if (next_ < std::numeric_limits<PointId>::max()) {
            ++next_;
            used_.insert(next_);
            return next_;
        }
        while (used_.contains(low_)) ++low_;
        used_.insert(low_);
        return low_;
    }

private:
    // Holds the points' own ids and the ones handed out, so the search from low_ cannot repeat
    // either.
    std::unordered_set<PointId> used_;
    PointId next_ = 0;
    PointId low_ = 1;
};

Samples offset_time(Samples at, std::int64_t offset) {
    if (offset >= 0) return Samples{num::saturating_add(at.value, static_cast<std::uint64_t>(offset))};
    // Negating the smallest signed value would overflow, so its size, 2^63, is written out as an
    // unsigned number.
    const std::uint64_t back = offset == std::numeric_limits<std::int64_t>::min()
                                   ? std::uint64_t{1} << 63
                                   : static_cast<std::uint64_t>(-offset);
    return Samples{num::saturating_sub(at.value, back)};
}

// Position of `at` between `from` and `to`, the differences taken to single
// precision before dividing; 0 when the two times are equal; capped at 1.
float position(Samples at, Samples from, Samples to) {
    if (to.value == from.value) return 0.0f;
    // The subtractions are unsigned, so from must not be later than at or to. With from 100, at
    // 150 and to 300 the result is 50 / 200 = 0.25.
    const float t = static_cast<float>(at.value - from.value) / static_cast<float>(to.value - from.value);
    return std::min(t, 1.0f);
}

}  // namespace

CurveRegion CurveRegion::make(Samples a, Samples b, float value_a, float value_b) {
    // If both values are not a number they stay so, and within then selects nothing, because
    // comparisons with them are false.
    if (std::isnan(value_a)) value_a = value_b;
    if (std::isnan(value_b)) value_b = value_a;
    CurveRegion r;
    r.start = std::min(a, b);
    r.end = std::max(a, b);
    r.low = std::min(value_a, value_b);
    r.high = std::max(value_a, value_b);
    return r;
}

Curve::Curve(std::vector<Breakpoint> points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const Breakpoint& x, const Breakpoint& y) { return x.at < y.at; });
    std::vector<Breakpoint> kept;
    kept.reserve(points.size());
    for (auto& p : points)
        if (kept.empty() || kept.back().at != p.at) kept.push_back(p);
    // Only the kept points count as users of an id. Ids 5, 0, 5, 2 in time order become 5, 6, 7,
    // 2: the first holder keeps its id and a later one is renumbered.
    FreshIds fresh(kept);
    std::unordered_set<PointId> seen;
    for (auto& p : kept) {
        if (p.id == 0 || seen.contains(p.id)) p.id = fresh.take();
        seen.insert(p.id);
    }
    points_ = std::move(kept);
}

const Breakpoint* Curve::point(PointId id) const {
    for (const auto& p : points_)
        if (p.id == id) return &p;
    return nullptr;
}

std::optional<Level> Curve::value_at(Samples time) const {
    if (points_.empty()) return std::nullopt;
    // Finds the first point strictly after the time, so n counts the points at or before it. With
    // points at 100 and 200, time 100 gives n = 1 and position 0, and time 200 gives n = 2 and the
    // last value.
    const auto it = std::upper_bound(points_.begin(), points_.end(), time,
                                     [](Samples t, const Breakpoint& p) { return t < p.at; });
    const auto n = static_cast<std::size_t>(it - points_.begin());
    if (n == 0) return points_.front().value;
    if (n == points_.size()) return points_.back().value;
    const Breakpoint& a = points_[n - 1];
    const Breakpoint& b = points_[n];
    return eval(a.shape, a.value, b.value, position(time, a.at, b.at));
}

std::optional<Curve> Curve::with_point(Samples time, Level value) const {
    Shape shape = Shape::Linear;
    PointId largest = 0;
    for (const auto& p : points_) {
        // Refused here because the constructor keeps the first of two points at one time and would
        // silently drop the new one.
        if (p.at == time) return std::nullopt;
        // Points run in time order, so the last assignment comes from the nearest earlier point: a
        // split segment keeps its shape on both sides. Before the first point it stays Linear.
        if (p.at < time) shape = p.shape;
        largest = std::max(largest, p.id);
    }
    std::vector<Breakpoint> next = points_;
    // The largest id plus one; at the top of the id range Curve's constructor
    // gives the new point a free id instead.
    const PointId id = largest < std::numeric_limits<PointId>::max() ? largest + 1 : 0;
    next.push_back(Breakpoint{id, time, value, shape});
    return Curve(std::move(next));
}

std::optional<Curve> Curve::with_shape(PointId id, Shape shape) const {
    std::vector<Breakpoint> next = points_;
    for (auto& p : next) {
        if (p.id != id) continue;
        if (p.shape == shape) return std::nullopt;
        p.shape = shape;
        return raw(std::move(next));
    }
    return std::nullopt;
}

std::optional<Curve> Curve::moved(std::span<const PointId> ids, std::int64_t time_offset, float value_offset,
                                  std::uint32_t steps) const {
    if (ids.empty()) return std::nullopt;
    const auto wanted = id_set(ids);
    std::vector<Breakpoint> next = points_;
    for (auto& p : next) {
        if (!wanted.contains(p.id)) continue;
        p.at = offset_time(p.at, time_offset);
        float v = std::clamp(normalized(p.value) + value_offset, 0.0f, 1.0f);
        // Snaps to steps + 1 positions: with 4 steps, 0.6 becomes 2.4, rounds to 2 and gives 0.5.
        // Zero steps leaves the value continuous.
        if (steps >= 1) {
            const float s = static_cast<float>(steps);
            v = num::round_half_away(v * s) / s;
        }
        p.value = Level::from_normalized(v);
    }
    // A moved point may pass points that stay, so the order is restored before equal times, now
    // adjacent, are looked for. A collision refuses the whole move instead of losing a point.
    std::stable_sort(next.begin(), next.end(),
                     [](const Breakpoint& x, const Breakpoint& y) { return x.at < y.at; });
    for (std::size_t i = 1; i < next.size(); ++i)
        if (next[i - 1].at == next[i].at) return std::nullopt;
    return raw(std::move(next));
}

std::optional<Curve> Curve::scaled(std::span<const PointId> ids, float pivot, float factor) const {
    if (ids.empty() || !std::isfinite(factor)) return std::nullopt;
    const auto wanted = id_set(ids);
    std::vector<Breakpoint> next = points_;
    bool changed = false;
    for (auto& p : next) {
        if (!wanted.contains(p.id)) continue;
        const Level v = Level::from_normalized(pivot + factor * (normalized(p.value) - pivot));
        // Compared after quantizing, so a change too small to reach another level counts as none.
        // With pivot 0.5 and factor 2, a value of 0.6 goes to about 0.7.
        changed = changed || v != p.value;
        p.value = v;
    }
    if (!changed) return std::nullopt;
    return raw(std::move(next));
}

std::vector<PointId> Curve::within(const CurveRegion& region) const {
    std::vector<PointId> out;
    for (const auto& p : points_) {
        const float v = normalized(p.value);
        if (region.start <= p.at && p.at <= region.end && region.low <= v && v <= region.high)
            out.push_back(p.id);
    }
    return out;
}

std::optional<Curve> Curve::without(std::span<const PointId> ids) const {
    const auto gone = id_set(ids);
    std::vector<Breakpoint> next;
    for (const auto& p : points_)
        if (!gone.contains(p.id)) next.push_back(p);
    // Equal sizes mean that no id matched; removing every point is allowed and gives an empty
    // curve.
    if (next.size() == points_.size()) return std::nullopt;
    return raw(std::move(next));
}

// Splits a span at its worst interior point, again and again, until what is left lies within the
// tolerance. It only sets marks for interior points, so the caller marks the two ends, and keep
// must be as long as points.
void thin_between(std::span<const Breakpoint> points, std::size_t first, std::size_t last,
                  std::vector<bool>& keep, Level tolerance) {
    const float limit = tolerance.normalized();
    // Each span is independent of the others, so the order in which spans are
    // taken from the stack does not change which points are kept.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{first, last}};
    while (!stack.empty()) {
        const auto [f, l] = stack.back();
        stack.pop_back();
        if (l <= f + 1) continue;
        const Breakpoint& a = points[f];
        const Breakpoint& b = points[l];
        std::size_t worst = f + 1;
        float worst_deviation = -1.0f;
        for (std::size_t i = f + 1; i < l; ++i) {
            const float t = position(points[i].at, a.at, b.at);
            // The shape comes from the span's first point, since that is the shape the segment has
            // once the points between are dropped.
            const float expected = a.shape.kind == Shape::Hold
                                       ? normalized(a.value)
                                       : normalized(eval(a.shape, a.value, b.value, t));
            const float deviation = std::fabs(normalized(points[i].value) - expected);
            if (deviation > worst_deviation) {
                worst_deviation = deviation;
                worst = i;
            }
        }
        // A deviation equal to the tolerance is not kept. On a straight line from 0 to 1, a point
        // of 0.6 halfway along deviates by 0.1 and stays only if the tolerance is smaller.
        if (!(worst_deviation > limit)) continue;
        keep[worst] = true;
        stack.emplace_back(worst, l);
        stack.emplace_back(f, worst);
    }
}

Curve Curve::thinned(Level tolerance) const {
    // This also keeps an empty curve away from front, back and size() - 1, which would wrap.
    if (points_.size() <= 2) return *this;
    std::vector<bool> keep(points_.size(), false);
    keep.front() = true;
    keep.back() = true;
    thin_between(points_, 0, points_.size() - 1, keep, tolerance);
    std::vector<Breakpoint> next;
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (keep[i]) next.push_back(points_[i]);
    return raw(std::move(next));
}

}  // namespace velmora::automation
