// The unit action table and the registration of its types.
#include "app/shell/actions/unit_actions.hpp"

#include <array>

#include "app/shell/actions/register.hpp"

namespace velmora::actions {

namespace {

// The row type is spelled out so that std::array can deduce its element type. Each row ends in a
// comma, and the last one is legal in a braced list.
#define VELMORA_UNIT_ACTION_INFO(Type, doc, keys, menu) \
    UnitActionInfo{Type::kName, gui::detail::documentation_of<Type>().has_value(), keys, menu},
constexpr std::array kUnitActions{VELMORA_UNIT_ACTIONS(VELMORA_UNIT_ACTION_INFO)};
#undef VELMORA_UNIT_ACTION_INFO

// The array's length is deduced from the rows, so a row added or removed without changing the
// constant in register.hpp stops the build.
static_assert(kUnitActions.size() == kUnitActionCount);

}  // namespace

std::span<const UnitActionInfo> unit_action_table() { return kUnitActions; }

void register_unit_actions(gui::ActionRegistry& registry) {
#define VELMORA_REGISTER_UNIT_ACTION(Type, doc, keys, menu) registry.add(Type::registration());
    VELMORA_UNIT_ACTIONS(VELMORA_REGISTER_UNIT_ACTION)
#undef VELMORA_REGISTER_UNIT_ACTION
}

}  // namespace velmora::actions

namespace velmora {
#define VELMORA_INSTANTIATE_UNIT_ACTION(Type, doc, keys, menu) template class gui::UnitAction<actions::Type>;
VELMORA_UNIT_ACTIONS(VELMORA_INSTANTIATE_UNIT_ACTION)
#undef VELMORA_INSTANTIATE_UNIT_ACTION
}  // namespace velmora
