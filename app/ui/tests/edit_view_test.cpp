// The arrangement view's state: the mapping of window positions to times, rows and tracks,
// the settling of times, the waveform views and point selections it keeps in line with the
// session, the lanes' painted bounds, the visible tracks' live readings and their values.
#include "app/ui/edit_view/edit_view.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/edit_view/header_reading.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editing/editor.hpp"
#include "model/events/shape.hpp"
#include "model/session/session.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tracks/clip.hpp"

namespace velmora::ui {
namespace edit_view_test {
namespace {

using automation::ParamRef;
using editor::BindingRef;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// The largest sample time there is. The saturation checks start near it, where a sum that wrapped
// round would show up as a small time.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

automation::Breakpoint point(automation::PointId id, std::uint64_t at, std::uint16_t value) {
    return automation::Breakpoint{id, Samples{at}, Level{value}, Shape{Shape::Linear}};
}

automation::Binding volume_curve(TrackId track, std::vector<automation::Breakpoint> points) {
    return automation::Binding{automation::ControlSource{automation::Curve(std::move(points))},
                               ParamRef::track_volume(track), automation::Binding::full_depth};
}

// Three tracks (72 points high each), 480000 samples long.
Session three_tracks() {
    return SessionBuilder()
        .lane(1, "DRUMS")
        .lane(2, "BASS")
        .lane(3, "KEYS")
        .with([](Session& s) { s.length = Samples{480000}; })
        .build();
}

// Holds one workspace window on a given session. Changes go through edit() and viewport(), which
// put the pinned probes back afterwards; a test that drives `h` directly calls repin() itself
// before it reads a position.
struct View {
    explicit View(Session session) : h(options(std::move(session))) {}
    static WorkspaceOptions options(Session session) {
        WorkspaceOptions o;
        o.session = std::move(session);
        return o;
    }
    WorkspaceHarness h;
    gui::Entity<EditView> entity() { return h.w().edit_view; }
    const EditView& read() { return h.w().edit_view.read(h.app()); }
    // Runs `f` on the view, settles the window and restores the pinned probes. A callable that
    // returns void leaves nothing to store in a variable, so it needs a branch of its own; the
    // branch not chosen is discarded and has no part in the deduced return type.
    template <class F>
    auto edit(F&& f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F, EditView&, EditView::Cx&>>) {
            entity().update(h.app(), std::forward<F>(f));
            h.settle();
            repin();
        } else {
            auto out = entity().update(h.app(), std::forward<F>(f));
            h.settle();
            repin();
            return out;
        }
    }
    // The page's own probe elements record where it was drawn on every frame; a test that
    // places the timeline and the rows itself puts its values back after each settle.
    std::optional<std::pair<ProbePair, ProbePair>> pinned;
    void probes(ProbePair timeline, ProbePair rows = {}) {
        pinned = std::pair{timeline, rows};
        repin();
    }
    // Does nothing until probes() has been called, which leaves the values the page drew. The
    // probes sit behind pointers, so they can be written although read() hands out a const view.
    void repin() {
        if (!pinned) return;
        *read().timeline_probe = pinned->first;
        *read().rows_probe = pinned->second;
    }
    // Shows `span` samples from `start`. The fields are assigned directly, so cx.notify() is what
    // tells the editor's observers of the change. Probes pinned beforehand survive the call.
    void viewport(std::uint64_t start, std::uint64_t span, bool snap, Grid grid = Grid::Bars) {
        h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
            e.viewport = editor::Viewport::over(Samples{start}, span, 48000);
            e.snap.on = snap;
            e.snap.grid = grid;
            cx.notify();
        });
        repin();
    }
};

