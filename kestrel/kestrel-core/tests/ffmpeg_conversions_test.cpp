/*
 * Checks how FFmpeg channel layouts, pixel formats and video frames turn into the engine's own
 * descriptions, mostly through tables of inputs and expected results. Frames usually come from
 * FFmpeg's allocator, and some then have pointers, line sizes or flags overwritten to reach
 * unusual shapes. Converting a frame takes the frame and a timebase and gives either an image
 * descriptor or a NotImplemented error whose exact message is compared. The tests look at sizes,
 * strides and addresses, not at pixel contents.
 */
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kestrel {
namespace {

using P = ChannelPosition;
using C = Component;
// Stands for "no result" in the tables. Being a nullopt_t, it converts to whichever optional type
// the column holds, channel positions or colour space.
constexpr std::nullopt_t _ = std::nullopt;
// One tick is a millisecond. Most tests pass it only because the conversion needs a timebase.
constexpr Timebase kMillis{1, 1000};

// av_frame_free wants the address of a pointer so that it can null it; here that is the local
// parameter. It releases the buffers the frame holds references to, but not memory whose address
// was merely written into data.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// A frame with its own buffers, from FFmpeg's allocator.
Frame allocated_frame(AVPixelFormat format, int width, int height) {
    // Format, width and height must be set before av_frame_get_buffer, which works out the plane
    // sizes from them.
    Frame f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    // Alignment 0 lets FFmpeg choose the line alignment, so a line may be longer than its pixels
    // need. The check is an EXPECT because the fatal ASSERT form cannot be used in a function that
    // returns a value.
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0) << av_get_pix_fmt_name(format);
    return f;
}

// Checks the error kind along the way, so every comparison of a message also confirms that the
// refusal was NotImplemented.
std::string failure_of(const KestrelError& e) {
    EXPECT_EQ(e.error_type(), ErrorType::NotImplemented);
    return e.message();
}

TEST(FfmpegConversions, LinkedVersions) {
    // These FFmpeg functions report the library in use at run time, which can differ from the
    // version macros in the headers.
    EXPECT_EQ(linked_avcodec_version(), avcodec_version());
    EXPECT_EQ(linked_swscale_version(), swscale_version());
    EXPECT_EQ(linked_avcodec_version(), linked_avcodec_version());
}

TEST(FfmpegConversions, ChannelLayouts) {
    struct Case {
        const char* label;
        bool native;
        std::uint64_t mask;
        std::uint64_t count;
        std::optional<ChannelPositions> want;
    };
    const std::uint64_t surround_5_1_back = AV_CH_LAYOUT_5POINT1_BACK;
    // A native mask is used only if its channels can all be mapped and their number matches the
    // count; otherwise the default for the count applies. The stereo mask has two channels, so
    // with a count of 3 it gives L, R, C. Back channels become LS and RS in 5.1, but LRS and RRS
    // in 7.1, where side channels are present as well. Output follows mask bit order, which puts
    // the back pair before the side pair. With neither a usable mask nor a default, as for 33 or
    // 40 channels, there is no result.
    const std::vector<Case> cases = {
        {"5.1 with back channels", true, surround_5_1_back, 6,
         ChannelPositions::from_live({P::L, P::R, P::C, P::LFE, P::LS, P::RS})},
        {"7.1: the back pair is the rear pair", true, AV_CH_LAYOUT_7POINT1, 8,
         ChannelPositions::from_live({P::L, P::R, P::C, P::LFE, P::LRS, P::RRS, P::LS, P::RS})},
        {"5.1 with side channels", true, AV_CH_LAYOUT_5POINT1, 6,
         ChannelPositions::from_live({P::L, P::R, P::C, P::LFE, P::LS, P::RS})},
        {"top front pair", true, AV_CH_LAYOUT_STEREO | AV_CH_TOP_FRONT_LEFT | AV_CH_TOP_FRONT_RIGHT, 4,
         ChannelPositions::from_live({P::L, P::R, P::LTM, P::RTM})},
        {"stereo mask with three channels", true, AV_CH_LAYOUT_STEREO, 3,
         ChannelPositions::from_live({P::L, P::R, P::C})},
        {"front left of centre falls back", true, AV_CH_LAYOUT_STEREO | AV_CH_FRONT_LEFT_OF_CENTER, 3,
         ChannelPositions::from_live({P::L, P::R, P::C})},
        {"top front centre falls back", true, AV_CH_LAYOUT_STEREO | AV_CH_TOP_FRONT_CENTER, 3,
         ChannelPositions::from_live({P::L, P::R, P::C})},
        {"non-native mono", false, 0, 1, ChannelPositions::from_live({P::C})},
        {"native mask 0, mono", true, 0, 1, ChannelPositions::from_live({P::C})},
        {"mono mask", true, AV_CH_LAYOUT_MONO, 1, ChannelPositions::from_live({P::C})},
        {"front left alone", true, AV_CH_FRONT_LEFT, 1, ChannelPositions::from_live({P::L})},
        {"non-native stereo ignores the mask", false, AV_CH_LAYOUT_5POINT1, 2,
         ChannelPositions::from_live({P::L, P::R})},
        {"no channels", false, 0, 0, _},
        {"too many channels", false, 0, 33, _},
        {"unusable mask and no default", true, AV_CH_LOW_FREQUENCY_2, 40, _},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channel_positions_from_ffmpeg(c.native, c.mask, c.count), c.want) << c.label;
    }
    // Shows how a real layout is split into the three arguments. The mask shares a union with
    // other data and is meaningful here only for native order, which is why the order flag goes
    // with it.
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_7POINT1;
    EXPECT_EQ(channel_positions_from_ffmpeg(layout.order == AV_CHANNEL_ORDER_NATIVE, layout.u.mask,
                                            static_cast<std::uint64_t>(layout.nb_channels))
                  ->debug(),
              "[L, R, C, LFE, LRS, RRS, LS, RS]");
}

