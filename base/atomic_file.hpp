// Replacing a file's whole content so that readers see the old bytes or the new ones, never a
// part: settings, the control map and the plug-in scan caches.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmora {

// Writes `bytes` under <target stem>.<pid>.tmp beside `target`, forced to disk, then renamed
// over it; the folders above are made first. On failure no temporary file is left.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                      std::string_view bytes);

}  // namespace velmora
