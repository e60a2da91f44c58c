// Registration of the track actions.
#include "app/shell/actions/track_actions.hpp"

#include "app/shell/actions/register.hpp"

namespace velmora::actions {

void register_track_actions(gui::ActionRegistry& registry) {
// The semicolon belongs to the macro because the table puts nothing between its entries.
#define VELMORA_REGISTER(Type) registry.add(Type::registration());
    VELMORA_TRACK_ACTIONS(VELMORA_REGISTER)
#undef VELMORA_REGISTER
}

}  // namespace velmora::actions

namespace velmora {
#define VELMORA_INSTANTIATE_DATA_ACTION(Type) template class gui::DataAction<actions::Type>;
// Supplies the definitions that the extern templates in the header promise; both expand the same
// table.
VELMORA_TRACK_ACTIONS(VELMORA_INSTANTIATE_DATA_ACTION)
#undef VELMORA_INSTANTIATE_DATA_ACTION
}  // namespace velmora
