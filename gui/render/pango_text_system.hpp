// PangoTextSystem: the TextSystem of the application, shaping with Pango over fontconfig with
// metrics hinting off and unrounded glyph positions, so a line measures the same at every
// scale and what layout measured is what the painter draws. Shaped lines are cached by text,
// size and runs across frames. One thread (the UI thread) uses an instance.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gui/core/text_system.hpp"

struct _cairo;

namespace velmora::gui::render {

class PangoTextSystem final : public TextSystem {
public:
    // Installs the font aliases first (see fonts.hpp).
    PangoTextSystem();
    ~PangoTextSystem() override;
    PangoTextSystem(const PangoTextSystem&) = delete;
    PangoTextSystem& operator=(const PangoTextSystem&) = delete;

    FontMetrics metrics(const Font& font, float font_size) const override;
    using TextSystem::shape_line;
    ShapedLine shape_line(std::string_view text, float font_size,
                          std::span<const TextRun> runs) const override;
    // Lines break where Pango's line breaking allows (so never at U+00A0, U+202F or U+2060);
    // otherwise as wrap_text: "\n" always breaks, a word wider than the width stays whole,
    // white space at a soft break is not part of its line.
    std::vector<ShapedLine> wrap(std::string_view text, float font_size, const Font& font, Rgba color,
                                 std::optional<float> width) const override;

    // Draws a line this system shaped with its baseline's left end at the current point's
    // origin (x, y) of `cr`, in the runs' colours multiplied by `alpha`.
    void draw_line(_cairo* cr, const ShapedLine& line, float x, float baseline_y, float alpha) const;

    // Glyphs no font had (drawn as hex boxes), fallback fonts included.
    static std::size_t unknown_glyphs(const ShapedLine& line);
    // The family of the face Pango used for the glyph at byte `index` of a line it shapes.
    std::string face_at(std::string_view text, float font_size, const Font& font, std::size_t index) const;

    std::size_t cached_lines() const;
    void clear_cache();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::gui::render
