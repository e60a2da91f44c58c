// The playback snapshot built from a session: tracks, clips placed and unrolled,
// automation in parameter units, device settings, curve previews and sharing.
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/playback/event_program.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using automation::Binding;
using automation::Breakpoint;
using automation::Curve;
using automation::ParamRef;
using editor::BindingRef;
using playback::PlaybackClip;
using test::bp;

// Wraps a curve as a binding on `target`. Point values and depth are raw 16-bit numbers; the
// default depth, 65535, lets the curve reach the full range of its parameter, and 0 flattens it.
Binding binding(ParamRef target, std::vector<Breakpoint> points, std::uint16_t depth = 65535) {
    return Binding{automation::ControlSource{Curve(std::move(points))}, target, depth};
}

// A track has to be entered in the order list as well as in the map. One test below pushes an id
// into the order alone to see that the snapshot skips it.
void put(Session& s, Track t) {
    s.track_order.push_back(t.id);
    s.tracks.emplace(t.id, std::move(t));
}

// Returns a reference into the catalogue itself, so tests can build devices from the entry
// directly.
const devices::DeviceSpec& spec(std::string_view name) {
    for (const auto& s : devices::CATALOG)
        if (s.name == name) return s;
    // There is no entry to refer to here. Throwing makes a mistyped name fail the test at the
    // lookup.
    throw std::logic_error("no such catalogue entry");
}

// `known` changes nothing but the plug-in id; path, state and parameters are the same either way.
// A difference in how the two are played can therefore be put down to the id. Both ports get the
// same domain, so an event plug-in can sit between event devices.
devices::Device hosted(DeviceId id, bool known, devices::Domain domain = devices::Domain::Audio) {
    devices::Device d;
    d.id = id;
    d.name = "plug";
    devices::HostedPlugin h;
    h.id = known ? plugins::StoredPluginId::known(plugins::PluginId::vst3({9}))
                 : plugins::StoredPluginId::foreign("au", "garbled");
    h.path = "/plug.vst3";
    h.state = plugins::PluginState{plugins::Vst3State{{1, 2}, {}}};
    h.params = {devices::ParamValue{3, 0.25}};
    d.kind = h;
    d.inputs = {devices::Port{"in", domain}};
    d.outputs = {devices::Port{"out", domain}};
    return d;
}

// The sequence is 3840 ticks at 960 a beat, so four beats, with notes on the first and second. At
// 120 BPM and 48000 samples a second a beat is 24000 samples, and the whole sequence fills a clip
// of 96000.
Clip events_clip(ClipId id, std::uint64_t start, std::uint64_t duration) {
    auto seq = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960},
                                     {test::note(0, 0, 480, 60), test::note(1, 960, 480, 64)}, {});
    return Clip::event(id, "notes", TimelineSegment{Samples{start}, Samples{duration}}, std::move(*seq));
}

// Reduces each clip to start, length and pass, the number of the copy counted from 0, so that an
// unrolled loop can be compared as one list.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> placements(
    const std::vector<PlaybackClip>& clips) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> out;
    for (const auto& c : clips) out.emplace_back(c.start, c.length, c.pass);
    return out;
}

std::vector<float> values(const playback::PlaybackAutomation& a) {
    std::vector<float> out;
    for (const auto& p : *a.points) out.push_back(p.value);
    return out;
}

// A track launched from slot 0 holding a clip of `duration`.
Session launched(std::uint64_t duration, std::uint64_t length) {
    Session s = Session::blank(1, "Song");
    // The session's length is what ends the unrolling of a launched slot, so tests choose it
    // together with the clip's duration.
    s.length = Samples{length};
    Track t = testing::lane(1, "Loop");
    // Source, playing slot and start have to be set together: with any one of slot, start or clip
    // missing, the track plays nothing, as a test below shows.
    t.source = track::PlaybackSource::Session;
    Clip c = testing::media_clip(5, 0, duration);
    // A curve on the clip itself, constant at the top of the volume range. The preview test
    // replaces it and compares the copies.
    c.bindings.push_back(binding(ParamRef::track_volume(1), {bp(1, 0, 65535)}));
    t.slots.push_back(c);
    t.playing_slot = 0;
    t.playing_since = Samples{0};
    put(s, std::move(t));
    return s;
}

