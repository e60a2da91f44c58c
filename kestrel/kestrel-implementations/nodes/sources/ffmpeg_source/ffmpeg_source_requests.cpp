// The media-file source's request phases: prepare_range opens the streams' demuxers and admits a
// request, reserve sizes the decode buffers once, reserves the request's memory and claims a decode
// slot when the request needs the decoder, execute collects, serves or registers the request and
// starts its stream's decode task, and cancel withdraws it, tearing the decoding state down when the
// node is left with no request.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/release_waiters.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kestrel {

// Joins the prefix and `name` as adjacent string literals, so `name` must itself be a literal and
// the result costs nothing at run time.
#define KESTREL_FFMPEG_REQUEST_FN(name) \
    "kestrel_implementations::nodes::sources::ffmpeg_source::FfmpegSource::" name

namespace {

constexpr std::string_view kSourceRequestsMemoryTag = "memory";

// Whether `a` is strictly after `b`: the sample counts of one forward timebase compared directly,
// other pairs exactly.
bool later_than(const Timestamp& a, const Timestamp& b) noexcept {
    // Sample counts can stand for times only when both share one timebase whose ticks_per_sample
    // is positive; with a negative step a larger count would be an earlier time. At one tick a
    // sample and 48,000 ticks a second, 960 is after 480 without any conversion. A NaN count fails
    // every `>`, so it is left to the exact comparison.
    if (a.timebase.ticks_per_sample > 0 && a.timebase.ticks_per_sample == b.timebase.ticks_per_sample &&
        a.timebase.ticks_per_second == b.timebase.ticks_per_second && !std::isnan(a.samples) &&
        !std::isnan(b.samples))
        return a.samples > b.samples;
    // Equal times give false, which waits_behind_earlier relies on: a request at the same time as
    // the last one seen counts as a fresh start, not as a step forward.
    return Timestamp::compare_exact(a, b) > 0;
}

// With this default, a 48,000 Hz stereo stream at 4 bytes a sample gets a budget of 384,000 bytes.
constexpr std::uint64_t kDefaultAudioBufferMs = 1000;
// This count sets both the number of ring slots and the memory reserved for them, so the two stay
// in step.
constexpr std::uint64_t kDefaultVideoBufferFrames = 3;
// A frame of 1,920 x 1,080 at three bytes a pixel: the budget of a decoder that reports no size.
constexpr std::uint64_t kFallbackFrameBytes = 1920ULL * 1080ULL * 3ULL;

std::optional<RequestState> state_at(const LocalRequest& request, const Uuid& node) {
    return request.query_request_state_for_node(node);
}

// The stream indices of the connected output pins, in pin order.
std::vector<std::uint32_t> connected_stream_indices(const FfmpegSourceDetail& detail) {
    // Reads the pins through the caller's `detail`, so the caller's guard must stay alive during
    // the call. Indices are not deduplicated: two pins mapped to one stream would list it twice.
    std::vector<std::uint32_t> indices;
    for (const std::shared_ptr<IOutputPin>& pin : detail.core.output_pins) {
        std::shared_ptr<IBaseOutputPin> base = query_interface_from_shared<IBaseOutputPin>(pin);
        // An unconnected pin adds no index, so its stream gets neither a demuxer in
        // prepare_request nor a decode buffer in try_pre_reserve_stream_buffers.
        if (!base || !base->is_connected()) continue;
        auto found = detail.pin_to_stream.find(pin->get_pin_id());
        if (found != detail.pin_to_stream.end()) indices.push_back(found->second);
    }
    return indices;
}

// What a starter left for a refused decode starts, held in one block; it moves the node's wait
// generation when the starter that holds it goes without having run.
struct RefusedDecodeStart {
    // Both references are weak: a starter may stay queued for a long time and must not keep the
    // node or the waiter's semaphore alive by itself.
    RefusedDecodeStart(std::weak_ptr<FfmpegSource> source, std::uint32_t stream,
                       std::weak_ptr<Semaphore> wanted)
        : node(std::move(source)), stream_index(stream), waiter(std::move(wanted)) {}
    // A copy would have a destructor and a `ran` flag of its own, so it could move the wait
    // generation for a starter that did run.
    RefusedDecodeStart(const RefusedDecodeStart&) = delete;
    RefusedDecodeStart& operator=(const RefusedDecodeStart&) = delete;
    // Runs on whichever thread drops the last reference. The acquire load pairs with the release
    // store the starter makes when it runs. If the node is already gone there is no generation
    // left to move.
    ~RefusedDecodeStart() {
        if (ran.load(std::memory_order_acquire)) return;
        if (std::shared_ptr<FfmpegSource> source = node.lock()) source->note_wait_change();
    }
    std::weak_ptr<FfmpegSource> node;
    std::uint32_t stream_index = 0;
    std::weak_ptr<Semaphore> waiter;
    std::atomic<bool> ran{false};
};

// One stream's admitted memory, held here until every connected stream has been admitted. Only the
// audio branch of the commit uses `bytes`, as its buffer budget.
struct StagedReservation {
    std::uint32_t stream_index = 0;
    bool video = false;
    std::shared_ptr<IUnknown> reservation;
    std::uint64_t bytes = 0;
};

}  // namespace

// ------------------------------------------------------------------ prepare_range

