// Automation curves: breakpoints with segment shapes, their evaluation, editing, selection and thinning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/events/scalars.hpp"
#include "model/events/shape.hpp"
#include "model/time/samples.hpp"

namespace velmora::automation {

// Id of a breakpoint, unique within its curve; 0 marks a point that still needs one.
using PointId = std::uint32_t;

// The normalized value of a level: level / 65535 in single precision.
inline float normalized(Level level) { return level.normalized(); }

// Evaluates one segment: `Hold` gives the start level unchanged; otherwise the
// position is clamped to 0..1, bent by 2^(tension / 50) for `Bend`, and the
// interpolated normalized value is quantized with Level::from_normalized.
inline Level eval(Shape shape, Level start, Level end, float t) { return Shape::eval(shape, start, end, t); }

struct Breakpoint {
    PointId id = 0;
    Samples at;
    Level value;
    Shape shape;  // of the segment that leaves this point

    friend bool operator==(const Breakpoint&, const Breakpoint&) = default;
};

// A rectangle in time and value for marquee selection.
struct CurveRegion {
    Samples start;
    Samples end;
    float low = 0.0f;
    float high = 0.0f;

    // Orders both pairs; when one value is not a number the other is used for both.
    static CurveRegion make(Samples a, Samples b, float value_a, float value_b);
};

// How a lane's value axis is labelled.
struct CurveAxis {
    std::string top = "\u2014";
    std::string bottom = "\u2014";
    float rest = 0.0f;
    std::uint32_t steps = 0;
    bool bipolar = false;

    friend bool operator==(const CurveAxis&, const CurveAxis&) = default;
};

// An automation curve: breakpoints in ascending time, no two at one time, ids
// non-zero and unique. Every edit returns a new curve, or nothing when refused
// or when nothing would change.
class Curve {
public:
    Curve() = default;
    // Builds a well-formed curve from any list of points: stable sort by time,
    // first of each run at one time kept, zero or repeated ids renumbered.
    explicit Curve(std::vector<Breakpoint> points);

    const std::vector<Breakpoint>& points() const { return points_; }
    bool empty() const { return points_.empty(); }

    const Breakpoint* point(PointId id) const;
    std::optional<Level> value_at(Samples time) const;

    std::optional<Curve> with_point(Samples time, Level value) const;
    std::optional<Curve> with_shape(PointId id, Shape shape) const;
    std::optional<Curve> moved(std::span<const PointId> ids, std::int64_t time_offset, float value_offset,
                               std::uint32_t steps) const;
    std::optional<Curve> scaled(std::span<const PointId> ids, float pivot, float factor) const;
    std::vector<PointId> within(const CurveRegion& region) const;
    std::optional<Curve> without(std::span<const PointId> ids) const;
    Curve thinned(Level tolerance) const;

    friend bool operator==(const Curve&, const Curve&) = default;

private:
    static Curve raw(std::vector<Breakpoint> points) {
        Curve c;
        c.points_ = std::move(points);
        return c;
    }
    std::vector<Breakpoint> points_;
};

// Marks, between points[first] and points[last], the points thinning keeps.
// Works with an explicit stack, so long curves cannot exhaust the call stack.
void thin_between(std::span<const Breakpoint> points, std::size_t first, std::size_t last,
                  std::vector<bool>& keep, Level tolerance);

}  // namespace velmora::automation
