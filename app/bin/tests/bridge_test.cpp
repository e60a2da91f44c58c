/*
 * Runs Bridge and bridge_main against real sockets and pipes. Workstation plays the listening side
 * and answers with its own name, so a test can tell who replied; BridgeRig holds a bridge and the
 * reading end of its output. Each Bridge test makes its RuntimeDir first, since its sockets()
 * folder is the one the bridge searches. Relayed replies come from a reader thread while the
 * bridge's own answers come from the calling thread, so tests wait with time limits and sometimes
 * accept either order. The last test checks json_equal alone.
 */
#include "app/bin/bridge.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "mcp/wire/lines.hpp"
#include "mcp/wire/testing/wire_testing.hpp"
#include "mcp/wire/wire.hpp"

namespace velmora::mcp {
namespace {

using namespace std::chrono_literals;
using wire::Listener;
using wire::testing::Answerer;
using wire::testing::RuntimeDir;
using wire::testing::TestClient;
namespace fs = std::filesystem;

// A workstation stand-in: answers every request with its own name as the result, hangs up on
// a request whose method is "hangup", and answers nothing to a line without an id.
struct Workstation {
    Workstation(const fs::path& path, std::string who) : name(std::move(who)) {
        auto started = Listener::start(path);
        EXPECT_TRUE(started) << (started ? "" : started.error().display());
        listener.emplace(std::move(*started));
        // The callback captures `this`, so a Workstation must stay where it was built. Its return
        // value steers the connection: a text is sent as the reply, an empty text sends nothing,
        // and nullopt hangs up.
        answerer = std::make_unique<Answerer>(
            *listener, [this](const std::string& line) -> std::optional<std::string> {
                seen.push_back(line);
                auto request = json::parse(line);
                // The bridge alone stays silent on an unreadable line, so this reply proves that
                // the line was relayed.
                if (!request) return std::string(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700}})");
                const json::Value* method = request->find("method");
                if (method != nullptr && method->as_string() == "hangup") return std::nullopt;
                const json::Value* id = request->find("id");
                if (id == nullptr) return std::string();
                json::Writer w;
                w.begin_object();
                w.key("jsonrpc");
                w.string("2.0");
                w.key("id");
                w.value(*id);
                w.key("result");
                w.string(name);
                w.end_object();
                return w.take();
            });
    }
    // Stops the answering first, while the listener and `seen`, which it uses, still exist.
    ~Workstation() { answerer.reset(); }
    // `seconds` is a point in time since the epoch, not an age: set_age(1000) makes the socket
    // older than set_age(2000) does.
    void set_age(std::int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, listener->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    fs::path path() const { return listener->path(); }

    std::string name;
    std::vector<std::string> seen;  // read by the test only after the answerer stopped or settled
    std::optional<Listener> listener;
    std::unique_ptr<Answerer> answerer;
};

// A bridge whose standard output is a pipe the test reads.
struct BridgeRig {
    explicit BridgeRig(std::optional<fs::path> named = std::nullopt, uid_t user = ::geteuid()) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        out = std::make_shared<Output>(fds[1]);
        // Output holds just the descriptor number; this member owns it and must stay open as long
        // as the bridge may write.
        write_end = wire::Fd(fds[1]);
        reader = std::make_unique<TestClient>(wire::Fd(fds[0]));
        bridge = std::make_unique<Bridge>(std::move(named), out, user);
    }
    bool carry(const std::string& line) { return bridge->carry(line); }
    std::optional<std::string> line() { return reader->read_line(5s); }
    // Shows only that nothing came within 100 ms, so each call costs that time when it succeeds.
    bool quiet() { return reader->quiet_for(100ms); }

    std::shared_ptr<Output> out;
    wire::Fd write_end;
    std::unique_ptr<TestClient> reader;
    std::unique_ptr<Bridge> bridge;
};

