// Span node names derived from hand-filled records over real nodes (run under two hash seeds, so
// no name may follow the span map's order), the chain-node classification, the source names, and
// the graph drawing in its three tiers against a golden document.
#include "kestrel/kestrel-timeline/realize_graph/span_node_names.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

using Names = std::vector<std::pair<Uuid, std::string>>;

// The interface id doubles as the class id, so each test picks a concrete node by the interface it
// should answer to.
std::shared_ptr<INode> make(const InterfaceId& class_id) { return construct_from<INode>(class_id); }

std::shared_ptr<IDownstreamSwitch> downstream() {
    return construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
}

// A switch is held by its own interface, so its node id is reached by way of shared_self and
// node_of.
Uuid id_of(const std::shared_ptr<IDownstreamSwitch>& sw) { return node_of(sw->shared_self())->get_node_id(); }

// The lane position and the offset stay 0 because the names checked here depend only on the clip
// index and the signed track number.
SliceMember member(std::uint32_t clip, std::size_t clip_index, std::int32_t track) {
    return SliceMember{SpanKey::of_clip(clip_id(clip)), 0, clip_index, 0, track};
}

// Only the members and the fill are set. Mixer and converters start out empty, and the callers add
// them where a slice has some.
SliceLocus slice_of(std::vector<SliceMember> members, std::optional<SpanKey> fill = std::nullopt) {
    SliceLocus locus;
    locus.slice.members = std::move(members);
    locus.slice.fill = fill;
    return locus;
}

TEST(SpanSourceName, TrackZeroOmitsTheTrack) {
    // The clip index comes first and the track follows after a colon, so index 0 on track 1 reads
    // [0:1]. A negative track keeps its sign, as in [0:-2].
    EXPECT_EQ(realize_graph::span_source_name("FfmpegSource", 2, 0), "FfmpegSource[2]");
    EXPECT_EQ(realize_graph::span_source_name("FfmpegSource(audio)", 0, 1), "FfmpegSource(audio)[0:1]");
    EXPECT_EQ(realize_graph::span_source_name("MidiSynthSource", 0, -2), "MidiSynthSource[0:-2]");
}

TEST(FilterControlByName, TheFirstUnnestedWriteOfTheNameWins) {
    auto write = [](const char* address, float value) {
        // The parse result is dereferenced unchecked, so the addresses passed in must be well
        // formed.
        return ControlWrite{*ControlAddress::from_str(address),
                            AuthoredValue::constant(ControlValue::of_float(value))};
    };
    // The two cutoff writes share an address and differ only in value, so getting 0.2 back shows
    // which one was taken. The master write has an input[0] step between its first and last parts,
    // which is what makes it nested.
    const std::vector<ControlWrite> writes{write("audio_mixer.input[0].master", 0.1f),
                                           write("native_synth.cutoff", 0.2f),
                                           write("native_synth.cutoff", 0.3f)};
    EXPECT_EQ(realize_graph::filter_control_by_name(writes, "cutoff"),
              AuthoredValue::constant(ControlValue::of_float(0.2f)));
    EXPECT_EQ(realize_graph::filter_control_by_name(writes, "master"), std::nullopt);  // nested
    EXPECT_EQ(realize_graph::filter_control_by_name(writes, "osc"), std::nullopt);
}

TEST(SpanNodeNames, ChainNodesAreNamedByWhatTheyAnswerInThePassOrder) {
    // A clip mixer, then a plug-in host: the pass that names them first numbers them 0 and 1.
    auto clip_mixer = make(IID_IAudioMixer);
    auto host = make(IID_IVst3Host);
    auto scaler = make(IID_IFfmpegVideoScaler);
    // One counter serves all kinds of chain node. The number in a name is therefore a place in the
    // whole pass, not a count per kind: the host is Converter[1] although no other converter
    // precedes it.
    std::uint64_t counter = 0;
    EXPECT_EQ(realize_graph::classify_span_node_name(clip_mixer, counter), "ClipAudioMixer[0]");
    EXPECT_EQ(realize_graph::classify_span_node_name(host, counter), "Converter[1]");
    EXPECT_EQ(realize_graph::classify_span_node_name(scaler, counter), "FfmpegVideoScaler[2]");
    EXPECT_EQ(counter, 3u);
}

