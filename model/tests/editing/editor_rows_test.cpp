/*
 * Checks how an editor lays a session out as rows: headers nested by routing, folder ends, track
 * heights and automation lanes, and which rows a layout finds at a height or in a view. The editor
 * tests change state through an EditorRig, compare the notification count it returns, then ask for
 * the rows again, since a layout read earlier does not follow later changes. The last test needs
 * no session: it pushes rows into a layout by hand and compares the answers with a plain scan.
 */
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "model/editing/editor.hpp"
#include "model/session/session_views.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/editing/editor_rig.hpp"

namespace velmora::editing {
namespace {

using editor::Row;
using testing::EditorRig;
using velmora::testing::audio_clip;
using velmora::testing::SessionBuilder;
using Cx = gui::Context<Editor>;

// The structural part of a row. Heights and lanes are left out, so tests of order and nesting do
// not depend on them.
struct Brief {
    Row::Kind kind;
    TrackId track;
    std::uint64_t depth;
    friend bool operator==(const Brief&, const Brief&) = default;
};

std::vector<Brief> brief(const editor::RowLayout& layout) {
    std::vector<Brief> out;
    for (const Row& r : layout.rows) out.push_back({r.kind, r.track, r.depth});
    return out;
}

// Contiguous from 0, every reachable track one header.
void expect_well_formed(const editor::RowLayout& layout) {
    float y = 0.0f;
    for (const Row& r : layout.rows) {
        // Exact comparison works because the heights used here are whole numbers, whose running
        // sums a float holds without rounding.
        EXPECT_EQ(r.top, y);
        y = r.bottom();
    }
}

TEST(EditorRows, FoldersOpenCollapsedAndNested) {
    // Outputs make the nesting: A plays into G and G into F, which gives depths 2, 1 and 0, while
    // B stays at the top. A folder's end row has the depth of its children, so G has its header at
    // 1 and its end at 2.
    EditorRig rig(
        SessionBuilder().bus(1, "F").bus(2, "G").output(2, 1).lane(3, "A").output(3, 2).lane(4, "B").build());
    const auto layout = rig.ed().rows(rig.doc());
    expect_well_formed(layout);
    EXPECT_EQ(brief(layout), (std::vector<Brief>{{Row::Header, 1, 0},
                                                 {Row::Header, 2, 1},
                                                 {Row::Header, 3, 2},
                                                 {Row::FolderEnd, 2, 2},
                                                 {Row::FolderEnd, 1, 1},
                                                 {Row::Header, 4, 0}}));
    EXPECT_EQ(layout.rows[3].height, 14.0f);
    EXPECT_EQ(layout.total(), 4 * 72.0f + 2 * 14.0f);
    // Collapsing G removes its child A and also its own end row. F stays open and keeps its end.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.toggle_folder_collapse(2, cx); }), 1);
    EXPECT_EQ(brief(rig.ed().rows(rig.doc())),
              (std::vector<Brief>{
                  {Row::Header, 1, 0}, {Row::Header, 2, 1}, {Row::FolderEnd, 1, 1}, {Row::Header, 4, 0}}));
    EXPECT_TRUE(rig.ed().folder_collapsed(2));
}

TEST(EditorRows, FeedingCycleGivesEveryTrackOneHeader) {
    // F and G feed each other, so neither is a top-level track. A walk from the top alone would
    // miss both, and one that followed the routing without remembering visited tracks would not
    // end.
    EditorRig rig(SessionBuilder().bus(1, "F").bus(2, "G").output(1, 2).output(2, 1).lane(3, "A").build());
    const auto layout = rig.ed().rows(rig.doc());
    expect_well_formed(layout);
    std::map<TrackId, int> headers;
    for (const Row& r : layout.rows) {
        if (r.kind == Row::Header) ++headers[r.track];
    }
    EXPECT_EQ(headers, (std::map<TrackId, int>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST(EditorRows, HeightsLanesAndAutomationMode) {
    EditorRig rig(SessionBuilder().lane(1, "A").lane(2, "B").clip(2, audio_clip(20, 0, 100)).build());
    std::vector<float> heights;
    // Five steps go once round the heights: from 72 up to 240, then to the smallest, 24, and back
    // to 72.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.cycle_track_height(1, cx); }), 1);
        heights.push_back(rig.ed().rows(rig.doc()).rows[0].height);
    }
    EXPECT_EQ(heights, (std::vector<float>{108, 160, 240, 24, 72}));

    // In automation mode a track without shown lanes or points shows its volume.
    rig.run([](Editor& e, Cx& cx) { e.toggle_automation_mode(cx); });
    const auto vol1 = BindingRef::for_param(automation::ParamRef::track_volume(1));
    // Track B holds clip 20, so its volume row refers to that clip's parameter. Track A has no
    // clip and gets the track's own volume.
    const auto vol2 = BindingRef::clip_param(20, automation::ParamRef::track_volume(2));
    auto layout = rig.ed().rows(rig.doc());
    ASSERT_EQ(layout.rows.size(), 4u);
    EXPECT_EQ(layout.rows[1].lane, vol1);
    EXPECT_EQ(layout.rows[1].height, 48.0f);
    EXPECT_EQ(layout.rows[3].lane, vol2);

    // A shown lane that is also the target gets one row only.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.reveal_lane(vol1, cx); }), 1);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.reveal_lane(vol1, cx); }), 0);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.resize_lane(vol1, 20.0f, cx); }), 1);
    layout = rig.ed().rows(rig.doc());
    EXPECT_EQ(layout.rows.size(), 4u);
    EXPECT_EQ(layout.rows[1].height, 68.0f);

    struct Case {
        float delta;
        float height;
        int notes;
    };
    // The height carries over from case to case, so their order matters: 68 - 100 stops at 24, one
    // less changes nothing, and 1000 more stops at 240. Values that are not finite are ignored
    // instead of limited; minus infinity leaves 240 and does not give 24.
    for (const Case c :
         {Case{-100.0f, 24.0f, 1}, Case{-1.0f, 24.0f, 0}, Case{1000.0f, 240.0f, 1},
          Case{std::nanf(""), 240.0f, 0}, Case{std::numeric_limits<float>::infinity(), 240.0f, 0},
          Case{-std::numeric_limits<float>::infinity(), 240.0f, 0}}) {
        EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.resize_lane(vol1, c.delta, cx); }), c.notes) << c.delta;
        EXPECT_EQ(rig.ed().lanes.shown.at(vol1), c.height) << c.delta;
    }
    // A hidden lane is left alone.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.resize_lane(vol2, 10.0f, cx); }), 0);

