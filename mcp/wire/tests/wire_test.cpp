/*
 * Exercises the agent wire over real Unix sockets in a private runtime folder, mostly with a
 * Listener, an Answerer thread that drains and answers its jobs, and one or more TestClients. Much
 * of what is checked happens on the listener's own threads, so counts that may lag are polled with
 * eventually() and reads carry time limits. Another user is imitated by passing geteuid() + 1 to
 * the code under test, which needs no second account. The cases cover where sockets are placed,
 * what a start may replace, how lines are served, how a stop ends connections, and how live
 * sockets are listed.
 */
#include "mcp/wire/wire.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "mcp/wire/lines.hpp"
#include "mcp/wire/testing/wire_testing.hpp"

namespace velmora::mcp::wire {
namespace {

using namespace std::chrono_literals;
using testing::EnvVar;
using testing::eventually;
using testing::RuntimeDir;
using testing::TestClient;
namespace fs = std::filesystem;

using testing::Answerer;

// It never gives nothing, so a connection answered by it stays open for the next line.
std::optional<std::string> echo(const std::string& line) { return "got " + line; }

// lstat reads a link itself and not its target, which lets a test notice a change to either. The
// mask drops the file type bits: 040700 & 07777 is 0700.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

// A missing path gives false, and so does a link to a socket, because lstat does not follow links.
bool is_socket_file(const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A socket file with no listener behind it, as a crashed process leaves it.
void leave_dead_socket(const fs::path& p) {
    // Closing a bound Unix socket does not remove its file. As listen() is never called and the
    // descriptor closes on return, a later connect gets ECONNREFUSED, the one result clear_stale
    // takes as dead. The path has to fit in sun_path with its NUL.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, p.c_str(), p.native().size());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The runtime folder, else the user's state folder (XDG_STATE_HOME, else under HOME, else
// under /tmp); base/user_folders holds the whole rule.
TEST(SocketDir, FollowsTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        std::optional<std::string> state;
        std::optional<std::string> home;
        std::string expected;
    };
    // The byte 0xff occurs in no valid UTF-8 text.
    const std::string invalid = "/r\xff";
    // An unset variable (nullopt) and an empty one ("") are separate cases: an empty runtime
    // folder is still used, and "" / "velmora" gives the relative path "velmora".
    const Case cases[] = {
        {"runtime dir wins", "/run/user/7", "/s", "/home/h", "/run/user/7/velmora"},
        {"home without runtime dir", std::nullopt, std::nullopt, "/home/h",
         "/home/h/.local/state/velmora/mcp"},
        {"state dir without runtime dir", std::nullopt, "/s", "/home/h", "/s/velmora/mcp"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, "/tmp/.local/state/velmora/mcp"},
        {"runtime dir not UTF-8 counts as unset", invalid, std::nullopt, "/home/h",
         "/home/h/.local/state/velmora/mcp"},
        {"empty runtime dir is relative", "", std::nullopt, "/home/h", "velmora"},
        {"empty home is relative", std::nullopt, std::nullopt, "", ".local/state/velmora/mcp"},
    };
    for (const Case& c : cases) {
        // All three variables are set or unset for every case, so nothing from the caller's
        // environment reaches socket_dir(); each is put back at the end of the round.
        EnvVar runtime("XDG_RUNTIME_DIR", c.runtime);
        EnvVar state("XDG_STATE_HOME", c.state);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(socket_dir(), fs::path(c.expected)) << c.name;
    }
}

TEST(SocketPath, NamesTheProcessAndCountsUp) {
    EnvVar runtime("XDG_RUNTIME_DIR", std::nullopt);
    EnvVar state("XDG_STATE_HOME", std::nullopt);
    EnvVar home("HOME", "/home/h");
    const fs::path first = socket_path();
    const fs::path second = socket_path();
    EXPECT_EQ(first.parent_path(), fs::path("/home/h/.local/state/velmora/mcp"));
    const std::string name = first.filename().string();
    const std::string prefix = fmt::format("{}-", ::getpid());
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    // stoull stops at the first character that is not a digit, so "0.sock" gives 0. The next check
    // rebuilds the whole name and so catches anything wrong after the number.
    const std::uint64_t n = std::stoull(name.substr(prefix.size()));
    EXPECT_EQ(name, fmt::format("{}-{}.sock", ::getpid(), n));
    // The counter belongs to the process and other tests may have moved it, so only the step from
    // n to n + 1 is checked and not the start value.
    EXPECT_EQ(second.filename().string(), fmt::format("{}-{}.sock", ::getpid(), n + 1));
}

TEST(ListenerStart, MakesPrivateFoldersAndSocket) {
    RuntimeDir dir;
    const fs::path path = dir.root() / "a" / "b" / "velmora" / "1.sock";
    auto listener = Listener::start(path);
    ASSERT_TRUE(listener) << listener.error().display();
    // Each folder that was missing has to be private, not just the last one; check_folder looks at
    // the last alone, so the upper ones depend on the mode given to mkdir.
    for (const fs::path& folder :
         {dir.root() / "a", dir.root() / "a" / "b", dir.root() / "a" / "b" / "velmora"}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(listener->path(), path);
}

TEST(ListenerStart, TightensOwnWideFolder) {
    RuntimeDir dir;
    fs::create_directory(dir.sockets());
    ::chmod(dir.sockets().c_str(), 0755);
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener) << listener.error().display();
    // 0755 & 0077 is 0055, not zero, so the start narrows the folder instead of refusing it.
    EXPECT_EQ(mode_of(dir.sockets()), 0700u);
}

TEST(ListenerStart, RefusesAFolderThatIsNotTheUsersOwn) {
    RuntimeDir dir;
    const fs::path elsewhere = dir.root() / "elsewhere";
    fs::create_directory(elsewhere);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uid_t user;
        std::string error;
    };
    const fs::path folder = dir.sockets();
    // In all three cases mkdir reports EEXIST, which create_folders accepts, so the refusal comes
    // from check_folder. The lambdas hold references to folder and elsewhere, which outlive the
    // loop.
    const Case cases[] = {
        {"another user's folder", [&] { fs::create_directory(folder); }, ::geteuid() + 1,
         fmt::format("the socket folder {} belongs to another user", folder.string())},
        {"a link in its place", [&] { fs::create_directory_symlink(elsewhere, folder); }, ::geteuid(),
         fmt::format("the socket folder {} is a link", folder.string())},
        {"a file in its place", [&] { std::ofstream(folder) << "x"; }, ::geteuid(),
         fmt::format("the socket folder {} is not a folder", folder.string())},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // remove_all takes away a link without touching its target, so elsewhere survives from
        // round to round.
        fs::remove_all(folder, ignored);
        c.arrange();
        const unsigned before = mode_of(folder);
        auto listener = Listener::start(folder / "1.sock", c.user);
        ASSERT_FALSE(listener) << c.name;
        EXPECT_EQ(listener.error().display(), c.error) << c.name;
        // A socket made through the link would show up here.
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
        EXPECT_FALSE(fs::exists(folder / "1.sock")) << c.name;
        // A refusal must come before any chmod: a folder that fails the check keeps its mode.
        EXPECT_EQ(mode_of(folder), before) << c.name;
    }
}

TEST(ListenerStart, ClearsOnlyADeadSocketOfTheUser) {
    RuntimeDir dir;
    fs::create_directory(dir.sockets());
    const fs::path path = dir.sockets() / "1.sock";

    // First stage: a dead socket of the user is replaced, and the new listener really serves. At
    // the end of the block the listener removes its file, which leaves the path free for the next
    // stage.
    leave_dead_socket(path);
    {
        auto listener = Listener::start(path);
        ASSERT_TRUE(listener) << listener.error().display();
        Answerer answerer(*listener, echo);
        TestClient client(path);
        client.send("ping\n");
        EXPECT_EQ(client.read_line(), "got ping");
    }

    std::ofstream(path) << "keep me";
    // The second attempt shows that the first refusal changed nothing that would let a later start
    // through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto listener = Listener::start(path);
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().display(),
                  fmt::format("{} is already there and is not a socket; it was left alone", path.string()));
        EXPECT_EQ(read_file(path), "keep me");
    }
    fs::remove(path);

