// The rows of the arrangement: only those meeting the visible band are built, each with its
// element; a track row's live readings exist exactly while it is visible.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ui/widgets/row_stack.hpp"
#include "gui/core/element.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// The closing row of an open folder, indented 10 points per nesting depth; a click opens or
// shuts the folder.
gui::Div folder_foot(TrackId folder, std::uint64_t depth, const Theme& theme);

}  // namespace velmora::ui
