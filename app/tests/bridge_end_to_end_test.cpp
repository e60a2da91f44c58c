// The agent bridge program as a child process, talking to a headless workspace's tool host.
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/tests/host_rig.hpp"
#include "mcp/wire/socket.hpp"
#include "mcp/wire/testing/wire_testing.hpp"

extern char** environ;

namespace velmora::mcp_host {
namespace {

using namespace std::chrono_literals;
using mcp::wire::Fd;
using mcp::wire::testing::TestClient;
using testing::HostRig;

// velmora-mcp with pipes on its standard input, output and error.
class BridgeProcess {
public:
    BridgeProcess() {
        // Writing to a program that has ended must fail the test, not end it.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        int err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        char program[] = VELMORA_BRIDGE_PATH;
        char* argv[] = {program, nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = Fd(in[1]);
        output_ = std::make_unique<TestClient>(Fd(out[0]));
        errors_ = std::make_unique<TestClient>(Fd(err[0]));
    }
    ~BridgeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(input_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::optional<std::string> line(std::chrono::milliseconds limit = 5s) {
        return output_->read_line(limit);
    }
    // The next line, moving the host's test clock in 16 ms steps while waiting.
    std::optional<std::string> line_pumping(HostRig& rig) {
        for (int step = 0; step < 500; ++step) {
            if (auto got = output_->read_line(5ms)) return got;
            rig.advance(16ms);
        }
        return std::nullopt;
    }
    // Closes standard input; the exit status once the program ended within `limit`.
    std::optional<int> finish(std::chrono::milliseconds limit) {
        input_.reset();
        return exit_status(limit);
    }
    // The exit status once the program ended within `limit`.
    std::optional<int> exit_status(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    // Closes the end the test reads the program's standard output from.
    void close_output() { output_.reset(); }
    bool error_output_empty() { return errors_->sees_end(1s) && !errors_->read_line(0ms); }

private:
    pid_t pid_ = -1;
    Fd input_;
    std::unique_ptr<TestClient> output_;
    std::unique_ptr<TestClient> errors_;
};

constexpr const char* kClosed =
    R"({"jsonrpc":"2.0","id":%d,"error":{"code":-32000,"message":"the Velmora session closed mid-request"}})";

std::string closed(int id) {
    std::string text = kClosed;
    text.replace(text.find("%d"), 2, std::to_string(id));
    return text;
}

TEST(BridgeEndToEnd, AloneThenAttachedThenClosed) {
    HostRig rig;
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    ASSERT_EQ(rig.read().status(), "off");

    BridgeProcess bridge;
    bridge.send(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(
        bridge.line(),
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"velmora","version":"0.7.0"}}})");
    bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(bridge.line(), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
    bridge.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"look"}})");
    EXPECT_EQ(
        bridge.line(),
        R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"no Velmora is listening"}],"isError":true}})");
    bridge.send(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})");
    EXPECT_EQ(
        bridge.line(),
        R"j({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"not attached to a session: no Velmora is listening (`resources/list`)"}})j");

    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    ASSERT_EQ(rig.read().status(), "listening");
    bridge.send(R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{}})");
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
    bridge.send(R"({"jsonrpc":"2.0","id":8,"method":)");
    EXPECT_EQ(
        bridge.line_pumping(rig),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"EOF while parsing a value at line 1 column 33"}})");

    bridge.send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    bridge.send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
    std::this_thread::sleep_for(200ms);  // both written to the socket; the pump does not run
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    EXPECT_EQ(bridge.line(), closed(9));
    EXPECT_EQ(bridge.line(), closed(10));

    bridge.send(R"({"jsonrpc":"2.0","id":11,"method":"ping"})");
    EXPECT_EQ(bridge.line(), R"({"jsonrpc":"2.0","id":11,"result":{}})");

    EXPECT_EQ(bridge.finish(2s), 0);
    EXPECT_TRUE(bridge.error_output_empty());
}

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
    rig.act([](McpHost& h, McpHost::Cx& cx) { h.toggle(cx); });
    BridgeProcess bridge;
    bridge.close_output();
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(bridge.exit_status(2s), 0);  // its answer could not be written: the loop ends
    EXPECT_TRUE(bridge.error_output_empty());
}

}  // namespace
}  // namespace velmora::mcp_host
