/*
 * Runs the drag state inside a real `gui::App` with a small rule set of pegs and holes. Each test
 * builds its own fixture, changes the drag through `with` and reads the outcome back through
 * `state()`. The fixture counts notifications and the payload counts calls to `resolve`, which
 * lets the tests tell a verdict given by the rules from a refusal the drag state made itself.
 */
#include "ui-kit/drag.hpp"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::ui_kit {
namespace {

// A board of numbered pegs; a payload is a peg, zones are holes (kind 0) and bins
// (kind 1). A peg goes into a hole whose size is at least its own; bins never take pegs.
struct Board {
    int pegs = 3;  // pegs 0 .. pegs-1 exist
};

struct Why {
    std::string text;
    std::string label() const { return text; }
};

struct Put {
    std::string text;
    std::string label() const { return text; }
};

struct Zone {
    int kind = 0;
    int id = 0;
    friend bool operator==(const Zone&, const Zone&) = default;
};

struct Point {
    Zone zone;
    float x = 0.0f;
};

struct Peg {
    using Model = Board;
    using Plan = Put;
    using Why = ui_kit::Why;
    using Zone = ui_kit::Zone;
    using Point = ui_kit::Point;

    int peg = 0;
    // Shared by pointer because `begin` takes the payload by value and `resolve` is const: the
    // copy held in the drag raises the same counter the test reads.
    std::shared_ptr<int> resolves = std::make_shared<int>(0);

    static Zone zone_of(const Point& p) { return p.zone; }
    static Why not_a_target() { return {"not a target for this"}; }
    std::optional<std::string> title(const Board& b) const {
        // A default board has pegs 0 to 2, so peg 7 gets no title and cannot start a drag.
        if (peg >= b.pegs) return std::nullopt;
        return "peg " + std::to_string(peg);
    }
    bool targets(const Zone& z) const { return z.kind == 0; }
    Verdict<Put, Why> resolve(bool copy, const Point& p, const Board& b, float grab) const {
        ++*resolves;
        // Tested before the size, so a peg that has left the board reports "gone" even over a hole
        // too small for it.
        if (peg >= b.pegs) return Verdict<Put, Why>::refused({"gone"});
        if (p.zone.id < peg) return Verdict<Put, Why>::refused({"too small"});
        // With x 50 and grab 5 this gives 45. Keep x at or above grab in tests, as a negative
        // difference may not fit the unsigned type.
        const auto at = static_cast<std::uint64_t>(p.x - grab);
        // The flag is looked at before the fit, so a copy gives a span even over a hole of exactly
        // the peg's size.
        if (copy) return Verdict<Put, Why>::span(at, 10, {"copy"});
        return p.zone.id == peg ? Verdict<Put, Why>::whole({"snug"}) : Verdict<Put, Why>::gap(2, {"loose"});
    }
};

static_assert(DragRules<Peg>);

using State = DragState<Peg>;
using Kind = ZoneKind;

struct Fixture {
    gui::App app;
    gui::Entity<Board> board = app.insert(Board{});
    gui::Entity<State> drag = app.insert(State(board));
    int notified = 0;
    // Members are initialised in declaration order, so the app, the drag entity and the counter
    // exist before the observer is registered. The callback captures `this`, so a fixture has to
    // stay where it was built.
    gui::Subscription watch = app.observe(drag, [this](const gui::Entity<State>&, gui::App&) { ++notified; });

