// The media-file source's video frame routing: the time arithmetic the phases share, the router of
// decoded frames, the collector of buffered ones, and handing one image to one request.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace kestrel {

namespace {

constexpr std::string_view kVideoFrameRouterLogTarget =
    "kestrel_implementations::nodes::sources::ffmpeg_source";

// Puts a tick count on the nanosecond scale, where times from different time bases can be compared
// as plain integers.
std::int64_t ns_of(std::int64_t ticks, const Timebase& timebase) noexcept {
    return Timestamp{static_cast<double>(ticks), timebase}.nanosecond_key();
}

std::int64_t ticks_in(const Timestamp& time, const Timebase& timebase) noexcept {
    return time.convert_to_timebase(timebase).whole_samples();
}

// The tick nearest to `time` (halves up): the floor in a time base twice as fine, halved.
std::int64_t nearest_tick(const Timestamp& time, const Timebase& timebase) noexcept {
    // Doubling a larger rate would overflow 32 bits (0x7fffffff * 2 still fits), so such fine time
    // bases fall back to the plain floor.
    if (timebase.ticks_per_second > 0x7fff'ffffu) return ticks_in(time, timebase);
    const Timebase half{timebase.ticks_per_sample, timebase.ticks_per_second * 2};
    const std::int64_t halves = ticks_in(time, half);
    const std::int64_t up = velmora::num::saturating_add<std::int64_t>(halves, 1);
    // Integer division truncates towards zero, so negative values need their own branch to round
    // down. At 2.5 ticks halves is 5, up is 6 and the result 3; at 2.4 it is 4, 5 and 2. At -2.5
    // it is -5, -4 and -(5 / 2) = -2, which is again the half rounded up.
    return up >= 0 ? up / 2 : -((-up + 1) / 2);
}

// Deleter for the frame handle made on a cache hit; av_frame_free takes the address of the
// pointer.
void free_frame(AVFrame* frame) noexcept { av_frame_free(&frame); }

}  // namespace

std::int64_t image_pts_samples(const IImage& image) { return image.get_presentation_time().whole_samples(); }

// The span is half open: the start belongs to the frame, the end to the next one. With a 1/25 s
// time base, tick 10 and duration 1 cover 400 ms up to but not including 440 ms. Both edges go
// through the same tick conversion, so adjoining frames meet without gap or overlap. A duration of
// 0 covers nothing.
bool frame_covers_target(std::int64_t frame_ticks, std::int64_t frame_duration, const Timestamp& target,
                         const Timebase& timebase) noexcept {
    const std::int64_t end = velmora::num::saturating_add(frame_ticks, frame_duration);
    const std::int64_t t = target.nanosecond_key();
    return ns_of(frame_ticks, timebase) <= t && t < ns_of(end, timebase);
}

// Picks from the frames left after the decoder has drained. A frame covering the target wins;
// otherwise a target at or past the start of the latest frame gets that frame, so requests beyond
// the end repeat the last picture. With ticks 10, 11, 12 and duration 1, a target at tick 15
// yields index 2, one at tick 8 yields nothing.
std::optional<std::size_t> select_drained_tail_frame(std::span<const Timestamp> times,
                                                     const Timestamp& target, std::int64_t frame_duration,
                                                     const Timebase& timebase) {
    if (times.empty()) return std::nullopt;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (frame_covers_target(times[i].whole_samples(), frame_duration, target, timebase)) return i;
    }
    std::size_t last = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The times need not be sorted, and among equal ticks the later entry wins.
        if (times[i].whole_samples() >= times[last].whole_samples()) last = i;
    }
    if (target.nanosecond_key() >= ns_of(times[last].whole_samples(), timebase)) return last;
    return std::nullopt;
}

Timestamp FfmpegSource::file_pts_offset_at(const Timebase& timebase) const {
    return nonzero_file_pts_offset_at(timebase).value_or(Timestamp{0.0, kCanonicalTimebase});
}

// Gives the shift between a request's local time and the file's own time stamps, or nothing when
// there is none to add, which lets callers skip the conversion.
std::optional<Timestamp> FfmpegSource::nonzero_file_pts_offset_at(const Timebase& timebase) const {
    Timestamp sum;
    {
        // The scope copies the sum under the detail lock and releases it before any conversion.
        Read detail(*this);
        sum = detail->media_start + detail->start_offset;
    }
    // The test uses whole ticks of the sum's own time base, so a positive offset below one tick
    // counts as none.
    if (sum.whole_samples() == 0) return std::nullopt;
    return sum.convert_to_timebase(timebase);
}