// One shared trunk read by clips 1, 2 and 3 through two splitters (clips 1 and 2 on stream 0, clip 3
// on stream 1); clip 4 plays video from a source of its own; an audio silence fill.
struct Records {
    std::shared_ptr<INode> trunk_source = make(IID_IPlaceholderSource);
    std::shared_ptr<IAudioChannelSplitter> splitter0 =
        construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
    std::shared_ptr<IAudioChannelSplitter> splitter1 =
        construct_from<IAudioChannelSplitter>(IID_IAudioChannelSplitter);
    // These sources only lend their output pins. A pin's id ties a clip to its stream in the
    // trunk's member_outputs, and the same pin is the head of that clip's audio chain.
    MockSource pin_a{PropertiesMap{}}, pin_b{PropertiesMap{}}, pin_c{PropertiesMap{}};
    std::shared_ptr<INode> own_source = make(IID_IPlaceholderSource);
    std::shared_ptr<INode> silence = make(IID_IPlaceholderSource);
    std::shared_ptr<INode> clip_mixer = make(IID_IAudioMixer);
    std::shared_ptr<INode> host = make(IID_IVst3Host);
    // This has the same class as clip_mixer, so it is also named ClipAudioMixer: the name follows
    // what the node answers to, not the part it plays in the chain.
    std::shared_ptr<INode> mixer_filter = make(IID_IAudioMixer);
    std::shared_ptr<INode> scaler = make(IID_IFfmpegVideoScaler);
    std::shared_ptr<INode> video_converter = make(IID_IVideoFrameRateConverter);
    std::shared_ptr<INode> slice_converter = make(IID_IAudioFormatConverter);
    std::vector<std::shared_ptr<INode>> slice_mixers{make(IID_IAudioMixer), make(IID_IAudioMixer),
                                                     make(IID_IAudioMixer)};
    // Switches 0 to 2 belong to clips 1 to 3, switch 3 to the video clip and switch 4 to the
    // silence fill. Video and audio switches are numbered apart, so switch 4 ends up as
    // DownstreamSwitch(audio)[3].
    std::vector<std::shared_ptr<IDownstreamSwitch>> switches{downstream(), downstream(), downstream(),
                                                             downstream(), downstream()};
    SurgeryMap map;

    Records() {
        TrunkLocus trunk;
        trunk.name = "FfmpegSource[0]";
        trunk.source = trunk_source;
        trunk.splitters = {{0, splitter0}, {1, splitter1}};
        // Each entry pairs a clip with its stream and the id of its pin. Clips 1 and 2 share
        // stream 0 and thus splitter0, while clip 3 reads stream 1 through splitter1.
        trunk.member_outputs = {{clip_id(1), {0, pin_a.output->get_pin_id()}},
                                {clip_id(2), {0, pin_b.output->get_pin_id()}},
                                {clip_id(3), {1, pin_c.output->get_pin_id()}}};
        map.trunk_loci.push_back(trunk);
        auto span = [&](std::uint32_t clip, const std::shared_ptr<IOutputPin>& head,
                        std::vector<std::shared_ptr<INode>> chain, std::size_t sw) {
            SpanLocus locus;
            locus.label = "FfmpegSource";
            // All three spans point to the one trunk source and leave owns_head unset, unlike the
            // spans below that have a head of their own. The source must still be named just once,
            // with the trunk's name.
            locus.head_nodes.first = trunk_source;
            locus.audio_chain_head = head;
            // The second half of interior_nodes holds the audio chain; the video span below fills
            // the first half instead.
            locus.interior_nodes.second = std::move(chain);
            locus.audio_switch = switches[sw];
            map.span_loci.emplace(SpanKey::of_clip(clip_id(clip)), std::move(locus));
        };
        span(1, pin_a.output, {clip_mixer, host}, 0);
        span(2, pin_b.output, {}, 1);
        span(3, pin_c.output, {mixer_filter}, 2);
        // Clip 4 owns its head, so its source name is built from the label and the slice member:
        // clip index 2 on track 0 gives PlaceholderSource[2].
        SpanLocus own;
        own.label = "PlaceholderSource";
        own.head_nodes.first = own_source;
        own.owns_head = true;
        own.interior_nodes.first = {scaler};
        own.video_switch = switches[3];
        map.span_loci.emplace(SpanKey::of_clip(clip_id(4)), own);
        // A fill has no clip index or track to be named by. Its key supplies the suffix, so the
        // audio silence numbered 0 becomes PlaceholderFill[a0].
        SpanLocus fill;
        fill.label = "PlaceholderFill";
        fill.head_nodes.first = silence;
        fill.owns_head = true;
        fill.audio_switch = switches[4];
        map.span_loci.emplace(SpanKey::audio_silence(0), fill);

        map.video_slice_loci.push_back(slice_of({member(4, 2, 0)}));
        map.video_slice_loci.back().converters = {video_converter};
        map.audio_slice_loci.push_back(slice_of({member(1, 0, 0), member(2, 1, 1)}));
        map.audio_slice_loci.back().converters = {slice_converter};
        // Clip 1 appears again here, and its nodes must not be named a second time. Clip 9 has no
        // entry in span_loci, so this member must add no name and cause no failure.
        map.audio_slice_loci.push_back(slice_of({member(1, 0, 0), member(3, 0, 2), member(9, 0, 0)}));
        map.audio_slice_loci.push_back(slice_of({}, SpanKey::audio_silence(0)));
        // The mixers are assigned once all three audio slices have been pushed, since the loop
        // indexes them directly.
        for (std::size_t i = 0; i < 3; ++i) map.audio_slice_loci[i].mixer = slice_mixers[i];
    }
};

