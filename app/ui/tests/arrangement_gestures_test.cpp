// The arrangement's pointer gestures in a project window: clip bands, time-range bands, range
// moves and edges, trims, the ruler, the wheel, the header controls and the root's release,
// each checked by the actions it dispatches; and, with the session's own handlers, what one
// gesture leaves in the history.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/testing/dispatch_log.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editing/editor.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tracks/track.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui {
namespace arrangement_gestures_test {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;

// All times in these tests are counted in samples, and this is one second of them, so the
// ten-second view spans 480000. It is an integer, so multiplying it by a fractional number of
// seconds gives a double that has to be converted back.
constexpr std::uint64_t kSecond = 48000;

// Two audio lanes, ten seconds long; lane 1 holds a clip from 1 s to 3 s.
Session two_lanes() {
    // The clip has id 10 and lasts 2 * kSecond from kSecond, which leaves the rest of lane 1 and
    // the whole of lane 2 empty. Tests that need a press on an empty lane rely on this and use
    // times past 3 s.
    return SessionBuilder()
        .lane(1, "DRUMS")
        .lane(2, "BASS")
        .clip(1, audio_clip(10, kSecond, 2 * kSecond))
        .with([](Session& s) { s.length = Samples{10 * kSecond}; })
        .build();
}

// A project window showing ten seconds, with every action dispatched on it kept in order.
struct Page {
    // The session is moved into the harness, and the members are all initialised before the body
    // runs. That is why the body can hand `log` to the dispatch hook although it is declared after
    // `h`.
    explicit Page(Session session = two_lanes()) : h(testing::with_session(std::move(session))) {
        // The hook captures its own copy of the shared pointer, so both copies refer to one
        // vector. The action arrives by reference, so a clone is stored to be examined after the
        // dispatch has ended.
        h.tw().window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        // A fixed start and span make x a linear function of time, which x_of depends on. Snapping
        // is off so that committed times come from the pointer position and are not pulled to a
        // grid.
        h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport.start = Samples{0};
            e.viewport.span = 10 * kSecond;
            e.snap.on = false;
            cx.notify();
        });
        // Element bounds are looked up by id, so the changed viewport has to be drawn before a
        // test asks where anything is.
        h.draw();
    }
    WorkspaceHarness h;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();

    gui::testing::TestWindow& tw() { return h.tw(); }
    const EditView& view() { return h.w().edit_view.read(h.app()); }
    // A missing element fails the test without stopping it: the caller gets empty bounds and
    // carries on, so the first failure, which prints the id, is the one to read.
    gui::Bounds at(const gui::ElementId& id) {
        const auto b = tw().bounds(id);
        EXPECT_TRUE(b.has_value()) << id.display();
        return b.value_or(gui::Bounds{});
    }
    gui::Bounds strip() { return at(gui::ElementId("edit-scrub-strip")); }
    // The window x of a time in seconds.
    float x_of(double seconds) {
        // Right only while the view starts at 0 and spans ten seconds, as the constructor sets it.
        // With a strip 1000 points wide starting at x 200, 2.5 s gives 200 + 1000 * 0.25 = 450.
        const gui::Bounds s = strip();
        return s.left() + s.size.width * static_cast<float>(seconds / 10.0);
    }
    // The vertical middle of the lane, so that small offsets such as the 3 or 10 points some tests
    // add should stay within the same lane.
    float lane_y(TrackId track) {
        const gui::Bounds l = at(gui::ElementId("lane", track));
        return l.top() + l.size.height / 2;
    }
    // Changes the editor directly, without a gesture, and redraws, so that handles which appear
    // with the new state, such as a range's edges, can be found straight afterwards.
    void editor(const std::function<void(editing::Editor&)>& f) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            f(e);
            cx.notify();
        });
        h.draw();
    }
    // Sets up a finished range selection without dragging one. It also switches to the Range tool
    // and leaves it on. The conversion truncates, which is exact for the whole seconds the tests
    // pass: 3 becomes 144000.
    void range(std::vector<TrackId> tracks, double from, double to) {
        editor([&](editing::Editor& e) {
            e.tool = editing::Tool::Range;
            e.range = RangeSelection{std::move(tracks), Samples{static_cast<std::uint64_t>(from * kSecond)},
                                     Samples{static_cast<std::uint64_t>(to * kSecond)}};
        });
    }
    // Presses at `from`, moves through `moves` with the left button held, and keeps it held.
    void hold(gui::Point from, const std::vector<gui::Point>& moves, gui::Modifiers m = {}) {
        tw().mouse_move(from);
        tw().mouse_down(from, gui::MouseButton::Left, m);
        for (const gui::Point p : moves) tw().mouse_move(p, gui::MouseButton::Left, m);
        h.settle();
    }
    // Settles first, so that the handlers' effects are in place, and then draws, so that the next
    // bounds lookup sees the layout after the commit.
    void release(gui::Point at, gui::Modifiers m = {}) {
        tw().mouse_up(at, gui::MouseButton::Left, m);
        h.settle();
        h.draw();
    }
    // Goes through the midpoint before the end, so the gesture gets two moves: one from x 100 to x
    // 300 passes through 200. The modifiers are held from press to release; tests that change them
    // midway send the events themselves.
    void drag(gui::Point from, gui::Point to, gui::Modifiers m = {}) {
        hold(from, {{(from.x + to.x) / 2, (from.y + to.y) / 2}, to}, m);
        release(to, m);
    }
    // Empties the shared vector in place. Pointing `log` at a new vector instead would leave the
    // dispatch hook writing to the old one. Tests call this after their set-up, so that only the
    // gesture's own actions are counted.
    void forget() { log->clear(); }

    // The actions of type A dispatched since the last forget, in order.
    template <class A>
    std::vector<A> sent() {
        return testing::sent_of<A>(*log);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const gui::BoxedAction& a : *log) out.emplace_back(a->name());
        return out;
    }
    // The index of the first action named `name`, or -1.
    int index_of(const std::string& name) {
        // Dispatch order is the order of the log, so comparing two of these indices tells which
        // action went first. Check for -1 before comparing, because a missing action would
        // otherwise seem to come before the others.
        const auto all = names();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == name) return static_cast<int>(i);
        return -1;
    }
};

