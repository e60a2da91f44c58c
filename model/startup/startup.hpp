// Start-up checks: parts of an installation that can be missing without stopping the
// workstation (the plug-in scan programs, the agent bridge), each reported as a finding when
// a window opens instead of failing later in a way that looks like something else.
//
//   StartupCheck         one check: a fixed short name and `run`, which never fails.
//   StartupFinding       what a check found: title, detail, an optional fix, and severity.
//   mcp_bridge_finding   the finding for an agent bridge that is not where it is expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::startup {

enum class FindingSeverity : std::uint8_t {
    Misleading = 0,   // a feature will look wrong ("misleading")
    Unavailable = 1,  // a feature cannot work at all ("unavailable")
};

// "misleading" / "unavailable".
std::string_view severity_label(FindingSeverity severity);

struct StartupFinding {
    std::string title;               // the consequence for the user
    std::string detail;              // the cause and its effect
    std::optional<std::string> fix;  // what to do; absent when nothing can be done
    FindingSeverity severity = FindingSeverity::Misleading;

    friend bool operator==(const StartupFinding&, const StartupFinding&) = default;
};

class StartupCheck {
public:
    virtual ~StartupCheck() = default;
    virtual std::string_view name() const = 0;
    virtual std::vector<StartupFinding> run() const = 0;
};

// "agents can't connect to this session": the bridge is not at `expected_path`.
StartupFinding mcp_bridge_finding(std::string_view expected_path);

}  // namespace velmora::startup
