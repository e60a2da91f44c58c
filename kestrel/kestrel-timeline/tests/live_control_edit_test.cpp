/*
 * Sends control writes through clip, track and filter handles while graphs are running, and checks
 * that they reach the right nodes or leave no trace when refused. Scene authors the tracks first;
 * the tests then register graphs made of fake nodes, whose surgery maps are filled in by hand to
 * say which spans and slices are realized. A write after that has to agree in three places: the
 * authored tracks, the controls held by the nodes, and the specs recorded in each graph. When one
 * graph fails, all three have to return to their earlier state, on the other graphs as well.
 */
#include "kestrel/kestrel-timeline/live_control_edit.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {
namespace {

// Where a clip's gain lands on its own secondary mixer.
constexpr std::string_view kMaster0 = "audio_mixer.input[0].master";
// Where the gain of track 0 lands on a slice mixer, because add_slice puts clip 1 on lane 1.
constexpr std::string_view kMaster1 = "audio_mixer.input[1].master";

// Uses the same mixer control as track_gain; the type of the write decides whether it goes to the
// clip's secondary mixer or to the slice mixers.
ClipControlWrite clip_gain(float v) {
    return ClipControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(v))};
}
TrackControlWrite track_gain(float v) {
    return TrackControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(v))};
}
// A constant reaches a node as one control point at time 0, so this is the value to compare node
// contents with.
ControlSet constant(float v) {
    ControlSet set(kControlSetTimebase);
    // A nonfatal check, since the fatal kind cannot be used in a function that returns a value.
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_float(v), 0}));
    return set;
}

// Track 0 holds clip 1 (gain 0.3, filter 1 with vst3.param[0] = 0.2) and clip 2; graphs are
// registered by the tests, each with a running root.
struct Scene {
    Timeline timeline = audio_timeline();
    // The handles are optional because they can be created only in the constructor body, once the
    // timeline exists.
    std::optional<TrackMut> track;
    std::optional<ClipMut> clip;
    std::optional<FilterMut> filter;

    Scene() {
        track = *timeline.create_track(track_id(0), 0, true);
        clip = *track->create_clip(clip_id(1), audio_spec(100));
        EXPECT_TRUE(track->create_clip(clip_id(2), audio_spec(100, std::nullopt, "/b.wav")));
        // Authored before any graph is registered, so this sets the earlier value that refused
        // live writes have to return to.
        EXPECT_TRUE(clip->with_control(clip_gain(0.3f)));
        filter = *clip->create_filter(filter_id(1), "vst3");
        auto param = ControlAddress::from_str("vst3.param[0]");
        EXPECT_TRUE(filter->with_control(
            ControlWrite{*param, AuthoredValue::constant(ControlValue::of_float(0.2f))}));
        EXPECT_TRUE(filter->with_control(
            ControlWrite{*param, AuthoredValue::constant(ControlValue::of_float(0.2f))}));
    }

    // A running graph that retains clip 1 with the given nodes (none: the span is not realized).
    std::shared_ptr<TimelineGraph> add_graph(std::uint8_t n, std::shared_ptr<FakeNode> mixer,
                                             std::shared_ptr<FakeNode> filter_node = nullptr,
                                             bool realized = true) {
        // The running root is what makes later writes take the live path instead of waiting for a
        // graph update.
        auto graph = make_graph(FakeNode::make(kMixerRoot, NodeState::Running));
        if (realized) {
            SpanLocus locus;
            // Error messages name the clip by this label.
            locus.label = "/media/a.wav";
            // May be null, which stands for a clip that was realized without a secondary mixer.
            locus.secondary_mixer = std::move(mixer);
            // Without a node the map gets no entry, not a null one; that is how a filter that was
            // not brought into the graph looks.
            if (filter_node) locus.filter_nodes[filter_id(1)] = std::move(filter_node);
            // Records the authored controls as they are at this moment, so a test must add its
            // graphs before the write it wants to observe.
            locus.audio_chain_spec = AudioChainSpec::from_clip(clip->clip());
            locus.audio_switch = construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
            graph->write_inner()->surgery_map.span_loci[SpanKey::of_clip(clip_id(1))] = std::move(locus);
        }
        timeline.insert_graph(graph_id(n), graph);
        return graph;
    }

