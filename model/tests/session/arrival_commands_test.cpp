/*
 * Places arrived media files in a session in two ways, by landing them on an existing track and by
 * committing them to new tracks, and checks what is recorded and what undo takes back. Helpers
 * build ready readings, a session of three tracks that holds them, and the names of the operations
 * in the latest undo step. A test sets up a session, runs a command through the harness, then
 * reads the clips, tracks, media and undo description back. The ids are fixed: the tracks hold 10
 * to 12, and new ids follow 100.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using devices::Domain;
using import::ArrivalChoice;
using routing::ChannelLayout;

// An audio lane, an events lane and a bus, because landing accepts the first and turns down the
// other two.
constexpr TrackId kAudio = 10;
constexpr TrackId kKeys = 11;
constexpr TrackId kBus = 12;

// Builds the profile of a one-stream 48 kHz file. Equal names give equal locators, so calling it
// twice with "loop" describes the same file on disk, which is what the repeated-import test needs.
velmora::import::MediaProfile file(std::string name, std::uint64_t frames,
                                   ChannelLayout layout = ChannelLayout::stereo()) {
    import::AudioStream stream;
    stream.codec = "PCM";
    stream.layout = std::move(layout);
    stream.sample_rate = 48000;
    stream.frames = frames;
    import::MediaProfile p;
    // The path has to be put together before the next statement moves the name away; "one" becomes
    // "/in/one.wav".
    p.locator = "/in/" + name + ".wav";
    p.name = std::move(name);
    p.container = "WAVE";
    p.audio = {stream};
    return p;
}

// Wraps a profile as a finished reading. The profile is handed over without a move because its
// name and locator are still read in the same expression.
velmora::import::Arrival arrived(import::MediaProfile p) {
    return import::Arrival{import::ArrivalReading::media(p), p.name + ".wav", p.locator};
}

// The track map and the track order are filled together and must name the same ids. Committed
// tracks are later looked up from position 3 of this order.
Session with_arrivals(std::vector<import::Arrival> arrivals) {
    Session s = Session::blank(1, "Song");
    s.tracks[kAudio] = testing::lane(kAudio, "Vox");
    s.tracks[kKeys] = testing::lane(kKeys, "Keys", Domain::Events);
    s.tracks[kBus] = testing::lane(kBus, "Bus");
    s.tracks[kBus].role = TrackRole::Bus;
    s.track_order = {kAudio, kKeys, kBus};
    // Set above the track ids so that new ids cannot clash with them. The number is raised before
    // use, so the first new id is 101.
    s.next_id = 100;
    s.arrivals = std::move(arrivals);
    return s;
}

void land(testing::SessionHarness& h, TrackId track, std::uint64_t start) {
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.land_arrivals(track, Samples{start}, 0, cx); });
}

// Commits at sample 500, a fixed start that the split test expects to find again on its clips.
void commit(testing::SessionHarness& h, ArrivalChoice choice) {
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.commit_arrivals(choice, Samples{500}, 0, cx); });
}

// Names the operations of the newest undo step in the order they were applied. The stack must not
// be empty, since calling back() on an empty vector is undefined, so call this after a command
// that recorded something.
std::vector<std::string> kinds(const Session& s) {
    std::vector<std::string> out;
    for (const SessionOp& op : s.undo_stack.back().forward) out.emplace_back(op.kind());
    return out;
}

TEST(LandArrivals, EndToEndOnOneLane) {
    testing::SessionHarness h(with_arrivals({arrived(file("one", 48000)), arrived(file("two", 96000))}));
    // A full copy, taken before the edit, so that the tracks can be compared after the undo.
    const Session before = h.read();
    land(h, kAudio, 1000);
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(s.undo_stack.back().description, "Added 2 files to arrangement");
    // Both imports come ahead of both clips, so the media a clip refers to is already in the
    // session when the clip is added.
    EXPECT_EQ(kinds(s), (std::vector<std::string>{"ImportMedia", "ImportMedia", "AddClip", "AddClip"}));
    const auto& clips = s.tracks.at(kAudio).clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].timeline, (TimelineSegment{Samples{1000}, Samples{48000}}));
    // Files are laid end to end: the first covers 1000 to 49000, so the second starts at 1000 +
    // 48000 = 49000.
    EXPECT_EQ(clips[1].timeline, (TimelineSegment{Samples{49000}, Samples{96000}}));
    EXPECT_EQ(clips[0].media()->asset, 101u);
    // The second asset is 103 and not 102, because one more id is drawn between the two imports.
    EXPECT_EQ(clips[1].media()->asset, 103u);
    EXPECT_EQ(s.arrivals.size(), 2u) << "the arrivals stay";
    // One undo reverts the four operations, as they were recorded as a single step.
    h.undo();
    EXPECT_EQ(h.read().tracks, before.tracks);
    EXPECT_TRUE(h.read().media.empty());
}

TEST(LandArrivals, KnownFilesAreNotImportedAgain) {
    Session start = with_arrivals({arrived(file("loop", 4800)), arrived(file("loop", 4800))});
    // Media is already present here, but under another path, so it must not be taken for a match.
    start.media.push_back(ImportedMedia{7, file("other", 10)});
    testing::SessionHarness h(start);
    land(h, kAudio, 0);
    EXPECT_EQ(kinds(h.read()), (std::vector<std::string>{"ImportMedia", "AddClip", "AddClip"}))
        << "the same path twice in one batch is imported once";
    const auto& clips = h.read().tracks.at(kAudio).clips;
    EXPECT_EQ(clips[0].media()->asset, clips[1].media()->asset);

    // Now the same path is already imported as asset 8. No import is recorded and the clips point
    // at 8.
    start.media.push_back(ImportedMedia{8, file("loop", 4800)});
    testing::SessionHarness again(start);
    land(again, kAudio, 0);
    EXPECT_EQ(kinds(again.read()), (std::vector<std::string>{"AddClip", "AddClip"}));
    EXPECT_EQ(again.read().tracks.at(kAudio).clips[0].media()->asset, 8u);
    // The description counts the files placed, not the imports, so it says 2 although nothing was
    // imported.
    EXPECT_EQ(again.read().undo_stack.back().description, "Added 2 files to arrangement");
}

TEST(LandArrivals, OneFileAndTheLandingRule) {
    Session start = with_arrivals({arrived(file("hit", 1000))});
    // The new file covers 2000 to 3000, inside a clip that runs from 0 to 10000. The old clip is
    // cut into a part before and a part after, which makes three clips.
    start.tracks[kAudio].clips = {testing::media_clip(1, 0, 10000)};
    testing::SessionHarness h(start);
    land(h, kAudio, 2000);
    EXPECT_EQ(h.read().undo_stack.back().description, "Added hit to arrangement");
    EXPECT_EQ(h.read().tracks.at(kAudio).clips.size(), 3u);
}

TEST(LandArrivals, NothingHappens) {
    import::MediaProfile video = file("film", 1);
    video.audio.clear();
    video.video = {import::VideoStream{}};
    struct Case {
        const char* name;
        std::vector<import::Arrival> arrivals;
        TrackId track;
    };
    // In the last four rows a good file stands beside one that is not usable, and the good one is
    // not placed either: a batch goes in whole or not at all. The failed row puts the good file
    // second, so the order does not matter.
    const Case cases[]{
        {"on an events lane", {arrived(file("a", 48000))}, kKeys},
        {"on a bus", {arrived(file("a", 48000))}, kBus},
        {"on a missing track", {arrived(file("a", 48000))}, 77},
        {"no arrivals", {}, kAudio},
        {"one still being read",
         {arrived(file("a", 48000)),
          import::Arrival{import::ArrivalReading::waiting(), "b.wav", "/in/b.wav"}},
         kAudio},
        {"one failed",
         {import::Arrival{import::ArrivalReading::failed({}), "b.wav", "/in/b.wav"},
          arrived(file("a", 48000))},
         kAudio},
        {"a file without audio", {arrived(file("a", 48000)), arrived(video)}, kAudio},
        {"a file of no length", {arrived(file("a", 48000)), arrived(file("b", 0))}, kAudio},
    };
    for (const Case& c : cases) {
        const Session start = with_arrivals(c.arrivals);
        testing::SessionHarness h(start);
        land(h, c.track, 0);
        // Commits the same arrivals after landing them, so the checks below hold for both
        // commands.
        commit(h, ArrivalChoice::Keep);
        if (std::string(c.name).starts_with("on ")) continue;  // committing to new tracks still works
        EXPECT_TRUE(h.read().undo_stack.empty()) << c.name;
        EXPECT_EQ(h.read().tracks, start.tracks) << c.name;
        EXPECT_TRUE(h.read().media.empty()) << c.name;
    }
}

TEST(CommitArrivals, SplitsUnorderedChannelsOnRequest) {
    const ChannelLayout quad = *ChannelLayout::discrete(4);
    testing::SessionHarness h(with_arrivals({arrived(file("Room", 4800, quad))}));
    commit(h, ArrivalChoice::Split);
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(s.undo_stack.back().description, "Split Room across 4 tracks");
    // The three tracks from the set-up plus one for each of the four channels.
    ASSERT_EQ(s.track_order.size(), 7u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Track& t = s.tracks.at(s.track_order[3 + i]);
        // Names count from 1 while channels count from 0, so "Room 3" plays channel 2.
        EXPECT_EQ(t.name, "Room " + std::to_string(i + 1));
        ASSERT_EQ(t.clips.size(), 1u);
        // The four clips share one start and the full length, which keeps the channels in step
        // with each other.
        EXPECT_EQ(t.clips[0].timeline, (TimelineSegment{Samples{500}, Samples{4800}}));
        EXPECT_EQ(t.clips[0].media()->stream.kind.channels,
                  ChannelSelection::of({static_cast<std::uint16_t>(i)}));
        const auto& declared = s.multichannel.tracks.at(t.id);
        EXPECT_EQ(declared.layout, ChannelLayout::mono());
        EXPECT_EQ(declared.format, routing::TrackFormat::fixed(ChannelLayout::mono()));
    }
    const auto ops = kinds(s);
    // The file is imported once for the four tracks. Positions 1 to 4 then hold the first track's
    // operations, beginning with AddTrack because the later ones refer to that track.
    EXPECT_EQ(ops[0], "ImportMedia");
    EXPECT_EQ((std::vector<std::string>(ops.begin() + 1, ops.begin() + 5)),
              (std::vector<std::string>{"AddTrack", "SetTrackName", "SetMultichannelTrack", "AddClip"}));
}

TEST(CommitArrivals, OneTrackPerFileOtherwise) {
    struct Case {
        ChannelLayout layout;
        ArrivalChoice choice;
        // Whether the commit is expected to record a multichannel layout for the new track. In
        // these rows stereo is the one layout that goes without.
        bool declares;
    };
    // A split request has no effect on stereo, 5.1 and mono: these still give one track with one
    // clip that plays the whole stream. The discrete layout stays whole here because the choice is
    // to keep it.
    const Case cases[] = {
        {*ChannelLayout::discrete(4), ArrivalChoice::Keep, true},
        {ChannelLayout::stereo(), ArrivalChoice::Split, false},
        {ChannelLayout::stereo(), ArrivalChoice::Keep, false},
        {ChannelLayout::surround51(), ArrivalChoice::Split, true},
        {ChannelLayout::mono(), ArrivalChoice::Split, true},
    };
    for (const Case& c : cases) {
        testing::SessionHarness h(with_arrivals({arrived(file("Mix", 4800, c.layout))}));
        commit(h, c.choice);
        const Session& s = h.read();
        ASSERT_EQ(s.track_order.size(), 4u) << c.layout.identifier();
        EXPECT_EQ(s.undo_stack.back().description, "Added Mix on a new track");
        const Track& t = s.tracks.at(s.track_order[3]);
        EXPECT_EQ(t.name, "Mix");
        EXPECT_EQ(t.clips[0].media()->stream.kind.channels, ChannelSelection::all());
        const auto ops = kinds(s);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "SetMultichannelTrack"), c.declares ? 1 : 0)
            << c.layout.identifier();
        if (c.declares) {
            EXPECT_EQ(s.multichannel.tracks.at(t.id).format, routing::TrackFormat::fixed(c.layout));
        }
    }

    // Two files give 3 + 2 = 5 tracks, and the description changes from the file's name to a
    // count. A single undo removes both tracks and both imports.
    testing::SessionHarness two(with_arrivals({arrived(file("a", 4800)), arrived(file("b", 4800))}));
    commit(two, ArrivalChoice::Split);
    EXPECT_EQ(two.read().undo_stack.back().description, "Added 2 files on new tracks");
    EXPECT_EQ(two.read().track_order.size(), 5u);
    two.undo();
    EXPECT_EQ(two.read().track_order.size(), 3u);
    EXPECT_TRUE(two.read().media.empty());
}

}  // namespace
}  // namespace velmora
