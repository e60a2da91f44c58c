// The state of the open new-project sheet (the name field, the folder it goes into, the last
// failure and whether a create runs) and what the sheet shows of it.
//
//   NewProjectState::plan      the project folder create would write, or why there is none
//   new_project::problem_text  the line shown for a problem
//   new_project::default_location
//                              the folder holding the window's project folder; else HOME;
//                              else "."
//   new_project::elide         "~/" for the home folder, "…/" and the last three parts of a
//                              deeper path
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/core/app.hpp"
#include "gui/core/task.hpp"

namespace velmora::ui {

class TextField;

namespace new_project {

enum class Problem : std::uint8_t { NeedsName = 0, PathInName = 1, Writing = 2 };

// The folder a create writes: the location joined with "<trimmed name>.velmora".
struct Plan {
    std::string name;
    std::filesystem::path folder;
    friend bool operator==(const Plan&, const Plan&) = default;
};

std::string_view problem_text(Problem problem);

// The plan of a sheet holding `name` at `location`; Writing while `creating`.
std::expected<Plan, Problem> plan(std::string_view name, const std::filesystem::path& location,
                                  bool creating);

// The folder holding `path`: its parent, a trailing separator not counted; a root or an
// empty path is its own (none is empty).
std::filesystem::path parent(const std::filesystem::path& path);

std::filesystem::path default_location(const std::optional<std::filesystem::path>& project_root);

// The path shortened for the sheet, against the home folder `home` (none: HOME unset).
std::string elide(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
// The same against the environment's HOME.
std::string elide(const std::filesystem::path& path);

}  // namespace new_project

struct NewProjectState {
    gui::Entity<TextField> name_field;
    std::filesystem::path location;
    std::optional<std::string> error;  // the failure of the last create
    bool creating = false;
    // The Workspace redrawing with the field, and Enter in it creating the project.
    gui::Subscription watch;
    gui::Subscription submit;

    std::expected<new_project::Plan, new_project::Problem> plan(const gui::App& app) const;
};

}  // namespace velmora::ui
