// "config-files": the start-up check that brings to the user what loading their configuration
// files kept back: settings that could not be read (the whole file, a section, or an older
// file not taken over), settings of a newer format, a keymap that was not loaded or had
// entries skipped, and a control-surface map that is not in use. Every finding is
// `Misleading` and names the file; the check only reads what the loaders recorded and never
// touches a file.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "model/startup/startup.hpp"

namespace velmora::gui {
class App;
}  // namespace velmora::gui

namespace velmora::startup {

class ConfigFilesCheck final : public StartupCheck {
public:
    // What the App's settings store, keymap and control-surface map recorded when they
    // were last loaded (one not loaded counts as fine), as it stands now.
    static std::shared_ptr<const ConfigFilesCheck> of(const gui::App& app);

    explicit ConfigFilesCheck(std::vector<StartupFinding> findings) : findings_(std::move(findings)) {}

    std::string_view name() const override { return "config-files"; }
    // Settings findings first, then the keymap's, then the control-surface map's.
    std::vector<StartupFinding> run() const override { return findings_; }

private:
    std::vector<StartupFinding> findings_;
};

}  // namespace velmora::startup
