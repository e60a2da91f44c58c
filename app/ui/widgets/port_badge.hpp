// The port badge of a device: how many ports a device has beyond its first input and first
// output ("1 port", "3 ports"), or what its chain's edges connect to them ("side ← Kick").
// Shared by the device chain panel's cards and the sampler face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/core/element.hpp"

namespace velmora {
class Theme;
}
namespace velmora::devices {
struct Chain;
struct Device;
}  // namespace velmora::devices

namespace velmora::ui {

// Which badge: the count of extra ports, or the device's connections.
enum class PortBadge : std::uint8_t { Count = 0, Connections = 1 };

// The ports beyond the first input and the first output.
std::size_t extra_ports(const devices::Device& device);

// The badge's text: none without extra ports, and none for the connections of a device the
// chain's edges never name.
std::optional<std::string> port_badge_text(const devices::Chain& chain, const devices::Device& device,
                                           PortBadge mode);

// The badge, a small bordered label; none when its text is none.
std::optional<gui::Div> port_badge(const devices::Chain& chain, const devices::Device& device, PortBadge mode,
                                   const Theme& theme);

}  // namespace velmora::ui
