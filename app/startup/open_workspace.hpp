// Opening a project window: every model object and service of the window made in a fixed
// order over the window's services (an App global, see window_services.hpp), the start-up
// checks run and logged, the plug-in scan and the audio-input watch started, and the window
// opened with the Workspace as its root view and recorded in the project lists.
//
//   open_workspace          builds and opens the window now; a window the platform refuses
//                           stops the program with the platform's message.
//   open_workspace_in_task  the same, queued on the UI thread (for a background result).
//   plugin_scan_task        scans off the UI thread, logs what a format lacks and hands the
//                           registry to the session; a session gone by then takes nothing and
//                           no count is logged.
//   audio_input_task        sets the session's audio inputs now and after every device change.
//                           The window owns it: closing the window ends it and lets the audio
//                           input go at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "gui/core/app.hpp"

namespace velmora {
struct Session;
namespace gui {
class Windows;
}  // namespace gui
namespace plugins {
class PluginScanner;
}  // namespace plugins
namespace routing {
class AudioInput;
}  // namespace routing
}  // namespace velmora

namespace velmora::startup {

inline constexpr float kWorkspaceWidth = 1440;
inline constexpr float kWorkspaceHeight = 900;

void open_workspace(gui::Windows& windows, Session session, std::optional<std::filesystem::path> folder);
void open_workspace_in_task(gui::Windows& windows, Session session,
                            std::optional<std::filesystem::path> folder);

gui::Task plugin_scan_task(gui::App& app, std::shared_ptr<const plugins::PluginScanner> scanner,
                           gui::WeakEntity<Session> session);
gui::Task audio_input_task(gui::App& app, std::shared_ptr<routing::AudioInput> input,
                           gui::WeakEntity<Session> session);

}  // namespace velmora::startup