TEST(PlaybackSnapshot, TracksInOrderWithTheirMixAndSessionValues) {
    Session s = Session::blank(7, "Song");
    s.master_db = -3.0f;
    // Comes back as the snapshot's revision.
    s.playback_generation = 12;
    s.assets.emplace(1, AssetRecord{"/a.wav", {}});
    Track bus = testing::lane(2, "Bus");
    bus.role = TrackRole::Bus;
    bus.volume_db = -2.0f;
    Track top = testing::lane(3, "Top");
    top.role = TrackRole::Bus;
    top.volume_db = -1.0f;
    top.muted = true;
    // Lead feeds Bus, and Bus feeds Top, so Lead's signal passes through two tracks on its way
    // out. The output is set before the bus is moved into the session.
    bus.output = routing::TrackOutput::track(3);
    Track lead = testing::lane(1, "Lead");
    lead.output = routing::TrackOutput::track(2);
    lead.volume_db = -4.0f;
    lead.pan = 0.5f;
    lead.solo = true;
    put(s, std::move(lead));
    s.track_order.push_back(99);  // no such track
    put(s, std::move(bus));
    put(s, std::move(top));

    const auto snap = s.playback_snapshot();
    EXPECT_EQ(snap.session, 7u);
    EXPECT_EQ(snap.revision, 12u);
    EXPECT_EQ(snap.master_volume, -3.0f);
    // The length of a blank session: 180 seconds of 48000 samples.
    EXPECT_EQ(snap.length, 8'640'000u);
    EXPECT_EQ(snap.sample_rate, 48000u);
    EXPECT_EQ(snap.assets, s.assets);
    // Four ids stand in the order, 1, 99, 2 and 3. The one without a track is dropped and the
    // others keep their order.
    ASSERT_EQ(snap.tracks.size(), 3u);
    EXPECT_EQ(snap.tracks[0].id, 1u);
    EXPECT_EQ(snap.tracks[1].id, 2u);
    const auto& first = snap.tracks[0];
    EXPECT_EQ(first.fold.depth, 2u);
    // -4 for Lead, -2 for Bus and -1 for Top. The master's -3 is not part of the fold and is
    // reported separately.
    EXPECT_FLOAT_EQ(first.fold.volume_db, -7.0f);
    EXPECT_TRUE(first.fold.muted);  // only the top bus is muted
    EXPECT_TRUE(first.fold.soloed);
    EXPECT_EQ(first.pan, 0.5f);
    EXPECT_TRUE(first.solo);
    // The plain flags are the track's own, while the fold includes the buses after it. Lead itself
    // is not muted, though its fold is.
    EXPECT_FALSE(first.muted);
    EXPECT_FALSE(first.has_devices);
    EXPECT_EQ(snap.tracks[2].role, TrackRole::Bus);
}

TEST(PlaybackSnapshot, AutomationInParameterUnits) {
    Session s = Session::blank(1, "Song");
    Track t = testing::lane(1, "Lead");
    t.bindings = {
        binding(ParamRef::track_volume(1), {bp(1, 0, 65535), bp(2, 100, 0)}),
        binding(ParamRef::track_pan(1), {}),  // no points, no entry
        binding(ParamRef::device_bypass(1, 4), {bp(1, 5, 65535, Shape::bend(Tension::try_from(30)))})};
    put(s, std::move(t));
    auto automation = s.playback_snapshot().tracks[0].automation;
    // Three bindings go in and two entries come out, because the pan curve has no points. The
    // bypass entry is therefore at index 1.
    ASSERT_EQ(automation.size(), 2u);
    // Raw 65535 maps to the top of the volume range, 12 dB, and raw 0 to the bottom, -60 dB.
    EXPECT_EQ(values(automation[0]), (std::vector<float>{12.0f, -60.0f}));
    EXPECT_EQ((*automation[0].points)[1].at, 100u);
    EXPECT_EQ(automation[1].param, ParamRef::device_bypass(1, 4));
    EXPECT_EQ((*automation[1].points)[0].shape, Shape::Bend);
    EXPECT_EQ((*automation[1].points)[0].tension, 30);

    // Depth 0 leaves every point at the centre of its scale.
    s.tracks.at(1).bindings = {binding(ParamRef::track_volume(1), {bp(1, 0, 65535), bp(2, 9, 123)}, 0),
                               binding(ParamRef::track_pan(1), {bp(1, 0, 65535), bp(2, 9, 0)}, 0)};
    automation = s.playback_snapshot().tracks[0].automation;
    // At depth 0 the raw values 65535 and 123 give the same result, and it is the -60 dB that raw
    // 0 gave above.
    EXPECT_EQ(values(automation[0]), (std::vector<float>{-60.0f, -60.0f}));
    // The pan scale has no exact middle in 16 bits: raw 32768 maps to 1/65535, slightly right of
    // 0. The expectation repeats the arithmetic in float, since the values are compared exactly.
    const float centre = 32768.0f / 65535.0f * 2.0f - 1.0f;
    EXPECT_EQ(values(automation[1]), (std::vector<float>{centre, centre}));

    // Off leaves the bindings on the track but takes them out of the snapshot.
    s.tracks.at(1).automation = AutomationMode::Off;
    EXPECT_TRUE(s.playback_snapshot().tracks[0].automation.empty());
}

