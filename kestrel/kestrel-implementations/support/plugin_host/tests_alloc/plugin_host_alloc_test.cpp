// Per-block plane work and live note pushes run on the pulling thread and the live input path:
// once the scratch planes are warm, filling and gathering allocate nothing, and a push never
// allocates. This binary replaces the global allocator with one that counts.
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace kestrel {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

TEST(PluginHostAllocation, TheProbeSeesAllocationsAndFrees) {
    canonical_planes::ScratchPlanes planes;
    EXPECT_NE(allocations_and_frees_of([&] { canonical_planes::fill_silent_planes(planes, 2, 64); }),
              AllocationCounts{});
}

TEST(PluginHostAllocation, WarmScratchPlanesAreFilledAndGatheredWithoutAllocating) {
    HostAudioBufferDescriptor descriptor;
    descriptor.sample_count = 1024;
    descriptor.channels = 6;
    descriptor.sample_rate = 48000;
    descriptor.channel_packing = AudioChannelPacking::Planar;
    // Planes 0, 1, 3, 4 and 5 live; 2 without storage. The windows read live planes, the plane
    // without storage and a plane beyond the buffer.
    auto input = allocate_sparse_planar_buffer(descriptor, {0, 1, 3, 4, 5});
    ASSERT_TRUE(input.has_value());
    const std::vector<std::size_t> windows[] = {{0, 1}, {2, 5}, {4, 9}};

    canonical_planes::ScratchPlanes inputs;
    canonical_planes::ScratchPlanes outputs;
    canonical_planes::gather_window_planes(**input, windows[0], inputs, 2, 1024);
    canonical_planes::fill_silent_planes(outputs, 2, 1024);

    for (std::size_t frames : {std::size_t{1024}, std::size_t{128}, std::size_t{0}, std::size_t{1024}}) {
        for (const auto& window : windows) {
            EXPECT_EQ(allocations_and_frees_of([&] {
                          canonical_planes::gather_window_planes(**input, window, inputs, 2, frames);
                          canonical_planes::fill_silent_planes(outputs, 2, frames);
                      }),
                      AllocationCounts{})
                << frames << " frames";
        }
    }
}

TEST(PluginHostAllocation, ALiveNotePushNeverAllocates) {
    LiveNoteQueue queue;
    const LiveNoteEvent on{LiveNoteEvent::NoteOn{1, 60, 0, 0, 65535}};
    const LiveNoteEvent off{LiveNoteEvent::NoteOff{1}};
    // Accepted pushes up to a full ring, then refused ones.
    EXPECT_EQ(allocations_and_frees_of([&] {
                  for (int i = 0; i < 600; ++i) queue.push(i % 2 == 0 ? on : off);
              }),
              AllocationCounts{});
    std::vector<LiveNoteEvent> drained;
    drained.reserve(LiveNoteQueue::kCapacity);
    queue.drain(drained);
    EXPECT_EQ(allocations_and_frees_of([&] { queue.push(LiveNoteEvent{LiveNoteEvent::AllNotesOff{}}); }),
              AllocationCounts{});
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    kestrel::register_object_system();
    kestrel::register_domains();
    kestrel::register_support_audio();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
