// Conversions between samples, seconds, quarter notes, beats, bars and ticks.
// All arithmetic is in 64-bit floats; a result that becomes a sample count is
// rounded half away from zero, held at 0 below (NaN included) and saturated at
// the largest 64-bit value.
#pragma once

#include <cstdint>

#include "base/numbers.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"

namespace velmora {

// A sample count from a float count of samples, by the rule above.
Samples samples_from_f64(double samples);

// Seconds of one quarter note.
double quarter_seconds(Tempo tempo);
// Seconds of one meter beat (one `unit` note).
double beat_seconds(Tempo tempo, Meter meter);
// Seconds of one bar.
double bar_seconds(Tempo tempo, Meter meter);

double samples_to_seconds(Samples samples, std::uint32_t rate);
Samples seconds_to_samples(double seconds, std::uint32_t rate);

// round((60 / tempo) * (ticks / ppq) * rate), in that order.
Samples ticks_to_samples(Ticks ticks, std::uint32_t ppq, double tempo, std::uint32_t rate);

// ticks_to_samples for many tick counts at one ppq, tempo and rate, inline for
// loops that convert every event: the same operations in the same order and
// the same rounding, so the results are identical.
class TickSamples {
public:
    TickSamples(std::uint32_t ppq, double tempo, std::uint32_t rate)
        : quarter_(60.0 / tempo), ppq_(static_cast<double>(ppq)), rate_(static_cast<double>(rate)) {}

    std::uint64_t operator()(std::uint64_t ticks) const {
        const double v = quarter_ * (static_cast<double>(ticks) / ppq_) * rate_;
        // Rounded half away from zero, 0 below a half (NaN included), saturated above.
        if (!(v >= 0.5)) return 0;
        if (v < 0x1p63) {
            // One signed truncation; the fraction left is exact.
            const auto whole = static_cast<std::uint64_t>(num::saturating_cast<std::int64_t>(v));
            return v - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
        }
        // At 2^63 and above every double is a whole number.
        return num::saturating_cast<std::uint64_t>(v);
    }

private:
    double quarter_;
    double ppq_;
    double rate_;
};

}  // namespace velmora
