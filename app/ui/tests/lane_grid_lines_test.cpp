// The grid lines across a track or automation lane: drawn where the layout places a 1-wide box
// at each line's fraction of the lane's padding box, in the lines' tones.
#include <cstdint>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "gui/core/testing/test_window.hpp"
#include "model/editor/viewport.hpp"

namespace velmora::ui {
namespace lane_grid_lines_test {
namespace {

// A lane of an odd width and borders on three sides, at an odd place: its lines come from
// add_grid_lines, or (with `boxes`) from one absolutely placed box per line, as lanes drew them
// before.
struct GridHost {
    bool boxes = false;
    editor::GridLines grid;
    editor::Viewport viewport;

    gui::AnyElement render(gui::Window&, gui::Context<GridHost>& cx) {
        const Theme& theme = theme::current(cx.app());
        gui::Div root;
        root.style.padding.left = 13.3f;
        root.style.padding.top = 7.7f;
        gui::Div lane;
        lane.id = gui::ElementId("lane");
        lane.style.position = gui::Position::Relative;
        lane.style.size = {gui::Length::px(733.37f), gui::Length::px(71.6f)};
        lane.style.border_widths.left = 2;
        lane.style.border_widths.top = 3;
        lane.style.border_widths.bottom = 1;
        lane.style.overflow_x = gui::Overflow::Hidden;
        if (!boxes) {
            add_grid_lines(lane, grid, viewport, 5, theme);
        } else {
            for (std::uint64_t i = grid.first; i < grid.first + grid.count; ++i) {
                const bool strong = grid.group != 0 && i % grid.group == 0;
                gui::Rgba colour = theme.lane_grid(5, strong);
                colour.a = static_cast<float>(strong ? grid.strong : grid.weak) / 1000.0f;
                gui::Div line;
                line.style.position = gui::Position::Absolute;
                line.style.inset.top = gui::Length::px(0);
                line.style.inset.bottom = gui::Length::px(0);
                line.style.inset.left = gui::Length::fraction(lane_fraction(i * grid.step, viewport));
                line.style.size.width = gui::Length::px(1);
                line.style.background = colour;
                lane.child(std::move(line));
            }
        }
        root.child(std::move(lane));
        return root;
    }
};

std::vector<gui::Quad> line_quads(gui::testing::TestWindow& tw) {
    std::vector<gui::Quad> out;
    for (const auto& op : tw.ops("lane"))
        if (const auto* q = std::get_if<gui::Quad>(&op)) out.push_back(*q);
    return out;
}

TEST(LaneGridLines, EachLineLandsWhereABoxAtItsFractionIsLaidOut) {
    struct Case {
        const char* name;
        editor::GridLines grid;
        editor::Viewport viewport;
    };
    const Case cases[] = {
        {"beats of bars", editor::GridLines{12000, 3, 40, 4, 900, 350},
         editor::Viewport{Samples{37123}, 480000, 48000}},
        {"a line at the view's start", editor::GridLines{5000, 0, 9, 3, 1000, 500},
         editor::Viewport{Samples{0}, 41234, 48000}},
        {"no lines", editor::GridLines{5000, 4, 0, 1, 1000, 1000},
         editor::Viewport{Samples{0}, 41234, 48000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::Entity<GridHost> host;
        gui::testing::TestWindow tw(
            [&](gui::Window&, gui::App& app) -> gui::AnyView {
                app.set_global(Theme::dark());
                host = app.insert(GridHost{false, c.grid, c.viewport});
                return host;
            },
            {800, 120});
        tw.run_until_idle();
        const std::vector<gui::Quad> drawn = line_quads(tw);
        host.update(tw.app(), [](GridHost& h, gui::Context<GridHost>& cx) {
            h.boxes = true;
            cx.notify();
        });
        tw.run_until_idle();
        const std::vector<gui::Quad> boxes = line_quads(tw);
        ASSERT_EQ(drawn.size(), boxes.size());
        // The lane's own quad (its border) comes first in both.
        ASSERT_EQ(drawn.size(), c.grid.count + 1);
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(drawn[i].bounds, boxes[i].bounds);
            EXPECT_EQ(drawn[i].fill, boxes[i].fill);
            EXPECT_EQ(drawn[i].border, boxes[i].border);
            EXPECT_EQ(drawn[i].border_color, boxes[i].border_color);
            EXPECT_EQ(drawn[i].radii, boxes[i].radii);
        }
    }
}

}  // namespace
}  // namespace lane_grid_lines_test
}  // namespace velmora::ui
