// The pipeline half of a playback run: the "ke-pipeline" thread that pulls the graph pass by pass
// and hands collected media over in play order.
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_parts.hpp"

namespace kestrel::desktop_player::playback_parts {

// Turns an audio request's counter into its position index. Seeks and rate changes append a
// segment, so the search from the back finds the newest one that starts at or before the counter;
// of two segments with the same start, the later wins. With a segment at counter 10, position 100
// and stride 2, counter 13 gives 100 + 3 * 2 = 106.
std::uint64_t PipelineHalf::audio_position_of(std::uint64_t counter) const {
    auto segment = std::ranges::find_if(audio_segments.rbegin(), audio_segments.rend(),
                                        [&](const CounterSegment& s) { return s.counter <= counter; });
    // A counter ahead of every segment, or a run without segments, has its position equal to its
    // counter.
    if (segment == audio_segments.rend()) return counter;
    return segment->position + (counter - segment->counter) * segment->stride;
}

// Looks the request up by id under the list's read lock and prints nothing when it is not there,
// so the collectors call this before they remove the request from its list.
void PipelineHalf::print_ledger(const SharedRequestList& list, const RequestId& id,
                                std::string_view label) const {
    auto guard = list->read();
    for (const auto& [key, local] : guard->requests()) {
        auto request = local.read_request();
        if (request->request_id() == id) {
            eprint_request_ledger(label, *request, names);
            return;
        }
    }
}

// Gives an empty result when the image has no plane 0 with data, when a stride is not positive, or
// when make_display_copy refuses the layout. The frame itself is still delivered, only without a
// copy.
std::optional<std::vector<std::uint32_t>> PipelineHalf::display_copy(const IHostImage& image,
                                                                     std::int64_t position) {
    std::optional<ImagePlaneData> plane = image.query_plane_with_data(0);
    std::optional<std::vector<std::uint32_t>> copy;
    // Both values are cast to unsigned below, where a negative stride would turn into a huge one.
    if (plane && plane->plane.element_bytes > 0 && plane->plane.line_stride > 0) {
        copy = make_display_copy(DisplayPlane{plane->data, image.get_width(), image.get_height(),
                                              static_cast<std::uint64_t>(plane->plane.line_stride),
                                              static_cast<std::uint64_t>(plane->plane.element_bytes)});
    }
    // The flag lasts as long as this object, so a stream of unsupported frames warns once and not
    // per frame.
    if (!copy && !warned_unpacked) {
        warned_unpacked = true;
        VELMORA_WARN(
            kPlaybackContextLogTarget,
            "display copy skipped for frame at {}: only 4-byte packed images are shown; later frames "
            "like it go without a copy too",
            position);
    }
    return copy;
}

// Both orders are built from the member shared, because run has already been moved from; shared
// must therefore stay declared ahead of them in the class.
PipelineHalf::PipelineHalf(std::shared_ptr<SharedRun> run, std::size_t capacity)
    : shared(std::move(run)),
      frame_order(shared->video_buffered, capacity),
      audio_order(shared->audio_buffered, capacity) {}

// Counts the requests that some node still has open; a missing list counts as 0.
std::size_t PipelineHalf::count_non_terminal(const SharedRequestList& list) {
    if (!list) return 0;
    std::size_t count = 0;
    auto guard = list->read();
    for (const auto& [key, local] : guard->requests()) {
        auto request = local.read_request();
        // A node entry without history keeps its request open, whereas a request that has no node
        // entries at all counts as done, since all_of holds on an empty range.
        const bool done = std::ranges::all_of(request->node_updates(), [](const auto& entry) {
            return !entry.second.history.empty() && terminal(entry.second.history.back().state);
        });
        if (!done) ++count;
    }
    return count;
}

// Counts node entries by their latest state, not requests: a request seen by three nodes adds
// three. The map leaves the result sorted by state name, which keeps the error text in a stable
// order.
std::vector<std::pair<std::string, std::uint64_t>> PipelineHalf::request_state_histogram(
    const SharedRequestList& list) {
    std::map<std::string, std::uint64_t> counts;
    if (list) {
        auto guard = list->read();
        for (const auto& [key, local] : guard->requests()) {
            auto request = local.read_request();
            for (const auto& [node, updates] : request->node_updates()) {
                const RequestState state =
                    updates.history.empty() ? RequestState::Initial : updates.history.back().state;
                ++counts[std::string(debug(state))];
            }
        }
    }
    return {counts.begin(), counts.end()};
}

// Settles the counters of requests that will bring no media. Each one still listed but not
// collected is delivered as an empty value, so that values parked behind it in the send order are
// not held up by the gap.
void PipelineHalf::declare_lost_remaining() {
    auto declare = [](const SharedRequestList& list, const auto& collected, auto& order, auto sender) {
        if (!list) return;
        // The counters are gathered first and delivered once the list's lock is released, so the
        // senders do not run under it.
        std::vector<std::uint64_t> lost;
        {
            auto guard = list->read();
            for (const auto& [key, local] : guard->requests()) {
                auto request = local.read_request();
                if (!collected.contains(request->request_id())) lost.push_back(request->counter());
            }
        }
        for (std::uint64_t ordinal : lost) order.deliver(ordinal, std::nullopt, sender);
    };
    declare(video_list, collected_video, frame_order, FrameSender{shared.get()});
    declare(audio_list, collected_audio, audio_order, AudioSender{shared.get()});
}

// Cancels both lists in sweeps until no request is open, and returns the number of cancel sweeps
// with an error if a processor failed or the limit was reached. It serves both a seek, with the
// run still going, and the end of the run.
std::pair<std::uint32_t, std::optional<KestrelError>> PipelineHalf::complete_request_lists() {
    const std::uint32_t max_passes = teardown_cancel_max_passes(env);
    std::uint32_t passes = 0;
    for (;;) {
        // A medium without a processor counts as finished. This is also what lets the cancel calls
        // below use the processor without a null check.
        const std::size_t video_remaining = video_processor ? count_non_terminal(video_list) : 0;
        const std::size_t audio_remaining = audio_processor ? count_non_terminal(audio_list) : 0;
        if (cancel_trace_enabled()) {
            fmt::print(stderr, "[cancel] sweep pass {}: video_remaining={} audio_remaining={}\n", passes,
                       video_remaining, audio_remaining);
        }
        if (video_remaining == 0 && audio_remaining == 0) {
            // Once the run is stopping, the processors' complete_range is left out, but the lost
            // counters are declared in both cases.
            if (!shared->stop.load()) {
                if (video_processor)
                    if (auto done = video_processor->complete_range(nullptr, video_list); !done)
                        return {passes, done.error()};
                if (audio_processor && audio_list)
                    if (auto done = audio_processor->complete_range(nullptr, audio_list); !done)
                        return {passes, done.error()};
            }
            declare_lost_remaining();
            return {passes, std::nullopt};
        }
        // The limit is tested after the count, so with a limit of 3 the sweep cancels three times,
        // counts once more and only then gives up. A limit of 0 gives up at once if anything is
        // open.
        if (passes >= max_passes) {
            eprint_stuck_requests("video", video_list, names);
            if (audio_list) eprint_stuck_requests("audio", audio_list, names);
            return {passes,
                    teardown_stuck_error(video_remaining, request_state_histogram(video_list),
                                         audio_remaining, request_state_histogram(audio_list), passes)};
        }
        if (video_remaining > 0)
            if (auto done = video_processor->cancel(nullptr, video_list); !done)
                return {passes, done.error()};
        if (audio_remaining > 0)
            if (auto done = audio_processor->cancel(nullptr, audio_list); !done)
                return {passes, done.error()};
        ++passes;
        // The recount after the first cancel comes at once, for requests that settle immediately;
        // later sweeps first wait briefly on the pipeline's wake, giving work in flight time to
        // finish.
        if (passes > 1) park(*shared->pipeline_wake, 2);
    }
}

// Takes a snapshot of the list so that callers can query the executor, deliver or remove entries
// after the locks are released. The node histories are copied only on demand, as they are needed
// just for the first collected frame.
std::vector<PipelineHalf::Listed> PipelineHalf::list_requests(const SharedRequestList& list,
                                                              bool with_updates) {
    std::vector<Listed> out;
    auto guard = list->read();
    for (const auto& [key, local] : guard->requests()) {
        auto request = local.read_request();
        Listed item{request->request_id(), request->counter(), request->global_timestamp(), {}};
        if (with_updates) item.updates.assign(request->node_updates().begin(), request->node_updates().end());
        out.push_back(std::move(item));
    }
    return out;
}

// Takes the write lock, so callers must have let go of their own read guard on the same list. The
// result of each removal is ignored.
void PipelineHalf::remove_requests(const SharedRequestList& list, const std::vector<RequestId>& ids) {
    auto guard = list->write();
    for (const RequestId& id : ids) (void)guard->remove_request(id);
}

// Lets a jammed order step over a counter that was never settled. The result is true only when
// values were really sent by it, which tells the caller that the output side needs a wake.
template <class Order, class Sender>
bool PipelineHalf::gate(Order& order, Sender& sender) {
    // These three are read before the step because it moves the order on; the warning has to
    // describe the jam as it was found.
    const std::uint64_t parked = order.parked.size();
    const std::uint64_t behind = order.next_ordinal;
    const std::uint64_t sent_before = order.sent_counter->load();
    if (!order.step_over_if_jammed(gate_capacity, sender)) return false;
    VELMORA_WARN(kPlaybackContextLogTarget,
                 "send-order gate: {} values parked behind counter {}, past the {} the in-flight window can "
                 "explain — treating it as lost and draining past it. A request was retired without ever "
                 "settling its counter.",
                 parked, behind, gate_capacity);
    return order.sent_counter->load() != sent_before;
}

// Hands over the frames that have reached the video pin. A request with nothing there yet, or
// without a host image, stays in the list and is looked at again on the next pass. The result is
// true when a frame was sent or a request was retired.
KestrelResult<bool> PipelineHalf::collect_video() {
    std::vector<RequestId> removed;
    bool sent = false;
    FrameSender sender{shared.get()};
    for (Listed& item : list_requests(video_list, !first_updates_captured)) {
        if (collected_video.contains(item.id)) continue;
        auto resources = executor->get_input_resources(item.id);
        auto at_pin = resources.find(video_pin_id);
        if (at_pin == resources.end()) continue;
        std::shared_ptr<IHostImage> host;
        for (const auto& resource : at_pin->second) {
            if ((host = query_interface_from_shared<IHostImage>(resource))) break;
        }
        if (!host) continue;
        std::shared_ptr<IImage> image = query_interface_from_shared<IImage>(host);
        if (!image) {
            return std::unexpected(make_error(ErrorType::InterfaceError,
                                              "Video resource implements IHostImage but not IImage",
                                              KESTREL_RUN_FN("collect_video")));
        }
        {
            std::lock_guard lock(shared->slots);
            // The latency and the first request's node history are written under the slots lock
            // because they live in the shared run. Each is recorded once, for the first frame
            // collected.
            if (!shared->first_frame_latency)
                shared->first_frame_latency =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - run_start);
            if (!first_updates_captured) {
                shared->first_request_updates =
                    FirstRequestNodeUpdates{item.counter, std::move(item.updates)};
                first_updates_captured = true;
            }
        }
        const std::int64_t position = item.time.convert_to_timebase(policy.video_time_base).whole_samples();
        // The trace holds an index relative to the start of the play, while position is absolute:
        // index 40 with a start frame of 1000 matches position 1040. It is cleared after one
        // print.
        if (ledger_video_trace &&
            static_cast<std::int64_t>(*ledger_video_trace) + policy.video_start_frame == position) {
            print_ledger(video_list, item.id, "video");
            ledger_video_trace.reset();
        }
        collected_video.insert(item.id);
        removed.push_back(item.id);
        ReadyFrame frame{position, image, host, image->get_presentation_time(), std::nullopt};
        if (live_output) frame.display = display_copy(*host, frame.position);
        // The call must stand to the left of the ||. With sent first, short-circuiting would skip
        // the delivery of every frame after the first one sent in this pass. The gate line below
        // depends on the same order.
        sent = frame_order.deliver(item.counter, std::move(frame), sender) || sent;
        sent = gate(frame_order, sender) || sent;
    }
    // Removal waits until the loop is over and then takes the write lock once for the whole batch.
    if (!removed.empty()) remove_requests(video_list, removed);
    return sent || !removed.empty();
}

