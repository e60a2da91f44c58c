/*
 * Checks the way from a media file's profile to a clip on a lane or in a launcher slot, and the
 * creation of empty clips. Importing stores a profile once under its locator and gives it an asset
 * id; placing media then looks that asset up and lands a clip as one undo step. Assets and clips
 * draw ids from one session counter, so the tests watch it closely: a refused request must leave
 * it alone. The fixture offers an audio lane, an events lane and a bus, so that placement can fail
 * for different reasons.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace media_commands_test {
namespace {

using devices::Domain;

constexpr TrackId kAudio = 10;
constexpr TrackId kKeys = 11;
constexpr TrackId kBus = 12;

// Builds a file with a single stereo stream. The same name gives the same locator, which is how a
// test imports one path twice.
velmora::import::MediaProfile profile(std::string name, std::uint64_t frames, std::uint32_t rate) {
    import::AudioStream stream;
    stream.codec = "PCM";
    stream.layout = routing::ChannelLayout::stereo();
    stream.sample_rate = rate;
    stream.frames = frames;
    import::MediaProfile p;
    // Must come before the name is moved on the next line, as `name` has no dependable content
    // afterwards.
    p.locator = "/media/" + name + ".wav";
    p.name = std::move(name);
    p.container = "WAVE";
    p.audio = {stream};
    return p;
}

Session blank_session() {
    Session s = Session::blank(1, "Song");
    s.tracks[kAudio] = testing::lane(kAudio, "Vox");
    s.tracks[kKeys] = testing::lane(kKeys, "Keys", Domain::Events);
    // Built as an ordinary lane and then given the bus role, so it differs from `kAudio` in role.
    s.tracks[kBus] = testing::lane(kBus, "Bus");
    s.tracks[kBus].role = TrackRole::Bus;
    s.track_order = {kAudio, kKeys, kBus};
    // The first id handed out is 101, whether it goes to an asset or to a clip.
    s.next_id = 100;
    return s;
}

// Shares its name with the `import` namespace. `import::MediaProfile` still resolves, because a
// name before `::` is looked up without regard to functions. Each successful call adds one undo
// step.
void import(testing::SessionHarness& h, import::MediaProfile p) {
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.import_media(std::move(p), 0, cx); });
}

// The length is frames times session rate divided by stream rate, rounded down and held at the
// 64-bit maximum.
TEST(MediaClipTaking, LengthInSessionSamples) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t stream_rate;
        std::uint32_t rate;
        std::optional<std::uint64_t> length;
    };
    // Three frames at 96 kHz are 1.5 samples at 48 kHz, cut to 1; one frame is 0.5, cut to 0, and
    // gives no clip. A stream rate of 0 also gives no clip, so it must be caught before the
    // division. In the last row the true result is twice the 64-bit maximum.
    const Case cases[] = {
        {44100, 44100, 48000, 48000},
        {1, 96000, 48000, std::nullopt},  // 0 samples: no clip
        {3, 96000, 48000, 1},             // truncated
        {0, 48000, 48000, std::nullopt},
        {10, 0, 48000, std::nullopt},
        {UINT64_MAX, 48000, 48000, UINT64_MAX},  // the product needs 128 bits
        {UINT64_MAX, 1, 2, UINT64_MAX},          // past 64 bits: held at the top
    };
    for (const Case& c : cases) {
        Session s = blank_session();
        // Asset 7 is not in the session; the profile is passed in directly, so no import is needed
        // first.
        const auto clip = s.media_clip_taking(profile("a", c.frames, c.stream_rate), 7, Domain::Audio, c.rate,
                                              Samples{5}, ChannelSelection::all());
        // Stops the test on a mismatch, as the checks below read both optionals.
        ASSERT_EQ(clip.has_value(), c.length.has_value()) << c.frames << "@" << c.stream_rate;
        EXPECT_EQ(s.next_id, c.length ? 101u : 100u) << "an id only for a clip";
        if (!clip) continue;
        EXPECT_EQ(clip->id, 101u);
        EXPECT_EQ(clip->name, "a");
        EXPECT_EQ(clip->timeline, (TimelineSegment{Samples{5}, Samples{*c.length}}));
        // The source window is counted in session samples, not stream frames: 44100 frames at 44.1
        // kHz give a window of 48000.
        EXPECT_EQ(*clip->media(), (MediaClip{7, *StreamSelection::audio(0, ChannelSelection::all()),
                                             SourceSegment{0, *c.length, std::nullopt}}));
    }
}

// Goes through the refusals on one session, so that a single look at the counter afterwards covers
// them together.
TEST(MediaClipTaking, OnlyAudioAndAUsableChannelList) {
    Session s = blank_session();
    const auto p = profile("a", 48000, 48000);
    for (Domain d : {Domain::Events, Domain::Control, Domain::Picture}) {
        EXPECT_EQ(s.media_clip_taking(p, 7, d, 48000, Samples{0}, ChannelSelection::all()), std::nullopt);
    }
    // An empty channel list and a list naming a channel twice are both unusable, so neither falls
    // back to all channels.
    EXPECT_EQ(s.media_clip_taking(p, 7, Domain::Audio, 48000, Samples{0}, ChannelSelection::of({})),
              std::nullopt);
    EXPECT_EQ(s.media_clip_taking(p, 7, Domain::Audio, 48000, Samples{0}, ChannelSelection::of({1, 1})),
              std::nullopt);
    import::MediaProfile video_only = p;
    // A profile with a picture stream but no sound has nothing for an audio clip to play.
    video_only.audio.clear();
    video_only.video = {import::VideoStream{}};
    EXPECT_EQ(s.media_clip_taking(video_only, 7, Domain::Audio, 48000, Samples{0}, ChannelSelection::all()),
              std::nullopt);
    EXPECT_EQ(s.next_id, 100u);
    // A list need not start at channel 0; the chosen channels are stored in the clip's stream
    // selection.
    const auto one = s.media_clip_taking(p, 7, Domain::Audio, 48000, Samples{0}, ChannelSelection::of({1}));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->media()->stream, *StreamSelection::audio(0, ChannelSelection::of({1})));
}

// The locator decides whether a file is already held. A second import of the same path is dropped,
// even when its profile differs.
TEST(ImportMedia, OncePerLocator) {
    testing::SessionHarness h(blank_session());
    import(h, profile("take", 48000, 48000));
    import(h, profile("take", 96000, 48000));  // the same path again
    ASSERT_EQ(h.read().media.size(), 1u);
    EXPECT_EQ(h.read().media[0].asset, 101u);
    // The first profile stays: 48000 frames, not the 96000 of the second import.
    EXPECT_EQ(h.read().media[0].profile.audio[0].frames, 48000u);
    EXPECT_EQ(h.read().next_id, 101u) << "one id consumed";
    EXPECT_EQ(h.read().held_asset("/media/take.wav"), AssetId{101});
    EXPECT_EQ(h.read().held_asset("/media/take.WAV"), std::nullopt) << "byte for byte";
    // Checked before the pointer is followed; an unknown asset id gives null, as the lookups of 5
    // show.
    ASSERT_NE(h.read().media_entry(101), nullptr);
    EXPECT_EQ(h.read().media_entry(101)->profile.name, "take");
    EXPECT_EQ(h.read().media_entry(5), nullptr);
    ASSERT_NE(h.read().asset(101), nullptr);
    EXPECT_EQ(h.read().asset(101)->locator, "/media/take.wav");
    EXPECT_EQ(h.read().asset(5), nullptr);

    import::MediaProfile empty = profile("silence", 1, 48000);
    // With no audio left and no video added, the profile has no stream at all.
    empty.audio.clear();
    import(h, empty);
    EXPECT_EQ(h.read().media.size(), 1u) << "a file without streams is not imported";
    EXPECT_EQ(h.read().next_id, 101u);
}

// The file lands inside an existing clip, so the cut around it and the new clip must share one
// undo step.
TEST(AddMedia, LandsTheWholeFileAsOneRecord) {
    Session start = blank_session();
    start.tracks[kAudio].clips = {testing::media_clip(1, 0, 96000)};
    testing::SessionHarness h(std::move(start));
    import(h, profile("Drums", 44100, 44100));
    const AssetId asset = *h.read().held_asset("/media/Drums.wav");
    // Taken after the import, so the step count below measures the placement alone.
    const Session before = h.read();
    // The 44100 frames at 44.1 kHz become 48000 session samples, so the clip covers 24000 to 72000
    // of the 96000-sample clip already there.
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.add_media(kAudio, asset, Samples{24000}, 0, cx); });
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), before.undo_stack.size() + 1);
    EXPECT_EQ(s.undo_stack.back().description, "Added Drums to arrangement");
    const auto& clips = s.tracks.at(kAudio).clips;
    ASSERT_EQ(clips.size(), 3u) << "the clip it lands in is split";
    EXPECT_EQ(clips[0].timeline, (TimelineSegment{Samples{0}, Samples{24000}}));
    EXPECT_EQ(clips[1].name, "Drums");
    EXPECT_EQ(clips[1].timeline, (TimelineSegment{Samples{24000}, Samples{48000}}));
    // What remains of the old clip: 96000 - 72000 = 24000 samples.
    EXPECT_EQ(clips[2].timeline, (TimelineSegment{Samples{72000}, Samples{24000}}));
    h.undo();
    EXPECT_EQ(h.read().tracks, before.tracks);
}

TEST(AddMedia, PlacesNothingWhereNoClipCanBeMade) {
    testing::SessionHarness h(blank_session());
    import::MediaProfile video = profile("film", 1, 48000);
    video.audio.clear();
    // The video stream lets the file be imported, so the later refusal comes from placing it and
    // not from a missing asset.
    video.video = {import::VideoStream{}};
    import(h, video);
    import(h, profile("loop", 48000, 48000));
    const AssetId film = *h.read().held_asset("/media/film.wav");
    const AssetId loop = *h.read().held_asset("/media/loop.wav");
    const std::uint64_t ids = h.read().next_id;
    // Each pair fails for its own reason: no audio in the file, an events lane, a bus, an unknown
    // track, an unknown asset.
    const std::pair<TrackId, AssetId> attempts[] = {
        {kAudio, film}, {kKeys, loop}, {kBus, loop}, {77, loop}, {kAudio, 999}};
    for (const auto& [track, asset] : attempts) {
        h.edit([&](Session& s, gui::Context<Session>& cx) {
            s.add_media(track, asset, Samples{0}, 0, cx);
            s.add_media_to_slot(track, asset, 0, 0, cx);
        });
        EXPECT_EQ(h.read().undo_stack.size(), 2u) << track << " " << asset;  // the two imports
    }
    // Ten refused placements later the counter has not moved, so a failed attempt spends no id.
    EXPECT_EQ(h.read().next_id, ids);
}

TEST(AddMediaToSlot, PutsTheClipInTheSlot) {
    Session start = blank_session();
    start.scenes = {Scene{"A", Samples{0}, std::nullopt}, Scene{"B", Samples{96000}, std::nullopt}};
    // Gives the lane one empty slot for each of the two scenes, so index 1 exists when the clip is
    // put there.
    start.tracks[kAudio].slots.resize(2);
    testing::SessionHarness h(std::move(start));
    import(h, profile("hit", 4800, 48000));
    const AssetId asset = *h.read().held_asset("/media/hit.wav");
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.add_media_to_slot(kAudio, asset, 1, 0, cx); });
    const auto& slots = h.read().tracks.at(kAudio).slots;
    ASSERT_EQ(slots.size(), 2u);
    ASSERT_TRUE(slots[1].has_value());
    EXPECT_EQ(slots[1]->name, "hit");
    // A slot clip starts at 0 and not at scene B's 96000, since its timeline is not a place in the
    // arrangement.
    EXPECT_EQ(slots[1]->timeline, (TimelineSegment{Samples{0}, Samples{4800}}));
}

// Audio and picture get a generated placeholder and events get a real, empty sequence, while
// control has no clip form and is refused before an id is taken.
TEST(MintClip, EmptyClipPerDomain) {
    Session s = blank_session();
    EXPECT_EQ(s.mint_clip("x", Samples{0}, Samples{24000}, Domain::Control), std::nullopt);
    EXPECT_EQ(s.next_id, 100u) << "control consumes no id";

    const auto audio = s.mint_clip("a", Samples{10}, Samples{500}, Domain::Audio);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->id, 101u);
    EXPECT_EQ(audio->timeline, (TimelineSegment{Samples{10}, Samples{500}}));
    EXPECT_EQ(*audio->generated(), (GeneratedClip{Domain::Audio, GeneratedKind::Placeholder}));
    const auto picture = s.mint_clip("p", Samples{0}, Samples{5}, Domain::Picture);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->domain(), Domain::Picture);

    struct Case {
        std::uint32_t rate;
        double tempo;
        std::uint64_t length;
        std::uint64_t ticks;
    };
    // Ticks are samples / rate * tempo / 60 * 960, rounded and never below 1. At 90 BPM, 48000
    // samples last one second, which is 1.5 beats or 1440 ticks. A session rate of 0 yields the
    // minimum instead of a division by zero.
    const Case cases[] = {
        {48000, 120.0, 24000, 960},  // one beat
        {48000, 120.0, 0, 1},        // at least one tick
        {48000, 120.0, 12, 1},       // 0.48 ticks rounds to 0, raised to 1
        {48000, 120.0, 25, 1},       // exactly 1 tick
        {48000, 90.0, 48000, 1440},  //
        {0, 120.0, 48000, 1},        // no sample rate
    };
    for (const Case& c : cases) {
        // The session is reused with a new clock each time, so ids keep rising across the cases
        // and are not checked here.
        s.sample_rate = c.rate;
        s.tempo = Tempo::from(c.tempo);
        const auto clip = s.mint_clip("e", Samples{0}, Samples{c.length}, Domain::Events);
        ASSERT_TRUE(clip) << c.length;
        EXPECT_EQ(clip->events()->sequence().source(), (EventSegment{Ticks{0}, Ticks{c.ticks}, 960}))
            << c.length;
        // The timeline keeps the requested length even when the window was raised: a length of 0
        // stays 0 beside a one-tick window.
        EXPECT_EQ(clip->timeline.duration, Samples{c.length});
        EXPECT_TRUE(clip->events()->sequence().notes().empty());
    }
}

}  // namespace
}  // namespace media_commands_test
}  // namespace velmora