// The time is the viewport's start plus the pointer's share of the timeline width times the span,
// truncated to a whole sample. The two sides differ: a pointer left of the timeline gives no time,
// while one past the right edge is held at the viewport's end, 1000 + 48000 = 49000.
TEST(EditViewGeometry, PressTimeMapsOnlyInsideTheTimeline) {
    View v(three_tracks());
    v.viewport(1000, 48000, false);
    struct Case {
        const char* what;
        ProbePair timeline;
        float x;
        std::optional<std::uint64_t> want;
    };
    // With the edge at 100 and a width of 300, x = 310 is (310 - 100) / 300 = 0.7 of the way. In
    // float arithmetic 0.7 × 48000 falls just short of 33600, so truncation gives 33599 past the
    // start.
    const Case cases[] = {
        {"left of the timeline", {100, 400}, 99.5f, std::nullopt},
        {"the timeline has no width", {100, 0}, 150, std::nullopt},
        {"a NaN pointer", {100, 400}, std::nanf(""), std::nullopt},
        {"the left edge", {100, 400}, 100, 1000},
        {"0.7 of the way: 33599.9994 truncated", {100, 300}, 310, 1000 + 33599},
        {"right of the timeline: the viewport's end", {100, 400}, 900, 49000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v.probes(c.timeline);
        const auto t = v.read().press_time(c.x, v.h.app());
        EXPECT_EQ(t ? std::optional(t->value) : std::nullopt, c.want);
    }
}

TEST(EditViewGeometry, PressTimeRoundsToTheNearestGridLineOnlyWhenSnapping) {
    // 120 BPM in 4/4 at 48 kHz: a bar is 96000 samples.
    View v(three_tracks());
    v.probes({0, 1000});
    struct Case {
        bool snap;
        float x;
        std::uint64_t want;
    };
    // Each point covers 480 samples, so half a bar is 48000 samples or 100 points. With snapping,
    // x = 110 passes the half and goes to 96000, x = 90 is at 43200 and falls back to 0, and x =
    // 100 is the tie.
    for (const Case& c : {Case{false, 110, 52799} /* 0.11f × 480000 truncated */, Case{true, 110, 96000},
                          Case{true, 90, 0}, Case{true, 100, 96000} /* half a bar rounds up */}) {
        SCOPED_TRACE(::testing::Message() << c.snap << " " << c.x);
        v.viewport(0, 480000, c.snap);
        EXPECT_EQ(v.read().press_time(c.x, v.h.app()), Samples{c.want});
    }
}

TEST(EditViewGeometry, FloatToSampleStepsSaturate) {
    // Start plus span goes far beyond 64 bits here, so the sum has to stop at kMax. NaN and a
    // negative fraction both come out as 0, since converting either to an unsigned integer is
    // undefined in C++.
    const auto view = editor::Viewport::over(Samples{kMax - 10}, kMax / 2, 48000);
    EXPECT_EQ(raw_time_at(1.0f, view), Samples{kMax});
    EXPECT_EQ(raw_time_at(std::nanf(""), view), Samples{0});
    EXPECT_EQ(raw_time_at(-5.0f, editor::Viewport::over(Samples{0}, 100, 48000)), Samples{0});

    // The radius is 12 points expressed in samples: 12 / 1000 × 48000 = 576, and 12 × 48000 =
    // 576000 at the smallest width of 1. The floor on the width keeps a zero from dividing, and a
    // radius too large for 64 bits stops at kMax.
    EXPECT_EQ(settle_radius(0.25f, 48000), settle_radius(1.0f, 48000));  // width below 1 counts as 1
    EXPECT_EQ(settle_radius(0.0f, 48000), Samples{576000});
    EXPECT_EQ(settle_radius(1000.0f, 48000), Samples{576});
    EXPECT_EQ(settle_radius(std::nanf(""), kMax), Samples{kMax});
    EXPECT_EQ(settle_radius(1.0f, kMax), Samples{kMax});

    EXPECT_EQ(settled_by(Samples{100}, Settled{-150, {}}), Samples{0});
    EXPECT_EQ(settled_by(Samples{100}, Settled{-40, {}}), Samples{60});
    EXPECT_EQ(settled_by(Samples{kMax - 1}, Settled{5, {}}), Samples{kMax});
    // The smallest signed delta has no positive counterpart in 64 bits, so taking its magnitude by
    // plain negation would overflow. It has to behave like the -150 above and stop at 0.
    EXPECT_EQ(settled_by(Samples{100}, Settled{std::numeric_limits<std::int64_t>::min(), {}}), Samples{0});
}

TEST(EditViewGeometry, BladeAndNewClipTimesSettleMagnetically) {
    // A clip edge at 50000; the pointer lands 400 samples before it, inside the 576-sample
    // radius of 12 points at 1000 points over 48000 samples.
    View v(SessionBuilder()
               .lane(1, "DRUMS")
               .clip(1, velmora::testing::audio_clip(10, 50000, 20000))
               .with([](Session& s) { s.length = Samples{480000}; })
               .build());
    // 96000 samples over 2000 points is 48 samples a point, which makes 12 points 576 samples.
    // Snapping is on but without a grid, so no grid line competes with the clip edge.
    v.viewport(0, 48000 * 2, true, Grid::NoGrid);
    v.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.snap.clip_edges = true;
        cx.notify();
    });
    v.probes({0, 2000});
    const float x = 49600.0f / 96000.0f * 2000.0f;

    // blade_at gives the unsettled time together with the move that settles it, about 49600 and
    // +400, and settled_by applies the move. The tolerance is for the float conversion of x; the
    // settled time must still be exactly 50000. new_clip_time returns the settled time directly.
    const auto blade = v.read().blade_at(x, v.h.app());
    ASSERT_TRUE(blade);
    EXPECT_NEAR(static_cast<double>(blade->first.value), 49600.0, 2.0);
    EXPECT_EQ(settled_by(blade->first, blade->second), Samples{50000});
    EXPECT_EQ(v.read().new_clip_time(x, v.h.app()), Samples{50000});

    v.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.toggle_blade(cx); });
    v.repin();
    EXPECT_EQ(v.read().press_time(x, v.h.app()), Samples{50000});

    // Far from any landmark nothing moves; left of the timeline there is no time at all.
    EXPECT_FALSE(v.read().blade_at(-1, v.h.app()));
    EXPECT_FALSE(v.read().new_clip_time(-1, v.h.app()));
    EXPECT_FALSE(v.read().press_time(-1, v.h.app()));
    // 500 points is sample 24000, which is 26000 short of the clip's start and well outside the
    // radius. There is still a result, with a delta of 0, unlike left of the timeline.
    const auto far = v.read().blade_at(500, v.h.app());
    ASSERT_TRUE(far);
    EXPECT_EQ(far->second.delta, 0);
}

