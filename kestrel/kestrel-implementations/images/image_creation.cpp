/*
 * Builds host images and hands them out as IHostImage: from an FFmpeg frame, from a size and pixel
 * format, or as an FFmpeg view over another host image's bytes. The create functions share one
 * path: construct the image through construct_from, initialize it, and pass a failure on as an
 * error. The wrap copies no pixels. It checks the source's description against its byte size,
 * points a new frame at those bytes, and ties the source's lifetime to the frame's buffer. It then
 * obtains a reservation from the FFmpeg host domain and finishes through
 * create_ffmpeg_image_with_reservation.
 */
#include "kestrel/kestrel-implementations/images/image_creation.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavutil/version.h>
}

#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/images/host_images.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

// Both FFmpeg create functions report a failed construction under this one name, so the error
// alone does not tell which was called.
constexpr std::string_view kCreateFfmpegFunction = "kestrel_implementations::images::create_ffmpeg_image";
constexpr std::string_view kCreateHeapFunction = "kestrel_implementations::images::create_host_heap_image";
constexpr std::string_view kWrapFunction =
    "kestrel_implementations::images::wrap_host_image_into_ffmpeg_view";

// A refusal of the wrap: its message after the function's name.
#define WRAP_REFUSAL(kind, ...) \
    std::unexpected(            \
        KESTREL_ERROR(kind, kWrapFunction, fmt::format("wrap_host_image_into_ffmpeg_view: " __VA_ARGS__)))

// The switch has no default, so a compiler with switch warnings on points out an enumerator added
// later. The return after it covers values outside the enum.
AVColorSpace to_ffmpeg(ColorSpace space) {
    switch (space) {
        case ColorSpace::Unspecified: return AVCOL_SPC_UNSPECIFIED;
        case ColorSpace::Rgb: return AVCOL_SPC_RGB;
        // FFmpeg has two tags for the BT.601 matrix, this one and AVCOL_SPC_BT470BG. Bt601 always
        // becomes this one.
        case ColorSpace::Bt601: return AVCOL_SPC_SMPTE170M;
        case ColorSpace::Bt709: return AVCOL_SPC_BT709;
        case ColorSpace::Bt2020Cl: return AVCOL_SPC_BT2020_CL;
        case ColorSpace::Bt2020Ncl: return AVCOL_SPC_BT2020_NCL;
    }
    return AVCOL_SPC_UNSPECIFIED;
}

// Everything except Limited is tagged as full range, so the frame never carries
// AVCOL_RANGE_UNSPECIFIED.
AVColorRange to_ffmpeg(ColorRange range) {
    return range == ColorRange::Limited ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
}

// ⌈value / 2^shift⌉.
std::uint64_t shifted_up(std::uint64_t value, unsigned shift) {
    // The remainder is tested separately instead of adding 2^shift - 1 first, which could overflow
    // near the top of the range. For 1079 and shift 1: 539, plus 1 for the lost bit, gives 540.
    if (shift == 0) return value;
    return (value >> shift) + ((value & ((std::uint64_t{1} << shift) - 1)) != 0 ? 1 : 0);
}

// The lines and elements per line FFmpeg derives for plane `index`: planes 1 and 2 are divided by
// the format's chroma shifts, rounding up; the others have the full size.
struct DerivedExtent {
    std::uint64_t width;
    std::uint64_t height;
};
DerivedExtent derived_extent(const AVPixFmtDescriptor* descriptor, std::size_t index, std::uint64_t width,
                             std::uint64_t height) {
    // Plane 3 is alpha where a format has one, and it keeps the full size like plane 0. For a
    // 1919x1079 image with both shifts 1, planes 1 and 2 come out as 960x540.
    if (descriptor == nullptr || (index != 1 && index != 2)) return {width, height};
    return {shifted_up(width, descriptor->log2_chroma_w), shifted_up(height, descriptor->log2_chroma_h)};
}

