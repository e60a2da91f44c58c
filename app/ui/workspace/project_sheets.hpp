// The keys and field stacks the two project sheets are built of: the new-project sheet's
// create key, and the project-settings sheet's rate key, apply key and labelled fields.
#pragma once

#include <string_view>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
namespace gui {
class Window;
}
}  // namespace velmora

namespace velmora::ui {

class TextField;
struct ProjectSettingsState;

namespace new_project {
// "new-project-create": dispatches CreateProject when enabled, drawn inactive otherwise.
gui::Div create_key(bool enabled, const Theme& theme);
}  // namespace new_project

namespace project_settings {
// The rate as "project-settings-rate", stepping it on a click; plain text while it is locked.
gui::Div rate_key(const ProjectSettingsState& state, const Theme& theme);
// "project-settings-apply": dispatches ApplyProjectSettings when enabled, drawn inactive
// otherwise.
gui::Div apply_key(bool enabled, const Theme& theme);
// The label above a screen well holding the field.
gui::Div field_stack(std::string_view label, const gui::Entity<TextField>& field, gui::Window& window,
                     const Theme& theme);
}  // namespace project_settings

}  // namespace velmora::ui
