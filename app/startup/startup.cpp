/*
 * Prepares the application-wide state and then opens the first windows. The globals come first
 * because open_workspace reads its services, control map and project history from them, and the
 * close hook is in place before a window can close. The action handlers keep a reference to the
 * windows object, which must therefore outlive them.
 */
#include "app/startup/startup.hpp"

#include <cstddef>
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/menus.hpp"
#include "app/shell/project_history.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/startup/open_workspace.hpp"
#include "app/ui/home/home_view.hpp"
#include "base/log.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/window.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"

namespace velmora::startup {

namespace {

// The old bindings are cleared first, or ones removed from the configuration would stay in force.
// Menus are installed last, after the bindings, as at start-up.
void reload_keymap(gui::Windows& windows) {
    gui::App& app = windows.app();
    app.keymap().clear();
    keymap::init(app);
    app.set_global(control_map::load());
    menus::install(windows);
}

void register_handlers(gui::Windows& windows) {
    gui::App& app = windows.app();
    app.on_action<actions::ReloadKeymap>(
        [&windows](const actions::ReloadKeymap&, gui::ActionEvent&) { reload_keymap(windows); });
    app.on_action<actions::Quit>(
        [&windows](const actions::Quit&, gui::ActionEvent&) { windows.request_quit(); });
    app.on_action<actions::OpenHome>(
        [&windows](const actions::OpenHome&, gui::ActionEvent&) { (void)ui::home::open(windows); });
}

// The history hears of the closing before the program may quit. An open home window counts too, so
// closing the last project beside it does not quit.
void window_closed(gui::WindowId window, gui::Windows& windows) {
    project_history::closed(windows, window);
    if (windows.windows().empty()) windows.quit();
}

}  // namespace

void run(gui::Windows& windows) { run(windows, engine_services()); }

void run(gui::Windows& windows, WindowServices services) {
    gui::App& app = windows.app();
    app.set_global(std::move(services));
    app.set_global(shell::WorkspaceOpener{open_workspace, open_workspace_in_task});

    settings::init(app);
    theme::init(windows);
    app.set_global(control_map::load());
    keymap::init(app);
    menus::install(windows);
    register_handlers(windows);
    app.set_global(project_history::ProjectHistory{});
    windows.on_window_closed(window_closed);

    // A copy, because opening a project records it in these same settings and could change the
    // list during the loop.
    const auto restore = settings::store(app).settings.projects.restore;
    std::size_t opened = 0;
    for (const auto& path : restore) {
        auto project = open_project(path);
        if (!project) {
            VELMORA_WARN("velmora", "could not restore {}: {}", path.string(), project.error().display());
            continue;
        }
        open_workspace(windows, std::move(project->session), std::move(project->summary.folder));
        ++opened;
    }
    // Counts successes, not entries: three listed projects that all fail leave 0 and bring up the
    // home window, while one success keeps it shut.
    if (opened == 0) (void)ui::home::open(windows);
    windows.platform().activate();
}

}  // namespace velmora::startup
