// Windows and input through the headless test window: hit testing and phases, clicks,
// drags and drops, focus and key order, text input, frames, and the window list.
#include "gui/core/window.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/conventions.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/core/tests/test_actions.hpp"

namespace velmora::gui {
namespace {

using gui::testing::TestWindow;
using test_actions::ActivateTool;
using test_actions::CommitDrop;

// A view whose tree a test function builds.
struct Scene {
    // Runs again on each render of the view. Tests let it capture locals by reference, change a
    // local and ask for a frame to get a different tree.
    std::function<AnyElement(Window&)> build;
    AnyElement render(Window& window, Context<Scene>&) { return build(window); }
};

std::function<AnyView(Window&, App&)> scene(std::function<AnyElement(Window&)> build) {
    // The closure is not mutable, so its build is const here and is copied into the Scene; the
    // factory still holds its own build after a call.
    return [build = std::move(build)](Window&, App& app) -> AnyView { return app.insert(Scene{build}); };
}

// A box placed at (x, y) with size (w, h) inside its parent.
Div box(ElementId id, float x, float y, float w, float h) {
    Div d;
    d.id = std::move(id);
    // Absolute placement takes the box out of the flow, so siblings may overlap and a box doesn't
    // move when another is added. Under a root at the origin, (x, y) are also window coordinates,
    // which is how the tests choose their pointer positions.
    d.style.position = Position::Absolute;
    d.style.inset.left = px(x);
    d.style.inset.top = px(y);
    d.style.size = {px(w), px(h)};
    return d;
}

// Fills the window, so a press that misses the placed boxes still lands on the root. Its id starts
// the path that ScrollHandle uses below and lets tests ask for the contexts of "root".
Div root_box() {
    Div d;
    d.id = ElementId("root");
    d.style.size = {Length::full(), Length::full()};
    return d;
}

// ---------------------------------------------------------------- pointer

TEST(WindowPointer, RootCaptureStopHidesTheKeyFromBubbleAndClick) {
    // Locals that the listeners capture by reference are declared before the window, so they are
    // destroyed after it. The tests below keep this order.
    std::vector<std::string> log;
    bool help_mode = true;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        // Capture runs from the root inwards before the bubble phase, so stopping here keeps the
        // press from the key. A click needs that press, so it is lost too and the log holds one
        // entry.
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
    // The listener reads help_mode through a reference, so the change counts from the next press
    // without a new render.
    help_mode = false;
    log.clear();
    tw.click("key");
    EXPECT_EQ(log, (std::vector<std::string>{"root capture", "key down", "key click"}));
}

// Bubble listeners run from the topmost box down: the child added later comes first, then the one
// it covers, then the root. Stopping in a listener and blocking by style both cut that list after
// "later", by different means.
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
            // Blocking takes what lies behind the box out of the hit test. With it even the root,
            // the box's own parent, misses the press, though no listener stopped anything.
            later.style.block_mouse = c.block;
            listeners(later).on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext& cx) {
                log.push_back("later");
                if (c.stop) cx.stop_propagation();
            });
            root.child(std::move(earlier)).child(std::move(later));
            return root;
        }));
        // The earlier box covers 0 to 100 on both axes and the later one 50 to 150, so (75, 75) is
        // in both.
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
        // The hover listener gets true on entering and false on leaving, so the log shows both
        // changes in order.
        listeners(under).hover.push_back(
            [&](bool on, EventContext&) { hovers.push_back(on ? "under on" : "under off"); });
        Div ghost = box("ghost", 0, 0, 100, 50);
        // The ghost lies over the upper half of the box under it and asks for another cursor. If
        // it took part in hit testing, the first move would show Grab.
        ghost.style.no_pointer = true;
        ghost.style.cursor = Cursor::Grab;
        Div cover = box("cover", 0, 50, 100, 50);
        cover.style.block_mouse = true;
        root.child(std::move(under)).child(std::move(ghost)).child(std::move(cover));
        return root;
    }));
    // (10, 10) is inside the ghost as well as the box under it, and the hit falls through to the
    // lower one.
    tw.mouse_move({10, 10});
    EXPECT_EQ(tw.native().cursor(), Cursor::Crosshair);  // the no-pointer box takes no part
    // (10, 70) is still inside the lower box, but the blocking cover hides it there. The cover
    // sets no cursor, so the default returns and the lower box's hover ends although the pointer
    // never left its bounds.
    tw.mouse_move({10, 70});
    EXPECT_EQ(tw.native().cursor(), Cursor::Default);
    EXPECT_EQ(hovers, (std::vector<std::string>{"under on", "under off"}));
}

TEST(WindowPointer, LeftPressOutsideClosesThePopupRightLeavesIt) {
    bool open = true;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        // The flag is read while the tree is built, so clearing it in the listener removes the
        // popup with the next render, not at once.
        if (open) {
            Div popup = box("popup", 100, 100, 80, 80);
            // Called for presses that land outside the popup. The button filter is what lets a
            // right press outside leave it open.
            listeners(popup).mouse_down_out.push_back(
                {Phase::Bubble, MouseButton::Left,
                 [&](const MouseDownEvent&, EventContext&) { open = false; }});
            root.child(Deferred{std::move(popup), {100, 100}, 0, 0});
        }
        return root;
    }));
    // Without this check the closing test could pass on a popup that was never shown.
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
        // The focus handle makes the button reachable by activate_focused further down; the mouse
        // part of the test does without it.
        listeners(button).focus = handle;
        listeners(button).on_click([&](const ClickEvent& e, EventContext&) { clicks.push_back(e); });
        root.child(std::move(button)).child(box("other", 200, 0, 50, 50));
        return root;
    }));
    tw.mouse_down({30, 40});
    // (210, 10) lies in the other box, so press and release have different targets.
    tw.mouse_up({210, 10});  // released elsewhere: no click
    EXPECT_TRUE(clicks.empty());
    // The press and the release are one point apart but both inside the button, which spans 20 to
    // 80 by 30 to 50. The click takes over the count and modifiers of the mouse events.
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
    // Keyboard activation has no pointer position, so the click is placed at the button's bottom
    // left: x 20, y 30 + 20 = 50.
    EXPECT_EQ(clicks[1].position, (Point{20, 50}));
    // A count of 0 tells a keyboard click from a mouse click, which counts from 1.
    EXPECT_EQ(clicks[1].click_count, 0);
    EXPECT_EQ(clicks[1].modifiers, Modifiers{});
}

