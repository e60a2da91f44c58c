// The session's automation queries over a small session: an audio track with a
// media clip carrying a clip binding, an instrument track with an event clip
// carrying controller lanes, and a chain of built-in and hosted devices.
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace session_automation_reading_test {
namespace {

using automation::Binding;
using automation::Breakpoint;
using automation::Curve;
using automation::ParamRef;
using editor::BindingRef;
using test::bp;

constexpr TrackId kAudio = 1;
constexpr TrackId kKeys = 2;
constexpr ClipId kMediaClip = 20;
constexpr ClipId kEventClip = 21;
constexpr DeviceId kSynth = 10;
constexpr DeviceId kArp = 11;
constexpr DeviceId kHosted = 12;

// A depth of 65535 applies the curve in full; 32768 is about half.
Binding binding(ParamRef target, std::vector<Breakpoint> points, std::uint16_t depth = 65535) {
    return Binding{automation::ControlSource{Curve(std::move(points))}, target, depth};
}

// Gives a reference into the catalogue itself, so nothing is copied. An unknown name throws, which
// fails the test at once instead of leaving a track without its device.
const devices::DeviceSpec& spec(std::string_view name) {
    for (const auto& s : devices::CATALOG)
        if (s.name == name) return s;
    throw std::logic_error("no such catalogue entry");
}

// Builds a hosted device without a reading of its plugin, so the session knows its name and ports
// but none of its parameters. A test that needs parameters adds the reading itself.
devices::Device hosted_device(DeviceId id) {
    devices::Device d;
    d.id = id;
    d.name = "Shimmer";
    devices::HostedPlugin h;
    h.id = plugins::StoredPluginId::known(plugins::PluginId::vst3({1, 2, 3}));
    h.name = "Shimmer";
    d.kind = h;
    d.inputs = {devices::Port{"in", devices::Domain::Audio}};
    d.outputs = {devices::Port{"out", devices::Domain::Audio}};
    return d;
}

// A media clip at 96000 playing its source from 48000 on.
Clip offset_media_clip() {
    Clip c = testing::media_clip(kMediaClip, 96000, 96000);
    std::get<MediaClip>(c.content).source.offset = 48000;
    // The points are in source time. With the clip at 96000 and the offset at 48000, source 0
    // shows at timeline 48000 and source 48000 at 96000, so the first point lies before the clip's
    // visible start.
    c.bindings.push_back(
        binding(ParamRef::track_volume(kAudio), {bp(1, 0, 40000, Shape::Linear), bp(2, 48000, 50000)}));
    return c;
}

Clip event_clip(std::uint64_t start) {
    // The two lanes cover different cases: controller 74 has one point at tick 960, Bend has none.
    // They are given in the opposite order to the one lane_refs reports, so a listing that kept
    // the storage order would fail.
    std::vector<ControlLane> lanes{
        ControlLane(ControlTarget::for_cc(74), VoiceId{}, {ControlPoint{1, Ticks{960}, Level{65535}, {}}}),
        ControlLane(ControlTarget::Bend, VoiceId{}, {}),
    };
    auto seq =
        EventSequence::create(EventSegment{Ticks{0}, Ticks{3840}, 960}, {test::note(0, 0, 480)}, lanes);
    return Clip::event(kEventClip, "figure", TimelineSegment{Samples{start}, Samples{192000}},
                       std::move(*seq));
}

Session sample() {
    Session s = Session::blank(1, "Song");
    Track audio = testing::lane(kAudio, "Drums");
    audio.clips.push_back(offset_media_clip());
    // The volume falls in a straight line from full at 0 to nothing at 96000, which makes values
    // in between easy to work out. Pan is left unbound on purpose, as the case of a parameter with
    // only a stored value.
    audio.bindings.push_back(
        binding(ParamRef::track_volume(kAudio), {bp(1, 0, 65535, Shape::Linear), bp(2, 96000, 0)}));
    audio.bindings.push_back(binding(ParamRef::device_bypass(kAudio, kHosted), {bp(1, 0, 0)}));
    audio.chain.spine.push_back(hosted_device(kHosted));

    Track keys = testing::lane(kKeys, "Keys", devices::Domain::Events);
    keys.clips.push_back(event_clip(480000));
    keys.chain.spine.push_back(spec("arpeggiator").build(kArp));
    keys.chain.spine.push_back(spec("synth").build(kSynth));
    for (Track* t : {&audio, &keys}) {
        s.track_order.push_back(t->id);
        s.multichannel.tracks.emplace(t->id, Session::default_audio_track(*t));
        s.tracks.emplace(t->id, std::move(*t));
    }
    return s;
}

std::vector<std::uint64_t> times(const std::vector<Breakpoint>& points) {
    std::vector<std::uint64_t> out;
    for (const auto& p : points) out.push_back(p.at.value);
    return out;
}

TEST(AutomationLanes, VolumeListedOnceBeforePanAndDeviceParameters) {
    const Session s = sample();
    const auto lanes = s.lane_refs(kAudio);
    const std::vector<BindingRef> expected{
        BindingRef::for_param(ParamRef::track_volume(kAudio)),
        BindingRef::for_param(ParamRef::track_pan(kAudio)),
        BindingRef::for_param(ParamRef::device_bypass(kAudio, kHosted)),
        BindingRef::clip_param(kMediaClip, ParamRef::track_volume(kAudio)),
    };
    EXPECT_EQ(lanes, expected);
    EXPECT_TRUE(s.lane_refs(99).empty());

    // Controller lanes sort before clip parameters, in target order.
    const auto keys = s.lane_refs(kKeys);
    // The four are volume, pan and the two controller lanes. The arpeggiator and the synth add
    // none, since none of their parameters is bound.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[2], BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Bend, VoiceId{}));
    EXPECT_EQ(keys[3], BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(74), VoiceId{}));
}

TEST(AutomationLanes, ClipCurvesMoveWithTheClipAndStayPutWhenTrimmed) {
    Session s = sample();
    const auto lane = BindingRef::clip_param(kMediaClip, ParamRef::track_volume(kAudio));
    // A point shows at clip start + source time - offset: 96000 + 0 - 48000 = 48000 for the first
    // and 96000 + 48000 - 48000 = 96000 for the second.
    EXPECT_EQ(times(*s.lane_points(lane)), (std::vector<std::uint64_t>{48000, 96000}));
    // The curve starts at its first point, which here comes before the clip's own start at 96000.
    EXPECT_EQ(s.curve_start(lane), Samples{48000});

    Clip& clip = s.tracks.at(kAudio).clips[0];
    clip.timeline.start = Samples{120000};  // moved later by 24000
    EXPECT_EQ(times(*s.lane_points(lane)), (std::vector<std::uint64_t>{72000, 120000}));

    clip.timeline.start = Samples{100000};  // trimmed: start and source move together
    // Start minus offset is 100000 - 28000 = 72000, the same as 120000 - 48000 before the trim, so
    // the points keep their place on the timeline. Changing only one of the two numbers would
    // shift them.
    std::get<MediaClip>(clip.content).source.offset = 28000;
    EXPECT_EQ(times(*s.lane_points(lane)), (std::vector<std::uint64_t>{72000, 120000}));

    // A source time before the offset saturates at the timeline's zero.
    std::get<MediaClip>(clip.content).source.offset = 500000;
    // Times are unsigned, so 100000 + 0 - 500000 would wrap round to a huge value if the
    // subtraction did not stop at zero.
    EXPECT_EQ(times(*s.lane_points(lane)), (std::vector<std::uint64_t>{0, 0}));
}

TEST(AutomationLanes, ControllerLanesCountFromTheSequenceStart) {
    for (std::uint64_t start : {0ull, 480000ull, 7ull}) {
        Session s = sample();
        s.tracks.at(kKeys).clips[0].timeline.start = Samples{start};
        const auto lane = BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(74), VoiceId{});
        // Tick 960 is always sample 24000, wherever the clip lies. This differs from a clip
        // parameter, whose points move with the clip.
        EXPECT_EQ(times(*s.lane_points(lane)), std::vector<std::uint64_t>{24000}) << start;
    }
}

