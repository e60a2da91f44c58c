/*
 * Turns breakpoints into a polyline in lane fractions, ready to be scaled to any box. The run
 * opens at the left edge with the value interpolated there, then adds the visible part of each
 * segment, and ends at the right edge. Segment shapes are evaluated at their true position even
 * when the view cuts them, so scrolling does not bend the curve.
 */
#include "app/ui/curve/curve_run.hpp"

#include <algorithm>
#include <cmath>

#include "model/events/shape.hpp"

namespace velmora::ui {

float curve_x(Samples at, const editor::Viewport& viewport) {
    if (viewport.span == 0) return 0.0f;
    // Converting before subtracting lets times before the view give negative fractions: with start
    // 1000 and span 4000, 3000 gives 0.5 and 0 gives -0.25.
    const double offset = static_cast<double>(at.value) - static_cast<double>(viewport.start.value);
    return static_cast<float>(offset / static_cast<double>(viewport.span));
}

float curve_y(Level value) { return 1.0f - value.normalized(); }

namespace {

// The value where the view starts: the first point's before it, the segment's across it,
// the last point's after all of them.
Level value_at_start(const std::vector<automation::Breakpoint>& points, Samples start) {
    // `front` and `back` need at least one point; `curve_run` returns early on an empty list
    // before calling this.
    if (start <= points.front().at) return points.front().value;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& p = points[i];
        const auto& next = points[i + 1];
        // The end is excluded, so where two points share a time the later one decides the value
        // from there on.
        if (p.at <= start && start < next.at) {
            const double length = std::max<double>(static_cast<double>(next.at.value - p.at.value), 1.0);
            const auto position = static_cast<float>(static_cast<double>(start.value - p.at.value) / length);
            return Shape::eval(p.shape, p.value, next.value, position);
        }
    }
    return points.back().value;
}

}  // namespace

std::vector<gui::Point> curve_run(const std::vector<automation::Breakpoint>& points,
                                  const automation::CurveAxis& axis, const editor::Viewport& viewport,
                                  bool has_points) {
    if (points.empty()) return {};
    if (!has_points) {
        const float y = 1.0f - std::clamp(axis.rest, 0.0f, 1.0f);
        return {{0.0f, y}, {1.0f, y}};
    }
    std::vector<gui::Point> run;
    run.push_back({0.0f, curve_y(value_at_start(points, viewport.start))});
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        const float m = curve_x(p.at, viewport);
        if (i + 1 == points.size()) {
            if (m >= 0.0f && m <= 1.0f) run.push_back({m, curve_y(p.value)});
            break;
        }
        const auto& next = points[i + 1];
        const float o = curve_x(next.at, viewport);
        // A segment wholly right or left of the view adds nothing.
        if (m > 1.0f || o < 0.0f) continue;
        const float u = std::max(m, 0.0f);
        const float e = std::min(o, 1.0f);
        // Two points at one time would divide by zero below; position 0 is used instead.
        const bool point_like = std::fabs(o - m) <= 1.1920929e-7f;
        const auto at = [&](float x) {
            const float position = point_like ? 0.0f : std::clamp((x - m) / (o - m), 0.0f, 1.0f);
            return curve_y(Shape::eval(p.shape, p.value, next.value, position));
        };
        run.push_back({u, at(u)});
        switch (p.shape.kind) {
            case Shape::Hold: run.push_back({e, curve_y(p.value)}); break;
            case Shape::Linear: run.push_back({e, at(e)}); break;
            case Shape::Bend:
                // Seven inner points plus the end make the eight lines.
                for (int k = 1; k <= 7; ++k) {
                    const float x = u + (e - u) * static_cast<float>(k) / 8.0f;
                    run.push_back({x, at(x)});
                }
                run.push_back({e, at(e)});
                break;
        }
    }
    // If the last point lies at 0.6, this holds its value from there to 1.
    if (run.back().x < 1.0f) run.push_back({1.0f, run.back().y});
    return run;
}

}  // namespace velmora::ui
