// Graphs realized from an authored timeline and brought up to date after edits; consumers
// connected at their delegates (plainly or through the conform mixer) and taken out again; the
// published extent; live notes reaching a clip's synthesizer.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/testing/timeline_peer.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test {
namespace {

using Peer = kestrel::testing::TimelinePeer;

// Divisible by four, so the halves and quarters used as clip lengths and starts below stay whole:
// 2400 and 1200.
constexpr std::int64_t kFrames = 4800;

// The function-local static writes the file on the first call and later calls return the same
// path. Clips built from it therefore name one and the same file, which the count of a single
// source open below relies on. The process id in the name keeps test processes running at the same
// time apart.
std::filesystem::path ramp_path() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 (std::string("velmora_timeline_graphs_") + std::to_string(::getpid()) + ".mkv");
        // EXPECT and not ASSERT, here and in the helpers below: ASSERT returns without a value,
        // which does not compile in a function that returns one. A failed write is recorded as a
        // test failure and the path is still returned.
        EXPECT_TRUE(write_ramp_media(p, {2}, kFrames));
        return p;
    }();
    return path;
}

// Track 0 with one file clip (clip 1) over the whole ramp, track 1 with a second file clip
// (clip 2) of its first half.
Timeline two_clip_timeline(OverlapPolicy policy = OverlapPolicy::Error) {
    Timeline timeline = audio_timeline(policy);
    auto first = timeline.create_track(track_id(0), 0, true);
    EXPECT_TRUE(first);
    EXPECT_TRUE(first->create_clip(clip_id(1), audio_spec(kFrames, 0, ramp_path().string())));
    auto second = timeline.create_track(track_id(1), 1, true);
    EXPECT_TRUE(second);
    // Clip 2 covers 0 to 2400 and clip 1 covers 0 to 4800, so clip 1 alone sets the length of the
    // timeline. Track 1 stays free from 2400 on, where tests below place a further clip.
    EXPECT_TRUE(second->create_clip(clip_id(2), audio_spec(kFrames / 2, 0, ramp_path().string())));
    return timeline;
}

