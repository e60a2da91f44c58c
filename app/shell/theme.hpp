// The application-wide theme every view reads: 45 palette entries in a light and a dark
// appearance over a fixed part, the two font families, the type scale with its text sizes and
// spacing steps, and the colours derived from a track's colour in the OKLCH space.
//
// Entries 0 to 11, 25 and 32 to 44 are the fixed part, the same in both appearances (0 to 7
// are the track colours, picked by colour index modulo 8); the appearances set 12 to 24 and
// 26 to 31. The views name entries by role, each role one entry (dark / light):
//
//   12 #171717 / #dedbd3   canvas, surface_sunken, well_fill, selected, pressed
//   13 #262626 / #f0eee9   panel, surface_raised, panel_fill, header_fill, header
//   14 #0f0f0f / #bfbcb3   rule
//   15 #3b3b38 / #faf9f6   raised, key_face, key_face_fill, light_fill
//   16 #0f0f0f / #918f88   raised_edge, border, key_border
//   17 #dedbd3 / #3b3b38   raised_ink, key_legend
//   18 #5e5d58 / #f0eee9   raised_hover, key_hover, hover_fill, lighter_fill, hover
//   19 #f0eee9 / #171717   ink, text, strong_text
//   20 #bfbcb3 / #5e5d58   ink_muted, text_muted, secondary_text
//   21 #5e5d58 / #918f88   ink_faint, unlit, dim_text, bypassed_text
//   22 #918f88 / #5e5d58   text_faint, muted_text, label
//   23 #dedbd3 / #262626   chip, zone_fill
//   24 #262626 / #f0eee9   chip_ink, zone_ink
//   25 #faf9f6             ink_on_accent, latch_ink, text_on_colour
//   27 #2b2b2a / #d5d2ca   shaded_fill
//   28 #8d9094 / #c6c9cc   ruler
//   29 #262626 / #8d9094   ruler_mark
//   30 #0f0f0f / #3b3b38   inverse
//   31 #c6c9cc / #8d9094   focus_ring
//   32 #0a0b0b             shade, screen, screen_fill
//   33 #2b2e2e             screen_rule, screen_edge
//   34 #e6e9e9             pale, screen_ink
//   35 #00d3b8             accent_teal, on
//   36 #ff3d8b             writing
//   37 #ffd400             solo
//   38 #3d7bff             mute
//   39 #ff8a1e             signal, warning
//   40 #d92f22             alarm, danger, failure, arm
//   41 #f07d12             accent, accent_orange
//   42 #37a340             pass, playing
//   43 #1f5fd0             target, accent_blue, highlight
//   44 #1f5fd0             master
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gui/core/color.hpp"

namespace velmora::gui {
class App;
class Windows;
enum class Appearance;
}  // namespace velmora::gui

namespace velmora {

// The printed size of the interface, smallest first.
enum class TypeScale : std::uint8_t { Compact, Default, Large, Huge };

// A colour in OKLCH: lightness, chroma and hue in radians.
struct Oklch {
    double l = 0;
    double c = 0;
    double h = 0;
};

class Theme {
public:
    static constexpr std::size_t kEntries = 45;

    // The fixed part alone (the entries the appearances set left transparent), the light and
    // the dark palette; each with the default type scale.
    static Theme fixed();
    static Theme light();
    static Theme dark();

    gui::Rgba entry(std::size_t index) const { return entries_.at(index); }
    // The track colour of a colour index: entry index modulo 8.
    gui::Rgba track(std::uint32_t color_index) const { return entries_[color_index % 8]; }
    bool is_dark() const { return dark_; }
    std::string_view mono_font() const { return "Ioskeley Mono"; }
    std::string_view ui_font() const { return "Helvetica Neue"; }

    TypeScale type_scale() const { return type_scale_; }
    Theme with_type_scale(TypeScale scale) const {
        Theme t = *this;
        t.type_scale_ = scale;
        return t;
    }
    // Text size and spacing step 0 to 5 of the type scale, in points.
    float text_size(std::size_t step) const;
    float spacing(std::size_t step) const;
    // 0.88, 1.0, 1.15 or 1.32.
    float scale_factor() const;
    // 16, 18, 21 or 24 points.
    float key_height() const;
    // A size given at the default scale, at this one: rounded half away from zero, at least 1.
    float scaled(float points) const;

    // Colours built from the track colour's hue and (capped) chroma at a fixed lightness per
    // appearance and flags, so that every track colour gives fills of the same lightness.
    gui::Rgba clip_fill(std::uint32_t color_index, bool emphasised) const;
    gui::Rgba clip_border(std::uint32_t color_index, bool emphasised) const;
    gui::Rgba clip_highlight(std::uint32_t color_index, bool emphasised) const;
    gui::Rgba lane_fill(std::uint32_t color_index, bool emphasised, bool variant) const;
    gui::Rgba lane_grid(std::uint32_t color_index, bool emphasised) const;

