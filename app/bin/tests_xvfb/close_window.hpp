// Closing a window of another program as a window manager's close button does: the
// WM_DELETE_WINDOW message sent to the top-level window whose title (_NET_WM_NAME) equals
// `title`, on the display DISPLAY names. False when no such window was found or the display
// could not be opened. Xlib's names stay in the .cpp file.
#pragma once

#include <string>

namespace velmora::testing {

bool close_window(const std::string& title);

}  // namespace velmora::testing