KestrelResult<void> FfmpegSource::prepare_request(LocalRequest& request,
                                                  const std::optional<TimeRange>& playable) {
    {
        // The write guard is held while the files are opened, so requests arriving together cannot
        // each open the demuxers; the later ones find `streams_prepared` set.
        Write detail(*this);
        if (!detail->streams_prepared) {
            if (!detail->media_path) {
                return std::unexpected(make_error(ErrorType::InvalidState,
                                                  "prepare_range before open_path: no media path",
                                                  KESTREL_FFMPEG_REQUEST_FN("prepare_range")));
            }
            for (std::uint32_t index : connected_stream_indices(*detail)) {
                auto found = detail->streams.find(index);
                // An index without a stream is passed over here, but the same mismatch is reported
                // as an error by try_pre_reserve_stream_buffers.
                if (found == detail->streams.end()) continue;
                // The first stream reads the input open_path found the streams with; any other
                // opens the file again.
                auto demuxer = detail->opened_input ? FfmpegDemuxer::adopt(*detail->media_path, index,
                                                                           std::move(detail->opened_input))
                                                    : FfmpegDemuxer::open(*detail->media_path, index);
                // Returning here leaves `streams_prepared` false, so the next request goes over
                // the streams again. By then `opened_input` may have been handed over, and the
                // streams are opened from the path instead.
                if (!demuxer) return std::unexpected(std::move(demuxer.error()));
                std::lock_guard lock(found->second->demuxer_mutex);
                // After an earlier attempt that failed partway, some streams already have a
                // demuxer. They keep it, and the one just opened is discarded.
                if (!found->second->demuxer) found->second->demuxer = std::move(*demuxer);
            }
            detail->streams_prepared = true;
        }
    }
    // The check comes after the demuxers are opened, so a request outside the range is refused but
    // still leaves the streams prepared for later ones. Without a playable range no time is
    // refused.
    if (playable && !playable->contains(request.local_timestamp)) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format(
                "FfmpegSource::prepare_range: request local_timestamp {} outside source's playable range",
                request.local_timestamp.display()),
            KESTREL_FFMPEG_REQUEST_FN("prepare_range")));
    }
    // This is the state reserve_request works on; a request refused above never reaches it.
    return request.write_request()->update_state_for_node(node_id_, RequestState::AwaitingResources);
}

// ------------------------------------------------------------------ reserve

KestrelResult<bool> FfmpegSource::try_pre_reserve_stream_buffers() {
    const std::uint64_t frames =
        decode_buffer_setting("KE_VIDEO_DECODE_BUFFER_FRAMES", kDefaultVideoBufferFrames);
    const std::uint64_t milliseconds =
        decode_buffer_setting("KE_AUDIO_DECODE_BUFFER_MS", kDefaultAudioBufferMs);
    namespace num = velmora::num;
    {
        // Works in two passes under one read guard: the first collects a reservation for each
        // stream, the second hands them over. No stream is touched until all have been admitted,
        // so a refusal cannot leave some streams with buffers and others without.
        Read detail(*this);
        std::vector<StagedReservation> staged;
        for (std::uint32_t index : connected_stream_indices(*detail)) {
            auto found = detail->streams.find(index);
            if (found == detail->streams.end()) {
                return std::unexpected(make_error(
                    ErrorType::InternalError,
                    fmt::format("FfmpegSource::try_pre_reserve_stream_buffers: stream index {} is in "
                                "pin_to_stream but not in streams — setup invariant violation",
                                index),
                    KESTREL_FFMPEG_REQUEST_FN("try_pre_reserve_stream_buffers")));
            }
            FfmpegStream& stream = *found->second;
            std::uint64_t bytes = 0;
            if (stream.is_audio()) {
                std::lock_guard lock(stream.audio_mutex);
                const FfmpegAudioStreamOutput& audio = *stream.audio;
                // The division by 1,000 comes last so that no fraction is lost early: 1,000 ms x
                // 48,000 Hz x 2 channels x 4 bytes is 384,000,000, giving 384,000 bytes. The
                // saturating products keep a huge setting from wrapping round to a small budget.
                bytes = num::saturating_mul(
                            num::saturating_mul(
                                num::saturating_mul(milliseconds, std::uint64_t{audio.sample_rate}),
                                std::uint64_t{audio.channels}),
                            std::uint64_t{audio.bytes_per_sample}) /
                        1000;
            } else {
                std::uint64_t frame_bytes = kFallbackFrameBytes;
                {
                    std::lock_guard lock(stream.video->decoder_mutex);
                    // The sizes are signed, so they are tested as positive before the casts; a
                    // negative one would turn into an enormous unsigned value. Without a decoder
                    // or a usable size the fallback above stands.
                    if (const AVCodecContext* decoder = stream.video->decoder_state.decoder.get();
                        decoder != nullptr && decoder->width > 0 && decoder->height > 0) {
                        frame_bytes = num::saturating_mul(
                            num::saturating_mul(static_cast<std::uint64_t>(decoder->width),
                                                static_cast<std::uint64_t>(decoder->height)),
                            std::uint64_t{3});
                    }
                }
                // With three frames of the fallback size this is 3 x 6,220,800 = 18,662,400 bytes.
                bytes = num::saturating_mul(frames, frame_bytes);
            }
            std::shared_ptr<IUnknown> reservation = ledger_->reserve_memory(bytes);
            // A refusal is not an error: false tells reserve_request to keep the request waiting
            // and to try the whole set again on a later pass.
            if (!reservation) return false;  // `staged` releases what it holds
            staged.push_back(StagedReservation{index, !stream.is_audio(), std::move(reservation), bytes});
        }
        for (StagedReservation& entry : staged) {
            auto found = detail->streams.find(entry.stream_index);
            // The guard has been held since the first pass found this index, so a miss here means
            // broken state and not a race.
            if (found == detail->streams.end())
                velmora::invariant_broken("stream disappeared under held detail lock");
            FfmpegStream& stream = *found->second;
            if (entry.video) {
                if (stream.is_audio())
                    velmora::invariant_broken("staged video reservation names a video stream");
                FfmpegVideoStreamOutput& video = *stream.video;
                {
                    // The assignment lets go of any reservation the stream held before. The ring
                    // has a mutex of its own, taken only after this one is released.
                    std::lock_guard lock(video.reservation_mutex);
                    video.buffer_reservation = std::move(entry.reservation);
                }
                std::lock_guard lock(video.ring_mutex);
                // Clearing before resizing drops old frames as well, so that every slot starts out
                // empty; a resize alone would keep the frames already in the ring.
                video.ring.clear();
                video.ring.resize(static_cast<std::size_t>(frames));
            } else {
                if (!stream.is_audio())
                    velmora::invariant_broken("staged audio reservation names an audio stream");
                std::lock_guard lock(stream.audio_mutex);
                // The reservation and its byte count change under one lock, so a reader holding
                // `audio_mutex` never sees one without the other.
                stream.audio->buffer_reservation = std::move(entry.reservation);
                stream.audio->buffer_budget_bytes = entry.bytes;
            }
        }
    }
    // Moves the wait generation, so that waits noted before the buffers existed are looked at
    // afresh.
    note_wait_change();
    // Set last, once every stream has its buffers, and only after the read guard's scope has
    // ended. Until then reserve_request keeps coming back to this method.
    Write(*this)->buffers_reserved = true;
    return true;
}

