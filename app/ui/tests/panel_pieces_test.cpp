// The small pieces the panels share: the bottom panes' tab clicks, the automation manager's
// resize limits, the header grip's lines by type scale and the ambiguous-file row.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/automation_panel/automation_panel.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/workspace/workspace.hpp"

namespace velmora::ui {
namespace panel_pieces_test {
namespace {

using testing::SceneWindow;
using testing::WidgetScene;
using testing::WorkspaceHarness;

// Each case mounts the tabs inside an outer element whose own click handler dispatches Dismiss.
// The dispatch log therefore shows two things at once: which action the tab sent, and whether the
// click travelled on past it. An inactive tab must leave its one action and no Dismiss.
TEST(PanelPieces, EachInactiveTabDispatchesItsPanesActionAndTheActiveOneNothing) {
    struct Case {
        Pane current;
        const char* tab;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {Pane::Automation, "pane-tab-chain", {"velmora::ShowChain"}},
        {Pane::Chain, "pane-tab-automation", {"velmora::ToggleAutomationManager"}},
        {Pane::Chain, "pane-tab-notes", {"velmora::TogglePianoRoll"}},
        {Pane::Notes, "pane-tab-notes", {}},
        {Pane::Automation, "pane-tab-automation", {}},
    };
    for (const Case& c : cases) {
        SceneWindow w(Theme::dark(),
                      [&c](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          gui::Div outer;
                          // The click goes no further than the tab.
                          gui::listeners(outer).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
                              ec.dispatch_action(actions::Dismiss::boxed());
                          });
                          outer.child(pane_tabs(c.current, true, t));
                          return outer;
                      });
        w.tw().click(c.tab);
        w.tw().run_until_idle();
        // The active tab sends nothing itself and lets the click through, so the outer Dismiss is
        // the whole log. Comparing with the empty `sent` list directly would fail for these cases.
        if (c.sent.empty()) {
            EXPECT_EQ(w.tw().dispatched(), std::vector<std::string>{"velmora::Dismiss"}) << c.tab;
        } else {
            EXPECT_EQ(w.tw().dispatched(), c.sent) << c.tab;
        }
    }
}

TEST(PanelPieces, TheAutomationHandleKeepsTo92And420AndOpensACollapsedPanel) {
    struct Case {
        const char* what;
        bool expanded;
        float drag_up;
        float height;
    };
    // Heights are the starting height plus `drag_up`, held to 92 and 420. So 2000 up ends at 420
    // and 2000 down at 92, while a collapsed panel dragged by 0 is raised from its header's height
    // to the lower limit of 92.
    const Case cases[] = {
        {"far up", true, 2000, 420},
        {"far down", true, -2000, 92},
        {"down a little", true, -8, kAutomationPanelHeight - 8},
        // Opened by the first move, the panel then follows the pointer from its header's height.
        {"collapsed, dragged up 100", false, 100, kAutomationPanelCollapsed + 100},
        {"collapsed, moved sideways", false, 0, 92},
        {"collapsed, dragged far down", false, -2000, 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkspaceHarness h;
        h.edit([](Workspace& w, Workspace::Cx& cx) { w.toggle_automation_manager(cx); });
        h.w().automation_panel.update(h.app(), [&](AutomationPanel& p, gui::Context<AutomationPanel>& cx) {
            p.expanded = c.expanded;
            cx.notify();
        });
        // The handle's centre is read from the last layout, so the changed `expanded` flag has to
        // be settled and drawn before the drag starts from it.
        h.settle();
        h.draw();
        const gui::Point from = h.tw().centre(gui::ElementId("automation"));
        // Window y grows downward, hence the minus for an upward drag. The 30 points sideways give
        // the pointer some travel even when `drag_up` is 0, which is what opens the collapsed
        // panel in that case.
        h.tw().drag(from, {from.x + 30, from.y - c.drag_up});
        h.settle();
        h.draw();
        const AutomationPanel& p = h.w().automation_panel.read(h.app());
        EXPECT_TRUE(p.expanded);
        EXPECT_NEAR(p.height, c.height, 0.5f);
        // The stored height and the height the layout really gave the element are compared
        // separately, since the field could change without the panel following it.
        EXPECT_NEAR(h.tw().bounds(gui::ElementId("automation-panel"))->size.height, p.height, 0.5f);
    }
}

TEST(PanelPieces, GripLinesAreOnePointWideAndAsTallAsTheTypeScaleSays) {
    struct Case {
        TypeScale scale;
        float height;
    };
    const Case cases[] = {
        {TypeScale::Compact, 9}, {TypeScale::Default, 10}, {TypeScale::Large, 12}, {TypeScale::Huge, 13}};
    for (const Case& c : cases) {
        const Theme theme = Theme::dark().with_type_scale(c.scale);
        SceneWindow w(theme, [](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
            return PanelHeader{.id = "hdr", .title = "chain", .grip = true}.render(t);
        });
        std::vector<gui::Bounds> lines;
        // Width and colour alone would also match the header's divider. This header has neither
        // note nor subject, so no divider is drawn and exactly the three grip lines remain.
        for (const gui::Quad& q : w.quads("hdr"))
            if (q.bounds.size.width == 1 && q.fill == theme.rule()) lines.push_back(q.bounds);
        ASSERT_EQ(lines.size(), 3u) << c.height;
        for (const gui::Bounds& b : lines) EXPECT_EQ(b.size.height, c.height);
        // Side by side, centred in a 12-point column at the header's start.
        const float mid = (lines.front().left() + lines.back().right()) / 2;
        // The grip's column is 12 points wide and starts at the header's left edge because `inset`
        // is unset, so the middle of the outer two lines lies 6 points in.
        EXPECT_FLOAT_EQ(mid, w.tw().bounds("hdr")->left() + 6);
    }
}

TEST(PanelPieces, TheAmbiguousFileRowNamesTheFileAndItsChannelCount) {
    const Theme theme = Theme::dark();
    SceneWindow w(theme, [](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
        gui::Div list;
        list.style.direction = gui::FlexDirection::Column;
        list.style.size.width = gui::px(320);
        for (const auto& [id, name, channels] :
             {std::tuple{"six", "Room tone.wav", std::size_t{6}},
              std::tuple{"long", "a very long name of a field recording made on a windy day.wav",
                         std::size_t{12}}}) {
            // The row is built without the test's id. Setting it here is what lets `lines` and
            // `bounds` find each row, and it must happen before the row is moved into the list.
            gui::Div row = arrival_sheet::ambiguous_row(name, channels, t);
            row.id = gui::ElementId(id);
            list.child(std::move(row));
        }
        return list;
    });
    const auto six = w.lines("six");
    ASSERT_EQ(six.size(), 2u);
    EXPECT_EQ(six[0].line->text, "Room tone.wav");
    EXPECT_EQ(six[0].color, theme.secondary_text());
    EXPECT_EQ(six[1].line->text, "6 channels · no stated order");
    EXPECT_EQ(six[1].color, theme.muted_text());
    const gui::Bounds row = *w.tw().bounds("six");
    // Pushed to the two ends, inside the padding of spacing step 4.
    EXPECT_FLOAT_EQ(six[0].origin.x, row.left() + theme.spacing(4));
    // A long name is clipped; the note keeps its width and the row its own.
    const auto lng = w.lines("long");
    ASSERT_EQ(lng.size(), 2u);
    EXPECT_EQ(lng[1].line->text, "12 channels · no stated order");
    // The name is far wider than the 320-point list. An exact width here shows that it neither
    // stretches its row nor pushes the note out of it.
    EXPECT_EQ(w.tw().bounds("long")->size.width, 320);
}

}  // namespace
}  // namespace panel_pieces_test
}  // namespace velmora::ui
