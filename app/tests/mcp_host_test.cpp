/*
 * Runs the agent server against real socket clients while a test clock decides when it works.
 * Clients write their lines, let_lines_arrive gives the connection threads real time to queue
 * them, and advancing the rig's clock by 16 ms runs one tick of the pump, which answers whatever
 * is queued. Starting, stopping and toggling go through the rig's act, which also lets the app
 * settle so that notifications and change events are counted before the checks. The last test
 * needs no server: it checks how the bridge program is looked for beside an executable.
 */
#include "app/mcp_host.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/tests/host_rig.hpp"
#include "mcp/wire/testing/wire_testing.hpp"

namespace velmora::mcp_host {
namespace {

using namespace std::chrono_literals;
using mcp::wire::testing::EnvVar;
using mcp::wire::testing::TestClient;
using testing::HostRig;
namespace fs = std::filesystem;

// Lets the connection threads queue what the clients wrote (the pump does not run meanwhile:
// it moves only with the test clock).
void let_lines_arrive() { std::this_thread::sleep_for(300ms); }

// Reads the number after the first dash of the file name, without its extension: a name such as
// "a-41.sock" gives 41. A name without digits at that place makes stoull throw, which fails the
// test.
std::uint64_t socket_number(const std::string& path) {
    const std::string name = fs::path(path).stem().string();
    return std::stoull(name.substr(name.find('-') + 1));
}

// Creating the host is enough to have it listen; no start call is made. The counts and the label
// begin empty.
TEST(McpHost, CreatedRunningOnItsOwnSocket) {
    HostRig rig;
    const McpHost& host = rig.read();
    EXPECT_EQ(host.status(), "listening");
    ASSERT_TRUE(host.socket().has_value());
    // The socket lies in the rig's private folder, so a program running on the same machine does
    // not get in the way.
    EXPECT_EQ(fs::path(*host.socket()).parent_path(), rig.dir.sockets());
    EXPECT_TRUE(fs::exists(*host.socket()));
    EXPECT_EQ(host.served(), 0u);
    EXPECT_EQ(host.last(), std::nullopt);
    EXPECT_EQ(host.error(), std::nullopt);
}

TEST(McpHost, AnswersOnThePumpsTick) {
    HostRig rig;
    TestClient client(*rig.read().socket());
    client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                "\n");
    let_lines_arrive();
    // The connection is counted before any tick has run: clients are accepted apart from the pump,
    // which only answers them.
    EXPECT_EQ(rig.read().clients(), 1u);

    // One millisecond short of the 16 ms tick: the line is queued, but nothing is answered,
    // counted or notified yet.
    rig.advance(15ms);
    EXPECT_TRUE(client.quiet_for(50ms));
    EXPECT_EQ(rig.read().served(), 0u);
    EXPECT_EQ(rig.notified, 0);