// Tells whether the request can be answered without more decoding: the samples it needs are all
// held, or none of its range lies inside the stream. reserve_request uses the answer to avoid
// claiming a decode slot for nothing.
bool FfmpegSource::audio_request_ready(const LocalRequest& request, FfmpegStream& stream) const {
    // The duration is unsigned; a value above the signed maximum would turn negative in a plain
    // cast.
    std::int64_t count = static_cast<std::int64_t>(
        std::min<std::uint64_t>(request.duration(), std::numeric_limits<std::int64_t>::max()));
    std::int64_t target = compute_target_pts(request, stream, true).whole_samples();
    std::lock_guard lock(stream.audio_mutex);
    const FfmpegAudioStreamOutput& audio = *stream.audio;
    // Samples before the stream's start will not be decoded, so they are cut from what must be
    // held. With a start of 1,000, a target of 400 and a count of 960, 600 samples go and 360 are
    // needed from 1,000. A request ending before the start is left with a count of zero.
    if (const std::optional<std::int64_t> start = audio.start_sample();
        start && *start > 0 && target < *start) {
        count = std::max<std::int64_t>(0, count - (*start - target));
        target = *start;
    }
    // Once the stream is exhausted nothing past its end can arrive, so the range is cut there too.
    // With an end of 48,000, a target of 47,800 and a count of 960, only 200 samples are needed; a
    // target at or past the end needs none.
    if (audio.exhausted && audio.eof_end_sample) {
        if (target >= *audio.eof_end_sample) return true;
        count = std::min(count, *audio.eof_end_sample - target);
    }
    if (count == 0) return true;
    // The held range excludes its end sample. With samples 1,000 up to 2,000 held, a target of
    // 1,040 for 960 samples ends exactly at 2,000 and is ready, while a target of 1,041 is not.
    // The saturating sum keeps a huge count from wrapping below the end.
    return target >= audio.accumulator.base_sample() &&
           velmora::num::saturating_add(target, count) <= audio.accumulator.end_sample();
}

// Looks in turn at the held image, the drained tail, the ring and the frame cache. Each place has
// its own lock, so the answer is only a snapshot. That is enough for reserve_request, because
// execute_request looks again and starts decoding if the frame has gone.
bool FfmpegSource::video_request_ready(const LocalRequest& request, FfmpegStream& stream) const {
    FfmpegVideoStreamOutput& video = *stream.video;
    const std::int64_t duration = video.frame_duration();
    const Timestamp target = compute_target_pts(request, stream, false);
    {
        std::lock_guard lock(video.stream_start_mutex);
        // A target before the first frame has no frame covering it, so the held image answers for
        // it when there is one. `held_mutex` is taken inside `stream_start_mutex`; code that needs
        // both must keep this order.
        if (video.stream_start && video.stream_start->whole_samples() > 0 && target < *video.stream_start) {
            std::lock_guard held(video.held_mutex);
            if (video.held_image) return true;
        }
    }
    {
        std::lock_guard lock(video.drained_tail_mutex);
        if (!video.drained_tail.empty()) {
            std::vector<Timestamp> times;
            times.reserve(video.drained_tail.size());
            for (const BufferedFrame& frame : video.drained_tail) times.push_back(frame.pts);
            // The selection works on times alone, listed in the tail's own order, so the images
            // are not copied.
            if (select_drained_tail_frame(times, target, duration, video.timebase)) return true;
        }
    }
    {
        std::lock_guard lock(video.ring_mutex);
        for (const std::optional<BufferedFrame>& slot : video.ring) {
            if (slot && frame_covers_target(slot->pts.whole_samples(), duration, target, video.timebase))
                return true;
        }
    }
    // The cache key comes from the frame's place in the cadence, which needs a known frame rate;
    // before that the cache is not asked.
    if (frame_cache_ && video.frame_rate_known.load()) {
        const std::int64_t ticks = target.convert_to_timebase(video.timebase).whole_samples();
        return frame_cache_->has_entry(video.derive_frame_cache_key(video.cadence_time(ticks)));
    }
    return false;
}

