/*
 * Tests images over FFmpeg frames: how many bytes the planes count for, how the FFmpeg host domain
 * is charged for them and gets them back, and how lines are read, cached and shared. An image
 * shares ownership of its AVFrame and holds a reservation of the frame's plane bytes, so the tests
 * watch two figures: the frame's use count and the domain's used bytes. The domain belongs to the
 * whole process, so usage is compared with an earlier reading instead of with a fixed number.
 */
#include "kestrel/kestrel-implementations/images/host_images.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/domains/host_cache.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/images/tests/image_fixture.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::ImageTest;

// One tick is 1/90000 second, so the pts of 3003 used below is about 33.4 ms.
const Timebase kStream{1, 90000};

// Asks the domain anew on each call, so two readings around a step give what that step reserved.
std::uint64_t ffmpeg_used() { return get_ffmpeg_host_domain()->get_resource_status().used; }

// Turns a top-down frame bottom-up: each plane starts at its last row and steps backwards.
void flip(AVFrame& frame, const std::vector<int>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The pointer has to move before the sign changes, because the distance uses the still
        // positive line size: 4 rows of 64 bytes move data by 192, and the line size then becomes
        // -64. The cast widens the row count first, so the product is computed at pointer width.
        frame.data[i] += static_cast<std::ptrdiff_t>(rows[i] - 1) * frame.linesize[i];
        frame.linesize[i] = -frame.linesize[i];
    }
}