    // The link's target does not exist. A check that followed links would see nothing there and go
    // on; lstat sees the link, which is not a socket.
    fs::create_symlink(dir.root() / "target.sock", path);
    EXPECT_FALSE(Listener::start(path));
    EXPECT_TRUE(fs::is_symlink(path));
    fs::remove(path);

    auto live = Listener::start(path);
    ASSERT_TRUE(live);
    Answerer answerer(*live, echo);
    // Each refused start has connected to the live listener to probe it. The exchange after the
    // loop shows that such short connections do not disturb its service.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto second = Listener::start(path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().display(),
                  fmt::format("{} is in use by a running listener; it was left alone", path.string()));
    }
    TestClient client(path);
    client.send("still\n");
    EXPECT_EQ(client.read_line(), "got still");
}

TEST(ListenerStart, LeavesAnotherUsersSocketAlone) {
    RuntimeDir dir;
    const fs::path saved = fs::current_path();
    // A bare file name has an empty parent path, so the start skips the folder check and reaches
    // the owner check in clear_stale. With a folder in the path, user geteuid() + 1 would already
    // be refused for the folder.
    fs::current_path(dir.root());
    leave_dead_socket("other.sock");
    auto listener = Listener::start("other.sock", ::geteuid() + 1);
    // The working folder is restored before the first assertion that can leave the test, since dir
    // removes the current one at the end.
    fs::current_path(saved);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().display(), "other.sock is another user's socket; it was left alone");
    EXPECT_TRUE(is_socket_file(dir.root() / "other.sock"));
}

