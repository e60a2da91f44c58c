// The realized graph's inner state over real delegates and switches: creation and its bookkeeping,
// retiring and adopting span nodes, the media switch rebuild, the walk of new branches, the extent,
// the node names derived once, and the pass meter.
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test::timeline_graph_test {
namespace {

TimelineAudioFormat stereo_delivery() {
    TimelineAudioFormat format;
    format.delivery = AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo);
    format.sample_rate = 48000;
    format.bits_per_sample = 32;
    return format;
}

TimelineVideoFormat video_delivery() {
    TimelineVideoFormat format;
    format.width = 64;
    format.height = 48;
    format.timebase = Timebase{1, 25};
    return format;
}

// Keeps the order of the nodes, so comparisons with span_node_ids() check order as well as
// content.
std::vector<Uuid> ids_of(const std::vector<std::shared_ptr<INode>>& nodes) {
    std::vector<Uuid> ids;
    for (const auto& node : nodes) ids.push_back(node->get_node_id());
    return ids;
}

// Asks the node graph itself rather than the list of span ids. The two are kept separately and can
// disagree, as the retiring test below shows.
bool graph_holds(const TimelineGraphInner& inner, const Uuid& id) {
    for (const auto& node : inner.node_graph()->nodes())
        if (node->get_node_id() == id) return true;
    return false;
}

TEST(TimelineGraph, RootStateIsTheFirstThatIsNotPrepared) {
    auto video = FakeNode::make(kMixerRoot);
    auto audio = FakeNode::make(kMixerRoot);
    TimelineGraph graph(TimelineGraphInner::create(video, audio, {}, nullptr, nullptr));
    // Both roots count as prepared at this point, so there is no state to report.
    EXPECT_EQ(graph.query_non_prepared_root_state(), std::nullopt);
    audio->state = NodeState::Running;
    EXPECT_EQ(graph.query_non_prepared_root_state(), NodeState::Running);
    video->state = NodeState::Connected;
    // Audio is still Running here, but video is looked at first and its state is the one returned.
    EXPECT_EQ(graph.query_non_prepared_root_state(), NodeState::Connected);
    EXPECT_EQ(graph.query_delegate_node(MediaType::Audio), audio);
    // A medium without a delegate gives null rather than an error.
    EXPECT_EQ(graph.query_delegate_node(MediaType::Metadata), nullptr);
}

TEST(TimelineGraph, CreationRecordsSpanNodesAndCountsEveryNode) {
    // The meter has to be in place before creation, because it counts what is recorded while it is
    // installed.
    auto meter = PassMeter::install();
    MockSource a(PropertiesMap{}), b(PropertiesMap{});
    auto inner = TimelineGraphInner::create(FakeNode::make(kMixerRoot), FakeNode::make(kMixerRoot),
                                            {{"a", a.node}, {"b", b.node}}, nullptr, make_audio_switch());
    // The span list holds just the nodes passed in by name. The roots and the switch are counted
    // as constructed but are not span nodes.
    EXPECT_EQ(inner.span_node_ids(), ids_of({a.node, b.node}));
    EXPECT_EQ(meter.counts()->nodes_constructed, 5u);  // two roots, two span nodes, one switch
    EXPECT_EQ(inner.node_graph()->get_node_names().at(b.node->get_node_id()), "b");
}

TEST(TimelineGraph, RetiringCountsOnlyNodesTheGraphHeld) {
    MockSource a(PropertiesMap{}), b(PropertiesMap{}), c(PropertiesMap{});
    auto inner =
        TimelineGraphInner::create(nullptr, FakeNode::make(kMixerRoot), {{"a", a.node}}, nullptr, nullptr);
    // Installed after creation, so the root and node a are not counted and the 2 below is due to b
    // and c alone.
    auto meter = PassMeter::install();
    // Adopted nodes are appended behind the ones recorded at creation, giving a, b, c.
    inner.adopt_span_nodes({{"b", b.node}, {"c", c.node}});
    EXPECT_EQ(inner.span_node_ids(), ids_of({a.node, b.node, c.node}));
    EXPECT_EQ(meter.counts()->nodes_constructed, 2u);

    inner.node_graph()->remove_node(b.node->get_node_id());  // b leaves behind the bookkeeping's back
    // Node b is already gone from the graph, so one retirement is counted for the two ids. Both
    // still leave the span list, which leaves c.
    inner.retire_nodes({b.node->get_node_id(), a.node->get_node_id()});
    EXPECT_EQ(meter.counts()->nodes_retired, 1u);
    EXPECT_EQ(inner.span_node_ids(), ids_of({c.node}));

    // Retires whatever the list still holds. That is c, which brings the count from 1 to 2 and
    // removes the node from the graph too.
    inner.retire_span_nodes();
    EXPECT_TRUE(inner.span_node_ids().empty());
    EXPECT_EQ(meter.counts()->nodes_retired, 2u);
    EXPECT_FALSE(graph_holds(inner, c.node->get_node_id()));
}

TEST(TimelineGraph, TakingTheSurgeryMapLeavesAnEmptyOne) {
    auto inner = TimelineGraphInner::create(nullptr, FakeNode::make(kMixerRoot), {}, nullptr, nullptr);
    inner.surgery_map.span_loci[SpanKey::audio_silence(0)].label = "PlaceholderFill";
    inner.surgery_map.audio_slice_loci.emplace_back();
    // Taking the map must hand over both records and also leave the graph with none; otherwise the
    // old loci would be found again by the next user of the map.
    SurgeryMap taken = inner.take_surgery_map();
    EXPECT_EQ(taken.span_loci.size(), 1u);
    EXPECT_EQ(taken.audio_slice_loci.size(), 1u);
    EXPECT_TRUE(inner.surgery_map.span_loci.empty());
    EXPECT_TRUE(inner.surgery_map.audio_slice_loci.empty());
}

TEST(TimelineGraph, InstallingForAMediaWithoutDelegateFailsAfterAddingTheSwitch) {
    auto inner = TimelineGraphInner::create(nullptr, FakeNode::make(kMixerRoot), {}, nullptr, nullptr);
    auto upstream = make_audio_switch();
    auto meter = PassMeter::install();
    // Metadata and video both lack a delegate here, video because null was passed at creation. The
    // same switch is offered each time.
    for (MediaType media : {MediaType::Metadata, MediaType::Video}) {
        auto installed = inner.install_media_switch(media, upstream, "UpstreamSwitch(audio)");
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().error_type(), ErrorType::InternalError);
        EXPECT_EQ(installed.error().message(),
                  fmt::format("a media format rebuild names {}, which has no delegate", debug(media)));
    }
    // The switch joins the graph before the delegate is looked up, so it stays there although the
    // call failed. Each attempt is counted, hence 2 constructed nodes for one switch. The audio
    // slot remains empty because neither attempt was for audio.
    EXPECT_TRUE(graph_holds(inner, node_of(upstream->shared_self())->get_node_id()));
    EXPECT_EQ(meter.counts()->nodes_constructed, 2u);
    EXPECT_EQ(inner.audio_upstream_switch(), nullptr);
}

