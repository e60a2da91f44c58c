/*
 * Splits a descriptor's bytes into lines. next() consumes the unread range from start_ to end_ and
 * calls fill() only once that range is empty; bytes after a line feed wait there for the next
 * call, so nothing else should read the descriptor meanwhile.
 */
#include "mcp/wire/lines.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <unistd.h>

namespace velmora::mcp::wire {

bool LineReader::fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        // A signal interrupting the read is not the end of input.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
}

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (start_ == end_ && !fill()) {
            skipping_ = false;
            if (!any) return Status::End;
            break;
        }
        const char* from = buffer_.data() + start_;
        const std::size_t available = end_ - start_;
        const void* found = std::memchr(from, '\n', available);
        const std::size_t take =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - from) : available;
        start_ += found != nullptr ? take + 1 : take;
        if (skipping_) {
            if (found != nullptr) skipping_ = false;
            continue;
        }
        any = true;
        if (bound_ && line.size() + take > *bound_) {
            line.clear();
            // If the line feed was in this chunk, start_ is already past it and nothing remains to
            // skip.
            skipping_ = found == nullptr;
            return Status::TooLong;
        }
        line.append(from, take);
        if (found != nullptr) break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Status::Line;
}

}  // namespace velmora::mcp::wire
