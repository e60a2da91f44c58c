// Pointer input through the headless test window: hit testing and phases, clicks, scrolling,
// hover, drags and drops, system file drags and lost grabs.
#include <algorithm>
#include <any>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/conventions.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/core/tests/test_actions.hpp"
#include "gui/core/tests/window_scenes.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui {
namespace {

using gui::testing::TestWindow;
using test_actions::CommitDrop;
using window_scenes::box;
using window_scenes::root_box;
using window_scenes::scene;

// A 100-point list that scrolls vertically, of ten rows 30 points high ("row" 0 to 9), each
// given its own touches by `dress`.
template <class Dress>
Div scrolling_rows(Dress dress) {
    Div list = box("list", 0, 0, 100, 100);
    list.style.overflow_y = Overflow::Scroll;
    list.style.direction = FlexDirection::Column;
    for (int i = 0; i < 10; ++i) {
        Div row;
        row.id = ElementId("row", static_cast<std::uint64_t>(i));
        row.style.size = {px(100), px(30)};
        row.style.shrink = 0;
        dress(row, i);
        list.child(std::move(row));
    }
    return list;
}

TEST(WindowPointer, RootCaptureStopHidesTheKeyFromBubbleAndClick) {
    std::vector<std::string> log;
    bool help_mode = true;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).on_mouse_down(
            MouseButton::Left,
            [&](const MouseDownEvent&, EventContext& cx) {
                log.push_back("root capture");
                if (help_mode) cx.stop_propagation();
            },
            Phase::Capture);
        Div key = box("key", 10, 10, 40, 40);
        listeners(key)
            .on_mouse_down(MouseButton::Left,
                           [&](const MouseDownEvent&, EventContext&) { log.push_back("key down"); })
            .on_click([&](const ClickEvent&, EventContext&) { log.push_back("key click"); });
        root.child(std::move(key));
        return root;
    }));
    tw.click("key");
    EXPECT_EQ(log, (std::vector<std::string>{"root capture"}));
    help_mode = false;
    log.clear();
    tw.click("key");
    EXPECT_EQ(log, (std::vector<std::string>{"root capture", "key down", "key click"}));
}

TEST(WindowPointer, OverlappingSiblingsLaterFirstUnlessStoppedOrBlocked) {
    struct Case {
        const char* name;
        bool stop;
        bool block;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"plain", false, false, {"later", "earlier", "root"}},
        {"stopped", true, false, {"later"}},
        {"blocked", false, true, {"later"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        TestWindow tw(scene([&](Window&) -> AnyElement {
            Div root = root_box();
            listeners(root).on_mouse_down(
                MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { log.push_back("root"); });
            Div earlier = box("earlier", 0, 0, 100, 100);
            listeners(earlier).on_mouse_down(
                MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { log.push_back("earlier"); });
            Div later = box("later", 50, 50, 100, 100);
            later.style.block_mouse = c.block;
            listeners(later).on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext& cx) {
                log.push_back("later");
                if (c.stop) cx.stop_propagation();
            });
            root.child(std::move(earlier)).child(std::move(later));
            return root;
        }));
        tw.mouse_down({75, 75});
        EXPECT_EQ(log, c.expected) << c.name;
        // Outside the overlap only the earlier one and the root are hit.
        log.clear();
        tw.mouse_down({25, 25});
        EXPECT_EQ(log, (std::vector<std::string>{"earlier", "root"})) << c.name;
    }
}

TEST(WindowPointer, NoPointerElementsAreSkippedAndBlockMouseHidesHover) {
    std::vector<std::string> hovers;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div under = box("under", 0, 0, 100, 100);
        under.style.cursor = Cursor::Crosshair;
        listeners(under).hover.push_back(
            [&](bool on, EventContext&) { hovers.push_back(on ? "under on" : "under off"); });
        Div ghost = box("ghost", 0, 0, 100, 50);
        ghost.style.no_pointer = true;
        ghost.style.cursor = Cursor::Grab;
        Div cover = box("cover", 0, 50, 100, 50);
        cover.style.block_mouse = true;
        root.child(std::move(under)).child(std::move(ghost)).child(std::move(cover));
        return root;
    }));
    tw.mouse_move({10, 10});
    EXPECT_EQ(tw.native().cursor(), Cursor::Crosshair);  // the no-pointer box takes no part
    tw.mouse_move({10, 70});
    EXPECT_EQ(tw.native().cursor(), Cursor::Default);
    EXPECT_EQ(hovers, (std::vector<std::string>{"under on", "under off"}));
}

TEST(WindowPointer, LeftPressOutsideClosesThePopupRightLeavesIt) {
    bool open = true;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        if (open) {
            Div popup = box("popup", 100, 100, 80, 80);
            listeners(popup).mouse_down_out.push_back(
                {Phase::Bubble, MouseButton::Left,
                 [&](const MouseDownEvent&, EventContext&) { open = false; }});
            root.child(Deferred{std::move(popup), {100, 100}, 0, 0});
        }
        return root;
    }));
    ASSERT_TRUE(tw.bounds("popup"));
    tw.mouse_down({120, 120}, MouseButton::Left);  // inside: stays
    tw.mouse_up({120, 120}, MouseButton::Left);
    EXPECT_TRUE(open);
    tw.mouse_down({10, 10}, MouseButton::Right);
    tw.mouse_up({10, 10}, MouseButton::Right);
    EXPECT_TRUE(open);
    tw.mouse_down({10, 10}, MouseButton::Left);
    tw.mouse_up({10, 10}, MouseButton::Left);
    EXPECT_FALSE(open);
    EXPECT_FALSE(tw.bounds("popup"));
}

