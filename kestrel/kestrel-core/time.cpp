/*
 * Does the arithmetic of media time: it reduces timebases, converts sample counts between them,
 * orders timestamps, tests ranges and normalises the ratios behind play rates. Two precisions run
 * side by side. Timestamp::hash and TimeRange::contains go through nanosecond_key, which in most
 * timebases passes through float seconds, while compare_exact and contains_exact work on 128-bit
 * fractions and drop to long double when a value has no exact fraction. Sums and differences
 * convert the right operand into the left one's timebase, so the left operand decides the
 * resolution of the result.
 */
#include "kestrel/kestrel-core/time.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/core_support.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {

namespace {
using velmora::num::i128;
using velmora::num::saturating_cast;
}  // namespace

namespace detail {
// The reduced form of a timebase, shared by equality and both hashes.
struct ReducedTimebase {
    // Set only for 0/0, whose gcd is 0 and which therefore has no reduced form.
    bool both_zero = false;
    std::uint64_t numerator = 0;    // |ticks_per_sample| / g
    std::uint64_t denominator = 0;  // ticks_per_second / g
    std::uint8_t sign = 0;          // 0xFF negative, 1 positive, 0 zero

    // The numerator is a magnitude, so the sign field is what keeps -1/25 and 1/25 apart.
    friend bool operator==(const ReducedTimebase&, const ReducedTimebase&) = default;
};

// For example {-2, 96000} has gcd 2 and becomes 1 over 48000 with sign 0xFF. A zero step with a
// non-zero rate becomes 0/1 whatever the rate, and a zero rate with a non-zero step becomes 1/0,
// so those forms compare equal among themselves, apart from the sign.
static ReducedTimebase reduce_timebase(const Timebase& tb) noexcept {
    // Widen before taking the absolute value: |INT32_MIN| does not fit 32 bits.
    std::uint64_t n = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(tb.ticks_per_sample)));
    std::uint64_t d = tb.ticks_per_second;
    ReducedTimebase r;
    if (n == 0 && d == 0) {
        r.both_zero = true;
        return r;
    }
    std::uint64_t g = std::gcd(n, d);  // gcd(x, 0) == x, never 0 here
    r.numerator = n / g;
    r.denominator = d / g;
    r.sign = tb.ticks_per_sample < 0 ? 0xFF : (tb.ticks_per_sample > 0 ? 1 : 0);
    return r;
}
}  // namespace detail

