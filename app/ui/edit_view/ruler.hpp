// The ruler block at the top of the arrangement's timeline area: a corner as wide as the track
// header column (the "scenes" caption, the clock key with the clock's units, the snap switch)
// beside the scene strip over the scrub strip (ticks, labels, the time range and the timeline
// probe).
#pragma once

#include <string_view>

#include "gui/core/element.hpp"
#include "model/editor/viewport.hpp"
#include "model/time/clock.hpp"

namespace velmora {
class Theme;
}

namespace velmora::gui {
class Window;
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora::ui {

struct EditView;

// The height of the scene caption and the scene strip.
float scene_band_height(const Theme& theme);
// The whole block: the scene band, its rule and the scrub strip.
float ruler_block_height(const Theme& theme);

// What the clock key shows for a mode.
std::string_view clock_name(Clock clock);

// The switch of snapping: its knob at the end and a `panel` face while on, at the start on
// `canvas` while off.
gui::Div snap_switch(bool on, const Theme& theme);

// Appends the ticks of the viewport to the scrub strip, `width` points wide, with a label on
// each major tick short of the strip's last 7 %.
void add_ruler_ticks(gui::Div& strip, Clock clock, const ClockBasis& basis, const editor::Viewport& viewport,
                     float width, const Theme& theme);

gui::Div ruler_block(const EditView& view, gui::Window& window, gui::Context<EditView>& cx);

}  // namespace velmora::ui
