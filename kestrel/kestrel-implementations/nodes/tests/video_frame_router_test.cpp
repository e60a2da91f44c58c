// Video frame routing of FfmpegSource with real images and deliverables: the time arithmetic, the
// router (cache, held image, match, discard, ring) and the collector (held image, drained tail, ring,
// frame cache), with every trace line compared byte for byte.
#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/domains/host_cache.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace kestrel {
namespace {

constexpr Timebase kMs{1, 1000};
Timestamp ms(double value) { return Timestamp{value, kMs}; }

TEST(VideoFrameTime, FrameDurationIsOneSixtyFourBitFunction) {
    struct Case {
        std::int64_t rate_num, rate_den;
        Timebase timebase;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {30000, 1001, Timebase{1, 30000}, 1001},
        {24, 1, Timebase{1, 1000}, 41},
        {25, 1, Timebase{1, 90000}, 3600},
        {24, 1, Timebase{-1, 1000}, 41},  // the time base's numerator counts by its size
        {0, 1, Timebase{1, 1000}, 1},     // no rate
        {-5, 1, Timebase{1, 1000}, 1},
        {24, 1, Timebase{0, 1000}, 1},                                   // a time base of numerator 0
        {1, 0x7fffffff, Timebase{1, 0xffffffffu}, 9223372030412324865},  // no 32-bit overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_duration(c.rate_num, c.rate_den, c.timebase), c.expected)
            << c.rate_num << "/" << c.rate_den;
}

TEST(VideoFrameTime, CoverageAndDrainedTailChoice) {
    EXPECT_TRUE(frame_covers_target(1000, 41, ms(1000), kMs));
    EXPECT_TRUE(frame_covers_target(1000, 41, ms(1040), kMs));
    EXPECT_FALSE(frame_covers_target(1000, 41, ms(1041), kMs));
    EXPECT_FALSE(frame_covers_target(1000, 41, ms(999), kMs));

    struct Case {
        std::vector<double> tail;
        double target;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {{}, 0, std::nullopt},
        {{1000, 1041, 1082}, 1050, 1},            // inside a tail frame
        {{1000, 1041, 1082}, 5000, 2},            // beyond the end: the last
        {{1000, 1041, 1082}, 900, std::nullopt},  // before every frame
        {{1000, 1082, 1082}, 5000, 2},            // equal greatest times: the later one
        {{1082, 1000}, 5000, 0},                  // the greatest, not the last in the list
    };
    for (const Case& c : cases) {
        std::vector<Timestamp> times;
        for (double t : c.tail) times.push_back(ms(t));
        EXPECT_EQ(select_drained_tail_frame(times, ms(c.target), 41, kMs), c.expected) << c.target;
    }
}

TEST(VideoFrameTime, CadenceSlots) {
    FfmpegVideoStreamOutput ntsc;
    ntsc.timebase = Timebase{1, 30000};
    ntsc.frame_rate_num = 30000;
    ntsc.frame_rate_den = 1001;
    EXPECT_EQ(ntsc.cadence_time(0), 0);
    EXPECT_EQ(ntsc.cadence_time(1001), 1001);
    EXPECT_EQ(ntsc.cadence_time(2002), 2002);
    EXPECT_EQ(ntsc.cadence_time(2001), 1001);
    EXPECT_NE(ntsc.derive_frame_cache_key(0), ntsc.derive_frame_cache_key(1001));
    // Slots count from the start time and round toward negative infinity.
    ntsc.start_time = Timestamp{500.0, ntsc.timebase};
    EXPECT_EQ(ntsc.cadence_time(1500), 500);
    EXPECT_EQ(ntsc.cadence_time(499), -501);
    EXPECT_LE(ntsc.cadence_time(INT64_MIN), INT64_MIN + 1001);  // saturates instead of wrapping
}

// A node over a generated Matroska file: 24 frames per second (41 ms a frame) in 1/1000, its video
// starting at `first_frame` / 24 s and a stereo audio stream from 0, with a frame cache of its own.
class VideoRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-router-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        set_source_environment_reader([this](std::string_view name) -> std::optional<std::string> {
            if (name == "KE_TRACE_VIDEO_PULL") return trace_;
            return std::nullopt;
        });
    }
    void TearDown() override {
        set_source_environment_reader({});
        std::filesystem::remove_all(dir_);
    }

