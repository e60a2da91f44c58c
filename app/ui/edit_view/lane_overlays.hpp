// What a track lane draws of the time range and of clips about to land: the range's band,
// the ghosts of a drop and of a range move, and the range's edge handles.
#pragma once

#include "app/ui/edit_view/gesture_state.hpp"
#include "gui/core/element.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

struct EditView;
struct RowContext;

// The shown range's band when it covers the track, then a ghost for each drop ghost of the
// track, then one for each of the range move's slices landing on it.
void add_range_and_ghosts(gui::Div& lane, const EditView& view, TrackId track, const RowContext& context,
                          const Theme& theme);

// The start and end handles of the shown range when it covers the track, ("range-edge",
// edge + 2 × track); a drag of one starts a `RangeEdgeDrag` of its edge.
void add_range_handles(gui::Div& lane, TrackId track, const RowContext& context, const Theme& theme);

}  // namespace velmora::ui
