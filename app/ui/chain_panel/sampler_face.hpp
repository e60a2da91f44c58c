// The built-in sampler's face on the device chain panel: its name and power switch, the source
// well (the sample's name, duration and summary, its waveform with the start and loop markers,
// the import key), four knobs (start, loop, filter, amp env), the 128-key strip with the
// playable range and the root key, four setting rows (low, high, root, voices) and the
// connection badge. Every value it shows follows a parameter gesture on the face live. The face,
// its knobs and settings are drawn by `ChainPanel::render_sampler_face`, `render_sampler_knob`
// and `render_sampler_setting`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/chain_panel/device_card.hpp"
#include "gui/core/color.hpp"
#include "gui/core/display_list.hpp"
#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"
#include "model/devices/param_row.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
struct Session;
}  // namespace velmora
namespace velmora::waveform {
struct WaveformPaintData;
}

namespace velmora::ui {

// The sampler's parameters, in the order of its parameter rows.
enum class SamplerParam : std::uint8_t { Start, Loop, Filter, AmpEnv, Low, High, Root, Voices };
inline constexpr std::size_t kSamplerParams = 8;

// The fixed sizes of the face at the theme's type scale.
struct SamplerSizes {
    float frame_width = 0;
    float waveform_height = 0;
    float knob_diameter = 0;
    float loop_marker_inset = 0;
};
const SamplerSizes& sampler_sizes(const Theme& theme);

// The knob colours, in knob order; the settings low, high, root and voices take them in the
// same order.
std::array<gui::Rgba, 4> sampler_colours(const Theme& theme);

// What the source well says: the sample's name, its duration and a summary.
struct SamplerWellText {
    std::string name;
    std::string duration;
    std::string summary;
    friend bool operator==(const SamplerWellText&, const SamplerWellText&) = default;
};
SamplerWellText sampler_well_text(const Session& session, std::optional<AssetId> source);

// The value the face shows for parameter `index`: the preview of the gesture's last value when
// the gesture drives that parameter of this sampler, else the row's value (0 without one);
// always within 0..1.
double sampler_shown_value(const devices::Device& device, const std::vector<devices::ParamRow>& rows,
                           std::size_t index, const std::optional<ParamDrag>& drag);

// A shown low, high or root value as a key number: times 127, rounded half away from zero,
// at most 255.
std::uint8_t sampler_key(double value);

// The range bar under the key strip, as fractions of the strip's width: from low / 128, as
// wide as (high − low + 1) / 128, or 1 / 128 when high is below low.
struct KeyRangeSpan {
    float start = 0;
    float width = 0;
    friend bool operator==(const KeyRangeSpan&, const KeyRangeSpan&) = default;
};
KeyRangeSpan key_range_span(std::uint8_t low, std::uint8_t high);

// The knob pointer's rotation for a value: clamp(v, 0, 1) × 1.5π − 3π/4 radians.
float knob_rotation(double value);

// The strokes of a sample's waveform across `bounds`: one vertical stroke per point column from
// the highest to the lowest value of the bins under the column, at least 2 points inside the
// top and bottom edges. None when no level of the data fits, or the path cannot be built.
std::optional<gui::Path> sampler_waveform_strokes(const waveform::WaveformPaintData& data,
                                                  gui::Bounds bounds);

// The canvas that paints those strokes, one point wide, in `colour` with its alpha times 0.68.
gui::Canvas sampler_waveform_path(std::shared_ptr<const waveform::WaveformPaintData> data, gui::Rgba colour);

}  // namespace velmora::ui
