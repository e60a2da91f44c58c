// Playback frames of the dense test window (test-only): the full frame's display list with a
// playhead moved 1 px a frame, two header readings and the scope strip changed, as a
// playing transport changes a window between two frames.
#pragma once

#include "gui/core/display_list.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::gui::render::testing {

// Frame `n` of playback over `base` (a frame of the dense scene), shaping readings with `text`.
DisplayList playback_frame(const DisplayList& base, const TextSystem& text, int n);

}  // namespace velmora::gui::render::testing
