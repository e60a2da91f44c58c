/*
 * Reads the /proc/self/exe link through the non-throwing overload, so failure becomes an empty
 * optional.
 */
#include "base/running_executable.hpp"

#include <system_error>

namespace velmora {

std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

}  // namespace velmora
