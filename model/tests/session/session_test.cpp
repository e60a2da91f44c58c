/*
 * Builds sessions by hand and checks the Session model: blank defaults, ledger insertion, the
 * audio declaration derived from a track, lookups, the clip layout check and the two views. Each
 * test starts from Session::blank or a bare track, so nothing is shared between tests. A track
 * normally has to go into both the tracks map, which owns it by id, and track_order, which
 * contains_clip and the layout check follow.
 */
#include "model/session/session.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/automation/session_view.hpp"
#include "model/devices/catalog.hpp"
#include "model/routing/route_walk.hpp"
#include "model/session/session_views.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using testing::lane;
using testing::media_clip;

TEST(SessionState, BlankSessionDefaults) {
    const Session s = Session::blank(7, "New");
    EXPECT_EQ(s.id, num::u128{7});
    EXPECT_EQ(s.name, "New");
    EXPECT_TRUE(s.tracks.empty());
    EXPECT_TRUE(s.track_order.empty());
    EXPECT_TRUE(s.scenes.empty());
    EXPECT_TRUE(s.ledger.empty());
    EXPECT_EQ(s.master_db, 0.0f);
    EXPECT_EQ(s.next_id, 0u);
    EXPECT_EQ(s.color_seq, 0u);
    EXPECT_TRUE(s.name_seq.empty() && s.assets.empty() && s.media.empty() && s.control_bindings.empty() &&
                s.deliveries.empty());
    EXPECT_TRUE(s.multichannel.tracks.empty());
    EXPECT_EQ(s.multichannel.routing, routing::RoutingGraph{});
    EXPECT_EQ(s.multichannel.project_output.name, "Main Output");
    EXPECT_EQ(s.multichannel.project_output.layout, routing::ChannelLayout::stereo());
    EXPECT_TRUE(s.delivery.artifacts.empty());
    EXPECT_FALSE(s.delivery.loudness.has_value());
    EXPECT_TRUE(s.undo_stack.empty() && s.redo_stack.empty());
    // One sum covers three counters: unless the unsigned addition wraps, it is zero only when each
    // of them is.
    EXPECT_EQ(s.next_history_id + s.playback_generation + s.landed_revision, 0u);

    const ProjectSettings settings = s.settings();
    EXPECT_EQ(settings.name, "New");
    EXPECT_EQ(settings.tempo.value, 120.0);
    EXPECT_EQ(settings.meter, (Meter{4, 4}));
    EXPECT_EQ(settings.key.storage_text(), "C major");
    EXPECT_EQ(settings.sample_rate, 48000u);
    EXPECT_EQ(settings.bit_depth, 24);
    EXPECT_EQ(settings.frame_rate, 30.0);
    EXPECT_EQ(settings.tc_start, Samples{0});
    // At 48000 samples a second, 8,640,000 samples are 180 seconds; a 4/4 bar at 120 BPM lasts two
    // seconds, so a blank session is 90 bars long.
    EXPECT_EQ(settings.length, Samples{8'640'000});
}

TEST(SessionState, InsertLedgerKeepsPositionOrderAndInsertionOrderAtEqualPositions) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> existing;
        std::uint64_t at;
        // Where the new entry has to end up. With 10, 20, 20, 30 and a new entry at 20 that is 3,
        // after both equal entries and before 30, so entries at one position stay in the order
        // they came.
        std::size_t index;
    };
    const Case cases[]{
        {"empty ledger", {}, 5, 0},
        {"below every entry", {10, 20}, 5, 0},
        {"after all equal entries", {10, 20, 20, 30}, 20, 3},
        {"past the end", {10, 20}, 99, 2},
    };
    for (const auto& c : cases) {
        Session s = Session::blank(1, "x");
        // The older entries go through insert_ledger as well, with another kind and text, so the
        // new one cannot be mistaken for an old one at the same position.
        for (const auto at : c.existing) s.insert_ledger(at, LedgerKind::Comment, "old");
        s.insert_ledger(c.at, LedgerKind::Revision, "new");
        ASSERT_EQ(s.ledger.size(), c.existing.size() + 1) << c.name;
        EXPECT_EQ(s.ledger[c.index], (LedgerEntry{c.at, LedgerKind::Revision, "you", "new"})) << c.name;
        for (const auto& e : s.ledger) EXPECT_EQ(e.author, "you") << c.name;
        // The comparison is strict, so is_sorted accepts neighbours at equal positions.
        EXPECT_TRUE(std::is_sorted(s.ledger.begin(), s.ledger.end(),
                                   [](const LedgerEntry& a, const LedgerEntry& b) { return a.at < b.at; }))
            << c.name;
    }
}

