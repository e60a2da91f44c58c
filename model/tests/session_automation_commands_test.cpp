// The commands that write automation: curves, bindings, recorded passes,
// stored values, modes and control-surface bindings.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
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
using test::bp;
using testing::SessionHarness;

constexpr TrackId kDrums = 1;
constexpr TrackId kKeys = 2;
constexpr DeviceId kArp = 10;
constexpr ClipId kMediaClip = 20;
constexpr ClipId kEventClip = 21;

// The depth of 65535 is the full one, so the curve applies unscaled.
Binding binding(ParamRef target, std::vector<Breakpoint> points) {
    return Binding{automation::ControlSource{Curve(std::move(points))}, target, 65535};
}

Session sample(AutomationMode mode = AutomationMode::Read) {
    Session s = Session::blank(1, "Song");
    Track drums = testing::lane(kDrums, "Drums");
    drums.automation = mode;
    drums.volume_db = 0.0f;
    Clip media = testing::media_clip(kMediaClip, 96000, 96000);
    // The clip starts at 96000 on the timeline and plays its source from 48000, so source time is
    // timeline time minus 48000. The differing numbers let a test tell the two time bases apart.
    std::get<MediaClip>(media.content).source.offset = 48000;
    drums.clips.push_back(media);
    Track keys = testing::lane(kKeys, "Keys", devices::Domain::Events);
    for (const auto& spec : devices::CATALOG)
        if (spec.name == "arpeggiator") keys.chain.spine.push_back(spec.build(kArp));
    auto seq = EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {test::note(0, 0, 480)}, {});
    keys.clips.push_back(
        Clip::event(kEventClip, "figure", {Samples{96000}, Samples{96000}}, std::move(*seq)));
    // The last statement moves the track into the map, so everything read from it, such as its
    // default audio track, has to be taken before that.
    for (Track* t : {&drums, &keys}) {
        s.track_order.push_back(t->id);
        s.multichannel.tracks.emplace(t->id, Session::default_audio_track(*t));
        s.tracks.emplace(t->id, std::move(*t));
    }
    return s;
}

// Flattens a parameter's curve to pairs of time and value, leaving out point ids and shapes. An
// unbound parameter and a bound one without points both give an empty list, so tests that care
// about the difference ask binding() directly.
std::vector<std::pair<std::uint64_t, std::uint16_t>> curve_of(const Session& s, const ParamRef& p) {
    std::vector<std::pair<std::uint64_t, std::uint16_t>> out;
    if (const auto* b = s.binding(p))
        for (const auto& pt : b->source.curve.points()) out.emplace_back(pt.at.value, pt.value.value);
    return out;
}

using Points = std::vector<std::pair<std::uint64_t, std::uint16_t>>;

TEST(CurveWrites, BindWriteAndClear) {
    SessionHarness h(sample());
    const auto arp_gate = ParamRef::device_param(kKeys, kArp, 2);
    const auto lane = BindingRef::for_param(arp_gate);

    // Nothing to clear on an unbound parameter: no record.
    h.edit([&](Session& s, auto& cx) { s.clear_curve(lane, 0, cx); });
    EXPECT_TRUE(h.read().undo_stack.empty());

    // The points go in latest first and come back sorted by time. Writing to an unbound parameter
    // also creates its binding, at full depth.
    h.edit([&](Session& s, auto& cx) { s.set_curve_ref(lane, {bp(0, 200, 9), bp(0, 100, 7)}, 0, cx); });
    ASSERT_TRUE(h.read().binding(arp_gate));
    EXPECT_EQ(h.read().binding(arp_gate)->depth, 65535);
    EXPECT_EQ(curve_of(h.read(), arp_gate), (Points{{100, 7}, {200, 9}}));
    const auto bound = h.read().lane_refs(kKeys);  // one list: each call gives a new one
    EXPECT_NE(std::find(bound.begin(), bound.end(), lane), bound.end());

    // A write replaces the whole curve instead of merging into it: the points at 100 and 200 are
    // gone and only the one at 5 remains.
    h.edit([&](Session& s, auto& cx) { s.set_curve(arp_gate, {bp(0, 5, 1)}, 0, cx); });
    EXPECT_EQ(curve_of(h.read(), arp_gate), (Points{{5, 1}}));

    h.edit([&](Session& s, auto& cx) { s.clear_curve(lane, 0, cx); });
    // Clearing removes the binding itself, not only its points, so the lane also leaves the
    // track's list. The three records are the two writes and this clear; the clear on the unbound
    // parameter left none.
    EXPECT_FALSE(h.read().binding(arp_gate));
    const auto lanes = h.read().lane_refs(kKeys);
    EXPECT_EQ(std::find(lanes.begin(), lanes.end(), lane), lanes.end());
    EXPECT_EQ(h.read().undo_stack.size(), 3u);

    // Volume without a curve reads its stored value again.
    const auto volume = ParamRef::track_volume(kDrums);
    h.edit([&](Session& s, auto& cx) { s.set_curve(volume, {bp(0, 0, 0)}, 0, cx); });
    EXPECT_EQ(h.read().param_value(volume, Samples{0}), Level{0});
    h.edit([&](Session& s, auto& cx) { s.clear_curve(BindingRef::for_param(volume), 0, cx); });
    // The stored volume is 0 dB on a scale from -60 to +12 dB, so its level is (0 + 60) / 72 of
    // full scale.
    EXPECT_EQ(h.read().param_value(volume, Samples{0}), Level::from_normalized(60.0f / 72.0f));
}

