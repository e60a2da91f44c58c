/*
 * Mixes several audio buses into one stereo float stream and gives each CubebAudioDevice a bus of
 * its own. A device writes bytes into its bus's ring on an ordinary thread; the stream's callback
 * drains the rings, adds them together and advances the shared counters from which clocks are
 * read. New buses reach the callback through a lock-free queue, while flush, pause and close
 * travel as atomics on the bus. A bus is freed once it is both closed by its device and released
 * by the callback, so the callback takes no lock and frees no bus.
 */
#include "kestrel/kestrel-implementations/support/audio/output_mixer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

// The queue orders with fences, which ThreadSanitizer cannot follow; g++ warns about that.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <concurrentqueue/concurrentqueue.h>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace kestrel::support::audio {
namespace {

constexpr std::string_view kOutputMixerLogTarget = "kestrel_implementations::support::audio::output_mixer";
constexpr std::uint64_t kDefaultRingFrames = 4096;
constexpr std::uint64_t kMinCallbackFrames = 32;
constexpr std::size_t kChunkFrames = 256;

// The view points into the environment's own storage, so callers parse it at once and do not keep
// it.
std::optional<std::string_view> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
}

const std::optional<std::uint64_t>& configured_callback_frames() {
    // Read once, on first use: a later change to the environment has no effect in this process.
    static const std::optional<std::uint64_t> value =
        parse_frames_setting(env_text("KE_AUDIO_CALLBACK_FRAMES"));
    return value;
}

const std::optional<std::uint64_t>& configured_ring_frames() {
    static const std::optional<std::uint64_t> value = parse_frames_setting(env_text("KE_RING_BUFFER_FRAMES"));
    return value;
}

Timestamp frames_at(std::uint64_t frames, Timebase timebase) {
    return Timestamp{static_cast<double>(frames), timebase};
}

KestrelError not_open(std::string_view function) {
    return make_error(ErrorType::InvalidState, "AudioDevice not open", function);
}

