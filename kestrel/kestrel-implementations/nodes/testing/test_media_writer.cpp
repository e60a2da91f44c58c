/*
 * Encodes interleaved float samples into an audio file with FFmpeg in one pass. The muxer, encoder
 * and file are set up first and the header written; the samples then go in block by block as
 * frames, with finished packets moved to the file after each one, before a flush and the trailer.
 * One owner object holds the FFmpeg allocations, so a failing step can return at once with an
 * error that names it. The public quantizing function shares its conversion with the 16-bit write
 * path, so expected values in tests round exactly as the file does.
 */
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace kestrel::testing {

namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // The result needs no check: for a code it does not know, av_strerror still writes a generic
    // description.
    av_strerror(code, text, sizeof text);
    return text;
}

KestrelError failed(std::string_view step, int code) {
    return make_error(ErrorType::IOError, fmt::format("write_test_audio: {}: {}", step, av_text(code)),
                      "kestrel::testing::write_test_audio");
}

std::int16_t to_s16(float x) noexcept {
    const float scaled = std::round(x * 32768.0f);
    // The clamp comes before the cast because converting an out-of-range float to an integer is
    // undefined. 1.0 scales to 32768 and is stored as 32767, while -1.0 fits exactly as -32768.
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Owns the FFmpeg objects of one write. The free functions accept null, so the destructor works
// from whichever step the setup stopped at; the frame and packet allocations may fail and are
// checked by the user of the struct.
struct Output {
    AVFormatContext* context = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ~Output() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        // avformat_free_context does not close the file, and pb is reached through the context, so
        // the file is closed first.
        if (context != nullptr && context->pb != nullptr) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

// Moves every packet the encoder has ready into the file.
int write_ready_packets(Output& out, AVStream* stream) {
    for (;;) {
        const int received = avcodec_receive_packet(out.encoder, out.packet);
        // EAGAIN means the encoder wants another frame, EOF that a flushed encoder has nothing
        // left; both are normal ends.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
        if (received < 0) return received;
        // The muxer may choose another stream time base while writing the header. With 1/48000 in
        // the encoder and 1/1000 in the stream, a timestamp of 48000 becomes 1000.
        av_packet_rescale_ts(out.packet, out.encoder->time_base, stream->time_base);
        out.packet->stream_index = stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the next receive
        // can reuse it.
        if (const int written = av_interleaved_write_frame(out.context, out.packet); written < 0)
            return written;
    }
}

}  // namespace

// 0.3 scales to 9830.4, is stored as 9830 and comes back as about 0.299988.
float quantize_s16(float x) noexcept { return static_cast<float>(to_s16(x)) / 32768.0f; }

KestrelResult<void> write_test_audio(const std::filesystem::path& path, const TestAudioFormat& format,
                                     std::span<const float> interleaved) {
    Output out;
    if (out.frame == nullptr || out.packet == nullptr)
        return std::unexpected(failed("allocation", AVERROR(ENOMEM)));
    const std::string file = path.string();
    if (const int made =
            avformat_alloc_output_context2(&out.context, nullptr, format.container.c_str(), file.c_str());
        made < 0)
        return std::unexpected(failed("output context", made));

    const bool is_float = format.codec == TestAudioCodec::PcmF32;
    const AVCodecID id = format.codec == TestAudioCodec::PcmS16   ? AV_CODEC_ID_PCM_S16LE
                         : format.codec == TestAudioCodec::PcmF32 ? AV_CODEC_ID_PCM_F32LE
                                                                  : AV_CODEC_ID_FLAC;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr) return std::unexpected(failed("encoder", AVERROR_ENCODER_NOT_FOUND));
    AVStream* stream = avformat_new_stream(out.context, nullptr);
    out.encoder = avcodec_alloc_context3(codec);
    if (stream == nullptr || out.encoder == nullptr)
        return std::unexpected(failed("stream", AVERROR(ENOMEM)));
    // Both formats are packed, so all channels lie interleaved in data[0] and no splitting into
    // planes is needed.
    out.encoder->sample_fmt = is_float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    out.encoder->sample_rate = static_cast<int>(format.sample_rate);
    av_channel_layout_default(&out.encoder->ch_layout, format.channels);
    out.encoder->time_base = AVRational{1, static_cast<int>(format.sample_rate)};
    // Such containers keep the codec's setup data in their own header. The flag has to be set
    // before the encoder opens to have an effect.
    if ((out.context->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        out.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(out.encoder, codec, nullptr); opened < 0)
        return std::unexpected(failed("open encoder", opened));
    // Copied only after opening, since opening fills in values the header needs, such as the
    // codec's extra data.
    if (const int copied = avcodec_parameters_from_context(stream->codecpar, out.encoder); copied < 0)
        return std::unexpected(failed("stream parameters", copied));
    stream->time_base = out.encoder->time_base;
    if (const int opened = avio_open(&out.context->pb, file.c_str(), AVIO_FLAG_WRITE); opened < 0)
        return std::unexpected(failed("open file", opened));
    if (const int written = avformat_write_header(out.context, nullptr); written < 0)
        return std::unexpected(failed("header", written));

    const std::size_t channels = format.channels;
    const std::size_t total = interleaved.size() / channels;
    // FLAC sets a frame size and accepts a shorter frame only as the last one; PCM reports 0 and
    // takes any length. With blocks of 1024, 2500 frames go in as 1024, 1024 and 452.
    const std::size_t block =
        out.encoder->frame_size > 0 ? static_cast<std::size_t>(out.encoder->frame_size) : 1024;
    for (std::size_t first = 0; first < total; first += block) {
        const std::size_t count = std::min(block, total - first);
        // The encoder may still hold a reference to the last buffer, so each block gets a new one.
        // Unreferencing also resets the frame's fields, which is why they are set again before
        // av_frame_get_buffer, which sizes the buffer from them.
        av_frame_unref(out.frame);
        out.frame->nb_samples = static_cast<int>(count);
        out.frame->format = out.encoder->sample_fmt;
        out.frame->sample_rate = out.encoder->sample_rate;
        if (const int copied = av_channel_layout_copy(&out.frame->ch_layout, &out.encoder->ch_layout);
            copied < 0)
            return std::unexpected(failed("frame layout", copied));
        if (const int got = av_frame_get_buffer(out.frame, 0); got < 0)
            return std::unexpected(failed("frame", got));
        const float* from = interleaved.data() + first * channels;
        if (is_float) {
            std::memcpy(out.frame->data[0], from, count * channels * sizeof(float));
        } else {
            auto* to = reinterpret_cast<std::int16_t*>(out.frame->data[0]);
            for (std::size_t i = 0; i < count * channels; ++i) to[i] = to_s16(from[i]);
        }
        // The time base is one sample, so the index of the block's first frame is its timestamp.
        out.frame->pts = static_cast<std::int64_t>(first);
        if (const int sent = avcodec_send_frame(out.encoder, out.frame); sent < 0)
            return std::unexpected(failed("encode", sent));
        if (const int written = write_ready_packets(out, stream); written < 0)
            return std::unexpected(failed("write", written));
    }
    // A null frame starts the flush, which releases packets the encoder held back. An empty input
    // comes straight here without sending a frame.
    if (const int sent = avcodec_send_frame(out.encoder, nullptr); sent < 0)
        return std::unexpected(failed("flush", sent));
    if (const int written = write_ready_packets(out, stream); written < 0)
        return std::unexpected(failed("write", written));
    if (const int trailer = av_write_trailer(out.context); trailer < 0)
        return std::unexpected(failed("trailer", trailer));
    return {};
}

}  // namespace kestrel::testing
