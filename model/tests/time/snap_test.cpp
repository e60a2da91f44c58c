/*
 * Pins how edits are pulled to a grid or to landmarks. A grid and a clock basis give a step in
 * samples; place rounds one position to it, and settle takes a set of anchors and returns the
 * shift to apply, with the landmark that caused it, if one did. The tables cover ties, radius,
 * switched-off options and the ends of the integer ranges.
 */
#include "model/time/snap.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// Here a quarter note is 24000 samples and a 4/4 bar 96000. The defaults let a test name just the
// meter or frame rate it cares about.
ClockBasis basis(Meter meter = Meter{4, 4}, double fps = 30.0) {
    ClockBasis b;
    b.frame_rate = fps;
    b.tempo = Tempo::from(120);
    b.sample_rate = 48000;
    b.meter = meter;
    return b;
}

TEST(SnapGrid, StepTable) {
    struct Case {
        Grid grid;
        Meter meter;
        double fps;
        std::optional<std::uint64_t> step;
    };
    // Beats means quarter notes whatever the meter, so 6/8 still gives 24000, while bars follow
    // the meter: six eighths of 12000 make 72000. Steps round to the nearest sample, as 48000 /
    // 29.97 = 1601.6 gives 1602. A frame rate of zero falls back to a one-second step, and auto
    // without a view falls back to the bar.
    const Case cases[] = {
        {Grid::Beats, {4, 4}, 30, 24000},     {Grid::Beats, {6, 8}, 30, 24000},
        {Grid::Halves, {4, 4}, 30, 48000},    {Grid::QuarterTriplets, {4, 4}, 30, 16000},
        {Grid::Eighths, {4, 4}, 30, 12000},   {Grid::EighthTriplets, {4, 4}, 30, 8000},
        {Grid::Sixteenths, {4, 4}, 30, 6000}, {Grid::Bars, {4, 4}, 30, 96000},
        {Grid::Bars, {3, 4}, 30, 72000},      {Grid::Bars, {6, 8}, 30, 72000},
        {Grid::Seconds, {4, 4}, 30, 48000},   {Grid::Frames, {4, 4}, 29.97, 1602},
        {Grid::Frames, {4, 4}, 0.0, 48000},   {Grid::NoGrid, {4, 4}, 30, std::nullopt},
        {Grid::Auto, {4, 4}, 30, 96000},
    };
    for (const auto& c : cases) {
        auto got = c.grid.step_at(basis(c.meter, c.fps), std::nullopt);
        std::optional<Samples> want;
        if (c.step) want = Samples{*c.step};
        EXPECT_EQ(got, want) << c.grid.label();
    }
}

// The 480000 samples hold 20 beats, so a width of 500 leaves 25 for each and the step is a beat;
// 400 leaves 20 and the step widens to the bar. An empty span also gives the bar. Unlike the beats
// grid, auto uses the meter's own beat.
TEST(SnapGrid, AutoFollowsTheDrawnZoom) {
    const ClockBasis b = basis();
    EXPECT_EQ(Grid(Grid::Auto).step_at(b, GridView{Samples{480000}, 500.0f}), Samples{24000});
    EXPECT_EQ(Grid(Grid::Auto).step_at(b, GridView{Samples{480000}, 400.0f}), Samples{96000});
    EXPECT_EQ(Grid(Grid::Auto).step_at(b, GridView{Samples{0}, 400.0f}), Samples{96000});
    // In 6/8 the beat is an eighth note.
    EXPECT_EQ(Grid(Grid::Auto).step_at(basis(Meter{6, 8}), GridView{Samples{48000}, 500.0f}), Samples{12000});
}

TEST(SnapGrid, TinyStepsAreAtLeastOne) {
    ClockBasis b = basis();
    b.sample_rate = 1;
    // A sixteenth lasts 0.125 samples here and would round to zero, a step no position could be
    // divided by.
    EXPECT_EQ(Grid(Grid::Sixteenths).step_at(b, std::nullopt), Samples{1});
    b.tempo.value = 0;  // infinite steps saturate
    EXPECT_EQ(Grid(Grid::Beats).step_at(b, std::nullopt)->value, std::numeric_limits<std::uint64_t>::max());
}

