// Text shaping and measuring: the TextSystem interface the layout measures text leaves
// through, shaped lines with their offset and position queries, paragraph wrapping, the
// ellipsis every text system cuts alike, and FixedAdvanceText for exact numbers in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/color.hpp"
#include "gui/core/style.hpp"

namespace velmora::gui {

inline constexpr std::string_view kEllipsis = "…";

struct Font {
    std::string family;
    bool operator==(const Font&) const = default;
};

// Pixels above and below the baseline at a given font size.
struct FontMetrics {
    float ascent = 0;
    float descent = 0;
};

// `len` bytes of the text in one font and colour; a run that would end inside a character takes
// the whole character, and the next run starts after it.
struct TextRun {
    std::size_t len = 0;
    Font font;
    Rgba color;
};

struct ShapedGlyph {
    std::uint32_t id = 0;   // the text system's glyph; FixedAdvanceText uses the code point
    std::size_t index = 0;  // byte offset of the text the glyph starts at
    float x = 0;            // left edge from the line's start
};

struct ShapedRun {
    Font font;
    Rgba color;
    std::vector<ShapedGlyph> glyphs;
};

// One line of shaped text; positions are pixels from the line's left edge.
struct ShapedLine {
    std::string text;
    float font_size = 0;
    float width = 0;
    float ascent = 0;
    float descent = 0;
    std::vector<ShapedRun> runs;

    std::size_t len() const { return text.size(); }
    // The left edge of the first glyph, in run order, whose text offset is at or after
    // `offset`; the line's width when there is none.
    float x_for_index(std::size_t offset) const;
    // The text offset whose position is closest to x: a glyph's offset while x lies before
    // its middle, else the next one's; the line's length past the last glyph's middle.
    std::size_t index_for_x(float x) const;
    // The baseline from the top of a line box `line_height` high (half-leading above).
    float baseline(float line_height) const { return (line_height - (ascent + descent)) / 2 + ascent; }
};

class TextSystem {
public:
    virtual ~TextSystem() = default;
    virtual FontMetrics metrics(const Font& font, float font_size) const = 0;
    // Shapes `text` as one line; the runs cover it in order (their lengths add up to its
    // length). No line breaking happens here.
    virtual ShapedLine shape_line(std::string_view text, float font_size,
                                  std::span<const TextRun> runs) const = 0;

    // One run of one font and colour over the whole text.
    ShapedLine shape_line(std::string_view text, float font_size, const Font& font, Rgba color) const;

    // A paragraph broken into lines as wrap_text says; a text system with line breaking of
    // its own finds the break opportunities itself. This one is wrap_text.
    virtual std::vector<ShapedLine> wrap(std::string_view text, float font_size, const Font& font, Rgba color,
                                         std::optional<float> width) const;
};

// A paragraph broken into lines: "\n" always breaks; otherwise lines break after white
// space (never at U+00A0, U+202F or U+2060) when `width` is given and the next word would
// pass it. A word wider than the width stays whole on its own line. White space at a soft
// break ends the line and is not part of it.
std::vector<ShapedLine> wrap_text(const TextSystem& system, std::string_view text, float font_size,
                                  const Font& font, Rgba color, std::optional<float> width);

// The text on one line cut to `width` with "…" at its end (the longest start that fits
// with it) or at its start (the longest end); the whole line when it fits.
ShapedLine truncate_end(const TextSystem& system, std::string_view text, float font_size, const Font& font,
                        Rgba color, float width);
ShapedLine truncate_start(const TextSystem& system, std::string_view text, float font_size, const Font& font,
                          Rgba color, float width);

// Every code point advances `advance` × size; ascent and descent are fixed fractions of
// the size. Layout numbers over it are exact, for tests.
class FixedAdvanceText final : public TextSystem {
public:
    explicit FixedAdvanceText(float advance = 0.5f, float ascent = 0.75f, float descent = 0.25f)
        : advance_(advance), ascent_(ascent), descent_(descent) {}
    FontMetrics metrics(const Font& font, float font_size) const override;
    using TextSystem::shape_line;
    ShapedLine shape_line(std::string_view text, float font_size,
                          std::span<const TextRun> runs) const override;

private:
    float advance_;
    float ascent_;
    float descent_;
};

}  // namespace velmora::gui
