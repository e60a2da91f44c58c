// The mixer's continuous controls and their arithmetic: the vertical fader, the level readout
// with its nudge keys, the round pan knob, the drag payloads of the faders, knobs and spatial
// fields, and the numbers a drag or a scroll over them turns into. The drawings are stateless:
// they show values read from the session at render time; MixView attaches the gestures.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/element.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/geometry.hpp"
#include "model/ids.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora {
class Theme;
}
namespace velmora::gui {
struct ScrollWheelEvent;
}

namespace velmora::ui::mix_view {

// What a fader drag moves: the master level, or a track's volume.
struct FaderDrag {
    std::optional<TrackId> track;  // none: the master
    static FaderDrag master() { return {}; }
    static FaderDrag of(TrackId track) { return {track}; }
    friend bool operator==(const FaderDrag&, const FaderDrag&) = default;
};
// A pan knob's drag.
struct PanDrag {
    TrackId track = 0;
    friend bool operator==(const PanDrag&, const PanDrag&) = default;
};
// A channel row's spatial field drag.
struct SpatialDrag {
    TrackId track = 0;
    routing::ChannelRole role;
    friend bool operator==(const SpatialDrag&, const SpatialDrag&) = default;
};

// The number standing for the master in the ids of its nudge keys.
inline constexpr std::uint64_t kMasterNumber = 18446744073709551615ULL;

// ---- the arithmetic
// Where a level sits on the fader's −60..+12 dB travel, 0..1.
float fader_position(float db);
// The level under a pointer at `y` over a fader box: +12 dB at its top, −60 dB at its bottom,
// held to that travel; none when the box has no height.
std::optional<float> fader_level_at(gui::Bounds box, float y);
// The pan under a pointer at `x` over a knob: −1 at its left edge, +1 at its right, held to
// that; none when the knob has no width.
std::optional<float> pan_at(gui::Bounds knob, float x);
// Azimuth and elevation in degrees under a pointer over a spatial field: −180° at its left
// edge to +180° at its right, +90° at its top to −90° at its bottom; none when the field has
// no width or height.
std::optional<std::pair<float, float>> spatial_at(gui::Bounds field, gui::Point pointer);
// The scroll's vertical part in points (a line counts 20) when it is non-zero and larger than
// the horizontal part; none otherwise, and the scroll passes on.
std::optional<float> nudge_points(const gui::ScrollWheelEvent& event);
// A level with one decimal, every "-" written "−" (U+2212): "−6.0", "0.0", "20.0".
std::string level_text(float db);
// A send level with its sign and one decimal: "+0.0", "-6.5", "+3.0".
std::string send_level_text(float db);
// Where the knob's pointer line ends for `pan`: 0.35 of the knob's height from its centre,
// turned by pan × 45° clockwise from straight up.
gui::Point pan_pointer_end(gui::Bounds knob, float pan);
// The channel-format chip's fork in canvas bounds: the stem's start, its end, then the two
// tines' ends.
std::vector<gui::Point> fork_points(gui::Bounds canvas);
// The header's indent for a folder depth at the theme's type scale; 0 for a root.
float strip_indent(std::size_t depth, const Theme& theme);

// ---- the gestures
// Makes the element the source of a drag of `payload` with an empty preview: the controls show
// the new values themselves.
// A key's face: rounded border, key colours with hover and press, its legend in the mono face at
// text step `text_step`.
void key_face(gui::Div& key, const Theme& theme, std::size_t text_step);
void gesture_source(gui::Div& element, const FaderDrag& payload);
void gesture_source(gui::Div& element, const PanDrag& payload);
void gesture_source(gui::Div& element, const SpatialDrag& payload);
// A mostly vertical scroll over the element dispatches `nudge(−0.125 dB × the vertical points)`
// and goes no further; any other scroll passes on.
void on_nudge_scroll(gui::Div& element, std::function<gui::BoxedAction(float step)> nudge);

// ---- the drawings
// The fader for a level in dB: an outer box with `id` that grows down its column, the recessed
// track inside it, the fill from the bottom in `fill` and the cap at the level.
gui::Div fader(gui::ElementId id, gui::Rgba fill, const Theme& theme, float db);
// One nudge key of a readout: a 14-point square holding `label`.
gui::Div nudge_key(gui::ElementId id, std::string label, const Theme& theme);
// The readout row: the nudge-down key, the level and "dB", the nudge-up key. `number` is the
// keys' id number (a track, or kMasterNumber); a click on a key dispatches its action and goes
// no further.
gui::Div readout_row(std::uint64_t number, float db, const Theme& theme, gui::BoxedAction down,
                     gui::BoxedAction up);
// The fader above its readout, in one column that grows down the strip (one help subject
// covers both: two outlines of one subject would each claim the help anchor).
gui::Div level_column(gui::Div fader, gui::Div readout);
// The knob for a pan, its pointer line drawn on a canvas.
gui::Div pan_knob(TrackId track, float pan, const Theme& theme);

}  // namespace velmora::ui::mix_view