TEST(AutomationLanes, UnresolvedLanesGiveNothing) {
    const Session s = sample();
    const std::vector<BindingRef> missing{
        BindingRef::for_param(ParamRef::track_pan(kAudio)),                          // no binding
        BindingRef::for_param(ParamRef::track_volume(99)),                           // no track
        BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Timbre, VoiceId{}),  // no such lane
        BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(74), VoiceId{1}),
        BindingRef::clip_lane(kAudio, kMediaClip, ControlTarget::for_cc(74), VoiceId{}),  // not events
        BindingRef::clip_param(kMediaClip, ParamRef::track_pan(kAudio)),
        BindingRef::clip_param(99, ParamRef::track_volume(kAudio)),
    };
    // The three queries have to agree that a lane does not exist, so that a caller may ask any of
    // them first. The trace names the lane that failed.
    for (const auto& lane : missing) {
        SCOPED_TRACE(editor::debug(lane));
        EXPECT_FALSE(s.lane_points(lane));
        EXPECT_FALSE(s.curve_start(lane));
        EXPECT_FALSE(s.curve_summary(lane));
    }
}

TEST(AutomationValues, ModeAndDepth) {
    Session s = sample();
    const auto volume = ParamRef::track_volume(kAudio);
    const auto lane = BindingRef::for_param(volume);
    EXPECT_EQ(s.param_value(volume, Samples{0}), Level{65535});
    // Halfway along the line from 65535 to 0 the value is 32767.5, which rounds up to 32768.
    EXPECT_EQ(s.automated_value(lane, Samples{48000}), Level{32768});

    // The three readings part ways in Off: param_value falls back to the stored value,
    // automated_value gives nothing, and lane_value_at still reads the curve.
    s.tracks.at(kAudio).automation = AutomationMode::Off;
    EXPECT_EQ(s.param_value(volume, Samples{0}), Level::from_normalized(60.0f / 72.0f));  // stored 0 dB
    EXPECT_FALSE(s.automated_value(lane, Samples{0}));
    EXPECT_EQ(s.lane_value_at(lane, Samples{0}), Level{65535});  // the raw curve, whatever the mode

    s.tracks.at(kAudio).automation = AutomationMode::Read;
    struct Case {
        ParamRef param;
        std::uint16_t expected;
    };
    // Half depth scales the curve from a resting point, not from the stored value. Pan rests in
    // the centre, so 32768 plus half of the remaining 32767 gives 49152; volume rests at zero, so
    // half of 65535 gives 32768, although its stored level for 0 dB is higher.
    for (const Case& c : {Case{ParamRef::track_pan(kAudio), 49152}, Case{volume, 32768}}) {
        auto& bindings = s.tracks.at(kAudio).bindings;
        // Each round swaps out the first binding only: volume's in the first round, then the pan
        // binding that the first round put there. The bypass binding behind it stays.
        bindings.erase(bindings.begin());
        bindings.insert(bindings.begin(), binding(c.param, {bp(1, 0, 65535)}, 32768));
        EXPECT_EQ(s.param_value(c.param, Samples{10}), Level{c.expected});
        EXPECT_EQ(s.automated_value(BindingRef::for_param(c.param), Samples{10}), Level{c.expected});
    }
}

