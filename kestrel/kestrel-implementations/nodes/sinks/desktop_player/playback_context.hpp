// The desktop player's playback settings and the arithmetic a run is set up with: the environment
// tunables (read through one injectable reader), the consumer limits that bound what the pipeline
// runs ahead of the output, the signal coalescing of the output side, the buffered counters'
// saturating release, the seek envelope and the texts of the run's diagnostics.
//
// Settings:
//   - numbers are unsigned decimals with an optional leading "+" and nothing else (" 250" is
//     malformed); a malformed number takes the setting's default;
//   - booleans (parse_env_bool) are trimmed of Unicode white space and lower-cased (ASCII): "",
//     "0", "no", "off" and "false" are false, anything else true; unset or invalid UTF-8 is the
//     default;
//   - trace switches are on only for the exact value "1".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel::desktop_player {

// Reads one environment variable: its value, or nothing when unset or not valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
EnvReader process_env_reader();

// An unsigned decimal with an optional leading "+"; nothing when malformed or past 64 bits.
std::optional<std::uint64_t> parse_strict_u64(std::string_view text);
std::optional<std::uint64_t> read_env_u64(const EnvReader& env, std::string_view name);
bool parse_env_bool(const EnvReader& env, std::string_view name, bool fallback);
bool env_switch_on(const EnvReader& env, std::string_view name);

// The tunables read once per run when its state is built.
struct PlaybackTunables {
    std::uint64_t max_consumer_buffer_ms = 1000;  // KE_MAX_CONSUMER_BUFFER_MS
    std::uint64_t audio_signal_coalesce_ms = 20;  // KE_AUDIO_SIGNAL_COALESCE_MS
    bool seek_envelope = false;                   // KE_SEEK_ENVELOPE
    bool draw_every_iter = true;                  // KE_DRAW_EVERY_ITER
    std::uint64_t redraw_min_interval_ms = 8;     // KE_REDRAW_MIN_INTERVAL_MS

    static PlaybackTunables read(const EnvReader& env);
};

// The tunables the pipeline thread reads at its start and at each teardown.
struct PipelineTunables {
    std::uint64_t deadline_sec = 30;     // KE_PIPELINE_DEADLINE_SEC; 0 disables the stall guard
    bool legacy_wake = false;            // KE_PIPELINE_LEGACY_WAKE
    std::uint64_t park_timeout_ms = 40;  // derived unless KE_PIPELINE_PARK_TIMEOUT_MS says otherwise

    // `video_frames` and `video_time_base` (ticks per frame, ticks per second) derive the park.
    static PipelineTunables read(const EnvReader& env, std::uint64_t video_frames,
                                 const Timebase& video_time_base);
};
// KE_TEARDOWN_CANCEL_MAX_PASSES: unset, malformed, 0 or past 32 bits → 50.
std::uint32_t teardown_cancel_max_passes(const EnvReader& env);

// The audio consumer limit of a run with a device, in samples.
struct AudioConsumerLimit {
    std::uint64_t requested_cap = 0;  // ms × rate ÷ 1000
    std::uint64_t limit = 0;
    bool floored = false;  // the limit was raised above the requested cap (and the warning logged)
};
// max(requested cap, prebuffer − ring frames (not below 0; the ring counts only when not
// interactive), 2 × chunk); logs the floor warning when the limit exceeds the requested cap.
AudioConsumerLimit audio_consumer_limit(std::uint64_t buffer_ms, std::uint64_t rate, std::uint64_t prebuffer,
                                        std::uint64_t ring_frames, std::uint64_t chunk_ms, bool interactive);
// max(4, F × ms ÷ 1000) frames with video, F ≠ 0 and ms ≠ 0; else 0 (no limit).
std::uint64_t video_consumer_limit(bool has_video, std::uint64_t frame_rate, std::uint64_t buffer_ms);
// Consumed audio frames gathered before the output side signals the pipeline.
std::uint64_t signal_coalesce_threshold(std::uint64_t coalesce_ms, std::uint64_t rate,
                                        std::uint64_t audio_limit);
// The send-order buffers' capacity: max(256, 4 × window).
std::uint64_t order_buffer_capacity(std::uint64_t window);
// 1, 2, 4, 4 for U8, S16, S32, F32.
std::uint64_t bytes_per_sample(AudioSampleFormat format);

// Lowers a buffered counter by `amount`, stopping at 0 (a double release cannot wrap it); the
// amount actually taken.
std::uint64_t release_buffered(std::atomic<std::uint64_t>& counter, std::uint64_t amount);

// Fades the first three frames of an interleaved chunk after a seek (× 0, × 1/3, × 2/3), each
// sample in its own format: floats scaled, S16 and S32 scaled and rounded as integers, U8 scaled
// around 0x80. Frames beyond the chunk are skipped.
void apply_seek_envelope(std::span<std::uint8_t> bytes, AudioSampleFormat format, std::uint64_t channels);
// The three envelope factors.
inline constexpr float kSeekEnvelope[3] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f};

// Bytes still queued in a device ring: capacity − writable, 0 without a device (writable absent),
// a capacity of 0 or writable above the capacity.
std::uint64_t query_ring_fill_bytes(std::optional<std::uint64_t> writable, std::uint64_t ring_capacity);
// The output loop's wait while audio is on the device: half the ring's audio, within 1 ... 20 ms.
std::uint64_t audio_ring_wait_ms(std::uint64_t ring_fill_frames, std::uint64_t rate);

// Whole milliseconds of a duration, truncated: 1.9999 s is 1999.
std::uint64_t duration_to_ms(std::chrono::nanoseconds duration);
// A duration as "30s", "1.5s", "250ms", "12µs" or "7ns".
std::string format_duration(std::chrono::nanoseconds duration);
// A state histogram as [("Executing", 2), ("Initial", 1)]; [] when empty.
std::string format_histogram(const std::vector<std::pair<std::string, std::uint64_t>>& histogram);

}  // namespace kestrel::desktop_player
