/*
 * Checks how volume, pan, mute and solo become mixer writes, and how a changed mix reaches a
 * timeline that is already built. The pan laws and the track-level writes are tested on plain
 * values first, then the merge of a mix into a playback snapshot. The MixWrites fixture builds a
 * real timeline from a snapshot and edits it through write_mix, which compares the new mix with
 * the previous one and returns an error text or nothing. The last test covers the lock around
 * in-place edits of a shared timeline.
 */
#include "engine/mix/mix.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/lowering/lowering.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "engine/translate/translate.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace velmora::engine {
namespace {

using namespace test;
using automation::ParamRef;
using kestrel::MixerControl;

// One tick lasts 1/48000 of a second, so at the 48000 rate used below ticks and samples are the
// same number.
const kestrel::Timebase kTicks{1, 48000};

// Gives nullopt for keyframes as well as for constants of another type. Compared with a float,
// nullopt is unequal, so such an expectation fails cleanly; a test that dereferences the result
// must know the value is a float constant.
std::optional<float> float_of(const kestrel::AuthoredValue& value) {
    const auto* c = value.as_constant();
    if (!c) return std::nullopt;
    const auto* f = std::get_if<kestrel::ControlValue::Float>(&c->payload());
    return f ? std::optional<float>(f->value) : std::nullopt;
}

// Returns the first match or null. The pointer refers into the vector, so a temporary passed here
// is usable only until the end of the full expression.
template <class Write>
const Write* find(const std::vector<Write>& writes, MixerControl target) {
    for (const auto& w : writes)
        if (w.control == target) return &w;
    return nullptr;
}

TEST(Mix, PanLaws) {
    struct Case {
        float pan;
        // Balance leaves the side panned towards at 1 and lowers the other by a cosine: at 0.5 the
        // left is cos(0.5 * 90°) = 0.7071.
        std::pair<float, float> balance;
        // Placement keeps the summed power constant. At 0.5 the angle is (0.5 + 1) * 45° = 67.5°,
        // so left is cos = 0.3827 and right is sin = 0.9239.
        std::pair<float, float> placement;
    };
    // The last two rows go beyond the range and must give the same cells as -1 and 1.
    const Case cases[] = {
        {0.0f, {1.0f, 1.0f}, {0.70710677f, 0.70710677f}},
        {-1.0f, {1.0f, 0.0f}, {1.0f, 0.0f}},
        {1.0f, {0.0f, 1.0f}, {0.0f, 1.0f}},
        {0.5f, {0.70710677f, 1.0f}, {0.38268343f, 0.9238795f}},
        {-0.5f, {1.0f, 0.70710677f}, {0.9238795f, 0.38268343f}},
        {-3.0f, {1.0f, 0.0f}, {1.0f, 0.0f}},
        {2.0f, {0.0f, 1.0f}, {0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        const auto b = balance_cells(c.pan);
        const auto p = placement_cells(c.pan);
        EXPECT_NEAR(b.first, c.balance.first, 1e-6);
        EXPECT_NEAR(b.second, c.balance.second, 1e-6);
        EXPECT_NEAR(p.first, c.placement.first, 1e-6);
        EXPECT_NEAR(p.second, c.placement.second, 1e-6);
    }
    // The side a pan points to stays exactly at unity; a full pan silences the other exactly.
    EXPECT_EQ(balance_cells(-1.0f), (std::pair{1.0f, 0.0f}));
    EXPECT_EQ(balance_cells(0.3f).second, 1.0f);
}

// Inputs of the track-level writes with neutral defaults. The writes are computed anew on each
// call, so a test changes a field and calls again.
struct Tier {
    playback::PlaybackTrack track = test::track(1, {media_clip(10, 3, 0, 100)});
    bool any_solo = false;
    float master = 0.0f;

    std::vector<kestrel::TrackControlWrite> writes() const {
        return track_tier_writes(TrackTierInput{track.clips, track.automation, track.fold, track.solo,
                                                any_solo, 48000, kTicks, master, track.volume_db, track.pan});
    }
};

TEST(Mix, TrackTierConstants) {
    Tier tier;
    // The folded volume and the master add up in decibels: -6 + -3 = -9 dB, a gain of about 0.355.
    tier.track.fold.volume_db = -6.0f;
    tier.master = -3.0f;
    auto writes = tier.writes();
    // Gain, mute and solo come first, followed by seven routing cells; the checks below index by
    // that order.
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes[0].control, MixerControl::gain());
    EXPECT_NEAR(*float_of(writes[0].value), std::pow(10.0f, -9.0f / 20.0f), 1e-6);
    EXPECT_EQ(*writes[1].value.as_constant(), kestrel::ControlValue::of_bool(false));
    EXPECT_EQ(writes[2].control, MixerControl::solo());
    // Lanes 0 and 1 take the balance values for a centred pan, each feeding its own side at unity.
    // Lane 2 is spread over both sides with the placement values and feeds nothing to position 2.
    const std::tuple<std::uint32_t, std::uint32_t, float> cells[] = {
        {0, 0, 1.0f},        {0, 1, 0.0f},        {1, 0, 0.0f}, {1, 1, 1.0f},
        {2, 0, 0.70710677f}, {2, 1, 0.70710677f}, {2, 2, 0.0f}};
    for (std::size_t i = 0; i < std::size(cells); ++i) {
        const auto& [lane, position, value] = cells[i];
        EXPECT_EQ(writes[3 + i].control, MixerControl::routing_cell(lane, position));
        EXPECT_NEAR(*float_of(writes[3 + i].value), value, 1e-6);
    }

    // Soloed elsewhere: muted, not soloed; soloed itself (folded): heard.
    tier.any_solo = true;
    writes = tier.writes();
    EXPECT_EQ(*find(writes, MixerControl::mute())->value.as_constant(), kestrel::ControlValue::of_bool(true));
    EXPECT_EQ(*find(writes, MixerControl::solo())->value.as_constant(),
              kestrel::ControlValue::of_bool(false));
    tier.track.fold.soloed = true;
    EXPECT_EQ(*find(tier.writes(), MixerControl::mute())->value.as_constant(),
              kestrel::ControlValue::of_bool(false));

    // A clip that owns its pan takes every routing cell away from the track.
    tier.track.clips.push_back(media_clip(11, 3, 200, 100));
    // One clip with its own pan lane is enough, even though its sibling has none: the seven cells
    // go and gain, mute and solo remain. The sibling then has to carry the track pan itself, as a
    // later test shows.
    tier.track.clips.back().automation = {lane(ParamRef::Kind::TrackPan, {point(0, 0.0f)})};
    EXPECT_EQ(tier.writes().size(), 3u);
}

TEST(Mix, TrackTierLanes) {
    Tier tier;
    tier.track.volume_db = -2.0f;
    // A volume lane replaces only the track's own share. The bus part is -5 - (-2) = -3 dB, and
    // with the lane at 0 dB the gain is 10^(-3/20), about 0.708.
    tier.track.fold.volume_db = -5.0f;  // -2 of its own, -3 of a bus
    tier.track.automation = {lane(ParamRef::Kind::TrackVolume, {point(0, 0.0f, Shape::Hold)}),
                             lane(ParamRef::Kind::TrackPan, {point(0, -1.0f, Shape::Hold)})};
    auto writes = tier.writes();
    ASSERT_EQ(writes.size(), 10u);
    const auto* gain = writes[0].value.as_keyframes();
    ASSERT_TRUE(gain);
    // A single held point lowers to two keyframes, the extra one closing the curve at sample
    // 48000.
    ASSERT_EQ(gain->size(), 2u);
    EXPECT_EQ(gain->back().at.whole_samples(), 48000);
    EXPECT_NEAR(std::get<kestrel::ControlValue::Float>(gain->front().value.payload()).value,
                std::pow(10.0f, -3.0f / 20.0f), 1e-6);
    // The zero cells come first as constants, then the four lowered cells.
    const std::pair<std::uint32_t, std::uint32_t> order[] = {{0, 1}, {1, 0}, {2, 2}, {0, 0},
                                                             {1, 1}, {2, 0}, {2, 1}};
    // Pan -1 seen through both laws: balance (1, 0) for cells 0,0 and 1,1, then placement (1, 0)
    // for cells 2,0 and 2,1.
    const float lowered[] = {1.0f, 0.0f, 1.0f, 0.0f};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(i);
        const auto& w = writes[3 + i];
        EXPECT_EQ(w.control, MixerControl::routing_cell(order[i].first, order[i].second));
        if (i < 3) {
            EXPECT_EQ(float_of(w.value), 0.0f);
        } else {
            ASSERT_TRUE(w.value.as_keyframes());
            EXPECT_NEAR(
                std::get<kestrel::ControlValue::Float>(w.value.as_keyframes()->front().value.payload()).value,
                lowered[i - 3], 1e-6);
        }
    }

    // Lanes without points: no gain write, only the zero cells.
    tier.track.automation = {lane(ParamRef::Kind::TrackVolume, {}), lane(ParamRef::Kind::TrackPan, {})};
    writes = tier.writes();
    // An empty lane still takes the parameter away from the static value, so the gain and the four
    // pan-dependent cells drop out: 10 - 1 - 4 = 5.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].control, MixerControl::mute());
}

TEST(Mix, SnapshotWithMix) {
    auto s = snapshot_of({track(1, {media_clip(10, 3, 0, 100)}), track(2)});
    playback::MixSnapshot mix;
    mix.session = kSession;
    mix.revision = 9;
    mix.master_volume = -4.0f;
    playback::MixTrack values;
    values.id = 1;
    values.volume_db = -7.0f;
    values.pan = 0.25f;
    values.muted = true;
    values.solo = true;
    values.fold.volume_db = -7.0f;
    values.automation = {lane(ParamRef::Kind::TrackVolume, {point(0, -1.0f)})};
    // Track 5 is not in the snapshot. A mix updates tracks by id and must not add any, so the
    // result still has two.
    playback::MixTrack stranger;
    stranger.id = 5;
    mix.tracks = {values, stranger};

    const auto mixed = snapshot_with_mix(s, mix);
    EXPECT_EQ(mixed.revision, 9u);
    EXPECT_EQ(mixed.master_volume, -4.0f);
    ASSERT_EQ(mixed.tracks.size(), 2u);
    EXPECT_EQ(mixed.tracks[0].volume_db, -7.0f);
    EXPECT_EQ(mixed.tracks[0].pan, 0.25f);
    EXPECT_TRUE(mixed.tracks[0].muted);
    EXPECT_TRUE(mixed.tracks[0].solo);
    EXPECT_EQ(mixed.tracks[0].fold, values.fold);
    EXPECT_EQ(mixed.tracks[0].automation, values.automation);
    EXPECT_EQ(mixed.tracks[0].clips, s.tracks[0].clips);
    // Track 2 has no entry in the mix and has to come through unchanged.
    EXPECT_EQ(mixed.tracks[1], s.tracks[1]);
}

class MixWrites : public ::testing::Test {
protected:
    MixWrites() {
        realized = snapshot_of({track(1, {media_clip(10, 3, 0, 100), media_clip(11, 3, 200, 100)})});
        // Both clips use asset 3, which needs a record here for the timeline to be built from
        // them.
        realized.assets[3] = AssetRecord{"/media/a.wav", AssetState::Online};
    }

