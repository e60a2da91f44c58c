/*
 * Measures, wraps and truncates UTF-8 text through whatever TextSystem it is given, and supplies a
 * fixed-advance shaper that gives each character the same width. Wrapping and truncation follow
 * one pattern: shape the whole text once, find cut points from glyph positions with x_for_index,
 * then shape the chosen pieces again. Offsets are byte offsets into the shaped text, and the loops
 * step by char_len so that cuts fall between characters. Newlines are split off first, so
 * width-based wrapping sees one paragraph at a time.
 */
#include "gui/core/text_system.hpp"

#include <algorithm>

namespace velmora::gui {

namespace {

// Length of the UTF-8 character at s[i] (1 for a byte that does not start one).
std::size_t char_len(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
    } else if (b >= 0xE0) {
        // Bytes 0xF5 to 0xFF also reach this branch, and they start no character, so they count as
        // 1.
        n = b <= 0xEF ? 3 : 1;
    } else if (b >= 0xC2) {
        // 0xC0 and 0xC1 could only begin overlong forms, so they keep length 1, as do stray
        // continuation bytes.
        n = 2;
    }
    // A sequence cut off by the end of the text counts as single bytes, which keeps the reads
    // below in bounds.
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Expects n from char_len at the same i. For example, E2 80 A6 gives 0x2000 | 0 | 0x26 = U+2026; a
// lone byte of 0x80 or above becomes U+FFFD.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return b(0) < 0x80 ? b(0) : 0xFFFD;
    }
}

// White space after which a line may break (no-break spaces excluded).
bool breaks_after(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) ||
           c == 0x205F || c == 0x3000;
}

struct Break {
    std::size_t end_of_text;  // where the line's text ends (before the white space)
    std::size_t next;         // where the next line starts (after it)
};

void wrap_paragraph(const TextSystem& system, std::string_view para, float font_size, const Font& font,
                    Rgba color, std::optional<float> width, std::vector<ShapedLine>& out) {
    if (!width) {
        out.push_back(system.shape_line(para, font_size, font, color));
        return;
    }
    // Widths are differences of positions in this one shaping, so trying a break needs no further
    // shaping.
    const ShapedLine whole = system.shape_line(para, font_size, font, color);
    // Break opportunities: after each run of breaking white space.
    std::vector<Break> breaks;
    for (std::size_t i = 0; i < para.size();) {
        const std::size_t n = char_len(para, i);
        if (breaks_after(decode(para, i, n))) {
            const std::size_t start = i;
            while (i < para.size()) {
                const std::size_t m = char_len(para, i);
                if (!breaks_after(decode(para, i, m))) break;
                i += m;
            }
            // White space that ends the paragraph makes no break, so it stays on the last line
            // instead of opening an empty one.
            if (i < para.size()) breaks.push_back({start, i});
        } else {
            i += n;
        }
    }
    std::size_t line_start = 0;
    std::size_t next_break = 0;
    // With 10 units per character and width 50, "aa bb cc" has breaks {2,3} and {5,6}. The 80-unit
    // whole is too wide, "aa bb" fits at exactly 50, and the next pass starts at byte 6, where the
    // remaining 20 units fit. Breaks ending at or before line_start are skipped, so each chosen
    // one moves the start forward and the loop ends; this also leaves leading white space on the
    // first line.
    while (true) {
        const float x0 = whole.x_for_index(line_start);
        std::optional<Break> chosen;
        while (next_break < breaks.size() && breaks[next_break].end_of_text <= line_start) ++next_break;
        // The remainder fits: it is the last line.
        std::size_t k = next_break;
        if (whole.width - x0 > *width) {
            for (; k < breaks.size(); ++k) {
                const float w = whole.x_for_index(breaks[k].end_of_text) - x0;
                if (w > *width) break;
                chosen = breaks[k];
            }
            // A first word wider than the line stays whole.
            if (!chosen && next_break < breaks.size()) chosen = breaks[next_break];
        }
        if (!chosen) {
            out.push_back(system.shape_line(para.substr(line_start), font_size, font, color));
            return;
        }
        out.push_back(system.shape_line(para.substr(line_start, chosen->end_of_text - line_start), font_size,
                                        font, color));
        line_start = chosen->next;
    }
}

}  // namespace

// An offset inside a multi-byte character gives the next glyph's position; one past the last glyph
// gives the line width.
float ShapedLine::x_for_index(std::size_t offset) const {
    for (const ShapedRun& run : runs) {
        for (const ShapedGlyph& g : run.glyphs) {
            if (g.index >= offset) return g.x;
        }
    }
    return width;
}