// Returns the buffer's samples as interleaved bytes in the order of rendered_positions, whatever
// packing the buffer has.
KestrelResult<std::vector<std::uint8_t>> PipelineHalf::interleave(const IHostAudioBuffer& buffer) const {
    const HostAudioBufferDescriptor descriptor = buffer.get_host_audio_buffer_descriptor();
    const std::uint64_t width = bytes_per_sample(descriptor.sample_format);
    const std::uint64_t channels = rendered_positions.size();
    const std::uint64_t frames = descriptor.sample_count;
    // Interleaved data is copied as it stands, without reordering, so only the channel count is
    // checked; a different count would shift each later sample, hence the error.
    if (descriptor.channel_packing == AudioChannelPacking::Interleaved) {
        if (descriptor.channels != channels) {
            return std::unexpected(make_error(
                ErrorType::InvalidState,
                fmt::format("interleaved delivery carries {} channels but the rendered layout has {}",
                            descriptor.channels, channels),
                KESTREL_RUN_FN("collect_audio")));
        }
        std::span<const std::uint8_t> data = buffer.get_sample_data();
        return std::vector<std::uint8_t>(data.begin(), data.end());
    }
    // Planar data needs frames * channels * width bytes: 480 frames of 2 channels at 4 bytes make
    // 3840. The buffer starts out zeroed.
    std::vector<std::uint8_t> out(frames * channels * width, 0);
    const ChannelPositions live = buffer.query_live_positions();
    const auto& slots = live.slots();
    // The planes are kept in a vector of fixed size until the interleaving is done, because the
    // source spans refer to the data they expose.
    std::vector<HostAudioPlane> planes(channels);
    std::vector<std::span<const std::uint8_t>> sources(channels);
    for (std::uint64_t k = 0; k < channels; ++k) {
        auto found = std::ranges::find(slots, std::optional<ChannelPosition>(rendered_positions[k]));
        // A rendered channel that the buffer does not carry live is not an error; its source span
        // stays empty.
        if (found == slots.end()) continue;
        // The plane is asked for by its slot in the buffer's live layout, which can differ from
        // the rendered index k.
        planes[k] = buffer.realize_for_read(static_cast<std::uint64_t>(found - slots.begin()));
        sources[k] = planes[k].data;
    }
    interleave_planes(sources, frames, width, out);
    return out;
}

