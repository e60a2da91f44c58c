/*
 * Checks shaping, offset mapping, wrapping and truncation against FixedAdvanceText, whose default
 * advance is half the font size for each code point. At size 10 a character is therefore 5 px
 * wide, and the expected numbers can be worked out by hand. Offsets into a line are UTF-8 bytes
 * while widths count code points, so the samples mix characters of one to four bytes to keep the
 * two apart.
 */
#include "gui/core/text_system.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::gui {
namespace {

const Font kFont{"Helvetica Neue"};

std::vector<std::string> texts(const std::vector<ShapedLine>& lines) {
    std::vector<std::string> out;
    for (const ShapedLine& l : lines) out.push_back(l.text);
    return out;
}

TEST(FixedAdvanceText, ShapesOneAdvancePerCodePoint) {
    const FixedAdvanceText system;
    // The four characters take 1, 2, 3 and 4 bytes, so the last glyph starts at byte 1 + 2 + 3 = 6
    // and at x = 3 * 5 = 15. The baseline centres the text in the line height: (12.5 - 10) / 2 +
    // 7.5 = 8.75.
    const ShapedLine line = system.shape_line("aé€😀", 10, kFont, kBlack);
    EXPECT_EQ(line.width, 20);
    EXPECT_EQ(line.ascent, 7.5f);
    EXPECT_EQ(line.descent, 2.5f);
    EXPECT_EQ(line.baseline(12.5f), 8.75f);
    ASSERT_EQ(line.runs.size(), 1u);
    ASSERT_EQ(line.runs[0].glyphs.size(), 4u);
    EXPECT_EQ(line.runs[0].glyphs[3].index, 6u);
    EXPECT_EQ(line.runs[0].glyphs[3].x, 15);
    EXPECT_EQ(line.runs[0].glyphs[2].id, 0x20ACu);
    const FontMetrics m = FixedAdvanceText(0.6f, 0.8f, 0.2f).metrics(kFont, 20);
    EXPECT_FLOAT_EQ(m.ascent, 16);
    EXPECT_FLOAT_EQ(m.descent, 4);
}

TEST(ShapedLines, PositionsOfOffsetsAndOffsetsOfPositions) {
    // Run lengths are bytes: "ab" is 2, "é€" is 2 + 3 = 5.
    const FixedAdvanceText system;
    // Two runs: "ab" and "é€"; glyphs at x 0, 5, 10, 15; width 20.
    const TextRun runs[] = {{2, kFont, kBlack}, {5, Font{"Ioskeley Mono"}, kWhite}};
    const ShapedLine line = system.shape_line("abé€", 10, runs);
    ASSERT_EQ(line.runs.size(), 2u);
    EXPECT_EQ(line.runs[1].font.family, "Ioskeley Mono");
    struct XCase {
        std::size_t offset;
        float x;
    };
    // An offset inside a character goes to the next glyph's edge; past the end, the width.
    for (const XCase c :
         {XCase{0, 0}, XCase{1, 5}, XCase{2, 10}, XCase{3, 15}, XCase{4, 15}, XCase{7, 20}, XCase{99, 20}}) {
        EXPECT_EQ(line.x_for_index(c.offset), c.x) << c.offset;
    }
    struct ICase {
        float x;
        std::size_t index;
    };
    // A position goes to the nearer glyph edge, and a midpoint goes right: 2.4 stays at 0, while
    // 2.5 moves to 1. 12.6 is past the middle of "é" (10 to 15), so it gives byte 4, where "€"
    // starts.
    for (const ICase c : {ICase{-3, 0}, ICase{2.4f, 0}, ICase{2.5f, 1}, ICase{7.4f, 1}, ICase{12.6f, 4},
                          ICase{17.4f, 4}, ICase{17.5f, 7}, ICase{400, 7}}) {
        EXPECT_EQ(line.index_for_x(c.x), c.index) << c.x;
    }
    const ShapedLine empty = system.shape_line("", 10, kFont, kBlack);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.x_for_index(0), 0);
    EXPECT_EQ(empty.index_for_x(5), 0u);
}

TEST(Wrapping, BreaksAtSpacesAndNewlinesOnly) {
    const FixedAdvanceText system;  // 5 px per code point at size 10
    struct Case {
        const char* text;
        std::optional<float> width;
        std::vector<std::string> lines;
    };
    // "one two" is 7 * 5 = 35 px: it fits a width of exactly 35 and breaks at 34.
    const Case cases[] = {
        {"one two three", 40, {"one two", "three"}},
        {"one two three", 35, {"one two", "three"}},
        {"one two three", 34, {"one", "two", "three"}},
        {"one two three", std::nullopt, {"one two three"}},
        {"a\nb c", std::nullopt, {"a", "b c"}},
        {"a\n\nb", 100, {"a", "", "b"}},
        {"x\u2060y z", 10, {"x\u2060y", "z"}},      // the word joiner holds
        {"x\u00A0y z", 10, {"x\u00A0y", "z"}},      // so does a no-break space
        {"abcdefghij k", 20, {"abcdefghij", "k"}},  // a long word stays whole
        {"one   two", 20, {"one", "two"}},          // white space at a break is dropped
        {"", 20, {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(wrap_text(system, c.text, 10, kFont, kBlack, c.width)), c.lines) << c.text;
    }
}

TEST(Ellipsis, CutsAtTheEndOrTheStart) {
    const FixedAdvanceText system;  // 5 px per code point at size 10
    struct Case {
        const char* text;
        float width;
        std::string end;
        std::string start;
    };
    // The ellipsis takes 5 px of the width. At 29.9 the 30 px text no longer fits, and the 24.9 px
    // left hold four characters.
    const Case cases[] = {
        {"abcdef", 30, "abcdef", "abcdef"},
        {"abcdef", 29.9f, "abcd…", "…cdef"},
        {"abcdef", 25, "abcd…", "…cdef"},
        {"abcdef", 12, "a…", "…f"},
        {"abcdef", 3, "…", "…"},
        {"äöüß€x", 20, "äöü…", "…ß€x"},
    };
    for (const Case& c : cases) {
        const ShapedLine end = truncate_end(system, c.text, 10, kFont, kBlack, c.width);
        const ShapedLine start = truncate_start(system, c.text, 10, kFont, kBlack, c.width);
        EXPECT_EQ(end.text, c.end) << c.text << " " << c.width;
        EXPECT_EQ(start.text, c.start) << c.text << " " << c.width;
        // Below 5 px even the ellipsis is too wide, yet it is still returned, so the width bound
        // is checked from 5 up.
        if (c.width >= 5) {
            EXPECT_LE(end.width, c.width);
            EXPECT_LE(start.width, c.width);
        }
    }
}

}  // namespace
}  // namespace velmora::gui
