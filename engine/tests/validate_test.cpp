/*
 * Checks the diagnostics that validate() returns for a playback snapshot: their kind, place, order
 * and text. Every snapshot here is built by online(), which records asset 3 as online and asset 4
 * as offline, so the asset number given to a clip decides how it resolves; asset 8 stands for one
 * with no record. The table test reduces diagnostics to tuples through findings() and compares
 * whole vectors, so an extra, lost or reordered finding fails. The later tests compare message
 * text and follow diagnostics into the text AdapterError displays.
 */
#include "engine/validate/validate.hpp"

#include <gtest/gtest.h>

#include "engine/tests/snapshot_builders.hpp"

namespace velmora::engine {
namespace {

using namespace test;
using automation::ParamRef;

// (kind, track, clip) of each finding, in order.
using Finding = std::tuple<int, std::optional<TrackId>, std::optional<ClipId>>;

// Drops the message on purpose: the table stays independent of wording, which the message tests
// below pin down.
std::vector<Finding> findings(const playback::PlaybackSnapshot& s) {
    std::vector<Finding> out;
    for (const auto& d : validate(s)) out.emplace_back(d.kind, d.track, d.clip);
    return out;
}

playback::PlaybackSnapshot online(std::vector<playback::PlaybackTrack> tracks) {
    auto s = snapshot_of(std::move(tracks));
    // Both records are written after snapshot_of() returns, so they replace whatever it set for
    // these two ids.
    s.assets[3] = AssetRecord{"/media/a.wav", AssetState::Online};
    s.assets[4] = AssetRecord{"/media/b.wav", AssetState::Offline};
    return s;
}

// The track is taken by value, so the change edits a copy. That lets one case bypass the device of
// the shared bus while another still uses it active.
playback::PlaybackTrack with(playback::PlaybackTrack t, auto&& change) {
    change(t);
    return t;
}

// Replaces the clip's lanes rather than adding to them.
playback::PlaybackClip with_lanes(playback::PlaybackClip c, std::vector<playback::PlaybackAutomation> lanes) {
    c.automation = std::move(lanes);
    return c;
}

// The first n file channels, in order.
std::vector<std::uint16_t> channels(std::uint16_t n) {
    // Numbering starts at 0, so channels(33) ends with channel 32.
    std::vector<std::uint16_t> out(n);
    for (std::uint16_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

TEST(Validate, FindingsInTheirOrder) {
    const auto pan_lane = lane(ParamRef::Kind::TrackPan, {point(0, 0.5f)});
    const auto device_lane = lane(ParamRef::Kind::DeviceParam, {point(0, 0.5f)});
    // Asset 3 is online, so this clip is playable and keeps the "nothing to play" finding, kind 0,
    // out of cases that are about something else.
    const auto audio = [](ClipId id = 10) { return media_clip(id, 3, 0, 100); };
    const auto instrument_track = [](std::vector<playback::PlaybackDevice> chain) {
        // The inner lambda may capture chain by reference because with() runs it before returning.
        return with(track(1, {events_clip(10, 0, 100)}), [&](auto& t) {
            t.input_domain = devices::Domain::Events;
            t.devices = std::move(chain);
        });
    };
    // Nothing feeds this bus by itself; a case must also point another track's output at 9.
    // Without that, even its active effect gives no finding.
    playback::PlaybackTrack bus = with(track(9), [](auto& t) {
        t.role = TrackRole::Bus;
        t.devices = {hosted_effect(91, vst3_settings(1))};
    });
    struct Case {
        const char* what;
        playback::PlaybackSnapshot snapshot;
        // Compared element by element, in order. A finding about the whole snapshot has neither
        // track nor clip, and one about a track has no clip.
        std::vector<Finding> expected;
    };
    // Cases pair a reported situation with a near neighbour that is not reported, so a changed
    // threshold shows up. For overlaps, clips 15 long start at 0, 10 and 20: clip 11 starts before
    // 15 and clip 12 before 25, so the later clip of each pair is named. With length 10 and starts
    // 0 and 10 the clips only touch, and nothing is found. For pan, a track at 0.25 matters to a
    // mono clip only when a clip on that track has its own pan lane.
    const Case cases[] = {
        {"empty snapshot", online({}), {{0, std::nullopt, std::nullopt}}},
        {"master track only",
         online({with(track(1, {audio()}), [](auto& t) { t.role = TrackRole::Master; })}),
         {{0, std::nullopt, std::nullopt}, {3, 1, std::nullopt}}},
        {"only clip on an offline asset",
         online({track(1, {media_clip(10, 4, 0, 100)})}),
         {{0, std::nullopt, std::nullopt}, {1, 1, 10}}},
        {"a missing asset beside a playable clip",
         online({track(1, {audio(10), media_clip(11, 8, 200, 100)})}),
         {{2, 1, 11}}},
        {"a fed bus with an active effect",
         online({with(track(1, {audio()}), [](auto& t) { t.output = routing::TrackOutput::track(9); }), bus}),
         {{4, 9, std::nullopt}}},
        {"a bus nobody feeds", online({track(1, {audio()}), bus}), {}},
        {"a fed bus whose effect is bypassed",
         online({with(track(1, {audio()}), [](auto& t) { t.output = routing::TrackOutput::track(9); }),
                 with(bus, [](auto& t) { t.devices[0].bypassed = true; })}),
         {{6, 9, std::nullopt}}},  // no kind 4; the bypassed device is symbolic
        {"a device lane alone",
         online({with(track(1, {audio()}), [&](auto& t) { t.automation = {device_lane}; })}),
         {{11, 1, std::nullopt}}},
        {"a clip pan lane alone", online({track(1, {with_lanes(audio(), {pan_lane})})}), {}},
        {"a clip pan lane and a track pan lane",
         online({with(track(1, {with_lanes(audio(), {pan_lane})}),
                      [&](auto& t) { t.automation = {pan_lane}; })}),
         {{11, 1, std::nullopt}}},
        {"a clip lane on a device parameter",
         online({track(1, {with_lanes(audio(), {device_lane})})}),
         {{12, 1, std::nullopt}}},
        {"sends",
         online({with(track(1, {audio()}), [](auto& t) { t.sends.resize(1); })}),
         {{5, 1, std::nullopt}}},
        {"picture in",
         online({with(track(1, {audio()}), [](auto& t) { t.input_domain = devices::Domain::Picture; }),
                 track(2, {audio(20)})}),
         {{8, 1, std::nullopt}}},
        {"events out",
         online({with(track(1, {audio()}), [](auto& t) { t.output_domain = devices::Domain::Events; }),
                 track(2, {audio(20)})}),
         {{7, 1, std::nullopt}}},
        {"events in, audio out, no devices", online({instrument_track({})}), {}},
        {"events in with only a built-in device",
         online({instrument_track({native(5)})}),
         {{6, 1, std::nullopt}}},
        {"an instrument and a bypassed effect",
         online({instrument_track(
             {hosted_instrument(5, vst3_settings(1)), hosted_effect(6, vst3_settings(2), true)})}),
         {{6, 1, std::nullopt}}},
        {"an instrument and an active effect",
         online({instrument_track(
             {hosted_instrument(5, vst3_settings(1)), hosted_effect(6, vst3_settings(2))})}),
         {}},
        {"controller data",
         online({with(instrument_track({}),
                      [](auto& t) {
                          std::vector<ResolvedControl> controls(1);
                          // std::get needs the source to hold Events, as the clip from
                          // events_clip() does. The controls are set before the clip is copied, so
                          // both clips carry them and the single expected finding shows one report
                          // per track, not per clip.
                          std::get<playback::PlaybackSource::Events>(t.clips[0].source.value).controls =
                              std::make_shared<const std::vector<ResolvedControl>>(controls);
                          t.clips.push_back(t.clips[0]);
                          t.clips[1].clip = 11;
                          // The first clip ends at 100, so starting the copy at 200 keeps an
                          // overlap finding out of the result.
                          t.clips[1].start = 200;
                      })}),
         {{7, 1, std::nullopt}}},
        {"three overlapping clips",
         online(
             {track(1, {generated_clip(10, 0, 15), generated_clip(11, 10, 15), generated_clip(12, 20, 15)})}),
         {{14, 1, 11}, {14, 1, 12}}},
        {"clips that touch", online({track(1, {generated_clip(10, 0, 10), generated_clip(11, 10, 10)})}), {}},
        {"a generated picture clip",
         online({track(1, {audio(10), generated_clip(11, 200, 10, devices::Domain::Picture)})}),
         {{8, 1, 11}}},
        {"a picture stream beside a sound clip",
         online({track(1, {audio(10), picture_stream(media_clip(11, 3, 200, 10))})}),
         {{8, 1, 11}}},
        {"a picture stream alone",
         online({track(1, {picture_stream(audio())})}),
         {{0, std::nullopt, std::nullopt}, {8, 1, 10}}},
        {"thirty-two channels", online({track(1, {taking(audio(), channels(32))})}), {}},
        {"thirty-three channels",
         online({track(1, {taking(audio(), channels(33))})}),
         {{9, 1, 10}}},  // still played, with every channel of its stream
        {"a master track only, thirty-three channels listed",
         online(
             {with(track(1, {taking(audio(), channels(33))}), [](auto& t) { t.role = TrackRole::Master; })}),
         {{0, std::nullopt, std::nullopt}, {3, 1, std::nullopt}, {9, 1, 10}}},
        {"a mono clip with its own pan lane",
         online({track(1, {with_lanes(taking(audio(), {1}), {pan_lane})})}),
         {{10, 1, std::nullopt}}},
        {"a stereo clip with its own pan lane beside a mono clip, track panned",
         online({with(track(1, {with_lanes(audio(10), {pan_lane}), taking(media_clip(11, 3, 200, 10), {0})}),
                      [](auto& t) { t.pan = 0.25f; })}),
         {{10, 1, std::nullopt}}},
        {"the same at centre",
         online({track(1, {with_lanes(audio(10), {pan_lane}), taking(media_clip(11, 3, 200, 10), {0})})}),
         {}},
        {"a mono clip, track panned, no clip lane",
         online({with(track(1, {taking(audio(), {1})}), [](auto& t) { t.pan = 0.25f; })}),
         {}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since all of them share the one comparison below.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findings(c.snapshot), c.expected);
    }
}

TEST(Validate, MessagesNameTheirElements) {
    // Clip 10 covers 0 to 100 and clip 11 starts at 50, which makes the overlap. Clip 10 is also
    // playable, so no kind 0 message leads the list.
    auto s = online(
        {track(7, {media_clip(10, 3, 0, 100), media_clip(11, 4, 50, 100), media_clip(12, 8, 300, 10)})});
    // Two sends still give one message, because the finding belongs to the track.
    s.tracks[0].sends.resize(2);
    std::vector<std::string> messages;
    for (const auto& d : validate(s)) messages.push_back(d.message);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "track 7: sends are stored and shown but are not in the sound — route the track's "
                  "output instead",
                  "track 7 has overlapping clips",
                  "asset 4 is offline or needs relinking",
                  "clip 12 references missing asset 8",
              }));
}

TEST(Validate, ChannelChoicesNameTheirClips) {
    std::vector<std::string> messages;
    // Clip 11 starts at 100, exactly where clip 10 ends, so no overlap message mixes in. Its 40
    // channels are above the 32 that the table accepts. The pan message names track 8 and not clip
    // 12, unlike the two channel messages.
    for (const auto& d :
         validate(online({track(7, {picture_stream(media_clip(10, 3, 0, 100)),
                                    taking(media_clip(11, 3, 100, 100), channels(40))}),
                          track(8, {with_lanes(taking(media_clip(12, 3, 0, 100), {0}),
                                               {lane(ParamRef::Kind::TrackPan, {point(0, 1.0f)})})})})))
        messages.push_back(d.message);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "clip 10 selects a picture stream",
                  "clip 11 selects more channels than can be positioned",
                  "track 8: a pan envelope does not reach a clip that plays one channel of its file — "
                  "the channel plays at centre, equally in both speakers",
              }));
}

TEST(Validate, AdapterErrorsDisplayTheirFirstMessage) {
    // With no diagnostics there is no first message, so a general sentence is shown.
    EXPECT_EQ(AdapterError{}.display(), "Kestrel adapter rejected the playback snapshot");
    EXPECT_EQ(internal_adapter_error("bad clip").display(),
              "Kestrel authoring rejected the snapshot: bad clip");
    // The auto variable owns its list, so it outlives the temporary error it came from.
    const auto internal = internal_adapter_error("x").diagnostics;
    ASSERT_EQ(internal.size(), 1u);
    EXPECT_EQ(internal[0].kind, 0);
    EXPECT_FALSE(internal[0].track);
    EXPECT_FALSE(internal[0].clip);
    // Warnings found before the refusal never hide it: the refusal is pushed first.
    auto s = online({with(track(1, {media_clip(10, 4, 0, 100)}), [](auto& t) { t.sends.resize(1); })});
    // The offline asset makes the only clip unplayable, which puts the kind 0 text ahead of the
    // offline and sends findings.
    EXPECT_EQ(AdapterError{validate(s)}.display(),
              "the playback snapshot has no supported audio arrangement clips");
}

}  // namespace
}  // namespace velmora::engine
