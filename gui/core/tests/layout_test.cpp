/*
 * Checks flex layout, overlay placement, scrolling and text measuring by drawing small element
 * trees and comparing the bounds of named elements with numbers worked out by hand. Each test
 * builds a tree, draws it in a Scene and only then looks up bounds or text lines; anything that
 * influences layout, such as a scroll offset, has to be set before the draw. The menu and
 * inspection row tests use trees shaped like real panels, the later ones isolate single layout
 * rules. The numbers rest on the fixed text metrics: a glyph is half the font size wide and a
 * default line is 1.25 times the font size high.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/tests/layout_helpers.hpp"

namespace velmora::gui {
namespace {

using testing::box;
using testing::rect;
using testing::Scene;
using testing::sized;
using testing::style;

// Default type scale of the context menu: T1 10, T2 11, T3 13, S1 4, S3 8, S4 10.
constexpr float kT1 = 10, kT2 = 11, kT3 = 13, kS1 = 4, kS3 = 8, kS4 = 10;

// Builds one menu line, 13 + 2 × 4 = 21 px high, or 11 + 2 × 4 = 19 px for a note. With a single
// child, SpaceBetween leaves the label at the left padding.
Div menu_row(std::optional<ElementId> id, std::string label, bool note) {
    // A note's height is derived from kT2 although its text is drawn at kT1, so the two sizes must
    // not be merged.
    const float h = note ? kT2 + 2 * kS1 : kT3 + 2 * kS1;
    // style runs the lambda at once, so capturing the locals by reference is enough.
    return box(std::move(id), style([&](Style& s) {
                   s.size.height = px(h);
                   s.padding.left = s.padding.right = kS3;
                   s.align_items = Align::Center;
                   s.justify = Justify::SpaceBetween;
                   s.text.size = FontSize::px(note ? kT1 : kT3);
                   if (note) s.text.wrap = false;
               }),
               text(std::move(label)));
}

// Wraps the rows in a scrolling body and the body in a bordered panel. The panel's id takes the
// body's name plus "-panel" and the same number, so body_id must have a number: it is dereferenced
// without a check.
Div menu_panel(ElementId body_id, float margin_top, float viewport_h, std::vector<AnyElement> rows) {
    Div body = box(body_id, style([](Style& s) {
                       s.direction = FlexDirection::Column;
                       // Lets the body become shorter than its rows when the panel reaches its
                       // maximum height. The rows then overflow the body and can be scrolled.
                       s.min_size.height = px(0);
                       s.overflow_y = Overflow::Scroll;
                   }));
    body.children = std::move(rows);
    return box(ElementId(body_id.name + "-panel", *body_id.number), style([&](Style& s) {
                   s.direction = FlexDirection::Column;
                   s.min_size = {px(210), px(0)};
                   // A 900 px viewport gives a cap of 884. The max keeps the cap from going
                   // negative for viewports under 16 px.
                   s.max_size.height = px(std::max(0.0f, viewport_h - 16));
                   s.padding = Edges<float>::all(kS1);
                   s.radii = Corners<float>::all(6);
                   // Together with the padding of 4 this insets the body by 5 px on each side, the
                   // 5 that recurs in the expected positions.
                   s.border_widths = Edges<float>::all(1);
                   s.background = rgb(0x222222);
                   s.margin.top = margin_top;
               }),
               std::move(body));
}

Deferred menu_at(Point at, std::vector<AnyElement> panels) {
    Div container = box("cm", style([](Style& s) {
                            // With the default stretching, a short submenu would grow to the
                            // height of the panel beside it. Start also lets margin_top push a
                            // submenu down by itself.
                            s.align_items = Align::Start;
                            s.gap_x = s.gap_y = 2;
                        }));
    container.children = std::move(panels);
    return Deferred{std::move(container), at, 1, 8};
}

TEST(MenuLayout, RowHeightsAndSubmenuMargin) {
    Scene scene;
    std::vector<AnyElement> root_rows;
    root_rows.emplace_back(menu_row(ElementId("cm-item", 0), "Cut", false));
    root_rows.emplace_back(menu_row(ElementId("cm-item", 1), "Copy", false));
    root_rows.emplace_back(menu_row(ElementId("cm-item", 2), "More", false));
    // The note has no id, so its position is checked below through its text instead.
    root_rows.emplace_back(menu_row(std::nullopt, "a note", true));
    std::vector<AnyElement> sub_rows;
    sub_rows.emplace_back(menu_row(ElementId("cm-item", 10000), "Inner", false));
    sub_rows.emplace_back(menu_row(ElementId("cm-item", 10003), "Inner 3", false));
    std::vector<AnyElement> panels;
    panels.emplace_back(menu_panel(ElementId("cm-scroll", 0), 0, 900, std::move(root_rows)));
    // Opened from root row 2: S1 + the two rows before it.
    panels.emplace_back(menu_panel(ElementId("cm-scroll", 1), kS1 + 21 + 21, 900, std::move(sub_rows)));
    scene.draw(box(std::nullopt, Style{}, menu_at({100, 50}, std::move(panels))));

    const Bounds first = scene.at(ElementId("cm-item", 0));
    // Border 1 and padding 4 move the row to (105, 55), and the same 5 px on both sides leave 200
    // of the 210 px.
    EXPECT_EQ(first, rect(100 + 1 + 4, 50 + 1 + 4, 210 - 10, 21));
    EXPECT_EQ(scene.at(ElementId("cm-item", 2)).top(), first.top() + 42);
    const Bounds root_panel = scene.at(ElementId("cm-scroll-panel", 0));
    // Borders 2, padding 8, three rows of 21 and a note of 19 make 92.
    EXPECT_EQ(root_panel, rect(100, 50, 210, 2 + 8 + 3 * 21 + 19));
    const Bounds sub_panel = scene.at(ElementId("cm-scroll-panel", 1));
    // The margin of 46 counts the padding but not the border, so the submenu starts at 96, one
    // pixel above root row 2, whose top is at 55 + 42 = 97.
    EXPECT_EQ(sub_panel.top(), 50 + 46);
    EXPECT_EQ(sub_panel.left(), 100 + 210 + 2);
    EXPECT_EQ(scene.at(ElementId("cm-item", 10000)).top(), 50 + 46 + 1 + 4);
    EXPECT_EQ(scene.at(ElementId("cm-item", 10003)).size.height, 21);
    // Text of 13 px has a 16.25 px line, centred in the 21 px row; the note row is 19 high.
    const auto texts = scene.texts();
    // Four root rows are painted first, then the two of the submenu, so index 3 is the note.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0]->line->text, "Cut");
    EXPECT_EQ(texts[0]->line_height, 16.25f);
    // (21 − 16.25) / 2 = 2.375 centres the line; the 8 is the row's left padding.
    EXPECT_EQ(texts[0]->origin, (Point{first.left() + 8, first.top() + 2.375f}));
    EXPECT_EQ(texts[3]->line->text, "a note");
    EXPECT_EQ(texts[3]->origin.y, first.top() + 63 + (19 - 12.5f) / 2);
}

// The menu keeps 8 px from the window's edges, and each axis is clamped separately: the anchor
// (-50, 895) gives x = 8 from the left edge and y = 900 − 8 − 31 = 861 from the bottom one.
TEST(MenuLayout, OverlayStaysInsideTheWindow) {
    struct Case {
        Point anchor;
        Point expected;
    };
    // The menu is 210 wide and 2 + 8 + 21 high.
    const Case cases[] = {
        {{0, 0}, {8, 8}},
        {{1430, 890}, {1440 - 8 - 210, 900 - 8 - 31}},
        {{300, 200}, {300, 200}},
        {{-50, 895}, {8, 900 - 8 - 31}},
    };
    for (const Case& c : cases) {
        Scene scene;
        std::vector<AnyElement> rows;
        rows.emplace_back(menu_row(ElementId("cm-item", 0), "Cut", false));
        std::vector<AnyElement> panels;
        panels.emplace_back(menu_panel(ElementId("cm-scroll", 0), 0, 900, std::move(rows)));
        // The content is a sibling that fills the window, so an overlay that took part in the
        // normal flow would shift or shrink it.
        scene.draw(
            box(std::nullopt, Style{}, sized("content", 1440, 900), menu_at(c.anchor, std::move(panels))));
        EXPECT_EQ(scene.at("cm").origin, c.expected) << c.anchor.x << "," << c.anchor.y;
        EXPECT_EQ(scene.at("cm").size, (Size{210, 31}));
        // The window's own content is not moved by the overlay.
        EXPECT_EQ(scene.at("content"), rect(0, 0, 1440, 900));
    }
}

// Eighty rows need 1680 px but the body has 874, so the furthest offset is 806. The three runs
// cover no scrolling, an offset within the range, and 5000, which must be cut to 806.
TEST(MenuLayout, TallPanelIsCappedAndItsBodyClipsAndScrolls) {
    for (const float scrolled : {0.0f, 100.0f, 5000.0f}) {
        Scene scene;
        InteractionState state;
        // The key is the chain of ids from the overlay's container down to the body. The outer box
        // has no id and does not appear in it.
        state.scroll_offsets[GlobalElementId{
            {"cm", ElementId("cm-scroll-panel", 0), ElementId("cm-scroll", 0)}}] = {0, scrolled};
        // The frame is given a pointer, so state has to live through the draw, and this call has
        // to come before it.
        scene.frame.set_interaction(&state);
        std::vector<AnyElement> rows;
        for (std::uint64_t i = 0; i < 80; ++i)
            rows.emplace_back(menu_row(ElementId("cm-item", i), "Row", false));
        std::vector<AnyElement> panels;
        panels.emplace_back(menu_panel(ElementId("cm-scroll", 0), 0, 900, std::move(rows)));
        scene.draw(box(std::nullopt, Style{}, menu_at({0, 0}, std::move(panels))));

        const Bounds panel = scene.at(ElementId("cm-scroll-panel", 0));
        // The anchor (0, 0) is moved to (8, 8), and the capped height of 884 then ends 8 px above
        // the window's bottom.
        EXPECT_EQ(panel, rect(8, 8, 210, 884));
        const Bounds body = scene.at(ElementId("cm-scroll", 0));
        EXPECT_EQ(body, rect(8 + 5, 8 + 5, 200, 874));
        ASSERT_EQ(scene.frame.scroll_areas().size(), 1u);
        const ScrollArea& area = scene.frame.scroll_areas()[0];
        EXPECT_EQ(area.content.height, 80 * 21);
        EXPECT_EQ(area.max_offset.y, 80 * 21 - 874);
        const float offset = std::min(scrolled, 80.0f * 21 - 874);
        EXPECT_EQ(area.offset.y, offset);
        EXPECT_EQ(scene.at(ElementId("cm-item", 0)).top(), body.top() - offset);
        // Bounds are reported with the scroll applied. At the full offset of 806 the last row
        // starts at 13 + 1659 − 806 = 866 and ends at 887, exactly the body's bottom.
        EXPECT_EQ(scene.at(ElementId("cm-item", 79)).top(), body.top() + 79 * 21 - offset);
        // Rows are clipped to the body vertically (it scrolls on that axis only).
        bool clipped = false;
        for (const auto& item : scene.frame.display_list().items()) {
            if (auto* clip = std::get_if<PushClip>(&item.op)) {
                // Only the top and bottom of a clip are compared, as its horizontal extent is not
                // what this test is about.
                clipped =
                    clipped || (clip->bounds.top() == body.top() && clip->bounds.bottom() == body.bottom());
            }
        }
        EXPECT_TRUE(clipped);
    }
}

// An inspection row: a silk label and a value box that gives way and cuts its text.
Div inspection_row(float width, std::string label, std::string value) {
    // Hidden overflow drops the content minimum, so this box can shrink to nothing, and truncation
    // then shortens the text to the width that is left.
    Div value_box = box("value", style([](Style& s) {
                            s.text.family = "Ioskeley Mono";
                            s.text.size = FontSize::px(kT2);
                            s.text.wrap = false;
                            s.text.truncate = Truncate::End;
                            s.overflow_x = s.overflow_y = Overflow::Hidden;
                        }),
                        text(std::move(value)));
    // Without wrapping, truncation or hidden overflow the label's whole text is its minimum width,
    // so a narrow row takes nothing from it.
    Div label_box = box("label", style([](Style& s) {
                            s.text.size = FontSize::px(kT1);
                            s.text.wrap = false;
                        }),
                        text(std::move(label)));
    Div row = box("row", style([&](Style& s) {
                      s.align_items = Align::Baseline;
                      s.justify = Justify::SpaceBetween;
                      s.gap_x = s.gap_y = kS3;
                      s.padding.left = s.padding.right = kS4;
                  }),
                  std::move(label_box), std::move(value_box));
    // The row is put in a column because an unsized root fills the window. As a child of the
    // column it is stretched to the given width but keeps its own height.
    return box(std::nullopt, style([&](Style& s) {
                   s.direction = FlexDirection::Column;
                   s.size.width = px(width);
               }),
               std::move(row));
}

TEST(InspectionRowLayout, LabelAndValueShareOneBaseline) {
    Scene scene;
    scene.draw(inspection_row(400, "TEMPO", "120.0"));
    const auto texts = scene.texts();
    ASSERT_EQ(texts.size(), 2u);
    // An origin is the top of a line, so the baseline within the line is added. Left alone, the
    // label's would be (12.5 − 10) / 2 + 7.5 = 8.75; the alignment moves it down by 0.875 to meet
    // the value's.
    const float label_baseline = texts[0]->origin.y + texts[0]->line->baseline(texts[0]->line_height);
    const float value_baseline = texts[1]->origin.y + texts[1]->line->baseline(texts[1]->line_height);
    EXPECT_EQ(label_baseline, value_baseline);
    EXPECT_EQ(value_baseline, 9.625f);  // the taller value's: (13.75 − 11) / 2 + 8.25
    EXPECT_EQ(scene.at("row").size.height, 13.75f);
    EXPECT_EQ(scene.at("label").left(), kS4);
    EXPECT_EQ(scene.at("value").right(), 400 - kS4);
    EXPECT_EQ(texts[1]->line->text, "120.0");
}

TEST(InspectionRowLayout, NarrowRowCutsTheValueAndKeepsTheLabel) {
    Scene scene;
    scene.draw(inspection_row(100, "TEMPO", "120.00 bpm at bar 1"));
    const auto texts = scene.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->line->text, "TEMPO");
    // Five glyphs at 5 px each.
    EXPECT_EQ(scene.at("label").size.width, 25);
    // 100 − 2 × 10 padding − 25 label − 8 gap.
    EXPECT_EQ(scene.at("value").size.width, 47);
    // At 11 px a glyph is 5.5 wide, so 8 glyphs (44) fit into 47 and 9 (49.5) do not. The ellipsis
    // takes one of the eight.
    EXPECT_EQ(texts[1]->line->text, "120.00 …");
    EXPECT_LE(texts[1]->line->width, 47);

    Scene tiny;
    tiny.draw(inspection_row(40, "TEMPO", "120.0"));
    EXPECT_EQ(tiny.at("label").size.width, 25);  // never cut
    // 40 − 20 − 25 − 8 is −13, so no room is left and the width stops at zero. The ellipsis is
    // still laid out as the line's text.
    EXPECT_EQ(tiny.at("value").size.width, 0);   // minimum width zero
    EXPECT_EQ(tiny.texts()[1]->line->text, "…");
}

TEST(FlexLayout, ContentMinimumAndRigidChildren) {
    // A default child is never narrower than its unbreakable text; a child that neither
    // grows nor shrinks keeps its size; both overflow the row.
    Scene scene;
    scene.draw(
        box("row", style([](Style& s) { s.size.width = px(100); }),
            box("text", style([](Style& s) { s.text.wrap = false; }), text("abcdefghijklmnopqrstuvwxyz")),
            box("rigid", style([](Style& s) {
                    s.flex_none();
                    s.size = {px(150), px(10)};
                })),
            box("soft", style([](Style& s) {
                    s.size = {px(150), px(10)};
                }))));
    EXPECT_EQ(scene.at("text").size.width, 26 * 8);
    // The text starts the row and is 208 wide, more than the row's 100, so this box begins at 208,
    // outside the row.
    EXPECT_EQ(scene.at("rigid"), rect(208, 0, 150, 10));
    EXPECT_EQ(scene.at("soft").size.width, 150);  // a fixed size is its own minimum

    // Wrapping text gives way down to its longest word.
    Scene wrap;
    wrap.draw(box("row", style([](Style& s) {
                      s.size.width = px(100);
                      // The row is the root and as tall as the window; stretched, the text would
                      // report that height and not that of its lines.
                      s.align_items = Align::Start;
                  }),
                  box("text", Style{}, text("aaaa bbbbbbbbbbbb cc")), sized("other", 100, 10)));
    // The text would like 20 glyphs, or 160 px, but the other box keeps its 100 and leaves
    // nothing. The 12-letter word sets the floor at 96, and the three words then take a line each.
    EXPECT_EQ(wrap.at("text").size.width, 12 * 8);
    EXPECT_EQ(wrap.at("text").size.height, 3 * 20);
}

TEST(FlexLayout, AbsolutePositions) {
    struct Case {
        // The order is top, right, bottom, left; a default Length leaves that side unset.
        Edges<Length> inset;
        Sizes size;
        // Right and bottom insets place the far edges: with right −7 and bottom −1, x is 300 + 7 −
        // 20 = 287 and y is 60 + 1 − 4 = 57. Four zero insets without a size stretch the child
        // over its parent. Percentages and fractions are taken of the parent, so a left of 0.5
        // gives 100 + 100 = 200.
        Bounds expected;
    };
    // Inside a 2-wide line at x 50 (the playhead) and a 200 × 40 parent at (100, 20).
    const Case cases[] = {
        {{px(0), Length{}, Length{}, px(-5)}, {px(12), px(8)}, rect(45, 0, 12, 8)},
        {{Length{}, Length{}, Length{}, percent(25)}, {px(10), px(40)}, rect(150, 20, 10, 40)},
        {{px(0), px(0), px(0), px(0)}, {Length{}, Length{}}, rect(100, 20, 200, 40)},
        {{Length{}, px(-7), px(-1), Length{}}, {px(20), px(4)}, rect(287, 57, 20, 4)},
        {{px(5), Length{}, Length{}, fraction(0.5f)}, {percent(50), percent(25)}, rect(200, 25, 100, 10)},
    };
    for (const Case& c : cases) {
        Scene scene;
        Div child = box("child", style([&](Style& s) {
                            s.position = Position::Absolute;
                            s.inset = c.inset;
                            s.size = c.size;
                        }));
        // The line case is recognised by its left inset of −5, so another case with that inset
        // would also be laid out in the line.
        const bool in_line = c.inset.left == px(-5);
        if (in_line) {
            scene.draw(box(std::nullopt, Style{},
                           box("line", style([](Style& s) {
                                   s.margin.left = 50;
                                   s.size = {px(2), px(100)};
                               }),
                               std::move(child))));
        } else {
            scene.draw(box(std::nullopt, style([](Style& s) {
                               s.padding = {20, 0, 0, 100};
                           }),
                           box("parent", style([](Style& s) {
                                   s.size = {px(200), px(40)};
                               }),
                               std::move(child))));
        }
        EXPECT_EQ(scene.at("child"), c.expected);
    }
}

TEST(FlexLayout, WrappingChipRow) {
    Scene scene;
    Div row = box("chips", style([](Style& s) {
                      s.size.width = px(100);
                      s.wrap = FlexWrap::Wrap;
                      s.gap_x = s.gap_y = kS3;
                  }));
    // Two chips and a gap take 88 of the 100 px, and a third would need 136, so each line holds
    // two. Lines start 16 + 8 = 24 px apart, and three of them end at 64.
    for (int i = 0; i < 5; ++i) row.child(sized(ElementId("chip", static_cast<std::uint64_t>(i)), 40, 16));
    // The column around the row lets it keep its content height; as the root it would fill the
    // window.
    scene.draw(
        box(std::nullopt, style([](Style& s) { s.direction = FlexDirection::Column; }), std::move(row)));
    EXPECT_EQ(scene.at(ElementId("chip", 0)), rect(0, 0, 40, 16));
    EXPECT_EQ(scene.at(ElementId("chip", 1)), rect(48, 0, 40, 16));
    EXPECT_EQ(scene.at(ElementId("chip", 2)), rect(0, 24, 40, 16));
    EXPECT_EQ(scene.at(ElementId("chip", 4)), rect(0, 48, 40, 16));
    EXPECT_EQ(scene.at("chips").size, (Size{100, 64}));
}

TEST(FlexLayout, GrowShrinkAndBasis) {
    struct Item {
        float grow, shrink;
        Length basis;
        Length width;
        Length min_width;
        Length max_width;
    };
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<float> widths;
    };
    // An unset length: the item's size, limits or basis are then left to the layout.
    const Length a{};
    // Free room is shared by grow: 200 − 20 = 180 splits 45 to 135. An overflow is shared by
    // shrink times basis: bases of 200 and 100 exceed the row by 100 and give up 66.67 and 33.33.
    // A basis of 0 beats the width of 50. When the grow factors add up to less than 1, only that
    // part is handed out, here 0.25 × 200 for each item.
    const Case cases[] = {
        {"grow shares free room", {{1, 1, a, px(10), a, a}, {3, 1, a, px(10), a, a}}, {55, 145}},
        {"flex 1 from basis 0", {{1, 1, px(0), px(50), a, a}, {1, 1, px(0), a, a, a}}, {100, 100}},
        {"basis percent", {{0, 1, percent(25), a, a, a}, {0, 1, percent(50), a, a, a}}, {50, 100}},
        {"shrink by basis", {{0, 1, px(200), a, a, a}, {0, 1, px(100), a, a, a}}, {133.33333f, 66.66667f}},
        {"shrink 0 keeps", {{0, 0, px(150), a, a, a}, {0, 1, px(150), a, a, a}}, {150, 50}},
        {"max width freezes", {{1, 1, a, px(10), a, px(30)}, {1, 1, a, px(10), a, a}}, {30, 170}},
        {"min width freezes", {{0, 1, px(300), a, px(180), a}, {0, 1, px(100), a, a, a}}, {180, 20}},
        {"grow sum below 1", {{0.25f, 1, px(0), a, a, a}, {0.25f, 1, px(0), a, a, a}}, {50, 50}},
        {"fraction width", {{0, 1, a, fraction(0.3f), a, a}, {0, 1, a, percent(70), a, a}}, {60, 140}},
    };
    // An item that hits a limit is fixed there and the rest is shared again. With a maximum of 30,
    // the other item takes 200 − 30 = 170. With a minimum of 180, the first item gives up only 120
    // of its 300, and the second must give 80 of its 100.
    for (const Case& c : cases) {
        Scene scene;
        Div row = box("row", style([](Style& s) { s.size = {px(200), px(10)}; }));
        std::uint64_t k = 0;
        for (const Item& it : c.items) {
            row.child(box(ElementId("item", k++), style([&](Style& s) {
                              s.grow = it.grow;
                              s.shrink = it.shrink;
                              s.basis = it.basis;
                              s.size.width = it.width;
                              s.min_size.width = it.min_width;
                              s.max_size.width = it.max_width;
                          })));
        }
        scene.draw(std::move(row));
        for (std::uint64_t i = 0; i < c.widths.size(); ++i) {
            // Thirds have no exact float value, so this comparison allows a few units in the last
            // place.
            EXPECT_FLOAT_EQ(scene.at(ElementId("item", i)).size.width, c.widths[i])
                << c.name << " item " << i;
        }
    }
}

TEST(FlexLayout, JustifyAndAlign) {
    struct Case {
        Justify justify;
        Align align;
        // Applies to the first item only; when empty, the item follows the row's align.
        std::optional<Align> self;
        // The padding leaves 190 × 40, and the items use 100 of the width, so 90 is free: End
        // starts at 5 + 90 = 95 and Center at 5 + 45 = 50. Across the row, Center puts the 10 px
        // item at 5 + 15 = 20.
        Bounds first, second;
    };
    // Row 200 × 50 with padding 5; items 40 × 10 and 60 × 20.
    const Case cases[] = {
        {Justify::Start, Align::Start, {}, rect(5, 5, 40, 10), rect(45, 5, 60, 20)},
        {Justify::End, Align::End, {}, rect(95, 35, 40, 10), rect(135, 25, 60, 20)},
        {Justify::Center, Align::Center, {}, rect(50, 20, 40, 10), rect(90, 15, 60, 20)},
        {Justify::SpaceBetween, Align::Start, {}, rect(5, 5, 40, 10), rect(135, 5, 60, 20)},
        {Justify::Start, Align::Stretch, {}, rect(5, 5, 40, 40), rect(45, 5, 60, 20)},
        {Justify::Start, Align::Start, Align::End, rect(5, 35, 40, 10), rect(45, 5, 60, 20)},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.draw(box("row", style([&](Style& s) {
                           s.size = {px(200), px(50)};
                           s.padding = Edges<float>::all(5);
                           s.justify = c.justify;
                           s.align_items = c.align;
                       }),
                       box("a", style([&](Style& s) {
                               s.size.width = px(40);
                               // Stretch acts only on an item without a height, so the first item
                               // goes without one in that case and grows to 40. The second has a
                               // fixed height and stays at 20.
                               if (c.align != Align::Stretch) s.size.height = px(10);
                               s.align_self = c.self;
                           })),
                       sized("b", 60, 20)));
        EXPECT_EQ(scene.at("a"), c.first);
        EXPECT_EQ(scene.at("b"), c.second);
    }
}

TEST(FlexLayout, ColumnsMarginsPaddingAndSizes) {
    Scene scene;
    scene.draw(box("col", style([](Style& s) {
                       s.direction = FlexDirection::Column;
                       s.size = {px(300), px(200)};
                       // Top, right, bottom, left. Four different values make a swapped side show
                       // up in the expected bounds.
                       s.padding = {1, 2, 3, 4};
                       s.border_widths = Edges<float>::all(1.5f);
                       s.gap_y = 6;
                   }),
                   box("a", style([](Style& s) {
                           s.size.height = px(20);
                           // The negative top margin pulls the box up into the padding, and in the
                           // column's sum the margins add −1 + 4 = 3 to its height of 20.
                           s.margin = {-1, 10, 4, 5};
                       })),
                   box("b", style([](Style& s) {
                           s.grow = 1;
                           // Stretching would make the box 291 wide; the limit of half the inner
                           // width holds it at 145.5.
                           s.max_size.width = percent(50);
                       })),
                   box("c", style([](Style& s) {
                           s.size = {fraction(0.5f), percent(10)};
                       }))));
    // Inner box: x 5.5 .. 296.5 (291 wide), y 2.5 .. 195.5 (193 high).
    EXPECT_EQ(scene.at("a"), rect(5.5f + 5, 2.5f - 1, 291 - 15, 20));
    // Ten percent of the inner height of 193, not of the column's full 200.
    const float c_h = 19.3f;
    const float b_top = 2.5f - 1 + 20 + 4 + 6;
    EXPECT_FLOAT_EQ(scene.at("b").top(), b_top);
    EXPECT_EQ(scene.at("b").size.width, 145.5f);
    // The growing box gets what is left over: 193 − 23 − 12 − 19.3 = 138.7.
    EXPECT_FLOAT_EQ(scene.at("b").size.height, 193 - (20 + 3) - 6 - 6 - c_h);
    EXPECT_FLOAT_EQ(scene.at("c").size.height, c_h);
    EXPECT_EQ(scene.at("c").size.width, 145.5f);
}

TEST(FlexLayout, RootFillsTheWindowUnlessSized) {
    Scene scene;
    scene.draw(box("root", Style{}, sized("a", 10, 10)));
    EXPECT_EQ(scene.at("root"), rect(0, 0, 1440, 900));
    Scene sized_root;
    sized_root.draw(box("root", style([](Style& s) { s.size = {percent(50), px(30)}; })));
    // A root's percentage is taken of the window: half of 1440 is 720.
    EXPECT_EQ(sized_root.at("root"), rect(0, 0, 720, 30));
}

TEST(FlexLayout, RelativeInsetsMoveOnlyTheItem) {
    Scene scene;
    scene.draw(box(std::nullopt, Style{}, box("a", style([](Style& s) {
                                                  s.size = {px(10), px(10)};
                                                  s.inset.left = px(-2);
                                                  s.inset.top = px(3);
                                              })),
                   sized("b", 10, 10)));
    EXPECT_EQ(scene.at("a"), rect(-2, 3, 10, 10));
    // The neighbour is placed as if the first box had not moved: it stays at x = 10, with no gap
    // closed or opened.
    EXPECT_EQ(scene.at("b"), rect(10, 0, 10, 10));
}

TEST(TextLayout, TextLeavesMeasureInTheirStyle) {
    struct Case {
        TextStyleRefinement text;
        float width;  // of the row
        Size size;
        std::vector<std::string> lines;
    };
    // The size of 12 px follows from 0.75 × 16. At 6 px a glyph the 17 characters are 102 wide.
    TextStyleRefinement rem;
    rem.size = FontSize::rem(0.75f);  // 12 px
    TextStyleRefinement nowrap;
    nowrap.size = FontSize::px(10);
    nowrap.wrap = false;
    TextStyleRefinement tall;
    tall.size = FontSize::px(10);
    tall.line_height = LineHeight::px(30);
    // Copied from nowrap, so it must come after that style is filled in; truncation is the only
    // difference between the two.
    TextStyleRefinement start_cut = nowrap;
    start_cut.truncate = Truncate::Start;
    // In 50 px, 8 glyphs of 6 px fit, so "three fou" with 9 breaks into two lines, and the wrapped
    // box takes the full 50. Without wrapping the box keeps its 85 px and overflows, unless it
    // truncates: then it shrinks to 50, which holds 10 glyphs of 5 px, the ellipsis included.
    const Case cases[] = {
        {{}, 400, {17 * 8, 20}, {"one two three fou"}},   {rem, 400, {17 * 6, 15}, {"one two three fou"}},
        {rem, 50, {50, 45}, {"one two", "three", "fou"}}, {nowrap, 50, {85, 12.5f}, {"one two three fou"}},
        {tall, 400, {85, 30}, {"one two three fou"}},     {start_cut, 50, {50, 12.5f}, {"…three fou"}},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.draw(box("row", style([&](Style& s) {
                           s.size.width = px(c.width);
                           s.align_items = Align::Start;
                       }),
                       box("t", style([&](Style& s) { s.text = c.text; }), text("one two three fou"))));
        EXPECT_EQ(scene.at("t").size, c.size) << c.lines.front();
        const auto texts = scene.texts();
        // Must stop the test on a mismatch, since the loop indexes both lists by the same counter.
        ASSERT_EQ(texts.size(), c.lines.size());
        for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i]->line->text, c.lines[i]);
    }
}

// At 10 px a glyph is 5 wide, so 120 px hold 24 glyphs: the ellipsis and the last 23 characters of
// the path. The cut may fall inside a folder name, as it does in "Projects".
TEST(TextLayout, FolderPathCutAtItsStart) {
    Scene scene;
    const std::string path = "/home/ada/Music/Velmora/Projects/Spring Suite/Bounces";
    scene.draw(box("key", style([](Style& s) {
                       s.size.width = px(120);
                       s.text.size = FontSize::px(10);
                       s.text.wrap = false;
                       s.text.truncate = Truncate::Start;
                       s.overflow_x = Overflow::Hidden;
                   }),
                   text(path)));
    const auto texts = scene.texts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string& shown = texts[0]->line->text;
    EXPECT_EQ(shown, "…ts/Spring Suite/Bounces");
    EXPECT_LE(texts[0]->line->width, 120);
    // The ellipsis is one glyph but several bytes in UTF-8, so its byte length is skipped, not one
    // character.
    EXPECT_TRUE(path.ends_with(shown.substr(kEllipsis.size())));
}

}  // namespace
}  // namespace velmora::gui
