// What a track lane draws over its clips: the time range's band and edge handles on the tracks
// the range covers, and the outlines of clips a drop or a range move would place.
#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/overlays.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "gui/core/frame.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using testing::EditRowsRig;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;

// The predicates below compare painted colours with this theme's for exact equality, so they match
// only while the rig paints with the same dark theme.
const Theme kTheme = Theme::dark();

gui::Rgba alpha(gui::Rgba c, float a) {
    c.a = a;
    return c;
}

// Runs f on the editor entity and leaves a freshly drawn frame behind. f writes fields directly,
// so the notify after it is what tells observers to rebuild; without the settle and draw, later
// bounds and quad queries would read the previous frame.
void edit_editor(EditRowsRig& rig, const std::function<void(editing::Editor&)>& f) {
    rig.editor().update(rig.app(), [&](editing::Editor& e, editing::Editor::Cx& cx) {
        f(e);
        cx.notify();
    });
    rig.settle();
    // The same window size is used for each draw in this file, which keeps the lanes at the 820
    // points that the expected positions are worked out from.
    rig.tw().draw({1000, 600});
}

// Three lanes 820 points wide showing 100 samples a point from time 0.
void three_lanes(EditRowsRig& rig) {
    // Lane ids carry the track id, so this is track 1's lane. It must already have been laid out,
    // since the optional is dereferenced unchecked.
    const gui::Bounds lane = *rig.tw().bounds(gui::ElementId("lane", 1));
    ASSERT_EQ(lane.size.width, 820);
    *rig.read().timeline_probe = ProbePair{lane.left(), lane.size.width};
    // A span of 82000 samples over 820 points gives the scale: sample 10000 lands at point 100 and
    // a length of 2000 is 20 points wide.
    edit_editor(rig,
                [](editing::Editor& e) { e.viewport = editor::Viewport::over(Samples{0}, 82000, 48000); });
}

// Track 1 holds both clips, at points 0 to 100 and 200 to 300 under the scale of three_lanes;
// tracks 2 and 3 start empty, so an outline found there cannot come from a clip of their own.
Session three_tracks() {
    return SessionBuilder()
        .lane(1, "DRUMS")
        .lane(2, "BASS")
        .lane(3, "KEYS")
        .clip(1, audio_clip(10, 0, 10000))
        .clip(1, audio_clip(11, 20000, 10000))
        .with([](Session& s) { s.length = Samples{480000}; })
        .build();
}

// The lane's quads that match, in paint order.
std::vector<gui::Quad> lane_quads(EditRowsRig& rig, TrackId track,
                                  const std::function<bool(const gui::Quad&)>& f) {
    std::vector<gui::Quad> out;
    for (const auto& op : rig.tw().ops(gui::ElementId("lane", track))) {
        const auto* q = std::get_if<gui::Quad>(&op);
        if (q != nullptr && f(*q)) out.push_back(*q);
    }
    return out;
}

// Where the first quad that matches paints in the whole frame.
std::optional<std::size_t> paint_index(EditRowsRig& rig, const std::function<bool(const gui::Quad&)>& f) {
    // Searches the display list of the whole frame rather than one element's operations, so
    // indices found for different elements can be compared: the larger one paints later. An index
    // of 0 is a valid hit, hence nullopt for no match.
    const auto& items = rig.tw().window().frame().display_list().items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto* q = std::get_if<gui::Quad>(&items[i].op);
        if (q != nullptr && f(*q)) return i;
    }
    return std::nullopt;
}

bool is_band(const gui::Quad& q) {
    return q.fill == alpha(kTheme.target(), 0.18f) && q.border_color == alpha(kTheme.target(), 0.75f) &&
           q.border == gui::Edges<float>::all(1);
}
// The border is the target colour at full strength, while a band's border has alpha 0.75 and its
// fill 0.18, so the two predicates never accept the same quad.
bool is_outline(const gui::Quad& q) {
    return q.fill.a == 0 && q.border_color == kTheme.target() && q.border == gui::Edges<float>::all(1) &&
           q.radii == gui::Corners<float>::all(2);
}
bool is_handle_bar(const gui::Quad& q) { return q.fill == kTheme.target() && q.bounds.size.width == 4; }