TEST(AutomationValues, ClipLanesReadInSourceTime) {
    const Session s = sample();
    const auto lane = BindingRef::clip_param(kMediaClip, ParamRef::track_volume(kAudio));
    // Timeline 72000 is source 24000: halfway between 40000 and 50000.
    EXPECT_EQ(s.automated_value(lane, Samples{72000}), Level{45000});
    EXPECT_EQ(s.lane_value_at(lane, Samples{72000}), Level{45000});
    const auto controller = BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(74), VoiceId{});
    // A controller lane belongs to the notes of its clip and drives no parameter, so it has no
    // automated value. Its curve can still be read, and gives full level at its only point.
    EXPECT_FALSE(s.automated_value(controller, Samples{24000}));
    EXPECT_EQ(s.lane_value_at(controller, Samples{24000}), Level{65535});
    // A controller lane without points has no value; a parameter lane falls back to its stored value.
    EXPECT_FALSE(s.lane_value_at(BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Bend, VoiceId{}),
                                 Samples{0}));
    EXPECT_EQ(s.lane_value_at(BindingRef::for_param(ParamRef::track_pan(kAudio)), Samples{0}), Level{32768});
}

TEST(AutomationText, ValuesLabelsAndAxes) {
    const Session s = sample();
    const auto controller = BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(74), VoiceId{});
    const auto bend = BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Bend, VoiceId{});
    const auto volume = BindingRef::for_param(ParamRef::track_volume(kAudio));
    const auto pan = BindingRef::for_param(ParamRef::track_pan(kAudio));
    // A level is shown as its share of 127, rounded: 32768 gives 63.5009 and so 64. The pair 259
    // and 258 marks the first rounding step, at 0.502 and 0.49998.
    for (auto [value, text] : {std::pair{0, "0"}, {65535, "127"}, {32768, "64"}, {259, "1"}, {258, "0"}})
        EXPECT_EQ(s.curve_value_at(controller, Level{static_cast<std::uint16_t>(value)}), text);
    EXPECT_EQ(s.curve_value_at(volume, Level{65535}), "+12.0 dB");
    EXPECT_EQ(s.curve_value_label(volume, Samples{0}), "+12.0 dB");
    EXPECT_EQ(s.curve_value_label(controller, Samples{24000}), "127");
    // The Bend lane exists but has no points, so there is no value to label. The axis below does
    // not depend on points and is still complete.
    EXPECT_FALSE(s.curve_value_label(bend, Samples{0}));

    const auto bend_axis = s.curve_axis(bend);
    EXPECT_EQ(bend_axis.top, "127");
    EXPECT_EQ(bend_axis.bottom, "0");
    // Bend rests in the middle of its range and swings both ways, while controller 74 rests at the
    // bottom. A bipolar axis goes together with a resting value in the centre.
    EXPECT_FLOAT_EQ(bend_axis.rest, 32768.0f / 65535.0f);
    EXPECT_TRUE(bend_axis.bipolar);
    EXPECT_FALSE(s.curve_axis(controller).bipolar);
    EXPECT_EQ(s.curve_axis(controller).rest, 0.0f);

    const auto pan_axis = s.curve_axis(pan);
    EXPECT_EQ(pan_axis.top, "R100");
    EXPECT_EQ(pan_axis.bottom, "L100");
    EXPECT_TRUE(pan_axis.bipolar);
    EXPECT_FALSE(s.curve_axis(volume).bipolar);
    // One step means two positions, bypassed or active, with nothing between them. Dragged values
    // rely on this to snap.
    EXPECT_EQ(s.curve_axis(BindingRef::for_param(ParamRef::device_bypass(kAudio, kHosted))).steps, 1u);
}

