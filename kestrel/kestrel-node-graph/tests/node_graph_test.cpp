// The node graph and connection negotiation over real pins, executors and ranked test converters.

#include "kestrel/kestrel-node-graph/node_graph.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-node-graph/tests/graph_nodes.hpp"

namespace kestrel::graph_test {
namespace {

using Lines = std::vector<std::string>;

Property rate(std::uint64_t hz) { return Property::of<PropertyId::AudioSampleRate>(hz); }

// Start 0 and length 480 at time base 1/48000 match the start and count given to the request that
// the first test pulls.
const TimeRange kRange{Timestamp{0, {1, 48000}}, Timestamp{480, {1, 48000}}};

// source (offers 44100) -> filter (root, input seeded at 48000) -> consumer.
struct Wiring {
    // The two trailing numbers are the input and output pin counts, so the source has outputs[0]
    // but no input, and the sink has inputs[0] but no output.
    std::shared_ptr<GraphNode> source = GraphNode::make("S", NodeType::Source, 0, 1);
    std::shared_ptr<GraphNode> filter = GraphNode::make("F", NodeType::Filter, 1, 1);
    std::shared_ptr<GraphNode> consumer = GraphNode::make("C", NodeType::Sink, 1, 0);
    // The first list holds the roots and the second the remaining nodes. The consumer is left out
    // on purpose, because the first test hands it over later through adopt_consumer.
    NodeGraph graph{{{"filter", filter}}, {{"source", source}}};

