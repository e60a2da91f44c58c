/*
 * Gathers the findings of the start-up checks into one report and words those about the plug-in
 * scanner. assemble runs the checks in turn, appends what each returns and sorts once at the end.
 * PluginScannerCheck::run supplies such findings by handing each format the scanner does not cover
 * to finding.
 */
#include "app/shell/startup_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "model/devices/scanning.hpp"

namespace velmora::startup {

StartupReport StartupReport::assemble(std::span<const std::shared_ptr<const StartupCheck>> checks) {
    StartupReport report;
    for (const auto& check : checks) {
        auto found = check->run();
        report.findings.insert(report.findings.end(), std::make_move_iterator(found.begin()),
                               std::make_move_iterator(found.end()));
    }
    // Sorts by the ascending value of severity, so the order of the enumerators decides what is
    // shown first.
    std::ranges::stable_sort(report.findings, {}, &StartupFinding::severity);
    return report;
}

std::vector<StartupFinding> PluginScannerCheck::run() const {
    std::vector<StartupFinding> found;
    // Without a scanner nothing is reported, rather than every format as missing.
    if (!scanner_) return found;
    for (const plugins::FormatCoverage& entry : scanner_->readiness())
        if (!entry.covered()) found.push_back(finding(entry.format, entry));
    return found;
}

StartupFinding PluginScannerCheck::finding(plugins::PluginFormat format,
                                           const plugins::FormatCoverage& entry) {
    // An entry without an error counts as a failed scan, so it gets the general wording and no
    // fix.
    const bool not_built = entry.error && entry.error->kind == plugins::PluginScanError::Kind::NotBuilt;
    StartupFinding f;
    f.title = fmt::format("{} plugins won't be found",
                          format == plugins::PluginFormat::Vst3 ? "VST3" : "Audio Unit");
    f.detail = fmt::format("{} — the library will look empty even where plugins are installed",
                           not_built ? "the plugin scanner isn't built" : "couldn't scan plugins");
    if (not_built)
        f.fix =
            "build the scanners with `cmake --build build --target velmora-vst3-scan velmora-au-scan`; "
            "building "
            "the whole project (`cmake --build build`) builds all three executables, building `velmora` "
            "alone "
            "does not";
    f.severity = FindingSeverity::Misleading;
    return f;
}

}  // namespace velmora::startup