    // An audio slice at `start` whose mixer carries clip 2 on lane 0 and track 0 (clip 1) on lane 1.
    static void add_slice(TimelineGraph& graph, std::shared_ptr<FakeNode> mixer, std::int64_t start) {
        SliceLocus locus;
        locus.slice.start = start;
        locus.slice.end = start + 10;
        // The position in this list is the lane, and so the mixer input index. Swapping the two
        // members would move the gain of track 0 from input 1 to input 0.
        locus.slice.members = {SliceMember{SpanKey::of_clip(clip_id(2)), 1, 0, 0, -1},
                               SliceMember{SpanKey::of_clip(clip_id(1)), 0, 0, 0, 0}};
        locus.mixer = std::move(mixer);
        graph.write_inner()->surgery_map.audio_slice_loci.push_back(std::move(locus));
    }
};

// Returns a copy, so a spec taken before a write can be compared with the one after it. The graph
// must have realized clip 1, because at() throws for a missing key.
std::optional<AudioChainSpec> chain_spec(const TimelineGraph& graph) {
    auto inner = graph.read_inner();
    return inner->surgery_map.span_loci.at(SpanKey::of_clip(clip_id(1))).audio_chain_spec;
}

TEST(LiveControlEdit, RunningMeansSomeRootPastPrepared) {
    // An empty map counts as not running.
    GraphMap graphs;
    EXPECT_FALSE(live_control_edit::are_graphs_running(graphs));
    auto root = FakeNode::make(kMixerRoot);
    graphs[graph_id(1)] = make_graph(root);
    EXPECT_FALSE(live_control_edit::are_graphs_running(graphs));
    // The graph shares this node, so changing its state here is seen through the map. Completed
    // counts as running too: what matters is that the root has left the prepared state.
    root->state = NodeState::Completed;
    EXPECT_TRUE(live_control_edit::are_graphs_running(graphs));
}

TEST(LiveControlEdit, AClipWriteLandsOnTheGraphsThatRealizedTheClip) {
    Scene scene;
    auto mixer = FakeNode::make(kMixerRoot);
    auto realized = scene.add_graph(1, mixer);
    auto other = scene.add_graph(2, nullptr, nullptr, false);
    // A write that lands live is already in the graph, so it must not leave a span edit behind for
    // the next update.
    const auto edits = scene.timeline.change_set().span_edits();
    ASSERT_TRUE(scene.clip->with_control(clip_gain(0.5f)));
    EXPECT_EQ(mixer->at(std::string(kMaster0)), constant(0.5f));
    // One entry, not two: the new gain takes the place of the 0.3 set by Scene.
    EXPECT_EQ(scene.clip->clip().controls, std::vector{clip_gain(0.5f)});
    EXPECT_EQ(chain_spec(*realized)->controls, std::vector{clip_gain(0.5f)});
    // A graph that did not realize the clip is passed over without an error, and no locus is
    // created for it.
    EXPECT_TRUE(other->read_inner()->surgery_map.span_loci.empty());
    EXPECT_EQ(scene.timeline.change_set().span_edits(), edits);
}

TEST(LiveControlEdit, AFilterWriteLandsOnItsNodeAndRederivesTheChainSpec) {
    Scene scene;
    auto node = FakeNode::make(kVst3Root);
    auto graph = scene.add_graph(1, FakeNode::make(kMixerRoot), node);
    auto param = ControlAddress::from_str("vst3.param[0]");
    ASSERT_TRUE(scene.filter->with_control(
        ControlWrite{*param, AuthoredValue::constant(ControlValue::of_float(0.7f))}));
    EXPECT_EQ(node->at("vst3.param[0]"), constant(0.7f));
    // The recorded spec must match one built from the clip as authored now; the next check makes
    // sure that this holds the new 0.7 and not the old 0.2 on both sides.
    EXPECT_EQ(*chain_spec(*graph), AudioChainSpec::from_clip(scene.clip->clip()));
    EXPECT_EQ(chain_spec(*graph)->filters[0].controls[0].value,
              AuthoredValue::constant(ControlValue::of_float(0.7f)));
}

