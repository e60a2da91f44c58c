// What the arrangement draws over its timeline: the outline of a clip a drop or a range move
// would place, the grab handles of a time range's edges and the tinted band of a time range.
// Each is placed by fractions of its container's width (a track lane or the scrub strip), so
// it needs no pixel width.
#pragma once

#include <cstdint>

#include "gui/core/color.hpp"
#include "gui/core/element.hpp"
#include "model/editor/viewport.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// The colour with its alpha replaced by `alpha` held to 0..1.
gui::Rgba with_alpha(gui::Rgba colour, float alpha);

// The outline of a clip `length` samples long at `start`.
gui::Div clip_ghost(std::uint64_t start, std::uint64_t length, const editor::Viewport& viewport,
                    const Theme& theme);
// The grab handle of the start edge (end false) or the end edge of the range; the caller
// gives it its id and drag.
gui::Div range_handle(std::uint64_t start, std::uint64_t end, bool end_edge, const editor::Viewport& viewport,
                      const Theme& theme);
// The tinted band of the range.
gui::Div time_selection(std::uint64_t start, std::uint64_t end, const editor::Viewport& viewport,
                        const Theme& theme);

}  // namespace velmora::ui
