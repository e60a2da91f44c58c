/*
 * Serves line-based requests over a Unix socket to a single user, and finds the sockets of running
 * listeners. Listener::start prepares a private folder, clears a dead socket and starts a detached
 * accept thread, which gives each accepted connection a thread running serve. That thread queues
 * one Job per line and waits for its answer, while the owner of the Listener collects jobs with
 * drain() and answers them. All threads share one ListenerState, held by shared_ptr so that it
 * outlives the Listener. A stop first clears running, then drops the queue, then shuts the
 * descriptors down, and the threads close them as they leave.
 */
#include "mcp/wire/wire.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "base/thread_name.hpp"
#include "base/user_folders.hpp"
#include "mcp/wire/lines.hpp"

namespace velmora::mcp::wire {

// Shared by the Listener, the accept thread and every connection thread. The two locks are never
// held together, so they have no order to keep.
struct ListenerState {
    ListenerState(uid_t owner, uid_t peer_user) : user(owner), peer(peer_user) {}

    const uid_t user;  // owns the folder and the socket file
    const uid_t peer;  // the only user whose connections are served
    // Goes from true to false once. The stop changes it under queue_mutex, so a connection thread
    // that holds that lock and reads true can still queue its job before the queue is emptied.
    std::atomic<bool> running{true};
    // Counts connections that passed the user check; end_connection takes each one off again.
    std::atomic<std::uint64_t> connections{0};

    std::mutex queue_mutex;
    std::deque<Job> queue;  // guarded by queue_mutex; nothing joins it once running is false

    std::mutex fds_mutex;
    int listen_fd = -1;      // guarded by fds_mutex; closed by the accept thread
    std::set<int> open_fds;  // guarded by fds_mutex; shut down by the stop
};

namespace {

// One counter for the whole process, so two listeners in it get different names.
std::atomic<std::uint64_t> next_socket{0};

std::string shown(const std::filesystem::path& path) { return path.string(); }

// The longest socket path a socket address holds (its terminating NUL aside).
constexpr std::size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

std::expected<sockaddr_un, WireError> address_of(const std::filesystem::path& path) {
    // Zeroed at the start, so the copied path always ends in a NUL: at most 107 of the 108 bytes
    // are filled.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.size() > kMaxSocketPathBytes) return std::unexpected(os_error(ENAMETOOLONG));
    std::memcpy(address.sun_path, name.data(), name.size());
    return address;
}

// Checks the socket folder: a folder, not a link, owned by `user`; tightened to 0700.
std::expected<void, WireError> check_folder(const std::filesystem::path& folder, uid_t user, bool tighten) {
    struct stat info {};
    // lstat and not stat: with stat a link would look like the folder it points to and pass.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error());
    if (S_ISLNK(info.st_mode)) {
        return std::unexpected(WireError{fmt::format("the socket folder {} is a link", shown(folder))});
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(WireError{fmt::format("the socket folder {} is not a folder", shown(folder))});
    }
    if (info.st_uid != user) {
        return std::unexpected(
            WireError{fmt::format("the socket folder {} belongs to another user", shown(folder))});
    }
    // Any right for group or others counts: 0755 & 0077 is 0055 and is tightened, 0700 gives 0 and
    // is left. live_sockets passes false, as listing should change nothing.
    if (tighten && (info.st_mode & 0077) != 0) {
        // The mode is changed through an open descriptor and not by name, so it applies to the
        // very folder compared below even if the name is pointed elsewhere meanwhile.
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::unexpected(os_error());
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return std::unexpected(os_error());
        // Device and inode together identify a folder; a difference means that the name was given
        // to another one after the lstat.
        if (opened.st_ino != info.st_ino || opened.st_dev != info.st_dev || opened.st_uid != user) {
            return std::unexpected(
                WireError{fmt::format("the socket folder {} changed while it was checked", shown(folder))});
        }
        if (::fchmod(fd.get(), 0700) != 0) return std::unexpected(os_error());
    }
    return {};
}

// Creates every missing folder of `folder` with mode 0700.
std::expected<void, WireError> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    // For "/a/b" this tries "/", "/a" and "/a/b". Folders that exist keep their mode. EEXIST also
    // comes back for a file or a link, which is left for the next mkdir or for check_folder to
    // report.
    for (const auto& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error());
    }
    return {};
}

