// The application global through which views that open project windows (the home window, the
// open and new-project flows) reach the window opening, which sits in a later library. The
// start-up routine sets it; tests set their own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace velmora {
struct Session;
namespace gui {
class Windows;
}  // namespace gui
}  // namespace velmora

namespace velmora::shell {

struct WorkspaceOpener {
    // (windows, a loaded session, the folder it was read from; none: never saved)
    using Open = std::function<void(gui::Windows&, Session, std::optional<std::filesystem::path>)>;
    // Opens the project's window now; only on the UI thread, outside any model update.
    Open open;
    // The same from a background task's result: queued on the UI thread, run after the
    // update that delivered the result has ended.
    Open open_in_task;
};

}  // namespace velmora::shell
