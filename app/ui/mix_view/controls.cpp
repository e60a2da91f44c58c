/*
 * Draws the mixer's faders, knobs and readouts, and holds the maths that turns a pointer position
 * or a scroll into a level, a pan or a pair of angles. The two directions are kept as pairs: a
 * drawing maps its value to a place in the box, and the matching function maps a pointer back,
 * sharing the same constants or range. The drawing functions return plain elements with no drag or
 * scroll listeners, so the caller adds those before moving the element into its parent. Pointer
 * functions hold their result to the control's range and return nothing for a box without area.
 */
#include "app/ui/mix_view/controls.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/conventions.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui::mix_view {

namespace {

// The bottom and the span are shared by fader_position and fader_level_at, which stay inverses of
// each other as long as both use these two values: the top is -60 + 72 = +12 dB.
constexpr float kBottomDb = -60.0f;
constexpr float kTravelDb = 72.0f;
constexpr float kQuarterTurn = 0.7853982f;  // 45° in radians

// Neither shrinks nor wraps, so a reading such as "−12.5" stays whole on one line when its strip
// is narrow.
gui::Div text_box(std::string text, float size, gui::Rgba colour) {
    gui::Div box;
    box.style.flex_none();
    box.style.text.size = gui::FontSize::px(size);
    box.style.text.color = colour;
    box.style.text.wrap = false;
    box.child(gui::text(std::move(text)));
    return box;
}

// Shared body of the gesture_source overloads. T becomes the drag's type, which is what a listener
// asks for with event.get<T>(), so controls with different payload types never answer each other's
// drags.
template <class T>
void empty_preview_source(gui::Div& element, const T& payload) {
    gui::listeners(element).on_drag<T>(payload,
                                       [](const T&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
}

}  // namespace

// Sets the look alone. The caller still gives the key its id, size and alignment, as nudge_key
// does here at text step 1.
void key_face(gui::Div& key, const Theme& theme, std::size_t text_step) {
    key.style.radii = gui::Corners<float>::all(2);
    key.style.border_widths = gui::Edges<float>::all(1);
    key.style.border_color = theme.border();
    key.style.background = theme.key_face();
    key.style.hover = background_look(theme.key_hover());
    key.style.pressed = background_look(theme.pressed());
    key.style.cursor = gui::Cursor::PointingHand;
    key.style.text.family = std::string(theme.mono_font());
    key.style.text.size = gui::FontSize::px(theme.text_size(text_step));
    key.style.text.color = theme.key_legend();
    key.style.text.wrap = false;
}

void gesture_source(gui::Div& element, const FaderDrag& payload) { empty_preview_source(element, payload); }
void gesture_source(gui::Div& element, const PanDrag& payload) { empty_preview_source(element, payload); }
void gesture_source(gui::Div& element, const SpatialDrag& payload) { empty_preview_source(element, payload); }

// The action is built by calling `nudge` for each scroll event, since the step depends on how far
// that event moved. With a vertical delta of -8 points the step is -0.125 × -8 = +1 dB.
void on_nudge_scroll(gui::Div& element, std::function<gui::BoxedAction(float step)> nudge) {
    gui::listeners(element).scroll_wheel.push_back(
        {gui::Phase::Bubble, std::nullopt,
         [nudge = std::move(nudge)](const gui::ScrollWheelEvent& event, gui::EventContext& ec) {
             const auto dy = nudge_points(event);
             // Returning before stop_propagation leaves a sideways scroll to the elements around
             // this one, such as the row of strips that scrolls horizontally.
             if (!dy) return;
             ec.stop_propagation();
             ec.dispatch_action(nudge(-0.125f * *dy));
         }});
}

// Levels outside the travel pin to an end: -6 dB gives 54 / 72 = 0.75, while -90 dB gives 0 and
// +20 dB gives 1.
float fader_position(float db) { return std::clamp((db - kBottomDb) / kTravelDb, 0.0f, 1.0f); }

// Screen y grows downwards, hence the 1 - t flip. For a box with its top at 100 and a height of
// 300, y = 175 gives t = 0.75 and a level of 72 × 0.75 - 60 = -6 dB.
std::optional<float> fader_level_at(gui::Bounds box, float y) {
    // Written as a negated "greater than" so that a NaN height is turned away along with zero and
    // negative ones, before the division.
    if (!(box.size.height > 0.0f)) return std::nullopt;
    const float t = std::clamp(1.0f - (y - box.top()) / box.size.height, 0.0f, 1.0f);
    return kTravelDb * t + kBottomDb;
}

// The knob is read by horizontal position, not by angle: on one 20 wide, x 15 from its left edge
// gives t = 0.75 and a pan of +0.5.
std::optional<float> pan_at(gui::Bounds knob, float x) {
    if (!(knob.size.width > 0.0f)) return std::nullopt;
    const float t = std::clamp((x - knob.left()) / knob.size.width, 0.0f, 1.0f);
    return 2.0f * t - 1.0f;
}

// On a field 200 by 100, a pointer 150 across and 25 down gives nx = 0.75 and ny = 0.25, so
// azimuth 270 - 180 = 90° and elevation 90 - 45 = 45°.
std::optional<std::pair<float, float>> spatial_at(gui::Bounds field, gui::Point pointer) {
    if (!(field.size.width > 0.0f) || !(field.size.height > 0.0f)) return std::nullopt;
    const float nx = std::clamp((pointer.x - field.left()) / field.size.width, 0.0f, 1.0f);
    const float ny = std::clamp((pointer.y - field.top()) / field.size.height, 0.0f, 1.0f);
    return std::pair{nx * 360.0f - 180.0f, 90.0f - ny * 180.0f};
}

std::optional<float> nudge_points(const gui::ScrollWheelEvent& event) {
    const gui::Point d = event.delta.points(gui::conventions::kScrollLinePoints);
    // An exact diagonal, such as (3, 3), counts as not vertical. The negated comparison also
    // rejects a NaN in either part.
    if (d.y == 0.0f || !(std::fabs(d.x) < std::fabs(d.y))) return std::nullopt;
    return d.y;
}

std::string level_text(float db) {
    const std::string plain = fmt::format("{:.1f}", db);
    std::string out;
    // A minus grows from one byte to three in UTF-8, so two spare bytes cover the single sign a
    // number can carry.
    out.reserve(plain.size() + 2);
    for (const char c : plain) {
        if (c == '-')
            out += "\u2212";
        else
            out += c;
    }
    return out;
}

std::string send_level_text(float db) { return fmt::format("{:+.1f}", db); }

// At pan +1 on a knob 20 high the line is 7 long and turned 45°, so it ends about 4.95 right of
// the centre and 4.95 above it. The cosine is subtracted because y grows downwards.
gui::Point pan_pointer_end(gui::Bounds knob, float pan) {
    const float a = std::clamp(pan, -1.0f, 1.0f) * kQuarterTurn;
    const float h = knob.size.height;
    const float cx = knob.left() + knob.size.width / 2.0f;
    const float cy = knob.top() + h / 2.0f;
    return {cx + 0.35f * h * std::sin(a), cy - 0.35f * h * std::cos(a)};
}

// In a canvas 20 by 12 at the origin the points are (1, 6), (9, 6), (19, 2) and (19, 10). Both
// tines start from the second point, so the order matters to whoever draws them.
std::vector<gui::Point> fork_points(gui::Bounds c) {
    const float mid = c.top() + c.size.height / 2.0f;
    const float branch = c.left() + 0.45f * c.size.width;
    const float tips = c.right() - 1.0f;
    return {{c.left() + 1.0f, mid}, {branch, mid}, {tips, c.top() + 2.0f}, {tips, c.bottom() - 2.0f}};
}

// Ten points per level, scaled and rounded to whole units: depth 2 at scale 1.25 gives 25. The
// floor of 1 keeps a nested strip visibly apart from a root at very small scales.
float strip_indent(std::size_t depth, const Theme& theme) {
    if (depth == 0) return 0.0f;
    return std::max(1.0f, std::round(static_cast<float>(depth) * 10.0f * theme.scale_factor()));
}

gui::Div fader(gui::ElementId id, gui::Rgba fill, const Theme& theme, float db) {
    const float p = fader_position(db);
    gui::Div box;
    box.id = std::move(id);
    box.style.flex_1();
    // Keeps some travel to drag along when the column is short, since the box otherwise just takes
    // the height left over.
    box.style.min_size.height = gui::px(48);
    box.style.justify = gui::Justify::Center;
    box.style.align_items = gui::Align::Stretch;
    box.style.padding.top = theme.spacing(2);
    box.style.padding.bottom = theme.spacing(2);
    box.style.position = gui::Position::Relative;
    box.style.cursor = gui::Cursor::PointingHand;

    gui::Div track;
    track.style.flex_none();
    track.style.size.width = gui::px(10);
    track.style.position = gui::Position::Relative;
    track.style.radii = gui::Corners<float>::all(2);
    track.style.background = theme.well_fill();
    add_edges(track, edge_recessed(theme));

    gui::Div level;
    level.style.position = gui::Position::Absolute;
    // The top edge is left unset and the bottom pinned to 0, so the fill grows upwards as its
    // height fraction rises.
    level.style.inset = {gui::Length{}, gui::px(0), gui::px(0), gui::px(0)};
    level.style.size.height = gui::fraction(p);
    level.style.radii = gui::Corners<float>::all(2);
    level.style.background = fill;
    track.child(std::move(level));

    gui::Div cap;
    cap.style.position = gui::Position::Absolute;
    // The cap's lower edge uses the same fraction as the fill's height, so it rests on top of the
    // fill. The side insets of -3 let it overhang the 10-wide track to a width of 16.
    cap.style.inset = {gui::Length{}, gui::px(-3), gui::fraction(p), gui::px(-3)};
    cap.style.size.height = gui::px(4);
    cap.style.radii = gui::Corners<float>::all(1);
    cap.style.background = theme.key_face();
    cap.style.border_widths = gui::Edges<float>::all(1);
    cap.style.border_color = theme.border();
    track.child(std::move(cap));

    box.child(std::move(track));
    return box;
}

gui::Div nudge_key(gui::ElementId id, std::string label, const Theme& theme) {
    gui::Div key;
    key.id = std::move(id);
    key.style.flex_none();
    key.style.size = {gui::px(14), gui::px(14)};
    key.style.align_items = gui::Align::Center;
    key.style.justify = gui::Justify::Center;
    mix_view::key_face(key, theme, 1);
    key.child(gui::text(std::move(label)));
    return key;
}

// Both actions are built by the caller beforehand and moved into the keys. The number goes into
// the ids of the keys and the reading, which keeps them distinct between strips.
gui::Div readout_row(std::uint64_t number, float db, const Theme& theme, gui::BoxedAction down,
                     gui::BoxedAction up) {
    gui::Div row;
    row.style.flex_none();
    row.style.align_items = gui::Align::Center;
    row.style.justify = gui::Justify::Center;
    row.style.gap_x = theme.spacing(1);
    gui::Div dn = nudge_key(gui::ElementId("nudge-dn", number), "\u2212", theme);
    dispatch_and_stop(dn, std::move(down));
    row.child(std::move(dn));

    gui::Div reading;
    reading.id = gui::ElementId("level-readout", number);
    reading.style.flex_none();
    reading.style.align_items = gui::Align::Baseline;
    reading.style.gap_x = theme.spacing(0);
    reading.style.text.family = std::string(theme.mono_font());
    reading.child(text_box(level_text(db), theme.text_size(2), theme.text()));
    reading.child(text_box("dB", theme.text_size(0), theme.dim_text()));
    row.child(std::move(reading));

    gui::Div plus = nudge_key(gui::ElementId("nudge-up", number), "+", theme);
    dispatch_and_stop(plus, std::move(up));
    row.child(std::move(plus));
    return row;
}

gui::Div level_column(gui::Div fader, gui::Div readout) {
    gui::Div column;
    column.style.flex_1();
    column.style.direction = gui::FlexDirection::Column;
    column.child(std::move(fader));
    column.child(std::move(readout));
    return column;
}

gui::Div pan_knob(TrackId track, float pan, const Theme& theme) {
    gui::Div knob;
    knob.id = gui::ElementId("pan", track);
    knob.style.flex_none();
    knob.style.size = {gui::px(20), gui::px(20)};
    knob.style.position = gui::Position::Relative;
    knob.style.radii = gui::Corners<float>::all(9999);
    knob.style.border_widths = gui::Edges<float>::all(1);
    knob.style.border_color = theme.border();
    knob.style.background = theme.key_face();
    knob.style.cursor = gui::Cursor::PointingHand;

    gui::Canvas line;
    line.style.position = gui::Position::Absolute;
    // Over the border too, so that the line is measured on the knob's own height.
    line.style.inset = gui::Edges<gui::Length>::all(gui::px(-1));
    // Painting happens after this function has returned, so the pan and the colour are captured by
    // value rather than through the theme reference.
    line.paint = [pan, colour = theme.text()](gui::Bounds b, gui::Frame& frame) {
        const gui::Point centre{b.left() + b.size.width / 2.0f, b.top() + b.size.height / 2.0f};
        auto path = gui::PathBuilder().move_to(centre).line_to(pan_pointer_end(b, pan)).build();
        if (path) frame.paint_path(std::move(*path), gui::Stroke{1, {}}, colour);
    };
    knob.child(std::move(line));
    return knob;
}

}  // namespace velmora::ui::mix_view