// Clears a stale socket at `path`: only the user's own socket that refuses connections.
std::expected<void, WireError> clear_stale(const std::filesystem::path& path, uid_t user) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Nothing there is the normal case and counts as cleared.
        if (errno == ENOENT) return {};
        return std::unexpected(os_error());
    }
    if (!S_ISSOCK(info.st_mode)) {
        return std::unexpected(WireError{
            fmt::format("{} is already there and is not a socket; it was left alone", shown(path))});
    }
    if (info.st_uid != user) {
        return std::unexpected(
            WireError{fmt::format("{} is another user's socket; it was left alone", shown(path))});
    }
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    // Non-blocking, so a listener with a full backlog cannot hold up the start; its connect fails
    // with EAGAIN, which also proves that somebody is listening.
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return std::unexpected(os_error());
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 ||
        errno == EAGAIN) {
        return std::unexpected(
            WireError{fmt::format("{} is in use by a running listener; it was left alone", shown(path))});
    }
    // Only a refused connection shows that no one listens. After any other error the file stays
    // and the error is reported.
    if (errno != ECONNREFUSED) return std::unexpected(os_error());
    // ENOENT is accepted because the file being gone is the wanted result.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error());
    return {};
}

void end_connection(ListenerState& state, int fd) {
    {
        // Erasing and closing form one step under the lock. Otherwise the number could be reused
        // after the close while still in open_fds, and a stop would shut down an unrelated
        // descriptor.
        std::lock_guard lock(state.fds_mutex);
        state.open_fds.erase(fd);
        ::close(fd);
    }
    state.connections.fetch_sub(1);
}

void accept_loop(const std::shared_ptr<ListenerState>& state) {
    set_current_thread_name("velmora-mcp-accept");
    int listen_fd;
    {
        std::lock_guard lock(state->fds_mutex);
        listen_fd = state->listen_fd;
    }
    for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // Saved at once, because the calls that follow may overwrite errno.
        const int accept_errno = errno;
        // Checked before the result is used: after a stop, accept4 returns either the wake-up
        // connection or an error, and both lead out of the loop. This thread alone closes the
        // listening descriptor once it runs, so the number cannot be reused while accept4 still
        // waits on it.
        if (!state->running.load()) {
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(state->fds_mutex);
            ::close(state->listen_fd);
            state->listen_fd = -1;
            return;
        }
        if (fd < 0) {
            // Out of descriptors or memory: wait a little rather than spin.
            if (accept_errno == EMFILE || accept_errno == ENFILE || accept_errno == ENOBUFS ||
                accept_errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const auto peer = peer_uid(fd);
        // A peer whose user cannot be found out is turned away like a wrong one, before it is
        // counted or read.
        if (!peer || *peer != state->peer) {
            ::close(fd);
            continue;
        }
        {
            std::lock_guard lock(state->fds_mutex);
            // Checked again under the lock that the stop takes for its shutdowns. The stop clears
            // running first, so a connection is either in open_fds in time to be shut down or is
            // closed here; none slips between.
            if (!state->running.load()) {
                ::close(fd);
                continue;
            }
            state->open_fds.insert(fd);
        }
        // Raised before the thread starts, so end_connection can never take the count below zero.
        state->connections.fetch_add(1);
        try {
            std::thread([state, fd] {
                set_current_thread_name("velmora-mcp-conn");
                Fd connection(fd);
                serve(std::move(connection), state);
            }).detach();
        } catch (const std::system_error&) {
            // No thread took the connection over, so its entry and its count are undone here and
            // the loop goes on.
            end_connection(*state, fd);
        }
    }
}

}  // namespace

std::filesystem::path socket_dir() { return user_folders::agent_socket_dir(); }

