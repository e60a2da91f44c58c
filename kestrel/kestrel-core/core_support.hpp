// Small text helpers shared by the engine's value types.
//
//   debug_f32 / debug_f64   the project's debug float form ("1.0", "NaN", "1e-5"; base/float_text).
//   display_f32             the display form (base/float_text): plain decimal, no ".0" on whole
//                           numbers; "NaN", "inf", "-inf".
//   fixed_f32               fixed decimals ("{:.3}" texts; base/text's fixed).
//   quotient_f32/_f64       a / b without ever dividing by zero: b == 0 gives +-inf for a != 0
//                           (the sign of a) and NaN for a == 0 or NaN, as IEEE division would.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::detail {

std::string debug_f32(float x);
std::string debug_f64(double x);
std::string display_f32(float x);
std::string fixed_f32(float x, int decimals);

float quotient_f32(float a, float b) noexcept;
double quotient_f64(double a, double b) noexcept;

}  // namespace kestrel::detail