TEST(WindowPointer, ScrollAndPinchReachTheElementsUnderThePointer) {
    std::vector<Point> scrolled;
    std::vector<float> pinched;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div fader = box("fader", 0, 0, 50, 200);
        // The empty optional stands where the mouse listeners name a button: a wheel event has
        // none to filter by.
        listeners(fader).scroll_wheel.push_back(
            {Phase::Bubble, std::nullopt, [&](const ScrollWheelEvent& e, EventContext&) {
                 // Converts either unit to points. Three lines become 3 * 20 = 60, while the delta
                 // of -4 points passes through unchanged.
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
        Div list = box("list", 0, 0, 100, 100);
        list.style.overflow_y = Overflow::Scroll;
        list.style.direction = FlexDirection::Column;
        for (int i = 0; i < 10; ++i) {
            Div row;
            row.id = ElementId("row", static_cast<std::uint64_t>(i));
            row.style.size = {px(100), px(30)};
            // Without this the flex column would squeeze the ten rows into the list's 100 points
            // and nothing would be left to scroll.
            row.style.shrink = 0;
            list.child(std::move(row));
        }
        root.child(std::move(list));
        return root;
    }));
    // The handle holds no element, just the path of ids from the root down to the list. Changing
    // either id in the tree breaks the lookup.
    const ScrollHandle handle(GlobalElementId{{ElementId("root"), ElementId("list")}});
    // Ten rows of 30 make 300 points of content in a view of 100, which leaves 200 to scroll.
    EXPECT_EQ(handle.max_offset(tw.window()), (Point{0, 200}));
    tw.scroll({50, 50}, ScrollDelta{ScrollDelta::Unit::Lines, {0, 3}});  // towards the user: content up
    EXPECT_EQ(handle.offset(tw.window()), (Point{0, 60}));
    // Offset and position have opposite signs: an offset of 60 puts the first row's top at -60.
    EXPECT_EQ(tw.bounds(ElementId("row", 0))->top(), -60);
    // 60 + 1000 would run past the end, so the offset is clamped to the maximum of 200.
    tw.scroll({50, 50}, ScrollDelta{ScrollDelta::Unit::Points, {0, 1000}});
    EXPECT_EQ(handle.offset(tw.window()), (Point{0, 200}));
    tw.scroll({150, 50}, ScrollDelta{ScrollDelta::Unit::Points, {0, -50}});  // not over the list
    EXPECT_EQ(handle.offset(tw.window()), (Point{0, 200}));
    // Setting the offset replaces it instead of adding to it: from 200 it goes to 30. The new row
    // position can be read once a frame has laid the list out again.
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
        // Sets the background alone; this refinement is laid over the key's own style while the
        // pointer is on it.
        StyleRefinement lit;
        lit.background = Rgba{1, 1, 1, 1};
        key.style.hover = lit;
        listeners(key).hover.push_back([&](bool hovered, EventContext&) { hovers.push_back(hovered); });
        root.child(std::move(key));
        return root;
    }));
    // Before any event the window asks the desktop.
    EXPECT_FALSE(tw.window().pointer_position());
    // Moves the desktop's pointer without sending the window an event, so the answer below can
    // come from the desktop query alone.
    tw.native().set_pointer(Point{3, 4});
    EXPECT_EQ(tw.window().pointer_position(), (Point{3, 4}));

    tw.mouse_move({20, 20});
    // The desktop still says (3, 4); once an event has arrived, its position wins.
    EXPECT_EQ(tw.window().pointer_position(), (Point{20, 20}));
    ASSERT_TRUE(tw.style("key"));
    EXPECT_EQ(tw.style("key")->background, (Rgba{1, 1, 1, 1}));

    // Both sources have to be emptied: the leave event ends the window's own position, and without
    // this line the desktop could still supply one.
    tw.native().set_pointer(std::nullopt);
    tw.mouse_leave();
    EXPECT_FALSE(tw.window().pointer_position());
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
    EXPECT_EQ(tw.style("key")->background, (Rgba{0, 0, 0, 1}));
}

// Pins the constants that other tests use as plain numbers, such as 60 points for three lines or a
// one-point move that starts no drag. Changing one here means working those numbers out again.
TEST(WindowConventions, ScrollSignsAndThresholds) {
    // A wheel turned towards the user is +dy in GTK and in ScrollDelta; content pushed left
    // (+dx in GTK) is -x.
    EXPECT_EQ(conventions::kGtkScrollSignY, 1.0f);
    EXPECT_EQ(conventions::kGtkScrollSignX, -1.0f);
    EXPECT_EQ(conventions::kScrollLinePoints, 20.0f);
    EXPECT_EQ(conventions::kDragThreshold, 2.0f);
    // The input tests rely on this: text being composed stays in the window and the field's text
    // is unchanged until the commit.
    EXPECT_FALSE(conventions::kPreeditStoredInField);
}

// ---------------------------------------------------------------- drags

struct HeaderDrag {
    // Index of the header where the drag began. Listeners are matched by the payload's type, not
    // by this value, so headers 1 and 2 also receive moves of a drag from header 0.
    int from = 0;
};

