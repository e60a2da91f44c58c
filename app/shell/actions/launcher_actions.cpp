// Registration of the launcher, delivery, import, view-setting and keyboard actions, and
// the equality of the two whose fields do not compare by their own ==.
#include "app/shell/actions/launcher_actions.hpp"

#include <variant>

#include "app/shell/actions/register.hpp"

namespace velmora::actions {

bool operator==(const ApplyDeliveryFix& a, const ApplyDeliveryFix& b) {
    if (a.fix.kind != b.fix.kind) return false;
    if (a.fix.kind == delivery::DeliveryFix::Kind::ClearSolo) return true;
    return a.fix.track == b.fix.track && a.fix.artifact == b.fix.artifact;
}

bool operator==(const SetKeyboardNote& a, const SetKeyboardNote& b) {
    if (a.pressed != b.pressed || a.key.index() != b.key.index()) return false;
    if (const auto* slot = std::get_if<live::PhysicalKey>(&a.key)) {
        return slot->slot == std::get<live::PhysicalKey>(b.key).slot;
    }
    return std::get<live::PointerKey>(a.key).key == std::get<live::PointerKey>(b.key).key;
}

void register_launcher_actions(gui::ActionRegistry& registry) {
#define VELMORA_REGISTER(Type) registry.add(Type::registration());
    VELMORA_LAUNCHER_ACTIONS(VELMORA_REGISTER)
#undef VELMORA_REGISTER
}

}  // namespace velmora::actions

namespace velmora {
#define VELMORA_INSTANTIATE_DATA_ACTION(Type) template class gui::DataAction<actions::Type>;
VELMORA_LAUNCHER_ACTIONS(VELMORA_INSTANTIATE_DATA_ACTION)
#undef VELMORA_INSTANTIATE_DATA_ACTION
}  // namespace velmora
