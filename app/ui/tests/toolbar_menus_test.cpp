// The snap and clock menus: their rows exactly, which choice is marked, and what they carry.
#include "app/ui/context_menu/toolbar_menus.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "model/time/clock.hpp"
#include "model/time/snap.hpp"

namespace velmora::context_menu {
namespace {

using testing::describe;
using Lines = std::vector<std::string>;

// describe turns the rows into text: rows inside a submenu are indented by two spaces, and a
// second dot stands where a choice is marked. Comparing the whole list therefore pins order,
// separators, labels and marks in one step.
TEST(SnapMenuTest, RowsOfSnappingOnWithTwoMagnets) {
    Snap snap;
    snap.on = true;
    snap.grid = Grid::Eighths;
    snap.clip_edges = true;
    snap.cursor = true;
    snap.mode = SnapMode::Travel;
    const Lines want = {
        "action · · snapping on · velmora::ToggleSnap",
        "separator",
        "submenu · grid",
        "  action ·   no grid — magnets only · velmora::SetSnapGrid",
        "  action ·   auto — follow the drawn grid · velmora::SetSnapGrid",
        "  action ·   bars · velmora::SetSnapGrid",
        "  action ·   half notes · velmora::SetSnapGrid",
        "  action ·   beats (1/4) · velmora::SetSnapGrid",
        "  action ·   quarter triplets · velmora::SetSnapGrid",
        "  action · · eighth notes · velmora::SetSnapGrid",
        "  action ·   eighth triplets · velmora::SetSnapGrid",
        "  action ·   sixteenth notes · velmora::SetSnapGrid",
        "  action ·   video frames · velmora::SetSnapGrid",
        "  action ·   seconds · velmora::SetSnapGrid",
        "submenu · magnets",
        "  action · · clip edges · velmora::ToggleSnapMagnet",
        "  action ·   scenes and markers · velmora::ToggleSnapMagnet",
        "  action · · playhead and selection · velmora::ToggleSnapMagnet",
        "submenu · movement",
        "  action ·   snap to the line · velmora::SetSnapMode",
        "  action · · keep the offset · velmora::SetSnapMode",
    };
    const auto rows = snap_menu_items(snap);
    EXPECT_EQ(describe(rows), want);
    // Each grid row carries its own grid value, in order.
    const auto& grid = rows[2].children;
    // The count is asserted first so that the loop stays within the eleven rows. The loop casts
    // its index to Grid::Kind, so the menu has to list the grids in the order of that enum; moving
    // a row or a kind alone breaks this.
    ASSERT_EQ(grid.size(), 11U);
    for (std::size_t i = 0; i < grid.size(); ++i)
        EXPECT_EQ(grid[i].action->as<actions::SetSnapGrid>()->grid, Grid(static_cast<Grid::Kind>(i))) << i;
    // The magnet rows share one action name, so their text cannot show which magnet a row
    // switches. The carried value is read instead: the third row must hold Cursor.
    EXPECT_EQ(rows[3].children[2].action->as<actions::ToggleSnapMagnet>()->magnet, MagnetFamily::Cursor);
    EXPECT_EQ(rows[4].children[0].action->as<actions::SetSnapMode>()->mode, SnapMode::Landing);
}

// Bars stays stored in the snap while the switch is off, which tells apart a menu that marks the
// stored grid from one that also looks at the switch.
TEST(SnapMenuTest, SnappingOffMarksNoGridButKeepsMagnetsAndMovement) {
    Snap snap;
    snap.on = false;
    snap.grid = Grid::Bars;
    snap.structure = true;
    const auto lines = describe(snap_menu_items(snap));
    EXPECT_EQ(lines[0], "action ·   snapping on · velmora::ToggleSnap");
    int marked_grid = 0;
    for (std::size_t i = 3; i < 14; ++i) marked_grid += lines[i].starts_with("  action · · ") ? 1 : 0;
    EXPECT_EQ(marked_grid, 0);
    EXPECT_EQ(lines[16], "  action · · scenes and markers · velmora::ToggleSnapMagnet");
    // The mode is not set in this test, so the mark here also pins the value a fresh Snap starts
    // with.
    EXPECT_EQ(lines[19], "  action · · snap to the line · velmora::SetSnapMode");
}

TEST(ClockMenuTest, MarksOnlyTheCurrentModeAndCarriesIt) {
    const Lines want = {
        "action ·   bars, beats and ticks · velmora::SetTimeFormat",
        "action ·   timecode (picture) · velmora::SetTimeFormat",
        "action ·   minutes and seconds · velmora::SetTimeFormat",
        "action · · samples · velmora::SetTimeFormat",
        "separator",
        "action · project settings… · velmora::OpenProjectSettings",
    };
    const auto rows = clock_menu_items(Clock::Samples);
    EXPECT_EQ(describe(rows), want);
    const std::vector<Clock> modes = {Clock::Bars, Clock::Timecode, Clock::Time, Clock::Samples};
    // The four format rows come first, so one index serves both lists; the separator is row 4 and
    // is not reached.
    for (std::size_t i = 0; i < modes.size(); ++i)
        EXPECT_EQ(rows[i].action->as<actions::SetTimeFormat>()->clock, modes[i]) << i;
    // A second clock value shows that the mark moves with the argument.
    EXPECT_EQ(describe(clock_menu_items(Clock::Bars))[0],
              "action · · bars, beats and ticks · velmora::SetTimeFormat");
}

}  // namespace
}  // namespace velmora::context_menu