// Expects a freshly allocated frame, because it only sets marks and never clears them. Bottom
// field first is expressed as interlaced without the top-first mark; orders that are not
// interlaced leave the frame untouched.
void set_field_order(AVFrame& frame, FieldOrder order) {
    const bool top_first = order == FieldOrder::InterlacedTopFieldFirst;
    if (!top_first && order != FieldOrder::InterlacedBottomFieldFirst) return;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    // From libavutil 58.7.100 on, interlacing is written as bits in the frame's flags; older
    // versions take the separate fields in the other branch.
    frame.flags |= AV_FRAME_FLAG_INTERLACED;
    if (top_first) frame.flags |= AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
    frame.interlaced_frame = 1;
    if (top_first) frame.top_field_first = 1;
#endif
}

}  // namespace

// Takes over the caller's frame handle. On failure the half-made image is dropped and only the
// error comes back.
KestrelResult<std::shared_ptr<IHostImage>> create_ffmpeg_image(FfmpegFrameHandle frame,
                                                               const Timebase& timebase) {
    auto image = construct_from<IFfmpegImage>(IID_IFfmpegImage);
    if (!image) {
        return std::unexpected(KESTREL_ERROR(InterfaceError, kCreateFfmpegFunction,
                                             std::string("Failed to construct FfmpegImage")));
    }
    if (auto done = image->initialize(std::move(frame), timebase); !done)
        return std::unexpected(done.error());
    return std::shared_ptr<IHostImage>(std::move(image));
}

// Differs from create_ffmpeg_image in that the caller brings the reservation. Its size has to
// match the byte total of the frame's planes, or initialization refuses the pair.
KestrelResult<std::shared_ptr<IHostImage>> create_ffmpeg_image_with_reservation(
    FfmpegFrameHandle frame, const Timebase& timebase, std::shared_ptr<IUnknown> reservation) {
    auto image = construct_from<IFfmpegImage>(IID_IFfmpegImage);
    if (!image) {
        return std::unexpected(KESTREL_ERROR(InterfaceError, kCreateFfmpegFunction,
                                             std::string("Failed to construct FfmpegImage")));
    }
    if (auto done = image->initialize_with_reservation(std::move(frame), timebase, std::move(reservation));
        !done)
        return std::unexpected(done.error());
    return std::shared_ptr<IHostImage>(std::move(image));
}

KestrelResult<std::shared_ptr<IHostImage>> create_host_heap_image(
    std::uint64_t width, std::uint64_t height, const PixelFormat& format, ColorSpace color_space,
    ColorRange color_range, FieldOrder field_order, const Timestamp& presentation_time, bool align_lines) {
    auto image = construct_from<IHostHeapImage>(IID_IHostHeapImage);
    if (!image) {
        return std::unexpected(KESTREL_ERROR(InterfaceError, kCreateHeapFunction,
                                             std::string("Failed to construct HostHeapImage")));
    }
    auto done = image->initialize(width, height, format, color_space, color_range, field_order,
                                  presentation_time, align_lines);
    if (!done) return std::unexpected(done.error());
    return std::shared_ptr<IHostImage>(std::move(image));
}

// Callers may use the result without a null check: a missing domain ends in invariant_broken, not
// in an error they could handle.
std::shared_ptr<IFfmpegHostDomain> get_ffmpeg_host_domain() {
    auto domain = query_resource_domain_from_manager<IFfmpegHostDomain>();
    if (!domain) velmora::invariant_broken("IFfmpegHostDomain is not registered");
    return domain;
}

// The buffer's free callback. The data pointer is ignored because the bytes belong to the image;
// deleting the boxed pointer gives up the view's share in that image, which dies here if nobody
// else holds it.
void release_wrapped_host_image(void* opaque, std::uint8_t*) noexcept {
    delete static_cast<std::shared_ptr<IHostImage>*>(opaque);
}

