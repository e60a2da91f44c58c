// What the media-file source reads from its surroundings, each reachable through one seam so tests
// can set it without touching the process: the trace switches (KE_TRACE_SEEK, KE_TRACE_VIDEO_PULL),
// the logical processor count the video decoders are sized from, and the trace writer.
//
//   set_source_environment_reader(r)   every switch is read through r from then on; tests set one
//                                      instead of racing setenv against decode workers.
//   set_logical_processor_count(n)     replaces the count read once from sched_getaffinity.
//
// A trace line goes to standard error in one write, so lines from several workers never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// The value of an environment variable, or nothing when it is unset.
using SourceEnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// Installs `reader`; an empty one goes back to the switches of the process environment.
void set_source_environment_reader(SourceEnvironmentReader reader);

// The value of any variable: through the installed reader, else the process environment.
std::optional<std::string> source_environment_value(std::string_view name);

// A decode-buffer setting (KE_AUDIO_DECODE_BUFFER_MS, KE_VIDEO_DECODE_BUFFER_FRAMES): ASCII digits
// with an optional leading "+", fitting 64 bits and not 0; anything else, or no value, gives
// `fallback`.
std::uint64_t decode_buffer_setting(std::string_view name, std::uint64_t fallback);

// KE_TRACE_SEEK and KE_TRACE_VIDEO_PULL: on only when the value is exactly "1", read at every use.
bool source_seek_trace_enabled();
bool source_video_pull_trace_enabled();

// The logical processors this process may run on (sched_getaffinity), read once; at least 1.
unsigned logical_processor_count();
// Replaces the count; nothing goes back to the one read from the system.
void set_logical_processor_count(std::optional<unsigned> count);

// Threads of one video decoder: min(max(logical - 2, 1), 4).
constexpr int video_decoder_threads_for(unsigned logical) noexcept {
    const unsigned spare = logical > 2 ? logical - 2 : 1;
    return static_cast<int>(spare < 4 ? spare : 4);
}
int video_decoder_thread_count();

// Writes the line to standard error in one write (the caller ends it with a line break).
void write_trace_line(std::string_view line);

}  // namespace kestrel
