// The one process-wide output stream and the audio devices that play through it: every
// `CubebAudioDevice` is a bus of the `OutputMixer`, whose real-time callback sums the started
// buses into the stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-implementations/support/audio/byte_ring.hpp"
#include "kestrel/kestrel-implementations/support/audio/mixer_backend.hpp"
#include "kestrel/kestrel-implementations/support/clock.hpp"

namespace kestrel::support::audio {

struct OutputFormat {
    std::uint64_t sample_rate = 0;
    std::uint64_t channels = 0;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
    friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

inline constexpr std::size_t kMaxBuses = 64;
inline constexpr std::uint64_t kFrameBytes = 8;  // two 32-bit float samples

// A frame-count setting's text: surrounding white space trimmed, an optional "+", digits only,
// no overflow. Nothing for an absent, unreadable or zero value.
std::optional<std::uint64_t> parse_frames_setting(std::optional<std::string_view> text);
// The callback size for a rate: the configured value, else rate / 100, at least 32.
std::uint64_t callback_frames_for(std::optional<std::uint64_t> configured, std::uint64_t rate);
struct RingFrames {
    std::uint64_t frames = 0;
    std::optional<std::string> warning;  // set when the request was raised to the floor
};
// The ring size for a requested value and a callback size: 4096 when none was requested, the
// request when it holds two callbacks, else the floor of two callbacks with a warning.
RingFrames ring_frames_for(std::optional<std::uint64_t> requested, std::uint64_t callback_frames);

// KE_AUDIO_CALLBACK_FRAMES and KE_RING_BUFFER_FRAMES are read once per process.
std::uint64_t audio_callback_frames(std::uint64_t rate);
std::uint64_t ring_buffer_frames(std::uint64_t rate);

// The mixer's counters of the running stream, shared with devices and clock sources.
struct MixerCounters {
    std::atomic<std::uint64_t> frames_played{0};
    std::atomic<std::uint64_t> latency_frames{0};
};

// One bus: the device's counters and flags, the flush handshake and the ring. The device owns
// it; the callback only borrows it. A closed bus is freed off the real-time thread, once the
// callback has let go of it (or no callback can reach it any more).
struct OutputBusState {
    explicit OutputBusState(std::size_t ring_bytes) : ring(ring_bytes) {}

    std::atomic<std::uint64_t> position{0};
    std::atomic<std::uint64_t> starved_frames{0};
    std::atomic<bool> underrun_armed{false};
    std::atomic<std::uint64_t> flush_request{0};
    std::atomic<std::uint64_t> flush_ack{0};
    std::atomic<bool> active{false};
    std::atomic<bool> registered{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> released{false};  // the callback holds it no longer
    ByteRing ring;
};

class OutputMixer {
public:
    // The process-wide mixer on cubeb, created on first use and never destroyed (so no static
    // destructor runs under a live callback).
    static std::shared_ptr<OutputMixer> shared();

    explicit OutputMixer(std::unique_ptr<MixerBackend> backend);
    ~OutputMixer();
    OutputMixer(const OutputMixer&) = delete;
    OutputMixer& operator=(const OutputMixer&) = delete;

    // Opens a bus for `state` at `format`: joins the running stream, or replaces it when no bus
    // stays open at another format, or creates the first one.
    KestrelResult<void> open_bus(const std::shared_ptr<OutputBusState>& state, const OutputFormat& format);
    // Hands a bus to the callback.
    KestrelResult<void> register_bus(const std::shared_ptr<OutputBusState>& state);
    // Closes a registered bus: no longer counted; the callback drops it on its next run.
    void close_bus(std::shared_ptr<OutputBusState> state);

    const std::shared_ptr<MixerCounters>& counters() const noexcept { return counters_; }
    std::size_t bus_count() const noexcept { return bus_count_.load(std::memory_order_acquire); }
    std::optional<OutputFormat> format() const;

    struct Registration;  // the callback's side, shared with each stream's renderer

private:
    void reap_closed_locked();

    std::unique_ptr<MixerBackend> backend_;
    std::shared_ptr<Registration> registration_;
    std::shared_ptr<MixerCounters> counters_ = std::make_shared<MixerCounters>();
    std::atomic<std::size_t> bus_count_{0};
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    mutable std::mutex format_mutex_;  // serializes opens
    std::optional<OutputFormat> format_;
    std::mutex lifetime_mutex_;
    std::unique_ptr<MixerStream> stream_;
    // Buses handed to the callback, kept alive here until it let go of them once closed.
    std::mutex owned_mutex_;
    std::vector<std::shared_ptr<OutputBusState>> owned_;
};

// An audio output of one player.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual KestrelResult<void> open(std::uint64_t sample_rate, std::uint64_t channels,
                                     AudioSampleFormat sample_format) = 0;
    virtual KestrelResult<std::size_t> write(std::span<const std::byte> bytes) = 0;
    virtual std::uint64_t writable_bytes() const = 0;
    virtual KestrelResult<void> flush() = 0;
    virtual KestrelResult<void> start() = 0;
    virtual KestrelResult<void> pause() = 0;
    virtual KestrelResult<void> stop() = 0;
    virtual KestrelResult<Timestamp> position() const = 0;
    virtual KestrelResult<Timestamp> latency() const = 0;
    virtual KestrelResult<Timestamp> tick_clock() = 0;
    virtual void set_continuous_feed(bool on) = 0;
};

class CubebClockSource final : public clock::DeviceClockSource {
public:
    CubebClockSource(std::shared_ptr<MixerCounters> counters, Timebase timebase)
        : counters_(std::move(counters)), timebase_(timebase) {}
    // Frames played minus latency, floored at 0.
    std::optional<Timestamp> raw_position() override;

private:
    std::shared_ptr<MixerCounters> counters_;
    Timebase timebase_;
};

class CubebAudioDevice final : public AudioDevice {
public:
    // A closed device on the process-wide mixer (created if need be).
    CubebAudioDevice();
    // A closed device on the given mixer.
    explicit CubebAudioDevice(std::shared_ptr<OutputMixer> mixer);
    ~CubebAudioDevice() override;
    CubebAudioDevice(const CubebAudioDevice&) = delete;
    CubebAudioDevice& operator=(const CubebAudioDevice&) = delete;

    KestrelResult<void> open(std::uint64_t sample_rate, std::uint64_t channels,
                             AudioSampleFormat sample_format) override;
    KestrelResult<std::size_t> write(std::span<const std::byte> bytes) override;
    std::uint64_t writable_bytes() const override;
    KestrelResult<void> flush() override;
    KestrelResult<void> start() override;
    KestrelResult<void> pause() override;
    KestrelResult<void> stop() override;
    KestrelResult<Timestamp> position() const override;
    KestrelResult<Timestamp> latency() const override;
    KestrelResult<Timestamp> tick_clock() override;
    void set_continuous_feed(bool on) override;

    // A clock source in the device's time base at the moment of the call (call it after open).
    std::shared_ptr<CubebClockSource> clock_source() const;
    Timebase timebase() const noexcept { return timebase_; }

private:
    std::shared_ptr<OutputMixer> mixer_;
    std::shared_ptr<OutputBusState> bus_;
    Timebase timebase_{1, 70560000};
    std::uint32_t sample_rate_ = 0;
    std::uint64_t last_starved_ = 0;
    bool continuous_feed_ = false;
    bool started_ = false;
};

}  // namespace kestrel::support::audio
