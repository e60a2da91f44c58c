// The scene strip above the ruler: one chip per launcher scene laid out on the timeline, the
// scene under the playhead in the current colours.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "gui/core/element.hpp"
#include "model/editor/viewport.hpp"
#include "model/time/samples.hpp"

namespace velmora::gui {
template <class T>
class Context;
}

namespace velmora::ui {

struct EditView;

// Whether a scene spanning start..end shows in the viewport (sums saturating).
bool scene_in_view(std::pair<Samples, Samples> span, const editor::Viewport& viewport);

// The strip of the view's session; a chip's click locates to its scene and its secondary press
// opens the scene's menu.
gui::Div scene_strip(const EditView& view, gui::Context<EditView>& cx);

}  // namespace velmora::ui