std::filesystem::path socket_path() {
    // For process 4711 the names run 4711-0.sock, 4711-1.sock and so on.
    const std::uint64_t n = next_socket.fetch_add(1);
    return socket_dir() / fmt::format("{}-{}.sock", ::getpid(), n);
}

// Writes members only: the caller must have an object open and must close it. With
// tools_list_changed false the capabilities are {"tools":{}}, otherwise
// {"tools":{"listChanged":true}}.
void write_initialize_members(json::Writer& w, bool tools_list_changed) {
    w.key("protocolVersion");
    w.string("2024-11-05");
    w.key("capabilities");
    w.begin_object();
    w.key("tools");
    w.begin_object();
    if (tools_list_changed) {
        w.key("listChanged");
        w.boolean(true);
    }
    w.end_object();
    w.end_object();
    w.key("serverInfo");
    w.begin_object();
    w.key("name");
    w.string("velmora");
    w.key("version");
    w.string("0.7.0");
    w.end_object();
}

std::string too_long_answer() {
    json::Writer w;
    w.begin_object();
    w.key("jsonrpc");
    w.string("2.0");
    w.key("id");
    // The line was never parsed, so the request's id is unknown; JSON-RPC uses null for that.
    w.null();
    w.key("error");
    w.begin_object();
    w.key("code");
    w.i64(-32700);
    w.key("message");
    w.string(fmt::format("request line longer than {} bytes", kMaxLineBytes));
    w.end_object();
    w.end_object();
    return w.take();
}

// Hands the text to the serve call waiting in recv(). An empty text writes nothing and keeps the
// connection, while a job destroyed without an answer ends it.
void Job::answer(std::string text) && { std::ignore = reply.send(std::move(text)); }

std::expected<Listener, WireError> Listener::start(std::filesystem::path path, uid_t user, uid_t peer) {
    // Comes first so that a path that can never be bound leaves no folders behind.
    if (path.native().size() > kMaxSocketPathBytes) {
        return std::unexpected(WireError{
            fmt::format("the socket path {} is {} bytes long; a socket address holds at most {} bytes (set "
                        "XDG_RUNTIME_DIR to a shorter folder)",
                        shown(path), path.native().size(), kMaxSocketPathBytes)});
    }
    const std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent, so the current folder is used unchecked and unchanged.
    if (!folder.empty()) {
        if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
        if (auto checked = check_folder(folder, user, true); !checked)
            return std::unexpected(checked.error());
    }
    if (auto cleared = clear_stale(path, user); !cleared) return std::unexpected(cleared.error());

    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(os_error());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(os_error());
    }
    // The mode is set between bind and listen: until listen runs, connections are refused, so no
    // one can connect while the file still has the wider mode.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        // Taken before the unlink, which could change errno.
        WireError error = os_error();
        ::unlink(path.c_str());
        return std::unexpected(std::move(error));
    }

    auto state = std::make_shared<ListenerState>(user, peer);
    // From here the state holds the descriptor. The accept thread closes it, or the handler below
    // does if that thread cannot be started.
    state->listen_fd = fd.release();
    try {
        std::thread([state] { accept_loop(state); }).detach();
    } catch (const std::system_error& e) {
        ::close(state->listen_fd);
        ::unlink(path.c_str());
        return std::unexpected(os_error(e.code().value()));
    }
    return Listener(std::move(path), std::move(state));
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        // The listener held so far is stopped first; otherwise its threads would run on with
        // nobody left to stop them.
        stop();
        path_ = std::move(other.path_);
        state_ = std::move(other.state_);
    }
    return *this;
}

Listener::~Listener() { stop(); }

