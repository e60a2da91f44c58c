/*
 * Computes the level at a position inside one curve segment and gives shapes their log form.
 */
#include "model/events/shape.hpp"

#include <algorithm>
#include <cmath>

#include "model/events/scalars.hpp"

namespace velmora {

Level Shape::eval(Shape shape, Level start, Level end, float t) {
    if (shape.kind == Shape::Hold) return start;
    // Clamping comes before pow, because a negative base with a fractional exponent gives NaN.
    t = std::clamp(t, 0.0f, 1.0f);
    if (shape.kind == Shape::Bend) {
        // Tension 0 gives exponent 1, a straight line. Tension 50 gives 2, so t = 0.5 becomes
        // 0.25; tension -50 gives 0.5, so it becomes about 0.71.
        const float exponent = std::exp2(static_cast<float>(shape.tension.value) / 50.0f);
        t = std::pow(t, exponent);
    }
    const float a = start.normalized();
    const float b = end.normalized();
    const float v = a + (b - a) * t;
    return Level::from_normalized(v);
}

std::string Shape::debug() const {
    switch (kind) {
        case Kind::Hold: return "Hold";
        case Kind::Linear: return "Linear";
        case Kind::Bend: return "Bend(" + tension.debug() + ")";
    }
    return {};
}

}  // namespace velmora
