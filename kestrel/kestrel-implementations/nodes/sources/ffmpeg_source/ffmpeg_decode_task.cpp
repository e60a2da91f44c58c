// The media-file source's decode tasks: one per stream on the task executor, claimed, submitted,
// run one bounded iteration at a time and parked when there is nothing to do; the audio work unit
// (positioning, decoding into the accumulator, back-pressure, end of file); and the delivery of
// decoded audio to requests (the fast path from the accumulator, wake-ups, errors).
//
// Audio positions are sample positions at the stream's sample rate: frame time stamps, the start
// time and the seek targets are rescaled between them and the stream's own time base.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "base/dynamic_type.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace kestrel {

#define KESTREL_DECODE_TASK_FN(name) \
    "kestrel_implementations::nodes::sources::ffmpeg_source::FfmpegSource::" name

namespace {

constexpr std::string_view kMemoryTag = "memory";
// Gap re-anchors for one minimum target after which the hole before the held samples is proven.
constexpr std::uint32_t kProvenHoleReanchors = 4;

KestrelError io_error(std::string message, const char* function) {
    return make_error(ErrorType::IOError, std::move(message), function);
}

// The reservation as a heap block when it answers that interface (the same object, held by the
// same owners), as query_interface_from_shared gives it. Every request's memory is such a block,
// and a cast to it searches the object's bases each time: the place of the block's part within
// an object is the same in every object of one class, so it is worked out once per class on a
// thread and taken from there.
std::shared_ptr<IHostHeapAllocation> heap_block_of(std::shared_ptr<IResourceReservation> memory) {
    if (!memory || memory->query_interface(IID_IHostHeapAllocation) == nullptr) return nullptr;
    struct Known {
        const std::type_info* type = nullptr;
        std::ptrdiff_t offset = 0;  // of the block's part from the start of the whole object
    };
    thread_local Known known;
    const std::type_info& type = velmora::dynamic_type(*memory);
    auto* whole = static_cast<std::byte*>(dynamic_cast<void*>(memory.get()));
    IHostHeapAllocation* block = nullptr;
    if (known.type != nullptr && *known.type == type) {
        block = std::launder(reinterpret_cast<IHostHeapAllocation*>(whole + known.offset));
    } else {
        block = dynamic_cast<IHostHeapAllocation*>(memory.get());
        if (block == nullptr) return nullptr;
        known = Known{&type, reinterpret_cast<std::byte*>(block) - whole};
    }
    return std::shared_ptr<IHostHeapAllocation>(std::move(memory), block);
}

}  // namespace

// ------------------------------------------------------------------ pure pieces

AudioPlacement place_audio_frame(bool armed, std::optional<std::int64_t> pts,
                                 std::optional<std::int64_t> reanchor, std::int64_t end,
                                 std::int64_t slack) noexcept {
    using Kind = AudioPlacement::Kind;
    if (!pts) return AudioPlacement{Kind::At, reanchor.value_or(end)};
    if (reanchor) return AudioPlacement{Kind::At, *pts};
    if (!armed) return AudioPlacement{Kind::At, end};
    const std::int64_t distance =
        *pts >= end ? velmora::num::saturating_sub(*pts, end) : velmora::num::saturating_sub(end, *pts);
    if (distance < slack) return AudioPlacement{Kind::At, end};
    if (*pts < end) return AudioPlacement{Kind::Drop, *pts};
    return AudioPlacement{Kind::Gap, *pts};
}

std::span<const std::uint8_t> interleaved_pcm(const AVFrame& frame, std::vector<std::uint8_t>& scratch) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int bytes = av_get_bytes_per_sample(format);
    const int channels = frame.ch_layout.nb_channels;
    if (bytes <= 0 || channels <= 0 || frame.nb_samples < 0)
        throw std::logic_error("extract_interleaved_pcm: frame has no sample format or channels");
    const auto b = static_cast<std::size_t>(bytes);
    const auto c = static_cast<std::size_t>(channels);
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t size = c * n * b;
    if (size == 0) return {};
    if (frame.extended_data == nullptr)
        throw std::logic_error("extract_interleaved_pcm: frame has no plane data");
    if (!av_sample_fmt_is_planar(format)) {
        if (frame.extended_data[0] == nullptr)
            throw std::logic_error("extract_interleaved_pcm: frame has no plane data");
        return {frame.extended_data[0], size};
    }
    for (std::size_t ch = 0; ch < c; ++ch) {
        if (frame.extended_data[ch] == nullptr)
            throw std::logic_error("extract_interleaved_pcm: frame has no plane data");
    }
    // Every byte is written below: the scratch keeps its room between frames and is not cleared.
    if (scratch.size() < size) scratch.resize(size);
    std::uint8_t* write = scratch.data();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t ch = 0; ch < c; ++ch) {
            std::memcpy(write, frame.extended_data[ch] + i * b, b);
            write += b;
        }
    }
    return {scratch.data(), size};
}

