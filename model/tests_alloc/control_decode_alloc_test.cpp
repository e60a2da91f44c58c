// Controller values are decoded on the MIDI input thread and must not allocate.
#include <cstdint>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "model/control/glue.hpp"

namespace velmora::control {
namespace {

// The results are added up and the sum is tested after the probe has closed, so the decoding has a
// visible effect and cannot be optimised away.
TEST(ControlDecodeAllocation, DecodeAllocatesNothing) {
    using encoding::Encoding;
    std::int64_t sum = 0;
    const std::size_t n = velmora::testing::allocations_of([&] {
        for (const Encoding e : {Encoding::Absolute, Encoding::RelativeTwosComplement,
                                 Encoding::RelativeBinaryOffset, Encoding::RelativeSignMagnitude}) {
            // Runs through the 256 values a byte can take. The counter is an int because a
            // std::uint8_t would wrap to 0 and never reach 256.
            for (int b = 0; b < 256; ++b) {
                const SurfaceValue v = encoding::decode(e, static_cast<std::uint8_t>(b));
                sum += v.delta + v.level.value;
            }
        }
    });
    EXPECT_EQ(n, 0u);
    EXPECT_NE(sum, 0);
}

}  // namespace
}  // namespace velmora::control
