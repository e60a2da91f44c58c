/*
 * Checks how a session makes room for clips that land on a lane and how a clip's edges may move.
 * Small builders produce clips with exact windows, and `session_with` puts them on one lane with a
 * known id counter. The planning calls return a list of edits and leave the lane's clips as they
 * were; only applying that list as a group changes the lanes. An absent result means the request
 * cannot be met, while an empty list means there is nothing to cut. Trimming comes in two layers:
 * a plain calculation from one clip, and a session lookup that also holds the edge to the
 * available content.
 */
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using devices::Domain;

// Track ids stay below the counter's start of 100, so an id minted during a test cannot collide
// with them.
constexpr TrackId kLane = 10;
constexpr TrackId kOther = 11;

// A media clip of asset 1 with its own source window.
Clip media(ClipId id, std::uint64_t start, std::uint64_t duration, std::uint64_t offset,
           std::uint64_t source) {
    Clip c = testing::media_clip(id, start, duration);
    // Replaces the source chosen by the shared builder, so the source can be shorter than the
    // timeline span, as in the cases with 500 samples under a 2000-sample clip.
    std::get<MediaClip>(c.content).source = SourceSegment{offset, source, std::nullopt};
    return c;
}

// The window is in ticks while start and duration are in samples, so a clip can run past its
// content: 72000 samples over a 1920-tick window leave 24000 samples of empty tail at 120 BPM.
Clip events(ClipId id, std::uint64_t start, std::uint64_t duration, EventSegment window,
            bool looping = false) {
    auto seq = EventSequence::create(window, {}, {});
    // Looping is set before the sequence is moved into the clip, since `seq` must not be relied on
    // after that.
    seq->set_looping(looping);
    Clip c = Clip::event(id, "ev", TimelineSegment{Samples{start}, Samples{duration}}, std::move(*seq));
    return c;
}

// This content has no source window, which is why trims of such a clip carry `NoWindow`.
Clip generated(ClipId id, std::uint64_t start, std::uint64_t duration) {
    Clip c;
    c.id = id;
    c.name = "gen";
    c.timeline = TimelineSegment{Samples{start}, Samples{duration}};
    c.content = GeneratedClip{Domain::Audio, GeneratedKind::Placeholder};
    return c;
}

// A 48 kHz, 120 BPM session with two lanes (audio, then events) holding `clips`
// on the first; ids counted from 100.
Session session_with(std::vector<Clip> clips, Domain domain = Domain::Audio) {
    Session s = Session::blank(1, "Song");
    s.tracks[kLane] = testing::lane(kLane, "Lane", domain);
    s.tracks[kOther] = testing::lane(kOther, "Keys", Domain::Events);
    // The order matters to `range_landing`, which counts its offset in positions of this list, not
    // in track ids.
    s.track_order = {kLane, kOther};
    s.tracks[kLane].clips = std::move(clips);
    // The counter holds the last id used, so the first one minted is 101, as the split cases
    // expect.
    s.next_id = 100;
    return s;
}

// `to` fills both track fields, so these cases say nothing about a landing whose two tracks
// differ.
ClipLanding landing(std::uint64_t start, std::uint64_t duration, TrackId to = kLane) {
    return ClipLanding{Samples{start}, Samples{duration}, 999, to, to};
}

// Start and duration are the clip's resulting position, not deltas: cutting a clip at 1000 to 3000
// down from 1500 gives start 1500 and duration 1500.
op::SetClipTrim trim(ClipId clip, std::uint64_t start, std::uint64_t duration, TrimWindow window) {
    return op::SetClipTrim{std::move(window), kLane, clip, Samples{start}, Samples{duration}};
}

SourceSegment source(std::uint64_t offset, std::uint64_t duration) {
    return {offset, duration, std::nullopt};
}

// With 960 ticks a beat and 24000 samples a beat, one tick is 25 samples, so 12000 samples are 480
// ticks.
EventSegment window(std::uint64_t offset, std::uint64_t length) {
    return {Ticks{offset}, Ticks{length}, 960};
}

