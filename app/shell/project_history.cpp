/*
 * Keeps an app-wide map from window to folder and, on each opening or closing, changes that map
 * first and then rewrites the stored lists from it, so the list written already includes the
 * change.
 */
#include "app/shell/project_history.hpp"

#include <utility>
#include <vector>

#include "app/shell/settings_store.hpp"
#include "gui/core/window.hpp"

namespace velmora::project_history {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> open_folders(const gui::App& app) {
    std::vector<fs::path> out;
    for (const auto& [id, folder] : app.global<ProjectHistory>().windows) out.push_back(folder);
    return out;
}

// Creates the empty map on first use and leaves an existing one alone, so windows already recorded
// survive.
void ensure(gui::App& app) {
    if (!app.has_global<ProjectHistory>()) app.set_global(ProjectHistory{});
}

}  // namespace

void opened(gui::Windows& windows, gui::WindowId window, const fs::path& folder) {
    gui::App& app = windows.app();
    ensure(app);
    app.update_global<ProjectHistory>(
        [&](ProjectHistory& h, gui::App&) { h.windows.insert_or_assign(window, folder); });
    std::vector<fs::path> restore = open_folders(app);
    settings::update(windows, [&](settings::Settings& s) {
        s.projects.restore = std::move(restore);
        auto& recent = s.projects.recent;
        // Removing every equal spelling before the insert keeps one entry per folder: with /a, /b
        // stored, opening /b/ gives /b/, /a.
        std::erase_if(recent, [&](const fs::path& p) { return settings::same_path(p, folder); });
        recent.insert(recent.begin(), folder);
        // The oldest entries sit at the end, so they are the ones cut.
        if (recent.size() > settings::RECENT_MAX) recent.resize(settings::RECENT_MAX);
    });
}

void closed(gui::Windows& windows, gui::WindowId window) {
    gui::App& app = windows.app();
    ensure(app);
    app.update_global<ProjectHistory>([&](ProjectHistory& h, gui::App&) { h.windows.erase(window); });
    std::vector<fs::path> restore = open_folders(app);
    settings::update(windows, [&](settings::Settings& s) { s.projects.restore = std::move(restore); });
}

}  // namespace velmora::project_history
