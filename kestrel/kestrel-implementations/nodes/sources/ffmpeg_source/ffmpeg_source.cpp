/*
 * Builds the media-file source node and turns one file into its output pins. make_ffmpeg_source
 * constructs the node, installs its executor and sets it Initialized; open_path needs that
 * executor, and succeeds at most once per node. It builds every stream output in locals, then
 * commits them together to the detail, the state the methods here share behind Read and Write
 * guards. From then on the executor drives requests through FfmpegSourceKernel, which forwards
 * most phases to the node, while on_pin_state_change clears an audio stream's seek state when its
 * pin completes.
 */
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/stream_output_common.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrel {

// Joins two adjacent string literals, so `name` must itself be a literal: a `const char*` variable
// does not compile.
#define KESTREL_FFMPEG_SOURCE_FN(name) \
    "kestrel_implementations::nodes::sources::ffmpeg_source::FfmpegSource::" name

namespace {

constexpr std::string_view kTypeName = "FfmpegSource";
constexpr std::string_view kMemoryTag = "memory";

// What get_supported_interface_ids answers; the returned span points into this array, which has
// static storage. register_implementation_ffmpegsource registers casts for these eight and for
// IHashable, so an interface added to the node belongs in both lists.
constexpr std::array<const InterfaceId*, 8> kFfmpegSourceSupported{&IID_IFfmpegSource,
                                                                   &IID_IFileSystemSource,
                                                                   &IID_ISource,
                                                                   &IID_INode,
                                                                   &IID_IRequestProcessor,
                                                                   &IID_IFfmpegSourcePrivate,
                                                                   &IID_INodeHashInvalidation,
                                                                   &IID_INodeStateObserver};

// Stamps every error with open_path as its origin, so it suits that method alone.
KestrelError open_error(ErrorType kind, std::string message) {
    return make_error(kind, std::move(message), KESTREL_FFMPEG_SOURCE_FN("open_path"));
}

// The media-file source's request phases: the request hash is the upstream walk, completing a
// range does nothing, and the others are the node's own (admission, decoding and delivery).
class FfmpegSourceKernel final : public NodeRequestKernel {
public:
    explicit FfmpegSourceKernel(FfmpegSource& node) : node_(node) {}

    KestrelResult<Hash128> hash_request(const Pin& pin, const LocalRequest& request,
                                        KEHasher& hasher) override {
        return hash_request_walk(node_, pin, request, hasher);
    }
    KestrelResult<void> prepare_range(const Pin&, LocalRequest& request,
                                      const std::optional<TimeRange>& playable_range) override {
        return node_.prepare_request(request, playable_range);
    }
    // The bool of reserve and execute is the pending flag: false means the phase is done, true
    // that the request has to be asked again.
    KestrelResult<bool> reserve(const Pin& pin, LocalRequest& request) override {
        return node_.reserve_request(pin, request);
    }
    KestrelResult<bool> execute(const Pin&, LocalRequest& request) override {
        return node_.execute_request(request);
    }
    KestrelResult<void> complete_range(const Pin&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Pin&, LocalRequest& request) override {
        return node_.cancel_request(request);
    }

private:
    // A plain reference is enough: the node takes ownership of this kernel through install_kernel
    // in its constructor.
    FfmpegSource& node_;
};

// One stream output built by open_path, not yet part of the node.
struct BuiltStream {
    // FFmpeg's stream index, the key in the detail's maps, not the position in the list of built
    // streams.
    std::uint32_t index = 0;
    std::shared_ptr<FfmpegStream> stream;
    std::shared_ptr<IOutputPin> pin;
};

}  // namespace

// The guard lives inside the returned object, so the reference from get() is good only while the
// caller keeps that object.
class FfmpegSource::ReadAccess final : public FfmpegDetailReadAccess {
public:
    explicit ReadAccess(const FfmpegSource& node) : guard_(node) {}
    const FfmpegSourceDetail& get() const override { return *guard_; }

private:
    Read guard_;
};

// The writing counterpart. While a caller keeps it, the node's own methods that take a Read or
// Write guard, such as query_path and query_stream, compete with it, so hold it briefly.
class FfmpegSource::WriteAccess final : public FfmpegDetailWriteAccess {
public:
    explicit WriteAccess(FfmpegSource& node) : guard_(node) {}
    FfmpegSourceDetail& get() override { return *guard_; }

private:
    Write guard_;
};

// Two digits per byte keep leading zeros: an id starting with the bytes 10, 0, 255, 1 gives
// "0a00ff01".
std::string source_trace_tag(const Uuid& node_id) {
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", node_id[0], node_id[1], node_id[2], node_id[3]);
}

FfmpegSource::FfmpegSource(std::shared_ptr<IHostMemoryLedgerDomain> ledger,
                           std::shared_ptr<IHostHeapAllocatorDomain> heap,
                           std::shared_ptr<ITaskExecutorDomain> tasks, std::shared_ptr<ICache> frame_cache)
    : SourceNode(kTypeName,
                 [&] {
                     // The id is set before the detail reaches the base class, so no guard is
                     // needed for this write.
                     auto detail = std::make_unique<FfmpegSourceDetail>();
                     detail->core.node_id = new_v4_uuid();
                     return detail;
                 }()),
      ledger_(std::move(ledger)),
      heap_(std::move(heap)),
      tasks_(std::move(tasks)),
      frame_cache_(std::move(frame_cache)),
      ffmpeg_(FfmpegSupport::get()) {
    // A copy outside the detail, which lets trace_tag name the node without taking the detail
    // lock; on_pin_state_change calls it with that lock already held.
    node_id_ = Read(*this)->core.node_id;
    install_kernel(std::make_unique<FfmpegSourceKernel>(*this));
}

FfmpegSource::~FfmpegSource() = default;

std::span<const InterfaceId* const> FfmpegSource::get_supported_interface_ids() const {
    return kFfmpegSourceSupported;
}

std::weak_ptr<FfmpegSource> FfmpegSource::get_weak_self() const {
    // The owner's count names this very object: it is shared under its own address, with no cast
    // to look the class up (the starters of a refused decode ask for it on every slot release).
    std::shared_ptr<const IUnknown> self = weak_from_this().lock();
    // Empty while no shared_ptr owns the node, as inside its constructor or once the last owner
    // has gone. The caller then gets a weak pointer that never locks.
    if (!self) return {};
    return std::shared_ptr<FfmpegSource>(std::move(self), const_cast<FfmpegSource*>(this));
}

std::unique_ptr<FfmpegDetailReadAccess> FfmpegSource::get_detail() const {
    return std::make_unique<ReadAccess>(*this);
}

std::unique_ptr<FfmpegDetailWriteAccess> FfmpegSource::get_detail_mut() {
    return std::make_unique<WriteAccess>(*this);
}

// The path is copied out while the temporary guard still exists, so the caller holds no reference
// into the detail.
std::optional<std::string> FfmpegSource::query_path() const { return Read(*this)->media_path; }

KestrelResult<void> FfmpegSource::set_property_value(Property) {
    return std::unexpected(make_error(ErrorType::InvalidArgument,
                                      "Cannot set property values on FfmpegSource",
                                      KESTREL_FFMPEG_SOURCE_FN("set_property_value")));
}

// The shared pointer keeps the stream alive after the guard is released. Null means an unknown
// index, which includes file streams that are neither audio nor video, since open_path makes no
// entry for them.
std::shared_ptr<FfmpegStream> FfmpegSource::query_stream(std::uint32_t stream_index) const {
    Read detail(*this);
    auto found = detail->streams.find(stream_index);
    return found == detail->streams.end() ? nullptr : found->second;
}

KestrelResult<void> FfmpegSource::open_path(const std::string& path) {
    // Held for the whole call, so the check of media_path and the commit at the end act as one
    // step between two callers. The detail guard in the check is released at once, and a failed
    // open leaves media_path empty, so another try is allowed.
    std::lock_guard opening(open_mutex_);
    if (Read(*this)->media_path)
        return std::unexpected(open_error(ErrorType::InvalidState, "open_path called more than once"));

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(open_error(ErrorType::IOError, fmt::format("File not found: {}", path)));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(
            open_error(ErrorType::IOError, fmt::format("Path exists but is not a file: {}", path)));
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(
            open_error(ErrorType::IOError, fmt::format("Failed to stat {}: {}", path, std::strerror(errno))));
    }
    FileIdentity identity;
    // Whole nanoseconds: 2 s and 5 ns become 2'000'000'005. The widening comes before the
    // multiplication, so no 64-bit second count can overflow it.
    identity.mtime = static_cast<__int128>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    // Resolves symbolic links and relative parts, so two spellings of one file share an identity
    // path. With a null buffer realpath allocates the result, which has to be freed here; if it
    // fails, the path as given stands in.
    if (char* canonical = ::realpath(path.c_str(), nullptr)) {
        identity.path = canonical;
        std::free(canonical);
    } else {
        identity.path = path;
    }

    auto input = open_file_input(path);
    if (!input) {
        return std::unexpected(
            open_error(ErrorType::IOError,
                       fmt::format("Failed to open file with ffmpeg: {}", ffmpeg_error_text(input.error()))));
    }

    // make_ffmpeg_source installs the executor, so a node built by its constructor alone stops
    // here. The stream outputs are constructed with it.
    std::shared_ptr<RequestListExecutor> executor = Read(*this)->core.executor;
    if (!executor) velmora::invariant_broken("Executor must be initialized");
    auto as_executor = query_interface_from_shared<IRequestListExecutor>(executor);
    if (!as_executor) velmora::invariant_broken("RequestListExecutor must implement IRequestListExecutor");

    // Every stream output is built before anything joins the node, so a failure leaves it as it was.
    std::vector<BuiltStream> built;
    // Stays empty unless some audio or video stream states a start of zero or later.
    std::optional<Timestamp> earliest_start;
    std::optional<Timestamp> longest_video;
    std::optional<Timestamp> longest_audio;
    // Zero in the canonical time base until a longer stream replaces it, and the result of a file
    // without audio or video streams.
    Timestamp duration{0.0, kCanonicalTimebase};
    std::uint32_t video_count = 0;
    std::uint32_t audio_count = 0;
    AVFormatContext* context = input->get();
    // The durations given below are the node's reading only: the input is kept for the first
    // demuxer, which sees them as the file states them.
    std::vector<std::pair<AVStream*, std::int64_t>> stated_durations;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        // A container that states only where it ends (Matroska) gives a stream without a duration
        // the span from the stream's start to that end.
        if (AVStream* open = context->streams[i]; open->duration == AV_NOPTS_VALUE && context->duration > 0) {
            // Noted before the field is overwritten, so the stated value can be put back once the
            // outputs are built.
            stated_durations.emplace_back(open, open->duration);
            // The container's duration is in microseconds and is rescaled to the stream's ticks.
            // With a time base of 1/1000, 10'000'000 becomes 10'000, and a start of 500 leaves
            // 9'500. A start at or past the end, say 12'000, keeps 10'000 instead of a zero or
            // negative length.
            const std::int64_t end = av_rescale_q(context->duration, AV_TIME_BASE_Q, open->time_base);
            const std::int64_t start = open->start_time == AV_NOPTS_VALUE ? 0 : open->start_time;
            open->duration = end > start ? end - start : end;
        }
        const AVStream& stream = *context->streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        // Skipped streams leave holes in the index: for video 0, subtitle 1 and audio 2 the detail
        // gets keys 0 and 2.
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        // Unknown and negative starts do not count: with starts of -0.02 s, 0.5 s and 0.2 s the
        // earliest is 0.2 s.
        if (stream.start_time != AV_NOPTS_VALUE && stream.start_time >= 0) {
            const Timestamp start = stream_start_time(stream)->convert_to_timebase(kCanonicalTimebase);
            if (!earliest_start || start < *earliest_start) earliest_start = start;
        }
        auto entry = std::make_shared<FfmpegStream>();
        Timestamp stream_length;
        std::shared_ptr<IBaseOutputPin> pin;
        if (type == AVMEDIA_TYPE_VIDEO) {
            // Outputs are numbered from 1 within their own kind, whatever their stream index:
            // audio at index 2 after one video stream is audio number 1. The count grows only once
            // the output exists.
            auto output = FfmpegVideoStreamOutput::construct(as_executor, video_count + 1, stream,
                                                             *stream.codecpar, identity);
            // Returning here drops the outputs built so far and closes the input; the node has not
            // been touched yet.
            if (!output) return std::unexpected(std::move(output.error()));
            ++video_count;
            stream_length = (*output)->duration;
            pin = (*output)->pin;
            entry->video = std::move(*output);
            if (!longest_video || stream_length > *longest_video) longest_video = stream_length;
        } else {
            auto output =
                FfmpegAudioStreamOutput::construct(as_executor, audio_count + 1, stream, *stream.codecpar);
            if (!output) return std::unexpected(std::move(output.error()));
            ++audio_count;
            stream_length = (*output)->duration;
            pin = (*output)->pin;
            entry->audio = std::move(*output);
            if (!longest_audio || stream_length > *longest_audio) longest_audio = stream_length;
        }
        std::shared_ptr<IOutputPin> output_pin = query_interface_from_shared<IOutputPin>(pin);
        if (!output_pin) velmora::invariant_broken("IBaseOutputPin must implement IOutputPin");
        // Takes over the longer stream's time base along with its value, which is why the playable
        // range below starts at zero in duration.timebase.
        if (stream_length > duration) duration = stream_length;
        entry->pin_id = output_pin->get_pin_id();
        built.push_back(
            BuiltStream{static_cast<std::uint32_t>(stream.index), std::move(entry), std::move(output_pin)});
    }

    // Has to come before the input is handed to the detail, where the first demuxer adopts it. The
    // early returns above can skip it because they close the input.
    for (const auto& [stream, stated] : stated_durations) stream->duration = stated;

    // The commit: no step from here on returns an error, and the guard is held to the end, so
    // readers of the detail see either no file or the complete one. Opening and probing the file
    // happened before it, without holding up those readers.
    Write detail(*this);
    detail->opened_input = std::move(*input);
    detail->core.insert_property(Property::of<PropertyId::Uri>(path));
    for (BuiltStream& stream : built) {
        // Reads the pin id through the stream pointer, so it must precede the next line, which
        // moves that pointer away.
        detail->pin_to_stream[stream.stream->pin_id] = stream.index;
        detail->streams[stream.index] = std::move(stream.stream);
        detail->core.push_output_pin(std::move(stream.pin));
    }
    // With no usable start in the file, media time begins at zero.
    detail->media_start = earliest_start.value_or(Timestamp{0.0, kCanonicalTimebase});
    detail->duration = duration;
    detail->playable_range = TimeRange{Timestamp{0.0, duration.timebase}, duration};
    // The counts are set even when zero, whereas a duration property exists only if the file has a
    // stream of that kind.
    detail->core.insert_property(Property::of<PropertyId::VideoStreamCount>(video_count));
    detail->core.insert_property(Property::of<PropertyId::AudioStreamCount>(audio_count));
    if (longest_video) detail->core.insert_property(Property::of<PropertyId::VideoDuration>(*longest_video));
    if (longest_audio) detail->core.insert_property(Property::of<PropertyId::AudioDuration>(*longest_audio));
    detail->media_path = path;
    return {};
}

