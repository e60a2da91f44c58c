/*
 * Translates FFmpeg channel masks, pixel format numbers and decoded frames into engine values, and
 * maps engine pixel formats back to FFmpeg's. One table serves both pixel format directions by
 * linear search. A frame passes through stages that can each end in an error: its pixel format,
 * then its plane count against the engine's definition, then, once the planes are laid out, its
 * colour space. The byte count and the frame conversion share one plane size helper, so both round
 * subsampled chroma the same way. No pixel data is copied: a descriptor holds offsets and strides
 * that describe the frame's own buffers.
 */
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
}

namespace kestrel {

namespace {

using P = ChannelPosition;
using N = NamedPixelFormat;

constexpr const char* kPixelFormatFunction =
    "kestrel_core::utils::ffmpeg::convert_ffmpeg_pixel_format_to_pixel_format";
constexpr const char* kFrameFunction =
    "kestrel_core::utils::ffmpeg::convert_ffmpeg_video_frame_to_image_descriptor";

struct FormatEntry {
    AVPixelFormat ffmpeg;
    NamedPixelFormat engine;
};

// Both lookups take the first match, so an FFmpeg value and an engine value must each appear in
// one row for the two directions to be inverses. A surplus row fails to compile, but a missing one
// leaves a zero-filled entry that the compiler accepts, so add a row whenever
// kNamedPixelFormatCount grows.
constexpr std::array<FormatEntry, kNamedPixelFormatCount> kFormats = {{
    {AV_PIX_FMT_RGB24, N::RGB24},
    {AV_PIX_FMT_BGR24, N::BGR24},
    {AV_PIX_FMT_RGBA, N::RGBA},
    {AV_PIX_FMT_BGRA, N::BGRA},
    {AV_PIX_FMT_ARGB, N::ARGB},
    {AV_PIX_FMT_ABGR, N::ABGR},
    {AV_PIX_FMT_0RGB, N::ZRGB},
    {AV_PIX_FMT_RGB0, N::RGBZ},
    {AV_PIX_FMT_0BGR, N::ZBGR},
    {AV_PIX_FMT_BGR0, N::BGRZ},
    {AV_PIX_FMT_YUV420P, N::YUV420P},
    {AV_PIX_FMT_YUV422P, N::YUV422P},
    {AV_PIX_FMT_YUV444P, N::YUV444P},
    {AV_PIX_FMT_YUV420P10LE, N::YUV420P10LE},
    {AV_PIX_FMT_YUV422P10LE, N::YUV422P10LE},
    {AV_PIX_FMT_YUV444P10LE, N::YUV444P10LE},
    {AV_PIX_FMT_NV12, N::NV12},
    {AV_PIX_FMT_P010LE, N::P010LE},
    {AV_PIX_FMT_P010BE, N::P010BE},
}};

// FFmpeg's name of a pixel format: "yuvj420p", "none" for the absent format, else the number.
std::string ffmpeg_format_name(int format) {
    // FFmpeg has no descriptor for the absent format, so its lookup would give no name and the
    // text would read "-1".
    if (format == AV_PIX_FMT_NONE) return "none";
    if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format))) return name;
    return fmt::format("{}", format);
}

// The position of one set bit of a native mask; nothing for a bit outside the table.
std::optional<P> position_of_bit(unsigned bit, bool side_present) {
    switch (bit) {
        case 0: return P::L;
        case 1: return P::R;
        case 2: return P::C;
        case 3: return P::LFE;
        // The back pair depends on the rest of the mask. Bits 0 to 5 alone (0x3F) give L, R, C,
        // LFE, LS, RS; with bits 9 and 10 added (0x63F) the back pair becomes LRS and RRS, which
        // leaves LS and RS to the side channels.
        case 4: return side_present ? P::LRS : P::LS;
        case 5: return side_present ? P::RRS : P::RS;
        case 9: return P::LS;
        case 10: return P::RS;
        case 12: return P::LTM;
        case 14: return P::RTM;
        default: return std::nullopt;
    }
}