// Both delegates fed by their switches, walked to Prepared; each switch carries one mock branch.
struct PreparedGraph {
    MockSource video_head{PropertiesMap{}};
    MockSource audio_head{audio_source_format(ChannelPositions::position_indexed({ChannelPosition::C}))};
    std::shared_ptr<ITimelineDelegate> video = make_delegate(video_delivery());
    std::shared_ptr<ITimelineDelegate> audio = make_delegate(stereo_delivery());
    // Optional because the graph can only be created in the constructor body, once the switches
    // exist and are connected.
    std::optional<TimelineGraphInner> inner;

    PreparedGraph() {
        auto video_switch = make_video_switch();
        auto audio_switch = make_audio_switch();
        // The links are made before the walk, so both delegates already have their upstream when
        // the graph is taken to Prepared.
        connect(video_switch, video);
        connect(audio_switch, audio);
        inner.emplace(TimelineGraphInner::create(video, audio, {}, video_switch, audio_switch));
        EXPECT_TRUE(inner->node_graph()->walk_to_prepared());
    }

    // A link has two halves: each pin is told about the other with a call of its own. The tests
    // that cut a link likewise disconnect both ends.
    static void connect(const std::shared_ptr<IUpstreamSwitch>& upstream,
                        const std::shared_ptr<ITimelineDelegate>& delegate) {
        auto out = node_of(upstream->shared_self())->get_output_pins().front();
        auto in = delegate->query_input_pin();
        EXPECT_TRUE(out->connect_to_input_pin(in));
        EXPECT_TRUE(in->connect_to_output_pin(out));
    }
};

