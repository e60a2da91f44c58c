// The process's fonts: the family aliases of the conventions installed into fontconfig before
// any font map exists, whether the pinned faces are present, and the library versions that
// a failed image comparison prints.
#pragma once

#include <string>
#include <string_view>

namespace velmora::gui::render {

// Makes the process's fontconfig configuration the system's plus the aliases of
// conventions::kFontAliases. Call once before Pango, the painter or librsvg load a font;
// later calls do nothing. Returns false when fontconfig could not be set up.
bool install_font_aliases();

// The family fontconfig picks for `family` (after the aliases).
std::string resolved_family(std::string_view family);

// Whether every face the aliases name is installed (tests that need them skip otherwise).
bool pinned_fonts_present();

// "cairo 1.16.0, pango 1.50.12, fontconfig 2.14.1, librsvg 2.54.7".
std::string library_versions();

}  // namespace velmora::gui::render
