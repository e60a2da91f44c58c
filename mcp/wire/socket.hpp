// Unix-domain stream sockets for the agent wire: an owned descriptor, connecting with a check
// of the peer's user, and whole-text writes that report a gone peer as an error.
//
//   Fd                      owns one descriptor; closes it when dropped.
//   peer_uid(fd)            the user id of the process at the other end (SO_PEERCRED).
//   connect_socket(p, user) a connected stream to the socket file p whose listener runs as
//                           `user`; fails with the system's text ("Connection refused (os
//                           error 111)"), and with "Permission denied (os error 13)" when
//                           another user listens there.
//   write_all(fd, text)     writes every byte (never raising SIGPIPE); false on failure.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

namespace velmora::mcp::wire {

// What went wrong on the wire, as the user reads it.
struct WireError {
    std::string text;
    std::string display() const { return text; }
    friend bool operator==(const WireError&, const WireError&) = default;
};

// The system's text of the current errno.
WireError os_error();
WireError os_error(int error_number);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

std::optional<uid_t> peer_uid(int fd);
std::expected<Fd, WireError> connect_socket(const std::filesystem::path& path, uid_t user);
bool write_all(int fd, std::string_view text);

}  // namespace velmora::mcp::wire
