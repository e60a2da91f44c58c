// Drag feedback: what the chip says and how it looks, the arrival chip, the zone overlays,
// and what item and timeline drop zones report for a pointer, resolved by the drop rules.
#include "app/ui/drag/drag_kit.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::drag {
namespace {

using ui::SessionDragState;
using ui::testing::WorkspaceHarness;
using ui::testing::WorkspaceOptions;
using ZoneState = ui_kit::ZoneState<SessionDrag>;

using gui::px;

// A window with four tracks and direct access to its drag state. Tests begin and hover by calling
// the state, so the drop rules run without pointer events or layout.
struct Drags {
    Drags() : h(options()) {}
    static WorkspaceOptions options() {
        WorkspaceOptions o;
        o.session = velmora::testing::SessionBuilder()
                        .lane(1, "DRUMS")
                        .lane(2, "BASS")
                        .lane(3, "KEYS")
                        .lane(4, "VOX")
                        .build();
        return o;
    }
    WorkspaceHarness h;
    gui::Entity<SessionDragState> state() { return h.w().drag_state; }
    const SessionDragState& read() { return state().read(h.app()); }
    // Starts the drag on the shared state itself. A hover means something only after this call,
    // because the plan is made for the current payload.
    void begin(SessionDrag payload) {
        state().update(
            h.app(), [&](SessionDragState& s, SessionDragState::Cx& cx) { s.begin(payload, false, 0, cx); });
    }
    // Reports a drop point as a zone would. The state then holds either a plan or a refusal, which
    // the chip and the overlays read.
    void hover(const DropPoint& point) {
        state().update(h.app(), [&](SessionDragState& s, SessionDragState::Cx& cx) { s.hover(point, cx); });
    }
};

DropZone header(TrackId track) { return DropZone{DropZone::Track{track}}; }

TEST(DragChip, SaysTheTitleThenThePlanOrTheRefusal) {
    Drags d;
    // Without a drag there is nothing to say, so both chip functions return nothing instead of an
    // empty chip.
    EXPECT_FALSE(chip_text(d.read()));
    EXPECT_FALSE(arrival_chip(d.read(), Theme::dark(), 10, 20));

    d.begin(SessionDrag{SessionDrag::Track{2}});
    const auto title = chip_text(d.read());
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->refused);
    // Before the first hover there is no plan yet, so the chip falls back to the title of what is
    // being dragged.
    EXPECT_EQ(title->label, *SessionDrag{SessionDrag::Track{2}}.title(d.h.session()));

    // 0.7 is past the middle of the last header, so the drop is planned after track 4, a real move
    // for track 2.
    d.hover(DropPoint{header(4), Spot{Spot::Along{0.7f}}});
    const auto planned = chip_text(d.read());
    ASSERT_TRUE(planned);
    EXPECT_FALSE(planned->refused);
    EXPECT_EQ(planned->label, d.read().plan()->label());

    d.hover(DropPoint{DropZone{DropZone::Slot{1, 0}}, Spot{Spot::Along{0.5f}}});  // takes no tracks
    const auto refused = chip_text(d.read());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->refused);
    EXPECT_EQ(refused->label, Refusal(Refusal::NotATarget).label());

    // The arrival chip is still made while the drop is refused. Its place is the pointer plus 14
    // each way: 100 + 14 = 114 and 40 + 14 = 54.
    const auto arrival = arrival_chip(d.read(), Theme::dark(), 100, 40);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->style.position, gui::Position::Absolute);
    EXPECT_EQ(arrival->style.inset.left, px(114));
    EXPECT_EQ(arrival->style.inset.top, px(54));
}

TEST(DragChip, ColoursAndSizesCountTypeStepsFromZero) {
    const Theme theme = Theme::dark();
    // The flag in the text picks the look: an allowed drop gets the chip colours without a border,
    // a refused one the raised surface, muted ink and a border of 1.
    const gui::Div allowed = chip_for({"move here", false}, theme);
    EXPECT_EQ(allowed.style.size.height, px(19));  // t2 11 + 2 × s1 4
    EXPECT_EQ(allowed.style.padding.left, 6);
    EXPECT_EQ(allowed.style.padding.right, 6);
    EXPECT_EQ(allowed.style.background, theme.chip());
    EXPECT_EQ(allowed.style.text.color, theme.chip_ink());
    EXPECT_EQ(allowed.style.text.size, gui::FontSize::px(10));
    EXPECT_EQ(allowed.style.border_widths, gui::Edges<float>{});

    const gui::Div refused = chip_for({"not a target", true}, theme);
    EXPECT_EQ(refused.style.background, theme.raised());
    EXPECT_EQ(refused.style.text.color, theme.ink_muted());
    EXPECT_EQ(refused.style.border_widths, gui::Edges<float>::all(1));
    EXPECT_EQ(refused.style.border_color, theme.raised_edge());
}