    void open(std::int64_t first_frame, bool with_cache = true) {
        testing::TestMediaSpec spec;
        spec.container = "matroska";
        spec.video.push_back({.frame_rate_num = 24, .gop = 6, .frames = 24, .first_frame = first_frame});
        spec.audio.push_back({.codec = testing::TestStreamCodec::Flac, .samples = testing::test_ramp(4800)});
        const auto path = dir_ / "clip.mkv";
        ASSERT_TRUE(testing::write_test_media(path, spec));
        if (with_cache) {
            cache_ = std::make_shared<HostCacheDomain>(
                query_resource_domain_from_manager<IHostMemoryLedgerDomain>(), 64u << 20);
        }
        node_ = make_ffmpeg_source(cache_);
        ASSERT_TRUE(node_->open_path(path.string()));
        stream_ = node_->query_stream(0);
        ASSERT_TRUE(stream_ && stream_->video);
        tag_ = source_trace_tag(node_->get_node_id());
    }

    FfmpegVideoStreamOutput& video() { return *stream_->video; }

    // A frame of the stream's output size from the FFmpeg host domain, every luma byte `fill`.
    std::shared_ptr<IHostImage> frame(std::int64_t pts, std::uint8_t fill = 16) {
        auto allocated = get_ffmpeg_host_domain()->allocate_frame(video().output_width, video().output_height,
                                                                  NamedPixelFormat::YUV420P);
        EXPECT_TRUE(allocated && *allocated);
        FfmpegHostFrameAllocation allocation = std::move(**allocated);
        AVFrame* raw = allocation.frame();
        raw->pts = pts;
        for (int y = 0; y < raw->height; ++y)
            std::memset(raw->data[0] + y * raw->linesize[0], fill, static_cast<std::size_t>(raw->width));
        std::shared_ptr<IUnknown> reservation = allocation.reservation();
        FfmpegFrameHandle handle(allocation.release_frame(), [](AVFrame* f) { av_frame_free(&f); });
        auto image = create_ffmpeg_image_with_reservation(std::move(handle), video().timebase, reservation);
        EXPECT_TRUE(image);
        return *image;
    }

