// What the desktop player's playback run shares between its parts: the channels and the state
// both halves of a run see, the pipeline half (the "ke-pipeline" thread's pulls of the graph, in
// pipeline_half.cpp) and the output half (the output loop on the caller's thread, in
// output_half.cpp). playback_run.cpp sets a run's halves up and runs them. Private to this folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/desktop_player.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/pipeline_diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_context.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/send_order.hpp"
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"
#include "kestrel/kestrel-implementations/support/clock.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/transport.hpp"
#include "kestrel/kestrel-implementations/support/video/preview_window_surface.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::desktop_player::playback_parts {

#define KESTREL_RUN_FN(name) "kestrel_implementations::nodes::sinks::desktop_player::" name

using Clock = std::chrono::steady_clock;

// One collected video frame.
struct ReadyFrame {
    std::int64_t position = 0;
    std::shared_ptr<IImage> image;
    std::shared_ptr<IHostImage> host_image;
    Timestamp time;
    std::optional<std::vector<std::uint32_t>> display;  // live runs only
};

struct ChunkWeight {
    std::uint64_t operator()(const ReadyAudio& chunk) const noexcept { return chunk.frames; }
};

// An unbounded channel read without blocking.
template <class T>
class Channel {
public:
    bool send(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        return true;
    }
    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
};

// What both halves of a run share.
struct SharedRun {
    std::atomic<bool> stop{false};
    std::mutex slots;
    std::optional<KestrelError> error;
    std::optional<std::chrono::nanoseconds> first_frame_latency;
    std::optional<FirstRequestNodeUpdates> first_request_updates;
    std::shared_ptr<std::atomic<std::uint64_t>> audio_buffered =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> video_buffered =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> pinned = std::make_shared<std::atomic<bool>>(false);
    // Interactive runs: the transport is paused or waits for a seek acknowledgement.
    std::atomic<bool> paused{false};
    std::shared_ptr<Semaphore> pipeline_wake =
        Semaphore::new_shared(0, std::numeric_limits<std::uint64_t>::max());
    std::shared_ptr<Semaphore> output_wake =
        Semaphore::new_shared(0, std::numeric_limits<std::uint64_t>::max());
    Channel<ReadyFrame> frames;
    Channel<ReadyAudio> audio;

    void fail(KestrelError failure) {
        {
            std::lock_guard lock(slots);
            error = std::move(failure);
        }
        stop.store(true);
        (void)output_wake.get()->signal();
    }
};

struct FrameSender {
    SharedRun* run;
    bool send(ReadyFrame frame) { return run->frames.send(std::move(frame)); }
};
struct AudioSender {
    SharedRun* run;
    bool send(ReadyAudio chunk) { return run->audio.send(std::move(chunk)); }
};

inline void signal(const std::shared_ptr<Semaphore>& semaphore) { (void)semaphore->signal(); }

// Waits up to `ms` and then takes every further pending signal; whether a signal was taken.
inline bool park(Semaphore& semaphore, std::uint64_t ms) {
    const bool woken = semaphore.wait_with_timeout(ms).has_value();
    return semaphore.take_all() != 0 || woken;
}

// Takes every pending signal; whether there was one.
inline bool take_pending(Semaphore& semaphore) { return semaphore.take_all() != 0; }

// After a wake, the producers that signalled are often still at work: each source's decoder
// signals as soon as its own next request can be served, and a pass started at the first signal
// walks the whole graph for one source's progress, then again for the next. Waiting while the
// signals keep coming (a quiet step without one ends it, the whole wait is capped) lets one pass
// take them together. Where producers share the pipeline's core the gain is largest: they only
// run while it waits. A run paced by a device keeps the wait short; an offline run owes no clock,
// so it lets the producers go on longer and walks the graph fewer times: its quiet step is long
// enough for a decode task between two signals (shorter steps end the wait while one is still
// running, and the pass then takes the core from it), its cap allows a few dozen of them. The wait
// also ends once the task executors hold no task, so none is left to signal: where the producers
// share the pipeline's core, the rest of a quiet step would only leave the core idle.
struct SettleWait {
    std::chrono::microseconds quiet;
    std::chrono::microseconds cap;
};
inline constexpr SettleWait kSettleLive{std::chrono::microseconds{50}, std::chrono::microseconds{1000}};
inline constexpr SettleWait kSettleOffline{std::chrono::microseconds{500}, std::chrono::microseconds{20000}};

inline void settle(Semaphore& semaphore, const SettleWait& wait) {
    for (auto waited = std::chrono::microseconds{0}; waited < wait.cap; waited += wait.quiet) {
        const bool idle = task_work().wait_until_none_for(wait.quiet);
        if (!take_pending(semaphore) || idle) return;
    }
}

inline double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline bool terminal(RequestState state) {
    return state == RequestState::Completed || state == RequestState::Canceled ||
           state == RequestState::Failed;
}

// ------------------------------------------------------------------ pipeline half