// Runs each landing list against a fresh lane and compares both the planned edits and the ids
// spent on them.
TEST(OverwriteOps, CutsWhatTheLandingsCover) {
    struct Case {
        const char* name;
        std::vector<Clip> clips;
        std::vector<ClipLanding> landings;
        // Absent means no plan exists for the whole request; an empty list is a valid plan that
        // cuts nothing.
        std::optional<std::vector<SessionOp>> expected;
        // The counter after the call. It rises by one for each split, since the right-hand piece
        // needs an id, and stays at 100 for plain trims and removals.
        std::uint64_t next_id = 100;
    };
    // A head cut moves the source with the edge: a landing over 800 to 1500 takes 500 samples off
    // a clip starting at 1000, so offset 500 becomes 1000 and length 2000 becomes 1500. A landing
    // inside a clip splits at its start, then trims the new right piece to the landing's end. With
    // two landings the later split names id 101, the piece made by the first, so the edits must
    // run in list order. In the short-source middle cut, the right piece would begin 800 samples
    // in, past the 500 available, so no plan results.
    const Case cases[]{
        {"head of a media clip",
         {media(1, 1000, 2000, 500, 2000)},
         {landing(800, 700)},
         std::vector<SessionOp>{trim(1, 1500, 1500, source(1000, 1500))}},
        {"head of an event clip",
         {events(1, 0, 48000, window(0, 1920))},
         {landing(0, 12000)},
         std::vector<SessionOp>{trim(1, 12000, 36000, window(480, 1440))}},
        {"tail of a media clip",
         {media(1, 1000, 2000, 0, 2000)},
         {landing(2500, 1500)},
         std::vector<SessionOp>{trim(1, 1000, 1500, source(0, 1500))}},
        {"a landing ending at the clip's start",
         {media(1, 1000, 2000, 0, 2000)},
         {landing(0, 1000)},
         std::vector<SessionOp>{}},
        {"a landing starting at the clip's end",
         {media(1, 1000, 2000, 0, 2000)},
         {landing(3000, 10)},
         std::vector<SessionOp>{}},
        {"covered whole",
         {media(1, 1000, 2000, 0, 2000)},
         {landing(1000, 2000)},
         std::vector<SessionOp>{op::RemoveClip{kLane, 1}}},
        {"two touching landings remove once",
         {media(1, 200, 600, 0, 600)},
         {landing(500, 500), landing(0, 500)},
         std::vector<SessionOp>{op::RemoveClip{kLane, 1}}},
        {"strictly inside a media clip",
         {media(1, 0, 10000, 0, 10000)},
         {landing(2000, 1000)},
         std::vector<SessionOp>{op::SplitClip{kLane, 1, Samples{2000}, 101},
                                trim(101, 3000, 7000, source(3000, 7000))},
         101},
        {"two landings inside one clip split it twice",
         {media(1, 0, 10000, 0, 10000)},
         {landing(6000, 1000), landing(2000, 1000)},
         std::vector<SessionOp>{
             op::SplitClip{kLane, 1, Samples{2000}, 101}, trim(101, 3000, 7000, source(3000, 7000)),
             op::SplitClip{kLane, 101, Samples{6000}, 102}, trim(102, 7000, 3000, source(7000, 3000))},
         102},
        {"inside a looping event clip",
         {events(1, 0, 48000, window(0, 1920), true)},
         {landing(1000, 1000)},
         std::vector<SessionOp>{op::RemoveClip{kLane, 1}}},
        {"inside a generated clip",
         {generated(1, 0, 1000)},
         {landing(200, 100)},
         std::vector<SessionOp>{op::SplitClip{kLane, 1, Samples{200}, 101}, trim(101, 300, 700, NoWindow{})},
         101},
        {"head cut past a short source removes",
         {media(1, 1000, 2000, 0, 500)},
         {landing(0, 1600)},
         std::vector<SessionOp>{op::RemoveClip{kLane, 1}}},
        {"middle cut past a short source is absent",
         {media(1, 1000, 2000, 0, 500)},
         {landing(1200, 600)},
         std::nullopt,
         101},
        {"a landing on a missing track is absent",
         {media(1, 1000, 2000, 0, 2000)},
         {landing(800, 700), landing(0, 10, 77)},
         std::nullopt},
        {"clips in start order, then id",
         {media(2, 0, 1000, 0, 1000), media(1, 1000, 1000, 0, 1000)},
         {landing(500, 1000)},
         std::vector<SessionOp>{trim(2, 0, 500, source(0, 500)), trim(1, 1500, 500, source(500, 500))}},
    };
    for (const Case& c : cases) {
        // The lane stays an audio lane even for the event clips, so those cuts follow from the
        // clip's content and not from the lane's domain.
        Session s = session_with(c.clips);
        EXPECT_EQ(s.overwrite_ops(c.landings, {}, {}), c.expected) << c.name;
        // Checked for the absent results too: the middle cut past a short source has already spent
        // id 101 when it gives up.
        EXPECT_EQ(s.next_id, c.next_id) << c.name;
    }
}

