// The output half of a playback run: the output loop on the caller's thread that hands audio to the
// tap, presents frames and decides when the run ends.
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_parts.hpp"

namespace kestrel::desktop_player::playback_parts {

// A pending seek counts as not playing even while the play state says Playing, so pacing and the
// shared paused flag treat the time until the acknowledgement as a pause. Without a transport the
// answer is false too, which is why pacing_ms tests the transport separately.
bool OutputHalf::transport_playing() const {
    return transport && transport->play_state() == PlayState::Playing && !transport->seek_pending;
}

// Empty both when there is no device and when the device fails to report. Callers pick their own
// fallback: 0 for a start position, -1 for a pause position.
std::optional<std::int64_t> OutputHalf::device_position() {
    if (!audio.device) return std::nullopt;
    auto position = audio.device->with([](support::audio::AudioDevice& d) { return d.position(); });
    if (!position) return std::nullopt;
    return position->whole_samples();
}

void OutputHalf::regime_event(std::uint8_t kind, std::uint64_t value) {
    if (tap) tap->on_regime_event(RegimeEvent{kind, value, Clock::now()});
}

// Needs a transport. Until the awaited acknowledgement is there it returns with nothing changed,
// so the loop can call it on each pass.
void OutputHalf::consume_seek_ack() {
    // A seek keeps the transport busy; a rate change only names the generation it waits for.
    std::optional<std::uint64_t> awaited;
    if (transport->seek_pending) {
        awaited = transport->generation();
    } else if (std::optional<std::uint64_t> rate_change = transport->awaited_rate_ack();
               rate_change && *rate_change > consumed_generation) {
        // A rate change counts only above the generation last consumed, so one acknowledgement is
        // not applied twice: with 7 consumed, an awaited 7 is ignored and 8 is queried.
        awaited = rate_change;
    }
    if (!awaited) return;
    std::optional<support::transport::SeekAck> ack = seek_slot.query_ack(*awaited);
    if (!ack) return;
    consumed_generation = ack->generation;
    // An aborted seek has no landing to move to: buffers and cursors stay as they are and the
    // transport is paused.
    if (ack->report.aborted) {
        transport->seek_pending = false;
        transport->execute(TransportCommand{TransportCommand::Pause{}});
    } else if (ack->report.restride) {
        restride(*ack);
    } else {
        land(*ack);
    }
    transport->seek_pending = false;
    if (ack->kind != support::transport::SeekKind::OntoHint) transport->last_hint.reset();
    // The hold is lifted and the pipeline woken last, after land or restride has dealt with the
    // old buffers and moved the cursors.
    seek_slot.set_hold(false);
    signal(shared->pipeline_wake);
}

// Replaces everything buffered for the old position with an empty state at the landing. Frames and
// samples thrown away are counted and released from the shared buffered totals; a missed one would
// leave those totals too high for good.
void OutputHalf::land(const support::transport::SeekAck& ack) {
    const support::transport::SeekReport& report = ack.report;
    const Clock::time_point acked = Clock::now();
    // A span still sounding is superseded: its tail rings out rather than being cut.
    const bool superseded = audio.skimming();
    if (superseded) {
        eprint_span_stage("span-superseded (tail rings out)");
        audio.span_active = false;
        audio.span_end_pending = false;
    }
    std::uint64_t discarded_frames = frames.size();
    frames.clear();
    while (shared->frames.try_receive()) ++discarded_frames;
    release_buffered(*shared->video_buffered, discarded_frames);
    std::uint64_t discarded_samples = 0;
    for (const auto& [start, chunk] : audio.pending) discarded_samples += chunk.frames;
    audio.pending.clear();
    while (std::optional<ReadyAudio> chunk = shared->audio.try_receive()) discarded_samples += chunk->frames;
    // The half-written chunk has left the pending map but still counts as buffered, so its bytes
    // are turned back into frames: 3840 bytes at 8 bytes a frame add 480. The resume write is
    // dropped below without being counted.
    if (audio.pending_write && audio.bytes_per_frame != 0)
        discarded_samples += audio.pending_write->size() / audio.bytes_per_frame;
    audio.pending_write.reset();
    audio.resume_write.reset();
    release_buffered(*shared->audio_buffered, discarded_samples);
    // A superseded span skips the flush, as flushing would cut the tail that is meant to ring out.
    // The ring fill is read before the flush so that the event reports what was discarded.
    if (audio.device && audio.device_started && !superseded) {
        const std::uint64_t flushed = audio.ring_fill_bytes();
        auto done = audio.device->with([](support::audio::AudioDevice& d) { return d.flush(); });
        if (!done) {
            fmt::print(stderr, "[pipeline] seek's device flush failed: {}\n", done.error().message());
        } else {
            regime_event(0, flushed);
        }
    }
    // The cursors move to the landing: what lies before it counts as played.
    presented_frames = total_video - std::min(total_video, report.video_remaining);
    // Progress is rebuilt from what remains, not from what was played, so seeking back lowers it
    // again: of 500 chunks with 200 remaining, 300 count as consumed. The min keeps the unsigned
    // subtraction from wrapping if more remain than the total.
    audio.consumed_chunks = total_audio - std::min(total_audio, report.audio_remaining);
    audio.skipped_chunks = 0;
    audio.cursor = report.audio_landing;
    audio.taken_end = report.audio_landing;
    audio.envelope_pending = seek_envelope;
    // Clearing the base and both clock flags sends the run through maybe_start again: it
    // prebuffers anew, and the first frame presented after the landing becomes the new zero of
    // presentation time.
    presentation_base.reset();
    clock_started = false;
    transport->clock_started = false;
    end_reached = false;
    // Set to the present state so that drive_transport sees no pause-to-play edge right after a
    // landing. Such an edge would call resume_audio, which requeues audio written before the seek.
    was_playing = transport->play_state() == PlayState::Playing;
    seek_acked = std::pair{ack.generation, acked};
    transport->skim_ack_time = acked;
    // Without video no frame will be presented: the landing is shown as soon as it is made.
    seek_present_pending = total_video > 0;
    if (!seek_present_pending) {
        transport->show_pending = false;
        transport->settle_skim_pending_clock();
    }
    // A landing while paused that wants its sound plays the audio at the landing once.
    if (!was_playing && transport->sound_pending) {
        // Opens a span at the landing. Its end is left unset, and maybe_run_skim_span closes it
        // once its audio has been handed over and the ring has emptied.
        audio.span_active = true;
        audio.span_held = false;
        audio.span_start = report.audio_landing;
        audio.span_end.reset();
        span_stage_pending = std::pair{ack.generation, acked};
    }
    ++diagnostics.seeks_landed;
}

// The stage reached first after a landing takes the pending stamp, and later calls print nothing
// until another landing sets it. The stamp is cleared even when stage lines are switched off.
void OutputHalf::eprint_span_stage(std::string_view label) {
    if (!span_stage_pending) return;
    if (support::transport::seek_stage_lines_enabled()) {
        fmt::print(stderr, "[display] seek {} {}: {}us after ack\n", span_stage_pending->first, label,
                   static_cast<std::uint64_t>(micros_since(span_stage_pending->second)));
    }
    span_stage_pending.reset();
}

// Follows a span in two steps over several passes: first until its audio has been handed to the
// device, then until the ring has run empty. Only then, or when there is nothing to play, is the
// transport told that the skim audio finished.
void OutputHalf::maybe_run_skim_span() {
    if (!transport) return;
    if (audio.span_end_pending) {
        // Handed over is not yet heard: while the ring still holds bytes, the end stays pending
        // and the next pass looks again.
        if (audio.device && audio.ring_capacity != 0 && audio.ring_fill_bytes() > 0) return;
        audio.span_end_pending = false;
        const Timestamp landing = audio.sample_rate >= 1
                                      ? Timestamp{static_cast<double>(audio.span_start),
                                                  Timebase{1, static_cast<std::uint32_t>(audio.sample_rate)}}
                                      : transport->get_current_position();
        eprint_span_stage("span-end (ring empty)");
        transport->on_skim_audio_finished(landing);
    }
    // A newer seek holds the span back instead of ending it, since its acknowledgement will decide
    // whether the span is superseded.
    audio.span_held = transport->seek_pending;
    if (!audio.span_active || audio.span_held) return;
    if (!audio.device) {
        audio.span_active = false;
        eprint_span_stage("span-settled (no device)");
        transport->on_skim_audio_finished(transport->get_current_position());
        return;
    }
    const std::int64_t played = std::max<std::int64_t>(0, audio.cursor - audio.span_start);
    const bool waiting = audio.span_audio_pending() || audio.pending_write.has_value();
    // Nothing has played, all chunks are consumed and none is waiting, as with a landing past the
    // end of the audio. The span is settled here, or the transport would wait for a sound that
    // cannot come.
    if (played < 1 && audio.consumed_chunks >= total_audio && !waiting) {
        audio.span_active = false;
        eprint_span_stage("span-settled (no audio at landing)");
        transport->on_skim_audio_finished(transport->get_current_pts());
    } else if (played >= 1 && !waiting) {
        audio.span_active = false;
        audio.span_end_pending = true;
        eprint_span_stage(fmt::format("span-start (span={} samples)", played));
        transport->skim_span_ran = true;
    }
}

// Changes stride and rate without moving the playback position. Buffered frames that still fit are
// played out as a runway while the pipeline catches up on the new grid, and the progress counters
// are recomputed so that the end of the run is still detected.
void OutputHalf::restride(const support::transport::SeekAck& ack) {
    const support::transport::SeekReport& report = ack.report;
    const Clock::time_point acked = Clock::now();
    const auto anchor = static_cast<std::int64_t>(report.position_index);
    std::int64_t head = anchor;
    // The head lies past the last frame shown, so a grid anchored further back does not present a
    // position twice.
    if (last_presented_position) head = std::max(head, *last_presented_position + 1);
    std::uint64_t removed = 0;
    // With an equal or wider stride, buffered frames from the head on remain usable and the older
    // ones go. A narrower stride needs positions the old grid left out, so the map and the channel
    // are both emptied.
    if (report.stride >= stride) {
        for (auto it = frames.begin(); it != frames.end() && it->first < head;) {
            it = frames.erase(it);
            ++removed;
        }
    } else {
        removed = frames.size();
        frames.clear();
        while (shared->frames.try_receive()) ++removed;
    }
    release_buffered(*shared->video_buffered, removed);
    stride = report.stride;
    stride_anchor = anchor;
    rate = report.rate;
    audio.rate = report.rate;
    // Presented, buffered and coming frames add up to the total again: the frames still to come
    // are the new grid's positions from the buffered frontier to the end.
    const std::int64_t end = video_start + static_cast<std::int64_t>(total_video);
    const std::int64_t frontier = frames.empty() ? head : frames.rbegin()->first + 1;
    const auto step = static_cast<std::int64_t>(stride);
    std::int64_t first = anchor;
    // Rounds the frontier up to the next grid position. With anchor 100, step 4 and frontier 110,
    // (10 + 3) / 4 * 4 is 12, so the first frame to come is 112; a frontier already on the grid
    // stays put.
    if (frontier > anchor) first = anchor + (frontier - anchor + step - 1) / step * step;
    // Counts grid positions from first up to but not including end: with first 112, step 4 and end
    // 121 these are 112, 116 and 120, so (120 - 112) / 4 + 1 gives 3. A first at or past the end
    // gives 0.
    const std::uint64_t coming = first < end ? static_cast<std::uint64_t>((end - 1 - first) / step + 1) : 0;
    const std::uint64_t accounted = coming + frames.size();
    presented_frames = total_video > accounted ? total_video - accounted : 0;
    const std::uint64_t runway = frontier > anchor ? static_cast<std::uint64_t>(frontier - anchor) : 0;
    push_history(diagnostics.restride_history, RestrideRecord{ack.generation, runway, frames.size()});
    // The audio likewise: every chunk sent before the acknowledgement is in the channel, so
    // chunks played, pending and still to come add up to the total.
    while (std::optional<ReadyAudio> chunk = shared->audio.try_receive()) audio.receive(std::move(*chunk));
    // Skipped chunks are included because they are counted apart from consumed ones. With 500 in
    // total, 300 remaining, 20 pending and 5 skipped, 175 are consumed.
    const std::uint64_t audio_accounted =
        report.audio_remaining + audio.pending.size() + audio.skipped_chunks;
    audio.consumed_chunks = total_audio > audio_accounted ? total_audio - audio_accounted : 0;
    audio.restride_pending = std::pair{ack.generation, acked};
    // Back at normal speed a skim span has no further use, so it is dropped without reporting an
    // end to the transport.
    if (report.rate.is_unity()) {
        audio.span_active = false;
        audio.span_end_pending = false;
        span_stage_pending.reset();
    }
    if (support::transport::seek_stage_lines_enabled()) {
        const std::int64_t audio_frontier =
            audio.pending.empty() ? audio.cursor
                                  : audio.pending.rbegin()->first +
                                        static_cast<std::int64_t>(audio.pending.rbegin()->second.frames);
        fmt::print(stderr,
                   "[display] restride {} rate={} stride={} anchor={} runway={} head={} floor={} "
                   "catch_up={} dropped_now={} audio_anchor={} audio_cursor={} audio_frontier={}\n",
                   ack.generation, report.rate.display(), stride, anchor, runway, head, first,
                   first - frontier, removed, report.audio_landing, audio.cursor, audio_frontier);
    }
    ++diagnostics.restrides;
}

// Takes the settled mark once and writes it into the matching restride record, searching from the
// newest. The record may be absent, in which case just the stage line is printed.
void OutputHalf::note_restride_settled() {
    if (!audio.restride_settled) return;
    const auto [generation, us] = *audio.restride_settled;
    audio.restride_settled.reset();
    auto& history = diagnostics.restride_history;
    auto record = std::ranges::find_if(history.rbegin(), history.rend(),
                                       [&](const RestrideRecord& r) { return r.generation == generation; });
    if (record != history.rend()) {
        record->audio_settled = true;
        record->audio_settled_us = us;
    }
    if (support::transport::seek_stage_lines_enabled())
        fmt::print(stderr, "[display] restride {} audio settled: {}us after ack\n", generation, us);
}

// One transport step per pass, and the order matters: the acknowledgement is taken before commands
// are polled, so these act on the landed state, and the play state is read again after the end
// check, which may just have paused it.
void OutputHalf::drive_transport() {
    consume_seek_ack();
    (void)transport->poll_commands();
    // Reaching the end pauses the transport and does not close it. The end_reached flag then keeps
    // resume_audio from requeuing the old tail, until a landing clears it.
    if (transport->play_state() == PlayState::Playing && !transport->seek_pending && everything_delivered()) {
        transport->execute(TransportCommand{TransportCommand::Pause{}});
        end_reached = true;
    }
    const bool playing = transport->play_state() == PlayState::Playing;
    if (playing && !was_playing) {
        resume_audio();
    } else if (!playing && was_playing && clock_started) {
        const std::optional<std::int64_t> position = device_position();
        // An unknown position is stored as -1 and reported as all ones, so that neither can be
        // taken for a real position of 0.
        pause_position = position.value_or(-1);
        regime_event(3, position ? static_cast<std::uint64_t>(*position) : ~std::uint64_t{0});
    }
    was_playing = playing;
    shared->paused.store(!transport_playing());
    audio.transport_playing = transport_playing();
    if (control_surface) {
        ++diagnostics.control_surface_updates;
        if (auto updated = control_surface->update(transport->get_state()); !updated) {
            ++diagnostics.control_surface_failures;
            VELMORA_WARN(kPlaybackContextLogTarget, "[control-surface] update failed: {}",
                         updated.error().message());
        }
    }
}

// Restarts audio after a pause by flushing the ring and queuing the same bytes again from the
// mirror of recent writes. The fill must be read before the flush, since it says how many of the
// newest bytes to take back.
void OutputHalf::resume_audio() {
    if (!audio.device || !audio.device_started || end_reached || audio.bytes_per_frame == 0) return;
    const std::uint64_t fill = audio.ring_fill_bytes();
    if (fill == 0) return;
    (void)audio.device->with([](support::audio::AudioDevice& d) { return d.flush(); });
    std::vector<std::uint8_t> requeued = audio.mirror.newest(static_cast<std::size_t>(fill));
    const std::uint64_t bytes = requeued.size();
    if (audio.resume_write) {
        audio.resume_write->insert(audio.resume_write->end(), requeued.begin(), requeued.end());
    } else {
        const std::uint64_t pending_frames =
            audio.pending_write ? audio.pending_write->size() / audio.bytes_per_frame : 0;
        // The cursor already lies past the pending write and the ring contents, so both are
        // subtracted to find where the requeued audio starts: cursor 48000, 480 frames pending and
        // 2400 requeued give 45120.
        audio.resume_write_position = audio.cursor - static_cast<std::int64_t>(pending_frames) -
                                      static_cast<std::int64_t>(bytes / audio.bytes_per_frame);
        audio.resume_write = std::move(requeued);
    }
    regime_event(1, bytes);
}

void OutputHalf::release_frame() {
    release_buffered(*shared->video_buffered, 1);
    signal(shared->pipeline_wake);
}

// Empties both channels without blocking and tells whether anything arrived. Frames land in a map
// ordered by position, so present can take them in order whatever order they came in.
bool OutputHalf::receive() {
    bool any = false;
    while (std::optional<ReadyFrame> frame = shared->frames.try_receive()) {
        any = true;
        // Frames sent under an older stride may still arrive. With anchor 100 and stride 4,
        // position 102 is dropped and 104 kept; positions before the anchor pass untested.
        if (stride > 1 && frame->position >= stride_anchor &&
            (frame->position - stride_anchor) % static_cast<std::int64_t>(stride) != 0) {
            ++diagnostics.dropped_frames;
            release_frame();
            continue;
        }
        // A second frame for the same position replaces the first. Two were counted as buffered
        // but one is held, so one is released.
        if (auto [it, inserted] = frames.insert_or_assign(frame->position, std::move(*frame)); !inserted)
            release_frame();
    }
    while (std::optional<ReadyAudio> chunk = shared->audio.try_receive()) {
        any = true;
        audio.receive(std::move(*chunk));
    }
    return any;
}

// Empty means that the clock is not running yet and the frame has to wait; a run that is not
// realtime gets 0 at once. Before a base exists the frame is its own base and so due at clock time
// 0.
std::optional<double> OutputHalf::ms_until_due(const Timestamp& time) {
    if (!realtime) return 0.0;
    if (!clock_started || !clock) return std::nullopt;
    const Timestamp base = presentation_base.value_or(time);
    double due_s = static_cast<double>(time.microseconds() - base.microseconds()) / 1e6;
    // Content time runs at the play rate.
    if (rate.ratio.numerator() > 0)
        due_s = due_s * static_cast<double>(rate.ratio.denominator()) /
                static_cast<double>(rate.ratio.numerator());
    const double now_s = static_cast<double>(clock->get_time().microseconds()) / 1e6;
    return std::max(0.0, (due_s - now_s) * 1000.0);
}

// The display buffer is moved out and kept as the current image, so redraw can show it again after
// the frame itself is gone. The host image stays in the frame for the tap.
void OutputHalf::show(ReadyFrame& frame) {
    if (!surface || !frame.display || !frame.host_image) return;
    current_image = std::move(frame.display);
    current_width = static_cast<std::uint32_t>(frame.host_image->get_width());
    current_height = static_cast<std::uint32_t>(frame.host_image->get_height());
    redraw();
}

void OutputHalf::redraw() {
    if (!surface || !current_image) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(current_image->data());
    (void)surface->present(std::span<const std::uint8_t>(bytes, current_image->size() * 4), current_width,
                           current_height);
    last_present = Clock::now();
}

// Presents all frames that are due, oldest first, so after a stall several can go out in one pass.
// The frame is moved out and erased before anything else is told about it, and its buffered slot
// is released, which wakes the pipeline to refill.
bool OutputHalf::present() {
    bool any = false;
    while (!frames.empty()) {
        auto first = frames.begin();
        std::optional<double> wait = ms_until_due(first->second.time);
        if (!wait || *wait > 0.0) break;
        ReadyFrame frame = std::move(first->second);
        frames.erase(first);
        if (!presentation_base) presentation_base = frame.time;
        ++presented_frames;
        last_presented_position = frame.position;
        release_frame();
        std::optional<Timestamp> transport_position;
        if (transport) {
            transport->on_frame_presented(frame.time);
            transport_position = transport->get_current_position();
            // The first frame after a landing completes the seek: the delay since the
            // acknowledgement is recorded, and the skim clock that waited for this picture is
            // settled.
            if (seek_present_pending) {
                seek_present_pending = false;
                const auto us = static_cast<std::uint64_t>(micros_since(seek_acked.second));
                if (support::transport::seek_stage_lines_enabled())
                    fmt::print(stderr, "[display] seek {} present: {}us after ack\n", seek_acked.first, us);
                push_history(diagnostics.presentation_history, std::pair{seek_acked.first, us});
                transport->show_pending = false;
                transport->settle_skim_pending_clock();
                signal(shared->output_wake);
            }
        } else {
            audio.played.push_back(PlayedFrame{frame.position, 1, false, frame.time});
        }
        show(frame);
        if (tap)
            tap->on_frame_presented(
                PresentedFrame{transport_position, Clock::now(), frame.host_image, frame.time});
        any = true;
    }
    // A repeat is counted when the clock runs but no frame was presented and none is buffered; a
    // frame that is merely not due yet does not count.
    if (realtime && clock_started && !any && presented_frames > 0 && frames.empty()) ++frames_repeated;
    return any;
}

bool OutputHalf::video_done() const { return total_video == 0 || presented_frames >= total_video; }

bool OutputHalf::everything_delivered() const { return audio.delivered() && video_done(); }

std::uint64_t OutputHalf::buffered_audio_frames() const {
    std::uint64_t sum = 0;
    for (const auto& [start, chunk] : audio.pending) sum += chunk.frames;
    return sum;
}

// When the audio is paced by the clock, the content position is first turned into a sample index,
// rounded down: 1.5 s at 48000 Hz is sample 72000. A position that is not finite becomes 0, as
// converting it to an integer would be undefined.
bool OutputHalf::drain_audio() {
    if (audio.clock_paced && transport && audio.sample_rate != 0) {
        const Timestamp at = transport->get_current_position().convert_to_timebase(
            Timebase{1, static_cast<std::uint32_t>(audio.sample_rate)});
        audio.clock_sample =
            std::isfinite(at.samples) ? static_cast<std::int64_t>(std::floor(at.samples)) : 0;
    }
    return audio.drain(video_done());
}

// False means that the device could not be started; still waiting for data is true like success,
// so callers must look at clock_started to tell them apart.
bool OutputHalf::maybe_start() {
    if (clock_started) return true;
    const bool audio_expected = total_audio > 0 && audio.device;
    bool ready = false;
    if (audio_expected) {
        const std::uint64_t ring_frames =
            audio.bytes_per_frame == 0 ? 0 : audio.ring_fill_bytes() / audio.bytes_per_frame;
        // Samples already in the ring count towards the prebuffer. The delivered test lets audio
        // shorter than the prebuffer start as well, which would otherwise wait forever.
        ready = buffered_audio_frames() + ring_frames >= prebuffer || audio.delivered();
    } else {
        ready = frames.size() >= first_frames || video_done();
    }
    if (!ready) return true;
    if (!start_device(/*prebuffer=*/true)) return false;
    if (audio.device) {
        device_start_position = device_position().value_or(0);
        audio.device_start_position = device_start_position;
        audio.underrun_lag = 0;
    }
    clock_started = true;
    if (transport) transport->clock_started = true;
    if (tap)
        tap->on_regime_event(RegimeEvent{3, static_cast<std::uint64_t>(device_start_position), Clock::now()});
    if (clock) {
        clock->start();
        // A landing made while the transport stands shows its frame and no more: the clock
        // waits for the transport to play.
        if (transport && transport->play_state() != PlayState::Playing) clock->pause();
    }
    drain_audio();
    return true;
}

// Does nothing if there is no device or it already runs. A failure ends the whole run only in the
// prebuffer transition; for the play-out it is just returned.
bool OutputHalf::start_device(bool prebuffer_transition) {
    if (!audio.device || audio.device_started) return true;
    auto started = audio.device->with([](support::audio::AudioDevice& d) { return d.start(); });
    if (!started) {
        if (prebuffer_transition)
            shared->fail(make_error(ErrorType::IOError,
                                    fmt::format("audio device start failed during prebuffer transition: {}",
                                                started.error().message()),
                                    KESTREL_RUN_FN("run_playback")));
        return false;
    }
    audio.device_started = true;
    device_start_position = device_position().value_or(0);
    return true;
}

void OutputHalf::tick_device_clock() {
    if (!audio.device || !audio.device_started) return;
    auto ticked = audio.device->with([](support::audio::AudioDevice& d) { return d.tick_clock(); });
    // Latency is queried a single time, after the device clock has moved by at least one sample.
    if (!latency_read && ticked && ticked->samples >= 1) {
        latency_read = true;
        (void)audio.device->with([](support::audio::AudioDevice& d) { return d.latency(); });
    }
}

// Chooses how long the loop may sleep. While the transport stands still, a picture still owed
// after a seek polls at 5 ms, a settled or seeking transport at 100 ms and others at 20 ms,
// shortened if the ring needs attention sooner.
std::uint64_t OutputHalf::pacing_ms() {
    if (transport && !transport_playing()) {
        const bool settled = transport->seek_pending || transport->get_state().settled;
        std::uint64_t wait = seek_present_pending ? 5 : settled ? 100 : 20;
        if (audio.device && audio.device_started && audio.bytes_per_frame != 0) {
            const std::uint64_t ring_frames = audio.ring_fill_bytes() / audio.bytes_per_frame;
            if (ring_frames > 0) wait = std::min(wait, audio_ring_wait_ms(ring_frames, audio.sample_rate));
        }
        return wait;
    }
    double wait = 20.0;
    if (clock_started && !frames.empty()) {
        // The due time replaces the 20 ms default, so it can lengthen the sleep too; the redraw
        // and ring limits below can only shorten it.
        if (std::optional<double> due = ms_until_due(frames.begin()->second.time)) wait = *due;
    }
    if (clock_started && draw_every_iter && current_image) {
        const double since = std::chrono::duration<double, std::milli>(Clock::now() - last_present).count();
        wait = std::min(wait, std::max(0.0, static_cast<double>(redraw_interval_ms) - since));
    }
    if (audio.device && audio.device_started && audio.bytes_per_frame != 0) {
        const std::uint64_t ring_frames = audio.ring_fill_bytes() / audio.bytes_per_frame;
        wait = std::min(wait, static_cast<double>(audio_ring_wait_ms(ring_frames, audio.sample_rate)));
    }
    // A wait under a millisecond is a millisecond: a truncated wait would spin the loop.
    return static_cast<std::uint64_t>(std::ceil(wait));
}

// Blocks until the device has played what was written and the ring is empty. Audio too short to
// have started the device is started here.
void OutputHalf::wait_for_play_out() {
    if (!audio.device || audio.bytes_per_frame == 0 || audio.bytes_written == 0) return;
    if (!start_device(false)) return;
    const auto written = static_cast<std::int64_t>(audio.bytes_written / audio.bytes_per_frame);
    auto read = [&] {
        auto position = audio.device->with([](support::audio::AudioDevice& d) { return d.position(); });
        return position ? position->whole_samples() : std::int64_t{0};
    };
    std::int64_t last = read();
    std::uint64_t fill = audio.ring_fill_bytes();
    Clock::time_point moved = Clock::now();
    while (last - device_start_position < written || fill > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::int64_t now = read();
        const std::uint64_t now_fill = audio.ring_fill_bytes();
        // Progress is judged by the position until all written frames are played, and after that
        // by the ring fill. A full second without progress ends the wait, so a stalled device
        // cannot hang the end of the run.
        const bool progressed = last - device_start_position < written ? now != last : now_fill != fill;
        last = now;
        fill = now_fill;
        if (progressed) {
            moved = Clock::now();
        } else if (Clock::now() - moved >= std::chrono::seconds(1)) {
            break;
        }
    }
}

void OutputHalf::stop_device() {
    if (!audio.device) return;
    (void)audio.device->with([](support::audio::AudioDevice& d) { return d.stop(); });
}

}  // namespace kestrel::desktop_player::playback_parts