TEST(SpanNodeNames, ARealizedGraphsRecordsNameEveryNodeOnceInThePassOrder) {
    for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{0x9e3779b97f4a7c15u}}) {
        // The seed has to be set before Records fills the span map, because keys hashed under one
        // seed could not be found under another.
        SpanKeyHash::set_process_seed(seed);
        Records r;
        // The video spans come first, then the audio spans in the order the slices first mention
        // them, then what belongs to the slices themselves. A splitter is named just before the
        // chain of the first clip that reads it. The shared counter runs on across both lanes:
        // scaler 0, clip mixer 1, host 2, mixer filter 3, video converter 4, slice converter 5.
        // Slice mixers take their slice's index instead.
        const Names expected{
            {r.own_source->get_node_id(), "PlaceholderSource[2]"},
            {r.scaler->get_node_id(), "FfmpegVideoScaler[0]"},
            {id_of(r.switches[3]), "DownstreamSwitch(video)[0]"},
            {r.trunk_source->get_node_id(), "FfmpegSource[0]"},
            {node_of(r.splitter0->shared_self())->get_node_id(), "AudioChannelSplitter[0]"},
            {r.clip_mixer->get_node_id(), "ClipAudioMixer[1]"},
            {r.host->get_node_id(), "Converter[2]"},
            {id_of(r.switches[0]), "DownstreamSwitch(audio)[0]"},
            {id_of(r.switches[1]), "DownstreamSwitch(audio)[1]"},
            {node_of(r.splitter1->shared_self())->get_node_id(), "AudioChannelSplitter[1]"},
            {r.mixer_filter->get_node_id(), "ClipAudioMixer[3]"},
            {id_of(r.switches[2]), "DownstreamSwitch(audio)[2]"},
            {r.silence->get_node_id(), "PlaceholderFill[a0]"},
            {id_of(r.switches[4]), "DownstreamSwitch(audio)[3]"},
            {r.video_converter->get_node_id(), "Converter[4]"},
            {r.slice_mixers[0]->get_node_id(), "AudioMixer[0]"},
            {r.slice_converter->get_node_id(), "Converter[5]"},
            {r.slice_mixers[1]->get_node_id(), "AudioMixer[1]"},
            {r.slice_mixers[2]->get_node_id(), "AudioMixer[2]"},
        };
        // Names is a vector, so a changed order or a repeated node fails here as surely as a wrong
        // name.
        EXPECT_EQ(realize_graph::derive_span_node_names(r.map), expected) << "seed " << seed;

        // Without an audio lane no mixer, splitter or audio switch is named.
        r.map.audio_slice_loci.clear();
        // The first three entries are clip 4's source, scaler and switch. The audio spans and the
        // trunk are still in the map, so this also shows that the slices decide what gets named.
        const Names video_only(expected.begin(), expected.begin() + 3);
        // With the audio chains gone only the scaler has drawn a number, 0, so the converter drops
        // from 4 to 1.
        Names tail{{r.video_converter->get_node_id(), "Converter[1]"}};
        Names with_tail = video_only;
        with_tail.insert(with_tail.end(), tail.begin(), tail.end());
        EXPECT_EQ(realize_graph::derive_span_node_names(r.map), with_tail) << "seed " << seed;
    }
}

