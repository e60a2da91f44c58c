/*
 * Answers the media source's questions about its surroundings: variable values, trace switches and
 * processor count, and writes its trace lines. Lookups share one installed reader, guarded by a
 * mutex, and the processor count has an atomic override that is checked first. A lookup copies the
 * reader's pointer under the lock and calls it after release, so a reader may be replaced during a
 * call but must tolerate concurrent calls.
 */
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <sched.h>
#include <unistd.h>

#include "base/numbers.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"

namespace kestrel {

namespace {

std::mutex& reader_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold reader_mutex while they use the returned reference.
std::shared_ptr<const SourceEnvironmentReader>& installed_reader() {
    static std::shared_ptr<const SourceEnvironmentReader> reader;
    return reader;
}

std::shared_ptr<const SourceEnvironmentReader> current_reader() {
    std::lock_guard lock(reader_mutex());
    return installed_reader();
}

// Through the installed reader when there is one, else the process switch.
bool switch_on(std::string_view name, bool (*process_switch)()) {
    if (auto reader = current_reader()) {
        const std::optional<std::string> value = (*reader)(name);
        // An installed reader decides alone: a name it has no value for is off, with no fallback
        // to the process switch.
        return value && *value == "1";
    }
    return process_switch();
}

unsigned system_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // Used when the affinity call fails, for instance on a machine whose processor mask is larger
    // than cpu_set_t. It counts online processors and ignores pinning.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// Zero means no override, which is why the setter raises a requested 0 to 1.
std::atomic<unsigned> processor_override{0};

}  // namespace

void set_source_environment_reader(SourceEnvironmentReader reader) {
    std::shared_ptr<const SourceEnvironmentReader> next;
    if (reader) next = std::make_shared<const SourceEnvironmentReader>(std::move(reader));
    std::lock_guard lock(reader_mutex());
    // The previous reader may be destroyed here with the lock held, so its destructor must not
    // call back into these functions.
    installed_reader() = std::move(next);
}

std::optional<std::string> source_environment_value(std::string_view name) {
    if (auto reader = current_reader()) return (*reader)(name);
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::uint64_t decode_buffer_setting(std::string_view name, std::uint64_t fallback) {
    const std::optional<std::string> value = source_environment_value(name);
    if (!value) return fallback;
    const std::optional<std::uint64_t> parsed = velmora::num::parse_int<std::uint64_t>(*value);
    return parsed && *parsed != 0 ? *parsed : fallback;
}

bool source_seek_trace_enabled() { return switch_on("KE_TRACE_SEEK", &seek_trace_enabled); }
bool source_video_pull_trace_enabled() { return switch_on("KE_TRACE_VIDEO_PULL", &video_pull_trace_enabled); }

unsigned logical_processor_count() {
    if (const unsigned forced = processor_override.load(std::memory_order_relaxed); forced != 0)
        return forced;
    // Later affinity changes are not seen, and clearing an override returns to this same count.
    static const unsigned count = system_processor_count();
    return count;
}

void set_logical_processor_count(std::optional<unsigned> count) {
    processor_override.store(count ? std::max(*count, 1u) : 0u, std::memory_order_relaxed);
}

// Evaluated for each decoder opened: 16 processors give 4 threads, 4 give 2, and 1 or 2 give 1.
int video_decoder_thread_count() { return video_decoder_threads_for(logical_processor_count()); }

void write_trace_line(std::string_view line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        // An error or a zero result drops the rest of the line silently. A short write resumes at
        // the first unwritten byte.
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace kestrel