// The same session serves several calls, which works because planning leaves the clips at their
// original spans.
TEST(OverwriteOps, ExclusionsAndExtraClips) {
    Session s = session_with({media(1, 0, 1000, 0, 1000), media(2, 1000, 1000, 0, 1000)});
    // The moving clip is excluded: its own new position never cuts it.
    EXPECT_EQ(s.overwrite_ops({landing(500, 1000)}, {1}, {}),
              (std::vector<SessionOp>{trim(2, 1500, 500, source(500, 500))}));
    // An extra clip is cut even when its id is excluded; a lane clip of the same
    // id wins over its extra copy.
    const std::vector<std::pair<TrackId, Clip>> extra{{kLane, media(7, 3000, 1000, 0, 1000)},
                                                      {kLane, media(2, 1000, 1000, 0, 1000)}};
    // The landing covers 1500 to 3500: clip 2 loses its tail from 1500 and the extra clip 7 its
    // head up to 3500. Clip 2 appears once in the plan although it is also in `extra`.
    EXPECT_EQ(
        s.overwrite_ops({landing(1500, 2000)}, {7}, extra),
        (std::vector<SessionOp>{trim(2, 1000, 500, source(0, 500)), trim(7, 3500, 500, source(500, 500))}));
    // Launcher slots are never touched.
    s.tracks[kLane].slots = {media(9, 0, 5000, 0, 5000)};
    // The slot clip spans 0 to 5000 and would overlap 4000 to 4100, while the lane's own clips end
    // at 2000, so an empty plan shows that slots are left out.
    EXPECT_EQ(s.overwrite_ops({landing(4000, 100)}, {}, {}), std::vector<SessionOp>{});
}

// Cuts for all arrivals come before the first add, so an arriving clip is never itself cut by the
// plan. The adds then keep the order given, here `a` before `b` although `b` lands earlier on the
// timeline.
TEST(ClipArrivalOps, CutsThenAddsInArrivalOrder) {
    Session s = session_with({media(1, 0, 10000, 0, 10000)});
    const Clip a = media(50, 20000, 100, 0, 100);
    const Clip b = media(51, 2000, 1000, 0, 1000);
    // Clip `a` lands at 20000, past the end of clip 1 at 10000, so nothing is cut and no id is
    // spent; the next call can still mint 101.
    EXPECT_EQ(s.clip_arrival_ops({{kLane, a}}), (std::vector<SessionOp>{op::AddClip{a, kLane}}));
    EXPECT_EQ(s.clip_arrival_ops({{kLane, a}, {kLane, b}}),
              (std::vector<SessionOp>{op::SplitClip{kLane, 1, Samples{2000}, 101},
                                      trim(101, 3000, 7000, source(3000, 7000)), op::AddClip{a, kLane},
                                      op::AddClip{b, kLane}}));
    // One arrival on an unknown track makes the whole plan absent, instead of a plan without that
    // clip.
    EXPECT_EQ(s.clip_arrival_ops({{77, a}}), std::nullopt);
}

TEST(ClipArrivalOps, LandAsOneRecordThatUndoesWhole) {
    testing::SessionHarness h(session_with({media(1, 0, 10000, 0, 10000)}));
    // A copy, because `read` gives a reference to the live session and the edit below changes it.
    const Session before = h.read();
    const bool landed = h.edit([](Session& s, gui::Context<Session>& cx) {
        auto ops = s.clip_arrival_ops({{kLane, media(50, 2000, 1000, 0, 1000)}});
        // The check on `ops` comes first, so an absent plan is not dereferenced and shows up as a
        // failed landing.
        return ops && s.apply_group(std::move(*ops), "Landed", 0, cx);
    });
    ASSERT_TRUE(landed);
    // Refers into the live session, so it is read before the undo below replaces what the lane
    // holds.
    const auto& clips = h.read().tracks.at(kLane).clips;
    ASSERT_EQ(clips.size(), 3u);
    // Clip 1 keeps 0 to 2000, the arrival takes 2000 to 3000, and the split-off rest runs from
    // 3000 for 7000 samples.
    EXPECT_EQ(clips[0].timeline, (TimelineSegment{Samples{0}, Samples{2000}}));
    EXPECT_EQ(clips[1].id, 50u);
    EXPECT_EQ(clips[2].timeline, (TimelineSegment{Samples{3000}, Samples{7000}}));
    // The split, the trim and the add count as a single step, so one undo has to reverse all
    // three.
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    const Session after = h.read();
    h.undo();
    // Only the tracks are compared; whether undo also winds back the id counter is left open here.
    EXPECT_EQ(h.read().tracks, before.tracks);
    h.redo();
    EXPECT_EQ(h.read().tracks, after.tracks);
}

