// The feedback every view gives while something is dragged: the chip that says what a drop
// would do (or why it cannot), the arrival chip for files dragged in from the desktop, the
// overlay that shows where a drop lands on a zone, and the pointer reports of item and
// timeline drop zones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"
#include "model/drag/drag.hpp"

namespace velmora {
class Theme;
}

namespace velmora::gui {
class Window;
}

namespace velmora::drag {

// What the chip of the drag in progress says; none when idle.
struct ChipText {
    std::string label;
    bool refused = false;
    friend bool operator==(const ChipText&, const ChipText&) = default;
};
// The refusal's phrase, else the plan's label, else the drag's title (no zone judged yet).
std::optional<ChipText> chip_text(const ui::SessionDragState& state);

// The chip: the label in the mono font on a face; a refused one has a border.
gui::Div chip(const std::string& label, bool refused, gui::Rgba face, gui::Rgba text, const Theme& theme);
// The chip in the colours of an allowed or a refused drop.
gui::Div chip_for(const ChipText& text, const Theme& theme);

// What is drawn under the pointer while a session drag lasts: the chip, its top-left corner
// 14 points right of and below the pointer. Redraws whenever the drag state notifies.
struct DragPreview {
    using Cx = gui::Context<DragPreview>;
    gui::Entity<ui::SessionDragState> state;
    gui::Point offset;  // where the pointer grabbed the dragged element, from its top-left corner

    static DragPreview create(gui::Entity<ui::SessionDragState> state, gui::Point offset, Cx& cx);
    gui::AnyElement render(gui::Window& window, Cx& cx);
};

// The element made draggable: a drag of it begins the drag state's drag of `payload` (at the
// pointer's x) and draws a DragPreview under the pointer.
gui::Div drag_source(gui::Div element, SessionDrag payload, gui::Entity<ui::SessionDragState> state,
                     gui::Window& window);

// The chip of files arriving from the desktop, 14 points right of and below the pointer at
// window position (x, y); none while nothing is dragged.
std::optional<gui::Div> arrival_chip(const ui::SessionDragState& state, const Theme& theme, float x, float y);

// The stretch of timeline a zone's width shows.
struct TimeRange {
    std::uint64_t start = 0;
    std::uint64_t span = 0;
};

// `samples` as a fraction of a timeline `span`: how far along (or how wide) they sit across
// the width that shows the span; 0 when the span is 0.
double span_fraction(double samples, std::uint64_t span);

// Where a drop would land as seen from the zone: its whole box, a bar on the leading or
// trailing edge of item `own_index`, or a box over the landing's time; none otherwise.
std::optional<gui::Div> zone_overlay(const ui_kit::ZoneState<SessionDrag>& state, std::size_t own_index,
                                     bool items_in_row, std::optional<TimeRange> visible, const Theme& theme);

// The pointer's fraction along a zone's bounds (across for a row of items, down otherwise),
// clamped to 0..1; none unless the pointer is inside (right and bottom edges outside).
std::optional<float> fraction_inside(gui::Bounds bounds, gui::Point pointer, bool across);

// The hover a pointer at (x, y) over a timeline zone reports: the time under it and the
// snapping frame with its on/off switch flipped while command is held; none outside.
std::optional<DropPoint> time_point(const DropZone& zone, TimeRange range, SnapFrame frame,
                                    gui::Bounds bounds, bool command, float x, float y);

// Hovers the drag state with the time under the pointer; nothing outside the zone.
void report_time(const gui::Entity<ui::SessionDragState>& state, const DropZone& zone, TimeRange range,
                 const SnapFrame& frame, gui::Bounds bounds, bool command, gui::App& app, float x, float y);

// The element as a timeline drop zone: every move of a drag (a session drag, or files from
// the desktop) anywhere in the window reports the time under the pointer while it is inside.
gui::Div time_drop_zone(gui::Div element, gui::Entity<ui::SessionDragState> state, DropZone zone,
                        TimeRange range, SnapFrame frame);

// The element as an item drop zone: the pointer's fraction along it is reported.
gui::Div drop_zone(gui::Div element, gui::Entity<ui::SessionDragState> state, DropZone zone,
                   bool items_in_row);

}  // namespace velmora::drag