TEST(EditViewGeometry, RowsAndTracksUnderThePointer) {
    View v(three_tracks());
    v.viewport(0, 48000, false);
    v.probes({200, 480}, {0, 50});  // rows at 50..122, 122..194, 194..266 in the window

    // The two ends may come in either order: 265 is in the third row and 121 in the first, and the
    // tracks are still listed from the top. A row counts when the span covers just part of it.
    EXPECT_EQ(v.read().tracks_between(60, 130, v.h.app()), (std::vector<TrackId>{1, 2}));
    EXPECT_EQ(v.read().tracks_between(265, 121, v.h.app()), (std::vector<TrackId>{1, 2, 3}));
    EXPECT_TRUE(v.read().tracks_between(300, 400, v.h.app()).empty());

    struct Case {
        const char* what;
        gui::Point pointer;
        std::optional<std::pair<TrackId, Samples>> want;
    };
    // The timeline is 480 points for 48000 samples, so x = 440 is 240 points in and gives 24000.
    // Row bottoms are exclusive: the third row runs from 194 up to but not including 266.
    const Case cases[] = {
        {"the second row, halfway", {440, 130}, std::pair{TrackId{2}, Samples{24000}}},
        {"below the last row", {440, 266}, std::nullopt},
        {"left of the timeline", {199, 130}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v.h.tw().mouse_move(c.pointer);
        v.repin();
        EXPECT_EQ(v.read().pointer_paste_target(v.h.tw().window(), v.h.app()), c.want);
    }
}

// The width is held between 140 and 420. A NaN compares false with both limits and would slip
// through an ordinary clamp, so sending it to the lower bound is a rule of its own.
TEST(EditViewState, HeaderWidthStaysInItsBounds) {
    EXPECT_EQ(clamp_header_width(500), 420);
    EXPECT_EQ(clamp_header_width(100), 140);
    EXPECT_EQ(clamp_header_width(260), 260);
    EXPECT_EQ(clamp_header_width(std::nanf("")), 140);
}

// A view per block of a media clip that can show one, made as the block is built.
TEST(EditViewState, WaveformViewsFollowTheSessionsClips) {
    View v(SessionBuilder()
               .lane(1, "DRUMS")
               .clip(1, velmora::testing::audio_clip(10, 0, 0))              // ends at 0
               .clip(1, velmora::testing::audio_clip(11, 0, 48000))          // shown
               .clip(1, velmora::testing::generated_clip(12, 48000, 48000))  // placeholder
               .clip(1, velmora::testing::event_clip(13, 96000, 48000))      // no waveform
               .clip(1, velmora::testing::audio_clip(15, 240000, 48000))     // shown
               .clip(1, velmora::testing::audio_clip(14, 480000, 48000))     // at the length
               .with([](Session& s) { s.length = Samples{480000}; })
               .build());
    // The viewport is twice the session's length, so a clip without a view here is left out by its
    // own kind or place and not for being scrolled away. Clip 14 begins exactly at 480000, the
    // session's end.
    v.viewport(0, 960000, false);
    auto clips = [&] {
        std::set<ClipId> out;
        for (const auto& [clip, entry] : v.read().waveform_views->entries()) out.insert(clip);
        return out;
    };
    EXPECT_EQ(clips(), (std::set<ClipId>{11, 15}));
    const auto kept = *v.read().waveform_views->find(15);

    v.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        std::erase_if(s.tracks.at(1).clips, [](const Clip& c) { return c.id == 11; });
        // The longer session now takes in clip 14, which spans 480000 to 528000, in the same
        // notification that removes clip 11.
        s.length = Samples{600000};
        cx.notify();
    });
    EXPECT_EQ(clips(), (std::set<ClipId>{14, 15}));
    EXPECT_TRUE(*v.read().waveform_views->find(15) == kept);  // an existing view is kept

    // Out of view, a block has no view.
    v.viewport(500000, 100000, false);
    EXPECT_EQ(clips(), (std::set<ClipId>{14}));
}