TEST(AutomationText, Summaries) {
    Session s = sample();
    const auto volume = BindingRef::for_param(ParamRef::track_volume(kAudio));
    // The text goes from the lowest value to the highest, not in order of time: this curve starts
    // at +12 dB and falls to -60 dB.
    EXPECT_EQ(s.curve_summary(volume), (CurveSummary{"-60.0 dB to +12.0 dB", 2, true}));
    s.tracks.at(kAudio).bindings[0] =
        binding(ParamRef::track_volume(kAudio), {bp(1, 0, 40000), bp(2, 9, 40000)});
    // When all points have the same value the summary shows it once instead of as a range from a
    // value to itself.
    EXPECT_EQ(s.curve_summary(volume)->text, s.curve_value_at(volume, Level{40000}));
    const auto bend = BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Bend, VoiceId{});
    EXPECT_EQ(s.curve_summary(bend), (CurveSummary{"64", 0, false}));  // the axis's rest value
}

TEST(ShownCurves, SliceRunsFromTheNeighbourBeforeToTheNeighbourAfter) {
    Session s = sample();
    s.tracks.at(kAudio).bindings[0] =
        binding(ParamRef::track_volume(kAudio),
                {bp(1, 0, 0), bp(2, 100, 1), bp(3, 200, 2), bp(4, 300, 3), bp(5, 400, 4)});
    const auto lane = BindingRef::for_param(ParamRef::track_volume(kAudio));
    struct Case {
        std::uint64_t start, span;
        std::vector<std::uint64_t> expected;
    };
    // The slice takes in one point beyond each edge, so that a segment crossing the window has
    // both its ends. The window from 120 to 170 has no point inside and still gives 100 and 200.
    // Past the last point, or before the second, only the neighbours that exist are given.
    const Case cases[] = {
        {120, 50, {100, 200}},                           // between two points
        {100, 100, {0, 100, 200, 300}},                  // points on both edges: one more each side
        {1000, 10, {400}},                               // after every point
        {0, 0, {0, 100}},                                // before: the first point and the next
        {150, std::uint64_t(-1), {100, 200, 300, 400}},  // the end saturates
    };
    for (const auto& c : cases) {
        const auto shown =
            s.shown_curve(lane, CurveWindow{Samples{c.start}, Samples{c.span}}, Samples{0}, 0.0f);
        ASSERT_TRUE(shown);
        EXPECT_EQ(times(*shown->points), c.expected) << c.start;
        EXPECT_TRUE(shown->has_curve);
        // The width passed above is 0, and no slice counts as dense at that width, however many
        // points it holds.
        EXPECT_FALSE(shown->dense);
        // The label is the value at the time in the third argument, sample 0, not at the window's
        // start. The curve is at level 0 there, which reads as -60 dB.
        EXPECT_EQ(shown->label, "-60.0 dB");
    }
    // Three points in a width of 6 are more than one per three units.
    EXPECT_TRUE(s.shown_curve(lane, {Samples{120}, Samples{50}}, Samples{0}, 3.0f)->dense);
    // This slice holds two points, 100 and 200. At a width of 3 that is more than one for every
    // three units; at 6 it is exactly one, which does not yet count as dense.
    EXPECT_FALSE(s.shown_curve(lane, {Samples{120}, Samples{50}}, Samples{0}, 6.0f)->dense);
}

