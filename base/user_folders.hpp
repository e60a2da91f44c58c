// The user's own folders for Velmora, after the XDG base directory rules, read from the
// environment on every call. Nothing else in the tree reads these variables.
//
//   config_dir()      $XDG_CONFIG_HOME/velmora, else $HOME/.config/velmora: settings, their
//                     schema, the keymap, the control map and the project lists
//   cache_dir()       $XDG_CACHE_HOME/velmora, else $HOME/.cache/velmora: scan caches
//   state_dir()       $XDG_STATE_HOME/velmora, else $HOME/.local/state/velmora
//   agent_socket_dir()  $XDG_RUNTIME_DIR/velmora, else state_dir(/tmp) / "mcp"
//   vst3_user_dir()   $HOME/.vst3, the user's VST3 plug-in folder; nothing when HOME is unset,
//                     empty, relative or not valid UTF-8
//
// Which values count:
// - XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_STATE_HOME only when they hold an absolute path
//   that is valid UTF-8; otherwise HOME is used.
// - HOME when it is set and valid UTF-8. Set to the empty text it counts: the folder is then
//   relative to the working folder (".config/velmora").
// - XDG_RUNTIME_DIR when it is set and valid UTF-8; the empty text counts too (the folder is
//   then "velmora", relative).
// Where HOME is needed and does not count, the one-argument forms give nothing and the
// two-argument forms put `home` in its place (a caller's own fallback, "." or "/tmp": the
// cache folder with "." is ./.cache/velmora).
#pragma once

#include <filesystem>
#include <optional>

namespace velmora::user_folders {

std::optional<std::filesystem::path> config_dir();
std::filesystem::path config_dir(const std::filesystem::path& home);
std::optional<std::filesystem::path> cache_dir();
std::filesystem::path cache_dir(const std::filesystem::path& home);
std::optional<std::filesystem::path> state_dir();
std::filesystem::path state_dir(const std::filesystem::path& home);

// The folder of the agent sockets of this user's workstation windows.
std::filesystem::path agent_socket_dir();

std::optional<std::filesystem::path> vst3_user_dir();

}  // namespace velmora::user_folders