TEST(CurveWrites, ClipCurvesAreStoredInSourceTime) {
    SessionHarness h(sample());
    const auto pan = ParamRef::track_pan(kDrums);
    const auto lane = BindingRef::clip_param(kMediaClip, pan);
    h.edit([&](Session& s, auto& cx) { s.set_curve_ref(lane, {bp(0, 96000, 1), bp(0, 100000, 2)}, 0, cx); });
    const auto* b = h.read().clip_binding(kDrums, kMediaClip, pan);
    ASSERT_TRUE(b);
    // Timeline 96000 is the clip's start and becomes source 48000; 100000 lies 4000 later and
    // becomes 52000. lane_points turns the times back, so a caller reads the same 96000 it wrote.
    EXPECT_EQ(b->source.curve.points()[0].at, Samples{48000});
    EXPECT_EQ(b->source.curve.points()[1].at, Samples{52000});
    EXPECT_EQ(h.read().lane_points(lane)->front().at, Samples{96000});

    h.edit([&](Session& s, auto& cx) { s.set_curve_ref(lane, {bp(0, 96000, 3)}, 0, cx); });
    EXPECT_EQ(h.read().clip_binding(kDrums, kMediaClip, pan)->source.curve.points().size(), 1u);
    h.edit([&](Session& s, auto& cx) { s.clear_curve(lane, 0, cx); });
    EXPECT_FALSE(h.read().clip_binding(kDrums, kMediaClip, pan));
    EXPECT_EQ(h.read().undo_stack.size(), 3u);
}

TEST(CurveWrites, ControllerLanes) {
    // A sample rate of 0 gives no way to turn samples into ticks, and the write has to cope with
    // it rather than divide by zero.
    for (std::uint32_t rate : {48000u, 0u}) {
        Session start = sample();
        start.sample_rate = rate;
        SessionHarness h(std::move(start));
        const auto lane = BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(1), VoiceId{});
        h.edit([&](Session& s, auto& cx) {
            // At 48000 samples a second, 24000 samples are half a second and come out as tick 960,
            // and 48000 as tick 1920. The clip's own start at 96000 is not subtracted, unlike for
            // the clip parameters above.
            s.set_curve_ref(lane, {bp(0, 24000, 5), bp(0, 48000, 6)}, 0, cx);
        });
        const auto& lanes = h.read().track(kKeys)->clips[0].events()->sequence().lanes();
        ASSERT_EQ(lanes.size(), 1u) << rate;
        std::vector<std::uint64_t> ticks;
        for (const auto& p : lanes[0].points()) ticks.push_back(p.at.value);
        // Counted from the sequence's start; at rate 0 every point lands on tick 0 (one is kept).
        const std::vector<std::uint64_t> expected =
            rate ? std::vector<std::uint64_t>{960, 1920} : std::vector<std::uint64_t>{0};
        EXPECT_EQ(ticks, expected) << rate;
        h.edit([&](Session& s, auto& cx) { s.clear_curve(lane, 0, cx); });
        // The lane goes with its points; an empty lane left in the sequence would fail here.
        EXPECT_TRUE(h.read().track(kKeys)->clips[0].events()->sequence().lanes().empty());
    }
}

