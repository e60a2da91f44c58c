// The output side's audio: chunks received from the pipeline wait in start-sample order and go to
// the output tap from the audio cursor on, each with the sample position of its first frame played,
// and, when the run has a device, into the device's ring.
//
//   - A chunk ending at or before the cursor is late: dropped, its frames given back.
//   - A chunk starting after the cursor waits for it.
//   - A chunk straddling the cursor is played from the cursor; the frames cut are given back.
//   - A chunk replacing one of the same start gives the old one's frames back.
//   - After a seek (envelope pending) the first chunk played fades in over its first three frames.
// Every give-back lowers the shared buffered-samples counter (never below 0) and wakes the
// pipeline.
//
// With a device, before it starts (prebuffering) a chunk is written only when the ring takes it
// whole; a short write anyway is warned about and its tail stashed. Once the device runs, the
// stashed tail goes first, then chunks as far as the ring takes them; an unaccepted tail is stashed
// and ends the drain. Played frames are given back as the device accepts them, and the pipeline is
// woken once per signal threshold of them. Continuous feed stays on until everything is delivered.
// A steady drain of chunks written whole allocates nothing (the ring mirror is a fixed ring).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-interfaces/playback.hpp"

namespace kestrel {
class OutputTap;
class Semaphore;
}  // namespace kestrel
namespace kestrel::support::audio {
class AudioDevice;
}  // namespace kestrel::support::audio

namespace kestrel::desktop_player {

// One collected audio chunk: interleaved bytes in the rendered layout and the session's format.
struct ReadyAudio {
    std::int64_t start = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> bytes;
};

// A live run's display copy of one image plane: 32-bit words, row by row, each made of the source
// pixel's bytes 3, 2 and 1 and then a zero byte (ZRGB in, 0x00RRGGBB words out on a little-endian
// host); rows shorter than the width are padded with zero pixels. Only 4-byte packed planes whose
// line size holds the width are copied: any other plane gives nothing (the frame goes without a
// copy).
struct DisplayPlane {
    std::span<const std::uint8_t> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t line_size = 0;
    std::uint64_t bytes_per_pixel = 4;
};
std::optional<std::vector<std::uint32_t>> make_display_copy(const DisplayPlane& plane);

// Interleaves planar samples: rendered channel k of `out` (frames × sources.size() samples of
// `width` bytes, zero-filled by the caller) takes its samples from sources[k]; an empty source
// leaves its channel silent, a short one fills what it has.
void interleave_planes(std::span<const std::span<const std::uint8_t>> sources, std::uint64_t frames,
                       std::uint64_t width, std::span<std::uint8_t> out);

// A run's audio device, one call at a time.
class LockedAudioDevice {
public:
    explicit LockedAudioDevice(std::unique_ptr<support::audio::AudioDevice> device);
    ~LockedAudioDevice();
    LockedAudioDevice(const LockedAudioDevice&) = delete;
    LockedAudioDevice& operator=(const LockedAudioDevice&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(*device_);
    }
    // The device itself, for a holder that only needs to know there is one (the transport); every
    // call into it goes through `with`.
    std::shared_ptr<support::audio::AudioDevice> unlocked_handle() const { return device_; }

private:
    std::mutex mutex_;
    std::shared_ptr<support::audio::AudioDevice> device_;
};

// The last bytes written to the device (silence included), up to the ring's capacity: storage is
// sized once, writes never allocate.
class RingMirror {
public:
    void set_capacity(std::size_t capacity);
    std::size_t capacity() const noexcept { return bytes_.size(); }
    std::size_t size() const noexcept { return fill_; }
    void append(std::span<const std::uint8_t> bytes);
    void clear() noexcept { fill_ = 0; }
    // The newest `count` bytes (at most the fill), oldest first.
    std::vector<std::uint8_t> newest(std::size_t count) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;  // index of the oldest byte
    std::size_t fill_ = 0;
};

struct AudioDrain {
    std::map<std::int64_t, ReadyAudio> pending;
    std::int64_t cursor = 0;
    std::uint64_t consumed_chunks = 0;
    // Chunks passed over unplayed (away from unity rate, or wholly behind the cursor after an
    // underrun moved it): no longer expected.
    std::uint64_t skipped_chunks = 0;
    // Where the last chunk taken (played or skipped) ended. Chunks are taken in order, so one the
    // cursor has passed that starts here or later was never taken; one before it was sent again.
    std::int64_t taken_end = 0;
    AudioSampleFormat format = AudioSampleFormat::F32;
    std::uint64_t channels = 2;
    std::uint64_t sample_rate = 0;
    bool envelope_pending = false;
    std::shared_ptr<std::atomic<std::uint64_t>> buffered;
    std::shared_ptr<Semaphore> pipeline_wake;
    std::shared_ptr<OutputTap> tap;
    std::vector<PlayedFrame> played;

