// The agent protocol handler: one JSON-RPC 2.0 request line in, at most one answer line out.
//
// The workstation answers "initialize", "ping", "tools/list" and "tools/call":
//   - a line that is not JSON:         -32700, id null, the reader's "{} at line {} column {}";
//   - no "id" member (a notification,
//     an array, a bare number):        no answer, nothing runs;
//   - an unknown or missing method:    -32601 "unknown method `{}`";
//   - a tool call that fails:          -32601 with the tool call's text.
// Answers are compact JSON; the id is echoed as a plain JSON value holds it (a repeated key
// once, at its first place with its last value).
//
// The handler itself only reads the line; the tools are reached through `Tools`, which the
// tool host binds to the window's session and transport.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "gui/core/app.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::mcp {

// What the handler needs of the agent tools.
struct Tools {
    // The "tools" array of "tools/list".
    std::function<json::Value()> list;
    // A "tools/call" given its "params": a tool result, or the text of a protocol error.
    std::function<std::expected<json::Value, std::string>(const json::Value& params)> call;
};

// The answer line to `line`, or nothing when it gets none.
std::optional<std::string> handle(std::string_view line, const Tools& tools);

// The same with the window's tools: tool_schemas and call_tool on its session and transport.
std::optional<std::string> handle(std::string_view line, const gui::Entity<Session>& session,
                                  const gui::Entity<transport::Transport>& transport, gui::App& app);

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}, compact.
std::string error_response(const json::Value& id, std::int64_t code, std::string_view message);

}  // namespace velmora::mcp
