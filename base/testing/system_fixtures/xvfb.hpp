// A virtual X display of the test's own: Xvfb on the first free display number from `first_display`,
// started without a shell and stopped by its process id when the fixture goes.
//
//   XvfbDisplay::start     the running display; the reason to skip when Xvfb is missing, cannot
//                          start or does not serve a display within 10 s. A number another
//                          program's server takes first is passed over for the next
//   use_for_gtk            points this process at the display for GTK on X11: DISPLAY, then
//                          use_gtk_on_x11
//   use_gtk_on_x11         GTK on the X display DISPLAY names: no Wayland, the cairo renderer, no
//                          accessibility bus, settings in memory and no session bus unless one is set
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

struct XvfbOptions {
    int first_display = 90;
    std::uint32_t width = 1600;
    std::uint32_t height = 1000;
    std::vector<std::string> extra_arguments;  // e.g. "-wr" for a white root window
};

class XvfbDisplay {
public:
    static std::expected<std::unique_ptr<XvfbDisplay>, std::string> start(const XvfbOptions& options = {});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N"
    const std::string& display() const noexcept { return display_; }
    void use_for_gtk() const;

private:
    XvfbDisplay() = default;
    std::string display_;
    pid_t pid_ = -1;
};

void use_gtk_on_x11();

}  // namespace velmora::testing
