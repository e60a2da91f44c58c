/*
 * Builds six small graphs of DrawNode objects, each ready to be handed to the renderer with its
 * start list, names and layout. Each builder function makes its nodes through Builder, commits
 * property values on some pins, joins pins by index with link, and then sets the nodes where
 * drawing starts. Links run from source to sink, while the start list holds the sink, because a
 * drawing is discovered upstream. The Fixture returned owns the nodes through its keep list, so it
 * has to outlive any use of its start nodes or names.
 */
#include "kestrel/kestrel-node-graph/tests/drawing_fixtures.hpp"

#include "kestrel/kestrel-node-graph/tests/drawing_controls.hpp"

namespace kestrel::drawing_test {

namespace {

Property rate(std::uint64_t hz) { return Property::of<PropertyId::AudioSampleRate>(hz); }
Property channels(std::uint64_t n) { return Property::of<PropertyId::AudioChannels>(n); }
Property domain(const InterfaceId& id) { return Property::of<PropertyId::Domain>(id); }
Property dimensions(std::uint32_t w, std::uint32_t h) {
    return Property::of<PropertyId::VideoDimensions>(Dimensions{w, h});
}

// Collects one fixture while a graph is being built. Local shared pointers in the builder
// functions end with the function, so node() also puts each node in the keep list, which travels
// out with the returned copy.
struct Builder {
    Fixture fixture;

