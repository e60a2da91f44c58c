/*
 * Turns pointer positions and wheel scrolls over a track header into parameter values. The two
 * drags go through control_fraction and move_param, which records the parameter as held in the
 * view before it dispatches a touched move; the wheels dispatch their own actions and hold
 * nothing. The two track menus select the track before they build their items, while range_menu_at
 * only reads state and leaves the opening to its caller.
 */
#include "app/ui/edit_view/header_controls.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/context_menu/track_menu.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/conventions.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

// The vertical part of a scroll in points when it is non-zero and larger than the
// horizontal part; none otherwise.
std::optional<float> vertical_points(const gui::ScrollWheelEvent& event) {
    const gui::Point d = event.delta.points(gui::conventions::kScrollLinePoints);
    // The comparison is strict: a scroll of (3, −8) gives −8, while (5, 5) gives none.
    if (d.y == 0.0f || !(std::fabs(d.y) > std::fabs(d.x))) return std::nullopt;
    return d.y;
}

// Holds the parameter and dispatches its live move to `value` in its own domain.
void move_param(EditView& view, const automation::ParamRef& param, float value, gui::Window& window) {
    view.held_param = param;
    actions::MoveParam move;
    move.param = param;
    // The action carries the converted level, not the pan or dB figure that the callers pass in.
    move.value = param.from_domain(value).value;
    move.touch = true;
    window.dispatch_action(gui::boxed(move));
}

void context_select(TrackId track, gui::Window& window) {
    actions::ContextSelectTrack select;
    select.track = track;
    window.dispatch_action(gui::boxed(select));
}

}  // namespace

std::optional<float> control_fraction(gui::Bounds control, float x) {
    // Written as a negation so that a NaN width is turned away along with zero and negative ones.
    if (!(control.size.width > 0.0f)) return std::nullopt;
    return std::clamp((x - control.left()) / control.size.width, 0.0f, 1.0f);
}

void set_header_pan_from_drag(EditView& view, TrackId track, TrackId dragged, const gui::DragMoveEvent& event,
                              gui::Window& window) {
    if (track != dragged) return;
    const auto f = control_fraction(event.bounds, event.position.x);
    if (!f) return;
    // A quarter of the way across gives 2 · 0.25 − 1 = −0.5, and the middle gives 0.
    move_param(view, automation::ParamRef::track_pan(track), 2.0f * *f - 1.0f, window);
}

void set_header_volume_from_drag(EditView& view, TrackId track, TrackId dragged,
                                 const gui::DragMoveEvent& event, gui::Window& window) {
    if (track != dragged) return;
    const auto f = control_fraction(event.bounds, event.position.x);
    if (!f) return;
    // Three quarters of the way across gives 72 · 0.75 − 60 = −6 dB.
    move_param(view, automation::ParamRef::track_volume(track), 72.0f * *f - 60.0f, window);
}

bool scroll_header_pan(const EditView& view, TrackId track, const gui::ScrollWheelEvent& event,
                       gui::Window& window) {
    const auto dy = vertical_points(event);
    if (!dy) return false;
    const Track* t = view.session.read(window.app()).track(track);
    actions::SetTrackPan pan;
    pan.track = track;
    // The new pan is absolute and starts from the track's stored pan, not an automated one: 10
    // points from 0.2 give 0.1. A missing track counts as centred.
    pan.pan = std::clamp((t != nullptr ? t->pan : 0.0f) - 0.01f * *dy, -1.0f, 1.0f);
    window.dispatch_action(gui::boxed(pan));
    return true;
}

bool scroll_header_volume(TrackId track, const gui::ScrollWheelEvent& event, gui::Window& window) {
    const auto dy = vertical_points(event);
    if (!dy) return false;
    actions::NudgeTrackVolume nudge;
    nudge.track = track;
    // Only the relative step is sent, with no limit applied here: 8 points give −1 dB.
    nudge.step = -0.125f * *dy;
    window.dispatch_action(gui::boxed(nudge));
    return true;
}

void open_track_menu(const EditView& view, TrackId track, gui::Point position, gui::Window& window) {
    gui::App& app = window.app();
    // Goes out before the selection is read for the group; reading first would use the selection
    // as it was before the press.
    context_select(track, window);
    const std::vector<TrackId> group = view.editor.read(app).selection.menu_group(track);
    view.open_menu(context_menu::track_menu_items(view.session.read(app), track, group), position, app);
}

void open_routing_menu(const EditView& view, TrackId track, gui::Point position, gui::Window& window) {
    gui::App& app = window.app();
    context_select(track, window);
    view.open_menu(context_menu::track_output_items(view.session.read(app), track), position, app);
}

std::optional<std::vector<context_menu::MenuItem>> range_menu_at(const EditView& view, TrackId track, float x,
                                                                 const gui::App& app) {
    const editing::Editor& e = view.editor.read(app);
    if (!e.range || !e.range->covers(track)) return std::nullopt;
    const auto f = timeline_fraction(x, *view.timeline_probe);
    if (!f) return std::nullopt;
    const Samples at = raw_time_at(*f, e.viewport);
    // The range is half open: from 1000 to 2000 it takes 1000 and 1999 but not 2000.
    if (at < e.range->start || !(at < e.range->end)) return std::nullopt;
    return context_menu::range_menu_items(view.session.read(app), *e.range);
}

}  // namespace velmora::ui