// Compares the shape of two graphs: node ids differ between separately built graphs, so names
// alone are taken, sorted to be independent of the map's order. Repeated names are kept, so a
// differing number of equally named nodes still shows.
std::vector<std::string> sorted_names(const TimelineGraph& graph) {
    std::vector<std::string> names;
    for (const auto& [id, name] : graph.get_node_names()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Compares identity, where sorted_names compares shape: equal lists before and after an update
// mean that the same span nodes are still there in the same order, not merely nodes like them.
std::vector<Uuid> span_ids(const TimelineGraph& graph) { return graph.read_inner()->span_node_ids(); }

// Dereferences the optional, so call it only after an update that recorded a scope. Tests that
// expect no record read last_update_scope directly.
UpdateScope scope_of(const TimelineGraph& graph) { return *graph.read_inner()->last_update_scope; }

// A missing extent is reported with its error text, and the default Timestamp is returned so that
// the caller's comparison can still run. The error is read only when the expectation fails, since
// the streamed part of a passing EXPECT is not evaluated.
Timestamp published(const TimelineGraph& graph) {
    auto extent = graph.get_published_extent();
    EXPECT_TRUE(extent) << extent.error().message();
    return extent.value_or(Timestamp{});
}

TEST(GraphCreation, ACollidingIdIsRejectedAndLeavesTheMapAndEditsAlone) {
    Timeline timeline = two_clip_timeline();
    auto graph = timeline.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();
    // Creation cleared the edits of authoring, so a new one is made here. Without it the final
    // comparison would hold between two empty lists and show nothing.
    ASSERT_TRUE(timeline.query_clip_mut(clip_id(2).uuid)->with_control(clip_gain(0.5f)));
    // A copy, so the later comparison is against the edits as they were before the refused call.
    const ChangeSet edits = timeline.change_set();
    ASSERT_FALSE(edits.span_edits().empty());

    auto again = timeline.create_timeline_graph(graph_id(1));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(again.error().message(),
              "a timeline graph with id '00000000-0000-0000-0000-000000000001' already exists — "
              "create_timeline_graph is explicit-id (a colliding id is rejected)");
    EXPECT_EQ(timeline.graphs().size(), 1u);
    // The map still holds the pointer returned by the first call, so the refused call did not put
    // another graph in its place.
    EXPECT_EQ(timeline.graphs().at(graph_id(1)), *graph);
    EXPECT_EQ(timeline.change_set().span_edits(), edits.span_edits());
}

TEST(GraphCreation, RegistersAPreparedGraphWithItsRealizedFormAndClearsTheEdits) {
    Timeline timeline = two_clip_timeline();
    // Creating the tracks and clips has already recorded edits, which makes the empty list after
    // creation a real change.
    ASSERT_FALSE(timeline.change_set().span_edits().empty());
    auto graph = timeline.create_timeline_graph(graph_id(7));
    ASSERT_TRUE(graph) << graph.error().message();
    EXPECT_EQ(timeline.graphs().at(graph_id(7)), *graph);
    EXPECT_TRUE(timeline.change_set().span_edits().empty());
    // An empty optional is the good result here: no root is reported as being short of Prepared.
    EXPECT_EQ((*graph)->query_non_prepared_root_state(), std::nullopt);
    auto inner = (*graph)->read_inner();
    EXPECT_EQ(inner->realized_ir, timeline.ir());
    ASSERT_TRUE(inner->realization_counts);
    EXPECT_EQ(inner->realization_counts->source_opens, 1u);  // one trunk for both clips
    EXPECT_GT(inner->realization_counts->nodes_constructed, 0u);
    EXPECT_TRUE(inner->realization_elapsed);
    // The extent is the end of the longest clip, 4800 ticks, and not the sum of the two clips or
    // the 2400 of the second.
    EXPECT_EQ(published(**graph), (Timestamp{static_cast<double>(kFrames), kTicks}));
}

TEST(GraphCreation, AFailedRealizationRegistersNothingAndKeepsTheEdits) {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    ASSERT_TRUE(track);
    const auto missing =
        std::filesystem::temp_directory_path() /
        (std::string("velmora_timeline_graphs_missing_") + std::to_string(::getpid()) + ".mkv");
    // Clears a file that an earlier process with the same id may have left. Removing a path that
    // does not exist is no error.
    std::filesystem::remove(missing);
    // Authoring accepts the path without the file being there; the failure comes at realization,
    // which is the step under test.
    ASSERT_TRUE(track->create_clip(clip_id(1), audio_spec(480, 0, missing.string())));
    const ChangeSet edits = timeline.change_set();
    EXPECT_FALSE(timeline.create_timeline_graph(graph_id(1)));
    EXPECT_TRUE(timeline.graphs().empty());
    // The edits must outlive the failure, since they are what a later attempt has to realize.
    EXPECT_EQ(timeline.change_set().span_edits(), edits.span_edits());
}

// Both calls run the validation list, each refusal with its own text: a track-level control on a
// track where no clip plays audio has no mixer input to reach; audio controls on a clip that plays
// no audio have no path to splice into.
TEST(GraphCreation, CreationAndUpdateRefuseWhatTheValidationListRefuses) {
    // Each case adds one invalid piece to a timeline that is otherwise good, so the refusal can
    // come from that piece alone. The new track is number 2 and the new clip number 3 because
    // two_clip_timeline already uses tracks 0 and 1 and clips 1 and 2.
    struct Case {
        const char* name;
        std::function<void(Timeline&)> add;
        std::string refusal;
    };
    const Case cases[] = {
        {"a track control without an audio clip",
         [](Timeline& timeline) {
             // An ASSERT inside the lambda leaves the lambda and not the test; the test body goes
             // on to the update.
             auto track = timeline.create_track(track_id(2), 2, true);
             ASSERT_TRUE(track);
             ASSERT_TRUE(track->with_control(TrackControlWrite{
                 TrackControl::mute(), AuthoredValue::constant(ControlValue::of_bool(true))}));
         },
         "Track 2 has an audio clause but no clip plays audio — there is no mixer input to route its "
         "track-level controls to"},
        {"audio controls on a clip without audio",
         [](Timeline& timeline) {
             auto track = timeline.create_track(track_id(2), 2, true);
             ASSERT_TRUE(track);
             ClipSpec spec = audio_spec(kFrames, 0, ramp_path().string());
             // The spec is otherwise a normal audio clip of the existing ramp file, so neither a
             // missing file nor a bad length can be the cause of the refusal.
             spec.play_audio = false;
             auto clip = track->create_clip(clip_id(3), spec);
             ASSERT_TRUE(clip);
             ASSERT_TRUE(clip->with_control(clip_gain(0.5f)));
         },
         "Clip " + ramp_path().string() +
             " has audio controls (filters / an \"audio\" clause) but does not play audio — there is no "
             "audio path to splice them into"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = two_clip_timeline();
        // The graph is made before the bad edit: an update without a graph is refused with a
        // different text, and creation after the edit would fail.
        auto graph = timeline.create_timeline_graph(graph_id(1));
        ASSERT_TRUE(graph) << graph.error().message();
        c.add(timeline);
        auto updated = timeline.update_timeline_graphs();
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message(), c.refusal);
        // A fresh id, so the refusal cannot be the one for a colliding id. The refused update left
        // the bad edit in place, which is why the same text is expected again.
        auto created = timeline.create_timeline_graph(graph_id(2));
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), c.refusal);
        EXPECT_EQ(timeline.graphs().size(), 1u);
    }
}

TEST(GraphUpdate, WithoutAGraphItIsRefused) {
    Timeline timeline = two_clip_timeline();
    // The timeline has pending edits from its authoring, so the refusal comes from the missing
    // graph and not from having nothing to do.
    auto updated = timeline.update_timeline_graphs();
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(
        updated.error().message(),
        "no graph attached — update_timeline_graphs reconciles a backed timeline; create_timeline_graph "
        "first");
}