// Takes the detail guard first and then one stream's audio_mutex at a time, in the lock order the
// class keeps. Video streams are passed over, and the samples already held in the accumulator
// stay.
void FfmpegSource::on_pin_state_change(const Uuid& pin_id, NodeState, NodeState new_state) {
    if (new_state != NodeState::Completed) return;
    Read detail(*this);
    for (const auto& [index, stream] : detail->streams) {
        if (!stream->is_audio()) continue;
        std::lock_guard lock(stream->audio_mutex);
        if (stream->pin_id != pin_id) continue;
        FfmpegAudioStreamOutput& audio = *stream->audio;
        // Worked out before the resets below erase it. It decides only whether a trace line is
        // written; the resets run either way.
        const bool seeking = audio.reanchor_armed || audio.initial_anchor_done || audio.pending_reanchor ||
                             audio.last_seek_target;
        if (seeking && source_seek_trace_enabled()) {
            const std::int64_t first = audio.accumulator.base_sample();
            write_trace_line(fmt::format("[aseek] src={} stream={} quiesce teardown (window=[{},{}))\n",
                                         trace_tag(), index, first, audio.accumulator.end_sample()));
        }
        audio.reanchor_armed = false;
        audio.initial_anchor_done = false;
        audio.pending_reanchor.reset();
        audio.last_seek_target.reset();
        audio.reanchor_target.reset();
        audio.reanchor_count = 0;
        // Must follow the resets. A waiting request's note carries the generation it was made at:
        // once the counter moves from 7 to 8, a note stamped 7 no longer stands and execute looks
        // at the request in full, finding the cleared state.
        note_wait_change();
    }
}

