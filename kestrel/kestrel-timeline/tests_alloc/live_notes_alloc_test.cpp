// Live notes reach a realized clip's synthesizer from MIDI input threads while the graph plays: once
// the first note has gone through, pushing a note and asking whether it was consumed allocate and
// free nothing. This binary replaces the global allocator with one that counts.
#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel {
namespace {

using velmora::testing::AllocationCounts;
using velmora::testing::allocations_and_frees_of;

element_ids::ClipId live_clip() {
    element_ids::ClipId id;
    id.uuid[15] = 2;
    return id;
}

std::shared_ptr<TimelineGraph> realize_live_notes_clip(Timeline& timeline) {
    element_ids::TrackId track_id;
    track_id.uuid[15] = 1;
    auto track = timeline.create_track(track_id, 0, true);
    EXPECT_TRUE(track);
    ClipSpec spec;
    spec.source = ClipSource::live_notes();
    spec.duration = 48000;
    spec.play_audio = true;
    spec.offset = Timestamp{0.0, Timebase{1, 48000}};
    EXPECT_TRUE(track->create_clip(live_clip(), spec));
    element_ids::GraphId graph_id;
    auto graph = timeline.create_timeline_graph(graph_id);
    EXPECT_TRUE(graph) << graph.error().message();
    return graph.value_or(nullptr);
}

TEST(LiveNotesAllocation, PushingAndAskingAllocateNothing) {
    EXPECT_NE(allocations_and_frees_of([] { std::vector<float> grown(4096); }), AllocationCounts{});
    TimelineFormat format;
    format.audio = TimelineAudioFormat{};
    Timeline timeline(TimelineId{}, format, OverlapPolicy::Error);
    auto graph = realize_live_notes_clip(timeline);
    ASSERT_NE(graph, nullptr);
    const LiveNoteEvent on{LiveNoteEvent::NoteOn{1, 60, 0, 0, 40000}};
    const LiveNoteEvent off{LiveNoteEvent::NoteOff{1}};
    auto first = graph->push_live_note(live_clip(), on);  // warms the lookups once
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(graph->live_note_consumed(live_clip(), *first));

    for (const LiveNoteEvent& event : {on, off, on}) {
        KestrelResult<std::uint64_t> ticket = std::uint64_t{0};
        EXPECT_EQ(allocations_and_frees_of([&] { ticket = graph->push_live_note(live_clip(), event); }),
                  AllocationCounts{});
        ASSERT_TRUE(ticket);
        KestrelResult<bool> consumed = false;
        EXPECT_EQ(
            allocations_and_frees_of([&] { consumed = graph->live_note_consumed(live_clip(), *ticket); }),
            AllocationCounts{});
        ASSERT_TRUE(consumed);
    }
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kestrel::testing::register_engine_once();
    return RUN_ALL_TESTS();
}
