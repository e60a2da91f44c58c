// Rows of the route table: how the arrangement is looked at. Each is one viewport, snap or
// clock operation of the editor, which notifies when a value changed.
#include <cstdint>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"

namespace velmora::ui::commands {

namespace {

using editing::Editor;

// Zooming in by this much and out by its inverse keeps a round trip where it started.
constexpr double kViewportZoomStep = 1.6;
// 1 / 1.6 is 0.625, so the two factors multiply to one. Change them as a pair: a step of 2.0 would
// need 0.5 here, or zooming in and then out would end at another scale.
constexpr double kViewportZoomOutStep = 0.625;

// f(Editor&, const A&, session length, playhead, Editor::Cx&).
template <class A, class F>
void viewport_route(const Routes& r, F) {
    // The function object handed in has no parameter name, because only its type matters: `F{}`
    // builds a new one inside the row. That compiles only for a lambda without captures, so
    // everything an operation needs has to come through its five arguments.
    route<A>(r, [](Workspace& w, const A& a, gui::Window&, Cx& cx) {
        gui::App& app = cx.app();
        // The length and the playhead are copied out before the editor's update starts. The
        // operation therefore sees the values as they stood when the action arrived, and needs no
        // access to the session or the transport.
        const std::uint64_t length = w.session.read(app).length.value;
        const Samples playhead{w.transport.read(app).position()};
        w.editor.update(app, [&](Editor& e, Editor::Cx& ecx) { F{}(e, a, length, playhead, ecx); });
    });
}

}  // namespace

void install_viewport_routes(const Routes& r) {
    viewport_route<actions::ZoomIn>(
        r, [](Editor& e, const auto&, std::uint64_t length, Samples at, Editor::Cx& ecx) {
            // The playhead is the point zoomed around, here and in ZoomOut, so both directions
            // share one fixed point and can undo each other.
            e.zoom_around(at, length, kViewportZoomStep, ecx);
        });
    viewport_route<actions::ZoomOut>(
        r, [](Editor& e, const auto&, std::uint64_t length, Samples at, Editor::Cx& ecx) {
            e.zoom_around(at, length, kViewportZoomOutStep, ecx);
        });
    viewport_route<actions::ZoomToFit>(r, [](Editor& e, const auto&, std::uint64_t length, Samples,
                                             Editor::Cx& ecx) { e.zoom_to_fit(length, ecx); });
    viewport_route<actions::ZoomTimeline>(
        r, [](Editor& e, const auto& a, std::uint64_t length, Samples, Editor::Cx& ecx) {
            // Unlike the two fixed steps above, the factor and the anchor both come from the
            // action, and the playhead is left unused.
            e.zoom(length, a.factor, a.anchor, ecx);
        });
    viewport_route<actions::ScrollTimeline>(r, [](Editor& e, const auto& a, std::uint64_t length, Samples,
                                                  Editor::Cx& ecx) { e.scroll(a.delta, length, ecx); });
    viewport_route<actions::SetTimeFormat>(r, [](Editor& e, const auto& a, std::uint64_t, Samples,
                                                 Editor::Cx& ecx) { e.set_clock(a.clock, ecx); });
    viewport_route<actions::CycleTimeFormat>(
        r, [](Editor& e, const auto&, std::uint64_t, Samples, Editor::Cx& ecx) { e.cycle_clock(ecx); });
    viewport_route<actions::SetSnapGrid>(r, [](Editor& e, const auto& a, std::uint64_t, Samples,
                                               Editor::Cx& ecx) { e.set_snap_grid(a.grid, ecx); });
    viewport_route<actions::SetSnapMode>(r, [](Editor& e, const auto& a, std::uint64_t, Samples,
                                               Editor::Cx& ecx) { e.set_snap_mode(a.mode, ecx); });
    viewport_route<actions::CycleSnapMode>(
        r, [](Editor& e, const auto&, std::uint64_t, Samples, Editor::Cx& ecx) { e.cycle_snap_mode(ecx); });
    viewport_route<actions::CycleSnapGrid>(
        r, [](Editor& e, const auto&, std::uint64_t, Samples, Editor::Cx& ecx) { e.cycle_snap_grid(ecx); });
    viewport_route<actions::ToggleSnap>(
        r, [](Editor& e, const auto&, std::uint64_t, Samples, Editor::Cx& ecx) { e.toggle_snap(ecx); });
    viewport_route<actions::ToggleSnapMagnet>(
        r, [](Editor& e, const auto& a, std::uint64_t, Samples, Editor::Cx& ecx) {
            // The cast keeps the low eight bits, so a magnet's value has to lie within 0 to 255 to
            // reach the editor unchanged.
            e.toggle_snap_magnet(static_cast<std::uint8_t>(a.magnet), ecx);
        });
}

}  // namespace velmora::ui::commands