TEST(ListenerStart, ReportsTheSystemsTextWhenTheFolderCannotBeMade) {
    RuntimeDir dir;
    std::ofstream(dir.root() / "file") << "x";
    auto listener = Listener::start(dir.root() / "file" / "sub" / "1.sock");
    ASSERT_FALSE(listener);
    // mkdir on "file" gives EEXIST and is passed over; the next step, "file/sub", fails with
    // ENOTDIR, which is number 20 on Linux.
    EXPECT_EQ(listener.error().display(), "Not a directory (os error 20)");
}

// A long HOME without XDG_RUNTIME_DIR gives a socket path that no socket address holds: the
// start says which path and what the limit is, before it makes any folder.
TEST(ListenerStart, RefusesASocketPathLongerThanAnAddressHolds) {
    RuntimeDir dir;
    const fs::path home = dir.root() / std::string(90, 'h');
    EnvVar runtime("XDG_RUNTIME_DIR", std::nullopt);
    EnvVar state("XDG_STATE_HOME", std::nullopt);
    EnvVar home_variable("HOME", home.string());
    const fs::path path = socket_path();
    // The 90 bytes of the folder name and the 25 of "/.local/state/velmora/mcp" make 115 already,
    // whatever the length of root().
    ASSERT_GT(path.native().size(), 107u);
    auto listener = Listener::start(path);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().display(),
              fmt::format("the socket path {} is {} bytes long; a socket address holds at most 107 bytes "
                          "(set XDG_RUNTIME_DIR to a shorter folder)",
                          path.string(), path.native().size()));
    // The length is checked before create_folders runs, so a refused path leaves no folders
    // behind.
    EXPECT_FALSE(fs::exists(home));

    // 107 bytes still fit.
    const fs::path longest = dir.root() / std::string(107 - dir.root().native().size() - 1, 'x');
    // The 1 taken off is the slash: with a root of 20 bytes the name has 86, and 20 + 1 + 86 =
    // 107.
    ASSERT_EQ(longest.native().size(), 107u);
    EXPECT_TRUE(Listener::start(longest)) << longest;
}

TEST(ListenerServe, LinesAndAnswers) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    std::vector<std::string> seen;
    // The answer function runs on the Answerer's thread while the test reads seen on its own, so
    // both take this lock.
    std::mutex seen_mutex;
    Answerer answerer(*listener, [&](const std::string& line) -> std::optional<std::string> {
        std::lock_guard lock(seen_mutex);
        seen.push_back(line);
        return line == "quiet" ? std::string() : "got " + line;
    });
    TestClient client(listener->path());
    // A line of blanks never becomes a job, so the first answer read belongs to "one".
    client.send(" \t \n");
    client.send("one\r\n");
    EXPECT_EQ(client.read_line(), "got one");
    client.send("quiet\n");
    // An empty answer writes nothing, not even a line feed, and keeps the connection open. It
    // differs from no answer at all, which would end it.
    EXPECT_TRUE(client.quiet_for(100ms));
    client.send("  two  \n");
    // Blanks around the text are kept: serve trims only to find out whether a line is blank and
    // queues the line as it came.
    EXPECT_EQ(client.read_line(), "got   two  ");
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"one", "quiet", "  two  "}));
    }
}

TEST(ListenerServe, LastLineWithoutLineFeedIsTaken) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    Answerer answerer(*listener, echo);
    // A bare descriptor is used because the test must close only the sending side; the answer
    // still has to come back on the other.
    auto fd = connect_socket(listener->path(), ::geteuid());
    ASSERT_TRUE(fd);
    write_all(fd->get(), "half");
    ::shutdown(fd->get(), SHUT_WR);
    char buffer[64] = {};
    std::string got;
    // Reading up to the end also proves that the server closes the connection after the last
    // answer.
    for (;;) {
        const ssize_t n = ::recv(fd->get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "got half\n");
}

