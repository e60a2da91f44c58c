#include "mcp/tools.hpp"

#include <span>

#include <fmt/format.h>

namespace velmora::mcp {

json::Value tool_schemas() { return json::Value::array(std::span<json::Value>()); }

std::expected<json::Value, std::string> call_tool(const json::Value& params, const gui::Entity<Session>&,
                                                  const gui::Entity<transport::Transport>&, gui::App&) {
    const json::Value* name = params.find("name");
    if (name == nullptr || !name->is_string()) return std::unexpected(std::string("tools/call needs a name"));
    return std::unexpected(fmt::format("unknown tool `{}`", name->as_string()));
}

}  // namespace velmora::mcp
