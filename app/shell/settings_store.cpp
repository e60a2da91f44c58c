/*
 * Holds the settings in one App global and carries them between memory and disk. init reads the
 * file into a Start, moves that into the Store, writes the schema and registers the quit hook.
 * Later changes go through update, which marks the store dirty and calls arm; flush then writes
 * when the timer fires or the program quits. A write needs both flags: writable is settled while
 * reading, and dirty is cleared only after a successful write. init must run before the other
 * functions that take the App, since they look up the Store.
 */
#include "app/shell/settings_store.hpp"

#include <chrono>
#include <utility>

#include "app/shell/read_file.hpp"
#include "app/shell/settings_schema.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/user_folders.hpp"
#include "gui/core/window.hpp"

namespace velmora::settings {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSettingsStoreTarget = "velmora::settings";
constexpr gui::Duration kFlushDelay = 400ms;

// Only the last extension is replaced and the dot is added, so settings.json gives
// settings.unreadable.json in the same folder. The name is fixed, so a newer copy takes the place
// of an older one.
fs::path unreadable_copy_path(const fs::path& settings) {
    fs::path copy = settings;
    copy.replace_extension("unreadable.json");
    return copy;
}

std::string shown(const fs::path& p) { return p.native(); }

// Other kinds of issue do not call for a copy before the file is rewritten.
bool has_section_issue(const std::vector<Issue>& issues) {
    for (const auto& i : issues)
        if (std::holds_alternative<Issue::SectionUnreadable>(i.kind)) return true;
    return false;
}

struct Start {
    // Decoding an empty object means that a start without a file gets the same values as a file
    // with no keys.
    Reading reading = Settings::decode("{}");
    // Becomes true only once the text has been read; init uses it to decide whether a file has to
    // be created.
    bool existed = false;
    std::vector<Unadopted> unadopted;
    std::optional<fs::path> kept_copy;
};

// Takes over the older layout and project lists of `config` when they read.
void adopt_legacy(const fs::path& config, Start& start) {
    Settings& s = start.reading.settings;
    const fs::path layout_path = config / "layout.json";
    // A file that cannot be opened, missing or not, is passed over silently. Only text that was
    // read but not understood is recorded as unadopted.
    if (auto text = shell::read_file(layout_path)) {
        if (auto layout = LegacyLayout::read_json(*text)) {
            s.layout.ledger_open = layout->ledger_open;
            VELMORA_INFO(kSettingsStoreTarget, "settings: adopted {}", shown(layout_path));
        } else {
            VELMORA_WARN(kSettingsStoreTarget, "settings: could not adopt {}: {}", shown(layout_path),
                         layout.error().display());
            start.unadopted.push_back({layout_path, layout.error().display()});
        }
    }
    const fs::path projects_path = config / "projects.json";
    if (auto text = shell::read_file(projects_path)) {
        if (auto projects = LegacyProjects::read_json(*text)) {
            s.projects.recent = std::move(projects->recent);
            s.projects.restore = std::move(projects->restore);
            VELMORA_INFO(kSettingsStoreTarget, "settings: adopted {}", shown(projects_path));
        } else {
            VELMORA_WARN(kSettingsStoreTarget, "settings: could not adopt {}: {}", shown(projects_path),
                         projects.error().display());
            start.unadopted.push_back({projects_path, projects.error().display()});
        }
    }
    // The adopted values did not pass through Settings::decode, so they are validated here, after
    // both files, and the findings are added to those already present.
    auto issues = Settings::validate(s);
    start.reading.issues.insert(start.reading.issues.end(), std::make_move_iterator(issues.begin()),
                                std::make_move_iterator(issues.end()));
}

// Reads settings.json (or the older files). A file that this run could not keep a copy of,
// or could not read at all, leaves the store not writable, so the file stays as it is.
Start read_settings() {
    Start start;
    const auto path = settings_path();
    // Without a configuration folder the run starts from the defaults, and flush later stops for
    // the same reason.
    if (!path) return start;

    auto text = shell::read_file(*path);
    if (!text) {
        // Only a missing file leads to the older lists. Any other error, such as a denied
        // permission, means a file may exist with unknown content, which a write of defaults would
        // destroy.
        if (text.error() == std::errc::no_such_file_or_directory) {
            adopt_legacy(path->parent_path(), start);
            return start;
        }
        const std::string error = os_error_text(text.error());
        VELMORA_WARN(kSettingsStoreTarget, "settings: could not read {}: {}", shown(*path), error);
        start.reading.issues.push_back(Issue{Issue::FileUnreadable{error, std::nullopt}});
        start.reading.writable = false;
        return start;
    }

    start.existed = true;
    start.reading = Settings::decode(*text);
    Reading& reading = start.reading;
    // The pointer taken below refers to an element of reading.issues, so nothing may be added to
    // that list before kept_at has been set.
    const fs::path copy = unreadable_copy_path(*path);
    auto* unreadable =
        reading.issues.empty() ? nullptr : std::get_if<Issue::FileUnreadable>(&reading.issues.front().kind);
    if (unreadable) {
        std::error_code ec;
        // The move leaves no settings.json behind, so the next flush creates a new one. With the
        // error_code overload a failure is reported instead of thrown.
        fs::rename(*path, copy, ec);
        if (ec) {
            VELMORA_WARN(kSettingsStoreTarget, "settings: could not keep {} aside: {}", shown(*path),
                         os_error_text(ec));
            reading.writable = false;
        } else {
            unreadable->kept_at = copy;
            start.kept_copy = copy;
        }
        VELMORA_WARN(kSettingsStoreTarget, "settings: {} could not be read: {}", shown(*path),
                     unreadable->reason);
    } else if (reading.writable && has_section_issue(reading.issues)) {
        // The repaired file drops what could not be read: the text as it was is kept first.
        if (auto kept = write_atomically(copy, *text); !kept) {
            VELMORA_WARN(kSettingsStoreTarget, "settings: could not keep {} aside: {}", shown(*path),
                         os_error_text(kept.error()));
            reading.writable = false;
        } else {
            start.kept_copy = copy;
        }
    }
    return start;
}

}  // namespace

