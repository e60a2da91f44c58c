/*
 * Finds, starts and stops helper programs through posix_spawnp. `run_program` is `spawn_program`
 * followed by a wait, while a caller of `spawn_program` itself owns the child and has to reap it,
 * usually with `stop_program`. Failures come back as -1 or an absent value, not as exceptions.
 */
#include "base/testing/system_fixtures/programs.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::testing {

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    if (program.empty()) return std::nullopt;
    // A name with a slash is a path already and is not searched for.
    if (program.find('/') != std::string_view::npos) {
        std::filesystem::path direct(program);
        if (access(direct.c_str(), X_OK) == 0) return direct;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty PATH entry means the current folder: "/a::/b" tries /a, then ".", then /b.
        std::filesystem::path candidate =
            dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
        candidate /= program;
        std::error_code ignored;
        // Folders pass the X_OK check too, so the candidate must also be a regular file.
        if (std::filesystem::is_regular_file(candidate, ignored) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

pid_t spawn_program(const std::vector<std::string>& argv, const SpawnOutput& output) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of `argv`, which outlive the call. The reserve leaves room
    // for the null pointer that ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!output.keep_stderr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself and does not report through errno.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

int run_program(const std::vector<std::string>& argv, const SpawnOutput& output) {
    const pid_t pid = spawn_program(argv, output);
    if (pid <= 0) return -1;
    int status = 0;
    // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void stop_program(pid_t pid, int signal) {
    // A failed spawn's -1 may be passed in; kill would take it as every process it may signal.
    if (pid <= 0) return;
    kill(pid, signal);
    int status = 0;
    // Has no time limit, so the signal must be one that ends the program.
    waitpid(pid, &status, 0);
}

}  // namespace velmora::testing
