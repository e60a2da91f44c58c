/*
 * A run makes two pipes, spawns the child with their write ends as its output streams, then loops:
 * poll the read ends, drain what is ready, and check on the child. The loop ends normally once
 * both streams are closed and the child is reaped, in whichever order that happens. An expired
 * limit, overlong output or a failed wait or poll ends it early by killing the child's process
 * group, whose id equals the child's pid because the child is spawned as group leader.
 */
#include "base/child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::child_process {

namespace {

constexpr std::chrono::milliseconds kPollInterval{25};

// Sole owner of one descriptor, -1 meaning none. Copying is deleted because two owners would close
// the same number twice.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Lets a caller store a descriptor directly; a descriptor already held would be overwritten
    // without being closed, so use it on an empty Fd.
    int* out() { return &fd_; }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::error_code make_pipe(Pipe& pipe) {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return {errno, std::generic_category()};
    *pipe.read.out() = ends[0];
    *pipe.write.out() = ends[1];
    return {};
}

// Owns the spawn attribute and file-action records for the length of one start.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    // Each flag is set only after its init call succeeds, so an early return destroys just the
    // records that were made.
    bool attributes_made = false;
    bool actions_made = false;
    ~SpawnSetup() {
        if (actions_made) posix_spawn_file_actions_destroy(&actions);
        if (attributes_made) posix_spawnattr_destroy(&attributes);
    }
};

// The posix_spawn calls return their error number instead of setting errno, which is why `e` is
// wrapped here rather than errno.
std::error_code start(std::span<const std::string> argv, int out_fd, int err_fd, pid_t& pid) {
    if (argv.empty()) return {EINVAL, std::generic_category()};
    SpawnSetup setup;
    if (int e = posix_spawnattr_init(&setup.attributes); e != 0) return {e, std::generic_category()};
    setup.attributes_made = true;
    if (int e = posix_spawn_file_actions_init(&setup.actions); e != 0) return {e, std::generic_category()};
    setup.actions_made = true;

    // Blocked and ignored signals would pass through to the new program. The child therefore
    // starts with an empty mask and the default SIGPIPE action, even if this process blocks
    // signals or ignores SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Group 0 means a new group numbered after the child's own pid; the kill in run relies on it.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    const auto flags =
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setflags(&setup.attributes, flags);

    int e = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copies dup2 makes are not, so the child keeps only
    // descriptors 1 and 2 of them.
    if (e == 0) e = posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO);
    if (e != 0) return {e, std::generic_category()};

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of `argv`, which must outlive the spawn call; the closing
    // null ends the list.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const bool bare_name = argv[0].find('/') == std::string::npos;
    e = bare_name ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ)
                  : posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (e != 0) return {e, std::generic_category()};
    return {};
}

// Reads what is ready on `fd` into `text`; closes the descriptor at the end of the stream or on a
// read error. Past `keep` bytes the text grows no further; the rest is read and dropped.
void drain(Fd& fd, std::string& text, bool& complete, std::optional<std::size_t> keep) {
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            std::size_t take = static_cast<std::size_t>(n);
            // The inner min keeps the unsigned subtraction from wrapping. With keep 10, 8 bytes
            // held and 100 read, take becomes 2.
            if (keep && text.size() + take > *keep) take = *keep - std::min(*keep, text.size());
            text.append(buffer.data(), take);
            // A short read means the pipe is empty for now; a full buffer may leave more behind,
            // so it reads again until EAGAIN.
            if (static_cast<std::size_t>(n) < buffer.size()) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n < 0) complete = false;
        fd.reset();
        return;
    }
}

}  // namespace

bool ExitStatus::exited() const { return WIFEXITED(wait_status); }
// On Linux a wait status of 256 is exit code 1, while 9 is death by signal 9.
int ExitStatus::code() const { return WEXITSTATUS(wait_status); }
bool ExitStatus::signaled() const { return WIFSIGNALED(wait_status); }
int ExitStatus::signal() const { return WTERMSIG(wait_status); }
bool ExitStatus::core_dumped() const { return signaled() && WCOREDUMP(wait_status); }

