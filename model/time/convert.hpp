// Conversions between samples, seconds, quarter notes, beats, bars and ticks.
// All arithmetic is in 64-bit floats; a result that becomes a sample count is
// rounded half away from zero, held at 0 below (NaN included) and saturated at
// the largest 64-bit value.
#pragma once

#include <cstdint>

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

}  // namespace velmora
