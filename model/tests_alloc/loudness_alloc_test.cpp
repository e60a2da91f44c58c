// The loudness meter runs on the export's render thread for every block: once
// its list of finished blocks has room, observing allocates nothing.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "model/delivery/loudness.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora::delivery {
namespace {

TEST(LoudnessMeterAllocation, ObserveAllocatesNothingOnceBlocksHaveRoom) {
    for (const auto& layout : {routing::ChannelLayout::stereo(), routing::ChannelLayout::surround51()}) {
        LoudnessMeter meter(48000, layout);
        // Room is made before the probe opens. Ten seconds of sound finish 100 blocks, one per
        // 4800 frames, so 200 places are enough and the list never has to grow while it is being
        // counted.
        meter.blocks.reserve(200);
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        // 480000 frames split into exactly 7500 calls of 64 frames, so the last subspan ends at
        // the end of the buffer.
        std::vector<float> samples(48000 * 10 * meter.channels);
        for (float& s : samples) s = dist(gen);
        const std::size_t n = velmora::testing::allocations_of([&] {
            for (std::size_t at = 0; at < samples.size(); at += 64 * meter.channels)
                meter.observe(std::span<const float>(samples).subspan(at, 64 * meter.channels), 64);
        });
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(meter.blocks.size(), 100u);
    }
}

TEST(LoudnessMeterAllocation, AFullBlockListGrows) {
    LoudnessMeter meter(48000, routing::ChannelLayout::mono());
    // 4800 frames at 48 kHz finish one block. Nothing was reserved this time, so storing that
    // block must allocate, which shows that the reserve above matters.
    const std::vector<float> block(4800, 0.5f);
    EXPECT_GT(velmora::testing::allocations_of([&] { meter.observe(block, 4800); }), 0u);
}

}  // namespace
}  // namespace velmora::delivery