TEST(GraphUpdate, AnEmptyBatchChangesNothingAndRecordsScopedWithZeroCounts) {
    SharedTimeline shared(two_clip_timeline());
    auto first = shared.create_timeline_graph(graph_id(2));
    // The second creation finds no span edits left by the first and still realizes the whole
    // timeline. Afterwards the batch for the update is empty.
    auto second = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(first && second);
    const std::vector<Uuid> before = span_ids(**first);
    auto updated = shared.update_timeline_graphs();
    ASSERT_TRUE(updated) << updated.error().message();
    // The returned list names changed graphs, so it is empty even though both graphs were visited
    // and get a record of the pass below.
    EXPECT_TRUE(updated->empty());
    for (const auto& graph : {*first, *second}) {
        auto inner = graph->read_inner();
        EXPECT_EQ(inner->last_update_scope, UpdateScope::Scoped);
        // Comparing the optional with a value also checks that it is filled: an empty optional is
        // unequal to PassCounts{}.
        EXPECT_EQ(inner->last_update_counts, PassCounts{});
        EXPECT_TRUE(inner->last_update_elapsed);
    }
    EXPECT_EQ(span_ids(**first), before);
}

// A changed gain on a clip realized with its clip mixer lands on that mixer: the graph is listed as
// changed, in place, and keeps every node.
TEST(GraphUpdate, AValueOnlyBatchThatLandsKeepsEveryNode) {
    Timeline authored = two_clip_timeline();
    // The gain is authored before the graph exists, so that realization builds the clip mixer on
    // which the later values land.
    ASSERT_TRUE(authored.query_clip_mut(clip_id(2).uuid)->with_control(clip_gain(0.5f)));
    SharedTimeline shared(std::move(authored));
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph);
    const std::vector<Uuid> before = span_ids(**graph);
    // The guard from write_inner is a temporary and is gone at the end of this statement. The
    // timeline must be free again before the update below takes it.
    ASSERT_TRUE(shared.write_inner()->query_clip_mut(clip_id(2).uuid)->with_control(clip_gain(0.25f)));
    auto updated = shared.update_timeline_graphs();
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(*updated, std::vector{graph_id(1)});
    EXPECT_EQ(scope_of(**graph), UpdateScope::Scoped);
    // Together with the zero count of constructed nodes this rules out a rebuild that merely
    // yields an equal-looking graph.
    EXPECT_EQ(span_ids(**graph), before);
    EXPECT_EQ((*graph)->read_inner()->last_update_counts->nodes_constructed, 0u);

    // The graph keeps its map of what it realized, so the next edit lands in place on it too.
    const std::size_t spans = (*graph)->read_inner()->surgery_map.span_loci.size();
    // One entry for each of the two clips. If an in-place pass lost them, the next edit would have
    // nothing to look its node up in.
    ASSERT_EQ(spans, 2u);
    ASSERT_TRUE(shared.write_inner()->query_clip_mut(clip_id(2).uuid)->with_control(clip_gain(0.125f)));
    auto again = shared.update_timeline_graphs();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(scope_of(**graph), UpdateScope::Scoped);
    EXPECT_EQ((*graph)->read_inner()->surgery_map.span_loci.size(), spans);
    EXPECT_EQ(span_ids(**graph), before);
}

// A first gain on a clip realized without a clip mixer cannot land on a retained node, although
// the batch is value-only: the whole branch set is rebuilt, as a fresh realization would build it.
TEST(GraphUpdate, AnEditThatCannotLandInPlaceTakesTheFullRung) {
    SharedTimeline shared(two_clip_timeline());
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph);
    {
        // The block ends the guard's life before update_timeline_graphs is called, because the
        // update takes the timeline itself.
        auto timeline = shared.write_inner();
        ASSERT_TRUE(timeline->query_clip_mut(clip_id(2).uuid)->with_control(clip_gain(0.5f)));
        // Both predicates on the change set say that the edit could go in place. The Full scope
        // checked below therefore comes from what the realized graph holds, not from the kind of
        // edit.
        ASSERT_TRUE(timeline->change_set().is_value_only());
        ASSERT_TRUE(timeline->change_set().can_apply_surgically());
    }
    auto updated = shared.update_timeline_graphs();
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(*updated, std::vector{graph_id(1)});
    EXPECT_EQ(scope_of(**graph), UpdateScope::Full);
    EXPECT_TRUE(shared.read_inner()->change_set().span_edits().empty());
    EXPECT_EQ(shared.read_inner()->graphs().at(graph_id(1))->read_inner()->realized_ir,
              shared.read_inner()->ir());

    // A graph built from nothing on the same timeline serves as the yardstick: the rebuilt graph
    // must have the same nodes by name, though not by id.
    auto fresh = shared.create_timeline_graph(graph_id(2));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(sorted_names(**graph), sorted_names(**fresh));
}