// Leaving the far edges out means that a pointer on the border between two adjoining zones belongs
// to one of them, not both.
TEST(DropZones, PointerInsideTestKeepsTheRightAndBottomEdgesOut) {
    const gui::Bounds box{{10, 20}, {100, 50}};
    struct Case {
        const char* what;
        gui::Bounds bounds;
        gui::Point pointer;
        bool across;
        std::optional<float> want;
    };
    // The fraction is the distance from the near edge over the size: (35 - 10) / 100 = 0.25 across
    // and (45 - 20) / 50 = 0.5 down. The far edges are at 10 + 100 = 110 and 20 + 50 = 70. For the
    // zone half a point wide the divisor is held at 1, so 0.25 in gives 0.25 and not 0.5. A NaN
    // must fall outside, although its comparisons are all false.
    const Case cases[] = {
        {"the left edge", box, {10, 20}, true, 0.0f},
        {"a quarter across", box, {35, 40}, true, 0.25f},
        {"down a column", box, {35, 45}, false, 0.5f},
        {"on the right edge", box, {110, 40}, true, std::nullopt},
        {"on the bottom edge", box, {35, 70}, true, std::nullopt},
        {"a zone 0 wide", {{10, 20}, {0, 50}}, {10, 30}, true, std::nullopt},
        {"half a point wide: divided by 1", {{10, 20}, {0.5f, 50}}, {10.25f, 30}, true, 0.25f},
        {"a NaN pointer", box, {std::nanf(""), 30}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fraction_inside(c.bounds, c.pointer, c.across), c.want);
    }
}

TEST(DropZones, TimeDropsFlipSnappingWhileCommandIsHeld) {
    const gui::Bounds lane{{200, 0}, {400, 72}};
    const DropZone zone{DropZone::Lane{2}};
    for (const bool snapping : {true, false}) {
        SnapFrame frame;
        frame.snap.on = snapping;
        for (const bool command : {false, true}) {
            SCOPED_TRACE(::testing::Message() << snapping << command);
            // The pointer at 300 is (300 - 200) / 400 = 0.25 across the lane. A quarter of the
            // 48000 samples shown is 12000, added to the start at 1000. The second number of the
            // range is a length, not an end.
            const auto point = time_point(zone, {1000, 48000}, frame, lane, command, 300, 10);
            ASSERT_TRUE(point);
            const auto& timed = std::get<Spot::Timed>(point->spot.value);
            // Command inverts the setting, so snapping is on when exactly one of the two is true.
            // Only the frame changes; the time reported below is the same in all four cases and is
            // not yet snapped.
            EXPECT_EQ(timed.frame.snap.on, snapping != command);
            EXPECT_EQ(timed.time, 1000 + 12000);
            EXPECT_EQ(timed.span, 48000u);
            EXPECT_EQ(timed.width, 400);
            EXPECT_EQ(point->zone, zone);
        }
    }
    // The lane ends at 200 + 400 = 600, and a pointer exactly there gets no drop point, as in the
    // inside test above.
    EXPECT_FALSE(time_point(zone, {0, 48000}, {}, lane, false, 600, 10));  // the right edge
}

// A track header made a drag source next to a lane made a timeline drop zone showing 48000
// samples across its 400 points, in a window of their own.
struct DragScene {
    // The callback captures this and fills the state member, so the scene must stay where it was
    // constructed; a copy or a move would leave the callback pointing at the old object.
    explicit DragScene(bool snapping, SessionDrag payload = SessionDrag{SessionDrag::Track{1}})
        : window(Theme::dark(),
                 [this, snapping, payload](gui::Window& w, gui::Context<ui::testing::WidgetScene>& cx,
                                           const Theme&) -> gui::AnyElement {
                     // The entities need the app that the callback receives, so they are made on
                     // the first draw and kept. Making them on each draw would lose the drag that
                     // is under way.
                     if (!state) {
                         const auto session =
                             cx.app().insert(velmora::testing::SessionBuilder()
                                                 .lane(1, "DRUMS")
                                                 .lane(2, "BASS")
                                                 .clip(1, velmora::testing::audio_clip(10, 0, 10000))
                                                 .with([](Session& s) { s.length = Samples{480000}; })
                                                 .build());
                         state = cx.app().insert(SessionDragState(session));
                     }
                     gui::Div root;
                     root.style.size = {gui::Length::full(), gui::Length::full()};
                     gui::Div source;
                     source.id = gui::ElementId("source");
                     source.style.position = gui::Position::Absolute;
                     source.style.inset.left = px(0);
                     source.style.inset.top = px(0);
                     source.style.size = {px(100), px(40)};
                     // The source covers the points from (0, 0) to (100, 40), so a press at (30,
                     // 20) lands on it. Both it and the lane get the same state, which is how a
                     // drag begun on one is seen by the other.
                     root.child(drag_source(std::move(source), payload, *state, w));
                     gui::Div lane;
                     lane.id = gui::ElementId("lane");
                     lane.style.position = gui::Position::Absolute;
                     lane.style.inset.left = px(200);
                     lane.style.inset.top = px(100);
                     lane.style.size = {px(400), px(72)};
                     SnapFrame frame;
                     frame.snap.on = snapping;
                     // The lane begins at x 200 and y 100, well clear of the source, so a pointer
                     // has to leave the source before the lane can report a drop.
                     root.child(time_drop_zone(std::move(lane), *state, DropZone{DropZone::Lane{2}},
                                               TimeRange{1000, 48000}, frame));
                     return root;
                 }) {}
    const SessionDragState& read() { return state->read(window.tw().app()); }
    // Declared before the window because members are initialised in this order: the window's
    // callback writes to it, and it has to exist by then.
    std::optional<gui::Entity<SessionDragState>> state;
    ui::testing::SceneWindow window;
};

