// Labels of rows that pick one value among several: the current value after "· ", the others
// after two spaces, so that the words line up.
#pragma once

#include <string_view>

#include "app/ui/context_menu/menu_item.hpp"

namespace velmora::context_menu {

SharedText choice_label(bool current, std::string_view words);

}  // namespace velmora::context_menu