// Rounds to the nearest sample, unlike Page::range, which truncates. Used where a test needs an
// exact sample position: secs(3) is 144000.
std::uint64_t secs(double s) { return static_cast<std::uint64_t>(std::llround(s * kSecond)); }

// Times through a ten-second view may be a few samples off a whole second at the strip's width.
void expect_time(Samples got, double seconds) {
    // The 60 samples allowed are 1.25 ms, or one part in 8000 of the ten-second view. That absorbs
    // the rounding of float coordinates but still fails for a time that is visibly wrong.
    EXPECT_NEAR(static_cast<double>(got.value), seconds * kSecond, 60.0) << "seconds " << seconds;
}

TEST(ArrangementBand, AClipBandKeepsTheModifiersItBeganWithAndCommitsRawTimes) {
    Page p;
    const gui::Point from{p.x_of(4), p.lane_y(1)};
    const gui::Point to{p.x_of(6), p.lane_y(2)};
    gui::Modifiers shift;
    shift.shift = true;
    // Pressed without shift, which is held only during the next two moves. The additive result
    // below therefore shows that the band takes its modifiers from the moves that begin it and not
    // from the press.
    p.tw().mouse_down(from);
    // One point each way is a distance of about 1.4, which stays below the threshold even though
    // the button is down.
    p.tw().mouse_move({from.x + 1, from.y + 1}, gui::MouseButton::Left,
                      shift);  // under 2 points: no band yet
    p.h.settle();
    EXPECT_FALSE(p.view().gesture.has_value());
    p.tw().mouse_move({from.x + 30, from.y + 5}, gui::MouseButton::Left, shift);
    p.tw().mouse_move(to, gui::MouseButton::Left);  // shift let go before the end
    p.h.settle();
    ASSERT_TRUE(p.view().gesture.has_value());
    const auto* band = std::get_if<Gesture::Band>(&p.view().gesture->kind);
    ASSERT_NE(band, nullptr);
    // The band is anchored at the press, not at the later point where the pointer crossed the
    // threshold, so the first points of travel are not lost from the region.
    EXPECT_EQ(band->start, from);
    EXPECT_EQ(band->current, to);
    // Mode 1 is what a shift band holds, and it survives the last move without shift. The release
    // carries no modifiers either, and the action still comes out additive.
    EXPECT_EQ(band->mode, 1);
    p.release(to);

    const auto marquee = p.sent<actions::MarqueeClips>();
    ASSERT_EQ(marquee.size(), 1u);
    EXPECT_TRUE(marquee[0].additive);
    EXPECT_EQ(marquee[0].tracks, (std::vector<TrackId>{1, 2}));
    expect_time(marquee[0].start, 4);
    expect_time(marquee[0].end, 6);
    EXPECT_FALSE(p.view().gesture.has_value());

    // Drawn leftwards, the region still runs from the earlier time.
    p.forget();
    // Three points down stays inside lane 1, so just one track is expected. This drag has no
    // shift, which also shows that the mode of the previous band does not linger.
    p.drag({p.x_of(6), p.lane_y(1)}, {p.x_of(5), p.lane_y(1) + 3});
    const auto back = p.sent<actions::MarqueeClips>();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(back[0].additive);
    EXPECT_EQ(back[0].tracks, (std::vector<TrackId>{1}));
    expect_time(back[0].start, 5);
    expect_time(back[0].end, 6);
}

