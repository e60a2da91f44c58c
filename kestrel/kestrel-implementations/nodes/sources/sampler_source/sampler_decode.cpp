/*
 * Decodes the audio of one regular file into interleaved 32-bit float PCM, at the file's own rate
 * and channel count, and wraps it in a SamplerProgram. decode_sampler_program opens the input
 * behind a guard, sets up one decoder and one resampler, then passes each packet through the
 * decoder, drain_converted and the memory budget before reading the next. Once the file ends, the
 * decoder is drained the same way. The small structs own the FFmpeg objects, so an early return
 * frees whatever was made so far.
 */
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_decode.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "base/numbers.hpp"
#include "kestrel/kestrel-core/ffmpeg_support.hpp"

namespace kestrel {

#define KESTREL_SAMPLER_LOAD_FN(name) "kestrel_implementations::nodes::sources::sampler_source::" name

namespace {

// av_strerror writes a generic text even for a code it does not know, so the result is usable in
// messages for any code.
std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Errors from the helpers also carry decode_sampler_program as their function, since that is the
// call the user of this code made.
KestrelError io_error(std::string message) {
    return make_error(ErrorType::IOError, std::move(message),
                      KESTREL_SAMPLER_LOAD_FN("decode_sampler_program"));
}

KestrelError argument_error(std::string message) {
    return make_error(ErrorType::InvalidArgument, std::move(message),
                      KESTREL_SAMPLER_LOAD_FN("decode_sampler_program"));
}

// What the input's open guard lets through: the one URL it was made for, once.
struct OpenGuard {
    std::string url;
    // The context's own io_open, saved before it is replaced; the guard forwards the one permitted
    // open to it.
    int (*open_default)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    bool opened = false;
};

// Compares the URL as an exact string and refuses a second open even of the same URL, so a demuxer
// cannot follow a name found inside the file. The flag is set before the real open, so a failed
// attempt uses up the permission too.
int guarded_io_open(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                    AVDictionary** options) {
    auto* guard = static_cast<OpenGuard*>(context->opaque);
    if (guard == nullptr || guard->opened || url == nullptr || guard->url != url) return AVERROR(EPERM);
    guard->opened = true;
    return guard->open_default(context, pb, url, flags, options);
}

struct FormatInput {
    AVFormatContext* context = nullptr;
    // The context's opaque pointer refers to this member, so a FormatInput must not be copied or
    // moved once opened. The destructor body runs before members are destroyed, so the guard still
    // exists while the context closes.
    OpenGuard guard;
    ~FormatInput() { avformat_close_input(&context); }
};

struct Decoder {
    AVCodecContext* context = nullptr;
    // avcodec_free_context, like the other free calls used here, accepts a pointer to null, so a
    // half-finished setup can be destroyed.
    ~Decoder() { avcodec_free_context(&context); }
};

struct Resampler {
    SwrContext* context = nullptr;
    ~Resampler() { swr_free(&context); }
};

struct Frame {
    // Allocation may fail and leave null; decode_sampler_program checks this frame and the packet
    // together before first use.
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

// Every demuxer that reads the file it is given and nothing else: not those that open what the
// file names (a list, a playlist, a manifest, a session description, a numbered image sequence),
// nor those that read no file at all (devices). Nested inputs take this list over from the outer one.
const std::string& demuxers_reading_one_file() {
    // Built on the first call and kept; initialising a function-local static is thread-safe, so
    // concurrent loads share one list.
    static const std::string names = [] {
        constexpr std::array<std::string_view, 8> kReadOthers{"concat", "hls", "dash", "imf",
                                                              "image2", "sdp", "rtsp", "rtp"};
        std::string out;
        void* walk = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&walk)) {
            const std::string_view name = format->name;
            if ((format->flags & AVFMT_NOFILE) != 0) continue;
            // Compares the whole name, so "image2" drops that demuxer alone and not others whose
            // names merely begin with it.
            if (std::find(kReadOthers.begin(), kReadOthers.end(), name) != kReadOthers.end()) continue;
            if (!out.empty()) out += ',';
            out += name;
        }
        return out;
    }();
    return names;
}

// Opens the named regular file through the file protocol alone.
KestrelResult<void> open_input(FormatInput& input, const std::string& path) {
    auto refused = [&](const std::string& why) {
        return std::unexpected(io_error(fmt::format("SamplerSource: failed to open {}: {}", path, why)));
    };
    struct stat status {};
    // Follows symbolic links, so a link to a regular file is accepted while a directory, pipe or
    // device is refused. errno is read at once, before another call can change it.
    if (::stat(path.c_str(), &status) != 0) return refused(av_text(AVERROR(errno)));
    if (!S_ISREG(status.st_mode)) return refused("not a regular file");

    input.context = avformat_alloc_context();
    if (input.context == nullptr) return refused(av_text(AVERROR(ENOMEM)));
    // The prefix makes FFmpeg treat the rest as a file name, so a path that looks like a URL with
    // another protocol is not taken for one. The guard compares against this same string.
    input.guard.url = "file:" + path;
    input.guard.open_default = input.context->io_open;
    // The guard has to be installed before avformat_open_input, which opens the file through
    // io_open. On failure that call frees the context and nulls the pointer, so the destructor has
    // nothing left to close.
    input.context->opaque = &input.guard;
    input.context->io_open = &guarded_io_open;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", demuxers_reading_one_file().c_str(), 0);
    const int opened = avformat_open_input(&input.context, input.guard.url.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (opened < 0) return refused(av_text(opened));
    return {};
}

// What the resampler was made to read. A decoder may change its own format, rate or channels
// as the stream goes (an MPEG audio stream turning mono), so frames are held to this, not to
// the decoder's fields of the moment.
struct ResamplerInput {
    int format = AV_SAMPLE_FMT_NONE;
    int rate = 0;
    int channels = 0;
};

// Converts one decoded frame and appends it, then flushes and appends what the resampler still holds.
// A frame whose layout differs from the one the resampler was made for is refused, so the
// resampler never reads past the frame's planes.
KestrelResult<void> drain_converted(SwrContext* resampler, const AVFrame* decoded,
                                    const ResamplerInput& made_for, std::vector<float>& converted,
                                    std::vector<float>& pcm, const std::string& path) {
    const auto channels = static_cast<std::size_t>(made_for.channels);
    if (decoded->format != made_for.format || decoded->sample_rate != made_for.rate ||
        decoded->ch_layout.nb_channels != made_for.channels || decoded->nb_samples < 0) {
        return std::unexpected(io_error(fmt::format("SamplerSource: PCM conversion failed for {}: {}", path,
                                                    av_text(AVERROR_INPUT_CHANGED))));
    }
    auto convert = [&](const std::uint8_t* const* input, int count) {
        // An upper bound in samples per channel, not the exact yield. With two channels and room
        // for 1024, converted holds 2048 floats; if 1000 are made, only the first 2000 are
        // appended.
        const int room = swr_get_out_samples(resampler, count);
        if (room < 0) return room;
        converted.resize(static_cast<std::size_t>(room) * channels);
        // The output format is packed, so all channels share one plane and a single pointer is
        // enough.
        auto* output = reinterpret_cast<std::uint8_t*>(converted.data());
        const int made =
            swr_convert(resampler, &output, room, const_cast<const std::uint8_t**>(input), count);
        if (made > 0) {
            const auto count_made = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(made) * channels);
            pcm.insert(pcm.end(), converted.begin(), converted.begin() + count_made);
        }
        return made;
    };
    if (const int done = convert(decoded->extended_data, decoded->nb_samples); done < 0) {
        return std::unexpected(
            io_error(fmt::format("SamplerSource: PCM conversion failed for {}: {}", path, av_text(done))));
    }
    // The delay is counted at the output rate, that is, in samples still held back. A null input
    // asks swr_convert to flush them.
    while (swr_get_delay(resampler, made_for.rate) > 0) {
        const int flushed = convert(nullptr, 0);
        if (flushed < 0) {
            return std::unexpected(
                io_error(fmt::format("SamplerSource: PCM flush failed for {}: {}", path, av_text(flushed))));
        }
        // Stops when a flush yields nothing, since a delay that stays above zero would otherwise
        // loop forever.
        if (flushed == 0) break;
    }
    return {};
}

}  // namespace

