// The consumer side of the engine: output taps (what a player reports about its output), the key
// edges of an input poll, and silence written into a host audio buffer.
//
// A tap is shared behind a reader-writer lock (RwLocked); the player calls it under the write lock
// in the order it emits, so a tap needs no locking of its own, and readers of LatestOutputTap take
// the read lock and copy what they need.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// The opened output session.
struct TapSession {
    std::uint64_t sample_rate = 0;
    std::uint64_t channel_count = 0;
    std::uint64_t bytes_per_frame = 0;      // 0 without a device
    std::uint64_t ring_capacity_bytes = 0;  // the device ring, when known
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
};

struct PresentedFrame {
    std::optional<Timestamp> transport_position;  // in the output timebase, when there is a transport
    std::chrono::steady_clock::time_point presented_at{};
    std::shared_ptr<IHostImage> image;  // may be empty
    Timestamp frame_time;               // the frame's timing as the pipeline produced it
};

struct DeliveredAudio {
    std::shared_ptr<IHostAudioBuffer> audio;
    std::optional<Timestamp> transport_position;
    std::chrono::steady_clock::time_point delivered_at{};
    Timestamp chunk_time;
    std::uint64_t sample_rate = 0;
    std::uint64_t ring_fill_bytes = 0;                // queued in the device ring before the write
    std::int64_t device_position = -1;                // frames the device played; -1 when it cannot tell
    std::optional<Timestamp> latency = std::nullopt;  // the device's latency, when it can tell
};

struct RegimeEvent {
    std::uint8_t kind = 0;  // 0 to 3, as the player emits them
    std::uint64_t value = 0;
    std::chrono::steady_clock::time_point at{};
};

class OutputTap {
public:
    virtual ~OutputTap() = default;

    virtual void on_session_open(const TapSession& session) = 0;
    virtual void on_frame_presented(const PresentedFrame& frame) = 0;
    virtual void on_audio_delivered(const DeliveredAudio& audio) = 0;
    // Interleaved samples in the session's channel count and sample format; `position` is the
    // sample position of the block's first frame.
    virtual void on_audio_rendered(std::span<const std::uint8_t> /*block*/, std::int64_t /*position*/ = 0) {}
    // Whether rendering should go on.
    virtual bool wants_more() { return true; }
    virtual void on_regime_event(const RegimeEvent& /*event*/) {}

protected:
    OutputTap() = default;
    OutputTap(const OutputTap&) = default;
    OutputTap& operator=(const OutputTap&) = default;
};

// Keeps the latest of each record; a new frame or chunk releases the previous one's handle.
class LatestOutputTap final : public OutputTap {
public:
    void on_session_open(const TapSession& session) override { session_ = session; }
    void on_frame_presented(const PresentedFrame& frame) override { latest_frame_ = frame; }
    void on_audio_delivered(const DeliveredAudio& audio) override { latest_audio_ = audio; }

    const TapSession& session() const noexcept { return session_; }
    const std::optional<PresentedFrame>& latest_frame() const noexcept { return latest_frame_; }
    const std::optional<DeliveredAudio>& latest_audio() const noexcept { return latest_audio_; }

private:
    std::optional<PresentedFrame> latest_frame_;
    std::optional<DeliveredAudio> latest_audio_;
    TapSession session_;
};

struct KeyEdges {
    std::vector<std::uint8_t> pressed;   // in the current snapshot's order
    std::vector<std::uint8_t> released;  // in the previous snapshot's order
    friend bool operator==(const KeyEdges&, const KeyEdges&) = default;
};

// The keys held now but not before, and held before but not now.
KeyEdges compute_key_edges(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current);

// Writes silence (0x80 bytes for U8, zero bytes otherwise) into the sample frames
// [sample_offset, sample_offset + sample_count) of every plane that has storage.
KestrelResult<void> generate_audio(IHostAudioBuffer& buffer, std::uint64_t sample_offset,
                                   std::uint64_t sample_count);

}  // namespace kestrel