// Puts a collector and writer pair under the request's id: execute_request takes results from the
// collector, and the writer is the end that delivers them. Both are created with the request's own
// semaphore. A null `known` makes the method find the stream through the pin, and an unmapped pin
// or missing stream is then an error.
KestrelResult<void> FfmpegSource::create_in_flight_deliverable_for(LocalRequest& request,
                                                                   const FfmpegStream* known,
                                                                   std::uint32_t known_index) {
    const RequestId id = request.request_id();
    if (!request.requesting_pin_id) {
        return std::unexpected(make_error(
            ErrorType::InternalError,
            fmt::format(
                "FfmpegSource::create_in_flight_deliverable_for: request {} has no pin_id at Resourced",
                id.display()),
            KESTREL_FFMPEG_REQUEST_FN("create_in_flight_deliverable_for")));
    }
    std::uint32_t index = known_index;
    bool audio = known != nullptr && known->is_audio();
    if (known == nullptr) {
        Read detail(*this);
        auto pin = detail->pin_to_stream.find(*request.requesting_pin_id);
        if (pin == detail->pin_to_stream.end()) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format("FfmpegSource::create_in_flight_deliverable_for: pin {} maps to no stream",
                            uuid_to_string(*request.requesting_pin_id)),
                KESTREL_FFMPEG_REQUEST_FN("create_in_flight_deliverable_for")));
        }
        index = pin->second;
        auto stream = detail->streams.find(index);
        if (stream == detail->streams.end()) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                fmt::format(
                    "FfmpegSource::create_in_flight_deliverable_for: stream {} is neither video nor audio",
                    index),
                KESTREL_FFMPEG_REQUEST_FN("create_in_flight_deliverable_for")));
        }
        audio = stream->second->is_audio();
    }
    std::shared_ptr<Semaphore> semaphore = request.read_request()->semaphore();
    // The empty audio deliverable only fills the variant until one of the branches below replaces
    // it, together with the collector.
    InFlightEntry entry{AudioDeliverable(nullptr, nullptr), index, {}, semaphore};
    if (audio) {
        auto [collector, writer] = AudioCollector::create(semaphore);
        entry.deliverable = std::move(writer);
        entry.collector = std::move(collector);
    } else {
        auto [collector, writer] = VideoCollector::create(semaphore);
        entry.deliverable = std::move(writer);
        entry.collector = std::move(collector);
    }
    // The pair is built before this lock is taken, so other requests are held up only for the
    // insertion.
    std::unique_lock lock(in_flight_mutex);
    // A request reserved again gets a fresh pair; its former entry and anything still in it are
    // dropped.
    in_flight.insert_or_assign(id, std::move(entry));
    return {};
}

std::optional<Uuid> FfmpegSource::output_pin_id_of(const std::shared_ptr<IRequestListProcessor>& pin) const {
    // A request reaches the node through one of its own output pins: that pin is found by address
    // (an object has one part of each of its interfaces), without the cast a query makes.
    {
        Read detail(*this);
        for (const std::shared_ptr<IOutputPin>& output : detail->core.output_pins) {
            // The cast gives the address of the pin's IRequestListProcessor part, the same part
            // `pin` points to. Comparing the IOutputPin address directly could miss the match,
            // since one object's interfaces may lie at different addresses.
            if (output && static_cast<IRequestListProcessor*>(output.get()) == pin.get() &&
                output->query_interface(IID_IOutputPin) != nullptr)
                return output->get_pin_id();
        }
    }
    // Reached after the read guard has gone, for an object that is not among the node's own output
    // pins. One that is no output pin at all yields no id.
    if (auto output = query_interface_from_shared<IOutputPin>(pin)) return output->get_pin_id();
    return std::nullopt;
}

// False means this phase has nothing more to do for the request; true means it still waits for
// resources and must come through here again.
KestrelResult<bool> FfmpegSource::reserve_request(const std::shared_ptr<IRequestListProcessor>& pin,
                                                  LocalRequest& request) {
    if (pin && !request.requesting_pin_id) {
        if (std::optional<Uuid> id = output_pin_id_of(pin)) request.requesting_pin_id = *id;
    }
    // A request already past this phase is left alone, so repeated passes cannot reserve twice.
    // One with no state for this node goes on.
    if (auto state = state_at(request, node_id_); state && *state != RequestState::AwaitingResources)
        return false;
    if (!Read(*this)->buffers_reserved) {
        auto reserved = try_pre_reserve_stream_buffers();
        if (!reserved) return std::unexpected(std::move(reserved.error()));
        if (!*reserved) return true;
    }

    std::shared_ptr<FfmpegStream> stream;
    std::uint32_t index = 0;
    std::uint64_t audio_frame_bytes = 0;
    {
        // Copies the shared pointer, so the stream can be used after the guard is released.
        // Without a pin or a mapping it stays null, and the lookup in
        // create_in_flight_deliverable_for reports the error.
        Read detail(*this);
        if (request.requesting_pin_id) {
            if (auto found = detail->pin_to_stream.find(*request.requesting_pin_id);
                found != detail->pin_to_stream.end()) {
                index = found->second;
                if (auto known = detail->streams.find(index); known != detail->streams.end())
                    stream = known->second;
            }
        }
        if (stream && stream->is_audio()) {
            std::lock_guard lock(stream->audio_mutex);
            audio_frame_bytes = std::uint64_t{stream->audio->channels} * stream->audio->bytes_per_sample;
        }
    }
    if (stream && stream->is_audio()) {
        // The duration counts samples per channel: 960 of them in stereo at 4 bytes take 8 x 960 =
        // 7,680 bytes.
        const std::uint64_t bytes = velmora::num::saturating_mul(audio_frame_bytes, request.duration());
        // The outcome is not read here; the request's state after finalize_reservations tells
        // whether it got what it needs.
        request.try_reserve(kSourceRequestsMemoryTag, *heap_, bytes);
    }
    // An audio stream's request never waits on the task budget here: a refused claim is tried
    // again by execute, which wakes the request when a slot comes back. Held back at reserve, the
    // request would also hold back every later request of every node that claims task slots (the
    // ledger admits them in order), so sixty-four files sharing a few slots would play one by one.
    const bool audio_stream = stream && stream->is_audio();
    if (!audio_stream) request.require_domain(IID_ITaskExecutorDomain);
    if (stream) {
        // The stream looked up above: the streams are fixed once the file is open.
        FfmpegStream& current = *stream;
        // A request whose data is already held claims no slot, so buffered material can be served
        // even while the task budget is used up.
        const bool ready = current.is_audio() ? audio_request_ready(request, current)
                                              : video_request_ready(request, current);
        if (!ready) {
            // The claim is given the stream's own `decode_task`, so the lock covers it from the
            // test to the assignment, and two requests cannot both claim for one stream.
            std::lock_guard lock(current.decode_task_mutex);
            if (!claim_decode_slot_locked(current, index, current.decode_task) && !current.is_audio()) {
                request.block_domain(IID_ITaskExecutorDomain);
                // Woken when a slot comes back, not only when something else wakes the pipeline.
                // A slot that came back before the waiter was added is not missed; the claim's
                // cores are clamped to the budget as the executor clamps them, and only room
                // for the whole claim wakes anyone (a video claim needs several cores: waking on
                // one free slot would spin the pipeline until enough come back).
                task_slot_release_waiters().add(request.read_request()->semaphore());
                // The status is read after the waiter is added, which closes the gap between
                // refusal and waiting. A claim of 4 cores against a capacity of 2 wakes at 2 free;
                // a capacity of 0 is treated as 1, so that zero free slots never count as room.
                const ResourceStatus status = tasks_->get_resource_status();
                if (status.available >=
                    std::min(decode_cores(current), std::max<std::uint64_t>(status.capacity, 1)))
                    task_slot_release_waiters().wake_all();
            }
        }
    }
    if (auto finalized = request.finalize_reservations(node_id_); !finalized)
        return std::unexpected(std::move(finalized.error()));
    // Without the Resourced state no in-flight entry is made, so entries exist only for requests
    // that hold their memory.
    if (state_at(request, node_id_) != RequestState::Resourced) return true;
    if (auto created = create_in_flight_deliverable_for(request, stream.get(), index); !created)
        return std::unexpected(std::move(created.error()));
    return false;
}

