/*
 * Reads one stream of a media file through libavformat, holding its packets in a queue until a
 * decoder takes them. A context is opened, or adopted already open, and every stream but the
 * chosen one is set to be discarded. demux_one then reads one packet per call and queues it if it
 * belongs to the stream, and take_packet hands packets out in order. A seek repositions or reopens
 * the input, drops the queue and queues the first packet it lands on. The keyframe queries look
 * only at the container's index and leave the read position alone. Nothing here takes a lock, so
 * callers must serialise calls on one object.
 */
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/numbers.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace kestrel {

namespace {

constexpr std::string_view kOpenFn =
    "kestrel_implementations::nodes::sources::ffmpeg_source::demuxer::open_discarded_input";
constexpr std::string_view kSeekFn =
    "kestrel_implementations::nodes::sources::ffmpeg_source::demuxer::FfmpegDemuxer::seek_to_pts";

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The packet size of the WAV and Wave64 demuxers, in place of their 4096-byte default (1,024 frames
// of stereo 16-bit audio): the decode takes one packet a work unit, and each unit takes the stream's
// locks and looks at and wakes its waiting requests.
constexpr const char* kPcmPacketBytes = "65536";

// Whether `format` is one whose "max_size" option is its packet size. Other demuxers use the name
// for something else (the chiptune demuxer's largest file).
bool packet_size_is_max_size(const AVInputFormat& format) {
    // The match is on the whole name, which works because these two demuxers register under a
    // single name. Formats that share a demuxer have a comma-separated list there, which would
    // need a different test.
    const std::string_view name = format.name;
    return name == "wav" || name == "w64";
}

KestrelError open_error(const std::filesystem::path& path, std::string_view why) {
    return make_error(ErrorType::IOError,
                      fmt::format("Failed to open per-stream demux context for {}: {}", path.string(), why),
                      kOpenFn);
}

// The tick count is held as a double, so it is exact up to 2^53. For example, 48000 ticks with a
// time base of 1/48000 is one second.
Timestamp ticks_in(std::int64_t ticks, const AVRational& time_base) {
    return Timestamp{static_cast<double>(ticks),
                     Timebase{time_base.num, static_cast<std::uint32_t>(time_base.den)}};
}

}  // namespace

// avformat_close_input nulls the pointer it is given, which here is only the local parameter. It
// accepts null.
void FfmpegInputClose::operator()(AVFormatContext* input) const noexcept { avformat_close_input(&input); }

void FfmpegPacketFree::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }

std::string DemuxerSeekRecord::debug() const {
    return fmt::format("DemuxerSeekRecord {{ stream_index: {}, target_samples: {}, landed_samples: {} }}",
                       stream_index, target_samples, optional_debug(landed_samples));
}

std::string ffmpeg_error_text(int code) { return av_text(code); }

std::expected<FfmpegInput, int> open_file_input(const std::filesystem::path& path) {
    // The prefix makes libavformat take the rest as a plain file name: a path of "pipe:0" becomes
    // "file:pipe:0" and names a file rather than standard input.
    const std::string url = "file:" + path.string();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    // avformat_open_input leaves the entries it did not use in the dictionary, so it has to be
    // freed on success and on failure alike.
    av_dict_free(&options);
    if (opened < 0) return std::unexpected(opened);
    // A failed open leaves nothing to close. From here on the handle owns the context, so the
    // error return below closes it.
    FfmpegInput input(raw);
    if (const int found = avformat_find_stream_info(input.get(), nullptr); found < 0)
        return std::unexpected(found);
    // Set only after the stream information is read: for 16-bit PCM it probes the content of its
    // first packets (up to 32 of them) with every format's probe, re-run at each doubling of the
    // data, so larger packets there cost a probe of megabytes on every open.
    if (packet_size_is_max_size(*input->iformat) && input->priv_data != nullptr)
        (void)av_opt_set(input->priv_data, "max_size", kPcmPacketBytes, 0);
    return input;
}

KestrelResult<FfmpegInput> open_discarded_input(const std::filesystem::path& path,
                                                std::uint32_t stream_index) {
    // Only the named regular file: no protocol prefix in the name is honoured, and no resource the
    // file names (playlist entries, references) can be opened through anything but the file protocol.
    struct stat info {};
    // Checked before opening, since opening something like a FIFO can block. stat follows symbolic
    // links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(open_error(path, av_text(AVERROR(errno))));
    if (!S_ISREG(info.st_mode)) return std::unexpected(open_error(path, "not a regular file"));

    auto opened = open_file_input(path);
    if (!opened) return std::unexpected(open_error(path, av_text(opened.error())));
    return discard_all_streams_but(path, std::move(*opened), stream_index);
}

// Takes the input by value, so a bad index closes the file on return. With 2 streams, indexes 0
// and 1 pass and 2 is refused; without that check the loop would discard every stream.
KestrelResult<FfmpegInput> discard_all_streams_but(const std::filesystem::path& path, FfmpegInput input,
                                                   std::uint32_t stream_index) {
    if (stream_index >= input->nb_streams) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("stream index {} out of range for {} ({} streams)",
                                                      stream_index, path.string(), input->nb_streams),
                                          kOpenFn));
    }
    // The chosen stream is set explicitly too, because an adopted context may arrive with other
    // discard settings.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = i == stream_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return input;
}

