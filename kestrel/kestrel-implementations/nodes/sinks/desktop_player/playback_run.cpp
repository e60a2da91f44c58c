// The desktop player's playback run: the set-up of a run's two halves, the "ke-pipeline" thread
// that pulls the graph pass by pass and hands collected media over in play order, and the output
// loop on the caller's thread that hands audio to the tap, presents frames and decides when the run
// ends.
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

namespace kestrel::desktop_player {

#define KESTREL_RUN_FN(name) "kestrel_implementations::nodes::sinks::desktop_player::" name

namespace {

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

void signal(const std::shared_ptr<Semaphore>& semaphore) { (void)semaphore->signal(); }

// Waits up to `ms` and then takes every further pending signal; whether a signal was taken.
bool park(Semaphore& semaphore, std::uint64_t ms) {
    const bool woken = semaphore.wait_with_timeout(ms).has_value();
    return semaphore.take_all() != 0 || woken;
}

// Takes every pending signal; whether there was one.
bool take_pending(Semaphore& semaphore) { return semaphore.take_all() != 0; }

// After a wake, the producers that signalled are often still at work: each source's decoder
// signals as soon as its own next request can be served, and a pass started at the first signal
// walks the whole graph for one source's progress, then again for the next. Waiting while the
// signals keep coming (a quiet step without one ends it, the whole wait is capped) lets one pass
// take them together. Where producers share the pipeline's core the gain is largest: they only
// run while it waits. A run paced by a device keeps the wait short; an offline run owes no clock,
// so it lets the producers go on longer and walks the graph fewer times: its quiet step is long
// enough for a decode task between two signals (shorter steps end the wait while one is still
// running, and the pass then takes the core from it), its cap allows a few dozen of them.
struct SettleWait {
    std::chrono::microseconds quiet;
    std::chrono::microseconds cap;
};
constexpr SettleWait kSettleLive{std::chrono::microseconds{50}, std::chrono::microseconds{1000}};
constexpr SettleWait kSettleOffline{std::chrono::microseconds{500}, std::chrono::microseconds{20000}};

void settle(Semaphore& semaphore, const SettleWait& wait) {
    for (auto waited = std::chrono::microseconds{0}; waited < wait.cap; waited += wait.quiet) {
        std::this_thread::sleep_for(wait.quiet);
        if (!take_pending(semaphore)) return;
    }
}

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool terminal(RequestState state) {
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

    std::uint64_t audio_position_of(std::uint64_t counter) const {
        auto segment = std::ranges::find_if(audio_segments.rbegin(), audio_segments.rend(),
                                            [&](const CounterSegment& s) { return s.counter <= counter; });
        if (segment == audio_segments.rend()) return counter;
        return segment->position + (counter - segment->counter) * segment->stride;
    }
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

    void print_ledger(const SharedRequestList& list, const RequestId& id, std::string_view label) const {
        auto guard = list->read();
        for (const auto& [key, local] : guard->requests()) {
            auto request = local.read_request();
            if (request->request_id() == id) {
                eprint_request_ledger(label, *request, names);
                return;
            }
        }
    }

    // The display copy of a live frame; a plane that is not 4-byte packed goes without one (warned
    // once per run).
    std::optional<std::vector<std::uint32_t>> display_copy(const IHostImage& image, std::int64_t position) {
        std::optional<ImagePlaneData> plane = image.query_plane_with_data(0);
        std::optional<std::vector<std::uint32_t>> copy;
        if (plane && plane->plane.element_bytes > 0 && plane->plane.line_stride > 0) {
            copy = make_display_copy(DisplayPlane{plane->data, image.get_width(), image.get_height(),
                                                  static_cast<std::uint64_t>(plane->plane.line_stride),
                                                  static_cast<std::uint64_t>(plane->plane.element_bytes)});
        }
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

    PipelineHalf(std::shared_ptr<SharedRun> run, std::size_t capacity)
        : shared(std::move(run)),
          frame_order(shared->video_buffered, capacity),
          audio_order(shared->audio_buffered, capacity) {}

    struct PassResult {
        std::optional<KestrelError> error;
        bool signal = false;
        bool work = false;
    };

    static std::size_t count_non_terminal(const SharedRequestList& list) {
        if (!list) return 0;
        std::size_t count = 0;
        auto guard = list->read();
        for (const auto& [key, local] : guard->requests()) {
            auto request = local.read_request();
            const bool done = std::ranges::all_of(request->node_updates(), [](const auto& entry) {
                return !entry.second.history.empty() && terminal(entry.second.history.back().state);
            });
            if (!done) ++count;
        }
        return count;
    }

    static std::vector<std::pair<std::string, std::uint64_t>> request_state_histogram(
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

    // Tells both send-order buffers which requests will never deliver.
    void declare_lost_remaining() {
        auto declare = [](const SharedRequestList& list, const auto& collected, auto& order, auto sender) {
            if (!list) return;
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

    // The bounded cancel sweep: the passes used and the error, if the lists would not settle.
    std::pair<std::uint32_t, std::optional<KestrelError>> complete_request_lists() {
        const std::uint32_t max_passes = teardown_cancel_max_passes(env);
        std::uint32_t passes = 0;
        for (;;) {
            const std::size_t video_remaining = video_processor ? count_non_terminal(video_list) : 0;
            const std::size_t audio_remaining = audio_processor ? count_non_terminal(audio_list) : 0;
            if (cancel_trace_enabled()) {
                fmt::print(stderr, "[cancel] sweep pass {}: video_remaining={} audio_remaining={}\n", passes,
                           video_remaining, audio_remaining);
            }
            if (video_remaining == 0 && audio_remaining == 0) {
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
            if (passes > 1) park(*shared->pipeline_wake, 2);
        }
    }

    struct Listed {
        RequestId id{};
        std::uint64_t counter = 0;
        Timestamp time;
        std::vector<std::pair<NodeId, NodeRequestUpdates>> updates;
    };
    static std::vector<Listed> list_requests(const SharedRequestList& list, bool with_updates) {
        std::vector<Listed> out;
        auto guard = list->read();
        for (const auto& [key, local] : guard->requests()) {
            auto request = local.read_request();
            Listed item{request->request_id(), request->counter(), request->global_timestamp(), {}};
            if (with_updates) item.updates = request->node_updates();
            out.push_back(std::move(item));
        }
        return out;
    }

    static void remove_requests(const SharedRequestList& list, const std::vector<RequestId>& ids) {
        auto guard = list->write();
        for (const RequestId& id : ids) (void)guard->remove_request(id);
    }

    // Steps over a counter that was never settled once more results wait than the window explains.
    template <class Order, class Sender>
    bool gate(Order& order, Sender& sender) {
        const std::uint64_t parked = order.parked.size();
        const std::uint64_t behind = order.next_ordinal;
        const std::uint64_t sent_before = order.sent_counter->load();
        if (!order.step_over_if_jammed(gate_capacity, sender)) return false;
        VELMORA_WARN(
            kPlaybackContextLogTarget,
            "send-order gate: {} values parked behind counter {}, past the {} the in-flight window can "
            "explain — treating it as lost and draining past it. A request was retired without ever "
            "settling its counter.",
            parked, behind, gate_capacity);
        return order.sent_counter->load() != sent_before;
    }

    KestrelResult<bool> collect_video() {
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
                if (!shared->first_frame_latency)
                    shared->first_frame_latency =
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - run_start);
                if (!first_updates_captured) {
                    shared->first_request_updates =
                        FirstRequestNodeUpdates{item.counter, std::move(item.updates)};
                    first_updates_captured = true;
                }
            }
            const std::int64_t position =
                item.time.convert_to_timebase(policy.video_time_base).whole_samples();
            if (ledger_video_trace &&
                static_cast<std::int64_t>(*ledger_video_trace) + policy.video_start_frame == position) {
                print_ledger(video_list, item.id, "video");
                ledger_video_trace.reset();
            }
            collected_video.insert(item.id);
            removed.push_back(item.id);
            ReadyFrame frame{position, image, host, image->get_presentation_time(), std::nullopt};
            if (live_output) frame.display = display_copy(*host, frame.position);
            sent = frame_order.deliver(item.counter, std::move(frame), sender) || sent;
            sent = gate(frame_order, sender) || sent;
        }
        if (!removed.empty()) remove_requests(video_list, removed);
        return sent || !removed.empty();
    }

    // The buffer's samples, interleaved in the rendered layout.
    KestrelResult<std::vector<std::uint8_t>> interleave(const IHostAudioBuffer& buffer) const {
        const HostAudioBufferDescriptor descriptor = buffer.get_host_audio_buffer_descriptor();
        const std::uint64_t width = bytes_per_sample(descriptor.sample_format);
        const std::uint64_t channels = rendered_positions.size();
        const std::uint64_t frames = descriptor.sample_count;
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
        std::vector<std::uint8_t> out(frames * channels * width, 0);
        const ChannelPositions live = buffer.query_live_positions();
        const auto& slots = live.slots();
        std::vector<HostAudioPlane> planes(channels);
        std::vector<std::span<const std::uint8_t>> sources(channels);
        for (std::uint64_t k = 0; k < channels; ++k) {
            auto found = std::ranges::find(slots, std::optional<ChannelPosition>(rendered_positions[k]));
            if (found == slots.end()) continue;
            planes[k] = buffer.realize_for_read(static_cast<std::uint64_t>(found - slots.begin()));
            sources[k] = planes[k].data;
        }
        interleave_planes(sources, frames, width, out);
        return out;
    }

    KestrelResult<bool> collect_audio() {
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
            auto bytes = interleave(*buffer);
            if (!bytes) return std::unexpected(bytes.error());
            const HostAudioBufferDescriptor descriptor = buffer->get_host_audio_buffer_descriptor();
            if (ledger_audio_trace) {
                print_ledger(audio_list, id, "audio");
                ledger_audio_trace = false;
            }
            collected_audio.insert(id);
            removed.push_back(id);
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

    static void remove_all(const SharedRequestList& list) {
        if (!list) return;
        std::vector<RequestId> ids;
        for (const Listed& item : list_requests(list, false)) ids.push_back(item.id);
        remove_requests(list, ids);
    }

    bool lists_hold_requests() const {
        auto holds = [](const SharedRequestList& list) { return list && !list->read()->requests().empty(); };
        return holds(video_list) || holds(audio_list);
    }

    // Carries out a seek posted by the transport between two passes and acknowledges it. A rate
    // change keeps the lists and cursors and only changes the stride; any other seek cancels what
    // is in flight and repositions the schedule at the landing position.
    void carry_out_seek(const support::transport::SeekRequest& request, Clock::time_point pass_start) {
        using support::transport::SeekKind;
        support::transport::SeekReport report;
        report.rate = request.rate;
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
            if (policy.next_video_frame > anchor) {
                const std::uint64_t behind = policy.next_video_frame - anchor;
                policy.next_video_frame =
                    anchor + (behind + report.stride - 1) / report.stride * report.stride;
            }
            audio_segments.push_back(
                CounterSegment{policy.audio_request_counter, policy.next_audio_position, report.stride});
            // The audio chunks still to come: those in flight at the old stride and the new grid's
            // requests from the next position on.
            std::uint64_t in_flight = audio_order.parked.size();
            if (audio_list)
                for (const Listed& item : list_requests(audio_list, false))
                    if (!collected_audio.contains(item.id)) ++in_flight;
            const std::uint64_t next = policy.next_audio_position;
            report.audio_remaining =
                in_flight + (next < v ? (v - next + report.stride - 1) / report.stride : 0);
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
            if (!report.aborted) {
                remove_all(video_list);
                remove_all(audio_list);
                collected_video.clear();
                collected_audio.clear();
                policy.stride = report.stride;
                policy.next_video_frame = std::min(u, p);
                policy.next_audio_position = std::min(v, p);
                policy.issued_audio_samples =
                    static_cast<std::int64_t>(policy.audio_samples_before(std::min(v, p)));
                frame_order.restart(policy.video_request_counter);
                audio_order.restart(policy.audio_request_counter);
                audio_segments.push_back(
                    CounterSegment{policy.audio_request_counter, policy.next_audio_position, report.stride});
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
            report.video_landing = static_cast<std::int64_t>(std::min(u, p)) + policy.video_start_frame;
            report.audio_landing = static_cast<std::int64_t>(policy.audio_samples_before(std::min(v, p))) +
                                   policy.audio_start_sample;
            report.video_remaining = u - std::min(u, p);
            if (!report.restride) report.audio_remaining = v - std::min(v, p);
        }
        if (env_switch_on(env, "KE_TRACE_SEEK")) {
            fmt::print(stderr, "[pipeline] seek {} stages: cancel={}us ({} passes{}), seek_at={}us{}\n",
                       request.generation, static_cast<std::uint64_t>(cancel_us), passes,
                       idle ? ", idle" : "", static_cast<std::uint64_t>(micros_since(pass_start)),
                       report.aborted ? " ABORTED" : "");
        }
        ++diagnostics.seeks;
        push_history(
            diagnostics.seek_history,
            SeekRecord{std::nullopt, request.generation, static_cast<std::uint64_t>(cancel_us),
                       static_cast<std::uint64_t>(micros_since(pass_start)), passes, report.aborted});
        seek_slot->publish_ack(support::transport::SeekAck{request.generation, request.kind, false, report});
        signal(shared->output_wake);
    }

    // Replays the hashes from position p and prints how they compare with a play from the start.
    void echo_hashes(std::uint64_t p) {
        auto played = collect_request_hashes(policy, hash_key, upstream_video, upstream_audio, false);
        if (!played) {
            fmt::print(stderr, "[pipeline] seek hash echo failed (diagnostic only): {}\n",
                       played.error().message());
            return;
        }
        fmt::print(stderr, "[pipeline] seek hash echo at position {}: video {}, audio {}\n", p,
                   hash_echo_verdict(played->video, expected_hashes.video, p),
                   hash_echo_verdict(played->audio, expected_hashes.audio, p));
        diagnostics.seek_echo_hashes = std::pair{std::move(played->video), std::move(played->audio)};
    }

    // A seek's pinned positions replace the pinned lists (a position already issued stays issued);
    // without them both lists empty.
    void pin_positions(const std::optional<std::vector<std::uint64_t>>& positions) {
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

    PassResult drive_one_pass() {
        const Clock::time_point pass_start = Clock::now();
        PassResult result;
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
            if (auto done = video_processor->prepare_range(nullptr, range, PlayRate::unity(), video_list);
                !done)
                return fail(done.error());
        if (added_audio > 0 && audio_processor)
            if (auto done = audio_processor->prepare_range(nullptr, range, PlayRate::unity(), audio_list);
                !done)
                return fail(done.error());

        Clock::time_point phase = Clock::now();
        if (!(audio_full && video_full)) {
            video_list->read()->shared_ledger()->write()->begin_pass();
            if (video_processor && !video_full)
                if (auto done = video_processor->reserve(nullptr, video_list); !done)
                    return fail(done.error());
            if (audio_processor && audio_list && !audio_full)
                if (auto done = audio_processor->reserve(nullptr, audio_list); !done)
                    return fail(done.error());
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
        result.signal = *video || *audio;
        result.work = result.work || result.signal;
        if (video_processor)
            if (auto done = video_processor->complete_range(nullptr, video_list); !done)
                return fail(done.error());
        if (audio_processor && audio_list)
            if (auto done = audio_processor->complete_range(nullptr, audio_list); !done)
                return fail(done.error());
        (result.work ? diagnostics.busy_pass_us : diagnostics.idle_pass_us).record(micros_since(pass_start));
        return result;
    }

    PipelineRunDiagnostics run() {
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
                if (!tunables.legacy_wake) continue;
            }
            if (shared->stop.load()) break;
            ++diagnostics.parks;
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
            if (tunables.deadline_sec != 0 && Clock::now() - progress > deadline) {
                shared->fail(make_error(
                    ErrorType::InternalError,
                    fmt::format(
                        "Pipeline produced nothing for {} and no consumer signal received in that window; "
                        "possible deadlock or starvation. Collected video={}/{}, audio={}/{}. Override the "
                        "guard with KE_PIPELINE_DEADLINE_SEC (set to 0 to disable).",
                        format_duration(deadline), collected_video.size(), total_video,
                        collected_audio.size(), total_audio),
                    KESTREL_RUN_FN("run_pipeline")));
            }
        }
        (void)complete_request_lists();
        return diagnostics;
    }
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

    bool transport_playing() const {
        return transport && transport->play_state() == PlayState::Playing && !transport->seek_pending;
    }

    // The device's play position in frames; none without a device or an answer.
    std::optional<std::int64_t> device_position() {
        if (!audio.device) return std::nullopt;
        auto position = audio.device->with([](support::audio::AudioDevice& d) { return d.position(); });
        if (!position) return std::nullopt;
        return position->whole_samples();
    }

    void regime_event(std::uint8_t kind, std::uint64_t value) {
        if (tap) tap->on_regime_event(RegimeEvent{kind, value, Clock::now()});
    }

    // One transport step of an interactive run: commands, the pause at the end of the content, the
    // play and pause transitions, the published paused flag and the control surface.
    // The acknowledgement of the seek the transport waits for, when the pipeline has published it.
    void consume_seek_ack() {
        // A seek keeps the transport busy; a rate change only names the generation it waits for.
        std::optional<std::uint64_t> awaited;
        if (transport->seek_pending) {
            awaited = transport->generation();
        } else if (std::optional<std::uint64_t> rate_change = transport->awaited_rate_ack();
                   rate_change && *rate_change > consumed_generation) {
            awaited = rate_change;
        }
        if (!awaited) return;
        std::optional<support::transport::SeekAck> ack = seek_slot.query_ack(*awaited);
        if (!ack) return;
        consumed_generation = ack->generation;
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
        seek_slot.set_hold(false);
        signal(shared->pipeline_wake);
    }

    // A landed seek: everything buffered or on its way is stale. Frames and chunks are given back,
    // the device is flushed and playback starts again from the landing through the prebuffer step.
    void land(const support::transport::SeekAck& ack) {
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
        while (std::optional<ReadyAudio> chunk = shared->audio.try_receive())
            discarded_samples += chunk->frames;
        if (audio.pending_write && audio.bytes_per_frame != 0)
            discarded_samples += audio.pending_write->size() / audio.bytes_per_frame;
        audio.pending_write.reset();
        audio.resume_write.reset();
        release_buffered(*shared->audio_buffered, discarded_samples);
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
        audio.consumed_chunks = total_audio - std::min(total_audio, report.audio_remaining);
        audio.skipped_chunks = 0;
        audio.cursor = report.audio_landing;
        audio.taken_end = report.audio_landing;
        audio.envelope_pending = seek_envelope;
        presentation_base.reset();
        clock_started = false;
        transport->clock_started = false;
        end_reached = false;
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
            audio.span_active = true;
            audio.span_held = false;
            audio.span_start = report.audio_landing;
            audio.span_end.reset();
            span_stage_pending = std::pair{ack.generation, acked};
        }
        ++diagnostics.seeks_landed;
    }

    // One stage of a skim span, printed when seek stage lines are on; only the first stage after
    // an acknowledgement is printed.
    void eprint_span_stage(std::string_view label) {
        if (!span_stage_pending) return;
        if (support::transport::seek_stage_lines_enabled()) {
            fmt::print(stderr, "[display] seek {} {}: {}us after ack\n", span_stage_pending->first, label,
                       static_cast<std::uint64_t>(micros_since(span_stage_pending->second)));
        }
        span_stage_pending.reset();
    }

    // The skim span's state machine: an armed span plays the audio at the landing; once all of it
    // is in the device and the ring has drained, the transport hears that the skim's audio ended.
    void maybe_run_skim_span() {
        if (!transport) return;
        if (audio.span_end_pending) {
            if (audio.device && audio.ring_capacity != 0 && audio.ring_fill_bytes() > 0) return;
            audio.span_end_pending = false;
            const Timestamp landing =
                audio.sample_rate >= 1 ? Timestamp{static_cast<double>(audio.span_start),
                                                   Timebase{1, static_cast<std::uint32_t>(audio.sample_rate)}}
                                       : transport->get_current_position();
            eprint_span_stage("span-end (ring empty)");
            transport->on_skim_audio_finished(landing);
        }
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

    // A rate change: frames off the new stride's grid before the head go; with a finer stride the
    // buffered frames no longer fit it at all and every buffered or arriving frame goes.
    void restride(const support::transport::SeekAck& ack) {
        const support::transport::SeekReport& report = ack.report;
        const Clock::time_point acked = Clock::now();
        const auto anchor = static_cast<std::int64_t>(report.position_index);
        std::int64_t head = anchor;
        if (last_presented_position) head = std::max(head, *last_presented_position + 1);
        std::uint64_t removed = 0;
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
        if (frontier > anchor) first = anchor + (frontier - anchor + step - 1) / step * step;
        const std::uint64_t coming =
            first < end ? static_cast<std::uint64_t>((end - 1 - first) / step + 1) : 0;
        const std::uint64_t accounted = coming + frames.size();
        presented_frames = total_video > accounted ? total_video - accounted : 0;
        const std::uint64_t runway = frontier > anchor ? static_cast<std::uint64_t>(frontier - anchor) : 0;
        push_history(diagnostics.restride_history, RestrideRecord{ack.generation, runway, frames.size()});
        // The audio likewise: every chunk sent before the acknowledgement is in the channel, so
        // chunks played, pending and still to come add up to the total.
        while (std::optional<ReadyAudio> chunk = shared->audio.try_receive())
            audio.receive(std::move(*chunk));
        const std::uint64_t audio_accounted =
            report.audio_remaining + audio.pending.size() + audio.skipped_chunks;
        audio.consumed_chunks = total_audio > audio_accounted ? total_audio - audio_accounted : 0;
        audio.restride_pending = std::pair{ack.generation, acked};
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

    // The first audio written after a rate change marks its record settled.
    void note_restride_settled() {
        if (!audio.restride_settled) return;
        const auto [generation, us] = *audio.restride_settled;
        audio.restride_settled.reset();
        auto& history = diagnostics.restride_history;
        auto record = std::ranges::find_if(history.rbegin(), history.rend(), [&](const RestrideRecord& r) {
            return r.generation == generation;
        });
        if (record != history.rend()) {
            record->audio_settled = true;
            record->audio_settled_us = us;
        }
        if (support::transport::seek_stage_lines_enabled())
            fmt::print(stderr, "[display] restride {} audio settled: {}us after ack\n", generation, us);
    }

    void drive_transport() {
        consume_seek_ack();
        (void)transport->poll_commands();
        if (transport->play_state() == PlayState::Playing && !transport->seek_pending &&
            everything_delivered()) {
            transport->execute(TransportCommand{TransportCommand::Pause{}});
            end_reached = true;
        }
        const bool playing = transport->play_state() == PlayState::Playing;
        if (playing && !was_playing) {
            resume_audio();
        } else if (!playing && was_playing && clock_started) {
            const std::optional<std::int64_t> position = device_position();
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

    // Playback resumes: audio the device still held when it paused is flushed and queued again, so
    // what is heard continues from where the pause fell.
    void resume_audio() {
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
            audio.resume_write_position = audio.cursor - static_cast<std::int64_t>(pending_frames) -
                                          static_cast<std::int64_t>(bytes / audio.bytes_per_frame);
            audio.resume_write = std::move(requeued);
        }
        regime_event(1, bytes);
    }

    void release_frame() {
        release_buffered(*shared->video_buffered, 1);
        signal(shared->pipeline_wake);
    }

    bool receive() {
        bool any = false;
        while (std::optional<ReadyFrame> frame = shared->frames.try_receive()) {
            any = true;
            if (stride > 1 && frame->position >= stride_anchor &&
                (frame->position - stride_anchor) % static_cast<std::int64_t>(stride) != 0) {
                ++diagnostics.dropped_frames;
                release_frame();
                continue;
            }
            if (auto [it, inserted] = frames.insert_or_assign(frame->position, std::move(*frame)); !inserted)
                release_frame();
        }
        while (std::optional<ReadyAudio> chunk = shared->audio.try_receive()) {
            any = true;
            audio.receive(std::move(*chunk));
        }
        return any;
    }

    // Milliseconds until a frame at `time` is due (0 when due); none while the clock stands.
    std::optional<double> ms_until_due(const Timestamp& time) {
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

    void show(ReadyFrame& frame) {
        if (!surface || !frame.display || !frame.host_image) return;
        current_image = std::move(frame.display);
        current_width = static_cast<std::uint32_t>(frame.host_image->get_width());
        current_height = static_cast<std::uint32_t>(frame.host_image->get_height());
        redraw();
    }

    void redraw() {
        if (!surface || !current_image) return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(current_image->data());
        (void)surface->present(std::span<const std::uint8_t>(bytes, current_image->size() * 4), current_width,
                               current_height);
        last_present = Clock::now();
    }

    bool present() {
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
                if (seek_present_pending) {
                    seek_present_pending = false;
                    const auto us = static_cast<std::uint64_t>(micros_since(seek_acked.second));
                    if (support::transport::seek_stage_lines_enabled())
                        fmt::print(stderr, "[display] seek {} present: {}us after ack\n", seek_acked.first,
                                   us);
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
        if (realtime && clock_started && !any && presented_frames > 0 && frames.empty()) ++frames_repeated;
        return any;
    }

    bool video_done() const { return total_video == 0 || presented_frames >= total_video; }
    bool everything_delivered() const { return audio.delivered() && video_done(); }

    std::uint64_t buffered_audio_frames() const {
        std::uint64_t sum = 0;
        for (const auto& [start, chunk] : audio.pending) sum += chunk.frames;
        return sum;
    }

    // The prebuffer step: once enough is buffered, the device starts and the clock with it. False
    // when the device would not start (the run then ends with that error).
    bool maybe_start() {
        if (clock_started) return true;
        const bool audio_expected = total_audio > 0 && audio.device;
        bool ready = false;
        if (audio_expected) {
            const std::uint64_t ring_frames =
                audio.bytes_per_frame == 0 ? 0 : audio.ring_fill_bytes() / audio.bytes_per_frame;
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
            tap->on_regime_event(
                RegimeEvent{3, static_cast<std::uint64_t>(device_start_position), Clock::now()});
        if (clock) {
            clock->start();
            // A landing made while the transport stands shows its frame and no more: the clock
            // waits for the transport to play.
            if (transport && transport->play_state() != PlayState::Playing) clock->pause();
        }
        audio.drain(video_done());
        return true;
    }

    // Starts the device (when there is one and it has not started) and notes its position.
    bool start_device(bool prebuffer_transition) {
        if (!audio.device || audio.device_started) return true;
        auto started = audio.device->with([](support::audio::AudioDevice& d) { return d.start(); });
        if (!started) {
            if (prebuffer_transition)
                shared->fail(
                    make_error(ErrorType::IOError,
                               fmt::format("audio device start failed during prebuffer transition: {}",
                                           started.error().message()),
                               KESTREL_RUN_FN("run_playback")));
            return false;
        }
        audio.device_started = true;
        device_start_position = device_position().value_or(0);
        return true;
    }

    void tick_device_clock() {
        if (!audio.device || !audio.device_started) return;
        auto ticked = audio.device->with([](support::audio::AudioDevice& d) { return d.tick_clock(); });
        if (!latency_read && ticked && ticked->samples >= 1) {
            latency_read = true;
            (void)audio.device->with([](support::audio::AudioDevice& d) { return d.latency(); });
        }
    }

    // The wait before the next iteration of a live run.
    std::uint64_t pacing_ms() {
        if (transport && !transport_playing()) {
            const bool settled = transport->seek_pending || transport->get_state().settled;
            std::uint64_t wait = seek_present_pending ? 5 : settled ? 100 : 20;
            if (audio.device && audio.device_started && audio.bytes_per_frame != 0) {
                const std::uint64_t ring_frames = audio.ring_fill_bytes() / audio.bytes_per_frame;
                if (ring_frames > 0)
                    wait = std::min(wait, audio_ring_wait_ms(ring_frames, audio.sample_rate));
            }
            return wait;
        }
        double wait = 20.0;
        if (clock_started && !frames.empty()) {
            if (std::optional<double> due = ms_until_due(frames.begin()->second.time)) wait = *due;
        }
        if (clock_started && draw_every_iter && current_image) {
            const double since =
                std::chrono::duration<double, std::milli>(Clock::now() - last_present).count();
            wait = std::min(wait, std::max(0.0, static_cast<double>(redraw_interval_ms) - since));
        }
        if (audio.device && audio.device_started && audio.bytes_per_frame != 0) {
            const std::uint64_t ring_frames = audio.ring_fill_bytes() / audio.bytes_per_frame;
            wait = std::min(wait, static_cast<double>(audio_ring_wait_ms(ring_frames, audio.sample_rate)));
        }
        // A wait under a millisecond is a millisecond: a truncated wait would spin the loop.
        return static_cast<std::uint64_t>(std::ceil(wait));
    }

    // Waits until the device has played everything written and its ring has drained; gives up once
    // nothing has moved for a second (a stalled stream must not hold the run). The position counts
    // the frames the device made up from its own silence (an underrun) as well, so it can reach the
    // written count with the tail still in the ring: from there on the ring's draining is the
    // progress waited for.
    void wait_for_play_out() {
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

    void stop_device() {
        if (!audio.device) return;
        (void)audio.device->with([](support::audio::AudioDevice& d) { return d.stop(); });
    }
};

struct OpenedDevice {
    std::shared_ptr<LockedAudioDevice> device;
    std::shared_ptr<support::audio::CubebClockSource> clock_source;
    std::uint64_t ring_capacity = 0;
};

// Opens a live run's device as a bus of `mixer` (the process-wide one when empty). A failure, or a
// fault inside the device layer, leaves the run without a device and is logged with its cause.
OpenedDevice open_device(std::shared_ptr<support::audio::OutputMixer> mixer, std::uint64_t rate,
                         std::uint64_t channels, AudioSampleFormat format) {
    std::string cause;
    try {
        if (!mixer) mixer = support::audio::OutputMixer::shared();
        auto device = std::make_unique<support::audio::CubebAudioDevice>(std::move(mixer));
        auto opened = device->open(rate, channels, format);
        if (opened) {
            OpenedDevice out;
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

InputEvent SharedInputSource::get_input_event() {
    std::lock_guard lock(mutex_);
    return inner_->get_input_event();
}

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

PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap) {
    return run_playback(node, std::move(session), std::move(tap), process_env_reader());
}

PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap,
                            const EnvReader& env) {
    return run_playback(node, std::move(session), std::move(tap), PlaybackRunSupport{env, nullptr, nullptr});
}

PlaybackResult run_playback(const std::shared_ptr<DesktopPlayer>& node,
                            std::optional<InteractiveSession> session, std::shared_ptr<OutputTap> tap,
                            const PlaybackRunSupport& support) {
    const EnvReader env = support.env ? support.env : process_env_reader();
    if (!node) velmora::invariant_broken("DesktopPlayer has been dropped");
    if (session) {
        if (!session->surface)
            return std::unexpected(
                run_error(ErrorType::InvalidArgument, "play_interactive requires a surface port"));
        // An interactive run always has a tap: the session's, or one that keeps the latest output.
        tap = session->tap ? session->tap : std::make_shared<LatestOutputTap>();
    }
    set_thread_name("ke-output");
    log_thread_id_if_enabled("ke-output");

    const PlaybackTunables tunables = PlaybackTunables::read(env);

    // The run's set-up from the node's configuration.
    DesktopPlayerDetail config;
    std::shared_ptr<RequestListExecutor> executor;
    {
        auto detail = node->detail().read();
        if (!detail->total_range)
            return std::unexpected(run_error(ErrorType::InvalidState, "DesktopPlayer not initialized"));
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
        auto detail = node->detail().write();
        detail->presented_frames = 0;
        detail->dropped_frames = 0;
    }

    auto shared = std::make_shared<SharedRun>();
    if (support.pinned_mode) shared->pinned = support.pinned_mode;
    const TimeRange range = *config.total_range;
    std::shared_ptr<IInputPin> video_pin = config.core.input_pins[0];
    std::shared_ptr<IRequestListProcessor> video_processor;
    Timebase video_rate{1, 24};
    std::uint64_t total_video = 0;
    std::int64_t video_start = 0;
    if (video_pin->query_connected_output_pin()) {
        if (config.video_frame_time_base) video_rate = *config.video_frame_time_base;
        video_start = range.start.convert_to_timebase(video_rate).whole_samples();
        const std::int64_t end = range.end().convert_to_timebase(video_rate).whole_samples();
        total_video = end > video_start ? static_cast<std::uint64_t>(end - video_start) : 0;
        video_processor = query_interface_from_shared<IRequestListProcessor>(video_pin);
        if (!video_processor)
            return std::unexpected(
                run_error(ErrorType::InterfaceError,
                          "DesktopPlayer input pin does not implement IRequestListProcessor"));
    }
    std::shared_ptr<IInputPin> audio_pin =
        config.core.input_pins.size() > 1 ? config.core.input_pins[1] : nullptr;
    std::shared_ptr<IRequestListProcessor> audio_processor;
    CadencePlan plan;
    plan.request_semaphore = shared->pipeline_wake;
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
        plan.audio_sample_count = range.duration.convert_to_timebase(audio_base).whole_samples();
        plan.audio_start_sample = range.start.convert_to_timebase(audio_base).whole_samples();
    }
    SchedulePolicy policy = SchedulePolicy::from_plan(plan);
    // With hash collection on, the hashes of every request a play from the start issues.
    std::optional<RequestHashes> expected_hashes;
    std::shared_ptr<IOutputPin> upstream_video;
    std::shared_ptr<IOutputPin> upstream_audio;
    if (config.request_hash_collection) {
        upstream_video = video_pin->query_connected_output_pin();
        if (audio_pin) upstream_audio = audio_pin->query_connected_output_pin();
        auto hashes =
            collect_request_hashes(policy, config.request_hash_key, upstream_video, upstream_audio, false);
        if (!hashes) return std::unexpected(hashes.error());
        expected_hashes = std::move(*hashes);
    }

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
    if (expected_hashes) {
        pipeline->hash_collection = true;
        pipeline->hash_key = config.request_hash_key;
        pipeline->expected_hashes = *expected_hashes;
        pipeline->upstream_video = upstream_video;
        pipeline->upstream_audio = upstream_audio;
    }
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
    if (audio_pin && config.realtime) {
        OpenedDevice opened = open_device(support.mixer, plan.sample_rate, rendered.size(), format);
        device = std::move(opened.device);
        ring_capacity = opened.ring_capacity;
        if (opened.clock_source)
            clock = std::make_shared<support::clock::VirtualDeviceClock>(opened.clock_source);
    }
    if (!clock) clock = std::make_shared<support::clock::SystemClock>();
    // An interactive session's device runs from the set-up on: its ring capacity is what it takes
    // before anything is written.
    if (device && session) {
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
    const std::uint64_t bytes_per_frame = device ? rendered.size() * bytes_per_sample(format) : 0;
    std::uint64_t audio_limit = 0;
    if (device) {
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
    policy.top_up_video(pipeline->video_list);
    if (pipeline->audio_list) policy.top_up_audio(pipeline->audio_list);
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

    OutputHalf output;
    output.shared = shared;
    output.tap = tap;
    output.total_video = total_video;
    output.total_audio = pipeline->total_audio;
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
    output.audio.mirror.set_capacity(static_cast<std::size_t>(ring_capacity));
    output.audio.total_chunks = output.total_audio;
    output.audio.signal_threshold = signal_coalesce_threshold(tunables.audio_signal_coalesce_ms,
                                                              device ? plan.sample_rate : 0, audio_limit);
    // The played log never grows during the run.
    output.audio.played.reserve(static_cast<std::size_t>(output.total_audio + total_video));
    output.realtime = config.realtime;
    output.clock = std::move(clock);
    output.surface = window.surface;
    output.input_events = window.input_events;
    if (session) {
        pipeline->seek_slot = output.seek_slot;
        output.seek_envelope = tunables.seek_envelope;
        output.video_start = video_start;
        output.surface = session->surface;
        if (session->input_events)
            output.input_events = std::make_shared<SharedInputSource>(session->input_events);
        output.control_surface = session->control_surface;
        output.audio.has_transport = true;
        output.audio.device_started = device != nullptr;
        // Positions count in samples when there is audio, else in frames.
        const Timebase position_base =
            audio_pin
                ? config.audio_timebase.value_or(Timebase{1, static_cast<std::uint32_t>(plan.sample_rate)})
                : video_rate;
        output.transport = std::make_unique<support::transport::Transport>(
            session->transport_commands, session->surface, device ? device->unlocked_handle() : nullptr,
            output.clock, range.duration, video_rate, position_base, output.seek_slot, shared->pipeline_wake);
    }
    output.first_frames = std::min<std::uint64_t>(total_video, 3);
    output.prebuffer = audio_prebuffer_samples();
    output.draw_every_iter = tunables.draw_every_iter;
    output.redraw_interval_ms = tunables.redraw_min_interval_ms;
    output.diagnostics.draw_mode =
        !tunables.draw_every_iter ? "on_advance"
        : tunables.redraw_min_interval_ms == 0
            ? "every_iter"
            : fmt::format("every_iter (throttle>={}ms)", tunables.redraw_min_interval_ms);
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
                half->shared->stop.store(true);
                signal(half->shared->output_wake);
                return std::nullopt;
            }
        });

    while (!shared->stop.load()) {
        ++output.diagnostics.iterations;
        if (output.input_events) output.input = output.input_events->get_input_event();
        bool progressed = output.receive();
        progressed = output.audio.drain(output.video_done()) || progressed;
        output.note_restride_settled();
        output.diagnostics.frames_buffered.record(static_cast<double>(output.frames.size()));
        output.diagnostics.audio_buffered.record(static_cast<double>(output.buffered_audio_frames()));
        output.maybe_run_skim_span();
        if (output.transport) {
            output.drive_transport();
            output.maybe_run_skim_span();
            if (output.input.close_requested) break;
        } else {
            if (tap && !tap->wants_more()) break;
            if (output.input.close_requested) break;
            if (output.everything_delivered()) break;
        }
        if (!output.maybe_start()) break;
        output.tick_device_clock();
        progressed = output.present() || progressed;
        progressed = output.audio.drain(output.video_done()) || progressed;
        output.note_restride_settled();
        output.maybe_run_skim_span();
        if (output.realtime && output.draw_every_iter && output.current_image &&
            Clock::now() - output.last_present >= std::chrono::milliseconds(output.redraw_interval_ms))
            output.redraw();
        std::uint64_t wait_ms = 20;
        if (output.realtime) {
            wait_ms = output.pacing_ms();
        } else if (progressed) {
            wait_ms = 0;
        }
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

    shared->stop.store(true);
    signal(shared->pipeline_wake);
    std::optional<PipelineRunDiagnostics> pipeline_diagnostics = thread.join();
    std::optional<KestrelError> failure;
    if (!pipeline_diagnostics) {
        failure = run_error(ErrorType::InternalError, "Pipeline thread panicked");
    } else {
        std::lock_guard lock(shared->slots);
        if (shared->error) failure = *shared->error;
    }
    // A run without a transport lets the device play out what it was given; the device stops and
    // the counters are written on every end.
    if (!failure && !session) output.wait_for_play_out();
    output.stop_device();
    {
        std::lock_guard lock(shared->slots);
        auto detail = node->detail().write();
        if (!failure) detail->first_frame_latency = shared->first_frame_latency;
        detail->presented_frames = static_cast<std::uint32_t>(output.presented_frames);
        detail->delivered_audio_chunks = static_cast<std::uint32_t>(output.audio.consumed_chunks);
        detail->frames_repeated = output.frames_repeated;
        if (shared->first_request_updates) detail->first_request_node_updates = shared->first_request_updates;
    }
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