std::vector<std::uint8_t> extract_interleaved_pcm(const AVFrame& frame) {
    std::vector<std::uint8_t> scratch;
    const std::span<const std::uint8_t> pcm = interleaved_pcm(frame, scratch);
    if (pcm.data() == scratch.data()) {
        scratch.resize(pcm.size());
        return scratch;
    }
    return {pcm.begin(), pcm.end()};
}

// ------------------------------------------------------------------ task life

std::uint64_t FfmpegSource::decode_cores(const FfmpegStream& stream) {
    return stream.is_audio()
               ? 1
               : static_cast<std::uint64_t>(video_decoder_threads_for(logical_processor_count()));
}

bool FfmpegSource::claim_decode_slot_locked(FfmpegStream& stream, std::uint32_t stream_index,
                                            std::optional<DecodeTaskHandle>& handle) {
    if (handle && handle->reservation && !handle->reservation->is_complete()) return true;
    std::shared_ptr<ITaskExecutorReservation> reservation =
        tasks_->reserve_task_slot_for_cores(decode_cores(stream));
    if (!reservation) return false;
    const std::uint64_t generation = stream.decode_generation.fetch_add(1) + 1;
    handle = DecodeTaskHandle{std::move(reservation), get_weak_self(), generation,
                              stream_index,           stream.pin_id,   false};
    note_wait_change();
    return true;
}

void FfmpegSource::park_decode_task(FfmpegStream& stream, std::uint64_t generation) {
    std::optional<DecodeTaskHandle> parked;
    std::lock_guard lock(stream.decode_task_mutex);
    if (stream.decode_task && stream.decode_task->generation == generation) {
        parked = std::exchange(stream.decode_task, std::nullopt);
        // Before the slot goes back (when `parked` goes, after the lock): its wake-ups follow.
        note_wait_change();
    }
}

KestrelResult<bool> FfmpegSource::ensure_decode_task_live(std::uint32_t stream_index) {
    std::shared_ptr<FfmpegStream> stream = query_stream(stream_index);
    if (!stream) return true;
    std::shared_ptr<ITaskExecutorReservation> reservation;
    std::weak_ptr<FfmpegSource> node;
    std::uint64_t generation = 0;
    Uuid pin_id{};
    {
        std::lock_guard lock(stream->decode_task_mutex);
        if (!claim_decode_slot_locked(*stream, stream_index, stream->decode_task)) return false;
        if (stream->decode_task->submitted) return true;
        stream->decode_task->submitted = true;
        reservation = stream->decode_task->reservation;
        node = stream->decode_task->node;
        generation = stream->decode_task->generation;
        pin_id = stream->decode_task->pin_id;
    }
    auto task = [node = std::move(node), stream_index, pin_id,
                 generation](std::shared_ptr<ITaskCancellationToken> token) -> KestrelResult<bool> {
        if (token && token->is_cancelled()) {
            // The task ends with its handle kept: a waiting request looks at it again.
            if (std::shared_ptr<FfmpegSource> source = node.lock()) source->note_wait_change();
            return true;
        }
        std::shared_ptr<FfmpegSource> source = node.lock();
        if (!source) return true;
        auto park = [&] {
            if (std::shared_ptr<FfmpegStream> own = source->query_stream(stream_index))
                source->park_decode_task(*own, generation);
        };
        KestrelResult<bool> step = false;
        try {
            step = source->decode_task_iteration(stream_index, pin_id, generation);
        } catch (...) {
            source->fail_stream_in_flight(stream_index, "FfmpegSource decode task panicked");
            park();
            return true;
        }
        if (step) return *step;
        source->fail_stream_in_flight(
            stream_index, fmt::format("FfmpegSource decode task error: {}", step.error().display()));
        park();
        return std::unexpected(std::move(step.error()));
    };
    if (auto submitted = reservation->execute(std::move(task)); !submitted)
        return std::unexpected(std::move(submitted.error()));
    return true;
}