TEST(SessionState, DefaultAudioTrackMirrorsTheStripAndCentresEveryStereoRole) {
    Track t = lane(4, "Vox");
    t.muted = true;
    t.volume_db = -6.0f;
    const routing::AudioTrack a = Session::default_audio_track(t);
    EXPECT_EQ(a.id, 4u);
    EXPECT_EQ(a.strip.volume_db, -6.0f);
    EXPECT_TRUE(a.strip.muted);
    EXPECT_FALSE(a.strip.solo);
    EXPECT_EQ(a.layout, routing::ChannelLayout::stereo());
    EXPECT_EQ(a.format, routing::TrackFormat::fixed(routing::ChannelLayout::stereo()));
    // Without this stop, an empty position map would let the loop below pass without checking
    // anything.
    ASSERT_EQ(a.panner.positions.size(), 2u);
    for (const auto& [role, position] : a.panner.positions) {
        EXPECT_EQ(position.azimuth_degrees, 0.0f);
        EXPECT_EQ(position.elevation_degrees, 0.0f);
        EXPECT_EQ(position.divergence, 0.0f);
        // Minus infinity decibels is a gain of zero, so nothing is sent to the LFE. Infinity
        // compares equal to itself, which makes the exact comparison work.
        EXPECT_EQ(position.lfe_send_db, -std::numeric_limits<float>::infinity());
    }
}

TEST(SessionQueries, TrackAndContainsClip) {
    Session s = Session::blank(1, "x");
    Track a = lane(1, "A");
    a.clips.push_back(media_clip(10, 0, 100));
    // An empty slot stands in front of the filled one: the lookup has to step over it to find clip
    // 11.
    a.slots.push_back(std::nullopt);
    a.slots.push_back(media_clip(11, 0, 100));
    s.tracks.emplace(1, a);
    s.track_order = {1};
    Track hidden = lane(2, "Not in the order");
    hidden.clips.push_back(media_clip(20, 0, 10));
    s.tracks.emplace(2, hidden);

    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(s.track(1), nullptr);
    EXPECT_EQ(s.track(1)->name, "A");
    EXPECT_EQ(s.track(3), nullptr);
    EXPECT_TRUE(s.contains_clip(10));
    EXPECT_TRUE(s.contains_clip(11));
    EXPECT_FALSE(s.contains_clip(20));  // only tracks of the order count
    EXPECT_FALSE(s.contains_clip(12));
}