// The audio counterpart of collect_video: it interleaves each buffer that has arrived, delivers it
// by counter and then retires its request. Without an audio list or processor there is nothing to
// collect.
KestrelResult<bool> PipelineHalf::collect_audio() {
    if (!audio_list || !audio_processor) return false;
    std::vector<RequestId> removed;
    bool sent = false;
    AudioSender sender{shared.get()};
    // The ids and counters, fixed at each request's creation, are read off the entries without
    // the requests' locks, into room kept from pass to pass; the list's lock is let go before
    // the executor is asked.
    audio_listed.clear();
    {
        auto guard = audio_list->read();
        for (const auto& [key, local] : guard->requests())
            audio_listed.emplace_back(local.request_id(), key.counter);
    }
    for (const auto& [id, counter] : audio_listed) {
        if (collected_audio.contains(id)) continue;
        const std::vector<std::shared_ptr<IResourceReservation>> resources =
            executor->get_input_resources_of(audio_pin_id, id);
        std::shared_ptr<IHostAudioBuffer> buffer;
        for (const auto& resource : resources) {
            if ((buffer = query_interface_from_shared<IHostAudioBuffer>(resource))) break;
        }
        if (!buffer) continue;
        // Interleaving comes before the request is marked as collected, so a failure here leaves
        // this request in the list and uncollected.
        auto bytes = interleave(*buffer);
        if (!bytes) return std::unexpected(bytes.error());
        const HostAudioBufferDescriptor descriptor = buffer->get_host_audio_buffer_descriptor();
        // Set by a seek when its ledger trace is on; the first audio request collected afterwards
        // is printed, whichever it is.
        if (ledger_audio_trace) {
            print_ledger(audio_list, id, "audio");
            ledger_audio_trace = false;
        }
        collected_audio.insert(id);
        removed.push_back(id);
        // Counters run on across seeks and strides, so they cannot be used as positions directly.
        // The counter is first mapped through the segments, then turned into a sample offset from
        // the start of the play.
        const std::int64_t start =
            policy.audio_start_sample +
            static_cast<std::int64_t>(policy.audio_samples_before(audio_position_of(counter)));
        ReadyAudio chunk{start, descriptor.sample_count, std::move(*bytes)};
        sent = audio_order.deliver(counter, std::move(chunk), sender) || sent;
        sent = gate(audio_order, sender) || sent;
    }
    if (!removed.empty()) remove_requests(audio_list, removed);
    return sent || !removed.empty();
}