TEST(FfmpegConversions, PixelFormats) {
    struct Case {
        int ffmpeg;
        const char* want;  // engine name, or the message
    };
    // Matching is by exact format, not by similar layout: yuvj420p is refused although its planes
    // are arranged like those of yuv420p, and big-endian is accepted for P010 but not for planar
    // 10-bit. FFmpeg has no name for AV_PIX_FMT_NONE or for 100000, so the message falls back to
    // "none" and to the number.
    const std::vector<Case> cases = {
        {AV_PIX_FMT_RGB24, "RGB24"},
        {AV_PIX_FMT_BGR24, "BGR24"},
        {AV_PIX_FMT_RGBA, "RGBA"},
        {AV_PIX_FMT_BGRA, "BGRA"},
        {AV_PIX_FMT_ARGB, "ARGB"},
        {AV_PIX_FMT_ABGR, "ABGR"},
        {AV_PIX_FMT_0RGB, "ZRGB"},
        {AV_PIX_FMT_RGB0, "RGBZ"},
        {AV_PIX_FMT_0BGR, "ZBGR"},
        {AV_PIX_FMT_BGR0, "BGRZ"},
        {AV_PIX_FMT_YUV420P, "YUV420P"},
        {AV_PIX_FMT_YUV422P, "YUV422P"},
        {AV_PIX_FMT_YUV444P, "YUV444P"},
        {AV_PIX_FMT_YUV420P10LE, "YUV420P10LE"},
        {AV_PIX_FMT_YUV422P10LE, "YUV422P10LE"},
        {AV_PIX_FMT_YUV444P10LE, "YUV444P10LE"},
        {AV_PIX_FMT_NV12, "NV12"},
        {AV_PIX_FMT_P010LE, "P010LE"},
        {AV_PIX_FMT_P010BE, "P010BE"},
        {AV_PIX_FMT_YUVJ420P, "Unsupported pixel format yuvj420p"},
        {AV_PIX_FMT_GRAY8, "Unsupported pixel format gray"},
        {AV_PIX_FMT_YUV420P12LE, "Unsupported pixel format yuv420p12le"},
        {AV_PIX_FMT_YUV420P10BE, "Unsupported pixel format yuv420p10be"},
        {AV_PIX_FMT_NV21, "Unsupported pixel format nv21"},
        {AV_PIX_FMT_NONE, "Unsupported pixel format none"},
        {100000, "Unsupported pixel format 100000"},
    };
    for (const auto& c : cases) {
        auto format = convert_ffmpeg_pixel_format_to_pixel_format(c.ffmpeg);
        // Only one branch runs, so a single text column can hold either the engine name or the
        // refusal message.
        EXPECT_EQ(format ? format->debug() : failure_of(format.error()), c.want);
        // Every engine format maps back to the FFmpeg format it came from.
        if (format) {
            EXPECT_EQ(convert_pixel_format_to_ffmpeg_pixel_format(*format), c.ffmpeg) << c.want;
        }
    }
    // The definition differs from RGBA in its name alone, and still no FFmpeg format is found: a
    // custom format is not matched by its memory layout.
    PixelFormatDefinition custom = PixelFormat(NamedPixelFormat::RGBA).to_pixel_format_definition();
    custom.name = "Mine";
    EXPECT_EQ(convert_pixel_format_to_ffmpeg_pixel_format(PixelFormat::custom(custom)), std::nullopt);
}