TEST(PlaybackSnapshot, LaunchedSlotsUnrollIntoCopies) {
    // Copies follow each other from the launch at 0 until the session ends at 200000. Two whole
    // copies cover 192000 samples, and the third is cut to the remaining 8000.
    EXPECT_EQ(placements(launched(96000, 200000).playback_clips(1)),
              (std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>{
                  {0, 96000, 0}, {96000, 96000, 1}, {192000, 8000, 2}}));
    // A clip of zero length would never advance the unrolling, so each copy is given one sample.
    // The session would hold 500000 such copies, but the list stops at 200000, which bounds the
    // work and the memory. The last copy thus has start and pass 199999.
    const auto tiny = launched(0, 500000).playback_clips(1);
    ASSERT_EQ(tiny.size(), 200'000u);
    EXPECT_EQ(placements({tiny.back()}).front(),
              (std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>{199999, 1, 199999}));
    // An assertion, not an expectation, so a failure ends the test instead of being reported up to
    // 200000 times.
    for (const auto& c : tiny) ASSERT_EQ(c.length, 1u);

    Session late = launched(96000, 200000);
    // Launched exactly where the session ends, the track has no samples left to fill and gets no
    // copy.
    late.tracks.at(1).playing_since = Samples{200000};
    EXPECT_TRUE(late.playback_clips(1).empty());
}

TEST(PlaybackSnapshot, LaunchedEventCopiesEqualCopiesBuiltOneByOne) {
    // With and without a track curve driving the transposer: copies built once
    // and shared must equal the copies built each at its own start.
    for (bool driven : {false, true}) {
        Session s = Session::blank(1, "Song");
        s.length = Samples{100000};
        Track t = testing::lane(1, "Keys", devices::Domain::Events);
        t.source = track::PlaybackSource::Session;
        t.slots.push_back(events_clip(5, 0, 24000));
        t.playing_slot = 0;
        // From 1000 to the session's end at 100000 there are 99000 samples: four whole copies of
        // 24000 and a fifth of 3000. The start is not 0, so a mix-up between session time and clip
        // time would show.
        t.playing_since = Samples{1000};
        t.chain.spine = {spec("transpose").build(3), spec("synth").build(4)};
        // The curve ramps the transposer's parameter over the whole session, so each copy starts
        // at another point of the ramp and its notes may have to differ.
        if (driven)
            t.bindings.push_back(
                binding(ParamRef::device_param(1, 3, 0), {bp(1, 0, 0, Shape::Linear), bp(2, 100000, 65535)}));
        put(s, std::move(t));
        const auto clips = s.playback_clips(1);
        ASSERT_EQ(clips.size(), 5u);
        // Rebuilds every copy separately, from its own start, length and pass, and compares it
        // with the one from the unrolled list.
        for (const auto& c : clips)
            EXPECT_EQ(c, s.playback_clip(1, 5, Samples{c.start}, Samples{c.length}, c.pass))
                << driven << c.pass;
        const auto& first = std::get<playback::PlaybackSource::Events>(clips[0].source.value);
        const auto& second = std::get<playback::PlaybackSource::Events>(clips[1].source.value);
        // Without a track curve the copies are alike and point to one note list. With the curve
        // each needs its own, so sharing there would repeat the first copy's transposition.
        EXPECT_EQ(first.notes.get() == second.notes.get(), !driven);
    }
}

// Each case takes away one thing a launched track needs, and the rest stays playable. The result
// must be an empty list and not a fall back to the arrangement.
TEST(PlaybackSnapshot, SessionSourceWithoutAPlayableSlotPlaysNothing) {
    struct Case {
        const char* name;
        void (*change)(Track&);
    };
    // Index 4 lies past the track's single slot, so the lookup has to check the range before it
    // reads.
    const Case cases[] = {
        {"empty slot", [](Track& t) { t.slots[0].reset(); }},
        {"out of range", [](Track& t) { t.playing_slot = 4; }},
        {"no start", [](Track& t) { t.playing_since.reset(); }},
        {"no slot", [](Track& t) { t.playing_slot.reset(); }},
    };
    for (const auto& c : cases) {
        Session s = launched(96000, 200000);
        s.tracks.at(1).clips.push_back(
            testing::media_clip(6, 0, 100));  // arrangement clips are not played either
        c.change(s.tracks.at(1));
        EXPECT_TRUE(s.playback_clips(1).empty()) << c.name;
    }
}

TEST(PlaybackSnapshot, ArrangementClipsInStoredOrderAllOfThem) {
    Session s = Session::blank(1, "Song");
    // Shorter than the 5000 at which the first clip starts. Arrangement clips are not dropped for
    // lying past the session's end, in contrast to launched copies, which the end cuts off.
    s.length = Samples{1000};
    Track t = testing::lane(1, "Lead");
    // Stored out of time order on purpose: clip 2 at 5000 comes before clip 1 at 0, and the result
    // has to keep it that way.
    t.clips = {testing::media_clip(2, 5000, 10), testing::media_clip(1, 0, 10)};
    // Its content is left at the default, which plays as a generated audio source.
    Clip generated;
    generated.id = 3;
    generated.timeline = {Samples{20}, Samples{30}};
    t.clips.push_back(generated);
    put(s, std::move(t));
    const auto clips = s.playback_clips(1);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].clip, 2u);
    EXPECT_EQ(clips[0].start, 5000u);
    EXPECT_EQ(clips[1].clip, 1u);
    const auto* media = std::get_if<playback::PlaybackSource::Media>(&clips[0].source.value);
    // get_if gives null when the source is of another kind, so this must hold before the pointer
    // is used.
    ASSERT_TRUE(media);
    EXPECT_EQ(media->asset, 1u);
    EXPECT_EQ(media->segment.duration, 10u);
    const auto* gen = std::get_if<playback::PlaybackSource::Generated>(&clips[2].source.value);
    ASSERT_TRUE(gen);
    EXPECT_EQ(gen->domain, devices::Domain::Audio);
}

