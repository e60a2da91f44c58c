// The workstation's end of the agent wire: a per-user socket folder, listening sockets that
// queue one job per request line for the user-interface thread, and the discovery of the
// sockets that listen now.
//
// Socket folder (socket_dir, read from the environment on every call, by
// user_folders::agent_socket_dir):
//   XDG_RUNTIME_DIR set and valid UTF-8   -> $XDG_RUNTIME_DIR/velmora
//   else the user's state folder          -> $XDG_STATE_HOME/velmora/mcp, else
//                                            $HOME/.local/state/velmora/mcp, else
//                                            /tmp/.local/state/velmora/mcp
// socket_path gives "<folder>/<pid>-<n>.sock", n counting the process's sockets from 0.
// A socket path longer than a socket address holds (107 bytes) is refused before anything
// is made, with the path and the limit in the text.
//
// What the folder and the files must be, for the user `user` (geteuid() unless a test says):
// - every folder a start creates is made 0700; the socket folder itself must be a folder (not
//   a link) owned by the user, and is tightened to 0700 when it is wider; the socket is 0600;
// - a file already at the socket path is removed only when it is the user's socket and
//   refuses connections; anything else there fails the start and is left alone;
// - a connection from a process of another user is closed before anything is read.
//
// Serving a connection: every line that is not blank becomes a Job; the connection waits for
// its answer and writes it followed by a line feed (an empty answer writes nothing). Blank
// lines get nothing; a line that is not UTF-8 ends the connection; a line longer than
// kMaxLineBytes is answered once with a -32700 error and ends the connection.
//
// Dropping a Listener stops it: no job is queued afterwards, queued jobs are dropped (their
// connections end), open connections are shut down, the socket file is removed. Connection
// threads never wait for an answer that cannot come.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "gui/core/channel.hpp"
#include "mcp/wire/socket.hpp"

namespace velmora::json {
class Writer;
}

namespace velmora::mcp::wire {

std::filesystem::path socket_dir();
// A fresh path in socket_dir(); the folder is not created here.
std::filesystem::path socket_path();

// One request line waiting for its answer.
struct Job {
    std::string line;  // as read, without its line ending, not trimmed
    gui::OneshotSender<std::string> reply;

    // Hands the answer to the waiting connection; an empty text writes no line. Dropped
    // silently when the connection has ended.
    void answer(std::string text) &&;
};

// What a listener shares with its accept thread and connection threads.
struct ListenerState;

class Listener {
public:
    // Creates the folder, clears a stale socket, binds and starts accepting. `user` owns the
    // folder and the files; only connections from processes of `peer` are served.
    static std::expected<Listener, WireError> start(std::filesystem::path path, uid_t user = ::geteuid(),
                                                    uid_t peer = ::geteuid());

    Listener(Listener&& other) noexcept = default;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    const std::filesystem::path& path() const { return path_; }
    // Every queued job, oldest first.
    std::vector<Job> drain();
    // The connections being served now.
    std::uint64_t connections() const;

private:
    Listener(std::filesystem::path path, std::shared_ptr<ListenerState> state)
        : path_(std::move(path)), state_(std::move(state)) {}
    void stop();

    std::filesystem::path path_;
    std::shared_ptr<ListenerState> state_;
};

// The body of one connection thread: serves `connection` until it ends.
void serve(Fd connection, const std::shared_ptr<ListenerState>& state);

// The sockets of `user` in socket_dir() that accept a connection from a listener of that
// user now, oldest file first (ties by path). Empty when the folder is missing, is a link,
// or belongs to someone else.
std::vector<std::filesystem::path> live_sockets(uid_t user = ::geteuid());

// The answer to a request line longer than kMaxLineBytes.
std::string too_long_answer();

// The members of the result of "initialize", written into an open object: the protocol version,
// the tools capability ("listChanged" where the server announces changes to its tools) and the
// server's name and version.
void write_initialize_members(json::Writer& w, bool tools_list_changed);

}  // namespace velmora::mcp::wire
