// The agent tool server of one workspace window: it owns the window's listening socket and,
// every 16 ms on the user-interface thread, answers the queued request lines against the
// window's session and transport. It also keeps what the window's agent panel shows.
//
// A host is stopped (no listener, no pump) or running (both). `start` on a running host does
// nothing; `toggle` stops a running host and starts a stopped one. A failed start leaves the
// host stopped with the system's text in `error`. Every successful start listens on a new
// socket path, clears `error` and counts `served` from 0; `last` survives a start but not a
// stop. Each change (start, toggle, a tick that answered something or saw the number of
// connections change) emits McpHostChanged and notifies once. Dropping the host stops its listener: clients see their connections end and
// the socket file goes.
//
// McpBridgeCheck reports, at start-up, an agent bridge missing beside the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/running_executable.hpp"
#include "gui/core/app.hpp"
#include "mcp/wire/wire.hpp"
#include "model/startup/startup.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::mcp_host {

// The host changed; observers redraw the agent panel.
struct McpHostChanged {};

// The pump's period.
inline constexpr gui::Duration kPumpPeriod = std::chrono::milliseconds(16);

class McpHost {
public:
    using Cx = gui::Context<McpHost>;

    // A stopped host of the window's session and transport.
    McpHost(gui::Entity<Session> session, gui::Entity<transport::Transport> transport)
        : session_(std::move(session)), transport_(std::move(transport)) {}
    // A host of the window, made and started at once.
    static gui::Entity<McpHost> create(gui::App& app, gui::Entity<Session> session,
                                       gui::Entity<transport::Transport> transport);

    void start(Cx& cx);
    void toggle(Cx& cx);
    // Answers every queued request: one tick of the pump.
    void answer_waiting(Cx& cx);
    // The periodic task that calls answer_waiting every 16 ms, first 16 ms from now.
    static gui::Task pump(Cx& cx);

    bool running() const { return listener_.has_value(); }
    // The socket path as text; none while stopped.
    std::optional<std::string> socket() const;
    // The bridge executable beside the running one; none when it is not there.
    static std::optional<std::filesystem::path> bridge_path();
    // The same beside the executable `executable`.
    static std::optional<std::filesystem::path> bridge_path_beside(const std::filesystem::path& executable);

    // ---- the agent panel's readings
    // "listening" or "off".
    std::string_view status() const { return running() ? "listening" : "off"; }
    std::uint64_t clients() const { return listener_ ? listener_->connections() : 0; }
    std::uint64_t served() const { return served_; }
    const std::optional<std::string>& last() const { return last_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    void stop(Cx& cx);
    void changed(Cx& cx);

    std::optional<mcp::wire::Listener> listener_;
    gui::Task pump_;
    std::optional<std::string> last_;
    std::optional<std::string> error_;
    gui::Entity<Session> session_;
    gui::Entity<transport::Transport> transport_;
    std::uint64_t served_ = 0;
    std::uint64_t seen_clients_ = 0;  // connections at the last tick
};

// The label of a request for the panel: the tool name of its "params", with the "do"
// command after " · " when there is one; none when the line names no tool.
std::optional<std::string> call_label(std::string_view line);

class McpBridgeCheck final : public startup::StartupCheck {
public:
    std::string_view name() const override { return "mcp-bridge"; }
    std::vector<startup::StartupFinding> run() const override { return findings_for(running_executable()); }

    // What run() finds for a running executable at `executable` (none: its path is unknown).
    static std::vector<startup::StartupFinding> findings_for(
        const std::optional<std::filesystem::path>& executable);
};

}  // namespace velmora::mcp_host
