/*
 * Checks how a host heap image is wrapped as an FFmpeg view without copying its pixels. The tests
 * cover the refusals with their exact messages, the sharing and crediting of bytes, the signal and
 * time carried over, equal swscale output, and the lifetime of the source. Most of them are table
 * driven: a case builds a heap image, wraps it and inspects the view or the AVFrame behind it.
 * They run on the ImageTest fixture, so a reservation or buffer still held after a test body also
 * counts as a failure.
 */
#include "kestrel/kestrel-implementations/images/image_creation.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/images/host_images.hpp"
#include "kestrel/kestrel-implementations/images/tests/image_fixture.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace wrap_test {
namespace {

using test::ImageTest;
using N = NamedPixelFormat;

// The heap images and the FFmpeg reference image share this timebase, so the view's timebase can
// be compared with it directly.
const Timebase kFrames{1001, 30000};

std::uint64_t ffmpeg_used() { return get_ffmpeg_host_domain()->get_resource_status().used; }

// Cases fill this aggregate by position as well as by designated name, so the member order
// matters. The defaults let a case name just the field it is about.
struct Signal {
    ColorSpace space = ColorSpace::Bt709;
    ColorRange range = ColorRange::Limited;
    FieldOrder field_order = FieldOrder::Progressive;
    double time = 0;
};

// Creation errors are reported here, but a null pointer still reaches the caller, which has to
// stop before using it.
std::shared_ptr<IHostImage> heap_image(std::uint64_t width, std::uint64_t height, PixelFormat format,
                                       bool align = false, Signal signal = {}) {
    auto image = create_host_heap_image(width, height, format, signal.space, signal.range, signal.field_order,
                                        Timestamp{signal.time, kFrames}, align);
    EXPECT_TRUE(image) << (image ? "" : image.error().message());
    return image ? *image : nullptr;
}

// A heap image over the bytes of `source` whose description `edit` changed (no layout check).
std::shared_ptr<IHostImage> redescribed(const std::shared_ptr<IHostImage>& source,
                                        const std::function<void(ImageDescriptor&)>& edit) {
    // The edit works on a local descriptor, so the source keeps its own description and can serve
    // many cases. The new image gets the source as its reservation, which ties the bytes it
    // describes to the source's lifetime.
    HostImageDescriptor d = source->get_host_image_descriptor();
    edit(d.image);
    auto image = construct_from<IHostImage>(IID_IHostHeapImage);
    image->initialize_host_image(d, query_interface_from_shared<IResourceReservation>(source));
    return image;
}

// Works only for an image whose storage holder is an FFmpeg frame; std::get throws for another
// holder. The reference is meant for use while the image is alive, since the local storage value
// is gone on return.
AVFrame& frame_of(const IHostImage& image) {
    const HostImageStorage storage = image.get_image_storage();
    return *std::get<FfmpegFrameHandle>(storage.holder);
}

TEST_F(ImageTest, WrapRefusesWhatFfmpegCannotReadInPlace) {
    const std::string prefix = "wrap_host_image_into_ffmpeg_view: ";
    // Only the name differs from YUV420P, so the layout would suit FFmpeg and the refusal has to
    // come from the format being custom.
    PixelFormatDefinition mine = PixelFormat(N::YUV420P).to_pixel_format_definition();
    mine.name = "Mine";
    const PixelFormat custom = PixelFormat::custom(mine);

    // The luma plane takes 1920 * 1080 = 2,073,600 bytes. The chroma planes lie side by side in
    // shared 1920-byte lines, so plane 2 starts 960 bytes after plane 1, at 2,074,560, and 540
    // strides from there end at 3,111,360.
    const auto hd = heap_image(1920, 1080, N::YUV420P);  // 3,111,360 bytes, planes unmoved
    ASSERT_TRUE(hd);
    // A case stores a function instead of a finished image. The loop then owns the sole reference
    // to what it wraps, which the use count check at its end depends on.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<IHostImage>()> image;
        ErrorType kind;
        std::string message;
    };
    // Edited cases break one property of the valid 1920x1080 image at a time, so the message shows
    // which check refused it. The range cases sit just past a limit: 4,294,967,296 is 2^32, and
    // 2,147,483,648 is 2^31, which still fits 32 unsigned bits but not an int. In the case that
    // reads past the end, plane 2 starts at 4,074,560 and ends after 539 strides of 1920 plus a
    // 960-byte visible line, at 5,110,400.
    const std::vector<Case> cases = {
        {"no storage", [] { return construct_from<IHostImage>(IID_IHostHeapImage); }, ErrorType::InvalidState,
         "the image has no storage to keep the bytes alive"},
        {"custom format", [&] { return heap_image(16, 16, custom); }, ErrorType::InvalidArgument,
         "pixel format " + custom.debug() + " has no ffmpeg equivalent"},
        {"beyond u32", [&] { return redescribed(hd, [](ImageDescriptor& d) { d.width = 4'294'967'296; }); },
         ErrorType::InvalidArgument, "geometry 4294967296x1080 out of u32 range"},
        {"beyond int", [&] { return redescribed(hd, [](ImageDescriptor& d) { d.height = 2'147'483'648; }); },
         ErrorType::InvalidArgument, "geometry 1920x2147483648 out of ffmpeg's int range"},
        {"field separated",
         [] {
             // The designated initializer leaves colour and time at their defaults, so the field
             // order is the one unusual property.
             return heap_image(16, 16, N::YUV420P, false,
                               {.field_order = FieldOrder::FieldSeparatedBottomFieldFirst});
         },
         ErrorType::InvalidArgument,
         "an AVFrame has no spelling for field-separated storage (FieldSeparatedBottomFieldFirst)"},
        {"missing plane", [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes.pop_back(); }); },
         ErrorType::InvalidArgument, "2 plane(s) described but YUV420P carries 3"},
        {"planes of another format",
         [&] { return redescribed(hd, [](ImageDescriptor& d) { d.pixel_format = N::RGBA; }); },
         ErrorType::InvalidArgument, "3 plane(s) described but RGBA carries 1"},
        {"negative offset",
         [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[1].offset = -1; }); },
         ErrorType::InvalidArgument,
         "plane 1 (offset -1, 960x540, element 1, line stride 1920) cannot wrap — a top-down layout inside "
         "the "
         "allocation is required"},
        {"bottom-up",
         [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[0].line_stride = -1920; }); },
         ErrorType::InvalidArgument,
         "plane 0 (offset 0, 1920x1080, element 1, line stride -1920) cannot wrap — a top-down layout inside "
         "the "
         "allocation is required"},
        {"empty plane", [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[2].width = 0; }); },
         ErrorType::InvalidArgument,
         "plane 2 (offset 2074560, 0x540, element 1, line stride 1920) cannot wrap — a top-down layout "
         "inside "
         "the allocation is required"},
        {"stride below the line",
         [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[0].line_stride = 1000; }); },
         ErrorType::InvalidArgument,
         "plane 0 line stride 1000 cannot carry a 1920-byte visible line inside a 3111360-byte allocation"},
        {"stride beyond the allocation",
         [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[0].line_stride = 4'000'000; }); },
         ErrorType::InvalidArgument,
         "plane 0 line stride 4000000 cannot carry a 1920-byte visible line inside a 3111360-byte "
         "allocation"},
        {"reads past the end",
         [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[2].offset += 2'000'000; }); },
         ErrorType::InvalidArgument,
         "plane 2 reads bytes 4074560..Some(5110400) of a 3111360-byte allocation"},
        {"end overflows",
         [&] {
             // Only the plane's height changes, so the image's own geometry still passes the range
             // checks. 2^62 lines of 1920 bytes overflow 64 bits, which the message shows as an
             // end of None.
             return redescribed(hd, [](ImageDescriptor& d) { d.planes[0].height = std::uint64_t{1} << 62; });
         },
         ErrorType::InvalidArgument, "plane 0 reads bytes 0..None of a 3111360-byte allocation"},
        {"luma lines", [&] { return redescribed(hd, [](ImageDescriptor& d) { d.planes[0].height = 1079; }); },
         ErrorType::InvalidArgument, "plane 0 is 1079 line(s) but ffmpeg derives 1080 line(s) for YUV420P"},
        // Heap images take the floor of odd chroma sizes; FFmpeg rounds up. Lines are checked first.
        {"odd height and width", [] { return heap_image(1921, 1081, N::YUV420P); },
         ErrorType::InvalidArgument, "plane 1 is 540 line(s) but ffmpeg derives 541 line(s) for YUV420P"},
        {"odd width 4:2:0", [] { return heap_image(1921, 1080, N::YUV420P); }, ErrorType::InvalidArgument,
         "plane 1 is 960 element(s) wide but ffmpeg derives 961 for YUV420P"},
        {"odd width 4:2:2", [] { return heap_image(1921, 1080, N::YUV422P); }, ErrorType::InvalidArgument,
         "plane 1 is 960 element(s) wide but ffmpeg derives 961 for YUV422P"},
        {"odd width semi-planar", [] { return heap_image(1921, 1080, N::NV12); }, ErrorType::InvalidArgument,
         "plane 1 is 960 element(s) wide but ffmpeg derives 961 for NV12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<IHostImage> image = c.image();
        ASSERT_TRUE(image);
        // Read after the image exists, so the later comparison covers the wrap call alone.
        const std::uint64_t used = ffmpeg_used();
        auto view = wrap_host_image_into_ffmpeg_view(image);
        // Has to stop the test on success, because error() may only be read from a result that
        // holds no value.
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().error_type(), c.kind);
        EXPECT_EQ(view.error().message(), prefix + c.message);
        // Nothing outlives the refusal: no credit, no extra reference to the image.
        EXPECT_EQ(ffmpeg_used(), used);
        // A wrap that kept its reference after refusing would show a count of 2 here.
        EXPECT_EQ(image.use_count(), 1);
    }
}

