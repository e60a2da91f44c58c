// Value edits landed on a realized graph's retained nodes: the check that admits a batch, the
// landing on clip mixers and filter nodes with their removals, the track controls on each slice
// mixer's lanes, and the refusal of keyframed clip gates.
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"
#include "kestrel/kestrel-timeline/realize_graph/value_edits.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {
namespace {

// Expected spellings of mixer addresses. The bracketed number is the mixer input, called a lane
// below, and a gain write shows up under "master".
constexpr std::string_view kMaster0 = "audio_mixer.input[0].master";
constexpr std::string_view kMaster1 = "audio_mixer.input[1].master";
constexpr std::string_view kSolo0 = "audio_mixer.input[0].solo";

AuthoredValue constant_float(float v) { return AuthoredValue::constant(ControlValue::of_float(v)); }

// Two points, at ticks 0 and 48000, make the value keyframed even when both ends are equal.
AuthoredValue ramp(float from, float to) {
    return AuthoredValue::keyframes(
        {ClipControlPoint{ControlValue::of_float(from), Timestamp{0.0, kTicks}},
         ClipControlPoint{ControlValue::of_float(to), Timestamp{48000.0, kTicks}}});
}

ClipControlWrite gain_write(AuthoredValue value) {
    return ClipControlWrite{MixerControl::gain(), std::move(value)};
}
ClipControlWrite solo_write(bool on) {
    return ClipControlWrite{MixerControl::solo(), AuthoredValue::constant(ControlValue::of_bool(on))};
}
TrackControlWrite track_gain(float v) { return TrackControlWrite{MixerControl::gain(), constant_float(v)}; }

// The parsed address is dereferenced unchecked, so the formatted text must stay a valid control
// address, such as "vst3.param[1]" for index 1.
ControlWrite param_write(std::uint32_t index, float v) {
    return ControlWrite{*ControlAddress::from_str(fmt::format("vst3.param[{}]", index)), constant_float(v)};
}

// A constant is stored as a set with a single point at position 0. The tests use this both to seed
// a fake node with an earlier value and to state what it should hold afterwards.
ControlSet constant_set(const ControlValue& value) {
    ControlSet set(kControlSetTimebase);
    EXPECT_TRUE(set.set(ControlPoint{value, 0}));
    return set;
}

// Nothing here initializes the switch or reads from it. What counts is whether a locus has one,
// since the landing check answers differently without it.
std::shared_ptr<IDownstreamSwitch> downstream() {
    return construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
}

// A realized clip span: an audio switch, optionally a clip mixer and retained filter nodes.
SpanLocus clip_locus(std::shared_ptr<FakeNode> mixer = nullptr,
                     std::map<element_ids::FilterId, std::shared_ptr<INode>> filters = {}) {
    // The audio_chain_spec stays unset here; Landing::land fills it in for tests that need a
    // record of what was realized.
    SpanLocus locus;
    locus.audio_switch = downstream();
    locus.secondary_mixer = std::move(mixer);
    locus.filter_nodes = std::move(filters);
    return locus;
}

// The same small number names the filter in the clip, in the retained nodes and in the edit, and
// the tests rely on these matching.
authoring::Filter vst3_filter(std::uint32_t n, std::vector<ControlWrite> controls = {}) {
    return authoring::Filter{filter_id(n), "vst3", std::move(controls)};
}

// The removed flag tells the landing that a control was taken away. Without it, a set left on the
// node by an earlier write is not cleared.
SpanValueEdits clip_audio_edit(bool removed = false) {
    SpanValueEdits edits;
    edits.clip_audio = true;
    edits.clip_audio_removed = removed;
    return edits;
}

// Names the filter as edited but not as having lost controls; a test adds removed_filter_controls
// itself when it needs that.
SpanValueEdits filter_edit(std::uint32_t n) {
    SpanValueEdits edits;
    edits.filters = {filter_id(n)};
    return edits;
}

// The check refuses in two situations: the clip has writes but its span has a switch and no mixer,
// or the clip still carries an edited filter that is neither retained nor added to that same span.
// Every other case has nothing to write or has a node to write to.
TEST(InPlaceEdits, TheLandingCheckAdmitsOnlyEditsWhoseNodesAreThere) {
    const SpanKey one = SpanKey::of_clip(clip_id(1));
    struct Case {
        const char* what;
        std::vector<ClipControlWrite> clip_controls;
        std::vector<authoring::Filter> filters;
        std::optional<SpanLocus> locus;  // none: the map lacks the span
        SpanValueEdits edits;
        // Filters the same batch adds, by span. An add counts only under the edited span's own
        // key, which is why the entry for clip 2 does not help clip 1.
        std::map<SpanKey, std::vector<element_ids::FilterId>> adds;
        bool admitted;
    };
    // With no audio switch the span is admitted even though the clip has a gain write and there is
    // no mixer. Compare the refused case, which differs only in having the switch.
    SpanLocus no_switch;
    const std::vector<Case> cases{
        {"span the map lacks",
         {gain_write(constant_float(1))},
         {},
         std::nullopt,
         clip_audio_edit(),
         {},
         true},
        {"span without an audio switch",
         {gain_write(constant_float(1))},
         {},
         no_switch,
         clip_audio_edit(),
         {},
         true},
        {"clip audio, clip without writes, no mixer", {}, {}, clip_locus(), clip_audio_edit(), {}, true},
        {"clip audio, clip with writes, no mixer",
         {gain_write(constant_float(1))},
         {},
         clip_locus(),
         clip_audio_edit(),
         {},
         false},
        {"clip audio with a mixer",
         {gain_write(constant_float(1))},
         {},
         clip_locus(FakeNode::make(kMixerRoot)),
         clip_audio_edit(),
         {},
         true},
        {"filter the clip no longer carries", {}, {}, clip_locus(), filter_edit(1), {}, true},
        {"retained filter",
         {},
         {vst3_filter(1)},
         clip_locus(nullptr, {{filter_id(1), FakeNode::make(kVst3Root)}}),
         filter_edit(1),
         {},
         true},
        {"filter added by the same batch",
         {},
         {vst3_filter(1)},
         clip_locus(),
         filter_edit(1),
         {{one, {filter_id(1)}}},
         true},
        {"filter added to another span",
         {},
         {vst3_filter(1)},
         clip_locus(),
         filter_edit(1),
         {{SpanKey::of_clip(clip_id(2)), {filter_id(1)}}},
         false},
        {"held filter, not retained, not added",
         {},
         {vst3_filter(1)},
         clip_locus(),
         filter_edit(1),
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clip's id is 1, the same as in the key `one`, so the check can find the authored
        // clip behind the span.
        ClipDescriptor described = clip(1, "/a.wav", 100, 0);
        described.controls = c.clip_controls;
        described.filters = c.filters;
        const std::vector<authoring::Track> tracks{track(0, {described})};
        SurgeryMap map;
        // Without a locus the map stays empty, and the edit then refers to a span that is not
        // realized.
        if (c.locus) map.span_loci.emplace(one, *c.locus);
        EXPECT_EQ(graph_mutations::value_edits_land_surgically(map, {{one, c.edits}}, tracks, c.adds),
                  c.admitted);
    }
    // A silence span has no clip behind it, so a clip audio edit on it passes even with no tracks
    // at all.
    SurgeryMap fills;
    fills.span_loci.emplace(SpanKey::audio_silence(0), clip_locus());
    EXPECT_TRUE(graph_mutations::value_edits_land_surgically(
        fills, {{SpanKey::audio_silence(0), clip_audio_edit()}}, {}, {}));
    // An empty batch is admitted, whatever the map holds or lacks.
    EXPECT_TRUE(graph_mutations::value_edits_land_surgically(SurgeryMap{}, {}, {}, {}));
    // No authoring clip under the span's id: nothing to check.
    SurgeryMap orphan;
    orphan.span_loci.emplace(SpanKey::of_clip(clip_id(9)), clip_locus());
    EXPECT_TRUE(graph_mutations::value_edits_land_surgically(
        orphan, {{SpanKey::of_clip(clip_id(9)), clip_audio_edit()}}, {track(0, {clip(1, "/a.wav", 100, 0)})},
        {}));
}

// One span landed in place: what the mixer and the filter node hold afterwards.
struct Landing {
    // The test and the locus share these nodes, so writes made through the map can be read back
    // here.
    std::shared_ptr<FakeNode> mixer = FakeNode::make(kMixerRoot);
    std::shared_ptr<FakeNode> filter = FakeNode::make(kVst3Root);
    SurgeryMap map;
    ClipDescriptor described = clip(1, "/a.wav", 100, 0);

    // The span as realized from `before`; the clip authored as `described` now.
    KestrelResult<void> land(const ClipDescriptor& before, const SpanValueEdits& edits) {
        // The locus records `before` as what was realized, but the nodes' controls are not filled
        // in to match. A test that depends on an earlier value must seed the mixer or filter
        // itself. Call this once per Landing, because emplace keeps an existing entry and would
        // ignore a second `before`.
        SpanLocus locus = clip_locus(mixer, {{filter_id(1), filter}});
        locus.audio_chain_spec = AudioChainSpec::from_clip(before);
        map.span_loci.emplace(SpanKey::of_clip(clip_id(1)), std::move(locus));
        const std::vector<authoring::Track> tracks{track(0, {described})};
        return graph_mutations::apply_value_edits_to_surgery(map, {{SpanKey::of_clip(clip_id(1)), edits}},
                                                             TracksContext{tracks, kTicks});
    }
    // Throws if land has not run, because the span is only put in the map there.
    const SpanLocus& locus() const { return map.span_loci.at(SpanKey::of_clip(clip_id(1))); }
};

TEST(InPlaceEdits, AConstantGainBecomingKeyframesReplacesThePointWithAKeyedSet) {
    Landing landing;
    ClipDescriptor before = landing.described;
    before.controls = {gain_write(constant_float(0.5f))};
    landing.mixer->controls[std::string(kMaster0)] = constant_set(ControlValue::of_float(0.5f));
    landing.described.controls = {gain_write(ramp(0.0f, 1.0f))};
    auto landed = landing.land(before, clip_audio_edit());
    ASSERT_TRUE(landed) << landed.error().message();
    // The expected set goes through build_keyframe_set too, so equality also proves that the old
    // 0.5 point is gone and was not merged with the ramp.
    auto expected = build_keyframe_set(*ramp(0.0f, 1.0f).as_keyframes(), "x");
    ASSERT_TRUE(expected);
    EXPECT_EQ(landing.mixer->at(std::string(kMaster0)), *expected);
    EXPECT_EQ(landing.mixer->controls.size(), 1u);
    // On success the record moves from `before` to the clip as now authored, so it keeps
    // describing what the node holds.
    EXPECT_EQ(landing.locus().audio_chain_spec, AudioChainSpec::from_clip(landing.described));
}

TEST(InPlaceEdits, ARemovedSoloReturnsToItsDefaultAndTheRestIsSetAgain) {
    Landing landing;
    ClipDescriptor before = landing.described;
    before.controls = {gain_write(constant_float(0.5f)), solo_write(true)};
    landing.mixer->controls[std::string(kMaster0)] = constant_set(ControlValue::of_float(0.5f));
    landing.mixer->controls[std::string(kSolo0)] = constant_set(ControlValue::of_bool(true));
    landing.described.controls = {gain_write(constant_float(0.25f))};
    // The flag is needed because no write for solo remains in the clip: the address to clear can
    // only come from the earlier state.
    auto landed = landing.land(before, clip_audio_edit(true));
    ASSERT_TRUE(landed) << landed.error().message();
    // An empty result means the node holds no set at this address. That differs from holding an
    // explicit false.
    EXPECT_FALSE(landing.mixer->at(std::string(kSolo0)));
    // Gain ends at 0.25, so clearing the removed control has not wiped or kept back the write that
    // remains.
    EXPECT_EQ(landing.mixer->at(std::string(kMaster0)), constant_set(ControlValue::of_float(0.25f)));
}

// Each case seeds the node with the `before` values, lands `now`, and compares the addresses left.
// In the last case param[1] keeps its set although no write mentions it any more, because only the
// removal flag clears it.
TEST(InPlaceEdits, FilterControlsLandOnTheRetainedNodeAfterTheirRemovals) {
    struct Case {
        const char* what;
        std::vector<ControlWrite> before;
        std::vector<ControlWrite> now;
        bool removed;
        std::vector<std::string> held;
    };
    const std::vector<Case> cases{
        {"changed value", {param_write(0, 0.2f)}, {param_write(0, 0.7f)}, false, {"vst3.param[0]"}},
        {"a control taken away",
         {param_write(0, 0.2f), param_write(1, 0.4f)},
         {param_write(0, 0.2f)},
         true,
         {"vst3.param[0]"}},
        {"taken away without the removal flag stays",
         {param_write(0, 0.2f), param_write(1, 0.4f)},
         {param_write(0, 0.2f)},
         false,
         {"vst3.param[0]", "vst3.param[1]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Landing per case keeps one case's sets and span from reaching the next.
        Landing landing;
        ClipDescriptor before = landing.described;
        before.filters = {vst3_filter(1, c.before)};
        // as_constant is dereferenced, so the cases may only use constant values in `before`.
        for (const ControlWrite& write : c.before)
            landing.filter->controls[write.address.display()] = constant_set(*write.value.as_constant());
        landing.described.filters = {vst3_filter(1, c.now)};
        SpanValueEdits edits = filter_edit(1);
        if (c.removed) edits.removed_filter_controls = {filter_id(1)};
        auto landed = landing.land(before, edits);
        ASSERT_TRUE(landed) << landed.error().message();
        std::vector<std::string> held;
        // Addresses are gathered in the container's iteration order, and `held` in the cases must
        // list them in that order.
        for (const auto& [address, set] : landing.filter->controls) held.push_back(address);
        EXPECT_EQ(held, c.held);
        // Reads the first write of `now` as the value of param[0], so every case needs param 0
        // first and at least one write.
        EXPECT_EQ(landing.filter->at("vst3.param[0]"), constant_set(*c.now.front().value.as_constant()));
    }
}

// One batch that changes a clip's gain and one of its filter's parameters lands both.
TEST(InPlaceEdits, AClipsGainAndItsFilterChangedTogetherBothLand) {
    Landing landing;
    ClipDescriptor before = landing.described;
    before.controls = {gain_write(constant_float(0.5f))};
    before.filters = {vst3_filter(1, {param_write(0, 0.2f)})};
    landing.mixer->controls[std::string(kMaster0)] = constant_set(ControlValue::of_float(0.5f));
    landing.filter->controls["vst3.param[0]"] = constant_set(ControlValue::of_float(0.2f));
    landing.described.controls = {gain_write(constant_float(0.25f))};
    landing.described.filters = {vst3_filter(1, {param_write(0, 0.7f)})};
    // One entry carries both changes. A landing that stopped after the clip's audio would leave
    // param[0] at 0.2.
    SpanValueEdits edits = clip_audio_edit();
    edits.filters = {filter_id(1)};
    auto landed = landing.land(before, edits);
    ASSERT_TRUE(landed) << landed.error().message();
    EXPECT_EQ(landing.mixer->at(std::string(kMaster0)), constant_set(ControlValue::of_float(0.25f)));
    EXPECT_EQ(landing.filter->at("vst3.param[0]"), constant_set(ControlValue::of_float(0.7f)));
}

TEST(InPlaceEdits, SpansWithoutAClipOrAFilterAreSkipped) {
    // The edited filter is gone from the clip, and a second edited span names a clip no track holds.
    Landing landing;
    ClipDescriptor before = landing.described;
    before.filters = {vst3_filter(1, {param_write(0, 0.2f)})};
    SpanLocus orphan = clip_locus(FakeNode::make(kMixerRoot));
    landing.map.span_loci.emplace(SpanKey::of_clip(clip_id(9)), orphan);
    auto landed = landing.land(before, filter_edit(1));
    ASSERT_TRUE(landed) << landed.error().message();
    // The clip no longer carries filter 1, so its retained node gets no write, yet the landing
    // succeeds and the record below still moves on.
    EXPECT_TRUE(landing.filter->controls.empty());
    EXPECT_EQ(landing.locus().audio_chain_spec, AudioChainSpec::from_clip(landing.described));
    EXPECT_FALSE(landing.map.span_loci.at(SpanKey::of_clip(clip_id(9))).audio_chain_spec);
}

TEST(InPlaceEdits, AFailedLandingKeepsWhatLandedAndLeavesTheRecordOfTheFailingSpan) {
    Landing landing;
    // Makes the fake filter reject the write of 0.5, so the landing fails on a node that does
    // exist.
    landing.filter->refuse_writes = true;
    ClipDescriptor before = landing.described;
    before.filters = {vst3_filter(1, {param_write(0, 0.2f)})};
    landing.described.filters = {vst3_filter(1, {param_write(0, 0.5f)})};
    auto landed = landing.land(before, filter_edit(1));
    ASSERT_FALSE(landed);
    // The record may move only after the span's writes succeed. Moved earlier, it would claim 0.5
    // for a node that never accepted it.
    EXPECT_EQ(landing.locus().audio_chain_spec, AudioChainSpec::from_clip(before));
}

// The track index is taken as given, not looked up, so it must match the owner in TrackScene: 0
// for clips 1 and 2, 1 for clip 3, 2 for clip 4.
SliceMember member_of(std::uint32_t clip, std::int32_t track_index) {
    return SliceMember{SpanKey::of_clip(clip_id(clip)), 0, 0, 0, track_index};
}

// Audio slices of mixers over the members given; tracks 0, 1, 2 own clips 1 and 2, 3, 4.
struct TrackScene {
    std::vector<authoring::Track> tracks{track(0, {clip(1, "/a.wav", 100, 0), clip(2, "/a.wav", 100, 100)}),
                                         track(1, {clip(3, "/a.wav", 100, 0)}),
                                         track(2, {clip(4, "/a.wav", 100, 0)})};
    SurgeryMap map;
    // Entry i is the mixer of the i-th slice added, shared with the map so that tests can read
    // what landed.
    std::vector<std::shared_ptr<FakeNode>> mixers;

    // Member order decides the lanes: the first member feeds input[0], the second input[1]. Each
    // slice covers 100 units from its start.
    void add_slice(std::vector<SliceMember> members, std::int64_t start) {
        mixers.push_back(FakeNode::make(kMixerRoot));
        map.audio_slice_loci.push_back(SliceLocus{
            Slice{std::move(members), std::nullopt, start, start + 100}, {}, {}, {}, mixers.back()});
    }
    // Track edits enter through a different function than clip and filter edits, and they look at
    // slice mixers instead of a span's own mixer.
    KestrelResult<void> land(const std::map<SpanKey, SpanValueEdits>& edits) {
        return realize_graph::apply_track_value_edits(map, edits, TracksContext{tracks, kTicks});
    }
};

// The edit names no track. The track is found from the clip whose span key the edit is filed
// under.
SpanValueEdits track_edit(bool removed = false) {
    SpanValueEdits edits;
    edits.track_audio = true;
    edits.track_audio_removed = removed;
    return edits;
}

TEST(InPlaceEdits, TrackControlsLandOnTheLaneEachSliceMixerGivesTheTrack) {
    TrackScene scene;
    scene.tracks[2].controls = {track_gain(0.5f)};
    // Track 2 is the second member here, so its gain belongs on input[1]; using the track index as
    // the lane would give input[2].
    scene.add_slice({member_of(1, 0), member_of(4, 2)}, 0);
    scene.add_slice({member_of(3, 1)}, 100);
    auto landed =
        scene.land({{SpanKey::of_clip(clip_id(4)), track_edit()}, {SpanKey::audio_silence(0), track_edit()}});
    ASSERT_TRUE(landed) << landed.error().message();
    // A single set on this mixer shows that track 0, which shares it, was left alone.
    EXPECT_EQ(scene.mixers[0]->controls.size(), 1u);
    EXPECT_EQ(scene.mixers[0]->at(std::string(kMaster1)), constant_set(ControlValue::of_float(0.5f)));
    // Track 2 has no member in the second slice, so that mixer gets nothing.
    EXPECT_TRUE(scene.mixers[1]->controls.empty());
    // The written controls are recorded per track; a later landing needs them to know which
    // addresses to clear.
    EXPECT_EQ(scene.map.applied_track_controls.at(track_id(2)), scene.tracks[2].controls);
}

TEST(InPlaceEdits, ATrackEditedThroughTwoClipsLandsOncePerMixerWithTheRemovalsJoined) {
    TrackScene scene;
    scene.tracks[0].controls = {track_gain(0.25f)};
    // The record says solo was applied earlier while the track now has only a gain, so solo is the
    // control to clear.
    scene.map.applied_track_controls[track_id(0)] = {
        track_gain(1.0f),
        TrackControlWrite{MixerControl::solo(), AuthoredValue::constant(ControlValue::of_bool(true))}};
    scene.add_slice({member_of(1, 0)}, 0);
    scene.add_slice({member_of(2, 0), member_of(3, 1)}, 100);
    scene.mixers[1]->controls[std::string(kSolo0)] = constant_set(ControlValue::of_bool(true));
    // Both clips belong to track 0, but only the second edit reports a removal. If the first
    // edit's flag decided, solo would survive on the second mixer.
    auto landed = scene.land({{SpanKey::of_clip(clip_id(1)), track_edit(false)},
                              {SpanKey::of_clip(clip_id(2)), track_edit(true)}});
    ASSERT_TRUE(landed) << landed.error().message();
    // The first mixer never held a solo set, so clearing an absent address must not fail the
    // landing.
    for (const auto& mixer : scene.mixers) {
        EXPECT_EQ(mixer->controls.size(), 1u);
        EXPECT_EQ(mixer->at(std::string(kMaster0)), constant_set(ControlValue::of_float(0.25f)));
    }
}

TEST(InPlaceEdits, ADisabledTrackLosesItsWritesOnlyWhenTheEditRemovedThem) {
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed);
        TrackScene scene;
        // The track still has its gain authored; being disabled is what stops it from being
        // written.
        scene.tracks[0].enabled = false;
        scene.tracks[0].controls = {track_gain(0.25f)};
        scene.map.applied_track_controls[track_id(0)] = {track_gain(0.25f)};
        scene.add_slice({member_of(1, 0)}, 0);
        scene.mixers[0]->controls[std::string(kMaster0)] = constant_set(ControlValue::of_float(0.25f));
        auto landed = scene.land({{SpanKey::of_clip(clip_id(1)), track_edit(removed)}});
        ASSERT_TRUE(landed) << landed.error().message();
        // With the flag the old 0.25 is cleared; without it the set stays on the mixer.
        EXPECT_EQ(scene.mixers[0]->controls.empty(), removed);
        // The record is dropped in both runs, even when the mixer still holds the set.
        EXPECT_FALSE(scene.map.applied_track_controls.contains(track_id(0)));
    }
}

TEST(InPlaceEdits, ATrackLandsOnEachSlicesOwnLaneWithGatesTakenAtEachSlicesStart) {
    TrackScene scene;
    // Mute turns on at tick 150, inside the second slice, which runs from 100 to 200. That slice
    // still gets a constant false, because a gate takes its value at the slice's start and keeps
    // it throughout.
    const ClipControlPoint off{ControlValue::of_bool(false), Timestamp{0.0, kTicks}};
    const ClipControlPoint on{ControlValue::of_bool(true), Timestamp{150.0, kTicks}};
    scene.tracks[0].controls = {track_gain(0.5f),
                                TrackControlWrite{MixerControl::mute(), AuthoredValue::keyframes({off, on})}};
    scene.add_slice({member_of(1, 0)}, 0);
    // Track 1 comes first here, which moves track 0 to input[1].
    scene.add_slice({member_of(3, 1), member_of(2, 0)}, 100);
    scene.add_slice({member_of(2, 0), member_of(1, 0)}, 200);  // the track's first lane only
    // Only clip 1 is named, yet the second slice, which holds just clip 2 of this track, is
    // written too: the edit reaches the whole track.
    auto landed = scene.land({{SpanKey::of_clip(clip_id(1)), track_edit()}});
    ASSERT_TRUE(landed) << landed.error().message();
    const std::vector<std::vector<std::pair<std::string, ControlSet>>> expected{
        {{std::string(kMaster0), constant_set(ControlValue::of_float(0.5f))},
         {"audio_mixer.input[0].mute", constant_set(ControlValue::of_bool(false))}},
        {{std::string(kMaster1), constant_set(ControlValue::of_float(0.5f))},
         {"audio_mixer.input[1].mute", constant_set(ControlValue::of_bool(false))}},
        {{std::string(kMaster0), constant_set(ControlValue::of_float(0.5f))},
         {"audio_mixer.input[0].mute", constant_set(ControlValue::of_bool(true))}},
    };
    for (std::size_t m = 0; m < expected.size(); ++m) {
        SCOPED_TRACE(m);
        // The count rules out extra lanes. In the third slice two clips of one track fill both
        // inputs, but only input[0] may carry sets.
        EXPECT_EQ(scene.mixers[m]->controls.size(), expected[m].size());
        for (const auto& [address, set] : expected[m]) EXPECT_EQ(scene.mixers[m]->at(address), set);
    }
}

TEST(InPlaceEdits, TrackControlSetsFollowTheirControls) {
    const ClipControlPoint off{ControlValue::of_bool(false), Timestamp{0.0, kTicks}};
    const ClipControlPoint on{ControlValue::of_bool(true), Timestamp{24000.0, kTicks}};
    struct Case {
        const char* what;
        std::vector<TrackControlWrite> writes;
        // Where keyframed gates are sampled: with the switch at tick 24000, position 12000 gives
        // false and 36000 gives true, each as a single constant point.
        std::int64_t position;
        std::vector<std::pair<std::string, ControlSet>> expected;
    };
    const std::vector<Case> cases{
        {"no writes", {}, 0, {}},
        {"constant",
         {track_gain(0.5f)},
         0,
         {{"audio_mixer.input[1].master", constant_set(ControlValue::of_float(0.5f))}}},
        {"keyframed mute before its switch",
         {TrackControlWrite{MixerControl::mute(), AuthoredValue::keyframes({off, on})}},
         12000,
         {{"audio_mixer.input[1].mute", constant_set(ControlValue::of_bool(false))}}},
        {"keyframed mute after its switch",
         {TrackControlWrite{MixerControl::mute(), AuthoredValue::keyframes({off, on})}},
         36000,
         {{"audio_mixer.input[1].mute", constant_set(ControlValue::of_bool(true))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first argument is the lane, so every expected address has input[1].
        auto sets = build_track_control_sets(1, c.writes, "Track 1", c.position, kTicks);
        ASSERT_TRUE(sets) << sets.error().message();
        // Stops here on a mismatch, since the loop below indexes `expected` by the size of the
        // built list.
        ASSERT_EQ(sets->size(), c.expected.size());
        for (std::size_t i = 0; i < sets->size(); ++i) {
            EXPECT_EQ((*sets)[i].address.display(), c.expected[i].first);
            EXPECT_EQ((*sets)[i].set, c.expected[i].second);
            // The sets use the control set timebase even though the position and keyframes were
            // given in kTicks.
            EXPECT_EQ((*sets)[i].set.timebase(), kControlSetTimebase);
        }
    }
}

TEST(InPlaceEdits, KeyframedClipGatesAreRefusedNamingTheFirst) {
    const AuthoredValue keyed =
        AuthoredValue::keyframes({ClipControlPoint{ControlValue::of_bool(false), Timestamp{0.0, kTicks}},
                                  ClipControlPoint{ControlValue::of_bool(true), Timestamp{100.0, kTicks}}});
    struct Case {
        const char* what;
        std::vector<ClipControlWrite> writes;
        // The control the error must name, or none when the writes are accepted. Keyframes on gain
        // are fine; only solo and mute must be constant.
        std::optional<std::string> refused;
    };
    const std::vector<Case> cases{
        {"keyframed gain", {gain_write(ramp(0, 1))}, std::nullopt},
        {"constant gates",
         {solo_write(true),
          ClipControlWrite{MixerControl::mute(), AuthoredValue::constant(ControlValue::of_bool(true))}},
         std::nullopt},
        {"solo then mute",
         {ClipControlWrite{MixerControl::solo(), keyed}, ClipControlWrite{MixerControl::mute(), keyed}},
         "solo"},
        {"mute", {gain_write(ramp(0, 1)), ClipControlWrite{MixerControl::mute(), keyed}}, "mute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = graph_mutations::reject_keyframed_clip_gates(c.writes, "/a.wav");
        // This must hold before error() is read below, since an accepted result has no error.
        ASSERT_EQ(checked.has_value(), !c.refused);
        if (!c.refused) continue;
        EXPECT_EQ(checked.error().error_type(), ErrorType::InvalidArgument);
        // The whole text is compared. With both gates keyframed, only solo, the first in write
        // order, is named.
        EXPECT_EQ(checked.error().message(), "Clip /a.wav: '" + *c.refused +
                                                 "' takes no keyframes — clip gates are constant; a "
                                                 "keyframed gate belongs on the track's clause");
    }
}

TEST(InPlaceEdits, AddressesResolveOntoTheRetainedNodeOrNameIt) {
    auto mixer = FakeNode::make(kMixerRoot);
    auto resolved = graph_mutations::resolve_control_addresses_onto_retained_node(
        mixer, std::vector<ClipControlWrite>{gain_write(constant_float(1)), solo_write(true)}, "/a.wav");
    ASSERT_TRUE(resolved) << resolved.error().message();
    // The addresses come back in the order of the writes, so index 1 is the solo write.
    ASSERT_EQ(resolved->addresses.size(), 2u);
    EXPECT_EQ(resolved->addresses[1].display(), kSolo0);
    // The mixer address does not resolve on a filter node's root, which gives an address error
    // instead of a write to the wrong node.
    auto wrong_root = graph_mutations::resolve_control_addresses_onto_retained_node(
        FakeNode::make(kVst3Root), std::vector<ClipControlWrite>{gain_write(constant_float(1))}, "/a.wav");
    ASSERT_FALSE(wrong_root);
    EXPECT_EQ(wrong_root.error().error_type(), ErrorType::InvalidControlAddress);
    // A null node gives an error, not a crash, and the label passed in is what tells the reader
    // which owner is meant.
    auto no_node = graph_mutations::resolve_control_addresses_onto_retained_node(
        nullptr, std::vector<ControlWrite>{param_write(0, 1)}, "Track 3");
    ASSERT_FALSE(no_node);
    EXPECT_EQ(no_node.error().message(),
              "the retained node for Track 3 does not expose IControllable — it cannot take a control write");
}

}  // namespace
}  // namespace kestrel::test
