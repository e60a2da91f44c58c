/*
 * Reads a file through POSIX calls in 16 KiB pieces until end of file, closing the descriptor on
 * both the success and the error path.
 */
#include "app/shell/read_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::shell {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by asking
            // again.
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace velmora::shell