// Picks the nearer edge of the glyph under x. With glyphs at 0 and 10 and width 20, x = 4 gives
// the first index, x = 5 the second and x = 16 len(). An empty line gives len() too.
std::size_t ShapedLine::index_for_x(float x) const {
    const ShapedGlyph* prev = nullptr;
    const auto passes_middle = [&](float next_x) { return x < (prev->x + next_x) / 2; };
    for (const ShapedRun& run : runs) {
        for (const ShapedGlyph& g : run.glyphs) {
            if (prev && passes_middle(g.x)) return prev->index;
            prev = &g;
        }
    }
    if (prev && passes_middle(width)) return prev->index;
    return len();
}

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, const Font& font,
                                  Rgba color) const {
    const TextRun run{text.size(), font, color};
    // The span points at a local, so it is valid only during this call.
    return shape_line(text, font_size, std::span<const TextRun>(&run, 1));
}

std::vector<ShapedLine> TextSystem::wrap(std::string_view text, float font_size, const Font& font, Rgba color,
                                         std::optional<float> width) const {
    return wrap_text(*this, text, font_size, font, color, width);
}

// Empty text yields one empty line, and a final newline adds an empty line after it.
std::vector<ShapedLine> wrap_text(const TextSystem& system, std::string_view text, float font_size,
                                  const Font& font, Rgba color, std::optional<float> width) {
    std::vector<ShapedLine> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        wrap_paragraph(system, para, font_size, font, color, width, lines);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// If even the first character does not fit beside the ellipsis, the result is the ellipsis alone,
// which may itself exceed the width.
ShapedLine truncate_end(const TextSystem& system, std::string_view text, float font_size, const Font& font,
                        Rgba color, float width) {
    ShapedLine whole = system.shape_line(text, font_size, font, color);
    if (whole.width <= width) return whole;
    const float ellipsis = system.shape_line(kEllipsis, font_size, font, color).width;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = char_len(text, i);
        // With 10-unit characters, a 10-unit ellipsis and width 40, "abcdef" keeps "abc": 30 + 10
        // fits, 40 + 10 does not.
        if (whole.x_for_index(i + n) + ellipsis > width) break;
        i += n;
        keep = i;
    }
    std::string cut(text.substr(0, keep));
    cut += kEllipsis;
    return system.shape_line(cut, font_size, font, color);
}

ShapedLine truncate_start(const TextSystem& system, std::string_view text, float font_size, const Font& font,
                          Rgba color, float width) {
    ShapedLine whole = system.shape_line(text, font_size, font, color);
    if (whole.width <= width) return whole;
    const float ellipsis = system.shape_line(kEllipsis, font_size, font, color).width;
    // The earliest character start whose remainder fits beside the ellipsis.
    std::size_t from = text.size();
    for (std::size_t i = 0; i < text.size(); i += char_len(text, i)) {
        // The tail from i is as wide as the line minus the position of i. If no tail fits, from
        // stays at the end and only the ellipsis remains.
        if (whole.width - whole.x_for_index(i) + ellipsis <= width) {
            from = i;
            break;
        }
    }
    std::string cut(kEllipsis);
    cut += text.substr(from);
    return system.shape_line(cut, font_size, font, color);
}

FontMetrics FixedAdvanceText::metrics(const Font&, float font_size) const {
    return {ascent_ * font_size, descent_ * font_size};
}

ShapedLine FixedAdvanceText::shape_line(std::string_view text, float font_size,
                                        std::span<const TextRun> runs) const {
    ShapedLine line;
    line.text = std::string(text);
    line.font_size = font_size;
    line.ascent = ascent_ * font_size;
    line.descent = descent_ * font_size;
    const float step = advance_ * font_size;
    // Counts characters across all runs, so positions continue from one run to the next.
    // Multiplying it by step avoids accumulating rounding error.
    std::size_t count = 0;
    std::size_t i = 0;
    for (const TextRun& run : runs) {
        ShapedRun shaped{run.font, run.color, {}};
        // Clamps a run that claims more bytes than the text has left.
        const std::size_t end = std::min(text.size(), i + run.len);
        while (i < end) {
            const std::size_t n = char_len(text, i);
            shaped.glyphs.push_back({decode(text, i, n), i, static_cast<float>(count) * step});
            ++count;
            i += n;
        }
        line.runs.push_back(std::move(shaped));
    }
    while (i < text.size()) {  // text past the runs keeps the last run's font
        const std::size_t n = char_len(text, i);
        // With no runs given, a default one is created, because back() needs an element.
        if (line.runs.empty()) line.runs.push_back({});
        line.runs.back().glyphs.push_back({decode(text, i, n), i, static_cast<float>(count) * step});
        ++count;
        i += n;
    }
    line.width = static_cast<float>(count) * step;
    return line;
}

}  // namespace velmora::gui