TEST(WindowPointer, ClickNeedsPressAndReleaseOnOneElementAndKeyboardActivationClicksAtBottomLeft) {
    std::vector<ClickEvent> clicks;
    FocusHandle handle;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div button = box("button", 20, 30, 60, 20);
        listeners(button).focus = handle;
        listeners(button).on_click([&](const ClickEvent& e, EventContext&) { clicks.push_back(e); });
        root.child(std::move(button)).child(box("other", 200, 0, 50, 50));
        return root;
    }));
    tw.mouse_down({30, 40});
    tw.mouse_up({210, 10});  // released elsewhere: no click
    EXPECT_TRUE(clicks.empty());
    tw.mouse_down({30, 40}, MouseButton::Right);
    tw.mouse_up({30, 40}, MouseButton::Right);  // the right button opens menus, never clicks
    EXPECT_TRUE(clicks.empty());
    tw.mouse_down({30, 40}, MouseButton::Left, Modifiers{.shift = true}, 2);
    tw.mouse_up({31, 41}, MouseButton::Left, Modifiers{.shift = true}, 2);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].click_count, 2);
    EXPECT_TRUE(clicks[0].modifiers.shift);

    tw.window().focus(handle);
    tw.run_until_idle();
    EXPECT_TRUE(tw.focused("button"));
    ASSERT_TRUE(tw.window().activate_focused());
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].position, (Point{20, 50}));
    EXPECT_EQ(clicks[1].click_count, 0);
    EXPECT_EQ(clicks[1].modifiers, Modifiers{});
}

TEST(WindowPointer, ScrollAndPinchReachTheElementsUnderThePointer) {
    std::vector<Point> scrolled;
    std::vector<float> pinched;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div fader = box("fader", 0, 0, 50, 200);
        listeners(fader).scroll_wheel.push_back(
            {Phase::Bubble, std::nullopt, [&](const ScrollWheelEvent& e, EventContext&) {
                 scrolled.push_back(e.delta.points(conventions::kScrollLinePoints));
             }});
        listeners(fader).pinch.push_back(
            {Phase::Bubble, std::nullopt,
             [&](const PinchEvent& e, EventContext&) { pinched.push_back(e.scale_delta); }});
        root.child(std::move(fader));
        return root;
    }));
    // Three lines towards the user.
    tw.scroll({10, 10}, ScrollDelta{ScrollDelta::Unit::Lines, {0, 3}});
    tw.scroll({10, 10}, ScrollDelta{ScrollDelta::Unit::Points, {-4, 0}});
    tw.scroll({100, 10}, ScrollDelta{ScrollDelta::Unit::Lines, {0, 1}});  // not over the fader
    tw.pinch({10, 10}, 0.25f);
    EXPECT_EQ(scrolled, (std::vector<Point>{{0, 60}, {-4, 0}}));
    EXPECT_EQ(pinched, (std::vector<float>{0.25f}));
}

TEST(WindowPointer, WheelMovesTheScrollContainerAndTheHandleReadsAndSetsIt) {
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        root.child(scrolling_rows([](Div&, int) {}));
        return root;
    }));
    const ScrollHandle handle(GlobalElementId{{ElementId("root"), ElementId("list")}});
    EXPECT_EQ(handle.max_offset(tw.window()), (Point{0, 200}));
    tw.scroll({50, 50}, ScrollDelta{ScrollDelta::Unit::Lines, {0, 3}});  // towards the user: content up
    EXPECT_EQ(handle.offset(tw.window()), (Point{0, 60}));
    EXPECT_EQ(tw.bounds(ElementId("row", 0))->top(), -60);
    tw.scroll({50, 50}, ScrollDelta{ScrollDelta::Unit::Points, {0, 1000}});
    EXPECT_EQ(handle.offset(tw.window()), (Point{0, 200}));
    tw.scroll({150, 50}, ScrollDelta{ScrollDelta::Unit::Points, {0, -50}});  // not over the list
    EXPECT_EQ(handle.offset(tw.window()), (Point{0, 200}));
    handle.set_offset(tw.window(), {0, 30});
    tw.run_until_idle();
    EXPECT_EQ(tw.bounds(ElementId("row", 0))->top(), -30);
}

TEST(WindowPointer, PointerPositionFollowsEventsThenTheDesktopAndLeavingEndsHover) {
    std::vector<bool> hovers;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div key = box("key", 10, 10, 40, 40);
        key.style.background = Rgba{0, 0, 0, 1};
        StyleRefinement lit;
        lit.background = Rgba{1, 1, 1, 1};
        key.style.hover = lit;
        listeners(key).hover.push_back([&](bool hovered, EventContext&) { hovers.push_back(hovered); });
        root.child(std::move(key));
        return root;
    }));
    // Before any event the window asks the desktop.
    EXPECT_FALSE(tw.window().pointer_position());
    tw.native().set_pointer(Point{3, 4});
    EXPECT_EQ(tw.window().pointer_position(), (Point{3, 4}));

    tw.mouse_move({20, 20});
    EXPECT_EQ(tw.window().pointer_position(), (Point{20, 20}));
    ASSERT_TRUE(tw.style("key"));
    EXPECT_EQ(tw.style("key")->background, (Rgba{1, 1, 1, 1}));

    tw.native().set_pointer(std::nullopt);
    tw.mouse_leave();
    EXPECT_FALSE(tw.window().pointer_position());
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
    EXPECT_EQ(tw.style("key")->background, (Rgba{0, 0, 0, 1}));
}