    // The device side; without a device `bytes_per_frame` is 0 and nothing is written.
    std::shared_ptr<LockedAudioDevice> device;
    std::uint64_t bytes_per_frame = 0;
    bool device_started = false;
    std::uint64_t ring_capacity = 0;  // bytes
    RingMirror mirror;
    std::optional<std::vector<std::uint8_t>> pending_write;
    std::int64_t pending_write_position = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t signal_accumulator = 0;
    std::uint64_t signal_threshold = 0;
    // The total chunks a run expects (0: none); with `video_done` it tells when everything is
    // delivered, which ends continuous feed.
    std::uint64_t total_chunks = 0;

    // Interactive runs: the device is fed only while the transport plays; audio that was still in
    // the ring when playback paused is queued again on resume and written first.
    bool has_transport = false;
    bool transport_playing = true;
    // A live interactive run whose device did not open plays on the system clock: a chunk is
    // taken once the transport's position (`clock_sample`, set before each drain) reaches its
    // start, and what it takes is given back to the pipeline's bounded buffer as a device would.
    bool clock_paced = false;
    std::int64_t clock_sample = 0;
    std::optional<std::vector<std::uint8_t>> resume_write;
    std::int64_t resume_write_position = 0;
    // The play rate: away from unity chunks are not played and each skipped media frame owes
    // denominator ÷ |numerator| frames of silence instead.
    PlayRate rate = PlayRate::unity();
    std::uint64_t owed_silence = 0;
    std::uint64_t silence_remainder = 0;
    // Underrun compensation: the device position the playback started at, and the largest lag of
    // played behind written frames seen so far (what the device played from its own silence).
    std::optional<std::int64_t> device_start_position;
    std::uint64_t underrun_lag = 0;
    std::int64_t played_cursor = 0;
    // A skim span: after a landing while paused the audio at the landing plays once, one chunk
    // long (its end is set by the first chunk played). A held span is not fed; once all of it is
    // in the device the span ends when the ring has drained.
    bool span_active = false;
    bool span_held = false;
    bool span_end_pending = false;
    std::int64_t span_start = 0;
    std::optional<std::int64_t> span_end;
    // A rate change waits for its first audio to reach the device: (generation, acknowledgement).
    // The first write after it moves it to `restride_settled` as (generation, microseconds).
    std::optional<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> restride_pending;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> restride_settled;

    void receive(ReadyAudio chunk);
    // Whether anything was taken from the pending chunks. `video_done`: every expected video frame
    // was presented (true without video).
    bool drain(bool video_done = true);
    // Everything expected was taken and nothing waits for the device.
    bool delivered() const noexcept;
    // Bytes still queued in the device ring.
    std::uint64_t ring_fill_bytes();
    // A span is active or waits for its audio to leave the ring.
    bool skimming() const noexcept { return span_active || span_end_pending; }
    // Chunks of the active span still wait to be played.
    bool span_audio_pending() const noexcept;

private:
    void give_back(std::uint64_t frames);
    // Writes to the device; the accepted byte count (a write error accepts nothing).
    std::uint64_t write_device(std::span<const std::uint8_t> bytes);
    void tap_audio_delivered(std::span<const std::uint8_t> bytes, std::int64_t position,
                             std::uint64_t ring_fill);
    // Writes the stashed tail; false when a tail remains.
    bool flush_pending_write(std::uint64_t& post_start_bytes);
    // Writes the resume write (regime event kind 2 with the accepted bytes); a tail stays queued.
    void flush_resume_write();
    // Moves the cursors past what the device played from its own silence since the last call.
    void compensate_underrun();
    // Writes owed silence as far as the ring takes whole frames.
    void fill_silence();
    // A transport plays at a rate other than unity into a started device.
    bool off_unity() const noexcept;
};

}  // namespace kestrel::desktop_player