KestrelResult<bool> FfmpegSource::decode_task_iteration(std::uint32_t stream_index, const Uuid& pin_id,
                                                        std::uint64_t generation) {
    std::shared_ptr<FfmpegStream> stream;
    std::shared_ptr<RequestListExecutor> executor;
    {
        Read detail(*this);
        auto found = detail->streams.find(stream_index);
        if (found == detail->streams.end()) return true;
        stream = found->second;
        executor = detail->core.executor;
    }
    // The pin's state is read with the detail released: the executor takes its own lock, and the
    // pipeline thread holds that lock while it reads requests that look the node up in turn.
    bool active = false;
    if (executor) {
        const NodeState state = executor->get_pin_state(pin_id);
        active = state == NodeState::Prepared || state == NodeState::Running;
    }
    if (!active) {
        park_decode_task(*stream, generation);
        return true;
    }
    // An audio task asks only whether a request of its stream waits; a video task decodes
    // towards the smallest target.
    const bool audio = stream->is_audio();
    auto smallest_target = [&]() -> std::optional<Timestamp> {
        std::optional<Timestamp> smallest;
        for (const auto& [id, pending] : pending_requests) {
            if (pending.stream_index != stream_index) continue;
            if (audio) return pending.target;
            if (!smallest || pending.target < *smallest) smallest = pending.target;
        }
        return smallest;
    };
    std::optional<Timestamp> target;
    {
        std::lock_guard lock(pending_mutex);
        target = smallest_target();
    }
    if (!target) {
        // Parking under the pending lock: an execute that registers a request after this look
        // finds the handle gone and starts a new task.
        // The room is read first: the work unit takes the audio lock before the pending lock.
        const bool read_ahead = audio_room_ahead(*stream);
        std::lock_guard lock(pending_mutex);
        if (smallest_target()) return false;
        if (!read_ahead) {
            park_decode_task(*stream, generation);
            return true;
        }
        // An audio task that served its requests goes on filling the accumulator up to its
        // budget before it parks: the next requests are then served at reserve without a task
        // slot, so a stream claims a slot about once per budget of audio rather than per request.
    }

    std::shared_ptr<FfmpegStream> current = query_stream(stream_index);
    if (!current || current->is_audio() != stream->is_audio()) return false;
    bool opened = false;
    {
        std::lock_guard lock(current->demuxer_mutex);
        opened = current->demuxer != nullptr;
    }
    if (!opened) {
        // Nothing can be read for this stream until prepare_range opens it: wait for a new request.
        park_decode_task(*current, generation);
        return true;
    }
    if (current->is_audio()) return process_one_audio_work_unit(stream_index, *current, generation);
    if (!target) return false;
    return process_one_video_work_unit(stream_index, *current, *target, generation);
}

namespace {

// The decoded audio has reached its budget. A request longer than the budget still gets every one
// of its samples: while the earliest pending request ends past the held samples, decoding goes on.
bool audio_budget_reached(const FfmpegAudioStreamOutput& audio,
                          std::optional<std::int64_t> first_pending_end) {
    if (audio.buffer_budget_bytes == 0) return false;
    const std::uint64_t held = audio.accumulator.available_samples() * audio.accumulator.frame_bytes();
    if (held < audio.buffer_budget_bytes) return false;
    return !first_pending_end || audio.accumulator.end_sample() >= *first_pending_end;
}

}  // namespace

bool FfmpegSource::audio_room_ahead(FfmpegStream& stream) {
    if (!stream.is_audio()) return false;
    std::lock_guard lock(stream.audio_mutex);
    const FfmpegAudioStreamOutput& audio = *stream.audio;
    if (audio.exhausted || audio.buffer_budget_bytes == 0) return false;
    return audio.accumulator.available_samples() * audio.accumulator.frame_bytes() <
           audio.buffer_budget_bytes;
}

// ------------------------------------------------------------------ delivery

void FfmpegSource::fail_stream_in_flight(std::uint32_t stream_index, std::string_view message) {
    note_wait_change();
    std::shared_lock lock(in_flight_mutex);
    for (auto& [id, entry] : in_flight) {
        if (entry.stream_index != stream_index) continue;
        KestrelError error = make_error(ErrorType::InternalError, fmt::format("FfmpegSource: {}", message),
                                        KESTREL_DECODE_TASK_FN("fail_stream_in_flight"));
        if (auto* audio = std::get_if<AudioDeliverable>(&entry.deliverable)) {
            audio->deliver(std::unexpected(std::move(error)));
        } else if (auto* video = std::get_if<VideoDeliverable>(&entry.deliverable)) {
            video->deliver(std::unexpected(std::move(error)));
        }
    }
}

