// A section of the import sheet's conform report drawn in a test window: its label and count,
// its lines in the strong text colour, or a muted dash when it has none.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/import_sheet/import_sheet.hpp"
#include "app/ui/testing/widget_scene.hpp"

namespace velmora::ui {
namespace import_report_section_test {
namespace {

using testing::SceneWindow;
using testing::WidgetScene;

// The drawing lambda captures the report and the kind by value, so it holds its own copies and
// does not depend on these parameters, which end with the call.
SceneWindow section_window(import::ImportReport report, import::ConformKind kind, const Theme& theme) {
    return SceneWindow(
        theme, [report, kind](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
            gui::Div box;
            box.id = gui::ElementId("box");
            box.style.direction = gui::FlexDirection::Column;
            box.style.size.width = gui::Length::px(400);
            box.child(report_section(report, kind, t));
            return box;
        });
}

TEST(ImportReportSection, LinesOfItsKindOrADashWithTheCountZero) {
    const Theme theme = Theme::dark();
    import::ImportReport report;
    // Two preserved lines, one dropped and none approximated give one section with several lines,
    // one with a single line and one with none.
    report.lines = {{"notes", 12, import::ConformKind::Preserved},
                    {"pitch bends", 3, import::ConformKind::Dropped},
                    {"tempo changes", 2, import::ConformKind::Preserved}};
    struct Case {
        import::ConformKind kind;
        std::vector<std::string> texts;
    };
    // The expected figure comes from the report itself, so the section must agree with count()
    // whatever that adds up. Only the empty section has a literal "0".
    const auto count = [&](import::ConformKind k) { return std::to_string(report.count(k)); };
    const Case cases[] = {
        {import::ConformKind::Preserved,
         {"PRESERVED", count(import::ConformKind::Preserved), "12 notes", "2 tempo changes"}},
        {import::ConformKind::Approximated, {"APPROXIMATED", "0", "—"}},
        {import::ConformKind::Dropped, {"DROPPED", count(import::ConformKind::Dropped), "3 pitch bends"}},
    };
    for (const Case& c : cases) {
        SceneWindow w = section_window(report, c.kind, theme);
        const auto lines = w.lines({"import-report", static_cast<std::uint64_t>(c.kind)});
        // Stops here on a mismatch, because the loop and the colour checks index into both lists.
        ASSERT_EQ(lines.size(), c.texts.size()) << c.texts[0];
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].line->text, c.texts[i]);
        EXPECT_EQ(lines[1].color, theme.muted_text()) << "the count";
        // The dash stands last only in the empty case: "—" for APPROXIMATED means muted, "2 tempo
        // changes" for PRESERVED means strong.
        const bool empty = c.texts.back() == "—";
        EXPECT_EQ(lines.back().color, empty ? theme.muted_text() : theme.strong_text()) << c.texts[0];
    }
}

}  // namespace
}  // namespace import_report_section_test
}  // namespace velmora::ui
