// The project lists: which window shows which project folder, and the settings' "recent"
// (newest first, at most RECENT_MAX, no two equal by components) and "restore" (one entry
// per open project window) lists rewritten from it through the settings store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

namespace velmora::gui {
class Windows;
enum class WindowId : std::uint64_t;
}  // namespace velmora::gui

namespace velmora::project_history {

// App global: the project folder of each open project window.
struct ProjectHistory {
    std::map<gui::WindowId, std::filesystem::path> windows;
};

// A project window has opened on `folder` (or a window's folder changed): it goes to the
// front of "recent", and "restore" lists every open project.
void opened(gui::Windows& windows, gui::WindowId window, const std::filesystem::path& folder);
// A window has closed: "restore" lists the projects still open; "recent" is kept.
void closed(gui::Windows& windows, gui::WindowId window);

}  // namespace velmora::project_history
