/*
 * Answers one JSON-RPC request line by parsing it, choosing a branch by method name and writing
 * the reply straight into a JSON writer. The core overload reaches the tools through two
 * callbacks; the other overload binds those callbacks to the window's session, transport and app
 * and then delegates to it. Failures leave through a shared error builder with its own writer, so
 * a reply begun for success is dropped, never mixed with an error.
 */
#include "mcp/handle.hpp"

#include <fmt/format.h>

#include "base/json/protocol_value.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "mcp/tools.hpp"
#include "mcp/wire/wire.hpp"

namespace velmora::mcp {

namespace {

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kMethodNotFound = -32601;

void write_initialize(json::Writer& w) {
    w.begin_object();
    wire::write_initialize_members(w, false);
    w.end_object();
}

}  // namespace

std::string error_response(const json::Value& id, std::int64_t code, std::string_view message) {
    json::Writer w;
    w.begin_object();
    w.key("jsonrpc");
    w.string("2.0");
    w.key("id");
    w.value(json::protocol_value(id));
    w.key("error");
    w.begin_object();
    w.key("code");
    w.i64(code);
    w.key("message");
    w.string(message);
    w.end_object();
    w.end_object();
    return w.take();
}

std::optional<std::string> handle(std::string_view line, const Tools& tools) {
    auto request = json::parse(line);
    if (!request) return error_response(json::Value(), kParseError, request.error().display());

    const json::Value* id = request->find("id");
    const json::Value* method_member = request->find("method");
    // A missing method and one that is not a string both become the empty name, which matches no
    // branch and ends as "unknown method ``".
    const std::string_view method = method_member != nullptr && method_member->is_string()
                                        ? method_member->as_string()
                                        : std::string_view();
    // Returns before any branch is chosen, so a "tools/call" sent without an id never reaches the
    // tools.
    if (id == nullptr) return std::nullopt;

    json::Writer w;
    w.begin_object();
    w.key("jsonrpc");
    w.string("2.0");
    w.key("id");
    w.value(json::protocol_value(*id));
    // Written before the outcome is known. The two error paths below return a fresh error_response
    // and abandon this writer; adding an error to it would leave "result" in the answer.
    w.key("result");
    if (method == "ping") {
        w.begin_object();
        w.end_object();
    } else if (method == "initialize") {
        write_initialize(w);
    } else if (method == "tools/list") {
        w.begin_object();
        w.key("tools");
        w.value(tools.list());
        w.end_object();
    } else if (method == "tools/call") {
        const json::Value* params = request->find("params");
        auto result = tools.call(params != nullptr ? json::protocol_value(*params) : json::Value());
        if (!result) return error_response(*id, kMethodNotFound, result.error());
        w.value(*result);
    } else {
        return error_response(*id, kMethodNotFound, fmt::format("unknown method `{}`", method));
    }
    w.end_object();
    return w.take();
}

std::optional<std::string> handle(std::string_view line, const gui::Entity<Session>& session,
                                  const gui::Entity<transport::Transport>& transport, gui::App& app) {
    // The callbacks capture the parameters by reference. That holds because tools lives only for
    // this call; it must not be stored or returned.
    const Tools tools{
        .list = [] { return tool_schemas(); },
        .call = [&](const json::Value& params) { return call_tool(params, session, transport, app); },
    };
    return handle(line, tools);
}

}  // namespace velmora::mcp