// The second graph's delegate delivers another rate than declared, so its pass fails after the first
// graph took the edits; the edits stay recorded and the next update brings both up to date.
TEST(GraphUpdate, ALaterGraphsFailureKeepsTheEarlierGraphsPassAndTheEdits) {
    SharedTimeline shared(two_clip_timeline());
    auto first = shared.create_timeline_graph(graph_id(1));
    auto second = shared.create_timeline_graph(graph_id(2));
    ASSERT_TRUE(first && second);
    // Clip 3 runs from 2400 to 4800 on track 1 and starts exactly where clip 2 ends, so the Error
    // overlap policy has nothing to object to. The edit gives both graphs work to do.
    ASSERT_TRUE(shared.write_inner()
                    ->query_track_mut(track_id(1).uuid)
                    ->create_clip(clip_id(3), audio_spec(kFrames / 2, kFrames / 2, ramp_path().string())));
    // The delegate is changed on the second graph alone. Graph 1 is brought up to date first, so
    // the failure falls after its pass.
    auto delegate = (*second)->query_delegate_node(MediaType::Audio);
    TimelineAudioFormat other;
    other.sample_rate = 44100;
    ASSERT_TRUE(delegate->set_delivery(other));

    ASSERT_FALSE(shared.update_timeline_graphs());
    // Copied once and used for the comparisons before and after the repair, as the timeline itself
    // is not edited in between.
    const std::optional<TimelineIr> current = shared.read_inner()->ir();
    EXPECT_EQ((*first)->read_inner()->realized_ir, current);
    EXPECT_NE((*second)->read_inner()->realized_ir, current);
    // The scope is written for a finished pass. This graph has had none yet, so the optional is
    // still empty.
    EXPECT_FALSE((*second)->read_inner()->last_update_scope);
    EXPECT_FALSE(shared.read_inner()->change_set().span_edits().empty());

    // Puts the delivery back to the default format, so the mismatch is gone and the retained edits
    // can be tried again.
    ASSERT_TRUE(delegate->set_delivery(TimelineAudioFormat{}));
    auto updated = shared.update_timeline_graphs();
    ASSERT_TRUE(updated) << updated.error().message();
    // Graph 1 is listed again although it already took these edits, because the edits were not
    // cleared and the retry applies them to both graphs.
    EXPECT_EQ(*updated, (std::vector{graph_id(1), graph_id(2)}));
    EXPECT_EQ((*second)->read_inner()->realized_ir, current);
    EXPECT_EQ(sorted_names(**first), sorted_names(**second));
}

TEST(GraphUpdate, ALengthChangePublishesTheNewExtentAndAKeptLengthNothing) {
    SharedTimeline shared(two_clip_timeline());
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph);
    {
        auto timeline = shared.write_inner();
        // Clip 3 starts at 4800 and lasts 4800, which moves the end of the timeline from 4800 to
        // 9600.
        ASSERT_TRUE(timeline->query_track_mut(track_id(1).uuid)
                        ->create_clip(clip_id(3), audio_spec(kFrames, kFrames, ramp_path().string())));
    }
    ASSERT_TRUE(shared.update_timeline_graphs());
    EXPECT_EQ(published(**graph), (Timestamp{static_cast<double>(2 * kFrames), kTicks}));

    // The extent on the pin is overwritten here, so a second publication would show.
    auto delegate = (*graph)->query_delegate_node(MediaType::Audio);
    ASSERT_TRUE(delegate->set_timeline_extent(Timestamp{1.0, kTicks}));
    {
        auto timeline = shared.write_inner();
        // A gain changes the graph but not its length, so this update has no new extent to publish
        // and the 1.0 must survive it.
        ASSERT_TRUE(timeline->query_clip_mut(clip_id(1).uuid)->with_control(clip_gain(0.25f)));
    }
    ASSERT_TRUE(shared.update_timeline_graphs());
    EXPECT_EQ(published(**graph), (Timestamp{1.0, kTicks}));
}

// A sink node from the mock classes with the given input pins, each asking for `wanted`.
struct MockConsumer {
    // Two interfaces of one object: mock is used to set the node up, node is what goes to
    // connect_consumer. The order of the members matters, since node is made from mock and the
    // constructor body uses mock.
    std::shared_ptr<IMockNode> mock = construct_from<IMockNode>(IID_IMockNode);
    std::shared_ptr<INode> node = query_interface_from_shared<INode>(mock);
    // Stays null unless the constructor is asked for the pin. A null pin passed to
    // connect_consumer means that the consumer supplies none for that media type.
    std::shared_ptr<IInputPin> video;
    std::shared_ptr<IInputPin> audio;

    MockConsumer(bool with_video, bool with_audio, const std::vector<Property>& wanted_audio = {}) {
        EXPECT_TRUE(mock->initialize(NodeType::Sink, new_v4_uuid(), {}));
        if (with_video) video = add_input();
        if (with_audio) {
            audio = add_input();
            // The wishes are set before the pin is connected, because the connection reads them to
            // choose between the plain link and the conform mixer and to negotiate the format.
            for (const Property& value : wanted_audio) EXPECT_TRUE(audio->set_property_value(value));
        }
    }