TEST(WindowDrag, HeaderPanReachesEveryHeaderWithItsOwnBounds) {
    std::vector<std::pair<int, Bounds>> moves;
    std::vector<Point> grab_offsets;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        for (int i = 0; i < 3; ++i) {
            // The headers lie side by side at x 0, 100 and 200, each 100 wide, and need distinct
            // ids built from the index.
            Div header = box(ElementId("header", static_cast<std::uint64_t>(i)), static_cast<float>(i) * 100,
                             0, 100, 20);
            listeners(header).on_drag<HeaderDrag>(HeaderDrag{i},
                                                  [&](const HeaderDrag&, Point offset) -> AnyElement {
                                                      // Gets the offset of the press inside the dragged
                                                      // header. The test reads just the last entry, so it
                                                      // doesn't depend on how often the preview is built.
                                                      grab_offsets.push_back(offset);
                                                      return box("preview", 0, 0, 10, 10);
                                                  });
            // The index is captured by value because the loop variable is gone by the time a move
            // arrives; moves outlives the window and is captured by reference.
            listeners(header).on_drag_move<HeaderDrag>(
                [&, i](const DragMoveEvent& e, EventContext&) { moves.emplace_back(i, e.bounds); });
            root.child(std::move(header));
        }
        return root;
    }));
    tw.mouse_move({30, 5});
    tw.mouse_down({30, 5});
    // One point of travel is below the threshold of 2. The listeners stay silent as well, which
    // the count of six moves below depends on.
    tw.mouse_move({31, 5}, MouseButton::Left);  // within the threshold: no drag yet
    EXPECT_FALSE(tw.window().is_dragging());
    tw.mouse_move({150, 5}, MouseButton::Left);
    EXPECT_TRUE(tw.window().is_dragging());
    ASSERT_TRUE(tw.bounds("preview"));
    // The pointer is at (150, 5) and the press was at (30, 5) inside a header starting at the
    // origin, which gives (120, 0).
    EXPECT_EQ(tw.bounds("preview")->origin, (Point{120, 0}));  // pointer minus grab offset
    ASSERT_FALSE(grab_offsets.empty());
    EXPECT_EQ(grab_offsets.back(), (Point{30, 5}));
    tw.mouse_move({250, 5}, MouseButton::Left);
    // Header 2 has no drop listener, yet the release still ends the drag and takes the preview
    // away.
    tw.mouse_up({250, 5});
    EXPECT_FALSE(tw.window().is_dragging());
    EXPECT_FALSE(tw.bounds("preview"));
    // Two moves past the threshold, each seen by all three headers with their own bounds,
    // even the ones the pointer is not over.
    ASSERT_EQ(moves.size(), 6u);
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const int i = moves[k].first;
        // Within one move the headers are called in tree order, so the entries run 0, 1, 2, 0, 1,
        // 2. Entry 4, for example, is header 1 with bounds starting at x = 100.
        EXPECT_EQ(i, static_cast<int>(k % 3));
        EXPECT_EQ(moves[k].second, (Bounds{{static_cast<float>(i) * 100, 0}, {100, 20}}));
    }
}

TEST(WindowDrag, DropAndItsActionsComeBeforeTheLeftUpListeners) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        // Stands for a root that cancels whatever is in progress on release. It must come last, or
        // it would cancel before the drop has been taken.
        listeners(root).on_mouse_up(
            MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { log.push_back("root up: cancel"); });
        Div clip = box("clip", 0, 0, 50, 20);
        listeners(clip).on_drag<HeaderDrag>(
            HeaderDrag{}, [](const HeaderDrag&, Point) -> AnyElement { return box("preview", 0, 0, 5, 5); });
        Div lane = box("lane", 0, 100, 300, 50);
        listeners(lane).on_drop<HeaderDrag>([&](const HeaderDrag&, EventContext& cx) {
            log.push_back("drop");
            // Dispatched from inside the drop listener, and its handler still runs before the root
            // hears of the release.
            cx.dispatch_action(CommitDrop::boxed());
        });
        root.child(std::move(clip)).child(std::move(lane));
        return root;
    }));
    // No element handles the action, so it travels on to this handler on the app.
    tw.app().on_action<CommitDrop>([&](const CommitDrop&, ActionEvent&) { log.push_back("commit"); });
    tw.drag({10, 10}, {100, 120});
    EXPECT_EQ(log, (std::vector<std::string>{"drop", "commit", "root up: cancel"}));
}

TEST(WindowDrag, SystemFileDragCarriesPathsOnEachMoveThenDrops) {
    std::vector<std::string> log;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div lane = box("lane", 0, 0, 300, 50);
        // Files dragged in from the system use the same typed listeners as a drag started in the
        // window, with ExternalPaths as the payload type.
        listeners(lane).on_drag_move<ExternalPaths>([&](const DragMoveEvent& e, EventContext&) {
            const auto* paths = e.get<ExternalPaths>();
            // The payload comes back as a pointer. A null one logs "?" instead of being
            // dereferenced, so a mismatch would show in the comparison.
            log.push_back("move " + (paths ? paths->paths.front() : std::string("?")));
        });
        // Must stay silent: the payload is of another type. Any "internal" entry would fail the
        // comparison below.
        listeners(lane).on_drag_move<HeaderDrag>(
            [&](const DragMoveEvent&, EventContext&) { log.push_back("internal"); });
        listeners(lane).on_drop<ExternalPaths>([&](const ExternalPaths& p, EventContext&) {
            log.push_back("drop " + std::to_string(p.paths.size()));
        });
        root.child(std::move(lane));
        return root;
    }));
    // The third position lies outside the 300 by 50 lane and is still reported, as with inner
    // drags, so four positions give four moves. The drop happens at the last one, back inside the
    // lane, and carries both paths.
    tw.drop_files({{10, 10}, {20, 10}, {400, 300}, {30, 10}}, {"/tmp/kick.wav", "/tmp/snare.wav"});
    EXPECT_EQ(log, (std::vector<std::string>{"move /tmp/kick.wav", "move /tmp/kick.wav", "move /tmp/kick.wav",
                                             "move /tmp/kick.wav", "drop 2"}));
}