void FfmpegSource::signal_pending_audio(std::uint32_t stream_index) {
    // A request whose samples the accumulator does not hold yet is not woken: the decoding that
    // brings them signals again. Each wake costs the pipeline a pass over the whole graph.
    std::int64_t base = 0;
    std::int64_t end = 0;
    bool exhausted = true;
    if (std::shared_ptr<FfmpegStream> stream = query_stream(stream_index); stream && stream->is_audio()) {
        std::lock_guard lock(stream->audio_mutex);
        base = stream->audio->accumulator.base_sample();
        end = stream->audio->accumulator.end_sample();
        exhausted = stream->audio->exhausted;
    }
    auto servable = [&](const PendingRequest& pending) {
        const std::int64_t target = pending.target_sample;
        const auto duration = static_cast<std::int64_t>(
            std::min<std::uint64_t>(pending.duration, std::numeric_limits<std::int64_t>::max()));
        return exhausted || target < base || velmora::num::saturating_add(target, duration) <= end;
    };
    // Called after every decoded packet: the list keeps its room on the thread between calls.
    thread_local std::vector<RequestId> ids;
    ids.clear();
    {
        std::lock_guard lock(pending_mutex);
        for (const auto& [id, pending] : pending_requests)
            if (pending.stream_index == stream_index && servable(pending)) ids.push_back(id);
    }
    if (ids.empty()) return;
    std::shared_lock lock(in_flight_mutex);
    for (const RequestId& id : ids) {
        auto found = in_flight.find(id);
        if (found == in_flight.end() || !std::holds_alternative<AudioDeliverable>(found->second.deliverable))
            continue;
        if (found->second.semaphore) (void)found->second.semaphore->signal();
    }
}

std::optional<std::int64_t> FfmpegSource::min_audio_pending_target_sample(std::uint32_t stream_index) const {
    std::optional<std::int64_t> smallest;
    std::lock_guard lock(pending_mutex);
    for (const auto& [id, pending] : pending_requests) {
        if (pending.stream_index != stream_index) continue;
        const std::int64_t sample = pending.target_sample;
        if (!smallest || sample < *smallest) smallest = sample;
    }
    return smallest;
}

std::optional<std::int64_t> FfmpegSource::first_audio_pending_end_sample(std::uint32_t stream_index) const {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> end;
    std::lock_guard lock(pending_mutex);
    for (const auto& [id, pending] : pending_requests) {
        if (pending.stream_index != stream_index) continue;
        const std::int64_t sample = pending.target_sample;
        const std::int64_t last = velmora::num::saturating_add(
            sample, static_cast<std::int64_t>(
                        std::min<std::uint64_t>(pending.duration, std::numeric_limits<std::int64_t>::max())));
        if (!first || sample < *first) {
            first = sample;
            end = last;
        } else if (sample == *first) {
            end = std::max(*end, last);
        }
    }
    return end;
}