// Plane sizes, element bytes and components of every supported format at an odd size.
TEST(FfmpegConversions, FramesOfEverySupportedFormat) {
    struct Case {
        AVPixelFormat format;
        std::vector<std::vector<std::uint64_t>> planes;  // width, height, element bytes per plane
    };
    // Both sizes are odd, so halved chroma sizes must round up: (1919 + 1) / 2 = 960 and (1079 +
    // 1) / 2 = 540. Rounding down would lose the last column and row.
    const std::uint64_t w = 1919, h = 1079, cw = 960, ch = 540;
    // 4:2:0 halves both directions, 4:2:2 only the width, and 4:4:4 neither. Element bytes cover
    // everything stored per position in a plane: 10-bit samples take 2 bytes, the NV12 chroma
    // plane holds two 1-byte samples, and the P010 one holds two 2-byte samples, which makes 4.
    const std::vector<Case> cases = {
        {AV_PIX_FMT_RGB24, {{w, h, 3}}},
        {AV_PIX_FMT_BGR24, {{w, h, 3}}},
        {AV_PIX_FMT_RGBA, {{w, h, 4}}},
        {AV_PIX_FMT_BGRA, {{w, h, 4}}},
        {AV_PIX_FMT_ARGB, {{w, h, 4}}},
        {AV_PIX_FMT_ABGR, {{w, h, 4}}},
        {AV_PIX_FMT_0RGB, {{w, h, 4}}},
        {AV_PIX_FMT_RGB0, {{w, h, 4}}},
        {AV_PIX_FMT_0BGR, {{w, h, 4}}},
        {AV_PIX_FMT_BGR0, {{w, h, 4}}},
        {AV_PIX_FMT_YUV420P, {{w, h, 1}, {cw, ch, 1}, {cw, ch, 1}}},
        {AV_PIX_FMT_YUV422P, {{w, h, 1}, {cw, h, 1}, {cw, h, 1}}},
        {AV_PIX_FMT_YUV444P, {{w, h, 1}, {w, h, 1}, {w, h, 1}}},
        {AV_PIX_FMT_YUV420P10LE, {{w, h, 2}, {cw, ch, 2}, {cw, ch, 2}}},
        {AV_PIX_FMT_YUV422P10LE, {{w, h, 2}, {cw, h, 2}, {cw, h, 2}}},
        {AV_PIX_FMT_YUV444P10LE, {{w, h, 2}, {w, h, 2}, {w, h, 2}}},
        {AV_PIX_FMT_NV12, {{w, h, 1}, {cw, ch, 2}}},
        {AV_PIX_FMT_P010LE, {{w, h, 2}, {cw, ch, 4}}},
        {AV_PIX_FMT_P010BE, {{w, h, 2}, {cw, ch, 4}}},
    };
    for (const auto& c : cases) {
        const char* name = av_get_pix_fmt_name(c.format);
        Frame frame = allocated_frame(c.format, 1919, 1079);
        auto image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis);
        // Fatal on failure, because the lines below dereference the result.
        ASSERT_TRUE(image) << name << ": " << image.error().message();
        EXPECT_EQ(image->width, w) << name;
        EXPECT_EQ(image->height, h) << name;
        EXPECT_EQ(image->pixel_format, convert_ffmpeg_pixel_format_to_pixel_format(c.format).value()) << name;
        // The expected components come from the format's own definition, so the loop checks that
        // planes follow its order. The NV12 test below spells the components out.
        const auto& order = image->pixel_format->to_pixel_format_definition().planar_component_order;
        // A wrong plane count has to stop the test here, as the loop indexes the converted planes
        // by the expected count.
        ASSERT_EQ(image->planes.size(), c.planes.size()) << name;
        for (std::size_t i = 0; i < c.planes.size(); ++i) {
            const ImagePlane& plane = image->planes[i];
            EXPECT_EQ(plane.components, order[i]) << name << " plane " << i;
            EXPECT_EQ(plane.width, c.planes[i][0]) << name << " plane " << i;
            EXPECT_EQ(plane.height, c.planes[i][1]) << name << " plane " << i;
            EXPECT_EQ(static_cast<std::uint64_t>(plane.element_bytes), c.planes[i][2])
                << name << " plane " << i;
            // Compared with the frame's line size rather than width times element bytes, since the
            // allocator may pad lines.
            EXPECT_EQ(plane.line_stride, frame->linesize[i]) << name << " plane " << i;
            // An offset is the distance in bytes from data[0] to the plane's first line, so plane
            // 0 has offset 0.
            EXPECT_EQ(frame->data[0] + plane.offset, frame->data[i]) << name << " plane " << i;
        }
    }
}

