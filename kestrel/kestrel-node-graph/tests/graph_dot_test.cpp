// The DOT document: discovery, labels, attributes, escaping, time ranges, and golden documents of
// the fixture graphs in both label forms.

#include "kestrel/kestrel-node-graph/graph_dot.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kestrel/kestrel-node-graph/tests/drawing_fixtures.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"

namespace kestrel::drawing_test {
namespace {

using Nodes = std::vector<std::shared_ptr<INode>>;

// Four lines long, so in a split document index 4 is the first node, and with two nodes index 6 is
// the first link. The tests below rely on these positions.
const std::string kHeader =
    "digraph kestrel {\n  rankdir=BT;\n  node [shape=box, style=filled, fillcolor=lightblue, penwidth=2];\n  "
    "edge "
    "[penwidth=1.8];\n";

// The newline is removed from each line, and the one that ends the document adds no empty last
// entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An output pin that is not a base output pin: it passes everything on to one.
class PlainOutputPin final : public IOutputPin {
public:
    explicit PlainOutputPin(std::shared_ptr<BaseOutputPin> inner) : inner_(std::move(inner)) {}
    IUnknown* query_interface(const InterfaceId& iid) override {
        // Answers just these two interfaces. The class implements IOutputPin directly and does not
        // derive from BaseOutputPin, which is what makes it a foreign pin to the renderer.
        return iid == IID_IOutputPin || iid == IID_IRequestListProcessor ? this : nullptr;
    }
    const InterfaceId& get_primary_interface_id() const override { return IID_IOutputPin; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>& s, const TimeRange& r,
                                      const PlayRate& p, const SharedRequestList& l) override {
        return inner_->prepare_range(s, r, p, l);
    }
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>& s, const SharedRequestList& l) override {
        return inner_->reserve(s, l);
    }
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>& s, const SharedRequestList& l) override {
        return inner_->execute(s, l);
    }
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>& s, const SharedRequestList& l) override {
        return inner_->cancel(s, l);
    }
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>& s,
                                       const SharedRequestList& l) override {
        return inner_->complete_range(s, l);
    }
    // The parent is that of the inner pin, so a walk upstream through this pin can arrive at the
    // node whose executor the inner pin was initialized with.
    std::shared_ptr<INode> query_parent_node() const override { return inner_->query_parent_node(); }
    Uuid get_pin_id() const override { return inner_->get_pin_id(); }
    // Not passed on, unlike the calls around it: this pin reports no required domains.
    std::vector<InterfaceId> get_required_resource_domains() const override { return {}; }
    KestrelResult<void> connect_to_input_pin(const std::shared_ptr<IInputPin>& p) override {
        return inner_->connect_to_input_pin(p);
    }
    KestrelResult<void> disconnect_from_input_pin() override { return inner_->disconnect_from_input_pin(); }
    std::shared_ptr<IInputPin> query_connected_input_pin() const override {
        return inner_->query_connected_input_pin();
    }
    KestrelResult<Hash128> hash_request(const SharedRequest& r, KEHasher& h) override {
        return inner_->hash_request(r, h);
    }
    SharedRequestList query_request_list(const RequestId& id) const override {
        return inner_->query_request_list(id);
    }
    // Properties are passed on in full, so a property held by the inner pin can still appear in a
    // label.
    PropertiesMap get_properties() const override { return inner_->get_properties(); }
    Hash128 get_properties_hash() const override { return inner_->get_properties_hash(); }
    std::vector<MediaType> get_media_types() const override { return inner_->get_media_types(); }
    std::optional<Property> query_property_value(PropertyId id) const override {
        return inner_->query_property_value(id);
    }
    AvailablePropertyValues get_available_property_values(PropertyId id) const override {
        return inner_->get_available_property_values(id);
    }
    KestrelResult<void> set_property_value(const Property& v) override {
        return inner_->set_property_value(v);
    }
    KestrelResult<void> set_state(NodeState s) override { return inner_->set_state(s); }
    NodeState get_state() const override { return inner_->get_state(); }
    KestrelResult<void> set_execution_mode(const ExecutionMode& m) override {
        return inner_->set_execution_mode(m);
    }

