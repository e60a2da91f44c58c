// The help panel: the article of the subject picked in help mode, its title with a close key,
// its summary, the moves it teaches and its state line.
#pragma once

#include "gui/core/element.hpp"
#include "ui-kit/help.hpp"

namespace velmora {
class Theme;
}

namespace velmora::help {

// 420 wide; the close key "help-close" dispatches Dismiss; a left press inside goes no
// further.
gui::Div help_panel(const ui_kit::Article& article, const Theme& theme);

}  // namespace velmora::help
