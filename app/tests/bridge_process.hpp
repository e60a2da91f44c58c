// The agent bridge program, velmora-mcp, as a child process with pipes on its standard input,
// output and error, for tests that talk to it while a headless host serves a session.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/tests/host_rig.hpp"
#include "base/build_paths.hpp"
#include "mcp/wire/socket.hpp"
#include "mcp/wire/testing/wire_testing.hpp"

extern char** environ;

namespace velmora::mcp_host::testing {

using namespace std::chrono_literals;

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
        std::string program = VELMORA_BRIDGE_PATH;
        char* argv[] = {program.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = mcp::wire::Fd(in[1]);
        output_ = std::make_unique<mcp::wire::testing::TestClient>(mcp::wire::Fd(out[0]));
        errors_ = std::make_unique<mcp::wire::testing::TestClient>(mcp::wire::Fd(err[0]));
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
    mcp::wire::Fd input_;
    std::unique_ptr<mcp::wire::testing::TestClient> output_;
    std::unique_ptr<mcp::wire::testing::TestClient> errors_;
};

}  // namespace velmora::mcp_host::testing
