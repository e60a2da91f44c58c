// Rows of the route table: track structure, routing and outputs, and the layout-only rows of
// folders, track heights and mixer strips. Only the picker and the rename rows change the
// Workspace's own state; the session, the editor and the mix view notify for themselves.
#include <string>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session_op.hpp"

namespace velmora::ui::commands {

namespace {

using SCx = gui::Context<Session>;

// The template of the track picker's row: Audio, Instrument, Aux; any other row adds Audio.
TrackTemplate picker_template(std::uint64_t row) {
    switch (row) {
        case 1: return TrackTemplate::Instrument;
        case 2: return TrackTemplate::Aux;
        default: return TrackTemplate::Audio;
    }
}

// Renames the track as typed and closes the rename field when it was open for that track.
void rename_track(Workspace& w, const actions::RenameTrack& a, Cx& cx) {
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    op::SetTrackName name{a.name ? *a.name : std::string(), a.track};
    w.session.update(app,
                     [&](Session& s, SCx& scx) { (void)s.try_apply(SessionOp(std::move(name)), at, scx); });
    if (w.track_rename && w.track_rename->track == a.track) {
        w.track_rename.reset();
        cx.notify();
    }
}

}  // namespace

void install_track_structure_routes(const Routes& r) {
    // ---- adding, removing, duplicating and renaming tracks
    route<actions::AddTrack>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.close_modals(cx);
        w.track_picker = 0;
        cx.notify();
    });
    session_route<actions::AddTrackFrom>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        return s.add_track(picker_template(a.index), at, scx);
    });
    session_route<actions::RemoveTrack>(
        r, [](Session& s, const actions::RemoveTrack& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.remove_track_report(a.track, at, scx);
        });
    session_route<actions::RemoveTracks>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) { s.remove_tracks(a.tracks, at, scx); });
    session_route<actions::DuplicateTrack>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        s.duplicate_track(a.track, at, scx);
    });
    route<actions::BeginRenameTrack>(r, [](Workspace& w, const auto& a, gui::Window& window, Cx& cx) {
        w.open_track_rename(a.track, window, cx);
    });
    route<actions::RenameTrack>(
        r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) { rename_track(w, a, cx); });

    // ---- folders made by grouping
    session_route<actions::GroupTracks>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        return s.group_tracks(a.tracks, at, scx);
    });
    session_route<actions::UngroupTracks>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) { return s.ungroup(a.track, at, scx); });

    // ---- inputs, outputs and the project output
    session_route<actions::SetTrackOutput>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        const auto output =
            a.output ? routing::TrackOutput::track(*a.output) : routing::TrackOutput::master();
        s.set_track_output(a.track, output, at, scx);
    });
    session_route<actions::SetTrackInput>(r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
        return s.set_track_input(a.track, a.endpoint, at, scx);
    });
    session_route<actions::RouteTrackToProjectOutput>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
            s.route_track_to_project_output(a.track, at, scx);
        });
    session_route<actions::ClearTrackProjectOutputRoute>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
            s.clear_track_project_output_route(a.track, at, scx);
        });
    session_route<actions::ToggleProjectOutputMatrixCell>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
            s.toggle_project_output_cell(a.track, a.source, a.output, at, scx);
        });
    session_route<actions::CycleProjectOutputLayout>(
        r,
        [](Session& s, const auto&, std::uint64_t at, SCx& scx) { s.cycle_project_output_layout(at, scx); });
    session_route<actions::CycleTrackChannelLayout>(
        r, [](Session& s, const auto& a, std::uint64_t at, SCx& scx) {
            s.cycle_channel_layout(a.track, at, scx);
        });

    // ---- layout only: never the session, never the history
    route<actions::ToggleFolderCollapse>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        w.editor.update(cx.app(), [&](editing::Editor& e, editing::Editor::Cx& ecx) {
            e.toggle_folder_collapse(a.track, ecx);
        });
    });
    route<actions::CycleTrackHeight>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        w.editor.update(cx.app(), [&](editing::Editor& e, editing::Editor::Cx& ecx) {
            e.cycle_track_height(a.track, ecx);
        });
    });
    route<actions::ToggleChannelStrip>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        w.mix_view.update(
            cx.app(), [&](MixView& m, gui::Context<MixView>& mcx) { m.toggle_channel_strip(a.track, mcx); });
    });
}

}  // namespace velmora::ui::commands
