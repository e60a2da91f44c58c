// The application-wide settings store: reads settings.json at start-up (or takes over the
// older layout and project lists), writes the schema beside it, and writes changes back
// 400 ms after the last one and once more at quit, replacing the file atomically.
//
// Files lie in the user configuration folder (base/user_folders.hpp); without one nothing is
// read or written and changes live in memory only.
//
// A file is never lost unseen:
// - settings.json that is not a JSON object is moved to settings.unreadable.json before a
//   fresh file is written; a file with an unreadable section is copied there before it is
//   rewritten in its repaired form;
// - when that move or copy fails, or settings.json exists but cannot be read, the store is
//   not writable for the rest of the run and the file is left exactly as it is;
// - a file of a newer format is never rewritten.
// Everything here runs on the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/shell/settings.hpp"
#include "gui/core/app.hpp"

namespace velmora::gui {
class Windows;
}

namespace velmora::settings {

// An older file that was found but could not be taken over.
struct Unadopted {
    std::filesystem::path path;
    std::string reason;
};

// The store, an App global installed by `init`.
struct Store {
    Settings settings;
    // What start-up found, for the startup notice.
    std::vector<Issue> issues;
    std::vector<Unadopted> unadopted;
    // Where the file as read was kept (moved or copied) at start-up.
    std::optional<std::filesystem::path> kept_copy;
    gui::Task pending_flush;
    // Fixed at start-up.
    bool writable = true;
    // The settings in memory differ from what was last written.
    bool dirty = false;
};

// <config>/settings.json; nothing when there is no user configuration folder.
std::optional<std::filesystem::path> settings_path();
// <config>/settings.schema.json.
std::optional<std::filesystem::path> schema_path();

// Reads the settings, installs the Store, writes the schema, registers the quit hook and arms
// the first write when the file needs one. Once, at start-up.
void init(gui::App& app);

const Store& store(const gui::App& app);
const Settings& current(const gui::App& app);

// The only way to change a preference: applies `change`, validates, and when anything saved
// changed logs the validation issues, marks the store dirty, refreshes every window and
// arms the flush.
void update(gui::Windows& windows, const std::function<void(Settings&)>& change);

// (Re)starts the 400 ms wait before the flush; nothing when the store is not writable.
void arm(gui::App& app);
// Writes the settings when they are dirty and writable.
void flush(gui::App& app);

}  // namespace velmora::settings