    Wiring() {
        // The script is shared state that outlives a Wiring, so it is cleared before anything is
        // built. A test must therefore set its script flags after constructing its Wiring, or this
        // line wipes them.
        script() = ConverterScript{};
        (void)source->outputs[0]->set_available_property_values(
            PropertyId::AudioSampleRate, AvailablePropertyValues::values({rate(44100)}));
        // EXPECT is needed here, since the ASSERT macros of GoogleTest return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(filter->inputs[0]->set_property_value(rate(48000)));
    }
};

TEST(NodeGraph, ASplicedChainIsWalkedToPreparedAdoptedAndPulled) {
    Wiring w;
    // The source offers 44100 and the filter's input holds 48000, so the two ends cannot agree
    // directly and one converter has to go between them.
    auto spliced = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "audio");
    // ASSERT rather than EXPECT, because the lines below dereference the result and index into it.
    // A failure has to end the test here.
    ASSERT_TRUE(spliced) << spliced.error().display();
    ASSERT_EQ(spliced->size(), 1u) << "the rank-100 converter is tried first and succeeds";
    ASSERT_EQ(script().built.size(), 1u);
    auto converter = script().built[0];
    EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[0]), converter);
    // The name is built from the label passed to connect_and_negotiate and the converter's
    // position in the chain, counted from the source: "audio" and 0.
    EXPECT_EQ(w.graph.get_node_names().at(converter->get_node_id()), "Converter[audio:0]");
    EXPECT_EQ(converter->outputs[0]->get_state(), NodeState::Negotiating);
    // Committed on both sides of each link.
    EXPECT_EQ(w.source->outputs[0]->query_property_value(PropertyId::AudioSampleRate), rate(44100));
    EXPECT_EQ(converter->inputs[0]->query_property_value(PropertyId::AudioSampleRate), rate(44100));
    // The converter is where the rate changes. Its input is committed at the 44100 the source
    // offers and its output at the 48000 the filter wants.
    EXPECT_EQ(converter->outputs[0]->query_property_value(PropertyId::AudioSampleRate), rate(48000));
    EXPECT_EQ(w.filter->inputs[0]->query_connected_output_pin(), converter->outputs[0]);

    // This link is made by hand from both ends and without negotiation, since the graph does not
    // know the consumer yet.
    ASSERT_TRUE(w.filter->outputs[0]->connect_to_input_pin(w.consumer->inputs[0]));
    ASSERT_TRUE(w.consumer->inputs[0]->connect_to_output_pin(w.filter->outputs[0]));

    // Adoption comes too early here: the filter is a root and is still at Initialized. The refusal
    // must leave no trace, which the name lookup below checks.
    auto early = w.graph.adopt_consumer(w.consumer, "player");
    ASSERT_FALSE(early);
    EXPECT_EQ(
        early.error().message(),
        "adopt_consumer requires the graph at Prepared (walk_to_prepared first); a root is at Initialized");
    EXPECT_FALSE(w.graph.get_node_names().contains(w.consumer->get_node_id()));

    ASSERT_TRUE(w.graph.walk_to_prepared());
    EXPECT_EQ(w.source->get_node_state(), NodeState::Prepared);
    EXPECT_EQ(converter->get_node_state(), NodeState::Prepared);
    // The walk is not idempotent. With the root already at Prepared, a second call is an
    // InvalidState error and not a silent success.
    auto again = w.graph.walk_to_prepared();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(again.error().message(),
              "walk_to_prepared is one-shot per wiring — a root is already at Prepared");

    ASSERT_TRUE(w.graph.adopt_consumer(w.consumer, "player"));
    EXPECT_EQ(w.graph.query_consumer(), std::static_pointer_cast<INode>(w.consumer));
    // The test never sets the consumer's state itself, so reaching Prepared is part of what the
    // walk and the adoption bring about.
    EXPECT_EQ(w.consumer->get_node_state(), NodeState::Prepared);
    EXPECT_EQ(w.graph.get_node_names().at(w.consumer->get_node_id()), "player");
    {
        // The enclosing block matters: it holds the strong references to this sink and to the
        // passive one. Moving them out of the block would keep the sink alive and break the null
        // check after it.
        auto second = GraphNode::make("C2", NodeType::Sink, 0, 0);
        ASSERT_TRUE(w.graph.adopt_consumer(second, "second"));
        // A later adoption replaces the current consumer, but the earlier one keeps its entry in
        // the name map.
        EXPECT_EQ(w.graph.query_consumer(), std::static_pointer_cast<INode>(second));
        EXPECT_EQ(w.graph.get_node_names().at(w.consumer->get_node_id()), "player") << "the first name stays";
        auto passive = GraphNode::make("P", NodeType::Sink, 0, 0);
        passive->drives_state = false;
        // A consumer has to drive its own state to be adopted. The name passed in is quoted in the
        // error, so "mute" appears there.
        auto refused = w.graph.adopt_consumer(passive, "mute");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "consumer 'mute' does not expose INodeStateDriver — it cannot walk itself in");
    }
    // The first consumer is still alive in the Wiring, yet the query gives null: the graph does
    // not fall back to an earlier consumer when the latest one is gone.
    EXPECT_EQ(w.graph.query_consumer(), nullptr) << "the graph does not keep its consumer alive";

    // Pull one request through all five phases.
    auto request = Request::new_shared(Semaphore::new_shared(0, 64), 1, Timestamp{0, {1, 48000}}, 480);
    SharedRequestList list = RequestList::new_shared();
    list->write()->insert(request);
    auto& in = w.consumer->inputs[0];
    // The phases are called on the consumer's input, the downstream end, and travel upstream
    // through the filter and the converter to the source. The same list goes through each call, so
    // all five phases concern the same request.
    ASSERT_TRUE(in->prepare_range(nullptr, kRange, PlayRate::unity(), list));
    ASSERT_TRUE(in->reserve(nullptr, list));
    ASSERT_TRUE(in->execute(nullptr, list));
    ASSERT_TRUE(in->complete_range(nullptr, list));
    // Cancelling after the range has completed still succeeds and still reaches the nodes, which
    // is why "cancel 1" closes the expected log.
    ASSERT_TRUE(in->cancel(nullptr, list));
    const Lines phases{"prepare 1", "reserve 1", "execute 1", "complete 1", "cancel 1"};
    for (const auto& [node, name] : std::vector<std::pair<std::shared_ptr<GraphNode>, std::string>>{
             {w.source, "S"}, {converter, "high"}, {w.filter, "F"}}) {
        Lines expected;
        // Each entry is the node's name, a dot and the phase, so the source must log "S.prepare 1"
        // through "S.cancel 1". The spliced converter logs as "high", which shows that the
        // rank-100 candidate was taken.
        for (const auto& p : phases) expected.push_back(name + "." + p);
        // Comparing whole logs proves that each phase reached the node once and in order, with
        // nothing else logged. The order between different nodes is not checked, as each has its
        // own log.
        EXPECT_EQ(node->take_log(), expected) << name;
    }
}