    // A request at `local` waiting for the stream through a video deliverable, moved on to Resourced.
    struct Waiting {
        SharedRequest shared;
        LocalRequest local;
        AsyncTaskDeliverable<std::shared_ptr<IHostImage>> deliverable;
        RequestId id() const { return shared->read()->request_id(); }
    };
    Waiting wait_for(const Timestamp& local, bool pending = true) {
        SharedRequest shared = Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1, local, 1);
        LocalRequest request(shared);
        const Uuid node = node_->get_node_id();
        EXPECT_TRUE(shared->write()->update_state_for_node(node, RequestState::AwaitingResources));
        EXPECT_TRUE(shared->write()->update_state_for_node(node, RequestState::Resourced));
        auto [deliverable, writer] = AsyncTaskDeliverable<std::shared_ptr<IHostImage>>::create(nullptr);
        const RequestId id = shared->read()->request_id();
        if (pending) {
            node_->in_flight.emplace(id, InFlightEntry{VideoDeliverable(writer), 0, {}, nullptr});
            node_->pending_requests.emplace(id,
                                            PendingRequest{node_->compute_target_pts(request, 0, false), 0});
        }
        return Waiting{shared, std::move(request), std::move(deliverable)};
    }

    std::shared_ptr<IHostImage> delivered(Waiting& waiting) {
        auto result = waiting.deliverable.take();
        if (!result || !result->has_value()) return nullptr;
        return **result;
    }
    std::shared_ptr<IHostImage> produced(const Waiting& waiting) {
        auto all = waiting.local.get_produced_resources();
        if (all.size() != 1) return nullptr;
        return query_interface_from_shared<IHostImage>(all[0]);
    }

    // Routes a frame and returns the trace lines it wrote.
    std::string route(std::int64_t pts, std::shared_ptr<IHostImage> image = nullptr) {
        if (!image) image = frame(pts);
        ::testing::internal::CaptureStderr();
        node_->route_video_frame(0, Timestamp{static_cast<double>(pts), kMs}, std::move(image));
        return ::testing::internal::GetCapturedStderr();
    }
    KestrelResult<std::optional<bool>> collect(Waiting& waiting, std::string* trace = nullptr) {
        ::testing::internal::CaptureStderr();
        auto served = node_->try_collect_buffered_video(waiting.local, 0);
        const std::string lines = ::testing::internal::GetCapturedStderr();
        if (trace) *trace = lines;
        return served;
    }

    std::filesystem::path dir_;
    std::shared_ptr<ICache> cache_;
    std::shared_ptr<FfmpegSource> node_;
    std::shared_ptr<FfmpegStream> stream_;
    std::string tag_;
    std::string trace_ = "1";
};

TEST_F(VideoRouterTest, BuffersMatchesDiscardsAndDrops) {
    open(0);
    video().ring.resize(2);
    EXPECT_EQ(route(0), fmt::format("[vpull] route BUFFER src={} stream=0 pts=0 slot=0\n", tag_));
    EXPECT_EQ(route(41), fmt::format("[vpull] route BUFFER src={} stream=0 pts=41 slot=1\n", tag_));
    EXPECT_EQ(route(83), fmt::format("[vpull] route DROP src={} stream=0 pts=83 ring=[0, 41]\n", tag_));

    // Two requests wait for 500 ms: one frame serves one of them and is not kept.
    Waiting first = wait_for(ms(500));
    Waiting second = wait_for(ms(500));
    EXPECT_EQ(route(125),
              fmt::format("[vpull] route DISCARD src={} stream=0 pts=125 min_target=500\n", tag_));
    auto image = frame(500, 99);
    EXPECT_EQ(route(500, image), fmt::format("[vpull] route MATCH src={} stream=0 pts=500\n", tag_));
    const bool first_served = delivered(first) == image;
    const bool second_served = delivered(second) == image;
    EXPECT_NE(first_served, second_served);
    EXPECT_EQ(node_->pending_requests.size(), 1u);
    EXPECT_EQ(node_->in_flight.size(), 2u);  // the served entry goes when its request collects it

    // A ring of no slots drops whatever nobody waits for; the trace is off with any value but "1".
    video().ring.clear();
    EXPECT_EQ(route(999), fmt::format("[vpull] route DROP src={} stream=0 pts=999 ring=[]\n", tag_));
    trace_ = "true";
    EXPECT_EQ(route(2000), "");
}