TEST(WindowPointer, RowsScrolledUnderAStillPointerTakeTheirHoverLookInTheScrollsFrame) {
    // The wheel moves the rows; another row comes under the pointer. Its hover listeners hear of
    // it after the frame, and the frame the scroll draws already gives the rows their hover
    // look, painted as a frame drawn with the pointer there from the start would paint it. Only
    // a hover text colour, which the text inside took in its layout, takes a frame more.
    enum class Look : std::uint8_t { None, Fill, Text };
    struct Case {
        const char* name;
        Look look;
        int frames;
    };
    for (const Case c : {Case{"rows without a hover style", Look::None, 1},
                         Case{"a hover fill", Look::Fill, 1}, Case{"a hover text colour", Look::Text, 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, bool>> hovers;
        const Rgba plain{0, 0, 0, 1}, lit{1, 1, 1, 1};
        const auto page = [&](Window&) -> AnyElement {
            Div root = root_box();
            root.child(scrolling_rows([&](Div& row, int i) {
                row.style.background = plain;
                row.style.text.color = plain;
                row.child(text("row"));
                if (c.look != Look::None) {
                    row.style.hover = StyleRefinement{};
                    if (c.look == Look::Fill) row.style.hover->background = lit;
                    if (c.look == Look::Text) row.style.hover->text_color = lit;
                }
                listeners(row).hover.push_back(
                    [&hovers, i](bool on, EventContext&) { hovers.emplace_back(i, on); });
            }));
            return root;
        };
        // How row i is painted: its fill and its text's colour.
        const auto painted = [](TestWindow& w, int i) {
            std::pair<Rgba, Rgba> out;
            for (const DisplayOp& op : w.ops(ElementId("row", static_cast<std::uint64_t>(i)))) {
                if (const auto* q = std::get_if<Quad>(&op)) out.first = q->fill;
                if (const auto* t = std::get_if<TextLine>(&op)) out.second = t->color;
            }
            return out;
        };
        TestWindow tw(scene(page));
        tw.mouse_move({50, 10});
        hovers.clear();
        const int before = tw.frames();
        tw.scroll({50, 10}, ScrollDelta{ScrollDelta::Unit::Points, {0, 30}});
        EXPECT_EQ(tw.frames() - before, c.frames);
        EXPECT_EQ(hovers, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}}));
        EXPECT_EQ(tw.style(ElementId("row", 1))->background, c.look == Look::Fill ? lit : plain);
        EXPECT_EQ(tw.style(ElementId("row", 0))->background, plain);

        TestWindow fresh(scene(page));
        const ScrollHandle handle(GlobalElementId{{ElementId("root"), ElementId("list")}});
        handle.set_offset(fresh.window(), {0, 30});
        fresh.run_until_idle();
        fresh.mouse_move({50, 10});
        for (const int i : {0, 1, 2}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(painted(tw, i), painted(fresh, i));
        }
        EXPECT_EQ(painted(tw, 1).first, c.look == Look::Fill ? lit : plain);
        EXPECT_EQ(painted(tw, 1).second, c.look == Look::Text ? lit : plain);
    }
}

TEST(WindowConventions, ScrollSignsAndThresholds) {
    // A wheel turned towards the user is +dy in GTK and in ScrollDelta; content pushed left
    // (+dx in GTK) is -x.
    EXPECT_EQ(conventions::kGtkScrollSignY, 1.0f);
    EXPECT_EQ(conventions::kGtkScrollSignX, -1.0f);
    EXPECT_EQ(conventions::kScrollLinePoints, 20.0f);
    EXPECT_EQ(conventions::kDragThreshold, 2.0f);
    EXPECT_FALSE(conventions::kPreeditStoredInField);
}

struct HeaderDrag {
    int from = 0;
};

TEST(WindowDrag, HeaderPanReachesEveryHeaderWithItsOwnBounds) {
    std::vector<std::pair<int, Bounds>> moves;
    std::vector<Point> grab_offsets;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        for (int i = 0; i < 3; ++i) {
            Div header = box(ElementId("header", static_cast<std::uint64_t>(i)), static_cast<float>(i) * 100,
                             0, 100, 20);
            listeners(header).on_drag<HeaderDrag>(HeaderDrag{i},
                                                  [&](const HeaderDrag&, Point offset) -> AnyElement {
                                                      grab_offsets.push_back(offset);
                                                      return box("preview", 0, 0, 10, 10);
                                                  });
            listeners(header).on_drag_move<HeaderDrag>(
                [&, i](const DragMoveEvent& e, EventContext&) { moves.emplace_back(i, e.bounds); });
            root.child(std::move(header));
        }
        return root;
    }));
    tw.mouse_move({30, 5});
    tw.mouse_down({30, 5});
    tw.mouse_move({31, 5}, MouseButton::Left);  // within the threshold: no drag yet
    EXPECT_FALSE(tw.window().is_dragging());
    tw.mouse_move({150, 5}, MouseButton::Left);
    EXPECT_TRUE(tw.window().is_dragging());
    ASSERT_TRUE(tw.bounds("preview"));
    EXPECT_EQ(tw.bounds("preview")->origin, (Point{120, 0}));  // pointer minus grab offset
    ASSERT_FALSE(grab_offsets.empty());
    EXPECT_EQ(grab_offsets.back(), (Point{30, 5}));
    tw.mouse_move({250, 5}, MouseButton::Left);
    tw.mouse_up({250, 5});
    EXPECT_FALSE(tw.window().is_dragging());
    EXPECT_FALSE(tw.bounds("preview"));
    // Two moves past the threshold, each seen by all three headers with their own bounds,
    // even the ones the pointer is not over.
    ASSERT_EQ(moves.size(), 6u);
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const int i = moves[k].first;
        EXPECT_EQ(i, static_cast<int>(k % 3));
        EXPECT_EQ(moves[k].second, (Bounds{{static_cast<float>(i) * 100, 0}, {100, 20}}));
    }
}

// Each drag move carries the keys held as the pointer moved; the drag's start reads the keys
// of the move that began it.
TEST(WindowDrag, MovesAndTheStartCarryTheKeysHeld) {
    std::vector<bool> command_on_moves;
    std::optional<bool> alt_at_start;
    TestWindow tw(scene([&](Window& window) -> AnyElement {
        Div root = root_box();
        Div clip = box("clip", 0, 0, 50, 20);
        listeners(clip).on_drag<HeaderDrag>(HeaderDrag{}, [&](const HeaderDrag&, Point) -> AnyElement {
            if (!alt_at_start) alt_at_start = window.pointer_modifiers().alt;
            return box("preview", 0, 0, 5, 5);
        });
        listeners(clip).on_drag_move<HeaderDrag>(
            [&](const DragMoveEvent& e, EventContext&) { command_on_moves.push_back(e.modifiers.platform); });
        root.child(std::move(clip));
        return root;
    }));
    Modifiers alt;
    alt.alt = true;
    Modifiers command;
    command.platform = true;
    tw.mouse_move({10, 10});
    tw.mouse_down({10, 10});
    tw.mouse_move({40, 10}, MouseButton::Left, alt);
    tw.mouse_move({60, 10}, MouseButton::Left, command);
    tw.mouse_move({80, 10}, MouseButton::Left);
    tw.mouse_up({80, 10});
    EXPECT_EQ(alt_at_start, true);
    EXPECT_EQ(command_on_moves, (std::vector<bool>{false, true, false}));
}