TEST(SnapGrid, Labels) {
    EXPECT_EQ(Grid(Grid::NoGrid).label(), "no grid — magnets only");
    EXPECT_EQ(Grid(Grid::Auto).label(), "auto — follow the drawn grid");
    EXPECT_EQ(Grid(Grid::Beats).label(), "beats (1/4)");
    EXPECT_EQ(label(SnapMode::Landing), "snap to the line");
    EXPECT_EQ(label(SnapMode::Travel), "keep the offset");
    // Several landmark kinds share one family, and settle looks at a landmark only when its family
    // is switched on.
    EXPECT_EQ(label(family_of(LandmarkKind::Marker)), "scenes and markers");
    EXPECT_EQ(label(family_of(LandmarkKind::RangeEnd)), "playhead and selection");
    EXPECT_EQ(label(family_of(LandmarkKind::ClipEnd)), "clip edges");
}

TEST(SnapPlace, RoundingTable) {
    Snap snap;
    snap.grid = Grid::Beats;
    struct Case {
        bool on;
        std::uint64_t in;
        std::uint64_t out;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Exactly half a step, 12000, goes up. The largest position lies 15615 past a multiple of
    // 24000, so the nearer line is above it but does not fit in 64 bits; the line below is taken
    // instead.
    const Case cases[] = {
        {true, 11999, 0},      {true, 12000, 24000}, {true, 36001, 48000},
        {false, 11999, 11999}, {true, 0, 0},         {true, max, max / 24000 * 24000},
    };
    for (const auto& c : cases) {
        snap.on = c.on;
        EXPECT_EQ(snap.place(Samples{c.in}, basis(), std::nullopt), Samples{c.out}) << c.in;
    }
    snap.on = true;
    // Snapping stays on here, yet without a grid place has no line to round to and returns its
    // input.
    snap.grid = Grid::NoGrid;
    EXPECT_EQ(snap.place(Samples{11999}, basis(), std::nullopt), Samples{11999});
}

TEST(SnapSettle, EdgeTable) {
    const std::vector<Landmark> clip_start = {Landmark{Samples{1500}, LandmarkKind::ClipStart}};
    struct Case {
        const char* name;
        Snap snap;
        std::vector<Samples> anchors;
        bool relative;
        std::int64_t travel;
        std::vector<Landmark> landmarks;
        std::uint64_t radius;
        // The delta is a correction added on top of any travel already made, and the landmark is
        // empty when the grid decided or nothing pulled.
        Settled want;
    };
    // Sets the clip-edge family alone, which is enough because the landmarks in the table are clip
    // starts and ends.
    auto snap_with = [](Grid grid, SnapMode mode, bool clip_edges, bool on = true) {
        Snap s;
        s.on = on;
        s.grid = grid;
        s.mode = mode;
        s.clip_edges = clip_edges;
        return s;
    };
    // The smallest shift wins: from 1000 the grid asks for -1000 and the landmark at 1500 for
    // +500, so the landmark is taken. At equal distance the grid keeps its place, and a landmark
    // exactly at the radius still counts. In travel mode the distance moved is rounded, not the
    // position: -13000 goes to -24000, a further -11000. That needs a relative move; otherwise the
    // anchor itself is rounded, 13000 to 24000.
    const Case cases[] = {
        {"landmark beats grid",
         snap_with(Grid::Beats, SnapMode::Landing, true),
         {Samples{1000}},
         false,
         0,
         clip_start,
         1000,
         Settled{500, clip_start[0]}},
        {"family disarmed",
         snap_with(Grid::Beats, SnapMode::Landing, false),
         {Samples{1000}},
         false,
         0,
         clip_start,
         1000,
         Settled{-1000, std::nullopt}},
        {"tie keeps the grid",
         snap_with(Grid::Beats, SnapMode::Landing, true),
         {Samples{1000}},
         false,
         0,
         {Landmark{Samples{2000}, LandmarkKind::ClipStart}},
         5000,
         Settled{-1000, std::nullopt}},
        {"out of radius",
         snap_with(Grid::NoGrid, SnapMode::Landing, true),
         {Samples{1000}},
         false,
         0,
         {Landmark{Samples{5000}, LandmarkKind::ClipEnd}},
         1000,
         Settled{}},
        {"at the radius's edge",
         snap_with(Grid::NoGrid, SnapMode::Landing, true),
         {Samples{1000}},
         false,
         0,
         {Landmark{Samples{2000}, LandmarkKind::ClipEnd}},
         1000,
         Settled{1000, Landmark{Samples{2000}, LandmarkKind::ClipEnd}}},
        {"travel back",
         snap_with(Grid::Beats, SnapMode::Travel, false),
         {Samples{50000}},
         true,
         -13000,
         {},
         0,
         Settled{-11000, std::nullopt}},
        {"travel forward",
         snap_with(Grid::Beats, SnapMode::Travel, false),
         {Samples{50000}},
         true,
         12000,
         {},
         0,
         Settled{12000, std::nullopt}},
        {"travel ignored when not relative",
         snap_with(Grid::Beats, SnapMode::Travel, false),
         {Samples{13000}},
         false,
         12000,
         {},
         0,
         Settled{11000, std::nullopt}},
        {"no grid no family",
         snap_with(Grid::NoGrid, SnapMode::Landing, false),
         {Samples{1000}},
         false,
         0,
         clip_start,
         1000000,
         Settled{}},
        {"no anchors",
         snap_with(Grid::Beats, SnapMode::Landing, true),
         {},
         false,
         0,
         clip_start,
         1000000,
         Settled{}},
        {"switched off",
         snap_with(Grid::Beats, SnapMode::Landing, true, false),
         {Samples{1000}},
         false,
         0,
         clip_start,
         1000,
         Settled{}},
        {"second anchor closer",
         snap_with(Grid::NoGrid, SnapMode::Landing, true),
         {Samples{0}, Samples{1400}},
         false,
         0,
         clip_start,
         2000,
         Settled{100, clip_start[0]}},
        {"earlier landmark wins a tie",
         snap_with(Grid::NoGrid, SnapMode::Landing, true),
         {Samples{1000}},
         false,
         0,
         {Landmark{Samples{900}, LandmarkKind::ClipEnd}, Landmark{Samples{1100}, LandmarkKind::ClipStart}},
         500,
         Settled{-100, Landmark{Samples{900}, LandmarkKind::ClipEnd}}},
    };
    for (const auto& c : cases) {
        Settled got = c.snap.settle(c.anchors, c.relative, c.travel, c.landmarks, Samples{c.radius}, basis(),
                                    std::nullopt);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(SnapSettle, ExtremesDoNotOverflow) {
    Snap snap;
    snap.grid = Grid::Beats;
    snap.mode = SnapMode::Travel;
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::vector<Samples> anchors = {Samples{0}};
    // The smallest int64 has no positive counterpart, so its size cannot be taken by plain
    // negation. Both extremes are less than half a step past a multiple, so each rounds back
    // toward zero and the shift has the opposite sign to the travel.
    Settled a = snap.settle(anchors, true, min, {}, Samples{0}, basis(), std::nullopt);
    Settled b = snap.settle(anchors, true, max, {}, Samples{0}, basis(), std::nullopt);
    // 2^63 - 1 and 2^63 lie 7807 and 7808 past a multiple of 24000.
    EXPECT_EQ(b.delta, -7807);
    EXPECT_EQ(a.delta, 7808);
    snap.mode = SnapMode::Landing;
    // This anchor is beyond what int64 can hold. Settle leaves it where it is, whereas place
    // brings the same position down to the last grid line.
    anchors = {Samples{std::numeric_limits<std::uint64_t>::max()}};
    Settled c = snap.settle(anchors, false, 0, {}, Samples{0}, basis(), std::nullopt);
    EXPECT_EQ(c.delta, 0);
}

}  // namespace
}  // namespace velmora
