// Rows of the route table: scores written from clips and scenes, and deliveries (artifacts
// minted and shown, renders started, measured and cancelled, the delivery folder, the
// delivery window).
#include <string>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/delivery/export_job.hpp"
#include "model/scores/score_write.hpp"
#include "model/session/clip_edit_types.hpp"

namespace velmora::ui::commands {

namespace {

// Scores are written on the sixteenth-note grid.
constexpr Grid kScoreGrid{Grid::Kind::Sixteenths};

}  // namespace

void install_delivery_routes(const Routes& r) {
    route<actions::ExportClipScore>(r, [](Workspace& w, const auto& a, gui::Window& window, Cx& cx) {
        auto outcome = w.session.read(cx.app()).clip_score(a.track, a.clip, kScoreGrid);
        w.write_score(std::move(outcome), window, cx);
    });
    route<actions::ExportSceneScore>(r, [](Workspace& w, const auto& a, gui::Window& window, Cx& cx) {
        auto outcome = w.session.read(cx.app()).scene_score(a.scene, kScoreGrid);
        w.write_score(std::move(outcome), window, cx);
    });
    session_route<actions::AddArtifact>(
        r, [](Session& s, const auto&, std::uint64_t at, gui::Context<Session>& scx) {
            return s.add_artifact(fmt::format("Artifact {}", s.delivery.artifacts.size() + 1),
                                  delivery::ArtifactSource{}, at, scx);
        });
    session_route<actions::RenameArtifact>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            // A name of white space only keeps the old one.
            return s.edit_artifact(a.artifact, a.name ? *a.name : std::string(), at, scx);
        });
    session_route<actions::RemoveArtifact>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.remove_artifact(a.artifact, at, scx);
        });
    session_route<actions::DuplicateArtifact>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.duplicate_artifact(a.artifact, at, scx);
        });
    session_route<actions::MoveArtifact>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.move_artifact(a.artifact, static_cast<std::size_t>(a.to), at, scx);
        });
    session_route<actions::StepArtifact>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.step_artifact(a.artifact, a.well, at, scx);
        });
    session_route<actions::ApplyDeliveryFix>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            return s.apply_fix(a.fix, at, scx);
        });
    // The delivery view shows the sheet of whatever id it is given.
    route<actions::SelectArtifact>(r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) {
        w.deliver_view.update(cx.app(), [&](DeliverView& v, gui::Context<DeliverView>& vcx) {
            v.selected = a.artifact;
            vcx.notify();
        });
    });
    route<actions::DeliverMixdown>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.deliver_preset("Mixdown", delivery::ArtifactSource{}, window, cx);
    });
    route<actions::DeliverStems>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        delivery::ArtifactSource each;
        each.kind = delivery::ArtifactSource::Kind::Each;
        w.deliver_preset("Stems", std::move(each), window, cx);
    });
    route<actions::StemFromSelection>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.stem_from_selection(window, cx); });
    route<actions::ExportTimeSelection>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.export_time_selection(window, cx);
    });
    route<actions::ShowDeliverView>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.show_deliver_window(window, cx); });
    route<actions::ExportSet>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.start_export({}, cx); });
    route<actions::ExportSelectedArtifact>(
        r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) { w.start_export(a.artifact, cx); });
    route<actions::MeasureArtifact>(
        r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) { w.measure_artifact(a.artifact, cx); });
    route<actions::CancelExport>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.export_job.update(cx.app(),
                            [](delivery::Export& e, gui::Context<delivery::Export>& ecx) { e.cancel(ecx); });
    });
    route<actions::ChooseDeliveryFolder>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.choose_delivery_folder(window, cx);
    });
}

}  // namespace velmora::ui::commands