// A drag's start runs as the move that makes the drag active arrives, before that move
// reaches any drag-move listener and with no frame drawn in between; every drag of the same
// element starts afresh, and the preview it gives is the one drawn.
TEST(WindowDrag, StartRunsAtTheActivatingMoveBeforeItsFirstMoveEveryDrag) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window& window) -> AnyElement {
        Div root = root_box();
        Div clip = box("clip", 0, 0, 50, 20);
        listeners(clip).on_drag_start<HeaderDrag>(
            HeaderDrag{7}, [&](const HeaderDrag& d, Point offset, EventContext&) -> DragPreviewFn {
                const Point at = window.pointer_position().value_or(Point{});
                log.push_back("start " + std::to_string(d.from) + " at " + std::to_string(int(at.x)) +
                              " grab " + std::to_string(int(offset.x)) +
                              (window.pointer_modifiers().alt ? " alt" : ""));
                return [](const std::any&, Point) -> AnyElement { return box("started", 0, 0, 5, 5); };
            });
        listeners(clip).on_drag_move<HeaderDrag>([&](const DragMoveEvent& e, EventContext&) {
            log.push_back("move " + std::to_string(int(e.position.x)));
        });
        root.child(std::move(clip));
        return root;
    }));
    Modifiers alt;
    alt.alt = true;
    tw.mouse_move({10, 10});
    for (int drag = 0; drag < 2; ++drag) {
        tw.mouse_down({10, 10});
        // Straight to the window: no frame is drawn between these moves.
        tw.window().mouse_move(MouseMoveEvent{{12, 10}, MouseButton::Left, {}});  // within the threshold
        tw.window().mouse_move(MouseMoveEvent{{40, 10}, MouseButton::Left, alt});
        tw.window().mouse_move(MouseMoveEvent{{45, 10}, MouseButton::Left, {}});
        tw.run_until_idle();
        EXPECT_TRUE(tw.bounds("started")) << "drag " << drag;
        tw.mouse_up({45, 10});
        EXPECT_FALSE(tw.bounds("started"));
    }
    const std::vector<std::string> once{"start 7 at 40 grab 10 alt", "move 40", "move 45"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(log, twice);
}

// A press that redraws the window with another drag source painted before the pressed one
// still drags what was pressed.
TEST(WindowDrag, TheDragCarriesWhatWasPressedThoughThePressRedrew) {
    bool pressed = false;
    std::vector<int> started;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        if (pressed) {
            Div strip = box("strip", 0, 0, 300, 10);
            listeners(strip).on_drag<HeaderDrag>(
                HeaderDrag{-1}, [](const HeaderDrag&, Point) -> AnyElement { return Div{}; });
            root.child(std::move(strip));
        }
        for (int i = 0; i < 2; ++i) {
            Div handle = box(ElementId("handle", static_cast<std::uint64_t>(i)), static_cast<float>(i) * 100,
                             20, 20, 20);
            listeners(handle).on_drag<HeaderDrag>(
                HeaderDrag{i}, [](const HeaderDrag&, Point) -> AnyElement { return Div{}; });
            listeners(handle).on_mouse_down(MouseButton::Left,
                                            [&](const MouseDownEvent&, EventContext&) { pressed = true; });
            listeners(handle).on_drag_move<HeaderDrag>([&, i](const DragMoveEvent& e, EventContext&) {
                if (i == 0) started.push_back(e.get<HeaderDrag>()->from);
            });
            root.child(std::move(handle));
        }
        return root;
    }));
    tw.draw({800, 600});
    tw.mouse_down({110, 30});
    tw.draw({800, 600});  // the press's redraw
    tw.mouse_move({150, 30}, MouseButton::Left);
    ASSERT_TRUE(tw.window().is_dragging());
    EXPECT_EQ(started, (std::vector<int>{1}));
    tw.mouse_up({150, 30});
}

TEST(WindowDrag, DropAndItsActionsComeBeforeTheLeftUpListeners) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).on_mouse_up(
            MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { log.push_back("root up: cancel"); });
        Div clip = box("clip", 0, 0, 50, 20);
        listeners(clip).on_drag<HeaderDrag>(
            HeaderDrag{}, [](const HeaderDrag&, Point) -> AnyElement { return box("preview", 0, 0, 5, 5); });
        Div lane = box("lane", 0, 100, 300, 50);
        listeners(lane).on_drop<HeaderDrag>([&](const HeaderDrag&, EventContext& cx) {
            log.push_back("drop");
            cx.dispatch_action(CommitDrop::boxed());
        });
        root.child(std::move(clip)).child(std::move(lane));
        return root;
    }));
    tw.app().on_action<CommitDrop>([&](const CommitDrop&, ActionEvent&) { log.push_back("commit"); });
    tw.drag({10, 10}, {100, 120});
    EXPECT_EQ(log, (std::vector<std::string>{"drop", "commit", "root up: cancel"}));
}

TEST(WindowDrag, SystemFileDragCarriesPathsOnEachMoveThenDrops) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div lane = box("lane", 0, 0, 300, 50);
        listeners(lane).on_drag_move<ExternalPaths>([&](const DragMoveEvent& e, EventContext&) {
            const auto* paths = e.get<ExternalPaths>();
            log.push_back("move " + (paths ? paths->paths.front() : std::string("?")));
        });
        listeners(lane).on_drag_move<HeaderDrag>(
            [&](const DragMoveEvent&, EventContext&) { log.push_back("internal"); });
        listeners(lane).on_drop<ExternalPaths>([&](const ExternalPaths& p, EventContext&) {
            log.push_back("drop " + std::to_string(p.paths.size()));
        });
        root.child(std::move(lane));
        return root;
    }));
    tw.drop_files({{10, 10}, {20, 10}, {400, 300}, {30, 10}}, {"/tmp/kick.wav", "/tmp/snare.wav"});
    EXPECT_EQ(log, (std::vector<std::string>{"move /tmp/kick.wav", "move /tmp/kick.wav", "move /tmp/kick.wav",
                                             "move /tmp/kick.wav", "drop 2"}));
}