// The image must not be null, as it is dereferenced at once. Layout checks that need only the
// description and the byte size run before a frame is allocated; the comparison with FFmpeg's own
// plane sizes follows once the frame is filled in.
KestrelResult<std::shared_ptr<IHostImage>> wrap_host_image_into_ffmpeg_view(
    std::shared_ptr<IHostImage> image) {
    const HostImageDescriptor source = image->get_host_image_descriptor();
    if (source.storage.is_none()) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, kWrapFunction,
            std::string("wrap_host_image_into_ffmpeg_view: the image has no storage to keep the "
                        "bytes alive")));
    }
    const ImageDescriptor& described = source.image;
    // Empty both when the image has no pixel format and when FFmpeg has no counterpart. The two
    // cases share one refusal, with the format shown as "None" in the first.
    const std::optional<int> format =
        described.pixel_format ? convert_pixel_format_to_ffmpeg_pixel_format(*described.pixel_format)
                               : std::nullopt;
    const std::string format_name =
        described.pixel_format ? described.pixel_format->debug() : std::string("None");
    if (!format)
        return WRAP_REFUSAL(InvalidArgument, "pixel format {} has no ffmpeg equivalent", format_name);
    constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
    // The two size checks differ only in their message: a width of 5,000,000,000 fails here,
    // 3,000,000,000 passes here and fails the int check below.
    if (described.width > kU32Max || described.height > kU32Max) {
        return WRAP_REFUSAL(InvalidArgument, "geometry {}x{} out of u32 range", described.width,
                            described.height);
    }
    // FFmpeg keeps a frame's size in an int.
    constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (described.width > kIntMax || described.height > kIntMax) {
        return WRAP_REFUSAL(InvalidArgument, "geometry {}x{} out of ffmpeg's int range", described.width,
                            described.height);
    }
    // This has to be refused here, since set_field_order would leave such a frame unmarked and it
    // would pass as progressive.
    if (described.field_order == FieldOrder::FieldSeparatedTopFieldFirst ||
        described.field_order == FieldOrder::FieldSeparatedBottomFieldFirst) {
        return WRAP_REFUSAL(InvalidArgument, "an AVFrame has no spelling for field-separated storage ({})",
                            debug(described.field_order));
    }
    const auto ffmpeg_format = static_cast<AVPixelFormat>(*format);
    const int carried = av_pix_fmt_count_planes(ffmpeg_format);
    const std::vector<ImagePlane>& planes = described.planes;
    // The count is negative for a format FFmpeg does not know, so it is tested before the cast to
    // an unsigned type.
    if (carried < 1 || static_cast<std::size_t>(carried) != planes.size()) {
        return WRAP_REFUSAL(InvalidArgument, "{} plane(s) described but {} carries {}", planes.size(),
                            format_name, carried);
    }

    const std::uint64_t size = image->get_resource_size();
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const ImagePlane& p = planes[i];
        // These lower bounds make the later arithmetic valid: the casts to unsigned keep their
        // value and height - 1 cannot wrap.
        if (p.line_stride < 1 || p.offset < 0 || p.element_bytes < 1 || p.height < 1 || p.width < 1) {
            return WRAP_REFUSAL(
                InvalidArgument,
                "plane {} (offset {}, {}x{}, element {}, line stride {}) cannot wrap — a top-down "
                "layout inside the allocation is required",
                i, p.offset, p.width, p.height, p.element_bytes, p.line_stride);
        }
        const auto stride = static_cast<std::uint64_t>(p.line_stride);
        // A product too large for 64 bits saturates, and the stride test below then refuses the
        // plane.
        const std::uint64_t visible =
            velmora::num::saturating_mul(p.width, static_cast<std::uint64_t>(p.element_bytes));
        // A line size is an int to FFmpeg.
        if (stride > size || stride < visible || stride > kIntMax) {
            return WRAP_REFUSAL(
                InvalidArgument,
                "plane {} line stride {} cannot carry a {}-byte visible line inside a {}-byte "
                "allocation",
                i, stride, visible, size);
        }
        // End of the plane's last visible byte; it stays empty if the sum overflows, which is
        // refused too. The last line counts only its visible bytes, not its padding. With offset
        // 0, 1080 lines, stride 2048 and 1920 visible bytes: 1079 * 2048 + 1920 = 2,211,712.
        std::optional<std::uint64_t> end;
        std::uint64_t lines_span = 0;
        std::uint64_t reach = 0;
        if (!__builtin_mul_overflow(p.height - 1, stride, &lines_span) &&
            !__builtin_add_overflow(static_cast<std::uint64_t>(p.offset), lines_span, &reach) &&
            !__builtin_add_overflow(reach, visible, &reach)) {
            end = reach;
        }
        if (!end || *end > size) {
            return WRAP_REFUSAL(InvalidArgument, "plane {} reads bytes {}..{} of a {}-byte allocation", i,
                                p.offset, end ? fmt::format("Some({})", *end) : std::string("None"), size);
        }
    }

    // From here on the handle frees the frame (and with it the buffer) on every refusal.
    FfmpegFrameHandle frame = make_ffmpeg_frame_handle(av_frame_alloc());
    if (!frame) {
        return std::unexpected(
            KESTREL_ERROR(ResourceError, kWrapFunction,
                          std::string("wrap_host_image_into_ffmpeg_view: av_frame_alloc failed")));
    }
    frame->width = static_cast<int>(described.width);
    frame->height = static_cast<int>(described.height);
    frame->format = ffmpeg_format;

    // A heap-held copy of the shared pointer travels as the buffer's opaque value, so the image
    // and its bytes outlive the caller's own reference.
    auto* box = new std::shared_ptr<IHostImage>(image);
    auto* base = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(source.base_address));
    // The read-only flag makes FFmpeg treat the buffer as not writable, so av_frame_make_writable
    // copies the pixels instead of letting a writer change the source image.
    AVBufferRef* buffer = av_buffer_create(base, static_cast<std::size_t>(size), &release_wrapped_host_image,
                                           box, AV_BUFFER_FLAG_READONLY);
    if (buffer == nullptr) {
        // A failed av_buffer_create does not call the callback, so the box is released by hand.
        release_wrapped_host_image(box, nullptr);
        return std::unexpected(
            KESTREL_ERROR(ResourceError, kWrapFunction,
                          std::string("wrap_host_image_into_ffmpeg_view: av_buffer_create failed")));
    }
    // From here the frame owns the buffer reference: freeing the frame also releases the box, and
    // the refusals below need no cleanup.
    frame->buf[0] = buffer;
    for (std::size_t i = 0; i < planes.size() && i < 8; ++i) {
        frame->data[i] = base + planes[i].offset;
        // The cast loses nothing, as strides were held between 1 and the int maximum above.
        frame->linesize[i] = static_cast<int>(planes[i].line_stride);
    }
    set_field_order(*frame, described.field_order);
    frame->colorspace = to_ffmpeg(described.color_space);
    frame->color_range = to_ffmpeg(described.color_range);
    // Only the sample count fits in the frame; its timebase is handed over separately in the final
    // call.
    frame->pts = described.presentation_time.whole_samples();

    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(ffmpeg_format);
    std::uint64_t credited = 0;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const ImagePlane& p = planes[i];
        const DerivedExtent expected = derived_extent(descriptor, i, described.width, described.height);
        // Equality is required, not just enough room. For a 1919x1079 image with halved chroma, a
        // chroma plane rounded down to 539 lines is refused because FFmpeg derives 540.
        if (p.height != expected.height) {
            return WRAP_REFUSAL(InvalidArgument,
                                "plane {} is {} line(s) but ffmpeg derives {} line(s) for {}", i, p.height,
                                expected.height, format_name);
        }
        // FFmpeg reads as many elements per line as it derives: a narrower plane would be read past.
        if (p.width != expected.width) {
            return WRAP_REFUSAL(InvalidArgument,
                                "plane {} is {} element(s) wide but ffmpeg derives {} for {}", i, p.width,
                                expected.width, format_name);
        }
        // Counts whole strides, padding included, unlike the reach check above. Planes of 1080 and
        // 540 lines with stride 2048 give 2,211,840 + 1,105,920 = 3,317,760 bytes. The sum has to
        // agree with the total that initialize_with_reservation works out for the frame.
        credited = velmora::num::saturating_add(
            credited,
            velmora::num::saturating_mul(expected.height, static_cast<std::uint64_t>(p.line_stride)));
    }
    auto reservation = get_ffmpeg_host_domain()->credit_view(credited);
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    return create_ffmpeg_image_with_reservation(std::move(frame), described.presentation_time.timebase,
                                                std::move(*reservation));
}

}  // namespace kestrel
