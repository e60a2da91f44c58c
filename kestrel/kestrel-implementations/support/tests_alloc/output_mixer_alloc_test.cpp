// The output mixer's callback runs on the audio thread: it must never allocate or free, whatever
// the buses do around it. This binary replaces the global allocator with one that counts.
#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-implementations/support/testing/test_mixer_backend.hpp"

namespace kestrel::support::audio {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

constexpr std::uint64_t kFrames = 128;

TEST(OutputMixerAllocation, TheProbeSeesAllocationsAndFrees) {
    static int* volatile sink = nullptr;
    EXPECT_EQ(allocations_and_frees_of([] {
                  sink = new int(3);
                  delete sink;
              }),
              (AllocationCounts{1, 1}));
}

TEST(OutputMixerAllocation, TheCallbackNeitherAllocatesNorFrees) {
    auto control = std::make_shared<testing::TestStreamControl>();
    auto mixer = std::make_shared<OutputMixer>(std::make_unique<testing::TestMixerBackend>(control));
    std::vector<float> out(kFrames * 2);
    const std::vector<float> block(kFrames * 2, 0.01f);
    auto callback = [&] {
        return allocations_and_frees_of([&] { ASSERT_TRUE(control->render_into(out.data(), kFrames)); });
    };
    auto open = [&] {
        auto device = std::make_unique<CubebAudioDevice>(mixer);
        EXPECT_TRUE(device->open(48000, 2, AudioSampleFormat::F32));
        return device;
    };

    // 64 buses registering and mixing.
    std::vector<std::unique_ptr<CubebAudioDevice>> devices;
    for (int i = 0; i < 64; ++i) {
        devices.push_back(open());
        ASSERT_TRUE(devices.back()->start());
        devices.back()->set_continuous_feed(true);
        devices.back()->write(std::as_bytes(std::span<const float>(block)));
    }
    EXPECT_EQ(callback(), AllocationCounts{}) << "registrations and mixing";
    for (auto& d : devices) d->write(std::as_bytes(std::span<const float>(block)));
    EXPECT_EQ(callback(), AllocationCounts{}) << "mixing 64 buses";
    EXPECT_EQ(callback(), AllocationCounts{}) << "64 buses running dry";

    // A flush request served by the callback.
    devices[3]->write(std::as_bytes(std::span<const float>(block)));
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        EXPECT_TRUE(devices[3]->flush());
        flushed.store(true);
    });
    while (!flushed.load()) EXPECT_EQ(callback(), AllocationCounts{}) << "a flush";
    flusher.join();

    // A device dropped between two callbacks: the callback lets go of it without freeing it.
    devices.erase(devices.begin() + 5);
    EXPECT_EQ(callback(), AllocationCounts{}) << "a bus dropped";

    // 100 devices opened and dropped while no callback ran (one bus slot free for them).
    for (int i = 0; i < 100; ++i) open();
    EXPECT_EQ(callback(), AllocationCounts{}) << "100 closed registrations";

    // A replacement registering for a slot that frees in the same callback.
    devices.erase(devices.begin());
    devices.push_back(open());
    ASSERT_TRUE(devices.back()->start());
    EXPECT_EQ(callback(), AllocationCounts{}) << "a bus replaced";
    EXPECT_EQ(mixer->bus_count(), 63u);
}

}  // namespace
}  // namespace kestrel::support::audio
