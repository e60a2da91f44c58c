// Rows of the route table: automation curves (session edits, one step of undo each), the
// lanes the arrangement shows (editor state) and the curve a gesture previews in the waveforms.
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"

namespace velmora::ui::commands {

namespace {

using editing::Editor;
using waveform::WaveformController;
using SessionCx = gui::Context<Session>;

// The committed curve lands in the session first; the preview of its lane then gives way to
// a refresh from the session, which now holds it.
void set_curve(Workspace& w, const actions::SetCurve& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    std::vector<automation::Breakpoint> points = contents_of(a.points);
    const std::uint64_t at = w.transport.read(app).position();
    w.session.update(
        app, [&](Session& s, SessionCx& scx) { s.set_curve_ref(a.binding, std::move(points), at, scx); });
    w.waveforms.update(app, [&](WaveformController& c, WaveformController::Cx& wcx) {
        c.commit_curve_preview(a.binding, wcx);
    });
}

// The gesture's shared list itself; the controller keeps it until the next preview or commit.
void preview_curve(Workspace& w, const actions::PreviewWaveformCurve& a, gui::Window&, Cx& cx) {
    w.waveforms.update(cx.app(), [&](WaveformController& c, WaveformController::Cx& wcx) {
        c.preview_curve(a.binding, a.points.value, wcx);
    });
}

// To the curve's first point, with its lane brought into sight; a lane without points: nothing.
void jump_to_curve(Workspace& w, const actions::JumpToCurve& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::optional<Samples> start = w.session.read(app).curve_start(a.binding);
    if (!start) return;
    w.transport.update(
        app, [&](transport::Transport& t, transport::Transport::Cx& tcx) { t.locate(start->value, tcx); });
    w.editor.update(app, [&](Editor& e, Editor::Cx& ecx) { e.reveal_lane(a.binding, ecx); });
}

// Coming from another view shows the lanes; in the arrangement the key hides or shows them all.
void toggle_automation_lanes(Workspace& w, const actions::ToggleAutomationLanes&, gui::Window& window,
                             Cx& cx) {
    const bool was_edit = w.view == WorkspaceView::Edit;
    w.set_view(WorkspaceView::Edit, window, cx);
    w.editor.update(cx.app(), [&](Editor& e, Editor::Cx& ecx) {
        if (was_edit)
            e.toggle_automation_lanes(ecx);
        else
            e.show_automation_lanes(ecx);
    });
}

}  // namespace

void install_automation_routes(const Routes& r) {
    route<actions::SetCurve>(r, set_curve);
    route<actions::PreviewWaveformCurve>(r, preview_curve);
    session_route<actions::ClearCurve>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.clear_curve(a.binding, at, scx);
    });
    session_route<actions::ThinCurve>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.thin_curve_ref(a.binding, at, scx);
    });
    session_route<actions::SetSegmentShape>(r,
                                            [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
                                                s.set_segment_shape_ref(a.binding, a.point, a.shape, at, scx);
                                            });
    session_route<actions::CycleTrackAutomation>(
        r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
            s.cycle_automation(a.track, at, scx);
        });
    route<actions::JumpToCurve>(r, jump_to_curve);
    editor_route<actions::ToggleAutomationLane>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.toggle_lane(a.binding, ecx); });
    // The handle's drag reports how far the lane's edge moved since the last report.
    editor_route<actions::ResizeAutomationLane>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.resize_lane(a.binding, a.height, ecx); });
    editor_route<actions::PointLaneAt>(
        r, [](Editor& e, const auto& a, Editor::Cx& ecx) { e.set_lane_target(a.track, a.binding, ecx); });
    editor_route<actions::ToggleAutomationMode>(
        r, [](Editor& e, const auto&, Editor::Cx& ecx) { e.toggle_automation_mode(ecx); });
    route<actions::ToggleAutomationLanes>(r, toggle_automation_lanes);
}

}  // namespace velmora::ui::commands
