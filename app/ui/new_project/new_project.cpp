// The new-project sheet's plan and short paths, and the Workspace's operations on the sheet:
// opening it, choosing the folder, and creating the project in the background.
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/new_projects.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/ui/new_project/new_project_state.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/text.hpp"
#include "gui/core/platform.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace new_project {

std::string_view problem_text(Problem problem) {
    switch (problem) {
        case Problem::NeedsName: return "a project needs a name";
        case Problem::PathInName: return "a name can't contain a path";
        case Problem::Writing: return "writing…";
    }
    return "";
}

std::expected<Plan, Problem> plan(std::string_view name, const std::filesystem::path& location,
                                  bool creating) {
    if (creating) return std::unexpected(Problem::Writing);
    auto project = ProjectName::create(name);
    if (!project)
        return std::unexpected(project.error() == ProjectName::Failure::Empty ? Problem::NeedsName
                                                                              : Problem::PathInName);
    return Plan{project->text(), location / project->directory()};
}

namespace {

std::optional<std::filesystem::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    return std::filesystem::path(home);
}

// The components of `path` after the first `skip` (a leading "/" counts as one), as shown:
// "." inside the path and the empty name a trailing separator leaves are not counted, and
// invalid UTF-8 is replaced.
std::vector<std::string> components(const std::filesystem::path& path, std::size_t skip) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string& name = part.native();
        if (name.empty() || (name == "." && !parts.empty())) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        parts.push_back(text::from_utf8_lossy(name));
    }
    return parts;
}

// How many components `home` is a prefix of `path` by; none when it is not one.
std::optional<std::size_t> inside(const std::filesystem::path& path, const std::filesystem::path& home) {
    const auto outer = components(home, 0);
    const auto whole = components(path, 0);
    if (outer.empty() || outer.size() > whole.size()) return std::nullopt;
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (outer[i] != whole[i]) return std::nullopt;
    return outer.size();
}

std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < parts.size(); ++i) {
        // A leading root is "/" itself and needs no separator after it.
        if (!text.empty() && text.back() != '/') text += '/';
        text += parts[i];
    }
    return text;
}

}  // namespace

std::filesystem::path parent(const std::filesystem::path& path) {
    std::filesystem::path trimmed = path;
    // "Song.velmora/" names the same folder as "Song.velmora".
    while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
    if (!trimmed.has_relative_path()) return trimmed;  // a root, or nothing: no parent
    return trimmed.parent_path();
}

std::filesystem::path default_location(const std::optional<std::filesystem::path>& project_root) {
    if (project_root) {
        std::filesystem::path folder = parent(*project_root);
        if (!folder.empty() && !settings::same_path(folder, *project_root)) return folder;
    }
    if (auto home = home_folder()) return *home;
    return ".";
}

std::string elide(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
    std::string prefix;
    std::vector<std::string> rest;
    if (auto depth = home ? inside(path, *home) : std::nullopt) {
        prefix = "~/";
        rest = components(path, *depth);
    } else {
        rest = components(path, 0);
    }
    if (rest.size() > 3) return "…/" + joined(rest, rest.size() - 3);
    return prefix + joined(rest, 0);
}

std::string elide(const std::filesystem::path& path) { return elide(path, home_folder()); }

}  // namespace new_project

std::expected<new_project::Plan, new_project::Problem> NewProjectState::plan(const gui::App& app) const {
    const std::string_view name = name_field ? std::string_view(name_field.read(app).value()) : "";
    return new_project::plan(name, location, creating);
}

void Workspace::open_new_project(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    close_modals(cx);

    auto field = app.insert(TextField("project name"));
    field.update(app, [](TextField& f, gui::Context<TextField>& fcx) {
        f.offer(std::string(samples::kBlankProjectName), fcx);
    });
    NewProjectState sheet;
    sheet.name_field = field;
    sheet.location = new_project::default_location(project_root);
    sheet.watch = cx.observe(field, [](Workspace&, const auto&, Cx& wcx) { wcx.notify(); });
    // The window is found by its id when Enter comes; once it has closed nothing happens.
    sheet.submit = cx.template subscribe<TextFieldEvent>(
        field,
        [&windows = window.windows(), id = window.id()](Workspace&, const auto&, const TextFieldEvent&, Cx&) {
            gui::Window* target = windows.get(id);
            if (target == nullptr || target->is_closed()) return;
            (void)target->dispatch_action(gui::boxed(actions::CreateProject{}));
        });
    window.focus(field.read(app).focus);
    new_project = std::move(sheet);
    cx.notify();
}

void Workspace::create_project(gui::Window& window, Cx& cx) {
    if (!new_project) return;
    gui::App& app = cx.app();
    auto planned = new_project->plan(app);
    if (!planned) return;

    Session blank = Session::blank(samples::new_session_id(), planned->name);
    SessionDocument document = blank.document();
    new_project->creating = true;
    new_project->error.reset();
    cx.notify();

    // The write outlives the sheet and the window: a project written after they closed
    // still opens.
    app.background_spawn(
           [folder = std::move(planned->folder), document = std::move(document)] {
               return velmora::create_project(folder, document);
           },
           [weak = cx.weak_entity(), &windows = window.windows(), session = std::move(blank),
            sheet_field = new_project->name_field.downgrade()](
               std::expected<ProjectSummary, StoreError> result, gui::App& ui) mutable {
               if (result) {
                   ui.global<shell::WorkspaceOpener>().open_in_task(windows, std::move(session),
                                                                    result->folder);
               }
               (void)weak.update(ui, [&](Workspace& w, Cx& wcx) {
                   // Only the sheet that asked: one opened since starts afresh.
                   if (!w.new_project || w.new_project->name_field.downgrade() != sheet_field) return;
                   if (result) {
                       w.new_project.reset();
                   } else {
                       w.new_project->creating = false;
                       w.new_project->error = result.error().display();
                   }
                   wcx.notify();
               });
           })
        .detach();
}

void Workspace::choose_project_location(gui::Window& window, Cx& cx) {
    if (!new_project) return;
    gui::PathPromptOptions options;
    options.files = false;
    options.directories = true;
    options.multiple = false;
    options.label = "Choose";
    window.windows().platform().prompt_for_paths(
        std::move(options),
        [weak = cx.weak_entity(), &app = cx.app()](std::optional<std::vector<std::string>> paths) {
            if (!paths || paths->empty()) return;
            // The answer may come inside another update: the sheet takes it after that ends.
            app.spawn([weak, folder = std::filesystem::path(paths->front())](gui::App& ui) mutable {
                   (void)weak.update(
                       ui, [&](Workspace& w, Cx& wcx) { w.set_project_location(std::move(folder), wcx); });
               })
                .detach();
        });
}

void Workspace::set_project_location(std::filesystem::path location, Cx& cx) {
    if (!new_project) return;
    if (settings::same_path(location, new_project->location)) return;
    new_project->location = std::move(location);
    new_project->error.reset();
    cx.notify();
}

bool Workspace::dismiss_new_project(Cx& cx) {
    if (!new_project) return false;
    new_project.reset();
    cx.notify();
    return true;
}

}  // namespace velmora::ui