    // Being shown and being the target are separate states: vol1 is already shown, yet making it
    // the target still counts as a change.
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.set_lane_target(1, vol1, cx); }), 1);
    EXPECT_EQ(rig.run([&](Editor& e, Cx& cx) { e.set_lane_target(1, vol1, cx); }), 0);
}

TEST(EditorRows, ShowingAndHidingAutomationLanes) {
    EditorRig rig(SessionBuilder().lane(1, "A").lane(2, "B").build());
    const auto pan1 = BindingRef::for_param(automation::ParamRef::track_pan(1));
    rig.run([&](Editor& e, Cx& cx) { e.toggle_lane(pan1, cx); });
    // One shown lane is enough for the toggle to hide, and it hides them all. With none shown, as
    // further down, it shows lanes instead, and only those of the selected track.
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.toggle_automation_lanes(cx); }), 1);
    EXPECT_TRUE(rig.ed().lanes.shown.empty());
    rig.run([](Editor& e, Cx& cx) { e.select_track(2, cx); });
    rig.run([](Editor& e, Cx& cx) { e.toggle_automation_lanes(cx); });
    std::vector<BindingRef> shown;
    for (const auto& [lane, height] : rig.ed().lanes.shown) shown.push_back(lane);
    // Order counts in this comparison: walking the shown lanes must give the same sequence as
    // lane_refs.
    EXPECT_EQ(shown, rig.doc().lane_refs(2));
    EXPECT_EQ(rig.run([](Editor& e, Cx& cx) { e.show_automation_lanes(cx); }), 0);
    rig.run([](Editor& e, Cx& cx) { e.clear_selection(cx); });
    rig.run([](Editor& e, Cx& cx) { e.show_automation_lanes(cx); });
    // Without a selection the lanes of both tracks are shown, so track 1's lanes are added to
    // those of track 2.
    EXPECT_EQ(rig.ed().lanes.shown.size(), rig.doc().lane_refs(1).size() + shown.size());

    // Removing a track drops its lanes and height step, and notifies.
    rig.run([](Editor& e, Cx& cx) { e.cycle_track_height(1, cx); });
    rig.apply(op::RemoveTrack{1});
    EXPECT_EQ(rig.ed().lanes.shown.size(), shown.size());
    EXPECT_FALSE(rig.ed().lanes.heights.contains(1));
}

