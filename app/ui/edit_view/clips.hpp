// What a track lane shows of its clips: one block per clip in view (fill, edge lines, waveform,
// note previews, name and trim handles, with its clicks, menu and drags), and for a collapsed
// folder the overview bands of its tracks' clips.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/core/color.hpp"
#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"
#include "model/editor/viewport.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
struct Session;
struct Track;
struct FolderLane;
}  // namespace velmora

namespace velmora::editing {
struct Editor;
}

namespace velmora::gui {
class Window;
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora::ui {

struct EditView;
struct RowContext;

// The width of a block's trim handles: a third of the block's width on a lane `lane_width`
// wide, at most 14; 0 when the viewport has no span.
float trim_handle_width(std::uint64_t extent_length, const editor::Viewport& viewport, float lane_width);

// The colour of the note bars drawn in a MIDI clip (or take) of track colour `colour_index`.
gui::Rgba note_bar_colour(std::uint32_t colour_index, const Theme& theme);
// The top of the bar of a note of `semitone`, as a fraction of its block's height.
float note_top_fraction(double semitone);

// Row `index` of a folder's overview, `band_height` high, in the colours of `colour_index`.
gui::Div folder_band(const FolderLane& row, std::uint32_t colour_index, std::size_t index,
                     const editor::Viewport& viewport, bool audible, const Theme& theme, float band_height);

// Appends a block for every clip of the track that the viewport shows, in start order.
// `audible` is the track's arrangement-audible flag.
void add_clip_blocks(gui::Div& lane, const EditView& view, const Track& track, bool audible,
                     const RowContext& context, const Theme& theme, gui::Window& window,
                     gui::Context<EditView>& cx);

// Appends the overview bands of a folder that is collapsed and has tracks in it.
void add_folder_bands(gui::Div& lane, const Session& session, const editing::Editor& editor,
                      const Track& folder, std::uint8_t height_step, bool audible, const Theme& theme);

// Selects the clip, then opens its menu at the window position.
void open_clip_menu(const EditView& view, TrackId track, ClipId clip, gui::Point position,
                    gui::Window& window);

}  // namespace velmora::ui
