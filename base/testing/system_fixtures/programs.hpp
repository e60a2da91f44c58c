// Starting and stopping the helper programs of system tests, without a shell.
//
//   find_on_path   the program's path through PATH (as execvp would find it); absent when none
//   spawn_program  posix_spawnp of an argument vector; standard output to a file (or inherited),
//                  standard error to /dev/null unless inherited; -1 when it cannot start
//   stop_program   a signal to one process by its id, then waits for it
#pragma once

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

std::optional<std::filesystem::path> find_on_path(std::string_view program);

struct SpawnOutput {
    // Standard output goes here; empty keeps the test's own.
    std::string stdout_path = "/dev/null";
    // Standard error goes to /dev/null unless kept.
    bool keep_stderr = false;
};
pid_t spawn_program(const std::vector<std::string>& argv, const SpawnOutput& output = {});

// Runs a program to its end; its exit status, or -1 when it could not start or ended on a signal.
int run_program(const std::vector<std::string>& argv, const SpawnOutput& output = {});

void stop_program(pid_t pid, int signal = SIGTERM);

}  // namespace velmora::testing
