// The count phrase every report text uses: "1 lane", "3 lanes", "0 lanes".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::session {

// "1 {noun}" for a count of 1, otherwise "{count} {noun}s".
std::string noun_count(std::uint64_t count, std::string_view noun);

}  // namespace velmora::session