// The drag begins with the option key and the pointer of the move that started it, and its
// chip is drawn 14 points right of and below the pointer, wherever the source was grabbed.
TEST(DragSource, BeginsWithTheOptionKeyAndPointerAndDrawsTheChipBesideThePointer) {
    const Theme theme = Theme::dark();
    for (const bool option : {false, true}) {
        SCOPED_TRACE(option);
        DragScene d(true);
        auto& tw = d.window.tw();
        gui::Modifiers held;
        held.alt = option;
        // The press alone does not start the drag. The move with the button down does, which is
        // why the option key is given with the move and not with the press.
        tw.mouse_down({30, 20});
        tw.mouse_move({60, 25}, gui::MouseButton::Left, held);
        ASSERT_TRUE(d.read().current());
        EXPECT_EQ(d.read().current()->flag, option);
        // 60 is where the pointer was in the move, not the 30 where the button went down.
        EXPECT_EQ(d.read().current()->grab, 60);
        std::optional<gui::Bounds> chip;
        // The chip has no id to look up, so it is found in the drawn frame by its fill colour. If
        // nothing has that colour, the assert below stops the test before the bounds are read.
        for (const auto& item : tw.window().frame().display_list().items()) {
            const auto* q = std::get_if<gui::Quad>(&item.op);
            if (q != nullptr && q->fill == theme.chip()) chip = q->bounds;
        }
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->origin, (gui::Point{60 + 14, 25 + 14}));
        // Ends the drag and lets the pending work finish before this pass's window is destroyed.
        tw.window().grab_lost();
        tw.run_until_idle();
    }
}

// The lane's listener hands command to the time it reports: held, it flips snapping, so a
// clip lands with snapping on and command held where it lands with snapping off, and back.
TEST(DropZones, ALaneFlipsSnappingWhileCommandIsHeld) {
    // Runs one complete clip drag in a window of its own and returns where the clip would start,
    // so the four combinations cannot affect each other.
    auto landing = [](bool snapping, bool command) {
        DragScene d(snapping, SessionDrag{SessionDrag::Clip{1, 10}});
        auto& tw = d.window.tw();
        gui::Modifiers held;
        held.platform = command;
        tw.mouse_down({30, 20});
        // The first move begins the drag without command held. Only the second, over the lane,
        // carries the key, so the result depends on the lane's listener and not on how the drag
        // started.
        tw.mouse_move({60, 25}, gui::MouseButton::Left);
        // The pointer is 90 / 400 = 0.225 across the lane, or 10800 samples past the start at
        // 1000.
        tw.mouse_move({290, 110}, gui::MouseButton::Left, held);
        const auto zone = d.read().zone_state(DropZone{DropZone::Lane{2}});
        EXPECT_EQ(zone.kind, ui_kit::ZoneKind::Accepted);
        tw.window().grab_lost();
        tw.run_until_idle();
        return zone.landing.start;
    };
    const auto snapped = landing(true, false);
    const auto free = landing(false, false);
    // The two landings must differ here, or the equalities below would hold even if command did
    // nothing.
    EXPECT_NE(snapped, free);
    EXPECT_EQ(landing(true, true), free);
    EXPECT_EQ(landing(false, true), snapped);
}

