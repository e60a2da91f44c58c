// Engine time values: Timebase, Timestamp, TimeRange, Ratio and PlayRate.
//
// A Timestamp is a count of samples in a Timebase. Timestamps order and compare through their
// nanosecond key (computed via single-precision seconds, except in the exact nanosecond
// timebase), so two timestamps of different timebases that name the same instant are equal; the
// hash feeds that same key, so equal timestamps always hash alike.
//
// A Timebase with a zero field is not valid; no operation divides by such a field: the float
// paths give the infinities or NaN that IEEE division would, and a NaN key or sample count
// counts as 0.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel {

class KEHasher;

struct Timebase {
    std::int32_t ticks_per_sample = 0;
    std::uint32_t ticks_per_second = 0;

    constexpr bool is_valid() const noexcept { return ticks_per_sample != 0 && ticks_per_second != 0; }
    // ticks_per_second / ticks_per_sample in single precision.
    float sample_rate() const noexcept;

    // The finer of the two timebases.
    Timebase highest_resolution(const Timebase& other) const noexcept;

    // The reduced form: |ticks_per_sample| / g and ticks_per_second / g (g their gcd) and the sign
    // of ticks_per_sample (0xFF negative, 1 positive, 0 zero); both fields zero feed two 32-bit
    // zeros instead.
    void hash(KEHasher& hasher) const;

    // "48000.000 samples/s"
    std::string display() const;
    // "Timebase { ticks_per_sample: 1, ticks_per_second: 48000, (sample_rate): 48000.0 }"
    std::string debug() const;

    // Equal when they describe the same sample rate (equal reduced forms): {1, 48000} equals
    // {2, 96000}. For valid timebases this is cross-multiplication.
    friend bool operator==(const Timebase& a, const Timebase& b) noexcept;
};

// The exact nanosecond timebase {1, 1000000000}.
inline constexpr Timebase kNanosecondTimebase{1, 1'000'000'000u};
inline constexpr Timebase kMicrosecondTimebase{1, 1'000'000u};

struct Timestamp {
    double samples = 0.0;
    Timebase timebase{};

    // samples truncated toward zero, saturating; NaN gives 0.
    std::int64_t whole_samples() const noexcept;
    // (whole samples * ticks_per_sample, wrapping) / ticks_per_second, narrowed to single precision.
    float seconds() const noexcept;
    // The ordering key: whole samples in the exact nanosecond timebase, else
    // trunc(seconds * 1e9) in single precision (saturating; NaN gives 0).
    std::int64_t nanosecond_key() const noexcept;
    // Whole samples in the microsecond timebase, else trunc(seconds * 1e6) in single precision.
    std::int64_t microseconds() const noexcept;

    // The same instant in the target timebase; never rounds to nearest (floor).
    Timestamp convert_to_timebase(const Timebase& target) const noexcept;
    static Timestamp from_microseconds(std::int64_t microseconds) noexcept;

    // Feeds the nanosecond key (8 bytes), so equal timestamps hash alike.
    void hash(KEHasher& hasher) const;

    // "1.500s (48000.000 samples/s)"
    std::string display() const;
    // "Timestamp { samples: 48000, timebase: Timebase { ... }, (seconds): 1.0, (microseconds): 1000000 }"
    std::string debug() const;

    // Result in the left operand's timebase.
    friend Timestamp operator+(const Timestamp& left, const Timestamp& right) noexcept;
    // Drops the right operand's fraction before subtracting.
    friend Timestamp operator-(const Timestamp& left, const Timestamp& right) noexcept;

    // The instants' exact order, for range and boundary tests: whole sample counts cross-multiplied
    // in 128 bits, other values compared in long double. Equality and hashing keep the nanosecond
    // key, which steps by about 0.24 ms an hour in.
    static std::strong_ordering compare_exact(const Timestamp& a, const Timestamp& b) noexcept;

    friend bool operator==(const Timestamp& a, const Timestamp& b) noexcept {
        return a.nanosecond_key() == b.nanosecond_key();
    }
    friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) noexcept {
        return a.nanosecond_key() <=> b.nanosecond_key();
    }
};

// Half-open: contains start, excludes start + duration.
struct TimeRange {
    Timestamp start;
    Timestamp duration;

    // start + duration, in the start's timebase.
    Timestamp end() const noexcept { return start + duration; }
    bool contains(const Timestamp& t) const noexcept;
    // start <= t < start + duration by exact comparison (Timestamp::compare_exact).
    bool contains_exact(const Timestamp& t) const noexcept;

    friend bool operator==(const TimeRange&, const TimeRange&) noexcept = default;
};

// A fraction in lowest terms with a positive denominator.
class Ratio {
public:
    constexpr Ratio() noexcept = default;
    // Reduces n/d. In the checked mode a zero denominator, or a reduction that does not fit a
    // signed 64-bit integer, stops the program. Otherwise a zero denominator gives 0/1 and an
    // unrepresentable reduction saturates, so the denominator is always positive.
    Ratio(std::int64_t numerator, std::int64_t denominator);

    constexpr std::int64_t numerator() const noexcept { return numerator_; }
    constexpr std::int64_t denominator() const noexcept { return denominator_; }

    // "Ratio(1, 2)"
    std::string debug() const;

    friend bool operator==(const Ratio&, const Ratio&) noexcept = default;

private:
    std::int64_t numerator_ = 0;
    std::int64_t denominator_ = 1;
};

// A playback speed: 1/1 normal, 0/1 paused, negative plays backwards.
struct PlayRate {
    Ratio ratio{1, 1};

    static PlayRate unity() { return PlayRate{Ratio(1, 1)}; }
    static PlayRate paused() { return PlayRate{Ratio(0, 1)}; }
    bool is_unity() const noexcept;
    // max(1, floor(|numerator| / |denominator|)).
    std::uint64_t stride() const noexcept;
    // "1x", "0x", "-2x", "0.50x"
    std::string display() const;

    friend bool operator==(const PlayRate&, const PlayRate&) noexcept = default;
};

}  // namespace kestrel

template <>
struct std::hash<kestrel::Timestamp> {
    std::size_t operator()(const kestrel::Timestamp& t) const noexcept {
        return std::hash<std::int64_t>{}(t.nanosecond_key());
    }
};

template <>
struct std::hash<kestrel::Timebase> {
    std::size_t operator()(const kestrel::Timebase& t) const noexcept;
};
