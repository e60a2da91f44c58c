/*
 * Checks the rules of dragging apart from where clips, media and devices land: labels and titles,
 * which zones take which drags, moves of tracks, scenes and artifacts, snapping, and things
 * deleted in mid-drag. Most tests resolve a SessionDrag against drag_session and compare the
 * verdict's words, then its form and plan. DragSettle calls the snapping function directly, and
 * DragGesture runs the kit's drag state over the same rules, from begin through hover to the plan.
 * Resolving must leave the session unchanged, since it happens on every pointer move.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"
#include "model/drag/drag.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/drag_rules_fixture.hpp"
#include "ui-kit/drag.hpp"

namespace velmora::drag {
namespace {

using namespace testing;
using velmora::testing::same_state;

// Pins the exact words, because other tests tell refusals apart by their label. Routing refusals
// are wrapped by Refusal::routing and keep a sentence of their own.
TEST(DragRefusal, EveryLabel) {
    const std::vector<std::pair<Refusal, std::string>> cases = {
        {Refusal::NotATarget, "not a target for this"},
        {Refusal::AlreadyThere, "already there"},
        {Refusal::WontHoldClips, "won't hold clips"},
        {Refusal::WrongDomain, "wrong signal domain"},
        {Refusal::NoRoom, "no room for it"},
        {Refusal::Gone, "gone"},
        {Refusal::NotBuiltYet, "not built yet"},
        {Refusal::StillReading, "still reading it"},
        {Refusal::CouldNotRead, "couldn't read it"},
        {Refusal::TooManyChannels, "more channels than this track"},
        {Refusal::NoChannelOrder, "this file names no channel order"},
        {Refusal::routing(RouteRefusal::MissingTrack), "that track is not in this session"},
        {Refusal::routing(RouteRefusal::NotAnAux), "only an aux track takes a route"},
        {Refusal::routing(RouteRefusal::FeedsItself), "a track cannot feed itself"},
        {Refusal::routing(RouteRefusal::FeedbackLoop), "that would feed this track back into itself"},
        {Refusal::routing(RouteRefusal::DomainMismatch),
         "this track does not put out what that one takes in"},
        {Refusal::routing(RouteRefusal::AlreadyFeeds), "this track already feeds that one"},
    };
    for (const auto& [refusal, label] : cases) EXPECT_EQ(refusal.label(), label);
    // Breaks the build, not the test run, when SessionDrag stops meeting what the kit asks of its
    // drag rules.
    static_assert(ui_kit::DragRules<SessionDrag>);
}

// Without a landmark the text passes through unchanged; with one, a dot and the landmark's words
// are appended.
TEST(DragCaption, LandmarkWords) {
    EXPECT_EQ(caption("Verse at 00:00:02:00", std::nullopt), "Verse at 00:00:02:00");
    const std::vector<std::pair<LandmarkKind, std::string>> cases = {
        {LandmarkKind::ClipStart, "x · on a clip's head"},
        {LandmarkKind::ClipEnd, "x · on a clip's tail"},
        {LandmarkKind::Scene, "x · on a scene"},
        {LandmarkKind::Marker, "x · on a marker"},
        {LandmarkKind::Playhead, "x · on the playhead"},
        {LandmarkKind::RangeStart, "x · on the range start"},
        {LandmarkKind::RangeEnd, "x · on the range end"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(caption("x", kind), text);
}

// The title is looked up in the session given to the call, so an empty one also tells that the
// dragged thing no longer exists.
TEST(DragTitle, NamesTheDraggedThingOrNothingWhenItIsGone) {
    Session s = drag_session();
    // Clips and devices are looked up within the track the drag names: clip 21 is on track 2, so
    // Clip{1, 21} has no title. Scenes go by index, so with two scenes index 2 is past the end.
    const std::vector<std::pair<SessionDrag, std::optional<std::string>>> cases = {
        {{SessionDrag::Track{2}}, "Keys"},
        {{SessionDrag::Track{99}}, std::nullopt},
        {{SessionDrag::Clip{1, 11}}, "clip 11"},
        {{SessionDrag::Clip{2, 21}}, "clip 21"},  // a launcher-slot clip
        {{SessionDrag::Clip{1, 21}}, std::nullopt},
        {{SessionDrag::Clip{99, 10}}, std::nullopt},
        {{SessionDrag::Device{1, 101}}, "EQ"},
        {{SessionDrag::Device{2, 101}}, std::nullopt},
        {{SessionDrag::Scene{1}}, "Verse"},
        {{SessionDrag::Scene{2}}, std::nullopt},
        {{SessionDrag::Artifact{2}}, "Stems"},
        {{SessionDrag::Artifact{9}}, std::nullopt},
        {{SessionDrag::Library{LibraryItem::media(2)}}, "loop"},
        {{SessionDrag::Library{LibraryItem::media(9)}}, std::nullopt},
        {{SessionDrag::Library{LibraryItem::device(3)}}, "sampler"},
        {{SessionDrag::Library{LibraryItem::device(7)}}, std::nullopt},
        {{SessionDrag::Arrivals{}}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].first.title(s), cases[i].second);
    }
    // One arrival lends its own name and several give their count, so two more files turn the
    // title into "3 files".
    s.arrivals = {media_arrival("kick.wav", routing::ChannelLayout::mono())};
    EXPECT_EQ(SessionDrag{SessionDrag::Arrivals{}}.title(s), "kick.wav");
    s.arrivals.push_back(media_arrival("snare.wav", routing::ChannelLayout::mono()));
    s.arrivals.push_back(media_arrival("hat.wav", routing::ChannelLayout::mono()));
    EXPECT_EQ(SessionDrag{SessionDrag::Arrivals{}}.title(s), "3 files");
}

// Every drag kind over every zone kind: the target table, and resolving with either spot
// form never changes the session; a zone that is not a target, or a target reached with the
// other spot form than its row needs, answers "not a target for this".
TEST(DragTargets, TheTableForEveryPairAndResolvingChangesNothing) {
    Session s = drag_session();
    // Without an arrival the arrivals row would find nothing to place, even over a proper target.
    s.arrivals = {media_arrival("kick.wav", routing::ChannelLayout::stereo())};
    const Session before = s;
    // One zone of each kind, in the order in which the table's letters are read.
    const std::vector<DropZone> zones = {
        {DropZone::Track{5}},   {DropZone::Lane{5}}, {DropZone::Chain{1, 0}}, {DropZone::Device{201}},
        {DropZone::Slot{1, 1}}, {DropZone::Ruler{}}, {DropZone::Artifact{1}}, {DropZone::NewTracks{}},
    };
    // Zone kinds in the order above: Track, Lane, Chain, Device, Slot, Ruler, Artifact, NewTracks;
    // 'f' a target that resolves with a fraction, 't' with a time, 'x' a target without a
    // plan, '.' not a target.
    struct Row {
        const char* name;
        SessionDrag drag;
        std::string table;
    };
    // For example, ".t.ff..x" for media reads: a lane with a time, a device and a slot with a
    // fraction, and the new-tracks area as a target that gives no landing.
    const std::vector<Row> rows = {
        {"track", {SessionDrag::Track{1}}, "f......."},
        {"clip", {SessionDrag::Clip{1, 10}}, "ft..f..."},
        {"device", {SessionDrag::Device{1, 101}}, "f.f....."},
        {"scene", {SessionDrag::Scene{1}}, ".....t.."},
        {"artifact", {SessionDrag::Artifact{2}}, "......f."},
        {"media", {SessionDrag::Library{LibraryItem::media(2)}}, ".t.ff..x"},
        {"builtin", {SessionDrag::Library{LibraryItem::device(2)}}, "f.f....."},
        {"plugin", {SessionDrag::Library{LibraryItem::plugin(plugins::PluginId::vst3({}))}}, "f.f....."},
        {"arrivals", {SessionDrag::Arrivals{}}, ".t.xx..t"},
    };
    for (const Row& row : rows) {
        for (std::size_t z = 0; z < zones.size(); ++z) {
            SCOPED_TRACE(std::string(row.name) + " over zone " + std::to_string(z));
            const char want = row.table[z];
            // targets is asked with the zone alone, without spot or session, so 'x' counts as a
            // target just like 'f' and 't'.
            EXPECT_EQ(row.drag.targets(zones[z]), want != '.');
            // Both spot forms and both copy settings are tried, which makes four resolves for each
            // pair.
            for (const Spot& spot : {along(0.7f), timed(48000, 40.0f)}) {
                for (const bool copy : {false, true}) {
                    const Verdict v = row.drag.resolve(copy, {zones[z], spot}, s, 10.0f);
                    // 'x' and '.' match neither spot form, so those pairs must be refused
                    // whichever spot is used.
                    const bool fits = (want == 'f' && std::holds_alternative<Spot::Along>(spot.value)) ||
                                      (want == 't' && std::holds_alternative<Spot::Timed>(spot.value));
                    if (!fits) {
                        ASSERT_NE(v.refusal(), nullptr);
                        EXPECT_EQ(v.refusal()->kind, Refusal::NotATarget);
                    } else if (v.refusal() != nullptr) {
                        // A fitting pair may still be refused for a reason of its own: artifact 2
                        // on the lower half of artifact 1 is already there. It must not claim that
                        // the zone is no target.
                        EXPECT_NE(v.refusal()->kind, Refusal::NotATarget)
                            << "a planned pair answered not a target";
                    }
                }
            }
        }
    }
    EXPECT_TRUE(same_state(s, before));
    EXPECT_EQ(s.arrivals.size(), before.arrivals.size());
}

// Moving a track changes its place in the order and may also change its output, because a folder
// here is a track that others feed. That is why a reorder can fail with a routing refusal.
TEST(DragTrackMove, LandingsLabelsAndRefusals) {
    const Session s = drag_session();
    struct Case {
        TrackId dragged;
        TrackId zone;
        float fraction;
        std::string said;
        std::optional<std::size_t> row;
        std::optional<RefileTarget> landing;
    };
    // The gap counts the hovered track's place in the session's order, plus one for the lower
    // half: Verb is at 2, so 0.9 gives 3, and Film at 3 gives 4. The landing is where the track
    // goes in that order: 4 is Bass, Verb's first child, and 7 is behind the last of seven tracks.
    // Verb dropped below Bass would join the folder that Verb itself makes, so it would feed
    // itself.
    const Case cases[] = {
        // Onto the lower half of the row just above it, staying in its folder.
        {2, 1, 0.5f, "already there", std::nullopt, std::nullopt},
        {2, 2, 0.2f, "already there", std::nullopt, std::nullopt},
        // Below a folder's row: into the folder, landing before its first child.
        {1, 3, 0.9f, "Gtr into Verb", 3, RefileTarget{routing::TrackOutput::track(3), 4}},
        // Back to the top level.
        {5, 1, 0.1f, "Bass into master", 0, RefileTarget{routing::TrackOutput::master(), 0}},
        {4, 2, 0.0f, "Film above Keys", 1, RefileTarget{routing::TrackOutput::master(), 1}},
        {1, 4, 0.6f, "Gtr to the end", 4, RefileTarget{routing::TrackOutput::master(), 7}},
        // Into a folder that feeds it: a loop.
        {3, 6, 0.8f, "that would feed this track back into itself", std::nullopt, std::nullopt},
        {3, 5, 0.8f, "a track cannot feed itself", std::nullopt, std::nullopt},
        {99, 1, 0.8f, "gone", std::nullopt, std::nullopt},
        {1, 99, 0.8f, "gone", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const Verdict v = SessionDrag{SessionDrag::Track{c.dragged}}.resolve(
            false, {DropZone{DropZone::Track{c.zone}}, along(c.fraction)}, s, 0.0f);
        EXPECT_EQ(said(v), c.said);
        // Rows without an expected gap are refusals, whose words have just been checked.
        if (!c.row) continue;
        const auto* gap = std::get_if<Verdict::Gap>(&v.form);
        ASSERT_NE(gap, nullptr);
        EXPECT_EQ(gap->index, *c.row);
        const auto* refile = std::get_if<DropPlan::Refile>(&gap->plan.payload);
        ASSERT_NE(refile, nullptr);
        EXPECT_EQ(refile->track, c.dragged);
        EXPECT_EQ(refile->target, *c.landing);
    }
}

// Scene "Verse" (index 1, at 96000) dragged along the ruler from x 0.
TEST(DragSceneMove, SnappingAndTheGhostToTheNextScene) {
    Session s = drag_session();
    // Builds a frame with the chosen magnets armed. The playhead has a position in each of them,
    // but it takes the cursor switch to make it pull.
    const auto snapping = [](Grid grid, bool clip_edges, bool structure, bool cursor) {
        SnapFrame f = frame();
        f.snap.on = true;
        f.snap.grid = grid;
        f.snap.clip_edges = clip_edges;
        f.snap.structure = structure;
        f.snap.cursor = cursor;
        f.playhead = Samples{200000};
        return f;
    };
    // Start and length are 0 as a filler where a refusal is expected.
    struct Case {
        const char* name;
        std::size_t scene;
        float x;  // points from the drag's origin; a point is 480 samples
        SnapFrame frame;
        std::string said;
        std::uint64_t start;
        std::uint64_t length;
    };
    // The last scene has no next scene to end at, so its ghost runs to the end of the session.
    const std::uint64_t end = s.length.value;
    // At 480 samples a point, 10 points bring Verse to 100800 and the bar at 96000 takes it back.
    // 100 points reach 144000, halfway between two bars, and the later one wins. 223 points reach
    // 203040, 3040 past the playhead and within the reach of 5760; 200000 reads as 4 seconds and
    // 8000 / 1600 = 5 frames. Intro moved by 2 points is at 960, 40 short of the marker. A drag of
    // -50 points is held at 0, where Intro already is.
    const Case cases[] = {
        {"the grid brings it back", 1, 10.0f, snapping(Grid::Bars, false, false, false), "already there", 0,
         0},
        {"its own start is no magnet", 1, 1.0f, snapping(Grid::NoGrid, false, true, false),
         "Verse at 00:00:02:00", 96480, end - 96480},
        {"a grid snap adds nothing", 1, 100.0f, snapping(Grid::Bars, false, false, false),
         "Verse at 00:00:04:00", 192000, end - 192000},
        {"the playhead within 12 points", 1, 223.0f, snapping(Grid::NoGrid, false, false, true),
         "Verse at 00:00:04:05 · on the playhead", 200000, end - 200000},
        {"before the next scene", 0, 10.0f, frame(), "Intro at 00:00:00:03", 4800, 96000 - 4800},
        {"a marker", 0, 2.0f, snapping(Grid::NoGrid, false, true, false),
         "Intro at 00:00:00:00 · on a marker", 1000, 95000},
        {"not moved", 1, 0.0f, frame(), "already there", 0, 0},
        {"dragged before zero", 0, -50.0f, frame(), "already there", 0, 0},
        {"a scene that is gone", 2, 10.0f, frame(), "gone", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = SessionDrag{SessionDrag::Scene{c.scene}}.resolve(
            false, {DropZone{DropZone::Ruler{}}, timed(0, c.x, c.frame)}, s, 0.0f);
        EXPECT_EQ(said(v), c.said);
        // Refusals have no span or plan to check.
        if (v.refusal() != nullptr) continue;
        const auto* span = std::get_if<Verdict::Span>(&v.form);
        ASSERT_NE(span, nullptr);
        EXPECT_EQ(span->start, c.start);
        EXPECT_EQ(span->length, c.length);
        const auto* op = std::get_if<DropPlan::Op>(&span->plan.payload);
        ASSERT_NE(op, nullptr);
        const auto* set = std::get_if<op::SetSceneStart>(&op->op.value);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->index, c.scene);
        // The operation has to carry the settled start that the ghost shows, not the raw position
        // under the pointer.
        EXPECT_EQ(set->start, Samples{c.start});
    }
}

// The half of the hovered artifact decides the side, and 0.5 already counts as the lower half.
TEST(DragArtifactMove, Table) {
    const Session s = drag_session();
    struct Case {
        ArtifactId dragged;
        ArtifactId zone;
        float fraction;
        std::string said;
        std::size_t gap;
        std::size_t index;
    };
    // Mix dropped past Stems is drawn at gap 2 but gets position 1, because Mix leaves the front
    // first. Stems above Mix shifts nothing before it, so gap and position are both 0.
    const Case cases[] = {
        {2, 1, 0.5f, "already there", 0, 0},  // lower half of the one just above
        {1, 2, 0.1f, "already there", 0, 0},  // upper half of the one just below
        {1, 2, 0.9f, "Mix to the end", 2, 1}, {2, 1, 0.2f, "Stems above Mix", 0, 0},
        {9, 1, 0.2f, "gone", 0, 0},           {1, 9, 0.2f, "gone", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const Verdict v = SessionDrag{SessionDrag::Artifact{c.dragged}}.resolve(
            false, {DropZone{DropZone::Artifact{c.zone}}, along(c.fraction)}, s, 0.0f);
        EXPECT_EQ(said(v), c.said);
        if (v.refusal() != nullptr) continue;
        const auto& gap = std::get<Verdict::Gap>(v.form);
        EXPECT_EQ(gap.index, c.gap);
        const auto& move = std::get<op::MoveArtifact>(std::get<DropPlan::Op>(gap.plan.payload).op.value);
        EXPECT_EQ(move.artifact, c.dragged);
        EXPECT_EQ(move.position, c.index);
    }
    // With the list emptied, the dragged and the hovered artifact are both missing, and the answer
    // still has to be a plain gone.
    Session none = s;
    none.delivery.artifacts.clear();
    EXPECT_EQ(said(SessionDrag{SessionDrag::Artifact{1}}.resolve(
                  false, {DropZone{DropZone::Artifact{1}}, along(0.9f)}, none, 0.0f)),
              "gone");
}

// Gives settle a single edge, 480 samples past the scene at 96000. The frame is changed step by
// step, so each expectation depends on the switches set before it and the steps cannot be
// reordered freely.
TEST(DragSettle, TheSwitchesTheReachAndTheOrderOfLandmarks) {
    const Session s = drag_session();
    const Samples edge[] = {Samples{96480}};
    SnapFrame f = frame();
    // Off: nothing, whatever is near.
    f.snap.structure = true;
    // An empty Settled means no shift and no landmark.
    EXPECT_EQ(settle(edge, false, 0, f, kSpan, {}, kWidth, s), Settled{});
    // On without grid or magnets: nothing.
    f.snap.on = true;
    f.snap.structure = false;
    EXPECT_EQ(settle(edge, false, 0, f, kSpan, {}, kWidth, s), Settled{});
    // Scenes armed: the scene 480 samples before.
    f.snap.structure = true;
    // The shift is signed and applies to the edge: 96480 - 480 = 96000.
    EXPECT_EQ(settle(edge, false, 0, f, kSpan, {}, kWidth, s),
              (Settled{-480, Landmark{Samples{96000}, LandmarkKind::Scene}}));
    // A zone of no width has no reach.
    EXPECT_EQ(settle(edge, false, 0, f, kSpan, {}, 0.0f, s), Settled{});
    // The playhead comes first among equally near landmarks.
    f.snap.cursor = true;
    // Puts the playhead exactly on the scene, so both are 480 samples away and their order
    // decides.
    f.playhead = Samples{96000};
    EXPECT_EQ(settle(edge, false, 0, f, kSpan, {}, kWidth, s),
              (Settled{-480, Landmark{Samples{96000}, LandmarkKind::Playhead}}));
    // The selection's edges.
    f.playhead = Samples{0};
    // With the playhead out of reach at 0, the scene is 480 away and the range's end 220, so the
    // nearer end wins. The range's start is 6480 away, beyond the reach of 5760.
    f.range = std::pair{Samples{90000}, Samples{96700}};
    EXPECT_EQ(settle(edge, false, 0, f, kSpan, {}, kWidth, s),
              (Settled{220, Landmark{Samples{96700}, LandmarkKind::RangeEnd}}));
}

// Each drag began on something that is then deleted: the next move answers "gone".
TEST(DragGoneMidDrag, EveryKindAnswersGone) {
    const Session s = drag_session();
    // The drags hold ids or an index rather than the things themselves, so one drag can be
    // resolved against both sessions.
    Session after = s;
    // Erasing by position relies on the fixture's order: clip 10 is the first on Gtr, EQ the last
    // in its chain and loop the second of the media.
    after.track_mut(1)->clips.erase(after.track_mut(1)->clips.begin());  // clip 10
    after.track_mut(1)->chain.spine.pop_back();                          // EQ 101
    after.scenes.pop_back();                                             // Verse
    after.delivery.artifacts.pop_back();                                 // Stems
    after.media.erase(after.media.begin() + 1);                          // loop
    // The id stays in the track order with no track behind it, so finding it there does not prove
    // that the track exists.
    after.tracks.erase(4);                                               // Film, still in the order
    struct Case {
        const char* name;
        SessionDrag drag;
        DropPoint point;
    };
    const Case cases[] = {
        {"a clip over a lane", {SessionDrag::Clip{1, 10}}, {{DropZone::Lane{5}}, timed(0, 10.0f)}},
        {"a clip over a row", {SessionDrag::Clip{1, 10}}, {{DropZone::Track{5}}, along(0.5f)}},
        {"a clip over a slot", {SessionDrag::Clip{1, 10}}, {{DropZone::Slot{5, 0}}, along(0.5f)}},
        {"a device", {SessionDrag::Device{1, 101}}, {{DropZone::Chain{1, 0}}, along(0.2f)}},
        {"a scene", {SessionDrag::Scene{1}}, {{DropZone::Ruler{}}, timed(0, 10.0f)}},
        {"an artifact", {SessionDrag::Artifact{2}}, {{DropZone::Artifact{1}}, along(0.2f)}},
        {"media over a lane", {SessionDrag::Library{LibraryItem::media(2)}}, {{DropZone::Lane{1}}, timed(0)}},
        {"media over a slot",
         {SessionDrag::Library{LibraryItem::media(2)}},
         {{DropZone::Slot{1, 0}}, along(0.5f)}},
        {"a track", {SessionDrag::Track{4}}, {{DropZone::Track{1}}, along(0.2f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first check shows that the drop is not gone while everything is in place; without
        // it, a wrong id in the table would pass the second check unnoticed.
        EXPECT_NE(said(c.drag.resolve(false, c.point, s, 0.0f)), "gone");
        EXPECT_EQ(said(c.drag.resolve(false, c.point, after, 0.0f)), "gone");
    }
}

// The kit's gesture over the session's rules.
TEST(DragGesture, TheKitsStateOverTheSessionDrag) {
    using State = ui_kit::DragState<SessionDrag>;
    gui::App app;
    // The session goes into the app first, because the drag state is built on its handle.
    const auto session = app.insert(drag_session());
    const auto drag = app.insert(State(session));
    // Runs one step inside an update of the drag entity, which supplies both the state to change
    // and its context.
    const auto with = [&](auto f) {
        drag.update(app, [&](State& st, gui::Context<State>& cx) { f(st, cx); });
    };

    // The session has no scene 7, so there is nothing to drag and begin leaves no current drag.
    with([](State& st, auto& cx) { st.begin({SessionDrag::Scene{7}}, false, 0.0f, cx); });
    EXPECT_FALSE(drag.read(app).current().has_value());

    const SessionDrag media{SessionDrag::Library{LibraryItem::media(2)}};
    with([&](State& st, auto& cx) {
        st.begin(media, false, 0.0f, cx);
        st.hover({{DropZone::NewTracks{}}, timed(0)}, cx);
    });
    EXPECT_EQ(drag.read(app).current()->title, "loop");
    // The hovered zone shows its verdict, here a refusal with its reason. Zones away from the
    // pointer show whether they are targets: for media the ruler is not one and stays inert, while
    // a lane is one and is open.
    auto z = drag.read(app).zone_state({DropZone::NewTracks{}});
    EXPECT_EQ(z.kind, ui_kit::ZoneKind::Refused);
    EXPECT_EQ(z.reason->label(), "not a target for this");
    EXPECT_EQ(drag.read(app).zone_state({DropZone::Ruler{}}).kind, ui_kit::ZoneKind::Inert);
    EXPECT_EQ(drag.read(app).zone_state({DropZone::Lane{1}}).kind, ui_kit::ZoneKind::Open);

    // Moving on to the lane replaces the refusal with an accepted landing. Lane 5 stays open,
    // since the pointer is not over it.
    with([&](State& st, auto& cx) { st.hover({{DropZone::Lane{1}}, timed(48000)}, cx); });
    z = drag.read(app).zone_state({DropZone::Lane{1}});
    EXPECT_EQ(z.kind, ui_kit::ZoneKind::Accepted);
    // The landing repeats the verdict's span, from 48000 with the file's length of 96000.
    EXPECT_EQ(z.landing, (ui_kit::Landing{ui_kit::Landing::Kind::Span, 0, 48000, 96000}));
    EXPECT_EQ(drag.read(app).zone_state({DropZone::Lane{5}}).kind, ui_kit::ZoneKind::Open);
    // Stops here when there is no plan, because the next line dereferences it.
    ASSERT_NE(drag.read(app).plan(), nullptr);
    EXPECT_EQ(drag.read(app).plan()->label(), "loop to Gtr at 00:00:01:00");
}

}  // namespace
}  // namespace velmora::drag
