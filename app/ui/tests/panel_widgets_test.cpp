// Panel headers, keys, LEDs and pane tabs drawn in a test window: layout by type scale,
// texts, looks under the pointer and the pane tabs' actions.
#include "app/ui/widgets/panel_widgets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/widgets/widget_sizes.hpp"

namespace velmora::ui {
namespace {

using testing::SceneWindow;
using testing::WidgetScene;

// `make` is copied into the render callback and builds a new header whenever that runs. Callers
// pass lambdas that capture test locals by reference, so those locals have to outlive the returned
// window.
SceneWindow header_window(std::function<PanelHeader()> make, const Theme& theme = Theme::dark()) {
    return SceneWindow(theme,
                       [make](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                           gui::Div column;
                           column.style.direction = gui::FlexDirection::Column;
                           column.style.size.width = gui::Length::px(500);
                           column.child(make().render(t));
                           return column;
                       });
}

// The left edge of the first text line reading `text` in the header.
float text_left(SceneWindow& w, const std::string& text) {
    // The search compares whole lines and the first match wins. A title has to be asked for in
    // capitals, because that is how the header draws it: "ledger" is found as "LEDGER".
    for (const auto& line : w.lines("hdr"))
        if (line.line->text == text) return line.origin.x;
    // ADD_FAILURE does not stop the test, so the caller goes on with -1, which equals none of the
    // expected left edges.
    ADD_FAILURE() << "no line " << text;
    return -1;
}

TEST(PanelHeader, LeadingEndByGripAndInset) {
    struct Case {
        bool grip;
        bool inset;
        float title_left;  // with default spacings: S3 = 8, S5 = 12
    };
    // The left end is a sum of what comes before the title. With grip and inset that is 12 of
    // padding, 12 of grip and a gap of 8, so 32; with neither, a spacer of 8 and a gap of 8 make
    // 16.
    const Case cases[] = {
        {false, false, 8 + 8},      // the 8 px spacer, a gap
        {true, true, 12 + 12 + 8},  // S5 padding, the 12 px grip, a gap
        {false, true, 12},          // S5 padding alone
        {true, false, 12 + 8},      // the grip alone
    };
    for (const Case& c : cases) {
        SceneWindow w = header_window(
            [&c] { return PanelHeader{.id = "hdr", .title = "ledger", .grip = c.grip, .inset = c.inset}; });
        EXPECT_EQ(text_left(w, "LEDGER"), c.title_left) << c.grip << c.inset;
        EXPECT_EQ(w.tw().bounds("hdr")->size.height, 26);
        // The grip's three lines.
        int grip_lines = 0;
        // A height of 10 is the grip's line at the default type scale. It also keeps the header's
        // divider out of the count, as that is 1 wide too but 12 high.
        for (const auto& q : w.quads("hdr"))
            if (q.bounds.size.width == 1 && q.bounds.size.height == 10) ++grip_lines;
        EXPECT_EQ(grip_lines, c.grip ? 3 : 0);
    }
}

TEST(PanelHeader, TitleIsSilkNoteKeepsItsCaseDividerOnlyWithNoteOrSubject) {
    struct Case {
        std::optional<std::string> note;
        std::optional<std::string> subject;
        std::string text;
        bool divider;
    };
    // In the first case note and title are the same word, so the expected text "LEDGER\nledger"
    // shows that only the title is capitalised. A note and a subject together still bring one
    // divider, not two.
    const Case cases[] = {
        {"ledger", std::nullopt, "LEDGER\nledger", true},
        {std::nullopt, "kick", "LEDGER\nKICK", true},
        {std::nullopt, std::nullopt, "LEDGER", false},
        {"3 entries", "bus", "LEDGER\n3 entries\nBUS", true},
    };
    for (const Case& c : cases) {
        SceneWindow w = header_window([&c] {
            PanelHeader h{.id = "hdr", .title = "ledger"};
            if (c.note) h.note(*c.note);
            if (c.subject) h.subject(*c.subject);
            return h;
        });
        EXPECT_EQ(w.tw().text("hdr"), c.text);
        int dividers = 0;
        for (const auto& q : w.quads("hdr"))
            if (q.bounds.size.width == 1 && q.bounds.size.height == 12 && q.fill == Theme::dark().rule())
                ++dividers;
        EXPECT_EQ(dividers, c.divider ? 1 : 0) << c.text;
    }
}

TEST(PanelHeader, ControlsSitAtTheTrailingEndInOrderAndTheAccentMarksTheTitle) {
    const Theme theme = Theme::dark();
    // The controls are added as "first" then "second", and the checks below read them from the
    // right: the later one sits at the edge and the earlier one to its left. The long note takes
    // up room between the title and the controls.
    SceneWindow w = header_window([&theme] {
        PanelHeader h{.id = "hdr", .title = "chain", .accent = theme.track(2)};
        h.note("a long note that runs on")
            .control(panel_key("first", "+", theme))
            .control(panel_key("second", "×", theme));
        return h;
    });
    const auto header = *w.tw().bounds("hdr");
    const auto first = *w.tw().bounds("first");
    const auto second = *w.tw().bounds("second");
    EXPECT_EQ(second.right(), header.right() - 4);  // S1 right padding
    EXPECT_EQ(first.right(), second.left() - 8);    // S3 gap
    bool mark = false;
    // The accent is recognised by colour and exact size together, a bar 3 wide and 12 high, so
    // another quad in the track's colour would not count.
    for (const auto& q : w.quads("hdr"))
        mark = mark || (q.fill == theme.track(2) && q.bounds.size == gui::Size{3, 12});
    EXPECT_TRUE(mark);
}

TEST(Keys, HeightsAndStateKeyWidthsByTypeScale) {
    struct Case {
        TypeScale scale;
        float key;
        float action;
        float state;
        float state_width_of_20;
    };
    // The last column is the width a state key gets when 20 is asked for. The request counts as
    // the width at the default scale and follows the type: 20 becomes 18 at Compact, 23 at Large
    // and 26 at Huge.
    const Case cases[] = {{TypeScale::Compact, 22, 28, 14, 18},
                          {TypeScale::Default, 27, 33, 17, 20},
                          {TypeScale::Large, 33, 39, 20, 23},
                          {TypeScale::Huge, 39, 47, 23, 26}};
    for (const Case& c : cases) {
        SceneWindow w(Theme::dark().with_type_scale(c.scale),
                      [](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          gui::Div row;
                          row.child(key("k", t));
                          row.child(action_key("a", "save", false, t));
                          row.child(action_key("d", "save", true, t));
                          row.child(state_key(gui::ElementId("s", 1), "S", KeyState::Available, t, 20));
                          // The width passed is 0, and the style check below expects 1, so a
                          // request for nothing is raised to one pixel.
                          row.child(state_key(gui::ElementId("s", 2), "S", KeyState::Inert, t, 0));
                          return row;
                      });
        const auto& tw = w.tw();
        EXPECT_EQ(tw.bounds("k")->size.height, c.key);
        // The key is given no content, so its width comes from the scale's minimum, read from the
        // same size table the widgets use.
        EXPECT_EQ(tw.bounds("k")->size.width,
                  widget_sizes(Theme::dark().with_type_scale(c.scale)).key_min_width);
        EXPECT_EQ(tw.bounds("a")->size.height, c.action);
        // The disabled action key has the very size of the enabled one, so a row does not shift
        // when an action becomes available or not.
        EXPECT_EQ(tw.bounds("d")->size, tw.bounds("a")->size);
        EXPECT_EQ(tw.bounds(gui::ElementId("s", 1))->size, (gui::Size{c.state_width_of_20, c.state}));
        // Asked 1 wide; the layout keeps room for its two border pixels.
        EXPECT_EQ(tw.style(gui::ElementId("s", 2))->size.width, gui::Length::px(1));
    }
}

TEST(Keys, LooksUnderThePointerAndWhilePressed) {
    const Theme theme = Theme::dark();
    const gui::Rgba pale = theme::rgba_from_oklch(0.97, 0.05, 90);
    struct Case {
        const char* id;
        std::optional<gui::Rgba> hover_background;
        std::optional<gui::Rgba> pressed_background;
        std::optional<gui::Cursor> cursor;
    };
    // For the disabled and the inert key the hover and pressed backgrounds are the same sunken
    // surface and no cursor is set: they do not answer the pointer. The other four lighten under
    // it, sink when pressed and show the hand.
    const Case cases[] = {
        {"key", theme.key_hover(), theme.surface_sunken(), gui::Cursor::PointingHand},
        {"unlatched", theme.key_hover(), theme.surface_sunken(), gui::Cursor::PointingHand},
        {"disabled", theme.surface_sunken(), theme.surface_sunken(), std::nullopt},
        {"panel", theme.key_hover(), theme.surface_sunken(), gui::Cursor::PointingHand},
        {"inert", theme.surface_sunken(), theme.surface_sunken(), std::nullopt},
        {"row", theme.key_hover(), theme.surface_sunken(), gui::Cursor::PointingHand},
    };
    // Every case gets a window of its own, so a key left hovered and pressed by one case cannot
    // colour the next.
    for (const Case& c : cases) {
        SceneWindow w(theme,
                      [pale](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          gui::Div column;
                          column.style.direction = gui::FlexDirection::Column;
                          column.style.size.width = gui::Length::px(300);
                          column.child(key("key", t));
                          column.child(latching_key(false, "unlatched", pale, t));
                          column.child(action_key("disabled", "go", true, t));
                          column.child(panel_key("panel", "+", t));
                          column.child(state_key("inert", "I", KeyState::Inert, t, 30));
                          column.child(action_row("row", t));
                          return column;
                      });
        auto& tw = w.tw();
        // The style is read after the window has gone idle, once the hover has taken effect. The
        // press that follows comes without a release, so the pressed look is still there when it
        // is read.
        tw.mouse_move(tw.centre(c.id));
        tw.run_until_idle();
        EXPECT_EQ(tw.style(c.id)->background, c.hover_background) << c.id;
        EXPECT_EQ(tw.cursor(c.id), c.cursor) << c.id;
        tw.mouse_down(tw.centre(c.id));
        tw.run_until_idle();
        EXPECT_EQ(tw.style(c.id)->background, c.pressed_background) << c.id;
    }
}

TEST(Keys, LatchedKeyHoverAndPressedMoveTheLightnessClamped) {
    const Theme theme = Theme::dark();
    // A grey, so that lightness 1 is white and survives the way back to sRGB exactly.
    const gui::Rgba pale = theme::rgba_from_oklch(0.97, 0, 0);
    SceneWindow w(theme, [pale](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
        return latching_key(true, "latch", pale, t);
    });
    auto& tw = w.tw();
    EXPECT_EQ(tw.style("latch")->background, pale);
    // `latching_key` draws no text of its own. "latch" is only the element's id.
    EXPECT_EQ(w.lines("latch").size(), 0u);
    tw.mouse_move(tw.centre("latch"));
    tw.run_until_idle();
    // The resting lightness is 0.97, and the hover step up from it is cut off at 1.0. Pressing
    // goes the other way, to 0.91, which is 0.06 below the resting value and not below the hovered
    // one.
    EXPECT_NEAR(theme::oklch(*tw.style("latch")->background).l, 1.0, 2e-3);
    tw.mouse_down(tw.centre("latch"));
    tw.run_until_idle();
    EXPECT_NEAR(theme::oklch(*tw.style("latch")->background).l, 0.91, 2e-3);
}

TEST(Keys, LitStateKeyLightsItsBorderUnderThePointer) {
    const Theme theme = Theme::light();
    const gui::Rgba fill = theme.on();
    SceneWindow w(theme, [fill](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
        return state_key("lit", "REC", KeyState::lit(fill, t.latch_ink()), t, 40);
    });
    auto& tw = w.tw();
    // At rest the border has the colour of the fill and cannot be told from it. Under the pointer
    // only the border changes, to the text colour, while the fill stays and goes on showing the
    // state.
    EXPECT_EQ(tw.style("lit")->border_color, fill);
    EXPECT_EQ(w.lines("lit")[0].color, theme.latch_ink());
    tw.mouse_move(tw.centre("lit"));
    tw.run_until_idle();
    EXPECT_EQ(tw.style("lit")->border_color, theme.text());
    EXPECT_EQ(tw.style("lit")->background, fill);
}

TEST(Leds, LitAndUnlitDiscs) {
    const Theme theme = Theme::dark();
    SceneWindow w(theme, [](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
        gui::Div row;
        row.id = gui::ElementId("leds");
        row.child(led(std::nullopt, t));
        row.child(led(t.playing(), t));
        return row;
    });
    // Two quads for the whole row means the row paints nothing itself, so the indices follow the
    // order in which the discs were added: unlit first, playing second.
    const auto q = w.quads("leds");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].fill, theme.unlit());
    EXPECT_EQ(q[1].fill, theme.playing());
    EXPECT_EQ(q[0].bounds.size, (gui::Size{8, 8}));
    // The radius is far larger than the 8-point square, which rounds it into a full disc.
    EXPECT_EQ(q[0].radii, gui::Corners<float>::all(9999));
}

