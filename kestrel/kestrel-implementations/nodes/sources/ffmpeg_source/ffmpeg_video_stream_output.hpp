// One video stream of a media file as the media-file source keeps it: its output pin and the
// properties it publishes, its decoder and scaler to YUV420P at the output size, the frames decoded
// ahead of their requests (ring, held image, drained tail), and the key of every decoded frame in
// the shared frame cache.
//
// Frame cache keys depend only on the file's identity (canonical path, size, modification time),
// the stream, the output size and format, the decoder library's version and the frame's cadence
// time, so the same frame of the same file is found again by any node, and a file that is replaced,
// touched or resized never finds the old frames.
//
// Locks: each mutable field has its own mutex, taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_audio_stream_output.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

struct SwsContext;

namespace kestrel {

struct SwsContextFree {
    void operator()(SwsContext* context) const noexcept;
};
using ScalerContext = std::unique_ptr<SwsContext, SwsContextFree>;

// The opened file as frame cache keys see it.
struct FileIdentity {
    __int128 mtime = 0;  // nanoseconds since the Unix epoch, negative before it
    std::string path;    // canonical, or as given when it cannot be resolved
    std::uint64_t size = 0;
};

// The seed of every video frame cache key, used for no other kind of key.
inline constexpr std::uint64_t kVideoFrameCacheSeed = 0x7665'6c6d'6f72'6176ULL;

// The length of one frame in stream ticks: (rate_den * tb_den) / (rate_num * |tb_num|) in integer
// division, held at the 64-bit maximum; 1 when rate_num is not positive or the time base's
// numerator is 0.
std::int64_t frame_duration(std::int64_t rate_num, std::int64_t rate_den, const Timebase& timebase) noexcept;

// The output width of a decoded width under a pixel aspect ratio (num/den), in 64 bits: nothing
// when the ratio has a part below 1 or yields 0 or more than 16384, so the caller keeps 1/1.
std::optional<std::uint32_t> aspect_scaled_width(std::uint64_t width, std::int64_t num,
                                                 std::int64_t den) noexcept;

struct BufferedFrame {
    std::shared_ptr<IHostImage> image;
    Timestamp pts;  // stream time base
};

struct FfmpegVideoDecoderState {
    std::optional<Timestamp> decoder_pos;
    ScalerContext scaler;
    CodecContext decoder;
};

class FfmpegVideoStreamOutput {
public:
    // IOError "Failed to create decoder context for stream {} (video): error {}", "Failed to create
    // decoder for stream {} (video): error {}" or "Failed to create scaler for stream {} (video):
    // error {}"; InternalError "construct!(IBaseOutputPin) returned None"; the pin's initialize
    // error unchanged.
    static KestrelResult<std::unique_ptr<FfmpegVideoStreamOutput>> construct(
        const std::shared_ptr<IRequestListExecutor>& executor, std::uint32_t ordinal, const AVStream& stream,
        const AVCodecParameters& parameters, const FileIdentity& identity);

    // The cache key of the frame at `pts` stream ticks.
    Hash128 derive_frame_cache_key(std::int64_t pts) const;
    // frame_duration of the stream's frame rate and time base.
    std::int64_t frame_duration() const noexcept;
    // base + floor((t - base) / d) * d, saturating; base the start time's ticks (0 without one),
    // d = max(frame_duration, 1).
    std::int64_t cadence_time(std::int64_t ticks) const noexcept;

    std::mutex decoder_mutex;
    FfmpegVideoDecoderState decoder_state;
    std::mutex reservation_mutex;
    std::shared_ptr<IUnknown> buffer_reservation;
    std::mutex held_mutex;
    std::shared_ptr<IHostImage> held_image;
    std::mutex ring_mutex;
    std::vector<std::optional<BufferedFrame>> ring;
    // Under ring_mutex: the newest frame the decoder gave since the last seek. A frame handed straight
    // to its request is in no ring slot, and a decoder without frame delay has nothing left to drain,
    // so end of file keeps this one: the last frame still serves targets at and past it.
    std::optional<BufferedFrame> last_decoded;
    std::mutex stream_start_mutex;
    std::optional<Timestamp> stream_start;
    std::mutex drained_tail_mutex;
    std::vector<BufferedFrame> drained_tail;
    std::mutex last_cached_mutex;
    std::optional<std::pair<std::int64_t, std::int64_t>> last_cached_key;  // (cadence time, pts)

    std::atomic<bool> frame_rate_known{false};  // also the stream's frame cache switch
    std::atomic<bool> seeked_to_start{true};

    Timestamp duration;
    Hash128 frame_cache_base_key = 0;
    std::shared_ptr<IBaseOutputPin> pin;
    PixelFormat output_pixel_format{NamedPixelFormat::YUV420P};
    std::uint32_t stream_index = 0;
    std::uint32_t ordinal = 0;  // 1-based among the file's video streams
    Timebase timebase;
    std::int32_t frame_rate_num = 24;
    std::int32_t frame_rate_den = 1;
    std::uint32_t aspect_num = 1;
    std::uint32_t aspect_den = 1;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::optional<Timestamp> start_time;
};

}  // namespace kestrel
