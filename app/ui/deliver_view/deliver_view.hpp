// The delivery view: the set column of artifacts, the artifact sheet, the pre-flight and
// history column and the export bar, over the window's session, export job and drag state.
// It edits nothing itself: every gesture dispatches a typed action. Each render derives the
// delivery plan, the pre-flight host and the findings afresh; the view keeps only the picked
// artifact, the artifact whose name its field holds, its focus and its scroll handles.
//
//   DeliverView::create       observes the session, the export job and the drag state
//   current_artifact          the selection while it is in the set, else the first artifact
//   render                    the body row over the export bar
//   render_set_column, ...    the regions, from the values the render derived
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/task.hpp"
#include "gui/core/window.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
namespace delivery {
struct DeliveryPlan;
struct DeliveryRecord;
struct ExportArtifact;
struct Finding;
struct PlannedRender;
}  // namespace delivery
}  // namespace velmora

namespace velmora::ui {

class TextField;

namespace deliver {
// The history shows at most this many records, newest first.
inline constexpr std::size_t kHistoryShown = 20;

// One row of the set: the artifact's on key, name, summary and file count; a click selects
// it, the row drags it, and a drag over it reports the artifact's drop zone.
gui::Div artifact_row(const delivery::ExportArtifact& artifact, std::size_t index, std::size_t file_count,
                      bool selected, const gui::Entity<SessionDragState>& drag,
                      const ui_kit::ZoneState<drag::SessionDrag>& zone, const Theme& theme,
                      gui::Window& window);
// One pre-flight finding: its chip and message, then its "go to it" and fix keys.
gui::Div finding_row(std::size_t index, const delivery::Finding& finding, const Theme& theme);
// What the export bar shows besides the export job: the delivery folder and this frame's
// plan and findings.
struct ExportBarInputs {
    const std::optional<std::filesystem::path>* folder = nullptr;
    const delivery::Export* job = nullptr;
    const delivery::DeliveryPlan* plan = nullptr;
    const std::vector<delivery::Finding>* findings = nullptr;
};
gui::Div export_bar(const ExportBarInputs& in, const Theme& theme);
// The right column: the findings under their tallies, then the newest deliveries.
gui::Div checks_column(const std::vector<delivery::Finding>& findings,
                       const std::vector<delivery::DeliveryRecord>& history,
                       const gui::Entity<help::HelpMode>& help, const Theme& theme, gui::App& app);
}  // namespace deliver

struct DeliverView {
    using Cx = gui::Context<DeliverView>;

    gui::Entity<Session> session;
    gui::Entity<delivery::Export> export_job;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help;
    PlatformCapabilities capabilities;
    // The artifact-name field; the artifact sheet shows it in its header.
    gui::Entity<TextField> name_field;
    // The artifact the user picked; kept when it leaves the set.
    std::optional<ArtifactId> selected;
    // The artifact whose name `name_field` was last filled with: the one a submit renames.
    std::optional<ArtifactId> named;
    gui::FocusHandle focus;
    gui::ScrollHandle set_scroll;
    gui::ScrollHandle sheet_scroll;
    gui::ScrollHandle findings_scroll;
    gui::ScrollHandle history_scroll;
    gui::Subscription name_subscription;

    static DeliverView create(gui::Entity<Session> session, gui::Entity<delivery::Export> export_job,
                              gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                              PlatformCapabilities capabilities, gui::Windows& windows, Cx& cx);

    // The selection while the delivery still holds it, else the set's first artifact.
    std::optional<ArtifactId> current_artifact(const Session& s) const;
    // Enter in the name field: RenameArtifact for `named` with the text trimmed, to the active
    // window; after an empty name the field shows the stored name again.
    void submit_name(std::string_view text, gui::Windows& windows, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
    gui::Div render_set_column(const delivery::DeliveryPlan& plan, std::optional<ArtifactId> current,
                               const Theme& theme, gui::Window& window, Cx& cx) const;
    gui::Div render_sheet(const std::vector<delivery::PlannedRender>& renders,
                          std::optional<ArtifactId> current, const Theme& theme, gui::Window& window,
                          Cx& cx) const;

private:
    // Fills the field with the current artifact's name when the current artifact changed.
    void follow_current(std::optional<ArtifactId> current, const Session& s, Cx& cx);
};

}  // namespace velmora::ui
