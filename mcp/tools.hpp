// The agent tools as the protocol handler reaches them: the list of their descriptions and
// one "tools/call".
//
//   tool_schemas()   the "tools" array of a "tools/list" answer.
//   call_tool(params, session, transport, app)
//                    answers a "tools/call" whose "params" are given: a tool result, or the
//                    text of a protocol error ("tools/call needs a name" when "params" has no
//                    string "name", "unknown tool `{}`" for a tool the catalog lacks).
//   content(value, is_error)
//                    a tool result: one text item holding the value written pretty.
//   describe_command(command), describe_arg(spec)
//                    the entries of the "commands" listing.
#pragma once

#include <expected>
#include <string>

#include "base/json/value.hpp"
#include "gui/core/app.hpp"
#include "model/catalog/command.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::mcp {

json::Value tool_schemas();

json::Value content(const json::Value& value, bool is_error);
json::Value describe_command(catalog::Command command);
json::Value describe_arg(const catalog::ArgSpec& spec);

std::expected<json::Value, std::string> call_tool(const json::Value& params,
                                                  const gui::Entity<Session>& session,
                                                  const gui::Entity<transport::Transport>& transport,
                                                  gui::App& app);

}  // namespace velmora::mcp