namespace {

// Compares the raw fields, unlike operator==, which reduces first: {1, 1000} and {2, 2000} are
// equal but not exactly so.
bool exactly(const Timebase& a, const Timebase& b) noexcept {
    return a.ticks_per_sample == b.ticks_per_sample && a.ticks_per_second == b.ticks_per_second;
}

// floor(num / den) for den != 0.
i128 floor_div(i128 num, i128 den) noexcept {
    i128 q = num / den;
    // Integer division truncates toward zero, so a negative inexact quotient is one too high: -7 /
    // 2 gives -3 and is corrected to -4, while -8 / 2 leaves no remainder and stays -4.
    if ((num % den != 0) && ((num < 0) != (den < 0))) q -= 1;
    return q;
}

bool fits_i64(i128 v) noexcept {
    return v >= static_cast<i128>(std::numeric_limits<std::int64_t>::min()) &&
           v <= static_cast<i128>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

// ------------------------------------------------------------------ Timebase

float Timebase::sample_rate() const noexcept {
    return detail::quotient_f32(static_cast<float>(ticks_per_second), static_cast<float>(ticks_per_sample));
}

Timebase Timebase::highest_resolution(const Timebase& other) const noexcept {
    // With one tick rate the smaller step wins. The comparison is signed, so a negative step wins
    // over a positive one.
    if (ticks_per_second == other.ticks_per_second) {
        return Timebase{std::min(ticks_per_sample, other.ticks_per_sample), ticks_per_second};
    }
    // Cross products compare the two rates without rounding. A signed 32-bit value times an
    // unsigned 32-bit one fits in 64 signed bits, so neither product can overflow.
    std::int64_t lhs = std::int64_t{ticks_per_sample} * std::int64_t{other.ticks_per_second};
    std::int64_t rhs = std::int64_t{other.ticks_per_sample} * std::int64_t{ticks_per_second};
    if (lhs == rhs) {
        // Same rate, spelled differently: of {1, 48000} and {2, 96000} the second is returned, for
        // its larger ticks_per_second.
        return ticks_per_second > other.ticks_per_second ? *this : other;
    }
    // These rates are floats, so two different rates that round to the same float give other.
    return sample_rate() > other.sample_rate() ? *this : other;
}

void Timebase::hash(KEHasher& hasher) const {
    detail::ReducedTimebase r = detail::reduce_timebase(*this);
    if (r.both_zero) {
        hasher.write_u32(0);
        hasher.write_u32(0);
        return;
    }
    // The digest depends on this order and on these widths. {2, 96000} feeds 1, 48000 and sign 1,
    // the same as {1, 48000}.
    hasher.write_u64(r.numerator);
    hasher.write_u64(r.denominator);
    hasher.write_u8(r.sign);
}

std::string Timebase::display() const { return detail::fixed_f32(sample_rate(), 3) + " samples/s"; }

std::string Timebase::debug() const {
    return fmt::format("Timebase {{ ticks_per_sample: {}, ticks_per_second: {}, (sample_rate): {} }}",
                       ticks_per_sample, ticks_per_second, detail::debug_f32(sample_rate()));
}

bool operator==(const Timebase& a, const Timebase& b) noexcept {
    return detail::reduce_timebase(a) == detail::reduce_timebase(b);
}

// ----------------------------------------------------------------- Timestamp

std::int64_t Timestamp::whole_samples() const noexcept { return saturating_cast<std::int64_t>(samples); }

// Drops the sample fraction first and narrows to float last, so close times can merge: near 1000
// s, neighbouring floats are about 61 microseconds apart.
float Timestamp::seconds() const noexcept {
    // Wrapping product, as the engine has always computed it.
    auto ticks =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(whole_samples()) *
                                  static_cast<std::uint64_t>(std::int64_t{timebase.ticks_per_sample}));
    double secs =
        detail::quotient_f64(static_cast<double>(ticks), static_cast<double>(timebase.ticks_per_second));
    return static_cast<float>(secs);
}

std::int64_t Timestamp::nanosecond_key() const noexcept {
    // Skips the float round trip, which would lose digits: 1000000001 ns becomes 1.0f seconds and
    // would come back as 1000000000.
    if (exactly(timebase, kNanosecondTimebase)) return whole_samples();
    return saturating_cast<std::int64_t>(seconds() * 1e9f);
}

std::int64_t Timestamp::microseconds() const noexcept {
    // The same shortcut as in nanosecond_key, so a whole count of microseconds keeps its digits.
    if (exactly(timebase, kMicrosecondTimebase)) return whole_samples();
    return saturating_cast<std::int64_t>(seconds() * 1e6f);
}

// The result is samples * a * d / (b * c), rounded down unless both timebases have the same rate.
// The 64-bit products below cannot overflow, as each multiplies a signed by an unsigned 32-bit
// value.
Timestamp Timestamp::convert_to_timebase(const Timebase& target) const noexcept {
    const std::int64_t a = timebase.ticks_per_sample;
    const std::int64_t b = timebase.ticks_per_second;
    const std::int64_t c = target.ticks_per_sample;
    const std::int64_t d = target.ticks_per_second;

    // Same sample rate: only the timebase changes, fraction included.
    if (a * d == c * b) return Timestamp{samples, target};

    // Exact path for whole sample counts.
    if (std::fabs(samples) <= 0x1p62 && samples == std::trunc(samples) && c * b != 0) {
        // With at most 2^62 samples the product stays within 2^125. Converting 1000 samples of {1,
        // 1000} to {1, 48000} gives 48000000 / 1000 = 48000.
        i128 num = static_cast<i128>(static_cast<std::int64_t>(samples)) * a * d;
        i128 den = static_cast<i128>(b) * c;
        // Rounds down for negative times too, so one sample before zero at 48 kHz becomes -1 ms
        // and not 0.
        i128 q = floor_div(num, den);
        if (fits_i64(q)) return Timestamp{static_cast<double>(static_cast<std::int64_t>(q)), target};
    }

    // Floating-point path: fractional, huge, or out of range.
    float target_rate = detail::quotient_f32(static_cast<float>(d), static_cast<float>(c));
    float source_rate = detail::quotient_f32(static_cast<float>(b), static_cast<float>(a));
    double value =
        detail::quotient_f64(samples * static_cast<double>(target_rate), static_cast<double>(source_rate));
    // Rounds down like the exact path, so a fractional sample count loses its fraction here.
    return Timestamp{std::floor(value), target};
}

Timestamp Timestamp::from_microseconds(std::int64_t microseconds) noexcept {
    return Timestamp{static_cast<double>(microseconds), kMicrosecondTimebase};
}

// Times written in different timebases hash alike when their keys match: 1000 at {1, 1000} and
// 48000 at {1, 48000} both give 1000000000.
void Timestamp::hash(KEHasher& hasher) const { hasher.write_i64(nanosecond_key()); }

std::string Timestamp::display() const {
    return detail::fixed_f32(seconds(), 3) + "s (" + timebase.display() + ")";
}

std::string Timestamp::debug() const {
    return fmt::format("Timestamp {{ samples: {}, timebase: {}, (seconds): {}, (microseconds): {} }}",
                       whole_samples(), timebase.debug(), detail::debug_f32(seconds()), microseconds());
}

// The order of the operands matters, as the conversion rounds down: 1 ms plus 47 samples at 48 kHz
// stays 1 ms, but 47 samples plus 1 ms is 95 samples.
Timestamp operator+(const Timestamp& left, const Timestamp& right) noexcept {
    Timestamp converted = right.convert_to_timebase(left.timebase);
    return Timestamp{left.samples + converted.samples, left.timebase};
}

Timestamp operator-(const Timestamp& left, const Timestamp& right) noexcept {
    // Negate in double: the negation of the smallest 64-bit integer does not fit 64 bits.
    Timestamp negated{-static_cast<double>(right.whole_samples()), right.timebase};
    // Converting after the negation turns rounding down into subtracting more: 47 samples at 48
    // kHz become -1 ms, so 1 ms minus 47 samples is 0 ms. The fraction of the right operand is
    // already gone, unlike in operator+.
    Timestamp converted = negated.convert_to_timebase(left.timebase);
    return Timestamp{left.samples + converted.samples, left.timebase};
}

namespace {

// A value as an exact fraction (numerator over a positive denominator), when it is a whole sample
// count in a valid timebase.
struct ExactFraction {
    // Not reduced. At most 2^62 samples times a signed 32-bit step keeps the magnitude within
    // 2^93, which leaves room for a cross product with a 32-bit denominator.
    i128 numerator = 0;
    i128 denominator = 1;
};

std::optional<ExactFraction> exact_fraction(const Timestamp& t) noexcept {
    // The size test is written as a negated <= so that NaN, which fails every ordered comparison,
    // is refused along with infinities and huge counts. The bound also keeps the cast to 64 bits
    // in range.
    if (!t.timebase.is_valid() || !(std::fabs(t.samples) <= 0x1p62) || t.samples != std::trunc(t.samples))
        return std::nullopt;
    return ExactFraction{
        static_cast<i128>(static_cast<std::int64_t>(t.samples)) * t.timebase.ticks_per_sample,
        static_cast<i128>(t.timebase.ticks_per_second)};
}

long double approximate_seconds(const Timestamp& t) noexcept {
    // A zero denominator or NaN samples count as 0 s, so in this fallback such a timestamp orders
    // as equal to time zero.
    if (t.timebase.ticks_per_second == 0 || std::isnan(t.samples)) return 0.0L;
    return static_cast<long double>(t.samples) * t.timebase.ticks_per_sample / t.timebase.ticks_per_second;
}

std::strong_ordering order_of(long double a, long double b) noexcept {
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// left.numerator * right.denominator, or nothing when it overflows 128 bits.
std::optional<i128> cross(const ExactFraction& left, const ExactFraction& right) noexcept {
    i128 product = 0;
    if (__builtin_mul_overflow(left.numerator, right.denominator, &product)) return std::nullopt;
    return product;
}

// start <= t < start + duration when the three are whole sample counts of one timebase, small
// enough that the cross-multiplied test of the general case cannot overflow (it is exact then, and
// with one denominator it comes down to the numerators); nothing otherwise.
std::optional<bool> contains_in_one_timebase(const TimeRange& range, const Timestamp& t) noexcept {
    const Timebase& base = range.start.timebase;
    // Raw fields must match, so that all three fractions share one denominator and the numerators
    // alone can be compared.
    if (!exactly(t.timebase, base) || !exactly(range.duration.timebase, base)) return std::nullopt;
    const std::optional<ExactFraction> fs = exact_fraction(range.start);
    const std::optional<ExactFraction> ft = exact_fraction(t);
    const std::optional<ExactFraction> fd = exact_fraction(range.duration);
    if (!fs || !ft || !fd) return std::nullopt;
    // Each numerator is a count (below 2^62) times the step; the general test multiplies one by
    // the squared denominator, which stays below 2^126 within these widths.
    const auto width = [](std::int64_t value) -> std::uint64_t {
        return std::bit_width(static_cast<std::uint64_t>(value < 0 ? -value : value));
    };
    const std::uint64_t count_width = std::max({width(static_cast<std::int64_t>(range.start.samples)),
                                                width(static_cast<std::int64_t>(t.samples)),
                                                width(static_cast<std::int64_t>(range.duration.samples))});
    const std::uint64_t step_width = width(base.ticks_per_sample);
    const std::uint64_t denominator_width = width(base.ticks_per_second);
    // One hour at 48 kHz is 172800000 samples, 28 bits wide; with 1 bit for the step and twice 16
    // for the denominator the sum is 61, well within the limit.
    if (count_width + step_width + 2 * denominator_width > 126) return std::nullopt;
    // The range includes its start and excludes its end: from 10 with duration 5, 14 is inside and
    // 15 is not. A zero or negative duration contains nothing.
    return fs->numerator <= ft->numerator && ft->numerator - fs->numerator < fd->numerator;
}

}  // namespace

std::strong_ordering Timestamp::compare_exact(const Timestamp& a, const Timestamp& b) noexcept {
    const std::optional<ExactFraction> fa = exact_fraction(a);
    const std::optional<ExactFraction> fb = exact_fraction(b);
    if (fa && fb) {
        const std::optional<i128> left = cross(*fa, *fb);
        const std::optional<i128> right = cross(*fb, *fa);
        // Both denominators are positive, so cross-multiplying keeps the order: 1000/1000 against
        // 48000/48000 compares 48000000 with 48000000.
        if (left && right) return *left <=> *right;
    }
    return order_of(approximate_seconds(a), approximate_seconds(b));
}

// ----------------------------------------------------------------- TimeRange

bool TimeRange::contains_exact(const Timestamp& t) const noexcept {
    // A mapping tests every request it maps against its range, mostly all in one timebase.
    if (const std::optional<bool> inside = contains_in_one_timebase(*this, t)) return *inside;
    // Must come first, as a time before the start gives a negative difference, which the duration
    // test below would accept.
    if (Timestamp::compare_exact(start, t) > 0) return false;
    // t - start < duration, with the difference formed exactly where the values allow it.
    const std::optional<ExactFraction> fs = exact_fraction(start);
    const std::optional<ExactFraction> ft = exact_fraction(t);
    const std::optional<ExactFraction> fd = exact_fraction(duration);
    if (fs && ft && fd) {
        // (t - s) < d  <=>  t*ds*dd - s*dt*dd < d*dt*ds, all denominators positive.
        i128 dt_ds = 0, dt_dd = 0, ds_dd = 0, lhs_t = 0, lhs_s = 0, rhs = 0;
        // The order of this chain matters, because the later products read the earlier ones. For
        // start 0/1000, duration 1000/1000 and t 47999/48000, lhs_t is 47999000000 and rhs is
        // 48000000000, so t is inside.
        if (!__builtin_mul_overflow(ft->denominator, fs->denominator, &dt_ds) &&
            !__builtin_mul_overflow(ft->denominator, fd->denominator, &dt_dd) &&
            !__builtin_mul_overflow(fs->denominator, fd->denominator, &ds_dd) &&
            !__builtin_mul_overflow(ft->numerator, ds_dd, &lhs_t) &&
            !__builtin_mul_overflow(fs->numerator, dt_dd, &lhs_s) &&
            !__builtin_mul_overflow(fd->numerator, dt_ds, &rhs)) {
            i128 difference = 0;
            if (!__builtin_sub_overflow(lhs_t, lhs_s, &difference)) return difference < rhs;
        }
    }
    return approximate_seconds(t) - approximate_seconds(start) < approximate_seconds(duration);
}

bool TimeRange::contains(const Timestamp& t) const noexcept {
    // Compares nanosecond keys, which outside the nanosecond timebase come from float seconds, so
    // the answer near an edge can differ from contains_exact.
    std::int64_t key = t.nanosecond_key();
    return start.nanosecond_key() <= key && key < end().nanosecond_key();
}

// --------------------------------------------------------------------- Ratio

Ratio::Ratio(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 0) {
        if (is_checked_build()) velmora::invariant_broken("Ratio denominator must be non-zero");
        // No quotient exists: hold the value at 0/1 so no later division can hit zero.
        numerator_ = 0;
        denominator_ = 1;
        return;
    }
    // Negates in unsigned arithmetic, where the smallest 64-bit integer has the representable
    // magnitude 2^63.
    auto magnitude = [](std::int64_t v) {
        return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    std::uint64_t g = std::gcd(magnitude(numerator), magnitude(denominator));
    if (g == 0) g = 1;
    i128 n = static_cast<i128>(numerator) / static_cast<i128>(g);
    i128 d = static_cast<i128>(denominator) / static_cast<i128>(g);
    // Moves the sign to the numerator: (6, -4) is divided by 2 to (3, -2) and stored as (-3, 2).
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Reached when a magnitude of 2^63 survives the reduction with a positive sign, as the
    // numerator does for the smallest 64-bit integer over -1.
    if (!fits_i64(n) || !fits_i64(d)) {
        if (is_checked_build()) {
            velmora::invariant_broken(fmt::format(
                "Ratio::new({}, {}) reduces to ({}, {}), which does not fit a signed 64-bit integer",
                numerator, denominator, velmora::num::to_decimal(n), velmora::num::to_decimal(d)));
        }
        constexpr i128 lo = std::numeric_limits<std::int64_t>::min();
        constexpr i128 hi = std::numeric_limits<std::int64_t>::max();
        n = std::clamp(n, lo, hi);
        // The lower bound of 1 keeps the stored denominator positive. A clamped ratio only
        // approximates the one asked for.
        d = std::clamp(d, i128{1}, hi);
    }
    numerator_ = static_cast<std::int64_t>(n);
    denominator_ = static_cast<std::int64_t>(d);
}

std::string Ratio::debug() const { return fmt::format("Ratio({}, {})", numerator_, denominator_); }

// ------------------------------------------------------------------ PlayRate

bool PlayRate::is_unity() const noexcept { return ratio.numerator() == 1 && ratio.denominator() == 1; }

// The size of the rate, rounded down and at least 1, with the direction ignored: 5/2 gives 2, 1/2
// gives 1 and -3/1 gives 3.
std::uint64_t PlayRate::stride() const noexcept {
    auto magnitude = [](std::int64_t v) {
        return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    std::uint64_t den = magnitude(ratio.denominator());
    if (den == 0) return 1;
    return std::max<std::uint64_t>(1, magnitude(ratio.numerator()) / den);
}

std::string PlayRate::display() const {
    float q =
        detail::quotient_f32(static_cast<float>(ratio.numerator()), static_cast<float>(ratio.denominator()));
    // Whole rates print without the two fixed decimals that others get on the last line, so 2/1
    // and 3/2 take different branches.
    if (std::isfinite(q) && q == std::trunc(q)) return detail::display_f32(q) + "x";
    if (std::isinf(q)) return detail::display_f32(q) + "x";
    return detail::fixed_f32(q, 2) + "x";
}

}  // namespace kestrel

// Equal timebases must land in the same bucket, so this has to read the same fields as operator==.
// It is separate from the KEHasher digest and its values need not match it.
std::size_t std::hash<kestrel::Timebase>::operator()(const kestrel::Timebase& t) const noexcept {
    // The reduced form, as equality sees it.
    kestrel::detail::ReducedTimebase r = kestrel::detail::reduce_timebase(t);
    std::size_t h = std::hash<std::uint64_t>{}(r.numerator);
    // Shifting the running hash into each step makes the order count, so swapping numerator and
    // denominator generally gives another result.
    h ^= std::hash<std::uint64_t>{}(r.denominator) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    // The shift frees the lowest bit for the 0/0 flag: a negative sign packs to 0x1FE, and 0/0
    // packs to 1.
    h ^= std::hash<std::uint64_t>{}((std::uint64_t{r.sign} << 1) | (r.both_zero ? 1 : 0)) +
         0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