TEST(NodeGraph, AFailedNegotiationUnsplicesAndTheLinkNegotiatesAgain) {
    Wiring w;
    // Nothing converts the stream index: the rate converter is spliced, then the next pass fails.
    ASSERT_TRUE(w.filter->inputs[0]->set_property_value(Property::of<PropertyId::AudioStreamIndex>(3)));
    // Two things are unmet: the rate, 44100 against 48000, and stream index 3. The first is solved
    // by a converter and the second by none, so the error arises with a converter already in the
    // chain and has to undo it.
    auto failed = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "a");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(failed.error().message(),
              "negotiation: no registered converter changes AudioStreamIndex; the source cannot reach the "
              "canonical "
              "target");
    EXPECT_EQ(failed.error().function(), "kestrel_node_graph::negotiation::negotiate_connection");
    // Both ends must point at each other again. Checking one side would miss a half-restored link.
    EXPECT_EQ(w.filter->inputs[0]->query_connected_output_pin(), w.source->outputs[0]);
    EXPECT_EQ(w.source->outputs[0]->query_connected_input_pin(), w.filter->inputs[0]);
    // The script still holds the discarded converter, so its pins can be inspected after the
    // rollback. It must be detached on its input and on its output.
    ASSERT_EQ(script().built.size(), 1u);
    EXPECT_EQ(script().built[0]->inputs[0]->query_connected_output_pin(), nullptr);
    EXPECT_FALSE(script().built[0]->outputs[0]->is_connected());
    EXPECT_EQ(w.graph.nodes().size(), 2u) << "nothing added";

    ASSERT_TRUE(w.filter->inputs[0]->remove_property_value(PropertyId::AudioStreamIndex));
    // The link restored by the rollback is negotiated as it stands, with no reconnect. This call
    // receives just the two pins, so the graph is not involved in the splice.
    auto again = negotiation::negotiate_connection(w.source->outputs[0], w.filter->inputs[0]);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->size(), 1u);
}

TEST(NodeGraph, DomainsAreRecoveredBySplicingTheDomainConverterFirst) {
    Wiring w;
    // With the low-rank constructor gone, the rank-100 converter is the one that handles the rate,
    // and its narrow input domain cannot be avoided by falling back.
    script().low_rank_missing = true;
    // The converter's input takes only FFmpeg frames while the source produces heap memory.
    script().converter_accepts = IID_IFfmpegHostDomain;
    ASSERT_TRUE(w.source->outputs[0]->set_produced_domains({IID_IHostHeapAllocatorDomain}));
    auto spliced = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "v");
    ASSERT_TRUE(spliced) << spliced.error().display();
    ASSERT_EQ(spliced->size(), 2u);
    ASSERT_EQ(script().built.size(), 2u);
    // The script lists converters in the order they were built, while the result lists them from
    // source to target. The rate converter is built first; its input then refuses heap memory, so
    // a domain converter is built second and placed before it. Index 0 in one list is therefore
    // index 1 in the other.
    auto converter = script().built[0];
    auto domain = script().built[1];
    EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[0]), domain)
        << "the domain converter comes first";
    EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[1]), converter);
    auto names = w.graph.get_node_names();
    // The number in the name follows the chain position and not the build order, so the converter
    // built second is "v:0".
    EXPECT_EQ(names.at(domain->get_node_id()), "Converter[v:0]");
    EXPECT_EQ(names.at(converter->get_node_id()), "Converter[v:1]");
    EXPECT_EQ(converter->inputs[0]->query_property_value(PropertyId::Domain),
              Property::of<PropertyId::Domain>(IID_IFfmpegHostDomain));
    EXPECT_EQ(converter->inputs[0]->query_connected_output_pin(), domain->outputs[0]);
    EXPECT_EQ(domain->inputs[0]->query_connected_output_pin(), w.source->outputs[0]);
}