// Clamps instead of wrapping, so an oversized rate becomes the largest 32-bit value and not a
// small, plausible one.
std::uint32_t to_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Unset, unparsable and zero all give nullopt, so callers fall back to their default and never see
// a zero frame count: "512" gives 512, "0" gives nothing.
std::optional<std::uint64_t> parse_frames_setting(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::optional<std::uint64_t> value =
        velmora::num::parse_int<std::uint64_t>(velmora::text::trim(*text));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

// Without a setting the callback asks for a hundredth of a second, 480 frames at 48000 Hz. The
// minimum applies to both sources: a configured 16, or a rate of 2000 (20 frames), gives 32.
std::uint64_t callback_frames_for(std::optional<std::uint64_t> configured, std::uint64_t rate) {
    return std::max(configured.value_or(rate / 100), kMinCallbackFrames);
}

// A requested ring must hold two callbacks. With 480-frame callbacks the floor is 960, so a
// request for 512 becomes 960 with a warning and 2048 passes unchanged. The multiplication
// saturates, so a huge callback setting cannot wrap round to a small floor.
RingFrames ring_frames_for(std::optional<std::uint64_t> requested, std::uint64_t callback_frames) {
    if (!requested) return {kDefaultRingFrames, std::nullopt};
    const std::uint64_t floor = velmora::num::saturating_mul<std::uint64_t>(2, callback_frames);
    if (*requested >= floor) return {*requested, std::nullopt};
    return {floor, fmt::format(
                       "KE_RING_BUFFER_FRAMES={} is below the {}-frame floor (two {}-frame Cubeb callbacks); "
                       "using {}.",
                       *requested, floor, callback_frames, floor)};
}

std::uint64_t audio_callback_frames(std::uint64_t rate) {
    return callback_frames_for(configured_callback_frames(), rate);
}

// The warning is logged on every call, not once per process, because the adjusted size is worked
// out afresh each time.
std::uint64_t ring_buffer_frames(std::uint64_t rate) {
    RingFrames r = ring_frames_for(configured_ring_frames(), audio_callback_frames(rate));
    if (r.warning) VELMORA_WARN(kOutputMixerLogTarget, "{}", *r.warning);
    return r.frames;
}

// The queue of buses waiting for the callback. Producers are opens (serialized); the consumer is
// the running stream's callback, or an open tearing a stream down once no callback runs.
struct OutputMixer::Registration {
    // Holds raw pointers, so whatever is queued must be kept alive by the mixer's owned_ list
    // until it is marked released.
    moodycamel::ConcurrentQueue<OutputBusState*> queue{kMaxBuses};
};

namespace {

// The state of one stream's data callback. It never owns a bus: closed ones are marked released
// and freed by the mixer on an ordinary thread.
class CallbackBuses final : public MixRenderer {
public:
    CallbackBuses(std::shared_ptr<OutputMixer::Registration> registration,
                  std::shared_ptr<MixerCounters> counters)
        : registration_(std::move(registration)), counters_(std::move(counters)) {}

    // The order matters: the output is silenced first because mix() adds to it, and closed buses
    // go before new ones are taken so that their slots are free. frames_played advances even with
    // no bus present, so the clock runs for as long as the stream does.
    void render(float* out, std::uint64_t frames) noexcept override {
        std::fill(out, out + frames * 2, 0.0f);
        drop_closed();
        take_registrations();
        for (std::size_t i = 0; i < count_; ++i) mix(*buses_[i], out, frames);
        counters_->frames_played.fetch_add(frames, std::memory_order_acq_rel);
    }

private:
    // Compacts the array in place and keeps its order: A, closed B, C becomes A, C with a count of
    // 2.
    void drop_closed() noexcept {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            OutputBusState* bus = buses_[i];
            if (bus->closed.load(std::memory_order_acquire)) {
                // Once released is set, an ordinary thread may free the bus, so nothing here may
                // touch it afterwards.
                bus->released.store(true, std::memory_order_release);
            } else {
                buses_[kept++] = bus;
            }
        }
        count_ = kept;
    }

    void take_registrations() noexcept {
        for (;;) {
            // The array can be full although register_bus limits the count: close_bus lowers that
            // count before the callback has let go of the bus. Checking before the dequeue leaves
            // a bus without a slot in the queue for a later callback.
            if (count_ == buses_.size()) {
                drop_closed();
                if (count_ == buses_.size()) return;  // the rest wait for room
            }
            OutputBusState* bus = nullptr;
            if (!registration_->queue.try_dequeue(bus)) return;
            // A bus closed before the callback ever saw it is released at once; without this it
            // would never be reaped while the stream runs.
            if (bus->closed.load(std::memory_order_acquire)) {
                bus->released.store(true, std::memory_order_release);
                continue;
            }
            buses_[count_++] = bus;
        }
    }

    static void mix(OutputBusState& bus, float* out, std::uint64_t frames) noexcept {
        // Flushes are handled before the active check, so a paused bus still acknowledges them.
        // The discard happens here because this thread is the ring's reader. Storing the request
        // number just read lets one discard answer several flushes made since the last callback.
        const std::uint64_t request = bus.flush_request.load(std::memory_order_acquire);
        if (request != bus.flush_ack.load(std::memory_order_relaxed)) {
            bus.ring.discard_all();
            bus.flush_ack.store(request, std::memory_order_release);
        }
        if (!bus.active.load(std::memory_order_acquire)) return;
        // Whole frames only: the division leaves a partly written frame in the ring until its
        // remaining bytes arrive.
        const std::uint64_t queued = bus.ring.readable() / kFrameBytes;
        const std::uint64_t mixed = std::min(queued, frames);
        // A fixed stack block avoids allocating on the real-time thread; 600 queued frames are
        // mixed as 256, 256 and 88.
        std::array<float, kChunkFrames * 2> chunk;
        for (std::uint64_t done = 0; done < mixed;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, mixed - done));
            bus.ring.read(std::as_writable_bytes(std::span<float>(chunk.data(), n * 2)));
            float* dst = out + done * 2;
            for (std::size_t s = 0; s < n * 2; ++s) dst[s] += chunk[s];
            done += n;
        }
        // Advances by the full request, silence included, so an active bus's position keeps pace
        // with the stream even when its ring is short.
        bus.position.fetch_add(frames, std::memory_order_acq_rel);
        // The exchange disarms the bus, so one dry spell is counted at its first short callback
        // and not again until a write re-arms it. With 300 frames queued for a 480-frame callback,
        // 180 are added.
        if (mixed < frames && bus.underrun_armed.exchange(false, std::memory_order_acq_rel))
            bus.starved_frames.fetch_add(frames - mixed, std::memory_order_acq_rel);
    }

    std::shared_ptr<OutputMixer::Registration> registration_;
    std::shared_ptr<MixerCounters> counters_;
    std::array<OutputBusState*, kMaxBuses> buses_{};
    std::size_t count_ = 0;
};

}  // namespace

