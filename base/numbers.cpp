/*
 * Scales 64-bit integers through a 128-bit intermediate, writes 128-bit integers as text, and
 * reads integers and floats under strict rules. The decimal integer parsers share one path:
 * split_sign accepts the whole text as an optional sign plus digits, then digits_to_u128 builds
 * the magnitude under a limit that depends on the sign and the target type. Floats go through
 * classify first, which checks the grammar and notes the magnitude, and only then to
 * std::from_chars. Bad text gives an empty optional, as does an integer that does not fit.
 */
#include "base/numbers.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/ascii_case.hpp"

namespace velmora::num {

// std::round takes halves away from zero whatever the current floating-point rounding mode is.
double round_half_away(double x) noexcept { return std::round(x); }
float round_half_away(float x) noexcept { return std::round(x); }

std::optional<std::uint64_t> checked_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t d) noexcept {
    if (d == 0) return std::nullopt;
    // The product of two 64-bit values stays below 2^128, so it cannot wrap; only the quotient can
    // be too large. With a = 2^63, b = 4 and d = 2 it is 2^64, which is refused below.
    const u128 q = static_cast<u128>(a) * b / d;
    if (q > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(q);
}

std::optional<std::uint64_t> checked_mul_div_round(std::uint64_t a, std::uint64_t b,
                                                   std::uint64_t d) noexcept {
    if (d == 0) return std::nullopt;
    const u128 p = static_cast<u128>(a) * b;
    u128 q = p / d;
    // For 7 * 1 / 2 the quotient is 3 and r is 1, so 1 >= 2 - 1 raises the result to 4.
    const u128 r = p % d;
    // r >= d - r  <=>  the remainder is at least half of d (halves round up)
    if (r >= d - r) ++q;
    // Tested after the increment, because rounding up can carry a quotient of 2^64 - 1 out of
    // range.
    if (q > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(q);
}

// ---------------------------------------------------------- 128-bit texts

std::string to_decimal(u128 value) {
    // The largest value, 2^128 - 1, has 39 digits; no terminator is needed, since the string is
    // built from the pointer range.
    char buf[40];
    char* end = buf + sizeof buf;
    char* p = end;
    // Digits come out lowest first, so they are stored backwards from the end. Testing after the
    // body makes 0 give "0" instead of an empty text.
    do {
        *--p = static_cast<char>('0' + static_cast<unsigned>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, end);
}

std::string to_decimal(i128 value) {
    if (value >= 0) return to_decimal(static_cast<u128>(value));
    // Negate in unsigned arithmetic so the minimum value works.
    return "-" + to_decimal(u128{0} - static_cast<u128>(value));
}

std::string to_hex32(u128 value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    // Fills from the right, four bits a step; 32 steps use up all 128 bits, and small values keep
    // their leading zeros.
    for (int i = 31; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[static_cast<unsigned>(value & 0xF)];
        value >>= 4;
    }
    return out;
}

namespace {

bool all_digits(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Reads digits only (already checked); empty when the value exceeds max.
std::optional<u128> digits_to_u128(std::string_view s, u128 max) noexcept {
    u128 v = 0;
    for (char c : s) {
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so v never passes max or wraps. With max 255 and v = 25, a
        // next digit 5 passes (250 / 10 = 25), while 6 is refused (249 / 10 = 24).
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// The digits are a view into the caller's text and are valid only as long as that text is.
struct Signed {
    bool negative = false;
    std::string_view digits;
};

// Splits one optional leading sign ("+" always, "-" only when allowed) from a
// run of ASCII digits; empty when the text is anything else.
std::optional<Signed> split_sign(std::string_view text, bool allow_minus) noexcept {
    Signed out;
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        out.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // At most one sign was removed, so "+-5" and a lone sign fail here, and so does "-5" when
    // minus is not allowed.
    if (!all_digits(text)) return std::nullopt;
    out.digits = text;
    return out;
}

}  // namespace

std::optional<u128> parse_u128(std::string_view text) noexcept {
    auto s = split_sign(text, false);
    if (!s) return std::nullopt;
    return digits_to_u128(s->digits, ~u128{0});
}

std::optional<i128> parse_i128(std::string_view text) noexcept {
    auto s = split_sign(text, true);
    if (!s) return std::nullopt;
    const u128 max_pos = ~u128{0} >> 1;
    // The negative side reaches one further, to a magnitude of 2^127, which is the minimum value.
    auto mag = digits_to_u128(s->digits, s->negative ? max_pos + 1 : max_pos);
    if (!mag) return std::nullopt;
    // Negating as unsigned keeps the magnitude 2^127 valid, which has no positive i128
    // counterpart.
    if (s->negative) return static_cast<i128>(u128{0} - *mag);
    return static_cast<i128>(*mag);
}

std::optional<u128> parse_hex32(std::string_view text) noexcept {
    // The fixed length means the shifts below fill exactly 128 bits and push none out.
    if (text.size() != 32) return std::nullopt;
    u128 v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        v = (v << 4) | d;
    }
    return v;
}

// --------------------------------------------------------- strict parsing

namespace detail {

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept {
    auto s = split_sign(text, false);
    if (!s) return std::nullopt;
    auto v = digits_to_u128(s->digits, max);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

std::optional<std::int64_t> parse_signed(std::string_view text, std::int64_t min, std::int64_t max) noexcept {
    auto s = split_sign(text, true);
    if (!s) return std::nullopt;
    // Widening min before the negation keeps the 64-bit minimum from overflowing. For an 8-bit
    // target the limit is 128 after a minus and 127 otherwise.
    const u128 limit = s->negative ? static_cast<u128>(-(static_cast<i128>(min))) : static_cast<u128>(max);
    auto v = digits_to_u128(s->digits, limit);
    if (!v) return std::nullopt;
    const i128 signed_value = s->negative ? -static_cast<i128>(*v) : static_cast<i128>(*v);
    return static_cast<std::int64_t>(signed_value);
}

}  // namespace detail

namespace {

enum class Shape { Invalid, Finite, Infinite, NotANumber };

struct FloatText {
    Shape shape = Shape::Invalid;
    bool negative = false;
    std::string_view body;  // the text after the sign
    // For a finite number: whether any mantissa digit is nonzero, and the decimal
    // exponent of the leading nonzero digit (clamped), to tell an overflow from an
    // underflow when the reader reports the value out of range.
    bool nonzero = false;
    long long lead_exponent = 0;
};

// Walks the text once by hand; each early return before the end leaves the shape Invalid, so
// Finite is set only when the whole text matched.
FloatText classify(std::string_view text) noexcept {
    FloatText out;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        out.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    out.body = text;
    if (velmora::text::equal_ignoring_ascii_case(text, "inf") ||
        velmora::text::equal_ignoring_ascii_case(text, "infinity")) {
        out.shape = Shape::Infinite;
        return out;
    }
    if (velmora::text::equal_ignoring_ascii_case(text, "nan")) {
        out.shape = Shape::NotANumber;
        return out;
    }
    std::size_t i = 0;
    const std::size_t n = text.size();
    std::size_t int_digits = 0, frac_digits = 0;
    long long first_nonzero = -1;  // position within the digit sequence
    long long int_count = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (first_nonzero < 0 && text[i] != '0') first_nonzero = int_count;
        ++int_digits;
        ++int_count;
        ++i;
    }
    long long frac_index = 0;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            // Positions run on across the point: in "0.05" the digit 5 has position 2.
            if (first_nonzero < 0 && text[i] != '0') first_nonzero = int_count + frac_index;
            ++frac_digits;
            ++frac_index;
            ++i;
        }
    }
    if (int_digits + frac_digits == 0) return out;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            // Stops growing once past a billion, so a long run of exponent digits cannot overflow;
            // only its size and sign matter later.
            if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (text[i] - '0');
            ++exp_digits;
            ++i;
        }
        if (exp_digits == 0) return out;
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over, such as the "x10" of "0x10" or a trailing space, makes the text invalid.
    if (i != n) return out;
    out.shape = Shape::Finite;
    out.nonzero = first_nonzero >= 0;
    // "123e2" gives 3 - 1 - 0 + 2 = 4, as in 1.23e4; "0.05" gives 1 - 1 - 2 + 0 = -2.
    if (out.nonzero) out.lead_exponent = int_count - 1 - first_nonzero + exponent;
    return out;
}

template <class F>
std::optional<F> parse_float(std::string_view text) noexcept {
    const FloatText t = classify(text);
    switch (t.shape) {
        case Shape::Invalid: return std::nullopt;
        case Shape::Infinite:
            return t.negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
        case Shape::NotANumber:
            // "-nan" keeps its sign bit, as the text asks.
            return t.negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
        case Shape::Finite: break;
    }
    F value{};
    const char* first = t.body.data();
    const char* last = first + t.body.size();
    // from_chars takes neither "+" nor a leading ".", both checked above; it needs
    // a digit first, so a ".5" form is read with a "0" in front.
    std::string buffer;
    if (!t.body.empty() && t.body[0] == '.') {
        buffer.reserve(t.body.size() + 1);
        buffer.push_back('0');
        buffer.append(t.body);
        first = buffer.data();
        last = first + buffer.size();
    }
    // On a range error from_chars leaves value untouched and does not say which side was missed,
    // so lead_exponent decides: "1e400" becomes infinity and "1e-400" zero.
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        value = t.lead_exponent > 0 ? std::numeric_limits<F>::infinity() : F(0);
    } else if (res.ec != std::errc() || res.ptr != last) {
        return std::nullopt;
    }
    // The sign is applied last, so "-0" and negative underflows give negative zero.
    return t.negative ? -value : value;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) noexcept { return parse_float<double>(text); }
std::optional<float> parse_f32(std::string_view text) noexcept { return parse_float<float>(text); }

}  // namespace velmora::num