KestrelResult<FfmpegSource::FastPath> FfmpegSource::try_audio_fast_path(LocalRequest& request,
                                                                        std::uint32_t stream_index,
                                                                        std::optional<Timestamp> target,
                                                                        std::optional<HeldSamples>* waiting,
                                                                        FfmpegStream* known) {
    const RequestId id = request.request_id();
    const std::uint64_t n = request.duration();
    const Timestamp local = request.local_timestamp;
    std::shared_ptr<FfmpegStream> looked_up;
    if (known == nullptr) {
        looked_up = query_stream(stream_index);
        known = looked_up.get();
    }
    FfmpegStream* const stream = known;
    if (!stream || !stream->is_audio()) return FastPath::NotAvailable;
    const std::int64_t s = (target ? *target : compute_target_pts(request, *stream, true)).whole_samples();

    std::uint64_t lead = 0;
    std::uint64_t trail = 0;
    std::shared_ptr<IHostAudioBuffer> buffer;
    {
        std::lock_guard lock(stream->audio_mutex);
        const FfmpegAudioStreamOutput& audio = *stream->audio;
        std::int64_t first = s;
        std::uint64_t k = n;
        const std::int64_t base = audio.accumulator.base_sample();
        const std::optional<std::int64_t> start = audio.start_sample();
        const bool proven_hole = audio.reanchor_count >= kProvenHoleReanchors && audio.reanchor_target &&
                                 *audio.reanchor_target <= s && s < base;
        if (proven_hole) {
            // Nothing was ever decoded before the held samples: the hole plays as silence.
            lead = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(base - s));
            first = base;
            k = n - lead;
        } else if (start && *start >= 1 && s < *start) {
            lead = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(*start - s));
            first = *start;
            k = n - lead;
        }
        std::uint64_t read = k;
        if (audio.exhausted && audio.eof_end_sample) {
            const std::int64_t e = *audio.eof_end_sample;
            read = e > first ? std::min<std::uint64_t>(k, static_cast<std::uint64_t>(e - first)) : 0;
            trail = k - read;
        }
        if (read > 0 && !audio.accumulator.holds(first, read)) {
            if (waiting && first == s && !audio.exhausted && s >= base)
                *waiting = HeldSamples{base, audio.accumulator.end_sample(), start};
            return FastPath::NotAvailable;
        }
        const std::uint64_t frame_bytes = audio.accumulator.frame_bytes();
        HostAudioBufferDescriptor descriptor;
        descriptor.presentation_time = local;
        descriptor.sample_count = n;
        descriptor.channels = audio.channels;
        descriptor.sample_rate = audio.sample_rate;
        descriptor.sample_format = audio.sample_format;
        descriptor.channel_packing = AudioChannelPacking::Interleaved;

        // The held samples go straight into the request's reserved memory, under the stream's
        // lock, so the decode task cannot drain them meanwhile.
        std::shared_ptr<IResourceReservation> memory = request.query_reserved_resource_by_tag(kMemoryTag);
        if (!memory) {
            return std::unexpected(make_error(ErrorType::InternalError,
                                              "FfmpegSource: no memory reservation for audio request",
                                              KESTREL_DECODE_TASK_FN("try_audio_fast_path")));
        }
        std::shared_ptr<IHostHeapAllocation> allocation = heap_block_of(std::move(memory));
        if (!allocation) {
            return std::unexpected(
                make_error(ErrorType::InternalError,
                           "FfmpegSource: audio memory reservation is not an IHostHeapAllocation",
                           KESTREL_DECODE_TASK_FN("try_audio_fast_path")));
        }
        // Every byte of the buffer's frames is written below: the held samples, and silence before
        // and after them. A block of exactly that size is therefore not zero-filled first.
        const bool overwritten =
            frame_bytes == std::uint64_t{audio.channels} * bytes_per_sample(audio.sample_format) &&
            allocation->get_size() == velmora::num::saturating_mul(frame_bytes, n);
        HeapAudioBuffer made = make_heap_audio_buffer(descriptor, std::move(allocation), overwritten);
        buffer = std::move(made.buffer);
        const std::optional<HostAudioPlaneMut>& plane = made.plane;
        if (!plane || plane->data.size() < frame_bytes * (lead + read)) {
            return std::unexpected(make_error(
                ErrorType::InternalError,
                lead > 0 || trail > 0 ? "FfmpegSource: audio host buffer missing plane 0 for gap/pad copy"
                                      : "FfmpegSource: audio host buffer missing plane 0 for PCM copy",
                KESTREL_DECODE_TASK_FN("try_audio_fast_path")));
        }
        if (read > 0)
            audio.accumulator.copy_held(first, read,
                                        plane->data.subspan(static_cast<std::size_t>(lead * frame_bytes),
                                                            static_cast<std::size_t>(read * frame_bytes)));
    }
    if (lead > 0) {
        if (auto silent = generate_audio(*buffer, 0, lead); !silent)
            return std::unexpected(std::move(silent.error()));
    }
    if (trail > 0) {
        if (auto silent = generate_audio(*buffer, n - trail, trail); !silent)
            return std::unexpected(std::move(silent.error()));
    }

    std::shared_ptr<IResourceReservation> produced =
        query_interface_from_shared<IResourceReservation>(std::move(buffer));
    if (!produced) {
        return std::unexpected(make_error(ErrorType::InterfaceError,
                                          "IHostAudioBuffer does not implement IResourceReservation",
                                          KESTREL_DECODE_TASK_FN("try_audio_fast_path")));
    }
    if (auto pushed = walk_and_push_produced(request, std::move(produced), true); !pushed)
        return std::unexpected(std::move(pushed.error()));
    {
        std::lock_guard lock(pending_mutex);
        pending_requests.erase(id);
    }
    std::unique_lock lock(in_flight_mutex);
    in_flight.erase(id);
    return FastPath::Produced;
}