// The frames here have only a format, a height and line sizes, so the count must come from those
// three and needs neither a width nor plane buffers.
TEST(TotalPlaneBytes, CountsEveryPlaneOverItsLines) {
    struct Case {
        const char* name;
        int format;
        int height;
        // As many entries as AVFrame::linesize has. Those left out are zero, which ends the
        // planes.
        std::array<int, 8> line_sizes;
        std::uint64_t want;
    };
    // In the odd 4:2:0 case luma gives 1952 * 1081 = 2,110,112 bytes and the two chroma planes 2 *
    // 992 * 541 = 1,073,344. In the alpha case 3 lines of 8 give 24, chroma gives 2 planes of 2
    // lines of 4, which is 16, and alpha gives 24 again, 64 in all.
    const std::vector<Case> cases = {
        {"no planes", AV_PIX_FMT_RGBA, 10, {}, 0},
        {"packed", AV_PIX_FMT_RGBA, 10, {416}, 4160},
        // Chroma lines round up: 1081 lines carry 541 chroma lines.
        {"odd 4:2:0", AV_PIX_FMT_YUV420P, 1081, {1952, 992, 992}, 1952 * 1081 + 2 * 992 * 541},
        {"4:2:2 keeps every line", AV_PIX_FMT_YUV422P, 5, {32, 16, 16}, 32 * 5 + 2 * 16 * 5},
        {"semi-planar", AV_PIX_FMT_NV12, 5, {32, 32}, 32 * 5 + 32 * 3},
        // A fourth plane has every line again.
        {"alpha plane", AV_PIX_FMT_YUVA420P, 3, {8, 4, 4, 8}, 24 + 2 * 4 * 2 + 24},
        // The first zero line size ends the planes.
        {"gap", AV_PIX_FMT_YUV420P, 4, {64, 0, 64}, 256},
        // Without FFmpeg's description of the format every plane has every line.
        {"undescribed", AV_PIX_FMT_NONE, 4, {10, 10}, 80},
        // Bottom-up planes count the magnitude of their line sizes.
        {"bottom-up", AV_PIX_FMT_YUV420P, 1081, {-1952, -992, -992}, 1952 * 1081 + 2 * 992 * 541},
        {"mixed directions", AV_PIX_FMT_NV12, 4, {-32, 32}, 32 * 4 + 32 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each case keeps the line sizes of one case out of the next.
        FfmpegFrameHandle frame = make_ffmpeg_frame_handle(av_frame_alloc());
        frame->format = c.format;
        frame->height = c.height;
        for (std::size_t i = 0; i < c.line_sizes.size(); ++i) frame->linesize[i] = c.line_sizes[i];
        EXPECT_EQ(total_plane_bytes(*frame), c.want);
    }
}

TEST_F(ImageTest, FfmpegImagesReserveTheirFramesPlanes) {
    FfmpegFrameHandle frame = test::allocate_frame(1921, 1081, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(frame);
    frame->pts = 3003;
    const std::uint64_t planes = total_plane_bytes(*frame);
    // Read once the frame exists, so the difference below is only what the image reserves.
    const std::uint64_t before = ffmpeg_used();
    auto image = create_ffmpeg_image(frame, kStream);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(ffmpeg_used() - before, planes);
    EXPECT_EQ((*image)->get_resource_size(), planes);
    EXPECT_EQ((*image)->get_resource_domain_id(), IID_IFfmpegHostDomain);
    EXPECT_TRUE(query_interface_from_shared<IFfmpegImage>(*image));

    // The image describes the frame as the engine's conversion does, from its first data pointer.
    {
        // The block ends the descriptor's life before the use counts are read, so nothing it may
        // hold can add to them.
        const HostImageDescriptor d = (*image)->get_host_image_descriptor();
        EXPECT_EQ(d.storage.debug(), "FfmpegVideoFrame");
        EXPECT_EQ(d.base_address, reinterpret_cast<std::uintptr_t>(frame->data[0]));
        const ImageDescriptor want = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kStream).value();
        EXPECT_EQ(d.image.planes, want.planes);
        // FFmpeg rounds chroma up, (1081 + 1) / 2 = 541, whereas a heap image of the same size
        // rounds down to 540.
        EXPECT_EQ(d.image.planes[1].height, 541u);
    }
    EXPECT_EQ((*image)->get_presentation_time().samples, 3003.0);
    EXPECT_EQ((*image)->get_presentation_time().timebase, kStream);

    // The image and the caller share the frame; the last one frees it.
    EXPECT_EQ(frame.use_count(), 2);
    // The arrow goes through the result to the shared pointer inside it, so this destroys the
    // image and not just the result.
    image->reset();
    EXPECT_EQ(frame.use_count(), 1);
}

TEST_F(ImageTest, AdoptedReservationsMustMatchTheFrame) {
    FfmpegFrameHandle frame = test::allocate_frame(64, 48, AV_PIX_FMT_NV12);
    ASSERT_TRUE(frame);
    const std::uint64_t planes = total_plane_bytes(*frame);
    auto domain = get_ffmpeg_host_domain();

    auto exact = create_ffmpeg_image_with_reservation(frame, kStream, domain->reserve_memory(planes));
    ASSERT_TRUE(exact);
    EXPECT_EQ((*exact)->get_resource_size(), planes);

    struct Case {
        const char* name;
        // Typed as the base interface so that an object that is no reservation, here the domain
        // itself, can be offered too.
        std::shared_ptr<IUnknown> reservation;
        ErrorType kind;
        std::string message;
    };
    // The vector keeps the reservations alive, so each one can be offered twice: to
    // initialize_with_reservation directly and then through the creator.
    const std::vector<Case> cases = {
        {"one byte larger", domain->reserve_memory(planes + 1), ErrorType::InvalidArgument,
         "Adopted reservation budgets " + std::to_string(planes + 1) +
             " byte(s) but the frame's planes total " + std::to_string(planes) +
             " — frame and reservation are mispaired"},
        {"one byte smaller", domain->reserve_memory(planes - 1), ErrorType::InvalidArgument,
         "Adopted reservation budgets " + std::to_string(planes - 1) +
             " byte(s) but the frame's planes total " + std::to_string(planes) +
             " — frame and reservation are mispaired"},
        {"not a reservation", domain, ErrorType::InterfaceError,
         "Reservation does not implement IResourceReservation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand because the creator hands back only the error, while here the image itself
        // is examined after the refusal.
        auto image = construct_from<IFfmpegImage>(IID_IFfmpegImage);
        auto done = image->initialize_with_reservation(frame, kStream, c.reservation);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().error_type(), c.kind);
        EXPECT_EQ(done.error().message(), c.message);
        // A refused image must look as it did before the call, with neither storage nor planes.
        EXPECT_TRUE(image->get_image_storage().is_none());
        EXPECT_TRUE(image->get_planes().empty());
        auto created = create_ffmpeg_image_with_reservation(frame, kStream, c.reservation);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), c.message);
    }
    EXPECT_EQ(frame.use_count(), 2) << "only the adopted image keeps the frame";
}