// A file drag's moves carry the keys the platform reports as held.
TEST(WindowDrag, SystemFileDragMovesCarryTheKeysHeld) {
    std::vector<std::pair<bool, bool>> seen;  // command, shift
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div lane = box("lane", 0, 0, 300, 50);
        listeners(lane).on_drag_move<ExternalPaths>([&](const DragMoveEvent& e, EventContext&) {
            seen.emplace_back(e.modifiers.platform, e.modifiers.shift);
        });
        root.child(std::move(lane));
        return root;
    }));
    Modifiers command;
    command.platform = true;
    Modifiers shift;
    shift.shift = true;
    for (const Modifiers& held : {Modifiers{}, command, shift}) {
        tw.window().file_drag_move({10, 10}, {"/tmp/kick.wav"}, held);
        tw.run_until_idle();
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}));
}

// Files leaving the window end their drag: the cancel listeners of that payload type run
// once, on every element that has one, wherever the pointer was. A leave after a drop, or
// with no file drag, reaches nobody; a lost grab cancels an internal drag the same way.
TEST(WindowDrag, AFileDragLeavingTheWindowEndsItAndRunsItsCancelListenersOnce) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).on_drag_cancel<ExternalPaths>(
            [&](EventContext&) { log.push_back("root: files gone"); });
        listeners(root).on_drag_cancel<HeaderDrag>(
            [&](EventContext&) { log.push_back("root: header gone"); });
        Div lane = box("lane", 0, 0, 300, 50);
        listeners(lane).on_drag_cancel<ExternalPaths>(
            [&](EventContext&) { log.push_back("lane: files gone"); });
        listeners(lane).on_drag<HeaderDrag>(
            HeaderDrag{}, [](const HeaderDrag&, Point) -> AnyElement { return box("preview", 0, 0, 5, 5); });
        listeners(lane).on_drop<ExternalPaths>(
            [&](const ExternalPaths&, EventContext&) { log.push_back("drop"); });
        root.child(std::move(lane));
        return root;
    }));
    tw.window().file_drag_leave();
    tw.run_until_idle();
    EXPECT_TRUE(log.empty()) << "no drag, nothing to end";

    tw.window().file_drag_move({400, 300}, {"/tmp/kick.wav"});
    tw.run_until_idle();
    ASSERT_TRUE(tw.window().is_dragging());
    tw.window().file_drag_leave();
    tw.run_until_idle();
    EXPECT_FALSE(tw.window().is_dragging());
    EXPECT_EQ(log, (std::vector<std::string>{"root: files gone", "lane: files gone"}));
    tw.window().file_drag_leave();
    tw.run_until_idle();
    EXPECT_EQ(log.size(), 2u) << "a second leave ends nothing";

    log.clear();
    tw.window().file_drag_move({10, 10}, {"/tmp/kick.wav"});
    tw.window().file_drop({10, 10}, {"/tmp/kick.wav"});
    tw.window().file_drag_leave();  // the platform reports the leave after the drop as well
    tw.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"drop"}));

    log.clear();
    tw.mouse_down({10, 10});
    tw.mouse_move({10, 150}, MouseButton::Left);
    ASSERT_TRUE(tw.window().is_dragging());
    tw.window().file_drag_leave();
    EXPECT_TRUE(tw.window().is_dragging()) << "an internal drag is no file drag";
    tw.window().grab_lost();
    tw.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"root: header gone"}));
}

TEST(WindowDrag, LostGrabEndsTheDragWithoutDropAndFiresUpOutsideOnce) {
    int drops = 0;
    int ups_outside = 0;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div field = box("field", 0, 0, 100, 20);
        listeners(field).mouse_up_out.push_back(
            {Phase::Bubble, MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { ++ups_outside; }});
        listeners(field).on_drag<HeaderDrag>(
            HeaderDrag{}, [](const HeaderDrag&, Point) -> AnyElement { return box("preview", 0, 0, 5, 5); });
        Div target = box("target", 0, 100, 100, 100);
        listeners(target).on_drop<HeaderDrag>([&](const HeaderDrag&, EventContext&) { ++drops; });
        root.child(std::move(field)).child(std::move(target));
        return root;
    }));
    tw.mouse_down({10, 10});
    tw.mouse_move({10, 150}, MouseButton::Left);
    ASSERT_TRUE(tw.window().is_dragging());
    tw.window().grab_lost();
    tw.run_until_idle();
    EXPECT_FALSE(tw.window().is_dragging());
    EXPECT_FALSE(tw.bounds("preview"));
    // The release that follows the lost grab finds no press and no drag.
    tw.mouse_up({10, 150});
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(ups_outside, 1);  // the lost grab's release; the stray one after it reaches nobody
}

// A field that selects by dragging: the press places the anchor, the drag's moves (reaching
// it wherever the pointer goes) move the head in 10-point cells, a release anywhere ends it.
struct SelectionDrag {};

struct SelectingField {
    std::size_t length = 10;
    std::size_t anchor = 0;
    std::size_t head = 0;
    bool selecting = false;
    int ups_outside = 0;
    int drops = 0;

    std::size_t cell(Point p, Bounds b) const {
        const float x = std::clamp(p.x - b.left(), 0.0f, b.size.width);
        return std::min(length, static_cast<std::size_t>(std::lround(x / 10)));
    }
    Div build() {
        Div field = box("field", 0, 0, 100, 20);
        listeners(field).on_mouse_down(MouseButton::Left, [this](const MouseDownEvent& e, EventContext& cx) {
            anchor = head = cell(e.position, cx.bounds());
            selecting = true;
        });
        listeners(field).on_drag<SelectionDrag>(
            SelectionDrag{}, [](const SelectionDrag&, Point) -> AnyElement { return Div{}; });
        listeners(field).on_drag_move<SelectionDrag>([this](const DragMoveEvent& e, EventContext&) {
            if (selecting) head = cell(e.position, e.bounds);
        });
        listeners(field).on_mouse_up(MouseButton::Left,
                                     [this](const MouseUpEvent&, EventContext&) { selecting = false; });
        listeners(field).mouse_up_out.push_back(
            {Phase::Bubble, MouseButton::Left, [this](const MouseUpEvent&, EventContext&) {
                 selecting = false;
                 ++ups_outside;
             }});
        return field;
    }
};

