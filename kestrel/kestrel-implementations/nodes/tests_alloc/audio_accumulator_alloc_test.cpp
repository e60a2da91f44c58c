// The media-file source's accumulator once its ring has grown: appending and dropping allocate
// nothing, and a pull allocates exactly its result.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"

namespace kestrel {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

// Runs an accumulator in a steady cycle after filling it once and emptying it. Each round pushes
// four chunks, drops the oldest frames and pulls a range from what remains, with the pull counted
// apart from the rest.
TEST(AudioAccumulatorAllocation, AGrownRingPushesAndDrainsWithoutAllocating) {
    constexpr std::uint64_t kChunk = 1024;
    constexpr std::int64_t kStep = 1024;
    AudioAccumulator acc(2, 4);  // stereo F32
    const std::vector<std::uint8_t> chunk(kChunk * acc.frame_bytes(), 0x5a);
    std::int64_t next = 0;
    for (int i = 0; i < 8; ++i, next += kStep) ASSERT_TRUE(acc.push_samples(next, chunk, kChunk).has_value());
    acc.drain_before(next);

    for (int round = 0; round < 64; ++round) {
        // A round starts with at most 2048 frames held and adds 4096, so it peaks at 6144, below
        // the 8192 pushed during warm-up. A higher peak could make the ring grow inside the count.
        EXPECT_EQ(allocations_and_frees_of([&] {
                      for (int i = 0; i < 4; ++i, next += kStep) (void)acc.push_samples(next, chunk, kChunk);
                      acc.drain_before(next - 2 * kStep);
                  }),
                  AllocationCounts{})
            << "round " << round;
        const auto counts = allocations_and_frees_of([&] {
            // The range starts 1500 frames before the end, inside the 2048 kept. The result dies
            // within the lambda, hence one free beside the one allocation.
            auto pulled = acc.pull_samples(next - 1500, 1000);
            EXPECT_EQ(pulled->size(), 1000u * acc.frame_bytes());
        });
        EXPECT_EQ(counts, (AllocationCounts{1, 1})) << "round " << round;
    }
}

}  // namespace
}  // namespace kestrel