    // Completes the 16 ms, so exactly one tick runs. It serves the one line and raises one
    // notification and one change event.
    rig.advance(1ms);
    EXPECT_EQ(client.read_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(rig.read().served(), 1u);
    EXPECT_EQ(rig.notified, 1);
    EXPECT_EQ(rig.changes, 1);

    // Ten more ticks. An idle pump must stay silent, or observers of the host would redraw for
    // nothing.
    rig.advance(160ms);  // ticks with nothing queued change nothing
    EXPECT_EQ(rig.notified, 1);
    EXPECT_EQ(rig.changes, 1);
}

// However many lines one tick takes, observers hear of it once, and the label is that of the last
// tool call in the batch.
TEST(McpHost, ABatchNotifiesOnceAndKeepsTheLastLabel) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> label;
    };
    // A "do" call adds its command to the label if that is a string, as in "do · set_tempo"; with
    // the number 7 only "do" is left. Lines that name no tool, even one that is not JSON, count as
    // served but set no label.
    const Case cases[] = {
        {"do then look",
         {R"({"id":1,"method":"tools/call","params":{"name":"do","arguments":{"command":"mute"}}})",
          R"({"id":2,"method":"tools/call","params":{"name":"look","arguments":{"at":"session"}}})"},
         "look"},
        {"one do",
         {R"({"id":1,"method":"tools/call","params":{"name":"do","arguments":{"command":"set_tempo"}}})"},
         "do · set_tempo"},
        {"a notification names its tool too",
         {R"({"method":"tools/call","params":{"name":"do","arguments":{"command":7}}})"},
         "do"},
        {"no tool named", {R"({"id":1,"method":"ping"})", "not json"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh rig for every case, so the counts start from zero and no label is left over.
        HostRig rig;
        // Holds the clients until the end of the case so that their connections stay open through
        // the tick. Each line has its own client, so the batch spans several connections.
        std::vector<std::unique_ptr<TestClient>> clients;
        for (const std::string& line : c.lines) {
            clients.push_back(std::make_unique<TestClient>(*rig.read().socket()));
            clients.back()->send(line + "\n");
            let_lines_arrive();  // one after the other, in this order
        }
        rig.advance(16ms);
        EXPECT_EQ(rig.read().last(), c.label) << c.name;
        EXPECT_EQ(rig.read().served(), c.lines.size()) << c.name;
        EXPECT_EQ(rig.notified, 1) << c.name;
    }
}

// A message without an id is a JSON-RPC notification: it is counted as served but must not be
// answered.
TEST(McpHost, NotificationsCountButGetNothing) {
    HostRig rig;
    TestClient client(*rig.read().socket());
    client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\n");
    let_lines_arrive();
    rig.advance(16ms);
    EXPECT_EQ(rig.read().served(), 1u);
    EXPECT_TRUE(client.quiet_for(50ms));
    // A real request on the same connection shows that the silence before it did not come from a
    // dead connection.
    client.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                "\n");
    let_lines_arrive();
    rig.advance(16ms);
    EXPECT_TRUE(client.read_line().value_or("").starts_with(
        R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"look",)"));
    EXPECT_EQ(rig.read().served(), 2u);
}

// Starting again must not open a second socket, as clients already hold the first path.
TEST(McpHost, StartOnARunningHostChangesNothing) {
    HostRig rig;
    const std::string path = *rig.read().socket();
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.start(cx); });
    EXPECT_EQ(rig.read().socket(), path);
    EXPECT_EQ(rig.notified, 0);
    EXPECT_EQ(rig.changes, 0);
}