// The ids are gathered under the read lock and removed under the write lock, so the list is not
// changed while it is being walked.
void PipelineHalf::remove_all(const SharedRequestList& list) {
    if (!list) return;
    std::vector<RequestId> ids;
    for (const Listed& item : list_requests(list, false)) ids.push_back(item.id);
    remove_requests(list, ids);
}

bool PipelineHalf::lists_hold_requests() const {
    auto holds = [](const SharedRequestList& list) { return list && !list->read()->requests().empty(); };
    return holds(video_list) || holds(audio_list);
}

// Carries out a seek in one of two ways. A rate change keeps the requests in flight and only
// alters the grid of those to come; other kinds cancel everything, empty the lists and restart the
// policy at the target. Both end in an acknowledgement, also when the seek is aborted.
void PipelineHalf::carry_out_seek(const support::transport::SeekRequest& request,
                                  Clock::time_point pass_start) {
    using support::transport::SeekKind;
    support::transport::SeekReport report;
    report.rate = request.rate;
    // The stride is a divisor below, so it is kept at 1 or more.
    report.stride = std::max<std::uint64_t>(1, request.rate.stride());
    std::uint64_t p = policy.get_position_index(request.target);
    const std::uint64_t u = policy.video_frame_count;
    const std::uint64_t v = policy.audio_position_count;
    bool idle = true;
    std::uint32_t passes = 0;
    double cancel_us = 0.0;
    if (request.kind == SeekKind::RateChange) {
        report.restride = true;
        policy.stride = report.stride;
        // Frames not yet asked for follow the new stride's grid, counted from the landing, so
        // that the output keeps what arrives.
        const std::uint64_t anchor = std::min(u, p);
        // Only a policy that has already asked past the landing is moved; otherwise its next frame
        // is left alone.
        if (policy.next_video_frame > anchor) {
            const std::uint64_t behind = policy.next_video_frame - anchor;
            // Rounds up to the next grid point: with the landing at 100, next frame 107 and stride
            // 4, the 7 frames become 8 and the next request is 108. Rounding down would ask again
            // for frames already requested.
            policy.next_video_frame = anchor + (behind + report.stride - 1) / report.stride * report.stride;
        }
        // From this counter on, one step of the counter means the new stride in positions. Chunks
        // in flight have lower counters and still resolve through the older segment.
        audio_segments.push_back(
            CounterSegment{policy.audio_request_counter, policy.next_audio_position, report.stride});
        // The audio chunks still to come: those in flight at the old stride and the new grid's
        // requests from the next position on.
        std::uint64_t in_flight = audio_order.parked.size();
        // Chunks in flight are those parked in the send order plus the listed requests not yet
        // collected.
        if (audio_list)
            for (const Listed& item : list_requests(audio_list, false))
                if (!collected_audio.contains(item.id)) ++in_flight;
        const std::uint64_t next = policy.next_audio_position;
        // The division rounds up to count a last partial step: from position 10 to an end of 21 at
        // stride 4, (11 + 3) / 4 gives 3 requests, at 10, 14 and 18.
        report.audio_remaining = in_flight + (next < v ? (v - next + report.stride - 1) / report.stride : 0);
    } else {
        if (lists_hold_requests()) {
            idle = false;
            const Clock::time_point cancel_start = Clock::now();
            auto [used, failure] = complete_request_lists();
            passes = used;
            cancel_us = micros_since(cancel_start);
            if (failure) {
                fmt::print(stderr, "[pipeline] seek to {} aborted (generation {}): {}\n",
                           request.target.display(), request.generation, failure->message());
                report.aborted = true;
            }
        }
        // After a failed cancel the lists, the policy and the send orders are left as they are,
        // and only the aborted report goes out.
        if (!report.aborted) {
            remove_all(video_list);
            remove_all(audio_list);
            collected_video.clear();
            collected_audio.clear();
            policy.stride = report.stride;
            // Positions past the end are clamped to the count, so a seek beyond the last frame
            // leaves nothing to request.
            policy.next_video_frame = std::min(u, p);
            policy.next_audio_position = std::min(v, p);
            policy.issued_audio_samples =
                static_cast<std::int64_t>(policy.audio_samples_before(std::min(v, p)));
            // Request counters are not reset by a seek. Each order is restarted at the counter the
            // policy has reached, or it would wait for counters that were cancelled.
            frame_order.restart(policy.video_request_counter);
            audio_order.restart(policy.audio_request_counter);
            audio_segments.push_back(
                CounterSegment{policy.audio_request_counter, policy.next_audio_position, report.stride});
            // The expected hashes are indexed by position, so the comparison makes sense only at
            // stride 1. It must follow the repositioning above, since it collects from a copy of
            // the policy.
            if (hash_collection && report.stride == 1) echo_hashes(p);
            pin_positions(request.pinned);
            if (env_switch_on(env, "KE_TRACE_SEEK_LEDGER")) {
                ledger_video_trace = policy.next_video_frame;
                ledger_audio_trace = true;
            }
        }
    }
    if (report.aborted) {
        p = 0;
    } else {
        report.position_index = p;
        // The landing is absolute and clamped: with 250 frames, a start frame of 1000 and target
        // index 300 it is 1250, and 0 frames remain.
        report.video_landing = static_cast<std::int64_t>(std::min(u, p)) + policy.video_start_frame;
        report.audio_landing = static_cast<std::int64_t>(policy.audio_samples_before(std::min(v, p))) +
                               policy.audio_start_sample;
        report.video_remaining = u - std::min(u, p);
        // A rate change has already worked out its own count, which includes the chunks in flight.
        if (!report.restride) report.audio_remaining = v - std::min(v, p);
    }
    if (env_switch_on(env, "KE_TRACE_SEEK")) {
        fmt::print(stderr, "[pipeline] seek {} stages: cancel={}us ({} passes{}), seek_at={}us{}\n",
                   request.generation, static_cast<std::uint64_t>(cancel_us), passes, idle ? ", idle" : "",
                   static_cast<std::uint64_t>(micros_since(pass_start)), report.aborted ? " ABORTED" : "");
    }
    ++diagnostics.seeks;
    push_history(diagnostics.seek_history,
                 SeekRecord{std::nullopt, request.generation, static_cast<std::uint64_t>(cancel_us),
                            static_cast<std::uint64_t>(micros_since(pass_start)), passes, report.aborted});
    // The acknowledgement is published before the output side is signalled, so that it is there to
    // be found when the output wakes.
    seek_slot->publish_ack(support::transport::SeekAck{request.generation, request.kind, false, report});
    signal(shared->output_wake);
}

