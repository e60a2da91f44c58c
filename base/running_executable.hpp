// The path of the running program, for finding what ships beside it (helper programs, the
// agent bridge, bundled tools and resources).
#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// The running executable's path, from /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> running_executable();

}  // namespace velmora
