/*
 * Checks the finding built for an MCP bridge path: its exact wording, its remedy, and the numbers
 * and labels of the severities.
 */
#include "model/startup/startup.hpp"

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::startup {
namespace {

TEST(McpBridgeFinding, NamesThePathAndCannotWork) {
    const StartupFinding finding = mcp_bridge_finding("/opt/velmora/bin/velmora-mcp");
    EXPECT_EQ(finding.title, "agents can't connect to this session");
    EXPECT_EQ(
        finding.detail,
        "the MCP bridge isn't at /opt/velmora/bin/velmora-mcp — the server can listen and no client can "
        "reach it");
    // The fix is optional, so this has to stop the test before the next two lines dereference it.
    ASSERT_TRUE(finding.fix.has_value());
    EXPECT_NE(finding.fix->find("velmora-mcp"), std::string::npos);
    EXPECT_NE(finding.fix->find("all four executables"), std::string::npos);
    EXPECT_EQ(finding.severity, FindingSeverity::Unavailable);
    // The numbers are pinned as well as the labels, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(FindingSeverity::Misleading), 0);
    EXPECT_EQ(static_cast<int>(FindingSeverity::Unavailable), 1);
    EXPECT_EQ(severity_label(FindingSeverity::Misleading), "misleading");
    EXPECT_EQ(severity_label(FindingSeverity::Unavailable), "unavailable");
}

}  // namespace
}  // namespace velmora::startup
