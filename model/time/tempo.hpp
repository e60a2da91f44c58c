// The project tempo, in quarter notes per minute.
#pragma once

#include <string>

namespace velmora {

struct Tempo {
    static constexpr double lowest = 20.0;
    static constexpr double highest = 999.0;

    double value = 120.0;

    constexpr Tempo() = default;

    // A tempo from any number: non-finite gives 120, the rest is held to 20..999.
    static Tempo from(double bpm);

    // The tempo with at most four decimals and no trailing zeros ("120", "133.5").
    std::string label() const;

    // Log form: Tempo(120.0).
    std::string debug() const;

    friend constexpr bool operator==(Tempo, Tempo) = default;
};

}  // namespace velmora