TEST(TimelineGraph, ARebuiltAudioSwitchIsReconnectedAndPrepared) {
    PreparedGraph prepared;
    TimelineGraphInner& inner = *prepared.inner;
    const auto old_switch = inner.audio_upstream_switch();
    // The id is saved while the switch is still installed, so its absence can be checked after
    // retiring.
    const Uuid old_id = node_of(old_switch->shared_self())->get_node_id();
    auto meter = PassMeter::install();
    // Retiring clears three things, checked in turn: the graph's slot for the switch, the link on
    // the delegate's input pin, and the node itself.
    ASSERT_TRUE(inner.retire_media_switch(MediaType::Audio));
    EXPECT_EQ(inner.audio_upstream_switch(), nullptr);
    EXPECT_EQ(prepared.audio->query_input_pin()->query_connected_output_pin(), nullptr);
    EXPECT_FALSE(graph_holds(inner, old_id));
    EXPECT_TRUE(inner.retire_media_switch(MediaType::Audio));  // nothing left to retire

    auto rebuilt = make_audio_switch();
    // Installing also reconnects the delegate, so no call to connect() is needed here, unlike in
    // the constructor above. The new switch is not yet expected to be Prepared; the rewalk below
    // does that.
    ASSERT_TRUE(inner.install_media_switch(MediaType::Audio, rebuilt, "UpstreamSwitch(audio)"));
    auto rebuilt_node = node_of(rebuilt->shared_self());
    EXPECT_EQ(prepared.audio->query_input_pin()->query_connected_output_pin(),
              rebuilt_node->get_output_pins().front());
    auto walked = inner.rewalk_media_switch(MediaType::Audio);
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(rebuilt_node->get_node_state(), NodeState::Prepared);
    EXPECT_EQ(inner.audio_upstream_switch(), rebuilt);
    // One node constructed and one retired. The second retire call found nothing and added
    // nothing, and the rewalk of a switch is not counted as a state walk.
    EXPECT_EQ(*meter.counts(), (PassCounts{1, 1, 0, 0, 0}));
    // Switches held in Negotiating by a rebuild finish at Prepared.
    for (const auto& upstream : {inner.video_upstream_switch(), inner.audio_upstream_switch()})
        ASSERT_TRUE(upstream->set_state(NodeState::Negotiating));
    // One call has to bring both switches back, whichever medium was rebuilt.
    auto finished = inner.finish_switch_mutation();
    ASSERT_TRUE(finished) << finished.error().message();
    for (const auto& upstream : {inner.video_upstream_switch(), inner.audio_upstream_switch()})
        EXPECT_EQ(node_of(upstream->shared_self())->get_node_state(), NodeState::Prepared);
    // The extent is 250 units of 1/25, ten seconds. It is published on the graph and read back
    // from the delegate's output pin, where a downstream reader would query it.
    EXPECT_TRUE(inner.publish_timeline_extent(Timestamp{250, Timebase{1, 25}}));
    auto extent = prepared.audio->query_output_pin()->query_property_value(PropertyId::TimelineExtent);
    ASSERT_TRUE(extent);
    EXPECT_EQ(*extent->get<PropertyId::TimelineExtent>(), (Timestamp{250, Timebase{1, 25}}));
}

TEST(TimelineGraph, NewBranchesWalkEachHeadOnce) {
    auto inner = TimelineGraphInner::create(nullptr, make_delegate(stereo_delivery()), {}, nullptr,
                                            make_audio_switch());
    // One head node with two outputs, each feeding a branch of the switch.
    auto head = construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
    // The source is connected to the head's single input first; the two outputs made in the loop
    // then share that one upstream.
    MockSource source(
        audio_source_format(ChannelPositions::position_indexed({ChannelPosition::L, ChannelPosition::R})));
    auto head_node = node_of(head->shared_self());
    auto head_input = head_node->get_input_pins().front();
    ASSERT_TRUE(source.output->connect_to_input_pin(head_input));
    ASSERT_TRUE(head_input->connect_to_output_pin(source.output));
    for (int i = 0; i < 2; ++i) {
        auto out = head->create_output();
        ASSERT_TRUE(out);
        // Output 0 starts at tick 0 and output 1 at tick 480, and each is joined to a switch
        // branch of 480 ticks. Both branches therefore lead back to the same head node.
        ASSERT_TRUE(head->attach_output(
            *out, TimeRange{Timestamp{i * 480.0, Timebase{1, 48000}}, Timestamp{480, Timebase{1, 48000}}}));
        auto input = inner.audio_upstream_switch()->create_branch_input();
        ASSERT_TRUE(input);
        ASSERT_TRUE((*out)->connect_to_input_pin(*input));
        ASSERT_TRUE((*input)->connect_to_output_pin(*out));
        ASSERT_TRUE(inner.audio_upstream_switch()->attach_branch(*input, Timestamp{480, Timebase{1, 48000}}));
    }
    // Installed after the wiring, so the count covers the walk alone.
    auto meter = PassMeter::install();
    auto walked = inner.walk_new_branches_in();
    ASSERT_TRUE(walked) << walked.error().message();
    // Two branches but one walk, because the head they share is visited a single time.
    EXPECT_EQ(meter.counts()->state_walks, 1u);
    // The walk takes a new head to Connected and no further.
    EXPECT_EQ(head_node->get_node_state(), NodeState::Connected);
    // Removing the branches must take their input pins off the switch as well, not just detach
    // them.
    ASSERT_TRUE(inner.remove_all_branches());
    EXPECT_TRUE(node_of(inner.audio_upstream_switch()->shared_self())->get_input_pins().empty());
}