TEST_F(ImageTest, WrapSharesTheBytesAndCreditsWhatFfmpegSees) {
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
        PixelFormat format;
        bool align;
        std::uint64_t credited;
    };
    // The expected credit is line stride times lines, summed over the planes. RGBA at 100 pixels
    // has 400-byte lines, padded to 448, so three lines give 1344. YUV444P10LE at 33 pixels has
    // two bytes per element, so 66 * 17 * 3 = 3366. For 4:2:0 the shared chroma lines count once
    // per plane, so the 4,147,200 credited is more than the bytes the source spans.
    const std::vector<Case> cases = {
        // The two chroma planes of line-interleaved storage span the same lines.
        {"yuv420p", 1920, 1080, N::YUV420P, false, 1080 * 1920 + 540 * 1920 + 540 * 1920},
        {"yuv420p aligned", 1920, 1080, N::YUV420P, true, 4'147'200},
        {"nv12", 1920, 1080, N::NV12, false, 1920 * 1080 + 1920 * 540},
        {"rgba padded lines", 100, 3, N::RGBA, true, 448 * 3},
        {"yuv444p10le odd", 33, 17, N::YUV444P10LE, false, 66 * 17 * 3},
        {"yuv422p", 64, 9, N::YUV422P, true, 64 * 9 + 2 * 64 * 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = heap_image(c.width, c.height, c.format, c.align);
        ASSERT_TRUE(source);
        test::fill_visible(*source, 9);
        const std::uint64_t used = ffmpeg_used();
        auto view = wrap_host_image_into_ffmpeg_view(source);
        ASSERT_TRUE(view) << view.error().message();
        // The view is credited to the FFmpeg domain on top of the source's own claim, so the test
        // measures the growth since just before the wrap.
        EXPECT_EQ(ffmpeg_used() - used, c.credited);
        EXPECT_EQ((*view)->get_resource_size(), c.credited);
        EXPECT_EQ((*view)->get_resource_domain_id(), IID_IFfmpegHostDomain);
        EXPECT_TRUE(query_interface_from_shared<IFfmpegImage>(*view));
        EXPECT_EQ((*view)->get_pixel_format(), c.format);
        EXPECT_EQ((*view)->get_width(), c.width);
        EXPECT_EQ((*view)->get_height(), c.height);

        // Every line of the view is the source's line, not a copy.
        const std::vector<ImagePlane> planes = source->get_planes();
        // The loop below indexes the view's planes by the source's plane numbers, so a different
        // count must stop the test first.
        ASSERT_EQ((*view)->get_planes_count(), planes.size());
        for (std::uint64_t p = 0; p < planes.size(); ++p) {
            EXPECT_EQ((*view)->get_planes()[p].line_stride, planes[p].line_stride);
            for (std::uint64_t y = 0; y < planes[p].height; y += 7)
                ASSERT_EQ((*view)->query_plane_line_data(p, y)->data(),
                          source->query_plane_line_data(p, y)->data());
        }
        EXPECT_EQ(test::visible_bytes(**view), test::visible_bytes(*source));
        // FFmpeg may read the bytes but not write them.
        EXPECT_EQ(av_buffer_is_writable(frame_of(**view).buf[0]), 0);
        // Drops the pointer inside the result while the result itself stays in scope, so the
        // credit and the source's count can be checked within the same pass.
        view->reset();
        EXPECT_EQ(ffmpeg_used(), used);
        EXPECT_EQ(source.use_count(), 1);
    }
}