std::string ExitStatus::text() const {
    if (exited()) return fmt::format("exit status: {}", code());
    if (signaled()) {
        std::string text = fmt::format("signal: {}", signal());
        // sigabbrev_np gives the name without its prefix, such as "KILL", and null for a number it
        // doesn't know.
        if (const char* name = ::sigabbrev_np(signal()); name != nullptr)
            text += fmt::format(" (SIG{})", name);
        if (core_dumped()) text += " (core dumped)";
        return text;
    }
    return fmt::format("unrecognised wait status: {}", wait_status);
}

std::expected<RunResult, std::error_code> run(std::span<const std::string> argv, const RunOptions& options) {
    Pipe out;
    Pipe err;
    if (auto e = make_pipe(out)) return std::unexpected(e);
    if (auto e = make_pipe(err)) return std::unexpected(e);
    pid_t pid = -1;
    if (auto e = start(argv, out.write.get(), err.write.get(), pid)) return std::unexpected(e);
    // The parent must drop its own write ends, or the reads would never reach end of stream after
    // the child exits.
    out.write.reset();
    err.write.reset();
    ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err.read.get(), F_SETFL, O_NONBLOCK);

    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        options.time_limit ? std::optional(Clock::now() + *options.time_limit) : std::nullopt;

    RunResult result;
    bool reaped = false;
    bool lost = false;  // waiting for the child failed
    // With flags 0 this blocks until the child ends; with WNOHANG it returns at once and leaves
    // `reaped` false while the child runs.
    auto reap = [&](int flags) {
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, flags);
            if (done == pid) {
                result.status.wait_status = status;
                reaped = true;
                return;
            }
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) lost = true;
            return;
        }
    };

    for (;;) {
        const bool streams = out.read.open() || err.read.open();
        // Tested before the deadline, so a run found complete is not reported as timed out even if
        // the limit has passed by now.
        if (!streams && reaped) break;
        const bool expired = deadline && Clock::now() >= *deadline;
        if (lost || expired || result.out_overflow) {
            // Overrun: the whole group goes, the output no longer matters.
            ::kill(-pid, SIGKILL);
            result.timed_out = lost || expired;
            out.read.reset();
            err.read.reset();
            // Blocking is fine here because SIGKILL can't be caught or ignored.
            if (!reaped && !lost) reap(0);
            break;
        }
        // Both streams can close while the child still runs. Without a deadline it simply waits;
        // with one it checks, sleeps 25 ms in a poll on no descriptors, and goes round to test the
        // deadline again.
        if (!streams) {
            if (!deadline) {
                reap(0);
                continue;
            }
            reap(WNOHANG);
            if (!reaped && !lost) ::poll(nullptr, 0, static_cast<int>(kPollInterval.count()));
            continue;
        }
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        if (out.read.open()) watched[count++] = pollfd{out.read.get(), POLLIN, 0};
        if (err.read.open()) watched[count++] = pollfd{err.read.get(), POLLIN, 0};
        // Without a deadline, poll sleeps until data or a hang-up arrives; with one it wakes every
        // 25 ms so that the limit is noticed on silent streams.
        const int wait_ms = deadline ? static_cast<int>(kPollInterval.count()) : -1;
        if (::poll(watched.data(), count, wait_ms) < 0 && errno != EINTR) {
            lost = true;
            continue;
        }
        if (out.read.open()) {
            // One byte past the limit tells an overlong output from one exactly at it.
            const auto keep = options.out_limit ? std::optional(*options.out_limit + 1) : std::nullopt;
            // Both open streams are drained whichever one woke the poll; the read ends are
            // non-blocking, so an idle one returns at once.
            drain(out.read, result.out, result.out_complete, keep);
            if (options.out_limit && result.out.size() > *options.out_limit) result.out_overflow = true;
        }
        if (err.read.open()) drain(err.read, result.err, result.err_complete, options.err_keep);
        // Reaping early does not end the loop: output still in the pipes, or written by a
        // grandchild holding them, is read until both close or the limit passes.
        if (deadline && !reaped) reap(WNOHANG);
    }
    return result;
}

}  // namespace velmora::child_process