TEST(EditViewState, SessionNotificationsPrunePointSelections) {
    View v(SessionBuilder()
               .lane(1, "DRUMS")
               .edit(1,
                     [](Track& t) {
                         t.bindings.push_back(volume_curve(1, {point(1, 0, 0), point(2, 100, 9)}));
                     })
               .build());
    const auto volume = BindingRef::for_param(ParamRef::track_volume(1));
    const auto pan = BindingRef::for_param(ParamRef::track_pan(1));  // no such lane
    v.edit([&](EditView& view, EditView::Cx&) {
        view.point_selections[volume].replace_with(1);
        view.point_selections[volume].click(2, true);
        view.point_selections[pan].replace_with(4);
    });

    v.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(1).bindings[0] = volume_curve(1, {point(1, 0, 0), point(3, 200, 9)});
        cx.notify();
    });
    // The pan entry is gone whole, as its lane has no binding, and the volume entry keeps point 1
    // but loses point 2. Point 3 is new to the curve and must not join the selection.
    ASSERT_EQ(v.read().point_selections.size(), 1u);
    EXPECT_EQ(v.read().point_selections.at(volume).ids(), (std::vector<std::uint32_t>{1}));

    v.h.edit_session([](Session& s, gui::Context<Session>& cx) {
        s.tracks.at(1).bindings[0] = volume_curve(1, {point(3, 200, 9)});
        cx.notify();
    });
    // Once its last selected point leaves the curve, the entry itself is erased, although the lane
    // still exists and has a point. No empty selection is left behind in the map.
    EXPECT_TRUE(v.read().point_selections.empty());
}

