// What the start-up checks of one project window found: their findings gathered in check
// order and sorted by severity, misleading before unavailable, equal ones keeping their order.
// Also the check of the window's plug-in scanner: one finding per plug-in format whose scan
// program is missing or failed.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/plugins/identity.hpp"
#include "model/startup/startup.hpp"

namespace velmora::plugins {
class PluginScanner;
struct FormatCoverage;
}  // namespace velmora::plugins

namespace velmora::startup {

struct StartupReport {
    std::vector<StartupFinding> findings;

    // Runs every check in order and gives their findings, stably sorted by severity.
    static StartupReport assemble(std::span<const std::shared_ptr<const StartupCheck>> checks);

    bool empty() const { return findings.empty(); }
    friend bool operator==(const StartupReport&, const StartupReport&) = default;
};

// "plugin-scanner": asks the scanner which formats it covers (it does not scan) and finds
// one `Misleading` finding per format that is not ready, in the scanner's order.
class PluginScannerCheck final : public StartupCheck {
public:
    explicit PluginScannerCheck(std::shared_ptr<const plugins::PluginScanner> scanner)
        : scanner_(std::move(scanner)) {}

    std::string_view name() const override { return "plugin-scanner"; }
    std::vector<StartupFinding> run() const override;

    // The finding for `format`, whose readiness `entry` is not ready: "{VST3|Audio Unit}
    // plugins won't be found", the cause, and for a scan program not built the command that
    // builds it (a failed scan has no fix; its own message is not shown).
    static StartupFinding finding(plugins::PluginFormat format, const plugins::FormatCoverage& entry);

private:
    std::shared_ptr<const plugins::PluginScanner> scanner_;
};

}  // namespace velmora::startup