TEST(PlaybackSnapshot, MediaClipsCarryTheirStreamChoice) {
    struct Case {
        const char* name;
        StreamSelection stream;
        ChannelSelection channels;
        bool picture;
    };
    // The list {3, 0} is not ascending, which shows that the order of the channels is kept. A
    // picture stream has no channel choice and reports all channels. The audio selections are
    // dereferenced because creating one can fail.
    const Case cases[] = {
        {"all channels", *StreamSelection::audio(1, ChannelSelection::all()), ChannelSelection::all(), false},
        {"a list", *StreamSelection::audio(2, ChannelSelection::of({3, 0})), ChannelSelection::of({3, 0}),
         false},
        {"a picture stream", StreamSelection::picture(4), ChannelSelection::all(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = Session::blank(1, "Song");
        Track t = testing::lane(1, "Lead");
        Clip clip = testing::media_clip(2, 0, 100);
        // Replaces the choice that the builder made, so that the stream under test is the one that
        // reaches the snapshot.
        std::get<MediaClip>(clip.content).stream = c.stream;
        t.clips.push_back(clip);
        put(s, std::move(t));
        const auto clips = s.playback_clips(1);
        ASSERT_EQ(clips.size(), 1u);
        const auto& media = std::get<playback::PlaybackSource::Media>(clips[0].source.value);
        EXPECT_EQ(media.stream, c.stream.kind.stream_index);
        EXPECT_EQ(media.channels, c.channels);
        EXPECT_EQ(media.picture, c.picture);
    }
}

TEST(PlaybackSnapshot, ClipAutomationCountsFromTheClipStart) {
    Session s = Session::blank(1, "Song");
    Track t = testing::lane(1, "Lead");
    Clip c = testing::media_clip(2, 96000, 96000);
    // The clip plays its source from sample 48000 on. Its curve is written in source time, so this
    // offset has to be subtracted from each point, while the clip's place on the timeline, 96000,
    // plays no part.
    std::get<MediaClip>(c.content).source.offset = 48000;
    c.bindings.push_back(binding(ParamRef::track_pan(1), {bp(1, 0, 0), bp(2, 60000, 65535)}));
    t.clips.push_back(c);
    put(s, std::move(t));
    const auto snap = s.playback_snapshot();
    const auto& automation = snap.tracks[0].clips[0].automation;
    ASSERT_EQ(automation.size(), 1u);
    EXPECT_EQ((*automation[0].points)[0].at, 0u);  // before the offset: held at the clip's start
    // 60000 less the offset of 48000.
    EXPECT_EQ((*automation[0].points)[1].at, 12000u);
    // The held first point keeps its own value, -1, and is not interpolated to what the curve
    // would read at the offset.
    EXPECT_EQ(values(automation[0]), (std::vector<float>{-1.0f, 1.0f}));
}

TEST(PlaybackSnapshot, DeviceSettings) {
    Session s = Session::blank(1, "Song");
    Track t = testing::lane(1, "Keys", devices::Domain::Events);
    // Voice counts are tried at and beyond their limits: 32 and 1 pass unchanged for the samplers,
    // while the synths' 0 and 40 must be brought into the range 1 to 32.
    auto sampler_full = spec("sampler").build(1);
    std::get<devices::NativeSampler>(sampler_full.kind).voices = 32;
    auto sampler_one = spec("sampler").build(2);
    std::get<devices::NativeSampler>(sampler_one.kind).voices = 1;
    auto synth_none = spec("synth").build(3);
    std::get<devices::NativeSynth>(synth_none.kind).voices = 0;
    auto synth_many = spec("synth").build(4);
    std::get<devices::NativeSynth>(synth_many.kind).voices = 40;
    std::get<devices::NativeSynth>(synth_many.kind).cutoff = -1.0;
    t.chain.spine = {sampler_full,
                     sampler_one,
                     synth_none,
                     synth_many,
                     hosted(5, true),
                     hosted(6, false),
                     spec("audio rack").build(7),
                     spec("quantize").build(8)};
    put(s, std::move(t));
    const auto snap = s.playback_snapshot();
    const auto& devices = snap.tracks[0].devices;
    // One entry for each device, in chain order, so the indexes below follow the spine above. The
    // rack counts as one.
    ASSERT_EQ(devices.size(), 8u);
    EXPECT_TRUE(snap.tracks[0].has_devices);
    EXPECT_EQ(std::get<playback::SamplerSettings>(devices[0].kind.value).voices, 32);
    EXPECT_EQ(std::get<playback::SamplerSettings>(devices[1].kind.value).voices, 1);
    EXPECT_EQ(std::get<playback::SamplerSettings>(devices[1].kind.value).midi,
              (std::array<std::uint8_t, 3>{0, 127, 60}));
    // Raised from 0, since a synth needs at least one voice.
    EXPECT_EQ(std::get<playback::SynthSettings>(devices[2].kind.value).voices, 1);
    EXPECT_EQ(std::get<playback::SynthSettings>(devices[3].kind.value).voices, 32);
    EXPECT_EQ(std::get<playback::SynthSettings>(devices[3].kind.value).envelope[0], 0.0f);
    // The settings carry what is needed to load the plug-in: its path, its saved state and its
    // parameter values as pairs of id and value.
    const auto& plug = std::get<playback::HostedSettings>(devices[4].kind.value);
    EXPECT_EQ(plug.path, "/plug.vst3");
    EXPECT_EQ(plug.params, (std::vector<std::pair<plugins::ParamId, double>>{{3, 0.25}}));
    ASSERT_TRUE(plug.state);
    // This plug-in has the same path and state as the one before it, but its stored id is foreign,
    // so it is not given hosted settings.
    EXPECT_TRUE(std::holds_alternative<playback::PlaybackDeviceKind::Native>(devices[5].kind.value));
    EXPECT_TRUE(std::holds_alternative<playback::PlaybackDeviceKind::Container>(devices[6].kind.value));
    EXPECT_TRUE(std::holds_alternative<playback::PlaybackDeviceKind::EventProcessor>(devices[7].kind.value));
    // A sampler turns events into audio, so its two domains differ.
    EXPECT_EQ(devices[0].input_domain, devices::Domain::Events);
    EXPECT_EQ(devices[0].output_domain, devices::Domain::Audio);
}

TEST(PlaybackSnapshot, EventClipsResolvedAndProgrammedForHostedProcessors) {
    Session s = Session::blank(1, "Song");
    Track t = testing::lane(1, "Keys", devices::Domain::Events);
    t.clips.push_back(events_clip(2, 48000, 96000));
    t.chain.spine = {spec("transpose").build(3), spec("synth").build(4)};
    put(s, std::move(t));
    // Copies the clip, because the snapshot it belongs to is gone at the end of the statement. The
    // pointer taken next refers into this copy.
    auto clip = s.playback_snapshot().tracks[0].clips[0];
    auto* events = std::get_if<playback::PlaybackSource::Events>(&clip.source.value);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->notes->size(), 2u);
    EXPECT_EQ((*events->notes)[1].start, Samples{24000});  // beat 2 at 120 BPM, from the clip's start
    // The transposer and the synth are both built in, and for them the resolved notes are enough.
    EXPECT_FALSE(events->program);

    // A hosted event plug-in before the synth makes a program for the engine.
    auto& chain = s.tracks.at(1).chain.spine;
    // Goes between the transposer and the synth, so the plug-in receives events and passes events
    // on.
    chain.insert(chain.begin() + 1, hosted(5, true, devices::Domain::Events));
    // The track automates parameter 9 of the plug-in and the clip automates parameter 2, so the
    // two can be told apart in the program.
    s.tracks.at(1).bindings.push_back(binding(ParamRef::device_param(1, 5, 9), {bp(1, 0, 100)}));
    s.tracks.at(1).clips[0].bindings.push_back(binding(ParamRef::device_param(1, 5, 2), {bp(1, 0, 100)}));
    clip = s.playback_snapshot().tracks[0].clips[0];
    // The clip was assigned anew, so the pointer into its source has to be fetched again.
    events = std::get_if<playback::PlaybackSource::Events>(&clip.source.value);
    ASSERT_TRUE(events && events->program);
    const auto& program = *events->program;
    EXPECT_EQ(program.stages.size(), 2u);
    EXPECT_EQ(program.events.notes.size(), 2u);
    // The clip's place on the timeline. Note starts count from the clip, while the track's curve
    // counts from the session's start, and this value links the two.
    EXPECT_EQ(program.track_origin, 48000u);
    std::vector<std::pair<DeviceId, plugins::ParamId>> pairs;
    for (const auto& a : program.automation) pairs.emplace_back(a.device, a.param);
    // Pairs compare by device first and then by parameter, so this checks both levels of the order
    // at once.
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::pair<DeviceId, plugins::ParamId>{5, 9}),
              pairs.end());
    const auto clip_pair = std::find_if(program.automation.begin(), program.automation.end(),
                                        [](const auto& a) { return a.device == 5 && a.param == 2; });
    ASSERT_NE(clip_pair, program.automation.end());
    // An entry keeps the clip's and the track's curve in separate places. Parameter 2 is automated
    // by the clip alone, so its track side stays empty.
    EXPECT_TRUE(clip_pair->clip);
    EXPECT_FALSE(clip_pair->track);
}

