// Clock readings: a timeline position as bars, timecode, minutes and seconds or
// samples, typed text read back, the ruler ladder and the timecode helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"

namespace velmora {

// The session values a reading needs.
struct ClockBasis {
    ::velmora::Samples tc_start{};  // the timecode shown at the session's zero
    double frame_rate = 30.0;       // timecode frames per second
    Tempo tempo{};
    std::uint32_t sample_rate = 48000;
    Meter meter{};

    friend bool operator==(const ClockBasis&, const ClockBasis&) = default;
};

// The ruler ladder of one mode.
struct ClockRungs {
    std::array<double, 11> steps{};            // label spacings in seconds, coarsest first
    std::array<std::uint8_t, 11> divisions{};  // minor ticks per labelled step, step by step
    float min_spacing = 0.0f;                  // least pixel distance between two labels

    friend bool operator==(const ClockRungs&, const ClockRungs&) = default;
};

// The four reading modes, in stepping order.
struct Clock {
    enum class Kind : std::uint8_t { Bars, Timecode, Time, Samples };
    using enum Kind;

    Kind kind = Kind::Bars;

    constexpr Clock() = default;
    constexpr Clock(Kind k) : kind(k) {}  // NOLINT: a mode is its kind
    friend constexpr bool operator==(Clock, Clock) = default;

    // Text of a position; `step` is the spacing between neighbouring labels in
    // samples (0 for full precision): coarse steps drop the finest fields.
    std::string format_at(::velmora::Samples position, const ClockBasis& basis,
                          ::velmora::Samples step) const;
    std::string format(::velmora::Samples position, const ClockBasis& basis) const;

    // A position from typed text; absent when the text does not read in this mode.
    std::optional<::velmora::Samples> parse(std::string_view text, const ClockBasis& basis) const;

    // In timecode mode the canonical timecode text; absent in every other mode.
    std::optional<std::string> normalize(std::string_view text, const ClockBasis& basis) const;

    // What a field shows while the user types.
    std::string align_partial(std::string_view text) const;

    // A caption for the reading ("120 BPM 4/4", "25 FPS NDF", "48 kHz").
    std::string units(const ClockBasis& basis) const;

    // The ladder of label spacings. In bars: 256 bars down to one bar, halving, each cut into
    // as many minor steps as a bar has beats; then the longest run of whole beats that cuts the
    // bar evenly (two beats in 4/4, three in 6/8, a single beat where the count is prime, as in
    // 3/4 or 7/8) cut into half beats; then one beat cut into quarters. A finer step than a bar
    // is always whole beats, so every label stands on a beat of the meter and names it.
    ClockRungs rungs(const ClockBasis& basis) const;
};

namespace clock {

// Canonical timecode text, four two-digit fields joined by ":", or absent.
std::optional<std::string> normalize_timecode(std::string_view text, double frame_rate);

// A position from timecode text; times before the start give 0.
std::optional<Samples> parse_timecode(std::string_view text, std::uint32_t sample_rate, double start_seconds,
                                      double frame_rate);

// The 1-based bar a position lies in, as the Bars reading shows it.
std::uint64_t bar_number(Samples position, const ClockBasis& basis);

// "HH:MM:SS:FF" of seconds + offset (held at 0).
std::string format_timecode(double seconds, double offset, double frame_rate);

}  // namespace clock

}  // namespace velmora
