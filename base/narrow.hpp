// Narrowing a double to a float without an undefined conversion.
//
//   num::to_f32(x)  x rounded to the nearest float; magnitudes that round past the largest
//                   float give +-inf, NaN stays NaN.
#pragma once

namespace velmora::num {

float to_f32(double x) noexcept;

}  // namespace velmora::num
