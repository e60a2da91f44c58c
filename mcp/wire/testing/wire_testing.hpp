// Test support for the agent wire: a short private folder given as XDG_RUNTIME_DIR, and a
// client that talks to a socket with time limits, so a broken server fails a test instead of
// hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mcp/wire/socket.hpp"
#include "mcp/wire/wire.hpp"

namespace velmora::mcp::wire::testing {

// A fresh folder under /tmp (short enough for socket addresses) set as XDG_RUNTIME_DIR while
// it lives; HOME is left alone. The folder and everything in it go at the end.
class RuntimeDir {
public:
    RuntimeDir();
    ~RuntimeDir();
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // root()/velmora, the socket folder.
    std::filesystem::path sockets() const { return root_ / "velmora"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

// Sets (or unsets, with nullopt) an environment variable while it lives.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Reads lines with time limits from a socket it connects to, or from any descriptor it is given
// (a pipe from a child process, say).
class TestClient {
public:
    // Connects or fails the calling test (check `connected()`).
    explicit TestClient(const std::filesystem::path& path);
    explicit TestClient(Fd fd) : fd_(std::move(fd)) {}

    bool connected() const { return static_cast<bool>(fd_); }
    bool send(std::string_view bytes);
    // The next line (without its line feed); nothing at end of input or after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when the server ended the connection within `limit` (pending lines are skipped).
    bool sees_end(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when nothing arrives within `limit`.
    bool quiet_for(std::chrono::milliseconds limit);
    void close() { fd_.reset(); }

private:
    // Waits for readable data; false on time-out.
    bool wait_readable(std::chrono::steady_clock::time_point deadline);

    Fd fd_;
    std::string pending_;
    bool ended_ = false;
};

// Answers a listener's jobs on a thread of its own, as the tool host does on its thread. A
// job whose answer is nothing is dropped unanswered, which ends its connection.
class Answerer {
public:
    Answerer(Listener& listener, std::function<std::optional<std::string>(const std::string&)> answer);
    ~Answerer();
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;
    int answered() const { return answered_.load(); }

private:
    void run();
    Listener& listener_;
    std::function<std::optional<std::string>(const std::string&)> answer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// Waits (polling) until `done()` holds or `limit` passes; gives the last answer of done().
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace velmora::mcp::wire::testing
