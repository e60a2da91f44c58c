// Live notes pushed from another thread while the player renders the timeline: a note is taken in
// by a render of the live-notes clip and heard in the tap.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-playback/tests/playback_rig.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::playback_test {
namespace {

using namespace std::chrono_literals;

// 1,440,000 frames, thirty seconds at 48 kHz, which gives the pushing thread time to overlap with
// an offline render.
constexpr std::int64_t kFrames = 48000 * 30;

TEST(LiveNotesDuringARun, NotesPushedFromAnotherThreadAreConsumedAndHeard) {
    SharedTimeline shared(stereo_timeline());
    {
        // The block drops the write handle before the graph is created from the same timeline.
        auto timeline = shared.write_inner();
        auto track = timeline->create_track(track_id(0), 0, true);
        ASSERT_TRUE(track->create_clip(clip_id(1), note_spec(std::nullopt, kFrames, 0)));
    }
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();
    auto player = Player::create(shared, *graph, PlayerConfig{});
    ASSERT_TRUE(player) << player.error().message();

    auto tap = std::make_shared<CollectingTap>();
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> pushed{0};
    std::atomic<bool> consumed{false};
    std::thread midi([&] {
        std::uint64_t id = 0;
        // Stops when the run is over or a note has been reported consumed; a refused push also
        // ends it.
        while (running && !consumed) {
            auto ticket = (*graph)->push_live_note(
                clip_id(1), LiveNoteEvent{LiveNoteEvent::NoteOn{++id, 69, 0, 0, 40000}});
            if (!ticket) break;
            pushed = *ticket;
            std::this_thread::sleep_for(200us);
            auto asked = (*graph)->live_note_consumed(clip_id(1), *ticket);
            if (asked && *asked) consumed = true;
        }
    });
    auto played = (*player)->play_with_output_tap(tap);
    // Cleared before the join, or the thread could go on pushing forever. The assertion on the
    // result waits until after the join, because returning early would destroy a joinable
    // std::thread and terminate the process.
    running = false;
    midi.join();
    ASSERT_TRUE(played) << played.error().message();
    ASSERT_NE(pushed.load(), 0u);
    // The last note may have been taken in after the thread's final question, so it is asked about
    // once more.
    if (!consumed) {
        auto asked = (*graph)->live_note_consumed(clip_id(1), pushed);
        ASSERT_TRUE(asked);
        consumed = *asked;
    }
    EXPECT_TRUE(consumed.load());

    const CollectingTap& rendered = *tap;
    ASSERT_EQ(rendered.rendered_frames, kFrames);
    bool heard = false;
    for (std::int64_t t = 0; t < kFrames && !heard; ++t) heard = rendered.at(t, 0) != 0.0f;
    EXPECT_TRUE(heard);
}

}  // namespace
}  // namespace kestrel::playback_test