TEST(PlaybackSnapshot, CurvePreviews) {
    Session s = launched(96000, 200000);
    s.tracks.at(1).bindings.push_back(binding(ParamRef::track_pan(1), {bp(1, 0, 0)}));
    // The baseline without a preview. Whatever a preview does not touch must still equal this.
    const auto stored = s.playback_snapshot();

    // A clip curve previewed on a launched clip changes only the first copy.
    const auto clip_lane = BindingRef::clip_param(5, ParamRef::track_volume(1));
    const auto preview = s.playback_snapshot_with_curve_preview(clip_lane, {bp(1, 0, 0), bp(2, 100, 65535)});
    // 200000 samples hold two copies of 96000 and one of 8000. Only the first shows the curve
    // being drawn; the other two must match the stored snapshot.
    ASSERT_EQ(preview.tracks[0].clips.size(), 3u);
    EXPECT_EQ(values(preview.tracks[0].clips[0].automation[0]), (std::vector<float>{-60.0f, 12.0f}));
    EXPECT_EQ(preview.tracks[0].clips[1], stored.tracks[0].clips[1]);
    EXPECT_EQ(preview.tracks[0].clips[2], stored.tracks[0].clips[2]);

    const auto pan = s.playback_snapshot_with_curve_preview(BindingRef::for_param(ParamRef::track_pan(1)),
                                                            {bp(1, 10, 65535)});
    // The stored curve held raw 0, full left. The preview's raw 65535 is full right, 1.0.
    EXPECT_EQ(values(pan.tracks[0].automation[0]), std::vector<float>{1.0f});
    EXPECT_EQ((*pan.tracks[0].automation[0].points)[0].at, 10u);

    // None of these lanes has a curve in the session. A preview replaces an existing curve and
    // does not create one, so the snapshot has to equal the stored one.
    const std::vector<BindingRef> unchanged{
        BindingRef::clip_lane(1, 5, ControlTarget::for_cc(1), VoiceId{}),
        BindingRef::for_param(ParamRef::track_volume(1)),   // no track binding
        BindingRef::for_param(ParamRef::track_pan(9)),      // no such track
        BindingRef::clip_param(5, ParamRef::track_pan(1)),  // no clip binding
    };
    for (const auto& lane : unchanged)
        EXPECT_EQ(s.playback_snapshot_with_curve_preview(lane, {bp(1, 0, 1)}), stored) << editor::debug(lane);
}

