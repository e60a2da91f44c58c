/*
 * Drops from the view what each write accepted; a write of zero bytes counts as failure, so the
 * loop cannot spin, and empty text succeeds without a write.
 */
#include "engine/scan_child/write_all.hpp"

#include <cerrno>

#include <unistd.h>

namespace velmora::engine {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace velmora::engine
