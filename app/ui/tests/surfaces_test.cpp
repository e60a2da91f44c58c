// Edges, silk labels, the toggle switch, the resize handle's drag and the zone bar, drawn in a
// test window.
#include "app/ui/widgets/surfaces.hpp"

#include <algorithm>
#include <cmath>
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
using Build = std::function<gui::AnyElement(gui::Window&, gui::Context<WidgetScene>&, const Theme&)>;

// Checks small widgets by building each in a test window and reading back its quads, text lines,
// bounds and styles. Most tests walk a table of cases and open a new window for each drawn case,
// so no pointer or layout state carries over. Quads are read by index, which makes the painting
// order part of what is checked, and the number of quads is asserted first. The drag test also
// keeps its panel sizes outside the window, where both the handles and the checks can reach them.
gui::Rgba top_of(const EdgeLines& e) { return *e[0].style.background; }
gui::Rgba bottom_of(const EdgeLines& e) { return *e[1].style.background; }

TEST(Surfaces, EdgeColoursFollowThePaletteExceptTheScreens) {
    struct Case {
        const char* what;
        EdgeLines edges;
        gui::Rgba top;
        gui::Rgba bottom;
    };
    // Raised edges are light above and dark below; recessed ones are the reverse. edge_screen
    // takes no theme, and its colours equal the recessed edges of the dark palette.
    const Case cases[] = {
        {"raised dark", edge_raised(Theme::dark()), {1, 1, 1, 0.10f}, {0, 0, 0, 0.55f}},
        {"raised light", edge_raised(Theme::light()), {1, 1, 1, 0.55f}, {0, 0, 0, 0.20f}},
        {"recessed dark", edge_recessed(Theme::dark()), {0, 0, 0, 0.70f}, {1, 1, 1, 0.07f}},
        {"recessed light", edge_recessed(Theme::light()), {0, 0, 0, 0.38f}, {1, 1, 1, 0.42f}},
        {"screen", edge_screen(), {0, 0, 0, 0.70f}, {1, 1, 1, 0.07f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(top_of(c.edges), c.top) << c.what;
        EXPECT_EQ(bottom_of(c.edges), c.bottom) << c.what;
    }
    // Drawn in a relative box: a line along its top and one along its bottom.
    SceneWindow w(Theme::light(),
                  [](gui::Window&, gui::Context<WidgetScene>&, const Theme& theme) -> gui::AnyElement {
                      gui::Div box;
                      box.id = gui::ElementId("box");
                      box.style.position = gui::Position::Relative;
                      box.style.size = {gui::Length::px(50), gui::Length::px(20)};
                      add_edges(box, edge_raised(theme));
                      return box;
                  });
    const auto q = w.quads("box");
    // The box has no background, so the two quads are the edge lines alone. The lower one is 1 px
    // high and starts at 20 - 1 = 19.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].bounds, (gui::Bounds{{0, 0}, {50, 1}}));
    EXPECT_EQ(q[1].bounds, (gui::Bounds{{0, 19}, {50, 1}}));
}

TEST(Surfaces, SilkIsUpperCasedWithFullCaseMapping) {
    // The sharp s is the telling case: it becomes two letters, so six characters turn into seven,
    // which a mapping from one character to one character cannot do.
    for (const auto& [label, shown] : std::vector<std::pair<std::string, std::string>>{
             {"ledger", "LEDGER"}, {"straße", "STRASSE"}, {"Mix 2", "MIX 2"}}) {
        SceneWindow w(
            Theme::dark(),
            [label](gui::Window&, gui::Context<WidgetScene>&, const Theme& theme) -> gui::AnyElement {
                gui::Div box = silk(label, theme);
                box.id = gui::ElementId("silk");
                return box;
            });
        EXPECT_EQ(w.tw().text("silk"), shown);
        const auto lines = w.lines("silk");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].color, Theme::dark().text_faint());
        EXPECT_EQ(lines[0].line->font_size, 10);
    }
}

