// The learn and help wrappers of a control: while MIDI learn (or help mode) is on, the control
// offers its target (or subject) for each pointer move over it, innermost first, and shows an
// outline of its state; while the mode is off the control is returned as it came. The box
// wrapped takes the outline as an absolutely placed child.
#pragma once

#include <optional>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/control/project_binding.hpp"
#include "model/help/session_help.hpp"
#include "ui-kit/help_mode.hpp"

namespace velmora {
class Theme;
}
namespace velmora::control {
class ControlLearn;
}

namespace velmora::learn {

gui::Div learnable(gui::Div element, const gui::Entity<control::ControlLearn>& learn,
                   const control::SurfaceTarget& target, const Theme& theme, gui::App& app);

}  // namespace velmora::learn

namespace velmora::help {

using HelpMode = ui_kit::HelpMode<SessionHelp>;

// How a wrapped control is marked: 3 when its subject is shown, 2 when hovered, 1 otherwise.
int highlight_level(const HelpMode& mode, const HelpSubject& subject);
// The outline over a control of level 2 or 3 (a 1.5-point border, no fill); none for 1.
std::optional<gui::Div> subject_overlay(int level, const Theme& theme);

// While help mode is on: the innermost wrapped control under the pointer takes each move and
// makes its subject the hovered one; an outlined control records its bounds as the anchor
// while it is hovered.
gui::Div helpable(gui::Div element, const gui::Entity<HelpMode>& mode, const HelpSubject& subject,
                  const Theme& theme, gui::App& app);

}  // namespace velmora::help
