/*
 * Implements the text forms and range checks of the time value types, and the float conversions
 * between musical time, seconds and samples. Float results that become sample counts go through a
 * single rounding function, so they share one rule for halves, negatives and overflow.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/time/convert.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"

namespace velmora {

std::string Samples::debug() const { return fmt::format("Samples({})", value); }
std::string Ticks::debug() const { return fmt::format("Ticks({})", value); }

Tempo Tempo::from(double bpm) {
    Tempo t;
    // Tested first because NaN fails both range comparisons and would be stored as it is. Infinity
    // also gives 120, not the nearer limit.
    if (!std::isfinite(bpm)) {
        t.value = 120.0;
    } else if (bpm < lowest) {
        t.value = lowest;
    } else if (bpm > highest) {
        t.value = highest;
    } else {
        t.value = bpm;
    }
    return t;
}

std::string Tempo::label() const {
    // The fixed four decimals guarantee a point, which stops the zero stripping before the whole
    // part: "120.0000" becomes "120." and then "120".
    std::string s = fmt::format("{:.4f}", value);
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string Tempo::debug() const { return fmt::format("Tempo({})", text::debug(value)); }

namespace {

std::optional<std::uint8_t> meter_part(std::string_view part) {
    return num::parse_int<std::uint8_t>(text::trim(part));
}

}  // namespace

// Spaces are trimmed around the whole text and around each part, which is what admits "3 / 4".
std::optional<Meter> Meter::parse(std::string_view input) {
    std::string_view t = text::trim(input);
    auto slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto beats = meter_part(t.substr(0, slash));
    auto unit = meter_part(t.substr(slash + 1));
    if (!beats || !unit) return std::nullopt;
    if (*beats < 1 || *beats > 32) return std::nullopt;
    // Beat and bar lengths divide by the unit, so zero must not get through.
    switch (*unit) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32: break;
        default: return std::nullopt;
    }
    return Meter{*beats, *unit};
}

// fmt prints std::uint8_t as a number, not as a character.
std::string Meter::text() const { return fmt::format("{}/{}", beats, unit); }

std::string Meter::debug() const { return fmt::format("Meter {{ beats: {}, unit: {} }}", beats, unit); }

Samples samples_from_f64(double samples) { return Samples{num::round_to_u64(samples)}; }

double quarter_seconds(Tempo tempo) { return 60.0 / tempo.value; }

// 4 / unit is the beat's length in quarter notes: at 120 BPM in 6/8, 0.5 * 0.5 = 0.25 seconds.
double beat_seconds(Tempo tempo, Meter meter) {
    return (60.0 / tempo.value) * (4.0 / static_cast<double>(meter.unit));
}

// In 6/8 a bar is 6 * 4 / 8 = 3 quarter notes, 1.5 seconds at 120 BPM.
double bar_seconds(Tempo tempo, Meter meter) {
    return (60.0 / tempo.value) * (static_cast<double>(meter.beats) * 4.0 / static_cast<double>(meter.unit));
}

double samples_to_seconds(Samples samples, std::uint32_t rate) {
    return static_cast<double>(samples.value) / static_cast<double>(rate);
}

Samples seconds_to_samples(double seconds, std::uint32_t rate) {
    return samples_from_f64(seconds * static_cast<double>(rate));
}

Samples ticks_to_samples(Ticks ticks, std::uint32_t ppq, double tempo, std::uint32_t rate) {
    // Keep the order of operations in step with TickSamples, or the two can round differently. 480
    // ticks at 960 per quarter, 120 BPM and 48000 Hz give 0.5 * 0.5 * 48000 = 12000.
    double v = (60.0 / tempo) * (static_cast<double>(ticks.value) / static_cast<double>(ppq)) *
               static_cast<double>(rate);
    return samples_from_f64(v);
}

}  // namespace velmora