// The answer to a "tools/call" the bridge handles alone. `id` is put in as raw JSON, so a string
// id would need its own quotes, while `text` goes through the writer, which escapes the line
// breaks of the several-sessions message.
std::string call_text(const std::string& id, const std::string& text) {
    json::Writer w;
    w.string(text);
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"result":{{"content":[{{"type":"text","text":{}}}],"isError":true}}}})",
        id, w.take());
}

TEST(Bridge, AnswersAloneWhileNoWorkstationListens) {
    RuntimeDir dir;
    BridgeRig rig;
    const std::string none = fmt::format("no Velmora is listening in {}", dir.sockets().string());
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> answer;
    };
    // All cases run on one bridge, in this order. The "no method" case also pins how a repeated
    // key is treated: the id {"b":1,"b":2} comes back as {"b":2}, the last value winning.
    const Case cases[] = {
        {"initialize", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"velmora","version":"0.7.0"}}})"},
        {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})",
         R"({"jsonrpc":"2.0","id":"p","result":{}})"},
        {"tools/list", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"},
        {"tools/call", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"look"}})",
         call_text("3", none)},
        {"another method", R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
         fmt::format(
             R"j({{"jsonrpc":"2.0","id":4,"error":{{"code":-32000,"message":"not attached to a session: {} (`resources/list`)"}}}})j",
             none)},
        {"no method", R"({"id":{"b":1,"b":2}})",
         fmt::format(
             R"j({{"jsonrpc":"2.0","id":{{"b":2}},"error":{{"code":-32000,"message":"not attached to a session: {} (``)"}}}})j",
             none)},
        {"a notification is lost", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"an unreadable line gets nothing", "{oops", std::nullopt},
    };
    for (const Case& c : cases) {
        // carry gives true even for the lines that get no answer; false is kept for a failed
        // write.
        EXPECT_TRUE(rig.carry(c.line)) << c.name;
        if (c.answer) {
            EXPECT_EQ(rig.line(), c.answer) << c.name;
        } else {
            EXPECT_TRUE(rig.quiet()) << c.name;
        }
    }
    // Answering alone must not leave a link behind.
    EXPECT_FALSE(rig.bridge->attached());
}

TEST(Bridge, AnnouncesListChangesOnceAfterAnAttach) {
    RuntimeDir dir;
    BridgeRig rig;
    rig.carry(R"({"jsonrpc":"2.0","method":"tools/list"})");  // no id: still counts as asked
    EXPECT_TRUE(rig.quiet());

    Workstation a(dir.sockets() / "a.sock", "A");
    rig.carry(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    // The notice is written by the calling thread and the reply by the reader thread, so they may
    // come in either order; a set accepts both.
    const std::set<std::string> got{*rig.line(), *rig.line()};
    EXPECT_EQ(got, (std::set<std::string>{R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})",
                                          R"({"jsonrpc":"2.0","id":1,"result":"A"})"}));
    // This "tools/list" is answered by the workstation, so it does not arm another notice, which
    // the quiet check below confirms.
    rig.carry(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":2,"result":"A"})");
    EXPECT_TRUE(rig.quiet());
    EXPECT_TRUE(rig.bridge->attached());

    rig.carry("not json");  // relayed, answered by the workstation
    EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700}})");
    rig.carry(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_TRUE(rig.quiet());
    // Ends the answerer's thread so that `seen` can be read without a race.
    a.answerer.reset();
    EXPECT_EQ(a.seen.back(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

TEST(Bridge, RelaysWorkstationRepliesOfAnyLength) {
    RuntimeDir dir;
    auto started = Listener::start(dir.sockets() / "a.sock");
    ASSERT_TRUE(started);
    // Longer than the limit bridge_main sets for input lines, by 100 bytes plus the JSON around
    // them; replies have no such limit.
    const std::string big =
        R"({"jsonrpc":"2.0","id":1,"result":")" + std::string(wire::kMaxLineBytes + 100, 'r') + R"("})";
    Answerer answerer(*started, [&](const std::string&) -> std::optional<std::string> { return big; });
    BridgeRig rig;
    rig.carry(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
    // Waits up to 60 s instead of the rig's 5 s, as over 16 MiB pass through a socket and a pipe.
    const std::optional<std::string> got = rig.reader->read_line(60s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), big.size());
    EXPECT_TRUE(*got == big);  // not printed: 16 MiB
}

TEST(Bridge, SeveralSessionsAreListedOldestFirst) {
    RuntimeDir dir;
    Workstation newer(dir.sockets() / "a.sock", "A");
    Workstation older(dir.sockets() / "b.sock", "B");
    // The names sort a before b but the times say b is older, so the expected order, b first, can
    // only come from the times.
    newer.set_age(2000);
    older.set_age(1000);
    BridgeRig rig;
    rig.carry(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"look"}})");
    EXPECT_EQ(
        rig.line(),
        call_text("1", fmt::format("several sessions are listening; name one as an argument:\n  {}\n  {}",
                                   older.path().string(), newer.path().string())));
}

TEST(Bridge, KeepsThePreviousSessionAmongSeveral) {
    RuntimeDir dir;
    Workstation a(dir.sockets() / "a.sock", "A");
    a.set_age(1000);
    BridgeRig rig;
    // Attaches to the only live socket, which the bridge then remembers as its previous one.
    rig.carry(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":1,"result":"A"})");

    Workstation b(dir.sockets() / "b.sock", "B");
    b.set_age(2000);
    // The request is written and the connection then closes without a reply, so the failure comes
    // from the reader thread's closing loop.
    rig.carry(R"({"jsonrpc":"2.0","id":2,"method":"hangup"})");
    EXPECT_EQ(
        rig.line(),
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"the Velmora session closed mid-request"}})");
    // The failure line is written after the link is marked dead, so this call surely attaches
    // again. Two sockets are live now, and the remembered a.sock is chosen where a bridge without
    // a previous session would list both.
    rig.carry(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":3,"result":"A"})");
}