// One rig is kept for all three tools, and only the tool changes between rounds. The range runs
// from sample 10000 to 30000, so its edges lie at points 100 and 300 of a lane.
TEST(LaneOverlays, TheRangeShowsItsBandAndHandlesOnCoveredTracksAndNoHandlesUnderTheBlade) {
    EditRowsRig rig(three_tracks());
    three_lanes(rig);
    edit_editor(rig, [](editing::Editor& e) {
        const std::vector<TrackId> tracks{1, 2};
        e.range = RangeSelection::create(Samples{10000}, Samples{30000}, tracks);
    });
    struct Case {
        editing::Tool tool;
        bool handles;
    };
    for (const Case c : {Case{editing::Tool::Pointer, true}, Case{editing::Tool::Range, true},
                         Case{editing::Tool::Blade, false}}) {
        SCOPED_TRACE(static_cast<int>(c.tool));
        edit_editor(rig, [&](editing::Editor& e) { e.tool = c.tool; });
        for (const TrackId track : {TrackId{1}, TrackId{2}, TrackId{3}}) {
            SCOPED_TRACE(track);
            const bool covered = track != 3;
            const gui::Bounds lane = *rig.tw().bounds(gui::ElementId("lane", track));
            const auto bands = lane_quads(rig, track, is_band);
            // A second band on a covered track fails here too, and the assertion guards the
            // bands[0] accesses below.
            ASSERT_EQ(bands.size(), covered ? 1u : 0u);
            if (covered) {
                const gui::Bounds b = bands[0].bounds;
                EXPECT_FLOAT_EQ(b.left() - lane.left(), 100);
                EXPECT_FLOAT_EQ(b.size.width, 200);
                EXPECT_FLOAT_EQ(b.top() - lane.top(), 6);
                EXPECT_FLOAT_EQ(lane.bottom() - b.bottom(), 6 + 1);  // above the lane's bottom border
            }
            std::vector<std::size_t> bars;  // where the handles' bars paint among everything
            for (const std::uint64_t edge : {0u, 1u}) {
                SCOPED_TRACE(edge);
                // Doubling the track id leaves room for the edge in the low bit, so ids never
                // collide: track 1 has 2 and 3, track 2 has 4 and 5, track 3 has 6 and 7.
                const gui::ElementId id("range-edge", edge + 2 * track);
                const auto handle = rig.tw().bounds(id);
                ASSERT_EQ(handle.has_value(), covered && c.handles);
                // Reached with no handle on track 3 and under the blade; bars then stays empty and
                // the paint order loop has nothing to compare.
                if (!handle) continue;
                // The 14-point handle is centred on its edge, so it starts 7 points earlier: the
                // end edge at 300 gives a handle from 293 to 307.
                EXPECT_FLOAT_EQ(handle->left() - lane.left(), (edge == 0 ? 100 : 300) - 7);
                EXPECT_EQ(handle->size.width, 14);
                EXPECT_EQ(rig.tw().cursor(id), gui::Cursor::ResizeColumn);
                // The visible bar is 4 points wide and centred in the handle, 5 points in from its
                // left. Matching the origin as well picks out this track's bar, because the other
                // covered track has bars at the same horizontal positions.
                const auto bar = paint_index(rig, [&](const gui::Quad& q) {
                    return is_handle_bar(q) &&
                           q.bounds.origin == (gui::Point{handle->left() + 5, handle->top()});
                });
                ASSERT_TRUE(bar);
                bars.push_back(*bar);
            }
            // The handles paint over the band.
            if (covered) {
                // Both covered tracks paint a band of the same look, so the bounds are needed to
                // find the one in this lane.
                const auto band = paint_index(
                    rig, [&](const gui::Quad& q) { return is_band(q) && q.bounds == bands[0].bounds; });
                ASSERT_TRUE(band);
                for (const std::size_t bar : bars) EXPECT_GT(bar, *band);
            }
        }
    }

    // Each handle's drag carries its own edge.
    edit_editor(rig, [](editing::Editor& e) { e.tool = editing::Tool::Pointer; });
    for (const std::uint64_t edge : {0u, 1u}) {
        SCOPED_TRACE(edge);
        const auto& records = rig.tw().window().frame().elements();
        // Looks at track 2's handles, ids 4 and 5, by the last part of the element's id path.
        const auto it = std::ranges::find_if(records, [&](const gui::ElementRecord& r) {
            return r.own_id && r.id.last() == gui::ElementId("range-edge", edge + 2 * 2);
        });
        ASSERT_NE(it, records.end());
        ASSERT_TRUE(it->listeners && it->listeners->drag);
        // Asks the listener for its payload directly, without simulating a pointer drag. The any
        // stays in a local because any_cast returns a pointer into it.
        const std::any payload = it->listeners->drag->payload();
        const auto* drag = std::any_cast<RangeEdgeDrag>(&payload);
        ASSERT_NE(drag, nullptr);
        EXPECT_EQ(drag->edge, edge);
    }
}