TEST(FfmpegConversions, NV12ComponentsAndSmallestSizes) {
    // The smallest picture: half of 1 rounds up to 1, so the chroma plane still has one element.
    // Rounding down would make it empty.
    Frame nv12 = allocated_frame(AV_PIX_FMT_NV12, 1, 1);
    auto image = convert_ffmpeg_video_frame_to_image_descriptor(*nv12, kMillis);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->planes.size(), 2u);
    EXPECT_EQ(image->planes[0].components, std::vector<C>{C::Y});
    EXPECT_EQ(image->planes[1].components, (std::vector<C>{C::Cb, C::Cr}));
    EXPECT_EQ(image->planes[1].width, 1u);
    EXPECT_EQ(image->planes[1].height, 1u);
    // For 3 by 5 the chroma planes are 2 by 3, with width and height rounded up separately.
    Frame odd = allocated_frame(AV_PIX_FMT_YUV420P, 3, 5);
    image = convert_ffmpeg_video_frame_to_image_descriptor(*odd, kMillis);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->planes[2].width, 2u);
    EXPECT_EQ(image->planes[2].height, 3u);
}

// Planes set by hand: separate buffers in any order, and lines stored bottom up.
TEST(FfmpegConversions, OffsetsAndNegativeLineSizes) {
    // Sized for 64 by 8 luma and 32 by 4 chroma without padding. The vectors own this memory; the
    // frame holds bare pointers and no buffer references, so freeing it leaves them alone.
    std::vector<std::uint8_t> luma(64 * 8), cb(32 * 4), cr(32 * 4);
    Frame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 8;
    // Bottom-up planes: each plane's first line is its last row in memory.
    frame->data[0] = luma.data() + 64 * 7;
    frame->data[1] = cb.data() + 32 * 3;
    frame->data[2] = cr.data() + 32 * 3;
    // A negative line size steps towards lower addresses: luma starts at byte 448, and seven steps
    // of -64 bring the last line to byte 0.
    frame->linesize[0] = -64;
    frame->linesize[1] = -32;
    frame->linesize[2] = -32;
    auto image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis);
    ASSERT_TRUE(image) << image.error().message();
    // Subtracting pointers into different arrays is undefined in C++, so the addresses are
    // compared as integers. They are signed because a plane may lie below plane 0.
    const auto address = [](const std::uint8_t* p) {
        return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
    };
    EXPECT_EQ(image->planes[0].offset, 0);
    EXPECT_EQ(image->planes[1].offset, address(frame->data[1]) - address(frame->data[0]));
    EXPECT_EQ(image->planes[2].offset, address(frame->data[2]) - address(frame->data[0]));
    EXPECT_EQ(image->planes[0].line_stride, -64);
    EXPECT_EQ(image->planes[1].line_stride, -32);
    EXPECT_EQ(image->planes[2].height, 4u);
    // A plane before plane 0 in memory has a negative offset.
    std::vector<std::uint8_t> one(256);
    // Relative to byte 128, the plane at 16 has offset 16 - 128 = -112 and the plane at 200 has
    // 200 - 128 = 72. The buffer is smaller than a 64 by 8 luma plane, so the test relies on the
    // conversion working from addresses without reading pixels.
    frame->data[0] = one.data() + 128;
    frame->data[1] = one.data() + 16;
    frame->data[2] = one.data() + 200;
    image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->planes[1].offset, -112);
    EXPECT_EQ(image->planes[2].offset, 72);
}

