/*
 * Gives a test its own folder for as long as a `TempFolder` lives, with whole-file helpers to fill
 * and inspect it.
 */
#include "base/testing/temp_folder.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velmora::testing {

TempFolder::TempFolder(std::string_view prefix) {
    // mkdtemp needs the six X at the end and overwrites them in place, so afterwards `pattern`
    // holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / std::string(prefix)).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back at
    // once.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velmora::testing
