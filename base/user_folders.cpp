/*
 * Builds the per-user folder paths from environment variables by joining paths; no folder is
 * created or looked up on disk. The XDG folders share one route, in which a usable base variable
 * wins over HOME, and HOME over a caller's fallback. No result is cached, so a change to the
 * environment shows in the next call.
 */
#include "base/user_folders.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace velmora::user_folders {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApp = "velmora";

// A variable that is set and valid UTF-8.
std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    // Copied at once, since a later setenv or putenv may change the storage getenv points into.
    return std::string(value);
}

// An XDG base variable counts only when it holds an absolute path.
std::optional<fs::path> base_variable(const char* name) {
    auto value = text_variable(name);
    // The empty test comes first because front() on an empty string is undefined.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> folder(const char* variable, const char* below_home) {
    if (auto base = base_variable(variable)) return *base / kApp;
    if (auto home = text_variable("HOME")) return fs::path(*home) / below_home / kApp;
    return std::nullopt;
}

fs::path folder(const char* variable, const char* below_home, const fs::path& home) {
    if (auto found = folder(variable, below_home)) return *found;
    return home / below_home / kApp;
}

}  // namespace

std::optional<fs::path> config_dir() { return folder("XDG_CONFIG_HOME", ".config"); }
fs::path config_dir(const fs::path& home) { return folder("XDG_CONFIG_HOME", ".config", home); }
std::optional<fs::path> cache_dir() { return folder("XDG_CACHE_HOME", ".cache"); }
fs::path cache_dir(const fs::path& home) { return folder("XDG_CACHE_HOME", ".cache", home); }
std::optional<fs::path> state_dir() { return folder("XDG_STATE_HOME", ".local/state"); }
fs::path state_dir(const fs::path& home) { return folder("XDG_STATE_HOME", ".local/state", home); }

fs::path agent_socket_dir() {
    if (auto runtime = text_variable("XDG_RUNTIME_DIR")) return fs::path(*runtime) / kApp;
    // With neither XDG_STATE_HOME nor HOME usable this gives /tmp/.local/state/velmora/mcp.
    return state_dir("/tmp") / "mcp";
}

std::optional<fs::path> vst3_user_dir() {
    auto home = text_variable("HOME");
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    return fs::path(*home) / ".vst3";
}

}  // namespace velmora::user_folders