struct PipelineHalf {
    std::shared_ptr<SharedRun> shared;
    SchedulePolicy policy;
    SharedRequestList video_list;
    SharedRequestList audio_list;  // none without an audio pin
    std::uint64_t total_video = 0;
    std::uint64_t total_audio = 0;
    std::vector<PositionRequest> pinned_video;
    std::vector<PositionRequest> pinned_audio;
    std::shared_ptr<RequestListExecutor> executor;
    std::shared_ptr<IRequestListProcessor> video_processor;
    std::shared_ptr<IRequestListProcessor> audio_processor;
    Uuid video_pin_id{};
    Uuid audio_pin_id{};
    TimeRange range;
    DiagnosticNodeNames names;
    std::vector<ChannelPosition> rendered_positions;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
    SendOrderBuffer<ReadyFrame> frame_order;
    SendOrderBuffer<ReadyAudio, ChunkWeight> audio_order;
    std::uint64_t audio_limit = 0;
    std::uint64_t video_limit = 0;
    std::unordered_set<RequestId, RequestIdXorFoldHasher> collected_video;
    std::unordered_set<RequestId, RequestIdXorFoldHasher> collected_audio;
    // collect_audio's listing of the audio list's requests (id, counter), kept so its room is made once.
    std::vector<std::pair<RequestId, std::uint64_t>> audio_listed;
    bool first_updates_captured = false;
    PipelineRunDiagnostics diagnostics;
    Clock::time_point run_start = Clock::now();
    EnvReader env;

    bool live_output = false;
    bool warned_unpacked = false;
    // Interactive runs: the mailbox the transport posts its seeks into.
    std::optional<support::transport::SeekSlot> seek_slot;
    // Where audio request counters map to positions: from each segment's first counter on, one
    // request per stride positions from its first position. A seek or a rate change opens a segment.
    struct CounterSegment {
        std::uint64_t counter = 0;
        std::uint64_t position = 0;
        std::uint64_t stride = 1;
    };
    std::vector<CounterSegment> audio_segments{CounterSegment{}};

    std::uint64_t audio_position_of(std::uint64_t counter) const;
    std::size_t gate_capacity = 256;
    // Hash collection: the hashes a play from the start issues, compared with what a seek replays.
    bool hash_collection = false;
    Uuid hash_key{};
    RequestHashes expected_hashes;
    std::shared_ptr<IOutputPin> upstream_video;
    std::shared_ptr<IOutputPin> upstream_audio;
    // The per-node ledger of the first requests after a seek: the video position it waits for, and
    // whether the next audio request collected prints its own.
    std::optional<std::uint64_t> ledger_video_trace;
    bool ledger_audio_trace = false;

    void print_ledger(const SharedRequestList& list, const RequestId& id, std::string_view label) const;

    // The display copy of a live frame; a plane that is not 4-byte packed goes without one (warned
    // once per run).
    std::optional<std::vector<std::uint32_t>> display_copy(const IHostImage& image, std::int64_t position);

    PipelineHalf(std::shared_ptr<SharedRun> run, std::size_t capacity);

    struct PassResult {
        std::optional<KestrelError> error;
        bool signal = false;
        bool work = false;
    };

    static std::size_t count_non_terminal(const SharedRequestList& list);

    static std::vector<std::pair<std::string, std::uint64_t>> request_state_histogram(
        const SharedRequestList& list);

    // Tells both send-order buffers which requests will never deliver.
    void declare_lost_remaining();

    // The bounded cancel sweep: the passes used and the error, if the lists would not settle.
    std::pair<std::uint32_t, std::optional<KestrelError>> complete_request_lists();

    struct Listed {
        RequestId id{};
        std::uint64_t counter = 0;
        Timestamp time;
        std::vector<std::pair<NodeId, NodeRequestUpdates>> updates;
    };
    static std::vector<Listed> list_requests(const SharedRequestList& list, bool with_updates);

    static void remove_requests(const SharedRequestList& list, const std::vector<RequestId>& ids);

    // Steps over a counter that was never settled once more results wait than the window explains.
    template <class Order, class Sender>
    bool gate(Order& order, Sender& sender);

    KestrelResult<bool> collect_video();

    // The buffer's samples, interleaved in the rendered layout.
    KestrelResult<std::vector<std::uint8_t>> interleave(const IHostAudioBuffer& buffer) const;

    KestrelResult<bool> collect_audio();

    static void remove_all(const SharedRequestList& list);

    bool lists_hold_requests() const;

    // Carries out a seek posted by the transport between two passes and acknowledges it. A rate
    // change keeps the lists and cursors and only changes the stride; any other seek cancels what
    // is in flight and repositions the schedule at the landing position.
    void carry_out_seek(const support::transport::SeekRequest& request, Clock::time_point pass_start);

    // Replays the hashes from position p and prints how they compare with a play from the start.
    void echo_hashes(std::uint64_t p);

    // A seek's pinned positions replace the pinned lists (a position already issued stays issued);
    // without them both lists empty.
    void pin_positions(const std::optional<std::vector<std::uint64_t>>& positions);

    PassResult drive_one_pass();

    PipelineRunDiagnostics run();
};

// ------------------------------------------------------------------ output half

