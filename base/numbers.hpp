// Number helpers shared by the whole workstation: saturating float-to-integer
// casts, rounding, checked and saturating integer arithmetic, Euclidean
// remainders, 128-bit integer texts and strict number parsing.
//
// namespace velmora::num
//
// Casts
//   saturating_cast<I>(x)   float or double -> any integer type I. Truncates toward
//                           zero; NaN gives 0; values below I's range give its
//                           minimum (0 for unsigned), values above give its maximum.
//                           This is the only sanctioned float-to-integer conversion.
// Rounding (halves away from zero)
//   round_half_away(x)      x rounded to a whole float value (2.5 -> 3, -2.5 -> -3).
//   round_to<I>(x)          saturating_cast<I>(round_half_away(x)).
//   round_to_u64(x), round_to_i64(x), round_to_u32(x)   the common instances.
// Integer arithmetic (any standard integer type T, both operands the same type)
//   checked_add/sub/mul(a, b)     -> std::optional<T>, empty on overflow.
//   saturating_add/sub/mul(a, b)  -> T, held at T's minimum or maximum.
//   checked_mul_div(a, b, d)      -> floor(a * b / d) for u64 with a 128-bit
//                                    intermediate; empty when d is 0 or the result
//                                    does not fit.
//   checked_mul_div_round(a,b,d)  -> the same, rounded to nearest, halves up.
//   euclid_mod(a, m)              -> the remainder in 0..|m|-1 (-1 mod 12 is 11);
//                                    m must not be 0.
// 128-bit integers (u128 / i128)
//   to_decimal(u128), to_decimal(i128)   plain decimal text (up to 39 digits).
//   to_hex32(u128)                       exactly 32 lower-case hex digits ("{:032x}").
//   parse_u128, parse_i128               strict decimal, same rules as parse_int.
//   parse_hex32                          exactly 32 hex digits 0-9 a-f (lower case).
// Strict parsing (never skips white space, never throws)
//   parse_int<T>(text)   ASCII digits with one optional leading "+" ("-" as well
//                        for signed T); "", a lone sign, any other character and
//                        overflow give an empty result. Leading zeros are fine.
//   parse_f64(text), parse_f32(text)
//                        an optional sign, then digits with an optional "." (".5"
//                        and "5." are numbers, "." is not), an optional exponent
//                        "e"/"E" with an optional sign and at least one digit; or
//                        "inf", "infinity", "nan" in any letter case after the
//                        optional sign. Hex floats, "nan(...)" and white space are
//                        refused. Values beyond the range become +-inf, values below
//                        the smallest become (signed) zero, as a correctly rounded
//                        reader gives them.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::num {

__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

// ---------------------------------------------------------------- casts

template <class F>
concept Float = std::same_as<F, float> || std::same_as<F, double>;

// The integer types a cast may target: the standard ones and the 128-bit pair
// (which the standard traits leave out in strict mode).
template <class I>
concept CastTarget =
    (std::integral<I> && !std::same_as<I, bool>) || std::same_as<I, u128> || std::same_as<I, i128>;

namespace detail {
template <class I>
struct IntTraits {
    static constexpr bool is_signed = std::is_signed_v<I>;
    static constexpr int digits = std::numeric_limits<I>::digits;
    static constexpr I max = std::numeric_limits<I>::max();
    static constexpr I min = std::numeric_limits<I>::min();
};
template <>
struct IntTraits<u128> {
    static constexpr bool is_signed = false;
    static constexpr int digits = 128;
    static constexpr u128 max = ~u128{0};
    static constexpr u128 min = 0;
};
template <>
struct IntTraits<i128> {
    static constexpr bool is_signed = true;
    static constexpr int digits = 127;
    static constexpr i128 max = static_cast<i128>(~u128{0} >> 1);
    static constexpr i128 min = -max - 1;
};
}  // namespace detail

