// The arrangement's smaller pointer handlers and the root's listeners: the ruler locates or
// draws a time range, the wheel scrolls or zooms the timeline, the blade mark follows the
// pointer, and a left release ends a held parameter and the gesture in progress.
#include <cmath>
#include <limits>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "base/numbers.hpp"
#include "gui/core/conventions.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

// Hands the two times on exactly as given, without putting them in order: a ruler drag passes its
// anchor first and the pointer second, so `start` may be the later one.
void select_time_range(Samples start, Samples end, gui::Window& window) {
    actions::SelectTimeRange select;
    select.start = start;
    select.end = end;
    window.dispatch_action(gui::boxed(select));
}

// Runs f(view, event, window, cx) on the view while it exists.
template <class E, class F>
auto on_view(gui::WeakEntity<EditView> self, F f) {
    // The closure owns the weak handle and `f`, so a listener built here doesn't keep the view
    // alive. The event and the context are used only during the call, which is why the inner
    // lambda can capture by reference.
    return [self = std::move(self), f = std::move(f)](const E& event, gui::EventContext& ec) {
        (void)self.update(ec.app(), [&](EditView& v, EditView::Cx& cx) { f(v, event, ec.window(), cx); });
    };
}

template <class D>
void follow_drag(gui::Div& root, const gui::WeakEntity<EditView>& self,
                 void (EditView::*handler)(const gui::DragMoveEvent&, gui::Window&, EditView::Cx&)) {
    gui::listeners(root).on_drag_move<D>(
        on_view<gui::DragMoveEvent>(self, [handler](EditView& v, const gui::DragMoveEvent& e, gui::Window& w,
                                                    EditView::Cx& cx) { (v.*handler)(e, w, cx); }));
}

}  // namespace

// The press decides what the drag after it does. With shift it leaves an anchor, and
// on_ruler_drag_move stretches a range from it; without shift it clears the anchor, and the drag
// keeps moving the playhead.
void EditView::on_ruler_mouse_down(const gui::MouseDownEvent& event, gui::Window& window, Cx&) {
    if (!event.modifiers.shift) {
        ruler_anchor.reset();
        locate_from_ruler(event.position.x, window);
        return;
    }
    // The result is stored even when it is empty. A shift press with no grid time under it
    // therefore leaves no anchor, and the drag that follows locates instead of selecting.
    const auto t = grid_time(event.position.x, window.app());
    ruler_anchor = t;
    // Both ends are the same time, so the press by itself asks for a range of no length; the first
    // drag move widens it.
    if (t) select_time_range(*t, *t, window);
}

void EditView::on_ruler_drag_move(const gui::DragMoveEvent& event, gui::Window& window, Cx&) {
    // Moves that carry another payload, or come from another button, belong to other gestures and
    // must not touch the playhead or the range.
    if (event.get<RulerDrag>() == nullptr || event.button != gui::MouseButton::Left) return;
    if (!ruler_anchor) {
        locate_from_ruler(event.position.x, window);
        return;
    }
    // The anchor stays put while the other end follows the pointer. With the anchor at 4800 and
    // the pointer at 1200 the action carries start 4800 and end 1200. A pointer with no grid time
    // sends nothing, so the last range stands.
    if (const auto t = grid_time(event.position.x, window.app()))
        select_time_range(*ruler_anchor, *t, window);
}

void EditView::locate_from_ruler(float x, gui::Window& window) const {
    const auto t = grid_time(x, window.app());
    if (!t) return;
    actions::LocatePlayhead locate;
    locate.at = *t;
    window.dispatch_action(gui::boxed(locate));
}

// One wheel event either zooms or scrolls, never both: with the platform or control key held only
// the vertical part counts, without them only the horizontal part. Either way the pointer must
// have a place on the timeline, or nothing is sent.
void EditView::on_scroll(const gui::ScrollWheelEvent& event, gui::Window& window) const {
    const auto f = timeline_fraction(event.position.x, *timeline_probe);
    if (!f) return;
    const gui::Point d = event.delta.points(gui::conventions::kScrollLinePoints);
    if (event.modifiers.platform || event.modifiers.control) {
        if (d.y == 0.0f) return;
        actions::ZoomTimeline zoom;
        // No movement would be a factor of 1, and 180 points add 1 to it: 18 points up give 1.1
        // and 90 give 1.5. The anchor is the pointer's fraction of the timeline's width.
        zoom.factor = d.y / 180.0f + 1.0f;
        zoom.anchor = *f;
        window.dispatch_action(gui::boxed(zoom));
        return;
    }
    if (d.x == 0.0f) return;
    const double span = static_cast<double>(editor.read(window.app()).viewport.span);
    // Converts points to samples by the share of the timeline they cover: 50 points on a 1000
    // point timeline spanning 48000 samples are 2400 samples. The floor of 1 keeps a width of 0
    // from dividing by zero.
    const std::int64_t s = num::round_to_i64(static_cast<double>(d.x) /
                                             std::fmax(static_cast<double>(timeline_probe->b), 1.0) * span);
    // A movement that rounds to no whole sample is dropped here, so no empty scroll is dispatched.
    if (s == 0) return;
    actions::ScrollTimeline scroll;
    // The delta runs against the wheel's sign, so the 2400 above becomes -2400. The smallest
    // 64-bit value has no positive counterpart and negating it would overflow, so the largest
    // value stands in for it.
    scroll.delta =
        s == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -s;
    window.dispatch_action(gui::boxed(scroll));
}