KestrelResult<void> FfmpegSource::audio_eof_drain(std::uint32_t stream_index, FfmpegStream& stream) {
    std::int64_t base = 0;
    {
        std::lock_guard lock(stream.audio_mutex);
        FfmpegAudioStreamOutput& audio = *stream.audio;
        if (audio.exhausted) return {};
        AVCodecContext* decoder = audio.decoder.get();
        (void)avcodec_send_packet(decoder, nullptr);
        AVFrame* frame = audio.decoded_frame();
        while (frame && avcodec_receive_frame(decoder, frame) >= 0) {
            (void)audio.accumulator.push_samples(audio.accumulator.end_sample(),
                                                 interleaved_pcm(*frame, audio.interleave_scratch),
                                                 static_cast<std::uint64_t>(frame->nb_samples));
            av_frame_unref(frame);
        }
        audio.eof_end_sample = audio.accumulator.end_sample();
        audio.exhausted = true;
        base = audio.accumulator.base_sample();
        stream.publish_end();
        note_wait_change();
    }
    signal_pending_audio(stream_index);
    // The woken requests that the accumulator serves now (everything from its base on, with
    // silence past the end) leave the pending map; one that starts before the base stays, so its
    // execute's next registration is not lost.
    std::lock_guard lock(pending_mutex);
    std::erase_if(pending_requests, [&](const auto& entry) {
        return entry.second.stream_index == stream_index && entry.second.target_sample >= base;
    });
    return {};
}

// ------------------------------------------------------------------ audio work unit