struct OutputHalf {
    std::shared_ptr<SharedRun> shared;
    std::shared_ptr<OutputTap> tap;
    std::uint64_t total_video = 0;
    std::uint64_t total_audio = 0;
    std::map<std::int64_t, ReadyFrame> frames;
    AudioDrain audio;
    std::uint64_t presented_frames = 0;
    std::uint64_t frames_repeated = 0;
    OutputLoopDiagnostics diagnostics;

    // Live runs: frames are due by the clock and shown on the surface.
    bool realtime = false;
    std::shared_ptr<support::clock::Clock> clock;
    std::shared_ptr<OutputSurface> surface;
    std::shared_ptr<InputEventSource> input_events;
    InputEvent input;
    bool clock_started = false;
    std::int64_t device_start_position = 0;
    std::optional<Timestamp> presentation_base;
    std::uint64_t first_frames = 0;
    std::uint64_t prebuffer = 0;
    bool latency_read = false;
    // The image shown last, for redraws.
    std::optional<std::vector<std::uint32_t>> current_image;
    std::uint32_t current_width = 0;
    std::uint32_t current_height = 0;
    Clock::time_point last_present{};
    bool draw_every_iter = true;
    std::uint64_t redraw_interval_ms = 8;

    // Interactive runs: the transport with its seek mailbox and the control surface it is shown on.
    std::unique_ptr<support::transport::Transport> transport;
    support::transport::SeekSlot seek_slot;
    std::shared_ptr<ControlSurfacePort> control_surface;
    bool end_reached = false;
    bool was_playing = true;
    bool seek_envelope = false;
    std::uint64_t consumed_generation = 0;
    // The stride in force (frames off its grid are dropped on arrival) and the rate frames are
    // paced at.
    std::uint64_t stride = 1;
    std::int64_t stride_anchor = 0;
    PlayRate rate = PlayRate::unity();
    std::optional<std::int64_t> last_presented_position;
    std::int64_t video_start = 0;
    // The first present after a landed seek settles the transport's skim gate.
    bool seek_present_pending = false;
    std::int64_t pause_position = -1;
    // The landed seek whose first present is awaited: (generation, acknowledgement).
    std::pair<std::uint64_t, Clock::time_point> seek_acked{};
    // The acknowledgement the skim span's stage lines count from.
    std::optional<std::pair<std::uint64_t, Clock::time_point>> span_stage_pending;

    bool transport_playing() const;

    // The device's play position in frames; none without a device or an answer.
    std::optional<std::int64_t> device_position();

    void regime_event(std::uint8_t kind, std::uint64_t value);

    // One transport step of an interactive run: commands, the pause at the end of the content, the
    // play and pause transitions, the published paused flag and the control surface.
    // The acknowledgement of the seek the transport waits for, when the pipeline has published it.
    void consume_seek_ack();

    // A landed seek: everything buffered or on its way is stale. Frames and chunks are given back,
    // the device is flushed and playback starts again from the landing through the prebuffer step.
    void land(const support::transport::SeekAck& ack);

    // One stage of a skim span, printed when seek stage lines are on; only the first stage after
    // an acknowledgement is printed.
    void eprint_span_stage(std::string_view label);

    // The skim span's state machine: an armed span plays the audio at the landing; once all of it
    // is in the device and the ring has drained, the transport hears that the skim's audio ended.
    void maybe_run_skim_span();

    // A rate change: frames off the new stride's grid before the head go; with a finer stride the
    // buffered frames no longer fit it at all and every buffered or arriving frame goes.
    void restride(const support::transport::SeekAck& ack);

    // The first audio written after a rate change marks its record settled.
    void note_restride_settled();

    void drive_transport();

    // Playback resumes: audio the device still held when it paused is flushed and queued again, so
    // what is heard continues from where the pause fell.
    void resume_audio();

    void release_frame();

    bool receive();

    // Milliseconds until a frame at `time` is due (0 when due); none while the clock stands.
    std::optional<double> ms_until_due(const Timestamp& time);

    void show(ReadyFrame& frame);

    void redraw();

    bool present();

    bool video_done() const;
    bool everything_delivered() const;

    std::uint64_t buffered_audio_frames() const;

    // Takes what the device (or, without one in a live interactive run, the clock) is ready for.
    bool drain_audio();

    // The prebuffer step: once enough is buffered, the device starts and the clock with it. False
    // when the device would not start (the run then ends with that error).
    bool maybe_start();

    // Starts the device (when there is one and it has not started) and notes its position.
    bool start_device(bool prebuffer_transition);

    void tick_device_clock();

    // The wait before the next iteration of a live run.
    std::uint64_t pacing_ms();

    // Waits until the device has played everything written and its ring has drained; gives up once
    // nothing has moved for a second (a stalled stream must not hold the run). The position counts
    // the frames the device made up from its own silence (an underrun) as well, so it can reach the
    // written count with the tail still in the ring: from there on the ring's draining is the
    // progress waited for.
    void wait_for_play_out();

    void stop_device();
};

}  // namespace kestrel::desktop_player::playback_parts
