/*
 * Builds the record of one audio stream from FFmpeg's stream description and converts between the
 * stream's ticks and sample positions. construct opens the decoder first, since the published
 * sample format, channels and rate come from the opened decoder, then creates the output pin and
 * fills the record last, so a failure returns an error and no half-built output. The decode task
 * later uses the conversions to place frames, choose seek targets and judge gaps, all on the one
 * scale that sample_timebase defines.
 */
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_audio_stream_output.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/stream_output_common.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace kestrel {

std::string AudioSeekVerdict::debug() const {
    switch (kind) {
        case Kind::NoPendingTarget: return "NoPendingTarget";
        case Kind::NoSeek: return fmt::format("NoSeek {{ min_pending_sample: {} }}", min_pending_sample);
        case Kind::Seeked:
            return fmt::format("Seeked {{ target_sample: {}, landed_sample: {} }}", target_sample,
                               landed_sample ? fmt::format("Some({})", *landed_sample) : std::string("None"));
    }
    return {};
}

// Packed and planar variants share a result because interleaved_pcm rearranges planar frames
// before they are stored. An empty result makes construct refuse the stream.
std::optional<AudioSampleFormat> audio_sample_format_from_ffmpeg(int av_sample_format) noexcept {
    switch (static_cast<AVSampleFormat>(av_sample_format)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P: return AudioSampleFormat::U8;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: return AudioSampleFormat::S16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: return AudioSampleFormat::S32;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: return AudioSampleFormat::F32;
        default: return std::nullopt;
    }
}

// Byte i of the tag becomes character i: 0x6134706D gives 6D, 70, 34, 61, which reads "mp4a".
FourCC fourcc_from_codec_tag(std::uint32_t codec_tag) noexcept {
    FourCC code;
    for (std::size_t i = 0; i < 4; ++i) code.bytes[i] = static_cast<char>((codec_tag >> (8 * i)) & 0xFF);
    return code;
}

KestrelResult<std::unique_ptr<FfmpegAudioStreamOutput>> FfmpegAudioStreamOutput::construct(
    const std::shared_ptr<IRequestListExecutor>& executor, std::uint32_t ordinal, const AVStream& stream,
    const AVCodecParameters& parameters) {
    const auto stream_index = static_cast<std::uint32_t>(stream.index);
    const Timebase timebase = stream_timebase(stream);
    const Timestamp duration = stream_duration(stream);

    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioTimebase>(timebase));
    properties.insert(Property::of<PropertyId::AudioDuration>(duration));
    // The published index is the position among audio streams, not the container's stream index,
    // which is kept separately in stream_index.
    properties.insert(Property::of<PropertyId::AudioStreamIndex>(ordinal));

    auto decoder = open_stream_decoder(parameters, stream_index, "audio", std::nullopt, &stream);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    AVCodecContext& context = **decoder;

    const int bytes = av_get_bytes_per_sample(context.sample_fmt);
    const std::optional<AudioSampleFormat> format = audio_sample_format_from_ffmpeg(context.sample_fmt);
    if (!format || bytes <= 0) {
        // FFmpeg returns a null name for a format it does not know, and a null string must not
        // reach fmt.
        const char* name = av_get_sample_fmt_name(context.sample_fmt);
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("FfmpegAudioStreamOutput: unsupported decoder sample format {}",
                        name ? name : "none"),
            "kestrel_implementations::nodes::sources::ffmpeg_source::FfmpegAudioStreamOutput::construct"));
    }
    // Clamped before the cast, because -1 as an unsigned value would be 4294967295 and pass the
    // zero check below.
    const auto channels = static_cast<std::uint32_t>(std::max(context.ch_layout.nb_channels, 0));
    if (channels == 0) {
        // A file whose stream information names no channels cannot be accumulated.
        return std::unexpected(make_error(
            ErrorType::InvalidArgument, "FfmpegAudioStreamOutput: decoder reports no channels",
            "kestrel_implementations::nodes::sources::ffmpeg_source::FfmpegAudioStreamOutput::construct"));
    }
    // A rate of 0 is accepted, unlike zero channels: positions then count in stream ticks.
    const auto sample_rate = static_cast<std::uint32_t>(std::max(context.sample_rate, 0));

    properties.insert(Property::of<PropertyId::AudioSampleFormat>(*format));
    properties.insert(Property::of<PropertyId::AudioSampleRate>(sample_rate));
    properties.insert(Property::of<PropertyId::AudioChannels>(channels));
    const bool native = context.ch_layout.order == AV_CHANNEL_ORDER_NATIVE;
    // The mask is a union member that is meaningful here only for native channel order, so other
    // orders pass 0.
    const std::uint64_t mask = native ? context.ch_layout.u.mask : 0;
    if (auto positions = channel_positions_from_ffmpeg(native, mask, channels)) {
        // Positions are published only when they differ from the default for this channel count,
        // or when that count has no default.
        auto defaults = ChannelPositions::default_for_count(channels);
        if (!defaults || *defaults != *positions)
            properties.insert(Property::of<PropertyId::AudioChannelPositions>(std::move(*positions)));
    }
    properties.insert(Property::of<PropertyId::AudioCodec>(fourcc_from_codec_tag(parameters.codec_tag)));
    // Without a stated rate the PCM rate stands in: 2 bytes * 48000 * 2 channels * 8 = 1536000
    // bits per second. The 64-bit first factor keeps the whole product from wrapping at 32 bits.
    const std::uint64_t bit_rate =
        parameters.bit_rate > 0
            ? static_cast<std::uint64_t>(parameters.bit_rate)
            : std::uint64_t{static_cast<std::uint32_t>(bytes)} * sample_rate * channels * 8;
    properties.insert(Property::of<PropertyId::AudioBitrate>(bit_rate));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));

    // The map is moved into the pin, so every property has to be inserted before this call.
    auto pin = make_stream_output_pin(executor, std::move(properties));
    if (!pin) return std::unexpected(std::move(pin.error()));

    auto output = std::make_unique<FfmpegAudioStreamOutput>(channels, static_cast<std::uint32_t>(bytes));
    output->start_pts = stream_start_time(stream);
    output->pin = std::move(*pin);
    output->stream_index = stream_index;
    output->ordinal = ordinal;
    output->timebase = timebase;
    output->duration = duration;
    // Stays 0 for a codec without a fixed frame size; seek_lead then rests on seek_preroll alone.
    output->frame_size = static_cast<std::uint32_t>(std::max(context.frame_size, 0));
    output->seek_preroll = static_cast<std::uint32_t>(std::max(parameters.seek_preroll, 0));
    output->channels = channels;
    output->bytes_per_sample = static_cast<std::uint32_t>(bytes);
    output->sample_rate = sample_rate;
    output->sample_format = *format;
    output->decoder = std::move(*decoder);
    return output;
}