TEST(CurveWrites, ThinAndReshape) {
    Session start = sample();
    const auto volume = ParamRef::track_volume(kDrums);
    start.tracks.at(kDrums).bindings.push_back(
        binding(volume, {bp(1, 0, 0, Shape::Linear), bp(2, 50, 50, Shape::Linear), bp(3, 100, 100)}));
    SessionHarness h(std::move(start));
    const auto lane = BindingRef::for_param(volume);
    // The middle point lies exactly on the straight line from (0, 0) to (100, 100), so dropping it
    // does not change the curve. The two end points must stay.
    h.edit([&](Session& s, auto& cx) { s.thin_curve_ref(lane, 0, cx); });
    EXPECT_EQ(curve_of(h.read(), volume), (Points{{0, 0}, {100, 100}}));

    const std::size_t records = h.read().undo_stack.size();
    const Shape linear = Shape::Linear;
    const Shape hold = Shape::Hold;
    const Shape bend = Shape::bend(Tension::try_from(20));
    // A segment is named by the id of the point it starts from, and its shape is kept in that
    // point. Point 1 is already linear, so nothing changes and no undo record is made.
    h.edit([&](Session& s, auto& cx) { s.set_segment_shape_ref(lane, 1, linear, 0, cx); });
    EXPECT_EQ(h.read().undo_stack.size(), records);  // already that shape
    h.edit([&](Session& s, auto& cx) { s.set_segment_shape_ref(lane, 42, hold, 0, cx); });
    EXPECT_EQ(h.read().undo_stack.size(), records);  // no such point
    h.edit([&](Session& s, auto& cx) { s.set_segment_shape_ref(lane, 1, bend, 0, cx); });
    EXPECT_EQ(h.read().binding(volume)->source.curve.points()[0].shape, bend);
    EXPECT_EQ(h.read().undo_stack.size(), records + 1);
}

TEST(Binding, SeedsAtThePresentValue) {
    SessionHarness h(sample());
    const auto pan = ParamRef::track_pan(kDrums);
    h.edit([&](Session& s, auto& cx) { s.bind_param(pan, 777, cx); });
    // The stored pan is the centre, 0 on a scale from -1 to 1. That is 0.5 of 65535, or 32767.5,
    // which rounds to 32768. The second bind leaves this point where it is instead of seeding
    // again at 5.
    EXPECT_EQ(curve_of(h.read(), pan), (Points{{777, 32768}}));
    h.edit([&](Session& s, auto& cx) { s.bind_param(pan, 5, cx); });  // already bound
    EXPECT_EQ(curve_of(h.read(), pan), (Points{{777, 32768}}));
    EXPECT_EQ(h.read().undo_stack.size(), 1u);
    h.edit([&](Session& s, auto& cx) { s.bind_param(ParamRef::device_param(kDrums, 99, 1), 5, cx); });
    EXPECT_EQ(h.read().undo_stack.size(), 1u);  // no stored value

    // Sample 5 lies before the clip, yet the seed does not land there: it goes to the clip's
    // start, timeline 96000, which is stored as source 48000.
    h.edit([&](Session& s, auto& cx) { s.bind_clip_param(kDrums, kMediaClip, pan, 5, cx); });
    const auto* b = h.read().clip_binding(kDrums, kMediaClip, pan);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->source.curve.points()[0].at, Samples{48000});  // the clip's start on the timeline
    EXPECT_EQ(h.read().curve_start(BindingRef::clip_param(kMediaClip, pan)), Samples{96000});
}

// Commits the passes through the harness and hands on the id of the record, or nothing if no pass
// could be written.
std::optional<std::uint64_t> commit(SessionHarness& h, std::uint64_t start, std::uint64_t end,
                                    std::vector<std::pair<ParamRef, std::vector<CapturedValue>>> passes) {
    return h.edit(
        [&](Session& s, auto& cx) { return s.commit_pass(Samples{start}, Samples{end}, passes, 0, cx); });
}

