/*
 * Turns constant tables into Theme values and keeps the application's Theme global in step with
 * the settings and the system appearance. init picks a palette, adds the type scale and stores the
 * result; sync_system_appearance later replaces it when the system switches between light and
 * dark, reading the installed theme, so init has to come first. Clip and lane colours are not
 * stored: each call takes a track entry through OKLCH and back, with the dark flag and the
 * caller's flags choosing the table row.
 */
#include "app/shell/theme.hpp"

#include <algorithm>
#include <cmath>

#include "app/shell/settings_store.hpp"
#include "gui/core/app.hpp"
#include "gui/core/platform.hpp"
#include "gui/core/window.hpp"

namespace velmora {

namespace {

// Each entry's light and dark value.
struct Entry {
    std::uint32_t light;
    std::uint32_t dark;
};
// The row position is the entry index that the role accessors use, so rows can't be reordered.
// Entries outside set_by_appearance must hold the same value in both columns, because fixed()
// reads only the light one. A missing row would compile and leave a zero pair at the end.
constexpr std::array<Entry, Theme::kEntries> kPalette = {{
    {0x1f5fd0, 0x1f5fd0},  // 0
    {0x37a340, 0x37a340},  // 1
    {0xf07d12, 0xf07d12},  // 2
    {0x8352c7, 0x8352c7},  // 3
    {0x02afa6, 0x02afa6},  // 4
    {0xbc4fa9, 0xbc4fa9},  // 5
    {0x05a0cf, 0x05a0cf},  // 6
    {0xada203, 0xada203},  // 7
    {0x1f5fd0, 0x1f5fd0},  // 8
    {0x37a340, 0x37a340},  // 9
    {0xf4f3ef, 0xf4f3ef},  // 10
    {0xf07d12, 0xf07d12},  // 11
    {0xdedbd3, 0x171717},  // 12
    {0xf0eee9, 0x262626},  // 13
    {0xbfbcb3, 0x0f0f0f},  // 14
    {0xfaf9f6, 0x3b3b38},  // 15
    {0x918f88, 0x0f0f0f},  // 16
    {0x3b3b38, 0xdedbd3},  // 17
    {0xf0eee9, 0x5e5d58},  // 18
    {0x171717, 0xf0eee9},  // 19
    {0x5e5d58, 0xbfbcb3},  // 20
    {0x918f88, 0x5e5d58},  // 21
    {0x5e5d58, 0x918f88},  // 22
    {0x262626, 0xdedbd3},  // 23
    {0xf0eee9, 0x262626},  // 24
    {0xfaf9f6, 0xfaf9f6},  // 25
    {0xc7c4bb, 0x3b3b38},  // 26
    {0xd5d2ca, 0x2b2b2a},  // 27
    {0xc6c9cc, 0x8d9094},  // 28
    {0x8d9094, 0x262626},  // 29
    {0x3b3b38, 0x0f0f0f},  // 30
    {0x8d9094, 0xc6c9cc},  // 31
    {0x0a0b0b, 0x0a0b0b},  // 32
    {0x2b2e2e, 0x2b2e2e},  // 33
    {0xe6e9e9, 0xe6e9e9},  // 34
    {0x00d3b8, 0x00d3b8},  // 35
    {0xff3d8b, 0xff3d8b},  // 36
    {0xffd400, 0xffd400},  // 37
    {0x3d7bff, 0x3d7bff},  // 38
    {0xff8a1e, 0xff8a1e},  // 39
    {0xd92f22, 0xd92f22},  // 40
    {0xf07d12, 0xf07d12},  // 41
    {0x37a340, 0x37a340},  // 42
    {0x1f5fd0, 0x1f5fd0},  // 43
    {0x1f5fd0, 0x1f5fd0},  // 44
}};

// The entries the appearances set; all others are the fixed part.
constexpr bool set_by_appearance(std::size_t i) { return (i >= 12 && i <= 24) || (i >= 26 && i <= 31); }

// Rows follow the order of TypeScale, whose value is the row index; columns are the steps 0 to 5.
// The same row order holds for the three tables below.
constexpr std::array<std::array<float, 6>, 4> kTextSizes = {{
    {8, 9, 10, 12, 13, 21},
    {9, 10, 11, 13, 15, 24},
    {10, 11, 13, 15, 17, 28},
    {11, 13, 15, 17, 20, 32},
}};
constexpr std::array<std::array<float, 6>, 4> kSpacings = {{
    {2, 3, 5, 6, 8, 10},
    {2, 4, 6, 8, 10, 12},
    {3, 5, 7, 10, 12, 15},
    {3, 6, 9, 12, 15, 18},
}};
constexpr std::array<float, 4> kScaleFactors = {0.88f, 1.0f, 1.15f, 1.32f};
constexpr std::array<float, 4> kKeyHeights = {16, 18, 21, 24};

// The sRGB transfer curve and its inverse, straight near zero and a power above. A colour outside
// sRGB can reach encoded() as a negative value; it takes the straight branch, so pow never gets a
// negative base.
double linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encoded(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

}  // namespace

Theme Theme::fixed() {
    Theme t;
    for (std::size_t i = 0; i < kEntries; ++i) {
        if (!set_by_appearance(i)) t.entries_[i] = gui::rgb(kPalette[i].light);
    }
    return t;
}

Theme Theme::light() {
    Theme t;
    for (std::size_t i = 0; i < kEntries; ++i) t.entries_[i] = gui::rgb(kPalette[i].light);
    return t;
}

Theme Theme::dark() {
    Theme t;
    for (std::size_t i = 0; i < kEntries; ++i) t.entries_[i] = gui::rgb(kPalette[i].dark);
    // Besides answering is_dark(), this flag picks the dark rows of the derivation tables and is
    // what sync_system_appearance compares.
    t.dark_ = true;
    return t;
}

float Theme::text_size(std::size_t step) const {
    // The row is indexed unchecked, but at() throws std::out_of_range for a step above 5.
    return kTextSizes[static_cast<std::size_t>(type_scale_)].at(step);
}

float Theme::spacing(std::size_t step) const {
    return kSpacings[static_cast<std::size_t>(type_scale_)].at(step);
}

float Theme::scale_factor() const { return kScaleFactors[static_cast<std::size_t>(type_scale_)]; }

float Theme::key_height() const { return kKeyHeights[static_cast<std::size_t>(type_scale_)]; }

// At Compact, 10 points become 8.8 and round to 9; zero or a negative size gives 1.
float Theme::scaled(float points) const { return std::max(std::round(points * scale_factor()), 1.0f); }

namespace {

// A derived colour's lightness, and its chroma min(factor · C0, cap) from the track colour's
// chroma C0.
struct Derivation {
    double l;
    double factor;
    double cap;
};

// Rows by [dark][emphasised].
using Table = std::array<std::array<Derivation, 2>, 2>;

// With factor 1 the cap alone limits the chroma: a track chroma of 0.2 gives 0.03 in the plain
// light row, while a near-grey of 0.01 keeps 0.01.
constexpr Table kClipFill = {{
    {{{0.90, 1, 0.03}, {0.87, 1, 0.09}}},
    {{{0.28, 1, 0.03}, {0.35, 1, 0.08}}},
}};
// In the plain dark row a track chroma of 0.2 gives 0.16 · 0.2 = 0.032, just under the cap of
// 0.035.
constexpr Table kClipBorder = {{
    {{{0.78, 1, 0.05}, {0.60, 1, 0.13}}},
    {{{0.35, 0.16, 0.035}, {0.52, 0.3, 0.07}}},
}};
constexpr Table kClipHighlight = {{
    {{{0.94, 0.14, 0.035}, {0.95, 0.28, 0.065}}},
    {{{0.36, 0.16, 0.04}, {0.48, 0.34, 0.075}}},
}};
constexpr Table kLaneGrid = {{
    {{{0.83, 0.28, 0.065}, {0.73, 0.48, 0.1}}},
    {{{0.31, 0.26, 0.06}, {0.46, 0.45, 0.095}}},
}};
// Rows by [dark][emphasised][variant].
constexpr std::array<Table, 2> kLaneFill = {{
    {{{{{0.90, 0.12, 0.04}, {0.88, 0.18, 0.055}}}, {{{0.84, 0.3, 0.07}, {0.82, 0.38, 0.085}}}}},
    {{{{{0.22, 0.1, 0.03}, {0.24, 0.16, 0.045}}}, {{{0.29, 0.24, 0.06}, {0.31, 0.32, 0.075}}}}},
}};

// The track's own lightness is dropped; only its hue and limited chroma survive. No factor in the
// tables exceeds 1, so a derived colour never asks for more chroma than its track has.
gui::Rgba derive(gui::Rgba track, const Derivation& d) {
    const Oklch o = theme::oklch(track);
    return theme::rgba_from_oklch(d.l, std::min(d.factor * o.c, d.cap), o.h);
}

}  // namespace

gui::Rgba Theme::clip_fill(std::uint32_t color_index, bool emphasised) const {
    return derive(track(color_index), kClipFill[dark_][emphasised]);
}

gui::Rgba Theme::clip_border(std::uint32_t color_index, bool emphasised) const {
    return derive(track(color_index), kClipBorder[dark_][emphasised]);
}

gui::Rgba Theme::clip_highlight(std::uint32_t color_index, bool emphasised) const {
    return derive(track(color_index), kClipHighlight[dark_][emphasised]);
}

gui::Rgba Theme::lane_fill(std::uint32_t color_index, bool emphasised, bool variant) const {
    // Dark, emphasised and variant all set reads {0.31, 0.32, 0.075}.
    return derive(track(color_index), kLaneFill[dark_][emphasised][variant]);
}

gui::Rgba Theme::lane_grid(std::uint32_t color_index, bool emphasised) const {
    return derive(track(color_index), kLaneGrid[dark_][emphasised]);
}

namespace theme {

namespace {

TypeScale scale_of(settings::TypeScaleSetting s) {
    switch (s) {
        case settings::TypeScaleSetting::Compact: return TypeScale::Compact;
        case settings::TypeScaleSetting::Default: return TypeScale::Default;
        case settings::TypeScaleSetting::Large: return TypeScale::Large;
        case settings::TypeScaleSetting::Huge: return TypeScale::Huge;
    }
    return TypeScale::Default;
}

Theme palette_of(gui::Appearance appearance) {
    return appearance == gui::Appearance::Dark ? Theme::dark() : Theme::light();
}

}  // namespace

void init(gui::Windows& windows) {
    const settings::Appearance& chosen = settings::current(windows.app()).appearance;
    Theme palette;
    switch (chosen.theme) {
        case settings::ThemeSetting::Light: palette = Theme::light(); break;
        case settings::ThemeSetting::Dark: palette = Theme::dark(); break;
        case settings::ThemeSetting::System: palette = palette_of(windows.appearance()); break;
    }
    windows.app().set_global(palette.with_type_scale(scale_of(chosen.type_scale)));
    // Registered whatever the setting is, since the handler checks it on each change. The lambda
    // holds windows by reference, so windows must outlive the registration.
    windows.on_appearance_changed([&windows](gui::Appearance a) { sync_system_appearance(windows, a); });
}

void sync_system_appearance(gui::Windows& windows, gui::Appearance appearance) {
    gui::App& app = windows.app();
    if (settings::current(app).appearance.theme != settings::ThemeSetting::System) return;
    // The type scale comes from the installed theme, not from the settings, so an appearance
    // change alters colours only.
    const Theme next = palette_of(appearance).with_type_scale(current(app).type_scale());
    // The flag is enough to compare: it tells the light palette from the dark one, and the scale
    // was just carried over. An unchanged appearance thus costs no refresh.
    if (next.is_dark() == current(app).is_dark()) return;
    app.set_global(next);
    // Comes after set_global so that the refreshed windows read the new theme.
    windows.refresh_windows();
}

const Theme& current(const gui::App& app) { return app.global<Theme>(); }

// Linearises the channels, mixes them into three cone responses, takes cube roots and mixes those
// into lightness and two colour axes. White gives responses of about 1, hence lightness about 1
// and both axes about 0.
Oklch oklch(gui::Rgba color) {
    const double r = linear(color.r), g = linear(color.g), b = linear(color.b);
    const double l = std::cbrt(0.41222146 * r + 0.53633255 * g + 0.051445995 * b);
    const double m = std::cbrt(0.2119035 * r + 0.6806995 * g + 0.10739696 * b);
    const double s = std::cbrt(0.08830246 * r + 0.28171885 * g + 0.6299787 * b);
    const double lightness = 0.21045426 * l + 0.7936178 * m - 0.004072047 * s;
    const double a = 1.9779985 * l - 2.4285922 * m + 0.4505937 * s;
    const double bb = 0.025904037 * l + 0.78277177 * m - 0.80867577 * s;
    // Hue lies between -π and π. For greys both axes are near zero, so the angle is mostly
    // rounding noise, but the tiny chroma keeps it from showing.
    return {lightness, std::hypot(a, bb), std::atan2(bb, a)};
}

gui::Rgba rgba_from_oklch(double l, double c, double h) {
    const double a = c * std::cos(h), b = c * std::sin(h);
    // Runs oklch() backwards: the axes give the cube roots, and cubing restores the linear
    // responses.
    const double l_ = l + 0.39633778 * a + 0.21580376 * b;
    const double m_ = l - 0.105561346 * a - 0.06385417 * b;
    const double s_ = l - 0.08948418 * a - 1.2914855 * b;
    const double lc = l_ * l_ * l_, mc = m_ * m_ * m_, sc = s_ * s_ * s_;
    // Clamping each channel separately can shift the hue or lightness of a colour that sRGB can't
    // show.
    auto channel = [](double v) { return static_cast<float>(std::clamp(encoded(v), 0.0, 1.0)); };
    return {channel(4.0767417 * lc - 3.3077116 * mc + 0.23096994 * sc),
            channel(-1.268438 * lc + 2.6097574 * mc - 0.34131938 * sc),
            channel(-0.0041960864 * lc - 0.7034186 * mc + 1.7076147 * sc), 1.0f};
}

}  // namespace theme

}  // namespace velmora