TEST(ShownCurves, MissingCurvesAndLanes) {
    const Session s = sample();
    const CurveWindow window{Samples{0}, Samples{100000}};
    const auto unbound =
        s.shown_curve(BindingRef::for_param(ParamRef::track_pan(kAudio)), window, Samples{0}, 100.0f);
    // An unbound parameter still gives a result: no points, no curve, and a label from its stored
    // value, the centre. A lane that does not exist gives nothing at all, as the Timbre query
    // below shows.
    ASSERT_TRUE(unbound);
    EXPECT_TRUE(unbound->points->empty());
    EXPECT_FALSE(unbound->has_curve);
    EXPECT_EQ(unbound->label, "C");
    EXPECT_FALSE(s.shown_curve(BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Timbre, VoiceId{}),
                               window, Samples{0}, 100.0f));
    const auto controller =
        s.shown_curve(BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::for_cc(74), VoiceId{}), window,
                      Samples{24000}, 100.0f);
    ASSERT_TRUE(controller);
    EXPECT_EQ(times(*controller->points), std::vector<std::uint64_t>{24000});
    const auto clip = s.shown_curve(BindingRef::clip_param(kMediaClip, ParamRef::track_volume(kAudio)),
                                    CurveWindow{Samples{50000}, Samples{10}}, Samples{72000}, 0.0f);
    ASSERT_TRUE(clip);
    // The window from 50000 to 50010 is compared in timeline time, where the points lie at 48000
    // and 96000. In source time they are 0 and 48000, and the slice would hold only the last one.
    EXPECT_EQ(times(*clip->points), (std::vector<std::uint64_t>{48000, 96000}));
}

