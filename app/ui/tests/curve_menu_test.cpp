// The automation lane menu: its rows with and without a segment, and what each row carries.
#include "app/ui/context_menu/curve_menu.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "model/automation/binding.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::context_menu {
namespace {

using testing::describe;
using Lines = std::vector<std::string>;

// Both lists are compared whole, so an added, dropped or reordered row fails here. They differ
// only in the segment submenu and the separator after it.
TEST(CurveMenuTest, RowsWithAndWithoutASegment) {
    const Session session = velmora::testing::SessionBuilder().lane(2, "KICK").build();
    const auto lane = editor::BindingRef::for_param(automation::ParamRef::track_volume(2));

    const Lines without = {
        "note · vol · —",
        "separator",
        "action · thin · velmora::ThinCurve",
        "action · hide lane · velmora::ToggleAutomationLane",
        "action · clear · velmora::ClearCurve · destructive",
    };
    // No segment is passed as std::nullopt; with one, the point's index is passed instead, as with
    // the 4 below.
    EXPECT_EQ(describe(curve_menu_items(session, lane, std::nullopt)), without);

    const Lines with = {
        "note · vol · —",
        "separator",
        "submenu · segment shape",
        "  action · hold · velmora::SetSegmentShape",
        "  action · linear · velmora::SetSegmentShape",
        "  action · bend · velmora::SetSegmentShape",
        "separator",
        "action · thin · velmora::ThinCurve",
        "action · hide lane · velmora::ToggleAutomationLane",
        "action · clear · velmora::ClearCurve · destructive",
    };
    const auto rows = curve_menu_items(session, lane, 4);
    EXPECT_EQ(describe(rows), with);

    // The order must match the submenu's rows, because the loop pairs shapes[i] with children[i].
    const std::vector<Shape> shapes = {Shape::Hold, Shape::Linear, Shape::bend(Tension::try_from(50))};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // describe() lists children as indented lines of their own, but in rows they sit inside
        // the submenu. The submenu is therefore rows[2], and the row after it is rows[3].
        const auto* set = rows[2].children[i].action->as<actions::SetSegmentShape>();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->shape, shapes[i]) << i;
        EXPECT_EQ(set->point, 4U);
        EXPECT_EQ(set->binding, lane);
    }
    // Counting the submenu as one row, the order is note, separator, submenu, separator, thin,
    // hide lane, clear, which gives the indexes 4 to 6.
    EXPECT_EQ(rows[4].action->as<actions::ThinCurve>()->binding, lane);
    EXPECT_EQ(rows[5].action->as<actions::ToggleAutomationLane>()->binding, lane);
    EXPECT_EQ(rows[6].action->as<actions::ClearCurve>()->binding, lane);
}

TEST(CurveMenuTest, TheNoteCarriesTheLaneSummary) {
    const auto volume = automation::ParamRef::track_volume(2);
    const Session session =
        velmora::testing::SessionBuilder()
            .lane(2, "KICK")
            .edit(2,
                  [&](Track& t) {
                      // The binding holds a default curve for the same parameter the lane refers
                      // to, so curve_summary() has something to report for it.
                      t.bindings.push_back(automation::Binding{automation::ControlSource{automation::Curve()},
                                                               volume, automation::Binding::full_depth});
                  })
            .build();
    const auto lane = editor::BindingRef::for_param(volume);
    const auto summary = session.curve_summary(lane);
    ASSERT_TRUE(summary.has_value());
    // With an empty summary the label check below would accept a bare "vol · ", so the text must
    // have content first.
    ASSERT_FALSE(summary->text.empty());
    const auto rows = curve_menu_items(session, lane, std::nullopt);
    EXPECT_EQ(rows[0].label.str(), "vol · " + summary->text);
    EXPECT_EQ(rows.size(), 5U);
}

}  // namespace
}  // namespace velmora::context_menu
