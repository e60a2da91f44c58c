/*
 * Answers agent requests from a periodic task on the app: each tick drains the listener's waiting
 * jobs, passes every line to mcp::handle with the one session and transport, and hands the result
 * back through the job. Whether listener_ holds a value is the running state that start, stop,
 * toggle and the tick all test. The remaining functions look for the bridge program beside an
 * executable and turn its absence into a start-up finding.
 */
#include "app/mcp_host.hpp"

#include <system_error>
#include <utility>

#include "base/json/read.hpp"
#include "base/text.hpp"
#include "mcp/handle.hpp"

namespace velmora::mcp_host {

namespace {
constexpr std::string_view kBridgeName = "velmora-mcp";
}

gui::Entity<McpHost> McpHost::create(gui::App& app, gui::Entity<Session> session,
                                     gui::Entity<transport::Transport> transport) {
    return app.make<McpHost>([&](Cx& cx) {
        McpHost host(std::move(session), std::move(transport));
        host.start(cx);
        return host;
    });
}

// A second start returns early and announces nothing. A failed one leaves listener_ empty and
// keeps the message in error_, so a later toggle tries again.
void McpHost::start(Cx& cx) {
    if (listener_) return;
    auto listener = mcp::wire::Listener::start(mcp::wire::socket_path());
    if (!listener) {
        error_ = listener.error().display();
    } else {
        listener_.emplace(std::move(*listener));
        error_.reset();
        served_ = 0;
        seen_clients_ = 0;
        pump_ = pump(cx);
    }
    changed(cx);
}

void McpHost::toggle(Cx& cx) {
    if (listener_) {
        stop(cx);
    } else {
        start(cx);
    }
}

// The served count and any error stay as they were; only a successful start resets them.
void McpHost::stop(Cx& cx) {
    listener_.reset();
    pump_ = gui::Task();
    last_.reset();
    changed(cx);
}

void McpHost::changed(Cx& cx) {
    cx.emit(McpHostChanged{});
    cx.notify();
}

gui::Task McpHost::pump(Cx& cx) {
    return cx.every(kPumpPeriod, [](McpHost& host, Cx& inner) { host.answer_waiting(inner); });
}

void McpHost::answer_waiting(Cx& cx) {
    if (!listener_) return;
    std::vector<mcp::wire::Job> jobs = listener_->drain();
    const std::uint64_t clients = listener_->connections();
    // Stores the new count while comparing the old one: 1 then 2 gives true, 2 then 2 false, so
    // idle ticks notify nobody.
    const bool came_or_went = std::exchange(seen_clients_, clients) != clients;
    if (jobs.empty()) {
        if (came_or_went) changed(cx);
        return;
    }
    // Stays empty when no line in the batch names a tool, and last_ then keeps its earlier label.
    std::optional<std::string> label;
    for (mcp::wire::Job& job : jobs) {
        if (auto named = call_label(job.line)) label = std::move(named);
        std::optional<std::string> answer = mcp::handle(job.line, session_, transport_, cx.app());
        // A request without an answer still completes its job, with an empty string.
        std::move(job).answer(answer ? std::move(*answer) : std::string());
        ++served_;
    }
    if (label) last_ = std::move(label);
    changed(cx);
}

std::optional<std::string> McpHost::socket() const {
    if (!listener_) return std::nullopt;
    return listener_->path().string();
}

// A call of "do" with the command "add_track" gives "do · add_track"; without a string command the
// label is the name alone.
std::optional<std::string> call_label(std::string_view line) {
    auto request = json::parse(line);
    if (!request) return std::nullopt;
    const json::Value* params = request->find("params");
    if (params == nullptr) return std::nullopt;
    const json::Value* name = params->find("name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    std::string label(name->as_string());
    if (const json::Value* arguments = params->find("arguments")) {
        if (const json::Value* command = arguments->find("command");
            command != nullptr && command->is_string()) {
            label += " · ";
            label += command->as_string();
        }
    }
    return label;
}

std::optional<std::filesystem::path> McpHost::bridge_path_beside(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    if (folder.empty()) return std::nullopt;
    std::filesystem::path bridge = folder / kBridgeName;
    std::error_code error;
    // With the error code, a failed lookup counts as no bridge instead of throwing.
    if (!std::filesystem::is_regular_file(bridge, error)) return std::nullopt;
    return bridge;
}

std::optional<std::filesystem::path> McpHost::bridge_path() {
    auto executable = running_executable();
    if (!executable) return std::nullopt;
    return bridge_path_beside(*executable);
}

// An unknown executable or one without a folder yields no finding, since there is no expected path
// to report.
std::vector<startup::StartupFinding> McpBridgeCheck::findings_for(
    const std::optional<std::filesystem::path>& executable) {
    if (!executable) return {};
    if (McpHost::bridge_path_beside(*executable)) return {};
    const std::filesystem::path folder = executable->parent_path();
    if (folder.empty()) return {};
    const std::filesystem::path expected = folder / kBridgeName;
    return {startup::mcp_bridge_finding(text::from_utf8_lossy(expected.native()))};
}

}  // namespace velmora::mcp_host