// Padding is 2 px at the three smaller scales listed and 3 px at Huge. A switch that is on at Huge
// thus has its knob end 1 + 3 = 4 px short of the track's right end.
TEST(Surfaces, SwitchPaddingAndKnobPlace) {
    struct Case {
        TypeScale scale;
        bool on;
        float padding;
    };
    const Case cases[] = {{TypeScale::Compact, false, 2},
                          {TypeScale::Default, true, 2},
                          {TypeScale::Large, true, 2},
                          {TypeScale::Huge, false, 3},
                          {TypeScale::Huge, true, 3}};
    for (const Case& c : cases) {
        const Theme theme = Theme::dark().with_type_scale(c.scale);
        SceneWindow w(theme,
                      [&c](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          return toggle_switch(gui::ElementId("switch", 1), c.on, t);
                      });
        // Looked up from the same scaled theme as the switch, so the expected sizes follow the
        // type scale.
        const WidgetSizes& sizes = widget_sizes(theme);
        const auto track = *w.tw().bounds(gui::ElementId("switch", 1));
        EXPECT_EQ(track.size, (gui::Size{sizes.switch_width, sizes.switch_height}));
        const auto q = w.quads(gui::ElementId("switch", 1));
        // The track is painted first and the knob over it, so q[0] is the track and q[1] the knob.
        ASSERT_EQ(q.size(), 2u);
        const gui::Bounds knob = q[1].bounds;
        EXPECT_EQ(knob.size.width, sizes.mark_height);
        EXPECT_EQ(q[1].fill, theme.key_legend());
        // Inside the 1 px border and the padding, at the end that shows the setting.
        if (c.on) {
            EXPECT_EQ(knob.right(), track.right() - 1 - c.padding) << static_cast<int>(c.scale);
            EXPECT_EQ(q[0].fill, theme.surface_raised());
        } else {
            EXPECT_EQ(knob.left(), track.left() + 1 + c.padding) << static_cast<int>(c.scale);
            EXPECT_EQ(q[0].fill, theme.surface_sunken());
        }
    }
}

TEST(Surfaces, SwitchBorderLightsUnderThePointerAndTrackDarkensWhilePressed) {
    SceneWindow w(Theme::dark(),
                  [](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                      return toggle_switch(gui::ElementId("switch", 0), false, t);
                  });
    const gui::ElementId id("switch", 0);
    w.tw().mouse_move(w.tw().centre(id));
    w.tw().run_until_idle();
    EXPECT_EQ(w.tw().style(id)->border_color, Theme::dark().text_muted());
    // The pointer already rests on the switch, and there is no mouse_up before the check, so the
    // style read below is that of a held press.
    w.tw().mouse_down(w.tw().centre(id));
    w.tw().run_until_idle();
    EXPECT_EQ(w.tw().style(id)->background, Theme::dark().rule());
}

TEST(Surfaces, ResizeChangeByEdge) {
    const gui::Point centre{100, 50};
    // The pointer is 30 left of the centre and 30 below it. Offsets of opposite sign make a mix-up
    // of the two axes show as a wrong sign.
    const gui::Point pointer{70, 80};
    struct Case {
        ResizeEdge edge;
        float change;
    };
    // A positive change means that the panel grows. Left gives 100 - 70 = 30, as the pointer moved
    // outwards, and Right gives 70 - 100 = -30. Column acts like Right, and its 40 does not enter
    // the result.
    const Case cases[] = {{ResizeEdge::Left, 30},
                          {ResizeEdge::Right, -30},
                          {ResizeEdge::Top, -30},
                          {ResizeEdge::Bottom, 30},
                          {{ResizeEdge::Column, 40}, -30}};
    for (const Case& c : cases) EXPECT_EQ(resize_change(c.edge, centre, pointer), c.change);
}

// Two panels side by side, each with a handle on its left edge, sized 180 to 520 and
// reset to 240 when the size is not finite.
struct Panels {
    float ledger = 240;
    float other = 300;
};

