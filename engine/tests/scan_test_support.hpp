// What the scanner and inspector tests share: environment variables set or unset for one test and
// put back afterwards, a fresh home folder for the scan caches, scripts, a table of inspection
// failures and two scans running at once.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "base/testing/temp_folder.hpp"
#include "model/devices/scanning.hpp"

namespace velmora::engine::test {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME in a fresh folder, XDG_CACHE_HOME unset: the caches land in HOME/.cache/velmora.
class FreshHome {
public:
    FreshHome() {
        env.set("HOME", folder.path().string());
        env.unset("XDG_CACHE_HOME");
    }
    const std::filesystem::path& path() const { return folder.path(); }
    std::filesystem::path cache() const { return folder.path() / ".cache" / "velmora"; }

    testing::TempFolder folder{"velmora-engine-home"};
    EnvGuard env;
};

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

struct InspectFailure {
    plugins::PluginRequest request;
    std::string error;  // as displayed
};
void expect_inspect_failures(const plugins::PluginInspector& inspector,
                             const std::vector<InspectFailure>& cases);

// Two scans on threads of their own while `inspect` runs again and again on a third; both scans
// must give a registry.
void scan_twice_while_inspecting(const plugins::PluginScanner& first, const plugins::PluginScanner& second,
                                 const std::function<void()>& inspect);

}  // namespace velmora::engine::test