TEST(WindowDrag, LostGrabEndsTheDragWithoutDropAndFiresUpOutsideOnce) {
    int drops = 0;
    int ups_outside = 0;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div field = box("field", 0, 0, 100, 20);
        // Hears releases outside the field. It shares the field with the drag source, so the test
        // also shows that a drag doesn't keep this event from the field.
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
    // The pointer stops over the drop target on purpose: a lost grab handled like a normal release
    // would count a drop here.
    tw.mouse_move({10, 150}, MouseButton::Left);
    ASSERT_TRUE(tw.window().is_dragging());
    // Reports that the window system took the pointer away. The window ends the press and the drag
    // itself, since it can't count on a matching release.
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

// Keeps the selection outside the element tree, which is built anew for each render. The listeners
// capture this object's address, so it must outlive the window and stay where it is.
struct SelectingField {
    // Ten cells of 10 points fill the field's width of 100; anchor and head are cell edges from 0
    // to this length.
    std::size_t length = 10;
    std::size_t anchor = 0;
    std::size_t head = 0;
    bool selecting = false;
    int ups_outside = 0;
    // Raised by the drop target in the test, not by the field.
    int drops = 0;

    std::size_t cell(Point p, Bounds b) const {
        // Clamping first lets a pointer outside the field select up to its edge and keeps the
        // value from going negative before the conversion to an unsigned type.
        const float x = std::clamp(p.x - b.left(), 0.0f, b.size.width);
        // Rounds to the nearest cell edge, with halves going up: 21 gives 2, 35 gives 4, and 250
        // is clamped to 100 and gives 10.
        return std::min(length, static_cast<std::size_t>(std::lround(x / 10)));
    }
    Div build() {
        Div field = box("field", 0, 0, 100, 20);
        listeners(field).on_mouse_down(MouseButton::Left, [this](const MouseDownEvent& e, EventContext& cx) {
            // Both ends start at the press, so a press without a move leaves an empty selection.
            anchor = head = cell(e.position, cx.bounds());
            selecting = true;
        });
        // The drag is used for its moves, which arrive wherever the pointer is; there is nothing
        // to show at the pointer, so the preview is an empty element.
        listeners(field).on_drag<SelectionDrag>(
            SelectionDrag{}, [](const SelectionDrag&, Point) -> AnyElement { return Div{}; });
        listeners(field).on_drag_move<SelectionDrag>([this](const DragMoveEvent& e, EventContext&) {
            // Without this check a drag move arriving after the selection has ended would still
            // shift the head.
            if (selecting) head = cell(e.position, e.bounds);
        });
        listeners(field).on_mouse_up(MouseButton::Left,
                                     [this](const MouseUpEvent&, EventContext&) { selecting = false; });
        // A release reaches either the listener above, when inside the field, or this one, when
        // outside. Both must clear the flag, or a selection that ends outside would never finish.
        listeners(field).mouse_up_out.push_back(
            {Phase::Bubble, MouseButton::Left, [this](const MouseUpEvent&, EventContext&) {
                 selecting = false;
                 ++ups_outside;
             }});
        return field;
    }
};

TEST(WindowDrag, LostGrabMidSelectionEndsItWithoutDropAndFiresUpOutsideOnce) {
    // Declared before the window because the listeners made by build point into it.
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
    // Far enough from the press at x = 21 to start the drag, which the moves to the field depend
    // on.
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
    // The press at x = 5 is half a cell and rounds up to 1. The head stays at 4 after the last
    // move because y plays no part in choosing a cell.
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
        // This form of the listener also takes the release position, in window coordinates: y
        // arrives as 125, not as 25 from the top of the lane.
        listeners(lane).on_drop<HeaderDrag>(
            [&](const HeaderDrag&, Point at, EventContext&) { drops.push_back(at); });
        listeners(lane).on_drop<ExternalPaths>(
            [&](const ExternalPaths&, Point at, EventContext&) { drops.push_back(at); });
        root.child(std::move(clip)).child(std::move(lane));
        return root;
    }));
    tw.drag({10, 10}, {140, 125});
    // Two positions but one drop, at the second.
    tw.drop_files({{20, 110}, {75, 130}}, {"/tmp/kick.wav"});
    EXPECT_EQ(drops, (std::vector<Point>{{140, 125}, {75, 130}}));
}

// ---------------------------------------------------------------- keys and text input

// A one-line field: its text and caret, in bytes.
class Field final : public InputHandler {
public:
    // Held as UTF-8, while the ranges passed to the methods below count UTF-16 units. Each range
    // has to go through utf16_to_bytes before it indexes this string.
    std::string text;
    std::size_t caret = 0;  // UTF-16
    // When true, the window offers printable keys to the field before it looks for key bindings;
    // the key tests switch it.
    bool printable_first = false;

    // Start and end are both the caret: this field has no selection, so typed text is inserted and
    // replaces nothing.
    std::optional<Utf16Range> selected_text_range() override { return Utf16Range{caret, caret}; }
    std::string text_for_range(Utf16Range range) override {
        // The result has the same type as the range but now holds byte positions. For "aé", {1, 2}
        // becomes {1, 3}, since "é" is one UTF-16 unit and two bytes.
        const Utf16Range b = utf16_to_bytes(text, range);
        return text.substr(b.start, b.end - b.start);
    }
    void replace_text_in_range(std::optional<Utf16Range> range, const std::string& with) override {
        // Without a range the text goes in at the caret, as an empty range there. The unconverted
        // range is kept because the caret is worked out from it.
        const Utf16Range r = range.value_or(Utf16Range{caret, caret});
        const Utf16Range b = utf16_to_bytes(text, r);
        text.replace(b.start, b.end - b.start, with);
        // Puts the caret after the new text, in UTF-16 units. Committing "é" after "a" gives 1 + 1
        // = 2, although the text is three bytes long.
        caret = r.start + utf16_length(with);
    }
    // Answers with the whole element for any range, which is why the preedit appears at the
    // field's origin and not at the caret.
    std::optional<Bounds> bounds_for_range(Utf16Range, Bounds element) override { return element; }
    bool prefer_printable_keys_first() const override { return printable_first; }
};

// The returned build function captures this object, so a test must declare the scene before its
// window and must not move it.
struct FieldScene {
    std::shared_ptr<Field> field = std::make_shared<Field>();
    FocusHandle focus;
    std::vector<std::string> log;

    std::function<AnyElement(Window&)> build() {
        return [this](Window&) -> AnyElement {
            Div root = root_box();
            // The bindings in these tests name this context in their predicate. It sits on the
            // root, so it is on the path whether or not the field has focus.
            listeners(root).actions.add_key_context("EditView");
            listeners(root).actions.on_action<ActivateTool>(
                [this](const ActivateTool&, ActionEvent&) { log.push_back("tool"); });
            Div f = box("field", 0, 0, 200, 20);
            listeners(f).focus = focus;
            listeners(f).input = field;
            listeners(f).actions.add_key_context("TextField");
            // Logs the raw key before bindings and text input are tried. A "down" entry therefore
            // proves that the key reached the field, not that it typed anything.
            listeners(f).key_down.push_back(
                {Phase::Bubble, std::nullopt, [this](const KeyDownEvent& e, EventContext&) {
                     log.push_back(std::string("down ") + e.keystroke.key + (e.repeat ? " repeat" : ""));
                 }});
            root.child(std::move(f));
            return root;
        };
    }
};

