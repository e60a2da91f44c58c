// Rows of the menus of two toolbar controls: the arrangement's snap settings and the
// transport clock's reading mode.
#pragma once

#include <vector>

#include "app/ui/context_menu/menu_item.hpp"

namespace velmora {
struct Snap;
struct Clock;
}  // namespace velmora

namespace velmora::context_menu {

// Snapping on or off, then the grid, magnet and movement submenus. The grid marks a row only
// while snapping is on; every armed magnet is marked.
std::vector<MenuItem> snap_menu_items(const Snap& snap);
// The four reading modes, the current one marked, then the project settings.
std::vector<MenuItem> clock_menu_items(Clock current);

}  // namespace velmora::context_menu