    template <class F>
    void with(F f) {
        drag.update(app, [&](State& s, gui::Context<State>& cx) { f(s, cx); });
    }
    const State& state() const { return drag.read(app); }
};

TEST(DragState, APayloadWithoutTitleNeverStartsADrag) {
    Fixture f;
    f.with([](State& s, auto& cx) { s.begin(Peg{7}, false, 0.0f, cx); });
    EXPECT_FALSE(f.state().current().has_value());
    EXPECT_EQ(f.notified, 0);
    // Zone {0, 7} is a hole, yet it reads idle: without a drag the zone is not examined at all.
    EXPECT_EQ(f.state().zone_state({0, 7}).kind, Kind::Idle);
    // Hovering without a drag does nothing either.
    f.with([](State& s, auto& cx) { s.hover({{0, 7}, 0.0f}, cx); });
    EXPECT_EQ(f.notified, 0);
}

TEST(DragState, HoverResolvesTargetsAndRefusesOtherZonesWithoutAskingTheRules) {
    Fixture f;
    Peg peg{1};
    const auto resolves = peg.resolves;
    f.with([&](State& s, auto& cx) { s.begin(peg, false, 5.0f, cx); });
    ASSERT_TRUE(f.state().current().has_value());
    EXPECT_EQ(f.state().current()->title, "peg 1");
    EXPECT_EQ(f.notified, 1);

    // Zone {1, 0} is a bin, so `targets` is false and the drag state writes the refusal without
    // raising the counter.
    f.with([](State& s, auto& cx) { s.hover({{1, 0}, 50.0f}, cx); });
    EXPECT_EQ(*resolves, 0);
    ASSERT_NE(f.state().current()->verdict->refusal(), nullptr);
    EXPECT_EQ(f.state().current()->verdict->label(), "not a target for this");
    EXPECT_EQ(f.state().plan(), nullptr);
    const auto refused = f.state().zone_state({1, 0});
    EXPECT_EQ(refused.kind, Kind::Refused);
    EXPECT_EQ(refused.reason->label(), "not a target for this");
    // Neither of the next two zones is hovered, so `targets` alone decides: bin 4 is inert and
    // hole 4 is open.
    EXPECT_EQ(f.state().zone_state({1, 4}).kind, Kind::Inert);
    EXPECT_EQ(f.state().zone_state({0, 4}).kind, Kind::Open);

    f.with([](State& s, auto& cx) { s.hover({{0, 1}, 50.0f}, cx); });
    EXPECT_EQ(*resolves, 1);
    EXPECT_EQ(f.state().zone_state({0, 1}).kind, Kind::Accepted);
    EXPECT_EQ(f.state().zone_state({0, 1}).landing, Landing{});
    EXPECT_EQ(f.state().zone_state({0, 2}).kind, Kind::Open);  // same kind, other identifier
    EXPECT_EQ(f.state().zone_state({1, 0}).kind, Kind::Inert);
    ASSERT_NE(f.state().plan(), nullptr);
    EXPECT_EQ(f.state().plan()->label(), "snug");
    // One notification from `begin` and one from each of the two hovers.
    EXPECT_EQ(f.notified, 3);

    // A hover that changes nothing still notifies.
    f.with([](State& s, auto& cx) { s.hover({{0, 1}, 50.0f}, cx); });
    EXPECT_EQ(f.notified, 4);
}

TEST(DragState, TheLandingOfEachFormAndTheFlagAndGrabReachTheRules) {
    struct Case {
        Peg peg;
        bool copy;
        Zone zone;
        Kind kind;
        Landing landing;
        std::string label;
    };
    // All cases hover at x 50 with grab 5. The span start of 45 shows that the grab arrived, and
    // getting a span instead of a gap for the same hole 2 shows that the flag did. In the last
    // case hole 1 is smaller than peg 2; the landing keeps its default because only an accepted
    // zone fills it.
    const Case cases[] = {
        {Peg{1}, false, {0, 1}, Kind::Accepted, Landing{}, "snug"},
        {Peg{1}, false, {0, 2}, Kind::Accepted, Landing{Landing::Gap, 2, 0, 0}, "loose"},
        {Peg{1}, true, {0, 2}, Kind::Accepted, Landing{Landing::Span, 0, 45, 10}, "copy"},
        {Peg{2}, false, {0, 1}, Kind::Refused, Landing{}, "too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        f.with([&](State& s, auto& cx) {
            s.begin(c.peg, c.copy, 5.0f, cx);
            s.hover({c.zone, 50.0f}, cx);
        });
        const auto z = f.state().zone_state(c.zone);
        EXPECT_EQ(z.kind, c.kind);
        EXPECT_EQ(z.landing, c.landing);
        EXPECT_EQ(f.state().current()->verdict->label(), c.label);
    }
}

TEST(DragState, BeginReplacesADragAndCancelNotifiesOnlyWhenOneIsInProgress) {
    Fixture f;
    f.with([](State& s, auto& cx) {
        s.begin(Peg{0}, false, 0.0f, cx);
        s.hover({{0, 0}, 0.0f}, cx);
        s.begin(Peg{2}, true, 1.0f, cx);
    });
    ASSERT_TRUE(f.state().current().has_value());
    EXPECT_EQ(f.state().current()->title, "peg 2");
    EXPECT_FALSE(f.state().current()->hovered.has_value());
    EXPECT_FALSE(f.state().current()->verdict.has_value());
    // Hole 0 is too small for peg 2 but still open, because size is judged in `resolve` and the
    // new drag has not hovered yet.
    EXPECT_EQ(f.state().zone_state({0, 0}).kind, Kind::Open);

    // The three calls above ran within one update, so the count is taken here rather than assumed.
    const int before = f.notified;
    f.with([](State& s, auto& cx) { s.cancel(cx); });
    EXPECT_FALSE(f.state().current().has_value());
    EXPECT_GT(f.notified, before);
    const int after = f.notified;
    f.with([](State& s, auto& cx) { s.cancel(cx); });
    EXPECT_EQ(f.notified, after);
    EXPECT_EQ(f.state().zone_state({0, 0}).kind, Kind::Idle);
}

TEST(DragState, AThingGoneMidDragIsRefusedOnTheNextHover) {
    Fixture f;
    f.with([](State& s, auto& cx) { s.begin(Peg{2}, false, 0.0f, cx); });
    // Only peg 0 remains. The drag itself is untouched until the next hover reads the board; hole
    // 3 is big enough for peg 2, so the refusal can come only from the missing peg.
    f.board.update(f.app, [](Board& b, gui::Context<Board>&) { b.pegs = 1; });
    f.with([](State& s, auto& cx) { s.hover({{0, 3}, 0.0f}, cx); });
    EXPECT_EQ(f.state().zone_state({0, 3}).reason->label(), "gone");
}

}  // namespace
}  // namespace velmora::ui_kit