// Accepts a mask whole or not at all, so the caller never gets a partly labelled layout. Mask 0x3F
// with six channels gives six positions; the same mask with two channels gives nothing.
std::optional<ChannelPositions> positions_from_mask(std::uint64_t mask, std::uint64_t channel_count) {
    // Taken from the whole mask before the loop, because bits 4 and 5 are visited before bits 9
    // and 10 that decide their meaning. One side channel is enough.
    const bool side_present = (mask & (AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT)) != 0;
    std::vector<ChannelPositions::Slot> slots;
    std::array<bool, 256> seen{};
    for (unsigned bit = 0; bit < 64; ++bit) {
        if ((mask & (std::uint64_t{1} << bit)) == 0) continue;
        auto position = position_of_bit(bit, side_present);
        if (!position || seen[code_of(*position)]) return std::nullopt;
        seen[code_of(*position)] = true;
        slots.emplace_back(*position);
    }
    if (slots.size() != channel_count) return std::nullopt;
    return ChannelPositions(std::move(slots));
}

// The size of plane i: chroma planes 1 and 2 are divided by FFmpeg's chroma shifts, rounding up.
std::uint64_t plane_extent(std::uint64_t full, std::size_t plane, const AVPixFmtDescriptor* descriptor,
                           bool horizontal) {
    // Planes 0 and 3 hold luma (or packed pixels) and alpha, which FFmpeg does not subsample.
    if ((plane != 1 && plane != 2) || descriptor == nullptr) return full;
    const unsigned shift = horizontal ? descriptor->log2_chroma_w : descriptor->log2_chroma_h;
    if (shift == 0) return full;
    // Width 5 with shift 1 gives 2 plus 1 for the lost remainder, so 3; height 1080 gives 540 plus
    // 0. Nothing is added to the full size before the shift, so the rounding can't wrap.
    return (full >> shift) + ((full & ((std::uint64_t{1} << shift) - 1)) != 0 ? 1 : 0);
}