TEST_F(ImageTest, FfmpegImageRefusalsLeaveNothingReserved) {
    auto ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    FfmpegFrameHandle frame = test::allocate_frame(32, 32, AV_PIX_FMT_RGBA);
    ASSERT_TRUE(frame);
    {
        // Holding all that the ledger has left makes the image's reservation fail. The hold ends
        // with the block, which the gray frame below depends on: its reservation has to succeed
        // for the format to be what is refused.
        auto held = ledger->reserve_memory(ledger->get_resource_status().available);
        ASSERT_TRUE(held);
        auto image = construct_from<IFfmpegImage>(IID_IFfmpegImage);
        auto done = image->initialize(frame, kStream);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().error_type(), ErrorType::ResourceError);
        EXPECT_EQ(done.error().message(), "Failed to reserve memory");
        EXPECT_TRUE(image->get_image_storage().is_none());
    }
    // A frame the engine cannot describe is refused after its bytes were reserved; they go back.
    FfmpegFrameHandle gray = test::allocate_frame(32, 32, AV_PIX_FMT_GRAY8);
    ASSERT_TRUE(gray);
    auto image = create_ffmpeg_image(gray, kStream);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().error_type(), ErrorType::NotImplemented);
    EXPECT_EQ(image.error().message(), "Unsupported pixel format gray");
    // The refused image has let go of the frame as well, leaving only the local handle.
    EXPECT_EQ(gray.use_count(), 1);
}

