// Rows of the route table: scores written from clips and scenes, and deliveries (artifacts
// minted and shown, renders started, measured and cancelled, the delivery folder, the
// delivery window).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/deliver_window/delivery_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/scores/score_write.hpp"
#include "model/session/clip_edit_types.hpp"

namespace velmora::ui::commands {

namespace {

// Scores are written on the sixteenth-note grid.
constexpr Grid kScoreGrid{Grid::Kind::Sixteenths};

// A row over the models the project window shares with its delivery window:
// f(DeliveryModels, const A&, App&).
template <class A, class F>
void delivery_models_route(const Routes& r, F) {
    route<A>(r, [](Workspace& w, const A& action, gui::Window&, Cx& cx) {
        F{}(delivery_actions::models_of(w), action, cx.app());
    });
}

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
    namespace da = delivery_actions;
    // The rows the delivery window's root has too: one call each, the same call there.
    delivery_models_route<actions::AddArtifact>(
        r, [](const auto& m, const auto&, gui::App& app) { da::add_artifact(m, app); });
    delivery_models_route<actions::RenameArtifact>(r, [](const auto& m, const auto& a, gui::App& app) {
        da::rename_artifact(m, a.artifact, a.name ? *a.name : std::string(), app);
    });
    delivery_models_route<actions::RemoveArtifact>(
        r, [](const auto& m, const auto& a, gui::App& app) { da::remove_artifact(m, a.artifact, app); });
    delivery_models_route<actions::DuplicateArtifact>(
        r, [](const auto& m, const auto& a, gui::App& app) { da::duplicate_artifact(m, a.artifact, app); });
    delivery_models_route<actions::MoveArtifact>(r, [](const auto& m, const auto& a, gui::App& app) {
        da::move_artifact(m, a.artifact, static_cast<std::size_t>(a.to), app);
    });
    delivery_models_route<actions::StepArtifact>(r, [](const auto& m, const auto& a, gui::App& app) {
        da::step_artifact(m, a.artifact, a.well, app);
    });
    delivery_models_route<actions::ApplyDeliveryFix>(
        r, [](const auto& m, const auto& a, gui::App& app) { da::apply_fix(m, a.fix, app); });
    delivery_models_route<actions::SelectArtifact>(
        r, [](const auto& m, const auto& a, gui::App& app) { da::select_artifact(m, a.artifact, app); });
    delivery_models_route<actions::CancelExport>(
        r, [](const auto& m, const auto&, gui::App& app) { da::cancel_export(m, app); });
    // The Workspace's own operations, which the delivery window forwards here.
    route<actions::DeliverMixdown>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        da::deliver_mixdown(w, window, cx);
    });
    route<actions::DeliverStems>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { da::deliver_stems(w, window, cx); });
    route<actions::ExportSet>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.start_export(std::nullopt, cx); });
    route<actions::ExportSelectedArtifact>(
        r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) { w.start_export(a.artifact, cx); });
    route<actions::MeasureArtifact>(
        r, [](Workspace& w, const auto& a, gui::Window&, Cx& cx) { w.measure_artifact(a.artifact, cx); });
    route<actions::ChooseDeliveryFolder>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.choose_delivery_folder(window, cx);
    });
    // The project window's own doors: the delivery window has none of them.
    route<actions::StemFromSelection>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.stem_from_selection(window, cx); });
    route<actions::ExportTimeSelection>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.export_time_selection(window, cx);
    });
    route<actions::ShowDeliverView>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.show_deliver_window(window, cx); });
}

}  // namespace velmora::ui::commands
