// One stream's private reading of a media file: an FFmpeg input on which every other stream is
// discarded, the packets of this stream read but not yet decoded, and the seeking primitives of the
// decode task.
//
//   open_discarded_input(path, i)   opens only the named regular file ("file:" protocol alone) and
//                                   discards every stream but i.
//   demux_one()                     reads one packet: queued, other stream, or end of input.
//   recycle_packet(p)               keeps a decoded packet's allocation for the next read.
//   seek_to_pts(t)                  lands on the key frame at or before t and queues the first packet
//                                   of the stream after it; a seek to t <= 0 reopens the file unless
//                                   nothing was read since it was opened.
//   query_keyframe_at_or_before(t)  index lookups only: they never read or seek the file.
//
// A read that fails for another reason than end of file is skipped; 64 failed reads in a row end the
// input as end of file. No lock: the demuxer sits behind its stream's demuxer-slot mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"

struct AVFormatContext;
struct AVPacket;

namespace kestrel {

struct FfmpegInputClose {
    void operator()(AVFormatContext* input) const noexcept;
};
using FfmpegInput = std::unique_ptr<AVFormatContext, FfmpegInputClose>;

struct FfmpegPacketFree {
    void operator()(AVPacket* packet) const noexcept;
};
using FfmpegPacket = std::unique_ptr<AVPacket, FfmpegPacketFree>;

// Failed reads in a row after which the input counts as ended.
inline constexpr int kMaxConsecutiveReadFailures = 64;

// Opens only the named file through FFmpeg's file protocol, which is also the only protocol a
// playlist or reference inside the file can reach, and reads its stream information; FFmpeg's error
// code when either step fails.
std::expected<FfmpegInput, int> open_file_input(const std::filesystem::path& path);

// FFmpeg's text for an error code.
std::string ffmpeg_error_text(int code);

// An optional tick count as the source's messages write it: "Some(5)" or "None".
std::string optional_debug(const std::optional<std::int64_t>& value);

// IOError "Failed to open per-stream demux context for {}: {}" (also when the path is not a regular
// file); InvalidArgument "stream index {} out of range for {} ({} streams)".
KestrelResult<FfmpegInput> open_discarded_input(const std::filesystem::path& path,
                                                std::uint32_t stream_index);
// The second half of open_discarded_input, on an input open_file_input gave: every stream but
// `stream_index` discarded, or its InvalidArgument for an index out of range.
KestrelResult<FfmpegInput> discard_all_streams_but(const std::filesystem::path& path, FfmpegInput input,
                                                   std::uint32_t stream_index);

struct DemuxerSeekRecord {
    std::uint32_t stream_index = 0;
    std::int64_t target_samples = 0;             // the seek target in stream ticks
    std::optional<std::int64_t> landed_samples;  // first packet's pts after the seek; none at end

    // "DemuxerSeekRecord { stream_index: 1, target_samples: 48000, landed_samples: Some(47104) }"
    std::string debug() const;
    friend bool operator==(const DemuxerSeekRecord&, const DemuxerSeekRecord&) = default;
};

struct DemuxOutcome {
    enum class Kind : std::uint8_t { Queued, OtherStream, EndOfInput };
    Kind kind = Kind::EndOfInput;
    std::uint32_t stream_index = 0;  // the packet's stream (Queued, OtherStream)
    friend bool operator==(const DemuxOutcome&, const DemuxOutcome&) = default;
};

class FfmpegDemuxer {
public:
    // How packets are read: av_read_frame unless a test injects failures or edits packets.
    using PacketReader = std::function<int(AVFormatContext*, AVPacket*)>;

    // A demuxer over a fresh open_discarded_input: no last seek, empty queue, at start.
    static KestrelResult<std::unique_ptr<FfmpegDemuxer>> open(const std::filesystem::path& path,
                                                              std::uint32_t stream_index);
    // The same over an input open_file_input opened from `path` and nothing has read since: it is
    // what opening the file again would give, without FFmpeg reading and probing its start again.
    static KestrelResult<std::unique_ptr<FfmpegDemuxer>> adopt(const std::filesystem::path& path,
                                                               std::uint32_t stream_index,
                                                               FfmpegInput opened);
    ~FfmpegDemuxer();
    FfmpegDemuxer(const FfmpegDemuxer&) = delete;
    FfmpegDemuxer& operator=(const FfmpegDemuxer&) = delete;

    DemuxOutcome demux_one();
    // The next packet taken is this one.
    void put_back_packet(FfmpegPacket packet);
    // The front packet of the queue, or none when it is empty.
    FfmpegPacket take_packet();
    // A taken packet done with: emptied and kept for the next read instead of a new one.
    void recycle_packet(FfmpegPacket packet);

    // The landed time in the stream time base, or none when the input ended before a packet of the
    // stream. InvalidArgument "stream {} not present in input context"; IOError "avformat_seek_file
    // failed for stream {}: {}" or the reopen's error, either leaving the demuxer as it was.
    KestrelResult<std::optional<Timestamp>> seek_to_pts(const Timestamp& target);

    std::optional<Timestamp> query_keyframe_at_or_before(const Timestamp& time) const;
    // The key frame at or before `time` and the distance in stream ticks back to the key frame
    // before it; none at the first key frame.
    std::optional<std::pair<Timestamp, std::int64_t>> keyframe_and_gop_at_or_before(
        const Timestamp& time) const;

    std::uint32_t stream_index() const noexcept { return stream_index_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    bool at_end() const noexcept { return at_end_; }
    bool at_start() const noexcept { return at_start_; }
    const std::optional<DemuxerSeekRecord>& last_seek() const noexcept { return last_seek_; }
    std::size_t queued_packets() const noexcept { return queue_.size(); }
    // Counts the inputs opened, so a caller can tell a reopen.
    std::uint64_t opens() const noexcept { return opens_; }
    AVFormatContext* input() const noexcept { return input_.get(); }
    // The stream's time base as an engine timebase.
    Timebase stream_timebase() const noexcept;

    void set_packet_reader(PacketReader reader) { reader_ = std::move(reader); }

private:
    FfmpegDemuxer(std::filesystem::path path, std::uint32_t stream_index, FfmpegInput input);
    // Reads into `packet`, skipping failed reads; false at end of file or after too many failures.
    bool read_packet(AVPacket* packet);
    std::optional<std::int64_t> keyframe_tick_at_or_before(const Timestamp& time) const;

    std::optional<DemuxerSeekRecord> last_seek_;
    std::filesystem::path path_;
    std::deque<FfmpegPacket> queue_;
    FfmpegPacket spare_;  // empty, for the next read
    FfmpegInput input_;
    std::uint32_t stream_index_;
    bool at_end_ = false;
    bool at_start_ = true;
    std::uint64_t opens_ = 1;
    PacketReader reader_;
};

}  // namespace kestrel
