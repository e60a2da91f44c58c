/*
 * Turns floats into text through the base library and divides with zero and NaN divisors settled
 * by branches, so the division itself only runs on a nonzero divisor.
 */
#include "kestrel/kestrel-core/core_support.hpp"

#include <cmath>
#include <limits>

#include "base/float_text.hpp"
#include "base/text.hpp"

namespace kestrel::detail {

std::string debug_f32(float x) { return velmora::float_text::debug(x); }
std::string debug_f64(double x) { return velmora::float_text::debug(x); }
std::string display_f32(float x) { return velmora::float_text::display(x); }

std::string fixed_f32(float x, int decimals) {
    // Widening a float to double is exact, so the digits come from the float's own value.
    return velmora::text::fixed(static_cast<double>(x), decimals);
}

float quotient_f32(float a, float b) noexcept {
    if (b == 0.0f || std::isnan(b)) {
        if (std::isnan(b) || a == 0.0f || std::isnan(a)) return std::numeric_limits<float>::quiet_NaN();
        // Both signs count, because zero is signed: 1 / -0.0 gives -infinity and -1 / -0.0 gives
        // +infinity.
        bool negative = std::signbit(a) != std::signbit(b);
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return a / b;
}

double quotient_f64(double a, double b) noexcept {
    if (b == 0.0 || std::isnan(b)) {
        if (std::isnan(b) || a == 0.0 || std::isnan(a)) return std::numeric_limits<double>::quiet_NaN();
        bool negative = std::signbit(a) != std::signbit(b);
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return a / b;
}

}  // namespace kestrel::detail
