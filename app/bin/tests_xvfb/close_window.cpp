/*
 * Opens its own connection to the X server, compares the title of each direct child of the root
 * window, and sends the close message to the first match. A true result means the message was
 * sent, not that the window has closed.
 */
#include "app/bin/tests_xvfb/close_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora::testing {

// Asks the window titled `title` to close, as a window manager's close button does.
bool close_window(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    bool sent = false;
    ::Window root = DefaultRootWindow(display);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        // Stops at the first window the message went to; a later window with the same title is
        // left alone.
        for (unsigned i = 0; i < count && !sent; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* name = nullptr;
            // The length 1024 counts 32-bit units, so at most 4096 bytes of a title are read and a
            // longer one never matches.
            if (XGetWindowProperty(display, children[i], net_name, 0, 1024, False, utf8, &type, &format,
                                   &items, &after, &name) == Success &&
                name != nullptr) {
                if (std::string(reinterpret_cast<char*>(name), items) == title) {
                    XEvent e{};
                    e.xclient.type = ClientMessage;
                    e.xclient.window = children[i];
                    e.xclient.message_type = protocols;
                    // Format 32 makes the receiver read the data as longs, where the protocol atom
                    // and time go.
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = static_cast<long>(delete_window);
                    e.xclient.data.l[1] = CurrentTime;
                    sent = XSendEvent(display, children[i], False, NoEventMask, &e) != 0;
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

}  // namespace velmora::testing