    // Sets the pin up through its mock interface and returns it as the interface that connections
    // use. It can be const because it changes the node pointed to and not the pointer.
    std::shared_ptr<IInputPin> add_input() const {
        auto pin = construct_from<IMockInputPin>(IID_IMockInputPin);
        EXPECT_TRUE(mock->add_input_pin(pin));
        return query_interface_from_shared<IInputPin>(pin);
    }
};

std::vector<std::string> names_of(const TimelineGraph& graph) {
    std::vector<std::string> names;
    for (const auto& [id, name] : graph.get_node_names()) names.push_back(name);
    return names;
}

bool has_name(const TimelineGraph& graph, std::string_view name) {
    auto names = names_of(graph);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Counts every node in the graph and not just the span nodes, so a mixer or consumer left behind
// by a connection shows as a difference.
std::size_t node_count(const TimelineGraph& graph) {
    return graph.read_inner()->node_graph()->nodes().size();
}

struct RealizedAudio {
    // Must stay ahead of graph, whose initializer uses it: members are initialized in the order
    // they are declared.
    SharedTimeline shared{two_clip_timeline()};
    std::shared_ptr<TimelineGraph> graph = *shared.create_timeline_graph(graph_id(1));
};

TEST(ConsumerConnection, PinsThatDoNotMatchTheDeliveryAreRefusedBeforeAnythingConnects) {
    RealizedAudio realized;
    const std::size_t nodes = node_count(*realized.graph);
    struct Case {
        const char* label;
        // In the first case the audio pin is supplied as well, so the surplus video pin is the
        // sole mismatch. In the second neither pin is supplied, and the missing audio pin is what
        // is reported.
        bool video;
        bool audio;
        std::string message;
    };
    for (const Case& c : {
             Case{"video pin on an audio-only graph", true, true,
                  "consumer 'DesktopPlayer' supplied a video input pin but the graph does not deliver video"},
             Case{"no audio pin", false, false,
                  "the graph delivers audio but consumer 'DesktopPlayer' supplied no audio input pin"},
         }) {
        SCOPED_TRACE(c.label);
        MockConsumer consumer(c.video, c.audio);
        auto connected =
            realized.graph->connect_consumer(consumer.node, "DesktopPlayer", consumer.video, consumer.audio);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(connected.error().message(), c.message);
        EXPECT_EQ(realized.graph->query_consumer(), nullptr);
        EXPECT_EQ(realized.graph->query_delegate_node(MediaType::Audio)
                      ->query_output_pin()
                      ->query_connected_input_pin(),
                  nullptr);
        EXPECT_EQ(node_count(*realized.graph), nodes);
    }
}

// The delivery is two channels at their default positions (L, R); a fold is placed only when the
// consumer's positions name a layout, else the plain link is negotiated.
TEST(ConsumerConnection, TheConformMixerGoesInOnlyWhereTheConsumerWantsAnotherLayout) {
    // The two lists hold the same channels in a different order. The first matches the delivery;
    // the second is neither the delivery nor a named layout, so no mixer is placed and the plain
    // link fails.
    const ChannelPositions l_r = ChannelPositions::from_live({ChannelPosition::L, ChannelPosition::R});
    const ChannelPositions r_l = ChannelPositions::from_live({ChannelPosition::R, ChannelPosition::L});
    struct Case {
        const char* label;
        std::vector<Property> wanted;
        bool conform;
        // Defaults to true, so just the case whose negotiation is refused has to state it.
        bool connects = true;
    };
    for (const Case& c : {
             Case{"no statement", {}, false},
             Case{"a count whose default positions contain the delivery",
                  {Property::of<PropertyId::AudioChannels>(std::uint64_t{10})},
                  false},
             Case{"the delivery's own positions",
                  {Property::of<PropertyId::AudioChannelPositions>(l_r)},
                  false},
             Case{"another order that names no layout",
                  {Property::of<PropertyId::AudioChannelPositions>(r_l)},
                  false,
                  false},
             Case{"a named layout other than the delivery's",
                  {Property::of<PropertyId::AudioChannelPositions>(
                      ChannelPositions::position_indexed({ChannelPosition::C}))},
                  true},
         }) {
        SCOPED_TRACE(c.label);
        // Each case gets its own graph, so nothing a previous connection did can influence the
        // choice made here.
        RealizedAudio realized;
        const std::size_t nodes = node_count(*realized.graph);
        MockConsumer consumer(false, true, c.wanted);
        auto connected =
            realized.graph->connect_consumer(consumer.node, "DesktopPlayer", nullptr, consumer.audio);
        // Checked before the result of the connection, so the refused case also has to show that
        // no conform mixer is present.
        EXPECT_EQ(has_name(*realized.graph, "AudioMixer(conform)"), c.conform);
        if (!c.connects) {
            ASSERT_FALSE(connected);  // the plain link was tried and its negotiation refused it
            EXPECT_EQ(realized.graph->query_consumer(), nullptr);
            continue;
        }
        ASSERT_TRUE(connected) << connected.error().message();
        EXPECT_EQ(realized.graph->query_consumer(), consumer.node);
        const auto feeder = consumer.audio->query_connected_output_pin();
        ASSERT_NE(feeder, nullptr);
        if (!c.conform) {
            // Without a fold the consumer's pin is fed straight from the delegate's output, with
            // no node in between.
            EXPECT_EQ(feeder, realized.graph->query_delegate_node(MediaType::Audio)->query_output_pin());
        }
        // Taking the consumer out takes out what its connection added, the conform mixer too.
        ASSERT_TRUE(realized.graph->disconnect_consumer());
        EXPECT_FALSE(has_name(*realized.graph, "AudioMixer(conform)"));
        EXPECT_EQ(node_count(*realized.graph), nodes);
        EXPECT_EQ(consumer.audio->query_connected_output_pin(), nullptr);
    }
}

TEST(ConsumerConnection, AConsumerWithoutAStateDriverOrAGraphBeforePreparedIsRefused) {
    RealizedAudio realized;
    MockConsumer consumer(false, true);
    // The audio pin is a proper one from the mock consumer, so the missing interface on the node
    // is what gets refused.
    auto refused =
        realized.graph->connect_consumer(FakeNode::make(kMixerRoot), "Plain", nullptr, consumer.audio);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message(),
              "consumer 'Plain' does not expose INodeStateDriver — it cannot walk itself in");

    // One state before Prepared and one after it: the graph must be exactly at Prepared, and being
    // further along is refused too. The message must name the state given to the second delegate.
    for (NodeState state : {NodeState::Connected, NodeState::Running}) {
        TimelineGraph early(TimelineGraphInner::create(
            FakeNode::make(kMixerRoot), FakeNode::make(kMixerRoot, state), {}, nullptr, nullptr));
        auto connected = early.connect_consumer(consumer.node, "DesktopPlayer", nullptr, consumer.audio);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(connected.error().message(),
                  fmt::format(
                      "connect_consumer requires the graph at Prepared (walk_to_prepared first); a delegate "
                      "is at {}",
                      debug(state)));
    }
}

