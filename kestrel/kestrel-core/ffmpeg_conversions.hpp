// Conversions from FFmpeg's descriptions into the engine's values: a channel layout into
// ChannelPositions, a pixel format into PixelFormat, a decoded video frame into an
// ImageDescriptor, and the linked codec and scaling library versions that nodes mix into their
// content hashes (so another library version gives other cache keys).
//
//   channel_positions_from_ffmpeg   never fails on a mask it cannot use: falls back to the count;
//                                   absent only when the count has no default layout.
//   convert_ffmpeg_...              an error (kind NotImplemented) for a pixel format outside the
//                                   nineteen, a colour space outside the mapping, or a plane
//                                   count other than the format's: "Unsupported pixel format
//                                   yuvj420p", "Unsupported color space fcc", "Unsupported plane
//                                   count 2 for pixel format YUV420P (expected 3)".
//
// The header names no FFmpeg type but the frame; FFmpeg is included by the source only.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/pixel_format.hpp"
#include "kestrel/kestrel-core/time.hpp"

struct AVFrame;

namespace kestrel {

// The version numbers the linked libraries report, read once per process.
std::uint32_t linked_avcodec_version();
std::uint32_t linked_swscale_version();

// The positions of an FFmpeg channel layout. A native-order mask is used when every set bit is
// one of front left/right/centre, low frequency, back left/right (the rear pair when a side
// channel is present), side left/right and top front left/right, there are `channel_count` of
// them and none repeats a position; positions then follow the bit order. Otherwise one channel
// is C and any other count takes ChannelPositions::default_for_count.
std::optional<ChannelPositions> channel_positions_from_ffmpeg(bool is_native_order, std::uint64_t mask,
                                                              std::uint64_t channel_count);

// The engine format of an FFmpeg pixel format (an AVPixelFormat value; -1 is "none").
KestrelResult<PixelFormat> convert_ffmpeg_pixel_format_to_pixel_format(int ffmpeg_format);

// The FFmpeg pixel format (an AVPixelFormat value) of an engine format; nothing for a custom one.
std::optional<int> convert_pixel_format_to_ffmpeg_pixel_format(const PixelFormat& format);

// The bytes a frame's planes span: the planes are the leading non-zero line sizes (at most 8);
// each counts the magnitude of its line size (a bottom-up plane has a negative one) times its
// lines: the frame height, or for planes 1 and 2 the height shifted down by the format's vertical
// chroma shift, rounded up (the full height for a format FFmpeg does not describe). Saturates at
// the largest value.
std::uint64_t total_plane_bytes(const AVFrame& frame);

// A decoded frame's planes (offsets from plane 0's first byte, FFmpeg's signed line sizes),
// size, presentation time in `timebase` (0 without one), colour range and space and field order.
KestrelResult<ImageDescriptor> convert_ffmpeg_video_frame_to_image_descriptor(const AVFrame& frame,
                                                                              const Timebase& timebase);

}  // namespace kestrel