std::shared_ptr<OutputMixer> OutputMixer::shared() {
    // Leaked on purpose: the stream's callback may still run while static destructors do.
    static auto* const mixer =
        new std::shared_ptr<OutputMixer>(std::make_shared<OutputMixer>(make_cubeb_backend()));
    return *mixer;
}

// No stream is opened here; that waits for the first open_bus, which brings the format.
OutputMixer::OutputMixer(std::unique_ptr<MixerBackend> backend)
    : backend_(std::move(backend)), registration_(std::make_shared<Registration>()) {}

OutputMixer::~OutputMixer() {
    // The stream goes first, so no callback runs while the buses are freed.
    std::unique_ptr<MixerStream> stream;
    {
        std::lock_guard lock(lifetime_mutex_);
        stream = std::move(stream_);
    }
    stream.reset();
}

std::optional<OutputFormat> OutputMixer::format() const {
    std::lock_guard lock(format_mutex_);
    return format_;
}

// The caller holds owned_mutex_. Both flags are needed: closed means the device has finished with
// the bus, released means the callback has.
void OutputMixer::reap_closed_locked() {
    std::erase_if(owned_, [](const std::shared_ptr<OutputBusState>& s) {
        return s->closed.load(std::memory_order_acquire) && s->released.load(std::memory_order_acquire);
    });
}

// Runs with format_mutex_ held by open_bus, so two opens cannot both pass the limit check and
// overshoot it.
KestrelResult<void> OutputMixer::register_bus(const std::shared_ptr<OutputBusState>& state) {
    constexpr std::string_view fn = "kestrel_implementations::support::audio::OutputMixer::register_bus";
    if (bus_count_.load(std::memory_order_acquire) >= kMaxBuses)
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("the output mixer already has its maximum of {} buses", kMaxBuses), fn));
    {
        std::lock_guard lock(owned_mutex_);
        reap_closed_locked();
        // Ownership is taken before the enqueue, since the callback may pick up the raw pointer
        // immediately.
        owned_.push_back(state);
    }
    if (!registration_->queue.enqueue(state.get())) {
        std::lock_guard lock(owned_mutex_);
        // The last entry is still this state: opens are serialized, and a reap by a concurrent
        // close keeps the order and skips buses that are not closed.
        owned_.pop_back();
        return std::unexpected(
            make_error(ErrorType::InvalidState, "the output mixer callback is offline", fn));
    }
    bus_count_.fetch_add(1, std::memory_order_acq_rel);
    // Set only after the bus has been counted, because close_bus uses it to decide whether there
    // is a count to give back.
    state->registered.store(true, std::memory_order_release);
    return {};
}

