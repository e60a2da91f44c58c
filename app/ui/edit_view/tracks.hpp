// A track's row of the arrangement: the header (folder twisty, name, kind or instrument chip,
// the arm, solo, mute and launcher-stop keys, automation marks and toggle, the pan box and
// fader with their live readings and drags, the routing key) and the lane (its fill, grid
// lines, event guides, range grab and blade mark; its clicks, menus and band drag).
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
class Window;
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora::ui {

struct EditView;
struct RowContext;

// The grid's vertical lines across a lane, strong ones at every group-th index, in the
// track colour's grid tone.
void add_grid_lines(gui::Div& lane, const editor::GridLines& grid, const editor::Viewport& viewport,
                    std::uint32_t colour, const Theme& theme);

// A canvas, for its caller's paint, whose box starts at its parent's own corner (past the
// parent's left and top border widths given) and is the size of the parent's padding box: a
// mark painted at a fraction f of that box lands exactly where the layout places an absolutely
// placed child box at f.
gui::Canvas padding_box_canvas(float border_left, float border_top);

// The fraction of a lane's width at which time t is drawn; 0 when the span is 0.
float lane_fraction(std::uint64_t t, const editor::Viewport& viewport);

// The row of `track`; stops the program when the view holds no readings for it. The row's
// listeners reach the view through `cx`.
gui::AnyElement render_track_row(const EditView& view, const Track& track, std::size_t row_index,
                                 std::uint64_t depth, std::uint8_t height_step, const RowContext& context,
                                 const Theme& theme, gui::Window& window, gui::Context<EditView>& cx);

}  // namespace velmora::ui
