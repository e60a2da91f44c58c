/*
 * Gives each launch quantum its label, its successor in the cycle and the sample position of its
 * next grid line. The functions keep no state, and next_line counts its grid from sample 0 with
 * one tempo and meter throughout.
 */
#include "model/transport/launch_quantum.hpp"

#include <cmath>
#include <cstdint>

#include "base/numbers.hpp"

namespace velmora::transport {

std::string_view label(LaunchQuantum quantum) {
    switch (quantum) {
        case LaunchQuantum::None: return "none";
        case LaunchQuantum::Beat: return "1 beat";
        case LaunchQuantum::Bar: return "1 bar";
        case LaunchQuantum::FourBars: return "4 bars";
    }
    return "none";
}

LaunchQuantum next(LaunchQuantum quantum) {
    switch (quantum) {
        case LaunchQuantum::None: return LaunchQuantum::Beat;
        case LaunchQuantum::Beat: return LaunchQuantum::Bar;
        case LaunchQuantum::Bar: return LaunchQuantum::FourBars;
        case LaunchQuantum::FourBars: return LaunchQuantum::None;
    }
    return LaunchQuantum::None;
}

std::optional<std::uint64_t> next_line(LaunchQuantum quantum, std::uint64_t position, double tempo,
                                       std::uint32_t sample_rate, Meter meter) {
    std::uint64_t beats = 0;
    switch (quantum) {
        case LaunchQuantum::None: return std::nullopt;
        case LaunchQuantum::Beat: beats = 1; break;
        case LaunchQuantum::Bar: beats = meter.beats; break;
        case LaunchQuantum::FourBars: beats = 4u * meter.beats; break;
    }
    const double per_beat =
        60.0 / tempo * 4.0 / static_cast<double>(meter.unit) * static_cast<double>(sample_rate);
    // A tempo or meter unit of 0 (or a tempo that is not a number) gives no grid
    // rather than an infinite beat.
    if (!std::isfinite(per_beat) || per_beat <= 0.0) return std::nullopt;
    // The beat is rounded before it is multiplied, so a bar is a whole number of equal beats. At
    // tempo 120, meter 4/4 and 48000 Hz, a beat is 24000 samples and a bar 96000.
    const std::uint64_t samples_per_beat = num::round_to_u64(per_beat);
    const std::uint64_t grid = num::saturating_mul(beats, samples_per_beat);
    if (grid == 0) return std::nullopt;
    const auto index = num::checked_add(position / grid, std::uint64_t{1});
    const auto line = index ? num::checked_mul(*index, grid) : std::nullopt;
    return line ? *line : UINT64_MAX;
}

}  // namespace velmora::transport
