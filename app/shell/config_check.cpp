/*
 * Turns the problems recorded by the settings, keymap and control-map loaders into start-up
 * findings, each with a title, a detail and a way to put it right. ConfigFilesCheck::of gathers
 * them once from the App and hands the finished list to an immutable check, so run() only returns
 * that list. A later reload therefore shows up only in a check made after it. The three helper
 * functions append to one shared vector, and the order of their calls is the order of the
 * findings.
 */
#include "app/shell/config_check.hpp"

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "app/shell/control_map.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/settings_store.hpp"
#include "gui/core/app.hpp"

namespace velmora::startup {

namespace {

namespace fs = std::filesystem;

// One title per kind of problem; what differs from case to case goes into the detail and the fix.
constexpr std::string_view kSettingsUnread = "some settings couldn't be read";
constexpr std::string_view kSettingsNewer = "settings are from a newer build";
constexpr std::string_view kKeymapUnused = "some key bindings aren't in use";
constexpr std::string_view kControlMapUnused = "the control-surface map isn't in use";

StartupFinding misleading(std::string_view title, std::string detail, std::string fix) {
    return StartupFinding{std::string(title), std::move(detail), std::move(fix), FindingSeverity::Misleading};
}

// Without a settings path the bare file name stands in, so the sentence still names a file.
std::string shown(const std::optional<fs::path>& path) { return path ? path->native() : "settings.json"; }

// Where the text of an unreadable file or section can still be found, or the file to correct.
std::string recovery(const std::optional<fs::path>& kept, const std::optional<fs::path>& file) {
    // A kept copy takes precedence: the user is sent to it rather than told to correct the
    // original.
    if (kept)
        return fmt::format("the file as it was is kept at {}; copy back what you need from it",
                           kept->native());
    return fmt::format("correct {}, then start Velmora again; until then it is left as it is", shown(file));
}

// Adds one finding per issue of the three kinds tested below, in the store's order, then one per
// older file that was not adopted. An issue of another kind adds nothing.
void settings_findings(const settings::Store& store, std::vector<StartupFinding>& out) {
    const auto file = settings::settings_path();
    for (const settings::Issue& issue : store.issues) {
        if (const auto* unreadable = std::get_if<settings::Issue::FileUnreadable>(&issue.kind)) {
            out.push_back(misleading(kSettingsUnread, issue.label(), recovery(unreadable->kept_at, file)));
        } else if (std::holds_alternative<settings::Issue::SectionUnreadable>(issue.kind)) {
            // A section has no copy of its own, so it points to the store's copy of the whole
            // file, while an unreadable file carries its own path in kept_at.
            out.push_back(misleading(kSettingsUnread, issue.label(), recovery(store.kept_copy, file)));
        } else if (std::holds_alternative<settings::Issue::NewerFormat>(issue.kind)) {
            out.push_back(
                misleading(kSettingsNewer, issue.label(),
                           fmt::format("changes made here aren't saved to {}; change it with the newer build",
                                       shown(file))));
        }
    }
    for (const settings::Unadopted& older : store.unadopted)
        out.push_back(misleading(
            kSettingsUnread,
            fmt::format("settings: could not adopt {}: {}", older.path.native(), older.reason),
            fmt::format("{} won't be read again; set what it held in this build", older.path.native())));
}

void keymap_findings(const keymap::UserKeymapProblem& problem, std::vector<StartupFinding>& out) {
    // Zero skipped entries means here that the keymap as a whole was not loaded. Otherwise the
    // count follows the first warning: 1 gives "1 entry skipped", 3 gives "3 entries skipped".
    std::string detail = problem.skipped == 0
                             ? fmt::format("{}; none of its bindings are in use", problem.first_warning)
                             : fmt::format("{}; {} {} skipped", problem.first_warning, problem.skipped,
                                           problem.skipped == 1 ? "entry" : "entries");
    out.push_back(misleading(kKeymapUnused, std::move(detail),
                             fmt::format("correct {}, then reload the keymap", problem.path.native())));
}

void control_map_findings(const control_map::Unreadable& unreadable, std::vector<StartupFinding>& out) {
    out.push_back(misleading(kControlMapUnused,
                             fmt::format("control map: could not read {}: {}; the default map is in use",
                                         unreadable.path.native(), unreadable.error),
                             fmt::format("correct {}, then reload the keymap", unreadable.path.native())));
}

}  // namespace

std::shared_ptr<const ConfigFilesCheck> ConfigFilesCheck::of(const gui::App& app) {
    std::vector<StartupFinding> found;
    // A store that was never installed as a global is passed over, because there is nothing
    // recorded to read.
    if (app.has_global<settings::Store>()) settings_findings(settings::store(app), found);
    // Two conditions must hold: a keymap load took place, and it recorded a problem with the
    // user's file.
    if (const auto load = keymap::last_load(app); load && load->user_problem)
        keymap_findings(*load->user_problem, found);
    if (app.has_global<control_map::ControlMapStore>()) {
        if (const auto& unreadable = app.global<control_map::ControlMapStore>().unreadable)
            control_map_findings(*unreadable, found);
    }
    return std::make_shared<const ConfigFilesCheck>(std::move(found));
}

}  // namespace velmora::startup
