// The media-file source: a source node that plays one media file. open_path opens the file once and
// gives the node one output pin per audio and video stream, in FFmpeg's stream order, each with the
// properties of its stream; the node's duration, playable range and stream counts follow from them.
// Every stream later reads the file through its own demuxer and decodes on the task executor.
//
// Video frame routing lives here too: the time arithmetic every phase shares (file_pts_offset_at,
// compute_target_pts), the router that takes each decoded frame (cache, held image, waiting
// requests, ring), and the collector with which execute serves a request from what is decoded.
//
// Locks: the detail lock is the outer one; a stream's locks are taken one stream at a time, and
// pending_requests, in_flight and each video field's mutex are taken alone (in_flight's read lock
// is held while a deliverable is written; a ring's lock while its trace line is written).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/ffmpeg_support.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_audio_stream_output.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_demuxer.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_video_stream_output.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"

struct AVFrame;

namespace kestrel {

class FfmpegSource;

// A request waiting for decoded media: the file presentation time it wants (a video stream's ticks,
// or an audio stream's sample position in 1/sample rate), and its stream.
struct PendingRequest {
    PendingRequest(Timestamp wanted, std::uint32_t stream, std::uint64_t samples = 0)
        : target(wanted), stream_index(stream), duration(samples), target_sample(target.whole_samples()) {}

    Timestamp target;
    std::uint32_t stream_index = 0;
    std::uint64_t duration = 0;  // samples, for an audio request
    // target.whole_samples(), which the decode side's scans of the waiting requests read.
    std::int64_t target_sample = 0;
};

// How a decode task hands a request its result.
using AudioDeliverable = AsyncTaskWriter<std::shared_ptr<IHostAudioBuffer>>;
using VideoDeliverable = AsyncTaskWriter<std::shared_ptr<IHostImage>>;
using AnyDeliverable = std::variant<AudioDeliverable, VideoDeliverable>;
// The reading side, from which execute collects what a decode task delivered.
using AudioCollector = AsyncTaskDeliverable<std::shared_ptr<IHostAudioBuffer>>;
using VideoCollector = AsyncTaskDeliverable<std::shared_ptr<IHostImage>>;
using AnyCollector = std::variant<std::monostate, AudioCollector, VideoCollector>;

struct InFlightEntry {
    AnyDeliverable deliverable;
    std::uint32_t stream_index = 0;
    AnyCollector collector;
    std::shared_ptr<Semaphore> semaphore;  // the waiting executor's, signalled when audio is decoded
};

struct DecodeTaskHandle {
    std::shared_ptr<ITaskExecutorReservation> reservation;  // the task slot
    std::weak_ptr<FfmpegSource> node;
    std::uint64_t generation = 0;
    std::uint32_t stream_index = 0;
    Uuid pin_id{};
    bool submitted = false;
};

// One audio or video stream of the opened file.
struct FfmpegStream {
    Uuid pin_id{};
    std::mutex demuxer_mutex;
    std::unique_ptr<FfmpegDemuxer> demuxer;  // opened by the first prepare_range, then kept
    std::mutex decode_task_mutex;
    std::optional<DecodeTaskHandle> decode_task;
    std::mutex audio_mutex;
    std::unique_ptr<FfmpegAudioStreamOutput> audio;  // audio streams, under audio_mutex
    std::unique_ptr<FfmpegVideoStreamOutput> video;  // video streams
    std::atomic<std::uint64_t> decode_generation{0};
    // An audio stream's accumulator end sample, stored after every change of it: read without the
    // audio lock by an execute that finds its request still waiting for samples up to some end.
    std::atomic<std::int64_t> published_end{0};

