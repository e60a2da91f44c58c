// The learn and help wrappers of a control: while MIDI learn (or help mode) is on, the control
// offers its target (or subject) for each pointer move over it, innermost first, and shows an
// outline of its state; while the mode is off the control is returned as it came. The box
// wrapped takes the outline as an absolutely placed child.
#pragma once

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

gui::Div helpable(gui::Div element, const gui::Entity<HelpMode>& mode, const HelpSubject& subject,
                  const Theme& theme, gui::App& app);

}  // namespace velmora::help
