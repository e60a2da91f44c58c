// The tail watch runs in the offline render's output tap for every tail frame:
// observing allocates nothing.
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "model/delivery/tail_watch.hpp"

namespace velmora::delivery {
namespace {

TEST(TailWatchAllocation, ObserveAllocatesNothing) {
    TailWatch watch{24000, 1440000, 0, 0, 0.001f};
    std::vector<float> frames(2 * 48000);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = i % 7 == 0 ? 0.5f : 0.0f;
    std::size_t going = 0;
    const std::size_t n = velmora::testing::allocations_of([&] {
        for (std::size_t at = 0; at < frames.size(); at += 2)
            if (watch.observe(std::span<const float>(frames).subspan(at, 2), 1)) ++going;
    });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(going, 48000u);
}

}  // namespace
}  // namespace velmora::delivery