TEST(LiveControlEdit, MissingLandingsAreRefusedAndTheAuthoredWriteReverted) {
    const std::string g1 = graph_id(1).text();
    struct Case {
        std::string name;
        bool mixer;
        bool filter_node;
        bool write_filter;
        std::string message;
    };
    // Each case leaves out the one node that its write needs and supplies the other, so the
    // refusal comes from the missing landing and not from an empty graph.
    const Case cases[] = {
        {"filter never brought into the graph", true, false, true,
         "graph " + g1 + ", clip /media/a.wav: filter " + filter_id(1).text() +
             " has no realized node on the span's chain — a live control write cannot splice one; update the "
             "graph "
             "inside the pre-play window first"},
        {"clip without a secondary mixer", false, true, false,
         "graph " + g1 +
             ", clip /media/a.wav: a live `audio`-clause write needs a realized secondary mixer, and this "
             "clip's first "
             "clause would have to splice one — a structural change, so it is valid only inside the pre-play "
             "update "
             "window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.add_graph(1, c.mixer ? FakeNode::make(kMixerRoot) : nullptr,
                        c.filter_node ? FakeNode::make(kVst3Root) : nullptr);
        // A copy of the whole track list, so a leftover in any clip, filter or track would show up
        // in the comparison at the end.
        const auto tracks = scene.timeline.tracks();
        auto param = ControlAddress::from_str("vst3.param[0]");
        // Both writes go through outcome() so that the two branches of the conditional have a
        // common type.
        auto refused = c.write_filter ? outcome(scene.filter->with_control(ControlWrite{
                                            *param, AuthoredValue::constant(ControlValue::of_float(0.9f))}))
                                      : outcome(scene.clip->with_control(clip_gain(0.9f)));
        ASSERT_FALSE(refused);
        // The address itself is valid but has nowhere to land, so the error concerns state and not
        // the address.
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_EQ(scene.timeline.tracks(), tracks);
    }
}

TEST(LiveControlEdit, AResolutionFailureOnTheSecondGraphChangesNeither) {
    Scene scene;
    auto first = FakeNode::make(kMixerRoot);
    auto g1 = scene.add_graph(1, first);
    scene.add_graph(2, FakeNode::make(kVst3Root));  // a mixer on the wrong root
    const auto spec = chain_spec(*g1);
    // The first graph could take this write and the second cannot, so success on one graph is not
    // enough to keep it.
    auto refused = scene.clip->with_control(clip_gain(0.9f));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(refused.error().message(),
              "graph " + graph_id(2).text() +
                  ": the live control edit failed: Clip /media/a.wav: control address '" +
                  std::string(kMaster0) + "' does not target this node");
    EXPECT_TRUE(first->controls.empty());
    EXPECT_EQ(chain_spec(*g1), spec);
    // The authored gain is back at 0.3 and not merely cleared.
    EXPECT_EQ(scene.clip->clip().controls, std::vector{clip_gain(0.3f)});
}

TEST(LiveControlEdit, AFailedApplyPutsBackWhatEveryWrittenNodeHeld) {
    // The first graph's node held the earlier gain, or nothing (seeded values are not authored).
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held the earlier value" : "held nothing");
        Scene scene;
        auto first = FakeNode::make(kMixerRoot);
        if (held) first->controls[std::string(kMaster0)] = constant(0.3f);
        auto refusing = FakeNode::make(kMixerRoot);
        // The address resolves on this node and the write fails when it is applied, a later point
        // than the failure with the wrong root.
        refusing->refuse_writes = true;
        auto g1 = scene.add_graph(1, first);
        auto g2 = scene.add_graph(2, refusing);
        const auto spec1 = chain_spec(*g1);
        const auto spec2 = chain_spec(*g2);
        auto refused = scene.clip->with_control(clip_gain(0.9f));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidControlValue);
        EXPECT_EQ(refused.error().message(), "graph " + graph_id(2).text() +
                                                 ": the live control edit failed: the node refuses " +
                                                 std::string(kMaster0));
        // The node gets back what it held itself, not what the clip has authored. If it held
        // nothing, the control is removed again, even though the authored gain is 0.3.
        EXPECT_EQ(first->at(std::string(kMaster0)), held ? std::optional(constant(0.3f)) : std::nullopt);
        EXPECT_EQ(chain_spec(*g1), spec1);
        EXPECT_EQ(chain_spec(*g2), spec2);
        EXPECT_EQ(scene.clip->clip().controls, std::vector{clip_gain(0.3f)});
    }
}

