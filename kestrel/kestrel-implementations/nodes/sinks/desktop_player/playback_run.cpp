// The desktop player's playback run: the set-up of a run's two halves (playback_parts.hpp), the
// "ke-pipeline" thread that runs the pipeline half, and the output loop on the caller's thread.
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_parts.hpp"

namespace kestrel::desktop_player {

using namespace playback_parts;

namespace {

// The outcome of opening a device. A null device pointer is the failure value, and callers test
// that pointer, not the capacity.
struct OpenedDevice {
    std::shared_ptr<LockedAudioDevice> device;
    std::shared_ptr<support::audio::CubebClockSource> clock_source;
    std::uint64_t ring_capacity = 0;
};

// Opens a live run's device as a bus of `mixer` (the process-wide one when empty). A failure, or a
// fault inside the device layer, leaves the run without a device and is logged with its cause.
OpenedDevice open_device(std::shared_ptr<support::audio::OutputMixer> mixer, std::uint64_t rate,
                         std::uint64_t channels, AudioSampleFormat format) {
    // Holds the reason from any of the three failure paths below, so that one warning covers them
    // all.
    std::string cause;
    try {
        // The shared mixer is fetched inside the try block, so a fault while setting it up also
        // leaves the run silent instead of ending it.
        if (!mixer) mixer = support::audio::OutputMixer::shared();
        auto device = std::make_unique<support::audio::CubebAudioDevice>(std::move(mixer));
        auto opened = device->open(rate, channels, format);
        if (opened) {
            OpenedDevice out;
            // The clock source and the capacity are read while the device is still held directly,
            // because the last step moves it into the locked wrapper.
            out.clock_source = device->clock_source();
            out.ring_capacity = device->writable_bytes();
            out.device = std::make_shared<LockedAudioDevice>(std::move(device));
            return out;
        }
        cause = opened.error().message();
    } catch (const std::exception& fault) {
        cause = fault.what();
    } catch (...) {
        cause = "an unknown fault";
    }
    VELMORA_WARN(kPlaybackContextLogTarget,
                 "audio device open failed; the run plays without audio output: {}", cause);
    return {};
}

// One window object fills both members of the result, so frames are shown on, and input events
// come from, the same window.
KestrelResult<PreviewWindow> open_desktop_window(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height) {
    auto window = support::video::PreviewWindowSurface::create(title, width, height);
    if (!window) return std::unexpected(window.error());
    return PreviewWindow{*window, *window};
}

KestrelError run_error(ErrorType type, std::string message) {
    return make_error(type, std::move(message), KESTREL_RUN_FN("run_playback"));
}

}  // namespace

// The lock is held across the inner call, so threads that share this wrapper are never inside the
// inner source at the same time through it.
InputEvent SharedInputSource::get_input_event() {
    std::lock_guard lock(mutex_);
    return inner_->get_input_event();
}

// Builds the error for lists that could not be emptied at teardown. Both counts and histograms go
// into the text, so the log alone tells which side was left with requests and how many passes were
// tried.
KestrelError teardown_stuck_error(std::uint64_t video_remaining,
                                  const std::vector<std::pair<std::string, std::uint64_t>>& video_histogram,
                                  std::uint64_t audio_remaining,
                                  const std::vector<std::pair<std::string, std::uint64_t>>& audio_histogram,
                                  std::uint32_t passes) {
    return make_error(ErrorType::ResourceError,
                      fmt::format("teardown cancel-loop stuck: {} video {} + {} audio {} after {} passes",
                                  video_remaining, format_histogram(video_histogram), audio_remaining,
                                  format_histogram(audio_histogram), passes),
                      KESTREL_RUN_FN("complete_request_lists"));
}

// Uses the process environment. The overloads forward to one another and end in the one that takes
// a PlaybackRunSupport, which does the work.
PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap) {
    return run_playback(node, std::move(session), std::move(tap), process_env_reader());
}

PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap,
                            const EnvReader& env) {
    return run_playback(node, std::move(session), std::move(tap), PlaybackRunSupport{env, nullptr, nullptr});
}

