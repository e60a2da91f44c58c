// The desktop player's audio drain in steady play: chunks taken whole by a started device, with no
// tap, allocate nothing (the ring mirror is a fixed ring and the played log was sized up front).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"

namespace kestrel::desktop_player {
namespace {

// Plays 200 chunks through a drain connected to an output device on a test backend, counting only
// the drain call. Each round hands over one chunk, drains it into the device and then renders the
// same number of frames, so the device has room again for the next round. The closing totals
// confirm that the chunks really were written, since a drain that did nothing would also allocate
// nothing.
TEST(DesktopPlayerDrainAllocation, ASteadyDrainOfWholeChunksAllocatesNothing) {
    constexpr std::uint64_t kChunk = 480;
    constexpr int kRounds = 200;
    auto control = std::make_shared<support::audio::testing::TestStreamControl>();
    auto mixer = std::make_shared<support::audio::OutputMixer>(
        std::make_unique<support::audio::testing::TestMixerBackend>(control));
    auto device = std::make_unique<support::audio::CubebAudioDevice>(mixer);
    ASSERT_TRUE(device->open(48000, 2, AudioSampleFormat::F32));
    ASSERT_TRUE(device->start());

    AudioDrain drain;
    drain.channels = 2;
    drain.sample_rate = 48000;
    // Two channels of four-byte floats, matching the format the device was opened with.
    drain.bytes_per_frame = 8;
    // The capacity has to be read before the device is moved into its locked wrapper below, which
    // leaves the local pointer null.
    drain.ring_capacity = device->writable_bytes();
    drain.mirror.set_capacity(static_cast<std::size_t>(drain.ring_capacity));
    drain.device = std::make_shared<LockedAudioDevice>(std::move(device));
    drain.device_started = true;
    drain.buffered = std::make_shared<std::atomic<std::uint64_t>>(0);
    drain.pipeline_wake = Semaphore::new_shared(0, 1u << 20);
    drain.signal_threshold = 960;
    drain.total_chunks = kRounds;
    // One entry per round is reserved, so logging a chunk does not regrow the vector inside the
    // count.
    drain.played.reserve(kRounds);

    std::vector<float> out(kChunk * 2);
    for (int round = 0; round < kRounds; ++round) {
        const std::int64_t start = static_cast<std::int64_t>(round) * static_cast<std::int64_t>(kChunk);
        // Stands in for the producer's side of the shared frame counter; the drain takes the
        // frames off again, which the final zero check relies on.
        drain.buffered->fetch_add(kChunk);
        // The 3840-byte payload is allocated here, outside the counted call.
        drain.receive(ReadyAudio{start, kChunk, std::vector<std::uint8_t>(kChunk * 8, 0x3c)});
        EXPECT_EQ(velmora::testing::allocations_of([&] { drain.drain(); }), 0u) << "round " << round;
        ASSERT_TRUE(control->render_into(out.data(), kChunk));
        (void)drain.pipeline_wake->try_wait();
    }
    EXPECT_EQ(drain.consumed_chunks, static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(drain.buffered->load(), 0u);
    EXPECT_EQ(drain.bytes_written, kRounds * kChunk * 8);
}

}  // namespace
}  // namespace kestrel::desktop_player
