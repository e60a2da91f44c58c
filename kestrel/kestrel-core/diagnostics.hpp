// Engine-wide switches and small runtime services: the checked mode, the diagnostic trace
// switches, thread naming and priority, the thread-identifier map, the wall clock in milliseconds
// and cache-line rounding.
//
// Switches:
//   KESTREL_PLAYER_CHECKED  on whenever present (any value, empty included); read once.
//   KE_GESTURE_LOG, KE_TRACE_CANCEL, KE_TRACE_VIDEO_PULL, KE_TRACE_SEEK, KE_THREAD_MAP
//                           on only when the value is exactly "1"; read at every query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel {

bool is_checked_build();
bool gesture_log_enabled();
bool cancel_trace_enabled();
bool video_pull_trace_enabled();
// The desktop player's seek trace (presented-picture digests).
bool seek_trace_enabled();
bool thread_map_enabled();

// The engine's thread classes.
enum class ThreadQos : std::uint8_t { RealTime, AboveNormal, Normal, BelowNormal, Idle };

// "RealTime", "AboveNormal", "Normal", "BelowNormal", "Idle".
std::string_view debug(ThreadQos qos) noexcept;

// Names the calling thread. Linux keeps 15 bytes of a thread name, so longer names are cut to
// 15 bytes (at a character boundary). A name with an embedded NUL is ignored. A refusal by the
// system is logged as a warning.
void set_thread_name(std::string_view name);

// Sets the calling thread's scheduling class, best effort: RealTime asks for SCHED_FIFO, the
// others set the thread's nice value. A refusal is logged as a warning; the thread keeps its class.
void set_thread_qos(ThreadQos qos);

// When KE_THREAD_MAP is on, prints "[thread-map] {name} tid={id}" to standard error.
void log_thread_id_if_enabled(std::string_view name);

// Milliseconds since the Unix epoch, wall clock (0 for a clock before the epoch).
std::uint64_t get_current_time_ms();

inline constexpr std::size_t kCacheLineByteSize = 64;
inline constexpr std::size_t get_cache_line_byte_size() noexcept { return kCacheLineByteSize; }
// n rounded up to a multiple of 64; a count within 63 of the largest value saturates at the
// largest multiple of 64.
inline constexpr std::size_t align_to_cache_line(std::size_t n) noexcept {
    constexpr std::size_t mask = kCacheLineByteSize - 1;
    if (n > static_cast<std::size_t>(-1) - mask) return static_cast<std::size_t>(-1) & ~mask;
    return (n + mask) & ~mask;
}

}  // namespace kestrel