// Unlike a clip band, which sorts its times, a range band passes them on in the order drawn:
// pressed at 7 s and released at 5 s, it sends start 7 and end 5. The tracks still come in lane
// order, although the drag goes from lane 2 up to lane 1.
TEST(ArrangementBand, ARangeBandSelectsWithItsModeAndSettledEdges) {
    struct Case {
        const char* what;
        bool shift;
        bool alt;
        RangeEdit mode;
    };
    const Case cases[] = {
        {"plain", false, false, RangeEdit::Replace},
        {"shift", true, false, RangeEdit::Add},
        {"option", false, true, RangeEdit::Subtract},
        {"option wins over shift", true, true, RangeEdit::Subtract},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so that the range selected by one case cannot combine with
        // the Add or Subtract of the next.
        Page p;
        p.editor([](editing::Editor& e) { e.tool = editing::Tool::Range; });
        gui::Modifiers m;
        m.shift = c.shift;
        m.alt = c.alt;
        p.forget();
        // Drawn right to left: the two times keep the band's order.
        p.drag({p.x_of(7), p.lane_y(2)}, {p.x_of(5), p.lane_y(1)}, m);
        EXPECT_TRUE(p.sent<actions::MarqueeClips>().empty());
        const auto select = p.sent<actions::SelectRange>();
        ASSERT_EQ(select.size(), 1u);
        EXPECT_EQ(*select[0].tracks, (std::vector<TrackId>{1, 2}));
        expect_time(select[0].start, 7);
        expect_time(select[0].end, 5);
        EXPECT_EQ(select[0].mode, c.mode);
    }
}