TEST(TimelineGraph, ABranchInputWithoutHeadStopsTheWalk) {
    auto inner = TimelineGraphInner::create(nullptr, make_delegate(stereo_delivery()), {}, nullptr,
                                            make_audio_switch());
    MockSource head(audio_source_format(dense_positions({ChannelPosition::C})));
    auto input = inner.audio_upstream_switch()->create_branch_input();
    ASSERT_TRUE(head.output->connect_to_input_pin(*input));
    ASSERT_TRUE((*input)->connect_to_output_pin(head.output));
    ASSERT_TRUE(inner.audio_upstream_switch()->attach_branch(*input, Timestamp{480, Timebase{1, 48000}}));
    // The branch is attached while its link is whole and cut afterwards at both ends. That leaves
    // an attached input with nothing upstream, the state the walk has to notice.
    ASSERT_TRUE(head.output->disconnect_from_input_pin());
    ASSERT_TRUE((*input)->disconnect_from_output_pin());
    auto walked = inner.walk_new_branches_in();
    // A branch without a head is an error for the whole walk; it is not skipped.
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message(), "a switch branch input has no connected head after the rebuild");
}

TEST(TimelineGraph, NamesAreDerivedOnceAfterARebuild) {
    auto source = construct_from<INode>(IID_IPlaceholderSource);
    auto graph = std::make_shared<TimelineGraph>(TimelineGraphInner::create(
        nullptr, FakeNode::make(kMixerRoot), {{"built", source}}, nullptr, nullptr));
    {
        // The inner braces end this write access before the names are read through the graph.
        auto inner = graph->write_inner();
        SliceLocus slice;
        // The slice and the span record share the key audio_silence(3). The name expected later,
        // PlaceholderFill[a3], is derived from these records and replaces the "built" given at
        // creation.
        slice.slice.fill = SpanKey::audio_silence(3);
        inner->surgery_map.audio_slice_loci.push_back(slice);
        SpanLocus span;
        span.head_nodes.first = source;
        span.owns_head = true;
        inner->surgery_map.span_loci.emplace(SpanKey::audio_silence(3), span);
    }
    EXPECT_EQ(graph->get_node_names().at(source->get_node_id()), "built");  // not stale yet
    // Marking is possible through read access. Without the mark the records added above would have
    // no effect on the names.
    graph->read_inner()->mark_node_names_stale();
    std::vector<std::thread> readers;
    std::vector<NodeGraph::NodeNames> seen(2);
    // Each thread takes its own copy of `i` and writes its own element, so the readers do not
    // touch each other's result. The vector is sized beforehand and does not move while they run.
    for (std::size_t i = 0; i < 2; ++i) readers.emplace_back([&, i] { seen[i] = graph->get_node_names(); });
    // Both threads must be joined before `seen` is read.
    for (auto& reader : readers) reader.join();
    for (const auto& names : seen) EXPECT_EQ(names.at(source->get_node_id()), "PlaceholderFill[a3]");
    EXPECT_EQ(graph->read_inner()->node_name_derivations(),
              1u);  // one reader derived, the other waited for it
    // A change to the records without a new mark is not derived again.
    graph->write_inner()->surgery_map.audio_slice_loci.front().slice.fill = SpanKey::audio_silence(4);
    graph->write_inner()->surgery_map.span_loci.clear();
    // The records now say something else, yet the stored names are returned. Code that changes the
    // surgery map has to mark the names stale itself.
    EXPECT_EQ(graph->get_node_names().at(source->get_node_id()), "PlaceholderFill[a3]");
    EXPECT_EQ(graph->read_inner()->node_name_derivations(), 1u);
}