// The calculation looks at one clip and the clock alone. It moves the chosen edge and adjusts the
// source window where content exists, but the clip may grow beyond that content.
TEST(TrimValues, MovesEitherEdge) {
    const ClockBasis timing{};  // 48 kHz, 120 BPM: 24000 samples a beat of 960 ticks
    struct Case {
        const char* name;
        Clip clip;
        TrimSide side;
        std::uint64_t time;
        // Absent when the moved edge meets the opposite one, since that would leave a clip of no
        // length.
        std::optional<TrimValues> expected;
    };
    // Moving a media start from 1000 to 600 takes offset 500 to 100 and length 2000 to 2400.
    // Moving it to 0 needs 1000 earlier samples but only 500 exist, so the source grows to 2500
    // while the clip grows to 3000. An event clip gives up its empty tail first: with 1920 ticks
    // ending at 48000, shortening 72000 to 36000 removes only 12000 samples of content, or 480
    // ticks, leaving 1440. A looping window stays as it is, because the repeats fill the new
    // length.
    const Case cases[]{
        {"media start earlier", media(1, 1000, 2000, 500, 2000), TrimSide::Start, 600,
         TrimValues{Samples{600}, Samples{2400}, source(100, 2400)}},
        {"media start before the source's first sample keeps offset 0", media(1, 1000, 2000, 500, 2000),
         TrimSide::Start, 0, TrimValues{Samples{0}, Samples{3000}, source(0, 2500)}},
        {"media start at the end", media(1, 1000, 2000, 0, 2000), TrimSide::Start, 3000, std::nullopt},
        {"media end later grows the source", media(1, 1000, 2000, 0, 2000), TrimSide::End, 3500,
         TrimValues{Samples{1000}, Samples{2500}, source(0, 2500)}},
        {"media end at the start", media(1, 1000, 2000, 0, 2000), TrimSide::End, 1000, std::nullopt},
        {"event start later", events(1, 0, 48000, window(0, 1920)), TrimSide::Start, 12000,
         TrimValues{Samples{12000}, Samples{36000}, window(480, 1440)}},
        {"event start earlier stops at tick 0", events(1, 24000, 24000, window(480, 960)), TrimSide::Start, 0,
         TrimValues{Samples{0}, Samples{48000}, window(0, 1440)}},
        {"event end later without a tail grows the window", events(1, 0, 48000, window(0, 1920)),
         TrimSide::End, 72000, TrimValues{Samples{0}, Samples{72000}, window(0, 2880)}},
        {"event end later past its content keeps the window", events(1, 0, 72000, window(0, 1920)),
         TrimSide::End, 96000, TrimValues{Samples{0}, Samples{96000}, window(0, 1920)}},
        {"event end earlier uses up the tail first", events(1, 0, 72000, window(0, 1920)), TrimSide::End,
         36000, TrimValues{Samples{0}, Samples{36000}, window(0, 1440)}},
        {"looping event window stays", events(1, 0, 48000, window(0, 960), true), TrimSide::End, 96000,
         TrimValues{Samples{0}, Samples{96000}, window(0, 960)}},
        {"generated", generated(1, 100, 100), TrimSide::Start, 0,
         TrimValues{Samples{0}, Samples{200}, NoWindow{}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Session::trim_values(c.clip, c.side, Samples{c.time}, timing), c.expected) << c.name;
    }
}

// Unlike the plain calculation, this lookup holds the edge where the content ends, so the clip and
// its source keep the same length.
TEST(TrimmedClip, ClampsToTheContent) {
    // Clip 2 starts at 5000, past the furthest end clip 1 can reach at 4500, so only the content
    // limits the moves below.
    Session s = session_with({media(1, 1000, 2000, 500, 2000), media(2, 5000, 1000, 0, 1000)});
    // Asset 1's stream: 4000 frames at 48 kHz.
    import::AudioStream stream;
    // The rate equals the session's, so stream frames and session samples are the same count here.
    stream.sample_rate = 48000;
    stream.frames = 4000;
    s.media.push_back(
        ImportedMedia{1, import::MediaProfile{"a", "/a.wav", "WAVE", {stream}, {}, std::nullopt}});
    // Only 500 samples lie before the clip's offset, so the start stops at 1000 - 500 = 500
    // instead of going to 0.
    EXPECT_EQ(s.trimmed_clip(kLane, 1, TrimSide::Start, Samples{0}),
              (TrimValues{Samples{500}, Samples{2500}, source(0, 2500)}))
        << "start stops at the source's first sample";
    // The stream has 4000 frames and the clip begins at frame 500, so at most 3500 samples are
    // left.
    EXPECT_EQ(s.trimmed_clip(kLane, 1, TrimSide::End, Samples{99999}),
              (TrimValues{Samples{1000}, Samples{3500}, source(500, 3500)}))
        << "end stops at the stream's end";
    // An end dragged before the start is held one sample after it, where `trim_values` would give
    // no result.
    EXPECT_EQ(s.trimmed_clip(kLane, 1, TrimSide::End, Samples{0}),
              (TrimValues{Samples{1000}, Samples{1}, source(500, 1)}))
        << "a clip keeps one sample";
    // Without the imported profile the stream's length is unknown, so the clip cannot be
    // lengthened past its present end.
    s.media.clear();
    EXPECT_EQ(s.trimmed_clip(kLane, 1, TrimSide::End, Samples{99999}),
              (TrimValues{Samples{1000}, Samples{2000}, source(500, 2000)}))
        << "an unknown stream keeps the end";
    EXPECT_EQ(s.trimmed_clip(kLane, 9, TrimSide::End, Samples{0}), std::nullopt);
    EXPECT_EQ(s.trimmed_clip(77, 1, TrimSide::End, Samples{0}), std::nullopt);
}

// The one-sample minimum does not rescue a clip that is already empty: both edges give nothing,
// for each kind of content.
TEST(TrimmedClip, AZeroLengthClipGivesNothing) {
    Session s =
        session_with({media(1, 1000, 0, 0, 0), events(2, 2000, 0, window(0, 960)), generated(3, 3000, 0)});
    for (ClipId clip : {ClipId{1}, ClipId{2}, ClipId{3}}) {
        for (TrimSide side : {TrimSide::Start, TrimSide::End}) {
            // Time 0 lies before the three clips and 5000 after them; 1000 is exactly the start of
            // the first.
            for (std::uint64_t time : {0u, 1000u, 5000u}) {
                EXPECT_EQ(s.trimmed_clip(kLane, clip, side, Samples{time}), std::nullopt)
                    << clip << " " << time;
            }
        }
    }
}

// A slice lands on the track a number of positions away, provided that track is a lane of the same
// domain as the slice's clip.
TEST(RangeLanding, FindsALaneOfTheClipsDomain) {
    Session s = session_with({media(1, 0, 1000, 0, 1000)});
    s.tracks[12] = testing::lane(12, "Audio 2");
    s.tracks[13] = testing::lane(13, "Bus", Domain::Audio);
    // The bus is given the audio domain on purpose, so its refusal can only come from its role.
    s.tracks[13].role = TrackRole::Bus;
    s.track_order = {kLane, kOther, 12, 13};
    s.tracks[kOther].clips = {events(5, 0, 1000, window(0, 960))};
    const RangeSlice slice{std::nullopt, std::nullopt, kLane, 1, Samples{0}, Samples{1000}, true};
    struct Case {
        std::int64_t offset;
        std::optional<std::pair<TrackId, TrackId>> expected;
    };
    // Offset 1 reaches the events lane and is refused; the search does not move on to the next
    // audio lane. The extreme offsets check that a huge step in either direction gives no lane
    // instead of wrapping round to a valid position.
    const Case cases[] = {
        {0, std::pair{kLane, kLane}},
        {2, std::pair{kLane, TrackId{12}}},
        {1, std::nullopt} /* events */,
        {3, std::nullopt} /* bus */,
        {4, std::nullopt},
        {-1, std::nullopt},
        {INT64_MIN, std::nullopt},
        {INT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(s.range_landing(slice, c.offset), c.expected) << c.offset;
    RangeSlice missing = slice;
    missing.clip = 9;
    // The clip has to be found first, so an unknown id gives no landing even at offset 0, on the
    // slice's own lane.
    EXPECT_EQ(s.range_landing(missing, 0), std::nullopt);
    const RangeSlice from_events{std::nullopt, std::nullopt, kOther, 5, Samples{0}, Samples{1000}, true};
    // Events landing on an events lane works, which shows that the rule is a matching domain and
    // not audio alone.
    EXPECT_EQ(s.range_landing(from_events, 0), (std::pair{kOther, kOther}));
}

}  // namespace
}  // namespace velmora
