/*
 * Helpers for testing the wire. RuntimeDir and EnvVar change the process environment and restore
 * it when destroyed, so nested ones must end in reverse order. TestClient is a socket peer whose
 * reads are bounded by deadlines, and Answerer serves a Listener's jobs from its own thread.
 */
#include "mcp/wire/testing/wire_testing.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::mcp::wire::testing {

namespace {
// Keeps an unset variable apart from an empty one, so put_variable can restore either state.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void put_variable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}
}  // namespace

RuntimeDir::RuntimeDir() : saved_(variable("XDG_RUNTIME_DIR")) {
    std::string pattern = "/tmp/vmcp-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `pattern`
    // then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    root_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
}

RuntimeDir::~RuntimeDir() {
    put_variable("XDG_RUNTIME_DIR", saved_);
    std::error_code ignored;
    // Gives the owner full access to the directory again in case a test took it away, since
    // remove_all could not empty it otherwise. The error_code overloads keep the destructor from
    // throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
}

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name), saved_(variable(name)) {
    put_variable(name, value);
}

EnvVar::~EnvVar() { put_variable(name_.c_str(), saved_); }

TestClient::TestClient(const std::filesystem::path& path) {
    auto fd = connect_socket(path, ::geteuid());
    // On failure fd_ stays empty, and the methods that check it report failure instead of using a
    // bad descriptor.
    if (!fd) {
        ADD_FAILURE() << "could not connect to " << path << ": " << fd.error().display();
        return;
    }
    fd_ = std::move(*fd);
}

bool TestClient::send(std::string_view bytes) { return fd_ && write_all(fd_.get(), bytes); }

bool TestClient::wait_readable(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is computed again on each pass, so interrupted polls do not extend the
        // limit. Exactly 0 ms left still polls once.
        if (left.count() < 0) return false;
        pollfd p{fd_.get(), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::optional<std::string> TestClient::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t searched = 0;  // no line feed before this offset
    for (;;) {
        if (auto at = pending_.find('\n', searched); at != std::string::npos) {
            std::string line = pending_.substr(0, at);
            pending_.erase(0, at + 1);
            return line;
        }
        // The next search starts at the newly read bytes: with "ab" pending, it resumes at offset
        // 2.
        searched = pending_.size();
        if (ended_ || !fd_ || !wait_readable(deadline)) return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n <= 0) {
            ended_ = true;
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Bytes that arrive before the end are thrown away, so lines wanted from them must be read first.
bool TestClient::sees_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
        if (!fd_ || !wait_readable(deadline)) return false;
        char buffer[65536];
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n <= 0) ended_ = true;
    }
    return true;
}

// A closed connection also polls as readable, so it does not count as quiet.
bool TestClient::quiet_for(std::chrono::milliseconds limit) {
    if (!pending_.empty()) return false;
    return !wait_readable(std::chrono::steady_clock::now() + limit);
}

// run() can start before the constructor returns, so the members it uses must be declared ahead of
// thread_.
Answerer::Answerer(Listener& listener, std::function<std::optional<std::string>(const std::string&)> answer)
    : listener_(listener), answer_(std::move(answer)), thread_([this] { run(); }) {}

Answerer::~Answerer() {
    // Must come before join(), which would otherwise wait forever for the loop in run().
    stop_ = true;
    thread_.join();
}

void Answerer::run() {
    while (!stop_) {
        for (Job& job : listener_.drain()) {
            std::optional<std::string> text = answer_(job.line);
            if (text) std::move(job).answer(std::move(*text));
            // Counts every handled job, including those for which the callback gave no text.
            ++answered_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace velmora::mcp::wire::testing
