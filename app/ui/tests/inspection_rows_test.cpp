// The import sheet's inspection rows drawn in a test window (fixed-advance text: a code point
// is half the font size wide).
#include "app/ui/widgets/inspection_rows.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"

namespace velmora::import_sheet {
namespace {

using ui::testing::SceneWindow;
using ui::testing::WidgetScene;

// The rows in a column `width` wide, the column's id "rows".
SceneWindow rows_window(std::vector<import::InspectionRow> rows, const Theme& theme, float width = 400) {
    return SceneWindow(
        theme, [rows, width](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
            gui::Div column;
            column.id = gui::ElementId("rows");
            column.style.direction = gui::FlexDirection::Column;
            column.style.size.width = gui::Length::px(width);
            for (gui::AnyElement& row : inspection_rows(rows, t)) column.child(std::move(row));
            return column;
        });
}

TEST(InspectionRows, EmptyListGivesNoRows) { EXPECT_TRUE(inspection_rows({}, Theme::dark()).empty()); }

TEST(InspectionRows, LabelInSilkAtTheLeftValueUnchangedAtTheRight) {
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        SceneWindow w =
            rows_window({{"tempo", "120 BPM · the session is 96"}, {"tempo", "Mixed Case"}}, theme);
        const auto lines = w.lines("rows");
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].line->text, "TEMPO");
        EXPECT_EQ(lines[0].color, theme.text_faint());
        EXPECT_EQ(lines[0].origin.x, 10);  // S4 padding
        EXPECT_EQ(lines[1].line->text, "120 BPM · the session is 96");
        EXPECT_EQ(lines[1].color, theme.text());
        EXPECT_EQ(lines[1].color.a, 1.0f);
        EXPECT_EQ(lines[1].origin.x + lines[1].line->width, 400 - 10);
        EXPECT_EQ(lines[2].line->text, "TEMPO");
        EXPECT_EQ(lines[3].line->text, "Mixed Case");
        EXPECT_GT(lines[2].origin.y, lines[0].origin.y);
    }
}

TEST(InspectionRows, ALongValueIsCutWithAnEllipsisAndTheLabelStaysWhole) {
    // 200 wide: 10 padding each side, the 5 × 5 px label, 8 gap, 127 px left for 5.5 px characters.
    SceneWindow w = rows_window({{"notes", std::string(60, 'x')}}, Theme::dark(), 200);
    const auto lines = w.lines("rows");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line->text, "NOTES");
    const std::string& value = lines[1].line->text;
    EXPECT_TRUE(value.ends_with("…")) << value;
    EXPECT_TRUE(value.starts_with("xxxx")) << value;
    EXPECT_LE(lines[1].line->width, 200 - 10 - 25 - 8 - 10);
    EXPECT_GE(lines[1].origin.x, 10 + 25 + 8);
}

TEST(InspectionRows, SizesFollowTheTypeScale) {
    struct Case {
        TypeScale scale;
        float padding;
        float gap;
        float label;
        float value;
    };
    const Case cases[] = {{TypeScale::Huge, 15, 12, 13, 15}, {TypeScale::Compact, 8, 6, 9, 10}};
    for (const Case& c : cases) {
        const Theme theme = Theme::dark().with_type_scale(c.scale);
        // A value that just fits beside the label with no room to spare shows where the gap lies.
        const float label_width = 2 * c.label / 2;  // "AB"
        const float value_width = 3 * c.value / 2;  // "xyz"
        const float width = c.padding + label_width + c.gap + value_width + c.padding;
        SceneWindow w = rows_window({{"ab", "xyz"}}, theme, width);
        const auto lines = w.lines("rows");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].line->font_size, c.label);
        EXPECT_EQ(lines[1].line->font_size, c.value);
        EXPECT_EQ(lines[0].origin.x, c.padding);
        EXPECT_EQ(lines[1].origin.x, c.padding + label_width + c.gap);
        EXPECT_EQ(lines[1].line->text, "xyz");
    }
}

}  // namespace
}  // namespace velmora::import_sheet
