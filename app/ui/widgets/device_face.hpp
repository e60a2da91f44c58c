// The face of a device as the device chain panel and the mixer show it. The full face is a
// raised frame 148 points wide: the name and the power element, the count badge, the kind
// label, the parameter rows the caller built and the connection badge. The compact face, for
// the mixer's insert slots, fills the width it is given with one row: the name, "·{}" with the
// number of extra ports when there are any, and the power element.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "gui/core/element.hpp"
#include "gui/core/element_id.hpp"
#include "model/devices/domain.hpp"

namespace velmora {
class Theme;
}
namespace velmora::devices {
struct Chain;
struct Device;
}  // namespace velmora::devices

namespace velmora::ui {

inline constexpr float kDeviceFaceWidth = 148.0f;

// "container", "event processor", "instrument", "audio effect", "modulator" or "unknown",
// judged from the device's kind and ports.
std::string_view device_kind_label(const devices::Device& device);

// The domain the device turns its signal into: its first output's, unless it has no output,
// or has inputs and its first output carries the same domain as its first input.
std::optional<devices::Domain> converted_domain(const devices::Device& device);

// The compact face's height at the theme's type scale.
float compact_face_height(const Theme& theme);

// The device's name in the theme's text colour, or in its bypassed text colour while the
// device is bypassed; cut with an ellipsis when too long.
gui::Div device_name(const devices::Device& device, const Theme& theme);

gui::Div device_face(gui::ElementId id, const devices::Chain& chain, const devices::Device& device,
                     bool compact, std::vector<gui::AnyElement> rows, gui::AnyElement power,
                     const Theme& theme);

}  // namespace velmora::ui