TEST_F(ImageTest, WrapCarriesTheSignalAndTheTime) {
    struct Case {
        Signal signal;
        FieldOrder want_field_order;
        double want_time;
    };
    // Times are in samples of the timebase, and a frame's pts is an integer. The fractions show
    // truncation towards zero: -1.5 becomes -1, where rounding down would give -2, and 2.999
    // becomes 2, where rounding to nearest would give 3.
    const std::vector<Case> cases = {
        {{ColorSpace::Bt601, ColorRange::Limited, FieldOrder::InterlacedTopFieldFirst, 1.5},
         FieldOrder::InterlacedTopFieldFirst,
         1},
        {{ColorSpace::Bt2020Ncl, ColorRange::Full, FieldOrder::InterlacedBottomFieldFirst, -1.5},
         FieldOrder::InterlacedBottomFieldFirst,
         -1},
        {{ColorSpace::Bt2020Cl, ColorRange::Limited, FieldOrder::Progressive, 2.999},
         FieldOrder::Progressive,
         2},
        // A frame has no way to say "unspecified": it is a progressive frame.
        {{ColorSpace::Rgb, ColorRange::Full, FieldOrder::Unspecified, 0}, FieldOrder::Progressive, 0},
        {{ColorSpace::Unspecified, ColorRange::Full, FieldOrder::Progressive, 40},
         FieldOrder::Progressive,
         40},
        {{ColorSpace::Bt709, ColorRange::Limited, FieldOrder::Progressive, 7}, FieldOrder::Progressive, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << debug(c.signal.space) << " " << debug(c.signal.field_order) << " " << c.signal.time);
        auto source = heap_image(32, 8, N::YUV420P, false, c.signal);
        ASSERT_TRUE(source);
        auto view = wrap_host_image_into_ffmpeg_view(source);
        ASSERT_TRUE(view) << view.error().message();
        EXPECT_EQ((*view)->get_color_space(), c.signal.space);
        EXPECT_EQ((*view)->get_color_range(), c.signal.range);
        EXPECT_EQ((*view)->get_field_order(), c.want_field_order);
        EXPECT_EQ((*view)->get_presentation_time().samples, c.want_time);
        EXPECT_EQ((*view)->get_presentation_time().timebase, kFrames);
        // Looks at the raw frame as well, since code that receives only the AVFrame sees pts and
        // not the view's timestamp.
        EXPECT_EQ(frame_of(**view).pts, static_cast<std::int64_t>(c.want_time));
    }
}