TEST(NodeGraph, WhenEveryCandidateFailsTheTrialsAreListedAndTheLinkIsKept) {
    Wiring w;
    script().low_rank_missing = true;
    // The rank-100 converter can be built but wants 96000 at its input, while the source offers
    // 44100. Its trial therefore fails after the splice, whereas the other candidate fails before
    // anything is built.
    script().converter_input_requires = rate(96000);
    auto failed = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "a");
    ASSERT_FALSE(failed);
    // The trials appear in the order they were made, higher rank first, and each keeps its own
    // reason: a nested negotiation error for the first and a missing constructor for the second.
    EXPECT_EQ(failed.error().message(),
              "negotiation: every registered converter for AudioSampleRate failed to negotiate against the "
              "target — "
              "IVideoFrameRateConverter: negotiation: the downstream input rejected every value the upstream "
              "output "
              "offers for AudioSampleRate — last rejection: input pin requires AudioSampleRate:(96000) but "
              "AudioSampleRate:(44100) was proposed; IAudioFormatConverter: constructor missing");
    EXPECT_EQ(w.filter->inputs[0]->query_connected_output_pin(), w.source->outputs[0])
        << "the trial rolled back";
    EXPECT_EQ(w.source->outputs[0]->query_connected_input_pin(), w.filter->inputs[0]);
    // One entry for two trials, since a missing constructor adds nothing to the list.
    ASSERT_EQ(script().built.size(), 1u);
    EXPECT_EQ(script().built[0]->inputs[0]->query_connected_output_pin(), nullptr);
}

TEST(NodeGraph, NamesRemovalAndRootsWithoutAStateDriver) {
    auto a = GraphNode::make("A", NodeType::Sink, 0, 0);
    auto b = GraphNode::make("B", NodeType::Filter, 0, 0);
    // The same node is listed twice under different names. Both entries count as nodes, giving 3,
    // but the name map is keyed by node identifier and can hold one name for it.
    NodeGraph graph{{{"a", a}}, {{"b", b}, {"b again", b}}};
    EXPECT_EQ(graph.nodes().size(), 3u);
    EXPECT_EQ(graph.get_node_names().at(b->get_node_id()), "b again") << "the later name wins";
    // A refused removal returns null, the same result as for an unknown identifier further down,
    // so null alone does not tell a caller which case it was.
    EXPECT_EQ(graph.remove_node(a->get_node_id()), nullptr) << "roots stay";
    EXPECT_EQ(graph.get_node_names().at(a->get_node_id()), "a");
    EXPECT_EQ(graph.remove_node(b->get_node_id()), std::static_pointer_cast<INode>(b));
    // One call takes out one entry, so 3 becomes 2, while the node's name is dropped entirely.
    EXPECT_EQ(graph.nodes().size(), 2u);
    EXPECT_FALSE(graph.get_node_names().contains(b->get_node_id()));
    EXPECT_EQ(graph.remove_node(new_v4_uuid()), nullptr);

    auto passive = GraphNode::make("P", NodeType::Sink, 0, 0);
    passive->drives_state = false;
    // The root that can be walked is listed before the one that cannot. This order gives the last
    // check its meaning: if roots were tested one at a time while walking, the first would already
    // have moved.
    NodeGraph two{{{"a", a}, {"p", passive}}, {}};
    auto refused = two.walk_to_prepared();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "a graph root does not expose INodeStateDriver — it cannot originate the state walk");
    EXPECT_EQ(refused.error().function(),
              "kestrel_node_graph::node_graph::NodeGraph::walk_to_prepared::{{closure}}");
    EXPECT_EQ(a->get_node_state(), NodeState::Initialized) << "refused before any state changed";
}

TEST(ConnectionNegotiation, ALinkThatAlreadyAgreesSplicesNothing) {
    Wiring w;
    (void)w.source->outputs[0]->set_available_property_values(
        PropertyId::AudioSampleRate, AvailablePropertyValues::values({rate(44100), rate(48000)}));
    ASSERT_TRUE(w.source->outputs[0]->set_produced_domains({IID_IHostHeapAllocatorDomain}));
    ASSERT_TRUE(w.filter->inputs[0]->set_accepted_domains({IID_IHostHeapAllocatorDomain}));
    // The offer now holds 44100 and 48000, and the second matches the filter's input. The domain
    // lists share the heap domain, so neither property needs a converter.
    auto spliced = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "a");
    ASSERT_TRUE(spliced) << spliced.error().display();
    EXPECT_TRUE(spliced->empty());
    EXPECT_TRUE(script().built.empty());
    EXPECT_EQ(w.graph.nodes().size(), 2u);
    // Agreement must be committed even when nothing is spliced: both ends hold the chosen rate and
    // the shared domain as property values.
    for (const auto& [id, value] : std::vector<std::pair<PropertyId, Property>>{
             {PropertyId::AudioSampleRate, rate(48000)},
             {PropertyId::Domain, Property::of<PropertyId::Domain>(IID_IHostHeapAllocatorDomain)}}) {
        EXPECT_EQ(w.source->outputs[0]->query_property_value(id), value) << display(id);
        EXPECT_EQ(w.filter->inputs[0]->query_property_value(id), value) << display(id);
    }
    EXPECT_EQ(w.filter->inputs[0]->query_connected_output_pin(), w.source->outputs[0]);
}

