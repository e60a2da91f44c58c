/*
 * Turns a description of streams into a finished media file, and makes sample data for the audio
 * ones. Each video or audio stream gets a track pairing an opened encoder with its stream in the
 * output context; the container header may only be written once all of them exist. Frames then go
 * one at a time into an encoder, and every send is followed by a drain that retimes the packets
 * and hands them to the muxer. A null frame flushes each encoder, and the trailer ends the file.
 * FFmpeg's negative return codes travel up as ints and become errors at the step that saw them.
 */
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace kestrel::testing {

namespace {

// AV_ERROR_MAX_STRING_SIZE is the size FFmpeg sets for such texts, and the zeroed buffer stays
// terminated. The returned string owns a copy, so nothing points at the local array afterwards.
std::string media_av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

KestrelError media_failed(std::string_view step, int code) {
    return make_error(ErrorType::IOError, fmt::format("write_test_media: {}: {}", step, media_av_text(code)),
                      "kestrel::testing::write_test_media");
}

// FFmpeg's free functions take the address of a pointer and null it. Here that is the deleter's
// own parameter, which is enough because unique_ptr forgets the pointer itself.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Encoder = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Owns the muxer context and, through it, every stream, so the AVStream pointers held elsewhere
// are only borrowed. The I/O handle is closed first because freeing the context does not close it.
// Both null checks matter: an early failure leaves context null, and a muxer that opens its own
// files leaves pb null.
struct MediaOutput {
    AVFormatContext* context = nullptr;
    ~MediaOutput() {
        if (context != nullptr && context->pb != nullptr) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

// Move-only through its unique_ptr members. The stream belongs to the output context and must not
// be freed here.
struct Track {
    Encoder encoder;
    AVStream* stream = nullptr;
    int frames_per_packet = 1;
    Packet joined{};  // encoded frames waiting to go out as one packet
    int joined_frames = 0;
};

// Sends out a group that may be short. With nothing waiting it returns before touching `joined`,
// which is still null for a track that never joins. The write takes over the packet's data and
// leaves it blank, so the same AVPacket can collect the next group.
int write_joined(AVFormatContext* context, Track& track) {
    if (track.joined_frames == 0) return 0;
    track.joined_frames = 0;
    return av_interleaved_write_frame(context, track.joined.get());
}

// Writes the encoded packet, or joins it to the ones before it until the track's frames_per_packet
// are together.
int write_encoded(AVFormatContext* context, Track& track, AVPacket* packet) {
    if (track.frames_per_packet <= 1) return av_interleaved_write_frame(context, packet);
    if (!track.joined) track.joined.reset(av_packet_alloc());
    if (!track.joined) return AVERROR(ENOMEM);
    // The first frame of a group gives the joined packet its timestamps, stream index and flags;
    // later ones add only bytes and duration.
    if (track.joined_frames == 0) {
        av_packet_move_ref(track.joined.get(), packet);
    } else {
        // The old size is noted before growing because av_grow_packet raises `size`, and it may
        // move the buffer too, so `data` is read again afterwards for the copy.
        const int held = track.joined->size;
        if (const int grown = av_grow_packet(track.joined.get(), packet->size); grown < 0) return grown;
        std::memcpy(track.joined->data + held, packet->data, static_cast<std::size_t>(packet->size));
        track.joined->duration += packet->duration;
        av_packet_unref(packet);
    }
    // With frames_per_packet 3 and seven encoded frames, two packets of three leave from here; the
    // seventh stays until encode_audio calls write_joined after its flush.
    if (++track.joined_frames < track.frames_per_packet) return 0;
    return write_joined(context, track);
}

// Empties the encoder after a send. EAGAIN means it wants another frame and EOF that a flush is
// finished, so both count as success. The caller's packet is reused on each turn, as receiving
// resets it first.
int drain(AVFormatContext* context, Track& track, AVPacket* packet) {
    for (;;) {
        const int received = avcodec_receive_packet(track.encoder.get(), packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
        if (received < 0) return received;
        // Encoder timestamps count in the encoder's time base, while the muxer expects the
        // stream's. Writing the header may have changed the latter, so it is read here for each
        // packet and not remembered earlier.
        av_packet_rescale_ts(packet, track.encoder->time_base, track.stream->time_base);
        packet->stream_index = track.stream->index;
        if (const int written = write_encoded(context, track, packet); written < 0) return written;
    }
}

// Shared last step for both kinds of track, called once the codec fields are set, since
// avcodec_open2 fixes them. Stream parameters are copied after opening because the encoder fills
// in values such as its extradata then.
KestrelResult<void> open_track(MediaOutput& out, Track& track, const AVCodec* codec, AVDictionary** options) {
    // Containers with this flag keep codec setup data in their header instead of in the packets.
    // The encoder has to know before it is opened.
    if ((out.context->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        track.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Without this level FFmpeg refuses to open encoders it marks as experimental.
    track.encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (const int opened = avcodec_open2(track.encoder.get(), codec, options); opened < 0)
        return std::unexpected(media_failed("open encoder", opened));
    if (const int copied = avcodec_parameters_from_context(track.stream->codecpar, track.encoder.get());
        copied < 0)
        return std::unexpected(media_failed("stream parameters", copied));
    // Only a request to the muxer, which may choose another time base when the header is written.
    track.stream->time_base = track.encoder->time_base;
    return {};
}

KestrelResult<Track> add_video(MediaOutput& out, const TestVideoStream& v) {
    const bool png = v.codec == TestVideoCodec::Png;
    const AVCodec* codec = avcodec_find_encoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MPEG4);
    if (codec == nullptr) return std::unexpected(media_failed("video encoder", AVERROR_ENCODER_NOT_FOUND));
    Track track{Encoder(avcodec_alloc_context3(codec)), avformat_new_stream(out.context, nullptr)};
    if (!track.encoder || track.stream == nullptr)
        return std::unexpected(media_failed("video stream", AVERROR(ENOMEM)));
    AVCodecContext* e = track.encoder.get();
    e->width = v.width;
    e->height = v.height;
    e->pix_fmt = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
    // One tick is one frame, so pts can be a plain frame index: 24/1 frames per second gives a
    // time base of 1/24.
    e->time_base = AVRational{v.frame_rate_den, v.frame_rate_num};
    e->framerate = AVRational{v.frame_rate_num, v.frame_rate_den};
    e->gop_size = v.gop;
    e->max_b_frames = 0;
    if (v.sar_num > 0) e->sample_aspect_ratio = AVRational{v.sar_num, v.sar_den};
    AVDictionary* options = nullptr;
    // Puts the scene-change threshold out of reach, so the grey steps between frames do not bring
    // in key frames outside the fixed group.
    av_dict_set(&options, "sc_threshold", "1000000000", 0);
    auto opened = open_track(out, track, codec, &options);
    // Opening leaves unused entries in the dictionary, so it is freed before the result is
    // checked, on success and failure alike.
    av_dict_free(&options);
    if (!opened) return std::unexpected(opened.error());
    track.stream->avg_frame_rate = e->framerate;
    track.stream->sample_aspect_ratio = e->sample_aspect_ratio;
    return track;
}

struct AudioCodecChoice {
    AVCodecID id;
    AVSampleFormat format;
};

// Pairs each codec with the sample format its encoder is fed. A format added here also needs a
// case in put_sample, whose default branch writes planar floats.
AudioCodecChoice audio_codec(TestStreamCodec codec) {
    switch (codec) {
        case TestStreamCodec::PcmS16: return {AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16};
        case TestStreamCodec::PcmF32: return {AV_CODEC_ID_PCM_F32LE, AV_SAMPLE_FMT_FLT};
        case TestStreamCodec::PcmF64: return {AV_CODEC_ID_PCM_F64LE, AV_SAMPLE_FMT_DBL};
        case TestStreamCodec::Flac: return {AV_CODEC_ID_FLAC, AV_SAMPLE_FMT_S16};
        case TestStreamCodec::Aac: return {AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP};
        case TestStreamCodec::S302m: return {AV_CODEC_ID_S302M, AV_SAMPLE_FMT_S16};
        case TestStreamCodec::Mp2: return {AV_CODEC_ID_MP2, AV_SAMPLE_FMT_S16};
        case TestStreamCodec::Mp3: return {AV_CODEC_ID_MP3, AV_SAMPLE_FMT_FLTP};
        case TestStreamCodec::Opus: return {AV_CODEC_ID_OPUS, AV_SAMPLE_FMT_FLT};
    }
    return {AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16};
}

KestrelResult<Track> add_audio(MediaOutput& out, const TestAudioStream& a) {
    const AudioCodecChoice choice = audio_codec(a.codec);
    const AVCodec* codec = avcodec_find_encoder(choice.id);
    if (codec == nullptr) return std::unexpected(media_failed("audio encoder", AVERROR_ENCODER_NOT_FOUND));
    Track track{Encoder(avcodec_alloc_context3(codec)), avformat_new_stream(out.context, nullptr)};
    if (!track.encoder || track.stream == nullptr)
        return std::unexpected(media_failed("audio stream", AVERROR(ENOMEM)));
    AVCodecContext* e = track.encoder.get();
    e->sample_fmt = choice.format;
    e->sample_rate = a.sample_rate;
    if (a.layout_mask != 0) {
        av_channel_layout_from_mask(&e->ch_layout, a.layout_mask);
    } else {
        // Used when no mask is given. With a mask, the channel count comes from the mask and
        // `channels` is not consulted; encode_audio therefore reads the count back from the
        // encoder.
        av_channel_layout_default(&e->ch_layout, a.channels);
    }
    e->time_base = AVRational{1, a.sample_rate};
    if (auto opened = open_track(out, track, codec, nullptr); !opened) return std::unexpected(opened.error());
    track.frames_per_packet = a.frames_per_packet;
    return track;
}

// Stores one sample of channel `c` at frame `i`. Interleaved formats share plane 0 at index i *
// channels + c, so frame 5, channel 1 of stereo is element 11; planar float has one plane per
// channel.
void put_sample(AVFrame* frame, AVSampleFormat format, int channels, std::size_t i, int c, float x) {
    const float clamped = std::clamp(x, -1.0f, 1.0f);
    switch (format) {
        case AV_SAMPLE_FMT_S16:
            // Scaling by 32768 restores multiples of 1/32768 exactly. Full scale 1.0 would give
            // 32768, one above the int16 range, so it is held at 32767.
            reinterpret_cast<std::int16_t*>(
                frame->data[0])[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::clamp(std::round(clamped * 32768.0f), -32768.0f, 32767.0f));
            break;
        case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(
                frame->data[0])[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                clamped;
            break;
        case AV_SAMPLE_FMT_DBL:
            reinterpret_cast<double*>(
                frame->data[0])[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                clamped;
            break;
        default:  // planar float
            reinterpret_cast<float*>(frame->extended_data[c])[i] = clamped;
            break;
    }
}

KestrelResult<void> encode_audio(MediaOutput& out, Track& track, const TestAudioStream& a, AVPacket* packet) {
    AVCodecContext* e = track.encoder.get();
    const int channels = e->ch_layout.nb_channels;
    // Counts whole sample frames; the division drops an incomplete one at the end. Empty input
    // gives 0, skips the loop and still flushes.
    const std::size_t total = a.samples.size() / static_cast<std::size_t>(channels);
    // Encoders with a fixed frame length state it in frame_size; PCM reports 0 and takes any
    // length. At 1024, 2500 frames are sent as 1024, 1024 and 452.
    const std::size_t block = e->frame_size > 0 ? static_cast<std::size_t>(e->frame_size) : 1024;
    Frame frame(av_frame_alloc());
    if (!frame) return std::unexpected(media_failed("audio frame", AVERROR(ENOMEM)));
    for (std::size_t first = 0; first < total; first += block) {
        const std::size_t count = std::min(block, total - first);
        // Releases this frame's hold on its last buffer, which the encoder may still reference,
        // and resets the fields. That is why format, rate and layout are set again on each turn.
        av_frame_unref(frame.get());
        frame->nb_samples = static_cast<int>(count);
        frame->format = e->sample_fmt;
        frame->sample_rate = e->sample_rate;
        if (const int copied = av_channel_layout_copy(&frame->ch_layout, &e->ch_layout); copied < 0)
            return std::unexpected(media_failed("frame layout", copied));
        if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0)
            return std::unexpected(media_failed("audio frame", got));
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                put_sample(frame.get(), e->sample_fmt, channels, i, c,
                           a.samples[(first + i) * static_cast<std::size_t>(channels) +
                                     static_cast<std::size_t>(c)]);
        // The time base is one sample, so pts is a sample index: with first_sample 48000, the
        // second block of 1024 starts at 49024.
        frame->pts = a.first_sample + static_cast<std::int64_t>(first);
        if (const int sent = avcodec_send_frame(e, frame.get()); sent < 0)
            return std::unexpected(media_failed("encode audio", sent));
        if (const int written = drain(out.context, track, packet); written < 0)
            return std::unexpected(media_failed("write", written));
    }
    // A null frame tells the encoder that input has ended; the drain after it collects whatever
    // was still held back.
    if (const int sent = avcodec_send_frame(e, nullptr); sent < 0)
        return std::unexpected(media_failed("flush", sent));
    if (const int written = drain(out.context, track, packet); written < 0)
        return std::unexpected(media_failed("write", written));
    if (const int written = write_joined(out.context, track); written < 0)
        return std::unexpected(media_failed("write", written));
    return {};
}

// Takes a `gop` other than 0, as it divides by it. Video tracks keep frames_per_packet at 1, so no
// joined packet is left to write at the end.
KestrelResult<void> encode_video(MediaOutput& out, Track& track, const TestVideoStream& v, AVPacket* packet) {
    AVCodecContext* e = track.encoder.get();
    Frame frame(av_frame_alloc());
    if (!frame) return std::unexpected(media_failed("video frame", AVERROR(ENOMEM)));
    for (int n = 0; n < v.frames; ++n) {
        av_frame_unref(frame.get());
        frame->width = e->width;
        frame->height = e->height;
        frame->format = e->pix_fmt;
        if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0)
            return std::unexpected(media_failed("video frame", got));
        // Runs from 16 to 235 and wraps: frame 0 is 16, frame 1 is 23, frame 31 is 233 and frame
        // 32 is 20. As 7 and 220 share no factor, a level returns only after 220 frames. It
        // follows `n`, not first_frame.
        const auto luma = static_cast<std::uint8_t>(16 + (n * 7) % 220);
        if (e->pix_fmt == AV_PIX_FMT_RGB24) {
            // Filled row by row because linesize may be wider than the picture. Equal bytes in R,
            // G and B make grey.
            for (int y = 0; y < e->height; ++y)
                std::memset(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], luma,
                            static_cast<std::size_t>(e->width) * 3);
        } else {
            for (int y = 0; y < e->height; ++y)
                std::memset(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], luma,
                            static_cast<std::size_t>(e->width));
            // Chroma planes have half the width and height in YUV420P, and 128 is their neutral
            // value, leaving the picture without colour.
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < e->height / 2; ++y)
                    std::memset(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p], 128,
                                static_cast<std::size_t>(e->width / 2));
        }
        frame->pts = v.first_frame + n;
        // Asks for a key frame at the start of every group; with gop 6 those are frames 0, 6, 12
        // and so on. NONE leaves the choice to the encoder.
        frame->pict_type = n % v.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (const int sent = avcodec_send_frame(e, frame.get()); sent < 0)
            return std::unexpected(media_failed("encode video", sent));
        if (const int written = drain(out.context, track, packet); written < 0)
            return std::unexpected(media_failed("write", written));
    }
    if (const int sent = avcodec_send_frame(e, nullptr); sent < 0)
        return std::unexpected(media_failed("flush", sent));
    if (const int written = drain(out.context, track, packet); written < 0)
        return std::unexpected(media_failed("write", written));
    return {};
}

}  // namespace

std::vector<float> test_ramp(std::size_t frames, int channels) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    // Steps by 37/32768 per frame, with channels 1000 steps apart, from -0.25 to just under 0.25.
    // Frame 0 holds -8192/32768 and -7192/32768; frame 443 wraps channel 0 to -8185/32768. The
    // remainder becomes an int before 8192 is taken off, as an unsigned value would wrap below
    // zero.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(static_cast<int>((i * 37 + static_cast<std::size_t>(c) * 1000) % 16384) -
                                   8192) /
                32768.0f;
    return out;
}

