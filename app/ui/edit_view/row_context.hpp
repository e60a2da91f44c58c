// What every row of one build of the arrangement's rows reads, computed once per build.
#pragma once

#include <optional>
#include <vector>

#include "app/shell/theme.hpp"
#include "model/drag/drag.hpp"
#include "model/editor/viewport.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/clip_landing.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::ui {

struct RowContext {
    Theme theme;
    bool any_solo = false;
    editor::Viewport viewport;
    KeyboardFocus keyboard_focus;
    bool focused = false;  // the window's focus is exactly the view's own
    std::optional<editor::GridLines> grid;
    SnapContext settle;
    drag::SnapFrame frame;  // what a timed drop on a lane settles with
    // The time range to draw: the editor's, or where the gesture in progress would put it.
    std::optional<RangeSelection> shown_range;
    // Where the other clips of a dragged group would land.
    std::vector<ClipLanding> drop_ghosts;
};

}  // namespace velmora::ui