TEST(ConnectionNegotiation, CandidatesAreTriedByRankThenRegistrationOrder) {
    {
        // The rank-100 constructor gives nothing: the rank-50 one is spliced, no error.
        Wiring w;
        script().high_rank_missing = true;
        // A candidate that cannot be built is passed over and its failure is not reported as long
        // as a later one succeeds.
        auto spliced = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "a");
        ASSERT_TRUE(spliced) << spliced.error().display();
        ASSERT_EQ(script().built.size(), 1u);
        ASSERT_EQ(spliced->size(), 1u);
        EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[0]), script().built[0]);
        // The index counts spliced converters and not attempts, so the second candidate tried
        // still becomes "a:0".
        EXPECT_EQ(w.graph.get_node_names().at(script().built[0]->get_node_id()), "Converter[a:0]");
    }
    // Two constructors of equal rank: the one registered first is tried first.
    struct Case {
        const char* name;
        bool missing;
        std::string error;  // empty: the first-registered converter is spliced
    };
    for (const Case& c : std::vector<Case>{
             {"both build", false, ""},
             {"neither builds", true,
              "negotiation: every registered converter for AudioChannelPacking failed to negotiate against "
              "the "
              "target — ITestPackingFirst: constructor missing; ITestPackingSecond: constructor missing"}}) {
        // No Wiring is used in this loop, so the script has to be reset by hand in each round
        // before its flag is set. Otherwise converters built in one case would count in the next.
        script() = ConverterScript{};
        script().packing_missing = c.missing;
        auto source = GraphNode::make("S", NodeType::Source, 0, 1);
        auto sink = GraphNode::make("K", NodeType::Sink, 1, 0);
        (void)source->outputs[0]->set_available_property_values(
            PropertyId::AudioChannelPacking,
            AvailablePropertyValues::values(
                {Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved)}));
        ASSERT_TRUE(sink->inputs[0]->set_property_value(
            Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)));
        NodeGraph graph{{{"sink", sink}}, {{"source", source}}};
        auto spliced = graph.connect_and_negotiate(source->outputs[0], sink->inputs[0], "p");
        if (c.error.empty()) {
            ASSERT_TRUE(spliced) << c.name << ": " << spliced.error().display();
            ASSERT_EQ(script().built.size(), 1u) << c.name;
            EXPECT_EQ(graph.get_node_names().at(script().built[0]->get_node_id()), "Converter[p:0]")
                << c.name;
            EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[0]), script().built[0]) << c.name;
            // The count of one does not tell which of the two equally ranked candidates was built;
            // the name does.
            EXPECT_EQ(script().built[0]->name(), "packing first") << c.name;
        } else {
            ASSERT_FALSE(spliced) << c.name;
            EXPECT_EQ(spliced.error().message(), c.error) << c.name;
        }
    }
}

