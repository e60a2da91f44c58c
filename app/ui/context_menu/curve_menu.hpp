// Rows of an automation lane's menu: what the lane holds, the shape of the segment under the
// pointer, and thinning, hiding and clearing the curve.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"

namespace velmora {
struct Session;
}
namespace velmora::editor {
struct BindingRef;
}

namespace velmora::context_menu {

// `segment` names the segment under the pointer by the point it leaves; without one the
// shape rows are left out.
std::vector<MenuItem> curve_menu_items(const Session& session, const editor::BindingRef& lane,
                                       std::optional<std::uint32_t> segment);

}  // namespace velmora::context_menu
