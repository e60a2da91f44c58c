// A scripted pipeline: a SchedulePolicy fills real request lists pass by pass, requests complete
// out of order, a seek rewrites the cursors and the stride and asks for explicit positions, the
// requests the seek abandons are declared lost, and two send-order buffers hand the results to an
// output-loop thread, which must see them in play order.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/send_order.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/desktop_test_channel.hpp"

namespace kestrel::desktop_player {
namespace {

using test::TestChannel;

// A result: its send ordinal (the request's counter), where it starts and how many samples it holds.
struct Ready {
    std::uint64_t ordinal = 0;
    std::int64_t start = 0;
    std::uint64_t samples = 0;
};
struct SampleWeight {
    std::uint64_t operator()(const Ready& ready) const noexcept { return ready.samples; }
};

struct Received {
    std::vector<Ready> items;
    bool counter_trailed = false;
};

// Reads one channel to its end, checking the shared counter against what has arrived.
void read_all(TestChannel<Ready>& channel, const std::atomic<std::uint64_t>& counter, bool weigh_samples,
              Received& into) {
    std::uint64_t weight = 0;
    while (std::optional<Ready> ready = channel.receive()) {
        weight += weigh_samples ? ready->samples : 1;
        if (counter.load(std::memory_order_acquire) < weight) into.counter_trailed = true;
        into.items.push_back(*ready);
    }
}

// One medium of the script: its request list, its send-order buffer and its channel.
template <class Weight>
struct Medium {
    SharedRequestList list = RequestList::new_shared();
    SendOrderBuffer<Ready, Weight> buffer;
    std::shared_ptr<TestChannel<Ready>> channel = TestChannel<Ready>::make();
    typename TestChannel<Ready>::Sender sender{channel};
    std::vector<std::uint64_t> lost;

    explicit Medium(std::size_t capacity)
        : buffer(std::make_shared<std::atomic<std::uint64_t>>(0), capacity) {}

