// The small mark beside a control that says whether its parameter follows automation, is
// touched, or is being written.
#pragma once

#include <optional>

#include "gui/core/element.hpp"
#include "model/session/automation.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// A 6 × 2 bar in `ink_muted` for an automated parameter, a 6 × 6 outline in `accent` for a
// touched one, a 6 × 6 square in `accent` for one being written; nothing without a mark.
// Every mark keeps its size and has 3 points of room on its right.
std::optional<gui::Div> automation_mark(std::optional<AutomationMark> mark, const Theme& theme);

}  // namespace velmora::ui