TEST(LaneProbe, RecordsEachLanesLastBoundsAtLeastOnePointHigh) {
    LaneProbe probe;
    const auto lane = BindingRef::for_param(ParamRef::track_volume(1));
    // Both sizes are raised to at least 1: the height of 0 here, the width of 0.5 below. Recording
    // a lane again replaces its old bounds, and another lane's entry does not disturb them.
    record_lane_bounds(probe, lane, {{10, 20}, {300, 0}});
    EXPECT_EQ(probe.at(lane), (LaneBounds{10, 20, 300, 1}));
    record_lane_bounds(probe, lane, {{12, 80}, {0.5f, 48}});
    record_lane_bounds(probe, BindingRef::for_param(ParamRef::track_pan(1)), {{0, 0}, {5, 5}});
    EXPECT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe.at(lane), (LaneBounds{12, 80, 1, 48}));
}

TEST(LaneProbe, TheViewReadsWhatItsLanesPainted) {
    View v(three_tracks());
    const auto lane = BindingRef::for_param(ParamRef::track_volume(2));
    EXPECT_FALSE(v.read().lane_bounds(lane));
    record_lane_bounds(*v.read().lane_probe, lane, {{180, 122}, {600, 48}});
    EXPECT_EQ(v.read().lane_bounds(lane), (LaneBounds{180, 122, 600, 48}));
}

TEST(HeaderReadings, OnlyTheVisibleTracksHaveReadings) {
    SessionBuilder b;
    for (TrackId id = 1; id <= 64; ++id) b.lane(id, "T");
    View v(b.build());
    auto tracks = [&] {
        std::vector<TrackId> out;
        for (const auto& [track, pair] : v.read().header_readings) out.push_back(track);
        return out;
    };
    auto sync = [&](std::vector<TrackId> visible) {
        v.edit([&](EditView& view, EditView::Cx& cx) { view.sync_header_readings(visible, cx); });
    };
    sync({1, 2, 3});
    EXPECT_EQ(tracks(), (std::vector<TrackId>{1, 2, 3}));
    // Kept to compare with the reading track 1 gets after leaving and returning. The two differ,
    // so readings are dropped when a track scrolls out and not stored for later.
    const auto first = v.read().header_readings.at(1).pan;
    EXPECT_EQ(first.read(v.h.app()).kind, kPanReading);
    EXPECT_EQ(v.read().header_readings.at(1).volume.read(v.h.app()).kind, kVolumeReading);
    EXPECT_EQ(v.read().header_readings.at(3).volume.read(v.h.app()).track, 3u);

    sync({2, 3, 4});  // track 1 scrolled out
    EXPECT_EQ(tracks(), (std::vector<TrackId>{2, 3, 4}));
    sync({1, 2});  // and back: new readings
    EXPECT_EQ(tracks(), (std::vector<TrackId>{1, 2}));
    EXPECT_FALSE(v.read().header_readings.at(1).pan == first);
}

TEST(EditViewRows, ScrollingBuildsOnlyTheBandsRowsAndTheirReadings) {
    SessionBuilder b;
    for (TrackId id = 1; id <= 64; ++id) b.lane(id, "T");
    View v(b.build());
    constexpr float kRow = 72;                                 // each track row at the default height step
    for (float top = 0; top + 400 <= 64 * kRow; top += 150) {  // bands inside the content
        const float bottom = top + 400;
        SCOPED_TRACE(top);
        const auto rows = v.edit([&](EditView& view, EditView::Cx& cx) {
            return view.build_rows(v.h.tw().window(), cx, top, bottom);
        });
        std::vector<float> want_tops;
        std::vector<TrackId> want_tracks;
        for (TrackId id = 1; id <= 64; ++id) {
            const float row_top = static_cast<float>(id - 1) * kRow;
            // Both comparisons are strict, so a row that just touches the band's edge is not
            // built. The band 150 to 550 takes tracks 3 (144 to 216) through 8 (504 to 576); at
            // top = 1800, track 25 ends exactly there and is left out.
            if (row_top < bottom && row_top + kRow > top) {
                want_tops.push_back(row_top);
                want_tracks.push_back(id);
            }
        }
        std::vector<float> tops;
        for (const StackRow& row : rows) {
            tops.push_back(row.y);
            EXPECT_EQ(row.height, kRow);
        }
        EXPECT_EQ(tops, want_tops);
        std::vector<TrackId> readings;
        for (const auto& [track, pair] : v.read().header_readings) readings.push_back(track);
        EXPECT_EQ(readings, want_tracks);
    }
}