    // Roles of the arrangement, note editing, launcher and mixing views.
    gui::Rgba canvas() const { return entries_[12]; }
    gui::Rgba panel() const { return entries_[13]; }
    gui::Rgba rule() const { return entries_[14]; }
    gui::Rgba raised() const { return entries_[15]; }
    gui::Rgba raised_edge() const { return entries_[16]; }
    gui::Rgba raised_ink() const { return entries_[17]; }
    gui::Rgba raised_hover() const { return entries_[18]; }
    gui::Rgba ink() const { return entries_[19]; }
    gui::Rgba ink_muted() const { return entries_[20]; }
    gui::Rgba ink_faint() const { return entries_[21]; }
    gui::Rgba chip() const { return entries_[23]; }
    gui::Rgba chip_ink() const { return entries_[24]; }
    gui::Rgba ink_on_accent() const { return entries_[25]; }
    gui::Rgba inverse() const { return entries_[30]; }
    gui::Rgba ruler() const { return entries_[28]; }
    gui::Rgba ruler_mark() const { return entries_[29]; }
    gui::Rgba focus_ring() const { return entries_[31]; }
    gui::Rgba shade() const { return entries_[32]; }
    gui::Rgba screen_rule() const { return entries_[33]; }
    gui::Rgba pale() const { return entries_[34]; }
    gui::Rgba signal() const { return entries_[39]; }
    gui::Rgba alarm() const { return entries_[40]; }
    gui::Rgba accent() const { return entries_[41]; }
    gui::Rgba target() const { return entries_[43]; }

    // Roles of the mixing, device, keyboard and launcher views and the browsers and sheets.
    gui::Rgba panel_fill() const { return entries_[13]; }
    gui::Rgba well_fill() const { return entries_[12]; }
    gui::Rgba shaded_fill() const { return entries_[27]; }
    gui::Rgba light_fill() const { return entries_[15]; }
    gui::Rgba lighter_fill() const { return entries_[18]; }
    gui::Rgba hover_fill() const { return entries_[18]; }
    gui::Rgba key_face_fill() const { return entries_[15]; }
    gui::Rgba key_border() const { return entries_[16]; }
    gui::Rgba header_fill() const { return entries_[13]; }
    gui::Rgba screen_fill() const { return entries_[32]; }
    gui::Rgba screen_edge() const { return entries_[33]; }
    gui::Rgba border() const { return entries_[16]; }
    gui::Rgba text() const { return entries_[19]; }
    gui::Rgba strong_text() const { return entries_[19]; }
    gui::Rgba secondary_text() const { return entries_[20]; }
    gui::Rgba muted_text() const { return entries_[22]; }
    gui::Rgba label() const { return entries_[22]; }
    gui::Rgba dim_text() const { return entries_[21]; }
    gui::Rgba text_on_colour() const { return entries_[25]; }
    gui::Rgba on() const { return entries_[35]; }
    gui::Rgba solo() const { return entries_[37]; }
    gui::Rgba warning() const { return entries_[39]; }
    gui::Rgba failure() const { return entries_[40]; }
    gui::Rgba pass() const { return entries_[42]; }
    gui::Rgba selected() const { return entries_[12]; }
    gui::Rgba header() const { return entries_[13]; }
    gui::Rgba hover() const { return entries_[18]; }
    gui::Rgba pressed() const { return entries_[12]; }
    gui::Rgba arm() const { return entries_[40]; }
    gui::Rgba mute() const { return entries_[38]; }
    gui::Rgba writing() const { return entries_[36]; }
    gui::Rgba master() const { return entries_[44]; }
    gui::Rgba playing() const { return entries_[42]; }
    gui::Rgba highlight() const { return entries_[43]; }
    gui::Rgba bypassed_text() const { return entries_[21]; }

    // Roles of the shared widgets and context menus.
    gui::Rgba surface_sunken() const { return entries_[12]; }
    gui::Rgba surface_raised() const { return entries_[13]; }
    gui::Rgba key_face() const { return entries_[15]; }
    gui::Rgba key_legend() const { return entries_[17]; }
    gui::Rgba key_hover() const { return entries_[18]; }
    gui::Rgba text_muted() const { return entries_[20]; }
    gui::Rgba unlit() const { return entries_[21]; }
    gui::Rgba text_faint() const { return entries_[22]; }
    gui::Rgba zone_fill() const { return entries_[23]; }
    gui::Rgba zone_ink() const { return entries_[24]; }
    gui::Rgba latch_ink() const { return entries_[25]; }
    gui::Rgba screen() const { return entries_[32]; }
    gui::Rgba screen_ink() const { return entries_[34]; }
    gui::Rgba accent_teal() const { return entries_[35]; }
    gui::Rgba danger() const { return entries_[40]; }
    gui::Rgba accent_orange() const { return entries_[41]; }
    gui::Rgba accent_blue() const { return entries_[43]; }

    friend bool operator==(const Theme&, const Theme&) = default;

private:
    std::array<gui::Rgba, kEntries> entries_{};
    TypeScale type_scale_ = TypeScale::Default;
    bool dark_ = false;
};

// The one of four sizes (compact, default, large, huge) that the theme's type scale picks.
inline float by_scale(const std::array<float, 4>& sizes, const Theme& theme) {
    return sizes[static_cast<std::size_t>(theme.type_scale())];
}

namespace theme {

// Installs the Theme global from the settings' "theme" and "type_scale" ("system" takes the
// windows' appearance) and follows later appearance changes. Once, after the settings store.
void init(gui::Windows& windows);
// With the settings' theme "system": installs the palette of `appearance`, keeping the type
// scale, and refreshes every window when that changed the dark flag; otherwise nothing.
void sync_system_appearance(gui::Windows& windows, gui::Appearance appearance);

const Theme& current(const gui::App& app);

// sRGB (alpha ignored) to OKLCH and back; the way back clamps each channel to 0..1, alpha 1.
Oklch oklch(gui::Rgba color);
gui::Rgba rgba_from_oklch(double l, double c, double h);

}  // namespace theme

}  // namespace velmora