// Installs one binding for a test. An empty predicate leaves the pointer null, and the binding
// then applies in any context. A second call adds to the bindings already there.
void bind(App& app, std::string_view key, BoxedAction action, std::string_view predicate) {
    std::shared_ptr<const ContextPredicate> p;
    // The parsed predicate, like the binding made below, is dereferenced at once, so callers must
    // pass a predicate and a key that parse.
    if (!predicate.empty()) p = std::make_shared<const ContextPredicate>(*parse_predicate(predicate));
    std::vector<KeyBinding> bindings;
    bindings.push_back(*KeyBinding::make(key, std::move(action), p));
    app.keymap().install(std::move(bindings));
}

TEST(WindowKeys, FieldInEditViewTypesItsKeysBeforeTheBindings) {
    FieldScene s;
    s.field->printable_first = true;
    TestWindow tw(scene(s.build()));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    tw.window().focus(s.focus);
    tw.run_until_idle();
    // Contexts are listed from the root down to the focused element, one entry for each element
    // that sets one.
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"EditView"}, {"TextField"}}));
    tw.key("r");
    // The key is bound and its predicate matches, yet it is typed: with the flag set, the field
    // takes it and "tool" is not logged.
    EXPECT_EQ(s.field->text, "r");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down r"}));

    // Without focus the binding runs.
    tw.window().blur();
    tw.run_until_idle();
    tw.key("r");
    EXPECT_EQ(s.field->text, "r");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down r", "tool"}));
}

TEST(WindowFocus, ContextsOfAnElementAreThoseOfThePathToIt) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    // Unfocused, the path holds the root alone; the field's own path reads the same either way.
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"EditView"}}));
    EXPECT_EQ(tw.contexts("field"), (std::vector<KeyContext>{{"EditView"}, {"TextField"}}));
    EXPECT_EQ(tw.contexts("root"), (std::vector<KeyContext>{{"EditView"}}));
    EXPECT_TRUE(tw.contexts("missing").empty());
    tw.window().focus(s.focus);
    tw.run_until_idle();
    // Focus changes the current path, not the field's own: once the field has focus, the two are
    // the same.
    EXPECT_EQ(tw.contexts(), tw.contexts("field"));
}

TEST(WindowKeys, BindingUsesTheKeyUpWhenTheFieldDoesNotAskFirst) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    bind(tw.app(), "x", test_actions::Undo::boxed(), "");  // bound, but nobody handles Undo
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key("r");
    tw.key("x");
    tw.key("q");
    // A matching binding uses the key up even when no handler takes its action, so "x" is not
    // typed. Only the unbound "q" reaches the text.
    EXPECT_EQ(s.field->text, "q");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down r", "tool", "down x", "down q"}));
    // Lists actions as they are dispatched, handled or not, which is why Undo appears.
    EXPECT_EQ(tw.dispatched(), (std::vector<std::string>{"velmora::ActivateTool", "velmora::Undo"}));
}

TEST(WindowKeys, ImeCommitEditsTheFieldInUtf16Ranges) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key("a");
    // Starts a composition. The window holds and draws this text until a commit replaces it.
    tw.ime_preedit("e");
    EXPECT_EQ(s.field->text, "a");  // the preedit is the window's, never the field's
    EXPECT_EQ(tw.window().preedit(), "e");
    EXPECT_EQ(tw.text("preedit"), "e");  // drawn by the window at the field
    EXPECT_EQ(tw.bounds("preedit")->origin, (tw.bounds("field")->origin));
    tw.ime_commit("é");
    EXPECT_EQ(s.field->text, "aé");
    EXPECT_EQ(tw.window().preedit(), "");
    EXPECT_FALSE(tw.bounds("preedit"));
    EXPECT_EQ(s.field->text_for_range({1, 2}), "é");
    EXPECT_EQ(utf16_to_bytes(s.field->text, {1, 2}), (Utf16Range{1, 3}));
    // "a" is one UTF-16 unit and the emoji a pair of two.
    EXPECT_EQ(utf16_length("a😀"), 3u);
    // Units 1 to 3 are the emoji, which takes four bytes in UTF-8, so the byte range runs from 1
    // to 5.
    EXPECT_EQ(utf16_to_bytes("a😀b", {1, 3}), (Utf16Range{1, 5}));
}

TEST(WindowKeys, TypedKeysGoThroughTheInputMethodAfterTheBindingsUnlessItIsComposing) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    tw.window().focus(s.focus);
    tw.run_until_idle();
    // An input method that turns every key it is offered into "é".
    int offered = 0;
    // Returning true claims the key, so its own text is not inserted. The commit happens inside
    // the call, before the window gets that answer.
    tw.native().set_input_method([&] {
        ++offered;
        tw.window().ime_commit("é");
        return true;
    });
    tw.key("a");
    EXPECT_EQ(s.field->text, "é");  // the commit alone, not the key's own text as well
    EXPECT_EQ(offered, 1);
    tw.key("r");  // the binding comes first: the input method never sees the key
    EXPECT_EQ(s.log.back(), "tool");
    EXPECT_EQ(offered, 1);

    // While it composes, the input method takes keys before the bindings.
    tw.ime_preedit("e");
    tw.key("r");
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(s.field->text, "éé");
    // Counts just the "tool" entries, so the check doesn't depend on whether a raw key was logged
    // during the composition.
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "tool"), 1);
    // The commit made by the input method also ends the composition.
    EXPECT_EQ(tw.window().preedit(), "");
}

TEST(WindowKeys, HeldKeyRepeats) {
    FieldScene s;
    TestWindow tw(scene(s.build()));
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key_down("a");
    // The second argument marks the event as a repeat. Repeats go the whole way a first press
    // does, so each types another "a".
    tw.key_down("a", true);
    tw.key_down("a", true);
    tw.key_up("a");
    EXPECT_EQ(s.log, (std::vector<std::string>{"down a", "down a repeat", "down a repeat"}));
    EXPECT_EQ(s.field->text, "aaa");
}

