// Reading a whole file of the user's configuration, with the system's error when it fails.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::shell {

// The whole file, or the system's error (a folder gives "Is a directory").
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace velmora::shell