private:
    // Static storage, because get_supported_interface_ids hands out a span that does not own the
    // array.
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_IOutputPin, &IID_IRequestListProcessor};
    std::shared_ptr<BaseOutputPin> inner_;
};

// Does its work in the constructor, so that defining one object at namespace scope registers the
// casts of PlainOutputPin.
struct RegisterPlainOutputPin {
    RegisterPlainOutputPin() { register_casts<PlainOutputPin, IOutputPin, IRequestListProcessor>(); }
};
// Constructed during static initialization, before any test body runs. Nothing reads it, yet
// removing it would remove the registration.
const RegisterPlainOutputPin kRegisterPlainOutputPin;

TEST(GraphDot, EscapesAndTimeRanges) {
    struct Escape {
        std::string text;
        std::string escaped;
    };
    // Quotes and backslashes gain a backslash, and a newline turns into a backslash followed by
    // the letter n. A carriage return and a non-ASCII letter pass through unchanged.
    for (const Escape& c : std::vector<Escape>{{"plain", "plain"},
                                               {"a \"q\"", "a \\\"q\\\""},
                                               {"back\\slash", "back\\\\slash"},
                                               {"two\nlines", "two\\nlines"},
                                               {"cr\rstays é", "cr\rstays é"}}) {
        EXPECT_EQ(escape_label(c.text), c.escaped) << c.text;
    }
    struct Range {
        TimeRange range;
        std::string text;
    };
    // Each range is a start and a duration. In the second case the start 480.9 loses its fraction:
    // 480 / 48000 s is 10.00 ms, and 480 + 24 = 504 samples is 10.50 ms. Keeping the fraction
    // would have given 10.02. The third case has thirds of a second, to check rounding to two
    // places, and the last a negative start.
    for (const Range& c : std::vector<Range>{
             {TimeRange{Timestamp{0, {1, 48000}}, Timestamp{48000, {1, 48000}}}, "0.00..1000.00 ms"},
             {TimeRange{Timestamp{480.9, {1, 48000}}, Timestamp{24, {1, 48000}}}, "10.00..10.50 ms"},
             {TimeRange{Timestamp{1, {1, 3}}, Timestamp{1, {1, 3}}}, "333.33..666.67 ms"},
             {TimeRange{Timestamp{-2, {1, 1000}}, Timestamp{1, {1, 1000}}}, "-2.00..-1.00 ms"}}) {
        EXPECT_EQ(format_time_range(c.range), c.text) << c.text;
    }
}

TEST(GraphDot, AnEmptyStartGivesTheHeaderAndTheClosingLine) {
    EXPECT_EQ(render_graph_dot({}, GraphDotOptions{}), kHeader + "}\n");
}

TEST(GraphDot, DiscoveryGoesUpstreamAndDrawsEachNodeOnce) {
    // sink <- (two links) <- tee ; tee -> downstream-only node (not drawn)
    auto sink = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 2, 0);
    auto tee = DrawNode::make(NodeType::Tee, IID_IAudioFormatConverter, 0, 3);
    auto after = DrawNode::make(NodeType::Filter, IID_IAudioFormatConverter, 1, 0);
    link(tee, 0, sink, 0);
    link(tee, 1, sink, 1);
    // This link leads away from the sink, so the walk upstream never follows it, although tee
    // itself is drawn.
    link(tee, 2, after, 0);
    // Only the sink has an entry, so the label of tee begins with its interface.
    const std::map<Uuid, std::string> names{{sink->get_node_id(), "player"}};
    const std::string text =
        render_graph_dot({sink, sink}, GraphDotOptions{GraphLayout::none(), &names, false});
    // Numbers follow discovery: the sink is n0 although it is given twice, and tee is n1. Two
    // links between the same nodes give two equal statements; they are not merged.
    EXPECT_EQ(text, kHeader +
                        "  n0 [label=\"player\\lIDesktopPlayer\\lSink\\l\", fillcolor=lightgreen, "
                        "ordering=\"in\"];\n"
                        "  n1 [label=\"IAudioFormatConverter\\lTee\\l\", ordering=\"out\"];\n"
                        "  n1 -> n0;\n"
                        "  n1 -> n0;\n"
                        "}\n");
}

