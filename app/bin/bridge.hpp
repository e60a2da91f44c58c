// The agent bridge: relays an agent client's JSON-RPC lines from standard input to the socket
// of a running workstation window, and the window's replies back to standard output.
//
// While no workstation can be reached the bridge answers alone: "initialize" (announcing
// tool-list changes), "ping", "tools/list" (no tools), "tools/call" (a tool result with
// "isError" true whose text says why), and every other request with -32000 "not attached to a
// session: {reason} (`{method}`)". Once attached it relays every line, "initialize" included,
// and sends "notifications/tools/list_changed" after an attach that follows a "tools/list" it
// answered alone. When a workstation connection ends, every request still pending on it gets
// -32000 "the Velmora session closed mid-request", oldest first.
//
// The bridge attaches to the socket named on its command line, or else to the only live socket
// of the user (keeping the previous one when several listen); with none, its reason names the
// folder it searched: "no Velmora is listening in {folder}". It accepts only workstations of
// its own user. Standard input lines longer than 16 MiB get one -32700 answer and are skipped.
// Nothing is written to standard error; the exit status is always 0.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "base/json/value.hpp"
#include "mcp/wire/socket.hpp"

namespace velmora::mcp {

// Standard output, shared by the main thread and every reader thread.
struct Output {
    explicit Output(int descriptor) : fd(descriptor) {}
    std::mutex mutex;
    const int fd;
};

// Writes `text` and a line feed as one piece under the output's lock; false when that fails.
bool say(Output& out, std::string_view text);

// The compact -32000 error answer for `id`.
std::string failed(const json::Value& id, std::string_view message);

// JSON equality: objects compare as sets of members, numbers by their kind and value.
bool json_equal(const json::Value& a, const json::Value& b);

// One connection to a workstation socket, with its reader thread.
class Link {
public:
    // Connects to `path` (a listener of `user` only) and starts the reader thread.
    static std::expected<std::unique_ptr<Link>, mcp::wire::WireError> attach(
        const std::filesystem::path& path, std::shared_ptr<Output> out, uid_t user);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    // Closes the writing handle only; the reader runs until the workstation ends the connection.
    ~Link() = default;

    // Relays `line` (whose JSON reading is `request`); false when it could not be written.
    bool send(std::string_view line, const json::Value& request);
    bool alive() const { return shared_->alive.load(std::memory_order_acquire); }
    const std::filesystem::path& path() const { return path_; }

private:
    struct Shared {
        std::atomic<bool> alive{true};
        std::mutex pending_mutex;
        std::vector<json::Value> pending;  // guarded by pending_mutex; ids of unanswered requests
    };
    Link(std::filesystem::path path, mcp::wire::Fd stream, std::shared_ptr<Shared> shared)
        : path_(std::move(path)), stream_(std::move(stream)), shared_(std::move(shared)) {}
    static void read_replies(mcp::wire::Fd reading, std::shared_ptr<Output> out,
                             std::shared_ptr<Shared> shared);

    std::filesystem::path path_;
    mcp::wire::Fd stream_;
    std::shared_ptr<Shared> shared_;
};

class Bridge {
public:
    // `user`: the only user whose workstations the bridge attaches to.
    Bridge(std::optional<std::filesystem::path> named, std::shared_ptr<Output> out, uid_t user = ::geteuid())
        : named_(std::move(named)), out_(std::move(out)), user_(user) {}

    // Relays or answers one line; false only when an answer of its own could not be written.
    bool carry(std::string_view line);

    bool attached() const { return link_ != nullptr; }

private:
    bool answer_alone(const json::Value& request, const std::string& reason);

    std::optional<std::filesystem::path> named_;
    std::optional<std::filesystem::path> previous_;
    std::unique_ptr<Link> link_;
    std::shared_ptr<Output> out_;
    bool listed_ = false;
    uid_t user_;
};

// The program: reads `input` line by line until its end; always gives 0.
int bridge_main(int argc, char** argv, int input = 0, int output = 1);

}  // namespace velmora::mcp
