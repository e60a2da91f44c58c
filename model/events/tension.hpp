// The curvature of a bend segment of a curve.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

struct Tension {
    static constexpr std::int8_t lowest = -100;
    static constexpr std::int8_t highest = 100;

    std::int8_t value = 0;

    constexpr Tension() = default;

    // The tension held to -100..100; never fails.
    static constexpr Tension try_from(std::int8_t v) {
        Tension t;
        t.value = v < lowest ? lowest : highest < v ? highest : v;
        return t;
    }

    friend constexpr auto operator<=>(Tension, Tension) = default;

    // Log form: Tension(50).
    std::string debug() const { return "Tension(" + std::to_string(value) + ")"; }
};

}  // namespace velmora
