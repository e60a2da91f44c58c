// The workstation's start-up routine, run once on the UI thread after the App and its
// platform are made: settings, theme, control-surface map, key bindings and menus; the
// application-wide Quit, ReloadKeymap and OpenHome handlers and the window-closed hook; then
// the projects of the restore list reopened (each failure logged as "could not restore
// {path}: {error}"), the home window when none opened, and the program brought to the front.
#pragma once

#include "app/startup/window_services.hpp"

namespace velmora::gui {
class Windows;
}  // namespace velmora::gui

namespace velmora::startup {

// Starts the workstation on `windows`, whose project windows run on the engine's services.
void run(gui::Windows& windows);
// The same with the services given (tests: fakes in place of the engine and devices).
void run(gui::Windows& windows, WindowServices services);

}  // namespace velmora::startup
