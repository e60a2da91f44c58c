/*
 * Turns a severity into its display word and builds the finding for an absent agent bridge,
 * without looking for the bridge itself.
 */
#include "model/startup/startup.hpp"

#include <fmt/format.h>

namespace velmora::startup {

// Any value other than Unavailable reads as "misleading".
std::string_view severity_label(FindingSeverity severity) {
    return severity == FindingSeverity::Unavailable ? "unavailable" : "misleading";
}

StartupFinding mcp_bridge_finding(std::string_view expected_path) {
    return StartupFinding{
        .title = "agents can't connect to this session",
        .detail = fmt::format("the MCP bridge isn't at {} — the server can listen and no client can reach it",
                              expected_path),
        .fix =
            "build the bridge with `cmake --build build --target velmora-mcp`; building the whole "
            "project (`cmake --build build`) builds all four executables",
        .severity = FindingSeverity::Unavailable,
    };
}

}  // namespace velmora::startup
