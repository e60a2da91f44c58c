// Reading text one line at a time from a descriptor, through an 8192-byte buffer, with an
// optional bound on the length of a line that is never exceeded in memory.
//
// A line ends at a line feed; the line feed and a carriage return just before it are removed.
// A last line without a line feed is still a line. With a bound, a line that holds more than
// `bound` bytes before its line feed (a carriage return counted) is reported as TooLong as
// soon as the bound is passed, without being kept; the next call skips what is left of it up
// to its line feed and goes on with the line after.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace velmora::mcp::wire {

// The longest request line the agent wire takes: 16 MiB.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} * 1024 * 1024;

class LineReader {
public:
    enum class Status { Line, TooLong, End };

    LineReader(int fd, std::optional<std::size_t> bound) : fd_(fd), bound_(bound) {}

    // Line: `line` holds the next line. End: end of input or a read error.
    Status next(std::string& line);

private:
    // Refills the buffer; false at end of input or on an error.
    bool fill();

    int fd_;
    std::optional<std::size_t> bound_;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool skipping_ = false;
};

}  // namespace velmora::mcp::wire