// Two different reasons for sending nothing: under the pointer and range tools a band does exist
// and is dropped when released over the headers, while under the blade no band begins at all.
TEST(ArrangementBand, NothingIsCommittedOverTheHeadersOrUnderTheBlade) {
    struct Case {
        const char* what;
        editing::Tool tool;
        bool to_headers;
    };
    const Case cases[] = {
        {"clip band released over the headers", editing::Tool::Pointer, true},
        {"range band released over the headers", editing::Tool::Range, true},
        {"blade over an empty lane", editing::Tool::Blade, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.editor([&](editing::Editor& e) { e.tool = c.tool; });
        // At 6 s the press is well past the clip's end at 3 s, so it lands on an empty lane and
        // not on the clip.
        const gui::Point from{p.x_of(6), p.lane_y(1)};
        const gui::Point to = c.to_headers ? p.tw().centre(gui::ElementId("track-header", 2))
                                           : gui::Point{p.x_of(8), p.lane_y(2)};
        p.forget();
        p.hold(from, {{from.x - 20, from.y + 10}, to});
        // Checked while the button is still down. Without it, a band that never started would pass
        // the checks for empty actions below just as well as one that was dropped.
        EXPECT_EQ(p.view().gesture.has_value(), c.tool != editing::Tool::Blade);
        p.release(to);
        EXPECT_TRUE(p.sent<actions::MarqueeClips>().empty());
        EXPECT_TRUE(p.sent<actions::SelectRange>().empty());
        EXPECT_FALSE(p.view().gesture.has_value());
    }
}

// The action's first time is the edge that stayed put and its second is the dragged one, even when
// that puts them in reverse order. Dragging the end of 3–4 s to 2 s sends (3, 2); dragging the
// start to 6 s sends (4, 6).
TEST(ArrangementRange, AnEdgeDraggedPastTheOtherCommitsTheFixedEdgeFirst) {
    struct Case {
        const char* what;
        int edge;
        double to;
        double first;
    };
    // The range runs from 3 s to 4 s on lane 1.
    const Case cases[] = {
        {"end edge from 4 s to 2 s", 1, 2, 3},
        {"start edge from 3 s to 6 s", 0, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.range({1}, 3, 4);
        // The handle's key is the edge number plus 2 for this range on lane 1: 2 for the start
        // edge and 3 for the end edge.
        const gui::Point handle =
            p.tw().centre(gui::ElementId("range-edge", static_cast<std::uint64_t>(c.edge) + 2));
        const gui::Point to{p.x_of(c.to), handle.y};
        p.forget();
        p.hold(handle, {{handle.x + (to.x - handle.x) / 2, handle.y}, to});
        const auto* edge = std::get_if<Gesture::RangeEdge>(&p.view().gesture->kind);
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(edge->edge, c.edge);
        // This matters most in the start-edge case, where the live edge is already at 6 s while
        // the editor's range still begins at sample 144000.
        EXPECT_EQ(p.h.editor().range->start, Samples{secs(3)});  // the editor is untouched until the release
        p.release(to);
        const auto select = p.sent<actions::SelectRange>();
        ASSERT_EQ(select.size(), 1u);
        EXPECT_EQ(*select[0].tracks, (std::vector<TrackId>{1}));
        expect_time(select[0].start, c.first);
        expect_time(select[0].end, c.to);
        EXPECT_EQ(select[0].mode, RangeEdit::Replace);
    }
}

TEST(ArrangementRange, AMoveCommitsItsSettledTravelAndRowsAndNothingWhenBroughtBack) {
    Page p;
    p.range({1}, 2, 4);
    const gui::Point grab = p.tw().centre(gui::ElementId("range-grab", 1));
    // The target is offset from the grab point by the width of two seconds, so it does not matter
    // where within the range the handle's centre lies. The y moves to lane 2, one row down.
    const gui::Point later{grab.x + (p.x_of(2) - p.x_of(0)), p.lane_y(2)};
    p.forget();
    p.hold(grab, {{grab.x + 40, grab.y}, later});
    const auto* move = std::get_if<Gesture::RangeMove>(&p.view().gesture->kind);
    ASSERT_NE(move, nullptr);
    // Rows and travel are differences from the press, not positions: one lane down and 96000
    // samples later. The release sends the same two values as `down` and `along`.
    EXPECT_EQ(move->rows, 1);
    EXPECT_NEAR(static_cast<double>(move->travel), 2.0 * kSecond, 60.0);
    // The clip's slice from 2 s is drawn landing on the lane below, two seconds on.
    ASSERT_FALSE(move->slices.empty());
    // The clip covers 1–3 s and the range 2–4 s, so they overlap from 2 s to 3 s. That piece is
    // previewed on track 2, one row below its own.
    EXPECT_EQ(move->slices[0].to, 2u);
    p.release(later);
    const auto moved = p.sent<actions::MoveRange>();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NEAR(static_cast<double>(moved[0].along), 2.0 * kSecond, 60.0);
    EXPECT_EQ(moved[0].down, 1);

    p.forget();
    p.hold(grab, {{grab.x + 60, grab.y + 30}, grab});
    p.release(grab);
    EXPECT_TRUE(p.sent<actions::MoveRange>().empty());
}

TEST(ArrangementTrim, TheLiveExtentFollowsThePointerAndTheReleaseCommitsTheLastOne) {
    Page p;
    const gui::Point handle = p.tw().centre(gui::ElementId("clip-trim-end", 10));
    const gui::Point to{p.x_of(2.5), handle.y};
    p.forget();
    p.hold(handle, {{handle.x - 20, handle.y}, to});
    const auto* trim = std::get_if<Gesture::Trim>(&p.view().gesture->kind);
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(trim->edge, 1);
    // The clip starts at 1 s, so an end at 2.5 s leaves 1.5 s, or 72000 samples. The session's
    // clip must keep its two seconds meanwhile, because the preview lives in the gesture alone.
    EXPECT_NEAR(static_cast<double>(trim->extent.duration.value), 1.5 * kSecond, 60.0);
    EXPECT_EQ(p.h.session().tracks.at(1).clips.at(0).timeline.duration, Samples{2 * kSecond});

    // Another edit takes the clip away: further moves keep the last preview.
    const Gesture before = *p.view().gesture;
    // With the clip gone there is nothing to work out a new extent from. The gesture must survive
    // this and neither follow the pointer nor disappear.
    p.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(1).clips.clear();
        cx.notify();
    });
    p.tw().mouse_move({p.x_of(5), handle.y}, gui::MouseButton::Left);
    p.h.settle();
    const auto* kept = std::get_if<Gesture::Trim>(&p.view().gesture->kind);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->time, std::get<Gesture::Trim>(before.kind).time);
    // The pointer is at 5 s, but the action must carry 2.5 s: the release commits the stored
    // preview and does not work out a time from where the button went up.
    p.release({p.x_of(5), handle.y});
    const auto trims = p.sent<actions::TrimClip>();
    ASSERT_EQ(trims.size(), 1u);
    EXPECT_EQ(trims[0].track, 1u);
    EXPECT_EQ(trims[0].clip, 10u);
    EXPECT_EQ(trims[0].edge, TrimSide::End);
    expect_time(trims[0].to, 2.5);
}

TEST(ArrangementRuler, APressLocatesADragScrubsAndAShiftPressAnchorsARange) {
    Page p;
    const float y = p.strip().top() + p.strip().size.height / 2;
    p.forget();
    p.drag({p.x_of(2), y}, {p.x_of(5), y});
    const auto located = p.sent<actions::LocatePlayhead>();
    // At least two, because the press itself locates and the moves after it locate again. The
    // exact number is left open; only the first and last positions are fixed.
    ASSERT_GE(located.size(), 2u);
    expect_time(located.front().at, 2);
    expect_time(located.back().at, 5);
    EXPECT_TRUE(p.sent<actions::SelectTimeRange>().empty());

    gui::Modifiers shift;
    shift.shift = true;
    p.forget();
    p.hold({p.x_of(6), y}, {{p.x_of(5), y}, {p.x_of(3), y}}, shift);
    // Shift is no longer held at the release. The range still counts from the anchor set by the
    // press, as the checks on the first and last actions show.
    p.release({p.x_of(3), y});
    const auto ranges = p.sent<actions::SelectTimeRange>();
    ASSERT_GE(ranges.size(), 2u);
    expect_time(ranges.front().start, 6);  // zero length at the press
    EXPECT_EQ(ranges.front().start, ranges.front().end);
    EXPECT_EQ(ranges.back().start, ranges.front().start);  // extended from that anchor
    // The end lies before the start, 3 s against 6 s: the action keeps the anchor first and does
    // not sort its times.
    expect_time(ranges.back().end, 3);
    EXPECT_TRUE(p.sent<actions::LocatePlayhead>().empty());

    // A plain press after the range forgets the anchor and locates.
    p.forget();
    // Without shift the press must not extend from the 6 s anchor of the previous drag. If the
    // anchor were still there, this drag would send time ranges and no locate.
    p.drag({p.x_of(1), y}, {p.x_of(2), y});
    EXPECT_TRUE(p.sent<actions::SelectTimeRange>().empty());
    expect_time(p.sent<actions::LocatePlayhead>().front().at, 1);
}

