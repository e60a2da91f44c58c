/*
 * Writes a shell script for a test to run; the file is closed before it becomes executable.
 */
#include "engine/tests/env_guard.hpp"

#include <fstream>

namespace velmora::engine::test {

void write_script(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace velmora::engine::test