    // Builds from the current state of realized, so a test that wants its changes in the timeline
    // must make them before calling this.
    kestrel::Timeline build() {
        std::vector<AdapterDiagnostic> warnings;
        auto timeline = build_timeline_reporting(realized, warnings);
        EXPECT_TRUE(timeline) << timeline.error().display();
        return std::move(*timeline);
    }

    // Own and folded volume are set to the same value, which leaves a bus part of 0 dB.
    playback::MixSnapshot mix_of(float pan, float volume = 0.0f) const {
        playback::MixSnapshot mix;
        mix.session = kSession;
        playback::MixTrack values;
        values.id = 1;
        values.pan = pan;
        values.volume_db = volume;
        values.fold.volume_db = volume;
        mix.tracks = {values};
        return mix;
    }

    const kestrel::ClipDescriptor& clip(const kestrel::Timeline& t, std::size_t i) {
        return t.tracks()[0].clips[i];
    }

    playback::PlaybackSnapshot realized;
};

TEST_F(MixWrites, OnlyWhatChangedIsWritten) {
    // A timeline without the track shows every write the mix attempts.
    kestrel::Timeline empty(timeline_uuid(kSession), std::nullopt, kestrel::OverlapPolicy::Error);
    // The missing track turns any attempted write into an error, so an error here means "tried to
    // write" and nullopt means "found nothing to write".
    const auto mix = mix_of(0.5f);
    EXPECT_EQ(write_mix(empty, realized, mix, nullptr),
              std::optional<std::string>("track 1 is realized but the timeline holds no such track"));
    EXPECT_EQ(write_mix(empty, realized, mix, &mix), std::nullopt) << "the same mix twice writes nothing";
    auto other_session = mix;
    // With the session differing, the previous mix no longer counts as a base for comparison and
    // everything is written again.
    other_session.session = kSession + 1;
    EXPECT_TRUE(write_mix(empty, realized, mix, &other_session))
        << "a previous mix of another session is ignored";

    kestrel::Timeline timeline = build();
    EXPECT_EQ(write_mix(timeline, realized, mix_of(-0.5f, -6.0f), nullptr), std::nullopt);
    const auto& controls = timeline.tracks()[0].controls;
    EXPECT_NEAR(*float_of(find(controls, MixerControl::gain())->value), std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    // At pan -0.5 the right side is the lowered one, so cell 1,1 holds cos(45°).
    EXPECT_NEAR(*float_of(find(controls, MixerControl::routing_cell(1, 1))->value), 0.70710677f, 1e-6);
}

TEST_F(MixWrites, AClipThatLosesItsPanGetsTheIdentityCells) {
    // Clip 10 owning its pan moves the track pan off the track and onto clip 11, which is the one
    // checked below.
    realized.tracks[0].clips[0].automation = {lane(ParamRef::Kind::TrackPan, {point(0, 0.25f)})};
    realized.tracks[0].pan = 0.5f;
    kestrel::Timeline timeline = build();
    ASSERT_EQ(clip(timeline, 1).controls.size(), 4u) << "the lane-less sibling carries the track pan";
    const auto before = mix_of(0.5f);
    // Going back to centre can't just skip the cells, because those of pan 0.5 would stay in force
    // on the clip. The identity values have to overwrite them.
    ASSERT_EQ(write_mix(timeline, realized, mix_of(0.0f), &before), std::nullopt);
    const auto& cells = clip(timeline, 1).controls;
    ASSERT_EQ(cells.size(), 4u);
    const std::tuple<std::uint32_t, std::uint32_t, float> identity[] = {
        {0, 0, 1.0f}, {0, 1, 0.0f}, {1, 0, 0.0f}, {1, 1, 1.0f}};
    for (const auto& [lane, position, value] : identity)
        EXPECT_EQ(float_of(find(cells, MixerControl::routing_cell(lane, position))->value), value);
}

TEST_F(MixWrites, AVolumeLaneChangedWhilePlayingIsWrittenInPlace) {
    kestrel::Timeline timeline = build();
    const auto before = mix_of(0.0f);
    auto after = before;
    after.tracks[0].automation = {
        lane(ParamRef::Kind::TrackVolume, {point(0, -6.0f, Shape::Hold), point(24000, 0.0f, Shape::Hold)})};
    ASSERT_EQ(write_mix(timeline, realized, after, &before), std::nullopt);
    const auto* gain = find(timeline.tracks()[0].controls, MixerControl::gain())->value.as_keyframes();
    ASSERT_TRUE(gain);
    // Two held points plus the closing keyframe. With no bus part the first is 10^(-6/20) = 0.501
    // and the second is unity.
    ASSERT_EQ(gain->size(), 3u);
    EXPECT_EQ((*gain)[1].at.whole_samples(), 24000);
    EXPECT_NEAR(std::get<kestrel::ControlValue::Float>((*gain)[0].value.payload()).value, 0.5011872f, 1e-6);
    EXPECT_NEAR(std::get<kestrel::ControlValue::Float>((*gain)[1].value.payload()).value, 1.0f, 1e-6);
}

TEST_F(MixWrites, SkippedAndMissingTracks) {
    kestrel::Timeline timeline = build();
    auto mix = mix_of(0.5f);
    mix.tracks[0].id = 8;  // not in the realized snapshot
    // A mix track unknown to the snapshot is skipped without an error, unlike a realized track
    // that the timeline lacks.
    EXPECT_EQ(write_mix(timeline, realized, mix, nullptr), std::nullopt);
    realized.tracks[0].clips.push_back(media_clip(12, 3, 400, 100));
    auto missing = mix_of(0.0f);
    // Clip 12 joined the snapshot after the timeline was built. Its own volume lane calls for a
    // write on the clip, and there is no such clip to take it.
    realized.tracks[0].clips[2].automation = {lane(ParamRef::Kind::TrackVolume, {point(0, -1.0f)})};
    EXPECT_EQ(write_mix(timeline, realized, missing, nullptr),
              std::optional<std::string>("clip 12 is realized but the timeline holds no such clip"));
}

TEST(SharedTimelineWrites, BusyWhileAnyoneHoldsTheLock) {
    kestrel::SharedTimeline shared(
        kestrel::Timeline(kestrel::TimelineId{}, std::nullopt, kestrel::OverlapPolicy::Error));
    int runs = 0;
    // Counting the runs proves that a false result means the edit was not called at all.
    const auto edit = [&](kestrel::Timeline&) { ++runs; };
    {
        // The lock is held by this same thread, so the query has to give up at once; waiting for
        // the lock would hang the test.
        auto reading = shared.read_inner();
        EXPECT_FALSE(shared.query_timeline_mut(edit));
    }
    {
        auto writing = shared.write_inner();
        EXPECT_FALSE(shared.query_timeline_mut(edit));
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(shared.query_timeline_mut(edit));
    EXPECT_EQ(runs, 1);
    // This would block if the successful edit had kept its lock.
    auto after = shared.write_inner();  // released once the edit ran
}

}  // namespace
}  // namespace velmora::engine