TEST(ArrangementWheel, ScrollsAndZoomsOverTheTimelineOnly) {
    using Unit = gui::ScrollDelta::Unit;
    // An empty `zoom` or `scroll` means that no such action may be sent. The zoom factors work out
    // at 20 points a line and 180 points for a change of 1, so two lines give 1 + 40 / 180, about
    // 1.22, and two lines the other way about 0.78.
    struct Case {
        const char* what;
        bool over_headers;
        Unit unit;
        gui::Point delta;
        bool command;
        std::optional<float> zoom;
        // Only whether this is set counts. The 1 in the table is never compared; the real distance
        // depends on the strip's width and is worked out in the loop.
        std::optional<std::int64_t> scroll;
    };
    // The view shows 480000 samples; the strip's width is read below.
    const Case cases[] = {
        {"two lines towards the user with command", false, Unit::Lines, {0, 2}, true, 1 + 40.0f / 180, {}},
        {"two lines away with command", false, Unit::Lines, {0, -2}, true, 1 - 40.0f / 180, {}},
        {"vertical without command", false, Unit::Lines, {0, 3}, false, {}, {}},
        {"horizontal under one sample", false, Unit::Points, {0.0001f, 0}, false, {}, {}},
        {"horizontal, ten points", false, Unit::Points, {10, 0}, false, {}, 1},
        {"over the headers, with command", true, Unit::Lines, {0, 2}, true, {}, {}},
        {"over the headers, horizontal", true, Unit::Points, {10, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        // The pointer is a quarter of the way along the strip, which is where the zoom anchor of
        // 0.25 comes from: the anchor is a fraction of the strip and not a time.
        const gui::Bounds strip = p.strip();
        const gui::Point at = c.over_headers ? p.tw().centre(gui::ElementId("track-header", 1))
                                             : gui::Point{strip.left() + strip.size.width / 4, p.lane_y(2)};
        gui::Modifiers m;
        m.platform = c.command;
        p.forget();
        p.tw().scroll(at, gui::ScrollDelta{c.unit, c.delta}, m);
        p.h.settle();
        const auto zoom = p.sent<actions::ZoomTimeline>();
        ASSERT_EQ(zoom.size(), c.zoom ? 1u : 0u);
        if (c.zoom) {
            EXPECT_FLOAT_EQ(zoom[0].factor, *c.zoom);
            EXPECT_FLOAT_EQ(zoom[0].anchor, 0.25f);
        }
        const auto scroll = p.sent<actions::ScrollTimeline>();
        // A delta of 0.0001 points is worth less than one sample at usual widths: on a 960-point
        // strip it is 0.05 of a sample. It must send nothing, not a scroll of zero.
        ASSERT_EQ(scroll.size(), c.scroll ? 1u : 0u);
        if (c.scroll) {
            // The delta's share of the strip times the span, negated.
            const auto expected = -std::llround(10.0 / strip.size.width * 10 * kSecond);
            // For example, ten points on a 960-point strip are 10 / 960 of 480000 samples, which
            // is 5000, so the action carries -5000.
            EXPECT_EQ(scroll[0].delta, expected);
        }
    }
    Page p;
    p.forget();
    // A pinch needs no command key to zoom, so it is checked separately over the headers, where it
    // must be ignored like the wheel.
    p.tw().pinch(p.tw().centre(gui::ElementId("track-header", 1)), 0.5f);
    p.h.settle();
    EXPECT_TRUE(p.sent<actions::ZoomTimeline>().empty());
}

TEST(ArrangementHeader, FaderAndPanDraggedPastTheirEndsClampAndTheReleaseLetsGo) {
    struct Case {
        const char* what;
        const char* control;
        bool right;
        ParamRef param;
        // The level expected at the control's end. A level is a full 16-bit number, so 0 and 65535
        // are its limits, and a drag past them must stop there and not wrap round.
        std::uint16_t level;
    };
    const Case cases[] = {
        {"fader past its left end", "header-fader", false, ParamRef::track_volume(2), 0},
        {"fader past its right end", "header-fader", true, ParamRef::track_volume(2), 65535},
        {"pan past its left end", "header-pan", false, ParamRef::track_pan(2), 0},
        {"pan past its right end", "header-pan", true, ParamRef::track_pan(2), 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        const gui::Bounds control = p.at(gui::ElementId(c.control, 2));
        const gui::Point from{control.left() + control.size.width / 2,
                              control.top() + control.size.height / 2};
        // Far enough outside the control that the value can only be right if it is clamped. The y
        // stays the same, so only horizontal travel counts.
        const gui::Point to{c.right ? control.right() + 200 : control.left() - 100, from.y};
        p.forget();
        p.hold(from, {{from.x + 5, from.y}, to});
        const auto moves = p.sent<actions::MoveParam>();
        ASSERT_FALSE(moves.empty());
        // The other headers' controls hear the same drag and leave it alone.
        for (const auto& m : moves) EXPECT_EQ(m.param, c.param);
        EXPECT_EQ(moves.back().value, c.level);
        EXPECT_TRUE(moves.back().touch);
        // The view remembers which parameter is held for as long as the button is down. The
        // release uses this to send exactly one ReleaseParam and then clears it, wherever the
        // pointer is by then.
        EXPECT_EQ(p.view().held_param, c.param);
        p.release(to);
        const auto released = p.sent<actions::ReleaseParam>();
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0].param, c.param);
        EXPECT_FALSE(p.view().held_param.has_value());
    }
}

TEST(ArrangementRelease, AHeldParameterIsReleasedBeforeTheGestureCommitsOverTheViewAndOutsideIt) {
    for (const bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "outside the view" : "over the view");
        Page p;
        const gui::Bounds view = p.at(gui::ElementId("edit-view"));
        const gui::Point inside{p.x_of(5), p.lane_y(1)};
        // Five points above the view's top edge, so the release does not land on the view. The
        // check that follows makes sure there is room for this point inside the window.
        const gui::Point away{view.left() + 10, view.top() - 5};
        if (outside) {
            ASSERT_GT(view.top(), 10.0f);
        }
        // Plants a held parameter and a trim of clip 10 on track 1 at the same time, a state that
        // is awkward to reach with one pointer, so that the order of the two commits can be seen.
        p.h.w().edit_view.update(p.h.app(), [](EditView& v, EditView::Cx&) {
            v.held_param = ParamRef::track_volume(1);
            v.gesture = Gesture{Gesture::Trim{1, 10, Samples{secs(2)}, {}, 1}};
        });
        p.forget();
        p.tw().mouse_down(outside ? away : inside);
        p.release(outside ? away : inside);
        const int release = p.index_of("velmora::ReleaseParam");
        const int trim = p.index_of("velmora::TrimClip");
        // Both actions must be present before their order means anything: an absent ReleaseParam
        // has index -1 and would pass the comparison.
        ASSERT_GE(release, 0);
        ASSERT_GE(trim, 0);
        EXPECT_LT(release, trim);
        EXPECT_FALSE(p.view().held_param.has_value());
        EXPECT_FALSE(p.view().gesture.has_value());
    }
}