TEST(EditViewRows, ShownLanesTakeTheirRowsWithOrWithoutACurve) {
    View v(SessionBuilder()
               .lane(1, "DRUMS")
               .lane(2, "BASS")
               .edit(1, [](Track& t) { t.bindings.push_back(volume_curve(1, {point(1, 0, 0)})); })
               .build());
    const auto volume = BindingRef::for_param(ParamRef::track_volume(1));
    const auto pan = BindingRef::for_param(ParamRef::track_pan(1));  // no curve to show
    v.h.edit_editor([&](editing::Editor& e, editing::Editor::Cx& cx) {
        e.reveal_lane(volume, cx);
        e.reveal_lane(pan, cx);
    });
    const auto rows = v.edit(
        [&](EditView& view, EditView::Cx& cx) { return view.build_rows(v.h.tw().window(), cx, 0, 1000); });
    std::vector<std::pair<float, float>> got;
    for (const StackRow& row : rows) got.emplace_back(row.y, row.height);
    const auto layout = v.h.editor().rows(v.h.session());
    std::vector<std::pair<float, float>> want;
    for (const editor::Row& row : layout.rows) want.emplace_back(row.top, row.height);
    EXPECT_EQ(got, want);
    EXPECT_EQ(layout.rows.size(), 4u);  // DRUMS, its two lanes, BASS
    // Readings go with tracks and not with rows, so four rows still make two entries.
    EXPECT_EQ(v.read().header_readings.size(), 2u);
}

TEST(HeaderReadings, PanAndVolumeFollowTheAutomationAtThePosition) {
    Session s = SessionBuilder()
                    .lane(1, "DRUMS")
                    .lane(2, "BASS")
                    .edit(1,
                          [](Track& t) {
                              t.bindings.push_back(volume_curve(1, {point(1, 0, 0), point(2, 96000, 65535)}));
                          })
                    .edit(2, [](Track& t) { t.volume_db = -6.5f; })
                    .build();
    EXPECT_EQ(header_volume_db(s, 1, 0), -60.0f);
    // Levels 0 to 65535 span -60 to 12 dB evenly, so halfway is -60 + 36 = -24. The tolerance
    // allows for a midpoint that falls between two whole levels.
    EXPECT_NEAR(*header_volume_db(s, 1, 48000), -24.0f, 0.01);
    EXPECT_EQ(header_volume_db(s, 1, 96000), 12.0f);
    EXPECT_EQ(header_volume_db(s, 2, 48000), -6.5f);  // not automated: the stored volume
    EXPECT_FALSE(header_volume_db(s, 9, 0));
    EXPECT_FALSE(header_pan(s, 9, 0));

    struct Case {
        float pan;
        const char* text;
    };
    for (const Case& c : {Case{-0.004f, "C"}, Case{-0.006f, "L1"}, Case{-0.25f, "L25"}, Case{1.0f, "R100"}}) {
        s.tracks.at(2).pan = c.pan;
        EXPECT_EQ(automation::print_pan(*header_pan(s, 2, 0)), c.text);
    }

    EXPECT_EQ(volume_fraction(-60), 0.0f);
    EXPECT_EQ(volume_fraction(-90), 0.0f);
    EXPECT_EQ(volume_fraction(12), 1.0f);
    EXPECT_EQ(volume_fraction(30), 1.0f);
    // The fraction is linear in decibels over the 72 dB range, (-24 + 60) / 72 = 0.5, and values
    // outside the range are held at 0 or 1.
    EXPECT_EQ(volume_fraction(-24), 0.5f);
}

}  // namespace
}  // namespace edit_view_test
}  // namespace velmora::ui