// ------------------------------------------------------------------ execute

KestrelResult<bool> FfmpegSource::execute_request(LocalRequest& request) {
    // The generation is read before anything is looked at: a change made during the look moves
    // it past what is noted below.
    const std::uint64_t generation = wait_generation.load(std::memory_order_acquire);
    // The cheap way out for a request that waits over many passes: while its note stands, no
    // stream lookup, lock or target calculation is made.
    if (request.node_note.subject != nullptr && noted_wait_stands(request.node_note, generation)) return true;
    // The end a full look found the request waiting for stays its end: its samples are fixed.
    const bool until_noted = request.node_note.subject != nullptr;
    // Read before the next line wipes the note. Any path that then returns without calling
    // note_waiting leaves the request unnoted, and its next pass looks in full.
    const std::int64_t noted_until = request.node_note.value;
    request.node_note = NodeNote{};
    const RequestId id = request.request_id();
    if (!request.requesting_pin_id) return true;
    std::uint32_t index = 0;
    bool audio = false;
    std::shared_ptr<FfmpegStream> stream;
    {
        Read detail(*this);
        auto pin = detail->pin_to_stream.find(*request.requesting_pin_id);
        if (pin == detail->pin_to_stream.end()) return true;
        auto found = detail->streams.find(pin->second);
        if (found == detail->streams.end()) return true;
        index = pin->second;
        stream = found->second;
        audio = stream->is_audio();
    }

    // A result a decode task delivered.
    std::optional<KestrelResult<std::shared_ptr<IResourceReservation>>> collected;
    {
        // A shared lock is enough because the map itself is not changed here; the entry is erased
        // further down under an exclusive lock.
        std::shared_lock lock(in_flight_mutex);
        if (auto entry = in_flight.find(id); entry != in_flight.end()) {
            if (auto* reader = std::get_if<AudioCollector>(&entry->second.collector); reader && audio) {
                // An empty result means nothing has been delivered yet. `collected` then stays
                // empty and the request goes on to be served or registered, whereas a delivered
                // error is stored in it and handled as a failure.
                if (auto result = reader->take()) {
                    if (!*result) {
                        collected.emplace(std::unexpected(std::move(result->error())));
                    } else if (auto produced = query_interface_from_shared<IResourceReservation>(**result)) {
                        collected.emplace(std::move(produced));
                    } else {
                        collected.emplace(std::unexpected(
                            make_error(ErrorType::InterfaceError,
                                       "IHostAudioBuffer does not implement IResourceReservation",
                                       KESTREL_FFMPEG_REQUEST_FN("execute"))));
                    }
                }
            } else if (auto* images = std::get_if<VideoCollector>(&entry->second.collector);
                       images && !audio) {
                if (auto result = images->take()) {
                    if (!*result) {
                        collected.emplace(std::unexpected(std::move(result->error())));
                    } else if (auto produced = query_interface_from_shared<IResourceReservation>(**result)) {
                        collected.emplace(std::move(produced));
                    } else {
                        collected.emplace(std::unexpected(make_error(
                            ErrorType::InterfaceError, "IHostImage does not implement IResourceReservation",
                            KESTREL_FFMPEG_REQUEST_FN("execute"))));
                    }
                }
            }
        }
    }
    if (collected && *collected) {
        // The result is pushed before the request leaves the maps, so after a failed push both
        // entries are still there for cancel_request to remove.
        if (auto pushed = walk_and_push_produced(request, std::move(**collected), audio); !pushed)
            return std::unexpected(std::move(pushed.error()));
        {
            std::lock_guard lock(pending_mutex);
            pending_requests.erase(id);
        }
        std::unique_lock lock(in_flight_mutex);
        in_flight.erase(id);
        return false;
    }
    if (collected) {
        // A failed request leaves the node: its reservations, its entries and, when it was the
        // last request, the streams' decode buffers go as a cancel would take them.
        request.drop_reserved_resources();
        bool none_left = false;
        {
            // The two maps are locked one after the other, not together. Both must be empty before
            // the teardown, whose checked build treats any leftover entry as a broken invariant.
            std::lock_guard lock(pending_mutex);
            pending_requests.erase(id);
            none_left = pending_requests.empty();
        }
        {
            std::unique_lock lock(in_flight_mutex);
            in_flight.erase(id);
            none_left = none_left && in_flight.empty();
        }
        if (none_left) release_stream_buffer_pre_reservations();
        return std::unexpected(std::move(collected->error()));
    }

    const std::optional<RequestState> state = state_at(request, node_id_);
    if (state == RequestState::Resourced) {
        // Both transitions are made in one pass, and a refusal of either ends the request's
        // execute with that error.
        if (auto moved =
                request.write_request()->update_state_for_node(node_id_, RequestState::AwaitingInputs);
            !moved)
            return std::unexpected(std::move(moved.error()));
        if (auto moved = request.write_request()->update_state_for_node(node_id_, RequestState::Executing);
            !moved)
            return std::unexpected(std::move(moved.error()));
    } else if (state == RequestState::Completed) {
        return false;
    } else if (state != RequestState::Executing) {
        return true;
    }

    // An audio request waits here over many passes: its target is worked out once a pass, for
    // the fast path and the pending entry alike.
    std::optional<Timestamp> audio_target;
    // Filled by the fast path when the request has to wait, with the range of samples held at that
    // moment. waits_behind_earlier later compares this with the current range to see whether
    // anything has changed.
    std::optional<HeldSamples> waiting;
    // The end sample the request waits for, once its look found it past the held samples.
    std::optional<std::int64_t> waits_until;
    // Stamps the note with the generation read at the top and not the current one; otherwise a
    // change made during this pass would look as if it had been taken into account. `subject` also
    // marks the note as present.
    auto note_waiting = [&](std::int64_t until) {
        request.node_note.stamp = generation;
        request.node_note.value = until;
        request.node_note.subject = stream.get();
    };
    if (audio) {
        // Tested before the target is worked out, so that a long queue of later requests costs
        // little on each pass.
        if (waits_behind_earlier(request, index, *stream)) {
            // It waits for samples past those the earlier request waits for, which are past the
            // held ones.
            if (until_noted) {
                note_waiting(noted_until);
            } else {
                std::lock_guard lock(stream->audio_mutex);
                // One past the held end is the least this request can be waiting for: with samples
                // held up to 48,000, nothing changes for it before 48,001.
                note_waiting(
                    velmora::num::saturating_add(stream->audio->accumulator.end_sample(), std::int64_t{1}));
            }
            return true;
        }
        audio_target = compute_target_pts(request, *stream, true);
        auto served = try_audio_fast_path(request, index, audio_target, &waiting, stream.get());
        if (!served) return std::unexpected(std::move(served.error()));
        if (*served == FastPath::Produced) return false;
        if (waiting) {
            // The exclusive end of the range wanted: a target of 48,000 and a duration of 960 give
            // 48,960. The clamp and the saturating sum keep an endless duration from overflowing.
            waits_until = velmora::num::saturating_add(
                audio_target->whole_samples(),
                static_cast<std::int64_t>(
                    std::min<std::uint64_t>(request.duration(), std::numeric_limits<std::int64_t>::max())));
        }
    } else {
        auto served = try_collect_buffered_video(request, index);
        if (!served) return std::unexpected(std::move(served.error()));
        // An inner value is the finished answer of this pass; an empty one means the frame is not
        // at hand and has to be decoded.
        if (*served) return **served;
    }

    const Timestamp target = audio_target ? *audio_target : compute_target_pts(request, *stream, audio);
    {
        std::lock_guard lock(pending_mutex);
        // Registered before the decode task is started, so that a task running at once already
        // finds the request. start_refused_decode also does nothing for a stream without a pending
        // entry. Later passes simply overwrite the entry.
        pending_requests.insert_or_assign(id, PendingRequest{target, index, request.duration()});
    }
    // Three outcomes: an error, false when no slot was free, and true when a task is live.
    auto live = ensure_decode_task_live(index);
    if (!live) return std::unexpected(std::move(live.error()));
    if (!*live) {
        // No slot free: an audio stream's decode task starts when one comes back (by the worker
        // that gave it back, or by this execute, run again then); a video claim's execute runs
        // again. A slot that came back before the waiter was added is claimed now instead.
        const std::shared_ptr<Semaphore>& waiter = request.read_request()->semaphore();
        if (audio) {
            leave_decode_starter(index, waiter);
        } else {
            task_slot_release_waiters().add(waiter);
        }
        // Checked only after the waiter or starter is in place. In the other order, a slot
        // returned between the check and the registration would wake nobody.
        if (tasks_->get_resource_status().available >= 1) {
            live = ensure_decode_task_live(index);
            if (!live) return std::unexpected(std::move(live.error()));
        }
    }
    // The wait is noted only once the request is pending, because waits_behind_earlier trusts a
    // note only while its request is in that map.
    if (waiting) note_audio_wait(request, index, *waiting);
    // Only audio requests get here with a value; a waiting video request leaves no note and looks
    // in full on every pass.
    if (waits_until) note_waiting(*waits_until);
    return true;
}