// Collects without the per-medium limit. A failure is printed and the seek goes on, as the result
// serves diagnostics alone.
void PipelineHalf::echo_hashes(std::uint64_t p) {
    auto played = collect_request_hashes(policy, hash_key, upstream_video, upstream_audio, false);
    if (!played) {
        fmt::print(stderr, "[pipeline] seek hash echo failed (diagnostic only): {}\n",
                   played.error().message());
        return;
    }
    fmt::print(stderr, "[pipeline] seek hash echo at position {}: video {}, audio {}\n", p,
               hash_echo_verdict(played->video, expected_hashes.video, p),
               hash_echo_verdict(played->audio, expected_hashes.audio, p));
    // The vectors are moved away only here, after the verdicts have read them through spans.
    diagnostics.seek_echo_hashes = std::pair{std::move(played->video), std::move(played->audio)};
}

// Replaces both pinned lists, or empties them when no positions are given. A position that was
// already pinned and issued keeps its mark: from 5 (issued) and 6, a new set of 5 and 7 gives 5
// issued and 7 not. Without this, position 5 would look as if it had not been requested.
void PipelineHalf::pin_positions(const std::optional<std::vector<std::uint64_t>>& positions) {
    auto pin = [&](std::vector<PositionRequest>& list) {
        std::vector<PositionRequest> next;
        if (positions) {
            for (std::uint64_t position : *positions) {
                const bool issued = std::ranges::any_of(
                    list, [&](const PositionRequest& r) { return r.position == position && r.issued; });
                next.push_back(PositionRequest{position, issued});
            }
        }
        list = std::move(next);
    };
    pin(pinned_video);
    pin(pinned_audio);
}

