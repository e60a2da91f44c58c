/*
 * Checks how recorded takes become clips: captured controller events turn into lanes, note takes
 * land on the armed instrument lane, audio takes land on their own tracks, and deliver_takes sends
 * transport events down the same two paths. Most tests wrap a studio() session in a
 * SessionHarness, change it through edit, and then look at the tracks, the undo stack and the
 * returned reasons. Expected ids such as 101 follow from next_id starting at 100 and from the
 * order in which a commit takes ids. Positions in samples become ticks at 25 samples per tick,
 * given 48 kHz, 120 BPM and 960 ticks per beat.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"
#include "model/transport/take_delivery.hpp"

namespace velmora {
namespace {

using devices::Domain;
using media::CapturedControl;
using media::RecordedNote;

// The fixed ids here, and device 90 in studio(), stay below next_id, so ids handed out by a commit
// cannot collide with them.
constexpr TrackId kSynth = 10;
constexpr TrackId kVox = 11;
constexpr TrackId kGtr = 12;

// Start and length are in samples, counted from the start of the take. A velocity of 0 makes a
// silent note, which a commit drops, so the default has to be above zero.
RecordedNote played(std::uint64_t start, std::uint64_t length, std::uint16_t velocity = 20000,
                    std::uint8_t key = 60) {
    return RecordedNote{start, length, Pitch{key, 0}, Level{velocity}, Level{0}, VoiceId{0}};
}

// The event window is four beats (3840 ticks at 960 per beat) whatever the duration, and the name
// "old" tells these clips from a recorded take.
Clip event_clip(ClipId id, std::uint64_t start, std::uint64_t duration) {
    return Clip::event(id, "old", TimelineSegment{Samples{start}, Samples{duration}},
                       *EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {}, {}));
}

// 48 kHz, 120 BPM; an armed instrument lane named `name` and two audio lanes.
Session studio(std::string name = "Lead Synth") {
    Session s = Session::blank(1, "Song");
    Track synth = testing::lane(kSynth, std::move(name), Domain::Events);
    synth.chain = devices::Chain({devices::CATALOG[4].build(90)}, {});
    synth.armed = true;
    s.tracks[kSynth] = std::move(synth);
    s.tracks[kVox] = testing::lane(kVox, "Vox");
    s.tracks[kGtr] = testing::lane(kGtr, "Gtr");
    s.track_order = {kSynth, kVox, kGtr};
    // next_id holds the last id used, not the next free one: the first id a commit takes is 101.
    s.next_id = 100;
    return s;
}

// Returns nothing when the take was placed, otherwise the reason it was not. The tests compare
// that text exactly.
std::optional<std::string> commit(testing::SessionHarness& h, std::uint64_t start, std::uint64_t length,
                                  const std::vector<RecordedNote>& notes,
                                  const std::vector<CapturedControl>& controls = {}) {
    return h.edit([&](Session& s, gui::Context<Session>& cx) {
        return s.commit_take(Samples{start}, Samples{length}, notes, controls, 0, cx);
    });
}

TEST(CapturedLanes, OneLanePerTargetAndVoice) {
    const ControlTarget mod = ControlTarget::for_cc(1);
    const std::vector<CapturedControl> events{
        {mod, VoiceId{1}, 24000, Level{10}},
        {ControlTarget::Bend, VoiceId{0}, 12000, Level{40000}},
        {mod, VoiceId{0}, 6000, Level{20}},
        {mod, VoiceId{1}, 12000, Level{30}},
    };
    // At 120 BPM a second has 1920 ticks, so 48000 samples make 25 samples per tick: 24000 gives
    // 960, 12000 gives 480 and 6000 gives 240. The lanes do not follow event order: the first
    // event belongs to controller 1 on voice 1, and its lane comes last, after Bend and after
    // voice 0.
    const auto lanes = media::captured_lanes(events, 48000, 120.0);
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[0].target(), ControlTarget(ControlTarget::Bend));
    EXPECT_EQ(lanes[1].target(), mod);
    EXPECT_EQ(lanes[1].voice(), VoiceId{0});
    EXPECT_EQ(lanes[2].voice(), VoiceId{1});
    ASSERT_EQ(lanes[2].points().size(), 2u);
    EXPECT_EQ(lanes[2].points()[0].at, Ticks{480});  // put in time order by the lane
    EXPECT_EQ(lanes[2].points()[0].value, Level{30});
    EXPECT_EQ(lanes[2].points()[1].at, Ticks{960});
    EXPECT_EQ(lanes[1].points()[0].at, Ticks{240});
    // A sample rate of zero gives no way to convert positions, so the events fall on tick 0 and
    // the lanes are still made.
    const auto at_rate_zero = media::captured_lanes(events, 0, 120.0);
    for (const ControlLane& lane : at_rate_zero) EXPECT_EQ(lane.points().front().at, Ticks{0});
    EXPECT_TRUE(media::captured_lanes({}, 48000, 120.0).empty());
}

TEST(CommitTake, BecomesAnEventClipOnTheArmedInstrument) {
    Session start = studio();
    // The two clips already on the lane make this take number 3; on an empty lane a take is number
    // 1. Both end by sample 3000, far before the landing at 96000, so the landing leaves them
    // alone.
    start.tracks[kSynth].clips = {event_clip(1, 0, 1000), event_clip(2, 2000, 1000)};
    testing::SessionHarness h(std::move(start));
    // The first note lasts one sample, which is less than the 25 of a tick, the second is silent,
    // and the third runs from tick 960 for 960 ticks. The surviving notes keep ids 0 and 2, their
    // places in this list.
    const std::vector<RecordedNote> notes{played(12000, 1), played(0, 100, 0),
                                          played(24000, 24000, 30000, 64)};
    EXPECT_EQ(commit(h, 96000, 48000, notes), std::nullopt);
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(s.undo_stack.back().description, "Recorded lead_synth_take_3");
    const Clip* clip = s.tracks.at(kSynth).clip(101);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name, "lead_synth_take_3");
    EXPECT_EQ(clip->timeline, (TimelineSegment{Samples{96000}, Samples{48000}}));
    const EventSequence& seq = clip->events()->sequence();
    // The window covers the whole take and not just its notes: 48000 samples at 25 per tick are
    // 1920 ticks.
    EXPECT_EQ(seq.source(), (EventSegment{Ticks{0}, Ticks{1920}, 960}));
    ASSERT_EQ(seq.notes().size(), 2u) << "the silent note is dropped";
    EXPECT_EQ(seq.notes()[0].id, NoteId{0});
    EXPECT_EQ(seq.notes()[0].start, Ticks{480});
    EXPECT_EQ(seq.notes()[0].length, Ticks{1}) << "a one-sample note keeps one tick";
    EXPECT_EQ(seq.notes()[1].id, NoteId{2}) << "dropped notes keep their indices";
    EXPECT_EQ(seq.notes()[1].start, Ticks{960});
    EXPECT_EQ(seq.notes()[1].length, Ticks{960});
    EXPECT_EQ(seq.notes()[1].pitch, (Pitch{64, 0}));
    EXPECT_EQ(seq.notes()[1].velocity, Level{30000});
}

TEST(CommitTake, ControllerDataAloneMakesAClip) {
    testing::SessionHarness h(studio("ΟΔΟΣ"));
    const std::vector<CapturedControl> controls{{ControlTarget::for_cc(1), VoiceId{0}, 0, Level{5}}};
    // The only note is silent, so the single controller event is what keeps this from being
    // refused with "nothing was recorded", as the same kind of note is in the refusal cases below.
    EXPECT_EQ(commit(h, 0, 480, {played(0, 10, 0)}, controls), std::nullopt);
    const Clip* clip = h.read().tracks.at(kSynth).clip(101);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name, "οδος_take_1") << "full lower-casing, final sigma included";
    EXPECT_TRUE(clip->events()->sequence().notes().empty());
    EXPECT_EQ(clip->events()->sequence().lanes().size(), 1u);
    // 480 / 25 is 19.2, and the window keeps the whole 19 ticks.
    EXPECT_EQ(clip->events()->sequence().source().length, Ticks{19});  // 480 samples
}

TEST(CommitTake, AnUnplacedTakeComesBackWithItsReason) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*prepare)(Session&);
        std::uint64_t length;
        std::vector<RecordedNote> notes;
        std::string reason;
        // The id counter expected after the refusal. The checks made up front take no id and leave
        // it at 100; the failed landing has already taken two, and 102 shows that they are not
        // given back.
        std::uint64_t next_id;
    };
    const Case cases[]{
        {"instrument disarmed before the commit",
         [](Session& s) { s.tracks[kSynth].armed = false; },
         48000,
         {played(0, 10)},
         "no armed instrument lane takes the recording",
         100},
        {"only silent notes", [](Session&) {}, 48000, {played(0, 10, 0)}, "nothing was recorded", 100},
        {"no length", [](Session&) {}, 0, {played(0, 10)}, "the take has no length", 100},
        {"a note no sequence holds",
         [](Session&) {},
         48000,
         {played(0, 10, 100, 200)},
         "the recorded notes do not make a sequence",
         100},
        {"a landing on a clip that cannot be cut",
         [](Session& s) {
             // The landing starts where the clip's one-beat window ends: no split
             // can fall there, so the landing rule gives up.
             Clip c = event_clip(1, 0, 96000);
             // The window of 960 ticks is 24000 samples long, exactly the start that the loop
             // below passes to commit, while the clip itself lasts 96000 samples.
             c.content = EventClip(*EventSequence::create(EventSegment{Ticks{0}, Ticks{960}, 960}, {}, {}));
             s.tracks[kSynth].clips = {std::move(c)};
         },
         48000,
         {played(0, 10)},
         "the take cannot land on its lane",
         102},
    };
    for (const Case& c : cases) {
        // prepare changes start before the harness copies it, so comparing the tracks with start
        // afterwards shows that the refused commit touched nothing.
        Session start = studio();
        c.prepare(start);
        testing::SessionHarness h(start);
        EXPECT_EQ(commit(h, 24000, c.length, c.notes), c.reason) << c.name;
        EXPECT_TRUE(h.read().undo_stack.empty()) << c.name;
        EXPECT_EQ(h.read().tracks, start.tracks) << c.name;
        EXPECT_EQ(h.read().next_id, c.next_id) << c.name;
    }
}

routing::AudioTake take(std::string name, TrackId track, std::uint64_t frames, std::uint8_t bits,
                        std::uint64_t start) {
    routing::AudioTake t;
    t.layout = routing::ChannelLayout::mono();
    t.name = std::move(name);
    // Built from t.name, because name was moved from on the line before.
    t.path = "/takes/" + t.name + ".wav";
    t.frames = frames;
    t.sample_rate = 48000;
    t.bit_depth = bits;
    t.track = track;
    // In samples of the session, not of the file: a take with start 1000 lands at 1000 even when
    // the session runs at another rate.
    t.start = start;
    return t;
}

std::vector<media::SkippedTake> commit_audio(testing::SessionHarness& h,
                                             std::vector<routing::AudioTake> takes) {
    // The list is captured by reference and moved out, so the callback is good for one run; a
    // second would find an empty list.
    return h.edit(
        [&](Session& s, gui::Context<Session>& cx) { return s.commit_audio_takes(std::move(takes), 0, cx); });
}

TEST(CommitAudioTakes, ImportsAndLandsAsOneRecord) {
    Session start = studio();
    // Differs from the 48000 of the takes, so that lengths have to be converted: 48000 recorded
    // frames become 44100 session samples.
    start.sample_rate = 44100;
    testing::SessionHarness h(start);
    const auto skipped =
        commit_audio(h, {take("vox_1", kVox, 48000, 32, 1000), take("gtr_1", kGtr, 100001, 24, 2000)});
    EXPECT_TRUE(skipped.empty());
    const Session& s = h.read();
    ASSERT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(s.undo_stack.back().description, "Recorded 2 takes");
    ASSERT_EQ(s.media.size(), 2u);
    // Each take uses two ids, first the media asset and then its clip: 101 and 102 for vox_1, 103
    // and 104 for gtr_1.
    EXPECT_EQ(s.media[0].asset, 101u);
    EXPECT_EQ(s.media[1].asset, 103u);
    const import::MediaProfile& vox = s.media[0].profile;
    EXPECT_EQ(vox.name, "vox_1");
    EXPECT_EQ(vox.locator, "/takes/vox_1.wav");
    EXPECT_EQ(vox.container, "WAVE");
    ASSERT_EQ(vox.audio.size(), 1u);
    // The codec name follows the bit depth: 32 bits are listed as float, while the 24-bit take
    // below is plain PCM.
    EXPECT_EQ(vox.audio[0].codec, "PCM float");
    EXPECT_EQ(vox.audio[0].bit_depth, std::uint8_t{32});
    EXPECT_EQ(vox.audio[0].frames, 48000u);
    EXPECT_EQ(vox.audio[0].sample_rate, 48000u);
    EXPECT_EQ(vox.audio[0].layout, routing::ChannelLayout::mono());
    EXPECT_TRUE(vox.video.empty());
    EXPECT_EQ(s.media[1].profile.audio[0].codec, "PCM");

    const Clip* v = s.tracks.at(kVox).clip(102);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->timeline, (TimelineSegment{Samples{1000}, Samples{44100}}));
    EXPECT_EQ(v->media()->asset, 101u);
    // The source segment is counted at the session rate too, hence 44100 and not the 48000 frames
    // of the file.
    EXPECT_EQ(v->media()->source, (SourceSegment{0, 44100, std::nullopt}));
    const Clip* g = s.tracks.at(kGtr).clip(104);
    ASSERT_NE(g, nullptr);
    // The exact result is 91875.92, so truncation gives 91875 where rounding would give 91876. The
    // ull suffix matters: 100001 * 44100 is about 4.41 billion, more than 32 bits hold.
    EXPECT_EQ(g->timeline.duration, Samples{100001ull * 44100 / 48000}) << "truncated";

    // One undo takes back both the imported media and the clips, since the two takes were
    // committed as one record.
    h.undo();
    EXPECT_TRUE(h.read().media.empty());
    EXPECT_EQ(h.read().tracks, start.tracks);
}

TEST(CommitAudioTakes, SkipsTakesAloneAndSaysWhy) {
    Session start = studio();
    // The clip covers 0 to 96000 and vox_2 lands on 48000 to 52800, so it leaves a piece on either
    // side: three clips in all.
    start.tracks[kVox].clips = {testing::media_clip(1, 0, 96000)};
    testing::SessionHarness h(start);
    routing::AudioTake no_rate = take("r", kVox, 10, 24, 0);
    // The take has frames but no rate, so no length can be worked out; it is refused with the same
    // reason as a take without frames.
    no_rate.sample_rate = 0;
    const auto skipped =
        commit_audio(h, {take("gone", 77, 4800, 24, 0), take("keys", kSynth, 4800, 24, 0),
                         take("empty", kVox, 0, 24, 0), no_rate, take("vox_2", kVox, 4800, 24, 48000)});
    // The refused takes come back in the order they were given, and the good take after them still
    // lands.
    ASSERT_EQ(skipped.size(), 4u);
    EXPECT_EQ(skipped[0].take.name, "gone");
    EXPECT_EQ(skipped[0].reason, "its track is no longer an audio lane");
    EXPECT_EQ(skipped[1].reason, "its track is no longer an audio lane");
    EXPECT_EQ(skipped[2].reason, "the take has no length");
    EXPECT_EQ(skipped[3].reason, "the take has no length");
    ASSERT_EQ(h.read().undo_stack.size(), 1u);
    EXPECT_EQ(h.read().undo_stack.back().description, "Recorded vox_2");
    const auto& clips = h.read().tracks.at(kVox).clips;
    ASSERT_EQ(clips.size(), 3u) << "the take splits the clip it lands in";
    EXPECT_EQ(clips[1].name, "vox_2");

    // An empty list is no edit: the undo stack stays at one record.
    EXPECT_TRUE(commit_audio(h, {}).empty());
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
}

TEST(DeliverTakes, TransportTakesReachTheSession) {
    testing::SessionHarness h(studio());
    transport::TransportEvent::Take midi;
    midi.start = 48000;
    midi.length = 24000;
    // The note start counts from the start of the take, so 12000 samples become tick 480 inside
    // the clip, wherever the clip stands on the timeline.
    midi.notes = {transport::TakeNote{12000, 1, 0, 60, 20000, 0, 0}};
    live::LiveOther cc;
    // 0xB0 is a MIDI control change on the first channel, here controller 1 at 127. The matching
    // 65535 below is the top of the 16-bit scale.
    cc.bytes = {0xB0, 1, 127};
    cc.size = 3;
    live::LiveOther clock;  // a system message drives no controller
    clock.bytes = {0xF8, 0, 0};
    clock.size = 1;
    // Both messages go in, but the clip must end up with a single lane, the one for controller 1.
    midi.controls = {{cc, 0, 65535, 0}, {clock, 10, 0, 0}};
    const auto placed = h.edit([&](Session& s, gui::Context<Session>& cx) {
        return transport::deliver_takes(s, transport::TransportEvent{midi}, 0, cx);
    });
    EXPECT_EQ(placed.midi, std::nullopt);
    EXPECT_TRUE(placed.audio.empty());
    const Clip* clip = h.read().tracks.at(kSynth).clip(101);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->timeline, (TimelineSegment{Samples{48000}, Samples{24000}}));
    ASSERT_EQ(clip->events()->sequence().lanes().size(), 1u);
    EXPECT_EQ(clip->events()->sequence().lanes()[0].target(), ControlTarget::for_cc(1));
    EXPECT_EQ(clip->events()->sequence().notes()[0].start, Ticks{480});

    // The same event is delivered again with the lane disarmed, so the arming alone decides
    // between a clip and a reason.
    h.edit([](Session& s, gui::Context<Session>&) { s.tracks[kSynth].armed = false; });
    const auto dropped = h.edit([&](Session& s, gui::Context<Session>& cx) {
        return transport::deliver_takes(s, transport::TransportEvent{midi}, 0, cx);
    });
    EXPECT_EQ(dropped.midi, "no armed instrument lane takes the recording");

    const auto audio = h.edit([&](Session& s, gui::Context<Session>& cx) {
        return transport::deliver_takes(
            s,
            transport::TransportEvent{transport::TransportEvent::AudioTakes{{take("gone", 77, 10, 24, 0)}}},
            0, cx);
    });
    ASSERT_EQ(audio.audio.size(), 1u);
    // The refused take itself is handed back, so the caller still knows which recording found no
    // track.
    EXPECT_EQ(audio.audio[0].take.name, "gone");
}

}  // namespace
}  // namespace velmora