// Lets an audio request skip its own look when an earlier one on the same stream is known to be
// stuck. Being later and no shorter, it ends later too, so it cannot be complete first. A shorter
// one could be: if the earlier needs 48,000 to 48,960, a request for 48,010 to 48,110 may already
// be held.
bool FfmpegSource::waits_behind_earlier(const LocalRequest& request, std::uint32_t stream_index,
                                        FfmpegStream& stream) {
    HeldSamples held;
    const Semaphore* waiter = nullptr;
    {
        std::lock_guard lock(pending_mutex);
        // A walk is one run of requests in rising time order. Times of 1.0, 1.1 and 1.2 share a
        // walk, and a following 1.0 begins the next, which makes the note of the former walk void.
        // The last time is updated even when the method answers false.
        if (!audio_walk_last || !later_than(request.local_timestamp, *audio_walk_last)) ++audio_walk;
        audio_walk_last = request.local_timestamp;
        if (!audio_wait || audio_wait->walk != audio_walk || audio_wait->stream_index != stream_index ||
            audio_wait->request == request.request_id() || request.duration() < audio_wait->duration ||
            !later_than(request.local_timestamp, audio_wait->local))
            return false;
        // The earlier request still waits (served, canceled or failed, it is no longer pending),
        // and this one was registered by an execute of its own.
        if (!pending_requests.contains(audio_wait->request)) return false;
        auto own = pending_requests.find(request.request_id());
        if (own == pending_requests.end() || own->second.stream_index != stream_index) return false;
        // Copied out so that `pending_mutex` is released before `audio_mutex` is taken; the two
        // are not nested here.
        held = audio_wait->held;
        waiter = audio_wait->waiter;
    }
    // Skipping is right only if the signal that wakes the earlier request also wakes this one. The
    // stored pointer is compared by address and not followed, so it may outlive its semaphore.
    if (request.read_request()->semaphore().get() != waiter) return false;
    std::lock_guard lock(stream.audio_mutex);
    const FfmpegAudioStreamOutput& audio = *stream.audio;
    // Any change in the held range or the start, or the stream running out, may make this request
    // servable, so it then takes the full look.
    return !audio.exhausted && HeldSamples{audio.accumulator.base_sample(), audio.accumulator.end_sample(),
                                           audio.start_sample()} == held;
}

