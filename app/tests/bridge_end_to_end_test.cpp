// The agent bridge program as a child process, talking to a headless workspace's tool host.
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/bridge_process.hpp"
#include "app/tests/host_rig.hpp"

namespace velmora::mcp_host {
namespace {

using namespace std::chrono_literals;
using testing::BridgeProcess;
using testing::HostRig;

// The id is filled in by closed(), not by a formatter, so the JSON braces can stand single here.
constexpr const char* kClosed =
    R"({"jsonrpc":"2.0","id":%d,"error":{"code":-32000,"message":"the Velmora session closed mid-request"}})";

std::string closed(int id) {
    std::string text = kClosed;
    // Swaps the two characters of the placeholder for the id, so closed(9) holds "id":9. The
    // placeholder must stay in the text: without it, find gives npos and replace throws.
    text.replace(text.find("%d"), 2, std::to_string(id));
    return text;
}

// Takes a single bridge process through its whole life: no host, a host that appears, a host that
// goes away with requests pending, and alone again. The steps build on each other, so their order
// matters.
TEST(BridgeEndToEnd, AloneThenAttachedThenClosed) {
    HostRig rig;
    // The rig's host is already listening when made; this toggle turns it off so that the bridge
    // starts with nothing to attach to.
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    ASSERT_EQ(rig.read().status(), "off");

    BridgeProcess bridge;
    bridge.send(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    // Read without pumping, because the bridge answers by itself here. Alone it declares
    // listChanged, as its tool list will change once it attaches; the host's own answer further
    // down has no such entry.
    EXPECT_EQ(
        bridge.line(),
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"velmora","version":"0.7.0"}}})");
    bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(bridge.line(), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
    // Without a session a tool call still gets a normal result, marked isError, while other
    // methods such as resources/list get a JSON-RPC error.
    bridge.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"look"}})");
    // The reason names the folder that was searched.
    const std::string none = fmt::format("no Velmora is listening in {}", rig.dir.sockets().string());
    EXPECT_EQ(
        bridge.line(),
        fmt::format(
            R"({{"jsonrpc":"2.0","id":3,"result":{{"content":[{{"type":"text","text":"{}"}}],"isError":true}}}})",
            none));
    bridge.send(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})");
    // The raw string needs its own delimiter, j, because the message has a closing bracket
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(
        bridge.line(),
        fmt::format(
            R"j({{"jsonrpc":"2.0","id":4,"error":{{"code":-32000,"message":"not attached to a session: {} (`resources/list`)"}}}})j",
            none));

    // The same process must now find a host that began listening after the bridge had started.
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    ASSERT_EQ(rig.read().status(), "listening");
    bridge.send(R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{}})");
    // The change notification and the answer to id 5 may come in either order, so the two lines
    // are compared as a set.
    const std::set<std::string> attached{*bridge.line_pumping(rig), *bridge.line_pumping(rig)};
    EXPECT_EQ(
        attached,
        (std::set<std::string>{
            R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})",
            R"({"jsonrpc":"2.0","id":5,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"velmora","version":"0.7.0"}}})"}));
    bridge.send(R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})");
    // Attached, the workstation's own three tools are listed.
    EXPECT_TRUE(bridge.line_pumping(rig).value_or("").starts_with(
        R"({"jsonrpc":"2.0","id":6,"result":{"tools":[{"name":"look",)"));
    // The backslashes in the expected text are JSON's own escapes: the tool's answer is a JSON
    // document carried as a string. The values are those of the blank session the rig makes, named
    // "Song".
    bridge.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"look","arguments":{}}})");
    EXPECT_EQ(
        bridge.line_pumping(rig),
        R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\n  \"name\": \"Song\",\n)"
        R"(  \"tracks\": \"0\",\n  \"format\": \"48 kHz · 24-bit\",\n  \"tempo\": \"120 BPM\",\n)"
        R"(  \"meter\": \"4/4\",\n  \"key\": \"C major\",\n  \"master volume\": \"+0.0 dB\",\n)"
        R"(  \"length\": \"00:03:00:00\",\n  \"playhead\": \"00:00:00:00\",\n  \"scenes\": \"0\"\n}"}],)"
        R"("isError":false}})");
    EXPECT_EQ(rig.read().last(), "look");
    EXPECT_EQ(rig.read().clients(), 1u);
    // A request cut off after "method":. The line is 33 characters long, which is the column the
    // error gives, and the id is null because a line that does not parse yields no id, even though
    // an 8 stands in it.
    bridge.send(R"({"jsonrpc":"2.0","id":8,"method":)");
    EXPECT_EQ(
        bridge.line_pumping(rig),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"EOF while parsing a value at line 1 column 33"}})");

    bridge.send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    bridge.send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
    std::this_thread::sleep_for(200ms);  // both written to the socket; the pump does not run
    // Stops the host while requests 9 and 10 are still unanswered.
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    // The bridge itself answers each pending request with an error, in the order sent, so no
    // client is left waiting.
    EXPECT_EQ(bridge.line(), closed(9));
    EXPECT_EQ(bridge.line(), closed(10));

    // After losing the host the bridge goes back to answering on its own, so this ping needs no
    // pump.
    bridge.send(R"({"jsonrpc":"2.0","id":11,"method":"ping"})");
    EXPECT_EQ(bridge.line(), R"({"jsonrpc":"2.0","id":11,"result":{}})");

    EXPECT_EQ(bridge.finish(2s), 0);
    EXPECT_TRUE(bridge.error_output_empty());
}

// A pending request must not hold the program back: once its input ends it has two seconds to exit
// with status 0, though the host never answers.
TEST(BridgeEndToEnd, EndOfInputExitsAtOnceWithRequestsPending) {
    HostRig rig;
    BridgeProcess bridge;
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    std::this_thread::sleep_for(100ms);  // relayed; never answered, the pump does not run
    EXPECT_EQ(bridge.finish(2s), 0);
    EXPECT_TRUE(bridge.error_output_empty());
}

TEST(BridgeEndToEnd, AGoneReaderEndsTheBridgeQuietly) {
    HostRig rig;
    // With the host off, the bridge answers the ping itself, so it is sure to write to the closed
    // output.
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    BridgeProcess bridge;
    bridge.close_output();
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    // Uses exit_status and not finish, which would close the input and so give the program another
    // reason to end. A death by signal would read as -1, not 0.
    EXPECT_EQ(bridge.exit_status(2s), 0);  // its answer could not be written: the loop ends
    EXPECT_TRUE(bridge.error_output_empty());
}

}  // namespace
}  // namespace velmora::mcp_host