TEST(ArrangementBlade, TheMarkFollowsThePointerOnlyUnderTheBlade) {
    Page p;
    // Lane 2 has no clips, so the mark is shown to depend on the tool and the pointer alone, not
    // on a clip being under it.
    const gui::Point over{p.x_of(5), p.lane_y(2)};
    p.tw().mouse_move(over);
    p.h.settle();
    EXPECT_FALSE(p.view().blade_mark.has_value());
    p.editor([](editing::Editor& e) { e.tool = editing::Tool::Blade; });
    p.tw().mouse_move(over);
    p.h.settle();
    ASSERT_TRUE(p.view().blade_mark.has_value());
    expect_time(p.view().blade_mark->at, 5);
    p.editor([](editing::Editor& e) { e.tool = editing::Tool::Pointer; });
    // The mark is checked after one more move under the pointer tool; the test does not say
    // whether changing the tool is enough to remove it.
    p.tw().mouse_move({over.x + 10, over.y});
    p.h.settle();
    EXPECT_FALSE(p.view().blade_mark.has_value());
}

// Track 1's volume lane, shown, with points at 1 s (a quarter up) and 3 s (near the top).
struct LanePage : Page {
    // Showing the lane changes the layout, so it is drawn again here; otherwise the surface and
    // its points could not be looked up by the tests.
    LanePage() : Page(with_volume()) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) { e.reveal_lane(lane, cx); });
        h.draw();
    }
    // Static because it supplies the argument for the base class, at a time when this class's own
    // members, `lane` among them, do not exist yet.
    static Session with_volume() {
        return SessionBuilder()
            .lane(1, "DRUMS")
            .lane(2, "BASS")
            .with([](Session& s) { s.length = Samples{10 * kSecond}; })
            .edit(1,
                  [](Track& t) {
                      const std::vector<automation::Breakpoint> points{
                          {1, Samples{kSecond}, Level(16384), {}},
                          {2, Samples{3 * kSecond}, Level(60000), {}}};
                      // The curve drives the volume of the same track at full depth. Its target
                      // must match the parameter that `lane` is made from, or the lane shown would
                      // not be the one holding these points.
                      t.bindings.push_back(
                          automation::Binding{automation::ControlSource{automation::Curve(points)},
                                              ParamRef::track_volume(1), automation::Binding::full_depth});
                  })
            .build();
    }
    gui::Bounds surface() { return at(gui::ElementId("lane-surface", lane.key())); }
    editor::BindingRef lane = editor::BindingRef::for_param(ParamRef::track_volume(1));
};