TEST_F(VideoRouterTest, AFirstFrameAtTwoSecondsServesEarlierRequestsHeldFirst) {
    open(48);  // video from 2 s; the audio starts at 0, so file time 0 is local time 0
    ASSERT_EQ(node_->file_pts_offset_at(kMs), (Timestamp{0.0, kCanonicalTimebase}));
    video().ring.resize(1);
    Waiting early = wait_for(ms(1000));
    auto first = frame(2000, 50);
    EXPECT_EQ(route(2000, first),
              fmt::format("[vpull] serve src={} stream=0 pts=2000 target=1000 covers=false path=held-first "
                          "first_pts=2000\n[vpull] route BUFFER src={} stream=0 pts=2000 slot=0\n",
                          tag_, tag_));
    EXPECT_EQ(delivered(early), first);
    EXPECT_TRUE(node_->pending_requests.empty());

    // A request that comes later is served from the held image by the collector.
    Waiting later = wait_for(ms(500), false);
    std::string trace;
    auto served = collect(later, &trace);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served, std::optional<bool>(false));
    EXPECT_EQ(produced(later), first);
    EXPECT_EQ(trace,
              fmt::format("[vpull] serve src={} stream=0 pts=2000 target=500 covers=false path=held-first "
                          "first_pts=2000\n",
                          tag_));

    // After a seek to the start, the next frame becomes the start even when it is later.
    video().seeked_to_start.store(true);
    (void)route(2083);
    std::lock_guard lock(video().stream_start_mutex);
    EXPECT_EQ(video().stream_start, ms(2083));
}

TEST_F(VideoRouterTest, AStreamStartingAtZeroKeepsNoHeldImage) {
    open(0);
    video().ring.resize(1);
    (void)route(0);
    std::lock_guard lock(video().held_mutex);
    EXPECT_EQ(video().held_image, nullptr);
}

TEST_F(VideoRouterTest, CollectorServesFromTheDrainedTailTheRingAndTheCache) {
    open(0);
    video().ring.resize(2);
    trace_ = "1";
    // The drained tail comes before the ring.
    auto tail = frame(958, 7);
    {
        std::lock_guard lock(video().drained_tail_mutex);
        video().drained_tail.push_back(BufferedFrame{tail, ms(958)});
    }
    Waiting past_end = wait_for(ms(5000), false);
    std::string trace;
    ASSERT_TRUE(collect(past_end, &trace));
    EXPECT_EQ(produced(past_end), tail);
    EXPECT_EQ(trace, fmt::format(
                         "[vpull] serve src={} stream=0 pts=958 target=5000 covers=false path=drained-tail\n",
                         tag_));
    {
        std::lock_guard lock(video().drained_tail_mutex);
        video().drained_tail.clear();
    }

    // The ring hands its frame out and empties the slot.
    auto ringed = frame(41, 8);
    (void)route(41, ringed);
    Waiting in_ring = wait_for(ms(60), false);
    ASSERT_TRUE(collect(in_ring, &trace));
    EXPECT_EQ(produced(in_ring), ringed);
    EXPECT_EQ(trace,
              fmt::format("[vpull] serve src={} stream=0 pts=41 target=60 covers=true path=ring\n", tag_));
    EXPECT_FALSE(video().ring[0]);

    // The cache still holds that frame under its cadence slot: a new image is filled from it.
    Waiting cached = wait_for(ms(70), false);
    auto from_cache = collect(cached, &trace);
    ASSERT_TRUE(from_cache);
    EXPECT_EQ(*from_cache, std::optional<bool>(false));
    auto image = produced(cached);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image, ringed);
    EXPECT_EQ(image_pts_samples(*image), 41);
    EXPECT_EQ(image->query_plane_line_data(0, 0)->front(), 8);
    EXPECT_EQ(trace,
              fmt::format("[vpull] serve src={} stream=0 pts=41 target=70 covers=true path=cache\n", tag_));

    // Nothing decoded or cached for 900 ms: not served, and the request stays for decoding.
    Waiting missing = wait_for(ms(900), false);
    auto not_served = collect(missing);
    ASSERT_TRUE(not_served);
    EXPECT_FALSE(*not_served);
}

TEST_F(VideoRouterTest, FramesAliasingOnOneCadenceSlotStopCaching) {
    open(0);
    video().ring.resize(4);
    trace_ = "0";
    velmora::log::Capture capture("warn");
    (void)route(0);
    const Hash128 key = video().derive_frame_cache_key(0);
    EXPECT_TRUE(cache_->has_entry(key));
    (void)route(20);  // a second frame inside the first one's 41 ms slot
    EXPECT_FALSE(cache_->has_entry(key));
    EXPECT_FALSE(video().frame_rate_known.load());
    (void)route(21);
    EXPECT_EQ(
        capture.messages(),
        std::vector<std::string>{"FfmpegSource: stream 0 frames alias on the derived frame cadence (two pts "
                                 "on edge 0) — decoded-frame caching disabled for this stream"});
    EXPECT_FALSE(cache_->has_entry(video().derive_frame_cache_key(0)));
}