Timestamp FfmpegSource::plus_file_pts_offset(const Timestamp& time) const {
    const std::optional<Timestamp> offset = nonzero_file_pts_offset_at(time.timebase);
    if (offset) return time + *offset;
    // A zero offset (0 in the canonical time base) converts to exactly 0 in a time base of whole
    // ticks, so the sum is the time plus 0 without the conversion.
    if (time.timebase.ticks_per_sample != 0) return Timestamp{time.samples + 0.0, time.timebase};
    return time + Timestamp{0.0, kCanonicalTimebase};
}

// Looks the stream up first; when it is not known the request's local time is returned unchanged,
// without the file offset.
Timestamp FfmpegSource::compute_target_pts(const LocalRequest& request, std::uint32_t stream_index,
                                           bool audio) const {
    std::shared_ptr<FfmpegStream> stream = query_stream(stream_index);
    if (!stream) return request.local_timestamp;
    return compute_target_pts(request, *stream, audio);
}

Timestamp FfmpegSource::compute_target_pts(const LocalRequest& request, FfmpegStream& stream,
                                           bool audio) const {
    // A request whose kind does not match the stream also keeps its local time; the check must
    // come first, because the next lines dereference the audio or the video half of the stream.
    if (audio != stream.is_audio()) return request.local_timestamp;
    // Audio in sample positions, video in the stream's ticks. Both are fixed when the stream is
    // made, before the node is handed out, and read without the stream's locks.
    const Timebase timebase = audio ? stream.audio->sample_timebase() : stream.video->timebase;
    if (audio) return plus_file_pts_offset(request.local_timestamp.convert_to_timebase(timebase));
    // A frame time in a coarse time base is rounded by the muxer (1/24 s is 42 ms): the nearest tick
    // lands on the frame a request at a frame time wants.
    return plus_file_pts_offset(
        Timestamp{static_cast<double>(nearest_tick(request.local_timestamp, timebase)), timebase});
}

void FfmpegSource::trace_serve(std::uint32_t stream_index, std::int64_t pts, const Timestamp& target,
                               std::int64_t duration, const FfmpegVideoStreamOutput& video,
                               std::string_view path, const std::optional<Timestamp>& first) const {
    // Leaves before any formatting, so serving a frame costs no string work while tracing is off.
    if (!source_video_pull_trace_enabled()) return;
    std::string line = fmt::format("[vpull] serve src={} stream={} pts={} target={} covers={} path={}",
                                   trace_tag(), stream_index, pts, ticks_in(target, video.timebase),
                                   frame_covers_target(pts, duration, target, video.timebase), path);
    if (first) line += fmt::format(" first_pts={}", ticks_in(*first, video.timebase));
    line += '\n';
    write_trace_line(line);
}

// Pushes one image into the request and then forgets the request in both maps. The push comes
// first: if it fails, the error returns and both entries stay. The two mutexes are taken one after
// the other, never nested. Success is reported as false, which try_collect_buffered_video passes
// on inside an engaged optional.
KestrelResult<bool> FfmpegSource::deliver_video_image(LocalRequest& request, const RequestId& id,
                                                      std::shared_ptr<IHostImage> image) {
    std::shared_ptr<IResourceReservation> produced = query_interface_from_shared<IResourceReservation>(image);
    if (!produced) {
        return std::unexpected(
            make_error(ErrorType::InterfaceError, "IHostImage does not implement IResourceReservation",
                       "kestrel_implementations::nodes::sources::ffmpeg_source::deliver_video_image"));
    }
    if (auto pushed = walk_and_push_produced(request, std::move(produced), false); !pushed)
        return std::unexpected(std::move(pushed.error()));
    {
        std::lock_guard lock(pending_mutex);
        pending_requests.erase(id);
    }
    {
        std::unique_lock lock(in_flight_mutex);
        in_flight.erase(id);
    }
    return false;
}