TEST(WindowDrag, LostGrabMidSelectionEndsItWithoutDropAndFiresUpOutsideOnce) {
    SelectingField f;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div target = box("target", 0, 100, 100, 100);
        listeners(target).on_drop<SelectionDrag>([&](const SelectionDrag&, EventContext&) { ++f.drops; });
        root.child(f.build()).child(std::move(target));
        return root;
    }));
    tw.mouse_move({21, 10});
    tw.mouse_down({21, 10});
    tw.mouse_move({52, 10}, MouseButton::Left);
    tw.mouse_move({250, 150}, MouseButton::Left);  // past the field's end, over the drop target
    EXPECT_TRUE(f.selecting);
    EXPECT_EQ(f.anchor, 2u);
    EXPECT_EQ(f.head, 10u);  // moves outside the field still reach it
    tw.window().grab_lost();
    tw.run_until_idle();
    EXPECT_FALSE(f.selecting);
    EXPECT_FALSE(tw.window().is_dragging());
    tw.mouse_up({250, 150});  // the stray release reaches nobody
    tw.mouse_move({5, 10});   // and moves with no button select nothing
    EXPECT_EQ(f.head, 10u);
    EXPECT_EQ(f.drops, 0);
    EXPECT_EQ(f.ups_outside, 1);

    // A release outside the field without a lost grab ends the selection the same way.
    tw.mouse_down({5, 10});
    tw.mouse_move({35, 10}, MouseButton::Left);
    tw.mouse_move({35, 300}, MouseButton::Left);
    tw.mouse_up({35, 300});
    EXPECT_FALSE(f.selecting);
    EXPECT_EQ(f.anchor, 1u);
    EXPECT_EQ(f.head, 4u);
    EXPECT_EQ(f.ups_outside, 2);
}

TEST(WindowDrag, DropListenersGetTheReleasePosition) {
    std::vector<Point> drops;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div clip = box("clip", 0, 0, 50, 20);
        listeners(clip).on_drag<HeaderDrag>(
            HeaderDrag{}, [](const HeaderDrag&, Point) -> AnyElement { return box("preview", 0, 0, 5, 5); });
        Div lane = box("lane", 0, 100, 300, 50);
        listeners(lane).on_drop<HeaderDrag>(
            [&](const HeaderDrag&, Point at, EventContext&) { drops.push_back(at); });
        listeners(lane).on_drop<ExternalPaths>(
            [&](const ExternalPaths&, Point at, EventContext&) { drops.push_back(at); });
        root.child(std::move(clip)).child(std::move(lane));
        return root;
    }));
    tw.drag({10, 10}, {140, 125});
    tw.drop_files({{20, 110}, {75, 130}}, {"/tmp/kick.wav"});
    EXPECT_EQ(drops, (std::vector<Point>{{140, 125}, {75, 130}}));
}

// A custom element drawing bars from data: each a region of its own with a handle region in it.
class RegionBars final : public CustomElement {
public:
    explicit RegionBars(std::vector<std::string>* log) : log_(log) {
        bar_.cursor = Cursor::Grab;
        handle_.cursor = Cursor::ResizeColumn;
    }
    Style request_layout(Frame&) override {
        Style s;
        s.size = {px(200), px(40)};
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        for (std::uint64_t k = 1; k <= 2; ++k) {
            auto on = std::make_shared<Listeners>();
            on->on_click([log = log_, k](const ClickEvent&, EventContext& cx) {
                log->push_back("bar " + std::to_string(k));
                if (k == 2) cx.stop_propagation();
            });
            const Bounds b{{bounds.left() + 100.0f * static_cast<float>(k - 1), bounds.top()}, {90, 40}};
            const std::uint32_t at = frame.record_region(ElementId("bar", k), b, bar_, std::move(on));
            (void)frame.record_region(ElementId("handle", k), {{b.right() - 10, b.top()}, {10, 40}}, handle_,
                                      nullptr, at);
        }
    }
    void paint(Frame&, Bounds) override {}

private:
    std::vector<std::string>* log_;
    Style bar_;
    Style handle_;
};

TEST(WindowPointer, RegionsOfACustomElementAreHitAndBubbleLikeElements) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        // The strip clips the second bar's right half away.
        Div strip = box("strip", 20, 30, 150, 40);
        strip.style.overflow_x = Overflow::Hidden;
        listeners(strip).on_click([&](const ClickEvent&, EventContext&) { log.push_back("strip"); });
        strip.child(std::unique_ptr<CustomElement>(std::make_unique<RegionBars>(&log)));
        root.child(std::move(strip));
        return root;
    }));
    EXPECT_EQ(tw.bounds(ElementId("bar", 2)), (Bounds{{120, 30}, {90, 40}}));
    EXPECT_EQ(tw.bounds(ElementId("handle", 1)), (Bounds{{100, 30}, {10, 40}}));
    EXPECT_EQ(tw.cursor(ElementId("handle", 1)), Cursor::ResizeColumn);
    EXPECT_EQ(tw.cursor(ElementId("bar", 2)), Cursor::Grab);
    const auto& records = tw.window().frame().elements();
    const auto handle = std::find_if(records.begin(), records.end(), [](const ElementRecord& r) {
        return r.id.last() == ElementId("handle", 2);
    });
    ASSERT_NE(handle, records.end());
    EXPECT_EQ(handle->id, (GlobalElementId{{"root", "strip", ElementId("bar", 2), ElementId("handle", 2)}}));
    EXPECT_EQ(records[handle->parent].id.last(), ElementId("bar", 2));
    EXPECT_EQ(handle->mask.left(), 20.0f);
    EXPECT_EQ(handle->mask.right(), 170.0f);

    // The handle bubbles to its bar, the bar to the strip; the second bar stops there.
    tw.click(ElementId("handle", 1));
    tw.click(ElementId("bar", 2));
    // Outside the strip's clip the second bar is not hit.
    tw.mouse_down({200, 50});
    tw.mouse_up({200, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"bar 1", "strip", "bar 2"}));
}