TEST(GraphDot, NodeFillsColoursAndOrdering) {
    struct Case {
        NodeType kind;
        int inputs;
        int outputs;
        std::vector<Property> pin_values;  // committed on the first input (or output)
        std::string attributes;            // after the label
    };
    const Property video = Property::of<PropertyId::VideoDimensions>(Dimensions{4, 4});
    const Property audio = Property::of<PropertyId::AudioChannels>(2);
    const Property neutral = Property::of<PropertyId::Uri>(std::string("x"));
    // The kind chooses the fill, and Filter and Tee keep the default from the header. The pins
    // choose the line colour: red for audio, green for video, none when both or only neutral
    // values are present. More than one input gives ordering in; otherwise more than one output
    // gives ordering out. The downstream switch with two of each shows that inputs win.
    for (const Case& c :
         std::vector<Case>{{NodeType::Source, 0, 1, {audio}, ", fillcolor=plum, color=red"},
                           {NodeType::Sink, 1, 0, {video}, ", fillcolor=lightgreen, color=green"},
                           {NodeType::Filter, 1, 1, {video, audio}, ""},
                           {NodeType::Tee, 1, 2, {neutral}, ", ordering=\"out\""},
                           {NodeType::UpstreamSwitch, 2, 1, {}, ", fillcolor=lightyellow, ordering=\"in\""},
                           {NodeType::DownstreamSwitch, 2, 2, {}, ", fillcolor=lightyellow, ordering=\"in\""},
                           {NodeType::Splitter, 1, 2, {}, ", fillcolor=lavender, ordering=\"out\""},
                           {NodeType::Combiner, 2, 1, {}, ", fillcolor=aliceblue, ordering=\"in\""}}) {
        auto node = DrawNode::make(c.kind, IID_IAudioMixer, c.inputs, c.outputs);
        node->properties.insert(video);  // the node's own properties do not colour it
        for (const Property& v : c.pin_values) {
            if (c.inputs > 0) {
                ASSERT_TRUE(node->inputs[0]->set_property_value(v));
            } else {
                ASSERT_TRUE(node->outputs[0]->set_property_value(v));
            }
        }
        const std::string kind(debug(c.kind));
        // The video size set on the node itself is expected as a label line in every case,
        // including those without a colour attribute.
        EXPECT_EQ(lines_of(render_graph_dot({node}, GraphDotOptions{}))[4],
                  "  n0 [label=\"IAudioMixer\\l" + kind + "\\l" + escape_label(video.display()) + "\\l\"" +
                      c.attributes + "];")
            << kind;
    }
}

