/*
 * Stores typed control values over time and works out a control's value at an instant or across a
 * range. A ControlSet keeps points of one variant in a map keyed by position in the set's own
 * timebase. A lookup converts the instant to that timebase and finds the first point after it;
 * evaluate then takes the point before and either holds it or blends it towards its successor.
 * Position fractions, integer blends and rational blends use exact 128-bit arithmetic and drop to
 * double precision when a product overflows. For a range, query_over_range returns one value or
 * the whole set conformed to the caller's rate, which query_float_segment_at can then read piece
 * by piece.
 */
#include "kestrel/kestrel-core/control_values.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "kestrel/kestrel-core/core_support.hpp"
#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {

namespace {

using i128 = ControlI128;
using u128 = ControlU128;
using velmora::num::saturating_cast;

// 2^127 - 1: all 128 bits set, shifted right once. Unsigned denominators are compared with it
// before they are cast to i128.
constexpr i128 kI128Max = static_cast<i128>(~u128{0} >> 1);

using velmora::Overloaded;

// Two NaNs count as equal here, unlike with plain ==, so a control value holding NaN still equals
// its own copy.
bool floats_equal(float a, float b) noexcept { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The three checked operations give nullopt on overflow, which lets the exact calculations below
// stop at the first step that no longer fits and switch to doubles.
std::optional<i128> mul(i128 a, i128 b) noexcept {
    i128 r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
std::optional<i128> add(i128 a, i128 b) noexcept {
    i128 r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
std::optional<i128> sub(i128 a, i128 b) noexcept {
    i128 r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Floor division of a by a positive b.
i128 floor_div(i128 a, i128 b) noexcept {
    i128 q = a / b;
    // C++ division truncates toward zero, so a negative quotient with a remainder is one too high:
    // -7 / 2 gives -3 and becomes -4. Testing the sign of a alone is enough because b is positive.
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

// Negating in unsigned arithmetic also covers the lowest i128, whose magnitude 2^127 has no signed
// counterpart; -v would overflow there.
u128 magnitude(i128 v) noexcept { return v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v); }

// Euclid's algorithm: (12, 18) goes through (18, 12) and (12, 6) to (6, 0) and returns 6. With one
// argument zero it returns the other, and with both zero it returns 0, so callers must check
// before dividing by the result.
u128 gcd_u128(u128 a, u128 b) noexcept {
    while (b != 0) {
        u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Saturates instead of wrapping, so a blend that overshoots the 32-bit range stays at the nearest
// limit.
std::int32_t clamp_i32(i128 v) noexcept {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

double to_double(i128 v) noexcept { return static_cast<double>(v); }
double to_double(u128 v) noexcept { return static_cast<double>(v); }

}  // namespace

std::string_view debug(Interpolation v) noexcept { return v == Interpolation::Linear ? "Linear" : "Hold"; }

// ------------------------------------------------------------------ values

std::string EvaluatedValue::debug() const {
    return std::visit(
        Overloaded{
            [](float v) { return fmt::format("Float({})", detail::debug_f32(v)); },
            [](std::int32_t v) { return fmt::format("Integer({})", v); },
            [](const Ratio& v) { return fmt::format("Rational({})", v.debug()); },
            [](bool v) { return fmt::format("Bool({})", v); },
            [](const std::string& v) { return fmt::format("Text({})", velmora::text::debug(v)); },
            [](std::uint32_t v) { return fmt::format("Enumerable({})", v); },
        },
        value);
}

// The moves are declared noexcept in the header, as the implicit ones were.
static_assert(std::is_nothrow_move_constructible_v<ControlValue::Payload> &&
              std::is_nothrow_move_assignable_v<ControlValue::Payload>);

ControlValue::ControlValue(Payload payload) : payload_(std::move(payload)) {}
ControlValue::ControlValue(const ControlValue& other) = default;
ControlValue::ControlValue(ControlValue&& other) noexcept = default;
ControlValue& ControlValue::operator=(const ControlValue& other) = default;
ControlValue& ControlValue::operator=(ControlValue&& other) noexcept = default;
ControlValue::~ControlValue() = default;

// Each factory names its alternative struct, so the variant follows from the function called and
// not from a conversion of the argument. of_integer(1) and of_enumerable(1) therefore compare
// unequal.
ControlValue ControlValue::of_float(float v, Interpolation i) { return ControlValue(Payload(Float{v, i})); }
ControlValue ControlValue::of_integer(std::int32_t v, Interpolation i) {
    return ControlValue(Payload(Integer{v, i}));
}
ControlValue ControlValue::of_rational(Ratio v, Interpolation i) {
    return ControlValue(Payload(Rational{v, i}));
}
ControlValue ControlValue::of_bool(bool v) { return ControlValue(Payload(Bool{v})); }
ControlValue ControlValue::of_text(std::string v) { return ControlValue(Payload(Text{std::move(v)})); }
ControlValue ControlValue::of_enumerable(std::uint32_t v) { return ControlValue(Payload(Enumerable{v})); }

// Variants that carry no interpolation report Hold, which matches how evaluate treats them: they
// step from point to point.
Interpolation ControlValue::interpolation() const noexcept {
    if (auto* f = std::get_if<Float>(&payload_)) return f->interpolation;
    if (auto* i = std::get_if<Integer>(&payload_)) return i->interpolation;
    if (auto* r = std::get_if<Rational>(&payload_)) return r->interpolation;
    return Interpolation::Hold;
}

// Drops the interpolation and keeps the bare value. The C++ type alone then tells the variants
// apart: int32 is Integer, uint32 is Enumerable.
EvaluatedValue ControlValue::to_evaluated() const {
    return std::visit(Overloaded{
                          [](const Float& v) { return EvaluatedValue{v.value}; },
                          [](const Integer& v) { return EvaluatedValue{v.value}; },
                          [](const Rational& v) { return EvaluatedValue{v.value}; },
                          [](const Bool& v) { return EvaluatedValue{v.value}; },
                          [](const Text& v) { return EvaluatedValue{v.value}; },
                          [](const Enumerable& v) { return EvaluatedValue{v.value}; },
                      },
                      payload_);
}

std::string ControlValue::debug() const {
    return std::visit(
        Overloaded{
            [](const Float& v) {
                // The kestrel:: prefix is needed because the member function debug hides the free
                // function of the same name inside this class.
                return fmt::format("Float({}, {})", detail::debug_f32(v.value),
                                   kestrel::debug(v.interpolation));
            },
            [](const Integer& v) {
                return fmt::format("Integer({}, {})", v.value, kestrel::debug(v.interpolation));
            },
            [](const Rational& v) {
                return fmt::format("Rational({}, {})", v.value.debug(), kestrel::debug(v.interpolation));
            },
            [](const Bool& v) { return fmt::format("Bool({})", v.value); },
            [](const Text& v) { return fmt::format("Text({})", velmora::text::debug(v.value)); },
            [](const Enumerable& v) { return fmt::format("Enumerable({})", v.value); },
        },
        payload_);
}

// Feeds the same parts that operator== compares: variant, value and, where present, interpolation.
// The variant index goes in first so that Integer 1 and Enumerable 1 do not start with the same
// input. Reordering the Payload alternatives would change the hashed data.
void ControlValue::hash(KEHasher& hasher) const {
    hasher.write_usize(payload_.index());
    std::visit(Overloaded{
                   [&](const Float& v) {
                       hasher.write_f32(v.value);
                       hasher.write_usize(static_cast<std::size_t>(v.interpolation));
                   },
                   [&](const Integer& v) {
                       hasher.write_i32(v.value);
                       hasher.write_usize(static_cast<std::size_t>(v.interpolation));
                   },
                   [&](const Rational& v) {
                       hasher.write_i64(v.value.numerator());
                       hasher.write_i64(v.value.denominator());
                       hasher.write_usize(static_cast<std::size_t>(v.interpolation));
                   },
                   [&](const Bool& v) { hasher.write_bool(v.value); },
                   [&](const Text& v) { hasher.write_str(v.value); },
                   [&](const Enumerable& v) { hasher.write_u32(v.value); },
               },
               payload_);
}

bool operator==(const ControlValue& a, const ControlValue& b) noexcept {
    // Must come before the visit: std::get<T> on b throws when the alternatives differ, and an
    // exception leaving this noexcept function would end the program.
    if (a.payload_.index() != b.payload_.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.payload_);
            if constexpr (std::is_same_v<T, ControlValue::Float>) {
                return floats_equal(x.value, y.value) && x.interpolation == y.interpolation;
            } else if constexpr (std::is_same_v<T, ControlValue::Integer> ||
                                 std::is_same_v<T, ControlValue::Rational>) {
                return x.value == y.value && x.interpolation == y.interpolation;
            } else {
                return x.value == y.value;
            }
        },
        a.payload_);
}

// ------------------------------------------------------------------ blending

Ratio blend_ratio(const Ratio& prev, const Ratio& next, i128 e, i128 g) {
    // A zero denominator means there is no usable fraction, so the earlier value stands.
    if (g == 0) return prev;
    const i128 a = prev.numerator(), b = prev.denominator(), c = next.numerator(), d = next.denominator();
    // Computes a/b + (c/d - a/b) * e/g over the common denominator b*b*d*g, giving up at the first
    // overflow. From 1/2 to 3/4 at e/g = 1/2: bdg = 16, left = 16, diff = 6 - 4 = 2, deb = 4, so
    // num/den = 20/32, which reduces to 5/8.
    auto exact = [&]() -> std::optional<Ratio> {
        auto bd = mul(b, d);
        if (!bd) return std::nullopt;
        auto bdg = mul(*bd, g);
        if (!bdg) return std::nullopt;
        auto left = mul(a, *bdg);
        auto bc = mul(b, c);
        auto ad = mul(a, d);
        if (!left || !bc || !ad) return std::nullopt;
        auto diff = sub(*bc, *ad);
        if (!diff) return std::nullopt;
        auto de = mul(*diff, e);
        if (!de) return std::nullopt;
        auto deb = mul(*de, b);
        if (!deb) return std::nullopt;
        auto num = add(*left, *deb);
        auto den = mul(b, *bdg);
        if (!num || !den) return std::nullopt;
        i128 n = *num, m = *den;
        const u128 common = gcd_u128(magnitude(n), magnitude(m));
        // The test skips a divisor of 1, which changes nothing, and of 0, which arises when both n
        // and m are zero. Reducing comes before the 64-bit range check, so a fraction with large
        // but shared factors can still be returned exactly.
        if (common > 1) {
            n /= static_cast<i128>(common);
            m /= static_cast<i128>(common);
        }
        // Moves the sign to the numerator. The subtractions are checked because the lowest i128
        // has no positive counterpart.
        if (m < 0) {
            auto nn = sub(0, n);
            auto nm = sub(0, m);
            if (!nn || !nm) return std::nullopt;
            n = *nn;
            m = *nm;
        }
        constexpr i128 lo = std::numeric_limits<std::int64_t>::min();
        constexpr i128 hi = std::numeric_limits<std::int64_t>::max();
        // A reduced fraction that does not fit a 64-bit Ratio, or has a zero denominator, is left
        // to the double calculation below.
        if (n < lo || n > hi || m < lo || m > hi || m == 0) return std::nullopt;
        return Ratio(static_cast<std::int64_t>(n), static_cast<std::int64_t>(m));
    }();
    if (exact) return *exact;
    // Approximate route: the same formula in doubles, rounded to billionths, so 0.625 becomes
    // 625000000 over 1000000000.
    const double p = to_double(a) / to_double(b);
    const double n = to_double(c) / to_double(d);
    const double f = to_double(e) / to_double(g);
    return Ratio(velmora::num::round_to_i64((p + (n - p) * f) * 1'000'000'000.0), 1'000'000'000);
}

// Blends by the fraction num/den. The result keeps the kind of prev; if next holds another
// variant, or the kind cannot be blended, prev's value is returned unchanged. Nothing here limits
// the fraction to 0..1, so a num above den extrapolates past next.
EvaluatedValue blend_linear(const ControlValue& prev, const ControlValue& next, i128 num, u128 den) {
    if (den == 0) return prev.to_evaluated();
    const auto& p = prev.payload();
    const auto& n = next.payload();
    if (auto* pf = std::get_if<ControlValue::Float>(&p)) {
        auto* nf = std::get_if<ControlValue::Float>(&n);
        if (!nf) return EvaluatedValue{pf->value};
        const double f = to_double(num) / to_double(den);
        // The arithmetic runs in double and is narrowed to float once, at the end, so rounding to
        // float does not build up over the steps.
        const double a = pf->value;
        const double diff = static_cast<double>(nf->value) - a;
        const double product = f * diff;
        return EvaluatedValue{static_cast<float>(a + product)};
    }
    if (auto* pi = std::get_if<ControlValue::Integer>(&p)) {
        auto* ni = std::get_if<ControlValue::Integer>(&n);
        if (!ni) return EvaluatedValue{pi->value};
        // Widened before subtracting, since the distance between two int32 values can need 33
        // bits.
        const i128 diff = static_cast<i128>(ni->value) - pi->value;
        if (den <= static_cast<u128>(kI128Max)) {
            if (auto product = mul(diff, num)) {
                // Rounds down, not toward zero, so rising and falling ramps agree on the same
                // spot. From 10 to 7 at 1/2 the product is -3, floor_div gives -2 and the result
                // is 8; from 7 to 10 the step is 1 and the result is 8 too.
                return EvaluatedValue{clamp_i32(pi->value + floor_div(*product, static_cast<i128>(den)))};
            }
        }
        // Reached when den exceeds the signed range or the product overflows. It floors as the
        // exact route does and saturates on the way back to 32 bits.
        const double f = to_double(num) / to_double(den);
        const double v = std::floor(f * static_cast<double>(diff) + static_cast<double>(pi->value));
        return EvaluatedValue{saturating_cast<std::int32_t>(v)};
    }
    if (auto* pr = std::get_if<ControlValue::Rational>(&p)) {
        auto* nr = std::get_if<ControlValue::Rational>(&n);
        if (!nr) return EvaluatedValue{pr->value};
        // One pass is enough, since any unsigned 128-bit number shifted right once fits the signed
        // range.
        while (den > static_cast<u128>(kI128Max)) {  // keep the fraction, drop its lowest bit
            den >>= 1;
            num /= 2;
        }
        return EvaluatedValue{blend_ratio(pr->value, nr->value, num, static_cast<i128>(den))};
    }
    return prev.to_evaluated();
}

// ------------------------------------------------------------------ sets

std::int64_t ControlSet::position_of(const Timestamp& t) const noexcept {
    return t.convert_to_timebase(timebase_).whole_samples();
}

KestrelResult<void> ControlSet::set(ControlPoint point) {
    // Comparing with the first point suffices as long as the set is already homogeneous. The check
    // also applies when the new point would replace the only existing one, so changing a set's
    // variant needs a fresh set.
    if (!points_.empty() && points_.begin()->second.variant() != point.value.variant()) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("ControlSet is homogeneous: cannot insert {} into a set of {}",
                                   point.value.debug(), points_.begin()->second.debug()),
                       "kestrel_core::types::control::ControlSet::set"));
    }
    // A point at an occupied position replaces the old one; positions stay unique.
    points_.insert_or_assign(point.time, std::move(point.value));
    return {};
}

// `after` is the first point after the instant's position.
EvaluatedValue ControlSet::evaluate(const Timestamp& t,
                                    std::map<std::int64_t, ControlValue>::const_iterator after) const {
    // Before the first point, the first value applies. The set must not be empty here, as begin()
    // would then be end(); both callers check that first.
    if (after == points_.begin()) return points_.begin()->second.to_evaluated();
    auto p = std::prev(after);
    const ControlValue& prev = p->second;
    // Interpolation belongs to the earlier point: its Linear setting shapes the stretch up to its
    // successor. After the last point there is nothing to blend towards, so its value holds.
    if (!prev.is_numeric() || prev.interpolation() != Interpolation::Linear || after == points_.end()) {
        return prev.to_evaluated();
    }
    // x = trunc(samples) * tps_t * tsec_s / (tsec_t * tps_s); fraction = (x - P) / (N - P).
    const i128 samples = t.whole_samples();
    // Widened to i128 up front so the products below are formed in 128 bits.
    const i128 tps_t = t.timebase.ticks_per_sample;
    const i128 tsec_t = t.timebase.ticks_per_second;
    const i128 tps_s = timebase_.ticks_per_sample;
    const i128 tsec_s = timebase_.ticks_per_second;
    const i128 span = static_cast<i128>(after->first) - p->first;
    // Returns the fraction as two integers, both scaled by tsec_t * tps_s to avoid a division.
    // With one tick per sample, sample 441 at 44100 in a 48000 set with points at 0 and 960 gives
    // num = 441 * 48000 = 21168000 and den = 960 * 44100 = 42336000, which is one half. The
    // instant's fraction between set positions is kept, though the point lookup used whole
    // positions.
    auto exact = [&]() -> std::optional<std::pair<i128, i128>> {
        auto scale = mul(tsec_t, tps_s);
        if (!scale) return std::nullopt;
        auto x_num = mul(samples, tps_t);
        if (!x_num) return std::nullopt;
        x_num = mul(*x_num, tsec_s);
        auto p_num = mul(p->first, *scale);
        auto den = mul(span, *scale);
        if (!x_num || !p_num || !den) return std::nullopt;
        auto num = sub(*x_num, *p_num);
        if (!num) return std::nullopt;
        return std::pair{*num, *den};
    }();
    i128 num, den;
    if (exact) {
        std::tie(num, den) = *exact;
    } else {
        // Too wide for 128 bits: the fraction in double precision, at 2^-60 resolution.
        const double x = to_double(samples) * to_double(tps_t) * to_double(tsec_s) /
                         (to_double(tsec_t) * to_double(tps_s));
        const double f = (x - static_cast<double>(p->first)) / to_double(span);
        den = i128{1} << 60;
        // A fraction that is infinite or NaN becomes 0, which yields the earlier point's value.
        num = static_cast<i128>(std::ldexp(std::isfinite(f) ? f : 0.0, 60));
    }
    // blend_linear takes den unsigned, so a minus sign has to move to num first; the fraction
    // stays the same.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return blend_linear(prev, after->second, num, static_cast<u128>(den));
}

std::optional<EvaluatedValue> ControlSet::query_value_at(const Timestamp& t) const {
    if (points_.empty()) return std::nullopt;
    // upper_bound finds the first point strictly after the position, so a point takes effect at
    // its own position.
    return evaluate(t, points_.upper_bound(position_of(t)));
}

// Returns one value per instant, or an empty vector, not count values, when the set has no points.
// Space for all count results is reserved up front.
std::vector<EvaluatedValue> ControlSet::fill_over_range(const Timestamp& start, const Timestamp& step,
                                                        std::uint64_t count) const {
    std::vector<EvaluatedValue> out;
    if (points_.empty()) return out;
    out.reserve(static_cast<std::size_t>(count));
    Timestamp instant = start;
    auto after = points_.end();
    std::int64_t last_position = 0;
    bool have_last = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::int64_t k = position_of(instant);
        // While positions do not go back, the cursor only moves forward, which spares a tree
        // search per instant. With points at 0, 10 and 20, going from position 0 to 12 moves it
        // from 10 to 20. The first instant, a step backwards, or a cursor still at the first point
        // uses the search instead.
        if (have_last && k >= last_position && after != points_.begin()) {
            while (after != points_.end() && after->first <= k) ++after;  // walk forward
        } else {
            after = points_.upper_bound(k);
        }
        last_position = k;
        have_last = true;
        out.push_back(evaluate(instant, after));
        instant = instant + step;
    }
    return out;
}

// Tells a constant stretch from a varying one without evaluating each instant. The varying answer
// holds the whole set at the rate of start, not just the points inside the range.
std::optional<ControlOverRange> ControlSet::query_over_range(const Timestamp& start, const Timestamp& step,
                                                             std::uint64_t count) const {
    if (points_.empty()) return std::nullopt;
    // Both dereferences depend on the empty check above: these calls return nullopt only for an
    // empty set.
    auto constant = [&] { return ControlOverRange{*query_value_at(start)}; };
    auto varying = [&] { return ControlOverRange{*conform_to_rate(start.timebase)}; };
    // Also covers a count of 0, for which count - 1 below would wrap around.
    if (count <= 1) return constant();
    const std::int64_t s = position_of(start);
    const auto steps = static_cast<std::int64_t>(std::min<std::uint64_t>(
        count - 1, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const std::int64_t span = velmora::num::saturating_mul(steps, step.whole_samples());
    // Position of the last instant, count - 1 steps after the start. Starting at 10 with step 10
    // in the set's own rate, a count of 5 ends at 50 and a count of 10 ends at 100.
    const std::int64_t e = position_of(start + Timestamp{static_cast<double>(span), step.timebase});
    auto first_after_s = points_.upper_bound(s);
    // A point exactly at s already applies to the whole range, so only points after s and up to e
    // make it vary. With points at 0 and 100, the range 10 to 50 passes this test and 10 to 100
    // does not.
    if (first_after_s != points_.end() && first_after_s->first <= e) return varying();
    // The whole range lies before the first point and takes its value. This must precede
    // std::prev, which has no valid result at begin().
    if (first_after_s == points_.begin()) return constant();
    const ControlValue& prev = std::prev(first_after_s)->second;
    // No point falls inside the range, yet the value still moves if the range sits on a linear
    // ramp.
    if (prev.is_numeric() && prev.interpolation() == Interpolation::Linear &&
        first_after_s != points_.end()) {
        return varying();
    }
    return constant();
}

// Rewrites each point's position in the target timebase and keeps the values and their order.
// Points are not merged, so at a coarser rate several neighbours can land on the same position.
std::optional<ConformedControlPoints> ControlSet::conform_to_rate(const Timebase& target) const {
    if (points_.empty()) return std::nullopt;
    const ControlVariant variant = points_.begin()->second.variant();
    auto position = [&](std::int64_t p) {
        return Timestamp{static_cast<double>(p), timebase_}.convert_to_timebase(target).whole_samples();
    };
    // Catches a mixed set with a message naming both values before make reaches std::get, which
    // would throw on the wrong alternative.
    auto check = [&](const ControlValue& v) {
        if (v.variant() != variant) {
            velmora::invariant_broken(
                fmt::format("ControlSet is homogeneous in variant: found {} in a set of {}", v.debug(),
                            points_.begin()->second.debug()));
        }
    };
    ConformedControlPoints out;
    // The element type of list selects which alternative of out.points is filled, so each case
    // below passes the vector type that matches its variant.
    auto fill = [&](auto&& list, auto&& make) {
        for (const auto& [p, v] : points_) {
            check(v);
            list.push_back(make(position(p), v.payload()));
        }
        out.points = std::move(list);
    };
    using C = ConformedControlPoints;
    switch (variant) {
        case ControlVariant::Float:
            fill(std::vector<C::Point<float>>{}, [](std::int64_t at, const ControlValue::Payload& v) {
                const auto& f = std::get<ControlValue::Float>(v);
                return C::Point<float>{at, f.value, f.interpolation};
            });
            break;
        case ControlVariant::Integer:
            fill(std::vector<C::Point<std::int32_t>>{}, [](std::int64_t at, const ControlValue::Payload& v) {
                const auto& f = std::get<ControlValue::Integer>(v);
                return C::Point<std::int32_t>{at, f.value, f.interpolation};
            });
            break;
        case ControlVariant::Rational:
            fill(std::vector<C::Point<Ratio>>{}, [](std::int64_t at, const ControlValue::Payload& v) {
                const auto& f = std::get<ControlValue::Rational>(v);
                return C::Point<Ratio>{at, f.value, f.interpolation};
            });
            break;
        case ControlVariant::Bool:
            fill(std::vector<C::Point<bool>>{}, [](std::int64_t at, const ControlValue::Payload& v) {
                // Bool has no interpolation of its own; Hold is filled in so it shares the Point
                // layout, as with Enumerable below.
                return C::Point<bool>{at, std::get<ControlValue::Bool>(v).value, Interpolation::Hold};
            });
            break;
        case ControlVariant::Text:
            fill(std::vector<C::ConformedText>{}, [](std::int64_t at, const ControlValue::Payload& v) {
                return C::ConformedText{at, std::get<ControlValue::Text>(v).value};
            });
            break;
        case ControlVariant::Enumerable:
            fill(std::vector<C::Point<std::uint32_t>>{}, [](std::int64_t at, const ControlValue::Payload& v) {
                return C::Point<std::uint32_t>{at, std::get<ControlValue::Enumerable>(v).value,
                                               Interpolation::Hold};
            });
            break;
    }
    return out;
}

std::uint64_t ControlSet::remove_range(const TimeRange& range) {
    const std::int64_t s = position_of(range.start);
    const std::int64_t e = position_of(range.end());
    if (e < s) return 0;
    // Converting the range ends to whole positions can lose a fraction, so the scan is one
    // position wider on each side: ends 100 and 200 scan 99 to 201. The contains test then decides
    // for each point. Saturation keeps the widening from wrapping at the int64 limits.
    auto it = points_.lower_bound(velmora::num::saturating_sub(s, std::int64_t{1}));
    const std::int64_t last = velmora::num::saturating_add(e, std::int64_t{1});
    std::uint64_t removed = 0;
    while (it != points_.end() && it->first <= last) {
        if (range.contains(Timestamp{static_cast<double>(it->first), timebase_})) {
            // erase invalidates the iterator, so the scan continues from the one it returns.
            it = points_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

// Describes the float curve from position on: how many positions the piece still lasts, its value
// at position and its slope per position. Returns nullopt for other variants and for an empty
// list.
std::optional<ConformedControlPoints::FloatSegment> ConformedControlPoints::query_float_segment_at(
    std::int64_t position) const {
    const auto* list = std::get_if<std::vector<Point<float>>>(&points);
    if (!list || list->empty()) return std::nullopt;
    const auto& first = list->front();
    // Before the first point the first value holds, up to that point.
    if (position < first.position) {
        return FloatSegment{velmora::num::saturating_sub(first.position, position), first.value, 0.0f};
    }
    // Scans from the back for the last point at or before position; when several share a position,
    // the last one wins. The check above ensures the first point qualifies, so i ends at 1 or more
    // and i - 1 is a valid index.
    std::size_t i = list->size();
    while (i > 0 && (*list)[i - 1].position > position) --i;
    const Point<float>& p = (*list)[i - 1];
    // Past the last point nothing changes any more, so the length is the largest int64.
    if (i == list->size()) return FloatSegment{std::numeric_limits<std::int64_t>::max(), p.value, 0.0f};
    const Point<float>& n = (*list)[i];
    const std::int64_t remaining = velmora::num::saturating_sub(n.position, position);
    if (p.interpolation != Interpolation::Linear) return FloatSegment{remaining, p.value, 0.0f};
    // At least 1, since n lies after position and p at or before it, so the division below never
    // meets zero. With 0.0 at 0 (Linear) and 1.0 at 100, position 25 gives 75 remaining, slope
    // 0.01 and value 0.25.
    const auto width = static_cast<float>(velmora::num::saturating_sub(n.position, p.position));
    const float slope = (n.value - p.value) / width;
    const float value =
        p.value + slope * static_cast<float>(velmora::num::saturating_sub(position, p.position));
    return FloatSegment{remaining, value, slope};
}

}  // namespace kestrel
