/*
 * Checks the work done on a time range over a set of tracks: where it lands when moved, what it
 * snaps to and how the clips under it are sliced. Queries run on a plain Session, while edits go
 * through SessionHarness, whose edit() hands the command its context and whose undo and redo let a
 * test step back and forth. Travel is a signed number of samples and the offset a signed number of
 * rows. Nearly all numbers rest on the clips, scenes and marker of rich_session(), so a change
 * there shifts the expected values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/automation.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using testing::media_clip;
using testing::rich_session;
using testing::SessionHarness;

// Dereferences the result of create unchecked, so pass only arguments that create accepts. An
// empty range with start equal to end is among them.
RangeSelection range(std::uint64_t start, std::uint64_t end, std::vector<TrackId> tracks) {
    return *RangeSelection::create(Samples{start}, Samples{end}, tracks);
}

TEST(RangeCommands, LandedRange) {
    const Session s = rich_session();  // order Gtr 1, Keys 2, Verb 3, Film 4
    struct Case {
        const char* name;
        RangeSelection r;
        std::int64_t travel, offset;
        std::optional<RangeSelection> want;
    };
    // The two ends of the timeline are treated differently. A travel of -5000 from 1000 is cut to
    // -1000, which keeps the length of 2000, whereas an end that would pass the largest 64-bit
    // value gives no range at all.
    const Case cases[] = {
        {"a travel before 0 is held at the start", range(1000, 3000, {1}), -5000, 0, range(0, 2000, {1})},
        {"one row down", range(1000, 3000, {1, 2}), 10, 1, range(1010, 3010, {2, 3})},
        {"rows off the end are left out", range(1000, 3000, {3, 4}), 0, 1, range(1000, 3000, {4})},
        {"every row off the end", range(1000, 3000, {4}), 0, 1, std::nullopt},
        {"two rows landing on one", range(1000, 3000, {1, 2}), 0, -1, range(1000, 3000, {1})},
        {"an empty range", range(1000, 1000, {1}), 5, 0, std::nullopt},
        {"an end past the largest time", range(1000, UINT64_MAX - 10, {1}), 20, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // All cases share one assertion, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.landed_range(c.r, c.travel, c.offset), c.want);
    }
}

TEST(RangeCommands, Landmarks) {
    Session s = rich_session();  // clips 10 0..48000, 11 96000..144000, 20 0..96000; marker at 1000
    // 500000 lies beyond all the windows below. The comment at 2000 lies inside some of them and
    // must still not turn up.
    s.insert_ledger(500000, LedgerKind::Marker, "Late");
    s.insert_ledger(2000, LedgerKind::Comment, "not a marker");
    using Marks = std::vector<Landmark>;
    const auto at = [](std::uint64_t t, LandmarkKind k) { return Landmark{Samples{t}, k}; };
    struct Case {
        const char* name;
        Magnets magnets;
        std::uint64_t from, to;
        ExcludedLandmark excluded;
        Marks want;
    };
    // A clip that overlaps the window gives both its edges, even one outside it: clip 10 reports
    // its start 0 for the window from 40000. Clips are taken up to but not including the window's
    // end, so clip 11 at 96000 is missing, while the scene at 96000 is kept. The lists are
    // compared in order and keep duplicates; they run by source and not by time.
    const Case cases[] = {
        {"clip edges in the window",
         {true, false, false},
         40000,
         96000,
         {},
         {at(0, LandmarkKind::ClipStart), at(48000, LandmarkKind::ClipEnd), at(0, LandmarkKind::ClipStart),
          at(96000, LandmarkKind::ClipEnd)}},
        {"a clip starting at the window's end is past it",
         {true, false, false},
         50000,
         96000,
         {},
         {at(0, LandmarkKind::ClipStart), at(96000, LandmarkKind::ClipEnd)}},
        {"an excluded clip",
         {true, false, false},
         40000,
         96000,
         {ExcludedLandmark::Clip, 20, 0},
         {at(0, LandmarkKind::ClipStart), at(48000, LandmarkKind::ClipEnd)}},
        {"scenes and markers, both window ends included",
         {false, true, false},
         0,
         96000,
         {},
         {at(0, LandmarkKind::Scene), at(96000, LandmarkKind::Scene), at(1000, LandmarkKind::Marker)}},
        {"an excluded scene",
         {false, true, false},
         0,
         96000,
         {ExcludedLandmark::Scene, 0, 1},
         {at(0, LandmarkKind::Scene), at(1000, LandmarkKind::Marker)}},
        {"no magnet", {false, false, true}, 0, 96000, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, as landmarks() fills the one it is handed.
        Marks list;
        s.landmarks(c.magnets, Samples{c.from}, Samples{c.to}, c.excluded, list);
        EXPECT_EQ(list, c.want);
    }
}

// The timing comes from a fresh rich_session(), so the context suits only sessions with the same
// timing. No range is set; a test that wants range edges as targets adds one.
SnapContext context(Snap snap) {
    SnapContext c;
    c.timing = session::basis_of(rich_session());
    c.playhead = Samples{70000};
    c.snap = snap;
    return c;
}

TEST(RangeCommands, SettlingTimesAndEdges) {
    const Session s = rich_session();
    Snap magnets;
    // Without a grid, only landmarks, the playhead and the range can attract a time, so each delta
    // below has a single cause.
    magnets.grid = Grid::NoGrid;
    magnets.clip_edges = true;
    magnets.cursor = true;
    SnapContext c = context(magnets);
    // With the cursor magnet on, the edges of this range become targets next to the playhead at
    // 70000.
    c.range = std::pair{Samples{30000}, Samples{60000}};

    // The delta is target minus asked time, 48000 - 47990 = 10, and the last argument is how far a
    // target may reach.
    EXPECT_EQ(s.settled_time(Samples{47990}, c, Samples{100}).delta, 10);   // clip 10's end
    EXPECT_EQ(s.settled_time(Samples{69950}, c, Samples{100}).delta, 50);   // the playhead
    EXPECT_EQ(s.settled_time(Samples{30040}, c, Samples{100}).delta, -40);  // the range start
    // The nearest target, the range start at 30000, is 10000 away and the reach is only 100, so
    // the time stays.
    EXPECT_EQ(s.settled_time(Samples{20000}, c, Samples{100}).delta, 0);    // nothing near
    EXPECT_EQ(s.blade_at(Samples{95950}, c, Samples{100}), s.settled_time(Samples{95950}, c, Samples{100}));
    EXPECT_EQ(s.new_clip_start(Samples{95950}, c, Samples{100}).delta, 50);
    // The edges settle separately, one on a clip end and the other on the playhead, so the length
    // may change: here from 21960 to 22000.
    EXPECT_EQ(s.settled_range_edges(Samples{47990}, Samples{69950}, c, Samples{100}),
              (std::pair{Samples{48000}, Samples{70000}}));

    // Structure off: the marker at 1000 is no target.
    EXPECT_EQ(s.settled_time(Samples{1010}, c, Samples{100}).delta, 0);
}

TEST(RangeCommands, SettlingATravelIgnoresTheCutClipsOwnEdges) {
    Session s = rich_session();
    Snap magnets;
    magnets.grid = Grid::NoGrid;
    magnets.clip_edges = true;
    const SnapContext c = context(magnets);
    // A range over Gtr 10000..20000 cuts clip 10 (0..48000): its edges travel
    // with it and are no target; clip 20's end on Keys is.
    const RangeSelection r = range(10000, 20000, {1});
    EXPECT_EQ(s.settled_range_travel(r, -9990, c, Samples{100}), -9990);
    // The end would land on 20000 + 75990 = 95990, ten short of 96000, and the whole travel grows
    // by those ten to keep the length.
    EXPECT_EQ(s.settled_range_travel(r, 75990, c, Samples{100}), 76000);  // the moved end on 96000
    // A travel before the timeline start is held there.
    EXPECT_EQ(s.settled_range_travel(r, -50000, c, Samples{100}), -10000);
}

TEST(RangeCommands, ClipEdgesAreStrictlyAfterOrBefore) {
    const Session s = rich_session();  // edges 0, 48000, 96000, 144000
    // The time asked from is itself an edge and is passed over. Without that, stepping from edge
    // to edge would stay on the spot.
    EXPECT_EQ(s.next_clip_edge(Samples{0}), Samples{48000});
    EXPECT_EQ(s.next_clip_edge(Samples{96000}), Samples{144000});
    // Past the last edge there is no answer; the search does not wrap round to the first.
    EXPECT_FALSE(s.next_clip_edge(Samples{144000}));
    EXPECT_EQ(s.previous_clip_edge(Samples{96000}), Samples{48000});
    EXPECT_FALSE(s.previous_clip_edge(Samples{0}));
}

TEST(RangeCommands, MarkersAreNumberedByTheLedger) {
    Session none = Session::blank(1, "Song");
    SessionHarness first(none);
    first.edit([](Session& s, auto& cx) { s.add_marker(Samples{300}, cx); });
    ASSERT_EQ(first.read().ledger.size(), 1u);
    EXPECT_EQ(first.read().ledger[0].text, "Marker 1");
    EXPECT_EQ(first.read().ledger[0].at, 300u);

    Session three = Session::blank(1, "Song");
    // These entries go in directly, without an edit, and therefore leave nothing on the undo
    // stack.
    for (std::uint64_t t : {10u, 20u, 30u}) three.insert_ledger(t, LedgerKind::Marker, "m");
    three.insert_ledger(40, LedgerKind::Comment, "c");
    SessionHarness h(three);
    h.edit([](Session& s, auto& cx) { s.add_marker(Samples{5}, cx); });
    // The number is the count of markers plus one, 3 + 1 = 4, with the comment left out. The new
    // entry comes first because the ledger is kept in order of time and 5 precedes 10.
    EXPECT_EQ(h.read().ledger.front().text, "Marker 4");
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
}

Session with_looping_keys_clip() {
    Session s = rich_session();
    Clip& c = s.track_mut(2)->clips[0];
    // The sequence is copied, altered and wrapped in a new EventClip, which then replaces the
    // clip's content.
    EventSequence seq = c.events()->sequence();
    seq.set_looping(true);
    c.content = EventClip(std::move(seq));
    return s;
}

TEST(RangeCommands, MovingARange) {
    SessionHarness h(rich_session());
    // A range in the middle of clip 10 moved 6000 to the right on its own track:
    // the piece behind the range end loses its head, the moving piece stays whole.
    const auto moved = h.edit(
        [](Session& s, auto& cx) { return s.move_range_tracked(range(12000, 24000, {1}), 6000, 0, 0, cx); });
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->first, range(18000, 30000, {1}));
    EXPECT_EQ(moved->second, h.read().undo_stack.back().id);
    EXPECT_EQ(h.read().undo_stack.back().description, "Moved 1 slice");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const Clip& c : h.read().track(1)->clips)
        spans.emplace_back(c.timeline.start.value, c.timeline.duration.value);
    // Pairs of start and duration. Clip 10 is cut at 12000 and 24000; the middle piece lands on
    // 18000..30000 and covers the first 6000 of the last piece, which shrinks from 24000..48000 to
    // 30000..48000. The gap 12000..18000 stays empty and clip 11 is untouched.
    EXPECT_EQ(spans, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                         {0, 12000}, {18000, 12000}, {30000, 18000}, {96000, 48000}}));
    // One undo takes back the cuts, the move and the trim together, which returns the track to its
    // two clips.
    h.undo();
    EXPECT_EQ(h.read().track(1)->clips.size(), 2u);
    h.redo();
    EXPECT_EQ(h.read().track(1)->clips.size(), 4u);
}

TEST(RangeCommands, RangeMovesThatDoNothing) {
    struct Case {
        const char* name;
        Session session;
        RangeSelection r;
        std::int64_t travel, offset;
    };
    // Nothing is done when the travel is zero after being held at the start, when a looping clip
    // is all there is to slice, or when the target lane cannot hold the clip.
    const Case cases[] = {
        {"no travel, no rows", rich_session(), range(1000, 2000, {1}), 0, 0},
        {"a travel before 0 held to no travel", rich_session(), range(0, 2000, {1}), -500, 0},
        {"only slices of a looping clip", with_looping_keys_clip(), range(1000, 2000, {2}), 500, 0},
        {"onto a lane of another domain", rich_session(), range(1000, 2000, {1}), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(c.session);
        EXPECT_FALSE(h.edit(
            [&](Session& s, auto& cx) { return s.move_range_tracked(c.r, c.travel, c.offset, 0, cx); }));
        // A command without effect must leave no undo step, or the user would undo something that
        // never happened.
        EXPECT_TRUE(h.read().undo_stack.empty());
    }
    // Previews: the landings without splitting anything.
    const Session s = rich_session();
    // The travel is held to -1000, so both landings cover 0..2000. They carry the ids 10 and 20 of
    // the clips as they stand, since no slices exist yet.
    EXPECT_EQ(s.moved_range(range(1000, 3000, {1, 2}), -5000, 0),
              (std::vector<ClipLanding>{{Samples{0}, Samples{2000}, 10, 1, 1},
                                        {Samples{0}, Samples{2000}, 20, 2, 2}}));
    EXPECT_TRUE(s.moved_range(range(1000, 3000, {1}), 0, 1).empty());
}

}  // namespace
}  // namespace velmora