KestrelResult<void> write_test_media(const std::filesystem::path& path, const TestMediaSpec& spec) {
    // Declared first so it is destroyed last, after the tracks and the packet, on every return
    // path.
    MediaOutput out;
    const std::string file = path.string();
    if (const int made =
            avformat_alloc_output_context2(&out.context, nullptr, spec.container.c_str(), file.c_str());
        made < 0)
        return std::unexpected(media_failed("output context", made));
    out.context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

    // Kept in the order of spec.video and spec.audio, because the encoding loops below match track
    // and description by index.
    std::vector<Track> videos;
    std::vector<Track> audios;
    for (const TestVideoStream& v : spec.video) {
        auto track = add_video(out, v);
        if (!track) return std::unexpected(track.error());
        videos.push_back(std::move(*track));
    }
    for (const TestAudioStream& a : spec.audio) {
        auto track = add_audio(out, a);
        if (!track) return std::unexpected(track.error());
        audios.push_back(std::move(*track));
    }
    AVStream* subtitle = nullptr;
    if (spec.subtitle) {
        // This stream has no encoder, so its codec parameters are filled in by hand and its one
        // packet is built directly.
        subtitle = avformat_new_stream(out.context, nullptr);
        if (subtitle == nullptr) return std::unexpected(media_failed("subtitle stream", AVERROR(ENOMEM)));
        subtitle->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        subtitle->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        subtitle->time_base = AVRational{1, 1000};
    }

    // A muxer such as "image2" opens its files itself.
    if ((out.context->oformat->flags & AVFMT_NOFILE) == 0)
        if (const int opened = avio_open(&out.context->pb, file.c_str(), AVIO_FLAG_WRITE); opened < 0)
            return std::unexpected(media_failed("open file", opened));
    // Matroska keeps its cues at the front, so a reader's index holds every key frame from the start.
    AVDictionary* muxer_options = nullptr;
    if (spec.container == "matroska") av_dict_set(&muxer_options, "reserve_index_space", "8192", 0);
    // One picture written to the file named, not to a numbered sequence.
    if (spec.container == "image2") av_dict_set(&muxer_options, "update", "1", 0);
    // All streams must exist by now, and no packet may be written before this. The dictionary
    // comes back holding the options the muxer did not use, hence the free before the check.
    const int header = avformat_write_header(out.context, &muxer_options);
    av_dict_free(&muxer_options);
    if (header < 0) return std::unexpected(media_failed("header", header));

    Packet packet(av_packet_alloc());
    if (!packet) return std::unexpected(media_failed("packet", AVERROR(ENOMEM)));
    // Whole streams are encoded one after another; av_interleaved_write_frame queues packets and
    // orders them across streams by dts.
    for (std::size_t i = 0; i < videos.size(); ++i)
        if (auto done = encode_video(out, videos[i], spec.video[i], packet.get()); !done)
            return std::unexpected(done.error());
    for (std::size_t i = 0; i < audios.size(); ++i)
        if (auto done = encode_audio(out, audios[i], spec.audio[i], packet.get()); !done)
            return std::unexpected(done.error());
    if (subtitle != nullptr) {
        static constexpr char kCue[] = "Hello";
        // The size leaves out the terminating zero, so the packet holds the 5 bytes of the text.
        if (const int made = av_new_packet(packet.get(), sizeof kCue - 1); made < 0)
            return std::unexpected(media_failed("subtitle packet", made));
        std::memcpy(packet->data, kCue, sizeof kCue - 1);
        packet->stream_index = subtitle->index;
        // Converts from milliseconds to whatever time base the muxer settled on: 500 stays 500 at
        // 1/1000 and would be 45000 at 1/90000.
        packet->pts = av_rescale_q(500, AVRational{1, 1000}, subtitle->time_base);
        packet->dts = packet->pts;
        packet->duration = av_rescale_q(1000, AVRational{1, 1000}, subtitle->time_base);
        if (const int written = av_interleaved_write_frame(out.context, packet.get()); written < 0)
            return std::unexpected(media_failed("write subtitle", written));
    }
    // Also writes out packets still in the interleaving queue, so it has to follow the last
    // stream.
    if (const int trailer = av_write_trailer(out.context); trailer < 0)
        return std::unexpected(media_failed("trailer", trailer));
    return {};
}

}  // namespace kestrel::testing