void FfmpegSource::note_audio_wait(const LocalRequest& request, std::uint32_t stream_index,
                                   const HeldSamples& held) {
    const Semaphore* waiter = request.read_request()->semaphore().get();
    std::lock_guard lock(pending_mutex);
    // There is one note for the whole node, so the last request to wait replaces the one before,
    // even when that was on another stream.
    audio_wait = AudioWait{request.request_id(),
                           stream_index,
                           request.local_timestamp,
                           request.duration(),
                           waiter,
                           held,
                           audio_walk};
}

void FfmpegSource::leave_decode_starter(std::uint32_t stream_index,
                                        const std::shared_ptr<Semaphore>& waiter) {
    // The starter is the same for the same stream and waiter: one already kept stands.
    task_slot_release_waiters().add_starter_once(
        this, weak_from_this(), stream_index, waiter, [&]() -> std::function<void()> {
            // A starter dropped unrun (a release on a thread that signals the waiter instead)
            // leaves the claim to the waiting requests' executes: they must look again. A stream
            // refused a task slot leaves a starter on every pass: its state takes a recycled block.
            auto start = std::allocate_shared<RefusedDecodeStart>(RecyclingAllocator<RefusedDecodeStart>(),
                                                                  get_weak_self(), stream_index,
                                                                  std::weak_ptr<Semaphore>(waiter));
            return [start = std::move(start)] {
                // Set before anything else, so that the destructor knows the starter ran even if
                // the node has gone by now.
                start->ran.store(true, std::memory_order_release);
                if (std::shared_ptr<FfmpegSource> source = start->node.lock())
                    source->start_refused_decode(start->stream_index, start->waiter);
            };
        });
}

void FfmpegSource::start_refused_decode(std::uint32_t stream_index, const std::weak_ptr<Semaphore>& waiter) {
    {
        // The requests may have been served or canceled while the starter was queued; a slot
        // claimed then would decode for nobody.
        std::lock_guard lock(pending_mutex);
        if (std::ranges::none_of(pending_requests, [&](const auto& entry) {
                return entry.second.stream_index == stream_index;
            }))
            return;
    }
    std::shared_ptr<Semaphore> semaphore = waiter.lock();
    KestrelResult<bool> live = ensure_decode_task_live(stream_index);
    // Refused again: a new starter is left first and the budget checked after it, in the same
    // order as in execute_request, so that a slot returned in between is not missed.
    if (live && !*live && semaphore) {
        leave_decode_starter(stream_index, semaphore);
        if (tasks_->get_resource_status().available >= 1) live = ensure_decode_task_live(stream_index);
    }
    // A failure is the request's own execute's to report: it runs again on the signal.
    if (!live && semaphore) {
        // The generation moves before the signal. Otherwise the woken execute could find its noted
        // wait still standing and return without reporting the failure.
        note_wait_change();
        (void)semaphore->signal();
    }
}

// ------------------------------------------------------------------ cancel