TEST(AutomationGestures, WritesEnvelopeByModeHeldAndPlaying) {
    Session s = sample();
    const auto volume = ParamRef::track_volume(kAudio);
    struct Case {
        AutomationMode mode;
        bool playing, held, expected;
    };
    // Nothing is written while playback stands still. While it runs, Touch writes only as long as
    // the control is held, whereas Latch and Write need no hand on it; Read and Off never write,
    // even with the control held.
    const Case cases[] = {
        {AutomationMode::Touch, true, true, true},   {AutomationMode::Touch, true, false, false},
        {AutomationMode::Touch, false, true, false}, {AutomationMode::Latch, true, false, true},
        {AutomationMode::Write, true, false, true},  {AutomationMode::Latch, false, true, false},
        {AutomationMode::Read, true, true, false},   {AutomationMode::Off, true, true, false},
    };
    for (const auto& c : cases) {
        s.tracks.at(kAudio).automation = c.mode;
        EXPECT_EQ(s.writes_envelope(volume, c.playing, c.held), c.expected)
            << static_cast<int>(c.mode) << c.playing << c.held;
    }
    s.tracks.at(kAudio).automation = AutomationMode::Write;
    // The missing track has no mode, so the answer is no even while playing and holding.
    EXPECT_FALSE(s.writes_envelope(ParamRef::track_volume(99), true, true));
    // A hosted parameter that no reading lists can be neither bound nor written.
    EXPECT_FALSE(s.writes_envelope(ParamRef::device_param(kAudio, kHosted, 5), true, true));
}

TEST(AutomationGestures, Marks) {
    Session s = sample();
    const auto volume = ParamRef::track_volume(kAudio);
    const auto lane = BindingRef::for_param(volume);
    struct Case {
        AutomationMode mode;
        std::optional<ParamRef> touched;
        std::optional<AutomationMark> expected;
    };
    // The touched parameter changes the mark only on its own lane: with pan touched in Write,
    // volume still just follows its curve. Latch and Write share one mark, and Off shows none even
    // for a touched parameter.
    const Case cases[] = {
        {AutomationMode::Read, std::nullopt, AutomationMark::Follows},
        {AutomationMode::Touch, volume, AutomationMark::Touched},
        {AutomationMode::Latch, volume, AutomationMark::Latched},
        {AutomationMode::Write, volume, AutomationMark::Latched},
        {AutomationMode::Write, ParamRef::track_pan(kAudio), AutomationMark::Follows},
        {AutomationMode::Off, volume, std::nullopt},
    };
    for (const auto& c : cases) {
        s.tracks.at(kAudio).automation = c.mode;
        EXPECT_EQ(s.automation_mark(lane, c.touched), c.expected) << static_cast<int>(c.mode);
    }
    s.tracks.at(kAudio).automation = AutomationMode::Read;
    // Pan has no curve to follow, so it gets no mark although the mode is Read.
    EXPECT_FALSE(s.automation_mark(BindingRef::for_param(ParamRef::track_pan(kAudio)), std::nullopt));
    // The lane of a clip answers to the parameter it drives, so touching the track's volume marks
    // the clip's volume curve as well.
    EXPECT_EQ(s.automation_mark(BindingRef::clip_param(kMediaClip, volume), volume), AutomationMark::Touched);
    EXPECT_FALSE(s.automation_mark(BindingRef::clip_lane(kKeys, kEventClip, ControlTarget::Bend, VoiceId{}),
                                   std::nullopt));
}