TEST(Surfaces, DraggingAHandleResizesItsOwnPanelWithinItsLimits) {
    // Shared with the builder, so the sizes outlive each redraw and the test can read what the
    // handlers wrote.
    auto panels = std::make_shared<Panels>();
    SceneWindow w(Theme::dark(),
                  [panels](gui::Window&, gui::Context<WidgetScene>& cx, const Theme& t) -> gui::AnyElement {
                      gui::Div row;
                      row.style.size_full();
                      // Packs the panels against the row's right end. The ledger is the last
                      // child, so its right side stays put and a wider ledger moves its left edge,
                      // and the handle on it, to the left.
                      row.style.justify = gui::Justify::End;
                      // Each size travels as a pointer to its field, which the handler copies, so
                      // a drag writes to the panel that the handle was built for.
                      for (const auto& [name, size] :
                           {std::pair{"other", &panels->other}, std::pair{"ledger", &panels->ledger}}) {
                          gui::Div panel;
                          panel.id = gui::ElementId(std::string(name) + "-panel");
                          panel.style.position = gui::Position::Relative;
                          panel.style.size = {gui::Length::px(*size), gui::Length::full()};
                          // Keeps the flex layout from stretching or shrinking the panel, so its
                          // width on screen is the stored size.
                          panel.style.flex_none();
                          panel.child(resize_handle(
                              gui::ElementId(name), ResizeEdge::Left, t, cx,
                              [size](WidgetScene&, float change, gui::Context<WidgetScene>& c) {
                                  float next = *size + change;
                                  // The finite check has to come before the clamp: std::clamp
                                  // hands a NaN back unchanged and would turn an infinite size
                                  // into a limit instead of the 240 reset.
                                  next = std::isfinite(next) ? std::clamp(next, 180.0f, 520.0f) : 240.0f;
                                  // Once the size rests at a limit, further movement the same way
                                  // changes nothing and asks for no redraw.
                                  if (next != *size) {
                                      *size = next;
                                      c.notify();
                                  }
                              }));
                          row.child(std::move(panel));
                      }
                      return row;
                  },
                  {1000, 400});
    auto& tw = w.tw();
    const auto handle = *tw.bounds("ledger");
    EXPECT_EQ(handle.size.width, 5);
    // The 5 px handle starts 2 px outside the panel, so it straddles the edge with 3 px inside.
    EXPECT_EQ(handle.left(), tw.bounds("ledger-panel")->left() - 2);
    EXPECT_EQ(tw.cursor("ledger"), gui::Cursor::ResizeLeftRight);
    const gui::Point centre = tw.centre("ledger");
    // Moving the left edge 30 px outwards gives 240 + 30 = 270.
    tw.drag(centre, {centre.x - 30, centre.y});
    tw.run_until_idle();
    EXPECT_FLOAT_EQ(panels->ledger, 270);
    EXPECT_FLOAT_EQ(panels->other, 300);
    // The handle moved with the panel's edge, so its centre has to be read again before the second
    // drag.
    const gui::Point moved = tw.centre("ledger");
    // Far more than the panel can give up: 270 - 500 would be -230, so the size stops at the lower
    // limit of 180.
    tw.drag(moved, {moved.x + 500, moved.y}, 8);
    tw.run_until_idle();
    EXPECT_FLOAT_EQ(panels->ledger, 180);
    EXPECT_FLOAT_EQ(panels->other, 300);
}

TEST(Surfaces, ZoneBarFillAndLabel) {
    struct Case {
        std::optional<Zone> zone;
        float left;   // fraction of the bar
        float width;  // fraction of the bar
        bool lit;
    };
    // A zone of a single key has equal ends and so no width. The floor of 0.02 keeps it visible,
    // as 8 px on the 400 px bar.
    const float single = std::max(64.0f / 127 - 64.0f / 127, 0.02f);
    // Without a zone the fill covers the whole bar in the unlit colour. The last case starts at
    // 0.25 * 400 = 100 px and is 200 px wide.
    const Case cases[] = {{std::nullopt, 0, 1, false},
                          {Zone{64.0f / 127, single}, 64.0f / 127, 0.02f, true},
                          {Zone{0.25f, 0.5f}, 0.25f, 0.5f, true}};
    for (const Case& c : cases) {
        SceneWindow w(Theme::dark(),
                      [&c](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                          gui::Div row;
                          row.id = gui::ElementId("row");
                          row.style.size.width = gui::Length::px(400);
                          row.child(zone_bar("key", c.zone, t));
                          return row;
                      });
        const auto q = w.quads("row");
        ASSERT_EQ(q.size(), 4u);  // ground, two edge lines, fill
        const gui::Quad& fill = q[3];
        // Positions are fractions multiplied by the bar's width, and 64/127 has no exact float
        // value, hence the small tolerance.
        EXPECT_NEAR(fill.bounds.left(), c.left * 400, 1e-3);
        EXPECT_NEAR(fill.bounds.size.width, c.width * 400, 1e-3);
        EXPECT_EQ(fill.bounds.size.height, 16 - 4);
        // Fill and label switch together: a bar with a zone uses the zone's fill and ink, one
        // without uses the rule colour and unlit text.
        EXPECT_EQ(fill.fill, c.lit ? Theme::dark().zone_fill() : Theme::dark().rule());
        const auto lines = w.lines("row");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].line->text, "key");
        EXPECT_EQ(lines[0].color, c.lit ? Theme::dark().zone_ink() : Theme::dark().unlit());
    }
}

}  // namespace
}  // namespace velmora::ui
