// A delivery row of the share sheet: a kind of delivery, one line of what it writes, and a
// click that closes the sheet before it starts that delivery.
#pragma once

#include <functional>
#include <string_view>

#include "gui/core/action.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}
namespace velmora::gui {
class App;
}

namespace velmora::share_sheet {

// Closes the sheet (and redraws its owner) when it is open.
using CloseSheet = std::function<void(gui::App&)>;

// The row with id `name`: the name, then `detail` in mono. A click stops there, runs `close`,
// then dispatches a copy of `action`.
gui::Div deliver_row(std::string_view name, std::string_view detail, const gui::BoxedAction& action,
                     const Theme& theme, CloseSheet close);

}  // namespace velmora::share_sheet
