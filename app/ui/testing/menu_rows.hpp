// Context-menu rows as lines of text, for tests that list a builder's rows exactly: the kind,
// the label, the action's name and "destructive" where it applies; submenu rows indented.
#pragma once

#include <string>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"

namespace velmora::context_menu::testing {

// "action · snapping on · velmora::ToggleSnap", "note · why", "separator",
// "submenu · grid" and its rows after two spaces each level.
std::vector<std::string> describe(const std::vector<MenuItem>& rows);

}  // namespace velmora::context_menu::testing
