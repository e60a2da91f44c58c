/*
 * Builds the full state of one video stream and supplies the tick arithmetic and hashing behind
 * its frame cache keys. The construction order matters: stream fields come first, the pin is
 * published from them, then the decoder opens and its own picture size sets the output size. The
 * scaler and the base key both need that output size, so they come last. Afterwards the timing and
 * key methods read only fields outside the mutexes, so they take no lock.
 */
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_video_stream_output.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/stream_output_common.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace kestrel {

namespace {

constexpr std::uint32_t kMaxOutputWidth = 16384;
// Closes each variable-length text in the base key, so its last bytes cannot be taken for the
// start of the next field. The byte 0xFF occurs in no valid UTF-8 text.
constexpr std::uint8_t kFieldEnd = 0xFF;

// A frame rate as the time base of one frame: its denominator over its numerator (1 over the
// numerator when the rate's numerator is 0).
Timebase frame_period(const AVRational& rate) noexcept {
    return Timebase{rate.num == 0 ? 1 : rate.den, static_cast<std::uint32_t>(rate.num)};
}

}  // namespace

void SwsContextFree::operator()(SwsContext* context) const noexcept { sws_freeContext(context); }

// At 30000/1001 frames per second and a 1/90000 time base this gives 1001 * 90000 / 30000 = 3003
// ticks. At 24/1 and 1/1000 it truncates 41.67 to 41.
std::int64_t frame_duration(std::int64_t rate_num, std::int64_t rate_den, const Timebase& timebase) noexcept {
    if (rate_num <= 0 || timebase.ticks_per_sample == 0) return 1;
    // The products are formed in 128 bits because two 64-bit factors can overflow 64. Widening
    // before the negation below also keeps the smallest tick value representable.
    const __int128 numerator = static_cast<__int128>(rate_den) * timebase.ticks_per_second;
    const __int128 denominator =
        static_cast<__int128>(rate_num) * (timebase.ticks_per_sample < 0
                                               ? -static_cast<__int128>(timebase.ticks_per_sample)
                                               : timebase.ticks_per_sample);
    const __int128 quotient = numerator / denominator;
    if (quotient > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    // Reached only with a negative rate_den, since the guard and the absolute value keep the
    // denominator positive.
    if (quotient < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(quotient);
}

std::optional<std::uint32_t> aspect_scaled_width(std::uint64_t width, std::int64_t num,
                                                 std::int64_t den) noexcept {
    if (num < 1 || den < 1) return std::nullopt;
    // Multiplying before dividing keeps the fraction: 1440 at 4/3 gives 1920. The casts to
    // unsigned rely on the guard above, which has already turned away zero and negative parts,
    // including the 0 numerator FFmpeg uses for an unknown ratio.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(width) * static_cast<std::uint64_t>(num) /
                                     static_cast<std::uint64_t>(den);
    if (scaled == 0 || scaled > kMaxOutputWidth) return std::nullopt;
    return static_cast<std::uint32_t>(scaled);
}

std::int64_t FfmpegVideoStreamOutput::frame_duration() const noexcept {
    return kestrel::frame_duration(frame_rate_num, frame_rate_den, timebase);
}

std::int64_t FfmpegVideoStreamOutput::cadence_time(std::int64_t ticks) const noexcept {
    namespace num = velmora::num;
    const std::int64_t base = start_time ? start_time->whole_samples() : 0;
    // frame_duration can truncate to 0 when a frame is shorter than one tick, and d is a divisor
    // below.
    const std::int64_t d = std::max<std::int64_t>(frame_duration(), 1);
    const std::int64_t offset = num::saturating_sub(ticks, base);
    std::int64_t slots = offset / d;
    // Division truncates toward zero, so times before the base need one step down to reach the
    // floor. With base 0 and d 3003, tick 3100 maps to 3003, while tick -1 has quotient 0 and
    // remainder -1 and maps to -3003.
    if (offset % d != 0 && offset < 0) --slots;
    return num::saturating_add(base, num::saturating_mul(slots, d));
}

// Extends the per-stream base key with the time, so the file and format fields are hashed once in
// construct and not for every frame. The time is used as given, so the caller must pass the same
// value when storing and when looking up.
Hash128 FfmpegVideoStreamOutput::derive_frame_cache_key(std::int64_t pts) const {
    KEHasher hasher = KEHasher::with_seed(kVideoFrameCacheSeed);
    hasher.write(&frame_cache_base_key, sizeof frame_cache_base_key);
    hasher.write_i64(pts);
    return hasher.finish_u128();
}

KestrelResult<std::unique_ptr<FfmpegVideoStreamOutput>> FfmpegVideoStreamOutput::construct(
    const std::shared_ptr<IRequestListExecutor>& executor, std::uint32_t ordinal, const AVStream& stream,
    const AVCodecParameters& parameters, const FileIdentity& identity) {
    auto output = std::make_unique<FfmpegVideoStreamOutput>();
    output->stream_index = static_cast<std::uint32_t>(stream.index);
    output->ordinal = ordinal;
    output->timebase = stream_timebase(stream);
    output->duration = stream_duration(stream);
    output->start_time = stream_start_time(stream);
    output->stream_start = output->start_time;
    const AVRational rate = stream.r_frame_rate;
    // An unknown rate still gets 24/1 so that cadence arithmetic works, but the false flag keeps
    // this stream out of the frame cache.
    const bool rate_known = rate.num > 0 && rate.den != 0;
    output->frame_rate_known.store(rate_known);
    output->frame_rate_num = rate_known ? rate.num : 24;
    output->frame_rate_den = rate_known ? rate.den : 1;
    // An aspect ratio with a part below 1, or one that makes the picture 0 or over 16384 wide, is 1/1.
    const AVRational sar = parameters.sample_aspect_ratio;
    // Tested against the container's width, so a width of 0 here also leaves the ratio at 1/1. The
    // decoder's width is only known later and is tested separately.
    if (aspect_scaled_width(static_cast<std::uint64_t>(std::max(parameters.width, 0)), sar.num, sar.den)) {
        output->aspect_num = static_cast<std::uint32_t>(sar.num);
        output->aspect_den = static_cast<std::uint32_t>(sar.den);
    }

    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::VideoTimebase>(output->timebase));
    properties.insert(Property::of<PropertyId::VideoDuration>(output->duration));
    // Both rates are published from the stream's raw values, so the 24/1 fallback does not show up
    // here.
    properties.insert(Property::of<PropertyId::VideoNominalFrameRate>(frame_period(rate)));
    properties.insert(Property::of<PropertyId::VideoAverageFrameRate>(frame_period(stream.avg_frame_rate)));
    // These are the container's dimensions before aspect scaling, so they can differ from
    // output_width and output_height. The ratio published next is the one actually applied.
    properties.insert(Property::of<PropertyId::VideoDimensions>(
        Dimensions{static_cast<std::uint32_t>(std::max(parameters.width, 0)),
                   static_cast<std::uint32_t>(std::max(parameters.height, 0))}));
    properties.insert(Property::of<PropertyId::VideoPixelAspectRatio>(
        PixelAspectRatio{output->aspect_num, output->aspect_den}));
    properties.insert(Property::of<PropertyId::VideoCodec>(fourcc_from_codec_tag(parameters.codec_tag)));
    properties.insert(Property::of<PropertyId::VideoPixelFormat>(output->output_pixel_format));
    properties.insert(Property::of<PropertyId::VideoStreamIndex>(ordinal));

    auto pin = make_stream_output_pin(executor, std::move(properties));
    if (!pin) return std::unexpected(std::move(pin.error()));
    output->pin = std::move(*pin);

    auto decoder =
        open_stream_decoder(parameters, output->stream_index, "video", video_decoder_thread_count());
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    AVCodecContext& context = **decoder;

    const auto decoded_width = static_cast<std::uint64_t>(std::max(context.width, 0));
    // The decoder may report another width than the container, so the ratio can fail here after
    // passing above. The decoded width is then used unscaled, and the 16384 limit does not apply
    // to it.
    output->output_width = aspect_scaled_width(decoded_width, output->aspect_num, output->aspect_den)
                               .value_or(static_cast<std::uint32_t>(decoded_width));
    output->output_height = static_cast<std::uint32_t>(std::max(context.height, 0));
    // The scaler library stops the program on a picture of no size or of no known format, so those
    // are refused first, as a scaler it cannot make.
    const bool scalable = context.width > 0 && context.height > 0 && output->output_width > 0 &&
                          context.pix_fmt != AV_PIX_FMT_NONE && sws_isSupportedInput(context.pix_fmt) > 0;
    SwsContext* scaler =
        !scalable
            ? nullptr
            : sws_getContext(context.width, context.height, context.pix_fmt,
                             static_cast<int>(output->output_width), static_cast<int>(output->output_height),
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        return std::unexpected(make_error(
            ErrorType::IOError,
            fmt::format("Failed to create scaler for stream {} (video): error {}", output->stream_index,
                        ffmpeg_error_text(AVERROR(EINVAL))),
            "kestrel_implementations::nodes::sources::ffmpeg_source::FfmpegVideoStreamOutput::construct"));
    }
    output->decoder_state.scaler.reset(scaler);
    // Moved only after the last use of `context`, which refers into the object this handle owns.
    output->decoder_state.decoder = std::move(*decoder);

    // Field order, widths and the constant zero are all part of the key, so changing any of them
    // makes every key differ. Anything new that alters the decoded pixels must be added here, or
    // differing frames would share a key.
    KEHasher hasher = KEHasher::with_seed(kVideoFrameCacheSeed);
    hasher.write(identity.path.data(), identity.path.size());
    hasher.write_u8(kFieldEnd);
    hasher.write_u64(identity.size);
    hasher.write(&identity.mtime, sizeof identity.mtime);
    hasher.write_i64(output->stream_index);
    const std::string_view format_name = debug(NamedPixelFormat::YUV420P);
    hasher.write(format_name.data(), format_name.size());
    hasher.write_u8(kFieldEnd);
    hasher.write_u32(output->output_width);
    hasher.write_u32(output->output_height);
    hasher.write_u32(linked_avcodec_version());
    hasher.write_u64(0);
    output->frame_cache_base_key = hasher.finish_u128();
    return output;
}

}  // namespace kestrel
