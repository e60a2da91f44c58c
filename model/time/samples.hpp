// Sample counts on the timeline and tick counts inside event sequences.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace velmora {

// A count of sample frames at the project rate: every timeline position and length.
struct Samples {
    std::uint64_t value = 0;

    constexpr Samples() = default;
    constexpr explicit Samples(std::uint64_t v) : value(v) {}
    friend constexpr auto operator<=>(Samples, Samples) = default;

    // Log form: Samples(48000).
    std::string debug() const;
};

// A count of pulses on an event sequence's own axis; the pulses per quarter note
// belong to the sequence.
struct Ticks {
    std::uint64_t value = 0;

    constexpr Ticks() = default;
    constexpr explicit Ticks(std::uint64_t v) : value(v) {}
    friend constexpr auto operator<=>(Ticks, Ticks) = default;

    // Log form: Ticks(960).
    std::string debug() const;
};

}  // namespace velmora
