// The chain panel's repeated rows: which region of the spine shows the insertion marker, the
// chain position a drag hovers, the sampler face's rows of controls and its 128-key strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gui/core/color.hpp"
#include "gui/core/element.hpp"
#include "model/devices/device.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// Which of the listed regions' device ranges marks the position `at`: the first containing it
// (start included, end excluded), else the first starting at it, else the first ending at it.
std::optional<std::size_t> marked_region(std::span<const devices::SpineRange> ranges,
                                         std::optional<std::size_t> at);

// One cell of the key strip: a black or white key, in the sampler's range or not.
struct KeyCell {
    bool black = false;
    bool in_range = false;
    bool c_border = false;  // every C has a 1-point border on its left edge
    gui::Rgba colour;
    float height = 0.0f;
};

// The cell of pitch `k` for the range low..high (both included).
KeyCell key_cell(std::uint8_t k, int low, int high, const Theme& theme);

// The 128 keys of pitches 0..127, left to right, each an equal share of the strip's width.
gui::Div key_strip(int low, int high, const Theme& theme);

// A horizontal row of controls: aligned to the start of the cross axis, centred along it.
gui::Div control_row(std::vector<gui::AnyElement> controls, const Theme& theme);

}  // namespace velmora::ui
