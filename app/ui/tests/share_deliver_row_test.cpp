// A share sheet delivery row drawn in a test window inside a card that counts its own
// clicks: the row's look, and a click that closes the sheet and dispatches once.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/share_sheet/deliver_row.hpp"
#include "app/ui/testing/widget_scene.hpp"

namespace velmora::ui {
namespace share_deliver_row_test {
namespace {

using testing::SceneWindow;
using testing::WidgetScene;

// Draws one delivery row inside a clickable card and checks the row's text and its clicks. Both
// tests get their window from card_window, whose handlers write to a shared Counts: the row's
// close callback raises one number, the card's own listener the other. Comparing the two after a
// click shows how far that click travelled.
struct Counts {
    int closed = 0;
    int card_clicks = 0;
};

SceneWindow card_window(const std::shared_ptr<Counts>& counts, const Theme& theme) {
    return SceneWindow(
        theme, [counts](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
            gui::Div card;
            card.id = gui::ElementId("card");
            card.style.direction = gui::FlexDirection::Column;
            card.style.size.width = gui::Length::px(360);
            // Witness for clicks that bubble up: were the row to let one through, this listener
            // would run and card_clicks would leave 0.
            gui::listeners(card).on_click(
                [counts](const gui::ClickEvent&, gui::EventContext&) { ++counts->card_clicks; });
            card.child(share_sheet::deliver_row("stems", "one file per track · 2 tracks",
                                                gui::boxed(actions::DeliverStems{}), t,
                                                [counts](gui::App&) { ++counts->closed; }));
            return card;
        });
}

TEST(ShareDeliverRow, NameAboveItsDetailInMono) {
    const Theme theme = Theme::dark();
    auto counts = std::make_shared<Counts>();
    SceneWindow w = card_window(counts, theme);
    const auto lines = w.lines("stems");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line->text, "stems");
    EXPECT_EQ(lines[0].color, theme.text());
    EXPECT_EQ(lines[1].line->text, "one file per track · 2 tracks");
    EXPECT_EQ(lines[1].color, theme.muted_text());
    EXPECT_GT(lines[1].origin.y, lines[0].origin.y);
}

TEST(ShareDeliverRow, AClickClosesTheSheetAndDispatchesOnceWithoutReachingTheCard) {
    auto counts = std::make_shared<Counts>();
    SceneWindow w = card_window(counts, Theme::dark());
    // The second pass shows that the row still works after its first use. dispatched() is a
    // running list, so the expected total is 1 after the first click and 2 after the second.
    for (int click = 1; click <= 2; ++click) {
        w.tw().click("stems");
        EXPECT_EQ(counts->closed, click);
        EXPECT_EQ(counts->card_clicks, 0) << "the card saw no click";
        EXPECT_EQ(std::ranges::count(w.tw().dispatched(), actions::DeliverStems::kName), click)
            << "a fresh copy each click";
    }
}

}  // namespace
}  // namespace share_deliver_row_test
}  // namespace velmora::ui
