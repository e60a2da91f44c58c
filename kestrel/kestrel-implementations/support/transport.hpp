// The play head of one interactive playback run and its one-slot seek mailbox: the transport
// executes transport commands on the output loop's thread and posts seek requests that the
// pipeline thread takes and acknowledges.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-implementations/support/clock.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel::support::audio {
class AudioDevice;
}

namespace kestrel::support::transport {

enum class SeekKind : std::uint8_t { Seek = 0, OntoHint = 1, RateChange = 2 };

struct SeekRequest {
    std::optional<Timestamp> prefetch_hint;
    std::uint64_t generation = 0;
    Timestamp target;
    PlayRate rate;
    bool paused = false;
    SeekKind kind = SeekKind::Seek;
    // Pinned positions: the pipeline then requests exactly these positions and nothing around them.
    std::optional<std::vector<std::uint64_t>> pinned;
};

// What the pipeline reports of a served seek: the rate, where it landed (the position index and
// the first video frame and audio sample there), the stride from then on, the frames and audio
// positions still to come, and whether it was a restride or was aborted.
struct SeekReport {
    PlayRate rate;
    std::uint64_t position_index = 0;
    std::int64_t video_landing = 0;
    std::int64_t audio_landing = 0;
    std::uint64_t stride = 1;
    std::uint64_t video_remaining = 0;
    std::uint64_t audio_remaining = 0;
    bool restride = false;
    bool aborted = false;
};

struct SeekAck {
    std::uint64_t generation = 0;
    SeekKind kind = SeekKind::Seek;
    bool revert = false;
    SeekReport report;
};

// The mailbox between the output loop and the pipeline. Copies share the same cells.
class SeekSlot {
public:
    SeekSlot();

    // Replaces whatever request waits: the latest wins.
    void post(SeekRequest request);
    std::optional<SeekRequest> take_request();
    // Stores the acknowledgement, sets `hold` unless it answers a seek onto a hint without
    // revert, then publishes its generation.
    void publish_ack(SeekAck ack);
    // The stored acknowledgement when it answers `generation`; answers "not yet" without locking
    // while a lower generation is published.
    std::optional<SeekAck> query_ack(std::uint64_t generation) const;

    bool hold() const noexcept { return cells_->hold.load(std::memory_order_acquire); }
    void set_hold(bool on) noexcept { cells_->hold.store(on, std::memory_order_release); }
    std::uint64_t acked_generation() const noexcept {
        return cells_->acked_generation.load(std::memory_order_acquire);
    }

private:
    struct Cells {
        std::mutex request_mutex;
        std::optional<SeekRequest> request;
        mutable std::mutex ack_mutex;
        std::optional<SeekAck> ack;
        std::atomic<std::uint64_t> acked_generation{0};
        std::atomic<bool> hold{false};
    };
    std::shared_ptr<Cells> cells_;
};

// True when KE_TRACE_SEEK is exactly "1" (read at every call).
bool seek_stage_lines_enabled();

// The gesture-log line of a command, `ms` milliseconds after the log's origin.
std::string gesture_log_line(const TransportCommand& command, std::uint64_t ms);
// Prints the command's gesture-log line to standard error (the origin is fixed at first use).
void record_gesture(const TransportCommand& command);

// The transport. Only the output loop calls it; the loop also reads and sets the fields marked
// as its own below when it consumes acknowledgements and presents frames.
class Transport {
public:
    Transport(std::shared_ptr<TransportCommandSource> commands, std::shared_ptr<OutputSurface> surface,
              std::shared_ptr<audio::AudioDevice> audio_device, std::shared_ptr<clock::Clock> clock,
              Timestamp duration, Timebase presentation_timebase, Timebase position_timebase,
              SeekSlot seek_slot, std::shared_ptr<Semaphore> pipeline_wake,
              clock::MonotonicSource now = clock::steady_source());

    // One poll: the skim gate's fallback, then the source's commands executed in order.
    KestrelResult<void> poll_commands();
    void execute(const TransportCommand& command);
    TransportState get_state();
    Timestamp get_current_position();  // position time base
    Timestamp get_current_pts();       // presentation time base
    void on_frame_presented(Timestamp pts);
    void on_skim_audio_finished(Timestamp end);
    void settle_skim_pending_clock();

    PlayState play_state() const noexcept { return play_state_; }
    PlayRate rate() const noexcept { return rate_; }
    Timestamp anchor() const noexcept { return anchor_; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::optional<std::uint64_t> awaited_rate_ack() const noexcept { return awaited_rate_ack_; }
    std::optional<Timestamp> landed_from() const noexcept { return landed_from_; }
    bool reseek_on_resume() const noexcept { return reseek_on_resume_; }
    bool video_only_at_landing() const noexcept { return video_only_at_landing_; }
    Timestamp skim_audio_end() const noexcept { return skim_audio_end_; }

    // The output loop's own fields.
    bool clock_started = false;
    bool seek_pending = false;
    std::optional<Timestamp> last_hint;
    std::optional<clock::Instant> skim_ack_time;
    bool skim_span_ran = false;
    bool show_pending = false;
    bool sound_pending = false;
    bool video_only_skim = false;

private:
    void play_with_speed(PlayRate rate);
    void freeze();
    void step(std::int64_t count);
    void land_at(Timestamp position, std::optional<Timestamp> hint);
    void post_seek(Timestamp target, std::optional<Timestamp> hint);
    Timestamp clock_time();
    Timestamp clamp(Timestamp position, Timestamp bound) const;
    Timestamp to_presentation_clamped(Timestamp pts) const;

    std::shared_ptr<TransportCommandSource> commands_;
    std::shared_mutex commands_mutex_;
    std::shared_ptr<OutputSurface> surface_;
    std::shared_ptr<audio::AudioDevice> audio_device_;
    std::shared_ptr<clock::Clock> clock_;
    SeekSlot seek_slot_;
    std::shared_ptr<Semaphore> pipeline_wake_;
    clock::MonotonicSource now_;
    Timestamp duration_;
    Timebase presentation_timebase_;
    Timebase position_timebase_;
    PlayState play_state_ = PlayState::Playing;
    PlayRate rate_ = PlayRate::unity();
    PlayRate posted_rate_ = PlayRate::unity();
    Timestamp anchor_;
    Timestamp clock_base_ = Timestamp::from_microseconds(0);
    std::uint64_t generation_ = 0;
    Timestamp pending_target_;
    std::optional<std::uint64_t> awaited_rate_ack_;
    std::optional<Timestamp> last_presented_;
    std::optional<Timestamp> landed_from_;
    Timestamp skim_audio_end_;
    bool reseek_on_resume_ = false;
    bool video_only_at_landing_ = false;
    bool gesture_log_;
};

}  // namespace kestrel::support::transport