template <CastTarget I, Float F>
constexpr I saturating_cast(F x) noexcept {
    using T = detail::IntTraits<I>;
    if (x != x) return 0;            // NaN
    constexpr int bits = T::digits;  // value bits, sign excluded
    if constexpr (bits >= std::numeric_limits<F>::max_exponent) {
        // Every finite F fits below 2^bits (u128 from float): only infinity is above.
        if (x > std::numeric_limits<F>::max()) return T::max;
    } else {
        // 2^bits is exactly representable in F for every other width, 128-bit included.
        constexpr F limit = [] {
            F l = F(1);
            for (int i = 0; i < bits; ++i) l *= F(2);
            return l;
        }();
        if (x >= limit) return T::max;
        if constexpr (T::is_signed) {
            if (x <= -limit) return T::min;
        }
    }
    if constexpr (!T::is_signed) {
        if (x <= F(-1)) return 0;
    }
    return static_cast<I>(x);
}

// ------------------------------------------------------------- rounding

double round_half_away(double x) noexcept;
float round_half_away(float x) noexcept;

template <CastTarget I, Float F>
I round_to(F x) noexcept {
    return saturating_cast<I>(round_half_away(x));
}

inline std::uint64_t round_to_u64(double x) noexcept { return round_to<std::uint64_t>(x); }
inline std::int64_t round_to_i64(double x) noexcept { return round_to<std::int64_t>(x); }
inline std::uint32_t round_to_u32(double x) noexcept { return round_to<std::uint32_t>(x); }

// ---------------------------------------------------- integer arithmetic

template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) noexcept {
    T r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <std::integral T>
constexpr std::optional<T> checked_sub(T a, T b) noexcept {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) noexcept {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <std::integral T>
constexpr T saturating_add(T a, T b) noexcept {
    T r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<T>) {
        return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return std::numeric_limits<T>::max();
    }
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) noexcept {
    T r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<T>) {
        return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return 0;
    }
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) noexcept {
    T r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    if constexpr (std::is_signed_v<T>) {
        return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return std::numeric_limits<T>::max();
    }
}

std::optional<std::uint64_t> checked_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t d) noexcept;
std::optional<std::uint64_t> checked_mul_div_round(std::uint64_t a, std::uint64_t b,
                                                   std::uint64_t d) noexcept;

template <std::integral T>
constexpr T euclid_mod(T a, T m) noexcept {
    if constexpr (std::is_signed_v<T>) {
        if (m == -1) return 0;  // avoids the min % -1 trap
        T r = static_cast<T>(a % m);
        if (r < 0) r = static_cast<T>(m < 0 ? r - m : r + m);
        return r;
    } else {
        return static_cast<T>(a % m);
    }
}

// ---------------------------------------------------------- 128-bit texts

std::string to_decimal(u128 value);
std::string to_decimal(i128 value);
std::string to_hex32(u128 value);
std::optional<u128> parse_u128(std::string_view text) noexcept;
std::optional<i128> parse_i128(std::string_view text) noexcept;
std::optional<u128> parse_hex32(std::string_view text) noexcept;

// --------------------------------------------------------- strict parsing

namespace detail {
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept;
std::optional<std::int64_t> parse_signed(std::string_view text, std::int64_t min, std::int64_t max) noexcept;
}  // namespace detail

template <std::integral T>
std::optional<T> parse_int(std::string_view text) noexcept {
    if constexpr (std::same_as<T, bool>) {
        static_assert(!std::same_as<T, bool>, "parse_int does not read bool");
    } else if constexpr (std::is_signed_v<T>) {
        auto v = detail::parse_signed(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!v) return std::nullopt;
        return static_cast<T>(*v);
    } else {
        auto v = detail::parse_unsigned(text, std::numeric_limits<T>::max());
        if (!v) return std::nullopt;
        return static_cast<T>(*v);
    }
}

std::optional<double> parse_f64(std::string_view text) noexcept;
std::optional<float> parse_f32(std::string_view text) noexcept;

}  // namespace velmora::num