TEST(ConnectionNegotiation, AVideoLinkSplicesTheScalerThenTheFrameRateConverter) {
    script() = ConverterScript{};
    auto source = GraphNode::make("S", NodeType::Source, 0, 1);
    auto sink = GraphNode::make("K", NodeType::Sink, 1, 0);
    // This is a reference to the pin pointer held by the source node, so the source must stay
    // alive as long as it is used.
    const auto& out = source->outputs[0];
    ASSERT_TRUE(out->set_property_value(Property::of<PropertyId::VideoDimensions>(Dimensions{1920, 1080})));
    ASSERT_TRUE(out->set_property_value(
        Property::of<PropertyId::VideoPixelFormat>(PixelFormat(NamedPixelFormat::RGB24))));
    ASSERT_TRUE(out->set_property_value(Property::of<PropertyId::VideoNominalFrameRate>(Timebase{30, 1})));
    ASSERT_TRUE(negotiation::seed_canonical_video(sink->inputs[0], 1280, 720, NamedPixelFormat::BGRA, 25, 1));
    NodeGraph graph{{{"sink", sink}}, {{"source", source}}};

    auto spliced = graph.connect_and_negotiate(out, sink->inputs[0], "video");
    ASSERT_TRUE(spliced) << spliced.error().display();
    // Three properties differ but two converters are enough: the scaler changes both dimensions
    // and pixel format, and the other changes the frame rate from 30 to 25.
    ASSERT_EQ(script().built.size(), 2u);
    auto scaler = script().built[0];
    auto frame_rate = script().built[1];
    ASSERT_EQ(spliced->size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[0]), scaler);
    EXPECT_EQ(std::dynamic_pointer_cast<GraphNode>((*spliced)[1]), frame_rate);
    auto names = graph.get_node_names();
    EXPECT_EQ(names.at(scaler->get_node_id()), "Converter[video:0]");
    EXPECT_EQ(names.at(frame_rate->get_node_id()), "Converter[video:1]");

    // source -> scaler -> frame rate -> sink, each link committed on both sides.
    EXPECT_EQ(scaler->inputs[0]->query_connected_output_pin(), out);
    EXPECT_EQ(frame_rate->inputs[0]->query_connected_output_pin(), scaler->outputs[0]);
    EXPECT_EQ(sink->inputs[0]->query_connected_output_pin(), frame_rate->outputs[0]);
    const Property big = Property::of<PropertyId::VideoDimensions>(Dimensions{1920, 1080});
    const Property small = Property::of<PropertyId::VideoDimensions>(Dimensions{1280, 720});
    const Property fast = Property::of<PropertyId::VideoNominalFrameRate>(Timebase{30, 1});
    const Property slow = Property::of<PropertyId::VideoNominalFrameRate>(Timebase{25, 1});
    const Property rgb = Property::of<PropertyId::VideoPixelFormat>(PixelFormat(NamedPixelFormat::RGB24));
    const Property bgra = Property::of<PropertyId::VideoPixelFormat>(PixelFormat(NamedPixelFormat::BGRA));
    // An input takes only what its converter converts; an output also relays what passes through.
    struct Pin {
        const char* name;
        // A callable lets input and output pins share one table. The lambdas capture local
        // variables by reference, which is fine because the table lives no longer than the loop.
        std::function<std::optional<Property>(PropertyId)> query;
        // An empty optional is itself an expectation: the pin must hold no value for that
        // property.
        std::optional<Property> dimensions, format, rate;
    };
    // Following the frame rate shows the rule: the scaler's input holds none, its output relays
    // 30, the next input takes 30, and that converter's output and the sink hold 25. The 1280x720
    // size likewise skips the frame rate converter's input but appears on its output.
    for (const Pin& p : std::vector<Pin>{
             {"scaler in", [&](PropertyId id) { return scaler->inputs[0]->query_property_value(id); }, big,
              rgb, std::nullopt},
             {"scaler out", [&](PropertyId id) { return scaler->outputs[0]->query_property_value(id); },
              small, bgra, fast},
             {"frame rate in", [&](PropertyId id) { return frame_rate->inputs[0]->query_property_value(id); },
              std::nullopt, std::nullopt, fast},
             {"frame rate out",
              [&](PropertyId id) { return frame_rate->outputs[0]->query_property_value(id); }, small, bgra,
              slow},
             {"sink in", [&](PropertyId id) { return sink->inputs[0]->query_property_value(id); }, small,
              bgra, slow}}) {
        EXPECT_EQ(p.query(PropertyId::VideoDimensions), p.dimensions) << p.name;
        EXPECT_EQ(p.query(PropertyId::VideoPixelFormat), p.format) << p.name;
        EXPECT_EQ(p.query(PropertyId::VideoNominalFrameRate), p.rate) << p.name;
    }
    EXPECT_EQ(scaler->outputs[0]->get_state(), NodeState::Negotiating);
    EXPECT_EQ(frame_rate->outputs[0]->get_state(), NodeState::Negotiating);

    // A converter is retired by its identifier, its name with it.
    EXPECT_EQ(graph.remove_node(scaler->get_node_id()), std::static_pointer_cast<INode>(scaler));
    EXPECT_FALSE(graph.get_node_names().contains(scaler->get_node_id()));
    // Sink, source and two converters made 4 nodes, and retiring the scaler leaves 3.
    EXPECT_EQ(graph.nodes().size(), 3u);
}