void Listener::stop() {
    // An empty state_ means stopped or moved from, so a repeated stop does nothing.
    if (!state_) return;
    std::deque<Job> dropped;
    {
        // Clearing running and taking the queue happen under one lock, so no job can be added
        // after the swap and wait forever for an answer.
        std::lock_guard lock(state_->queue_mutex);
        state_->running.store(false);
        dropped.swap(state_->queue);
    }
    dropped.clear();  // the waiting connections see their jobs discarded and end
    // A connection to its own socket makes the blocked accept4 return. It is non-blocking so that
    // a full backlog cannot hang the stop, and its result does not matter.
    if (auto address = address_of(path_)) {
        Fd wake(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (wake) ::connect(wake.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    }
    {
        std::lock_guard lock(state_->fds_mutex);
        // Also wakes the accept thread when the wake-up connection could not be made.
        if (state_->listen_fd >= 0) ::shutdown(state_->listen_fd, SHUT_RDWR);
        // Shutdown wakes threads blocked in a read or write but does not free the numbers; each
        // connection thread still closes its own descriptor.
        for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    ::unlink(path_.c_str());
    state_.reset();
}

std::vector<Job> Listener::drain() {
    std::vector<Job> jobs;
    if (!state_) return jobs;
    std::deque<Job> taken;
    {
        std::lock_guard lock(state_->queue_mutex);
        // The swap keeps the lock short, and the connection threads can queue again at once. Jobs
        // come out in the order in which they were queued.
        taken.swap(state_->queue);
    }
    jobs.reserve(taken.size());
    for (Job& job : taken) jobs.push_back(std::move(job));
    return jobs;
}

std::uint64_t Listener::connections() const { return state_ ? state_->connections.load() : 0; }

void serve(Fd connection, const std::shared_ptr<ListenerState>& state) {
    const int fd = connection.get();
    LineReader reader(fd, kMaxLineBytes);
    std::string line;
    for (;;) {
        const LineReader::Status status = reader.next(line);
        if (status == LineReader::Status::End) break;
        if (status == LineReader::Status::TooLong) {
            write_all(fd, too_long_answer() + "\n");
            break;
        }
        // Text that is not UTF-8 ends the connection without an answer, and no job is made of it.
        if (!text::is_valid_utf8(line)) break;
        if (text::trim(line).empty()) continue;
        auto [reply, answer] = gui::oneshot<std::string>();
        {
            std::lock_guard lock(state->queue_mutex);
            // Checked under queue_mutex, since a job queued after the stop emptied the queue would
            // never be answered or dropped.
            if (!state->running.load()) break;
            state->queue.push_back(Job{std::move(line), std::move(reply)});
        }
        // Blocks until the job is answered or destroyed. The next line is not read before that, so
        // each connection has at most one job open and gets its answers in order.
        std::optional<std::string> text = answer.recv();
        if (!text) break;
        if (!text->empty()) {
            text->push_back('\n');
            if (!write_all(fd, *text)) break;
        }
        // The text was moved into the job, so the variable is set back to a known empty value.
        line = std::string();
    }
    // The descriptor is closed under the lock that the stop's shutdown takes.
    end_connection(*state, connection.release());
}

std::vector<std::filesystem::path> live_sockets(uid_t user) {
    const std::filesystem::path folder = socket_dir();
    std::vector<std::filesystem::path> found;
    // A missing folder, a link or another user's folder gives an empty list and not an error.
    if (!check_folder(folder, user, false)) return found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return found;
    struct Live {
        std::filesystem::path path;
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    std::vector<Live> live;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".sock") continue;
        struct stat info {};
        // The entry may have gone since the folder was read; it is then passed over.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (!S_ISSOCK(info.st_mode) || info.st_uid != user) continue;
        // A real connection is the test for life, and it is dropped at once. The listener may
        // count it for a moment.
        if (!connect_socket(path, user)) continue;
        live.push_back(Live{path, static_cast<std::int64_t>(info.st_mtim.tv_sec),
                            static_cast<std::int64_t>(info.st_mtim.tv_nsec)});
    }
    std::stable_sort(live.begin(), live.end(), [](const Live& a, const Live& b) {
        // Oldest first by modification time; equal times fall back to the path, so the order does
        // not depend on how the folder happens to be read.
        return std::tie(a.seconds, a.nanoseconds, a.path) < std::tie(b.seconds, b.nanoseconds, b.path);
    });
    for (Live& l : live) found.push_back(std::move(l.path));
    return found;
}

}  // namespace velmora::mcp::wire