// Feeds in what the node itself adds to a request's hash, so that another decoder version or start
// offset gives another hash. An offset whose nanosecond key is zero writes nothing, whatever its
// time base. Otherwise ticks and time base both go in, so 1 tick of 1/2 s and 2 ticks of 1/4 s
// hash differently although they are the same time.
KestrelResult<void> FfmpegSource::hash_private_data(KEHasher& hasher) {
    Read detail(*this);
    hasher.write_u32(detail->decoder_version_override.value_or(linked_avcodec_version()));
    if (detail->start_offset.nanosecond_key() != 0) {
        hasher.write_i64(detail->start_offset.whole_samples());
        detail->start_offset.timebase.hash(hasher);
    }
    return {};
}

KestrelResult<void> FfmpegSource::walk_and_push_produced(LocalRequest& request,
                                                         std::shared_ptr<IResourceReservation> produced,
                                                         bool release_memory) const {
    // The flag becomes the tag of the reservation to drop; without a tag the base class is asked
    // to drop none.
    return SourceNode::walk_and_push_produced(request, std::move(produced),
                                              release_memory ? std::optional(kMemoryTag) : std::nullopt);
}

// ------------------------------------------------------------------ construction

std::shared_ptr<IUnknown> construct_ffmpegsource() {
    // Stays null when no host cache domain is registered, and the node is then built without a
    // frame cache.
    std::shared_ptr<ICache> cache;
    if (auto host_cache = query_resource_domain_from_manager<IHostCacheDomain>()) {
        cache = query_interface_from_shared<ICache>(host_cache);
        if (!cache) velmora::invariant_broken("IHostCacheDomain extends ICache, so the QI cannot miss");
    }
    return make_ffmpeg_source(std::move(cache));
}

