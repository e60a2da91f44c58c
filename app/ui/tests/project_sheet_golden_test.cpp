// The new-project sheet over the project window, drawn with the real fonts against its golden
// image: dark, default type scale, a name the sheet refuses; and the settings sheet with a
// tempo that does not read.
#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/project_settings/project_settings_state.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"

namespace velmora::ui {
namespace {

TEST(ProjectSheetGolden, NewProjectSheetWithANameProblem) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.route(actions::NewProject{});
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.new_project->location = "/music/projects";
        w.new_project->name_field.update(
            cx.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("a/b", fcx); });
    });
    gui::render::testing::expect_golden(h.tw(), "goldens/new_project_sheet@1x.png");
}

TEST(ProjectSheetGolden, ProjectSettingsSheetWithATempoHint) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.route(actions::OpenProjectSettings{});
    h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.project_settings->fields[ProjectSettingsState::Tempo].update(
            cx.app(), [](TextField& f, gui::Context<TextField>& fcx) { f.fill("fast", fcx); });
    });
    gui::render::testing::expect_golden(h.tw(), "goldens/project_settings_sheet@1x.png");
}

}  // namespace
}  // namespace velmora::ui
