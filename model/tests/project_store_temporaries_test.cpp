// The project store's temporary files: a save cut short (its process killed) never stops the
// next save, also of a process with the same process id in another pid namespace; what such
// saves leave is removed when the project is next opened or saved and never read; a clash of
// names takes another random name and leaves a save in flight alone.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/temp_folder.hpp"
#include "model/session/project_store.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

struct Hooks {
    ~Hooks() {
        store_testing::set_fault_hook({});
        store_testing::set_random_hook({});
    }
};

SessionDocument document(std::string name) { return Session::blank(7, std::move(name)).document(); }

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names of the folder's entries.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// Runs `body` as process 1 of a new pid namespace and gives its exit status; 77 when this
// machine allows no pid namespace. `body` runs in a forked child: it reports by its result
// only.
int run_as_pid_one(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(77);
        const pid_t first = ::fork();
        if (first == 0) ::_exit(::getpid() == 1 ? body() : 76);
        int status = 0;
        if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(75);
        ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A process with pid 1 is killed while it saves (after its temporary session file is written,
// before it is renamed); the next process with pid 1 saves the same project.
TEST(ProjectStoreTemporaries, ASaveCutShortDoesNotStopTheNextOneOfAProcessWithTheSamePid) {
    TempFolder tmp{"velmora-temporaries"};
    const fs::path folder = tmp.path() / "Song.velmora";
    ASSERT_TRUE(create_project(folder, document("Old")).has_value());
    const fs::path sessions = (folder / session_key(7)).parent_path();
    const fs::path report = tmp.path() / "report.txt";

    const int killed = run_as_pid_one([&] {
        store_testing::set_fault_hook([](std::string_view step, const fs::path& path) {
            if (step == "rename" && path.filename() == "session.json") ::_exit(0);
            return 0;
        });
        (void)save_project(folder, document("Killed"));
        return 10;
    });
    if (killed == 77) GTEST_SKIP() << "no pid namespace can be made here";
    ASSERT_EQ(killed, 0);
    ASSERT_EQ(names_in(sessions).size(), 2u) << "the killed save leaves its temporary file";

    const int next = run_as_pid_one([&] {
        auto saved = save_project(folder, document("Next"));
        if (saved) return 0;
        write_text(report, saved.error().display());
        return 1;
    });
    ASSERT_EQ(next, 0) << read_text(report);
    auto opened = open_project(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(opened->summary.name, "Next");
    EXPECT_EQ(names_in(sessions), std::set<std::string>{"session.json"});
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"project.json", "sessions"}));
}

TEST(ProjectStoreTemporaries, LeftoversAreRemovedWhenTheProjectIsOpenedOrSavedAndNeverRead) {
    TempFolder tmp{"velmora-temporaries"};
    const fs::path folder = tmp.path() / "Song.velmora";
    ASSERT_TRUE(create_project(folder, document("Kept")).has_value());
    const fs::path sessions = (folder / session_key(7)).parent_path();
    const std::string stray = *encode(document("Stray"));

    // What cut-short saves leave: random names, and the "<pid>.<n>" names of older builds
    // (of this very process, whose next save would have picked one of them). Files of
    // other names stay.
    const auto leave = [&] {
        write_text(sessions / "session.0123456789abcdef.tmp", stray);
        write_text(folder / "project.fedcba9876543210.tmp", "{}");
        for (int n = 0; n < 64; ++n) {
            write_text(sessions / fmt::format("session.{}.{}.tmp", ::getpid(), n), stray);
            write_text(folder / fmt::format("project.{}.{}.tmp", ::getpid(), n), "{}");
        }
    };
    write_text(sessions / "session.notes.tmp", "mine");
    write_text(folder / "other.0123.tmp", "mine");
    const std::set<std::string> kept_sessions{"session.json", "session.notes.tmp"};
    const std::set<std::string> kept_folder{"project.json", "sessions", "other.0123.tmp"};

    leave();
    auto opened = open_project(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(opened->session.name, "Kept");
    EXPECT_EQ(names_in(sessions), kept_sessions);
    EXPECT_EQ(names_in(folder), kept_folder);

    leave();
    auto saved = save_project(folder, document("Saved"));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(names_in(sessions), kept_sessions);
    EXPECT_EQ(names_in(folder), kept_folder);
    EXPECT_EQ(open_project(folder)->session.name, "Saved");
}

TEST(ProjectStoreTemporaries, AClashTakesAnotherRandomNameAndLeavesASaveInFlightAlone) {
    Hooks hooks;
    TempFolder tmp{"velmora-temporaries"};
    const fs::path folder = tmp.path() / "Song.velmora";
    ASSERT_TRUE(create_project(folder, document("Old")).has_value());
    const fs::path sessions = (folder / session_key(7)).parent_path();

    // Another save of the project is writing session.000000000000000a.tmp and holds its lock.
    const fs::path in_flight = sessions / "session.000000000000000a.tmp";
    write_text(in_flight, "being written");
    const int held = ::open(in_flight.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    std::vector<std::uint64_t> parts{0xa, 0xa, 0xb, 0xc};
    std::vector<fs::path> tried;
    store_testing::set_random_hook([&] {
        const std::uint64_t next = parts.empty() ? 0xd : parts.front();
        if (!parts.empty()) parts.erase(parts.begin());
        return next;
    });
    store_testing::set_fault_hook([&](std::string_view step, const fs::path& path) {
        if (step == "open" && path.extension() == ".tmp") tried.push_back(path.filename());
        return 0;
    });
    auto saved = save_project(folder, document("New"));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(tried, (std::vector<fs::path>{"session.000000000000000a.tmp", "session.000000000000000a.tmp",
                                            "session.000000000000000b.tmp", "project.000000000000000c.tmp"}));
    EXPECT_EQ(read_text(in_flight), "being written");
    EXPECT_EQ(open_project(folder)->session.name, "New");
    EXPECT_TRUE(fs::exists(in_flight)) << "a locked temporary file is a save in flight";

    // Every name taken: the save fails, saying so, and the project stays as it was.
    store_testing::set_random_hook([] { return std::uint64_t{0xa}; });
    auto refused = save_project(folder, document("Refused"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "File exists");
    EXPECT_EQ(open_project(folder)->session.name, "New");

    ::close(held);
    store_testing::set_random_hook({});
    ASSERT_TRUE(open_project(folder).has_value());
    EXPECT_FALSE(fs::exists(in_flight)) << "once unlocked it is a leftover";
}

}  // namespace
}  // namespace velmora