    // The requests in flight complete, newest first; with `keep_newest` the newest stays in flight.
    void complete(bool keep_newest) {
        std::vector<Ready> done;
        {
            auto guard = list->write();
            std::vector<std::pair<RequestId, Ready>> held;
            for (const auto& [key, local] : guard->requests()) {
                auto request = local.read_request();
                held.push_back({request->request_id(),
                                Ready{request->counter(), request->global_timestamp().whole_samples(),
                                      request->duration()}});
            }
            std::ranges::sort(held, {}, [](const auto& h) { return h.second.ordinal; });
            if (keep_newest && !held.empty()) held.pop_back();
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                (void)guard->remove_request(it->first);
                done.push_back(it->second);
            }
        }
        for (Ready& ready : done) buffer.deliver(ready.ordinal, ready, sender);
    }
    // The requests a seek abandons never complete: their ordinals are declared lost.
    void declare_lost_remaining() {
        std::vector<std::uint64_t> ordinals;
        {
            auto guard = list->write();
            std::vector<RequestId> ids;
            for (const auto& [key, local] : guard->requests()) {
                ids.push_back(local.read_request()->request_id());
                ordinals.push_back(local.read_request()->counter());
            }
            for (const RequestId& id : ids) (void)guard->remove_request(id);
        }
        for (std::uint64_t ordinal : ordinals) {
            lost.push_back(ordinal);
            buffer.parked.insert_or_assign(ordinal, std::nullopt);
        }
        buffer.drain_consecutive(sender);
    }
};

TEST(DesktopPipelineScript, SeekThroughRealListsKeepsPlayOrder) {
    CadencePlan plan;
    plan.request_semaphore = Semaphore::new_shared(0, 1u << 20);
    plan.sample_rate = 48000;
    plan.audio_sample_count = 96000;
    plan.video_frame_rate = Timebase{1, 24};
    plan.video_frame_count = 48;
    plan.window_ms = 250;
    SchedulePolicy policy = SchedulePolicy::from_plan(plan);
    ASSERT_EQ(policy.window_positions, 6u);

    const std::size_t capacity = std::max<std::size_t>(256, 4 * policy.window_positions);
    Medium<UnitWeight> video(capacity);
    Medium<SampleWeight> audio(capacity);
    Received seen_video;
    Received seen_audio;
    std::thread output_loop([&] {
        read_all(*video.channel, *video.buffer.sent_counter, false, seen_video);
        read_all(*audio.channel, *audio.buffer.sent_counter, true, seen_audio);
    });

    // The set-up's first fill, then three passes of play at normal speed.
    policy.top_up_video(video.list);
    policy.top_up_audio(audio.list);
    for (int pass = 0; pass < 3; ++pass) {
        video.complete(true);
        audio.complete(true);
        policy.top_up_video(video.list);
        policy.top_up_audio(audio.list);
    }
    const std::uint64_t frames_before_seek = policy.next_video_frame;
    // 6 at set-up; each pass completes all but one and refills the window with 5.
    ASSERT_EQ(frames_before_seek, 21u);

    // A seek to one second at double speed.
    video.declare_lost_remaining();
    audio.declare_lost_remaining();
    policy.stride = 2;
    const std::uint64_t index = policy.get_position_index(Timestamp{48000, Timebase{1, 48000}});
    ASSERT_EQ(index, 24u);
    policy.next_video_frame = std::min(index, policy.video_frame_count);
    policy.next_audio_position = std::min(index, policy.audio_position_count);
    policy.issued_audio_samples = static_cast<std::int64_t>(policy.audio_samples_before(index));
    std::vector<PositionRequest> seek_frames{{index, false}, {index + 1, false}};
    std::vector<PositionRequest> seek_audio{{index, false}};
    EXPECT_EQ(policy.top_up_video(video.list, &seek_frames), 2u);
    EXPECT_EQ(policy.top_up_audio(audio.list, &seek_audio), 1u);
    EXPECT_EQ(policy.next_video_frame, 24u);

    // Play on to the end.
    for (int pass = 0; pass < 40; ++pass) {
        video.complete(true);
        audio.complete(true);
        policy.top_up_video(video.list);
        policy.top_up_audio(audio.list);
    }
    video.complete(false);
    audio.complete(false);
    EXPECT_EQ(policy.issued_audio_samples, 96000);
    video.channel->close_senders();
    audio.channel->close_senders();
    output_loop.join();

    // Play order: ordinals rise without a gap other than the lost ones.
    for (const auto* medium : {&seen_video, &seen_audio}) {
        EXPECT_FALSE(medium->counter_trailed);
        for (std::size_t i = 1; i < medium->items.size(); ++i)
            EXPECT_LT(medium->items[i - 1].ordinal, medium->items[i].ordinal);
    }
    std::vector<std::int64_t> frames;
    for (const Ready& ready : seen_video.items) frames.push_back(ready.start);
    std::vector<std::int64_t> expected_frames;
    for (std::int64_t f = 0; f < 15; ++f)
        expected_frames.push_back(f);  // 15 to 20 were in flight at the seek
    expected_frames.insert(expected_frames.end(), {24, 25});
    for (std::int64_t f = 24; f < 48; f += 2) expected_frames.push_back(f);
    EXPECT_EQ(frames, expected_frames);
    EXPECT_EQ(video.lost, (std::vector<std::uint64_t>{15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(audio.lost, video.lost);
    EXPECT_EQ(video.buffer.sent_counter->load(), seen_video.items.size());

    std::vector<std::pair<std::int64_t, std::uint64_t>> chunks;
    std::uint64_t samples = 0;
    for (const Ready& ready : seen_audio.items) {
        chunks.emplace_back(ready.start, ready.samples);
        samples += ready.samples;
    }
    std::vector<std::pair<std::int64_t, std::uint64_t>> expected_chunks;
    for (std::int64_t p = 0; p < 15; ++p) expected_chunks.emplace_back(p * 2000, 2000);
    expected_chunks.emplace_back(48000, 2000);  // the seek's explicit position
    for (std::int64_t s = 48000; s < 96000; s += 4000) expected_chunks.emplace_back(s, 4000);
    EXPECT_EQ(chunks, expected_chunks);
    EXPECT_EQ(audio.buffer.sent_counter->load(), samples);
    EXPECT_EQ(video.buffer.parked.size(), 0u);
    EXPECT_EQ(audio.buffer.parked.size(), 0u);
}

}  // namespace
}  // namespace kestrel::desktop_player
