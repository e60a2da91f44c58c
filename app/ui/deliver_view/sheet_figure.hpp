// The drawing of the empty artifact sheet: an artifact's box over the timeline, the range it
// covers and three markers with leaders to their callouts, in points from the drawing's
// top-left corner.
#pragma once

#include <vector>

#include "gui/core/display_list.hpp"
#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui::deliver {

inline constexpr gui::Size kFigureSize{360, 132};

struct FigureDrawing {
    std::vector<gui::PathOp> paths;
    std::vector<gui::Quad> markers;
};

// The figure's paths and markers, placed at `origin`.
FigureDrawing figure_drawing(gui::Point origin, const Theme& theme);
// The figure's drawing area with the "RANGE" label and the callouts 01 to 03 over it.
gui::Div sheet_figure(const Theme& theme);

}  // namespace velmora::ui::deliver