// needed is the total so far, not an increase. Whole steps are added until covered reaches it, so
// a need of two and a half steps holds three, and a later call within those three reserves
// nothing. On refusal the steps already taken stay in reservations until the budget is destroyed.
KestrelResult<void> PcmBudget::cover(IHostMemoryLedgerDomain& ledger, std::uint64_t needed) {
    while (covered < needed) {
        std::shared_ptr<IUnknown> step = ledger.reserve_memory(kPcmBudgetStep);
        if (!step) {
            return std::unexpected(make_error(
                ErrorType::ResourceError,
                fmt::format(
                    "SamplerSource: the host memory budget cannot cover this sample (needs {} bytes, {} "
                    "reserved so far)",
                    needed, covered),
                KESTREL_SAMPLER_LOAD_FN("PcmBudget::cover")));
        }
        reservations.push_back(std::move(step));
        covered += kPcmBudgetStep;
    }
    return {};
}

KestrelResult<SamplerProgram> decode_sampler_program(const SamplerLoadRequest& request,
                                                     IHostMemoryLedgerDomain& ledger) {
    // Declared first and so destroyed last, after the input, decoder and resampler.
    const std::shared_ptr<FfmpegSupport> support = FfmpegSupport::get();
    const std::string& path = request.path;
    FormatInput input;
    if (auto opened = open_input(input, path); !opened) return std::unexpected(std::move(opened.error()));
    // Probing fills in what the container header leaves out; a file it cannot probe still decodes.
    (void)avformat_find_stream_info(input.context, nullptr);

    const int stream = av_find_best_stream(input.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        return std::unexpected(argument_error(fmt::format("SamplerSource: {} has no audio stream", path)));
    // Points into the input's context, so it is valid only as long as input is open.
    const AVCodecParameters* parameters = input.context->streams[stream]->codecpar;

    Decoder decoder;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        return std::unexpected(io_error(fmt::format("SamplerSource: failed to create decoder for {}: {}",
                                                    path, av_text(AVERROR_DECODER_NOT_FOUND))));
    }
    decoder.context = avcodec_alloc_context3(codec);
    if (decoder.context == nullptr) {
        return std::unexpected(io_error(fmt::format("SamplerSource: failed to create decoder for {}: {}",
                                                    path, av_text(AVERROR(ENOMEM)))));
    }
    if (const int copied = avcodec_parameters_to_context(decoder.context, parameters); copied < 0) {
        return std::unexpected(io_error(
            fmt::format("SamplerSource: failed to create decoder for {}: {}", path, av_text(copied))));
    }
    if (const int opened = avcodec_open2(decoder.context, codec, nullptr); opened < 0) {
        return std::unexpected(io_error(
            fmt::format("SamplerSource: failed to open audio decoder for {}: {}", path, av_text(opened))));
    }
    // Read after avcodec_open2, because a decoder may set or correct these while opening.
    const int channels = decoder.context->ch_layout.nb_channels;
    const int rate = decoder.context->sample_rate;
    if (channels <= 0 || rate <= 0)
        return std::unexpected(
            argument_error(fmt::format("SamplerSource: {} has an empty audio format", path)));

    Resampler resampler;
    // Layout and rate are the same on both sides, so only the sample format changes, to packed
    // float.
    const int made =
        swr_alloc_set_opts2(&resampler.context, &decoder.context->ch_layout, AV_SAMPLE_FMT_FLT, rate,
                            &decoder.context->ch_layout, decoder.context->sample_fmt, rate, 0, nullptr);
    const int ready = made < 0 ? made : swr_init(resampler.context);
    if (ready < 0) {
        return std::unexpected(
            io_error(fmt::format("SamplerSource: cannot convert {} to f32 PCM: {}", path, av_text(ready))));
    }
    // Taken from the same fields the resampler was just given; drain_converted compares each frame
    // with it.
    const ResamplerInput made_for{decoder.context->sample_fmt, rate, channels};

    std::vector<float> pcm;
    std::vector<float> converted;
    PcmBudget budget;
    Frame decoded;
    Packet packet;
    if (decoded.frame == nullptr || packet.packet == nullptr)
        return std::unexpected(
            io_error(fmt::format("SamplerSource: failed to open {}: {}", path, av_text(AVERROR(ENOMEM)))));
    // Empties the decoder after each packet and again after the final drain. The frame is released
    // before the result is checked, so a refused one is not kept. The byte count saturates, so an
    // overflow cannot wrap round to a small need.
    auto take_frames = [&]() -> KestrelResult<void> {
        while (avcodec_receive_frame(decoder.context, decoded.frame) == 0) {
            auto drained = drain_converted(resampler.context, decoded.frame, made_for, converted, pcm, path);
            av_frame_unref(decoded.frame);
            if (!drained) return drained;
            if (auto covered =
                    budget.cover(ledger, velmora::num::saturating_mul<std::uint64_t>(pcm.size(), 4));
                !covered)
                return covered;
        }
        return {};
    };
    while (av_read_frame(input.context, packet.packet) >= 0) {
        // Packets of other streams, such as cover art, are dropped before reaching the decoder.
        if (packet.packet->stream_index != stream) {
            av_packet_unref(packet.packet);
            continue;
        }
        // The decoder was emptied after the previous packet, so it has room for this one, and a
        // negative result ends the whole load. The packet is released first, on either outcome.
        const int sent = avcodec_send_packet(decoder.context, packet.packet);
        av_packet_unref(packet.packet);
        if (sent < 0) {
            return std::unexpected(
                io_error(fmt::format("SamplerSource: packet decode failed for {}: {}", path, av_text(sent))));
        }
        if (auto taken = take_frames(); !taken) return std::unexpected(std::move(taken.error()));
    }
    // A null packet tells the decoder that the input has ended, and it hands over the frames it
    // was holding back. Without this the end of the sample could be missing.
    if (const int ended = avcodec_send_packet(decoder.context, nullptr); ended < 0)
        return std::unexpected(
            io_error(fmt::format("SamplerSource: failed to drain {}: {}", path, av_text(ended))));
    if (auto taken = take_frames(); !taken) return std::unexpected(std::move(taken.error()));

    const auto width = static_cast<std::uint64_t>(channels);
    // Past this check frames is at least 1, so frames - 1 in frame_at cannot wrap below zero.
    if (pcm.size() < width)
        return std::unexpected(argument_error(fmt::format("SamplerSource: {} decoded to zero frames", path)));
    const std::uint64_t frames = pcm.size() / width;
    // Maps a fraction of the sample to a valid frame index. With 48000 frames, 0.5 gives 24000 and
    // 1.0 gives 48000, which is lowered to 47999; -0.2 and NaN give 0. NaN is tested separately
    // because std::clamp would let it through.
    auto frame_at = [&](double fraction) {
        const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
        return std::min(velmora::num::saturating_cast<std::uint64_t>(clamped * static_cast<double>(frames)),
                        frames - 1);
    };
    // Keeps whole frames only, so the length is an exact multiple of the channel count.
    pcm.resize(static_cast<std::size_t>(frames * width));

    SamplerProgram program;
    // Moved, not copied, so the samples are not held twice. The vector is const from here on, so
    // holders of the program can share it without changing it.
    program.pcm = std::make_shared<const std::vector<float>>(std::move(pcm));
    // Start and loop point are mapped independently, so the loop frame may lie before the start
    // frame.
    program.start_frame = frame_at(request.start);
    program.loop_frame = frame_at(request.loop_point);
    program.sample_rate = static_cast<std::uint32_t>(rate);
    program.amp_env = request.amp_env;
    program.filter = request.filter;
    program.channels = static_cast<std::uint16_t>(std::min(channels, 65535));
    program.root = request.root;
    program.key_low = request.key_low;
    program.key_high = request.key_high;
    program.voices = request.voices;
    // `budget` goes here: the decoding's reservations are released before the program is installed.
    return program;
}

}  // namespace kestrel
