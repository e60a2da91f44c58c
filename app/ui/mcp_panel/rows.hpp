// The rows of the agent panel: a fact of the tool server, a command of the agent catalog,
// and the shell line that registers the bridge with an agent client.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/core/element.hpp"
#include "model/catalog/command.hpp"

namespace velmora {
class Theme;
}

namespace velmora::mcp_panel {

// The label upper-cased in the label colour, then the value in the secondary text colour.
gui::Div fact_row(std::string_view label, std::string_view value, const Theme& theme);

// The command's name, its scope and kind ("track · document"), and its summary.
gui::Div command_row(catalog::Command command, const Theme& theme);

// `text` as one word of a POSIX shell: unchanged when it holds only letters, digits and
// "/._-"; otherwise in single quotes, each quote inside written '\''.
std::string shell_word(std::string_view text);

// "claude mcp add velmora -- " and the bridge path as one shell word; "—" without a path.
std::string connect_command(const std::optional<std::filesystem::path>& bridge);

}  // namespace velmora::mcp_panel