TEST(ConnectionNegotiation, FailuresNameTheUnmetPropertyAndKeepTheLink) {
    {
        // No converter changes the channel count.
        Wiring w;
        (void)w.source->outputs[0]->set_available_property_values(
            PropertyId::AudioChannels,
            AvailablePropertyValues::values({Property::of<PropertyId::AudioChannels>(6)}));
        ASSERT_TRUE(w.filter->inputs[0]->set_property_value(Property::of<PropertyId::AudioChannels>(2)));
        auto failed = negotiation::negotiate_connection(w.source->outputs[0], w.filter->inputs[0]);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(failed.error().message(),
                  "negotiation: no registered converter changes AudioChannels; the source cannot reach the "
                  "canonical target");
        // The rates differ here too, 44100 against 48000, yet no rate converter is built: the
        // channel mismatch, 6 against 2, ends the negotiation first.
        EXPECT_TRUE(script().built.empty());
    }
    {
        // The downstream input refuses the only domain the chain delivers after the rate converter.
        Wiring w;
        ASSERT_TRUE(w.source->outputs[0]->set_produced_domains({IID_IHostHeapAllocatorDomain}));
        const Property heap = Property::of<PropertyId::Domain>(IID_IHostHeapAllocatorDomain);
        // The veto makes the filter refuse this one value when it is proposed. The rate step can
        // still succeed, so the failure falls in the later domain step.
        w.filter->veto = heap;
        auto failed = w.graph.connect_and_negotiate(w.source->outputs[0], w.filter->inputs[0], "a");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(failed.error().message(),
                  "negotiation: the downstream input rejected every Domain value the chain delivers — last "
                  "rejection: F refuses " +
                      heap.display());
        // The function recorded in the error tells this failure apart from an unmet property,
        // which is reported by negotiate_connection with the same error type.
        EXPECT_EQ(failed.error().function(), "kestrel_node_graph::negotiation::propose_chain_domain");
        ASSERT_EQ(script().built.size(), 1u);
        EXPECT_EQ(w.filter->inputs[0]->query_connected_output_pin(), w.source->outputs[0])
            << "the spliced converter is taken out again";
        EXPECT_EQ(w.graph.nodes().size(), 2u);
    }
}

TEST(NodeGraph, TheOneShotWalkStartsFromAnyStateBeforeConnected) {
    struct Case {
        const char* name;
        std::vector<NodeState> walk;  // applied to the root's executor before the graph walks
        bool initialized;
        std::string error;  // empty: the walk reaches Prepared
    };
    for (const Case& c : std::vector<Case>{
             {"Initialized", {}, true, ""},
             {"Negotiating", {NodeState::Negotiating}, true, ""},
             // Past the graph's own check; the root's executor refuses the step.
             {"Uninitialized",
              {},
              false,
              "Invalid node state transition from Uninitialized to Negotiating; the convenience set_state "
              "requires every output pin's current state to accept the transition. Use set_pin_state for "
              "divergent flows."},
             {"Connected",
              {NodeState::Negotiating, NodeState::Connected},
              true,
              "walk_to_prepared is one-shot per wiring — a root is already at Connected"}}) {
        // The last argument decides whether the node starts out initialized; passing false leaves
        // it at Uninitialized for the third case.
        auto root = GraphNode::make("R", NodeType::Sink, 0, 0, c.initialized);
        for (NodeState s : c.walk) ASSERT_TRUE(root->set_state(s)) << c.name;
        // Taken after the preparatory steps and before the graph acts, so that a refused walk can
        // be shown to leave the root where it was.
        const NodeState before = root->get_node_state();
        NodeGraph graph{{{"root", root}}, {}};
        auto walked = graph.walk_to_prepared();
        if (c.error.empty()) {
            ASSERT_TRUE(walked) << c.name << ": " << walked.error().display();
            EXPECT_EQ(root->get_node_state(), NodeState::Prepared) << c.name;
        } else {
            ASSERT_FALSE(walked) << c.name;
            EXPECT_EQ(walked.error().message(), c.error) << c.name;
            EXPECT_EQ(root->get_node_state(), before) << c.name;
        }
    }
}

TEST(NodeGraphDeathTest, ANewGraphNeedsARoot) {
    // GoogleTest runs the statement in a child process and matches the text against its error
    // output, so the abort does not end the test run. The parentheses of the constructor call also
    // keep its comma from splitting the macro arguments.
    EXPECT_DEATH(NodeGraph({}, {}), "NodeGraph::new requires at least one root");
}

}  // namespace
}  // namespace kestrel::graph_test
