/*
 * Content goes to a temporary file in the target's folder, is synced and closed, and only then
 * renamed over the target. Each step runs only if those before it succeeded, and the first error
 * is the one returned.
 */
#include "base/atomic_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than asked, so the loop drops what was taken and offers the
        // rest.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_atomically(const fs::path& target, std::string_view bytes) {
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(ec);
    }
    fs::path temporary = target;
    // For settings.json and process 812 this gives settings.812.tmp; staying in one folder keeps
    // the rename within one file system.
    temporary.replace_extension(fmt::format("{}.tmp", ::getpid()));

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
    if (::close(fd) != 0 && written) written = std::unexpected(last_error());
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(last_error());
    if (!written) ::unlink(temporary.c_str());
    return written;
}

}  // namespace velmora
