/*
 * Prepares what a stream output needs before any packet is decoded: an initialised output pin, an
 * opened FFmpeg decoder and the stream's timing in Timestamp form. The two builders stop at the
 * first failing step and return its error, and whatever they had built until then is released by
 * its smart pointer. The timing helpers hold no state and cannot fail; unknown values are mapped
 * before they reach any arithmetic.
 */
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/stream_output_common.hpp"

#include <fmt/format.h>

#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kestrel {

namespace {

constexpr std::string_view kOutputFn =
    "kestrel_implementations::nodes::sources::ffmpeg_source::stream_output";

KestrelError decoder_error(std::string_view what, std::uint32_t stream_index, std::string_view kind,
                           int code) {
    return make_error(ErrorType::IOError,
                      fmt::format("Failed to create {} for stream {} ({}): error {}", what, stream_index,
                                  kind, ffmpeg_error_text(code)),
                      kOutputFn);
}

}  // namespace

// FFmpeg wants the address of the pointer so that it can null it; here that only clears the
// by-value parameter.
void CodecContextFree::operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }

KestrelResult<std::shared_ptr<IBaseOutputPin>> make_stream_output_pin(
    const std::shared_ptr<IRequestListExecutor>& executor, PropertiesMap properties) {
    std::shared_ptr<IBaseOutputPin> pin = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    if (!pin) {
        return std::unexpected(
            make_error(ErrorType::InternalError, "construct!(IBaseOutputPin) returned None", kOutputFn));
    }
    if (auto initialized = pin->initialize(executor, std::move(properties)); !initialized)
        return std::unexpected(std::move(initialized.error()));
    return pin;
}

KestrelResult<CodecContext> open_stream_decoder(const AVCodecParameters& parameters,
                                                std::uint32_t stream_index, std::string_view kind,
                                                std::optional<int> threads, const AVStream* stream) {
    // Any kind other than "video" is treated as audio.
    const AVMediaType wanted = kind == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    // A null codec is allowed here, so a missing decoder is reported further down as "decoder"
    // with AVERROR_DECODER_NOT_FOUND, after the context and parameter errors have had their turn.
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        return std::unexpected(decoder_error("decoder context", stream_index, kind, AVERROR(ENOMEM)));
    if (const int copied = avcodec_parameters_to_context(context.get(), &parameters); copied < 0)
        return std::unexpected(decoder_error("decoder context", stream_index, kind, copied));
    if (codec == nullptr || codec->type != wanted)
        return std::unexpected(decoder_error("decoder", stream_index, kind, AVERROR_DECODER_NOT_FOUND));
    // Threading and the packet time base must be set before avcodec_open2, which reads them while
    // it sets the decoder up.
    if (threads) {
        context->thread_count = *threads;
        context->thread_type = FF_THREAD_FRAME;
    }
    if (stream != nullptr) context->pkt_timebase = stream->time_base;
    if (const int opened = avcodec_open2(context.get(), codec, nullptr); opened < 0)
        return std::unexpected(decoder_error("decoder", stream_index, kind, opened));
    return context;
}

Timebase stream_timebase(const AVStream& stream) noexcept {
    return Timebase{stream.time_base.num, static_cast<std::uint32_t>(stream.time_base.den)};
}

Timestamp stream_duration(const AVStream& stream) noexcept {
    // AV_NOPTS_VALUE is the smallest 64-bit integer; passed on as it is, it would become a huge
    // negative duration.
    const std::int64_t ticks = stream.duration == AV_NOPTS_VALUE ? 0 : stream.duration;
    return Timestamp{static_cast<double>(ticks), stream_timebase(stream)};
}

std::optional<Timestamp> stream_start_time(const AVStream& stream) noexcept {
    if (stream.start_time == AV_NOPTS_VALUE) return std::nullopt;
    return Timestamp{static_cast<double>(stream.start_time), stream_timebase(stream)};
}

}  // namespace kestrel
