// Registers the four families of action types.
#include "app/shell/actions/register.hpp"

#include <type_traits>

#include "app/shell/actions/payload.hpp"
#include "gui/core/action.hpp"
#include "model/catalog/command.hpp"

namespace velmora::actions {

// decltype reads the member's declared type, a std::shared_ptr to const std::string, so a change
// of type on either side stops the build here.
static_assert(std::is_same_v<decltype(SharedText::value), catalog::SharedText>,
              "a shared text action field holds the model's shared text");

void register_all(gui::ActionRegistry& registry) {
    register_unit_actions(registry);
    register_track_actions(registry);
    register_edit_actions(registry);
    register_launcher_actions(registry);
}

// The argument selects the other overload, so this is no recursion.
void register_all() { register_all(gui::action_registry()); }

}  // namespace velmora::actions
