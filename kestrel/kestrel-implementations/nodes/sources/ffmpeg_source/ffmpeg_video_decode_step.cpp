// The video work unit of a media-file source's decode task: position the stream by key frame and
// GOP, make room in the ring of decoded frames (or park), decode one packet into at most one frame,
// scale it into an engine image and route it; at end of file drain the decoder and serve the
// remaining requests from the frames kept.
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kestrel {

// Scaling failures carry this same label as decode failures, so an error from the helper below is
// reported under the work unit that called it.
#define KESTREL_VIDEO_STEP_FN \
    "kestrel_implementations::nodes::sources::ffmpeg_source::process_one_video_work_unit"

namespace {

namespace num = velmora::num;

// Seek choice, ring coverage and decoder position are compared as whole ticks of the stream's
// timebase, so convert both sides through here before comparing.
std::int64_t ticks_in(const Timestamp& time, const Timebase& timebase) noexcept {
    return time.convert_to_timebase(timebase).whole_samples();
}

// The tick count passes through a double, which is exact only up to 2^53 ticks.
Timestamp at_tick(std::int64_t ticks, const Timebase& timebase) noexcept {
    return Timestamp{static_cast<double>(ticks), timebase};
}

// av_frame_free wants the address of the pointer because it nulls it; here it nulls only the
// by-value parameter, which is enough since unique_ptr forgets its own copy.
struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameFree>;

std::int64_t elapsed_us(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// The decoded frame scaled to the stream's output as an engine image; the scaler's error text, or
// the image's error.
KestrelResult<std::shared_ptr<IHostImage>> scale_to_image(FfmpegVideoStreamOutput& video,
                                                          const AVFrame& decoded, std::int64_t pts,
                                                          std::uint32_t stream_index) {
    // Turns an FFmpeg error code into the IOError returned by each failing step below; the two
    // checks without an FFmpeg call borrow AVERROR codes so that they read the same way.
    auto failed = [&](int code) {
        return make_error(ErrorType::IOError,
                          fmt::format("FfmpegSource: video scale failed for stream {}: {}", stream_index,
                                      ffmpeg_error_text(code)),
                          KESTREL_VIDEO_STEP_FN);
    };
    if (!video.decoder_state.scaler) return std::unexpected(failed(AVERROR(EINVAL)));
    FfmpegFrameHandle scaled(av_frame_alloc(), [](AVFrame* frame) { av_frame_free(&frame); });
    if (!scaled) return std::unexpected(failed(AVERROR(ENOMEM)));
    // Width, height and format must be set before av_frame_get_buffer, which sizes the planes from
    // them.
    scaled->width = static_cast<int>(video.output_width);
    scaled->height = static_cast<int>(video.output_height);
    scaled->format = AV_PIX_FMT_YUV420P;
    if (const int made = av_frame_get_buffer(scaled.get(), 0); made < 0) return std::unexpected(failed(made));
    if (const int done = sws_scale_frame(video.decoder_state.scaler.get(), scaled.get(), &decoded); done < 0)
        return std::unexpected(failed(done));
    // A newly allocated frame has no timestamp, so the source pts is copied over by hand. It is in
    // ticks of video.timebase, the timebase handed on with the frame.
    scaled->pts = pts;
    return create_ffmpeg_image(std::move(scaled), video.timebase);
}

}  // namespace

// Picks the tick to seek to, or nullopt to keep decoding forward. All values are ticks of one
// timebase. With decoder 100, a GOP of 50 and frame duration 1, the reach is 150: a keyframe at
// 150 means no seek; with a keyframe at 200, target 203 seeks to 200, while target 202 is too
// close to it and uses the early keyframe if that lies past 150, say 160.
std::optional<std::int64_t> choose_video_seek(
    std::int64_t target, std::int64_t start, std::optional<std::int64_t> decoder,
    std::optional<std::pair<std::int64_t, std::int64_t>> keyframe_gop,
    std::optional<std::int64_t> early_keyframe, std::int64_t frame_duration) noexcept {
    // With no known position a seek is always made, and a target before the stream's start is
    // raised to the start.
    if (!decoder) return target < start ? start : target;
    if (target < *decoder) {
        // After a seek clamped to the start, the position is still ahead of such a target. Without
        // this exit each further unit would seek again and flush what had been decoded.
        if (target < start) return std::nullopt;
        return target;
    }
    if (!keyframe_gop) return std::nullopt;
    const auto [keyframe, gop] = *keyframe_gop;
    // Saturating arithmetic keeps a huge GOP or position from wrapping negative, which would make
    // every keyframe look out of reach.
    const std::int64_t gop_end = num::saturating_add(*decoder, gop);
    if (keyframe <= gop_end) return std::nullopt;
    // The target must sit at least three frames past its keyframe before that keyframe is used
    // directly; nearer targets fall back to the earlier one.
    if (target >= num::saturating_add(keyframe, num::saturating_mul<std::int64_t>(3, frame_duration)))
        return keyframe;
    if (early_keyframe && *early_keyframe > gop_end) return early_keyframe;
    return std::nullopt;
}

// Runs one unit for the stream. True is returned only after park_decode_task has been called,
// false when the unit ended without parking, and an error when seeking, decoding or scaling
// failed. The generation is used only for parking.
KestrelResult<bool> FfmpegSource::process_one_video_work_unit(std::uint32_t stream_index,
                                                              FfmpegStream& stream, const Timestamp& target,
                                                              std::uint64_t generation) {
    FfmpegVideoStreamOutput& video = *stream.video;
    const Timebase timebase = video.timebase;
    const std::int64_t duration = video.frame_duration();
    const std::int64_t t = ticks_in(target, timebase);
    const bool trace = source_video_pull_trace_enabled();

    // Step 1: positioning.
    {
        // Tick 0 stands in until a stream start is known. The value is copied out so that this
        // mutex is not held while the demuxer and decoder are locked.
        Timestamp start = at_tick(0, timebase);
        {
            std::lock_guard lock(video.stream_start_mutex);
            if (video.stream_start) start = *video.stream_start;
        }
        const std::int64_t s0 = ticks_in(start, timebase);
        // The lock order is demuxer, then decoder, then ring. Code that holds the decoder lock
        // must not wait for the demuxer lock, or it can deadlock with this block.
        std::unique_lock demuxer(stream.demuxer_mutex);
        if (stream.demuxer) {
            std::unique_lock decoder(video.decoder_mutex);
            std::optional<std::pair<std::int64_t, std::int64_t>> keyframe_gop;
            if (auto found = stream.demuxer->keyframe_and_gop_at_or_before(target))
                keyframe_gop = std::pair{ticks_in(found->first, timebase), found->second};
            // The early keyframe is looked up three frames before the target, clamped at 0: with
            // duration 40, target 500 gives 380 and target 100 gives 0 instead of -20.
            const std::int64_t early = std::max<std::int64_t>(
                0, num::saturating_sub(t, num::saturating_mul<std::int64_t>(3, duration)));
            std::optional<std::int64_t> early_keyframe;
            if (auto found = stream.demuxer->query_keyframe_at_or_before(at_tick(early, timebase)))
                early_keyframe = ticks_in(*found, timebase);
            std::optional<std::int64_t> position;
            if (video.decoder_state.decoder_pos)
                position = ticks_in(*video.decoder_state.decoder_pos, timebase);
            if (const std::optional<std::int64_t> seek =
                    choose_video_seek(t, s0, position, keyframe_gop, early_keyframe, duration)) {
                // A failed seek returns before anything is flushed, so the decoder, its position
                // and the ring stay as they were.
                auto landed = stream.demuxer->seek_to_pts(at_tick(*seek, timebase));
                if (!landed) return std::unexpected(std::move(landed.error()));
                if (trace) {
                    std::optional<std::int64_t> landed_ticks;
                    if (*landed) landed_ticks = ticks_in(**landed, timebase);
                    write_trace_line(fmt::format(
                        "[vpull] seek src={} stream={} target={} seek_to={} keyframe={} gop={} "
                        "decoder_pos={} "
                        "landed={} (stream-tb samples)\n",
                        trace_tag(), stream_index, t, *seek,
                        optional_debug(keyframe_gop ? std::optional(keyframe_gop->first) : std::nullopt),
                        keyframe_gop ? keyframe_gop->second : 0, optional_debug(position),
                        optional_debug(landed_ticks)));
                }
                demuxer.unlock();
                // The decoder still holds reference frames and delayed output from the old place,
                // and after a drain it refuses packets until flushed. The decoder lock stays held
                // through the flush, the new position and the ring reset.
                avcodec_flush_buffers(video.decoder_state.decoder.get());
                // The position becomes the requested tick, not the keyframe landed on. After a
                // seek to 500 that lands on 480, frames 480 to 499 leave it at 500, so a target of
                // 500 does not look like a backward jump.
                video.decoder_state.decoder_pos = at_tick(*seek, timebase);
                video.seeked_to_start.store(*seek <= s0);
                std::lock_guard ring(video.ring_mutex);
                // Slots are emptied, not removed, because the ring's size is its capacity. The
                // last decoded frame goes too, or a frame from before the seek could enter the
                // tail at end of file.
                for (std::optional<BufferedFrame>& slot : video.ring) slot.reset();
                video.last_decoded.reset();
            }
        }
    }

    // Step 2: room in the ring.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    bool full = false;
    {
        std::lock_guard lock(video.ring_mutex);
        // A ring without slots never counts as full, so it cannot cause parking here. The ranges
        // are complete only when no empty slot was found, and they are used only in that case.
        full = !video.ring.empty();
        for (const std::optional<BufferedFrame>& slot : video.ring) {
            if (!slot) {
                full = false;
                break;
            }
            const std::int64_t pts = ticks_in(slot->pts, timebase);
            ranges.emplace_back(pts, num::saturating_add(pts, duration));
        }
    }
    // A full ring stops decoding unless a waiting target lies inside a held frame or a slot can be
    // freed. With no waiting request there is no floor, so nothing is evicted and the task parks.
    if (full) {
        bool covered = false;
        std::optional<std::int64_t> floor;
        std::vector<std::int64_t> targets;
        {
            std::lock_guard lock(pending_mutex);
            for (const auto& [id, pending] : pending_requests) {
                if (pending.stream_index != stream_index) continue;
                const std::int64_t ticks = ticks_in(pending.target, timebase);
                targets.push_back(ticks);
                if (!floor || ticks < *floor) floor = ticks;
                // Ranges are half open: a frame at 140 with duration 40 covers 179 but not 180,
                // which belongs to the next frame.
                for (const auto& [from, to] : ranges) covered = covered || (from <= ticks && ticks < to);
            }
        }
        // Coverage alone lets the unit go on, though no slot has been freed.
        bool room = covered;
        if (!covered && floor) {
            std::lock_guard lock(video.ring_mutex);
            // The ring was unlocked in between, so slots are checked again instead of relying on
            // the earlier ranges.
            for (std::optional<BufferedFrame>& slot : video.ring) {
                if (!slot) continue;
                const std::int64_t pts = ticks_in(slot->pts, timebase);
                // Only frames that end at or before the lowest waiting target go. With floor 100
                // and duration 40, the frame at 60 ends at 100 and is evicted; the one at 80 ends
                // at 120 and stays.
                if (num::saturating_add(pts, duration) > *floor) continue;
                if (trace) {
                    write_trace_line(
                        fmt::format("[vpull] evict src={} stream={} pts={} floor={} (below pending floor)\n",
                                    trace_tag(), stream_index, pts, *floor));
                }
                slot.reset();
                room = true;
            }
        }
        if (!room) {
            if (trace) {
                std::vector<std::int64_t> held;
                {
                    std::lock_guard lock(video.ring_mutex);
                    for (const std::optional<BufferedFrame>& slot : video.ring)
                        if (slot) held.push_back(ticks_in(slot->pts, timebase));
                }
                write_trace_line(fmt::format("[vpull] backpressure src={} stream={} ring=[{}] pending=[{}]\n",
                                             trace_tag(), stream_index, fmt::join(held, ", "),
                                             fmt::join(targets, ", ")));
            }
            park_decode_task(stream, generation);
            return true;
        }
    }

    // Step 3: one packet.
    const auto demux_started = std::chrono::steady_clock::now();
    FfmpegPacket packet;
    bool at_end = false;
    {
        std::lock_guard lock(stream.demuxer_mutex);
        if (!stream.demuxer) return false;
        // A packet already queued is used first; the file is read only when none is queued, and at
        // most once per unit. The end flag is read under the same lock so that it matches the
        // packet result.
        packet = stream.demuxer->take_packet();
        if (!packet && !stream.demuxer->at_end()) {
            (void)stream.demuxer->demux_one();
            packet = stream.demuxer->take_packet();
        }
        at_end = stream.demuxer->at_end();
    }
    const std::int64_t demux_us = trace ? elapsed_us(demux_started) : 0;

    if (packet) {
        bool put_back = false;
        std::shared_ptr<IHostImage> image;
        std::int64_t image_pts = 0;
        {
            std::lock_guard lock(video.decoder_mutex);
            AVCodecContext* decoder = video.decoder_state.decoder.get();
            const auto decode_started = std::chrono::steady_clock::now();
            const int sent = avcodec_send_packet(decoder, packet.get());
            // EAGAIN means the decoder has output waiting and did not take the packet. The receive
            // below makes room, and the packet goes back to the demuxer for a later unit; dropping
            // it would corrupt the frames that depend on it.
            if (sent == AVERROR(EAGAIN)) {
                put_back = true;
            } else if (sent < 0) {
                return std::unexpected(
                    make_error(ErrorType::IOError,
                               fmt::format("FfmpegSource: video send_packet failed for stream {}: {}",
                                           stream_index, ffmpeg_error_text(sent)),
                               KESTREL_VIDEO_STEP_FN));
            }
            // Only one frame is received per unit; further finished frames stay in the decoder for
            // later units.
            OwnedFrame frame(av_frame_alloc());
            const int received = avcodec_receive_frame(decoder, frame.get());
            const std::int64_t decode_us = trace ? elapsed_us(decode_started) : 0;
            if (received >= 0) {
                image_pts = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
                std::optional<Timestamp>& position = video.decoder_state.decoder_pos;
                // Between seeks the position only moves forward, so a frame with a lower or
                // missing pts (taken as 0) cannot pull it back.
                if (!position || ticks_in(*position, timebase) < image_pts)
                    position = at_tick(image_pts, timebase);
                const auto scale_started = std::chrono::steady_clock::now();
                auto made = scale_to_image(video, *frame, image_pts, stream_index);
                if (!made) return std::unexpected(std::move(made.error()));
                image = std::move(*made);
                if (trace) {
                    write_trace_line(fmt::format(
                        "[vpull] unit src={} stream={} out pts={} demux={}us decode={}us scale={}us\n",
                        trace_tag(), stream_index, image_pts, demux_us, decode_us,
                        elapsed_us(scale_started)));
                }
            } else if (received == AVERROR(EAGAIN)) {
                if (trace) {
                    write_trace_line(
                        fmt::format("[vpull] unit src={} stream={} pending demux={}us decode={}us\n",
                                    trace_tag(), stream_index, demux_us, decode_us));
                }
            } else {
                return std::unexpected(
                    make_error(ErrorType::IOError,
                               fmt::format("FfmpegSource: video receive_frame failed for stream {}: {}",
                                           stream_index, ffmpeg_error_text(received)),
                               KESTREL_VIDEO_STEP_FN));
            }
        }
        // The put-back waits until the decoder lock is released, since step 1 takes the demuxer
        // lock first.
        if (put_back) {
            std::lock_guard lock(stream.demuxer_mutex);
            if (stream.demuxer) stream.demuxer->put_back_packet(std::move(packet));
        }
        if (image) {
            {
                // The newest frame is kept apart from the ring, so at end of file it can still
                // join the tail even if the ring no longer holds it.
                std::lock_guard ring(video.ring_mutex);
                video.last_decoded = BufferedFrame{image, at_tick(image_pts, timebase)};
            }
            // Routing runs with none of this function's locks held.
            route_video_frame(stream_index, at_tick(image_pts, timebase), std::move(image));
        }
        return false;
    }
    // No packet yet, but the file has not ended. Going on would send the decoder its end-of-stream
    // signal too early, and it would then refuse packets until a flush.
    if (!at_end) return false;

    // Step 4: end of file.
    std::vector<BufferedFrame> drained;
    {
        std::lock_guard lock(video.decoder_mutex);
        // The null packet starts draining. On later units at end of file the decoder has nothing
        // more to give, so the loop ends at once and the drained list stays empty.
        AVCodecContext* decoder = video.decoder_state.decoder.get();
        (void)avcodec_send_packet(decoder, nullptr);
        OwnedFrame frame(av_frame_alloc());
        while (frame && avcodec_receive_frame(decoder, frame.get()) >= 0) {
            const std::int64_t pts = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
            std::optional<Timestamp>& position = video.decoder_state.decoder_pos;
            if (!position || ticks_in(*position, timebase) < pts) position = at_tick(pts, timebase);
            // A frame that fails to scale is skipped, so the remaining delayed frames are still
            // drained.
            if (auto made = scale_to_image(video, *frame, pts, stream_index))
                drained.push_back(BufferedFrame{std::move(*made), at_tick(pts, timebase)});
            av_frame_unref(frame.get());
        }
    }
    std::vector<BufferedFrame> ringed;
    {
        std::lock_guard lock(video.ring_mutex);
        for (const std::optional<BufferedFrame>& slot : video.ring)
            if (slot) ringed.push_back(*slot);
        // This frame is often in the ring as well; the pts check below keeps it from being stored
        // twice.
        if (video.last_decoded) ringed.push_back(*video.last_decoded);
    }
    {
        std::lock_guard lock(video.drained_tail_mutex);
        // The tail persists across units and this step may run many times, so only a pts not yet
        // held is added. For equal pts the copy already there wins.
        auto keep = [&](const BufferedFrame& frame) {
            for (const BufferedFrame& held : video.drained_tail)
                if (held.pts == frame.pts) return;
            video.drained_tail.push_back(frame);
        };
        for (const BufferedFrame& frame : ringed) keep(frame);
        for (const BufferedFrame& frame : drained) keep(frame);
    }
    for (BufferedFrame& frame : drained) route_video_frame(stream_index, frame.pts, frame.image);

    std::vector<BufferedFrame> tail;
    {
        std::lock_guard lock(video.drained_tail_mutex);
        // Serving works on a copy, so the tail lock is not held during delivery and the chosen
        // indexes stay valid.
        tail = video.drained_tail;
    }
    if (tail.empty()) {
        // Nothing decoded and nothing to serve: wait for a request that needs a seek.
        park_decode_task(stream, generation);
        return true;
    }
    std::vector<Timestamp> times;
    times.reserve(tail.size());
    // Entry i here belongs to tail entry i; the pick returned below is used as an index into both.
    for (const BufferedFrame& frame : tail) times.push_back(frame.pts);
    std::vector<std::pair<RequestId, std::pair<std::size_t, Timestamp>>> served;
    {
        // Choices are collected first and delivered afterwards, so the pending and in-flight locks
        // are never held together here.
        std::lock_guard lock(pending_mutex);
        for (const auto& [id, pending] : pending_requests) {
            if (pending.stream_index != stream_index) continue;
            if (auto pick = select_drained_tail_frame(times, pending.target, duration, timebase))
                served.emplace_back(id, std::pair{*pick, pending.target});
        }
    }
    bool any = false;
    for (const auto& [id, choice] : served) {
        const BufferedFrame& frame = tail[choice.first];
        {
            // The request may have gone since it was picked, so it is looked up again. The shared
            // lock spans the delivery to keep the entry in place while its writer is used.
            std::shared_lock lock(in_flight_mutex);
            auto found = in_flight.find(id);
            if (found == in_flight.end()) continue;
            auto* writer = std::get_if<VideoDeliverable>(&found->second.deliverable);
            if (writer == nullptr) continue;
            writer->deliver(frame.image);
        }
        any = true;
        {
            // Erased only after delivery, so a request skipped above stays pending, and a served
            // one is not picked again by the next unit.
            std::lock_guard lock(pending_mutex);
            pending_requests.erase(id);
        }
        if (trace) {
            const std::int64_t pts = ticks_in(frame.pts, timebase);
            write_trace_line(
                fmt::format("[vpull] serve src={} stream={} pts={} target={} covers={} path=drained-tail\n",
                            trace_tag(), stream_index, pts, ticks_in(choice.second, timebase),
                            frame_covers_target(pts, duration, choice.second, timebase)));
        }
    }
    // A unit that drained or served something returns false even if requests remain. For example,
    // the first unit at the end drains three frames and serves none; the next drains nothing, and
    // if it also serves none, it parks.
    if (!any && drained.empty()) {
        // The decoder is drained and no waiting request can be served from the tail: park rather
        // than spin; a request that needs a seek starts a new task.
        park_decode_task(stream, generation);
        return true;
    }
    return false;
}

}  // namespace kestrel
