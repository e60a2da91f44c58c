// Child processes run to their end: a program started from an argument vector (never through a
// shell), its standard output and standard error read to their ends, and the child reaped.
//
//   run(argv, options)      starts argv[0] with the arguments after it and waits for it. A name
//                           without "/" is looked up in PATH. The child inherits the environment
//                           and the working folder; its standard input is /dev/null; it leads a
//                           process group of its own. Both pipes are read together until both
//                           close, then the child is reaped. The error is the start failure
//                           (ENOENT for a missing program).
//   options.time_limit      when set: once the limit has passed with the child still running or
//                           a pipe still open (a grandchild holding it), the child's whole
//                           process group is killed with SIGKILL and reaped; `timed_out` says so.
//                           The child is polled without waiting every 25 ms.
//   options.out_limit       when set: standard output longer than this kills the process group
//                           as an expired limit does; `out_overflow` says so.
//   options.err_keep        when set: standard error keeps its first that many bytes; the rest
//                           is read and dropped.
//   ExitStatus::text()      "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core
//                           dumped)"; a signal without a name shows its number alone.
//
// A read error ends that stream's read and keeps what was read (`*_complete` false). The
// descriptors the parent makes are close-on-exec, so no other child inherits them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace velmora::child_process {

struct ExitStatus {
    int wait_status = 0;  // as waitpid gives it

    bool exited() const;
    int code() const;  // the exit code; meaningful when exited()
    bool signaled() const;
    int signal() const;  // meaningful when signaled()
    bool core_dumped() const;
    bool success() const { return exited() && code() == 0; }
    std::string text() const;
};

struct RunOptions {
    std::optional<std::chrono::milliseconds> time_limit;
    std::optional<std::size_t> out_limit = std::nullopt;
    std::optional<std::size_t> err_keep = std::nullopt;
};

struct RunResult {
    ExitStatus status;
    bool timed_out = false;     // the time limit passed and the process group was killed
    bool out_overflow = false;  // standard output passed out_limit and the process group was killed
    std::string out;            // standard output, as read
    std::string err;            // standard error, as read
    bool out_complete = true;
    bool err_complete = true;
};

std::expected<RunResult, std::error_code> run(std::span<const std::string> argv,
                                              const RunOptions& options = {});

}  // namespace velmora::child_process