// A consumer that cannot take the delivered audio is taken out again: the delegate's output is free
// and the graph holds the nodes it held before, so a good consumer connects afterwards.
TEST(ConsumerConnection, AFailedConnectionIsUndoneSoAnotherConsumerCanConnect) {
    RealizedAudio realized;
    const std::size_t nodes = node_count(*realized.graph);
    // The pin insists on a sample rate that the graph does not deliver, so the pin check passes
    // and the failure comes later, in the negotiation, when there is something to undo.
    MockConsumer bad(false, true, {Property::of<PropertyId::AudioSampleRate>(std::uint64_t{12345})});
    ASSERT_TRUE(bad.mock->set_property_policy(PropertyId::AudioSampleRate, std::nullopt));
    auto refused = realized.graph->connect_consumer(bad.node, "DesktopPlayer", nullptr, bad.audio);
    ASSERT_FALSE(refused);
    // The same output pin is used for the refused consumer and the good one, which shows that the
    // failed attempt really released it.
    auto output = realized.graph->query_delegate_node(MediaType::Audio)->query_output_pin();
    EXPECT_EQ(output->query_connected_input_pin(), nullptr);
    EXPECT_EQ(bad.audio->query_connected_output_pin(), nullptr);
    EXPECT_EQ(node_count(*realized.graph), nodes);
    EXPECT_EQ(realized.graph->query_consumer(), nullptr);

    MockConsumer good(false, true);
    auto connected = realized.graph->connect_consumer(good.node, "DesktopPlayer", nullptr, good.audio);
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ(output->query_connected_input_pin(), good.audio);

    ASSERT_TRUE(realized.graph->disconnect_consumer());
    EXPECT_EQ(output->query_connected_input_pin(), nullptr);
    EXPECT_EQ(realized.graph->query_consumer(), nullptr);
    EXPECT_EQ(node_count(*realized.graph), nodes);
}

TEST(GraphUpdate, AFormatFlagWithAConsumerIsRefusedBeforeAnyGraphIsTouched) {
    RealizedAudio realized;
    MockConsumer consumer(false, true);
    ASSERT_TRUE(realized.graph->connect_consumer(consumer.node, "DesktopPlayer", nullptr, consumer.audio));
    // Read directly and not through scope_of: no update has run on this graph yet, so the optional
    // is empty and must not be dereferenced.
    const auto before = realized.graph->read_inner()->last_update_scope;
    Peer::set_structure_changed(*realized.shared.write_inner(), true);
    auto updated = realized.shared.update_timeline_graphs();
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(
        updated.error().message(),
        "a connected consumer blocks a format change — it is plugged into the boundary being re-published; "
        "drop the consumer (the Player owning it) first");
    EXPECT_EQ(realized.graph->read_inner()->last_update_scope, before);
    // The flag stays set, so the request for a format change is not lost with the refusal and is
    // there for a later update.
    EXPECT_TRUE(realized.shared.read_inner()->change_set().structure_changed());
}

