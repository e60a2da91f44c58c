/*
 * Tests `run` against real shell commands: exit texts, both output streams, start failures,
 * inheritance, time limits and output bounds. Most cases go through `run_shell`, which expects the
 * start itself to succeed and hands back the result to check. The timing checks use wide margins,
 * so that a busy machine does not fail them.
 */
#include "base/child_process.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/temp_folder.hpp"

namespace velmora::child_process {
namespace {

using namespace std::chrono_literals;

// A failed start is recorded as a test failure, and an empty result lets the caller's remaining
// checks run.
RunResult run_shell(const std::string& script, RunOptions options = {}) {
    const std::vector<std::string> argv{"sh", "-c", script};
    auto result = run(argv, options);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? std::move(*result) : RunResult{};
}

TEST(ChildProcess, ExitTextsReadLikeTheStatus) {
    struct Case {
        const char* script;
        std::string text;
        bool success;
    };
    // In the last two scripts the shell signals itself through $$, so it ends on a signal and has
    // no exit status.
    const std::vector<Case> cases = {
        {"exit 0", "exit status: 0", true},
        {"exit 1", "exit status: 1", false},
        {"exit 255", "exit status: 255", false},
        {"kill -9 $$", "signal: 9 (SIGKILL)", false},
        {"kill -SEGV $$", "signal: 11 (SIGSEGV)", false},
    };
    for (const Case& c : cases) {
        const RunResult result = run_shell(c.script);
        EXPECT_EQ(result.status.text(), c.text) << c.script;
        EXPECT_EQ(result.status.success(), c.success) << c.script;
        EXPECT_FALSE(result.timed_out) << c.script;
    }
    // These are raw wait statuses: the low seven bits hold the signal and 0x80 marks a core dump,
    // so 3 | 0x80 is 131. Signal 64 is printed without a name.
    EXPECT_EQ(ExitStatus{SIGQUIT | 0x80}.text(), "signal: 3 (SIGQUIT) (core dumped)");
    EXPECT_EQ(ExitStatus{64}.text(), "signal: 64");
}

TEST(ChildProcess, ReadsBothStreamsPastAPipeBufferAndNothingFromStandardInput) {
    // 300 kB on each stream, interleaved: a reader of one stream alone would block the child.
    const RunResult result = run_shell(
        "i=0; while [ $i -lt 3000 ]; do "
        "printf '%0100d' $i; printf '%0100d' $i >&2; i=$((i+1)); done; "
        "if read line; then echo got-input >&2; fi");
    // 3000 rounds of 100 digits make 300000 bytes. The exact size of `err` also shows that
    // standard input was empty, since a line read from it would have added got-input.
    EXPECT_EQ(result.out.size(), 300000u);
    EXPECT_EQ(result.err.size(), 300000u);
    EXPECT_TRUE(result.out_complete);
    EXPECT_TRUE(result.status.success());
}

TEST(ChildProcess, BareNamesComeFromThePathAndStartFailuresAreErrors) {
    const std::vector<std::string> bare{"echo", "a b", "$HOME"};
    auto echoed = run(bare);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->out, "a b $HOME\n");  // an argument vector, never a shell

    // A program that cannot be started yields an error code and no result, unlike one that ran and
    // exited with a failure.
    const std::vector<std::string> missing{"/nonexistent/velmora-helper"};
    auto failed = run(missing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().value(), ENOENT);
}

TEST(ChildProcess, InheritsEnvironmentAndWorkingFolder) {
    ::setenv("VELMORA_CHILD_TEST", "inherited", 1);
    const RunResult result = run_shell("echo \"$VELMORA_CHILD_TEST\"; pwd");
    ::unsetenv("VELMORA_CHILD_TEST");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(result.out, "inherited\n" + std::string(cwd) + "\n");
}

TEST(ChildProcess, OverrunKillsTheWholeGroupEvenWhenAGrandchildHoldsThePipes) {
    testing::TempFolder folder("velmora-child");
    const std::string pid_file = (folder.path() / "grandchild").string();
    const auto started = std::chrono::steady_clock::now();
    // The shell exits at once, but the background sleep has inherited its output pipes, so they
    // stay open. The run therefore lasts until the limit, and the upper bound of 2 s shows that it
    // did not wait out the 30 s.
    const RunResult result =
        run_shell("sleep 30 & echo $! > " + pid_file + "; exit 0", RunOptions{.time_limit = 500ms});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.timed_out);
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 2s);
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The grandchild was killed with its group: gone, or a zombie left for its new parent.
    auto dead = [](pid_t pid) {
        // The file begins with the process id, the name in parentheses and the state letter.
        // Reading by words works because the name, (sleep), has no space in it. A file that cannot
        // be read means the process is gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        if (!(stat >> pid_text >> name >> state)) return true;
        return state == "Z" || state == "X";
    };
    bool gone = false;
    // The kill may take a moment to show, so up to 100 checks 10 ms apart allow it about a second.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = dead(grandchild);
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone);

    // Here the direct child itself overruns, so its own status shows the kill.
    const RunResult sleeper = run_shell("sleep 30", RunOptions{.time_limit = 200ms});
    EXPECT_TRUE(sleeper.timed_out);
    EXPECT_EQ(sleeper.status.text(), "signal: 9 (SIGKILL)");

    // A program that ends within its limit is not marked as timed out.
    const RunResult quick = run_shell("echo done", RunOptions{.time_limit = 5s});
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.out, "done\n");
}

TEST(ChildProcess, OutputBoundsKillAnOverlongOutputAndKeepTheStartOfStandardError) {
    RunOptions bounded;
    bounded.out_limit = 100000;
    bounded.err_keep = 10;
    // Exactly at the bound is fine; standard error keeps its first 10 bytes of 300 kB.
    const RunResult at = run_shell(
        "head -c 100000 /dev/zero; i=0; while [ $i -lt 3000 ]; do printf '%0100d' $i >&2; i=$((i+1)); done",
        bounded);
    // The bound is inclusive: 100000 bytes at a limit of 100000 are no overflow. The first number
    // printed to standard error is 0 padded to 100 digits, hence the ten zeros kept. Dropping the
    // rest of that stream does not stop the child, which still succeeds.
    EXPECT_FALSE(at.out_overflow);
    EXPECT_EQ(at.out.size(), 100000u);
    EXPECT_EQ(at.err, "0000000000");
    EXPECT_TRUE(at.status.success());

    // Past it, the endless writer is killed and reaped.
    const auto started = std::chrono::steady_clock::now();
    const RunResult over = run_shell("cat /dev/zero", bounded);
    // Both kinds of kill end in SIGKILL, so only the flags tell an overflow from an overrun.
    EXPECT_TRUE(over.out_overflow);
    EXPECT_FALSE(over.timed_out);
    EXPECT_EQ(over.status.text(), "signal: 9 (SIGKILL)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace velmora::child_process