// One turn of the pipeline: top up the requests, prepare the new ones, reserve, execute, collect
// and complete. The first error ends the pass. The result tells separately whether anything was
// done and whether the output side needs a wake.
PipelineHalf::PassResult PipelineHalf::drive_one_pass() {
    const Clock::time_point pass_start = Clock::now();
    PassResult result;
    // A pending seek takes up the whole pass, so normal work resumes from the new state on the
    // next one. While the slot is on hold the pass reports no work, which lets the caller park.
    if (seek_slot) {
        if (std::optional<support::transport::SeekRequest> request = seek_slot->take_request()) {
            carry_out_seek(*request, pass_start);
            result.work = true;
            return result;
        }
        if (seek_slot->hold()) return result;
    }
    auto fail = [&](const KestrelError& error) {
        result.error = error;
        return result;
    };
    // A limit of 0 means no limit.
    const bool audio_full = audio_limit != 0 && shared->audio_buffered->load() >= audio_limit;
    const bool video_full = video_limit != 0 && shared->video_buffered->load() >= video_limit;
    // One reading of the flag for the whole top-up: the output side may switch it meanwhile.
    const bool pinned = shared->pinned->load();
    if (!pinned) {
        pinned_video.clear();
        pinned_audio.clear();
    }
    const std::size_t added_video = policy.top_up_video(video_list, pinned ? &pinned_video : nullptr);
    const std::size_t added_audio =
        audio_list ? policy.top_up_audio(audio_list, pinned ? &pinned_audio : nullptr) : 0;
    result.work = added_video > 0 || added_audio > 0;
    if (added_video > 0 && video_processor)
        if (auto done = video_processor->prepare_range(nullptr, range, PlayRate::unity(), video_list); !done)
            return fail(done.error());
    if (added_audio > 0 && audio_processor)
        if (auto done = audio_processor->prepare_range(nullptr, range, PlayRate::unity(), audio_list); !done)
            return fail(done.error());

    Clock::time_point phase = Clock::now();
    // The limits hold back new reservations only. Execution, collection and completion below still
    // run when both media are full, so requests already reserved can finish.
    if (!(audio_full && video_full)) {
        // The ledger's pass is begun once, before either medium reserves, and not once per medium.
        video_list->read()->shared_ledger()->write()->begin_pass();
        if (video_processor && !video_full)
            if (auto done = video_processor->reserve(nullptr, video_list); !done) return fail(done.error());
        if (audio_processor && audio_list && !audio_full)
            if (auto done = audio_processor->reserve(nullptr, audio_list); !done) return fail(done.error());
    }
    diagnostics.reserve_us.record(micros_since(phase));
    phase = Clock::now();
    if (video_processor)
        if (auto done = video_processor->execute(nullptr, video_list); !done) return fail(done.error());
    if (audio_processor && audio_list)
        if (auto done = audio_processor->execute(nullptr, audio_list); !done) return fail(done.error());
    diagnostics.execute_us.record(micros_since(phase));
    phase = Clock::now();
    auto video = video_processor ? collect_video() : KestrelResult<bool>(false);
    if (!video) return fail(video.error());
    auto audio = collect_audio();
    if (!audio) return fail(audio.error());
    diagnostics.collect_us.record(micros_since(phase));
    // Only collected media calls for a signal to the output; newly added requests count as work
    // but give the output nothing to take.
    result.signal = *video || *audio;
    result.work = result.work || result.signal;
    // Completion comes after collection, which still reads the requests' resources from the
    // executor.
    if (video_processor)
        if (auto done = video_processor->complete_range(nullptr, video_list); !done)
            return fail(done.error());
    if (audio_processor && audio_list)
        if (auto done = audio_processor->complete_range(nullptr, audio_list); !done)
            return fail(done.error());
    (result.work ? diagnostics.busy_pass_us : diagnostics.idle_pass_us).record(micros_since(pass_start));
    return result;
}