    bool is_audio() const noexcept { return audio != nullptr; }
    // Stores the accumulator's end; call it with audio_mutex held.
    void publish_end() noexcept {
        published_end.store(audio->accumulator.end_sample(), std::memory_order_release);
    }
};

struct FfmpegSourceDetail final : SourceDetail {
    Timestamp duration{0.0, kCanonicalTimebase};     // longest stream
    Timestamp media_start{0.0, kCanonicalTimebase};  // earliest non-negative stream start
    std::map<Uuid, std::uint32_t> pin_to_stream;
    std::map<std::uint32_t, std::shared_ptr<FfmpegStream>> streams;
    std::optional<std::uint32_t> decoder_version_override;
    std::optional<std::string> media_path;
    // The input open_path read the streams from, nothing read from it since: the first prepare
    // builds its first stream's demuxer on it instead of opening the file again.
    FfmpegInput opened_input;
    bool streams_prepared = false;
    bool buffers_reserved = false;
};

// The first 8 of the 32 lower-case hexadecimal digits of a node id: the node's tag in trace lines.
std::string source_trace_tag(const Uuid& node_id);

// The tick count of an image's presentation time.
std::int64_t image_pts_samples(const IImage& image);

// Whether the frame at `frame_ticks` covers `target`: frame <= target < frame + duration (the end
// saturating), each side compared in nanoseconds in its own time base.
bool frame_covers_target(std::int64_t frame_ticks, std::int64_t frame_duration, const Timestamp& target,
                         const Timebase& timebase) noexcept;

// The drained-tail frame that serves `target`: the first that covers it, else the last of the
// greatest time when the target is at or after it, else none.
std::optional<std::size_t> select_drained_tail_frame(std::span<const Timestamp> times,
                                                     const Timestamp& target, std::int64_t frame_duration,
                                                     const Timebase& timebase);

// Where one video decode step seeks, all in stream ticks: nothing to decode on from where the decoder
// is. `target` the smallest pending target, `start` the stream's first time, `decoder` its position,
// `keyframe_gop` the key frame at or before the target and the GOP length there, `early_keyframe` the
// key frame at or before three frames before the target.
std::optional<std::int64_t> choose_video_seek(
    std::int64_t target, std::int64_t start, std::optional<std::int64_t> decoder,
    std::optional<std::pair<std::int64_t, std::int64_t>> keyframe_gop,
    std::optional<std::int64_t> early_keyframe, std::int64_t frame_duration) noexcept;

// Where a decoded audio frame goes, in sample positions: at `start`, dropped (it overlaps what is
// held), or a gap (the accumulator restarts at `start`). `armed` is re-anchoring after a forward
// seek, `reanchor` the position taken from pending_reanchor, `end` where the held samples end, and
// `slack` how far a time stamp may be from `end` and still count as `end`.
struct AudioPlacement {
    enum class Kind : std::uint8_t { At, Drop, Gap };
    Kind kind = Kind::At;
    std::int64_t start = 0;
    friend bool operator==(const AudioPlacement&, const AudioPlacement&) = default;
};
AudioPlacement place_audio_frame(bool armed, std::optional<std::int64_t> pts,
                                 std::optional<std::int64_t> reanchor, std::int64_t end,
                                 std::int64_t slack) noexcept;

// A decoded audio frame's samples, channels interleaved, in the decoder's own sample format. Every
// plane is read through the frame's extended data, so any channel count converts; a frame without
// plane data throws std::logic_error (a broken decoder: the decode task treats it as a fault).
std::vector<std::uint8_t> extract_interleaved_pcm(const AVFrame& frame);
// The same samples without a copy of their own: a packed frame's own bytes, or a planar frame's
// interleaved into `scratch` (grown as needed, never shrunk). Valid while the frame and the
// scratch are unchanged.
std::span<const std::uint8_t> interleaved_pcm(const AVFrame& frame, std::vector<std::uint8_t>& scratch);

class FfmpegSource final : public SourceNode,
                           public IFfmpegSource,
                           public IFileSystemSource,
                           public IFfmpegSourcePrivate,
                           public INodeStateObserver {
public:
    FfmpegSource(std::shared_ptr<IHostMemoryLedgerDomain> ledger,
                 std::shared_ptr<IHostHeapAllocatorDomain> heap, std::shared_ptr<ITaskExecutorDomain> tasks,
                 std::shared_ptr<ICache> frame_cache);
    ~FfmpegSource() override;

    const InterfaceId& get_primary_interface_id() const override { return IID_IFfmpegSource; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IFileSystemSource. InvalidState "open_path called more than once" once a file is open;
    // IOError "File not found: {}", "Path exists but is not a file: {}", "Failed to stat {}: {}",
    // "Failed to open file with ffmpeg: {}", or a stream output's error. A failed open leaves the
    // node as it was: pins, streams and properties are committed together at the end.
    KestrelResult<void> open_path(const std::string& path) override;
    std::optional<std::string> query_path() const override;

    // IFfmpegSourcePrivate
    std::weak_ptr<FfmpegSource> get_weak_self() const override;
    std::unique_ptr<FfmpegDetailReadAccess> get_detail() const override;
    std::unique_ptr<FfmpegDetailWriteAccess> get_detail_mut() override;

    // INodeStateObserver: a pin reaching Completed resets the seek state of its audio stream.
    void on_state_change(NodeState, NodeState) override {}
    void on_pin_state_change(const Uuid& pin_id, NodeState old_state, NodeState new_state) override;

    // The decoder library's version (or the override) and a non-zero start offset.
    KestrelResult<void> hash_private_data(KEHasher& hasher) override;
    // InvalidArgument "Cannot set property values on FfmpegSource".
    KestrelResult<void> set_property_value(Property value) override;

    std::shared_ptr<FfmpegStream> query_stream(std::uint32_t stream_index) const;

    // Where file time lies on the node's time line, in `timebase` (a zero offset is 0 in the
    // canonical time base whatever was asked).
    Timestamp file_pts_offset_at(const Timebase& timebase) const;
    // The same, nothing when it is zero.
    std::optional<Timestamp> nonzero_file_pts_offset_at(const Timebase& timebase) const;
    // `time` + file_pts_offset_at(its time base).
    Timestamp plus_file_pts_offset(const Timestamp& time) const;
    // The file presentation time the request wants: an audio stream's sample position (in
    // 1/sample rate), a video stream's ticks; its local time unchanged for an unknown stream or one
    // of the other media kind.
    Timestamp compute_target_pts(const LocalRequest& request, std::uint32_t stream_index, bool audio) const;
    // The same for the stream of that index, already looked up.
    Timestamp compute_target_pts(const LocalRequest& request, FfmpegStream& stream, bool audio) const;

    // Attaches the image as the request's result and forgets the request. InterfaceError "IHostImage
    // does not implement IResourceReservation"; walk_and_push_produced's errors.
    KestrelResult<bool> deliver_video_image(LocalRequest& request, const RequestId& id,
                                            std::shared_ptr<IHostImage> image);
    // Serves the request from the held image, the drained tail, the ring or the frame cache, in that
    // order: the pending flag (false) when served, nothing when not.
    KestrelResult<std::optional<bool>> try_collect_buffered_video(LocalRequest& request,
                                                                  std::uint32_t stream_index);
    // Takes one decoded frame: caches it, serves waiting requests with it, or keeps or drops it.
    void route_video_frame(std::uint32_t stream_index, const Timestamp& pts,
                           std::shared_ptr<IHostImage> image);

    // The frame's walk_and_push_produced; `release_memory` drops the "memory" reservation first.
    KestrelResult<void> walk_and_push_produced(LocalRequest& request,
                                               std::shared_ptr<IResourceReservation> produced,
                                               bool release_memory) const;

    // ---- request phases (the kernel's prepare_range, reserve, execute and cancel)

    // Opens every connected stream's demuxer once and admits a request inside the playable range.
    // InvalidState "prepare_range before open_path: no media path"; InvalidArgument
    // "FfmpegSource::prepare_range: request local_timestamp {} outside source's playable range".
    KestrelResult<void> prepare_request(LocalRequest& request, const std::optional<TimeRange>& playable);
    // The identifier of the output pin `pin` is (as IOutputPin answers it); nothing for an object
    // that is no output pin.
    std::optional<Uuid> output_pin_id_of(const std::shared_ptr<IRequestListProcessor>& pin) const;
    // The pending flag: true while the budgets, the request's memory or a decode slot are refused.
    KestrelResult<bool> reserve_request(const std::shared_ptr<IRequestListProcessor>& pin,
                                        LocalRequest& request);
    KestrelResult<bool> execute_request(LocalRequest& request);
    KestrelResult<void> cancel_request(LocalRequest& request);

    // Reserves every connected stream's decode buffers in the memory ledger: true when all were
    // reserved, false when the ledger refused one (nothing is kept then).
    KestrelResult<bool> try_pre_reserve_stream_buffers();
    // Drops every stream's decode buffers, decode task and positioning state (samples stay).
    void release_stream_buffer_pre_reservations();
    // Whether the request is served by what is decoded already, without the decoder.
    bool audio_request_ready(const LocalRequest& request, FfmpegStream& stream) const;
    bool video_request_ready(const LocalRequest& request, FfmpegStream& stream) const;
    // `stream` is the stream of the request's pin, of index `stream_index`, when the caller has
    // looked it up (the streams and their pins are fixed once the file is open).
    KestrelResult<void> create_in_flight_deliverable_for(LocalRequest& request,
                                                         const FfmpegStream* stream = nullptr,
                                                         std::uint32_t stream_index = 0);

    // ---- decode tasks

    // true when a task runs or was just submitted (or there is no such stream), false when no
    // task-executor slot was free; the submission's error.
    KestrelResult<bool> ensure_decode_task_live(std::uint32_t stream_index);
    // The task-executor cores a decode task of `stream` claims: 1 for audio, the decoder's
    // threads for video.
    static std::uint64_t decode_cores(const FfmpegStream& stream);
    // An audio stream not at its end whose accumulator holds less than its decode budget.
    static bool audio_room_ahead(FfmpegStream& stream);
    // With `handle` (the stream's decode_task) locked: true when it names a usable reservation.
    bool claim_decode_slot_locked(FfmpegStream& stream, std::uint32_t stream_index,
                                  std::optional<DecodeTaskHandle>& handle);
    // Drops the handle when it is of `generation`.
    void park_decode_task(FfmpegStream& stream, std::uint64_t generation);
    // One step: finished (true) or run again (false).
    KestrelResult<bool> decode_task_iteration(std::uint32_t stream_index, const Uuid& pin_id,
                                              std::uint64_t generation);
    void fail_stream_in_flight(std::uint32_t stream_index, std::string_view message);
    void signal_pending_audio(std::uint32_t stream_index);
    KestrelResult<void> audio_eof_drain(std::uint32_t stream_index, FfmpegStream& stream);
    std::optional<std::int64_t> min_audio_pending_target_sample(std::uint32_t stream_index) const;
    // The sample after the earliest pending audio request of the stream (the longest of those that
    // start there); none without a pending request.
    std::optional<std::int64_t> first_audio_pending_end_sample(std::uint32_t stream_index) const;
    // A refused audio decode claim: the slot budget's next release starts the stream's decode task
    // (signalling `waiter` instead where the release cannot start it).
    void leave_decode_starter(std::uint32_t stream_index, const std::shared_ptr<Semaphore>& waiter);
    // Starts the stream's decode task while a request of the stream still waits for it; refused
    // again, it leaves a starter again.
    void start_refused_decode(std::uint32_t stream_index, const std::weak_ptr<Semaphore>& waiter);
    enum class FastPath : std::uint8_t { Produced, NotAvailable };
    // What an audio stream held when a request was found waiting for samples past the held ones.
    struct HeldSamples {
        std::int64_t base = 0;
        std::int64_t end = 0;
        std::optional<std::int64_t> start;
        friend bool operator==(const HeldSamples&, const HeldSamples&) = default;
    };
    // Serves the request from the held samples when they cover it, copied straight into its
    // reserved memory; `target` is the request's compute_target_pts when the caller has it. A
    // request that starts at or past the first held sample (and the stream's start, before its end
    // of file) and ends past the held ones leaves what was held in `waiting`.
    // `stream` is the stream of that index when the caller holds it.
    KestrelResult<FastPath> try_audio_fast_path(LocalRequest& request, std::uint32_t stream_index,
                                                std::optional<Timestamp> target = std::nullopt,
                                                std::optional<HeldSamples>* waiting = nullptr,
                                                FfmpegStream* stream = nullptr);
    // Whether the audio request (Executing, of `stream`) waits behind an earlier one of the same
    // walk: see AudioWait. Each call also counts in the walk's order.
    bool waits_behind_earlier(const LocalRequest& request, std::uint32_t stream_index, FfmpegStream& stream);
    // Keeps the request as the walk's latest found waiting for samples past `held`.
    void note_audio_wait(const LocalRequest& request, std::uint32_t stream_index, const HeldSamples& held);
    // The audio work unit; true when it parked the task.
    KestrelResult<bool> process_one_audio_work_unit(std::uint32_t stream_index, FfmpegStream& stream,
                                                    std::uint64_t generation);
    // The video work unit; true when it parked the task.
    KestrelResult<bool> process_one_video_work_unit(std::uint32_t stream_index, FfmpegStream& stream,
                                                    const Timestamp& target, std::uint64_t generation);

    std::string trace_tag() const { return source_trace_tag(node_id_); }
    const std::shared_ptr<ICache>& frame_cache() const noexcept { return frame_cache_; }

    // Requests admitted to decoding, and requests waiting for decoded media. Their entries come and
    // go with the requests, on every pass: the tables' nodes come from recycled blocks.
    template <class Value>
    using RequestTable =
        std::unordered_map<RequestId, Value, RequestIdXorFoldHasher, std::equal_to<RequestId>,
                           RecyclingAllocator<std::pair<const RequestId, Value>>>;
    mutable std::shared_mutex in_flight_mutex;
    RequestTable<InFlightEntry> in_flight;
    mutable std::mutex pending_mutex;
    RequestTable<PendingRequest> pending_requests;
    // The executor asks a node's requests in their order, once each per pass, and an audio stream
    // decodes in order: once a request of a walk is found waiting for samples past the held ones,
    // a later, no shorter request of the stream waits too while the stream holds the same samples.
    // Such a request, already pending with the same waiter, is answered pending without its
    // lookups: the earlier one left the decode task running or its starter behind. A walk is a run
    // of calls in ascending local time; a call at or before the previous one starts the next.
    // Under pending_mutex.
    struct AudioWait {
        RequestId request;
        std::uint32_t stream_index = 0;
        Timestamp local;
        std::uint64_t duration = 0;
        const Semaphore* waiter = nullptr;
        HeldSamples held;
        std::uint64_t walk = 0;
    };
    std::optional<AudioWait> audio_wait;
    std::optional<Timestamp> audio_walk_last;
    std::uint64_t audio_walk = 0;
    std::atomic<bool> mint_warning_given{false};

    // A waiting audio request's execute notes the node's wait generation and the end sample its
    // stream must reach; until either moves, the request's next execute answers pending at once,
    // as its full look would (waits_behind_earlier gives the same answer for a no shorter, later
    // request of the walk). The decode side moves the generation after any change but appended
    // samples that a waiting request's look reads: the stream's seek, gap, start and end-of-file
    // state, its decode task's claim, park or end, a refused claim's starter going unrun, and the
    // failure of the stream's requests. Every such change is made before the wake-up it causes.
    void note_wait_change() noexcept { wait_generation.fetch_add(1, std::memory_order_acq_rel); }
    std::atomic<std::uint64_t> wait_generation{1};
    // Whether the note an execute left on a request (one is noted) still stands at `generation`,
    // read before it: execute then answers the request pending with nothing done.
    static bool noted_wait_stands(const NodeNote& note, std::uint64_t generation) noexcept {
        return note.stamp == generation &&
               static_cast<const FfmpegStream*>(note.subject)->published_end.load(std::memory_order_acquire) <
                   note.value;
    }
    // The same at the node's current generation, for the executor's walk, which passes such a
    // request over instead of asking execute (`node` is the source).
    static bool wait_stands_for(const void* node, const LocalRequest& request) noexcept {
        return noted_wait_stands(
            request.node_note,
            static_cast<const FfmpegSource*>(node)->wait_generation.load(std::memory_order_acquire));
    }

private:
    friend std::shared_ptr<FfmpegSource> make_ffmpeg_source(std::shared_ptr<ICache> frame_cache,
                                                            std::shared_ptr<IHostMemoryLedgerDomain> ledger,
                                                            std::shared_ptr<ITaskExecutorDomain> tasks);
    class ReadAccess;
    class WriteAccess;
    using Read = DetailRead<FfmpegSourceDetail>;
    using Write = DetailWrite<FfmpegSourceDetail>;

    KestrelResult<void> fill_audio(IHostAudioBuffer&, const CommittedAudioFormat&,
                                   const LocalRequest&) override {
        return {};
    }
    bool fills_planes() const override { return false; }

    // Serves the request of `id` with the image through its video deliverable; false when it has none.
    bool deliver_to_waiting(const RequestId& id, const std::shared_ptr<IHostImage>& image);
    void trace_serve(std::uint32_t stream_index, std::int64_t pts, const Timestamp& target,
                     std::int64_t duration, const FfmpegVideoStreamOutput& video, std::string_view path,
                     const std::optional<Timestamp>& first) const;

    std::shared_ptr<IHostMemoryLedgerDomain> ledger_;
    std::shared_ptr<IHostHeapAllocatorDomain> heap_;
    std::shared_ptr<ITaskExecutorDomain> tasks_;
    std::shared_ptr<ICache> frame_cache_;
    std::shared_ptr<FfmpegSupport> ffmpeg_;
    Uuid node_id_{};
    std::mutex open_mutex_;  // one open_path at a time
};

// The class registry's constructor: the node with no pins, Initialized, whose frame cache is the host
// cache domain when one is registered. Stops the program when a domain is missing.
std::shared_ptr<IUnknown> construct_ffmpegsource();
// The same with the given frame cache (or none), and optionally its own memory ledger and task
// executor instead of the registered ones.
std::shared_ptr<FfmpegSource> make_ffmpeg_source(std::shared_ptr<ICache> frame_cache,
                                                 std::shared_ptr<IHostMemoryLedgerDomain> ledger = nullptr,
                                                 std::shared_ptr<ITaskExecutorDomain> tasks = nullptr);

// Installs construct_ffmpegsource under IFfmpegSource's identifier, with the casts.
void register_implementation_ffmpegsource();

}  // namespace kestrel
