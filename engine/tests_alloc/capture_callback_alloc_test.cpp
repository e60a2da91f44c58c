// The capture callback runs on the audio thread: it neither allocates nor frees, whether the
// block fits, the pool runs out, or the filled queue is full.
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "engine/audio_input/capture_queues.hpp"

namespace velmora::engine::audio_input {
namespace {

TEST(CaptureCallbackAllocation, PushingAllocatesAndFreesNothing) {
    struct Case {
        const char* what;
        std::uint16_t channels;
        std::size_t frames;
        CaptureStatus status;
    };
    // A frame wider than half a chunk leaves room for just one in each. The last case has two
    // channels, so one push brings twice k_chunk_count * k_chunk_samples samples.
    const Case cases[] = {
        {"a block that fits", 2, 480, CaptureStatus::Capturing},
        {"a frame wider than half a chunk", 1500, 3, CaptureStatus::Capturing},
        {"more than the pool holds", 2, k_chunk_count * k_chunk_samples, CaptureStatus::Overflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The queues and the block are built outside the measured call, so their own allocations
        // don't count.
        CaptureQueues queues(c.channels);
        const std::vector<float> block(c.frames * c.channels, 0.25f);
        const auto counts = velmora::testing::allocations_and_frees_of([&] {
            // The second push meets the state the first one left, which in the last case is an
            // overflow.
            for (int i = 0; i < 2; ++i) queues.callback_push(block.data(), c.frames);
        });
        EXPECT_EQ(counts, (velmora::testing::AllocationCounts{0, 0}));
        EXPECT_EQ(queues.status(), c.status);
    }
}

TEST(CaptureCallbackAllocation, DrainingAndRecyclingAllocatesNothingAndKeepsChunksWhole) {
    CaptureQueues queues(3);
    const std::vector<float> block(3 * 1000, 0.5f);
    std::size_t samples = 0;
    const auto counts = velmora::testing::allocations_and_frees_of([&] {
        for (int round = 0; round < 600; ++round) {
            queues.callback_push(block.data(), 1000);
            while (auto chunk = queues.pop_filled()) {
                // Chunks must end on a frame boundary, or the three channels would shift from one
                // chunk to the next.
                EXPECT_EQ(chunk->len % 3, 0u);
                samples += chunk->len;
                // Giving the samples back lets the same chunks serve later rounds.
                queues.recycle(chunk->samples);
            }
        }
    });
    EXPECT_EQ(counts, (velmora::testing::AllocationCounts{0, 0}));
    // Every sample must come out again: 600 rounds of 1000 frames with 3 channels.
    EXPECT_EQ(samples, 600u * 3000u);
    EXPECT_EQ(queues.status(), CaptureStatus::Capturing);
}

}  // namespace
}  // namespace velmora::engine::audio_input