KestrelResult<bool> FfmpegSource::process_one_audio_work_unit(std::uint32_t stream_index,
                                                              FfmpegStream& stream,
                                                              std::uint64_t generation) {
    namespace num = velmora::num;
    FfmpegAudioStreamOutput& audio = *stream.audio;

    // Positioning: the sample wanted, when a seek is needed to reach it.
    auto wanted_seek = [&](const std::optional<std::int64_t>& m) -> std::optional<std::int64_t> {
        if (!m || audio.pending_reanchor) return std::nullopt;
        const std::int64_t start = std::max<std::int64_t>(0, audio.start_sample().value_or(0));
        const std::int64_t want = std::max(start, *m);
        const std::int64_t base = audio.accumulator.base_sample();
        const std::int64_t end = audio.accumulator.end_sample();
        if (want >= base) {
            const bool far = want > num::saturating_add(end, static_cast<std::int64_t>(audio.sample_rate));
            return !audio.exhausted && audio.last_seek_target != want && far ? std::optional(want)
                                                                             : std::nullopt;
        }
        const bool proven = audio.reanchor_count >= kProvenHoleReanchors && audio.reanchor_target == m;
        return proven ? std::nullopt : std::optional(want);
    };
    auto store_no_seek = [&](const std::optional<std::int64_t>& m) {
        audio.verdict = m ? AudioSeekVerdict{AudioSeekVerdict::Kind::NoSeek, *m, 0, std::nullopt}
                          : AudioSeekVerdict{AudioSeekVerdict::Kind::NoPendingTarget, 0, 0, std::nullopt};
    };
    bool seek = false;
    {
        std::lock_guard lock(stream.audio_mutex);
        const std::optional<std::int64_t> m = min_audio_pending_target_sample(stream_index);
        seek = wanted_seek(m).has_value();
        if (!seek) store_no_seek(m);
    }
    if (seek) {
        std::unique_lock demuxer(stream.demuxer_mutex);
        std::unique_lock lock(stream.audio_mutex);
        const std::optional<std::int64_t> m = min_audio_pending_target_sample(stream_index);
        const std::optional<std::int64_t> want = wanted_seek(m);
        if (!want) {
            store_no_seek(m);
        } else {
            const std::int64_t start = std::max<std::int64_t>(0, audio.start_sample().value_or(0));
            const std::int64_t base = audio.accumulator.base_sample();
            const std::int64_t end = audio.accumulator.end_sample();
            const bool backward = *want < base;
            const Timestamp seek_time{
                static_cast<double>(std::max<std::int64_t>(0, num::saturating_sub(*want, audio.seek_lead()))),
                audio.sample_timebase()};
            auto landed = stream.demuxer->seek_to_pts(seek_time);
            if (!landed) return std::unexpected(std::move(landed.error()));
            std::optional<std::int64_t> l;
            auto landed_sample = [&] {
                if (*landed)
                    l = audio.sample_of_ticks(
                        landed->value().convert_to_timebase(audio.timebase).whole_samples());
            };
            landed_sample();
            // A seek that lands at or before the stream's start reads the file from its beginning,
            // as a seek to time zero does: the samples a decoder drops at the start of the stream
            // (an Opus stream's pre-skip) are dropped only when the file is read from there.
            if (l && *l <= start && seek_time.whole_samples() > 0) {
                landed = stream.demuxer->seek_to_pts(Timestamp{0.0, audio.sample_timebase()});
                if (!landed) return std::unexpected(std::move(landed.error()));
                l.reset();
                landed_sample();
            }
            demuxer.unlock();
            if (source_seek_trace_enabled()) {
                write_trace_line(fmt::format(
                    "[aseek] src={} stream={} seek target={} landed={} backward={} window=[{},{})\n",
                    trace_tag(), stream_index, *want, optional_debug(l), backward, base, end));
            }
            audio.verdict = AudioSeekVerdict{AudioSeekVerdict::Kind::Seeked, 0, *want, l};
            if (!l) {
                return std::unexpected(io_error(
                    fmt::format(
                        "FfmpegSource: audio seek_to_pts returned None for stream {} at target {} — no "
                        "packet "
                        "boundary at-or-before the re-target. This should be unreachable for audio; a None "
                        "here likely indicates an empty / corrupt audio stream.",
                        stream_index, seek_time.debug()),
                    KESTREL_DECODE_TASK_FN("process_one_audio_work_unit")));
            }
            audio.exhausted = false;
            audio.last_seek_target = *want;
            avcodec_flush_buffers(audio.decoder.get());
            if (*l > start) {
                audio.accumulator.reset(audio.accumulator.end_sample());
                audio.reanchor_armed = true;
                audio.pending_reanchor = *l;
            } else {
                audio.accumulator.reset(0);
                audio.reanchor_armed = false;
                audio.initial_anchor_done = false;
                audio.pending_reanchor.reset();
            }
            stream.publish_end();
            note_wait_change();
        }
    }

    // Decoding.
    {
        std::unique_lock lock(stream.audio_mutex);
        if (audio.exhausted) {
            // Nothing left to decode or seek to: the woken requests are served from the accumulator
            // by their own execute, and a request that still needs the decoder starts a new task.
            lock.unlock();
            park_decode_task(stream, generation);
            signal_pending_audio(stream_index);
            return true;
        }
        const std::optional<std::int64_t> m = min_audio_pending_target_sample(stream_index);
        if (m) audio.accumulator.drain_before(*m);
        if (audio_budget_reached(audio, first_audio_pending_end_sample(stream_index))) {
            lock.unlock();
            // Full while reading ahead with nothing waiting: the next run parks.
            if (!m) return false;
            // Full with requests waiting: the budget gives way until the earliest one is held, so
            // the accumulator holds it and perhaps more. The held ones are served from it by their
            // own executes, without a task; the others need the pipeline to take those first, and
            // nothing this task can do brings that sooner. So it parks at once and gives its slot
            // to another stream instead of backing off on this one (on a core it shares with the
            // pipeline, a back-off only leaves the core idle). The park moves the wait generation:
            // a waiting request the accumulator does not hold is executed again on the wake, and
            // its execute starts a new task, which drains what the pipeline has taken. The park is
            // under the pending lock, as in the iteration's own park: a request registered after
            // it finds the handle gone and starts a new task. The wake comes after the park.
            {
                std::lock_guard pending(pending_mutex);
                park_decode_task(stream, generation);
            }
            signal_pending_audio(stream_index);
            return true;
        }
    }
    {
        std::lock_guard lock(stream.audio_mutex);
        if (!audio.reanchor_armed && !audio.initial_anchor_done && audio.accumulator.empty() &&
            audio.accumulator.base_sample() <= 0) {
            // The first frame goes at the stream's start, also when the file's offset is that start:
            // requests ask for the offset plus their local time.
            if (const std::optional<std::int64_t> s = audio.start_sample(); s && *s > 0)
                audio.pending_reanchor = *s;
        }
        audio.initial_anchor_done = true;
    }

    FfmpegPacket packet;
    bool at_end = false;
    std::optional<DemuxerSeekRecord> last_seek;
    {
        std::lock_guard lock(stream.demuxer_mutex);
        FfmpegDemuxer& demuxer = *stream.demuxer;
        packet = demuxer.take_packet();
        if (!packet && !demuxer.at_end()) {
            (void)demuxer.demux_one();
            packet = demuxer.take_packet();
        }
        at_end = demuxer.at_end();
        last_seek = demuxer.last_seek();
    }
    if (!packet) {
        if (!at_end) return false;
        if (auto drained = audio_eof_drain(stream_index, stream); !drained)
            return std::unexpected(drained.error());
        return false;
    }

    bool pushed = false;
    bool put_back = false;
    {
        std::unique_lock lock(stream.audio_mutex);
        AVCodecContext* decoder = audio.decoder.get();
        const int sent = avcodec_send_packet(decoder, packet.get());
        if (sent == AVERROR(EAGAIN)) {
            put_back = true;  // the decoder's frames come out first; the packet is sent again next time
        } else if (sent < 0) {
            return std::unexpected(
                io_error(fmt::format("FfmpegSource: audio send_packet failed for stream {}: {}", stream_index,
                                     ffmpeg_error_text(sent)),
                         KESTREL_DECODE_TASK_FN("process_one_audio_work_unit")));
        }
        const std::optional<std::int64_t> first_pending_end = first_audio_pending_end_sample(stream_index);
        // The stream's own frame, kept between work units; each receive drops what it held.
        AVFrame* frame = audio.decoded_frame();
        if (frame == nullptr) {
            return std::unexpected(io_error(
                fmt::format("FfmpegSource: audio frame allocation failed for stream {}", stream_index),
                KESTREL_DECODE_TASK_FN("process_one_audio_work_unit")));
        }
        struct DropFrame {
            AVFrame* frame;
            ~DropFrame() { av_frame_unref(frame); }
        } drop_frame{frame};
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
            if (received < 0) {
                return std::unexpected(
                    io_error(fmt::format("FfmpegSource: audio receive_frame failed for stream {}: {}",
                                         stream_index, ffmpeg_error_text(received)),
                             KESTREL_DECODE_TASK_FN("process_one_audio_work_unit")));
            }
            // The samples are read from the frame itself: it is refilled by the next receive.
            const std::span<const std::uint8_t> pcm = interleaved_pcm(*frame, audio.interleave_scratch);
            const auto n = static_cast<std::uint64_t>(frame->nb_samples);
            std::optional<std::int64_t> pts;
            if (frame->pts != AV_NOPTS_VALUE) pts = frame->pts;
            std::optional<std::int64_t> pts_sample;
            if (pts) pts_sample = audio.sample_of_ticks(*pts);
            const std::optional<std::int64_t> reanchor = std::exchange(audio.pending_reanchor, std::nullopt);
            const std::int64_t end = audio.accumulator.end_sample();
            const AudioPlacement place =
                place_audio_frame(audio.reanchor_armed, pts_sample, reanchor, end, audio.tick_slack());
            if (place.kind == AudioPlacement::Kind::Drop) continue;
            if (!audio.reanchor_armed && pts && reanchor) {
                audio.start_pts = Timestamp{static_cast<double>(*pts), audio.timebase};
                note_wait_change();
            }
            if (place.kind == AudioPlacement::Kind::Gap) {
                const std::optional<std::int64_t> m = min_audio_pending_target_sample(stream_index);
                write_trace_line(fmt::format(
                    "[FfmpegSource] WARNING: audio frame PTS {} exceeds accumulator end_sample {} — gap "
                    "re-anchored. "
                    "stream={} [gap context: base_sample={} min_pending={} last_seek_target={} verdict={} "
                    "demux_last_seek={}]\n",
                    place.start, end, stream_index, audio.accumulator.base_sample(), optional_debug(m),
                    optional_debug(audio.last_seek_target),
                    audio.verdict ? fmt::format("Some({})", audio.verdict->debug()) : std::string("None"),
                    last_seek ? fmt::format("Some({})", last_seek->debug()) : std::string("None")));
                if (m && m == audio.reanchor_target) {
                    if (audio.reanchor_count < std::numeric_limits<std::uint32_t>::max())
                        ++audio.reanchor_count;
                    if (audio.reanchor_count == kProvenHoleReanchors) {
                        write_trace_line(
                            fmt::format("[FfmpegSource] WARNING: audio gap re-anchor limit reached for "
                                        "stream {} target {} — the "
                                        "hole is proven; backward re-opens for this target are declined "
                                        "until it leaves the "
                                        "window\n",
                                        stream_index, optional_debug(m)));
                    }
                } else {
                    audio.reanchor_target = m;
                    audio.reanchor_count = 1;
                }
                audio.accumulator.reset(place.start);
                note_wait_change();
            }
            if (auto stored = audio.accumulator.push_samples(place.start, pcm, n); !stored) {
                stream.publish_end();
                return std::unexpected(std::move(stored.error()));
            }
            stream.publish_end();
            pushed = true;
            if (audio_budget_reached(audio, first_pending_end)) break;
        }
    }
    {
        std::lock_guard lock(stream.demuxer_mutex);
        if (put_back) {
            stream.demuxer->put_back_packet(std::move(packet));
        } else {
            stream.demuxer->recycle_packet(std::move(packet));
        }
    }
    if (pushed) signal_pending_audio(stream_index);
    return false;
}

}  // namespace kestrel
