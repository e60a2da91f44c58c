/*
 * Checks what a drag over the session answers for clips, library media, devices and arriving
 * files. The tests start from drag_session, describe the pointer as a zone plus a spot, and pass
 * both through drop to SessionDrag::resolve. Tables compare the verdict's words through said; the
 * plan tests go further and unpack the verdict, whose form (Span, Whole or Gap) holds a plan with
 * the operation and its numbers. Two tests call channel_landing and import::reconcile directly, as
 * these decide how a file's layout meets a track. Ids and positions refer to the session described
 * in the fixture header, so changing that session changes expectations here.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/scanning.hpp"
#include "model/drag/landing.hpp"
#include "model/import/reconcile.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/drag_rules_fixture.hpp"

namespace velmora::drag {
namespace {

using namespace testing;

// Resolves one drag at one pointer position. With origin_x left at 0, the x given to timed is the
// distance dragged in points, which is how the clip rows below move their clip along a lane.
Verdict drop(const Session& s, const SessionDrag& drag, DropZone zone, Spot spot, bool copy = false,
             float origin_x = 0.0f) {
    // Zone and spot arrive by value, so they can be moved into the drop point while the tables
    // keep their own entries.
    return drag.resolve(copy, {std::move(zone), std::move(spot)}, s, origin_x);
}

// The dragged clip's landing on lanes, rows and slots.
TEST(DragClipLanding, RowsLanesAndSlots) {
    Session s = drag_session();
    s.track_mut(2)->clips.clear();  // no events clip edge near Gtr's clips
    // One pointer position and the exact words expected for it. The expected text is a view of a
    // string literal, so it stays valid for the whole test.
    struct Case {
        const char* name;
        SessionDrag drag;
        DropZone zone;
        Spot spot;
        bool copy;
        std::string_view said;
    };
    // Clip 10 covers 0 to 48000 and clip 11 covers 96000 to 144000 on Gtr. Clip 21 sits in Keys'
    // slot for the scene Intro, so it has no place on a lane to move from.
    const SessionDrag clip10{SessionDrag::Clip{1, 10}};
    const SessionDrag clip11{SessionDrag::Clip{1, 11}};
    const SessionDrag slot21{SessionDrag::Clip{2, 21}};
    // Starts from a frame without a grid and arms the clip edges, so a snapped row names a clip's
    // head or tail.
    SnapFrame edges = frame();
    edges.snap.on = true;
    edges.snap.clip_edges = true;
    // Lane rows turn points into samples at 480 a point: 100 points carry clip 10 from 0 to 48000,
    // one second. Clip 11 moved by -99 points reaches 96000 - 47520 = 48480 and is pulled 480 back
    // to clip 10's tail. Moved by 1 point it stays at 96480, which still reads 00:00:02:00 because
    // a frame is 1600 samples at 30 fps. Copied by 1 point it is pulled to its own head at 96000,
    // so the same time is followed by the landmark.
    const Case cases[] = {
        {"moved to a row", clip10, {DropZone::Track{5}}, along(0.5f), false, "clip 10 to Bass"},
        {"copied to a row", clip10, {DropZone::Track{5}}, along(0.5f), true, "copy of clip 10 to Bass"},
        {"copied onto its own row", clip10, {DropZone::Track{1}}, along(0.5f), true, "already there"},
        {"onto a bus row", clip10, {DropZone::Track{3}}, along(0.5f), false, "won't hold clips"},
        {"audio onto an events row", clip10, {DropZone::Track{2}}, along(0.5f), false, "wrong signal domain"},
        {"a slot clip onto a row", slot21, {DropZone::Track{2}}, along(0.5f), false, "not built yet"},
        {"onto a row of no track", clip10, {DropZone::Track{99}}, along(0.5f), false, "gone"},
        {"a clip that is gone",
         SessionDrag{SessionDrag::Clip{1, 99}},
         {DropZone::Track{5}},
         along(0.5f),
         false,
         "gone"},
        {"moved along its lane",
         clip10,
         {DropZone::Lane{1}},
         timed(0, 100.0f),
         false,
         "clip 10 to Gtr at 00:00:01:00"},
        {"copied along its lane",
         clip10,
         {DropZone::Lane{1}},
         timed(0, 100.0f),
         true,
         "copy of clip 10 to Gtr at 00:00:01:00"},
        {"a copy dropped back on its own start",
         clip10,
         {DropZone::Lane{1}},
         timed(0, 0.0f),
         true,
         "already there"},
        {"a slot clip onto a lane", slot21, {DropZone::Lane{2}}, timed(0, 1.0f), false, "gone"},
        {"onto a bus lane", clip10, {DropZone::Lane{3}}, timed(0, 1.0f), false, "won't hold clips"},
        {"onto a picture lane", clip10, {DropZone::Lane{4}}, timed(0, 1.0f), false, "wrong signal domain"},
        // A moved clip never snaps to its own edges; a copy does.
        {"moved a point, its own head near",
         clip11,
         {DropZone::Lane{5}},
         timed(0, 1.0f, edges),
         false,
         "clip 11 to Bass at 00:00:02:00"},
        {"copied a point, its own head near",
         clip11,
         {DropZone::Lane{5}},
         timed(0, 1.0f, edges),
         true,
         "copy of clip 11 to Bass at 00:00:02:00 · on a clip's head"},
        {"copied a point along its own lane",
         clip11,
         {DropZone::Lane{1}},
         timed(0, 1.0f, edges),
         true,
         "already there"},
        {"moved onto another clip's tail",
         clip11,
         {DropZone::Lane{1}},
         timed(0, -99.0f, edges),
         false,
         "clip 11 to Gtr at 00:00:01:00 · on a clip's tail"},
        {"moved to a slot", clip10, {DropZone::Slot{1, 1}}, along(0.5f), false, "clip 10 to Gtr · Verse"},
        {"copied to a slot",
         clip10,
         {DropZone::Slot{5, 0}},
         along(0.5f),
         true,
         "copy of clip 10 to Bass · Intro"},
        {"a slot clip to another slot",
         slot21,
         {DropZone::Slot{2, 1}},
         along(0.5f),
         false,
         "clip 21 to Keys · Verse"},
        {"a slot clip onto its own slot",
         slot21,
         {DropZone::Slot{2, 0}},
         along(0.5f),
         false,
         "no room for it"},
        {"copied onto its own slot", slot21, {DropZone::Slot{2, 0}}, along(0.5f), true, "no room for it"},
        {"a slot past the scenes", clip10, {DropZone::Slot{1, 2}}, along(0.5f), false, "gone"},
        {"a bus slot", clip10, {DropZone::Slot{3, 0}}, along(0.5f), false, "won't hold clips"},
        {"an events slot", clip10, {DropZone::Slot{2, 1}}, along(0.5f), false, "wrong signal domain"},
    };
    // The trace prints the row's name when an expectation fails, since all rows share one source
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(said(drop(s, c.drag, c.zone, c.spot, c.copy)), c.said);
    }
}

// The words alone would not show a wrong id or start, so this test unpacks the plans behind
// accepted drops.
TEST(DragClipLanding, ThePlansCarryTheClipTheTracksAndTheLanding) {
    const Session s = drag_session();
    const SessionDrag clip10{SessionDrag::Clip{1, 10}};

    // 100 points at 480 samples each put the start at 48000, and the length stays clip 10's own
    // 48000. std::get throws when the form or payload is of another kind, so a wrong kind of
    // verdict fails the test too.
    const Verdict moved = drop(s, clip10, {DropZone::Lane{5}}, timed(0, 100.0f));
    const auto& span = std::get<Verdict::Span>(moved.form);
    EXPECT_EQ(span.start, 48000u);
    EXPECT_EQ(span.length, 48000u);
    // Clip 10 goes from track 1 to track 5, and the start in the operation has to equal the start
    // of the drawn span.
    EXPECT_EQ(std::get<op::MoveClip>(std::get<DropPlan::Op>(span.plan.payload).op.value),
              (op::MoveClip{10, 1, 5, Samples{48000}}));

    // A row gives no time, so the copy keeps the clip's own start, 0, on the new track, and the
    // verdict is a Whole instead of a Span.
    const Verdict copied = drop(s, clip10, {DropZone::Track{5}}, along(0.0f), true);
    const auto& dup = std::get<DropPlan::DuplicateClips>(std::get<Verdict::Whole>(copied.form).plan.payload);
    EXPECT_EQ(dup.clip, 10u);
    EXPECT_EQ(dup.from, 1u);
    EXPECT_EQ(dup.to, 5u);
    EXPECT_EQ(dup.start, Samples{0});

    // The second number of a slot zone is the scene index, so {1, 1} is Gtr in Verse. Both tracks
    // in the plan are 1: a clip may leave its lane for a slot of the same track.
    const Verdict to_slot = drop(s, clip10, {DropZone::Slot{1, 1}}, along(0.0f));
    const auto& stow = std::get<op::MoveClipToSlot>(
        std::get<DropPlan::Op>(std::get<Verdict::Whole>(to_slot.form).plan.payload).op.value);
    EXPECT_EQ(stow.clip, 10u);
    EXPECT_EQ(stow.from_track, 1u);
    EXPECT_EQ(stow.to_track, 1u);
    EXPECT_EQ(stow.scene, 1u);

    // A clip that already sits in a slot needs another operation than one from a lane, because its
    // source is a track and a scene: clip 21 goes from track 2, scene 0 to track 2, scene 1.
    const Verdict slot_move =
        drop(s, SessionDrag{SessionDrag::Clip{2, 21}}, {DropZone::Slot{2, 1}}, along(0.0f));
    EXPECT_EQ(std::get<op::MoveSlotToSlot>(
                  std::get<DropPlan::Op>(std::get<Verdict::Whole>(slot_move.form).plan.payload).op.value),
              (op::MoveSlotToSlot{21, 2, 0, 2, 1}));

    // With copy set, the same drop plans a duplicate instead of an operation that empties the
    // source slot. Track and destination are both Keys here, and column is the scene index of the
    // target slot.
    const Verdict slot_copy =
        drop(s, SessionDrag{SessionDrag::Clip{2, 21}}, {DropZone::Slot{2, 1}}, along(0.0f), true);
    const auto& to =
        std::get<DropPlan::DuplicateClipToSlot>(std::get<Verdict::Whole>(slot_copy.form).plan.payload);
    EXPECT_EQ(to.clip, 21u);
    EXPECT_EQ(to.track, 2u);
    EXPECT_EQ(to.destination, 2u);
    EXPECT_EQ(to.column, 1u);
}

// Builds a file profile with one audio stream at 48 kHz. The default of 96000 frames lasts two
// seconds, and 0 frames makes a file with nothing to play.
velmora::import::MediaProfile audio_profile(std::string name, routing::ChannelLayout layout,
                                            std::uint64_t frames = 96000) {
    import::MediaProfile p;
    p.name = std::move(name);
    // Reads p.name because name has already been moved from.
    p.locator = "/media/" + p.name + ".wav";
    import::AudioStream a;
    a.layout = std::move(layout);
    a.sample_rate = 48000;
    a.frames = frames;
    p.audio.push_back(std::move(a));
    return p;
}

// Drags library media over lanes, slots and devices. The file's layout, its frame count and the
// kind of target decide between a plain landing, a landing with a qualifier and a refusal.
TEST(DragMediaLanding, LanesSlotsAndSamplers) {
    Session s = drag_session();
    // The session already holds assets 1 to 3, so the ids added here begin at 4.
    const auto add = [&](AssetId id, import::MediaProfile p) {
        s.media.push_back(ImportedMedia{id, std::move(p)});
    };
    add(4, audio_profile("mono", routing::ChannelLayout::mono()));
    add(5, audio_profile("wide", routing::ChannelLayout::surround51()));
    // A discrete layout has to be dereferenced, unlike the named layouts. Its four channels have
    // no named order, which is what the row with asset 6 needs.
    add(6, audio_profile("quad", *routing::ChannelLayout::discrete(4)));
    import::MediaProfile film;
    film.name = "film";
    // The file has a video stream and no audio stream, so an audio lane refuses it for its domain,
    // while the picture lane answers that this is not built yet.
    film.video.push_back(import::VideoStream{0, "h264", 1920, 1080, 24, 1, 240});
    add(7, film);
    // Without frames there is no length to place: a lane answers gone, and the sampler answers not
    // built yet.
    add(8, audio_profile("dead", routing::ChannelLayout::stereo(), 0));
    // Fills Bass's slot for Verse, so that a drop there finds it taken.
    s.track_mut(5)->slots[1] = velmora::testing::media_clip(50, 0, 48000);

    struct Case {
        const char* name;
        AssetId asset;
        DropZone zone;
        Spot spot;
        std::string_view said;
    };
    // Library media starts at the pointer's time, not at a distance dragged: 48000 reads as one
    // second. A time before the session's start is held at 0, so -5000 lands at 00:00:00:00. Mono
    // on the stereo track lands with a qualifier, while 5.1 has too many channels and is refused.
    // Sampler 201 already plays asset 1, so dropping that asset on it would change nothing.
    const Case cases[] = {
        {"a layout the track takes", 2, {DropZone::Lane{1}}, timed(48000), "loop to Gtr at 00:00:01:00"},
        {"fewer channels than the track",
         4,
         {DropZone::Lane{1}},
         timed(48000),
         "mono to Gtr at 00:00:01:00 · no upmix"},
        {"more channels than the track", 5, {DropZone::Lane{1}}, timed(0), "more channels than this track"},
        {"no channel order", 6, {DropZone::Lane{1}}, timed(0), "this file names no channel order"},
        {"a negative pointer time", 2, {DropZone::Lane{1}}, timed(-5000), "loop to Gtr at 00:00:00:00"},
        {"a video file over a picture lane", 7, {DropZone::Lane{4}}, timed(0), "not built yet"},
        {"an audio file over a picture lane", 2, {DropZone::Lane{4}}, timed(0), "wrong signal domain"},
        {"a video file over an audio lane", 7, {DropZone::Lane{1}}, timed(0), "wrong signal domain"},
        {"over an events lane", 2, {DropZone::Lane{2}}, timed(0), "wrong signal domain"},
        {"over a bus lane", 2, {DropZone::Lane{3}}, timed(0), "won't hold clips"},
        {"media without frames", 8, {DropZone::Lane{1}}, timed(0), "gone"},
        {"an asset that is gone", 99, {DropZone::Lane{1}}, timed(0), "gone"},
        {"a lane that is gone", 2, {DropZone::Lane{99}}, timed(0), "gone"},
        {"into an empty slot", 2, {DropZone::Slot{1, 0}}, along(0.5f), "loop to Gtr · Intro"},
        {"into a slot, qualified", 4, {DropZone::Slot{1, 1}}, along(0.5f), "mono to Gtr · Verse · no upmix"},
        {"into a filled slot", 2, {DropZone::Slot{5, 1}}, along(0.5f), "no room for it"},
        {"into a slot past the scenes", 2, {DropZone::Slot{1, 2}}, along(0.5f), "gone"},
        {"into an events slot", 2, {DropZone::Slot{2, 1}}, along(0.5f), "wrong signal domain"},
        {"onto a sampler", 2, {DropZone::Device{201}}, along(0.5f), "Use loop in sampler"},
        {"onto a sampler that already plays it", 1, {DropZone::Device{201}}, along(0.5f), "already there"},
        {"onto a sampler, nothing playable", 8, {DropZone::Device{201}}, along(0.5f), "not built yet"},
        {"onto a sampler, asset gone", 99, {DropZone::Device{201}}, along(0.5f), "gone"},
        {"onto an arpeggiator", 2, {DropZone::Device{200}}, along(0.5f), "won't hold clips"},
        {"onto a device that is gone", 2, {DropZone::Device{999}}, along(0.5f), "gone"},
        {"over the new-tracks area", 2, {DropZone::NewTracks{}}, timed(0), "not a target for this"},
    };
    // The rows hold just an asset id; the library drag is built from it here, with copy left off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            said(drop(s, SessionDrag{SessionDrag::Library{LibraryItem::media(c.asset)}}, c.zone, c.spot)),
            c.said);
    }
    // The new-tracks area counts as a target for media although resolving there is refused, so a
    // true answer from targets does not promise a landing.
    EXPECT_TRUE(SessionDrag{SessionDrag::Library{LibraryItem::media(2)}}.targets({DropZone::NewTracks{}}));

    // The span begins at the pointer's time and is as long as the file's 96000 frames.
    const Verdict placed =
        drop(s, SessionDrag{SessionDrag::Library{LibraryItem::media(2)}}, {DropZone::Lane{1}}, timed(48000));
    const auto& span = std::get<Verdict::Span>(placed.form);
    EXPECT_EQ(span.start, 48000u);
    EXPECT_EQ(span.length, 96000u);
    const auto& add_media = std::get<DropPlan::AddMedia>(span.plan.payload);
    EXPECT_EQ(add_media.track, 1u);
    EXPECT_EQ(add_media.asset, 2u);
    EXPECT_EQ(add_media.start, Samples{48000});

    // A sampler takes the media as its source, so the verdict is a Whole without a time. The zone
    // names just device 201, and the plan has to supply the track that holds it, 2.
    const Verdict sampler = drop(s, SessionDrag{SessionDrag::Library{LibraryItem::media(2)}},
                                 {DropZone::Device{201}}, along(0.5f));
    const auto& set = std::get<op::SetSamplerSource>(
        std::get<DropPlan::Op>(std::get<Verdict::Whole>(sampler.form).plan.payload).op.value);
    EXPECT_EQ(set.track, 2u);
    EXPECT_EQ(set.device, 201u);
    // The operation's asset is optional, so the expected id is wrapped to compare like with like.
    EXPECT_EQ(set.asset, std::optional<AssetId>(2));
}

// channel_landing has three kinds of answer: an empty optional when the layout fits as it is, a
// string that qualifies the landing, or a Refusal. The cases are judged against Gtr's stereo
// layout.
TEST(DragChannelLanding, EveryAdaptationHasItsQualifier) {
    const Session s = drag_session();
    const routing::AudioTrack& stereo = *s.audio_track(1);
    using Q = std::variant<std::optional<std::string>, Refusal>;
    // Q spells out both levels, the variant and the optional inside it, so an empty qualifier
    // cannot be mistaken for a refusal.
    EXPECT_EQ(
        channel_landing(audio_profile("a", routing::ChannelLayout::stereo()), devices::Domain::Audio, stereo),
        Q(std::optional<std::string>()));
    EXPECT_EQ(
        channel_landing(audio_profile("a", routing::ChannelLayout::mono()), devices::Domain::Audio, stereo),
        Q(std::optional<std::string>("no upmix")));
    // A custom layout is refused for its missing channel order, not for its number of channels.
    EXPECT_EQ(channel_landing(audio_profile("a", routing::ChannelLayout::custom("x")), devices::Domain::Audio,
                              stereo),
              Q(Refusal(Refusal::NoChannelOrder)));
    // Stereo would fit this track, so the refusal comes from the events domain alone.
    EXPECT_EQ(channel_landing(audio_profile("a", routing::ChannelLayout::stereo()), devices::Domain::Events,
                              stereo),
              Q(Refusal(Refusal::NotBuiltYet)));
    // A profile without an audio stream offers no layout to judge, and this has to end in a
    // refusal too.
    EXPECT_EQ(channel_landing(import::MediaProfile{}, devices::Domain::Audio, stereo),
              Q(Refusal(Refusal::NotBuiltYet)));
}

// reconcile gives either an adaptation, read through the arrow, or a refusal, read through
// error(). Its refusals are a type of their own, apart from the drag's Refusal.
TEST(Reconcile, LayoutsOntoAStereoTrack) {
    const Session s = drag_session();
    const routing::AudioTrack& stereo = *s.audio_track(1);
    using R = import::ReconcileRefusal;
    EXPECT_EQ(import::reconcile(routing::ChannelLayout::stereo(), stereo)->kind,
              routing::ChannelAdaptation::Identity);
    // Mono is accepted, but nothing spreads it over both channels by itself; the drag shows this
    // case as "no upmix".
    EXPECT_EQ(import::reconcile(routing::ChannelLayout::mono(), stereo)->kind,
              routing::ChannelAdaptation::ManualNoAutomaticUpmix);
    EXPECT_EQ(import::reconcile(routing::ChannelLayout::surround51(), stereo).error(), R::TooManyChannels);
    // A missing order is reported before the channel count is weighed: four discrete channels are
    // more than stereo holds and one is fewer, yet both give NoChannelOrder.
    EXPECT_EQ(import::reconcile(*routing::ChannelLayout::discrete(4), stereo).error(), R::NoChannelOrder);
    EXPECT_EQ(import::reconcile(*routing::ChannelLayout::discrete(1), stereo).error(), R::NoChannelOrder);
    EXPECT_EQ(import::reconcile(routing::ChannelLayout::custom("x"), stereo).error(), R::NoChannelOrder);
    // Lt/Rt has as many channels as stereo but a fixed stereo track does not take it as is.
    EXPECT_EQ(import::reconcile(routing::ChannelLayout::lt_rt(), stereo).error(), R::TooManyChannels);
}

// Builds a scan entry whose id is zero except for its first byte, so two entries need different
// tags to be told apart.
plugins::ScannedPlugin scanned(std::string name, plugins::PluginKind kind, std::uint8_t tag) {
    plugins::ScannedPlugin p;
    p.name = std::move(name);
    p.kind = kind;
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = tag;
    p.id = plugins::PluginId::vst3(bytes);
    return p;
}

// Drags devices, built-ins and plug-ins over chains and rows. A chain zone names a track and a
// device position, and the fraction picks a side: on Gtr's first device 0.2 lands before it and
// 0.7 after it. A row stands for the chain as a whole.
TEST(DragDeviceLanding, MovesAndInsertions) {
    Session s = drag_session();
    // A plug-in is dragged by its id alone, so its name and kind have to be found in the session's
    // scan results.
    s.plugins.plugins = {scanned("Lush", plugins::PluginKind::Instrument, 1),
                         scanned("Glue", plugins::PluginKind::Effect, 2)};
    // Taking the ids from the list itself guarantees that the lookup can find them.
    const auto lush = LibraryItem::plugin(s.plugins.plugins[0].id);
    const auto glue = LibraryItem::plugin(s.plugins.plugins[1].id);
    // First byte 9 matches neither tag above, so this id belongs to no scanned plug-in and the
    // drop answers gone.
    std::array<std::uint8_t, 16> other{};
    other[0] = 9;
    // The gap is compared for accepted rows; refused rows carry 0 as a filler.
    struct Case {
        const char* name;
        SessionDrag drag;
        DropZone zone;
        float fraction;
        std::string_view said;
        std::size_t gap;
    };
    const SessionDrag comp{SessionDrag::Device{1, 100}};
    const SessionDrag eq{SessionDrag::Device{1, 101}};
    // Gaps are counted with the dragged device still in place: Gtr holds Comp and EQ, so Comp past
    // EQ is gap 2. Keys holds the arpeggiator at 0 and the sampler at 1. Comp aimed at the front
    // of that chain is therefore put behind the sampler, at gap 2, while transpose goes before it,
    // at gap 1. Bass's chain is empty, so its end is gap 0.
    const Case cases[] = {
        {"just after itself", comp, {DropZone::Chain{1, 0}}, 0.7f, "already there", 0},
        {"just before itself", eq, {DropZone::Chain{1, 1}}, 0.2f, "already there", 0},
        {"past the last of its own chain", comp, {DropZone::Chain{1, 1}}, 0.7f, "Comp to the end", 2},
        {"before another", eq, {DropZone::Chain{1, 0}}, 0.2f, "EQ before Comp", 0},
        {"onto another track's row", comp, {DropZone::Track{5}}, 0.5f, "Comp to the end of Bass", 0},
        {"onto its own row", eq, {DropZone::Track{1}}, 0.5f, "already there", 0},
        {"after an events chain's instrument",
         comp,
         {DropZone::Chain{2, 0}},
         0.2f,
         "Comp to the end of Keys",
         2},
        {"into a picture chain", comp, {DropZone::Track{4}}, 0.2f, "no room for it", 0},
        {"a device inside no top-level chain",
         SessionDrag{SessionDrag::Device{2, 101}},
         {DropZone::Track{5}},
         0.5f,
         "gone",
         0},
        {"onto a track that is gone", comp, {DropZone::Track{99}}, 0.5f, "gone", 0},
        {"a built-in onto a row",
         SessionDrag{SessionDrag::Library{LibraryItem::device(2)}},
         {DropZone::Track{2}},
         0.5f,
         "transpose on Keys before sampler",
         1},
        {"a built-in before the first",
         SessionDrag{SessionDrag::Library{LibraryItem::device(1)}},
         {DropZone::Chain{2, 0}},
         0.1f,
         "quantize on Keys before arpeggiator",
         0},
        {"a built-in at the end",
         SessionDrag{SessionDrag::Library{LibraryItem::device(5)}},
         {DropZone::Track{5}},
         0.5f,
         "audio rack on Bass at the end",
         0},
        {"a built-in where nothing takes it",
         SessionDrag{SessionDrag::Library{LibraryItem::device(4)}},
         {DropZone::Track{1}},
         0.5f,
         "no room for it",
         0},
        {"a built-in past the catalogue",
         SessionDrag{SessionDrag::Library{LibraryItem::device(7)}},
         {DropZone::Track{1}},
         0.5f,
         "gone",
         0},
        {"an effect plug-in",
         SessionDrag{SessionDrag::Library{glue}},
         {DropZone::Chain{1, 0}},
         0.6f,
         "Glue on Gtr before EQ",
         1},
        {"an instrument plug-in refused everywhere",
         SessionDrag{SessionDrag::Library{lush}},
         {DropZone::Track{1}},
         0.5f,
         "no room for it",
         0},
        {"a plug-in no scan found",
         SessionDrag{SessionDrag::Library{LibraryItem::plugin(plugins::PluginId::vst3(other))}},
         {DropZone::Track{1}},
         0.5f,
         "gone",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = drop(s, c.drag, c.zone, along(c.fraction));
        EXPECT_EQ(said(v), c.said);
        // A refusal has no gap to look at.
        if (v.refusal() == nullptr) {
            // Stops the test before the std::get below would throw on a verdict of another form.
            ASSERT_NE(std::get_if<Verdict::Gap>(&v.form), nullptr);
            EXPECT_EQ(std::get<Verdict::Gap>(v.form).index, c.gap);
        }
    }
    // The drawn gap is 2, but the operation carries 1: taking Comp out of position 0 first moves
    // EQ down, so the place behind EQ becomes 2 - 1 = 1.
    const Verdict moved = drop(s, comp, {DropZone::Chain{1, 1}}, along(0.7f));
    EXPECT_EQ(std::get<op::MoveDevice>(
                  std::get<DropPlan::Op>(std::get<Verdict::Gap>(moved.form).plan.payload).op.value),
              (op::MoveDevice{100, 1, 1, 1}));
    // A new plug-in has nothing to take out of the chain first, so the gap and the wanted position
    // are both 1. The plan carries the scanned id, not a finished device.
    const Verdict inserted =
        drop(s, SessionDrag{SessionDrag::Library{glue}}, {DropZone::Chain{1, 0}}, along(0.6f));
    const auto& plugin = std::get<DropPlan::InsertPlugin>(std::get<Verdict::Gap>(inserted.form).plan.payload);
    EXPECT_EQ(plugin.track, 1u);
    EXPECT_EQ(plugin.plugin, s.plugins.plugins[1].id);
    EXPECT_EQ(plugin.wanted, 1u);
}

// Drops files that come from outside the session. The drag itself holds no data: resolve finds the
// files in the session's arrivals, so these have to be set before each drop.
TEST(DragArrivals, OntoLanesAndAsNewTracks) {
    const Session base = drag_session();
    struct Case {
        const char* name;
        std::vector<import::Arrival> arrivals;
        DropZone zone;
        std::string_view said;
    };
    const auto stereo = routing::ChannelLayout::stereo();
    // Neither of these has a profile: one reading ended in failure and the other has not ended.
    // Name and path are there all the same.
    const auto failed = import::Arrival{import::ArrivalReading::failed({}), "bad.wav", "/bad.wav"};
    const auto waiting = import::Arrival{import::ArrivalReading::waiting(), "slow.wav", "/slow.wav"};
    // The batch is judged as a whole. One file still being read holds back a finished one, and one
    // mono file adds its qualifier to the joint caption. A discrete layout leads to a question
    // here, where the same layout from the library is refused. Event files over an audio lane are
    // not refused but go onto new tracks; mixed with an audio file they are not built yet.
    const Case cases[] = {
        {"nothing arriving", {}, {DropZone::Lane{1}}, "gone"},
        {"nothing arriving, new tracks", {}, {DropZone::NewTracks{}}, "gone"},
        {"one file onto a lane",
         {media_arrival("kick.wav", stereo)},
         {DropZone::Lane{1}},
         "kick.wav to Gtr at 00:00:00:00"},
        {"two files onto a lane",
         {media_arrival("a.wav", stereo), media_arrival("b.wav", stereo)},
         {DropZone::Lane{1}},
         "2 files to Gtr at 00:00:00:00"},
        {"the first qualifier",
         {media_arrival("a.wav", stereo), media_arrival("m.wav", routing::ChannelLayout::mono())},
         {DropZone::Lane{1}},
         "2 files to Gtr at 00:00:00:00 · no upmix"},
        {"one file as a new track",
         {media_arrival("kick.wav", stereo)},
         {DropZone::NewTracks{}},
         "kick.wav as a new track at 00:00:00:00"},
        {"two files as new tracks",
         {media_arrival("a.wav", stereo), media_arrival("b.wav", stereo)},
         {DropZone::NewTracks{}},
         "2 files as new tracks at 00:00:00:00"},
        {"still reading", {media_arrival("a.wav", stereo), waiting}, {DropZone::Lane{1}}, "still reading it"},
        {"still reading, new tracks", {waiting}, {DropZone::NewTracks{}}, "still reading it"},
        {"failed", {failed}, {DropZone::Lane{1}}, "couldn't read it"},
        {"failed, new tracks", {failed}, {DropZone::NewTracks{}}, "couldn't read it"},
        {"onto a lane of no track", {media_arrival("a.wav", stereo)}, {DropZone::Lane{99}}, "gone"},
        {"onto an events lane", {media_arrival("a.wav", stereo)}, {DropZone::Lane{2}}, "wrong signal domain"},
        {"onto a bus lane", {media_arrival("a.wav", stereo)}, {DropZone::Lane{3}}, "won't hold clips"},
        {"more channels",
         {media_arrival("w.wav", routing::ChannelLayout::surround51())},
         {DropZone::Lane{1}},
         "more channels than this track"},
        {"an empty file", {media_arrival("e.wav", stereo, 0)}, {DropZone::Lane{1}}, "gone"},
        {"an empty file, new tracks", {media_arrival("e.wav", stereo, 0)}, {DropZone::NewTracks{}}, "gone"},
        {"a discrete layout onto a lane",
         {media_arrival("q.wav", *routing::ChannelLayout::discrete(4))},
         {DropZone::Lane{1}},
         "4 channels · asks how to take them"},
        {"a custom layout as a new track",
         {media_arrival("c.wav", routing::ChannelLayout::custom("foo")),
          media_arrival("s.wav", routing::ChannelLayout::surround51())},
         {DropZone::NewTracks{}},
         "6 channels · asks how to take them"},
        {"two event files and one audio file",
         {event_arrival("a.mid", 3840), event_arrival("b.mid", 1920), media_arrival("a.wav", stereo)},
         {DropZone::Lane{2}},
         "not built yet"},
        {"two event files over an events lane",
         {event_arrival("a.mid", 3840), event_arrival("b.mid", 1920)},
         {DropZone::Lane{2}},
         "2 files onto Keys"},
        {"two event files over an audio lane",
         {event_arrival("a.mid", 3840), event_arrival("b.mid", 1920)},
         {DropZone::Lane{1}},
         "2 files on new tracks"},
        {"one event file as new tracks",
         {event_arrival("a.mid", 3840)},
         {DropZone::NewTracks{}},
         "a.mid on new tracks"},
        {"arrivals over a device",
         {media_arrival("a.wav", stereo)},
         {DropZone::Device{201}},
         "not a target for this"},
        {"arrivals over a slot",
         {media_arrival("a.wav", stereo)},
         {DropZone::Slot{1, 0}},
         "not a target for this"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy keeps one row's arrivals out of the next.
        Session s = base;
        s.arrivals = c.arrivals;
        // Devices and slots get a fraction, the spot form they take from other drags, so their
        // refusal comes from the pairing and not from a mismatched spot.
        const bool fraction = std::holds_alternative<DropZone::Device>(c.zone.value) ||
                              std::holds_alternative<DropZone::Slot>(c.zone.value);
        EXPECT_EQ(
            said(drop(s, SessionDrag{SessionDrag::Arrivals{}}, c.zone, fraction ? along(0.5f) : timed(0))),
            c.said);
    }
}

// Checks the lengths, starts and plans behind the arrival captions, which name a start but no
// length.
TEST(DragArrivals, PlansAndSpans) {
    Session s = drag_session();
    const auto stereo = routing::ChannelLayout::stereo();
    const SessionDrag arrivals{SessionDrag::Arrivals{}};

    // The lengths differ so that a sum, 48000 + 24000 = 72000, can be told from a maximum, 48000.
    s.arrivals = {media_arrival("a.wav", stereo, 48000), media_arrival("b.wav", stereo, 24000)};
    const Verdict onto = drop(s, arrivals, {DropZone::Lane{1}}, timed(96000));
    EXPECT_EQ(std::get<Verdict::Span>(onto.form).start, 96000u);
    EXPECT_EQ(std::get<Verdict::Span>(onto.form).length, 72000u);  // one after another
    // This refers into onto, so that verdict has to stay alive while land is read.
    const auto& land = std::get<DropPlan::LandArrivals>(std::get<Verdict::Span>(onto.form).plan.payload);
    EXPECT_EQ(land.track, 1u);
    EXPECT_EQ(land.start, Samples{96000});
    // New tracks lie side by side from one start, so the longest file alone sets the length of the
    // stretch.
    const Verdict fresh = drop(s, arrivals, {DropZone::NewTracks{}}, timed(96000));
    EXPECT_EQ(std::get<Verdict::Span>(fresh.form).length, 48000u);  // the longest
    EXPECT_EQ(std::get<DropPlan::CommitArrivals>(std::get<Verdict::Span>(fresh.form).plan.payload).start,
              Samples{96000});

    // Asking carries the drop time; the span is the longest (new tracks) or the total.
    s.arrivals = {media_arrival("q.wav", *routing::ChannelLayout::discrete(3), 48000)};
    // 1234 falls on no whole frame, which shows that the pointer's time is carried unrounded while
    // snapping is off.
    const Verdict ask = drop(s, arrivals, {DropZone::NewTracks{}}, timed(1234));
    EXPECT_EQ(std::get<DropPlan::AskAboutChannels>(std::get<Verdict::Span>(ask.form).plan.payload).arrival,
              1234u);
    EXPECT_EQ(std::get<Verdict::Span>(ask.form).length, 48000u);

    // Event files: 3840 ticks at 960 ppq and 120 BPM are two seconds.
    s.arrivals = {event_arrival("a.mid", 3840), event_arrival("b.mid", 960)};
    // a.mid lasts 3840 / 960 = 4 beats of 24000 samples, 96000 in all. b.mid lasts one beat, so a
    // sum would give 120000; the span follows the longer file.
    const Verdict events = drop(s, arrivals, {DropZone::Lane{2}}, timed(500));
    const auto& span = std::get<Verdict::Span>(events.form);
    EXPECT_EQ(span.start, 500u);
    EXPECT_EQ(span.length, 96000u);
    const auto& plan = std::get<DropPlan::PlanEventImport>(span.plan.payload);
    // The first number tells the two destinations apart: 1 for the hovered track, 0 for new
    // tracks.
    EXPECT_EQ(plan.first, 1u);  // onto the track
    EXPECT_EQ(plan.second, 2u);
    EXPECT_EQ(plan.third, 500u);
    // Lane 1 belongs to an audio track, which cannot take events, so the same files are planned
    // onto new tracks.
    const Verdict elsewhere = drop(s, arrivals, {DropZone::Lane{1}}, timed(500));
    EXPECT_EQ(std::get<DropPlan::PlanEventImport>(std::get<Verdict::Span>(elsewhere.form).plan.payload).first,
              0u);

    // Settled with the frame: the playhead pulls the stretch's start.
    SnapFrame f = frame();
    // The pointer is at 500 and the playhead at 2000, 1500 samples apart and within the reach of
    // 12 points, 5760. The start becomes 2000, which is 2000 / 1600 = 1.25 frames and reads as
    // frame 1.
    f.snap.on = true;
    f.snap.cursor = true;
    f.playhead = Samples{2000};
    s.arrivals = {media_arrival("a.wav", stereo, 48000)};
    const Verdict pulled = drop(s, arrivals, {DropZone::Lane{1}}, timed(500, 0.0f, f));
    EXPECT_EQ(said(pulled), "a.wav to Gtr at 00:00:00:01 · on the playhead");
    EXPECT_EQ(std::get<Verdict::Span>(pulled.form).start, 2000u);
}

}  // namespace
}  // namespace velmora::drag
