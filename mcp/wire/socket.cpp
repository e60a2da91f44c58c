/*
 * Connects to a Unix-domain socket, checks who is listening, and writes whole texts to it.
 * Failures carry the system's error text, and Fd closes the descriptor on every early return.
 */
#include "mcp/wire/socket.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/os_error.hpp"

namespace velmora::mcp::wire {

WireError os_error() { return WireError{last_os_error_text()}; }
WireError os_error(int error_number) { return WireError{os_error_text(error_number)}; }

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
    return cred.uid;
}

std::expected<Fd, WireError> connect_socket(const std::filesystem::path& path, uid_t user) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    // The address is zeroed, and >= keeps one byte free for the terminating zero.
    if (name.size() >= sizeof address.sun_path) return std::unexpected(os_error(ENAMETOOLONG));
    std::memcpy(address.sun_path, name.data(), name.size());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(os_error());
    int done;
    do {
        done = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (done != 0 && errno == EINTR);
    // The error text is built from errno before `fd` is destroyed, so close() cannot change it
    // first.
    if (done != 0) return std::unexpected(os_error());
    const auto peer = peer_uid(fd.get());
    // An unreadable peer id is treated like a wrong one.
    if (!peer || *peer != user) return std::unexpected(os_error(EACCES));
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // send() may take only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace velmora::mcp::wire
