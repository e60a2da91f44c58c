#include "app/shell/startup_report.hpp"

#include <algorithm>

namespace velmora::startup {

StartupReport StartupReport::assemble(std::span<const std::shared_ptr<const StartupCheck>> checks) {
    StartupReport report;
    for (const auto& check : checks) {
        auto found = check->run();
        report.findings.insert(report.findings.end(), std::make_move_iterator(found.begin()),
                               std::make_move_iterator(found.end()));
    }
    std::ranges::stable_sort(report.findings, {}, &StartupFinding::severity);
    return report;
}

}  // namespace velmora::startup
