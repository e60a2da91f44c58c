/*
 * Unpacks hex colours into float components and converts between RGBA and HSLA, passing alpha
 * through unchanged. Hue is in turns, so both conversions work in sixths of a circle.
 */
#include "gui/core/color.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::gui {

namespace {

float channel(std::uint32_t hex, int shift) { return static_cast<float>((hex >> shift) & 0xFFu) / 255.0f; }

float hue_to_channel(float p, float q, float t) {
    // One wrap is enough, since to_rgba passes a hue in 0..1 shifted by at most a third.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

}  // namespace

Rgba rgba(std::uint32_t hex) {
    return {channel(hex, 24), channel(hex, 16), channel(hex, 8), channel(hex, 0)};
}

Rgba rgb(std::uint32_t hex) { return {channel(hex, 16), channel(hex, 8), channel(hex, 0), 1.0f}; }

Hsla to_hsla(Rgba c) {
    const float max = std::max({c.r, c.g, c.b});
    const float min = std::min({c.r, c.g, c.b});
    const float l = (max + min) / 2;
    // Greys have no hue, and returning here avoids dividing by a zero d below.
    if (max == min) return {0, 0, l, c.a};
    const float d = max - min;
    const float s = l > 0.5f ? d / (2 - max - min) : d / (max + min);
    float h;
    if (max == c.r) {
        // Adding 6 keeps hue from going negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, about 0.917
        // turns.
        h = (c.g - c.b) / d + (c.g < c.b ? 6.0f : 0.0f);
    } else if (max == c.g) {
        h = (c.b - c.r) / d + 2;
    } else {
        h = (c.r - c.g) / d + 4;
    }
    return {h / 6, s, l, c.a};
}

Rgba to_rgba(Hsla c) {
    if (c.s == 0) return {c.l, c.l, c.l, c.a};
    const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const float p = 2 * c.l - q;
    // Keeps the fractional turn, so -0.25 becomes 0.75.
    const float h = c.h - std::floor(c.h);
    return {hue_to_channel(p, q, h + 1.0f / 3.0f), hue_to_channel(p, q, h),
            hue_to_channel(p, q, h - 1.0f / 3.0f), c.a};
}

}  // namespace velmora::gui
