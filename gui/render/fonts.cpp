// Fontconfig set-up for the renderer.
#include "gui/render/fonts.hpp"

#include <mutex>

#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pango.h>

#include "gui/core/conventions.hpp"

namespace velmora::gui::render {

namespace {

// The values go between tags, so quotes need no escape. One pass over the input means an ampersand
// it inserts is not escaped again: `A&B<` becomes `A&amp;B&lt;`.
std::string xml_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The configuration stays private until the aliases have parsed, so a failure leaves the process's
// current one in place.
bool install() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return false;
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const auto& alias : conventions::kFontAliases) {
        // Assigning with strong binding replaces the requested family by the face and lets it
        // outrank weaker criteria such as language.
        xml += fmt::format(
            "<match target=\"pattern\"><test name=\"family\"><string>{}</string></test>"
            "<edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>{}</string></edit></match>\n",
            xml_escape(alias.family), xml_escape(alias.face));
    }
    xml += "</fontconfig>\n";
    const auto* bytes = reinterpret_cast<const FcChar8*>(xml.c_str());
    if (FcConfigParseAndLoadFromMemory(config, bytes, FcTrue) != FcTrue ||
        FcConfigSetCurrent(config) != FcTrue) {
        FcConfigDestroy(config);
        return false;
    }
    FcConfigDestroy(config);  // the current configuration holds its own reference
    return true;
}

}  // namespace

bool install_font_aliases() {
    // A failed first attempt is remembered too: later calls return false without trying again.
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = install(); });
    return installed;
}

std::string resolved_family(std::string_view family) {
    install_font_aliases();
    FcPattern* pattern = FcPatternCreate();
    const std::string name(family);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // A null configuration means the current one. Both substitutions have to run before the match:
    // the first applies the aliases, the second fills in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string out;
    FcChar8* found = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch) {
        // The string belongs to `match`, so it is copied before the pattern is destroyed.
        out = reinterpret_cast<const char*>(found);
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return out;
}

bool pinned_fonts_present() {
    for (const auto& alias : conventions::kFontAliases) {
        // Fontconfig answers with the nearest font instead of failing, so a missing face shows
        // only as a different family name.
        if (resolved_family(alias.face) != alias.face) return false;
    }
    return true;
}

std::string library_versions() {
    // The version is one packed number: 21401 gives 2, 214 % 100 = 14 and 1, so 2.14.1. The
    // librsvg numbers are those of the headers compiled against.
    const int fc = FcGetVersion();
    return fmt::format("cairo {}, pango {}, fontconfig {}.{}.{}, librsvg {}.{}.{}", cairo_version_string(),
                       pango_version_string(), fc / 10000, fc / 100 % 100, fc % 100, LIBRSVG_MAJOR_VERSION,
                       LIBRSVG_MINOR_VERSION, LIBRSVG_MICRO_VERSION);
}

}  // namespace velmora::gui::render