// One region whose style is held apart from the element, as a view's kept parts hold theirs.
class HeldStyleRegion final : public CustomElement {
public:
    explicit HeldStyleRegion(std::shared_ptr<Style> style) : style_(std::move(style)) {}
    Style request_layout(Frame&) override {
        Style s;
        s.size = {px(50), px(50)};
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        (void)frame.record_region(ElementId("held", 1), bounds, *style_, nullptr);
    }
    void paint(Frame&, Bounds) override {}

private:
    std::shared_ptr<Style> style_;
};

TEST(WindowPointer, TheHoverLookOfARecordIsTheOneItWasDrawnWith) {
    // Between draws the style a region was recorded with may be changed or gone (a kept element
    // tree readied for another window's draw): a pointer move reads the look of the frame drawn.
    struct Case {
        const char* what;
        bool drawn_lit;
        int frames;
    };
    for (const Case c : {Case{"drawn with a hover look, which then goes", true, 1},
                         Case{"drawn without one, which then comes", false, 0}}) {
        SCOPED_TRACE(c.what);
        auto style = std::make_shared<Style>();
        if (c.drawn_lit) style->hover = StyleRefinement{};
        TestWindow tw(scene([style](Window&) -> AnyElement {
            Div root = root_box();
            root.child(std::unique_ptr<CustomElement>(std::make_unique<HeldStyleRegion>(style)));
            return root;
        }));
        style->hover = c.drawn_lit ? std::nullopt : std::optional<StyleRefinement>(StyleRefinement{});
        const int before = tw.frames();
        tw.mouse_move({20, 20});
        EXPECT_EQ(tw.frames() - before, c.frames);
    }
}

TEST(WindowPointer, ScatteredBoxesAreHitWhereTheirClippedBoundsHoldThePoint) {
    // Boxes at fractional places, some in clips that cut them; each press must reach exactly
    // the boxes whose bounds, cut to their clip, hold the point (edges at their left and top,
    // not at their right and bottom).
    std::mt19937 random(94);
    const auto at = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    struct Placed {
        float x, y, w, h;
        int clip;  // -1: none
    };
    std::vector<Placed> placed;
    for (int i = 0; i < 80; ++i)
        placed.push_back({at(0, 300), at(0, 200), at(0.5f, 80), at(0.5f, 60), i % 3 == 0 ? i % 2 : -1});
    // Then narrow boxes in order along x, as a roll's notes lie: whole runs of records lie
    // beside most points.
    for (int i = 0; i < 260; ++i)
        placed.push_back({static_cast<float>(i) * 1.3f + at(0, 2), at(0, 200), at(0.5f, 7), at(0.5f, 9), -1});
    std::set<std::uint64_t> pressed;
    std::optional<Entity<window_scenes::Scene>> view;
    const auto build = [&](Window&) -> AnyElement {
        Div root = root_box();
        Div clips[2] = {box("clip", 40.25f, 30.5f, 150.3f, 90.7f),
                        box("clip", 120.6f, 80.2f, 110.45f, 70.35f)};
        for (Div& c : clips) c.style.overflow_x = c.style.overflow_y = Overflow::Hidden;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const Placed& b = placed[i];
            Div d = box(ElementId("box", i), b.x, b.y, b.w, b.h);
            listeners(d).on_mouse_down(
                MouseButton::Left,
                [&pressed, i](const MouseDownEvent&, EventContext&) { pressed.insert(i); });
            if (b.clip < 0) {
                root.child(std::move(d));
            } else {
                d.style.inset.left = px(b.x - 120);
                d.style.inset.top = px(b.y - 80);
                clips[b.clip].child(std::move(d));
            }
        }
        for (Div& c : clips) root.child(std::move(c));
        // Last, a box that hides what lies under it from the pointer.
        Div cover = box("cover", 250.5f, 150.25f, 60.2f, 70.1f);
        cover.style.block_mouse = true;
        root.child(std::move(cover));
        return root;
    };
    TestWindow tw([&](Window&, App& app) -> AnyView {
        view = app.insert(window_scenes::Scene{build});
        return *view;
    });
    const auto press_all = [&](const char* frame) {
        const auto& records = tw.window().frame().elements();
        std::vector<Point> points;
        for (int i = 0; i < 300; ++i) points.push_back({at(0, 400), at(0, 300)});
        // On the edges of boxes and clips, where a rounding would tell.
        for (const ElementRecord& r : records) {
            const Bounds b = r.bounds, m = r.mask;
            points.push_back({b.left(), b.top()});
            points.push_back({b.right(), b.top() + b.size.height / 2});
            points.push_back({b.left() + b.size.width / 2, b.bottom()});
            points.push_back({m.left(), b.top()});
            points.push_back({std::nextafter(b.right(), 0.0f), std::nextafter(b.bottom(), 0.0f)});
            points.push_back({std::nextafter(m.right(), 0.0f), b.top()});
        }
        int hits = 0;
        for (const Point p : points) {
            std::set<std::uint64_t> expected;
            for (const ElementRecord& r : records) {
                if (r.no_pointer || !r.bounds.intersect(r.mask).contains(p)) continue;
                if (r.block_mouse) expected.clear();
                if (r.listeners) expected.insert(*r.id.last().number);
            }
            hits += static_cast<int>(expected.size());
            pressed.clear();
            tw.mouse_down(p);
            tw.mouse_up(p);
            EXPECT_EQ(pressed, expected) << frame << ": " << p.x << ", " << p.y;
        }
        EXPECT_GT(hits, 300) << frame << ": the points meet boxes";
        EXPECT_GT(tw.window().frame().hit_runs().size(), 10u) << frame << ": the records fill many runs";
    };
    press_all("first");
    // Every box moved and drawn again, as many records as before.
    const Bounds was = *tw.bounds(ElementId("box", 100));
    for (Placed& b : placed) {
        b.x += 6.7f;
        b.y -= 3.3f;
    }
    view->update(tw.app(), [](window_scenes::Scene&, Context<window_scenes::Scene>& cx) { cx.notify(); });
    tw.run_until_idle();
    ASSERT_NE(*tw.bounds(ElementId("box", 100)), was);
    press_all("moved");
}