TEST(McpHost, ToggleStopsAndStartsOnANewPath) {
    HostRig rig;
    // Copies the path, since the host gives none once it is stopped.
    const std::string first = *rig.read().socket();
    TestClient client(first);
    client.send(R"({"id":1,"method":"tools/call","params":{"name":"look"}})"
                "\n");
    let_lines_arrive();
    rig.advance(16ms);
    ASSERT_TRUE(client.read_line().has_value());
    ASSERT_EQ(rig.read().last(), "look");
    // The answered call has already raised a change event; from here on the count covers the
    // toggles alone.
    rig.changes = 0;

    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    EXPECT_EQ(rig.read().status(), "off");
    EXPECT_EQ(rig.read().socket(), std::nullopt);
    EXPECT_EQ(rig.read().clients(), 0u);
    EXPECT_EQ(rig.read().last(), std::nullopt);
    // Stopping clears the label and the clients but keeps the served count, which only the next
    // successful start sets back to zero.
    EXPECT_EQ(rig.read().served(), 1u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(client.sees_end());
    EXPECT_EQ(rig.changes, 1);

    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    ASSERT_TRUE(rig.read().socket().has_value());
    // Each start takes the next number, so a restarted host is never reached through the old path.
    EXPECT_EQ(socket_number(*rig.read().socket()), socket_number(first) + 1);
    EXPECT_EQ(rig.read().served(), 0u);
    EXPECT_EQ(rig.read().last(), std::nullopt);
    EXPECT_EQ(rig.changes, 2);
}

// A command queued before a stop must not run after a restart, when its client is gone.
TEST(McpHost, AStopDropsWhatWasQueued) {
    HostRig rig;
    TestClient client(*rig.read().socket());
    client.send(R"({"id":1,"method":"tools/call","params":{"name":"do","arguments":{"command":"add_track"}}})"
                "\n");
    let_lines_arrive();
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    EXPECT_TRUE(client.sees_end());
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    // Three ticks of the restarted host, enough to serve the old line if it had been kept.
    rig.advance(48ms);
    EXPECT_EQ(rig.read().served(), 0u);
    EXPECT_EQ(rig.read().last(), std::nullopt);
}

TEST(McpHost, FailedStartKeepsCountsAndShowsTheSystemsText) {
    HostRig rig;
    TestClient client(*rig.read().socket());
    client.send(R"({"id":1,"method":"ping"})"
                "\n");
    let_lines_arrive();
    rig.advance(16ms);
    ASSERT_EQ(rig.read().served(), 1u);
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    rig.changes = 0;

    // An ordinary file where the runtime folder should be: no socket folder can be made beneath
    // it, so the start fails with the system's "Not a directory", error 20.
    std::ofstream(rig.dir.root() / "blocked") << "x";
    {
        // The variable is changed only within this block; the toggle after it needs the working
        // folder again.
        EnvVar runtime("XDG_RUNTIME_DIR", (rig.dir.root() / "blocked").string());
        rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
        EXPECT_EQ(rig.read().status(), "off");
        EXPECT_EQ(rig.read().socket(), std::nullopt);
        EXPECT_EQ(rig.read().error(), "Not a directory (os error 20)");
        // A failed start leaves the count of the earlier run alone, yet still raises one change
        // event so that the error gets shown.
        EXPECT_EQ(rig.read().served(), 1u);
        EXPECT_EQ(rig.changes, 1);
    }
    // The next start that succeeds clears the error and begins counting anew.
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    EXPECT_EQ(rig.read().status(), "listening");
    EXPECT_EQ(rig.read().error(), std::nullopt);
    EXPECT_EQ(rig.read().served(), 0u);
}

TEST(McpHost, DroppingTheHostRemovesItsSocketAndEndsClients) {
    HostRig rig;
    const std::string path = *rig.read().socket();
    TestClient client(path);
    client.send(R"({"id":1,"method":"ping"})"
                "\n");
    let_lines_arrive();
    // Lets go of the rig's handle; the app then has to run until idle for the host to be released
    // before the socket is checked.
    rig.host = gui::Entity<McpHost>();
    rig.app.run_until_idle();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(client.sees_end());
    rig.advance(32ms);  // the pump is gone with its host
}

// Goes through what may stand at the bridge's place: nothing, a folder, a link to a file. After
// that come executable paths that give no folder to look in, and one that is not valid UTF-8.
TEST(McpBridgeCheck, FindsTheBridgeBesideTheExecutable) {
    mcp::wire::testing::RuntimeDir dir;
    const fs::path folder = dir.root() / "bin";
    fs::create_directory(folder);
    const fs::path exe = folder / "velmora";
    const fs::path bridge = folder / "velmora-mcp";

    // The executable itself is never created: only its path is used, to find the folder the bridge
    // should be in.
    const auto missing = McpBridgeCheck::findings_for(exe);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], startup::mcp_bridge_finding(bridge.string()));
    EXPECT_EQ(McpHost::bridge_path_beside(exe), std::nullopt);

    fs::create_directory(bridge);
    EXPECT_EQ(McpBridgeCheck::findings_for(exe).size(), 1u) << "a folder is not the bridge";
    fs::remove(bridge);

    std::ofstream(dir.root() / "real-bridge") << "#!/bin/sh\n";
    // The link is followed to decide whether a file is there, but the path given back is the
    // link's own, not its target's.
    fs::create_symlink(dir.root() / "real-bridge", bridge);
    EXPECT_TRUE(McpBridgeCheck::findings_for(exe).empty());
    EXPECT_EQ(McpHost::bridge_path_beside(exe), bridge);

    // With no known executable, or a bare name without a folder, there is no place to look, so
    // nothing is reported as missing.
    EXPECT_TRUE(McpBridgeCheck::findings_for(std::nullopt).empty());
    EXPECT_TRUE(McpBridgeCheck::findings_for(fs::path("velmora")).empty());

    // The byte FF is never valid in UTF-8. The finding must still be readable text, so it shows
    // the replacement character, bytes EF BF BD, in its place.
    const fs::path odd = dir.root() / "b\xff";
    const auto lossy = McpBridgeCheck::findings_for(odd / "velmora");
    ASSERT_EQ(lossy.size(), 1u);
    EXPECT_EQ(lossy[0].detail, "the MCP bridge isn't at " + (dir.root() / "b\xef\xbf\xbd").string() +
                                   "/velmora-mcp — the server can listen and no client can reach it");

    McpBridgeCheck check;
    EXPECT_EQ(check.name(), "mcp-bridge");
    // The result depends on where the test program lies, so the expected value is worked out from
    // the running executable too.
    EXPECT_EQ(McpHost::bridge_path(),
              running_executable() ? McpHost::bridge_path_beside(*running_executable()) : std::nullopt);
}

}  // namespace
}  // namespace velmora::mcp_host