// A golden directory under the working directory wins. Otherwise the one beside this source file
// is used, which needs the path recorded at compile time to still be valid.
std::filesystem::path golden_dir() {
    if (std::filesystem::exists("golden")) return "golden";
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A mock span head feeding a downstream switch with one output over [0, 100 ms).
struct DrawnSpan {
    MockSource head;
    std::shared_ptr<IDownstreamSwitch> split = downstream();
    std::shared_ptr<IOutputPin> output;

    explicit DrawnSpan(std::uint64_t stream) : head(format(stream)) {
        // The link is made from both ends, since each pin records its own peer. The checks are
        // EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        auto input = node_of(split->shared_self())->get_input_pins().front();
        EXPECT_TRUE(head.output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(head.output));
        output = *split->create_output();
        EXPECT_TRUE(split->attach_output(
            output, TimeRange{Timestamp{0, Timebase{1, 48000}}, Timestamp{4800, Timebase{1, 48000}}}));
    }
    // The two heads carry the same stereo layout and differ only in their stream index, 1 and 2.
    static PropertiesMap format(std::uint64_t stream) {
        PropertiesMap properties =
            audio_source_format(dense_positions({ChannelPosition::L, ChannelPosition::R}));
        properties.insert(Property::of<PropertyId::AudioStreamIndex>(stream));
        return properties;
    }
};

// The test first wires real nodes from the span heads through the slice mixer and the audio switch
// to the delegate, then fills in the matching records by hand, and only then draws the graph.
TEST(TimelineGraphDrawing, ThreeTiersOfSourcesAndSwitchesWithDerivedNames) {
    // One slice mixing clips 1 (track 0) and 2 (track 1) onto the audio switch of a stereo delivery.
    TimelineAudioFormat delivery;
    delivery.delivery = AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo);
    auto delegate = make_delegate(delivery);
    auto upstream = make_audio_switch();
    DrawnSpan first(1), second(2);
    CanonicalAudio canonical{SoundstageDownmix::Kind::Stereo, 48000, 2, AudioChannelPacking::Planar,
                             AudioSampleFormat::F32};
    // The length of 4800 samples matches the range attached to each span's switch output, so the
    // mixer's inputs cover the whole slice.
    auto branch = wire_audio_mixer_branch(upstream, canonical,
                                          {AudioMixerInput{"a.wav", {}, first.output, 0, false},
                                           AudioMixerInput{"b.wav", {}, second.output, 1, false}},
                                          Timestamp{4800, Timebase{1, 48000}}, 0, "slice[0]",
                                          Timebase{1, 48000}, std::nullopt);
    ASSERT_TRUE(branch) << branch.error().message();
    auto switch_output = node_of(upstream->shared_self())->get_output_pins().front();
    ASSERT_TRUE(switch_output->connect_to_input_pin(delegate->query_input_pin()));
    ASSERT_TRUE(delegate->query_input_pin()->connect_to_output_pin(switch_output));

    // Every node goes in under the same name, "built", so these names cannot tell the nodes apart;
    // distinct ones have to come from the records added below.
    std::vector<NamedNode> span_nodes{{"built", branch->mixer}};
    for (const DrawnSpan* span : {&first, &second}) {
        span_nodes.push_back({"built", span->head.node});
        span_nodes.push_back({"built", node_of(span->split->shared_self())});
    }
    for (const auto& converter : branch->converter_nodes) span_nodes.push_back({"built", converter});
    TimelineGraph graph(TimelineGraphInner::create(nullptr, delegate, span_nodes, nullptr, upstream));
    {
        // The inner block ends this write access before write_graph is called on the same graph.
        auto inner = graph.write_inner();
        std::uint32_t clip = 1;
        for (const DrawnSpan* drawn : {&first, &second}) {
            SpanLocus span;
            span.label = "FfmpegSource";
            span.head_nodes.first = drawn->head.node;
            span.owns_head = true;
            span.audio_switch = drawn->split;
            // The counter gives clip 1 to the first span and clip 2 to the second, the same ids
            // that the slice's members use below. A mismatch would leave a member without its
            // span.
            inner->surgery_map.span_loci.emplace(SpanKey::of_clip(clip_id(clip++)), span);
        }
        // Both members have clip index 0, so only the track sets them apart.
        SliceLocus slice = slice_of({member(1, 0, 0), member(2, 0, 1)});
        slice.mixer = branch->mixer;
        slice.converters = branch->converter_nodes;
        inner->surgery_map.audio_slice_loci.push_back(slice);
        // The records were edited directly, so the graph has to be told that the names it holds no
        // longer match them.
        inner->mark_node_names_stale();
    }
    // The process id keeps test processes running at the same time from writing to one file.
    const auto file = std::filesystem::temp_directory_path() /
                      (std::string("velmora_timeline_graph_drawing_") + std::to_string(::getpid()) + ".dot");
    auto written = graph.write_graph(file, false);
    ASSERT_TRUE(written) << written.error().message();
    const std::string drawn = read_text(file);
    // The text is already in memory, so the temporary file can go before the comparison, and a
    // mismatch leaves nothing behind.
    std::filesystem::remove(file);
    const auto golden = golden_dir() / "slice_mixer_graph.dot";
    // A missing golden document is written from the current drawing, but the test still fails, so
    // a fresh document never counts as a pass. The next run that finds it compares against it.
    if (!std::filesystem::exists(golden)) {
        std::ofstream(golden) << drawn;
        ADD_FAILURE() << "wrote the missing golden document " << golden << "; review it";
        return;
    }
    EXPECT_EQ(drawn, read_text(golden));
}

}  // namespace
}  // namespace kestrel::test
