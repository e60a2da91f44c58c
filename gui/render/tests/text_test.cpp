#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/conventions.hpp"
#include "gui/render/tests/render_fixture.hpp"

namespace velmora::gui::render {
namespace {

const Font kSans{"Helvetica Neue"};
const Font kMono{"Ioskeley Mono"};
constexpr Rgba kInk{0, 0, 0, 1};

using TextSystemTest = RenderTest;

TEST_F(TextSystemTest, AliasesGiveEachFamilyItsTableFace) {
    for (const auto& alias : conventions::kFontAliases) {
        EXPECT_EQ(resolved_family(alias.family), alias.face) << alias.family;
        EXPECT_EQ(text().face_at("Abc", 13, Font{std::string(alias.family)}, 0), alias.face) << alias.family;
    }
    // The mono alias really is monospaced.
    const auto narrow = text().shape_line("iiiiiiiiii", 13, kMono, kInk);
    const auto wide = text().shape_line("MMMMMMMMMM", 13, kMono, kInk);
    EXPECT_GT(narrow.width, 0);
    EXPECT_FLOAT_EQ(narrow.width, wide.width);
    EXPECT_LT(text().shape_line("iiiiiiiiii", 13, kSans, kInk).width,
              text().shape_line("MMMMMMMMMM", 13, kSans, kInk).width);
}

TEST_F(TextSystemTest, FixedSymbolsHaveGlyphsInBothFamilies) {
    const char* symbols[] = {"▶", "■", "●", "◀", "◂", "▸", "▴", "▾", "↗", "↔", "◉", "✕", "×", "±", "↻",
                             "⟳", "⏎", "⌘", "⇧", "⇥", "⌕", "♯", "˅", "›", "•", "−", "—", "–", "·", "…"};
    for (const Font& font : {kSans, kMono}) {
        for (const char* s : symbols) {
            const auto line = text().shape_line(s, 13, font, kInk);
            EXPECT_EQ(PangoTextSystem::unknown_glyphs(line), 0u) << font.family << " " << s;
        }
    }
}

TEST_F(TextSystemTest, OffsetsAndPositionsFollowByteBoundaries) {
    const auto line = text().shape_line("aé", 20, kSans, kInk);
    const float x0 = line.x_for_index(0), x1 = line.x_for_index(1), x3 = line.x_for_index(3);
    EXPECT_EQ(x0, 0);
    EXPECT_LT(x0, x1);
    EXPECT_LT(x1, x3);
    EXPECT_FLOAT_EQ(x3, line.width);
    EXPECT_EQ(line.index_for_x(x0 + (x1 - x0) * 0.25f), 0u);
    EXPECT_EQ(line.index_for_x(x0 + (x1 - x0) * 0.75f), 1u);
    EXPECT_EQ(line.index_for_x(x1 + (x3 - x1) * 0.25f), 1u);
    EXPECT_EQ(line.index_for_x(x1 + (x3 - x1) * 0.75f), 3u);
}

TEST_F(TextSystemTest, MeasuresAlikeAtEveryScaleAndFromTheCache) {
    // Positions are unhinted and unrounded, so the width carries fractions and a second
    // shaping (from the cache) gives the same line.
    const auto a = text().shape_line("Velmora 0.5 dB", 13, kSans, kInk);
    const auto b = text().shape_line("Velmora 0.5 dB", 13, kSans, kInk);
    EXPECT_EQ(a.width, b.width);
    EXPECT_NE(a.width, std::round(a.width));
    const auto m = text().metrics(kSans, 13);
    EXPECT_GT(m.ascent, 0);
    EXPECT_GT(m.descent, 0);
    EXPECT_EQ(a.ascent, m.ascent);
}

TEST_F(TextSystemTest, LongPathIsCutAtItsStart) {
    const std::string path =
        "/home/someone/Music/Sessions/2026/December/the long mix/bounces/final master.wav";
    const auto cut = truncate_start(text(), path, 13, kSans, kInk, 120);
    EXPECT_TRUE(cut.text.starts_with("…")) << cut.text;
    EXPECT_TRUE(path.ends_with(cut.text.substr(std::string_view("…").size()))) << cut.text;
    EXPECT_LE(cut.width, 120);
    EXPECT_GT(cut.text.size(), std::string_view("…").size());
}

TEST_F(TextSystemTest, WordJoinerHoldsTwoWordsTogether) {
    const std::string joined = "Master\u2060Bus";
    const float one = text().shape_line("Master", 13, kSans, kInk).width;
    const float both = text().shape_line(joined, 13, kSans, kInk).width;
    const auto lines = wrap_text(text(), joined, 13, kSans, kInk, (one + both) / 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, joined);
    // Without the joiner the same width breaks.
    EXPECT_EQ(wrap_text(text(), "Master Bus", 13, kSans, kInk, (one + both) / 2).size(), 2u);
}

TEST_F(TextSystemTest, ParagraphsBreakWherePangoAllows) {
    const std::string joined = "Master\u2060Bus";
    const float one = text().shape_line("Master", 13, kSans, kInk).width;
    const float both = text().shape_line(joined, 13, kSans, kInk).width;
    const float between = (one + both) / 2;
    struct Case {
        std::string text;
        std::optional<float> width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {joined, between, {joined}},
        {"Master Bus", between, {"Master", "Bus"}},
        {"Master\u00a0Bus", between, {"Master\u00a0Bus"}},
        // A hyphen is a break opportunity of its own, not only white space.
        {"Master-Bus", between, {"Master-", "Bus"}},
        {"Master Bus\nSend", std::nullopt, {"Master Bus", "Send"}},
        {"Master Bus\n\nSend", between, {"Master", "Bus", "", "Send"}},
        // A word wider than the line stays whole.
        {"Masterbusmasterbus", one / 2, {"Masterbusmasterbus"}},
        {"", between, {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& line : text().wrap(c.text, 13, kSans, kInk, c.width)) got.push_back(line.text);
        EXPECT_EQ(got, c.lines) << c.text;
    }
    // The same paragraph again comes from the cache with the same lines.
    EXPECT_EQ(text().wrap("Master Bus", 13, kSans, kInk, between).size(), 2u);
}

TEST_F(TextSystemTest, RunsKeepTheirFontsAndColours) {
    const std::vector<TextRun> runs{{4, kSans, {1, 0, 0, 1}}, {5, kMono, {0, 0, 1, 1}}};
    const auto line = text().shape_line("Gain-6 dB", 13, runs);
    ASSERT_EQ(line.runs.size(), 2u);
    EXPECT_EQ(line.runs[0].font, kSans);
    EXPECT_EQ(line.runs[1].font, kMono);
    EXPECT_EQ(line.runs[1].glyphs.front().index, 4u);
    EXPECT_EQ(line.runs[1].color, (Rgba{0, 0, 1, 1}));
}

TEST_F(TextSystemTest, ARunThatEndsInsideACharacterTakesTheWholeCharacter) {
    // "ab▶c": the first run's 3 bytes end inside "▶" (bytes 2 to 4), so it takes "▶" whole and
    // the second run, of one byte, is "c", as in the fixed-advance system. Pango is never given
    // a boundary inside a character (it reads past its own tables then).
    const std::vector<TextRun> runs{{3, kSans, {1, 0, 0, 1}}, {1, kMono, {0, 0, 1, 1}}};
    const auto line = text().shape_line("ab▶c", 13, runs);
    // Each glyph as its byte offset and its run's font and blue channel.
    std::vector<std::string> got;
    for (const auto& run : line.runs)
        for (const auto& glyph : run.glyphs)
            got.push_back(std::to_string(glyph.index) + " " + run.font.family + " " +
                          std::to_string(static_cast<int>(run.color.b)));
    EXPECT_EQ(got, (std::vector<std::string>{"0 Helvetica Neue 0", "1 Helvetica Neue 0", "2 Helvetica Neue 0",
                                             "5 Ioskeley Mono 1"}));
    EXPECT_EQ(PangoTextSystem::unknown_glyphs(line), 0u);
}

}  // namespace
}  // namespace velmora::gui::render