TEST(GraphDot, ConnectionLabelsShortAndVerbose) {
    auto sink = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    auto source = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    const auto& out = source->outputs[0];
    const auto& in = sink->inputs[0];
    // Two produced domains leave the choice open, and the expected labels have no Domain property
    // line; the list is printed in the verbose form only.
    ASSERT_TRUE(out->set_produced_domains({IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain}));
    ASSERT_TRUE(out->set_property_value(Property::of<PropertyId::AudioSampleRate>(48000)));
    ASSERT_TRUE(in->set_accepted_domains({IID_IFfmpegHostDomain}));
    ASSERT_TRUE(in->set_property_value(Property::of<PropertyId::AudioSampleRate>(48000)));
    // Only the input has a channel count, so the label must mark it as coming from the input side.
    ASSERT_TRUE(in->set_property_value(Property::of<PropertyId::AudioChannels>(2)));
    link(source, 0, sink, 0);
    struct Case {
        bool verbose;
        std::string statement;
    };
    // The short form prints the output's rate once and leaves out the equal rate of the input. The
    // verbose form repeats it with the in: prefix and adds the domains of both ends.
    for (const Case& c : std::vector<Case>{
             {false, "  n1 -> n0 [label=\"AudioSampleRate:(48000)\\lin:AudioChannels:(2)\\l\", color=red];"},
             {true,
              "  n1 -> n0 "
              "[label=\"AudioSampleRate:(48000)\\lin:AudioChannels:(2)\\lin:AudioSampleRate:(48000)\\l"
              "produces:[IHostHeapAllocatorDomain, IFfmpegHostDomain]\\laccepts:[IFfmpegHostDomain]\\l\", "
              "color=red];"}}) {
        GraphDotOptions options;
        options.verbose = c.verbose;
        // Four header lines and two node lines come first, so index 6 is the only link.
        EXPECT_EQ(lines_of(render_graph_dot({sink}, options))[6], c.statement) << c.verbose;
    }

    // An output pin that is not a base pin has no produce line; pins carrying only neutral
    // properties, or an output without any, draw no colour; without a name map no name line.
    auto plain_sink = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    // Made without outputs; the test supplies the output pin itself and ties it to this node
    // through the executor.
    auto plain_source = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 0);
    auto inner = BaseOutputPin::create();
    ASSERT_TRUE(inner->initialize(plain_source->executor, std::nullopt));
    // With a single produced domain the pin has a Domain property, which the expected label shows
    // as its first line, even though the produces line is absent.
    ASSERT_TRUE(inner->set_produced_domains({IID_IHostHeapAllocatorDomain}));
    auto plain = std::make_shared<PlainOutputPin>(inner);
    ASSERT_TRUE(plain_sink->inputs[0]->set_property_value(Property::of<PropertyId::Uri>(std::string("u"))));
    // Only the sink's side is connected. That is enough here, because discovery goes from inputs
    // to the outputs that feed them.
    ASSERT_TRUE(plain_sink->inputs[0]->connect_to_output_pin(plain));
    GraphDotOptions verbose;
    verbose.verbose = true;
    EXPECT_EQ(lines_of(render_graph_dot({plain_sink}, verbose))[6],
              "  n1 -> n0 [label=\"" +
                  escape_label(Property::of<PropertyId::Domain>(IID_IHostHeapAllocatorDomain).display()) +
                  "\\lin:" + escape_label(Property::of<PropertyId::Uri>(std::string("u")).display()) +
                  "\\l\"];");
    auto bare_sink = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    auto bare_source = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    link(bare_source, 0, bare_sink, 0);
    EXPECT_EQ(lines_of(render_graph_dot({bare_sink}, GraphDotOptions{}))[6], "  n1 -> n0;");
}

// ------------------------------------------------------------------ golden documents

std::filesystem::path golden_dir() {
    // A golden folder in the working directory is preferred; otherwise the one beside this source
    // file is used.
    if (std::filesystem::exists("golden")) return "golden";
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

std::string read_text(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GraphDot, FixtureGraphsMatchTheirGoldenDocuments) {
    // The vector lives until the loop ends. This matters because options() hands out a pointer to
    // the names map inside the fixture.
    for (const Fixture& f : drawing_fixtures()) {
        for (bool verbose : {false, true}) {
            // Each fixture has two documents, for example mixer.dot and mixer_verbose.dot.
            const std::string name = f.name + (verbose ? "_verbose.dot" : ".dot");
            const std::filesystem::path path = golden_dir() / name;
            const std::string text = render_graph_dot(f.start, f.options(verbose));
            if (!std::filesystem::exists(path)) {
                // A missing document is written from the current output and the test still fails,
                // so new output is never accepted unseen; the next run compares against it. To
                // renew a document after an intended change, delete it and run again. The golden
                // folder must already exist, since a stream creates no directories.
                std::ofstream(path, std::ios::binary) << text;
                ADD_FAILURE() << "wrote the missing golden document " << path << "; review it";
                continue;
            }
            EXPECT_EQ(text, read_text(path)) << name;
        }
    }
}

}  // namespace
}  // namespace kestrel::drawing_test