// A negative size becomes 0; a plain cast would turn -1 into the largest 64-bit number.
std::uint64_t frame_extent(int value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// Separates a space that has no engine counterpart from one that is merely unspecified. Both come
// with ColorSpace::Unspecified, so the caller has to test this value before it uses the space.
enum class SpaceMapping { Mapped, Unsupported };

// The engine colour space of an FFmpeg one. Values beyond FFmpeg's list are Unspecified.
std::pair<SpaceMapping, ColorSpace> map_color_space(int space) {
    switch (space) {
        case AVCOL_SPC_RGB: return {SpaceMapping::Mapped, ColorSpace::Rgb};
        case AVCOL_SPC_BT709: return {SpaceMapping::Mapped, ColorSpace::Bt709};
        // The 625-line and 525-line variants use the same matrix coefficients, so two FFmpeg
        // values share one engine value and the distinction is not kept.
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return {SpaceMapping::Mapped, ColorSpace::Bt601};
        case AVCOL_SPC_BT2020_NCL: return {SpaceMapping::Mapped, ColorSpace::Bt2020Ncl};
        case AVCOL_SPC_BT2020_CL: return {SpaceMapping::Mapped, ColorSpace::Bt2020Cl};
        case AVCOL_SPC_UNSPECIFIED: return {SpaceMapping::Mapped, ColorSpace::Unspecified};
        case AVCOL_SPC_RESERVED:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_YCGCO:
        case AVCOL_SPC_SMPTE2085:
        case AVCOL_SPC_CHROMA_DERIVED_NCL:
        case AVCOL_SPC_CHROMA_DERIVED_CL:
        case AVCOL_SPC_ICTCP:
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(59, 39, 100)
        // An older libavutil lacks these enumerators and would not compile them, hence the version
        // test.
        case AVCOL_SPC_IPT_C2:
        case AVCOL_SPC_YCGCO_RE:
        case AVCOL_SPC_YCGCO_RO:
#endif
            return {SpaceMapping::Unsupported, ColorSpace::Unspecified};
        default: break;
    }
    // A value FFmpeg lists but this build does not name is still outside the mapping.
    if (space >= 0 && space < AVCOL_SPC_NB) return {SpaceMapping::Unsupported, ColorSpace::Unspecified};
    return {SpaceMapping::Mapped, ColorSpace::Unspecified};
}

// Reads the field flags from wherever the FFmpeg headers in use keep them: as bits of one flags
// word when the macro exists, otherwise as separate members. The choice is made at compile time.
FieldOrder field_order_of(const AVFrame& frame) {
#if defined(AV_FRAME_FLAG_INTERLACED)
    const bool interlaced = (frame.flags & AV_FRAME_FLAG_INTERLACED) != 0;
    const bool top_first = (frame.flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
    const bool interlaced = frame.interlaced_frame != 0;
    const bool top_first = frame.top_field_first != 0;
#endif
    // Field order counts for interlaced frames alone: a progressive frame that has the
    // top-field-first flag set still reports Progressive.
    if (!interlaced) return FieldOrder::Progressive;
    return top_first ? FieldOrder::InterlacedTopFieldFirst : FieldOrder::InterlacedBottomFieldFirst;
}

}  // namespace

std::uint32_t linked_avcodec_version() {
    // C++ initialises a local static once and makes concurrent first callers wait, so no lock is
    // needed here.
    static const std::uint32_t version = avcodec_version();
    return version;
}

std::uint32_t linked_swscale_version() {
    static const std::uint32_t version = swscale_version();
    return version;
}

std::optional<ChannelPositions> channel_positions_from_ffmpeg(bool is_native_order, std::uint64_t mask,
                                                              std::uint64_t channel_count) {
    // A zero mask names no channel and is treated like a missing one. A rejected mask is no error
    // either: control goes on to the count below.
    if (is_native_order && mask != 0) {
        if (auto positions = positions_from_mask(mask, channel_count)) return positions;
    }
    // Reached without a usable mask. A single channel whose mask is 0x1 has already been returned
    // as L, not C.
    if (channel_count == 1) return ChannelPositions::from_live({P::C});
    auto fallback = ChannelPositions::default_for_count(channel_count);
    if (!fallback) return std::nullopt;
    return std::move(*fallback);
}

KestrelResult<PixelFormat> convert_ffmpeg_pixel_format_to_pixel_format(int ffmpeg_format) {
    // The number is compared and never used as an index, so values outside FFmpeg's list, -1
    // included, simply match no row and reach the error.
    for (const FormatEntry& entry : kFormats) {
        if (entry.ffmpeg == ffmpeg_format) return PixelFormat(entry.engine);
    }
    return std::unexpected(
        KESTREL_ERROR(NotImplemented, kPixelFormatFunction,
                      fmt::format("Unsupported pixel format {}", ffmpeg_format_name(ffmpeg_format))));
}

std::optional<int> convert_pixel_format_to_ffmpeg_pixel_format(const PixelFormat& format) {
    const std::optional<NamedPixelFormat> named = format.named();
    if (!named) return std::nullopt;
    for (const FormatEntry& entry : kFormats) {
        if (entry.engine == *named) return static_cast<int>(entry.ffmpeg);
    }
    return std::nullopt;
}

// For 1920x1080 YUV420P with line sizes 1920, 960 and 960 the sum is 1920*1080 + 960*540 + 960*540
// = 3110400. Line sizes include any padding, so the total can exceed the visible pixels.
std::uint64_t total_plane_bytes(const AVFrame& frame) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const std::uint64_t height = frame_extent(frame.height);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < 8 && i < AV_NUM_DATA_POINTERS && frame.linesize[i] != 0; ++i) {
        // Widened to 64 bits before the sign is dropped, since negating the smallest int would
        // overflow.
        const std::int64_t line_size = frame.linesize[i];
        const auto magnitude = static_cast<std::uint64_t>(line_size < 0 ? -line_size : line_size);
        std::uint64_t bytes = 0;
        // Overflow in the product or in the running sum ends the count at once, so a huge frame
        // can't wrap round to a small total.
        if (__builtin_mul_overflow(magnitude, plane_extent(height, i, descriptor, /*horizontal=*/false),
                                   &bytes) ||
            __builtin_add_overflow(total, bytes, &total)) {
            return UINT64_MAX;
        }
    }
    return total;
}