KestrelResult<void> FfmpegSource::cancel_request(LocalRequest& request) {
    // A note left behind could make a later execute of this request return early on a wait that no
    // longer exists.
    request.node_note = NodeNote{};
    const std::optional<RequestState> state = state_at(request, node_id_);
    if (state == RequestState::Completed || state == RequestState::Canceled) return {};
    const RequestId id = request.request_id();
    bool removed = false;
    {
        std::unique_lock lock(in_flight_mutex);
        removed = in_flight.erase(id) > 0;
    }
    std::size_t pending_left = 0;
    {
        std::lock_guard lock(pending_mutex);
        // The erase stands on the left of `||` so that it always runs; the other way round, an
        // entry found in the first map would leave this one in place.
        removed = pending_requests.erase(id) > 0 || removed;
        pending_left = pending_requests.size();
    }
    std::size_t in_flight_left = 0;
    {
        // Counted afresh after the pending entry has gone, not carried over from the erase above,
        // when other requests might still have been added or removed.
        std::shared_lock lock(in_flight_mutex);
        in_flight_left = in_flight.size();
    }
    if (state == RequestState::Failed) {
        // A failed request keeps its state; only what it left in the maps goes.
        if (removed && pending_left == 0 && in_flight_left == 0) release_stream_buffer_pre_reservations();
        return {};
    }
    request.drop_reserved_resources();
    (void)request.release_produced_resources();
    // The state changes before the notification, so whoever wakes on it finds the request
    // canceled.
    if (auto canceled = request.write_request()->update_state_for_node(node_id_, RequestState::Canceled);
        !canceled)
        return canceled;
    if (auto notified = request.read_request()->notify(); !notified) return notified;
    // Other requests still use the decode buffers, so the teardown is left to the last one out.
    if (pending_left > 0 || in_flight_left > 0) return {};
    release_stream_buffer_pre_reservations();
    return {};
}

// Returns the streams to their state before the reservation; both request maps must be empty,
// which only checked builds verify. The demuxers and the decoders stay, so the next request can
// reserve and decode again without reopening the file.
void FfmpegSource::release_stream_buffer_pre_reservations() {
    if (is_checked_build()) {
        {
            std::lock_guard lock(pending_mutex);
            if (!pending_requests.empty()) {
                std::vector<std::string> ids;
                for (const auto& [id, pending] : pending_requests) ids.push_back(id.display());
                velmora::invariant_broken(fmt::format(
                    "release_stream_buffer_pre_reservations: pending_requests not empty at release time — "
                    "sub-graph teardown invariant violated: [{}]",
                    fmt::join(ids, ", ")));
            }
        }
        std::shared_lock lock(in_flight_mutex);
        if (!in_flight.empty()) {
            std::vector<std::string> ids;
            for (const auto& [id, entry] : in_flight) ids.push_back(id.display());
            velmora::invariant_broken(fmt::format(
                "release_stream_buffer_pre_reservations: in_flight.deliverables not empty at release time — "
                "sub-graph teardown invariant violated: [{}]",
                fmt::join(ids, ", ")));
        }
    }
    // Holds the streams beyond the read guard, because the decode tasks are dropped at the end,
    // when no guard on the node is held.
    std::vector<std::shared_ptr<FfmpegStream>> streams;
    {
        Read detail(*this);
        for (const auto& [index, stream] : detail->streams) {
            streams.push_back(stream);
            if (!stream->is_audio()) {
                FfmpegVideoStreamOutput& video = *stream->video;
                {
                    std::lock_guard lock(video.reservation_mutex);
                    video.buffer_reservation.reset();
                }
                {
                    std::lock_guard lock(video.decoder_mutex);
                    // Only the remembered position is cleared while the decoder itself is kept.
                    video.decoder_state.decoder_pos.reset();
                }
                {
                    std::lock_guard lock(video.ring_mutex);
                    // The ring is left with no slots at all; the next
                    // try_pre_reserve_stream_buffers gives it its size again.
                    video.ring.clear();
                    video.last_decoded.reset();
                }
                {
                    std::lock_guard lock(video.held_mutex);
                    video.held_image.reset();
                }
                {
                    std::lock_guard lock(video.drained_tail_mutex);
                    video.drained_tail.clear();
                }
                std::lock_guard lock(video.stream_start_mutex);
                // Undoes any start set during decoding by going back to the stream's own start
                // time.
                video.stream_start = video.start_time;
                continue;
            }
            std::lock_guard lock(stream->audio_mutex);
            FfmpegAudioStreamOutput& audio = *stream->audio;
            // Evaluated before the resets below, which clear each of the fields it reads.
            const bool seeking = audio.reanchor_armed || audio.pending_reanchor ||
                                 audio.initial_anchor_done || audio.last_seek_target;
            if (seeking && source_seek_trace_enabled()) {
                write_trace_line(fmt::format("[aseek] src={} stream={} arm teardown (window=[{},{}))\n",
                                             trace_tag(), index, audio.accumulator.base_sample(),
                                             audio.accumulator.end_sample()));
            }
            // The budget, end-of-stream and seek state all go under one lock. The accumulator is
            // not touched here, so its samples and its range remain.
            audio.buffer_reservation.reset();
            audio.eof_end_sample.reset();
            audio.pending_reanchor.reset();
            audio.last_seek_target.reset();
            audio.reanchor_target.reset();
            audio.buffer_budget_bytes = 0;
            audio.reanchor_count = 0;
            audio.exhausted = false;
            audio.reanchor_armed = false;
            audio.initial_anchor_done = false;
        }
    }
    note_wait_change();
    // The next reserve_request sees this and reserves the buffers again.
    Write(*this)->buffers_reserved = false;
    for (const std::shared_ptr<FfmpegStream>& stream : streams) {
        // Declared outside the locked block, so the handle is moved out under the mutex but
        // destroyed after it is released. Ending a task can then not stall on, or hold up, code
        // that needs `decode_task_mutex`.
        std::optional<DecodeTaskHandle> dropped;
        {
            std::lock_guard lock(stream->decode_task_mutex);
            dropped = std::exchange(stream->decode_task, std::nullopt);
        }
    }
}

}  // namespace kestrel
