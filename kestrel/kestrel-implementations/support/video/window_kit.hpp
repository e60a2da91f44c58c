// The small window kit the preview window is built on: a titled window of a size that shows
// 32-bit pixels and reports its keys, pointer, buttons and close request. Key numbers are X11
// key symbols, as the toolkit reports them for the key without modifiers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::support::video {

class KitWindow {
public:
    virtual ~KitWindow() = default;
    // Shows `pixels` (0x00RRGGBB, rows of `stride` pixels); false when the window cannot take it.
    virtual bool present(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height,
                         std::uint32_t stride) = 0;
    // Processes the window's pending events without waiting.
    virtual void pump_events() = 0;
    // Lets the window keep to its update rate.
    virtual void step_limiter() = 0;
    // The keys held now, in the order they went down.
    virtual std::vector<std::uint32_t> held_keys() = 0;
    virtual std::optional<std::pair<float, float>> pointer() = 0;
    virtual std::array<bool, 3> buttons() = 0;  // left, middle, right
    virtual bool close_requested() = 0;
};

class WindowKit {
public:
    virtual ~WindowKit() = default;
    // A titled window of the size, or the kit's error text.
    virtual std::expected<std::unique_ptr<KitWindow>, std::string> open(std::string_view title,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height) = 0;
};

// The GTK 4 kit. GTK is initialised on the thread that opens the first window.
std::unique_ptr<WindowKit> make_gtk_window_kit();

}  // namespace kestrel::support::video