TEST(Passes, TouchReturnsToTheOldCurveLatchHoldsTheLastValue) {
    const auto volume = ParamRef::track_volume(kDrums);
    const std::vector<CapturedValue> captured{
        {60000, Level{30000}}, {70000, Level{20000}}, {90000, Level{40000}}};
    struct Case {
        AutomationMode mode;
        Points expected;
    };
    const Case cases[] = {
        {AutomationMode::Touch,
         {{0, 10000},
          {48000, 12345},
          {60000, 30000},
          {70000, 20000},
          {90000, 40000},
          {96000, 50000},
          {200000, 50000}}},
        {AutomationMode::Latch,
         {{0, 10000},
          {48000, 12345},
          {60000, 30000},
          {70000, 20000},
          {90000, 40000},
          {96000, 40000},
          {200000, 50000}}},
    };
    for (const auto& c : cases) {
        Session start = sample(c.mode);
        // Points exactly at the pass's ends are replaced, the one inside is dropped.
        start.tracks.at(kDrums).bindings.push_back(
            binding(volume, {bp(1, 0, 10000), bp(2, 48000, 12345), bp(3, 72000, 22222), bp(4, 96000, 50000),
                             bp(5, 200000, 50000)}));
        SessionHarness h(std::move(start));
        // The ends are given the wrong way round on purpose: commit_pass has to put 48000 before
        // 96000 itself.
        ASSERT_TRUE(commit(h, 96000, 48000, {{volume, captured}}));
        EXPECT_EQ(curve_of(h.read(), volume), c.expected) << static_cast<int>(c.mode);
        EXPECT_EQ(h.read().undo_stack.back().description, "Wrote Drums vol");
    }
}

TEST(Passes, UnboundStartsFromTheStoredValue) {
    SessionHarness h(sample(AutomationMode::Touch));
    const auto pan = ParamRef::track_pan(kDrums);
    // Captured values outside the pass still give its start and end points.
    ASSERT_TRUE(commit(h, 100, 200, {{pan, {{50, Level{1}}, {300, Level{2}}}}}));
    // The values captured at 50 and 300 are left out, and neither 1 nor 2 reaches the curve. Both
    // ends take the stored centre, 32768, because there was no old curve to read.
    EXPECT_EQ(curve_of(h.read(), pan), (Points{{100, 32768}, {200, 32768}}));
}

TEST(Passes, ManyPassesAreOneRecord) {
    SessionHarness h(sample(AutomationMode::Write));
    const auto volume = ParamRef::track_volume(kDrums);
    const auto pan = ParamRef::track_pan(kDrums);
    // One pass has no captured values and the other names a track that does not exist. With
    // nothing left to write there is no id and no empty undo step.
    EXPECT_FALSE(commit(h, 0, 100, {{volume, {}}, {ParamRef::track_pan(99), {{5, Level{1}}}}}));
    EXPECT_TRUE(h.read().undo_stack.empty());

    const auto id = commit(h, 0, 100, {{volume, {{50, Level{1}}}}, {pan, {{50, Level{2}}}}});
    ASSERT_TRUE(id);
    ASSERT_EQ(h.read().undo_stack.size(), 1u);
    EXPECT_EQ(h.read().undo_stack.back().id, *id);
    EXPECT_EQ(h.read().undo_stack.back().description, "Wrote 2 automation passes");
    // One undo must remove both bindings, since the two passes share a single record.
    h.undo();
    EXPECT_FALSE(h.read().binding(volume));
    EXPECT_FALSE(h.read().binding(pan));
}

TEST(StoredValues, SetParamByKind) {
    SessionHarness h(sample());
    h.edit([](Session& s, auto& cx) { s.set_param(ParamRef::track_volume(kDrums), Level{65535}, 0, cx); });
    // A full level is 1.0 * 72 - 60 = 12 dB. Pan maps level 0 to -1 in the same way.
    EXPECT_FLOAT_EQ(h.read().track(kDrums)->volume_db, 12.0f);
    h.edit([](Session& s, auto& cx) { s.set_param(ParamRef::track_pan(kDrums), Level{0}, 0, cx); });
    EXPECT_FLOAT_EQ(h.read().track(kDrums)->pan, -1.0f);
    h.edit(
        [](Session& s, auto& cx) { s.set_param(ParamRef::device_bypass(kKeys, kArp), Level{40000}, 0, cx); });
    // Bypass is a switch, so a level has to fall on one side: 40000 of 65535 is about 0.61 and
    // turns it on.
    EXPECT_TRUE(h.read().device(kArp)->bypassed);
    const auto gate = ParamRef::device_param(kKeys, kArp, 2);
    h.edit([&](Session& s, auto& cx) { s.set_param(gate, Level{65535}, 0, cx); });
    EXPECT_EQ(gate.scalar(SessionParamsView(h.read())), Level{65535});
}

