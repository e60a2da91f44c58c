// How nodes obtain engine images without touching the classes: an FfmpegImage over a decoded or
// scaled frame, a laid-out HostHeapImage, and any host image's bytes presented to FFmpeg as a
// frame without a copy (the wrap keeps the source image alive until FFmpeg lets go of the bytes).
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// A new FfmpegImage that reserves the frame's plane bytes in the FFmpeg host domain. InterfaceError
// "Failed to construct FfmpegImage" when the class cannot be built; the image's own refusals are
// passed on unchanged.
KestrelResult<std::shared_ptr<IHostImage>> create_ffmpeg_image(FfmpegFrameHandle frame,
                                                               const Timebase& timebase);

// The same with a reservation made elsewhere, whose size must equal the frame's plane bytes.
KestrelResult<std::shared_ptr<IHostImage>> create_ffmpeg_image_with_reservation(
    FfmpegFrameHandle frame, const Timebase& timebase, std::shared_ptr<IUnknown> reservation);

// A new zero-filled HostHeapImage. InterfaceError "Failed to construct HostHeapImage" when the class
// cannot be built; the image's own refusals are passed on unchanged.
KestrelResult<std::shared_ptr<IHostImage>> create_host_heap_image(
    std::uint64_t width, std::uint64_t height, const PixelFormat& format, ColorSpace color_space,
    ColorRange color_range, FieldOrder field_order, const Timestamp& presentation_time, bool align_lines);

// The process-wide FFmpeg host domain; the program stops with "IFfmpegHostDomain is not
// registered" when there is none.
std::shared_ptr<IFfmpegHostDomain> get_ffmpeg_host_domain();

// The release callback of a wrap's FFmpeg buffer: drops the boxed reference to the source image
// (`opaque`) and frees the box. Never fails.
void release_wrapped_host_image(void* opaque, std::uint8_t* data) noexcept;

// An FfmpegImage over the same bytes as `image` (read-only to FFmpeg; its buffer holds the source
// image), in the source's timebase at its presentation time truncated toward zero. The view's
// planes are counted in the FFmpeg host domain as credited bytes. Refused, leaving the source
// untouched, for: no storage; a pixel format FFmpeg lacks; a geometry FFmpeg cannot hold;
// field-separated storage; a plane count other than the format's; a plane that is not a
// top-down run inside the allocation; and plane heights or widths other than FFmpeg derives.
KestrelResult<std::shared_ptr<IHostImage>> wrap_host_image_into_ffmpeg_view(
    std::shared_ptr<IHostImage> image);

}  // namespace kestrel