// Converts a frame to packed RGBA with swscale.
std::vector<std::uint8_t> to_rgba(const AVFrame& frame) {
    SwsContext* context =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                       frame.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return {};
    // The output lines are packed with no padding, so a 64-pixel line takes 256 bytes and results
    // from differently padded inputs can be compared as whole vectors.
    const auto line = static_cast<std::size_t>(frame.width) * 4;
    std::vector<std::uint8_t> rgba(line * static_cast<std::size_t>(frame.height));
    std::uint8_t* destination[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int destination_lines[4] = {static_cast<int>(line), 0, 0, 0};
    const int rows =
        sws_scale(context, frame.data, frame.linesize, 0, frame.height, destination, destination_lines);
    EXPECT_EQ(rows, frame.height);
    // The context is a plain pointer that nothing else releases. The row check before it is an
    // EXPECT, so a mismatch still gets here.
    sws_freeContext(context);
    return rgba;
}

TEST_F(ImageTest, AWrappedHeapImageConvertsLikeItsBytes) {
    // Both format fields must name the same pixel layout: one builds the heap image, the other the
    // FFmpeg frame it is compared with.
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        PixelFormat format;
        int ffmpeg_format;
        bool align;
    };
    const std::vector<Case> cases = {
        {64, 36, N::YUV420P, AV_PIX_FMT_YUV420P, false},
        {96, 20, N::YUV420P, AV_PIX_FMT_YUV420P, true},
        {48, 10, N::NV12, AV_PIX_FMT_NV12, true},
        {40, 6, N::YUV444P, AV_PIX_FMT_YUV444P, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.debug());
        auto source = heap_image(c.width, c.height, c.format, c.align);
        ASSERT_TRUE(source);
        test::fill_visible(*source, 30);
        auto view = wrap_host_image_into_ffmpeg_view(source);
        ASSERT_TRUE(view) << view.error().message();

        // The same bytes in a frame of FFmpeg's own layout.
        auto reference = create_ffmpeg_image(
            test::allocate_frame(static_cast<int>(c.width), static_cast<int>(c.height), c.ffmpeg_format),
            kFrames);
        ASSERT_TRUE(reference);
        test::fill_visible(**reference, 30);
        // Confirms equal input before converting, so a later difference comes from how the view
        // describes its planes and strides, not from the pixels.
        ASSERT_EQ(test::visible_bytes(**reference), test::visible_bytes(*source));

        const std::vector<std::uint8_t> converted = to_rgba(frame_of(**view));
        EXPECT_EQ(converted, to_rgba(frame_of(**reference)));
        // Two empty vectors would compare equal above, and front() needs an element.
        ASSERT_FALSE(converted.empty());
        // Both indexes fall on a red byte. For 64x36 the output is 9216 bytes, so the middle byte,
        // 4608, is the first pixel of row 18. A constant picture would hide plane or stride
        // mistakes.
        EXPECT_NE(converted.front(), converted[converted.size() / 2]) << "the picture is not flat";
    }
}

