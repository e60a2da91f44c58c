// Test rig of the shell: a temporary home folder in HOME (the XDG variables unset for the
// time), an App on a test clock with one window, and file helpers.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_folder.hpp"
#include "gui/core/testing/test_window.hpp"

namespace velmora::shell_testing {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

// Sets or unsets an environment variable for its lifetime.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

using velmora::testing::read_text;
using velmora::testing::write_text;

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Blank {
    gui::AnyElement render(gui::Window&, gui::Context<Blank>&) { return gui::Div{}; }
};

// HOME at a temporary folder, no XDG variables, and a window on a test clock.
class HomeRig {
public:
    explicit HomeRig(bool with_home = true)
        : home_var_("HOME", with_home ? std::optional<std::string>(home_.path().string()) : std::nullopt),
          window_([](gui::Window&, gui::App& app) -> gui::AnyView { return app.insert(Blank{}); }) {}

    const fs::path& home() const { return home_.path(); }
    fs::path config() const { return home_.path() / ".config" / "velmora"; }
    fs::path settings_file() const { return config() / "settings.json"; }
    gui::App& app() { return window_.app(); }
    gui::Windows& windows() { return window_.windows(); }
    gui::testing::TestWindow& window() { return window_; }
    void advance(gui::Duration by) { window_.clock().advance(by); }

private:
    TempFolder home_{"velmora-shell"};
    EnvVar home_var_;
    EnvVar config_var_{"XDG_CONFIG_HOME", std::nullopt};
    EnvVar cache_var_{"XDG_CACHE_HOME", std::nullopt};
    EnvVar state_var_{"XDG_STATE_HOME", std::nullopt};
    gui::testing::TestWindow window_;
};

}  // namespace velmora::shell_testing