TEST_F(VideoRouterTest, ACacheHitWithoutADestinationFrameWarnsOnceAndWaits) {
    open(0);
    video().ring.resize(1);
    trace_ = "0";
    (void)route(0);
    {
        std::lock_guard lock(video().ring_mutex);
        video().ring[0].reset();
    }
    video().output_height = 0;  // the FFmpeg host domain refuses a frame of no height
    velmora::log::Capture capture("warn");
    for (int i = 0; i < 2; ++i) {
        Waiting waiting = wait_for(ms(10), false);
        auto served = collect(waiting);
        ASSERT_TRUE(served);
        EXPECT_FALSE(*served);
    }
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("FfmpegSource: cache-hit destination mint failed: ", 0), 0u);
    EXPECT_NE(messages[0].find("allocate_frame: geometry must be non-zero (got 64x0)"), std::string::npos);
    EXPECT_TRUE(node_->mint_warning_given.load());
}

TEST_F(VideoRouterTest, TargetsAndOffsets) {
    open(0, false);
    // A time plus the file offset is the sum with file_pts_offset_at, to the bit (the sign of a
    // zero, a fraction, a time base of no ticks), whether the offset is zero or not.
    const std::vector<Timestamp> times{Timestamp{250.0, Timebase{1, 48000}},
                                       Timestamp{-0.0, Timebase{1, 48000}}, Timestamp{1.5, kMs},
                                       Timestamp{-3.0, Timebase{1, 24}}, Timestamp{7.0, Timebase{0, 1000}}};
    auto offsets_added_as_sums = [&] {
        for (const Timestamp& time : times) {
            SCOPED_TRACE(time.debug());
            const Timestamp expected = time + node_->file_pts_offset_at(time.timebase);
            const Timestamp got = node_->plus_file_pts_offset(time);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.samples),
                      std::bit_cast<std::uint64_t>(expected.samples));
            EXPECT_EQ(got.timebase, expected.timebase);
        }
    };
    offsets_added_as_sums();
    // A zero offset is 0 in the canonical time base whatever was asked for.
    EXPECT_EQ(node_->file_pts_offset_at(Timebase{1, 48000}).timebase, kCanonicalTimebase);
    ASSERT_TRUE(node_->set_start_offset(Timestamp{1.0, Timebase{1, 1}}));
    EXPECT_EQ(node_->file_pts_offset_at(kMs), ms(1000));
    offsets_added_as_sums();
    LocalRequest request(Request::new_shared(Semaphore::new_shared(0, 1), 1, ms(250), 1));
    EXPECT_EQ(node_->compute_target_pts(request, 0, false), ms(1250));
    // An audio request on the video stream, or an unknown stream: the local time unchanged.
    EXPECT_EQ(node_->compute_target_pts(request, 0, true), ms(250));
    EXPECT_EQ(node_->compute_target_pts(request, 7, false), ms(250));
    EXPECT_EQ(node_->compute_target_pts(request, 1, true), ms(1250));
    // Without a frame cache nothing is written or read from one.
    video().ring.resize(1);
    trace_ = "0";
    (void)route(0);
    auto empty = [&] {
        std::lock_guard lock(video().ring_mutex);
        video().ring[0].reset();
    };
    empty();
    Waiting waiting = wait_for(ms(0), false);
    auto served = collect(waiting);
    ASSERT_TRUE(served);
    EXPECT_FALSE(*served);
}

}  // namespace
}  // namespace kestrel