// Tries to answer a request without decoding, in a fixed order: the held first frame, the drained
// tail, the ring, then the frame cache. An empty optional means that nothing fitted and nothing
// was delivered; an engaged one means that the image was pushed and the request removed.
KestrelResult<std::optional<bool>> FfmpegSource::try_collect_buffered_video(LocalRequest& request,
                                                                            std::uint32_t stream_index) {
    const RequestId id = request.request_id();
    std::shared_ptr<FfmpegStream> stream = query_stream(stream_index);
    if (!stream || stream->is_audio()) return std::optional<bool>{};
    FfmpegVideoStreamOutput& video = *stream->video;
    const std::int64_t duration = video.frame_duration();
    const Timestamp target = compute_target_pts(request, stream_index, false);
    std::optional<Timestamp> start;
    {
        // A copy is enough: the start may move while later frames are routed, but this call
        // decides on one value throughout.
        std::lock_guard lock(video.stream_start_mutex);
        start = video.stream_start;
    }
    auto serve = [&](std::shared_ptr<IHostImage> image, std::int64_t pts, std::string_view path,
                     const std::optional<Timestamp>& first) -> KestrelResult<std::optional<bool>> {
        trace_serve(stream_index, pts, target, duration, video, path, first);
        auto delivered = deliver_video_image(request, id, std::move(image));
        if (!delivered) return std::unexpected(std::move(delivered.error()));
        return std::optional<bool>{*delivered};
    };

    // A stream may begin after tick 0, and then no frame covers the time before it. With a start
    // at tick 2, a request for tick 0 is answered with the held first image, whose own time stamp
    // stays 2.
    if (start && start->whole_samples() >= 1 && target < *start) {
        std::shared_ptr<IHostImage> held;
        {
            std::lock_guard lock(video.held_mutex);
            held = video.held_image;
        }
        if (held) {
            // The time stamp has to be read before the image is moved into the call.
            const std::int64_t pts = image_pts_samples(*held);
            return serve(std::move(held), pts, "held-first", start);
        }
    }

    {
        std::unique_lock lock(video.drained_tail_mutex);
        if (!video.drained_tail.empty()) {
            std::vector<Timestamp> times;
            times.reserve(video.drained_tail.size());
            for (const BufferedFrame& frame : video.drained_tail) times.push_back(frame.pts);
            if (auto pick = select_drained_tail_frame(times, target, duration, video.timebase)) {
                // The image is shared, not taken out, so the same tail frame can answer several
                // requests past the end.
                std::shared_ptr<IHostImage> image = video.drained_tail[*pick].image;
                const std::int64_t pts = times[*pick].whole_samples();
                // The image is already held by its own pointer, so the lock can go before the push
                // runs through the request.
                lock.unlock();
                return serve(std::move(image), pts, "drained-tail", std::nullopt);
            }
        }
    }

    {
        std::unique_lock lock(video.ring_mutex);
        for (std::optional<BufferedFrame>& slot : video.ring) {
            if (!slot || !frame_covers_target(slot->pts.whole_samples(), duration, target, video.timebase))
                continue;
            // Unlike the tail, a ring frame is used up: moving it out and resetting the slot makes
            // room for route_video_frame to buffer another.
            BufferedFrame frame = std::move(*slot);
            slot.reset();
            lock.unlock();
            return serve(std::move(frame.image), frame.pts.whole_samples(), "ring", std::nullopt);
        }
    }

    // Cache keys are derived from the frame cadence, so without a known rate there is nothing to
    // look up. route_video_frame clears this flag when the cadence proves ambiguous.
    if (!frame_cache_ || !video.frame_rate_known.load()) return std::optional<bool>{};
    // The target is snapped to its cadence tick, the same mapping route_video_frame applies to a
    // decoded time stamp, so both sides arrive at the same key.
    const std::int64_t cadence = video.cadence_time(ticks_in(target, video.timebase));
    const Hash128 key = video.derive_frame_cache_key(cadence);
    // Asking first avoids allocating a destination frame for a miss.
    if (!frame_cache_->has_entry(key)) return std::optional<bool>{};
    auto allocated = get_ffmpeg_host_domain()->allocate_frame(video.output_width, video.output_height,
                                                              video.output_pixel_format);
    if (!allocated) {
        // The exchange returns the earlier value, so the warning appears once per flag however
        // many allocations fail. A failure here is not an error for the request; it is treated as
        // a miss.
        if (!mint_warning_given.exchange(true))
            VELMORA_WARN(kVideoFrameRouterLogTarget, "FfmpegSource: cache-hit destination mint failed: {}",
                         allocated.error().display());
        return std::optional<bool>{};
    }
    if (!*allocated) return std::optional<bool>{};
    FfmpegHostFrameAllocation allocation = std::move(**allocated);
    // The frame carries the cadence tick, since the time stamp of the frame that was stored is not
    // known here.
    allocation.frame()->pts = cadence;
    std::shared_ptr<IUnknown> reservation = allocation.reservation();
    FfmpegFrameHandle frame(allocation.release_frame(), &free_frame);
    auto image =
        create_ffmpeg_image_with_reservation(std::move(frame), video.timebase, std::move(reservation));
    if (!image) return std::unexpected(std::move(image.error()));
    std::shared_ptr<ICacheable> cacheable = query_interface_from_shared<ICacheable>(*image);
    // The entry may have gone since has_entry, so a failed read is a plain miss and the new image
    // is dropped.
    if (!cacheable || !cacheable->query_from_cache(*frame_cache_, key)) return std::optional<bool>{};
    return serve(std::move(*image), cadence, "cache", std::nullopt);
}