// A ride folds every value into the edit it continues while that edit is the newest: one
// undo step back to the value before the ride, described by the latest value. Anything else
// on top, or no edit to continue, lands a new edit. The master level rides the same way.
TEST(StoredValues, ARideIsOneEditWhileItIsTheNewest) {
    const ParamRef volume = ParamRef::track_volume(kDrums);
    const ParamRef pan = ParamRef::track_pan(kDrums);
    struct Case {
        const char* name;
        std::optional<ParamRef> param;  // none: the master level
        bool edit_between;              // another edit lands between the second and the third value
        // An edit in between makes three records: the ride of the first two values, the other
        // edit, and a new ride for the third value.
        std::size_t records;
    };
    const Case cases[] = {
        {"volume", volume, false, 1},
        {"pan", pan, false, 1},
        {"volume under another edit", volume, true, 3},
        {"master", std::nullopt, false, 1},
        {"master under another edit", std::nullopt, true, 3},
    };
    // The master's levels in dB for the values the parameters take.
    const auto master_db = [](std::uint16_t v) { return static_cast<float>(v) / 65535.0f * 72.0f - 60.0f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(sample());
        const auto stored = [&](const Session& s) {
            if (!c.param) return s.master_db;
            const Track* t = s.track(kDrums);
            return c.param == volume ? t->volume_db : t->pan;
        };
        const float before = stored(h.read());
        // Goes in as the edit to continue and comes back as the edit that now holds the value. It
        // is empty before the first move, so that move always lands a new edit.
        std::optional<std::uint64_t> ride;
        const auto move = [&](std::uint16_t v) {
            h.edit([&](Session& s, auto& cx) {
                ride = c.param ? s.ride_param(*c.param, Level{v}, ride, 0, cx)
                               : s.ride_master_volume(master_db(v), ride, 0, cx);
            });
        };
        move(10000);
        ASSERT_TRUE(ride);
        const std::uint64_t first = *ride;
        move(20000);
        EXPECT_EQ(ride, first);
        move(20000);  // the same value again changes nothing and keeps the ride
        EXPECT_EQ(ride, first);
        if (c.edit_between) h.edit([](Session& s, auto& cx) { s.cycle_automation(kDrums, 0, cx); });
        move(30000);
        // The ride goes on only if its edit is still the newest. Otherwise folding the value into
        // it would change a record that lies under another one, so the id must differ from the
        // first.
        EXPECT_EQ(ride == first, !c.edit_between);
        ASSERT_EQ(h.read().undo_stack.size(), c.records);
        EXPECT_EQ(h.read().undo_stack.back().id, *ride);

        // A second session takes the last value in a single step. The ride has to end with the
        // same description and the same stored value, as if the steps between had not happened.
        SessionHarness plain(sample());
        plain.edit([&](Session& s, auto& cx) {
            if (c.param)
                s.set_param(*c.param, Level{30000}, 0, cx);
            else
                s.set_master_volume(0, cx, master_db(30000));
        });
        EXPECT_EQ(h.read().undo_stack.back().description, plain.read().undo_stack.back().description);
        EXPECT_FLOAT_EQ(stored(h.read()), stored(plain.read()));
        while (!h.read().undo_stack.empty()) h.undo();
        EXPECT_FLOAT_EQ(stored(h.read()), before);
    }
}

TEST(Modes, CycleThroughAllFive) {
    // Starting from Off, five steps visit every mode and end at Off again. Each step is one
    // record, and the attempt on the missing track 99 adds none.
    SessionHarness h(sample(AutomationMode::Off));
    const AutomationMode order[] = {AutomationMode::Read, AutomationMode::Touch, AutomationMode::Latch,
                                    AutomationMode::Write, AutomationMode::Off};
    for (AutomationMode next : order) {
        h.edit([](Session& s, auto& cx) { s.cycle_automation(kDrums, 0, cx); });
        EXPECT_EQ(h.read().track(kDrums)->automation, next);
    }
    h.edit([](Session& s, auto& cx) { s.cycle_automation(99, 0, cx); });
    EXPECT_EQ(h.read().undo_stack.size(), 5u);
}

TEST(ControlBindings, StoreAndClear) {
    SessionHarness h(sample());
    control::ProjectControlBinding b;
    b.element = "fader 1";
    b.target = control::SurfaceTarget::of_param(ParamRef::track_volume(kDrums));
    h.edit([&](Session& s, auto& cx) { s.bind_control(b, 0, cx); });
    EXPECT_EQ(h.read().control_bindings, std::vector<control::ProjectControlBinding>{b});
    // Passing no target removes the binding; the element's name alone picks out which one.
    h.edit([](Session& s, auto& cx) { s.apply_control_binding("fader 1", std::nullopt, 0, cx); });
    EXPECT_TRUE(h.read().control_bindings.empty());
}

}  // namespace
}  // namespace velmora