// The body of the pipeline thread: it drives passes until stop is set, parks when a pass finds
// nothing to do, and finally cancels what is left. A pass that fails is reported through the
// shared run, and the loop itself ends only on stop.
PipelineRunDiagnostics PipelineHalf::run() {
    log_thread_id_if_enabled("ke-pipeline");
    const PipelineTunables tunables = PipelineTunables::read(env, total_video, policy.video_time_base);
    Clock::time_point progress = Clock::now();
    while (!shared->stop.load()) {
        PassResult pass = drive_one_pass();
        if (pass.error) shared->fail(*pass.error);
        ++diagnostics.passes;
        if (pass.signal) signal(shared->output_wake);
        if (pass.work) {
            ++diagnostics.working_passes;
            progress = Clock::now();
            // Work often makes more work possible, so the next pass follows without parking,
            // unless the older wake behaviour is switched on.
            if (!tunables.legacy_wake) continue;
        }
        // Stop may have been set during the pass; testing it again here avoids one more park
        // before leaving.
        if (shared->stop.load()) break;
        ++diagnostics.parks;
        // A wake by signal counts as progress and restarts the deadline, even if the next pass
        // finds nothing. The settling step differs for live and offline output.
        if (park(*shared->pipeline_wake, tunables.park_timeout_ms)) {
            settle(*shared->pipeline_wake, live_output ? kSettleLive : kSettleOffline);
            ++diagnostics.signal_wakes;
            progress = Clock::now();
            continue;
        }
        ++diagnostics.park_timeouts;
        // A pinned run, or one whose output is paused, owes nothing: the guard does not run.
        if (shared->pinned->load() || shared->paused.load()) progress = Clock::now();
        const auto deadline = std::chrono::seconds(tunables.deadline_sec);
        // Reached only after a park has timed out, so the deadline is checked at the pace of the
        // park timeout and may be overrun by about that much.
        if (tunables.deadline_sec != 0 && Clock::now() - progress > deadline) {
            shared->fail(make_error(
                ErrorType::InternalError,
                fmt::format(
                    "Pipeline produced nothing for {} and no consumer signal received in that window; "
                    "possible deadlock or starvation. Collected video={}/{}, audio={}/{}. Override the "
                    "guard with KE_PIPELINE_DEADLINE_SEC (set to 0 to disable).",
                    format_duration(deadline), collected_video.size(), total_video, collected_audio.size(),
                    total_audio),
                KESTREL_RUN_FN("run_pipeline")));
        }
    }
    (void)complete_request_lists();
    // Stop has been seen by now, so the sweep above cancels and declares lost counters but leaves
    // out complete_range. Its pass count and error are dropped, and the diagnostics are returned
    // either way.
    return diagnostics;
}

}  // namespace kestrel::desktop_player::playback_parts