// What the bars of a SlidingBars hold from frame to frame: where they start, their listeners and
// where their records of the last frame lie.
struct SlidingState {
    float offset = 0;
    std::vector<std::shared_ptr<Listeners>> bars;
    std::vector<std::shared_ptr<Listeners>> handles;
    bool recorded = false;
    std::uint64_t serial = 0;
    Bounds field;
    float drawn_offset = 0;
    std::uint32_t first = 0;
    int again = 0;         // frames that took the last frame's records over, moved
    int kept = 0;          // frames that kept them where they were
    bool batched = false;  // all of a frame's regions recorded in one call
};

// Bars 12 apart from the state's offset on, each a region with an end handle region in it; from
// the second frame on they take their records of the last frame over, or keep them all when
// drawn again where they were; one region at a time, or all in one call when batched.
class SlidingBars final : public CustomElement {
public:
    explicit SlidingBars(SlidingState* state) : state_(state) {}
    Style request_layout(Frame&) override {
        Style s;
        s.position = Position::Absolute;
        s.inset.left = px(10);
        s.inset.top = px(10);
        s.size = {px(240), px(40)};
        s.overflow_x = Overflow::Hidden;
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        SlidingState& s = *state_;
        const bool follows = s.recorded && frame.serial() == s.serial + 1 && bounds == s.field;
        const auto count = static_cast<std::uint32_t>(s.bars.size());
        if (follows && s.offset == s.drawn_offset) {
            s.first = frame.keep_regions(s.first, 2 * count);
            ++s.kept;
        } else {
            if (follows) ++s.again;
            const std::uint32_t last_first = s.first;
            std::vector<Frame::Region> regions;
            for (std::uint32_t i = 0; i < count; ++i) {
                const Bounds b{{bounds.left() + s.offset + 12.0f * static_cast<float>(i), bounds.top()},
                               {8, 40}};
                const Bounds h{{b.right() - 3, b.top()}, {3, 40}};
                if (s.batched) {
                    regions.push_back(
                        {b, &style_, &s.bars[i], i, follows ? last_first + 2 * i : Frame::Region::kAnew});
                    regions.push_back({h, &style_, &s.handles[i], i,
                                       follows ? last_first + 2 * i + 1 : Frame::Region::kAnew, true});
                    continue;
                }
                const ElementId bar("bar", i), handle("handle", i);
                const std::uint32_t at =
                    follows ? frame.record_region_again(last_first + 2 * i, bar, b, style_, s.bars[i])
                            : frame.record_region(bar, b, style_, s.bars[i]);
                if (i == 0) s.first = at;
                (void)(follows ? frame.record_region_again(last_first + 2 * i + 1, handle, h, style_,
                                                           s.handles[i], at)
                               : frame.record_region(handle, h, style_, s.handles[i], at));
            }
            if (s.batched) s.first = frame.record_regions(regions, "bar", "handle");
        }
        s.recorded = true;
        s.serial = frame.serial();
        s.field = bounds;
        s.drawn_offset = s.offset;
    }
    void paint(Frame&, Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    SlidingState* state_;
    Style style_;
};

TEST(WindowPointer, RegionsTakenOverOrKeptTakeAndLeaveTheHoverWhereTheyLie) {
    // Bars slide under a still pointer frame after frame, their regions taken over from the
    // last frame; then the window draws them again where they were while the pointer moves
    // over them. Each bar and handle must hear of its hover exactly while its clipped bounds
    // hold the pointer, never twice in a row: the regions recorded one at a time or all of a
    // frame's in one call.
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in one call" : "one at a time");
        SlidingState state;
        state.batched = batched;
        std::map<std::string, int> lit;
        bool twice = false;
        for (std::uint64_t i = 0; i < 24; ++i) {
            for (const bool handle : {false, true}) {
                auto on = std::make_shared<Listeners>();
                const std::string name = (handle ? "handle " : "bar ") + std::to_string(i);
                on->hover.push_back([&lit, &twice, name](bool hovered, EventContext&) {
                    int& n = lit[name];
                    n += hovered ? 1 : -1;
                    if (n != 0 && n != 1) twice = true;
                });
                (handle ? state.handles : state.bars).push_back(std::move(on));
            }
        }
        std::optional<Entity<window_scenes::Scene>> view;
        TestWindow tw([&](Window&, App& app) -> AnyView {
            view = app.insert(window_scenes::Scene{[&](Window&) -> AnyElement {
                Div root = root_box();
                Div list = box("list", 0, 100, 100, 50);
                list.style.overflow_y = Overflow::Scroll;
                list.child(box("tall", 0, 0, 100, 400));
                root.child(std::move(list));
                root.child(std::unique_ptr<CustomElement>(std::make_unique<SlidingBars>(&state)));
                return root;
            }});
            return *view;
        });
        Point pointer{101.5f, 30};
        const auto check = [&](const std::string& step) {
            std::set<std::string> expected;
            for (const ElementRecord& r : tw.window().frame().elements()) {
                const ElementId& id = r.id.last();
                if (!id.number || !r.bounds.intersect(r.mask).contains(pointer)) continue;
                expected.insert(id.name + " " + std::to_string(*id.number));
            }
            std::set<std::string> got;
            for (const auto& [name, n] : lit)
                if (n == 1) got.insert(name);
            EXPECT_EQ(got, expected) << step;
            EXPECT_FALSE(twice) << step;
        };
        tw.mouse_move(pointer);
        check("first frame");
        for (int k = 1; k <= 14; ++k) {
            state.offset += 2.5f;
            view->update(tw.app(),
                         [](window_scenes::Scene&, Context<window_scenes::Scene>& cx) { cx.notify(); });
            tw.run_until_idle();
            check("slid " + std::to_string(k));
        }
        const ScrollHandle list(GlobalElementId{{ElementId("root"), ElementId("list")}});
        for (int k = 1; k <= 10; ++k) {
            list.set_offset(tw.window(), {0, static_cast<float>(k)});
            tw.run_until_idle();
            pointer.x += 1.75f;
            tw.mouse_move(pointer);
            check("kept " + std::to_string(k));
        }
        EXPECT_EQ(state.again, 14);
        EXPECT_EQ(state.kept, 10);
    }
}
}  // namespace
}  // namespace velmora::gui
