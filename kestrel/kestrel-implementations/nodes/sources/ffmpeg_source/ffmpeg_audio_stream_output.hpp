// One audio stream of a media file as the media-file source keeps it: its output pin with the
// properties it publishes, its opened decoder, the accumulator of decoded samples and the seek state
// of its decode task. Guarded by its stream's mutex.
//
// Decoded audio is always delivered interleaved, whatever the decoder's own layout; a decoder whose
// samples are double precision or 64-bit integers is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

struct AVCodecContext;
struct AVCodecParameters;
struct AVStream;

namespace kestrel {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const noexcept;
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

// What the last look at an audio stream's pending requests decided about seeking.
struct AudioSeekVerdict {
    enum class Kind : std::uint8_t { NoPendingTarget, NoSeek, Seeked };
    Kind kind = Kind::NoPendingTarget;
    std::int64_t min_pending_sample = 0;        // NoSeek
    std::int64_t target_sample = 0;             // Seeked
    std::optional<std::int64_t> landed_sample;  // Seeked

    // "NoPendingTarget", "NoSeek { min_pending_sample: 5 }",
    // "Seeked { target_sample: 9, landed_sample: Some(8) }"
    std::string debug() const;
    friend bool operator==(const AudioSeekVerdict&, const AudioSeekVerdict&) = default;
};

// The engine's sample format of an FFmpeg one (an AVSampleFormat value), packed or planar alike;
// nothing for double precision, 64-bit integers and none.
std::optional<AudioSampleFormat> audio_sample_format_from_ffmpeg(int av_sample_format) noexcept;

// A codec tag (first character in the lowest byte) as the four characters in reading order.
FourCC fourcc_from_codec_tag(std::uint32_t codec_tag) noexcept;

struct FfmpegAudioStreamOutput {
    // IOError "Failed to create decoder context for stream {} (audio): error {}" or "Failed to
    // create decoder for stream {} (audio): error {}"; InvalidArgument "FfmpegAudioStreamOutput:
    // unsupported decoder sample format {}" or "FfmpegAudioStreamOutput: decoder reports no
    // channels"; InternalError "construct!(IBaseOutputPin) returned
    // None"; the pin's own initialize error unchanged.
    static KestrelResult<std::unique_ptr<FfmpegAudioStreamOutput>> construct(
        const std::shared_ptr<IRequestListExecutor>& executor, std::uint32_t ordinal, const AVStream& stream,
        const AVCodecParameters& parameters);

    FfmpegAudioStreamOutput(std::uint32_t channel_count, std::uint32_t sample_bytes)
        : accumulator(channel_count, sample_bytes) {}

    std::optional<Timestamp> start_pts;
    std::optional<std::int64_t> eof_end_sample;
    std::optional<std::int64_t> pending_reanchor;
    std::optional<std::int64_t> last_seek_target;
    std::optional<std::int64_t> reanchor_target;
    std::optional<AudioSeekVerdict> verdict;
    AudioAccumulator accumulator;
    std::shared_ptr<IBaseOutputPin> pin;
    std::uint32_t stream_index = 0;
    std::uint32_t ordinal = 0;  // 1-based among the file's audio streams
    Timebase timebase;
    Timestamp duration;
    std::uint32_t frame_size = 0;
    // The samples a decoder needs to have decoded after a seek before its output is right, as the
    // stream states them (an Opus stream's 80 ms); 0 when it states none.
    std::uint32_t seek_preroll = 0;
    CodecContext decoder;
    std::uint32_t channels = 0;
    std::uint32_t bytes_per_sample = 0;
    std::uint32_t sample_rate = 0;
    std::shared_ptr<IUnknown> buffer_reservation;
    std::uint64_t buffer_budget_bytes = 0;  // 0: no limit
    std::uint32_t reanchor_count = 0;
    // The frame the decode task receives into and the room a planar frame is interleaved in,
    // both kept from one work unit to the next.
    AvFramePtr frame;
    std::vector<std::uint8_t> interleave_scratch;
    bool exhausted = false;
    bool reanchor_armed = false;
    bool initial_anchor_done = false;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;

    // Sample positions count in 1/sample_rate; the stream's own ticks are rescaled exactly (to the
    // nearest sample when a tick is not a whole number of samples). Without a sample rate the
    // stream's ticks are the positions.
    Timebase sample_timebase() const noexcept;
    std::int64_t sample_of_ticks(std::int64_t ticks) const noexcept;
    // The sample position of `time` (any time base), rounded down.
    std::int64_t sample_of(const Timestamp& time) const noexcept;
    // The samples decoded before a seek's target: four codec frames, or four times the stream's own
    // seek pre-roll where that is longer (a codec without a fixed frame size has only the latter).
    // An Opus decoder given only its stated 80 ms still differs from a decode from the start by up
    // to a tenth of the signal; after four times that it matches it sample for sample.
    std::int64_t seek_lead() const noexcept;
    // The kept frame, made on first use; nullptr when it cannot be made.
    AVFrame* decoded_frame();
    // start_pts as a sample position.
    std::optional<std::int64_t> start_sample() const noexcept;
    // Samples within which a frame time stamp counts as the held samples' end: one stream tick,
    // rounded up, at least 1.
    std::int64_t tick_slack() const noexcept;
};

}  // namespace kestrel
