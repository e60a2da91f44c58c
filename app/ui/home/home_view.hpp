// The home window: a window of its own, 720 by 560 points, titled "Velmora", whose root view
// takes the keyboard focus under the key context "Home". It shows the project to resume, the
// other recent projects and the samples, read once when the view is made, and opens one of
// them, a blank project or a browsed folder in a project window of its own, closing itself.
// Every call of `home::open` opens a new one; an open home window is never reused.
//
//   home::project_name(folder)  the string "name" of its project.json; else the folder's stem;
//                               "untitled" for a path without a last component
//   home::elide(folder)         the place that holds the folder: "~/" for HOME and below it,
//                               "…/" and the last three parts of a deeper place
//   home::touched(folder)       how long ago project.json was written; none when that cannot
//                               be read or lies in the future
//
// The openers run their file work in the background; a failure comes back to the footer,
// a success opens the project window even when the home window has gone meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/app.hpp"
#include "gui/core/window.hpp"
#include "model/launch/launch_board.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

struct HomeView {
    using Cx = gui::Context<HomeView>;

    launch::LaunchBoard board;
    // The settings' recent projects as they were when the view was made, in their order.
    std::vector<std::filesystem::path> recent_paths;
    gui::FocusHandle focus_handle;
    std::optional<std::string> status;  // the failure of the last opener
    bool busy = false;                  // an opener of this window runs

    // Reads the recent list from the settings and measures each project on disk.
    static HomeView create(const gui::App& app);

    gui::AnyElement render(gui::Window& window, Cx& cx);
    gui::Div render_band(std::string_view title, std::span<const launch::LaunchRow> rows,
                         const Theme& theme) const;
    gui::Div render_row(const launch::LaunchRow& row, const Theme& theme) const;

    // The openers: handlers of OpenRecent, OpenSample, NewProject and OpenProject.
    void open_recent(std::uint64_t index, gui::Window& window, Cx& cx);
    void open_sample(std::string_view key, gui::Window& window, Cx& cx);
    void new_project(gui::Window& window, Cx& cx);
    void browse(gui::Window& window, Cx& cx);
};

namespace home {

inline constexpr gui::Size kWindowSize{720, 560};

// Opens a home window and focuses its view; the window, or why it could not be opened.
std::expected<gui::WindowHandle, gui::WindowError> open(gui::Windows& windows);

std::string project_name(const std::filesystem::path& folder);
std::string elide(const std::filesystem::path& folder);
// The same against the home folder `home` (none: HOME unset).
std::string elide(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);
std::optional<std::chrono::nanoseconds> touched(const std::filesystem::path& folder);
// The recent project as the board takes it: its name, place, age and whether it is gone.
launch::RecentProject recent_project(const std::filesystem::path& folder);
// A warning "sample {key}: {asset} did not travel" for each asset of a sample project that
// kept its stored place.
void report_untravelled(std::string_view key, std::span<const std::string> assets);

}  // namespace home

}  // namespace velmora::ui
