#include "base/narrow.hpp"

#include <cmath>
#include <limits>

namespace velmora::num {

float to_f32(double x) noexcept {
    // Halfway between the largest float and the next power of two: from here on the
    // nearest float is infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    constexpr double kLargest = static_cast<double>(std::numeric_limits<float>::max());
    if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
    if (x >= kOverflow) return std::numeric_limits<float>::infinity();
    if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
    if (x > kLargest) return std::numeric_limits<float>::max();
    if (x < -kLargest) return std::numeric_limits<float>::lowest();
    return static_cast<float>(x);
}

}  // namespace velmora::num