TEST(ArrangementRelease, APendingCurveCommitsItsWholeLane) {
    const editor::BindingRef lane = editor::BindingRef::for_param(ParamRef::track_volume(1));
    const std::vector<automation::Breakpoint> points{{1, Samples{0}, Level(100), {}},
                                                     {2, Samples{secs(1)}, Level(900), {}}};
    LanePage p;
    // The planted points, 100 at 0 s and 900 at 1 s, differ from the session's own 16384 and
    // 60000. A commit that read the curve from the session instead of the gesture would therefore
    // be caught.
    p.h.w().edit_view.update(p.h.app(), [&](EditView& v, EditView::Cx&) {
        v.gesture = Gesture{Gesture::Curve{
            PendingCurve{lane, std::make_shared<const std::vector<automation::Breakpoint>>(points), {}, {}}}};
    });
    p.forget();
    p.tw().mouse_down({p.x_of(5), p.lane_y(1)});
    p.release({p.x_of(5), p.lane_y(1)});
    const auto set = p.sent<actions::SetCurve>();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].binding, lane);
    EXPECT_EQ(*set[0].points, points);
    EXPECT_FALSE(p.view().gesture.has_value());
}

// Through the root's routes: the moves of a breakpoint drag preview the curve in the waveforms,
// redrawn at most once per 16 ms, and the release commits one curve as one step.
TEST(ArrangementRelease, ABreakpointDragRefreshesTheWaveformsAtMostOncePer16msAndCommitsOneCurve) {
    using namespace std::chrono_literals;
    LanePage p;
    // A function and not a stored reference, so that each check reads the controller afresh after
    // the clock or the gesture has moved on.
    const auto& waves = [&]() -> const waveform::WaveformController& {
        return p.h.w().waveforms.read(p.h.app());
    };
    const std::uint64_t ticks = waves().tick;
    const std::size_t undo = p.h.session().undo_stack.size();
    const gui::Point point = p.tw().centre(gui::ElementId(fmt::format("curve-point-{}-{}", p.lane.key(), 1)));
    p.forget();
    p.hold(point, {{point.x + 20, point.y}, {point.x + 40, point.y - 4}, {point.x + 60, point.y - 8}});
    const auto previews = p.sent<actions::PreviewWaveformCurve>();
    ASSERT_GE(previews.size(), 2u);
    // The test window's clock moves only when told to, so however long the moves take to run, no
    // time has passed and the refresh is still pending.
    EXPECT_EQ(waves().tick, ticks) << "no refresh before 16 ms";
    EXPECT_TRUE(waves().preview_pending);
    p.tw().clock().advance(16ms);
    p.h.settle();
    // Three moves and one refresh: the moves replace the waiting preview and do not queue a
    // refresh each.
    EXPECT_EQ(waves().tick, ticks + 1) << "one refresh for every move so far";
    ASSERT_TRUE(waves().curve_preview);
    EXPECT_EQ(*waves().curve_preview->points, *previews.back().points) << "from the newest";

    p.release({point.x + 60, point.y - 8});
    ASSERT_EQ(p.sent<actions::SetCurve>().size(), 1u);
    EXPECT_EQ(p.h.session().undo_stack.size(), undo + 1);
    // What is committed is the last curve previewed, point for point, so the release may not
    // recompute it or round it differently.
    EXPECT_EQ(p.h.session().lane_points(p.lane), *previews.back().points);
    EXPECT_FALSE(waves().curve_preview);
    EXPECT_FALSE(waves().preview_pending);
}

TEST(ArrangementRelease, ALaneBandSelectsTheBreakpointsItCoversAndSendsNoCurve) {
    LanePage p;
    const gui::Bounds s = p.surface();
    // From near the lane's top left of the first point to its bottom between the two points.
    p.forget();
    // The band runs from 0.5 s to 2 s over nearly the full height of the lane. It takes in the
    // point at 1 s and leaves out the one at 3 s, so only id 1 is expected.
    p.drag({p.x_of(0.5), s.top() + 2}, {p.x_of(2), s.bottom() - 2});
    EXPECT_EQ(p.view().lane_selection(p.lane).ids(), (std::vector<automation::PointId>{1}));
    EXPECT_TRUE(p.sent<actions::SetCurve>().empty());
    EXPECT_FALSE(p.view().gesture.has_value());
}

