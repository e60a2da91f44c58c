// The agent panel over the window's real tool server: listening on a socket of its own, a
// client's call read back as the last fact, and turning it off.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/mcp_host.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "mcp/wire/testing/wire_testing.hpp"

namespace velmora::ui {
namespace agent_panel_host_test {
namespace {

using namespace std::chrono_literals;
using ::velmora::ui::testing::WorkspaceHarness;

std::string fact(WorkspaceHarness& h, std::uint64_t at) { return h.tw().text({"mcp-fact", at}); }

TEST(AgentPanelHost, ListeningShowsTheSocketCountsTheCallAndTurningOffRemovesIt) {
    WorkspaceHarness h;
    h.route(actions::OpenMcpPanel::boxed());
    h.tw().click("mcp-toggle");
    h.settle();
    const std::optional<std::string> socket = h.w().mcp.read(h.app()).socket();
    ASSERT_TRUE(socket);
    EXPECT_TRUE(std::filesystem::exists(*socket));
    EXPECT_EQ(h.tw().text("mcp-copy-socket-text"), *socket);
    EXPECT_EQ(fact(h, 0), "STATUS\nlistening");
    EXPECT_EQ(fact(h, 1), "CLIENTS\n0");
    EXPECT_EQ(fact(h, 3), "LAST\n—");
    EXPECT_EQ(h.tw().text("mcp-state"), "a client may attach now");
    EXPECT_EQ(h.tw().text("mcp-toggle"), "turn off");

    {
        mcp::wire::testing::TestClient client(*socket);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                R"("params":{"name":"do","arguments":{"command":"set_tempo"}}})"
                                "\n"));
        // The connection's thread queues the line; the pump answers it on the window's clock.
        for (int tries = 0; tries < 50 && h.w().mcp.read(h.app()).served() == 0; ++tries) {
            std::this_thread::sleep_for(20ms);
            h.tw().clock().advance(mcp_host::kPumpPeriod);
            h.settle();
        }
        EXPECT_EQ(fact(h, 3), "LAST\ndo · set_tempo");
        EXPECT_EQ(fact(h, 2), "SERVED\n1");
    }

    h.tw().click("mcp-toggle");
    h.settle();
    EXPECT_FALSE(std::filesystem::exists(*socket));
    EXPECT_EQ(fact(h, 0), "STATUS\noff");
    EXPECT_EQ(h.tw().text("mcp-copy-socket-text"), "—");
    EXPECT_FALSE(h.tw().bounds("mcp-copy-socket"));
    EXPECT_EQ(h.tw().text("mcp-toggle"), "turn on");
}

}  // namespace
}  // namespace agent_panel_host_test
}  // namespace velmora::ui