Timebase FfmpegAudioStreamOutput::sample_timebase() const noexcept {
    return sample_rate > 0 ? Timebase{1, sample_rate} : timebase;
}

// Rounds to the nearest sample, halves away from zero: with ticks of 1/1000 s at 44100 Hz, tick 5
// is 220.5 and becomes 221. The extreme 64-bit values pass through unscaled. A zero in the rate or
// time base would make an invalid ratio, so the ticks are then returned as they are.
std::int64_t FfmpegAudioStreamOutput::sample_of_ticks(std::int64_t ticks) const noexcept {
    if (sample_rate == 0 || timebase.ticks_per_sample == 0 || timebase.ticks_per_second == 0) return ticks;
    const AVRational from{timebase.ticks_per_sample, static_cast<int>(timebase.ticks_per_second)};
    const AVRational to{1, static_cast<int>(sample_rate)};
    return av_rescale_q_rnd(ticks, from, to,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t FfmpegAudioStreamOutput::sample_of(const Timestamp& time) const noexcept {
    return time.convert_to_timebase(sample_timebase()).whole_samples();
}

// A frame_size of 1024 with no pre-roll gives 4096 samples; a pre-roll of 3840 gives 15360. The
// work unit subtracts this from the wanted sample and clamps the result at 0.
std::int64_t FfmpegAudioStreamOutput::seek_lead() const noexcept {
    return velmora::num::saturating_mul<std::int64_t>(4, std::max(frame_size, seek_preroll));
}

// The record keeps ownership, so callers unreference the frame's contents but must not free it.
// After a failed allocation the next call tries again.
AVFrame* FfmpegAudioStreamOutput::decoded_frame() {
    if (!frame) frame.reset(av_frame_alloc());
    return frame.get();
}

// Goes through stream ticks so that the start is rounded exactly as frame time stamps are; a
// direct conversion could differ by a sample.
std::optional<std::int64_t> FfmpegAudioStreamOutput::start_sample() const noexcept {
    if (!start_pts) return std::nullopt;
    return sample_of_ticks(start_pts->convert_to_timebase(timebase).whole_samples());
}

// At 44100 Hz with ticks of 1/1000 s, 44.1 rounds up to 45. place_audio_frame accepts distances
// strictly below this, so the minimum of 1 still lets an exact match through, while 0 would reject
// it.
std::int64_t FfmpegAudioStreamOutput::tick_slack() const noexcept {
    if (sample_rate == 0 || timebase.ticks_per_second == 0) return 1;
    const std::int64_t num = static_cast<std::int64_t>(sample_rate) * std::abs(timebase.ticks_per_sample);
    const std::int64_t den = timebase.ticks_per_second;
    return std::max<std::int64_t>(1, (num + den - 1) / den);
}

}  // namespace kestrel