TEST(SessionQueries, ClipLayoutCheck) {
    // The result of create is dereferenced directly, so these arguments must form a valid
    // sequence; 960 ticks at 960 per beat are one beat.
    const auto events_clip = [](ClipId id) {
        return Clip::event(id, "e", {Samples{0}, Samples{10}},
                           *EventSequence::create({Ticks{0}, Ticks{960}, 960}, {}, {}));
    };
    Clip picture = media_clip(30, 0, 10);
    picture.content = MediaClip{1, StreamSelection::picture(0), {}};
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        bool valid;
    };
    // The track comes in by value, so the helper changes and returns a copy, and bus can serve two
    // cases below unchanged.
    const auto with_clips = [](Track t, std::vector<Clip> clips) {
        t.clips = std::move(clips);
        return t;
    };
    const auto with_slot = [](Track t, Clip c) {
        t.slots.push_back(std::move(c));
        return t;
    };
    Track bus = lane(5, "Bus");
    bus.role = TrackRole::Bus;
    // A clip at 0 lasting 100 ends where the clip at 100 starts, which is allowed; at 101 they
    // overlap by one sample. Stored order counts too: the clip at 100 listed before the one at 0
    // fails although the two do not overlap.
    const Case cases[]{
        {"empty session", {}, true},
        {"stored out of time order",
         {with_clips(lane(1, "A"), {media_clip(1, 100, 100), media_clip(2, 0, 50)})},
         false},
        {"touching clips",
         {with_clips(lane(1, "A"), {media_clip(1, 0, 100), media_clip(2, 100, 100)})},
         true},
        {"overlapping clips",
         {with_clips(lane(1, "A"), {media_clip(1, 0, 101), media_clip(2, 100, 100)})},
         false},
        {"audio clip in an events lane's slot",
         {with_slot(lane(1, "A", devices::Domain::Events), media_clip(1, 0, 1))},
         false},
        {"event clip in an events lane's slot",
         {with_slot(lane(1, "A", devices::Domain::Events), events_clip(1))},
         true},
        {"a bus holding a slot clip", {with_slot(bus, media_clip(1, 0, 1))}, false},
        {"a bus holding an arranged clip", {with_clips(bus, {media_clip(1, 0, 1)})}, false},
        {"the same clip id on two tracks",
         {with_clips(lane(1, "A"), {media_clip(1, 0, 1)}), with_slot(lane(2, "B"), media_clip(1, 0, 1))},
         false},
        {"picture media on an audio lane", {with_clips(lane(1, "A"), {picture})}, false},
        {"picture media on a picture lane",
         {with_clips(lane(1, "A", devices::Domain::Picture), {picture})},
         true},
    };
    for (const auto& c : cases) {
        Session s = Session::blank(1, "x");
        for (const auto& t : c.tracks) {
            s.tracks.emplace(t.id, t);
            s.track_order.push_back(t.id);
        }
        EXPECT_EQ(s.clip_layout_is_valid(), c.valid) << c.name;
    }
    Session missing = Session::blank(1, "x");
    missing.track_order = {9};  // an id without a track is skipped
    EXPECT_TRUE(missing.clip_layout_is_valid());
}

// ParamRef labels, parameter values and output chains read a real session
// through its views.
TEST(SessionViews, ReadARealSession) {
    Session s = Session::blank(1, "x");
    Track a = lane(1, "A");
    a.volume_db = -6.0f;
    a.chain.spine.push_back(devices::CATALOG[4].build(10));
    a.output = routing::TrackOutput::track(2);
    Track bus = lane(2, "Bus");
    bus.role = TrackRole::Bus;
    bus.output = routing::TrackOutput::track(3);
    Track top = lane(3, "Top");
    top.role = TrackRole::Bus;
    // The map receives copies of these locals, so later changes have to go through s.tracks.
    for (auto* t : {&a, &bus, &top}) {
        s.track_order.push_back(t->id);
        s.tracks.emplace(t->id, *t);
    }
    auto reading = std::make_shared<plugins::PluginReading>();
    s.device_readings.emplace(10, reading);

    const SessionParamsView params(s);
    EXPECT_EQ(automation::ParamRef::track_volume(1).label(params), "vol");
    EXPECT_EQ(automation::ParamRef::track_pan(1).label(params), "pan");
    const auto& native = *s.device(10);
    // Guards the read of params[0] below, which needs at least one parameter.
    ASSERT_FALSE(native.params.empty());
    EXPECT_EQ(automation::ParamRef::device_param(1, 10, 0).label(params), native.params[0].name);
    EXPECT_EQ(params.reading(10), reading.get());
    EXPECT_EQ(params.reading(11), nullptr);
    EXPECT_FALSE(params.track(9).has_value());

    const auto value = automation::param_value(params, automation::ParamRef::track_volume(1), Samples{0});
    ASSERT_TRUE(value.has_value());
    // The value comes back on the parameter's own scale and not in decibels, so the expected -6 dB
    // goes through from_domain first.
    EXPECT_EQ(*value, automation::ParamRef::track_volume(1).from_domain(-6.0f));
    EXPECT_FALSE(
        automation::param_value(params, automation::ParamRef::track_volume(9), Samples{0}).has_value());

    const SessionRoutingView routes(s);
    // The chain lists the tracks fed, in order, without the starting one: 1 feeds 2 and 2 feeds 3.
    EXPECT_EQ(routing::output_chain(routes, 1), (std::vector<TrackId>{2, 3}));
    // Now 1 feeds 2, 2 feeds 3 and 3 feeds 1. The routes view was built before this change and has
    // to see it, so it reads the session live instead of keeping a copy.
    s.tracks.at(3).output = routing::TrackOutput::track(1);
    EXPECT_FALSE(routing::output_chain(routes, 1).has_value());  // a loop is refused
}

}  // namespace
}  // namespace velmora
