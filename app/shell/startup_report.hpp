// What the start-up checks of one project window found: their findings gathered in check
// order and sorted by severity, misleading before unavailable, equal ones keeping their order.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "model/startup/startup.hpp"

namespace velmora::startup {

struct StartupReport {
    std::vector<StartupFinding> findings;

    // Runs every check in order and gives their findings, stably sorted by severity.
    static StartupReport assemble(std::span<const std::shared_ptr<const StartupCheck>> checks);

    bool empty() const { return findings.empty(); }
    friend bool operator==(const StartupReport&, const StartupReport&) = default;
};

}  // namespace velmora::startup
