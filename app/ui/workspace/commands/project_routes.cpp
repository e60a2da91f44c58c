// Rows of the route table: opening, creating, saving and closing projects, and the two
// project sheets (the new-project sheet and the project settings).
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

namespace {

// f(ProjectSettingsState&) on the open settings sheet, then a redraw; nothing without one.
template <class F>
auto on_settings_sheet(F f) {
    return [f](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (!w.project_settings) return;
        f(*w.project_settings);
        cx.notify();
    };
}

}  // namespace

void install_project_routes(const Routes& r) {
    route<actions::NewProject>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.open_new_project(window, cx); });
    route<actions::ChooseProjectLocation>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.choose_project_location(window, cx);
    });
    route<actions::CreateProject>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.create_project(window, cx); });
    route<actions::OpenProject>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.open_project(window, cx); });
    route<actions::SaveProject>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.save_project(window, cx); });
    // Unsaved edits are asked about first; once the window goes, the shell's closed-window
    // hook rewrites the restore list.
    route<actions::CloseProject>(r, [](Workspace&, const auto&, gui::Window& window, Cx&) {
        window.windows().request_close(window.id());
    });
    route<actions::OpenProjectSettings>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        w.open_project_settings(window, cx);
    });
    route<actions::ApplyProjectSettings>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.apply_project_settings(cx); });
    route<actions::CycleProjectSampleRate>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        if (!w.project_settings || w.project_settings->rate_locked) return;
        w.project_settings->sample_rate = project::next_sample_rate(w.project_settings->sample_rate);
        cx.notify();
    });
    route<actions::CycleProjectBitDepth>(r, on_settings_sheet([](ProjectSettingsState& s) {
                                             s.bit_depth = project::next_bit_depth(s.bit_depth);
                                         }));
    route<actions::CycleProjectFrameRate>(r, on_settings_sheet([](ProjectSettingsState& s) {
                                              s.frame_rate = project::next_frame_rate(s.frame_rate);
                                          }));
}

}  // namespace velmora::ui::commands
