/*
 * Checks which folders config_dir, cache_dir, state_dir and agent_socket_dir derive from HOME and
 * the XDG variables. Both tests walk a table of environments: a Scope puts a row's five variables
 * in place, the functions are called, and the Scope restores the old values as the loop body ends.
 * The environment belongs to the whole process, so rows must run one after another, with no other
 * thread touching it meanwhile.
 */
#include "base/user_folders.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::user_folders {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied before the change, since setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) saved_ = old;
        // An empty string is set as an empty value, which differs from unset; the tables below use
        // both.
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A copy would restore the same variable a second time.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    ~EnvVar() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Used again in the destructor, so the characters must outlive the object; Scope passes string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// Rows fill these fields by position, so their order matters. An empty optional unsets the
// variable, which keeps values from the calling shell out of a row.
struct Environment {
    std::optional<std::string> home;
    std::optional<std::string> config;
    std::optional<std::string> cache;
    std::optional<std::string> state;
    std::optional<std::string> runtime;
};

struct Scope {
    explicit Scope(const Environment& e)
        : home("HOME", e.home),
          config("XDG_CONFIG_HOME", e.config),
          cache("XDG_CACHE_HOME", e.cache),
          state("XDG_STATE_HOME", e.state),
          runtime("XDG_RUNTIME_DIR", e.runtime) {}
    EnvVar home, config, cache, state, runtime;
};

// The byte 0xFF occurs in no UTF-8 text. The leading slash makes the path absolute, so a row using
// it tests the encoding and not the rule about relative paths.
const std::string kNotUtf8 = "/x\xff";

TEST(UserFolders, BaseFoldersFollowTheXdgVariablesThenHome) {
    struct Case {
        const char* name;
        Environment env;
        // std::nullopt means that no folder can be named.
        std::optional<fs::path> config, cache, state;
    };
    const Case cases[] = {
        {"home only",
         {"/home/h", {}, {}, {}, {}},
         "/home/h/.config/velmora",
         "/home/h/.cache/velmora",
         "/home/h/.local/state/velmora"},
        {"the variables win over home",
         {"/home/h", "/c", "/k", "/s", {}},
         "/c/velmora",
         "/k/velmora",
         "/s/velmora"},
        {"relative variables do not count",
         {"/home/h", "c", "./k", "s/t", {}},
         "/home/h/.config/velmora",
         "/home/h/.cache/velmora",
         "/home/h/.local/state/velmora"},
        {"empty variables do not count",
         {"/home/h", "", "", "", {}},
         "/home/h/.config/velmora",
         "/home/h/.cache/velmora",
         "/home/h/.local/state/velmora"},
        {"variables that are not UTF-8 do not count",
         {"/home/h", kNotUtf8, kNotUtf8, kNotUtf8, {}},
         "/home/h/.config/velmora",
         "/home/h/.cache/velmora",
         "/home/h/.local/state/velmora"},
        {"an empty home is relative",
         {"", {}, {}, {}, {}},
         ".config/velmora",
         ".cache/velmora",
         ".local/state/velmora"},
        {"nothing", {{}, {}, {}, {}, {}}, std::nullopt, std::nullopt, std::nullopt},
        {"a home that is not UTF-8 counts as unset",
         {kNotUtf8, {}, {}, {}, {}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"the variables alone", {{}, "/c", "/k", "/s", {}}, "/c/velmora", "/k/velmora", "/s/velmora"},
    };
    for (const Case& c : cases) {
        // Must stay alive until the row's last call.
        Scope scope(c.env);
        EXPECT_EQ(config_dir(), c.config) << c.name;
        EXPECT_EQ(cache_dir(), c.cache) << c.name;
        EXPECT_EQ(state_dir(), c.state) << c.name;
        // A caller's own fallback stands in for a home that does not count.
        EXPECT_EQ(cache_dir("."), c.cache.value_or("./.cache/velmora")) << c.name;
        // The fallback replaces only the home, and the usual subfolder is still added: with
        // nothing set, "/tmp" gives /tmp/.config/velmora. An empty HOME still counts as a home, so
        // that row keeps .config/velmora.
        EXPECT_EQ(config_dir("/tmp"), c.config.value_or("/tmp/.config/velmora")) << c.name;
    }
}

TEST(UserFolders, AgentSocketsGoUnderTheRuntimeFolderElseTheStateFolder) {
    struct Case {
        const char* name;
        Environment env;
        // Not optional, unlike the folders above: with nothing set, a path under /tmp is expected.
        fs::path expected;
    };
    // Under the runtime folder the path ends in velmora, under the state folder in velmora/mcp. An
    // empty runtime variable is used as it stands, whereas an empty state variable is passed over.
    const Case cases[] = {
        {"runtime folder wins", {"/home/h", {}, {}, "/s", "/run/user/7"}, "/run/user/7/velmora"},
        {"state folder under home", {"/home/h", {}, {}, {}, {}}, "/home/h/.local/state/velmora/mcp"},
        {"state variable", {"/home/h", {}, {}, "/s", {}}, "/s/velmora/mcp"},
        {"runtime folder not UTF-8 counts as unset",
         {"/home/h", {}, {}, {}, kNotUtf8},
         "/home/h/.local/state/velmora/mcp"},
        {"empty runtime folder is relative", {"/home/h", {}, {}, {}, ""}, "velmora"},
        {"empty home is relative", {"", {}, {}, {}, {}}, ".local/state/velmora/mcp"},
        {"nothing", {{}, {}, {}, {}, {}}, "/tmp/.local/state/velmora/mcp"},
    };
    for (const Case& c : cases) {
        Scope scope(c.env);
        EXPECT_EQ(agent_socket_dir(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora::user_folders
