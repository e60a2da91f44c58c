// The engine's own preview window: a surface that shows presented frames and an input source
// that reports the window's keys, pointer and close request as engine input events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-implementations/support/video/window_kit.hpp"
#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel::support::video {

// The engine key code of every key that is not in the engine's key table.
inline constexpr std::uint8_t kUnmappedKey = 58;

class PreviewWindowSurface final : public OutputSurface, public InputEventSource {
public:
    // Opens the window through `kit` (GTK unless given) and presents one black frame.
    static KestrelResult<std::shared_ptr<PreviewWindowSurface>> create(
        std::string_view title, std::uint32_t width, std::uint32_t height,
        std::unique_ptr<WindowKit> kit = nullptr);

    // Hands the 32-bit pixels to the window (stride = width); a refusal is ignored.
    KestrelResult<void> present(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height) override;
    InputEvent get_input_event() override;

    // The engine key code of a kit key number, or kUnmappedKey.
    static std::uint8_t map_key(std::uint32_t key);

private:
    PreviewWindowSurface(std::unique_ptr<WindowKit> kit, std::unique_ptr<KitWindow> window);

    std::unique_ptr<WindowKit> kit_;
    std::unique_ptr<KitWindow> window_;
    std::vector<std::uint8_t> held_keys_;
    std::chrono::steady_clock::time_point created_at_;
    bool borrowed_ = false;
};

}  // namespace kestrel::support::video
