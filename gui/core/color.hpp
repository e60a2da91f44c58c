// Colours: straight (not premultiplied) RGBA with components 0..1, and the HSLA form
// styles may be given in, with the standard conversions between them.
#pragma once

#include <cstdint>

namespace velmora::gui {

struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    bool operator==(const Rgba&) const = default;
};

// Hue, saturation and lightness 0..1 (hue in turns), alpha 0..1.
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 0;
    bool operator==(const Hsla&) const = default;
};

// 0xRRGGBBAA.
Rgba rgba(std::uint32_t hex);
// 0xRRGGBB, opaque.
Rgba rgb(std::uint32_t hex);
inline constexpr Rgba kTransparent{0, 0, 0, 0};
inline constexpr Rgba kBlack{0, 0, 0, 1};
inline constexpr Rgba kWhite{1, 1, 1, 1};

Hsla to_hsla(Rgba c);
Rgba to_rgba(Hsla c);

// The colour with its alpha multiplied by `factor`.
inline Rgba with_alpha_scaled(Rgba c, float factor) { return {c.r, c.g, c.b, c.a * factor}; }

}  // namespace velmora::gui
