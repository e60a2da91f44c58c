// The video scaling pass: placement per scaling mode, and whole frames scaled onto black ZRGB
// canvases compared with a plain libswscale run here with the same settings.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/video_scaling_pass.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"

namespace kestrel {
namespace {

using test::yuv_frame;

// Placement is a scale factor followed by centring. Fit takes the smaller of the two side ratios,
// Fill the larger, Stretch the canvas size itself and None the source size.
TEST(VideoScalingPass, Placement) {
    struct Case {
        std::string name;
        std::uint32_t sw, sh, tw, th;
        ScalingMode mode;
        // Scaled width, scaled height, then the left and top offsets on the canvas. A negative
        // offset puts the picture's edge outside the canvas, so that side is cropped.
        ScaledPlacement want;
    };
    // Offsets are half of canvas minus picture. For the letterbox, 1280/1920 is below 1024/1080,
    // giving 1280x720 and (1024 - 720) / 2 = 152 rows above. For the overhang, (1080 - 1920) / 2 =
    // -420. In the last case (101 - 64) / 2 = 18.5 becomes 18.
    const std::vector<Case> cases{
        {"fit letterbox", 1920, 1080, 1280, 1024, ScalingMode::Fit, {1280, 720, 0, 152}},
        {"fill overhang", 1920, 1080, 1080, 1080, ScalingMode::Fill, {1920, 1080, -420, 0}},
        {"stretch", 1920, 1080, 640, 480, ScalingMode::Stretch, {640, 480, 0, 0}},
        {"none crops", 1920, 1080, 1280, 720, ScalingMode::None, {1920, 1080, -320, -180}},
        {"none centres", 640, 360, 1280, 720, ScalingMode::None, {640, 360, 320, 180}},
        {"odd halves truncate", 100, 100, 101, 64, ScalingMode::Fit, {64, 64, 18, 0}},
    };
    for (const Case& c : cases) {
        auto got = place_scaled_picture(c.sw, c.sh, c.tw, c.th, c.mode);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
    // A tiny source filling a wide canvas would need a scaled side far beyond the limit.
    auto wide = place_scaled_picture(64, 1, 16000, 16000, ScalingMode::Fill);
    // Fill needs the factor 16000 / 1 here, which would make the picture 64 * 16000 = 1024000
    // pixels wide. Placement reports that as an error instead of returning a size.
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().error_type(), ErrorType::IOError);
    EXPECT_TRUE(wide.error().message().starts_with("Failed to scale frame: ")) << wide.error().message();
}

// Allocates a ZRGB frame and zeroes it, so pixels the scaled picture doesn't reach read back as
// zero bytes.
ScalerCanvas black_canvas(std::uint32_t width, std::uint32_t height) {
    auto allocated = get_ffmpeg_host_domain()->allocate_frame(width, height, NamedPixelFormat::ZRGB);
    EXPECT_TRUE(allocated && *allocated);
    (*allocated)->clear();
    // The reservation is fetched while the allocation still holds its frame, and both then move
    // into the canvas together.
    std::shared_ptr<IUnknown> reservation = (*allocated)->reservation();
    return ScalerCanvas{AvFramePtr((*allocated)->release_frame()), std::move(reservation)};
}

// The scaled picture as plain sws_scale gives it: rows of 4-byte pixels, tightly packed.
std::vector<std::uint8_t> reference_scale(const AVFrame& source, int width, int height) {
    // The byte-for-byte comparisons hold only while the flags and pixel format here match those of
    // the pass; another filter would give different pixels.
    SwsContext* context =
        sws_getContext(source.width, source.height, static_cast<AVPixelFormat>(source.format), width, height,
                       AV_PIX_FMT_0RGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    // The 64 spare bytes give swscale's vector code room to write past the last pixel. They are
    // cut off again before returning, so the result is exactly width * height * 4 bytes.
    std::vector<std::uint8_t> out(bytes + 64);
    std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    int lines[4] = {width * 4, 0, 0, 0};
    sws_scale(context, source.data, source.linesize, 0, source.height, planes, lines);
    sws_freeContext(context);
    out.resize(bytes);
    return out;
}

// Copies part of one canvas row, with the start and length given in pixels.
std::vector<std::uint8_t> canvas_row(const IHostImage& image, std::uint32_t row, std::uint32_t from,
                                     std::uint32_t pixels) {
    auto plane = image.query_plane_with_data(0);
    EXPECT_TRUE(plane);
    // Rows are found by the plane's own stride, which may be wider than the visible pixels because
    // of padding; width * 4 would drift on such a frame.
    const std::size_t offset =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(plane->plane.line_stride) + from * 4u;
    return std::vector<std::uint8_t>(plane->data.begin() + static_cast<std::ptrdiff_t>(offset),
                                     plane->data.begin() + static_cast<std::ptrdiff_t>(offset + pixels * 4u));
}

// The source frame is kept beside the result so that a test can run the reference scaler on the
// very same pixels.
struct Scaled {
    std::shared_ptr<IHostImage> image;
    FfmpegFrameHandle source;
};

Scaled scale(int sw, int sh, std::uint32_t tw, std::uint32_t th, ScalingMode mode, ScalerCache& cache) {
    // 42 is the frame's timestamp, which the letterbox test expects to find on the scaled image.
    FfmpegFrameHandle source = yuv_frame(sw, sh, 42);
    auto image = create_ffmpeg_image(source, Timebase{1, 30});
    EXPECT_TRUE(image);
    auto scaled = scale_to_image(*image, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                                 black_canvas(tw, th), mode, cache);
    EXPECT_TRUE(scaled) << (scaled ? "" : scaled.error().message());
    // A failed scale yields a null image, so callers assert on the image before reading it.
    return Scaled{scaled ? *scaled : nullptr, source};
}

TEST(VideoScalingPass, FitLetterboxesOnBlack) {
    ScalerCache cache;
    Scaled out = scale(1920, 1080, 1280, 1024, ScalingMode::Fit, cache);
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.image->get_width(), 1280u);
    EXPECT_EQ(out.image->get_height(), 1024u);
    EXPECT_EQ(out.image->get_pixel_format(), PixelFormat(NamedPixelFormat::ZRGB));
    EXPECT_EQ(out.image->get_presentation_time().whole_samples(), 42);
    const std::vector<std::uint8_t> black(1280 * 4, 0);
    // The picture covers rows 152 to 871, so these are the outermost and innermost rows of both
    // black bars.
    for (std::uint32_t row : {0u, 151u, 872u, 1023u})
        EXPECT_EQ(canvas_row(*out.image, row, 0, 1280), black) << row;
    const std::vector<std::uint8_t> want = reference_scale(*out.source, 1280, 720);
    for (std::uint32_t i = 0; i < 720; ++i) {
        const auto first = want.begin() + static_cast<std::ptrdiff_t>(i) * 1280 * 4;
        const std::vector<std::uint8_t> expected(first, first + 1280 * 4);
        // Stops at the first differing row, so one mismatch doesn't print up to 720 whole rows.
        ASSERT_EQ(canvas_row(*out.image, 152 + i, 0, 1280), expected) << "row " << i;
    }
    EXPECT_TRUE(cache.holds_context());
}

TEST(VideoScalingPass, FillOverhangsTheCanvas) {
    ScalerCache cache;
    Scaled out = scale(1920, 1080, 1080, 1080, ScalingMode::Fill, cache);
    ASSERT_TRUE(out.image);
    // Scaled at 1:1, so canvas column 0 is source column 420 of the scaled picture.
    const std::vector<std::uint8_t> want = reference_scale(*out.source, 1920, 1080);
    for (std::uint32_t row : {0u, 539u, 1079u}) {
        // The canvas shows columns 420 to 1499 of the 1920 wide picture; the offset is counted in
        // pixels and then multiplied by 4 bytes.
        const auto begin = want.begin() + (static_cast<std::ptrdiff_t>(row) * 1920 + 420) * 4;
        ASSERT_EQ(canvas_row(*out.image, row, 0, 1080), std::vector<std::uint8_t>(begin, begin + 1080 * 4))
            << row;
    }
}

TEST(VideoScalingPass, ContextReusedUntilTheGeometryChanges) {
    ScalerCache cache;
    (void)scale(640, 360, 320, 240, ScalingMode::Stretch, cache);
    (void)scale(640, 360, 320, 240, ScalingMode::Stretch, cache);
    // The counter tells reuse from re-creation: two scales of equal geometry leave it at 1.
    EXPECT_EQ(cache.contexts_created(), 1u);
    (void)scale(800, 360, 320, 240, ScalingMode::Stretch, cache);
    // Only the source width changed, from 640 to 800, and that alone requires a new context.
    EXPECT_EQ(cache.contexts_created(), 2u);
    cache.clear();
    EXPECT_FALSE(cache.holds_context());
}

TEST(VideoScalingPass, FrameWithoutFormatFailsContextCreation) {
    ScalerCache cache;
    FfmpegFrameHandle source = yuv_frame(640, 360, 0);
    auto image = create_ffmpeg_image(source, Timebase{1, 30});
    ASSERT_TRUE(image);
    // The format is spoiled only after the image has been built from a valid frame. The image
    // shares this frame with the handle, so the pass sees the change and fails when it creates its
    // context.
    source->format = AV_PIX_FMT_NONE;
    auto scaled = scale_to_image(*image, 640, 360, black_canvas(320, 240), ScalingMode::Fit, cache);
    ASSERT_FALSE(scaled);
    EXPECT_EQ(scaled.error().error_type(), ErrorType::IOError);
    EXPECT_TRUE(scaled.error().message().starts_with("Failed to create scaling context: "))
        << scaled.error().message();
    // A failed creation must leave the cache empty, so that no later call takes a context that was
    // never made.
    EXPECT_FALSE(cache.holds_context());
}

}  // namespace
}  // namespace kestrel