// Runs one playback from start to end on the caller's thread. It checks the node, copies its
// configuration, builds both halves, starts the pipeline thread, loops over output and then joins
// the thread. Every early error return lies before the thread starts; from then on each way out of
// the loop must lead to the stop and join below it.
PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap,
                            const PlaybackRunSupport& support) {
    const EnvReader env = support.env ? support.env : process_env_reader();
    // A null node is treated as a broken invariant, not as an error the caller can handle.
    if (!node) velmora::invariant_broken("DesktopPlayer has been dropped");
    if (session) {
        if (!session->surface)
            return std::unexpected(
                run_error(ErrorType::InvalidArgument, "play_interactive requires a surface port"));
        // An interactive run always has a tap: the session's, or one that keeps the latest output.
        tap = session->tap ? session->tap : std::make_shared<LatestOutputTap>();
    }
    // This renames the caller's own thread, since the output loop runs on it and not on a new one.
    set_thread_name("ke-output");
    log_thread_id_if_enabled("ke-output");

    // Read once, so that the limits, thresholds and redraw settings derived from the tunables
    // agree with one another for the whole run.
    const PlaybackTunables tunables = PlaybackTunables::read(env);

    // The run's set-up from the node's configuration.
    DesktopPlayerDetail config;
    std::shared_ptr<RequestListExecutor> executor;
    {
        // The needed fields are copied under the read lock, which ends with this block. The same
        // thread takes the write lock just below, so the read lock has to be gone by then, and the
        // run itself holds no lock on the node.
        auto detail = node->detail().read();
        // This check is what allows the later unconditional dereference of config.total_range.
        if (!detail->total_range)
            return std::unexpected(run_error(ErrorType::InvalidState, "DesktopPlayer not initialized"));
        // The first pin is taken by index below, so an empty list has to be turned away here.
        if (detail->core.input_pins.empty())
            return std::unexpected(run_error(ErrorType::InvalidState, "DesktopPlayer has no input pin"));
        executor = detail->core.executor;
        config.core.input_pins = detail->core.input_pins;
        config.total_range = detail->total_range;
        config.audio_channel_positions = detail->audio_channel_positions;
        config.audio_timebase = detail->audio_timebase;
        config.audio_sample_rate = detail->audio_sample_rate;
        config.audio_sample_format = detail->audio_sample_format;
        config.video_frame_time_base = detail->video_frame_time_base;
        config.diagnostic_node_names = detail->diagnostic_node_names;
        config.realtime = detail->realtime;
        config.video_width = detail->video_width;
        config.video_height = detail->video_height;
        config.request_hash_collection = detail->request_hash_collection;
        config.request_hash_key = detail->request_hash_key;
    }
    if (!executor) velmora::invariant_broken("Executor must be initialized");
    {
        // Zeroed before the remaining set-up, so that a failure from here on does not leave an
        // earlier run's counts on the node.
        auto detail = node->detail().write();
        detail->presented_frames = 0;
        detail->dropped_frames = 0;
    }

    // The state both halves hold: the stop flag, the two wake signals, the buffered audio count
    // and, behind the slots lock, the error and the first-request results.
    auto shared = std::make_shared<SharedRun>();
    if (support.pinned_mode) shared->pinned = support.pinned_mode;
    const TimeRange range = *config.total_range;
    std::shared_ptr<IInputPin> video_pin = config.core.input_pins[0];
    std::shared_ptr<IRequestListProcessor> video_processor;
    // The rate that stays in force when the video pin is unconnected or the node names no time
    // base. An unconnected video pin is allowed: the total stays 0 and the processor null.
    Timebase video_rate{1, 24};
    std::uint64_t total_video = 0;
    std::int64_t video_start = 0;
    if (video_pin->query_connected_output_pin()) {
        if (config.video_frame_time_base) video_rate = *config.video_frame_time_base;
        // The start and the end are each converted to frames and then subtracted. At 1/24, a range
        // from 1 s to 3 s runs from frame 24 to frame 72, which makes 48 frames.
        video_start = range.start.convert_to_timebase(video_rate).whole_samples();
        const std::int64_t end = range.end().convert_to_timebase(video_rate).whole_samples();
        // The comparison comes before the cast, because a negative difference would turn into a
        // huge unsigned count.
        total_video = end > video_start ? static_cast<std::uint64_t>(end - video_start) : 0;
        video_processor = query_interface_from_shared<IRequestListProcessor>(video_pin);
        if (!video_processor)
            return std::unexpected(
                run_error(ErrorType::InterfaceError,
                          "DesktopPlayer input pin does not implement IRequestListProcessor"));
    }
    // Audio is optional, but a second pin that exists has to be connected; unlike the video pin,
    // an unconnected one ends the run with an error.
    std::shared_ptr<IInputPin> audio_pin =
        config.core.input_pins.size() > 1 ? config.core.input_pins[1] : nullptr;
    std::shared_ptr<IRequestListProcessor> audio_processor;
    CadencePlan plan;
    // Every request the policy builds is given the pipeline's wake signal.
    plan.request_semaphore = shared->pipeline_wake;
    // The rate is passed on only when there are frames to play. Left unset, it makes from_plan cut
    // the audio into chunks of chunk_ms instead of one length per frame.
    if (total_video > 0) plan.video_frame_rate = video_rate;
    plan.video_start_frame = video_start;
    plan.video_frame_count = total_video;
    plan.window_ms = read_request_window_ms();
    plan.chunk_ms = audio_chunk_ms();
    if (audio_pin) {
        if (!audio_pin->query_connected_output_pin())
            return std::unexpected(
                run_error(ErrorType::InvalidState, "DesktopPlayer audio input pin is not connected"));
        audio_processor = query_interface_from_shared<IRequestListProcessor>(audio_pin);
        if (!audio_processor)
            return std::unexpected(
                run_error(ErrorType::InterfaceError,
                          "DesktopPlayer audio input pin does not implement IRequestListProcessor"));
        const Timebase audio_base = config.audio_timebase.value_or(Timebase{1, 48000});
        plan.sample_rate = config.audio_sample_rate.value_or(48000);
        // With the default base of 1/48000, a range of 2 s gives 96000 samples.
        plan.audio_sample_count = range.duration.convert_to_timebase(audio_base).whole_samples();
        plan.audio_start_sample = range.start.convert_to_timebase(audio_base).whole_samples();
    }
    // This local policy is moved into the pipeline half further down. Whatever needs it after that
    // has to read pipeline->policy.
    SchedulePolicy policy = SchedulePolicy::from_plan(plan);
    // With hash collection on, the hashes of every request a play from the start issues.
    std::optional<RequestHashes> expected_hashes;
    std::shared_ptr<IOutputPin> upstream_video;
    std::shared_ptr<IOutputPin> upstream_audio;
    // The hashes are collected before the lists are first topped up, while the policy still stands
    // at its first position. A failure here returns before any device or window is opened.
    if (config.request_hash_collection) {
        upstream_video = video_pin->query_connected_output_pin();
        if (audio_pin) upstream_audio = audio_pin->query_connected_output_pin();
        auto hashes =
            collect_request_hashes(policy, config.request_hash_key, upstream_video, upstream_audio, false);
        if (!hashes) return std::unexpected(hashes.error());
        expected_hashes = std::move(*hashes);
    }

    // The channels that are really rendered, with empty slots left out. The size of this list is
    // the channel count for the device, the tap and the bytes per frame, so all of them have to
    // take it from here. Without configured positions it is left and right.
    std::vector<ChannelPosition> rendered;
    if (config.audio_channel_positions) {
        for (const auto& slot : config.audio_channel_positions->slots())
            if (slot) rendered.push_back(*slot);
    } else {
        rendered = {ChannelPosition::L, ChannelPosition::R};
    }
    const AudioSampleFormat format = config.audio_sample_format.value_or(AudioSampleFormat::F32);

    auto pipeline = std::make_unique<PipelineHalf>(shared, order_buffer_capacity(policy.window_positions));
    pipeline->gate_capacity = static_cast<std::size_t>(order_buffer_capacity(policy.window_positions));
    pipeline->env = env;
    pipeline->video_list = RequestList::new_shared();
    if (audio_pin) {
        pipeline->audio_list = RequestList::new_shared();
        // Both lists work on one ledger, taken from the video list. It is fetched in its own
        // statement, so the video list's read lock is released before the audio list's write lock
        // is taken.
        SharedDomainLedger ledger = pipeline->video_list->read()->shared_ledger();
        pipeline->audio_list->write()->set_shared_ledger(std::move(ledger));
    }
    pipeline->total_video = total_video;
    pipeline->total_audio = policy.audio_position_count;
    pipeline->executor = executor;
    pipeline->video_processor = video_processor;
    pipeline->audio_processor = audio_processor;
    pipeline->video_pin_id = video_pin->get_pin_id();
    if (audio_pin) pipeline->audio_pin_id = audio_pin->get_pin_id();
    pipeline->range = range;
    pipeline->names = config.diagnostic_node_names;
    pipeline->rendered_positions = rendered;
    pipeline->sample_format = format;
    pipeline->live_output = config.realtime;
    // The pipeline gets its own copy of the hashes, because the originals are moved into the
    // returned diagnostics at the end of the run.
    if (expected_hashes) {
        pipeline->hash_collection = true;
        pipeline->hash_key = config.request_hash_key;
        pipeline->expected_hashes = *expected_hashes;
        pipeline->upstream_video = upstream_video;
        pipeline->upstream_audio = upstream_audio;
    }
    // Whole frames per second, rounded down: 30000 ticks per second at 1001 ticks per sample gives
    // 29. The test for at least 1 tick also keeps the division away from zero, and 24 stands in
    // when there is no video processor.
    const std::uint64_t frame_rate =
        video_processor && video_rate.ticks_per_sample >= 1
            ? video_rate.ticks_per_second / static_cast<std::uint32_t>(video_rate.ticks_per_sample)
            : 24;
    pipeline->video_limit =
        video_consumer_limit(video_processor != nullptr, frame_rate, tunables.max_consumer_buffer_ms);
    pipeline->diagnostics.consumer_buffer_ms = tunables.max_consumer_buffer_ms;
    pipeline->diagnostics.video_limit_active = pipeline->video_limit != 0;

    // A live run with audio plays it through a bus of the output mixer; without one it goes on
    // silently on the system clock.
    std::shared_ptr<LockedAudioDevice> device;
    std::shared_ptr<support::clock::Clock> clock;
    std::uint64_t ring_capacity = 0;
    // Only a live run with audio opens a device. In other runs the device stays null and the ring
    // capacity 0, and the code below derives its values from that.
    if (audio_pin && config.realtime) {
        OpenedDevice opened = open_device(support.mixer, plan.sample_rate, rendered.size(), format);
        device = std::move(opened.device);
        ring_capacity = opened.ring_capacity;
        // With a device clock source, time is taken from the device, so that pictures follow the
        // audio that is played.
        if (opened.clock_source)
            clock = std::make_shared<support::clock::VirtualDeviceClock>(opened.clock_source);
    }
    // Covers runs without a device as well as a device that offers no clock source.
    if (!clock) clock = std::make_shared<support::clock::SystemClock>();
    // An interactive session's device runs from the set-up on: its ring capacity is what it takes
    // before anything is written.
    if (device && session) {
        // The capacity is read before the start, since a running device may change how much it can
        // take. A failed start ends the session with an error, whereas a failed open only made the
        // run silent.
        auto started = device->with([&](support::audio::AudioDevice& d) -> KestrelResult<void> {
            ring_capacity = d.writable_bytes();
            return d.start();
        });
        if (!started) {
            return std::unexpected(run_error(
                ErrorType::IOError, fmt::format("audio device start failed at interactive session setup: {}",
                                                started.error().message())));
        }
    }
    // Two channels of F32, at four bytes a sample, make 8 bytes per frame. The value is 0 without
    // a device.
    const std::uint64_t bytes_per_frame = device ? rendered.size() * bytes_per_sample(format) : 0;
    // A live interactive run whose device did not open still plays, silently, on the system clock.
    const bool clock_paced = !device && session && audio_pin && config.realtime;
    // Stays 0, which the diagnostics report as no active limit, unless a device or the clock uses
    // up the audio at playing speed.
    std::uint64_t audio_limit = 0;
    if (device || clock_paced) {
        audio_limit =
            audio_consumer_limit(tunables.max_consumer_buffer_ms, plan.sample_rate, audio_prebuffer_samples(),
                                 support::audio::ring_buffer_frames(plan.sample_rate), plan.chunk_ms,
                                 session.has_value())
                .limit;
    }
    pipeline->audio_limit = audio_limit;
    pipeline->diagnostics.audio_limit_active = audio_limit != 0;

    // A live run without a session shows its frames in a preview window.
    PreviewWindow window;
    // A session brings its own surface, so no window is opened for it. A window that fails to open
    // ends the run, unlike an audio device.
    if (config.realtime && !session) {
        auto opened = support.open_window
                          ? support.open_window("Kestrel", config.video_width, config.video_height)
                          : open_desktop_window("Kestrel", config.video_width, config.video_height);
        if (!opened) return std::unexpected(opened.error());
        window = std::move(*opened);
    }

    // The run is the node's pipeline: it moves from Prepared to Running like any node at its first
    // pipeline call.
    if (auto running = executor->require_pipeline_state(); !running) return std::unexpected(running.error());
    // The lists are filled before prepare_range is called, so the processors see the first window
    // of requests, and no second thread exists yet.
    policy.top_up_video(pipeline->video_list);
    if (pipeline->audio_list) policy.top_up_audio(pipeline->audio_list);
    // Moved only after the first top-up, so that the pipeline half goes on from the advanced
    // counters instead of issuing the first window again.
    pipeline->policy = std::move(policy);
    if (video_processor)
        if (auto done =
                video_processor->prepare_range(nullptr, range, PlayRate::unity(), pipeline->video_list);
            !done)
            return std::unexpected(done.error());
    if (audio_processor)
        if (auto done =
                audio_processor->prepare_range(nullptr, range, PlayRate::unity(), pipeline->audio_list);
            !done)
            return std::unexpected(done.error());

    // From here the output half is put together. Everything it takes from the pipeline half has to
    // be read before that half is moved into its thread below.
    OutputHalf output;
    output.shared = shared;
    output.tap = tap;
    output.total_video = total_video;
    output.total_audio = pipeline->total_audio;
    // Audio positions are counted from the range's first sample, not from zero, so the cursor and
    // the end of the taken audio both begin there.
    output.audio.cursor = pipeline->policy.audio_start_sample;
    output.audio.taken_end = output.audio.cursor;
    output.audio.buffered = shared->audio_buffered;
    output.audio.pipeline_wake = shared->pipeline_wake;
    output.audio.tap = tap;
    output.audio.format = format;
    output.audio.channels = rendered.size();
    output.audio.sample_rate = plan.sample_rate;
    output.audio.device = device;
    output.audio.bytes_per_frame = bytes_per_frame;
    output.audio.ring_capacity = ring_capacity;
    // The mirror is sized in bytes, like the device's ring, and has no room when there is no
    // device.
    output.audio.mirror.set_capacity(static_cast<std::size_t>(ring_capacity));
    output.audio.total_chunks = output.total_audio;
    output.audio.signal_threshold = signal_coalesce_threshold(
        tunables.audio_signal_coalesce_ms, device || clock_paced ? plan.sample_rate : 0, audio_limit);
    output.audio.clock_paced = clock_paced;
    // The played log never grows during the run.
    output.audio.played.reserve(static_cast<std::size_t>(output.total_audio + total_video));
    output.realtime = config.realtime;
    output.clock = std::move(clock);
    output.surface = window.surface;
    output.input_events = window.input_events;
    if (session) {
        // The same slot is handed to the pipeline half here and to the transport below, so that a
        // seek concerns both halves.
        pipeline->seek_slot = output.seek_slot;
        output.seek_envelope = tunables.seek_envelope;
        output.video_start = video_start;
        output.surface = session->surface;
        // No preview window exists in a session, so without session events input_events stays null
        // and the loop leaves the input at its initial value.
        if (session->input_events)
            output.input_events = std::make_shared<SharedInputSource>(session->input_events);
        output.control_surface = session->control_surface;
        output.audio.has_transport = true;
        // A device that is still present here was started during the set-up above, as a failed
        // start has already returned.
        output.audio.device_started = device != nullptr;
        // Positions count in samples when there is audio, else in frames.
        const Timebase position_base =
            audio_pin
                ? config.audio_timebase.value_or(Timebase{1, static_cast<std::uint32_t>(plan.sample_rate)})
                : video_rate;
        // Built after output.clock is set, because the transport takes that clock. The device
        // handle is null when the session plays silently.
        output.transport = std::make_unique<support::transport::Transport>(
            session->transport_commands, session->surface, device ? device->unlocked_handle() : nullptr,
            output.clock, range.duration, video_rate, position_base, output.seek_slot, shared->pipeline_wake);
    }
    // At most three frames, and never more than the run has: a run of two frames gives 2.
    output.first_frames = std::min<std::uint64_t>(total_video, 3);
    output.prebuffer = audio_prebuffer_samples();
    output.draw_every_iter = tunables.draw_every_iter;
    output.redraw_interval_ms = tunables.redraw_min_interval_ms;
    // Names the draw setting for the diagnostics; an interval of 16 gives "every_iter
    // (throttle>=16ms)".
    output.diagnostics.draw_mode =
        !tunables.draw_every_iter ? "on_advance"
        : tunables.redraw_min_interval_ms == 0
            ? "every_iter"
            : fmt::format("every_iter (throttle>={}ms)", tunables.redraw_min_interval_ms);
    // The tap learns the format before the pipeline thread exists, and so before any output can
    // reach it.
    if (tap)
        tap->on_session_open(
            TapSession{plan.sample_rate, rendered.size(), bytes_per_frame, ring_capacity, format});
    signal(shared->pipeline_wake);

    // The pipeline thread; a broken invariant on it leaves no diagnostics.
    auto thread =
        start_pipeline_thread([half = std::move(pipeline)]() -> std::optional<PipelineRunDiagnostics> {
            try {
                return half->run();
            } catch (...) {
                // The stop flag is set before the signal, so the output loop finds it when it
                // wakes instead of sitting out its wait. The empty result is turned into an error
                // after the join.
                half->shared->stop.store(true);
                signal(half->shared->output_wake);
                return std::nullopt;
            }
        });

    // One turn takes in new results, feeds the audio, checks for the end, starts playback when
    // ready, presents a frame and then waits. The pipeline side can end the loop through the stop
    // flag.
    while (!shared->stop.load()) {
        ++output.diagnostics.iterations;
        if (output.input_events) output.input = output.input_events->get_input_event();
        bool progressed = output.receive();
        // The call stands on the left of the "or" on purpose: the other way round, progress made
        // earlier would skip the call, and the audio would not be drained.
        progressed = output.drain_audio() || progressed;
        output.note_restride_settled();
        output.diagnostics.frames_buffered.record(static_cast<double>(output.frames.size()));
        output.diagnostics.audio_buffered.record(static_cast<double>(output.buffered_audio_frames()));
        output.maybe_run_skim_span();
        if (output.transport) {
            // The skim check is repeated afterwards, so that what the transport has changed is
            // taken up in this turn and not the next.
            output.drive_transport();
            output.maybe_run_skim_span();
            if (output.input.close_requested) break;
        } else {
            // Without a transport the run ends by itself, once the tap wants no more or everything
            // is delivered. With one it goes on after the last frame, until a close request or
            // another stop.
            if (tap && !tap->wants_more()) break;
            if (output.input.close_requested) break;
            if (output.everything_delivered()) break;
        }
        if (!output.maybe_start()) break;
        output.tick_device_clock();
        progressed = output.present() || progressed;
        // Audio is drained a second time, so that time spent presenting a frame does not hold it
        // back until the next turn.
        progressed = output.drain_audio() || progressed;
        output.note_restride_settled();
        output.maybe_run_skim_span();
        // Repeats the current picture between new frames, but no sooner than the set interval
        // after the last present. An interval of 0 redraws on every turn.
        if (output.realtime && output.draw_every_iter && output.current_image &&
            Clock::now() - output.last_present >= std::chrono::milliseconds(output.redraw_interval_ms))
            output.redraw();
        // A run that is not live goes round again at once while it makes progress and otherwise
        // waits up to 20 ms. A live run takes its wait from pacing_ms alone.
        std::uint64_t wait_ms = 20;
        if (output.realtime) {
            wait_ms = output.pacing_ms();
        } else if (progressed) {
            wait_ms = 0;
        }
        // Turns without a wait are only counted, which keeps zeros out of the recorded wait times.
        if (wait_ms == 0) {
            ++output.diagnostics.no_wait_iterations;
            continue;
        }
        const Clock::time_point wait_start = Clock::now();
        if (shared->output_wake->wait_with_timeout(wait_ms))
            ++output.diagnostics.woken_waits;
        else
            ++output.diagnostics.timed_out_waits;
        output.diagnostics.iteration_wait_ms.record(
            std::chrono::duration<double, std::milli>(Clock::now() - wait_start).count());
    }

    // A break out of the loop has not set the flag, so it is set here, and before the signal, so
    // that a pipeline thread woken from its wait sees it and the join can finish.
    shared->stop.store(true);
    signal(shared->pipeline_wake);
    std::optional<PipelineRunDiagnostics> pipeline_diagnostics = thread.join();
    std::optional<KestrelError> failure;
    // An empty result means an exception ended the thread. It takes precedence over an error left
    // in the shared slot.
    if (!pipeline_diagnostics) {
        failure = run_error(ErrorType::InternalError, "Pipeline thread panicked");
    } else {
        std::lock_guard lock(shared->slots);
        if (shared->error) failure = *shared->error;
    }
    // A run without a transport lets the device play out what it was given; the device stops and
    // the counters are written on every end.
    if (!failure && !session) output.wait_for_play_out();
    // The stop comes after the play-out wait, since stopping first would cut off audio still in
    // the ring.
    output.stop_device();
    {
        std::lock_guard lock(shared->slots);
        auto detail = node->detail().write();
        // The latency is written only for a run that succeeded, while the counters are written for
        // failed runs too.
        if (!failure) detail->first_frame_latency = shared->first_frame_latency;
        detail->presented_frames = static_cast<std::uint32_t>(output.presented_frames);
        detail->delivered_audio_chunks = static_cast<std::uint32_t>(output.audio.consumed_chunks);
        detail->frames_repeated = output.frames_repeated;
        if (shared->first_request_updates) detail->first_request_node_updates = shared->first_request_updates;
    }
    // Returned only now, so that a failed run has also stopped its device and updated the node's
    // counters.
    if (failure) return std::unexpected(*failure);
    PlaybackDiagnostics diagnostics;
    diagnostics.output = std::move(output.diagnostics);
    diagnostics.pipeline = *pipeline_diagnostics;
    diagnostics.played_frames = std::move(output.audio.played);
    if (expected_hashes) {
        diagnostics.video_request_hashes = std::move(expected_hashes->video);
        diagnostics.audio_request_hashes = std::move(expected_hashes->audio);
    }
    return diagnostics;
}

}  // namespace kestrel::desktop_player