TEST(PaneTabs, TabsShownActiveAndTheirActions) {
    struct Case {
        Pane current;
        bool notes;
        std::vector<std::string> tabs;
        std::string active;  // "" for none
    };
    // The first case has Notes as its current pane while `notes` is false. The notes tab is then
    // left out and neither remaining tab counts as active.
    const Case cases[] = {
        {Pane::Notes, false, {"pane-tab-chain", "pane-tab-automation"}, ""},
        {Pane::Chain, true, {"pane-tab-chain", "pane-tab-automation", "pane-tab-notes"}, "pane-tab-chain"},
        {Pane::Notes, true, {"pane-tab-chain", "pane-tab-automation", "pane-tab-notes"}, "pane-tab-notes"},
    };
    const Theme theme = Theme::dark();
    for (const Case& c : cases) {
        SceneWindow w(theme,
                      [&c](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          return pane_tabs(c.current, c.notes, t);
                      });
        auto& tw = w.tw();
        for (const char* id : {"pane-tab-chain", "pane-tab-automation", "pane-tab-notes"}) {
            const bool shown = std::find(c.tabs.begin(), c.tabs.end(), id) != c.tabs.end();
            // A tab that is not offered has no bounds at all, as opposed to being laid out empty.
            // The ASSERT also guards the lookups below, which index into the tab's quads and
            // lines.
            ASSERT_EQ(tw.bounds(id).has_value(), shown) << id;
            if (!shown) continue;
            const bool active = c.active == id;
            const auto q = w.quads(id);
            ASSERT_EQ(q.size(), 1u);
            // Each tab paints one quad, a bar 3 high, and its colour marks the active tab together
            // with the text's. For an inactive tab the bar is unlit and the text faint.
            EXPECT_EQ(q[0].fill, active ? theme.text() : theme.unlit()) << id;
            EXPECT_EQ(q[0].bounds.size.height, 3);
            EXPECT_EQ(w.lines(id)[0].color, active ? theme.text() : theme.text_faint()) << id;
        }
    }
    SceneWindow w(theme, [](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
        return pane_tabs(Pane::Chain, true, t);
    });
    auto& tw = w.tw();
    EXPECT_EQ(w.tw().text("pane-tab-automation"), "AUTOMATION");
    // The dispatch log grows over the window's life, so the active tab is clicked first, while an
    // empty log still proves that it sent nothing. The two later clicks are then compared as one
    // list, in order.
    tw.click("pane-tab-chain");
    tw.run_until_idle();
    EXPECT_TRUE(tw.dispatched().empty());
    tw.click("pane-tab-automation");
    tw.click("pane-tab-notes");
    tw.run_until_idle();
    EXPECT_EQ(tw.dispatched(),
              (std::vector<std::string>{"velmora::ToggleAutomationManager", "velmora::TogglePianoRoll"}));
}

}  // namespace
}  // namespace velmora::ui
