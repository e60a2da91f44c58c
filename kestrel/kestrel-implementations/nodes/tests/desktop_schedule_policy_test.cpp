// The desktop player's request scheduling: the cadence plan, the windowed and explicit top-ups, the
// audio request builder, the seek position index and the chunk and window settings.
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"

namespace kestrel::desktop_player {
namespace {

// Checks the scheduling arithmetic against hand-worked numbers, without a player or a device. A
// policy is either filled in directly by audio_policy or derived from a CadencePlan by from_plan;
// top-ups then put requests into a list, which issued() turns into comparable values. The policy
// keeps its cursors, counters and issued sample total between calls, so the order of calls within
// a test matters. The settings tests also change environment variables of the process and unset
// them when done.
constexpr Timebase k48k{1, 48000};

// The comparable part of a request. Start and length count samples for audio and frames for video.
struct Issued {
    double start;
    std::uint64_t length;
    std::uint64_t counter;
    friend bool operator==(const Issued&, const Issued&) = default;
};

// Entries come in the list's own order, not in the order of issue: an earlier frame requested
// second is still listed first, as the explicit video case shows.
std::vector<Issued> issued(const SharedRequestList& list) {
    std::vector<Issued> out;
    for (const auto& [key, local] : list->read()->requests()) {
        auto request = local.read_request();
        out.push_back({request->global_timestamp().samples, request->duration(), request->counter()});
    }
    return out;
}

// The video fields keep their defaults, which from_plan turns into a policy with no video frames.
// Tests that need video set the rate and frame count afterwards.
CadencePlan audio_plan(std::int64_t samples, std::uint64_t chunk_ms, std::uint64_t window_ms = 1000) {
    CadencePlan plan;
    plan.request_semaphore = Semaphore::new_shared(0, 1u << 20);
    plan.sample_rate = 48000;
    plan.audio_sample_count = samples;
    plan.chunk_ms = chunk_ms;
    plan.window_ms = window_ms;
    return plan;
}

// A policy over the given audio position lengths, without video.
SchedulePolicy audio_policy(std::vector<std::uint64_t> lengths, std::int64_t start = 0) {
    SchedulePolicy policy;
    policy.request_semaphore = Semaphore::new_shared(0, 1u << 20);
    policy.audio_time_base = k48k;
    policy.audio_start_sample = start;
    // The count is read before the vector is moved from; after the move its size could not be
    // relied on.
    policy.audio_position_count = lengths.size();
    policy.audio_position_lengths = std::move(lengths);
    return policy;
}

TEST(DesktopSchedulePolicy, ChunkSettingResolvesWithFloorAndDefault) {
    struct Case {
        std::optional<std::string> text;
        std::uint64_t ms;
        bool warns;
    };
    // Whitespace around the number is trimmed, Unicode spaces included, and a leading plus is
    // accepted. Text that does not parse, zero and a value too large for 64 bits (twenty nines)
    // fall back to 50 silently. Only 1 is a valid number under the floor, so it alone is raised to
    // 2 with a warning.
    const std::vector<Case> cases = {
        {std::nullopt, 50, false},
        {"", 50, false},
        {"abc", 50, false},
        {"-5", 50, false},
        {"+", 50, false},
        {"-", 50, false},
        {"0", 50, false},
        {std::string(20, '9'), 50, false},
        {" 20 ", 20, false},
        {"+20", 20, false},
        {"\u00a020\u3000", 20, false},
        {"2 0", 50, false},
        {"1", 2, true},
        {"2", 2, false},
        {"5", 5, false},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's warning out of the next one's count.
        velmora::log::Capture capture("warn");
        EXPECT_EQ(resolve_audio_chunk_ms(c.text), c.ms) << c.text.value_or("(unset)");
        const auto lines = capture.lines();
        if (c.warns) {
            // ASSERT rather than EXPECT, because lines[0] is read next.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].target, std::string(kPlaybackContextLogTarget));
            EXPECT_EQ(
                lines[0].message,
                "KE_AUDIO_CHUNK_MS=1 is below the 2 ms floor (per-request overhead dominates below it); "
                "using 2.");
        } else {
            EXPECT_TRUE(lines.empty()) << c.text.value_or("(unset)");
        }
    }
}

TEST(DesktopSchedulePolicy, WindowSettingIsUntrimmedAndReadAtEveryCall) {
    // Unlike the chunk setting, surrounding spaces make the text invalid, and zero is a value of
    // its own rather than a fallback to the default.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {std::nullopt, 1000}, {"", 1000},  {"x", 1000}, {" 500", 1000}, {"500 ", 1000},
        {"-", 1000},          {"+", 1000}, {"0", 0},    {"+250", 250},  {std::string(20, '9'), 1000},
    };
    for (const auto& [text, ms] : cases)
        EXPECT_EQ(parse_request_window_ms(text), ms) << text.value_or("(unset)");