TEST(ListenerServe, TwoClientsAndTheirCount) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    Answerer answerer(*listener, echo);
    {
        TestClient a(listener->path());
        TestClient b(listener->path());
        a.send("a1\n");
        b.send("b1\n");
        // Sent before a1's answer is read. A connection's lines are answered one at a time, so
        // a2's answer cannot overtake it.
        a.send("a2\n");
        EXPECT_EQ(a.read_line(), "got a1");
        EXPECT_EQ(b.read_line(), "got b1");
        EXPECT_EQ(a.read_line(), "got a2");
        // A connection is counted before its thread starts, so once both have answered, both are
        // in the count.
        EXPECT_EQ(listener->connections(), 2u);
    }
    // The server's threads notice the closed clients in their own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return listener->connections() == 0; }));
}

TEST(ListenerServe, InvalidUtf8EndsOnlyItsConnection) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    Answerer answerer(*listener, echo);
    TestClient bad(listener->path());
    TestClient good(listener->path());
    // 0xc3 opens a two-byte sequence, and the line ends before its second byte.
    bad.send("caf\xc3\n");
    EXPECT_TRUE(bad.sees_end());
    good.send("fine\n");
    EXPECT_EQ(good.read_line(), "got fine");
    // Only "fine" reached the answerer; the bad line was never queued. The wait allows for a
    // counter that rises after the client has its answer.
    EXPECT_TRUE(eventually([&] { return answerer.answered() == 1; }));
}

TEST(ListenerServe, OverlongLineIsAnsweredOnceAndClosed) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    Answerer answerer(*listener, echo);
    TestClient big(listener->path());
    TestClient other(listener->path());
    // A line of this size does not fit in the socket's buffers, so send has to run beside the
    // reading below or it could block the test. There is no line feed in it: the bound alone
    // triggers the answer.
    std::thread writer([&] { big.send(std::string(kMaxLineBytes + 1, 'x')); });
    EXPECT_EQ(big.read_line(), too_long_answer());
    EXPECT_TRUE(big.sees_end());
    writer.join();
    // The check above compares the function with itself, so this one fixes the exact text that
    // goes over the wire.
    EXPECT_EQ(
        too_long_answer(),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"request line longer than 16777216 bytes"}})");
    other.send("small\n");
    EXPECT_EQ(other.read_line(), "got small");
    EXPECT_TRUE(eventually([&] { return answerer.answered() == 1; }));
}

TEST(ListenerServe, AnAnswerToAGonePeerIsAnErrorNotASignal) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    {
        TestClient gone(listener->path());
        gone.send("ask\n");
        ASSERT_TRUE(eventually([&] { return listener->connections() == 1; }));
        // The count rises before the line is read, so this pause gives the connection thread time
        // to queue the job before the client closes.
        std::this_thread::sleep_for(20ms);
    }
    std::vector<Job> jobs = listener->drain();
    ASSERT_EQ(jobs.size(), 1u);
    // There is no Answerer here, so the test answers the job itself, after the client has gone.
    // The write of 1,048,576 bytes fails, serve leaves its loop and the count returns to 0.
    std::move(jobs[0]).answer(std::string(1 << 20, 'a'));  // the process lives on
    EXPECT_TRUE(eventually([&] { return listener->connections() == 0; }));
}

TEST(ListenerServe, ClosesAnotherUsersConnectionUnread) {
    RuntimeDir dir;
    // The folder and file belong to the real user, so the start succeeds; only the accepted peer
    // differs, which makes the test's own connection the foreign one.
    auto listener = Listener::start(dir.sockets() / "1.sock", ::geteuid(), ::geteuid() + 1);
    ASSERT_TRUE(listener);
    Answerer answerer(*listener, echo);
    auto fd = connect_socket(listener->path(), ::geteuid());
    ASSERT_TRUE(fd);
    write_all(fd->get(), "hello\n");
    char c;
    // Both an orderly end (0) and a reset (-1) are fine, since the server closes with the sent
    // line perhaps still unread.
    EXPECT_LE(::recv(fd->get(), &c, 1, 0), 0);
    EXPECT_EQ(answerer.answered(), 0);
    EXPECT_EQ(listener->connections(), 0u);
}