TEST(FfmpegConversions, FrameTimingRangeSpaceAndFields) {
    Frame frame = allocated_frame(AV_PIX_FMT_RGBA, 4, 2);
    // AV_NOPTS_VALUE marks a missing timestamp. It must become time 0, not be passed on as the
    // huge negative number it is.
    frame->pts = AV_NOPTS_VALUE;
    auto image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->presentation_time.samples, 0.0);
    EXPECT_EQ(image->presentation_time.timebase, kMillis);
    EXPECT_EQ(image->color_range, ColorRange::Full);
    EXPECT_EQ(image->color_space, ColorSpace::Unspecified);
    EXPECT_EQ(image->field_order, FieldOrder::Progressive);

    frame->pts = 1234;
    frame->color_range = AVCOL_RANGE_MPEG;
    // The timestamp is not rescaled: 1234 stays the sample count and the given timebase is stored
    // beside it, which together mean 1234/90000 s, about 13.7 ms.
    image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, Timebase{1, 90000});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->presentation_time.samples, 1234.0);
    EXPECT_EQ(image->presentation_time.timebase, (Timebase{1, 90000}));
    EXPECT_EQ(image->color_range, ColorRange::Limited);
    frame->color_range = AVCOL_RANGE_JPEG;
    EXPECT_EQ(convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis)->color_range, ColorRange::Full);

    struct Space {
        int ffmpeg;
        std::optional<ColorSpace> want;  // nothing: refused
        const char* message;
    };
    // Two FFmpeg spaces share Bt601. A number beyond FFmpeg's list counts as unspecified, whereas
    // a space FFmpeg knows but the engine has no match for is refused with its FFmpeg name.
    const std::vector<Space> spaces = {
        {AVCOL_SPC_RGB, ColorSpace::Rgb, ""},
        {AVCOL_SPC_BT709, ColorSpace::Bt709, ""},
        {AVCOL_SPC_BT470BG, ColorSpace::Bt601, ""},
        {AVCOL_SPC_SMPTE170M, ColorSpace::Bt601, ""},
        {AVCOL_SPC_BT2020_NCL, ColorSpace::Bt2020Ncl, ""},
        {AVCOL_SPC_BT2020_CL, ColorSpace::Bt2020Cl, ""},
        {AVCOL_SPC_UNSPECIFIED, ColorSpace::Unspecified, ""},
        {AVCOL_SPC_NB + 3, ColorSpace::Unspecified, ""},
        {AVCOL_SPC_FCC, _, "Unsupported color space fcc"},
        {AVCOL_SPC_SMPTE240M, _, "Unsupported color space smpte240m"},
        {AVCOL_SPC_YCGCO, _, "Unsupported color space ycgco"},
        {AVCOL_SPC_RESERVED, _, "Unsupported color space reserved"},
        {AVCOL_SPC_SMPTE2085, _, "Unsupported color space smpte2085"},
        {AVCOL_SPC_CHROMA_DERIVED_NCL, _, "Unsupported color space chroma-derived-nc"},
        {AVCOL_SPC_CHROMA_DERIVED_CL, _, "Unsupported color space chroma-derived-c"},
        {AVCOL_SPC_ICTCP, _, "Unsupported color space ictcp"},
    };
    for (const auto& s : spaces) {
        frame->colorspace = static_cast<AVColorSpace>(s.ffmpeg);
        auto converted = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis);
        if (s.want) {
            ASSERT_TRUE(converted) << s.ffmpeg;
            EXPECT_EQ(converted->color_space, *s.want) << s.ffmpeg;
        } else {
            ASSERT_FALSE(converted) << s.ffmpeg;
            EXPECT_EQ(failure_of(converted.error()), s.message);
        }
    }
    // The table ends on a refused colour space. Without this reset the field-order conversions
    // below would fail, and their results are dereferenced without a check.
    frame->colorspace = AVCOL_SPC_UNSPECIFIED;

    struct Fields {
        bool interlaced, top_first;
        FieldOrder want;
    };
    // The top-field flag matters only for interlaced frames; on its own it still gives
    // Progressive.
    const std::vector<Fields> fields = {
        {false, false, FieldOrder::Progressive},
        {false, true, FieldOrder::Progressive},
        {true, true, FieldOrder::InterlacedTopFieldFirst},
        {true, false, FieldOrder::InterlacedBottomFieldFirst},
    };
    // FFmpeg headers that define the flag macros keep this state in frame->flags, others in two
    // separate members. Both branches assign rather than add, so nothing carries over from the
    // previous round.
    for (const auto& f : fields) {
#if defined(AV_FRAME_FLAG_INTERLACED)
        frame->flags =
            (f.interlaced ? AV_FRAME_FLAG_INTERLACED : 0) | (f.top_first ? AV_FRAME_FLAG_TOP_FIELD_FIRST : 0);
#else
        frame->interlaced_frame = f.interlaced ? 1 : 0;
        frame->top_field_first = f.top_first ? 1 : 0;
#endif
        EXPECT_EQ(convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis)->field_order, f.want);
    }
}

