// The row stack: the band it asks its supplier for under a clip, where it lays its rows out,
// that it asks once a frame, and again in a kept frame only for a moved band.
#include "app/ui/widgets/row_stack.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "gui/core/frame.hpp"

namespace velmora::ui {
namespace {

using testing::SceneWindow;
using testing::WidgetScene;

// A full-size row named after its offset.
gui::Div row_stack_test_row(float y) {
    gui::Div row;
    // Offsets must not be negative, because converting a negative float to an unsigned integer is
    // undefined. The supplier's offsets are whole hundreds from 0 up, so no two rows share an id.
    row.id = gui::ElementId("row", static_cast<std::uint64_t>(y));
    // The row takes the size of the slot the stack gives it, so the bounds checked below show the
    // stack's layout and not a size of the row's own.
    row.style.size_full();
    return row;
}

// A 300 × 200 column that scrolls vertically, for a stack of rows.
gui::Div row_stack_test_area() {
    gui::Div area;
    area.id = gui::ElementId("area");
    area.style.size = {gui::Length::px(300), gui::Length::px(200)};
    area.style.overflow_y = gui::Overflow::Scroll;
    area.style.direction = gui::FlexDirection::Column;
    return area;
}

TEST(RowStack, BandUnderTheClip) {
    struct Case {
        const char* what;
        float offset;  // the stack's top below the clip's top (negative: above it)
        float content;
        // Measured from the stack's own top, not from the clip's or the window's.
        Band band;
    };
    // The clip is 200 high. With the stack 300 above it, 300 to 500 shows. With the stack 50 below
    // the clip's top, 150 are left for it. A content of 120 cuts the band short. At 300 the stack
    // lies wholly below the clip and the band is empty.
    const Case cases[] = {
        {"scrolled 300 into it", -300, 1000, {300, 500}},
        {"below the clip's top", 50, 1000, {0, 150}},
        {"shorter than the clip", 0, 120, {0, 120}},
        {"below the clip", 300, 1000, {0, 0}},
    };
    for (const Case& c : cases) {
        // Shared, because the supplier is handed over to the stack and the test reads the list
        // afterwards; both have to see the same vector.
        auto asked = std::make_shared<std::vector<Band>>();
        SceneWindow w(
            Theme::dark(),
            [&c, asked](gui::Window& window, gui::Context<WidgetScene>& cx, const Theme&) -> gui::AnyElement {
                gui::Div clip;
                clip.style.size = {gui::Length::px(300), gui::Length::px(200)};
                // Moves the clip away from the window's top. A band worked out from window
                // positions without taking the clip's top away would be off by 40.
                clip.style.margin.top = 40;
                clip.style.overflow_y = gui::Overflow::Hidden;
                clip.style.overflow_x = gui::Overflow::Hidden;
                clip.style.direction = gui::FlexDirection::Column;
                gui::Div holder;
                // A negative margin stands in for scrolling: it lifts the stack above the clip's
                // top without a scroll area.
                holder.style.margin.top = c.offset;
                // Keeps the holder at its content height. If it could shrink to fit the column, a
                // stack of 1000 might be squeezed to the clip's 200 and the band would change.
                holder.style.flex_none();
                holder.style.size.width = gui::Length::full();
                holder.child(std::unique_ptr<gui::CustomElement>(std::make_unique<RowStack>(
                    window, cx.app(),
                    [asked](gui::Window&, gui::App&, float top, float bottom) {
                        asked->push_back({top, bottom});
                        return std::vector<StackRow>{};
                    },
                    c.content)));
                clip.child(std::move(holder));
                return clip;
            });
        // Also holds for the last case: the supplier is asked even when the band is empty.
        ASSERT_FALSE(asked->empty()) << c.what;
        EXPECT_EQ(asked->back(), c.band) << c.what;
    }
    // A position that is not a number must give an empty band. Carried on into the band, it would
    // reach suppliers, whose row loops compare against it.
    EXPECT_EQ(visible_band({{0, 0}, {100, 100}}, std::nanf(""), 50), (Band{0, 0}));
}

TEST(RowStack, RowsAreLaidOutAtTheirOffsetsAtTheStacksWidth) {
    SceneWindow w(Theme::dark(),
                  [](gui::Window& window, gui::Context<WidgetScene>& cx, const Theme&) -> gui::AnyElement {
                      gui::Div box;
                      // The order is top, right, bottom, left, so the stack's corner lies at (10,
                      // 100). The left padding also comes out of the box's 410, which leaves the
                      // stack 400 wide.
                      box.style.padding = {100, 0, 0, 10};
                      box.style.size = {gui::Length::px(410), gui::Length::px(600)};
                      box.child(std::unique_ptr<gui::CustomElement>(std::make_unique<RowStack>(
                          window, cx.app(),
                          [](gui::Window&, gui::App&, float, float) {
                              std::vector<StackRow> rows;
                              // The supplier ignores the band and names two fixed offsets, so what
                              // is tested is the placing of rows: offset 40 below a stack at 100
                              // gives 140. The gap from 20 to 40 stays open.
                              for (const float y : {0.0f, 40.0f}) {
                                  gui::Div row;
                                  row.id = gui::ElementId("row", static_cast<std::uint64_t>(y));
                                  row.style.size_full();
                                  row.style.background = gui::Rgba{1, 0, 0, 1};
                                  rows.push_back({y, 20, std::move(row)});
                              }
                              return rows;
                          },
                          1000)));
                      return box;
                  });
    EXPECT_EQ(w.tw().bounds(gui::ElementId("row", 40)), (gui::Bounds{{10, 140}, {400, 20}}));
    EXPECT_EQ(w.tw().bounds(gui::ElementId("row", 0)), (gui::Bounds{{10, 100}, {400, 20}}));
}

// A frame that keeps the view's output (a scroll) shows the rows built for the band again,
// and asks the supplier only when the band moved.
TEST(RowStack, AKeptFrameAsksAgainOnlyForAMovedBand) {
    auto asked = std::make_shared<std::vector<Band>>();
    SceneWindow w(
        Theme::dark(),
        [asked](gui::Window& window, gui::Context<WidgetScene>& cx, const Theme&) -> gui::AnyElement {
            gui::Div area = row_stack_test_area();
            area.child(std::unique_ptr<gui::CustomElement>(std::make_unique<RowStack>(
                window, cx.app(),
                [asked](gui::Window&, gui::App&, float top, float bottom) {
                    // The supplier runs again after the view's builder has returned, when the band
                    // moves in a kept frame. It therefore captures the shared list by value and no
                    // local of the builder.
                    asked->push_back({top, bottom});
                    std::vector<StackRow> rows;
                    // Starts at the hundred at or above the band's top, so a row cut by the top
                    // edge is included: a band of 150 to 350 gives rows 100, 200 and 300.
                    for (float y = std::floor(top / 100) * 100; y < bottom; y += 100) {
                        rows.push_back({y, 100, row_stack_test_row(y)});
                    }
                    return rows;
                },
                1000)));
            return area;
        });
    ASSERT_EQ(*asked, (std::vector<Band>{{0, 200}}));
    // The baseline for the last check. The first frame has been drawn by now, so a later rise
    // would mean that the view was built again.
    const int rendered = w.tw().render_count(w.scene().entity_id());
    const gui::GlobalElementId area = w.tw().window().frame().scroll_areas().at(0).id;

    // Setting the offset it already has leaves the band at 0 to 200. The supplier must not be
    // asked again, yet row 100 must still be on screen, so the stack has to show the rows it
    // holds.
    w.tw().window().set_scroll_offset(area, {0, 0});  // the same band
    w.tw().run_until_idle();
    EXPECT_EQ(asked->size(), 1u);
    EXPECT_EQ(w.tw().bounds(gui::ElementId("row", 100)), (gui::Bounds{{0, 100}, {300, 100}}));

    w.tw().scroll({150, 100}, {gui::ScrollDelta::Unit::Points, {0, 150}});
    EXPECT_EQ(asked->back(), (Band{150, 350}));
    // Row 300 shows at 300 - 150 = 150. Row 0 ends at 100, above the band's top of 150, so the
    // supplier did not return it and it is gone.
    EXPECT_EQ(w.tw().bounds(gui::ElementId("row", 300)), (gui::Bounds{{0, 150}, {300, 100}}));
    EXPECT_FALSE(w.tw().bounds(gui::ElementId("row", 0)));
    EXPECT_EQ(w.tw().render_count(w.scene().entity_id()), rendered);  // the view kept its output
}

// A moved band offers the supplier the rows the stack holds; those it keeps show again where
// they were, and only the others are built.
TEST(RowStack, AMovedBandKeepsTheRowsTheSupplierKeeps) {
    auto held_seen = std::make_shared<std::vector<std::vector<float>>>();
    auto built = std::make_shared<std::vector<float>>();
    SceneWindow w(
        Theme::dark(),
        [held_seen, built](gui::Window& window, gui::Context<WidgetScene>& cx,
                           const Theme&) -> gui::AnyElement {
            gui::Div area = row_stack_test_area();
            area.child(std::unique_ptr<gui::CustomElement>(std::make_unique<RowStack>(
                window, cx.app(),
                KeepingRowSupplier([held_seen, built](gui::Window&, gui::App&, float top, float bottom,
                                                      const std::vector<float>& held) {
                    // Records what was offered before deciding anything, so the list shows the
                    // stack's rows from the band before.
                    held_seen->push_back(held);
                    std::vector<StackRow> rows;
                    for (float y = std::floor(top / 100) * 100; y < bottom; y += 100) {
                        // Comparing floats exactly works here because the offsets are whole
                        // hundreds reached by the same arithmetic in both calls.
                        if (std::find(held.begin(), held.end(), y) != held.end()) {
                            // The true marks a row to keep. The empty element is just a filler:
                            // row 100 is found by its id afterwards, although the element given
                            // here has none.
                            rows.push_back({y, 100, gui::Div{}, true});
                            continue;
                        }
                        built->push_back(y);
                        rows.push_back({y, 100, row_stack_test_row(y)});
                    }
                    return rows;
                }),
                1000)));
            return area;
        });
    // One ask for the first frame, with nothing held yet.
    ASSERT_EQ(*held_seen, (std::vector<std::vector<float>>{{}}));
    w.tw().scroll({150, 100}, {gui::ScrollDelta::Unit::Points, {0, 150}});
    ASSERT_EQ(held_seen->size(), 2u);
    // Row 0 is offered although it lies outside the new band. The choice is the supplier's, and
    // leaving a row out of its answer drops it.
    EXPECT_EQ(held_seen->back(), (std::vector<float>{0, 100}));
    // Rows 0 and 100 come from the first band, 200 and 300 from the second. A second 100 here
    // would mean that a held row had been built again.
    EXPECT_EQ(*built, (std::vector<float>{0, 100, 200, 300}));
    // The kept row moves with the scroll, 100 - 150 = -50, so it is kept by its place in the stack
    // and not by its place on screen.
    EXPECT_EQ(w.tw().bounds(gui::ElementId("row", 100)), (gui::Bounds{{0, -50}, {300, 100}}));
    EXPECT_EQ(w.tw().bounds(gui::ElementId("row", 300)), (gui::Bounds{{0, 150}, {300, 100}}));
    EXPECT_FALSE(w.tw().bounds(gui::ElementId("row", 0)));
}

TEST(RowStackDeathTest, ASecondPrepaintStopsTheProgram) {
    // The window is here for the Window and App that the stack's constructor asks for; its own
    // view is empty. The stack is driven by hand on a separate frame.
    SceneWindow w(
        Theme::dark(),
        [](gui::Window&, gui::Context<WidgetScene>&, const Theme&) -> gui::AnyElement { return gui::Div{}; });
    gui::FixedAdvanceText text;
    gui::Frame frame(text, {100, 100});
    RowStack stack(
        w.tw().window(), w.tw().app(),
        [](gui::Window&, gui::App&, float, float) { return std::vector<StackRow>{}; }, 10);
    // The first call has to succeed, so it stands outside the death check, which would otherwise
    // also pass if this one stopped the program.
    stack.prepaint(frame, {{0, 0}, {100, 10}});
    // Same frame and same bounds, so the repeat alone is at fault. The statement runs in a child
    // process, and the text is matched against what that process prints as it dies.
    EXPECT_DEATH(stack.prepaint(frame, {{0, 0}, {100, 10}}), "prepaint happens once a frame");
}

}  // namespace
}  // namespace velmora::ui
