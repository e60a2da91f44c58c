/*
 * Serves three SVG icons that are compiled into the program as string literals and looked up by
 * path. Loading and listing scan the same constant table, so a path returned by the listing can be
 * loaded.
 */
#include "app/shell/assets.hpp"

#include <array>

namespace velmora {

namespace {

struct Icon {
    std::string_view path;
    std::string_view svg;
};

// The size is written out, so a fourth icon needs it raised. A size larger than the rows would
// leave entries with an empty path, which load would match for an empty request.
constexpr std::array<Icon, 3> kIcons = {{
    {"icons/knob-pointer.svg",
     "<svg width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" fill=\"none\" "
     "xmlns=\"http://www.w3.org/2000/svg\">\n"
     "<path d=\"M8 8V2.25\" stroke=\"black\" stroke-width=\"1.75\" stroke-linecap=\"round\"/>\n"
     "</svg>\n"},
    {"icons/loop.svg",
     "<svg width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" fill=\"none\" "
     "xmlns=\"http://www.w3.org/2000/svg\">\n"
     "<path d=\"M3.6 9.5V6.2A2.6 2.6 0 0 1 6.2 3.6H10.95\" stroke=\"black\" stroke-width=\"1.5\" "
     "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
     "<path d=\"M9.2 2.3L10.95 3.6L9.2 4.9\" stroke=\"black\" stroke-width=\"1.5\" stroke-linecap=\"round\" "
     "stroke-linejoin=\"round\"/>\n"
     "<path d=\"M12.4 6.5V9.8A2.6 2.6 0 0 1 9.8 12.4H5.45\" stroke=\"black\" stroke-width=\"1.5\" "
     "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
     "<path d=\"M7.2 11.1L5.45 12.4L7.2 13.7\" stroke=\"black\" stroke-width=\"1.5\" "
     "stroke-linecap=\"round\" "
     "stroke-linejoin=\"round\"/>\n"
     "</svg>\n"},
    {"icons/velocity.svg",
     "<svg width=\"12\" height=\"64\" viewBox=\"0 0 12 64\" xmlns=\"http://www.w3.org/2000/svg\">\n"
     "  <text x=\"0\" y=\"8\" transform=\"translate(2 62) rotate(-90)\" fill=\"black\" "
     "font-family=\"Ioskeley "
     "Mono\" font-size=\"10\">VELOCITY</text>\n"
     "</svg>\n"},
}};

}  // namespace

// The path must match in full: "icons/loop.svg" is found, "loop.svg" gives nullopt. The span views
// the literal's own bytes, without a copy and without the terminating null.
std::optional<std::span<const std::uint8_t>> Assets::load(std::string_view path) const {
    for (const Icon& icon : kIcons) {
        if (icon.path == path)
            return std::span(reinterpret_cast<const std::uint8_t*>(icon.svg.data()), icon.svg.size());
    }
    return std::nullopt;
}

// Returns copies in table order. "icons/l" yields just the loop icon, an empty prefix yields all
// three, and no match yields an empty vector.
std::vector<std::string> Assets::list(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const Icon& icon : kIcons) {
        if (icon.path.starts_with(prefix)) out.emplace_back(icon.path);
    }
    return out;
}

}  // namespace velmora