// The path is kept because seek_to_pts opens the file again to return to its start.
FfmpegDemuxer::FfmpegDemuxer(std::filesystem::path path, std::uint32_t stream_index, FfmpegInput input)
    : path_(std::move(path)),
      input_(std::move(input)),
      stream_index_(stream_index),
      reader_([](AVFormatContext* context, AVPacket* packet) { return av_read_frame(context, packet); }) {}

FfmpegDemuxer::~FfmpegDemuxer() = default;

KestrelResult<std::unique_ptr<FfmpegDemuxer>> FfmpegDemuxer::open(const std::filesystem::path& path,
                                                                  std::uint32_t stream_index) {
    auto input = open_discarded_input(path, stream_index);
    if (!input) return std::unexpected(std::move(input.error()));
    return std::unique_ptr<FfmpegDemuxer>(new FfmpegDemuxer(path, stream_index, std::move(*input)));
}

// Takes ownership of a context that is already open and closes it on failure. The path must name
// the same file, since a later seek to the start replaces this context with one opened from that
// path.
KestrelResult<std::unique_ptr<FfmpegDemuxer>> FfmpegDemuxer::adopt(const std::filesystem::path& path,
                                                                   std::uint32_t stream_index,
                                                                   FfmpegInput opened) {
    auto input = discard_all_streams_but(path, std::move(opened), stream_index);
    if (!input) return std::unexpected(std::move(input.error()));
    return std::unique_ptr<FfmpegDemuxer>(new FfmpegDemuxer(path, stream_index, std::move(*input)));
}

Timebase FfmpegDemuxer::stream_timebase() const noexcept {
    if (stream_index_ >= input_->nb_streams) return Timebase{};
    const AVRational tb = input_->streams[stream_index_]->time_base;
    return Timebase{tb.num, static_cast<std::uint32_t>(tb.den)};
}

// Retries failed reads up to kMaxConsecutiveReadFailures times within one call. The count is
// local, so any packet read starts it afresh. End of file is not retried, and false covers both
// that and giving up.
bool FfmpegDemuxer::read_packet(AVPacket* packet) {
    for (int failures = 0; failures < kMaxConsecutiveReadFailures;) {
        const int read = reader_(input_.get(), packet);
        if (read >= 0) return true;
        if (read == AVERROR_EOF) return false;
        av_packet_unref(packet);
        ++failures;
    }
    return false;
}

// Does at most one successful read per call, so the caller regains control even when the packet
// belongs to another stream. Once at_end_ is set, further calls return EndOfInput without reading
// until a seek clears it.
DemuxOutcome FfmpegDemuxer::demux_one() {
    if (at_end_) return {DemuxOutcome::Kind::EndOfInput, 0};
    at_start_ = false;
    // Moving from spare_ leaves it null, so the next call allocates unless a packet has been
    // recycled in between.
    FfmpegPacket packet = spare_ ? std::move(spare_) : FfmpegPacket(av_packet_alloc());
    if (!packet || !read_packet(packet.get())) {
        at_end_ = true;
        return {DemuxOutcome::Kind::EndOfInput, 0};
    }
    const auto index = static_cast<std::uint32_t>(packet->stream_index);
    if (index != stream_index_) {
        recycle_packet(std::move(packet));
        return {DemuxOutcome::Kind::OtherStream, index};
    }
    queue_.push_back(std::move(packet));
    return {DemuxOutcome::Kind::Queued, index};
}

// Releases the packet's data but keeps the packet itself for the next demux_one. Only one spare is
// held; a second one replaces and frees the first.
void FfmpegDemuxer::recycle_packet(FfmpegPacket packet) {
    if (!packet) return;
    av_packet_unref(packet.get());
    spare_ = std::move(packet);
}

// Goes to the front, so a packet taken and put back is the next one taken. It must not be null,
// because take_packet returns null to mean that the queue is empty.
void FfmpegDemuxer::put_back_packet(FfmpegPacket packet) { queue_.push_front(std::move(packet)); }