TEST(LaneOverlays, GhostsOutlineWhereADropOrARangeMoveWouldPlaceClips) {
    EditRowsRig rig(three_tracks());
    three_lanes(rig);
    // How many outlines track's lane draws at [left, left + width) points, inset 6 from its top.
    auto outlines_at = [&](TrackId track, float left, float width) {
        const gui::Bounds lane = *rig.tw().bounds(gui::ElementId("lane", track));
        // Positions come from fractions of the lane's width, so they are compared within a
        // hundredth of a point instead of exactly.
        return std::ranges::count_if(lane_quads(rig, track, is_outline), [&](const gui::Quad& q) {
            const gui::Bounds& b = q.bounds;
            return std::abs(b.left() - lane.left() - left) < 0.01f &&
                   std::abs(b.size.width - width) < 0.01f && std::abs(b.top() - lane.top() - 6) < 0.01f;
        });
    };
    auto total_outlines = [&](TrackId track) { return lane_quads(rig, track, is_outline).size(); };

    // Both clips of track 1 dragged by the first onto track 2: the second's ghost lands on
    // track 2 alone (the dragged clip shows as the lane's drop overlay).
    rig.editor().update(rig.app(), [](editing::Editor& e, editing::Editor::Cx& cx) {
        const std::vector<ClipRef> both{{1, 10}, {1, 11}};
        e.marquee_clips(both, false, cx);
    });
    rig.settle();
    const auto drag = rig.read().drag_state;
    drag.update(rig.app(), [](SessionDragState& s, SessionDragState::Cx& cx) {
        s.begin(drag::SessionDrag{drag::SessionDrag::Clip{1, 10}}, false, 0, cx);
        drag::SnapFrame frame;
        // Snapping is off so that the hovered time is not pulled to a grid line.
        frame.snap.on = false;
        // The 82000 and 820 repeat the span and lane width set by three_lanes, keeping the hover
        // on the same scale as the drawn lanes.
        s.hover(drag::DropPoint{drag::DropZone{drag::DropZone::Lane{2}},
                                drag::Spot{drag::Spot::Timed{frame, 82000, 820, 40000, 0}}},
                cx);
    });
    rig.settle();
    rig.tw().draw({1000, 600});
    const auto ghosts = rig.read().drop_ghosts(rig.app());
    ASSERT_EQ(ghosts.size(), 1u);
    ASSERT_EQ(ghosts[0].to, 2u);
    // The expected place is taken from the computed ghost, so this checks that the lane paints
    // what drop_ghosts reports and not which time the drop chooses. The width of 100 points is
    // clip 11's 10000 samples.
    const float ghost_left = static_cast<float>(ghosts[0].start.value) / 100;
    EXPECT_EQ(outlines_at(2, ghost_left, 100), 1);
    EXPECT_EQ(total_outlines(1), 0u);
    EXPECT_EQ(total_outlines(3), 0u);

    // Cancelling the drag must remove the ghost, which also leaves track 2 without outlines before
    // the range move is tried.
    drag.update(rig.app(), [](SessionDragState& s, SessionDragState::Cx& cx) { s.cancel(cx); });
    rig.settle();
    rig.tw().draw({1000, 600});
    EXPECT_EQ(total_outlines(2), 0u);

    // A range move draws each slice where it would land, on its own track, in list order.
    rig.view().update(rig.app(), [](EditView& v, EditView::Cx& cx) {
        // Each landing gives a start, a length, the clip, its source track and its destination.
        // The first goes from track 1 to track 3 at 5000 for 10000 samples, so it is outlined at
        // point 50, 100 wide. Clip 12 is not in the session: the outlines need only this list.
        std::vector<ClipLanding> slices{{Samples{5000}, Samples{10000}, 10, 1, 3},
                                        {Samples{30000}, Samples{2000}, 11, 1, 3},
                                        {Samples{60000}, Samples{4000}, 12, 2, 2}};
        v.gesture = Gesture{Gesture::RangeMove{std::move(slices), 5000, 1}};
        cx.notify();
    });
    rig.settle();
    rig.tw().draw({1000, 600});
    EXPECT_EQ(outlines_at(3, 50, 100), 1);
    EXPECT_EQ(outlines_at(3, 300, 20), 1);
    EXPECT_EQ(outlines_at(2, 600, 40), 1);
    EXPECT_EQ(total_outlines(1), 0u);
    // The totals catch extra outlines that the position checks above would not notice.
    EXPECT_EQ(total_outlines(2), 1u);
    EXPECT_EQ(total_outlines(3), 2u);
}

// With nothing to spread over, a band and an outline collapse to zero width at the left edge
// and a handle sits there.
TEST(LaneOverlays, WithASpanOfZeroEveryOverlaySitsAtTheLeftEdge) {
    editor::Viewport still;
    // The start is not zero and the times used below lie after it, so a zero result has to come
    // from the empty span and not from the times themselves.
    still.start = Samples{1000};
    still.span = 0;
    const gui::Length zero = gui::Length::fraction(0);
    // The overlay builders are called directly, with no window, and only the styles they return
    // are inspected.
    const gui::Div band = time_selection(2000, 9000, still, kTheme);
    const gui::Div ghost = clip_ghost(5000, 300, still, kTheme);
    for (const gui::Div* d : {&band, &ghost}) {
        EXPECT_EQ(d->style.inset.left, zero);
        EXPECT_EQ(d->style.size.width, zero);
    }
    for (const bool end : {false, true})
        EXPECT_EQ(range_handle(2000, 9000, end, still, kTheme).style.inset.left, zero);
}

}  // namespace
}  // namespace velmora::ui