std::shared_ptr<FfmpegSource> make_ffmpeg_source(std::shared_ptr<ICache> frame_cache,
                                                 std::shared_ptr<IHostMemoryLedgerDomain> ledger,
                                                 std::shared_ptr<ITaskExecutorDomain> tasks) {
    // Ledger and task executor come from the caller if given, else from the domain manager; the
    // heap allocator has no parameter and is looked up each time.
    if (!ledger) ledger = query_resource_domain_from_manager<IHostMemoryLedgerDomain>();
    if (!ledger) velmora::invariant_broken("IHostMemoryLedgerDomain not available");
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    if (!heap) velmora::invariant_broken("IHostHeapAllocatorDomain not available");
    if (!tasks) tasks = query_resource_domain_from_manager<ITaskExecutorDomain>();
    if (!tasks) velmora::invariant_broken("ITaskExecutorDomain not available");
    auto node = std::make_shared<FfmpegSource>(std::move(ledger), std::move(heap), std::move(tasks),
                                               std::move(frame_cache));
    // Needs the node already owned by a shared_ptr, so it cannot move into the constructor. The
    // executor settings below depend on it, as does open_path later.
    FfmpegSource::install_executor(
        node, {PinDomainArm{{IID_IFfmpegHostDomain}, MediaType::Video, PinSide::Both},
               PinDomainArm{{IID_IHostHeapAllocatorDomain}, MediaType::Audio, PinSide::Both}});
    // Completing a range does nothing at this node, so the phase only forwards; its execute answers
    // a request it has not reserved as pending with nothing done.
    node->executor()->set_complete_range_per_request(false);
    // These switches rest on how the node's phases behave: if complete_range gains work, or
    // execute starts to act on unreserved requests or to read the sender, the matching switch has
    // to change with it.
    node->executor()->set_execute_unreserved_requests(false);
    // Its kernel's execute reads no sender, and answers a request whose noted wait stands as
    // pending with nothing done.
    node->executor()->set_execute_reads_sender(false);
    // wait_stands_for is static and gets the node back as an untyped pointer, so the pointer given
    // here must be the FfmpegSource itself.
    node->executor()->set_execute_passes_noted_waits(&FfmpegSource::wait_stands_for, node.get());
    if (!node->executor()->set_state(NodeState::Initialized))
        velmora::invariant_broken("Failed to initialize FfmpegSource state");
    return node;
}

// Repeated or concurrent calls register once. The casts go in before the constructor, so that a
// node made through the registry can already be queried for its interfaces.
void register_implementation_ffmpegsource() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<FfmpegSource, IFfmpegSource, IFileSystemSource, ISource, INode, IRequestProcessor,
                       IFfmpegSourcePrivate, INodeHashInvalidation, INodeStateObserver, IHashable>();
        static const ConstructorRegistration kFfmpegSource{&IID_IFfmpegSource, &construct_ffmpegsource};
        register_constructor(kFfmpegSource);
    });
}

}  // namespace kestrel
