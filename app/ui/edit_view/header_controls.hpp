// The arrangement's smaller pointer handlers around the track headers: the pan and volume
// drags and the pan wheel, and the track, routing and lane context menus. Each turns the
// pointer into model terms and dispatches one action or opens a menu in the workspace.
#pragma once

#include <optional>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "gui/core/geometry.hpp"
#include "model/ids.hpp"

namespace velmora::gui {
class App;
class Window;
struct DragMoveEvent;
struct ScrollWheelEvent;
}  // namespace velmora::gui

namespace velmora::ui {

struct EditView;

// How far across a header control the pointer is, clamped to 0..1; none when the control
// has no width.
std::optional<float> control_fraction(gui::Bounds control, float x);

// A move of the pan drag of `dragged`, seen by the pan box of `track`: only the dragged
// track's own box applies it, setting the pan from −1 at its left end to +1 at its right,
// holding the track's pan and dispatching a live "velmora::MoveParam".
void set_header_pan_from_drag(EditView& view, TrackId track, TrackId dragged, const gui::DragMoveEvent& event,
                              gui::Window& window);
// The same for the fader: −60 dB at its left end, +12 dB at its right.
void set_header_volume_from_drag(EditView& view, TrackId track, TrackId dragged,
                                 const gui::DragMoveEvent& event, gui::Window& window);

// The pan wheel: a mostly vertical scroll moves the pan by −0.01 a point (held to −1..1)
// with "velmora::SetTrackPan". True when the scroll was used (it goes no further).
bool scroll_header_pan(const EditView& view, TrackId track, const gui::ScrollWheelEvent& event,
                       gui::Window& window);
// The fader wheel: a mostly vertical scroll nudges the volume by −0.125 dB a point with
// "velmora::NudgeTrackVolume". True when the scroll was used.
bool scroll_header_volume(TrackId track, const gui::ScrollWheelEvent& event, gui::Window& window);

// Context-selects the track and opens its menu, acting on the selected tracks when the
// track is one of several selected.
void open_track_menu(const EditView& view, TrackId track, gui::Point position, gui::Window& window);
// Context-selects the track and opens where it goes.
void open_routing_menu(const EditView& view, TrackId track, gui::Point position, gui::Window& window);
// The range menu when the editor's range covers the track and the raw time under x lies
// inside it; none otherwise.
std::optional<std::vector<context_menu::MenuItem>> range_menu_at(const EditView& view, TrackId track, float x,
                                                                 const gui::App& app);

}  // namespace velmora::ui
