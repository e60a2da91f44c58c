// Writing a whole text to a file descriptor, for the scan programs' reports and messages.
#pragma once

#include <string_view>

namespace velmora::engine {

// Writes all of `text`, again after an interrupted or short write; false when the descriptor fails.
bool write_all(int fd, std::string_view text);

}  // namespace velmora::engine