// The source image lives until the view and every other FFmpeg reference to its bytes are gone,
// and its extra reference is given back exactly once, whichever goes first.
TEST_F(ImageTest, TheSourceOutlivesEveryReferenceToItsBytes) {
    enum class Drop { ViewFirst, SourceFirst, SourceThenViewThenClone };
    for (Drop order : {Drop::ViewFirst, Drop::SourceFirst, Drop::SourceThenViewThenClone}) {
        SCOPED_TRACE(static_cast<int>(order));
        auto source = heap_image(64, 16, N::YUV420P, true);
        ASSERT_TRUE(source);
        test::fill_visible(*source, 77);
        const std::vector<std::uint8_t> bytes = test::visible_bytes(*source);
        // A weak pointer observes the image's lifetime without adding to the use count checked
        // below.
        std::weak_ptr<IHostImage> alive = source;
        auto view = wrap_host_image_into_ffmpeg_view(source);
        ASSERT_TRUE(view);
        EXPECT_EQ(source.use_count(), 2) << "the wrap's buffer holds one reference";

        switch (order) {
            case Drop::ViewFirst:
                view->reset();
                EXPECT_EQ(source.use_count(), 1);
                source.reset();
                break;
            case Drop::SourceFirst:
                // From here the view's buffer holds the last reference, so reading the bytes
                // through the view shows that it keeps the image alive.
                source.reset();
                ASSERT_FALSE(alive.expired());
                EXPECT_EQ(test::visible_bytes(**view), bytes);
                view->reset();
                break;
            case Drop::SourceThenViewThenClone: {
                // av_frame_clone makes a new frame that references the same buffers without
                // copying pixels, so the clone alone must keep the source alive once the view is
                // gone.
                AVFrame* clone = av_frame_clone(&frame_of(**view));
                ASSERT_NE(clone, nullptr);
                source.reset();
                view->reset();
                ASSERT_FALSE(alive.expired()) << "a cloned frame still reads the bytes";
                EXPECT_EQ(clone->data[0][1], bytes[1]);
                // Gives up the last buffer reference, which in turn releases the source image.
                av_frame_free(&clone);
                break;
            }
        }
        // Shared by the three orders: a reference left behind would keep the image alive here.
        EXPECT_TRUE(alive.expired());
    }
}

}  // namespace
}  // namespace wrap_test
}  // namespace kestrel