TEST(WindowKeys, RawCaptureStopEndsTheKey) {
    FieldScene s;
    bool swallow = true;
    // The inner build function is made once and kept in the closure; calling it on each render
    // puts the usual field tree inside the outer box.
    TestWindow tw(scene([&, inner = s.build()](Window& w) -> AnyElement {
        Div outer = root_box();
        // The inner tree already uses the id "root", so the wrapper takes another.
        outer.id = ElementId("outer");
        listeners(outer).key_down.push_back(
            {Phase::Capture, std::nullopt, [&](const KeyDownEvent&, EventContext& cx) {
                 s.log.push_back("capture");
                 if (swallow) cx.stop_propagation();
             }});
        outer.child(inner(w));
        return outer;
    }));
    bind(tw.app(), "r", ActivateTool::boxed(), "EditView");
    tw.window().focus(s.focus);
    tw.run_until_idle();
    tw.key("r");
    // Stopping in capture ends everything that would follow: the field's raw listener, the
    // matching binding and the typed text.
    EXPECT_EQ(s.log, (std::vector<std::string>{"capture"}));
    EXPECT_EQ(s.field->text, "");
}

TEST(WindowFocus, HandleMissingFromTheFrameLeavesThePathAtTheRoot) {
    FocusHandle inner_focus;
    FocusHandle outer_focus;
    bool show = true;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).actions.add_key_context("Workspace");
        Div panel = box("panel", 0, 0, 100, 100);
        listeners(panel).focus = outer_focus;
        listeners(panel).actions.add_key_context("Panel");
        if (show) {
            Div item = box("item", 0, 0, 10, 10);
            listeners(item).focus = inner_focus;
            listeners(item).actions.add_key_context("Item");
            panel.child(std::move(item));
        }
        root.child(std::move(panel));
        return root;
    }));
    tw.window().focus(inner_focus);
    tw.run_until_idle();
    EXPECT_TRUE(inner_focus.is_focused(tw.window()));
    // contains_focused is also true for an ancestor of the focused element, while is_focused asks
    // for the element itself.
    EXPECT_TRUE(outer_focus.contains_focused(tw.window()));
    EXPECT_FALSE(outer_focus.is_focused(tw.window()));
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"Workspace"}, {"Panel"}, {"Item"}}));
    show = false;
    // Changing a captured variable tells the window nothing, so the frame without the item has to
    // be requested.
    tw.window().request_frame();
    tw.run_until_idle();
    EXPECT_FALSE(outer_focus.contains_focused(tw.window()));
    // The panel is still in the tree, but the path doesn't fall back to the nearest surviving
    // ancestor; it goes straight to the root.
    EXPECT_EQ(tw.contexts(), (std::vector<KeyContext>{{"Workspace"}}));
}

// ---------------------------------------------------------------- frames and windows

TEST(WindowFrames, AnchorThatStoresNewBoundsAsksForOneMoreFrame) {
    // Empty until the first paint. An empty optional differs from any bounds, so that paint stores
    // its bounds and asks for another frame too.
    std::optional<Bounds> anchor;
    float width = 100;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Canvas c;
        c.style.size = {px(width), px(10)};
        c.paint = [&](Bounds b, Frame& frame) {
            // Asking for a redraw just when the bounds changed is what lets the frames end: the
            // following paint finds equal bounds and stays quiet. Asking every time would keep the
            // window from going idle.
            if (anchor != b) {
                anchor = b;
                frame.request_redraw();
            }
        };
        root.child(std::move(c));
        return root;
    }));
    width = 150;
    tw.window().request_frame();
    EXPECT_EQ(tw.run_until_idle(), 2);  // the frame that moved the anchor, then one more
    EXPECT_EQ(tw.run_until_idle(), 0);
    EXPECT_EQ(anchor->size.width, 150);
}

TEST(WindowFrames, NotifyingTheRootViewRendersItAgain) {
    struct Counter {
        int value = 0;
        AnyElement render(Window&, Context<Counter>&) { return text(std::to_string(value)); }
    };
    // The entity comes into being inside the window's constructor, when the factory runs, so the
    // test keeps an empty optional for it until then.
    std::optional<Entity<Counter>> counter;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        counter = app.insert(Counter{});
        return *counter;
    });
    // Later checks compare with this count, so they don't depend on how many renders opening the
    // window took.
    const int before = tw.window().render_count(counter->entity_id());
    counter->update(tw.app(), [](Counter& c, Context<Counter>& cx) {
        c.value = 1;
        // Changing the value alone asks for nothing; the notification is what makes the window
        // render the view again.
        cx.notify();
    });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.window().render_count(counter->entity_id()), before + 1);
    // Windows are looked up by the type of their root view, so the Scene type, which this window
    // doesn't use, finds none.
    EXPECT_TRUE(tw.windows().find<Counter>().has_value());
    EXPECT_FALSE(tw.windows().find<Scene>().has_value());
}

struct ChildView {
    int value = 0;
    AnyElement render(Window&, Context<ChildView>&) {
        Div d;
        d.id = ElementId("child");
        // Fills whatever slot the parent gives it, so the child's bounds in the tests are those of
        // the slot.
        d.style.size = {Length::full(), Length::full()};
        d.child(text("value " + std::to_string(value)));
        return d;
    }
};

struct ParentView {
    Entity<ChildView> child;
    AnyElement render(Window& window, Context<ParentView>&) {
        Div root = root_box();
        Div label = box("label", 0, 0, 100, 20);
        label.child(text("parent"));
        Style slot;
        slot.size = {px(200), px(20)};
        // The label is placed absolutely and takes no room in the flow, so this margin alone puts
        // the child at y = 30, clear of the label's 20 points.
        slot.margin.top = 30;
        root.child(std::move(label)).child(embed(window, child, slot));
        return root;
    }
};

TEST(WindowFrames, ChildViewThatNotifiesRendersAloneAndTheParentOutputIsReused) {
    std::optional<Entity<ParentView>> parent;
    std::optional<Entity<ChildView>> child;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        // The child is inserted first because the parent holds its entity.
        child = app.insert(ChildView{});
        parent = app.insert(ParentView{*child});
        return *parent;
    });
    const EntityId p = parent->entity_id();
    const EntityId c = child->entity_id();
    EXPECT_EQ(tw.text("child"), "value 0");
    const int parent_before = tw.window().render_count(p);
    const int child_before = tw.window().render_count(c);
    child->update(tw.app(), [](ChildView& v, Context<ChildView>& cx) {
        v.value = 1;
        cx.notify();
    });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.window().render_count(c), child_before + 1);
    // The parent embeds the child and still isn't rendered: the notification belongs to the
    // child's view alone.
    EXPECT_EQ(tw.window().render_count(p), parent_before);
    EXPECT_EQ(tw.text("child"), "value 1");
    EXPECT_EQ(tw.text("label"), "parent");  // the parent's last output, drawn again
    EXPECT_EQ(tw.bounds("child"), (Bounds{{0, 30}, {200, 20}}));

    // The parent notifying renders both again.
    parent->update(tw.app(), [](ParentView&, Context<ParentView>& cx) { cx.notify(); });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.window().render_count(p), parent_before + 1);
    // One render from the child's own notification and one along with its parent.
    EXPECT_EQ(tw.window().render_count(c), child_before + 2);
}