TEST(ListenerStop, DropsQueuedJobsAndEndsOpenConnections) {
    RuntimeDir dir;
    auto listener = Listener::start(dir.sockets() / "1.sock");
    ASSERT_TRUE(listener);
    const fs::path path = listener->path();
    TestClient waiting(path);
    TestClient mid_line(path);
    waiting.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"do"}})"
                 "\n");
    // Without a line feed this thread stays inside the reader with no job to drop, so only the
    // stop's shutdown of open descriptors can end it.
    mid_line.send(R"({"jsonrpc":"2.0","id":2,)");
    ASSERT_TRUE(eventually([&] { return listener->connections() == 2; }));
    std::this_thread::sleep_for(20ms);  // the line reaches the queue
    { Listener stopping = std::move(*listener); }
    // The destructor of stopping has run the stop by now, since the move gave it the listener's
    // state.
    EXPECT_EQ(waiting.read_line(), std::nullopt);  // its job was dropped unanswered
    EXPECT_TRUE(waiting.sees_end());
    EXPECT_TRUE(mid_line.sees_end());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(connect_socket(path, ::geteuid()));

    auto again = Listener::start(dir.sockets() / "2.sock");
    ASSERT_TRUE(again) << again.error().display();
    Answerer answerer(*again, echo);
    TestClient client(again->path());
    client.send("new\n");
    EXPECT_EQ(client.read_line(), "got new");
}

TEST(LiveSockets, ListsTheUsersListeningSocketsOldestFirst) {
    RuntimeDir dir;
    // By name b comes before c, but the times set below make c the older one, so the expected
    // order can only come from the times.
    auto newer = Listener::start(dir.sockets() / "b.sock");
    auto older = Listener::start(dir.sockets() / "c.sock");
    ASSERT_TRUE(newer && older);
    const timespec times_old[2] = {{1000, 0}, {1000, 0}};
    const timespec times_new[2] = {{2000, 0}, {2000, 0}};
    ::utimensat(AT_FDCWD, older->path().c_str(), times_old, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, newer->path().c_str(), times_new, AT_SYMLINK_NOFOLLOW);
    // Three entries that must be left out: a socket that refuses connections, a plain file with
    // the right ending, and a live socket whose ending differs in case.
    leave_dead_socket(dir.sockets() / "dead.sock");
    std::ofstream(dir.sockets() / "file.sock") << "x";
    auto upper = Listener::start(dir.sockets() / "d.SOCK");
    ASSERT_TRUE(upper);

    EXPECT_EQ(live_sockets(), (std::vector<fs::path>{older->path(), newer->path()}));
    // The folder's owner does not match the user asked for, so the list is empty before any entry
    // is looked at.
    EXPECT_TRUE(live_sockets(::geteuid() + 1).empty());
}

TEST(LiveSockets, EmptyWhenTheFolderIsMissingOrALink) {
    RuntimeDir dir;
    EXPECT_TRUE(live_sockets().empty());
    const fs::path real = dir.root() / "real";
    // A live socket stands behind the link, so an empty list shows that the link itself was
    // refused.
    auto listener = Listener::start(real / "1.sock");
    ASSERT_TRUE(listener);
    fs::create_directory_symlink(real, dir.sockets());
    EXPECT_TRUE(live_sockets().empty());
}

TEST(LineReader, BoundAndLineEndings) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Fd reading(fds[0]);
    Fd writing(fds[1]);
    std::thread writer([&] {
        write_all(writing.get(), "abc\r\n\n12345678901\nok\nxx\r");
        writing.reset();
    });
    // With a bound of 10, the 11 bytes "12345678901" are too long, yet the reader carries on with
    // "ok" after them. Ending the connection at that point is the choice of serve, not of the
    // reader.
    LineReader reader(reading.get(), 10);
    std::string line;
    EXPECT_EQ(reader.next(line), LineReader::Status::Line);
    EXPECT_EQ(line, "abc");
    // The reader reports an empty line as a line; skipping blank ones is left to serve.
    EXPECT_EQ(reader.next(line), LineReader::Status::Line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.next(line), LineReader::Status::TooLong);
    EXPECT_EQ(reader.next(line), LineReader::Status::Line);
    EXPECT_EQ(line, "ok");
    EXPECT_EQ(reader.next(line), LineReader::Status::Line);
    // The last line has no line feed, only a carriage return, and that is still removed.
    EXPECT_EQ(line, "xx");
    EXPECT_EQ(reader.next(line), LineReader::Status::End);
    writer.join();
}

}  // namespace
}  // namespace velmora::mcp::wire
