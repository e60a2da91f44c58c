/*
 * Reads the process environment for diagnostic switches and applies names, priorities and trace
 * output to the calling thread. The trace switches go through one exact-match helper on each
 * query, while the checked mode is kept in a static after its first read. The naming and priority
 * calls return nothing: a system refusal ends in a warning under one shared log target, and the
 * caller carries on.
 */
#include "kestrel/kestrel-core/diagnostics.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/thread_name.hpp"

namespace kestrel {

namespace {

bool switch_is_one(const char* name) {
    const char* value = std::getenv(name);
    // The null test must come first, since a string_view cannot be built from a null pointer.
    return value != nullptr && std::string_view(value) == "1";
}

// Quoted form of a name: enclosed in double quotes, inner quotes and backslashes escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

constexpr std::string_view kThreadTarget = "kestrel_core::utils::thread_priority";

}  // namespace

bool is_checked_build() {
    // Asked on every list insert: a function-local constant costs one test of its guard after the
    // first call, where std::call_once entered pthread_once each time.
    static const bool checked = std::getenv("KESTREL_PLAYER_CHECKED") != nullptr;
    return checked;
}

bool gesture_log_enabled() { return switch_is_one("KE_GESTURE_LOG"); }
bool cancel_trace_enabled() { return switch_is_one("KE_TRACE_CANCEL"); }
bool video_pull_trace_enabled() { return switch_is_one("KE_TRACE_VIDEO_PULL"); }
bool seek_trace_enabled() { return switch_is_one("KE_TRACE_SEEK"); }
bool thread_map_enabled() { return switch_is_one("KE_THREAD_MAP"); }

std::string_view debug(ThreadQos qos) noexcept {
    switch (qos) {
        case ThreadQos::RealTime: return "RealTime";
        case ThreadQos::AboveNormal: return "AboveNormal";
        case ThreadQos::Normal: return "Normal";
        case ThreadQos::BelowNormal: return "BelowNormal";
        case ThreadQos::Idle: return "Idle";
    }
    return "Normal";
}

void set_thread_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return;
    std::string copy = velmora::thread_name_for(name);
    int rc = pthread_setname_np(pthread_self(), copy.c_str());
    // pthread calls return the error number directly and do not report through errno.
    if (rc != 0) {
        VELMORA_WARN(kThreadTarget, "pthread_setname_np({}) failed: rc={}", quoted(copy), rc);
    }
}

void set_thread_qos(ThreadQos qos) {
    if (qos == ThreadQos::RealTime) {
        sched_param param{};
        // SCHED_FIFO needs a priority of at least 1 on Linux; 0 would be rejected.
        param.sched_priority = 10;
        int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        if (rc != 0) {
            VELMORA_WARN(kThreadTarget, "pthread_setschedparam({}) failed: rc={}", debug(qos), rc);
        }
        return;
    }
    int nice_value = 0;
    switch (qos) {
        case ThreadQos::AboveNormal: nice_value = -5; break;
        case ThreadQos::Normal: nice_value = 0; break;
        case ThreadQos::BelowNormal: nice_value = 5; break;
        case ThreadQos::Idle: nice_value = 19; break;
        case ThreadQos::RealTime: break;
    }
    // On Linux the nice value belongs to the thread, so passing the thread id changes this thread
    // alone; a lower value means a larger CPU share.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_value) != 0) {
        // Saved at once, because the logging below may overwrite errno.
        int rc = errno;
        VELMORA_WARN(kThreadTarget, "setpriority({}) failed: rc={}", debug(qos), rc);
    }
}

void log_thread_id_if_enabled(std::string_view name) {
    if (!thread_map_enabled()) return;
    auto tid = static_cast<std::uint64_t>(gettid());
    std::string line = fmt::format("[thread-map] {} tid={}\n", name, tid);
    // One write of the finished line keeps output from several threads from mixing within it.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint64_t get_current_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A negative second count would wrap to a huge value in the unsigned cast.
    if (ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

}  // namespace kestrel