// Its second render updates the child model: that asks for the next frame, not a nested one.
struct BumpingView {
    Entity<ChildView> child;
    int renders = 0;
    AnyElement render(Window& window, Context<BumpingView>& cx) {
        // True for the second render alone. A looser test would notify the child on later renders
        // as well, each asking for yet another frame.
        if (++renders == 2) {
            child.update(cx, [](ChildView& v, Context<ChildView>& ccx) {
                v.value = 5;
                ccx.notify();
            });
        }
        Div root = root_box();
        Style slot;
        slot.size = {px(200), px(20)};
        root.child(embed(window, child, slot));
        return root;
    }
};

TEST(WindowFrames, RenderThatUpdatesAnotherViewAsksForTheNextFrame) {
    std::optional<Entity<BumpingView>> parent;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        parent = app.insert(BumpingView{app.insert(ChildView{})});
        return *parent;
    });
    parent->update(tw.app(), [](BumpingView&, Context<BumpingView>& cx) { cx.notify(); });
    // An update made during a render isn't folded into the running frame. A result of 1 would mean
    // the child was rendered inside its parent's frame.
    EXPECT_EQ(tw.run_until_idle(), 2);  // the parent's frame, then the child's own
    EXPECT_EQ(tw.text("child"), "value 5");
    EXPECT_EQ(tw.run_until_idle(), 0);
}

TEST(WindowFrames, NotificationsAreCountedPerViewAndCoalesceIntoOneRender) {
    std::optional<Entity<ParentView>> parent;
    std::optional<Entity<ChildView>> child;
    TestWindow tw([&](Window&, App& app) -> AnyView {
        child = app.insert(ChildView{});
        parent = app.insert(ParentView{*child});
        return *parent;
    });
    const EntityId p = parent->entity_id();
    const EntityId c = child->entity_id();
    // Opening the window renders both views without counting as a notification.
    EXPECT_EQ(tw.notify_count(p), 0);
    EXPECT_EQ(tw.notify_count(c), 0);
    const int renders = tw.render_count(c);
    // Both updates come before any frame runs, so two notifications lead to a single render, which
    // shows the last value.
    for (int i = 1; i <= 2; ++i)
        child->update(tw.app(), [i](ChildView& v, Context<ChildView>& cx) {
            v.value = i;
            cx.notify();
        });
    EXPECT_EQ(tw.run_until_idle(), 1);
    EXPECT_EQ(tw.notify_count(c), 2);
    EXPECT_EQ(tw.render_count(c), renders + 1);
    EXPECT_EQ(tw.notify_count(p), 0);
    parent->update(tw.app(), [](ParentView&, Context<ParentView>& cx) { cx.notify(); });
    tw.run_until_idle();
    EXPECT_EQ(tw.notify_count(p), 1);
    EXPECT_EQ(tw.notify_count(c), 2);  // rendered again with its parent, without notifying
}

TEST(Windows, DispatchToACapturedClosedWindowRunsNothing) {
    int undos = 0;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        listeners(root).actions.on_action<test_actions::Undo>(
            [&](const test_actions::Undo&, ActionEvent&) { ++undos; });
        return root;
    }));
    // The handle outlives the window it names, as a captured one in a callback would. Its calls
    // report a closed window through their return value.
    const WindowHandle captured = tw.handle();
    EXPECT_TRUE(captured.dispatch_action(test_actions::Undo::boxed()));
    EXPECT_EQ(undos, 1);
    tw.windows().close(captured.id());
    EXPECT_FALSE(captured.is_open());
    EXPECT_FALSE(captured.dispatch_action(test_actions::Undo::boxed()));
    // The active window was the closed one and the app has no Undo handler, so nothing takes the
    // action.
    EXPECT_EQ(tw.windows().dispatch_to_active(test_actions::Undo::boxed()), Dispatched::Untaken);
    EXPECT_EQ(undos, 1);
}

TEST(Windows, QuitClosesWithoutClosedHooksAndClosingTheLastSeesNone) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    auto second = tw.windows().open_window(
        {"second", {400, 300}, true, scene([](Window&) -> AnyElement { return root_box(); })});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(tw.windows().windows().size(), 2u);
    // A newly opened window becomes the active one.
    EXPECT_EQ(tw.windows().active()->id(), second->id());
    std::vector<std::size_t> closed_seen;
    // Records how many windows are left when the hook runs. The closing window is already off the
    // list, so closing one of two logs 1.
    tw.windows().on_window_closed([&](WindowId, Windows& ws) { closed_seen.push_back(ws.windows().size()); });
    int quit_hooks = 0;
    tw.app().on_quit([&](App&) {
        ++quit_hooks;
        // Reports the hook as finished at once, so there is no pending work for the quit to wait
        // on.
        return Completion::done();
    });

    tw.windows().close(second->id());
    EXPECT_EQ(closed_seen, (std::vector<std::size_t>{1}));
    // Closing the active window passes the active role to the remaining one.
    EXPECT_EQ(tw.windows().active()->id(), tw.handle().id());
    tw.windows().quit();
    EXPECT_EQ(quit_hooks, 1);
    EXPECT_EQ(closed_seen, (std::vector<std::size_t>{1}));  // no hook for the windows quit closed
    EXPECT_TRUE(tw.windows().windows().empty());
    EXPECT_TRUE(tw.platform().quit_called());
}