    std::shared_ptr<DrawNode> node(const std::string& name, NodeType kind, const InterfaceId& primary,
                                   int inputs, int outputs) {
        auto n = DrawNode::make(kind, primary, inputs, outputs);
        // An empty name makes no entry in the map, which gives a graph with both named and unnamed
        // nodes; the second source of mixer() is one.
        if (!name.empty()) fixture.names.emplace(n->get_node_id(), name);
        fixture.keep.push_back(n);
        return n;
    }
    // Sets the values one at a time in the order given. Results are dropped, so a fixture should
    // pass only values its pin accepts; a refused one would show up as a difference in the
    // drawing.
    static void commit(const std::shared_ptr<BaseOutputPin>& pin, std::vector<Property> values) {
        for (auto& v : values) (void)pin->set_property_value(v);
    }
    static void commit(const std::shared_ptr<BaseInputPin>& pin, std::vector<Property> values) {
        for (auto& v : values) (void)pin->set_property_value(v);
    }
};

// Positions count samples of 1/48000 second, so at(48000) is 1000 ms and at(24000) is 500 ms.
Timestamp at(double samples) { return Timestamp{samples, {1, 48000}}; }

Fixture mixer() {
    Builder b;
    b.fixture.name = "mixer";
    auto sink = b.node("player", NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    auto mix = b.node("mix", NodeType::Combiner, IID_IAudioMixer, 2, 1);
    // Setting the nest is what makes this node answer IControllable; without it query_interface
    // returns null for that interface.
    mix->controls = seeded_mixer_nest();
    mix->properties.insert(channels(2));
    auto left = b.node("voice", NodeType::Source, IID_IFfmpegSource, 0, 1);
    auto right = b.node("", NodeType::Source, IID_IFfmpegSource, 0, 1);
    // This output has one channel and the mixer input it feeds has two, so the ends of the link
    // differ. The second source has two channels like its input, so both cases appear in one
    // drawing.
    Builder::commit(left->outputs[0], {rate(48000), channels(1)});
    Builder::commit(right->outputs[0], {rate(48000), channels(2)});
    Builder::commit(mix->inputs[0], {rate(48000), channels(2)});
    Builder::commit(mix->inputs[1], {rate(48000), channels(2)});
    Builder::commit(mix->outputs[0], {rate(48000), channels(2)});
    Builder::commit(sink->inputs[0], {rate(48000), channels(2)});
    link(left, 0, mix, 0);
    link(right, 0, mix, 1);
    link(mix, 0, sink, 0);
    b.fixture.start = {sink};
    return b.fixture;
}

Fixture switches() {
    Builder b;
    b.fixture.name = "switches";
    auto sink = b.node("player", NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    auto choose = b.node("choose", NodeType::UpstreamSwitch, IID_IUpstreamSwitch, 2, 1);
    auto split = b.node("split", NodeType::DownstreamSwitch, IID_IDownstreamSwitch, 1, 2);
    auto clip = b.node("clip", NodeType::Source, IID_IFfmpegSource, 0, 1);
    Builder::commit(clip->outputs[0], {dimensions(1920, 1080)});
    for (auto& out : split->outputs) Builder::commit(out, {dimensions(1920, 1080)});
    Builder::commit(choose->outputs[0], {dimensions(1920, 1080)});
    link(clip, 0, split, 0);
    // Both outputs of the splitter switch feed the same choosing switch, so two parallel links
    // join one pair of nodes, and each has its own output range and branch range.
    link(split, 0, choose, 0);
    link(split, 1, choose, 1);
    link(choose, 0, sink, 0);
    split->output_ranges.emplace(split->outputs[0]->get_pin_id(), TimeRange{at(0), at(48000)});
    // The second value is a duration, not an end. The start has a fraction of a sample on purpose
    // to reach the formatter, which drops it: 48000.75 counts as 48000, giving 1000.00..1500.00
    // ms.
    split->output_ranges.emplace(split->outputs[1]->get_pin_id(), TimeRange{at(48000.75), at(24000)});
    // Branch ranges are keyed by input pin id. The two follow each other: 96000 plus 48000 is
    // 144000, so they cover 2000 to 3000 ms and 3000 to 3500 ms.
    choose->branch_ranges.emplace(choose->inputs[0]->get_pin_id(), TimeRange{at(96000), at(48000)});
    choose->branch_ranges.emplace(choose->inputs[1]->get_pin_id(), TimeRange{at(144000), at(24000)});
    b.fixture.start = {sink};
    return b.fixture;
}

Fixture splitter() {
    Builder b;
    b.fixture.name = "splitter";
    auto sink = b.node("player", NodeType::Sink, IID_IDesktopPlayer, 2, 0);
    auto split = b.node("channels", NodeType::Splitter, IID_IAudioChannelSplitter, 1, 2);
    auto source = b.node("stereo", NodeType::Source, IID_IFfmpegSource, 0, 1);
    Builder::commit(source->outputs[0], {rate(44100), channels(2)});
    Builder::commit(split->outputs[0], {rate(44100), channels(1)});
    Builder::commit(split->outputs[1], {rate(44100), channels(1)});
    Builder::commit(sink->inputs[0], {rate(44100), channels(1)});
    // The rate differs from the 44100 of the splitter output linked to this input, so one link has
    // ends that disagree and the other has ends that match.
    Builder::commit(sink->inputs[1], {rate(48000), channels(1)});
    link(source, 0, split, 0);
    // The outputs are crossed on the way to the sink, 1 to 0 and 0 to 1, so pin order on the two
    // nodes cannot be satisfied by straight lines.
    link(split, 1, sink, 0);
    link(split, 0, sink, 1);
    b.fixture.start = {sink};
    return b.fixture;
}

Fixture converter_chain() {
    Builder b;
    b.fixture.name = "converters";
    auto sink = b.node("player", NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    // Nodes are made from the sink upward, while the data goes the other way: song, domain
    // converter at 44100, rate converter from 44100 to 48000, player.
    auto rate_converter = b.node("Converter[audio:1]", NodeType::Filter, IID_IAudioFormatConverter, 1, 1);
    auto domain_converter =
        b.node("Converter[audio:0]", NodeType::Filter, IID_IHostToFfmpegDomainConverter, 1, 1);
    auto source = b.node("song", NodeType::Source, IID_IFfmpegSource, 0, 1);
    (void)source->outputs[0]->set_produced_domains({IID_IHostHeapAllocatorDomain});
    Builder::commit(source->outputs[0], {rate(44100)});
    Builder::commit(domain_converter->inputs[0], {domain(IID_IHostHeapAllocatorDomain)});
    (void)domain_converter->outputs[0]->set_produced_domains({IID_IFfmpegHostDomain});
    Builder::commit(domain_converter->outputs[0], {rate(44100)});
    (void)rate_converter->inputs[0]->set_accepted_domains({IID_IFfmpegHostDomain});
    Builder::commit(rate_converter->inputs[0], {rate(44100), domain(IID_IFfmpegHostDomain)});
    Builder::commit(rate_converter->outputs[0], {rate(48000)});
    // The quotes inside the URI have to be escaped before they can stand in a quoted DOT label.
    Builder::commit(sink->inputs[0],
                    {rate(48000), Property::of<PropertyId::Uri>(std::string("file:///a \"b\".wav"))});
    link(source, 0, domain_converter, 0);
    link(domain_converter, 0, rate_converter, 0);
    link(rate_converter, 0, sink, 0);
    b.fixture.start = {sink};
    return b.fixture;
}

Fixture three_tiers() {
    Builder b;
    b.fixture.name = "tiers";
    auto sink = b.node("player", NodeType::Sink, IID_IDesktopPlayer, 2, 0);
    auto choose_a = b.node("choose a", NodeType::UpstreamSwitch, IID_IUpstreamSwitch, 2, 1);
    auto choose_b = b.node("choose b", NodeType::UpstreamSwitch, IID_IUpstreamSwitch, 1, 1);
    auto split_a = b.node("split a", NodeType::DownstreamSwitch, IID_IDownstreamSwitch, 1, 2);
    auto split_b = b.node("split b", NodeType::DownstreamSwitch, IID_IDownstreamSwitch, 1, 1);
    auto source_a = b.node("a", NodeType::Source, IID_IFfmpegSource, 0, 1);
    auto source_b = b.node("b", NodeType::Source, IID_IFfmpegSource, 0, 1);
    link(choose_b, 0, sink, 0);
    link(choose_a, 0, sink, 1);
    // Only input 1 of this switch comes from the second splitter. The first splitter feeds both
    // choosing switches, so the links between the tiers cross.
    link(split_b, 0, choose_a, 1);
    link(split_a, 0, choose_a, 0);
    link(split_a, 1, choose_b, 0);
    link(source_a, 0, split_a, 0);
    link(source_b, 0, split_b, 0);
    b.fixture.start = {sink};
    // Two tiers match by node kind and the third by an interface the node answers. The sink
    // belongs to no tier, so the layout also has to cope with a node it does not mention.
    b.fixture.layout = GraphLayout{{{TierMember::kind(NodeType::Source)},
                                    {TierMember::kind(NodeType::DownstreamSwitch)},
                                    {TierMember::answering(IID_IUpstreamSwitch)}}};
    return b.fixture;
}

Fixture cycle() {
    Builder b;
    b.fixture.name = "cycle";
    auto sink = b.node("player", NodeType::Sink, IID_IDesktopPlayer, 1, 0);
    auto tee = b.node("tee", NodeType::Tee, IID_IAudioFormatConverter, 2, 3);
    auto back = b.node("back", NodeType::Filter, IID_IAudioFormatConverter, 2, 2);
    link(tee, 0, sink, 0);
    // Two parallel links whose output order and input order cross, and a loop back.
    link(tee, 1, back, 1);
    link(tee, 2, back, 0);
    // Closes the loop: going upstream from tee reaches back, and from back reaches tee again, so
    // discovery ends only if it remembers visited nodes.
    link(back, 0, tee, 0);
    link(back, 1, tee, 1);
    // The sink is listed twice to check that a repeated start node is still drawn once.
    b.fixture.start = {sink, sink};
    return b.fixture;
}

}  // namespace

std::vector<Fixture> drawing_fixtures() {
    // Registration comes before the graphs are built, since mixer() seeds a control nest. Each
    // call makes new nodes with new ids.
    register_drawing_controls();
    return {mixer(), switches(), splitter(), converter_chain(), three_tiers(), cycle()};
}

}  // namespace kestrel::drawing_test