// Accepts null, which a device that was never opened passes. Call it once per registered bus, as a
// second call would lower bus_count_ again; devices ensure this by moving their pointer in.
void OutputMixer::close_bus(std::shared_ptr<OutputBusState> state) {
    if (!state) return;
    state->active.store(false, std::memory_order_release);
    if (!state->registered.load(std::memory_order_acquire)) return;
    state->closed.store(true, std::memory_order_release);
    {
        // The count changes under gate_mutex_ so that an open_bus between testing its condition
        // and going to sleep cannot miss the notification.
        std::lock_guard lock(gate_mutex_);
        bus_count_.fetch_sub(1, std::memory_order_acq_rel);
    }
    gate_.notify_all();
    state.reset();
    std::lock_guard lock(owned_mutex_);
    // Frees this bus only if the callback has already released it; otherwise a later register,
    // close or format change does.
    reap_closed_locked();
}

KestrelResult<void> OutputMixer::open_bus(const std::shared_ptr<OutputBusState>& state,
                                          const OutputFormat& format) {
    constexpr std::string_view fn = "kestrel_implementations::support::audio::OutputMixer::open_bus";
    std::lock_guard open_lock(format_mutex_);
    // A matching format joins the running stream; any other format needs the stream replaced,
    // which is possible only when no bus is open.
    if (format_ && *format_ == format) return register_bus(state);
    if (format_) {
        {
            std::unique_lock lock(gate_mutex_);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // format_mutex_ stays held during this wait, so other opens and format() block for up
            // to a second. close_bus does not take that mutex, so the buses being waited for can
            // still close.
            if (!gate_.wait_until(lock, deadline,
                                  [&] { return bus_count_.load(std::memory_order_acquire) == 0; }))
                return std::unexpected(make_error(
                    ErrorType::InvalidState,
                    fmt::format(
                        "the output mixer is open at {} Hz, {} channels, {}; refused {} Hz, {} channels, {} "
                        "while another bus remained open",
                        format_->sample_rate, format_->channels, debug(format_->sample_format),
                        format.sample_rate, format.channels, debug(format.sample_format)),
                    fn));
        }
        std::unique_ptr<MixerStream> old;
        {
            std::lock_guard lock(lifetime_mutex_);
            old = std::move(stream_);
        }
        // The old stream must be gone before the queue is drained, since its callback is the
        // queue's other consumer. It is destroyed with lifetime_mutex_ released.
        old.reset();
        // No callback runs now: whatever still waits in the queue or was held by the old
        // callback is closed and can go.
        OutputBusState* waiting = nullptr;
        while (registration_->queue.try_dequeue(waiting))
            waiting->released.store(true, std::memory_order_release);
        {
            std::lock_guard lock(owned_mutex_);
            // close_bus sets closed before lowering the count, so a count of zero means every
            // owned bus is closed and the reap below empties the list.
            for (auto& s : owned_) s->released.store(true, std::memory_order_release);
            reap_closed_locked();
        }
        counters_->frames_played.store(0, std::memory_order_release);
        counters_->latency_frames.store(0, std::memory_order_release);
        // Cleared before the new stream is tried, so if that fails the next open starts afresh
        // instead of joining a stream that does not exist.
        format_.reset();
    }
    const std::uint64_t callback_frames = audio_callback_frames(format.sample_rate);
    auto stream = backend_->open_stream(to_u32(format.sample_rate), to_u32(callback_frames),
                                        std::make_unique<CallbackBuses>(registration_, counters_));
    if (!stream) return std::unexpected(stream.error());
    const std::uint64_t latency = (*stream)->latency_frames().value_or(0);
    // An unknown latency is taken as one callback's worth of frames, 480 at 48000 Hz by default.
    counters_->latency_frames.store(latency == 0 ? callback_frames : latency, std::memory_order_release);
    {
        // Declared before the lock so that it is destroyed after the lock is released.
        std::unique_ptr<MixerStream> previous;
        std::lock_guard lock(lifetime_mutex_);
        previous = std::exchange(stream_, std::move(*stream));
    }
    format_ = format;
    return register_bus(state);
}