std::optional<fs::path> settings_path() {
    auto config = user_folders::config_dir();
    if (!config) return std::nullopt;
    return *config / "settings.json";
}

std::optional<fs::path> schema_path() {
    auto config = user_folders::config_dir();
    if (!config) return std::nullopt;
    return *config / kSchemaFileName;
}

void init(gui::App& app) {
    Start start = read_settings();
    for (const auto& issue : start.reading.issues) VELMORA_WARN(kSettingsStoreTarget, "{}", issue.label());

    Store store;
    store.writable = start.reading.writable;
    // Must be computed before the issues are moved out below. An existing file without issues
    // gives false and is not rewritten; a missing file gives true even without issues.
    store.dirty = store.writable && (!start.reading.issues.empty() || !start.existed);
    store.settings = std::move(start.reading.settings);
    store.issues = std::move(start.reading.issues);
    store.unadopted = std::move(start.unadopted);
    store.kept_copy = std::move(start.kept_copy);
    // Copied out because the store is moved into the App on the next line, and arm can run only
    // once the global is there.
    const bool dirty = store.dirty;
    app.set_global(std::move(store));

    // Written at every start, even when the settings are not writable, so the schema matches the
    // running program. A failure is only logged.
    if (auto path = schema_path()) {
        if (auto written = write_atomically(*path, schema_text()); !written)
            VELMORA_WARN(kSettingsStoreTarget, "settings: could not write {}: {}", shown(*path),
                         os_error_text(written.error()));
    }

    // The timer may not fire before the program ends, so quitting flushes directly. The write has
    // finished or failed when flush returns, hence a completion that is already done.
    app.on_quit([](gui::App& a) {
        flush(a);
        return gui::Completion::done();
    });
    if (dirty) arm(app);
}

const Store& store(const gui::App& app) { return app.global<Store>(); }

const Settings& current(const gui::App& app) { return store(app).settings; }

void update(gui::Windows& windows, const std::function<void(Settings&)>& change) {
    gui::App& app = windows.app();
    // Has to be taken before change runs, because change edits the stored settings in place.
    const KnownSettings snapshot = current(app).known();
    std::vector<Issue> issues;
    const bool changed = app.update_global<Store>([&](Store& s, gui::App&) {
        change(s.settings);
        issues = Settings::validate(s.settings);
        // Returning false leaves dirty as it was, so setting an equal value neither cancels a
        // pending write nor restarts its wait.
        if (snapshot.matches(s.settings)) return false;
        s.dirty = true;
        return true;
    });
    if (!changed) return;
    for (const auto& issue : issues) VELMORA_WARN(kSettingsStoreTarget, "{}", issue.label());
    windows.refresh_windows();
    arm(app);
}

void arm(gui::App& app) {
    if (!store(app).writable) return;
    // Replacing the stored task is what restarts the wait: changes at 0 ms and 300 ms lead to one
    // write at about 700 ms. The old task is moved into previous, so it is destroyed after
    // update_global has returned and not inside the callback.
    gui::Task next = app.after(kFlushDelay, [](gui::App& a) { flush(a); });
    gui::Task previous;
    app.update_global<Store>(
        [&](Store& s, gui::App&) { previous = std::exchange(s.pending_flush, std::move(next)); });
}

void flush(gui::App& app) {
    const Store& s = store(app);
    if (!s.dirty || !s.writable) return;
    // When encoding or writing fails, dirty stays set and no retry is armed; the next change or
    // the quit hook tries again.
    auto text = s.settings.encode();
    if (!text) {
        VELMORA_WARN(kSettingsStoreTarget, "settings: could not encode: {}", text.error());
        return;
    }
    const auto path = settings_path();
    if (!path) return;
    if (auto written = write_atomically(*path, *text); !written) {
        VELMORA_WARN(kSettingsStoreTarget, "settings: could not write {}: {}", shown(*path),
                     os_error_text(written.error()));
        return;
    }
    // When flush was called by the timer, the stored task is the one now running. It is moved out
    // so that it is destroyed only after the update has ended.
    gui::Task done;
    app.update_global<Store>([&](Store& st, gui::App&) {
        st.dirty = false;
        done = std::move(st.pending_flush);
    });
}

}  // namespace velmora::settings