    // Each change is followed by a read that must already show it, so a cached value would fail
    // here.
    setenv("KE_REQUEST_WINDOW_MS", "+250", 1);
    EXPECT_EQ(read_request_window_ms(), 250u);
    setenv("KE_REQUEST_WINDOW_MS", "0", 1);
    EXPECT_EQ(read_request_window_ms(), 0u);
    setenv("KE_REQUEST_WINDOW_MS", "\xff\xfe", 1);  // not UTF-8: as unset
    EXPECT_EQ(read_request_window_ms(), 1000u);
    unsetenv("KE_REQUEST_WINDOW_MS");
    EXPECT_EQ(read_request_window_ms(), 1000u);
}

// The chunk is resolved once, in a process started with the variable; later changes are not seen.
TEST(DesktopSchedulePolicy, ChunkSettingIsReadOncePerProcess) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The value is cached for the life of the process, so each case needs a new one. The
    // threadsafe style runs the test binary again, while a plain fork would inherit a value
    // already cached by the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [text, ms] : std::vector<std::pair<const char*, std::uint64_t>>{
             {nullptr, 50}, {" 20 ", 20}, {"1", 2}, {"\xff", 50}}) {
        if (text)
            setenv("KE_AUDIO_CHUNK_MS", text, 1);
        else
            unsetenv("KE_AUDIO_CHUNK_MS");
        // The child exits with 0 only if the first read gives the expected value and a second
        // read, after the variable became 7, still gives it. No case expects 7, so reading the
        // variable again would be noticed.
        EXPECT_EXIT(
            {
                const bool first = audio_chunk_ms() == ms;
                setenv("KE_AUDIO_CHUNK_MS", "7", 1);
                std::exit(first && audio_chunk_ms() == ms ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (text ? text : "(unset)");
    }
    unsetenv("KE_AUDIO_CHUNK_MS");
    // The style is a global flag, so the saved one is put back for later tests.
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(DesktopSchedulePolicy, AudioPositionsInChunksLeaveOnlyTheLastShorter) {
    // 5 ms at 48000 Hz is 240 samples, and 1000 = 4 * 240 + 40. An exact multiple, such as 960
    // below, gets no empty position at the end.
    EXPECT_EQ(audio_lengths_in_chunks(1000, 48000, 5), (std::vector<std::uint64_t>{240, 240, 240, 240, 40}));
    EXPECT_EQ(audio_lengths_in_chunks(960, 48000, 5), (std::vector<std::uint64_t>(4, 240)));
    EXPECT_TRUE(audio_lengths_in_chunks(0, 48000, 5).empty());
    EXPECT_TRUE(audio_lengths_in_chunks(-10, 48000, 5).empty());
    // A chunk below one sample is one sample.
    EXPECT_EQ(audio_lengths_in_chunks(3, 100, 2), (std::vector<std::uint64_t>{1, 1, 1}));

    // Without video the policy has no frames but still carries a 1/24 video time base.
    const SchedulePolicy policy = SchedulePolicy::from_plan(audio_plan(1000, 5));
    EXPECT_EQ(policy.audio_position_count, 5u);
    EXPECT_EQ(policy.video_frame_count, 0u);
    EXPECT_EQ(policy.video_time_base, (Timebase{1, 24}));
    EXPECT_EQ(policy.audio_time_base, k48k);
    EXPECT_EQ(policy.stride, 1u);
}

TEST(DesktopSchedulePolicy, AudioPositionsPerFrameAddUpToTheTotal) {
    EXPECT_EQ(audio_lengths_per_frame(48000, 24), (std::vector<std::uint64_t>(24, 2000)));

    // 48048 / 30 is 1601.6, so the lengths are differences between rounded-down running totals:
    // 1601, 3203, 4804, 6406, 8008, 9609. Rounding each length on its own would lose samples; this
    // way the sum is exact.
    const std::vector<std::uint64_t> ntsc = audio_lengths_per_frame(48048, 30);
    ASSERT_EQ(ntsc.size(), 30u);
    EXPECT_EQ((std::vector<std::uint64_t>(ntsc.begin(), ntsc.begin() + 6)),
              (std::vector<std::uint64_t>{1601, 1602, 1601, 1602, 1602, 1601}));
    EXPECT_EQ(std::accumulate(ntsc.begin(), ntsc.end(), std::uint64_t{0}), 48048u);

    // The products pass 64 bits; the lengths still add up.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::uint64_t> big = audio_lengths_per_frame(huge, 7);
    EXPECT_EQ(std::accumulate(big.begin(), big.end(), std::uint64_t{0}), static_cast<std::uint64_t>(huge));
    EXPECT_TRUE(audio_lengths_per_frame(0, 30).empty());

    // Once the plan has video, audio positions follow the frames and the 5 ms chunk has no effect.
    // Thirty frames of 1001/30000 s last 1.001 s, which is 48048 samples.
    CadencePlan plan = audio_plan(48048, 5);
    plan.video_frame_rate = Timebase{1001, 30000};
    plan.video_frame_count = 30;
    const SchedulePolicy policy = SchedulePolicy::from_plan(plan);
    EXPECT_EQ(policy.audio_position_lengths, ntsc);
    EXPECT_EQ(policy.video_time_base, (Timebase{1001, 30000}));
}

TEST(DesktopSchedulePolicy, WindowCoversTheCadenceOfTheRequestWindow) {
    struct Case {
        std::uint64_t window_ms;
        Timebase rate;
        std::uint64_t count;
        std::uint64_t positions;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The result is the window divided by the frame duration, rounded up and capped at the count.
    // A window of 0 means no limit, so the whole count is returned. The largest window must
    // saturate rather than wrap, and then meets the cap of 100.
    for (const Case& c : std::vector<Case>{
             {1000, {1, 24}, 100, 24},
             {1000, {1, 24}, 10, 10},
             {0, {1, 24}, 100, 100},
             {1, {1, 24}, 100, 1},            // ceil(24 / 1000)
             {1000, {1001, 30000}, 100, 30},  // ceil(29.97)
             {1000, {-1, 24}, 100, 24},       // |den|
             {1000, {0, 24}, 100, 1},         // a zero denominator
             {1000, {1, 24}, 0, 0},
             {max, {1, 24}, 100, 100},  // saturating product
         }) {
        EXPECT_EQ(window_position_count(c.window_ms, c.rate, c.count), c.positions)
            << c.window_ms << " ms over " << c.count;
    }

    CadencePlan plan = audio_plan(48000 * 10, 5, 1000);
    plan.video_frame_rate = Timebase{1, 24};
    plan.video_frame_count = 100;
    // Replaces the sample count given above, so that the audio lasts as long as the 100 frames:
    // 200000 samples, 2000 per frame.
    plan.audio_sample_count = 48000 * 100 / 24;
    EXPECT_EQ(SchedulePolicy::from_plan(plan).window_positions, 24u);
    plan.window_ms = 0;
    EXPECT_EQ(SchedulePolicy::from_plan(plan).window_positions, 100u);
    plan.window_ms = 1000;
    plan.video_frame_rate = Timebase{0, 24};
    EXPECT_EQ(SchedulePolicy::from_plan(plan).window_positions, 1u);
    // Without video: 24 cadence positions a second, capped at the audio positions.
    EXPECT_EQ(SchedulePolicy::from_plan(audio_plan(1000, 5)).window_positions, 5u);
    // Ten seconds in 5 ms chunks make 2000 positions, yet the window stays at 24 of them.
    EXPECT_EQ(SchedulePolicy::from_plan(audio_plan(48000 * 10, 5)).window_positions, 24u);
}

TEST(DesktopSchedulePolicy, WindowedTopUpTargetsAtLeastTwoRequests) {
    struct Case {
        std::uint64_t window;
        std::uint64_t stride;
        std::size_t added;
    };
    // The target is window / stride, rounded down but at least 2, with a stride of 0 taken as 1.
    // So 24 / 8 gives 3, and 24 / 100 gives 0, raised to 2. The 200 audio positions just suffice
    // for that last case, whose two requests cover 100 each.
    for (const Case& c : std::vector<Case>{{1, 1, 2}, {24, 8, 3}, {24, 1, 24}, {24, 0, 24}, {24, 100, 2}}) {
        SchedulePolicy policy = audio_policy(std::vector<std::uint64_t>(200, 240));
        policy.window_positions = c.window;
        policy.stride = c.stride;
        SharedRequestList audio = RequestList::new_shared();
        EXPECT_EQ(policy.top_up_audio(audio), c.added) << c.window << " / " << c.stride;
        EXPECT_EQ(audio->read()->size(), c.added);
        // Full: nothing more.
        EXPECT_EQ(policy.top_up_audio(audio), 0u);

        // Video has its own cursor and list, so the audio requests already issued from this policy
        // do not reduce what is added.
        policy.video_frame_count = 500;
        SharedRequestList video = RequestList::new_shared();
        EXPECT_EQ(policy.top_up_video(video), c.added);
        // The cursor moves by a whole stride per request, not by one.
        EXPECT_EQ(policy.next_video_frame, c.added * std::max<std::uint64_t>(c.stride, 1));
    }

    // The list is topped up only by what it misses, and the cursors stop at the end.
    SchedulePolicy policy = audio_policy({240, 240, 240, 240, 40});
    policy.window_positions = 4;
    SharedRequestList audio = RequestList::new_shared();
    EXPECT_EQ(policy.top_up_audio(audio), 4u);
    {
        // The inner scope ends the write access before the next top-up works on the same list.
        auto list = audio->write();
        const RequestId oldest = list->requests().begin()->second.read_request()->request_id();
        (void)list->remove_request(oldest);
    }
    EXPECT_EQ(policy.top_up_audio(audio), 1u);
    EXPECT_EQ(policy.top_up_audio(audio), 0u);
    // The second top-up added only the fifth position, the short one, which brings the issued
    // total to 4 * 240 + 40.
    EXPECT_EQ(policy.next_audio_position, 5u);
    EXPECT_EQ(policy.issued_audio_samples, 1000);
}

TEST(DesktopSchedulePolicy, VideoRequestsAreOneFrameAtTheStartOffset) {
    SchedulePolicy policy = audio_policy({});
    policy.video_frame_count = 10;
    policy.video_start_frame = 100;
    policy.window_positions = 3;
    policy.stride = 4;
    SharedRequestList video = RequestList::new_shared();
    EXPECT_EQ(policy.top_up_video(video), 2u);  // max(3 / 4, 2)
    // Each request asks for a single frame even though the stride is 4: frames 100 and 104, with
    // none for those between.
    EXPECT_EQ(issued(video), (std::vector<Issued>{{100, 1, 0}, {104, 1, 1}}));
    // The cursor counts from 0 and leaves out the start offset, which is added only when a request
    // is built.
    EXPECT_EQ(policy.next_video_frame, 8u);
    EXPECT_EQ(policy.video_request_counter, 2u);
    {
        auto list = video->write();
        // The id is copied out first: the request's read guard must not outlive the request.
        while (!list->requests().empty()) {
            const RequestId id = list->requests().begin()->second.read_request()->request_id();
            (void)list->remove_request(id);
        }
    }
    EXPECT_EQ(policy.top_up_video(video), 1u);  // frame 8, then past the end
    // The counter goes on from the earlier requests even though they have been removed from the
    // list.
    EXPECT_EQ(issued(video), (std::vector<Issued>{{108, 1, 2}}));
}

TEST(DesktopSchedulePolicy, AudioRequestsCoverStridePositionsEach) {
    SchedulePolicy policy = audio_policy({10, 20, 30, 40, 50, 60, 70}, 1000);
    policy.stride = 3;
    std::vector<Issued> built;
    // The builder returns an empty optional once the positions run out, which ends the loop.
    while (std::optional<SharedRequest> request = policy.build_next_audio_request()) {
        auto r = (*request)->read();
        EXPECT_EQ(r->global_timestamp().timebase, k48k);
        built.push_back({r->global_timestamp().samples, r->duration(), r->counter()});
    }
    // Three positions are summed per request: 10 + 20 + 30 = 60, then 40 + 50 + 60 = 150, and the
    // last takes the 70 that remains. Each start is 1000 plus the samples issued before it.
    EXPECT_EQ(built, (std::vector<Issued>{{1000, 60, 0}, {1060, 150, 1}, {1210, 70, 2}}));
    EXPECT_EQ(policy.next_audio_position, 7u);
    EXPECT_EQ(policy.audio_request_counter, 3u);
    // The running total leaves out the start sample; it is the sum of the lengths alone.
    EXPECT_EQ(policy.issued_audio_samples, 280);
    EXPECT_FALSE(policy.build_next_audio_request());

    SchedulePolicy unit = audio_policy({10, 20});
    unit.stride = 0;  // as 1
    EXPECT_EQ((*unit.build_next_audio_request())->read()->duration(), 10u);
}

TEST(DesktopSchedulePolicy, ExplicitPositionsAreRequestedWithoutMovingTheCursors) {
    SchedulePolicy policy = audio_policy({240, 240, 240, 240, 40}, 480);
    // The cursor, sample total and counter get values other than zero, so that a change to any of
    // them shows.
    policy.next_audio_position = 1;
    policy.issued_audio_samples = 240;
    policy.audio_request_counter = 7;
    std::vector<PositionRequest> wanted = {{2, false}, {9, false}, {4, true}};
    SharedRequestList audio = RequestList::new_shared();
    EXPECT_EQ(policy.top_up_audio(audio, &wanted), 1u);
    // Position 2 starts after two lengths of 240, offset by the start sample 480. Its start comes
    // from the lengths, not from the issued total, which stands at 240.
    EXPECT_EQ(issued(audio), (std::vector<Issued>{{480 + 480, 240, 7}}));
    // Position 9 lies past the five available, so it is marked as handled without a request.
    // Position 4 was marked beforehand and is skipped.
    EXPECT_EQ(wanted, (std::vector<PositionRequest>{{2, true}, {9, true}, {4, true}}));
    EXPECT_EQ(policy.next_audio_position, 1u);
    EXPECT_EQ(policy.issued_audio_samples, 240);
    // The counter is the one piece of state that an explicit request shares with the windowed fill
    // and advances.
    EXPECT_EQ(policy.audio_request_counter, 8u);
    // Handled entries add nothing again; an empty list adds nothing (no windowed fill).
    EXPECT_EQ(policy.top_up_audio(audio, &wanted), 0u);
    std::vector<PositionRequest> none;
    EXPECT_EQ(policy.top_up_audio(audio, &none), 0u);
    // A position already requested can be requested again.
    std::vector<PositionRequest> again = {{2, false}};
    EXPECT_EQ(policy.top_up_audio(audio, &again), 1u);
    EXPECT_EQ(audio->read()->size(), 2u);

    policy.video_frame_count = 5;
    policy.video_start_frame = -2;
    // With a start of -2, frame 3 becomes 1 and frame 0 becomes -2. Frame 5 equals the count and
    // is therefore out of range. Counters follow the order asked, so the earlier frame carries 1.
    std::vector<PositionRequest> frames = {{3, false}, {5, false}, {0, false}};
    SharedRequestList video = RequestList::new_shared();
    EXPECT_EQ(policy.top_up_video(video, &frames), 2u);
    EXPECT_EQ(issued(video), (std::vector<Issued>{{-2, 1, 1}, {1, 1, 0}}));
    EXPECT_EQ(policy.next_video_frame, 0u);
}

TEST(DesktopSchedulePolicy, PositionIndexOfATime) {
    SchedulePolicy audio = audio_policy({240, 240, 240, 240, 40}, 4800);
    struct Case {
        double samples;
        std::uint64_t index;
    };
    // A time before the start maps to 0, and one at or past the end maps to the position count,
    // one beyond the last index. In between it is the position that contains the time: offset 737
    // is 3 * 240 + 17, so 3, and offset 999 falls in the short last position.
    for (const Case& c : std::vector<Case>{{0, 0},
                                           {4799, 0},
                                           {4800, 0},
                                           {4800 + 239, 0},
                                           {4800 + 240, 1},
                                           {4800 + 3 * 240 + 17, 3},
                                           {4800 + 999, 4},
                                           {4800 + 1000, 5},
                                           {1e9, 5}})
        EXPECT_EQ(audio.get_position_index(Timestamp{c.samples, k48k}), c.index) << c.samples;
    // Another time base is converted first: 0.1 s is sample 4800.
    EXPECT_EQ(audio.get_position_index(Timestamp{0.1 * 1000, Timebase{1, 1000}}), 0u);
    EXPECT_EQ(audio_policy({}).get_position_index(Timestamp{10, k48k}), 0u);

    // With video present the index counts frames and the two audio lengths play no part. A frame
    // is 2000 samples and the start frame 24 is sample 48000, so 1999 samples into the sixth frame
    // still gives 5. Sample 144000 is frame 72, exactly the end, and gives 48.
    SchedulePolicy video = audio_policy({240, 240});
    video.video_frame_count = 48;
    video.video_time_base = Timebase{1, 24};
    video.video_start_frame = 24;
    for (const Case& c :
         std::vector<Case>{{0, 0}, {48000, 0}, {48000 + 2000 * 5 + 1999, 5}, {48000 * 3, 48}, {1e10, 48}})
        EXPECT_EQ(video.get_position_index(Timestamp{c.samples, k48k}), c.index) << c.samples;
}

}  // namespace
}  // namespace kestrel::desktop_player