KestrelResult<ImageDescriptor> convert_ffmpeg_video_frame_to_image_descriptor(const AVFrame& frame,
                                                                              const Timebase& timebase) {
    auto format = convert_ffmpeg_pixel_format_to_pixel_format(frame.format);
    if (!format) return std::unexpected(std::move(format.error()));
    const PixelFormatDefinition& definition = format->to_pixel_format_definition();

    std::size_t plane_count = 0;
    while (plane_count < AV_NUM_DATA_POINTERS && frame.linesize[plane_count] != 0) ++plane_count;
    // Also protects the loop below: past this check plane_count equals the size of
    // planar_component_order, which the loop indexes by plane. A frame whose first line size is 0
    // counts as having no planes.
    if (plane_count != definition.planar_component_order.size()) {
        return std::unexpected(KESTREL_ERROR(
            NotImplemented, kFrameFunction,
            fmt::format("Unsupported plane count {} for pixel format {} (expected {})", plane_count,
                        format->debug(), definition.planar_component_order.size())));
    }

    ImageDescriptor image;
    image.width = frame_extent(frame.width);
    image.height = frame_extent(frame.height);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Rounds bits up to whole bytes: 8 bits give 15 / 8 = 1, and 10 bits give 17 / 8 = 2.
    const std::int64_t bytes_per_component = (std::int64_t{definition.bits_per_component} + 7) / 8;
    // Planes may be separate allocations: offsets are differences of integer addresses.
    const auto base = reinterpret_cast<std::uintptr_t>(frame.data[0]);
    for (std::size_t i = 0; i < plane_count; ++i) {
        ImagePlane plane;
        plane.components = definition.planar_component_order[i];
        plane.width = plane_extent(image.width, i, descriptor, /*horizontal=*/true);
        plane.height = plane_extent(image.height, i, descriptor, /*horizontal=*/false);
        // The subtraction is unsigned and may wrap; the signed cast turns that into a negative
        // offset. A plane at 0x1000 with its base at 0x2000 gets -4096.
        plane.offset = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(frame.data[i]) - base);
        // The distance between neighbouring elements of this plane: two interleaved 8-bit
        // components take 2 bytes, two 10-bit ones take 4.
        plane.element_bytes = static_cast<std::int64_t>(plane.components.size()) * bytes_per_component;
        // The sign is kept, so a bottom-up plane steps backwards from its offset.
        plane.line_stride = frame.linesize[i];
        image.planes.push_back(std::move(plane));
    }

    // A newer FFmpeg may set a colour space this build's enumeration does not hold: the field is
    // read as the number it stores, never as an enumeration value.
    static_assert(sizeof(frame.colorspace) == sizeof(int));
    int color_space = 0;
    std::memcpy(&color_space, &frame.colorspace, sizeof color_space);
    const auto [mapping, space] = map_color_space(color_space);
    if (mapping == SpaceMapping::Unsupported) {
        const char* name = color_space >= 0 && color_space < AVCOL_SPC_NB
                               ? av_color_space_name(static_cast<AVColorSpace>(color_space))
                               : nullptr;
        return std::unexpected(
            KESTREL_ERROR(NotImplemented, kFrameFunction,
                          fmt::format("Unsupported color space {}",
                                      name != nullptr ? std::string(name) : fmt::format("{}", color_space))));
    }

    image.pixel_format = *format;
    // The pts is stored unscaled next to its timebase. A double holds integers exactly up to 2^53
    // in magnitude.
    image.presentation_time =
        Timestamp{frame.pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(frame.pts), timebase};
    // A range that FFmpeg leaves unspecified counts as Full, just as an explicit full range does.
    image.color_range = frame.color_range == AVCOL_RANGE_MPEG ? ColorRange::Limited : ColorRange::Full;
    image.color_space = space;
    image.field_order = field_order_of(frame);
    return image;
}

}  // namespace kestrel