TEST(FfmpegConversions, UnsupportedFramesAreRefused) {
    // Common decoder output outside the supported formats.
    for (AVPixelFormat format : {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P12LE}) {
        Frame frame = allocated_frame(format, 17, 9);
        auto image = convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis);
        ASSERT_FALSE(image);
        EXPECT_EQ(failure_of(image.error()),
                  std::string("Unsupported pixel format ") + av_get_pix_fmt_name(format));
    }
    // A newly allocated frame has format AV_PIX_FMT_NONE as well as zero width and height; the
    // format is what the refusal must name.
    Frame none(av_frame_alloc());
    EXPECT_EQ(failure_of(convert_ffmpeg_video_frame_to_image_descriptor(*none, kMillis).error()),
              "Unsupported pixel format none");

    // Plane counts other than the format's.
    Frame frame = allocated_frame(AV_PIX_FMT_YUV420P, 16, 16);
    // Planes are counted up to the first zero line size: clearing entry 2 leaves a count of 2.
    // Clearing entry 0 afterwards gives 0, although entry 1 is still set.
    frame->linesize[2] = 0;
    EXPECT_EQ(failure_of(convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis).error()),
              "Unsupported plane count 2 for pixel format YUV420P (expected 3)");
    frame->linesize[0] = 0;
    EXPECT_EQ(failure_of(convert_ffmpeg_video_frame_to_image_descriptor(*frame, kMillis).error()),
              "Unsupported plane count 0 for pixel format YUV420P (expected 3)");
    Frame rgba = allocated_frame(AV_PIX_FMT_RGBA, 4, 4);
    // The opposite case: a second plane with a line size and a valid pointer must be refused for a
    // packed format, not silently ignored.
    rgba->linesize[1] = 16;
    rgba->data[1] = rgba->data[0];
    EXPECT_EQ(failure_of(convert_ffmpeg_video_frame_to_image_descriptor(*rgba, kMillis).error()),
              "Unsupported plane count 2 for pixel format RGBA (expected 1)");
    rgba->linesize[1] = 0;
}

}  // namespace
}  // namespace kestrel
