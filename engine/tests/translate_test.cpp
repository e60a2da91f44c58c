/*
 * Checks the translation of a playback snapshot into a Kestrel timeline: ids, track order, channel
 * choices, clip fields, mute and solo, filters and refusals. Most tests build a small snapshot
 * with the shared builders, add file records through with_asset, translate it with built and read
 * the descriptors that come out. Expected ids are computed with the uuid functions of the
 * translation itself, and one test pins those functions to fixed texts, so the others can lean on
 * them. A refused snapshot gives an error that carries its diagnostics, while warnings go to a
 * separate list.
 */
#include "engine/translate/translate.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "engine/devices/devices.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace velmora::engine {
namespace {

using namespace test;
using kestrel::ChannelPosition;
using kestrel::MixerControl;

// Takes and returns the snapshot by value, so calls can be chained over one snapshot. An id that
// is already there gets the new record.
playback::PlaybackSnapshot with_asset(playback::PlaybackSnapshot s, AssetId id, std::string path,
                                      AssetState state = AssetState::Online) {
    s.assets[id] = AssetRecord{std::move(path), state};
    return s;
}

// Reports a refusal as a test failure and hands back an empty timeline, as an ASSERT can't be used
// in a function that returns a value. Tests that assert the track count then stop there, before
// they index into it.
kestrel::Timeline built(const playback::PlaybackSnapshot& s) {
    std::vector<AdapterDiagnostic> warnings;
    auto timeline = build_timeline_reporting(s, warnings);
    if (!timeline) ADD_FAILURE() << timeline.error().display();
    return timeline ? std::move(*timeline) : kestrel::Timeline(kestrel::TimelineId{}, std::nullopt, {});
}

const kestrel::ControlValue* constant_of(const std::vector<kestrel::TrackControlWrite>& writes,
                                         MixerControl target) {
    for (const auto& w : writes)
        if (w.control == target) return w.value.as_constant();
    return nullptr;
}

// Name-based ids depend on nothing but their inputs, so fixed texts can pin them down. If one of
// these texts has to change, the same session gets different ids than before. The filter id takes
// the device, the clip and the pass, here 5, 9 and 2.
TEST(Translate, IdentitiesAreNameBasedInTheSessionsNamespace) {
    playback::PlaybackClip clip = generated_clip(9, 0, 100);
    clip.pass = 2;
    const std::pair<kestrel::Uuid, const char*> cases[] = {
        {timeline_uuid(kSession).uuid, "d1584bc5-c817-573f-a552-cea78e8710ae"},
        {graph_uuid(kSession).uuid, "f36710c7-e9da-5b4a-8c25-bcc443802e9a"},
        {track_uuid(kSession, 7).uuid, "10523b5b-2ca6-5ae8-8682-e892c49c75b9"},
        {playback_clip_uuid(kSession, clip).uuid, "240ddc7d-014f-5235-b89c-143c8d6e866a"},
        {hosted_filter_uuid(kSession, 5, 9, 2).uuid, "d3806b63-bb3d-5d6d-b0a9-4045dfcb5dd3"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(kestrel::uuid_to_string(id), text);

    playback::PlaybackClip next_pass = clip;
    next_pass.pass = 3;
    EXPECT_NE(playback_clip_uuid(kSession, next_pass), playback_clip_uuid(kSession, clip));
    EXPECT_NE(playback_clip_uuid(kSession + 1, clip), playback_clip_uuid(kSession, clip));
    EXPECT_NE(hosted_filter_uuid(kSession, 5, 9, 3), hosted_filter_uuid(kSession, 5, 9, 2));
}

// No random or running number may enter a timeline, or two translations of the same snapshot would
// differ.
TEST(Translate, TwoBuildsOfOneSnapshotAreEqual) {
    auto s = with_asset(
        snapshot_of({track(1, {media_clip(10, 3, 0, 4800)}), track(2, {generated_clip(11, 0, 4800)})}), 3,
        "/media/a.wav");
    EXPECT_EQ(built(s).tracks(), built(s).tracks());
    EXPECT_EQ(built(s).id(), timeline_uuid(kSession));
}

// Three of the six tracks are left out: the master, the one with nothing but a picture clip and
// the one that puts out events. The index counts down over those that remain, so track 5, fifth in
// the snapshot but second to be authored, gets -1.
TEST(Translate, TracksTakeIndexesZeroDownOverAuthoredTracksOnly) {
    playback::PlaybackTrack master = track(2, {generated_clip(20, 0, 100)});
    master.role = TrackRole::Master;
    playback::PlaybackTrack picture_only = track(3, {generated_clip(30, 0, 100, devices::Domain::Picture)});
    playback::PlaybackTrack events_out = track(4, {generated_clip(40, 0, 100)});
    events_out.output_domain = devices::Domain::Events;
    playback::PlaybackTrack instrument = track(6, {events_clip(60, 0, 100)});
    instrument.input_domain = devices::Domain::Events;
    auto s = snapshot_of({track(1, {generated_clip(10, 0, 100)}), master, picture_only, events_out,
                          track(5, {generated_clip(50, 0, 100)}), instrument});

    const kestrel::Timeline timeline = built(s);
    ASSERT_EQ(timeline.tracks().size(), 3u);
    const std::pair<TrackId, std::int32_t> expected[] = {{1, 0}, {5, -1}, {6, -2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timeline.tracks()[i].id, track_uuid(kSession, expected[i].first));
        EXPECT_EQ(timeline.tracks()[i].index, expected[i].second);
        EXPECT_TRUE(timeline.tracks()[i].enabled);
    }
}

TEST(Translate, ChannelStatements) {
    using Entries = std::vector<kestrel::ChannelSplitEntry>;
    struct Case {
        const char* what;
        std::optional<ChannelSelection> choice;
        std::optional<Entries> entries;
    };
    // One channel more than the longest list that is accepted; the first 32 of them make that
    // longest list.
    std::vector<std::uint16_t> many(33);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint16_t> thirty_two(many.begin(), many.begin() + 32);
    Entries all_positions;
    // Position codes start at 1 here, so channel 0 takes code 1 and channel 31 takes code 32.
    for (std::uint16_t i = 0; i < 32; ++i)
        all_positions.push_back({i, kestrel::position_from_code(static_cast<std::uint8_t>(i + 1))});
    // A lone channel goes to the centre and two go left and right by their place in the list: {4,
    // 1} puts 4 on the left though its number is higher. Lists that are too long, repeat a channel
    // or name one too high give no statement.
    const Case cases[] = {
        {"no choice", std::nullopt, std::nullopt},
        {"all channels", ChannelSelection::all(), std::nullopt},
        {"one channel plays at the centre", ChannelSelection::of({2}), Entries{{2, ChannelPosition::C}}},
        {"two channels in list order", ChannelSelection::of({4, 1}),
         Entries{{4, ChannelPosition::L}, {1, ChannelPosition::R}}},
        {"thirty-two channels", ChannelSelection::of(thirty_two), all_positions},
        {"thirty-three channels", ChannelSelection::of(many), std::nullopt},
        {"a repeated channel", ChannelSelection::of({1, 1}), std::nullopt},
        {"a channel past the last position", ChannelSelection::of({40}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto statement = channel_statement(c.choice ? &*c.choice : nullptr);
        ASSERT_EQ(statement.has_value(), c.entries.has_value());
        if (!statement) continue;
        auto list = statement->to_split_list();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->entries(), *c.entries);
    }
}

TEST(Translate, SupportedClips) {
    // Asset 3 is online, 4 offline and 5 waiting for a relink; 9 is used below without any record.
    // Only the online one makes a media clip supported.
    auto s = with_asset(snapshot_of({}), 3, "/media/a.wav");
    s = with_asset(std::move(s), 4, "/media/b.wav", AssetState::Offline);
    s = with_asset(std::move(s), 5, "/media/c.wav", AssetState::NeedsRelink);
    playback::PlaybackClip live{1, 0, 10, 0, playback::PlaybackSource{playback::PlaybackSource::Live{}}, {}};
    // Clips that need no file pass whatever the assets say, unless they are pictures or have no
    // length. A media clip set to a picture stream fails although its asset is online.
    const std::pair<playback::PlaybackClip, bool> cases[] = {
        {media_clip(1, 3, 0, 10), true},
        {media_clip(1, 4, 0, 10), false},
        {media_clip(1, 5, 0, 10), false},
        {media_clip(1, 9, 0, 10), false},
        {generated_clip(1, 0, 10), true},
        {generated_clip(1, 0, 10, devices::Domain::Picture), false},
        {events_clip(1, 0, 10), true},
        {live, true},
        {media_clip(1, 3, 0, 0), false},
        {events_clip(1, 0, 0), false},
        {picture_stream(media_clip(1, 3, 0, 10)), false},
        {taking(media_clip(1, 3, 0, 10), {1}), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(supported_clip(s, cases[i].first), cases[i].second);
    }
    EXPECT_FALSE(supported_clip(snapshot_of({}), media_clip(1, 3, 0, 10)));
}

TEST(Translate, ClipSpecifications) {
    // About twice what the engine's signed duration can hold; the translation must cap it at the
    // largest signed value, as a plain cast would give -1.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    auto media = media_clip(10, 3, 4800, 9600);
    std::get<playback::PlaybackSource::Media>(media.source.value).segment.offset = 2400;
    std::get<playback::PlaybackSource::Media>(media.source.value).stream = 2;
    playback::PlaybackTrack audio = track(1, {media});
    playback::PlaybackTrack generated = track(2, {generated_clip(20, 0, kHuge)});
    playback::PlaybackTrack instrument =
        track(3, {events_clip(30, 100, 4800, {note(10, 20, 60, 65535, 17)})});
    instrument.input_domain = devices::Domain::Events;
    const kestrel::Timeline timeline =
        built(with_asset(snapshot_of({audio, generated, instrument}), 3, "/media/a.wav"));
    ASSERT_EQ(timeline.tracks().size(), 3u);
    const kestrel::Timebase ticks{1, 48000};

    const kestrel::ClipDescriptor& m = timeline.tracks()[0].clips.at(0);
    EXPECT_EQ(m.id, playback_clip_uuid(kSession, media));
    EXPECT_EQ(m.source, kestrel::ClipSource::uri("/media/a.wav"));
    // The engine's words differ from the snapshot's: offset is the clip's place on the timeline,
    // 4800, and start is where reading begins in the file, 2400, which the snapshot calls the
    // segment's offset.
    EXPECT_EQ(m.offset, (kestrel::Timestamp{4800.0, ticks}));
    EXPECT_EQ(m.start, 2400);
    EXPECT_EQ(m.duration, 9600);
    EXPECT_EQ(m.audio_stream, 2u);
    EXPECT_TRUE(m.play_audio);
    EXPECT_FALSE(m.play_video);
    EXPECT_FALSE(m.channels) << "the clip plays its stream's channels unchanged";

    const kestrel::ClipDescriptor& g = timeline.tracks()[1].clips.at(0);
    EXPECT_TRUE(g.source.is_placeholder());
    EXPECT_EQ(g.duration, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(g.offset->samples, 0.0);

    const kestrel::ClipDescriptor& e = timeline.tracks()[2].clips.at(0);
    ASSERT_TRUE(e.source.is_midi());
    const auto& notes = std::get<kestrel::ClipSource::Midi>(e.source.value).notes;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start().whole_samples(), 10);
    EXPECT_EQ(notes[0].duration().whole_samples(), 20);
    EXPECT_EQ(notes[0].key(), 60);
    EXPECT_EQ(notes[0].velocity(), 127);
    EXPECT_EQ(notes[0].channel(), 1) << "only the low four bits of the channel are used";
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.duration, 4800);
}

// A session at 44.1 kHz: the timeline delivers at its rate, and each clip counts in its samples.
TEST(Translate, ASessionAtAnotherRateKeepsItInTheFormatAndTheClips) {
    playback::PlaybackSnapshot s =
        with_asset(snapshot_of({track(1, {media_clip(10, 3, 4410, 8820)})}), 3, "/media/a.wav");
    s.sample_rate = 44100;
    const kestrel::Timeline timeline = built(s);
    ASSERT_TRUE(timeline.format() && timeline.format()->audio);
    EXPECT_EQ(timeline.format()->audio->sample_rate, 44100u);
    EXPECT_EQ(timeline.format()->audio->sample_format, kestrel::AudioSampleFormat::F32);
    ASSERT_EQ(timeline.tracks().size(), 1u);
    const kestrel::ClipDescriptor& m = timeline.tracks()[0].clips.at(0);
    // One tick is one sample at the session's rate, so 4410 stays 4410. Converted to 48 kHz ticks
    // the same tenth of a second would be 4800.
    EXPECT_EQ(m.timebase, (kestrel::Timebase{1, 44100}));
    EXPECT_EQ(m.offset, (kestrel::Timestamp{4410.0, kestrel::Timebase{1, 44100}}));
    EXPECT_EQ(m.duration, 8820);
}

TEST(Translate, MediaClipsTakeTheirChosenChannels) {
    using Entries = std::vector<kestrel::ChannelSplitEntry>;
    std::vector<std::uint16_t> many(33);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(i);
    // The clips follow each other at steps of 100 samples, since overlapping ones would be
    // refused. The last row's 33 channels can't be stated, yet the clip is authored, just without
    // a channel statement.
    const std::pair<playback::PlaybackClip, std::optional<Entries>> cases[] = {
        {media_clip(10, 3, 0, 100), std::nullopt},
        {taking(media_clip(11, 3, 100, 100), {1}), Entries{{1, ChannelPosition::C}}},
        {taking(media_clip(12, 3, 200, 100), {4, 1}),
         Entries{{4, ChannelPosition::L}, {1, ChannelPosition::R}}},
        {taking(media_clip(13, 3, 300, 100), many), std::nullopt},
    };
    playback::PlaybackTrack t = track(1);
    for (const auto& c : cases) t.clips.push_back(c.first);
    // Added after the table's clips, so dropping it leaves clips[i] matching cases[i].
    t.clips.push_back(picture_stream(media_clip(14, 3, 400, 100)));
    const kestrel::Timeline timeline = built(with_asset(snapshot_of({t}), 3, "/media/a.wav"));
    ASSERT_EQ(timeline.tracks().size(), 1u);
    const auto& clips = timeline.tracks()[0].clips;
    ASSERT_EQ(clips.size(), std::size(cases)) << "the picture stream is not authored";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clips[i].id, playback_clip_uuid(kSession, cases[i].first));
        ASSERT_EQ(clips[i].channels.has_value(), cases[i].second.has_value());
        if (!clips[i].channels) continue;
        auto list = clips[i].channels->to_split_list();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->entries(), *cases[i].second);
    }
}

TEST(Translate, AZeroLengthClipBesideAMediaClipIsNotAuthored) {
    auto s = with_asset(snapshot_of({track(1, {media_clip(10, 3, 0, 0), media_clip(11, 3, 0, 4800)})}), 3,
                        "/media/a.wav");
    // Both clips start at 0. The empty one is dropped without a refusal and doesn't take the other
    // with it.
    const kestrel::Timeline timeline = built(s);
    ASSERT_EQ(timeline.tracks().size(), 1u);
    ASSERT_EQ(timeline.tracks()[0].clips.size(), 1u);
    EXPECT_EQ(timeline.tracks()[0].clips[0].id, playback_clip_uuid(kSession, s.tracks[0].clips[1]));
}

TEST(Translate, RefusalsReturnEveryFindingAndAuthorNothing) {
    playback::PlaybackTrack master = track(1, {media_clip(10, 3, 0, 100)});
    master.role = TrackRole::Master;
    master.sends.resize(1);
    std::vector<AdapterDiagnostic> warnings;
    auto refused = build_timeline_reporting(with_asset(snapshot_of({master}), 3, "/media/a.wav"), warnings);
    ASSERT_FALSE(refused);
    const auto& found = refused.error().diagnostics;
    // Three findings from one track: checking goes on after the first, and their order is part of
    // what the test holds.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].kind, 0);
    EXPECT_EQ(found[1].kind, 3);
    EXPECT_EQ(found[2].kind, 5);
    EXPECT_EQ(refused.error().display(), "the playback snapshot has no supported audio arrangement clips");
    EXPECT_TRUE(warnings.empty());

    // Overlapping clips are a warning of the session but a refusal of the engine's placement.
    auto overlapping = build_timeline_reporting(
        snapshot_of({track(1, {generated_clip(10, 0, 100), generated_clip(11, 50, 100)})}), warnings);
    // The first clip covers samples 0 to 100 and the second starts at 50. The message goes on
    // after its prefix, so the test compares the beginning alone.
    ASSERT_FALSE(overlapping);
    ASSERT_EQ(overlapping.error().diagnostics.size(), 1u);
    EXPECT_EQ(overlapping.error().diagnostics[0].kind, 0);
    EXPECT_TRUE(overlapping.error().display().starts_with("Kestrel authoring rejected the snapshot: "))
        << overlapping.error().display();
}

TEST(Translate, MuteAndSoloFollowTheSoloedSet) {
    playback::PlaybackTrack soloed = track(1, {generated_clip(10, 0, 100)});
    soloed.solo = true;
    soloed.fold.soloed = true;
    playback::PlaybackTrack other = track(2, {generated_clip(20, 0, 100)});
    struct Case {
        const char* what;
        std::vector<playback::PlaybackTrack> tracks;
        std::vector<std::pair<bool, bool>> mute_solo;
    };
    // The pairs are mute, then solo. The same second track is open alone but muted beside a soloed
    // one, though its own fields don't change, so mute depends on the whole set of tracks.
    const Case cases[] = {
        {"nobody soloed", {other}, {{false, false}}},
        {"another track soloed", {soloed, other}, {{false, true}, {true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kestrel::Timeline timeline = built(snapshot_of(c.tracks));
        ASSERT_EQ(timeline.tracks().size(), c.mute_solo.size());
        for (std::size_t i = 0; i < c.mute_solo.size(); ++i) {
            const auto& controls = timeline.tracks()[i].controls;
            EXPECT_EQ(*constant_of(controls, MixerControl::mute()),
                      kestrel::ControlValue::of_bool(c.mute_solo[i].first));
            EXPECT_EQ(*constant_of(controls, MixerControl::solo()),
                      kestrel::ControlValue::of_bool(c.mute_solo[i].second));
        }
    }
}

TEST(Translate, FiltersAreTheInstrumentThenEffectsThenBusEffects) {
    playback::HostedSettings bypassed_instrument = vst3_settings(0x10);
    playback::PlaybackTrack bus = track(9);
    bus.role = TrackRole::Bus;
    bus.devices = {hosted_effect(91, vst3_settings(0x90)), hosted_effect(92, vst3_settings(0x92), true)};
    playback::PlaybackTrack instrument = track(1, {events_clip(10, 0, 4800)});
    instrument.input_domain = devices::Domain::Events;
    instrument.output = routing::TrackOutput::track(9);
    // Of the six devices two become filters: the sampler and effect 4. The bypassed instrument 1
    // and effect 5 are passed over, synth 2 gives way to the sampler, and native device 6 yields
    // none. The output to track 9 adds the bus's active effect 91 as the third.
    instrument.devices = {hosted_instrument(1, bypassed_instrument, true),
                          synth(2),
                          sampler(3, 7),
                          hosted_effect(4, vst3_settings(0x40)),
                          hosted_effect(5, vst3_settings(0x50), true),
                          native(6)};
    auto s = with_asset(snapshot_of({instrument, bus}), 7, "/samples/kick.wav");

    const kestrel::Timeline timeline = built(s);
    ASSERT_EQ(timeline.tracks().size(), 1u);
    const auto& filters = timeline.tracks()[0].clips.at(0).filters;
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].root_token, "native_sampler");
    EXPECT_EQ(filters[0].id, hosted_filter_uuid(kSession, 3, 10, 0));
    EXPECT_EQ(*filters[0].controls.back().value.as_constant(),
              kestrel::ControlValue::of_text("/samples/kick.wav"));
    EXPECT_EQ(filters[1].id, hosted_filter_uuid(kSession, 4, 10, 0));
    // A bus effect is keyed by the clip it is put on, here 10, so another clip through the same
    // bus gets a different filter id.
    EXPECT_EQ(filters[2].id, hosted_filter_uuid(kSession, 91, 10, 0));
    EXPECT_EQ(filters[2].root_token, "vst3");

    // The sample of an offline asset is left out; the synthesizer only plays without a sampler.
    s.assets[7].state = AssetState::Offline;
    const kestrel::Timeline without_sample = built(s);
    const auto& offline = without_sample.tracks()[0].clips.at(0).filters;
    ASSERT_FALSE(offline.empty());
    // The last control is now another one than the sample's path, so the path was left out and not
    // written as an empty text.
    EXPECT_NE(offline[0].controls.back().address, filters[0].controls.back().address);
    // Index 2 is the sampler with id 3. Once it is bypassed, the synth before it becomes the
    // instrument.
    s.tracks[0].devices[2].bypassed = true;
    EXPECT_EQ(built(s).tracks()[0].clips.at(0).filters.at(0).root_token, "native_synth");
}

}  // namespace
}  // namespace velmora::engine