TEST(ArrangementRelease, ALeftPressBringsTheKeyboardIntoTheView) {
    Page p;
    // The keyboard focus is taken away first, since otherwise the check after the press could pass
    // because the view had it from the start.
    p.h.tw().window().blur();
    p.h.settle();
    EXPECT_FALSE(p.tw().focused(gui::ElementId("edit-view")));
    p.tw().mouse_down({p.x_of(5), p.lane_y(2)});
    p.release({p.x_of(5), p.lane_y(2)});
    EXPECT_TRUE(p.tw().focused(gui::ElementId("edit-view")));
}

// ---- with the session's own handlers

TEST(ArrangementGestureHistory, EachGestureIsOneUndoStepAndChangesNothingBeforeItsRelease) {
    // `path` is a function because the handles can be found only after `set_up` has run and drawn:
    // the range's grab handle does not exist before there is a range.
    struct Case {
        const char* what;
        std::function<void(Page&)> set_up;
        std::function<std::pair<gui::Point, gui::Point>(Page&)> path;
    };
    const Case cases[] = {
        {"trim the clip's end to 2.5 s", [](Page&) {},
         [](Page& p) {
             const gui::Point h = p.tw().centre(gui::ElementId("clip-trim-end", 10));
             return std::pair{h, gui::Point{p.x_of(2.5), h.y}};
         }},
        {"move the range one second on", [](Page& p) { p.range({1}, 1, 2); },
         [](Page& p) {
             const gui::Point g = p.tw().centre(gui::ElementId("range-grab", 1));
             return std::pair{g, gui::Point{g.x + p.x_of(1) - p.x_of(0), g.y}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        c.set_up(p);
        const auto [from, to] = c.path(p);
        // A full copy and not a reference, since the session is edited in place and a reference
        // would always compare equal to itself.
        const Session before = p.h.session();
        const auto trace = p.h.trace();
        p.hold(from, {{(from.x + to.x) / 2, (from.y + to.y) / 2}, to});
        // The tracks and the undo count are compared separately, as an edit could change the
        // tracks without recording a step, or record a step for a change that is not final.
        EXPECT_EQ(p.h.session().tracks, before.tracks);
        EXPECT_EQ(p.h.trace().undo, trace.undo);
        p.release(to);
        EXPECT_NE(p.h.session().tracks, before.tracks);
        EXPECT_EQ(p.h.trace().undo, trace.undo + 1);
    }
}

TEST(ArrangementGestureHistory, AMarqueeSelectsOnceOnItsReleaseAndEditsNothing) {
    Page p;
    // The band runs from 0.5 s to 3.5 s and reaches lane 2, so it encloses the whole clip from 1 s
    // to 3 s and does not depend on how partly covered clips are treated.
    const gui::Point from{p.x_of(0.5), p.lane_y(1) - 10};
    const gui::Point to{p.x_of(3.5), p.lane_y(2)};
    const Session before = p.h.session();
    const auto trace = p.h.trace();
    p.hold(from, {{p.x_of(2), p.lane_y(1)}, to});
    // No clip set exists yet while the band is open; the selection is made by the action the
    // release sends.
    EXPECT_EQ(p.h.editor().selection.clip_set(), nullptr);
    p.release(to);
    ASSERT_NE(p.h.editor().selection.clip_set(), nullptr);
    EXPECT_TRUE(p.h.editor().selection.contains(1, 10));
    EXPECT_EQ(p.h.session().tracks, before.tracks);
    EXPECT_TRUE(p.h.left_no_trace(trace));  // a selection is not an edit
}

TEST(ArrangementGestureHistory, AFaderDragWhileStoppedMovesTheVolumeAndLeavesNothingHeld) {
    Page p;
    const gui::Bounds fader = p.at(gui::ElementId("header-fader", 1));
    const gui::Point from{fader.left() + fader.size.width / 2, fader.top() + fader.size.height / 2};
    const gui::Point to{fader.right() + 50, from.y};  // +12 dB
    p.drag(from, to);
    // Stopped, each move goes straight to the session's parameter (through the transport).
    ASSERT_FALSE(p.h.transport_session->edits.empty());
    const auto& [param, level, at] = p.h.transport_session->edits.back();
    EXPECT_EQ(param, ParamRef::track_volume(1));
    EXPECT_EQ(level, Level(65535));
    (void)at;
    EXPECT_FALSE(p.view().held_param.has_value());
    const auto& pass = p.h.transport().param_pass();
    // Two outcomes are accepted: no pass exists at all, or one does but no longer holds this
    // volume. Either way the parameter has been let go.
    EXPECT_TRUE(!pass || !pass->held.contains(ParamRef::track_volume(1)));
}

}  // namespace
}  // namespace arrangement_gestures_test
}  // namespace velmora::ui