TEST(PlaybackSnapshot, SharesNothingWithTheSessionAndEverythingWithItsCopies) {
    Session s = Session::blank(1, "Song");
    Track t = testing::lane(1, "Keys", devices::Domain::Events);
    t.clips.push_back(events_clip(2, 0, 96000));
    t.bindings.push_back(binding(ParamRef::track_volume(1), {bp(1, 0, 65535)}));
    t.chain.spine = {hosted(3, true)};
    put(s, std::move(t));
    const auto snap = s.playback_snapshot();
    const auto before = snap;

    // The edits below each reach another part that the snapshot holds: a clip's sequence, a curve,
    // a device's name and the bytes of a plug-in's state.
    Track& edited = s.tracks.at(1);
    std::get<EventClip>(edited.clips[0].content).sequence_mut().set_looping(true);
    edited.bindings[0] = binding(ParamRef::track_volume(1), {bp(1, 0, 0)});
    edited.chain.spine[0].name = "renamed";
    std::get<plugins::Vst3State>(std::get<devices::HostedPlugin>(edited.chain.spine[0].kind).state->value)
        .component.push_back(3);
    EXPECT_EQ(snap, before);

    const auto copy = snap;
    const auto& a = std::get<playback::PlaybackSource::Events>(snap.tracks[0].clips[0].source.value);
    const auto& b = std::get<playback::PlaybackSource::Events>(copy.tracks[0].clips[0].source.value);
    // Equal addresses, not just equal contents: copying a snapshot copies its shared pointers, so
    // the notes, curves and plug-in state are not duplicated.
    EXPECT_EQ(a.notes.get(), b.notes.get());
    EXPECT_EQ(a.controls.get(), b.controls.get());
    EXPECT_EQ(snap.tracks[0].automation[0].points.get(), copy.tracks[0].automation[0].points.get());
    EXPECT_EQ(std::get<playback::HostedSettings>(snap.tracks[0].devices[0].kind.value).state.get(),
              std::get<playback::HostedSettings>(copy.tracks[0].devices[0].kind.value).state.get());
}

TEST(PlaybackSnapshot, ReplaceAutomationTouchesTheFirstMatchOnly) {
    // Two entries have the same parameter, so the test can tell a replacement of the first from a
    // replacement of both. The point lists are const, so a new list has to take the old one's
    // place.
    std::vector<playback::PlaybackAutomation> list{
        {ParamRef::track_pan(1), std::make_shared<const std::vector<playback::PlaybackPoint>>()},
        {ParamRef::track_volume(1), std::make_shared<const std::vector<playback::PlaybackPoint>>()},
        {ParamRef::track_volume(1), std::make_shared<const std::vector<playback::PlaybackPoint>>()}};
    replace_playback_automation(list, ParamRef::track_volume(1),
                                {playback::PlaybackPoint{5, 1.0f, Shape::Hold, 0}});
    EXPECT_TRUE(list[0].points->empty());
    EXPECT_EQ(list[1].points->size(), 1u);
    EXPECT_TRUE(list[2].points->empty());
    // The same kind of parameter on track 2 is not in the list. The entry for track 1 must keep
    // its point, so the track is part of the match.
    replace_playback_automation(list, ParamRef::track_volume(2), {});
    EXPECT_EQ(list[1].points->size(), 1u);
}

}  // namespace
}  // namespace velmora
