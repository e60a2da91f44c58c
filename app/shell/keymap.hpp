// The keymap loader: reads the default keymap compiled into the program and the user's
// keymap.json (in the configuration folder), turns every valid entry into a key binding
// and installs the whole list, defaults first, in one call.
//
// A keymap document is a JSON array of blocks, each an object
//     {"context": "EditView && !TextInput", "bindings": {"cmd-shift-z": "velmora::Redo"}}
// ("context" absent or null: everywhere; other keys ignored) or the array
// [context, bindings]. The bindings are read in document order, a keystroke written twice
// giving two pairs. Any fault in any block refuses the whole document. Problems are logged
// under "velmora::keymap" and skipped; nothing is ever written back.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "gui/core/keymap.hpp"

namespace velmora::gui {
class App;
}  // namespace velmora::gui

namespace velmora::keymap {

inline constexpr std::string_view kLogTarget = "velmora::keymap";
// The source name of the embedded default keymap in log lines.
inline constexpr std::string_view kDefaultSource = "keymaps/default.json (embedded)";

// (keystroke, action name), as written.
using BindingPair = std::pair<std::string, std::string>;

// One block of a keymap document, as read: texts only, interpreted by `collect`.
struct Section {
    std::optional<std::string> context;
    std::vector<BindingPair> bindings;

    static std::expected<Section, json::Error> read_json(const json::Value& block);
    friend bool operator==(const Section&, const Section&) = default;
};

// The pairs of a "bindings" object in document order, every entry kept.
std::expected<std::vector<BindingPair>, json::Error> ordered_bindings(const json::Value& bindings);

// A whole document: its blocks, or the first fault (then no block at all).
std::expected<std::vector<Section>, json::Error> read_document(std::string_view text);

// The default keymap's JSON text.
std::string_view default_keymap();

// Appends the bindings of one document to `bindings`, counting in `skipped` the entries that
// make none. `source` names the document in log lines. Actions are built by name from the
// process registry.
void collect(std::string_view text, std::string_view source, std::vector<gui::KeyBinding>& bindings,
             std::size_t& skipped);

// What the last `init` of an App found wrong with the user's keymap.json, for the start-up
// notice (an App global, set by every `init`): the file that could not be read or was not
// a valid keymap, or from which entries were skipped. None when the file was missing or
// fully used.
struct UserKeymapProblem {
    std::filesystem::path path;
    std::string first_warning;  // the first warning logged about the file
    std::size_t skipped = 0;    // entries of the file that made no binding
    friend bool operator==(const UserKeymapProblem&, const UserKeymapProblem&) = default;
};
struct LoadResult {
    std::size_t installed = 0;
    std::size_t skipped = 0;
    std::optional<UserKeymapProblem> user_problem;
    friend bool operator==(const LoadResult&, const LoadResult&) = default;
};

// Builds the keymap (defaults, then keymap.json of the configuration folder:
// $XDG_CONFIG_HOME/velmora, else $HOME/.config/velmora), logs "keymap: N bindings
// installed, M entries skipped" and installs the list in the App's keymap after the
// bindings already there (reloading clears them first). Records the
// LoadResult as an App global.
void init(gui::App& app);

// The LoadResult of the App's last `init`; none before the first.
std::optional<LoadResult> last_load(const gui::App& app);

}  // namespace velmora::keymap