TEST(ZoneOverlay, ShowsTheLandingOnItsZone) {
    const Theme theme = Theme::dark();
    // Builds an accepted zone state by hand, so the drawing is checked apart from the rules that
    // would normally produce it.
    auto accepted = [](ui_kit::Landing landing) {
        return ZoneState{ui_kit::ZoneKind::Accepted, landing, {}};
    };
    // Gap 3 is the place between items 2 and 3, counted from 0. The same gap is drawn below from
    // the side of either neighbour.
    const ui_kit::Landing gap{ui_kit::Landing::Gap, 3, 0, 0};

    // A landing with neither gap nor span concerns the whole zone, so the overlay is a frame
    // around all of it.
    const auto whole = zone_overlay(accepted({}), 0, true, std::nullopt, theme);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->style.inset, gui::Edges<gui::Length>::all(px(0)));
    EXPECT_EQ(whole->style.border_widths, gui::Edges<float>::all(2));
    EXPECT_EQ(whole->style.border_color, theme.target());

    // For item 2 the gap at 3 is its trailing side, so the bar goes to the right edge. For item 3
    // the same gap is its own index, so the bar goes to the left.
    const auto trailing = zone_overlay(accepted(gap), 2, true, std::nullopt, theme);  // a drop after item 2
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->style.inset.right, px(0));
    // The left inset has to stay unset; with both sides and a width given, the bar would be tied
    // to two edges at once.
    EXPECT_EQ(trailing->style.inset.left, gui::Length{});
    EXPECT_EQ(trailing->style.size.width, px(2));
    const auto leading = zone_overlay(accepted(gap), 3, true, std::nullopt, theme);
    ASSERT_TRUE(leading);
    EXPECT_EQ(leading->style.inset.left, px(0));
    // With the horizontal flag off, the same choice is made between top and bottom, and the bar's
    // thickness becomes its height.
    const auto below = zone_overlay(accepted(gap), 0, false, std::nullopt, theme);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->style.inset.bottom, px(0));
    EXPECT_EQ(below->style.size.height, px(2));

    const ui_kit::Landing span{ui_kit::Landing::Span, 0, 12000, 6000};
    // A span is given in samples and can be placed only against a visible time range, so without
    // one nothing is drawn.
    EXPECT_FALSE(zone_overlay(accepted(span), 0, true, std::nullopt, theme));
    // Start and length are divided by the range: 12000 / 48000 = 0.25 and 6000 / 48000 = 0.125. As
    // fractions they follow the lane's width without being worked out again.
    const auto box = zone_overlay(accepted(span), 0, true, TimeRange{0, 48000}, theme);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->style.inset.left, gui::Length::fraction(0.25f));
    EXPECT_EQ(box->style.size.width, gui::Length::fraction(0.125f));
    EXPECT_EQ(box->style.inset.top, px(6));
    // A range of no length must not be divided by. Both fractions become 0, and the box still
    // exists.
    const auto flat = zone_overlay(accepted(span), 0, true, TimeRange{0, 0}, theme);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->style.inset.left, gui::Length::fraction(0));
    EXPECT_EQ(flat->style.size.width, gui::Length::fraction(0));

    // Only an accepted zone is marked. A refused one draws no overlay either; the refusal is told
    // by the chip.
    for (const auto kind : {ui_kit::ZoneKind::Idle, ui_kit::ZoneKind::Inert, ui_kit::ZoneKind::Open,
                            ui_kit::ZoneKind::Refused}) {
        EXPECT_FALSE(zone_overlay(ZoneState{kind, {}, {}}, 0, true, TimeRange{0, 48000}, theme));
    }
}

TEST(ZoneOverlay, HalfwayAlongAnItemMovesTheBarToItsTrailingEdge) {
    Drags d;
    d.begin(SessionDrag{SessionDrag::Track{1}});
    struct Case {
        float fraction;
        bool trailing;
    };
    // The two fractions lie on either side of the switch, and exactly 0.5 already counts as the
    // trailing half.
    for (const Case c : {Case{0.49f, false}, Case{0.5f, true}}) {
        SCOPED_TRACE(c.fraction);
        d.hover(DropPoint{header(3), Spot{Spot::Along{c.fraction}}});
        const ZoneState state = d.read().zone_state(header(3));
        ASSERT_EQ(state.kind, ui_kit::ZoneKind::Accepted);
        ASSERT_EQ(state.landing.kind, ui_kit::Landing::Gap);
        // Track 3 is at index 2, so the leading half gives gap 2 and the trailing half gap 3. This
        // index is also passed to the overlay, which compares it with the gap to choose the edge.
        const std::size_t own = *d.h.session().track_index(3);
        EXPECT_EQ(state.landing.index, c.trailing ? own + 1 : own);
        const auto bar = zone_overlay(state, own, false, std::nullopt, Theme::dark());
        ASSERT_TRUE(bar);
        // Both edges are checked, so a bar tied to top and bottom together would fail as well as
        // one on the wrong side.
        EXPECT_EQ(bar->style.inset.bottom == px(0), c.trailing);
        EXPECT_EQ(bar->style.inset.top == px(0), !c.trailing);
    }
    EXPECT_EQ(d.h.session().track_order, (std::vector<TrackId>{1, 2, 3, 4}));  // nothing moved
}

}  // namespace
}  // namespace velmora::drag