TEST(AutomationGestures, DraggedPoints) {
    const Session s = sample();
    const auto lane = BindingRef::for_param(ParamRef::track_volume(kAudio));
    const automation::PointId first[] = {1};
    // The time and the value are distances, not targets: the selected point goes from 0 to 1000
    // while the unselected one stays at 96000.
    const auto moved = s.dragged_points_ref(lane, first, 1000, 0.0f);
    ASSERT_TRUE(moved);
    EXPECT_EQ(times(*moved), (std::vector<std::uint64_t>{1000, 96000}));
    // Moving by 96000 would put two points at the same time, so the drag gives nothing instead of
    // dropping or reordering a point. An empty selection gives nothing as well.
    EXPECT_FALSE(s.dragged_points_ref(lane, first, 96000, 0.0f));  // onto its unselected neighbour
    EXPECT_FALSE(s.dragged_points_ref(lane, {}, 10, 0.0f));
    // Bypass has one step: values snap to either end.
    const automation::PointId only[] = {1};
    const auto snapped =
        s.dragged_points_ref(BindingRef::for_param(ParamRef::device_bypass(kAudio, kHosted)), only, 0, 0.6f);
    ASSERT_TRUE(snapped);
    // The point starts at level 0 and is raised by 0.6. That is nearer to 1 than to 0, so it snaps
    // to full level.
    EXPECT_EQ(snapped->front().value, Level{65535});
}

TEST(AutomatableParameters, GroupsPerDevice) {
    Session s = sample();
    const auto audio = s.automatable(kAudio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].title, "Drums");
    EXPECT_EQ(audio[0].choices, (std::vector<ParamChoice>{{ParamRef::track_volume(kAudio), "vol", "+0.0 dB"},
                                                          {ParamRef::track_pan(kAudio), "pan", "C"}}));
    // The flag is an optional, and this checks that it is empty: the track's own group is no
    // device. The checks against false below ask for something else, a device that is known not to
    // be an instrument.
    EXPECT_FALSE(audio[0].instrument);
    EXPECT_EQ(audio[1].title, "Shimmer");
    EXPECT_EQ(audio[1].choices,
              (std::vector<ParamChoice>{{ParamRef::device_bypass(kAudio, kHosted), "bypass", "active"}}));
    // The note explains the short list: until the plugin's parameters are read, bypass is the only
    // thing the device can offer. With the reading in place below, the note disappears.
    EXPECT_EQ(audio[1].note, "not read yet");
    EXPECT_EQ(audio[1].instrument, false);

    const auto keys = s.automatable(kKeys);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].title, "arpeggiator");
    EXPECT_EQ(keys[1].instrument, false);
    EXPECT_FALSE(keys[1].note);
    ASSERT_EQ(keys[1].choices.size(), 5u);
    EXPECT_EQ(keys[1].choices[1].param.kind, ParamRef::Kind::DeviceParam);
    EXPECT_EQ(keys[2].title, "synth");
    EXPECT_EQ(keys[2].instrument, true);
    EXPECT_EQ(keys[2].note, "native \u00b7 no values (\u00a712)");
    EXPECT_TRUE(s.automatable(99).empty());

    // A reading lists only automatable rows that are neither bypass nor read-only.
    auto reading = std::make_shared<plugins::PluginReading>();
    const auto row = [](plugins::ParamId id, std::string name, bool automatable, bool bypass,
                        bool read_only) {
        plugins::PluginParam p;
        p.id = id;
        p.name = std::move(name);
        p.automatable = automatable;
        p.is_bypass = bypass;
        p.read_only = read_only;
        p.default_value = 0.5;
        return p;
    };
    reading->params = {row(1, "mix", true, false, false), row(2, "bypass", true, true, false),
                       row(3, "meter", true, false, true), row(4, "secret", false, false, false),
                       row(5, "size", true, false, false)};
    // Readings are kept by device id beside the tracks, so adding one changes the list without
    // touching the device itself.
    s.device_readings[kHosted] = reading;
    // This copies the group on purpose: automatable returns a new vector, and a reference into it
    // would outlive it.
    const auto read = s.automatable(kAudio)[1];
    // Bypass comes from the device itself, followed by rows 1 and 5. Row 2 would offer bypass a
    // second time, row 3 cannot be written, and row 4 is not automatable.
    ASSERT_EQ(read.choices.size(), 3u);
    EXPECT_EQ(read.choices[1].label, "mix");
    EXPECT_EQ(read.choices[2].label, "size");
    EXPECT_FALSE(read.note);
}

}  // namespace
}  // namespace session_automation_reading_test
}  // namespace velmora