TEST(LiveControlEdit, TrackWritesLandOnEverySliceMixerCarryingTheTrack) {
    Scene scene;
    auto a = FakeNode::make(kMixerRoot);
    auto b = FakeNode::make(kMixerRoot);
    auto g1 = scene.add_graph(1, FakeNode::make(kMixerRoot));
    auto g2 = scene.add_graph(2, FakeNode::make(kMixerRoot));
    // Two slices of the first graph carry track 0. The second graph has clip 1 but no slice, so
    // there is no mixer in it for a track write.
    Scene::add_slice(*g1, a, 0);
    Scene::add_slice(*g1, b, 48000);
    ASSERT_TRUE(scene.track->with_control(track_gain(0.5f)));
    EXPECT_EQ(a->at(std::string(kMaster1)), constant(0.5f));
    EXPECT_EQ(b->at(std::string(kMaster1)), constant(0.5f));
    EXPECT_EQ(g1->read_inner()->surgery_map.applied_track_controls.at(track_id(0)),
              std::vector{track_gain(0.5f)});
    // Applied track controls are recorded just where a slice took the write; the second graph gets
    // no entry for the track.
    EXPECT_TRUE(g2->read_inner()->surgery_map.applied_track_controls.empty());

    // A keyframed mute (not keyframeable) is evaluated at each slice's start.
    const TrackControlWrite mute{
        MixerControl::mute(),
        AuthoredValue::keyframes({{ControlValue::of_bool(false), Timestamp{0, kTicks}},
                                  {ControlValue::of_bool(true), Timestamp{1, Timebase{1, 1}}}})};
    // Slice a starts at 0 and gets the key at 0, false. Slice b starts at 48000, which has reached
    // the key at one second, so it gets true. One track write therefore gives the two mixers
    // different constants.
    ASSERT_TRUE(scene.track->with_control(mute));
    ControlSet on(kControlSetTimebase);
    ASSERT_TRUE(on.set(ControlPoint{ControlValue::of_bool(true), 0}));
    ControlSet off(kControlSetTimebase);
    ASSERT_TRUE(off.set(ControlPoint{ControlValue::of_bool(false), 0}));
    EXPECT_EQ(a->at("audio_mixer.input[1].mute"), off);
    EXPECT_EQ(b->at("audio_mixer.input[1].mute"), on);
    // A write to another control is added after the gain and does not replace it.
    EXPECT_EQ(g1->read_inner()->surgery_map.applied_track_controls.at(track_id(0)),
              (std::vector{track_gain(0.5f), mute}));
}

TEST(LiveControlEdit, TrackWriteFailuresPutEverythingBack) {
    Scene scene;
    auto wrong_root = FakeNode::make(kVst3Root);
    auto a = FakeNode::make(kMixerRoot);
    auto refusing = FakeNode::make(kMixerRoot);
    refusing->refuse_writes = true;
    auto g1 = scene.add_graph(1, FakeNode::make(kMixerRoot));
    auto g2 = scene.add_graph(2, FakeNode::make(kMixerRoot));
    Scene::add_slice(*g1, a, 0);
    // The first graph's slice could take the write; the second graph's mixer has the wrong root,
    // so resolving the address fails there.
    Scene::add_slice(*g2, wrong_root, 0);
    auto refused = scene.track->with_control(track_gain(0.5f));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(refused.error().message(),
              "graph " + graph_id(2).text() + ": the live control edit failed: Track 0: control address '" +
                  std::string(kMaster1) + "' does not target this slice's primary mixer");
    EXPECT_TRUE(a->controls.empty());

    // Swaps the slice with the wrong root for one whose mixer resolves the address but refuses the
    // write. The scene can be reused because the first failure left nothing behind.
    g2->write_inner()->surgery_map.audio_slice_loci.clear();
    Scene::add_slice(*g2, refusing, 0);
    velmora::log::Capture log("warn");
    refused = scene.track->with_control(track_gain(0.5f));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(a->controls.empty());
    // The map has no entry for the track at all, not an entry with an empty list.
    EXPECT_TRUE(g1->read_inner()->surgery_map.applied_track_controls.empty());
    EXPECT_TRUE(scene.track->track().controls.empty());
    // A rollback that succeeds is silent; the caller learns of the failure from the returned
    // error.
    EXPECT_TRUE(log.messages().empty());

    // A node that cannot be put back is named in a warning.
    a->refuse_removals = true;
    refused = scene.track->with_control(track_gain(0.5f));
    ASSERT_FALSE(refused);
    // The capture was still empty before this write, so this is the one warning it caused. It
    // names graph 1, whose node kept the new value, while the refused write itself came from graph
    // 2.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"graph " + graph_id(1).text() + ": control '" + std::string(kMaster1) +
                                       "' could not be restored after a failed live edit: the node "
                                       "keeps " +
                                       std::string(kMaster1)});
}

}  // namespace
}  // namespace kestrel::test
