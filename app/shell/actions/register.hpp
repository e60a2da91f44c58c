// Registration of the workstation's 242 action types (116 unit, 126 data) under
// "velmora::" and the type name.
#pragma once

#include <cstddef>

namespace velmora::gui {
class ActionRegistry;
}  // namespace velmora::gui

namespace velmora::actions {

inline constexpr std::size_t kUnitActionCount = 116;
inline constexpr std::size_t kDataActionCount = 126;

// Registers every type with the process registry. Called once, first thing in every
// executable's and test binary's main, before any App is made; a second call stops the
// program (each name would be registered twice).
void register_all();
// The same into `registry`.
void register_all(gui::ActionRegistry& registry);

// One family each, in the order register_all takes them.
void register_unit_actions(gui::ActionRegistry& registry);
void register_track_actions(gui::ActionRegistry& registry);
void register_edit_actions(gui::ActionRegistry& registry);
void register_launcher_actions(gui::ActionRegistry& registry);

}  // namespace velmora::actions
