// The application's menu bar: eight fixed menus built from literals alone, every item
// dispatching one typed action. Installed at start-up and again after every keymap reload,
// so each item shows the keystroke the keymap in force binds to its action.
#pragma once

#include <vector>

#include "gui/core/platform.hpp"

namespace velmora::gui {
class Keymap;
class Windows;
}  // namespace velmora::gui

namespace velmora::menus {

// The whole menu bar, each item showing the keystroke `keymap` last binds to its action
// (a user's binding comes after the defaults it overrides); none when nothing binds it.
std::vector<gui::Menu> menu_bar(const gui::Keymap& keymap);

// Builds the menu bar with the App's keymap and hands it to the platform, replacing any
// menu bar set before.
void install(gui::Windows& windows);

}  // namespace velmora::menus
