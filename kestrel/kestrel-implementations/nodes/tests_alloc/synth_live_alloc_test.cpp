// A live synthesizer block renders on the pipeline thread at every block: once its state has
// rendered a block of that length, a block without a note-on allocates and frees nothing (the
// pending list, the voices and the mono buffer keep their storage). This binary replaces the global
// allocator with one that counts.
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/synth_voices.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/note_feed.hpp"

namespace kestrel {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

LiveNoteEvent on(std::uint64_t id, std::uint8_t key) {
    return LiveNoteEvent{LiveNoteEvent::NoteOn{id, key, 0, 0, 40000}};
}
LiveNoteEvent off(std::uint64_t id) { return LiveNoteEvent{LiveNoteEvent::NoteOff{id}}; }

TEST(SynthLiveAllocation, TheProbeSeesAllocations) {
    EXPECT_NE(allocations_and_frees_of([] { std::vector<float> grown(4096); }), AllocationCounts{});
}

TEST(SynthLiveAllocation, ABlockWithoutANoteOnAllocatesNothing) {
    const MidiSynthConfig config{0.7f, 0.4f, 0.3f, 32, 2};
    LiveSynthState state;
    LiveNoteQueue queue;
    for (std::uint64_t id = 1; id <= 24; ++id) queue.push(on(id, static_cast<std::uint8_t>(40 + id)));
    state.render(queue, config, 48000, 1024);  // the first block grows the mono buffer
    ASSERT_EQ(state.voices.size(), 24u);

    struct Block {
        std::vector<LiveNoteEvent> events;
        std::size_t frames;
    };
    const std::vector<Block> blocks = {
        {{}, 1024}, {{off(3), off(4), off(99)}, 1024},
        {{}, 512},  {{LiveNoteEvent{LiveNoteEvent::AllNotesOff{}}}, 1024},
        {{}, 1024},  // releases run out: voices leave, keeping the storage
    };
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (const LiveNoteEvent& event : blocks[b].events) queue.push(event);
        EXPECT_EQ(allocations_and_frees_of([&] { state.render(queue, config, 48000, blocks[b].frames); }),
                  AllocationCounts{})
            << "block " << b;
    }
    // A queue that overflowed drains as one all-notes-off, without allocating either.
    for (std::size_t i = 0; i < LiveNoteQueue::kCapacity + 8; ++i) queue.push(off(1000 + i));
    EXPECT_EQ(allocations_and_frees_of([&] { state.render(queue, config, 48000, 1024); }),
              AllocationCounts{});
    EXPECT_EQ(allocations_and_frees_of([&] { state.render(queue, config, 48000, 1024); }),
              AllocationCounts{});
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