// Hands the image to a request that is waiting in flight. The shared lock is held through the
// delivery, so deliver_video_image, which erases under the exclusive lock, cannot remove the
// writer meanwhile. It returns false when the id is gone or waits for something other than video.
// The pending entry is left to the caller.
bool FfmpegSource::deliver_to_waiting(const RequestId& id, const std::shared_ptr<IHostImage>& image) {
    std::shared_lock lock(in_flight_mutex);
    auto found = in_flight.find(id);
    if (found == in_flight.end()) return false;
    auto* writer = std::get_if<VideoDeliverable>(&found->second.deliverable);
    if (writer == nullptr) return false;
    writer->deliver(image);
    return true;
}

// Finds a place for one decoded frame: it updates the stream start, writes the cache, serves
// requests from before the start, then gives the frame to one request that it covers, discards it
// as too early, or buffers it in the ring. The pending list is locked afresh for each step and
// never during a delivery, so requests may come and go between steps.
void FfmpegSource::route_video_frame(std::uint32_t stream_index, const Timestamp& pts,
                                     std::shared_ptr<IHostImage> image) {
    std::shared_ptr<FfmpegStream> stream = query_stream(stream_index);
    if (!stream || stream->is_audio()) return;
    FfmpegVideoStreamOutput& video = *stream->video;
    const Timebase timebase = video.timebase;
    const std::int64_t duration = video.frame_duration();
    const std::int64_t p = pts.whole_samples();
    const std::int64_t e = velmora::num::saturating_add(p, duration);
    // Reading and clearing in one step lets exactly one frame after a seek to the start reset the
    // stream start.
    const bool seeked = video.seeked_to_start.exchange(false);

    Timestamp start;
    {
        std::lock_guard lock(video.stream_start_mutex);
        // Otherwise the start only moves down: time stamps 5 and then 3 leave 3. After a seek the
        // new frame replaces it even if it is later.
        if (seeked || !video.stream_start || pts < *video.stream_start) video.stream_start = pts;
        start = *video.stream_start;
    }

    if (frame_cache_ && video.frame_rate_known.load()) {
        const std::int64_t cadence = video.cadence_time(p);
        const Hash128 key = video.derive_frame_cache_key(cadence);
        std::unique_lock lock(video.last_cached_mutex);
        // Two different time stamps on one cadence tick would share a key, and a lookup could
        // return the wrong picture. If ticks 10 and 11 both map to 10, the second one purges the
        // entry and ends caching for the stream. The same time stamp decoded again is no conflict.
        // Only the last cached frame is compared.
        if (video.last_cached_key && video.last_cached_key->first == cadence &&
            video.last_cached_key->second != p) {
            lock.unlock();
            (void)frame_cache_->purge(key);
            video.frame_rate_known.store(false);
            VELMORA_WARN(
                kVideoFrameRouterLogTarget,
                "FfmpegSource: stream {} frames alias on the derived frame cadence (two pts on edge {}) — "
                "decoded-frame caching disabled for this stream",
                stream_index, cadence);
        } else {
            video.last_cached_key = std::pair{cadence, p};
            // The remembered pair is updated under the lock, while the cache write runs outside
            // it.
            lock.unlock();
            if (auto cacheable = query_interface_from_shared<ICacheable>(image))
                (void)cacheable->write_to_cache(*frame_cache_, key);
        }
    }

    // The start was just lowered to this frame if needed, so the condition holds only for the
    // frame that is the start itself. A start below tick 1 needs no held image.
    if (start.whole_samples() >= 1 && pts <= start) {
        {
            std::lock_guard lock(video.held_mutex);
            video.held_image = image;
        }
        // The ids are collected first and served afterwards, because deliver_to_waiting takes the
        // in-flight lock and the map must not be changed while it is iterated.
        std::vector<std::pair<RequestId, Timestamp>> early;
        {
            std::lock_guard lock(pending_mutex);
            for (const auto& [id, pending] : pending_requests) {
                if (pending.stream_index == stream_index && pending.target < start)
                    early.emplace_back(id, pending.target);
            }
        }
        for (const auto& [id, target] : early) {
            // A request that is no longer waiting keeps its pending entry here. The frame itself
            // goes on to the steps below even when it has served early requests.
            if (!deliver_to_waiting(id, image)) continue;
            {
                std::lock_guard lock(pending_mutex);
                pending_requests.erase(id);
            }
            trace_serve(stream_index, p, target, duration, video, "held-first", start);
        }
    }

    std::optional<RequestId> match;
    {
        std::lock_guard lock(pending_mutex);
        // Only the first covered request in map order is chosen; a second one with the same target
        // is not served by this frame.
        for (const auto& [id, pending] : pending_requests) {
            if (pending.stream_index == stream_index &&
                frame_covers_target(p, duration, pending.target, timebase)) {
                match = id;
                break;
            }
        }
    }
    // A delivered frame is finished and does not enter the ring. If the request has stopped
    // waiting, the frame falls through and may still be buffered.
    if (match && deliver_to_waiting(*match, image)) {
        {
            std::lock_guard lock(pending_mutex);
            pending_requests.erase(*match);
        }
        if (source_video_pull_trace_enabled())
            write_trace_line(
                fmt::format("[vpull] route MATCH src={} stream={} pts={}\n", trace_tag(), stream_index, p));
        return;
    }

    std::optional<Timestamp> min_target;
    {
        std::lock_guard lock(pending_mutex);
        for (const auto& [id, pending] : pending_requests) {
            if (pending.stream_index == stream_index && (!min_target || pending.target < *min_target))
                min_target = pending.target;
        }
    }
    // A frame ending at or before the earliest pending target is of no use to any of them. With
    // ticks 10 to 11 and an earliest target of 12 it is discarded; with a target of 9 it is kept.
    // When nothing is pending there is no minimum, and the frame is buffered.
    if (min_target && min_target->nanosecond_key() >= ns_of(e, timebase)) {
        if (source_video_pull_trace_enabled()) {
            write_trace_line(fmt::format("[vpull] route DISCARD src={} stream={} pts={} min_target={}\n",
                                         trace_tag(), stream_index, p, min_target->whole_samples()));
        }
        return;
    }

    // The lock covers both the search and the store, so a slot seen as free cannot be filled by
    // another thread in between.
    std::lock_guard lock(video.ring_mutex);
    for (std::size_t slot = 0; slot < video.ring.size(); ++slot) {
        if (video.ring[slot]) continue;
        video.ring[slot] = BufferedFrame{std::move(image), pts};
        if (source_video_pull_trace_enabled()) {
            write_trace_line(fmt::format("[vpull] route BUFFER src={} stream={} pts={} slot={}\n",
                                         trace_tag(), stream_index, p, slot));
        }
        return;
    }
    // No free slot is left: the new frame is dropped and the buffered ones stay. Only the trace
    // records it.
    if (source_video_pull_trace_enabled()) {
        std::vector<std::int64_t> occupied;
        for (const auto& slot : video.ring)
            if (slot) occupied.push_back(slot->pts.whole_samples());
        write_trace_line(fmt::format("[vpull] route DROP src={} stream={} pts={} ring=[{}]\n", trace_tag(),
                                     stream_index, p, fmt::join(occupied, ", ")));
    }
}

}  // namespace kestrel
