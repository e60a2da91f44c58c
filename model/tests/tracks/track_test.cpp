// Track, clip and scene records: labels, the arrangement check, slot moves,
// launcher values, lookups and shared event sequences.
#include "model/tracks/track.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"

namespace velmora {
namespace track_test {
namespace {

using devices::Domain;

// Builds a device with one port per listed domain. All devices share id 50, so this suits tests
// that do not tell devices apart by id.
devices::Device device(std::string name, std::vector<Domain> inputs, std::vector<Domain> outputs) {
    devices::Device d;
    d.id = 50;
    d.name = std::move(name);
    for (Domain x : inputs) d.inputs.push_back(devices::Port{"in", x});
    for (Domain x : outputs) d.outputs.push_back(devices::Port{"out", x});
    return d;
}

using test::note;

// The result of `create` is dereferenced at once, so the notes passed in must be ones it accepts
// for the window.
EventSequence sequence(std::vector<Note> notes, EventSegment window = {Ticks{0}, Ticks{3840}, 960}) {
    return *EventSequence::create(window, std::move(notes), {});
}

// Generated content states its domain directly, so a clip of a chosen domain can be made without
// notes or media.
Clip generated(ClipId id, std::uint64_t start, std::uint64_t duration, Domain domain = Domain::Events) {
    Clip c;
    c.id = id;
    c.name = "gen";
    c.timeline = TimelineSegment{Samples{start}, Samples{duration}};
    c.content = GeneratedClip{domain, GeneratedKind::Placeholder};
    return c;
}

// The source segment is as long as the timeline one and starts at 0. The stream takes all channels
// of audio stream 0, a selection that `audio` accepts, so dereferencing it is fine.
Clip audio(ClipId id, std::uint64_t start, std::uint64_t duration) {
    Clip c;
    c.id = id;
    c.name = "audio";
    c.timeline = TimelineSegment{Samples{start}, Samples{duration}};
    c.content =
        MediaClip{7, *StreamSelection::audio(0, ChannelSelection::all()), SourceSegment{0, duration, {}}};
    return c;
}

TEST(TrackRecords, KindLabelsDetailsAndSilence) {
    struct Case {
        const char* what;
        TrackRole role;
        Domain input;
        std::vector<devices::Device> spine;
        bool clip;
        // Fills the track with two slots that hold no clip. They must not count as material, so
        // the track gets no silent reason.
        bool empty_slot_only;
        const char* label;
        const char* detail;
        std::optional<std::string> silent;
    };
    const auto synth = device("Synth", {Domain::Events}, {Domain::Audio});
    // An instrument is a device on an events lane whose inputs are events and nothing else:
    // {Events, Audio} and an empty input list both fail. The role is weighed before the domain, so
    // a master with picture input is still "master". The silent reason needs an events lane, a
    // clip and no instrument; the rows for the two odd devices have no clip and so expect none.
    const Case cases[] = {
        {"events lane with instrument",
         TrackRole::Lane,
         Domain::Events,
         {synth},
         true,
         false,
         "instrument",
         "Synth",
         std::nullopt},
        {"events lane without instrument",
         TrackRole::Lane,
         Domain::Events,
         {},
         true,
         false,
         "events",
         "events",
         kSilentNoInstrument},
        {"events lane with only empty slots",
         TrackRole::Lane,
         Domain::Events,
         {},
         false,
         true,
         "events",
         "events",
         std::nullopt},
        {"mixed inputs are no instrument",
         TrackRole::Lane,
         Domain::Events,
         {device("Odd", {Domain::Events, Domain::Audio}, {Domain::Audio})},
         false,
         false,
         "events",
         "events",
         std::nullopt},
        {"no inputs is no instrument",
         TrackRole::Lane,
         Domain::Events,
         {device("Gen", {}, {Domain::Audio})},
         false,
         false,
         "events",
         "events",
         std::nullopt},
        {"picture bus is video",
         TrackRole::Bus,
         Domain::Picture,
         {},
         false,
         false,
         "video",
         "video",
         std::nullopt},
        {"master", TrackRole::Master, Domain::Picture, {}, false, false, "master", "master", std::nullopt},
        {"audio bus", TrackRole::Bus, Domain::Audio, {}, false, false, "aux", "aux", std::nullopt},
        {"control lane", TrackRole::Lane, Domain::Control, {}, false, false, "audio", "audio", std::nullopt},
        {"audio lane with synth stays audio",
         TrackRole::Lane,
         Domain::Audio,
         {synth},
         true,
         false,
         "audio",
         "audio",
         std::nullopt},
        {"bus with events out is never silent",
         TrackRole::Bus,
         Domain::Events,
         {},
         true,
         false,
         "aux",
         "aux",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track t;
        t.role = c.role;
        t.input_domain = c.input;
        t.chain.spine = c.spine;
        if (c.clip) t.clips.push_back(generated(1, 0, 10));
        if (c.empty_slot_only) t.slots = {std::nullopt, std::nullopt};
        EXPECT_EQ(t.kind_label(), c.label);
        EXPECT_EQ(t.kind_detail(), c.detail);
        auto silent = t.silent_reason();
        // The reason is copied into an owned string so that both sides have the same optional type
        // and compare by text.
        EXPECT_EQ(silent ? std::optional<std::string>(std::string(*silent)) : std::nullopt, c.silent);
    }
}

TEST(TrackRecords, OutputDomainIsLastDeviceWithAnOutput) {
    Track t;
    t.input_domain = Domain::Events;
    // With no device in the chain, the input domain passes straight through.
    EXPECT_EQ(t.output_domain(), Domain::Events);
    t.chain.spine = {device("Synth", {Domain::Events}, {Domain::Audio}),
                     device("Meter", {Domain::Audio}, {})};
    // Meter has no output port, so it is passed over and Synth's audio output decides, although
    // Meter is last.
    EXPECT_EQ(t.output_domain(), Domain::Audio);
}

TEST(TrackRecords, ArrangementCheck) {
    struct Case {
        const char* what;
        TrackRole role;
        std::vector<Clip> clips;
        bool loadable;
    };
    // Clips cover half-open spans: 0 to 100 and 100 to 200 only touch, while a clip starting at 99
    // shares sample 99. In the third case 150 to 160 lies inside 0 to 200 but is listed first, so
    // comparing neighbours in list order is not enough. The bus fails on its one clip even though
    // the domain matches.
    const Case cases[] = {
        {"touching clips pass", TrackRole::Lane, {generated(1, 100, 100), generated(2, 0, 100)}, true},
        {"overlap by one sample fails",
         TrackRole::Lane,
         {generated(1, 0, 100), generated(2, 99, 101)},
         false},
        {"overlap found after sorting",
         TrackRole::Lane,
         {generated(1, 150, 10), generated(2, 0, 200)},
         false},
        {"audio clip on events lane fails", TrackRole::Lane, {audio(1, 0, 100)}, false},
        {"bus with one clip fails", TrackRole::Bus, {generated(1, 0, 100)}, false},
        {"bus without clips passes", TrackRole::Bus, {}, true},
        {"master without clips passes", TrackRole::Master, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track t;
        t.role = c.role;
        t.input_domain = Domain::Events;
        t.clips = c.clips;
        t.slots = {audio(9, 0, 100)};  // slots are never checked
        EXPECT_EQ(t.arrangement_is_loadable(), c.loadable);
    }
}

TEST(TrackRecords, MoveSlotCarriesPlayingAndPendingSlots) {
    struct Case {
        std::size_t slots;
        std::size_t from;
        std::size_t to;
        std::optional<std::uint64_t> playing;
        std::optional<std::uint64_t> expected_playing;
        std::size_t expected_size;
    };
    // Moving 0 to 3 with two slots grows the list to 4; index 2 shifts down to 1, index 0 becomes
    // 3, and 5 lies outside the moved span and stays. Moving 3 to 1 goes the other way: 1 shifts
    // up to 2, 3 becomes 1, and 0 stays.
    const Case cases[] = {
        {2, 0, 3, 2, 1, 4},
        {2, 0, 3, 0, 3, 4},
        {2, 0, 3, 5, 5, 4},
        {4, 3, 1, 1, 2, 4},
        {4, 3, 1, 3, 1, 4},
        {4, 3, 1, 0, 0, 4},
        {1, 2, 2, 2, 2, 1},  // same slot: nothing changes, the list is not grown
        {1, 0, 1, std::nullopt, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << "->" << c.to);
        Track t;
        for (std::size_t i = 0; i < c.slots; ++i) t.slots.push_back(generated(100 + i, 0, 10));
        t.playing_slot = c.playing;
        // The pending launch names the same slot as the playing one, so a single expected index
        // checks that both are remapped alike.
        t.pending_launch = PendingLaunch{c.playing, Samples{5}};
        t.move_slot(c.from, c.to);
        EXPECT_EQ(t.slots.size(), c.expected_size);
        EXPECT_EQ(t.playing_slot, c.expected_playing);
        EXPECT_EQ(t.pending_launch->slot, c.expected_playing);
    }
    // The moved entry lands at `to`, the ones between shift down.
    Track t;
    t.slots = {generated(1, 0, 1), std::nullopt, generated(3, 0, 1)};
    // {1, empty, 3} becomes {empty, 3, 1}: the empty slot moves like any other entry and is not
    // closed up.
    t.move_slot(0, 2);
    ASSERT_EQ(t.slots.size(), 3u);
    EXPECT_FALSE(t.slots[0].has_value());
    EXPECT_EQ(t.slots[1]->id, 3u);
    EXPECT_EQ(t.slots[2]->id, 1u);
    // A pending stop (no slot) stays a stop.
    t.pending_launch = PendingLaunch{std::nullopt, Samples{9}};
    t.move_slot(2, 0);
    EXPECT_EQ(t.pending_launch->slot, std::nullopt);
    // An index with no length to grow to leaves the track as it was.
    const Track before = t;
    // Reaching the largest index would need a length of max + 1, which wraps to 0 in `size_t`.
    // Both the target and the origin are tried, and whole-track equality shows that the slots and
    // the pending launch are untouched.
    t.move_slot(0, std::numeric_limits<std::size_t>::max());
    t.move_slot(std::numeric_limits<std::size_t>::max(), 1);
    EXPECT_EQ(t, before);
}

TEST(TrackRecords, SceneSettledName) {
    // Blanks are cut from both ends, and a name that survives ignores the index.
    EXPECT_EQ(Scene::settled_name("  Verse \t", 0), "Verse");
    // No-break and em spaces count as blank too, so nothing is left and the fallback applies; it
    // numbers from 1, so index 4 gives 5.
    EXPECT_EQ(Scene::settled_name(" \u00a0\u2003 ", 4), "Scene 5");
    EXPECT_EQ(Scene::settled_name("", 0), "Scene 1");
    EXPECT_EQ(Scene::settled_name("A B", 2), "A B");
    // Adding 1 to the largest index would wrap to "Scene 0"; the number stops at the maximum
    // instead. The expected text is the 64-bit limit.
    EXPECT_EQ(Scene::settled_name("\n", std::numeric_limits<std::size_t>::max()),
              "Scene 18446744073709551615");
}

TEST(TrackRecords, AudioStreamSelection) {
    // An explicit channel list must name at least one channel and none twice; taking all channels
    // is a separate choice, not an empty list.
    EXPECT_EQ(StreamSelection::audio(0, ChannelSelection::of({})), std::nullopt);
    EXPECT_EQ(StreamSelection::audio(0, ChannelSelection::of({1, 1})), std::nullopt);
    auto all = StreamSelection::audio(2, ChannelSelection::all());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->kind.kind, StreamKind::Audio);
    EXPECT_EQ(all->kind.stream_index, 2u);
    EXPECT_EQ(all->kind.channels, ChannelSelection::all());
    auto pair = StreamSelection::audio(1, ChannelSelection::of({1, 0}));
    ASSERT_TRUE(pair);
    // The order is kept as given, so {1, 0} stays a swapped pair and is not sorted.
    EXPECT_EQ(pair->kind.channels.indices, (std::vector<std::uint16_t>{1, 0}));
}

TEST(TrackRecords, NearestLoopLengthAndLaunchWait) {
    const ClockBasis timing;  // 120 BPM, 4/4, 48000 Hz: one bar is 96000 samples
    struct LoopCase {
        std::uint64_t length;
        LoopLength expected;
    };
    // 144000 is one and a half bars, a tie that goes to the shorter length. 150000 is 42000 from
    // two bars but 54000 from one, so it goes up. Zero settles on the shortest length, and a
    // length far beyond eight bars stays at eight.
    for (const LoopCase& c : std::initializer_list<LoopCase>{{144000, LoopLength::OneBar},
                                                             {150000, LoopLength::TwoBars},
                                                             {0, LoopLength::OneBar},
                                                             {288000, LoopLength::TwoBars},
                                                             {10'000'000, LoopLength::EightBars}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(nearest_loop_length(Samples{c.length}, timing), c.expected);
    }
    struct WaitCase {
        std::uint64_t at;
        std::uint64_t now;
        std::uint64_t beats;
    };
    // A beat is 24000 samples and a started beat counts in full: 24001 gives 2, 24000 gives 1. A
    // launch due now or already past gives 0, so the unsigned difference must not be allowed to
    // wrap.
    for (const WaitCase& c :
         std::vector<WaitCase>{{24001, 0, 2}, {24000, 0, 1}, {500, 500, 0}, {100, 500, 0}, {48000, 0, 2}}) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ((PendingLaunch{1, Samples{c.at}}.wait_beats(Samples{c.now}, timing)), c.beats);
    }
    // A beat that rounds to 0 samples counts as 1.
    ClockBasis silent = timing;
    // A rate of 0 makes the beat 0 samples long; raising it to 1 avoids a division by zero and
    // turns a distance of 7 samples into 7 beats.
    silent.sample_rate = 0;
    EXPECT_EQ((PendingLaunch{1, Samples{7}}.wait_beats(Samples{0}, silent)), 7u);
}

TEST(TrackRecords, ClipLookupAndRoutes) {
    Track t;
    t.clips = {generated(1, 0, 10)};
    t.slots = {std::nullopt, generated(2, 0, 10)};
    // The lookup covers launcher slots as well as the arrangement, stepping over the empty slot 0.
    ASSERT_NE(t.clip(2), nullptr);
    EXPECT_EQ(t.clip(2)->id, 2u);
    // The pointer leads to the track's own clip, not to a copy, so it is good only until the clip
    // list is changed in a way that moves its elements.
    EXPECT_EQ(t.clip(1), &t.clips[0]);
    EXPECT_EQ(t.clip(3), nullptr);

    t.sends = {routing::TrackSend{7}, routing::TrackSend{9}};
    // The default output names no track, so only the sends are listed, in their order.
    EXPECT_EQ(t.routes(), (std::vector<TrackId>{7, 9}));
    t.output = routing::TrackOutput::track(4);
    // An output to a track is put before the sends, giving 4, 7, 9.
    EXPECT_EQ(t.routes(), (std::vector<TrackId>{4, 7, 9}));
}

TEST(TrackRecords, ClipRegionOrdersItsEdges) {
    // The edges are swapped when reversed, unlike `RangeSelection::create`, which keeps them as
    // given; the tracks keep their order.
    auto r = ClipRegion::create(Samples{900}, Samples{100}, {3, 1});
    EXPECT_EQ(r.start, Samples{100});
    EXPECT_EQ(r.end, Samples{900});
    EXPECT_EQ(r.tracks, (std::vector<TrackId>{3, 1}));
}

TEST(ClipRecords, EditingOneCopyLeavesTheOtherAlone) {
    Clip a = Clip::event(1, "a", {Samples{0}, Samples{96000}}, sequence({note(0, 0, 10)}));
    Clip b = a;  // a copy of the record
    Track t;     // and a copy inside a copied track
    t.clips = {a};
    Track u = t;
    // Copying a clip does not copy its notes: both records refer to one sequence until one of them
    // is edited.
    ASSERT_TRUE(a.events()->shares_with(*b.events()));

    // The first edit must give `b` a sequence of its own before the note goes in; otherwise `a`
    // would grow to two notes as well.
    EXPECT_TRUE(b.add_notes({note(5, 100, 10)}));
    EXPECT_EQ(a.events()->sequence().notes().size(), 1u);
    EXPECT_EQ(b.events()->sequence().notes().size(), 2u);
    EXPECT_FALSE(a.events()->shares_with(*b.events()));

    // The same holds through a copied track: removing the note in `u` leaves it in `t` and in `a`,
    // which still had that sequence in common.
    EXPECT_TRUE(u.clips[0].remove_notes(std::vector<NoteId>{NoteId{0}}).has_value());
    EXPECT_EQ(t.clips[0].events()->sequence().notes().size(), 1u);
    EXPECT_EQ(a.events()->sequence().notes().size(), 1u);
}

TEST(ClipRecords, EventEditsOnOtherContentChangeNothing) {
    Clip c = audio(1, 0, 100);
    const Clip before = c;
    // Audio content has no notes or lanes, so each edit answers with its own form of no change:
    // false, an empty optional or `Unchanged`. The comparison with `before` shows that the content
    // was not converted to events either.
    EXPECT_FALSE(c.add_notes({note(0, 0, 10)}));
    EXPECT_EQ(c.set_notes({note(0, 0, 10)}), std::nullopt);
    EXPECT_EQ(c.remove_notes(std::vector<NoteId>{NoteId{0}}), std::nullopt);
    EXPECT_EQ(c.replace_notes({note(0, 0, 10)}), std::nullopt);
    EXPECT_EQ(c.set_lane(ControlLane(ControlTarget::Pressure, VoiceId{}, {})).kind, LaneChange::Unchanged);
    EXPECT_EQ(c.remove_lane(ControlTarget::Pressure, VoiceId{}), std::nullopt);
    EXPECT_EQ(c, before);

    Clip e = Clip::event(2, "e", {Samples{0}, Samples{10}}, sequence({note(0, 0, 10)}));
    // The note is matched by its id, 0, and moved from tick 0 to 5. The returned notes hold the
    // state before the edit, which is what an undo step would need.
    auto previous = e.set_notes({note(0, 5, 10)});
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->front().start, Ticks{0});
    EXPECT_EQ(e.events()->sequence().notes().front().start, Ticks{5});
}

TEST(ClipRecords, ContentDomains) {
    EXPECT_EQ(audio(1, 0, 1).domain(), Domain::Audio);
    Clip picture = audio(1, 0, 1);
    // A media clip takes its domain from the selected stream, so swapping the stream alone turns
    // an audio clip into a picture one.
    std::get<MediaClip>(picture.content).stream = StreamSelection::picture(0);
    EXPECT_EQ(picture.domain(), Domain::Picture);
    EXPECT_EQ(generated(1, 0, 1, Domain::Control).domain(), Domain::Control);
    // Event content is in the events domain even with no notes and a default timeline.
    EXPECT_EQ(Clip::event(1, "e", {}, sequence({})).domain(), Domain::Events);
}

}  // namespace
}  // namespace track_test
}  // namespace velmora
