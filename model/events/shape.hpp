// The shape of the curve segment that leaves a point: shared by automation
// curve points and by the points of event controller lanes.
#pragma once

#include <cstdint>
#include <string>

#include "model/events/tension.hpp"

namespace velmora {

struct Level;

struct Shape {
    enum class Kind : std::uint8_t { Hold, Linear, Bend };
    using enum Kind;

    Kind kind = Kind::Hold;
    Tension tension{};  // meaningful for `Bend` only; 0 otherwise

    constexpr Shape() = default;
    constexpr Shape(Kind k) : kind(k) {}  // NOLINT: a shape without data is its kind
    static constexpr Shape bend(Tension t) {
        Shape s(Kind::Bend);
        s.tension = t;
        return s;
    }

    // One segment's level at position t (0..1) from `start` to `end`: `Hold`
    // gives `start`; otherwise t is clamped, bent by 2^(tension / 50) for `Bend`,
    // and the interpolated normalized value quantized with Level::from_normalized.
    static Level eval(Shape shape, Level start, Level end, float t);

    // The tension counts only for `Bend`.
    friend constexpr bool operator==(Shape a, Shape b) {
        return a.kind == b.kind && (a.kind != Kind::Bend || a.tension == b.tension);
    }

    // Log form: Hold, Linear, Bend(Tension(50)).
    std::string debug() const;
};

}  // namespace velmora