// Estimates what has been heard: 4800 frames played with a latency of 960 gives 3840. Until
// playback passes the latency the answer is 0, as the unsigned subtraction would wrap. The count
// belongs to the whole stream, so pausing one bus does not stop it.
std::optional<Timestamp> CubebClockSource::raw_position() {
    const std::uint64_t played = counters_->frames_played.load(std::memory_order_acquire);
    const std::uint64_t latency = counters_->latency_frames.load(std::memory_order_acquire);
    return frames_at(played > latency ? played - latency : 0, timebase_);
}

CubebAudioDevice::CubebAudioDevice() : CubebAudioDevice(OutputMixer::shared()) {}

CubebAudioDevice::CubebAudioDevice(std::shared_ptr<OutputMixer> mixer) : mixer_(std::move(mixer)) {}

CubebAudioDevice::~CubebAudioDevice() { mixer_->close_bus(std::move(bus_)); }

KestrelResult<void> CubebAudioDevice::open(std::uint64_t sample_rate, std::uint64_t channels,
                                           AudioSampleFormat sample_format) {
    constexpr std::string_view fn = "kestrel_implementations::support::audio::CubebAudioDevice::open";
    if (channels != 2 || sample_format != AudioSampleFormat::F32)
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format(
                "CubebAudioDevice currently supports stereo float32 only (got channels={}, sample_format={})",
                channels, debug(sample_format)),
            fn));
    const auto rate = to_u32(sample_rate);
    auto state = std::make_shared<OutputBusState>(static_cast<std::size_t>(
        velmora::num::saturating_mul<std::uint64_t>(ring_buffer_frames(sample_rate), kFrameBytes)));
    auto opened = mixer_->open_bus(state, OutputFormat{sample_rate, channels, sample_format});
    if (!opened) return opened;
    // The old bus is closed only after the new one has opened, so a refused open leaves the
    // device's current bus and settings as they were.
    mixer_->close_bus(std::exchange(bus_, std::move(state)));
    timebase_ = Timebase{1, rate};
    sample_rate_ = rate;
    // The starved count lives on the bus, so the baseline restarts with the new one.
    last_starved_ = 0;
    started_ = false;
    return {};
}

KestrelResult<std::size_t> CubebAudioDevice::write(std::span<const std::byte> bytes) {
    if (!bus_)
        return std::unexpected(not_open("kestrel_implementations::support::audio::CubebAudioDevice::write"));
    const std::size_t n = bus_->ring.write(bytes);
    // Armed only once data has been queued under continuous feed, so silence before the first
    // write is not reported as an underrun.
    if (n > 0 && continuous_feed_) bus_->underrun_armed.store(true, std::memory_order_release);
    return n;
}

std::uint64_t CubebAudioDevice::writable_bytes() const { return bus_ ? bus_->ring.writable() : 0; }

// Blocks until the callback has emptied the ring, so it must not run on the callback's own thread.
// Queued audio is dropped whether the bus is playing or paused.
KestrelResult<void> CubebAudioDevice::flush() {
    constexpr std::string_view fn = "kestrel_implementations::support::audio::CubebAudioDevice::flush";
    if (!bus_) return std::unexpected(not_open(fn));
    // Disarmed first, so that the ring emptied on purpose is not counted as starved.
    bus_->underrun_armed.store(false, std::memory_order_release);
    // fetch_add returns the earlier number: if it was 3, this flush is number 4 and the loop waits
    // for an acknowledgement of at least 4.
    const std::uint64_t old = bus_->flush_request.fetch_add(1, std::memory_order_acq_rel);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (bus_->flush_ack.load(std::memory_order_acquire) < old + 1) {
        // Giving up does not withdraw the request; a callback that runs later still discards
        // whatever is queued by then.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(make_error(
                ErrorType::IOError, "the output mixer did not acknowledge a flush within one second", fn));
        std::this_thread::yield();
    }
    return {};
}

