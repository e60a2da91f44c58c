/*
 * Takes four readings of shared resource figures before a test and compares them with fresh
 * readings afterwards, so a claim, frame or heap buffer that is not given back fails the test that
 * took it. Comparing with a baseline instead of zero means that whatever was already held does not
 * matter. The free functions make zeroed FFmpeg frames and walk an image's visible bytes line by
 * line, leaving out stride padding.
 */
#include "kestrel/kestrel-implementations/images/tests/image_fixture.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

#include "kestrel/kestrel-implementations/domains/ffmpeg_host.hpp"
#include "kestrel/kestrel-implementations/images/host_images.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel::test {

namespace {

std::uint64_t ledger_used() {
    return query_resource_domain_from_manager<IHostMemoryLedgerDomain>()->get_resource_status().used;
}
std::uint64_t ffmpeg_used() {
    return query_resource_domain_from_manager<IFfmpegHostDomain>()->get_resource_status().used;
}
std::uint64_t ffmpeg_reservations() {
    auto domain = query_resource_domain_from_manager<IFfmpegHostDomain>();
    // The count is read from the concrete class, so this throws std::bad_cast if the domain has
    // another implementation.
    return dynamic_cast<FfmpegHostDomain&>(*domain).get_reservation_count();
}
std::uint64_t heap_buffers() {
    return query_resource_domain_from_manager<IHostHeapAllocatorDomain>()->get_buffers_allocated();
}

}  // namespace

void ImageTest::SetUp() {
    ledger_used_ = ledger_used();
    ffmpeg_used_ = ffmpeg_used();
    ffmpeg_reservations_ = ffmpeg_reservations();
    heap_buffers_ = heap_buffers();
}

void ImageTest::TearDown() {
    EXPECT_EQ(ledger_used(), ledger_used_);
    EXPECT_EQ(ffmpeg_used(), ffmpeg_used_);
    EXPECT_EQ(ffmpeg_reservations(), ffmpeg_reservations_);
    EXPECT_EQ(heap_buffers(), heap_buffers_);
}

FfmpegFrameHandle allocate_frame(int width, int height, int ffmpeg_format, int align) {
    FfmpegFrameHandle frame = make_ffmpeg_frame_handle(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = ffmpeg_format;
    // FFmpeg sizes the buffers from width, height and format, so these are set first.
    if (av_frame_get_buffer(frame.get(), align) < 0) return nullptr;
    // Clears whole buffers, padding included, up to the first empty slot.
    for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i] != nullptr; ++i)
        std::memset(frame->buf[i]->data, 0, frame->buf[i]->size);
    return frame;
}

std::vector<std::uint8_t> visible_bytes(const IHostImage& image) {
    std::vector<std::uint8_t> out;
    const std::vector<ImagePlane> planes = image.get_planes();
    for (std::uint64_t p = 0; p < planes.size(); ++p) {
        for (std::uint64_t line = 0; line < planes[p].height; ++line) {
            auto bytes = image.query_plane_line_data(p, line);
            if (!bytes) {
                // ASSERT macros need a void function, so this records the failure and returns the
                // bytes gathered so far.
                ADD_FAILURE() << "plane " << p << " line " << line << " has no bytes";
                return out;
            }
            out.insert(out.end(), bytes->begin(), bytes->end());
        }
    }
    return out;
}

void fill_visible(IHostImage& image, std::uint8_t seed) {
    const std::vector<ImagePlane> planes = image.get_planes();
    for (std::uint64_t p = 0; p < planes.size(); ++p) {
        for (std::uint64_t line = 0; line < planes[p].height; ++line) {
            auto bytes = image.query_plane_line_data_mut(p, line);
            ASSERT_TRUE(bytes);
            // The counter runs on across lines and planes and wraps after 255: from seed 9, byte
            // 247 is 0.
            for (std::uint8_t& byte : *bytes) byte = seed++;
        }
    }
}

}  // namespace kestrel::test