FfmpegPacket FfmpegDemuxer::take_packet() {
    if (queue_.empty()) return nullptr;
    FfmpegPacket front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

// Moves to the target and queues the first packet of the stream found there, returning its time.
// An empty optional means that no packet of the stream was read after the move, while an error
// means that the move itself failed and the queue is as it was.
KestrelResult<std::optional<Timestamp>> FfmpegDemuxer::seek_to_pts(const Timestamp& target) {
    if (stream_index_ >= input_->nb_streams) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("stream {} not present in input context", stream_index_), kSeekFn));
    }
    // Copied by value, because the reopen below frees the stream it is read from.
    const AVRational time_base = input_->streams[stream_index_]->time_base;
    // The target is turned into ticks of the stream: 2 seconds with a time base of 1/90000 gives
    // 180000.
    const std::int64_t t = target.convert_to_timebase(stream_timebase()).whole_samples();
    if (t >= 1) {
        // With t as both the wanted and the largest timestamp and no lower limit, the seek may
        // land before the target but is not asked to go past it.
        const int sought = avformat_seek_file(input_.get(), static_cast<int>(stream_index_),
                                              std::numeric_limits<std::int64_t>::min(), t, t, 0);
        if (sought < 0) {
            return std::unexpected(make_error(
                ErrorType::IOError,
                fmt::format("avformat_seek_file failed for stream {}: {}", stream_index_, av_text(sought)),
                kSeekFn));
        }
        at_start_ = false;
    } else if (!at_start_) {
        // Targets below tick 1 go to the start by a fresh open instead of a seek, and need neither
        // while nothing has been read yet. The new input replaces the old one only once it has
        // opened, so a failure keeps the current one.
        auto reopened = open_discarded_input(path_, stream_index_);
        if (!reopened) return std::unexpected(std::move(reopened.error()));
        input_ = std::move(*reopened);
        ++opens_;
    }

    // Queued packets belong to the old position and must not be handed out after the move.
    // Clearing at_end_ lets demux_one read again after an earlier end of input.
    queue_.clear();
    at_end_ = false;
    at_start_ = false;
    last_seek_ = DemuxerSeekRecord{stream_index_, t, std::nullopt};

    for (;;) {
        FfmpegPacket packet(av_packet_alloc());
        if (!packet || !read_packet(packet.get())) {
            at_end_ = true;
            return std::optional<Timestamp>{};
        }
        if (static_cast<std::uint32_t>(packet->stream_index) != stream_index_) continue;
        // A packet without a timestamp is reported as landing at tick 0.
        const std::int64_t landed = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
        queue_.push_back(std::move(packet));
        last_seek_->landed_samples = landed;
        return std::optional<Timestamp>{ticks_in(landed, time_base)};
    }
}

// Searches the index the demuxer has built, so the answer depends on which entries it holds.
// Without AVSEEK_FLAG_ANY the lookup considers keyframes only, and null means none at or before
// the time.
std::optional<std::int64_t> FfmpegDemuxer::keyframe_tick_at_or_before(const Timestamp& time) const {
    if (!input_ || stream_index_ >= input_->nb_streams) return std::nullopt;
    AVStream* stream = input_->streams[stream_index_];
    if (stream->time_base.num < 1 || stream->time_base.den == 0) return std::nullopt;
    const std::int64_t t = time.convert_to_timebase(stream_timebase()).whole_samples();
    const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(stream, t, AVSEEK_FLAG_BACKWARD);
    if (entry == nullptr) return std::nullopt;
    return entry->timestamp;
}

std::optional<Timestamp> FfmpegDemuxer::query_keyframe_at_or_before(const Timestamp& time) const {
    const std::optional<std::int64_t> k = keyframe_tick_at_or_before(time);
    if (!k) return std::nullopt;
    // A value in k means the helper has already checked the input and the stream index.
    return ticks_in(*k, input_->streams[stream_index_]->time_base);
}

// Pairs the keyframe at or before the time with its distance in ticks from the keyframe before it.
// With keyframes at 0, 250 and 500, a time of 600 finds 500, looks up 499, finds 250 and gives a
// distance of 250. A time of 100 finds 0, which has no predecessor, so the result is empty.
std::optional<std::pair<Timestamp, std::int64_t>> FfmpegDemuxer::keyframe_and_gop_at_or_before(
    const Timestamp& time) const {
    const std::optional<std::int64_t> k = keyframe_tick_at_or_before(time);
    if (!k) return std::nullopt;
    AVStream* stream = input_->streams[stream_index_];
    // Saturates at the smallest value, where the lookup could return the same keyframe; the test
    // below then rejects it.
    const std::int64_t before = velmora::num::saturating_sub<std::int64_t>(*k, 1);
    const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(stream, before, AVSEEK_FLAG_BACKWARD);
    if (entry == nullptr || entry->timestamp >= *k) return std::nullopt;
    return std::pair{ticks_in(*k, stream->time_base),
                     velmora::num::saturating_sub<std::int64_t>(*k, entry->timestamp)};
}

std::string optional_debug(const std::optional<std::int64_t>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace kestrel