TEST(PassMeter, MetersNestAndCountOnlyTheirOwnThread) {
    graph_mutations::record_negotiation();  // no meter: nothing happens
    auto outer = PassMeter::install();
    graph_mutations::record_source_open();
    {
        // While this second meter lives it takes over the counting. The three nodes and the walk
        // go to it alone, and the outer meter still shows zero for both at the end.
        auto inner = PassMeter::install();
        graph_mutations::record_nodes_constructed(3);
        graph_mutations::record_state_walk();
        EXPECT_EQ(*inner.counts(), (PassCounts{3, 0, 0, 0, 1}));
    }
    // The inner meter is gone, so counting returns to the outer one.
    graph_mutations::record_node_retired();
    // The other thread has no meter, so its negotiation is lost. Joining at once makes sure it has
    // run before the counts are compared.
    std::thread([] { graph_mutations::record_negotiation(); }).join();
    // What remains is the source opened before the nested block and the node retired after it.
    EXPECT_EQ(*outer.counts(), (PassCounts{0, 1, 0, 1, 0}));
}

TEST(SurgeryMap, AppliedTrackControlsAreThoseOfEnabledTracksWithWrites) {
    authoring::Track with_writes{track_id(1), 0, true, {}, {}};
    with_writes.controls.push_back(
        TrackControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(0.5f))});
    // Copied after the write was added, so it differs from the first track in id and enabled flag
    // alone, and being disabled is the one reason for leaving it out.
    authoring::Track disabled = with_writes;
    disabled.id = track_id(2);
    disabled.enabled = false;
    authoring::Track silent{track_id(3), 1, true, {}, {}};
    SurgeryMap map;
    // A leftover entry for a track that is not in the list. It must vanish, so the refresh has to
    // replace the map and not merge into it.
    map.applied_track_controls[track_id(9)] = {};
    map.refresh_applied_track_controls({with_writes, disabled, silent});
    ASSERT_EQ(map.applied_track_controls.size(), 1u);
    EXPECT_EQ(map.applied_track_controls.at(track_id(1)), with_writes.controls);
}

TEST(SpanLocus, NodeIdsListExactlyTheSpansOwnNodes) {
    auto head = construct_from<INode>(IID_IPlaceholderSource);
    auto interior_a = construct_from<INode>(IID_IAudioMixer);
    auto interior_b = construct_from<INode>(IID_IAudioMixer);
    auto downstream = construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
    SpanLocus span;
    // The head is set but not owned, so the first list leaves it out. A span can refer to a head
    // that belongs to something else.
    span.head_nodes.first = head;
    span.interior_nodes.first = {interior_a};
    span.interior_nodes.second = {interior_b};
    span.audio_switch = downstream;
    // The order is part of the check: interior nodes of the first group, then the second, then the
    // switch.
    EXPECT_EQ(span.node_ids(), (std::vector<Uuid>{interior_a->get_node_id(), interior_b->get_node_id(),
                                                  node_of(downstream->shared_self())->get_node_id()}));
    EXPECT_TRUE(span.keeps_retained_nodes());
    // Owning the head puts it at the front of the list. With the switch cleared as well, the span
    // no longer keeps retained nodes, although its interior nodes are still there.
    span.owns_head = true;
    span.audio_switch = nullptr;
    EXPECT_EQ(span.node_ids().front(), head->get_node_id());
    EXPECT_FALSE(span.keeps_retained_nodes());

    TrunkLocus trunk;
    trunk.source = head;
    auto second = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
    auto first = construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
    // Given with key 2 before key 0, yet the ids come out by ascending key behind the source, so
    // the result does not depend on the order of insertion.
    trunk.splitters = {{2, second}, {0, first}};
    EXPECT_EQ(trunk.node_ids(),
              (std::vector<Uuid>{head->get_node_id(), node_of(first->shared_self())->get_node_id(),
                                 node_of(second->shared_self())->get_node_id()}));
}

}  // namespace
}  // namespace kestrel::test::timeline_graph_test