KestrelResult<void> CubebAudioDevice::start() {
    if (!bus_)
        return std::unexpected(not_open("kestrel_implementations::support::audio::CubebAudioDevice::start"));
    if (!started_) {
        started_ = true;
        bus_->active.store(true, std::memory_order_release);
    }
    return {};
}

// Queued audio stays in the ring and the bus's position stands still, so start() resumes where
// playback left off.
KestrelResult<void> CubebAudioDevice::pause() {
    if (!bus_)
        return std::unexpected(not_open("kestrel_implementations::support::audio::CubebAudioDevice::pause"));
    if (started_) {
        bus_->active.store(false, std::memory_order_release);
        started_ = false;
    }
    return {};
}

// Unlike pause(), succeeds without an open bus. It leaves the ring's contents alone; dropping them
// takes a flush().
KestrelResult<void> CubebAudioDevice::stop() {
    if (bus_) bus_->active.store(false, std::memory_order_release);
    started_ = false;
    return {};
}

// Counts frames this bus has been active for, without subtracting latency; the stream-wide clock
// in tick_clock() does subtract it.
KestrelResult<Timestamp> CubebAudioDevice::position() const {
    if (!bus_)
        return std::unexpected(
            not_open("kestrel_implementations::support::audio::CubebAudioDevice::position"));
    return frames_at(bus_->position.load(std::memory_order_acquire), timebase_);
}

KestrelResult<Timestamp> CubebAudioDevice::latency() const {
    if (!bus_)
        return std::unexpected(
            not_open("kestrel_implementations::support::audio::CubebAudioDevice::latency"));
    return frames_at(mixer_->counters()->latency_frames.load(std::memory_order_acquire), timebase_);
}

KestrelResult<Timestamp> CubebAudioDevice::tick_clock() {
    if (!bus_)
        return std::unexpected(
            not_open("kestrel_implementations::support::audio::CubebAudioDevice::tick_clock"));
    const std::uint64_t total = bus_->starved_frames.load(std::memory_order_acquire);
    // The baseline moves even when warnings are disabled, so old starves are not reported once
    // logging is turned on. A total going from 180 to 660 reports 480 frames, 10.0 ms at 48000 Hz.
    const std::uint64_t previous = std::exchange(last_starved_, total);
    if (total > previous && velmora::log::enabled(kOutputMixerLogTarget, velmora::log::Level::Warn)) {
        const std::uint64_t frames = total - previous;
        const double ms = sample_rate_ == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / sample_rate_;
        VELMORA_WARN(
            kOutputMixerLogTarget,
            "audio underrun: the ring ran dry mid-stream, {} frames ({:.1f} ms) short — the callback played "
            "silence, which is the crackle. Raise KE_RING_BUFFER_FRAMES (now {}, callback request {} frames) "
            "or KE_MAX_CONSUMER_BUFFER_MS. {} frames across all starves this session.",
            frames, ms, ring_buffer_frames(sample_rate_), audio_callback_frames(sample_rate_), total);
    }
    return *CubebClockSource(mixer_->counters(), timebase_).raw_position();
}

// Turning it off disarms the bus, so letting the ring drain at the end of playback is not logged
// as an underrun. Turning it on arms nothing until the next write.
void CubebAudioDevice::set_continuous_feed(bool on) {
    continuous_feed_ = on;
    if (!on && bus_) bus_->underrun_armed.store(false, std::memory_order_release);
}

// Call after open(), which sets the timebase that the clock's frame counts are expressed in.
std::shared_ptr<CubebClockSource> CubebAudioDevice::clock_source() const {
    return std::make_shared<CubebClockSource>(mixer_->counters(), timebase_);
}

}  // namespace kestrel::support::audio
