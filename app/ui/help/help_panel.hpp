// The help panel: the article of the subject picked in help mode, its title with a close key,
// its summary, the moves it teaches and its state line.
#pragma once

#include <vector>

#include "gui/core/element.hpp"
#include "ui-kit/help.hpp"

namespace velmora {
class Theme;
}

namespace velmora::help {

// One row per move, in order, ("help-move", index): the gesture on a key cap 116 wide, then
// the effect, which wraps.
std::vector<gui::Div> help_panel_rows(const std::vector<ui_kit::Move>& moves, const Theme& theme);

// 420 wide; the close key "help-close" dispatches Dismiss; a left press inside goes no
// further.
gui::Div help_panel(const ui_kit::Article& article, const Theme& theme);

}  // namespace velmora::help
