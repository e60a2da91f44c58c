/*
 * Gives a test a temporary home folder by changing the process's environment, and undoes that on
 * destruction. The environment is shared by the whole process, so homes that overlap must end in
 * reverse order of creation for the old values to come back. Bundles are installed as symbolic
 * links, and their call log is a file in the same folder that is read in steps.
 */
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"

#include <cstdlib>
#include <fstream>

#include <stdlib.h>

#include "base/build_paths.hpp"

namespace kestrel::test {

// The bundles' folder in the build is compiled in a generated file of its own (base/build_paths.hpp),
// so no compile command holds the build folder's path (and a clone elsewhere hits the compiler cache).
std::filesystem::path vst3_test_bundle(const std::string& name) {
    return std::filesystem::path(VELMORA_VST3_TEST_BUNDLES) / (name + ".vst3");
}

Vst3Home::Vst3Home(bool log_calls) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(path_ / ".vst3");
    // Saved before the first change; a variable that was not set gets no entry.
    for (const char* name : kVariables)
        if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    if (log_calls)
        ::setenv("VELMORA_TEST_BUNDLE_LOG", (path_ / "calls.log").c_str(), 1);
    else
        ::unsetenv("VELMORA_TEST_BUNDLE_LOG");
}

Vst3Home::~Vst3Home() {
    // Unsetting all of them first leaves a variable without a saved value unset, not empty.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path Vst3Home::link(const std::string& name, std::string as) const {
    if (as.empty()) as = name;
    const std::filesystem::path linked = path_ / ".vst3" / (as + ".vst3");
    if (as == name) {
        std::filesystem::create_directory_symlink(vst3_test_bundle(name), linked);
        return linked;
    }
    const std::filesystem::path folder = linked / "Contents" / "x86_64-linux";
    std::filesystem::create_directories(folder);
    // Installing "velmora_test" as "copy" makes copy.so in copy.vst3 a link to velmora_test.so.
    std::filesystem::create_symlink(vst3_test_bundle(name) / "Contents" / "x86_64-linux" / (name + ".so"),
                                    folder / (as + ".so"));
    return linked;
}

std::vector<std::string> Vst3Home::take_calls() {
    std::vector<std::string> lines;
    // The file is read from its start each time and the lines already taken are skipped: with 3
    // taken and 5 in the file, 2 are returned. A log that does not exist yet gives none.
    std::ifstream log(path_ / "calls.log");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line); ++n)
        if (n >= taken_) lines.push_back(line);
    taken_ += lines.size();
    return lines;
}

std::vector<std::string> Vst3Home::take_calls(std::string_view prefix) {
    // This takes every new line, so those without the prefix are dropped and no later take returns
    // them.
    std::vector<std::string> lines = take_calls();
    std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(prefix); });
    return lines;
}

}  // namespace kestrel::test