TEST(GraphUpdate, AFormatFlagWithoutDeliveryChangeOrSpanEditOnlyReplacesTheRealizedForm) {
    RealizedAudio realized;
    // The ids are taken before the flag is set. The flag alone selects the format rung, and with
    // an unchanged delivery that rung has no media to rebuild.
    const std::vector<Uuid> before = span_ids(*realized.graph);
    Peer::set_structure_changed(*realized.shared.write_inner(), true);
    auto updated = realized.shared.update_timeline_graphs();
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(*updated, std::vector{graph_id(1)});
    // The timeline is read before the graph is locked, in the order the update takes them.
    const std::optional<TimelineIr> timeline_ir = realized.shared.read_inner()->ir();
    EXPECT_FALSE(realized.shared.read_inner()->change_set().structure_changed());
    auto inner = realized.graph->read_inner();
    EXPECT_EQ(inner->last_update_scope, UpdateScope::FormatRebuild);
    EXPECT_EQ(inner->last_update_counts->nodes_constructed, 0u);
    EXPECT_EQ(inner->last_update_counts->nodes_retired, 0u);
    EXPECT_EQ(inner->span_node_ids(), before);
    EXPECT_EQ(inner->realized_ir, timeline_ir);
}

// A declared rate the delegate did not deliver before: the audio media is rebuilt at the new rate,
// as a fresh realization at that rate builds it.
TEST(GraphUpdate, AFormatChangeRebuildsTheMediaWhoseDeliveryChanged) {
    RealizedAudio realized;
    {
        // The format and the flag are set under one guard, so no other user of the shared timeline
        // sees the new format without the flag.
        auto timeline = realized.shared.write_inner();
        Peer::set_format(*timeline, audio_format(44100));
        Peer::set_structure_changed(*timeline, true);
    }
    auto updated = realized.shared.update_timeline_graphs();
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(*updated, std::vector{graph_id(1)});
    EXPECT_EQ(scope_of(*realized.graph), UpdateScope::FormatRebuild);
    auto delivered = realized.graph->query_delegate_node(MediaType::Audio)->query_delivered_format();
    // Checks that a format was delivered before std::get reads it. std::get also throws if the
    // variant holds the video format, so the line verifies the media type as well.
    ASSERT_TRUE(delivered);
    EXPECT_EQ(std::get<TimelineAudioFormat>(*delivered).sample_rate, 44100u);
    EXPECT_GT(realized.graph->read_inner()->last_update_counts->nodes_constructed, 0u);
    auto fresh = realized.shared.create_timeline_graph(graph_id(2));
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(sorted_names(*realized.graph), sorted_names(**fresh));
}

// A scoped rebuild that fails part way (the file of an added clip gone) marks the graph: no consumer
// connects, and the next update rebuilds it whole even after a new graph took the edits: by the
// full rung, or with the structure flag by the format rung, which first retires every span node
// the failed pass left.
TEST(GraphUpdate, AFailedRebuildMarksTheGraphUntilAnUpdateRebuildsIt) {
    for (const bool structure : {false, true}) {
        SCOPED_TRACE(structure ? "structure flag" : "no structure flag");
        // A file of its own and not ramp_path, because it is deleted in mid-test while clips 1 and
        // 2 must stay readable.
        const auto path =
            std::filesystem::temp_directory_path() /
            (std::string("velmora_timeline_graphs_removed_") + std::to_string(::getpid()) + ".mkv");
        ASSERT_TRUE(write_ramp_media(path, {2}, kFrames));
        // Clip 3 will lie at 2400 to 3600 on track 0, inside clip 1 at 0 to 4800. The overlap
        // needs a policy that admits it, hence Overwrite in place of the default Error.
        SharedTimeline shared(two_clip_timeline(OverlapPolicy::Overwrite));
        auto graph = shared.create_timeline_graph(graph_id(1));
        ASSERT_TRUE(graph);
        ASSERT_TRUE(shared.write_inner()
                        ->query_track_mut(track_id(0).uuid)
                        ->create_clip(clip_id(3), audio_spec(kFrames / 4, kFrames / 2, path.string())));

        // The file goes after the clip is authored and before the update opens it, so the pass
        // fails while it is building and not while the edit is recorded.
        std::filesystem::remove(path);
        ASSERT_FALSE(shared.update_timeline_graphs());
        EXPECT_FALSE((*graph)->read_inner()->last_update_scope);  // nothing recorded for the failed pass
        EXPECT_FALSE(shared.read_inner()->change_set().span_edits().empty());
        // Made once and used twice: refused here while the graph is marked, then connected after
        // the rebuild. The refusal must therefore leave its pin free.
        MockConsumer consumer(false, true);
        auto refused = (*graph)->connect_consumer(consumer.node, "DesktopPlayer", nullptr, consumer.audio);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(refused.error().message(),
                  "the graph's last update failed part way — update_timeline_graphs rebuilds it before a "
                  "consumer connects");

        // A new graph realizes the edits and clears them; the marked graph is still rebuilt.
        ASSERT_TRUE(write_ramp_media(path, {2}, kFrames));
        auto fresh = shared.create_timeline_graph(graph_id(2));
        ASSERT_TRUE(fresh);
        // With no edits left, the mark on the first graph is the one reason for a rebuild in the
        // run without the structure flag.
        ASSERT_TRUE(shared.read_inner()->change_set().span_edits().empty());
        if (structure) Peer::set_structure_changed(*shared.write_inner(), true);
        auto updated = shared.update_timeline_graphs();
        ASSERT_TRUE(updated) << updated.error().message();
        if (!structure) {
            // Graph 2 is already current, so it is not listed. With the flag the list is not
            // checked, since a format pass lists a graph even where it builds nothing, as an
            // earlier test shows.
            EXPECT_EQ(*updated, std::vector{graph_id(1)});
        }
        EXPECT_EQ(scope_of(**graph), structure ? UpdateScope::FormatRebuild : UpdateScope::Full);
        EXPECT_EQ(sorted_names(**graph), sorted_names(**fresh));
        EXPECT_TRUE((*graph)->connect_consumer(consumer.node, "DesktopPlayer", nullptr, consumer.audio));
        std::filesystem::remove(path);
    }
}

