// The agent tools as the protocol handler reaches them: the list of their descriptions and
// one "tools/call".
//
//   tool_schemas()   the "tools" array of a "tools/list" answer.
//   call_tool(params, session, transport, app)
//                    answers a "tools/call" whose "params" are given: a tool result, or the
//                    text of a protocol error ("tools/call needs a name" when "params" has no
//                    string "name", "unknown tool `{}`" for a tool the catalog lacks).
//
// Until the command catalog is built no tool is listed and every named tool is unknown.
#pragma once

#include <expected>
#include <string>

#include "base/json/value.hpp"
#include "gui/core/app.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::mcp {

json::Value tool_schemas();

std::expected<json::Value, std::string> call_tool(const json::Value& params,
                                                  const gui::Entity<Session>& session,
                                                  const gui::Entity<transport::Transport>& transport,
                                                  gui::App& app);

}  // namespace velmora::mcp
