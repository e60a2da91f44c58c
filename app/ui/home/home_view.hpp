// The home window: a window of its own, 720 by 560 points, titled "Velmora", whose root view
// takes the keyboard focus under the key context "Home". Every call of `home::open` opens a
// new one; an open home window is never reused.
#pragma once

#include <expected>

#include "gui/core/app.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {

struct HomeView {
    using Cx = gui::Context<HomeView>;

    gui::FocusHandle focus_handle;

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

namespace home {

inline constexpr gui::Size kWindowSize{720, 560};

// Opens a home window and focuses its view; the window, or why it could not be opened.
std::expected<gui::WindowHandle, gui::WindowError> open(gui::Windows& windows);

}  // namespace home

}  // namespace velmora::ui
