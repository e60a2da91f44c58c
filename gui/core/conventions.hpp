// Conventions of the UI framework that no caller defines but every view relies on, each
// pinned here once and tested.
#pragma once

#include <string_view>

namespace velmora::gui {

// ---------------------------------------------------- text and layout

// The window's line height is this factor times the current font size, unrounded: 13 px
// text has a 16.25 px line, which fits a 21 px menu row (any factor above 1.61 would not).
inline constexpr float kLineHeightFactor = 1.25f;
// One rem in pixels.
inline constexpr float kRemSize = 16.0f;
// The window's default text style: this family at 1 rem, opaque black, wrapping, no
// ellipsis. Window roots set their own family, size and colour.
inline constexpr std::string_view kDefaultFontFamily = "Helvetica Neue";
inline constexpr float kDefaultFontSizeRems = 1.0f;

}  // namespace velmora::gui