TEST_F(ImageTest, BottomUpFramesReadTheirLinesInOrder) {
    FfmpegFrameHandle frame = test::allocate_frame(6, 4, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(frame);
    // Row r of plane p holds the value 16 * p + r in every byte.
    const std::vector<int> rows = {4, 2, 2};
    for (std::size_t p = 0; p < rows.size(); ++p) {
        // The fill covers the padding too, because the last byte of a plane's data, checked
        // further down, can be a padding byte.
        for (int r = 0; r < rows[p]; ++r)
            std::memset(frame->data[p] + r * frame->linesize[p], static_cast<int>(16 * p) + r,
                        static_cast<std::size_t>(frame->linesize[p]));
    }
    // Counted before the flip. The image must reserve the same number afterwards, since only the
    // magnitude of a line size counts.
    const std::uint64_t planes = total_plane_bytes(*frame);
    flip(*frame, rows);
    const std::uint64_t before = ffmpeg_used();
    auto image = create_ffmpeg_image(frame, kStream);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(ffmpeg_used() - before, planes);

    // Line y of the image is buffer row (rows - 1 - y).
    for (std::uint64_t p = 0; p < rows.size(); ++p) {
        const auto count = static_cast<std::uint64_t>(rows[p]);
        for (std::uint64_t y = 0; y < count; ++y) {
            auto line = (*image)->query_plane_line_data(p, y);
            ASSERT_TRUE(line);
            // A line is its visible bytes without padding: 6 for luma and 3 for chroma.
            EXPECT_EQ(line->size(), p == 0 ? 6u : 3u);
            EXPECT_EQ((*line)[0], 16 * p + (count - 1 - y)) << "plane " << p << " line " << y;
        }
        // The plane's data holds every line, lowest address first.
        auto data = (*image)->query_plane_with_data(p);
        ASSERT_TRUE(data);
        // The line size has been negative since the flip, so it is negated before the cast to
        // unsigned.
        EXPECT_EQ(data->data.size(), count * static_cast<std::uint64_t>(-frame->linesize[p]));
        EXPECT_EQ(data->data.front(), 16 * p);
        EXPECT_EQ(data->data.back(), 16 * p + count - 1);
    }

    // It goes through the cache into a top-down image line for line.
    HostCacheDomain cache(query_resource_domain_from_manager<IHostMemoryLedgerDomain>(), 1 << 20);
    // ICacheable is a separate base of the image class, so it is reached by dynamic_cast. The
    // reference form throws if the cast fails, where a pointer would be null.
    ASSERT_TRUE(dynamic_cast<ICacheable&>(**image).write_to_cache(cache, 5));
    auto upright = create_ffmpeg_image(test::allocate_frame(6, 4, AV_PIX_FMT_YUV420P), kStream);
    ASSERT_TRUE(upright);
    ASSERT_TRUE(dynamic_cast<ICacheable&>(**upright).query_from_cache(cache, 5));
    // The cache entry has to carry the lines in image order. Kept in buffer order, they would come
    // back upside down in the top-down frame.
    EXPECT_EQ(test::visible_bytes(**upright), test::visible_bytes(**image));
    cache.purge_all();
}

// FFmpeg frames with padded lines go through the host cache into fresh images.
TEST_F(ImageTest, FfmpegImagesRoundTripThroughTheCache) {
    HostCacheDomain cache(query_resource_domain_from_manager<IHostMemoryLedgerDomain>(), 1 << 22);
    struct Case {
        int width;
        int height;
        int format;
    };
    // Odd sizes and two-byte samples are mixed in: 33x5 NV12 has 17 chroma pairs on each of 3
    // lines, and 21 samples of yuv422p10le take 42 bytes.
    const std::vector<Case> cases = {
        {100, 7, AV_PIX_FMT_YUV420P}, {33, 5, AV_PIX_FMT_NV12},        {17, 3, AV_PIX_FMT_RGB24},
        {64, 4, AV_PIX_FMT_RGBA},     {21, 9, AV_PIX_FMT_YUV422P10LE},
    };
    Hash128 key = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        // Each case has its own key, 41 to 45, so no read can be answered from another case's
        // entry.
        ++key;
        auto source = create_ffmpeg_image(test::allocate_frame(c.width, c.height, c.format), kStream);
        ASSERT_TRUE(source) << source.error().message();
        test::fill_visible(**source, static_cast<std::uint8_t>(key));
        auto outcome = dynamic_cast<ICacheable&>(**source).write_to_cache(cache, key);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, CacheWriteOutcome::Stored);
        auto fresh = create_ffmpeg_image(test::allocate_frame(c.width, c.height, c.format), kStream);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(dynamic_cast<ICacheable&>(**fresh).query_from_cache(cache, key));
        // Only visible bytes are compared, so padding is free to differ between the two frames.
        EXPECT_EQ(test::visible_bytes(**fresh), test::visible_bytes(**source));
    }
    cache.purge_all();
}

TEST_F(ImageTest, SharedFfmpegImagesKeepTheFrameAndTheReservation) {
    FfmpegFrameHandle frame = test::allocate_frame(16, 16, AV_PIX_FMT_RGBA);
    ASSERT_TRUE(frame);
    auto image = create_ffmpeg_image(frame, kStream);
    ASSERT_TRUE(image);
    // Read with the first image's reservation already counted, so both later readings must equal
    // it.
    const std::uint64_t used = ffmpeg_used();
    auto shared = (*image)->share_image_with_presentation_time(Timestamp{12, kStream});
    ASSERT_TRUE(shared);
    EXPECT_EQ(ffmpeg_used(), used) << "sharing reserves nothing more";
    auto view = query_interface_from_shared<IFfmpegImage>(*shared);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->get_presentation_time().samples, 12.0);
    image->reset();
    // The first image is gone, yet the bytes stay reserved because the shared image holds the same
    // reservation.
    EXPECT_EQ(ffmpeg_used(), used);
    // One count is the local handle and the other the shared image.
    EXPECT_EQ(frame.use_count(), 2);
    EXPECT_EQ(view->get_host_image_descriptor().base_address,
              reinterpret_cast<std::uintptr_t>(frame->data[0]));
}

}  // namespace
}  // namespace kestrel