TEST(Windows, AWindowClosedFromItsOwnListenerOutlivesTheEvent) {
    // The tree is built inside the window's constructor, before a handle exists. The listener
    // captures these two by reference and reads them at the click, after they have been set below.
    std::optional<WindowHandle> self;
    Windows* windows = nullptr;
    int ups = 0;
    TestWindow tw(scene([&](Window&) -> AnyElement {
        Div root = root_box();
        Div close = box("close", 0, 0, 20, 20);
        listeners(close).on_click([&](const ClickEvent&, EventContext&) { windows->close(self->id()); });
        listeners(root).on_mouse_up(MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { ++ups; });
        root.child(std::move(close));
        return root;
    }));
    self = tw.handle();
    windows = &tw.windows();
    // Both events go straight to the window, and the app runs until idle later, so the checks in
    // between see the state right after the event.
    tw.window().mouse_down({{5, 5}, MouseButton::Left, {}, 1});
    tw.window().mouse_up(
        {{5, 5}, MouseButton::Left, {}, 1});  // the click closes the window in the middle of the event
    EXPECT_FALSE(self->is_open());
    // The root's release listener ran although the window was closed during the same event, so the
    // window and its listeners must stay alive until the event is over.
    EXPECT_EQ(ups, 1);
    tw.app().run_until_idle();
    EXPECT_TRUE(tw.windows().windows().empty());
}

TEST(Windows, ClosingTheLastWindowHookSeesNone) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    std::vector<std::size_t> seen;
    tw.windows().on_window_closed([&](WindowId, Windows& ws) { seen.push_back(ws.windows().size()); });
    tw.windows().close(tw.handle().id());
    EXPECT_EQ(seen, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(tw.native().closed());
}

TEST(Windows, OpenWindowRejectsMissingRootAndEmptySize) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    // The root factory is empty, so there would be no view to show.
    EXPECT_FALSE(tw.windows().open_window({"none", {100, 100}, true, nullptr}).has_value());
    // One zero side is enough to be refused; the height here is valid.
    EXPECT_FALSE(
        tw.windows()
            .open_window({"flat", {0, 100}, true, scene([](Window&) -> AnyElement { return root_box(); })})
            .has_value());
}

TEST(Windows, ActivateBringsTheProgramAndTheWindowForward) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    auto second = tw.windows().open_window(
        {"second", {400, 300}, true, scene([](Window&) -> AnyElement { return root_box(); })});
    ASSERT_TRUE(second.has_value());
    // Opening windows may already have activated the program, so the test measures the change.
    const int before = tw.platform().activations();
    // The second window is active at this point, so this really switches. The program and the
    // native window are each activated once.
    tw.windows().activate(tw.handle().id());
    EXPECT_EQ(tw.windows().active()->id(), tw.handle().id());
    EXPECT_EQ(tw.platform().activations(), before + 1);
    EXPECT_EQ(tw.native().activations(), 1);

    // A closed window is not brought back.
    const WindowId gone = second->id();
    tw.windows().close(gone);
    // The id is no longer in the list, so neither the active window nor the activation count
    // changes.
    tw.windows().activate(gone);
    EXPECT_EQ(tw.windows().active()->id(), tw.handle().id());
    EXPECT_EQ(tw.platform().activations(), before + 1);
}

// ---------------------------------------------------------------- platform services

TEST(HeadlessPlatform, ClipboardPromptsMenusAndAppearance) {
    TestWindow tw(scene([](Window&) -> AnyElement { return root_box(); }));
    HeadlessPlatform& p = tw.platform();
    EXPECT_FALSE(p.read_clipboard());
    // The item carries plain text and a second string beside it; the comparison below needs both
    // to come back.
    p.write_clipboard({"C4 1/4", std::string(R"({"notes":1})")});
    EXPECT_EQ(p.read_clipboard(), (ClipboardItem{"C4 1/4", std::string(R"({"notes":1})")}));

    std::optional<std::vector<std::string>> chosen;
    p.prompt_for_paths({.files = true, .directories = false, .multiple = true, .label = "Import"},
                       [&](std::optional<std::vector<std::string>> paths) { chosen = std::move(paths); });
    ASSERT_EQ(p.path_prompts().size(), 1u);
    EXPECT_EQ(p.path_prompts().front().options.label, "Import");
    // Answers the waiting prompt by running its callback and returns true. With no prompt left,
    // the next answer returns false.
    EXPECT_TRUE(p.answer_paths(std::vector<std::string>{"/a.wav", "/b.wav"}));
    EXPECT_EQ(chosen, (std::vector<std::string>{"/a.wav", "/b.wav"}));
    EXPECT_FALSE(p.answer_paths(std::nullopt));

    // Starts with a value so that a cancelled prompt, which passes an empty optional, can be told
    // from a callback that never ran.
    std::optional<std::string> saved = "unset";
    p.prompt_for_new_path({"/home/u", "Untitled.velmora"},
                          [&](std::optional<std::string> path) { saved = path; });
    EXPECT_EQ(p.new_path_prompts().front().options.suggested_name, "Untitled.velmora");
    EXPECT_TRUE(p.answer_new_path(std::nullopt));  // cancelled
    EXPECT_FALSE(saved);

    // Bound before the menu is made, because menu_action looks in the keymap for the keystroke to
    // show beside the item.
    bind(tw.app(), "cmd-z", test_actions::Undo::boxed(), "");
    Menu edit{"Edit", {}};
    edit.items.push_back(menu_action("Undo", test_actions::Undo::boxed(), tw.app().keymap(), EditRole::Undo));
    edit.items.push_back(MenuItem::separator());
    p.set_menus({std::move(edit)});
    ASSERT_EQ(p.menus().size(), 1u);
    EXPECT_EQ(p.menus()[0].items[0].keystroke, "cmd-z");
    EXPECT_EQ(p.menus()[0].items[0].role, EditRole::Undo);
    EXPECT_EQ(p.menus()[0].items[1].kind, MenuItem::Kind::Separator);

    std::vector<Appearance> seen;
    tw.windows().on_appearance_changed([&](Appearance a) { seen.push_back(a); });
    p.set_appearance(Appearance::Dark);
    // Setting the platform's value doesn't call the hook by itself; this call makes the windows
    // report the new appearance.
    tw.windows().appearance_changed();
    EXPECT_EQ(seen, (std::vector<Appearance>{Appearance::Dark}));
    // A change of appearance also leaves the window waiting for a new frame.
    EXPECT_TRUE(tw.window().needs_frame());
}

}  // namespace
}  // namespace velmora::gui