// `next` stays empty unless the blade tool is active and blade_at finds a place, so the first move
// after a tool change also removes an old mark.
void EditView::on_blade_move(gui::Point pointer, Cx& cx) {
    std::optional<BladeMark> next;
    if (editor.read(cx.app()).tool == editing::Tool::Blade) {
        if (const auto blade = blade_at(pointer.x, cx.app())) {
            next = BladeMark{settled_by(blade->first, blade->second), std::nullopt};
            if (blade->second.landmark) next->landmark = blade->second.landmark->kind;
        }
    }
    // Pointer moves arrive constantly, and most leave the mark where it was; comparing first means
    // the view redraws only when the mark really changes.
    if (next == blade_mark) return;
    blade_mark = next;
    cx.notify();
}

void EditView::release_pointer(gui::Window& window, Cx& cx) {
    if (held_param) {
        actions::ReleaseParam release;
        // The parameter is copied out and cleared before the dispatch, so a further release finds
        // nothing held and sends no second action.
        release.param = *held_param;
        held_param.reset();
        window.dispatch_action(gui::boxed(release));
    }
    // Runs whether or not a parameter was held, since the same release also ends any gesture in
    // progress.
    commit_gesture(window, cx);
}

void EditView::wire_ruler(gui::Div& strip, Cx& cx) const {
    const gui::WeakEntity<EditView> self = cx.weak_entity();
    gui::Listeners& on = gui::listeners(strip);
    // The drag needs a preview element; an empty one means nothing is drawn beside the pointer
    // while the ruler is dragged.
    on.on_drag<RulerDrag>(RulerDrag{},
                          [](const RulerDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
    on.on_mouse_down(
        gui::MouseButton::Left,
        on_view<gui::MouseDownEvent>(self, [](EditView& v, const gui::MouseDownEvent& e, gui::Window& w,
                                              Cx& vcx) { v.on_ruler_mouse_down(e, w, vcx); }));
    follow_drag<RulerDrag>(strip, self, &EditView::on_ruler_drag_move);
}

void EditView::wire_lane_drags(gui::Div& root, Cx& cx) const {
    const gui::WeakEntity<EditView> self = cx.weak_entity();
    // These drags start on elements inside a lane, but their moves are handled at the root, whose
    // handlers find the lane through the payload or the view's gesture.
    follow_drag<PointDrag>(root, self, &EditView::on_point_drag);
    follow_drag<LaneDrag>(root, self, &EditView::on_lane_band_drag);
    follow_drag<ScaleDrag>(root, self, &EditView::on_scale_drag);
}

void EditView::wire_root(gui::Div& root, Cx& cx) const {
    const gui::WeakEntity<EditView> self = cx.weak_entity();
    follow_drag<MarqueeDrag>(root, self, &EditView::on_marquee_drag);
    follow_drag<RangeDrag>(root, self, &EditView::on_range_drag);
    follow_drag<RangeEdgeDrag>(root, self, &EditView::on_range_edge_drag);
    follow_drag<TrimDrag>(root, self, &EditView::on_trim_drag);
    wire_lane_drags(root, cx);

    // The press listener below runs in the capture phase because inner elements, such as a lane's
    // parameter button, stop the press from bubbling; it has to record the press point before they
    // do.
    gui::Listeners& on = gui::listeners(root);
    // Every left press inside the view is where a drag that follows measures from, and brings
    // the keyboard into the view unless it is already inside.
    on.on_mouse_down(
        gui::MouseButton::Left,
        [cell = press_point, focus = focus_handle](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            *cell = ProbePair{e.position.x, e.position.y};
            if (!focus.contains_focused(ec.window())) ec.window().focus(focus);
        },
        gui::Phase::Capture);
    const auto release = on_view<gui::MouseUpEvent>(
        self,
        [](EditView& v, const gui::MouseUpEvent&, gui::Window& w, Cx& vcx) { v.release_pointer(w, vcx); });
    on.on_mouse_up(gui::MouseButton::Left, release);
    // A release outside (a lost grab arrives as one) ends the held parameter as well: the
    // transport would otherwise keep writing its touch until some later release.
    on.mouse_up_out.push_back({gui::Phase::Bubble, gui::MouseButton::Left, release});
    on.scroll_wheel.push_back(
        {gui::Phase::Bubble, std::nullopt,
         on_view<gui::ScrollWheelEvent>(self, [](EditView& v, const gui::ScrollWheelEvent& e, gui::Window& w,
                                                 Cx&) { v.on_scroll(e, w); })});
    on.on_mouse_move(
        on_view<gui::MouseMoveEvent>(self, [](EditView& v, const gui::MouseMoveEvent& e, gui::Window&,
                                              Cx& vcx) { v.on_blade_move(e.position, vcx); }));
    // A pinch anywhere on the view zooms about the pointer's place across the lanes; left of
    // them it does nothing.
    on.pinch.push_back({gui::Phase::Bubble, std::nullopt,
                        [cell = timeline_probe](const gui::PinchEvent& e, gui::EventContext& ec) {
                            // Only the shared probe cell is captured, not the view, so the
                            // fraction is worked out from the width the cell holds when the pinch
                            // arrives.
                            const auto anchor = timeline_fraction(e.position.x, *cell);
                            if (!anchor) return;
                            actions::ZoomTimeline zoom;
                            // The delta is relative to the present scale: 0.25 gives a factor of
                            // 1.25, and -0.2 gives 0.8.
                            zoom.factor = 1.0f + e.scale_delta;
                            zoom.anchor = *anchor;
                            ec.dispatch_action(gui::boxed(zoom));
                        }});
}

}  // namespace velmora::ui
