// The start-up notice's finding rows drawn in a test window: the kind label in its colour,
// the headline, the detail, and the inset remedy only when there is one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/startup_notice/finding_row.hpp"
#include "app/ui/testing/widget_scene.hpp"

namespace velmora::ui {
namespace startup_finding_rows_test {
namespace {

using startup::FindingSeverity;
using startup::StartupFinding;
using testing::SceneWindow;
using testing::WidgetScene;

// The rows of `findings` in a column with the id "rows".
SceneWindow rows_window(std::vector<StartupFinding> findings, const Theme& theme) {
    // The builder keeps its own copy of the findings, because the window can call it after this
    // function's parameter is gone.
    return SceneWindow(
        theme, [findings](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
            gui::Div list;
            list.id = gui::ElementId("rows");
            list.style.direction = gui::FlexDirection::Column;
            list.style.size.width = gui::Length::px(400);
            // Appends the rows to the list it is given, so the id and the width set above belong
            // to the column and not to a row.
            startup_notice::finding_rows(list, findings, t);
            return list;
        });
}

// Counts the quads filled with exactly this colour. The tests use it to find the remedy's inset,
// which has no text of its own to look for.
std::size_t fills(const std::vector<gui::Quad>& quads, gui::Rgba colour) {
    std::size_t n = 0;
    for (const gui::Quad& q : quads) n += q.fill == colour ? 1u : 0u;
    return n;
}

TEST(StartupFindingRows, ARowWithoutARemedyHasTwoLinesAndNoInset) {
    const Theme theme = Theme::dark();
    SceneWindow w = rows_window(
        {{"no audio output", "the device is busy", std::nullopt, FindingSeverity::Unavailable}}, theme);
    const auto lines = w.lines("rows");
    ASSERT_EQ(lines.size(), 3u);  // the kind and the headline share the first line
    EXPECT_EQ(lines[0].line->text, "unavailable");
    EXPECT_EQ(lines[1].line->text, "no audio output");
    EXPECT_EQ(lines[0].origin.y, lines[1].origin.y);
    EXPECT_EQ(lines[2].line->text, "the device is busy");
    EXPECT_GT(lines[2].origin.y, lines[0].origin.y);
    EXPECT_EQ(lines[2].color, theme.secondary_text());
    // The sunken surface is the inset's fill, so a count of 0 means that the missing remedy left
    // no empty box behind.
    EXPECT_EQ(fills(w.quads("rows"), theme.surface_sunken()), 0u);
}

TEST(StartupFindingRows, EachKindInItsColourInTheReportsOrderWithItsRemedyInset) {
    // Both palettes are tried, so a colour fixed for one of them would fail in the other.
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        SceneWindow w = rows_window({{"first", "a", "install the plug-in host", FindingSeverity::Misleading},
                                     {"second", "b", std::nullopt, FindingSeverity::Unavailable}},
                                    theme);
        const auto lines = w.lines("rows");
        // Four lines for the first finding (kind, headline, detail, remedy) and three for the
        // second, which has no remedy: 4 + 3 = 7. The second row therefore starts at index 4.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0].line->text, "misleading");
        EXPECT_EQ(lines[0].color, theme.warning());
        EXPECT_EQ(lines[1].line->text, "first");
        EXPECT_EQ(lines[1].color, theme.text());
        EXPECT_EQ(lines[3].line->text, "install the plug-in host");
        EXPECT_EQ(lines[4].line->text, "unavailable");
        EXPECT_EQ(lines[4].color, theme.danger());
        // Without this difference the two colour checks above could pass with both kinds drawn
        // alike.
        EXPECT_NE(theme.warning(), theme.danger());
        EXPECT_EQ(lines[5].line->text, "second");
        EXPECT_GT(lines[4].origin.y, lines[3].origin.y);
        EXPECT_EQ(fills(w.quads("rows"), theme.surface_sunken()), 1u) << "one inset, for the one remedy";
    }
}

TEST(StartupFindingRows, AnEmptyReportDrawsNoRows) {
    SceneWindow w = rows_window({}, Theme::dark());
    EXPECT_TRUE(w.lines("rows").empty());
    // Calls the function without a window as well: a child that draws no text would escape the
    // check on lines, but not this one.
    gui::Div list;
    startup_notice::finding_rows(list, {}, Theme::dark());
    EXPECT_TRUE(list.children.empty());
}

}  // namespace
}  // namespace startup_finding_rows_test
}  // namespace velmora::ui