TEST(Bridge, ADeadLinkAmongNewSessionsAsksForOne) {
    RuntimeDir dir;
    BridgeRig rig;
    {
        // Leaving this block removes the workstation, so the path the bridge remembers is no
        // longer among the live ones and cannot settle the choice between b and c.
        Workstation first(dir.sockets() / "a.sock", "A");
        rig.carry(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":1,"result":"A"})");
    }
    Workstation b(dir.sockets() / "b.sock", "B");
    Workstation c(dir.sockets() / "c.sock", "C");
    b.set_age(1000);
    c.set_age(2000);
    std::this_thread::sleep_for(100ms);  // the old link's reader sees its end
    rig.carry(R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})");
    EXPECT_EQ(
        rig.line(),
        call_text("2", fmt::format("several sessions are listening; name one as an argument:\n  {}\n  {}",
                                   b.path().string(), c.path().string())));
}

TEST(Bridge, PendingRequestsFailInOrderWhenTheSessionCloses) {
    RuntimeDir dir;
    auto started = Listener::start(dir.sockets() / "a.sock");
    ASSERT_TRUE(started);
    // Nobody accepts or reads here: the connect still succeeds and the lines wait in the socket's
    // buffer, so both requests stay pending until the listener goes.
    std::optional<Listener> silent(std::move(*started));
    BridgeRig rig;
    rig.carry(R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})");
    rig.carry(R"({"jsonrpc":"2.0","id":10,"method":"tools/call"})");
    // Has no id and so is not pending; the quiet check after the two failures shows that it gets
    // none.
    rig.carry(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
    std::this_thread::sleep_for(100ms);
    silent.reset();
    EXPECT_EQ(
        rig.line(),
        R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"the Velmora session closed mid-request"}})");
    EXPECT_EQ(
        rig.line(),
        R"({"jsonrpc":"2.0","id":10,"error":{"code":-32000,"message":"the Velmora session closed mid-request"}})");
    EXPECT_TRUE(rig.quiet());
    // No socket is live any more, so the bridge drops the dead link and answers the ping itself,
    // with an empty result instead of a name.
    rig.carry(R"({"jsonrpc":"2.0","id":11,"method":"ping"})");
    EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":11,"result":{}})");
    EXPECT_FALSE(rig.bridge->attached());
}

