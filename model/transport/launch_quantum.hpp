// The launch grid of the clip launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/time/meter.hpp"

namespace velmora::transport {

enum class LaunchQuantum : std::uint8_t { None, Beat, Bar, FourBars };

// "none", "1 beat", "1 bar", "4 bars".
std::string_view label(LaunchQuantum quantum);
// None → Beat → Bar → FourBars → None.
LaunchQuantum next(LaunchQuantum quantum);
// The next grid line strictly after `position`; none for `None`, and none when a
// beat has no finite positive length (tempo or meter unit 0, or not finite) or
// rounds to 0 samples. A line beyond 64 bits is the largest 64-bit value.
std::optional<std::uint64_t> next_line(LaunchQuantum quantum, std::uint64_t position, double tempo,
                                       std::uint32_t sample_rate, Meter meter);

}  // namespace velmora::transport