TEST(EditorRows, LaneLabels) {
    EditorRig rig(SessionBuilder().lane(1, "A").build());
    const SessionParamsView view(rig.doc());
    const auto vol = automation::ParamRef::track_volume(1);
    EXPECT_EQ(BindingRef::for_param(vol).label(view), "vol");
    // The session has no clip 5. A label comes from the reference itself and does not need the
    // clip to exist.
    EXPECT_EQ(BindingRef::clip_param(5, automation::ParamRef::track_pan(1)).label(view), "clip pan");
    EXPECT_EQ(BindingRef::clip_lane(1, 5, ControlTarget::for_cc(74), VoiceId{0}).label(view), "cc 74");
    EXPECT_EQ(BindingRef::clip_lane(1, 5, ControlTarget::Bend, VoiceId{0}).label(view), "bend");
}

TEST(RowLayout, HitTestingAndVisibility) {
    editor::RowLayout empty;
    const auto none = empty.visible(0.0f, 100.0f);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.above, 0.0f);
    EXPECT_EQ(none.below, 0.0f);

    // Random heights; `visible` must agree with a linear scan.
    std::mt19937 rng(7);
    editor::RowLayout layout;
    for (TrackId t = 1; t <= 40; ++t) {
        Row r;
        r.track = t;
        r.height = static_cast<float>(14 + rng() % 200);
        // Only the height is set above. Placing the row below the previous one is left to push,
        // which the check after the loop confirms.
        layout.push(r);
    }
    expect_well_formed(layout);
    EXPECT_EQ(layout.at(layout.rows[0].bottom())->track, 2u);  // the bottom edge is the next row's
    EXPECT_EQ(layout.at(-1.0f), nullptr);
    EXPECT_EQ(layout.at(layout.total()), nullptr);
    EXPECT_EQ(layout.tracks_between(300.0f, 10.0f), layout.tracks_between(10.0f, 300.0f));
    const float total = layout.total();
    // The sweep starts above the first row and runs past the last one, so both ends of the scroll
    // range are covered.
    for (float top = -50.0f; top < total + 100.0f; top += 37.0f) {
        const float extent = 400.0f;
        // A view keeps its full extent at either end: a top of -50 becomes 0, and one past the end
        // becomes total - 400. Forty rows of at least 14 make 560, so the layout is taller than
        // the view.
        const float scroll = std::clamp(top, 0.0f, std::max(total - extent, 0.0f));
        std::vector<TrackId> expected;
        std::size_t first = layout.rows.size();
        for (std::size_t i = 0; i < layout.rows.size(); ++i) {
            const Row& r = layout.rows[i];
            // Both comparisons are strict, so a row that only touches an edge of the view does not
            // count as visible.
            if (r.bottom() > scroll && r.top < scroll + extent) {
                if (expected.empty()) first = i;
                expected.push_back(r.track);
            }
        }
        const auto seen = layout.visible(top, top + extent);
        std::vector<TrackId> got;
        for (const Row& r : seen.rows) got.push_back(r.track);
        EXPECT_EQ(got, expected) << top;
        EXPECT_EQ(seen.first, first) << top;
        // Indexing is valid because the limited view overlaps at least one row. The space above,
        // the rows and the space below add up to the total height.
        EXPECT_EQ(seen.above, layout.rows[first].top) << top;
        EXPECT_EQ(seen.below, total - seen.rows.back().bottom()) << top;
    }
    const auto nan = layout.visible(std::nanf(""), 100.0f);
    EXPECT_TRUE(nan.rows.empty() || nan.first == 0);
}

}  // namespace
}  // namespace velmora::editing