TEST(Bridge, AttachesOnlyToTheUsersWorkstations) {
    RuntimeDir dir;
    Workstation a(dir.sockets() / "a.sock", "A");
    // A user id other than the one that owns the socket. In the search such a socket is passed
    // over as if absent.
    BridgeRig stranger(std::nullopt, ::geteuid() + 1);
    stranger.carry(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
    EXPECT_EQ(stranger.line(),
              call_text("1", fmt::format("no Velmora is listening in {}", dir.sockets().string())));

    // With the path named there is no search, so the same mismatch shows up as a failed attach
    // with its own error.
    BridgeRig named(a.path(), ::geteuid() + 1);
    named.carry(R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})");
    EXPECT_EQ(named.line(),
              call_text("2", fmt::format("could not attach to {}: Permission denied (os error 13)",
                                         a.path().string())));
}

TEST(Bridge, ANamedSocketIsWaitedForAtExactlyThatPath) {
    RuntimeDir dir;
    Workstation other(dir.sockets() / "other.sock", "other");
    const fs::path named = dir.sockets() / "named.sock";
    BridgeRig rig(named);
    // Asked twice to show that a failed attach leaves nothing behind: each request tries the path
    // again. The live other.sock is never used in its place.
    for (int id = 1; id <= 2; ++id) {
        rig.carry(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call"}})", id));
        EXPECT_EQ(rig.line(),
                  call_text(std::to_string(id),
                            fmt::format("could not attach to {}: No such file or directory (os error 2)",
                                        named.string())));
    }
    // The path now has a listener, and the same bridge reaches it on its next line without a
    // restart.
    Workstation there(named, "named");
    rig.carry(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    EXPECT_EQ(rig.line(), R"({"jsonrpc":"2.0","id":3,"result":"named"})");
}

TEST(Bridge, MainSkipsOverlongLinesAndEndsAtEndOfInput) {
    RuntimeDir dir;
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    wire::Fd in_read(in[0]);
    wire::Fd in_write(in[1]);
    wire::Fd out_write(out[1]);
    TestClient output{wire::Fd(out[0])};
    int status = -1;
    // bridge_main blocks until its input ends, so it runs on its own thread. Closing out_write
    // afterwards is what lets the test see the end of the output.
    std::thread program([&] {
        char name[] = "velmora-mcp";
        char* argv[] = {name, nullptr};
        status = bridge_main(1, argv, in_read.get(), out_write.get());
        out_write.reset();
    });
    // The long line is far bigger than a pipe holds, so its writes block until the program reads;
    // a thread of its own leaves the test free to read the answers. The blank lines sent first
    // must bring no answer.
    std::thread feeder([&] {
        ::write(in_write.get(), "\n  \t\n", 5);
        const std::string big(wire::kMaxLineBytes + 10, 'x');
        std::string_view rest = big;
        while (!rest.empty()) {
            const ssize_t n = ::write(in_write.get(), rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // The leading line feed ends the overlong line; the ping after it shows that reading picks
        // up again at the next line.
        const std::string after = "\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
        ::write(in_write.get(), after.data(), after.size());
        // Closing the only writing end gives the program its end of input; without it the loop
        // would wait forever.
        in_write.reset();
    });
    EXPECT_EQ(output.read_line(), wire::too_long_answer());
    EXPECT_EQ(output.read_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    feeder.join();
    // `status` is written by the program's thread, so it may be read only after this join.
    program.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(output.sees_end());
}

TEST(JsonEqual, ComparesAsPlainJsonValues) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The pair 1 and 1.0 differs by number class alone. 18446744073709551616 is 2 to the power 64,
    // one more than an unsigned 64-bit integer can hold.
    const Case cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1", "\"1\"", false},
        {"-2", "-2", true},
        {"1.5", "1.50", true},
        {"null", "null", true},
        {"[1,2]", "[2,1]", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {"18446744073709551616", "18446744073709551616", true},
        {"true", "false", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_equal(*json::parse(c.a), *json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace velmora::mcp