TEST(LiveNotes, OnlyARetainedSynthesizerTakesThem) {
    Timeline authored = audio_timeline();
    auto track = authored.create_track(track_id(0), 0, true);
    ASSERT_TRUE(track->create_clip(clip_id(1), audio_spec(kFrames, 0, ramp_path().string())));
    // The spec is filled in by hand because audio_spec describes a file clip. It has the same
    // length and start as clip 1, on a track of its own.
    ClipSpec live;
    live.source = ClipSource::live_notes();
    live.duration = kFrames;
    live.timebase = kTicks;
    live.play_audio = true;
    live.offset = Timestamp{0.0, kTicks};
    auto second = authored.create_track(track_id(1), 1, true);
    ASSERT_TRUE(second->create_clip(clip_id(2), live));
    SharedTimeline shared(std::move(authored));
    auto graph = shared.create_timeline_graph(graph_id(1));
    ASSERT_TRUE(graph) << graph.error().message();

    const LiveNoteEvent note{LiveNoteEvent::NoteOn{1, 60, 0, 0, 40000}};
    auto ticket = (*graph)->push_live_note(clip_id(2), note);
    ASSERT_TRUE(ticket) << ticket.error().message();
    // Tickets of a clip count from 1.
    EXPECT_EQ(*ticket, 1u);
    auto consumed = (*graph)->live_note_consumed(clip_id(2), *ticket);
    // Two levels: the first check is that the question could be answered at all, the second is the
    // answer itself.
    ASSERT_TRUE(consumed);
    EXPECT_FALSE(*consumed);  // nothing has rendered yet

    // Two different reasons for a refusal: clip 1 is in the graph but plays a file, clip 9 was
    // never authored. Their texts differ so that a caller can tell them apart.
    struct Case {
        std::uint32_t clip;
        std::string message;
    };
    for (const Case& c :
         {Case{1, fmt::format("clip {} is not realized as a live instrument source", clip_id(1).text())},
          Case{9, fmt::format("clip {} has no retained live instrument source", clip_id(9).text())}}) {
        auto pushed = (*graph)->push_live_note(clip_id(c.clip), note);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(pushed.error().message(), c.message);
        // Ticket 1 was given out for clip 2, so the number is a plausible one and the refusal is
        // about the clip. Both calls must report it with the same text.
        auto asked = (*graph)->live_note_consumed(clip_id(c.clip), 1);
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error().message(), c.message);
    }
}

// The video delegate's pin is read first even when the audio delegate publishes its own extent.
TEST(PublishedExtent, TheVideoDelegatesPinComesFirst) {
    TimelineVideoFormat video;
    video.width = 64;
    video.height = 48;
    video.timebase = Timebase{1, 25};
    auto video_delegate = make_delegate(video);
    auto audio_delegate = make_delegate(TimelineAudioFormat{});
    // The two extents differ in value and in timebase, so the result shows which pin it was read
    // from.
    ASSERT_TRUE(video_delegate->set_timeline_extent(Timestamp{50.0, Timebase{1, 25}}));
    ASSERT_TRUE(audio_delegate->set_timeline_extent(Timestamp{96000.0, kTicks}));
    TimelineGraph both(TimelineGraphInner::create(video_delegate, audio_delegate, {}, nullptr, nullptr));
    EXPECT_EQ(published(both), (Timestamp{50.0, Timebase{1, 25}}));
    // With no video delegate the audio delegate's pin is read instead, and its extent comes back
    // in its own timebase, without conversion.
    TimelineGraph audio_only(TimelineGraphInner::create(nullptr, audio_delegate, {}, nullptr, nullptr));
    EXPECT_EQ(published(audio_only), (Timestamp{96000.0, kTicks}));

    // This delegate never had an extent set. The result must be an error and not a zero length,
    // which a caller could take for an empty timeline.
    TimelineGraph bare(
        TimelineGraphInner::create(nullptr, make_delegate(TimelineAudioFormat{}), {}, nullptr, nullptr));
    auto missing = bare.get_published_extent();
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error().message(),
        "the delegates' output pins carry no TimelineExtent — realization publishes it before the walk");
}

}  // namespace
}  // namespace kestrel::test
