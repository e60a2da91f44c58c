// A track's row of the arrangement: the header (name, kind, the arm, solo, mute and
// launcher-stop keys, the pan box, the fader with their live readings, the routing key) and
// the lane (its fill, grid lines and the blade mark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "gui/core/action.hpp"
#include "gui/core/element.hpp"
#include "model/drag/drag.hpp"
#include "model/editor/viewport.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
struct Session;
struct Track;
}  // namespace velmora

namespace velmora::gui {
class App;
class Window;
}  // namespace velmora::gui

namespace velmora::ui {

struct EditView;

// What every track row of one build reads.
struct TrackRowContext {
    bool any_solo = false;
    editor::Viewport viewport;
    std::optional<editor::GridLines> grid;
    drag::SnapFrame frame;  // what a timed drop on a lane settles with
};

// The grid's vertical lines across a lane, strong ones at every group-th index, in the
// track colour's grid tone.
void add_grid_lines(gui::Div& lane, const editor::GridLines& grid, const editor::Viewport& viewport,
                    std::uint32_t colour, const Theme& theme);

// Row heights of the height steps 0..4.
float track_row_height(std::uint8_t step);

// The fraction of a lane's width at which time t is drawn; 0 when the span is 0.
float lane_fraction(std::uint64_t t, const editor::Viewport& viewport);

// The row of `track`; stops the program when the view holds no readings for it.
gui::AnyElement render_track_row(const EditView& view, const Track& track, std::size_t row_index,
                                 std::uint64_t depth, std::uint8_t height_step,
                                 const TrackRowContext& context, const Theme& theme, gui::Window& window,
                                 gui::App& app);

}  // namespace velmora::ui
