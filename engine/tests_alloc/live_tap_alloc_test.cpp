// The live tap runs in the real-time output loop: reducing a block to peaks and
// writing them into the ring allocates nothing.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "engine/live_tap.hpp"
#include "model/playback/output_ring.hpp"

namespace velmora::engine {
namespace {

TEST(LiveTapAllocation, RenderedBlocksAllocateNothing) {
    auto ring = std::make_shared<playback::OutputRing>(8192);
    LiveTap tap(ring);
    tap.on_session_open({.sample_rate = 48000, .channel_count = 2});
    std::vector<float> samples(2 * 3000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    std::vector<std::uint8_t> block(samples.size() * sizeof(float));
    std::memcpy(block.data(), samples.data(), block.size());
    const std::size_t n = velmora::testing::allocations_of([&] {
        for (int i = 0; i < 100; ++i) tap.on_audio_rendered(block);
    });
    EXPECT_EQ(n, 0u);
    std::vector<float> out(8192);
    EXPECT_EQ(ring->drain(out), 8192u);
}

}  // namespace
}  // namespace velmora::engine
