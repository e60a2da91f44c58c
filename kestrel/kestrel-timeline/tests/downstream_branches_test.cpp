// The downstream branches of spans over real nodes: built once per span, conformed heads, clip
// mixers and effect chains with their names, the refusals, and a private clip's channel mask.
#include "kestrel/kestrel-timeline/realize_graph/downstream_branches.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

using realize_graph::TrunkBuildState;

// The address must be valid text, since the parse result is dereferenced directly. The value is
// written as a constant, without keyframes.
ControlWrite set(std::string_view address, ControlValue value) {
    return ControlWrite{*ControlAddress::from_str(address), AuthoredValue::constant(std::move(value))};
}

// The number goes into the last byte of the id, so two effects with the same root are still
// different filters. It is cut to eight bits, so ids that differ by 256 would coincide.
authoring::Filter effect(std::string root, std::uint32_t id) {
    authoring::Filter f{{}, std::move(root), {}};
    f.id.uuid[15] = static_cast<std::uint8_t>(id);
    return f;
}

// What marks this filter as an instrument for the tests is the control write it carries; the audio
// chain is expected to build no node for it.
authoring::Filter instrument() {
    return authoring::Filter{
        {}, "native_synth", {set("native_synth.instrument", ControlValue::of_bool(true))}};
}

// A stereo stream at 48 kHz, F32, interleaved or planar.
PropertiesMap stereo(AudioChannelPacking packing) {
    PropertiesMap format = audio_source_format(dense_positions({ChannelPosition::L, ChannelPosition::R}));
    format.insert(Property::of<PropertyId::AudioChannelPacking>(packing));
    format.insert(Property::of<PropertyId::AudioStreamIndex>(1));
    return format;
}

PropertiesMap planar_stereo() { return stereo(AudioChannelPacking::Planar); }

// Span records over hand-made sources, and the branch builders' counters.
struct Branches {
    // Members are initialized in the order of declaration, so the tracks and trunks must stay
    // above the context and the state, which are built from them.
    std::vector<authoring::Track> tracks;
    std::vector<Trunk> trunks;
    TracksContext context{tracks, kTicks};
    TrunkBuildState state = TrunkBuildState::with_carried(trunks, {});
    SpanRecords records;
    // The builders append each node they make, in order, together with its name, and advance the
    // counters below. Both outlive a single call, so a test can see whether a second call built
    // anything.
    std::vector<NamedNode> named;
    std::uint64_t chain_counter = 0;
    std::uint64_t audio_switches = 0;
    std::uint64_t video_switches = 0;

    explicit Branches(std::vector<authoring::Track> t = {}) : tracks(std::move(t)) {}

    // Adds a span record that has a head node and no switch yet, which is the state the builders
    // start from. A second call for the same clip would keep the first record, because emplace
    // does not overwrite.
    void source(std::uint32_t clip, const std::shared_ptr<INode>& node) {
        SpanSubgraph record;
        record.locus.head_nodes.first = node;
        record.locus.owns_head = true;
        records.emplace(SpanKey::of_clip(clip_id(clip)), std::move(record));
    }
    // The clip's writes, filters, statement and label vary between calls; the records, counters
    // and build state are shared. Calling twice for one clip therefore acts as two slices over the
    // same span. The default label is the one the refusal tests expect in their messages.
    KestrelResult<std::shared_ptr<IDownstreamSwitch>> audio(
        std::uint32_t clip, std::vector<ClipControlWrite> controls = {},
        std::vector<authoring::Filter> filters = {}, std::optional<AudioChannelStatement> statement = {},
        std::string label = "slice[0] track 0 clip X") {
        return realize_graph::ensure_audio_ds(records, named, SpanKey::of_clip(clip_id(clip)), 0, statement,
                                              controls, filters, canonical_stereo(), context, chain_counter,
                                              audio_switches, label, state);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const NamedNode& node : named) out.push_back(node.name);
        return out;
    }
    // The clip must have been added with source() first; at() throws for a span that has no
    // record.
    const SpanLocus& locus(std::uint32_t clip) const {
        return records.at(SpanKey::of_clip(clip_id(clip))).locus;
    }
};

TEST(AudioDownstreamBranch, EachChainShapeWithItsNames) {
    struct Case {
        const char* what;
        PropertiesMap format;
        std::vector<ClipControlWrite> controls;
        std::vector<authoring::Filter> filters;
        std::vector<std::string> names;
        bool clip_mixer;
        std::size_t filter_nodes;
    };
    // An interleaved head needs a converter to become planar. A gain write adds the clip's own
    // mixer, and an effect rooted at audio_mixer adds another node with the same kind of name,
    // counted as a filter node and not as the clip mixer. The last case therefore names three
    // mixers, 0 to 2, of which two are filter nodes. The instrument adds nothing anywhere.
    const std::vector<Case> cases{
        {"already canonical", planar_stereo(), {}, {}, {"DownstreamSwitch(audio)[0]"}, false, 0},
        {"only an instrument filter",
         planar_stereo(),
         {},
         {instrument()},
         {"DownstreamSwitch(audio)[0]"},
         false,
         0},
        {"interleaved",
         stereo(AudioChannelPacking::Interleaved),
         {},
         {},
         {"Converter[0]", "DownstreamSwitch(audio)[0]"},
         false,
         0},
        {"a gain write",
         planar_stereo(),
         {clip_gain(0.5f)},
         {},
         {"ClipAudioMixer[0]", "DownstreamSwitch(audio)[0]"},
         true,
         0},
        {"an effect, no writes",
         planar_stereo(),
         {},
         {effect("audio_mixer", 1)},
         {"ClipAudioMixer[0]", "DownstreamSwitch(audio)[0]"},
         false,
         1},
        {"writes and two effects around an instrument",
         planar_stereo(),
         {clip_gain(0.5f)},
         {effect("audio_mixer", 1), instrument(), effect("audio_mixer", 2)},
         {"ClipAudioMixer[0]", "ClipAudioMixer[1]", "ClipAudioMixer[2]", "DownstreamSwitch(audio)[0]"},
         true,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Branches b;
        MockSource source(c.format);
        b.source(1, source.node);
        auto built = b.audio(1, c.controls, c.filters);
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(b.names(), c.names);
        const SpanLocus& locus = b.locus(1);
        EXPECT_EQ(locus.audio_switch, *built);
        // The chain head stays the source's own output, even when a converter or mixer follows it.
        EXPECT_EQ(locus.audio_chain_head, source.output);
        EXPECT_EQ(locus.secondary_mixer != nullptr, c.clip_mixer);
        EXPECT_EQ(locus.filter_nodes.size(), c.filter_nodes);
        // The switch is the last name in the list and is not an interior node, hence one less than
        // the names.
        EXPECT_EQ(locus.interior_nodes.second.size(), c.names.size() - 1);
        // The stored spec keeps the filters as they were given, including the instrument that
        // built no node. A later slice can thus be compared with what the first one asked for.
        EXPECT_EQ(locus.audio_chain_spec, (AudioChainSpec{std::nullopt, c.controls, c.filters, 0}));
        // The switch's input is fed by the chain's tail; without a chain node, by the head itself.
        const auto switch_input = node_of((*built)->shared_self())->get_input_pins().front();
        if (c.names.size() == 1)
            EXPECT_EQ(switch_input->query_connected_output_pin(), source.output);
        else
            EXPECT_NE(switch_input->query_connected_output_pin(), source.output);
    }
}

// A span over three slices is built once: the later calls give the same switch and add nothing.
TEST(AudioDownstreamBranch, ASpanOverSeveralSlicesIsBuiltOnce) {
    Branches b;
    MockSource source(stereo(AudioChannelPacking::Interleaved));
    b.source(1, source.node);
    auto first = b.audio(1, {clip_gain(0.5f)}, {}, {}, "slice[0] track 0 clip X");
    ASSERT_TRUE(first) << first.error().message();
    const std::vector<std::string> names = b.names();
    // Only the label changes between the slices, and it is not part of the stored spec, so these
    // calls count as the same request.
    for (const char* label : {"slice[1] track 0 clip X", "slice[2] track 0 clip X"}) {
        auto again = b.audio(1, {clip_gain(0.5f)}, {}, {}, label);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *first);
    }
    EXPECT_EQ(b.names(), names);
    // The counter gives the switch its number; had a later slice built another one, it would read
    // 2.
    EXPECT_EQ(b.audio_switches, 1u);
}

// A refused clip must leave the graph as it was, so the checks on its gates come ahead of the
// building.
TEST(AudioDownstreamBranch, RefusalsComeBeforeAnyNodeIsBuilt) {
    struct Case {
        const char* what;
        std::vector<ClipControlWrite> controls;
        std::vector<authoring::Filter> filters;
        std::string message;
    };
    // A single keyframe at time zero would have the same effect as a constant, yet it is refused:
    // what counts is the form of the write and not its timing.
    const ClipControlWrite keyed_solo{
        ClipControl::solo(),
        AuthoredValue::keyframes({ClipControlPoint{ControlValue::of_bool(true), Timestamp{0.0, kTicks}}})};
    const ClipControlWrite keyed_mute{
        ClipControl::mute(),
        AuthoredValue::keyframes({ClipControlPoint{ControlValue::of_bool(true), Timestamp{0.0, kTicks}}})};
    // The first case puts a valid gain write and a valid effect beside the keyframed solo. A
    // builder that worked through them in order would already have made a node by the time it met
    // the refusal.
    const std::vector<Case> cases{
        {"keyframed solo",
         {clip_gain(0.5f), keyed_solo},
         {effect("audio_mixer", 1)},
         "Clip slice[0] track 0 clip X: 'solo' takes no keyframes — clip gates are constant; a keyframed "
         "gate "
         "belongs on the track's clause"},
        {"keyframed mute",
         {keyed_mute},
         {},
         "Clip slice[0] track 0 clip X: 'mute' takes no keyframes — clip gates are constant; a keyframed "
         "gate "
         "belongs on the track's clause"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Branches b;
        MockSource source(planar_stereo());
        b.source(1, source.node);
        auto refused = b.audio(1, c.controls, c.filters);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(refused.error().message(), c.message);
        // Three traces are checked: no node was named, the source's output is still unconnected,
        // and the span has no switch that a later call could take for a finished chain.
        EXPECT_TRUE(b.named.empty());
        EXPECT_FALSE(source.output->query_connected_input_pin());
        EXPECT_FALSE(b.locus(1).audio_switch);
    }
}

// Effect filters are numbered among effects only: an instrument filter between two effects takes no
// number, so the second effect is filter[1].
TEST(AudioDownstreamBranch, EffectFiltersAreNumberedAmongEffectsOnly) {
    Branches b;
    MockSource source(planar_stereo());
    b.source(1, source.node);
    // The unknown filter is third in the list, index 2, but the second effect, so the message must
    // say filter[1].
    auto refused = b.audio(1, {}, {effect("audio_mixer", 1), instrument(), effect("bogus", 2)});
    ASSERT_FALSE(refused);
    // A reverse search limited to position 0 returns 0 exactly when the message starts with this
    // text. The rest of the message is left open.
    EXPECT_EQ(
        refused.error().message().rfind("Clip slice[0] track 0 clip X filter[1] bogus: filter node 'bogus' "
                                        "is not a wireable audio filter",
                                        0),
        0u)
        << refused.error().message();
}

TEST(AudioDownstreamBranch, AHeadThatCannotReachTheCanonicalFormatNamesTheSpan) {
    Branches b;
    // The pin states an audio rate, format and stream index next to a video pixel format, and no
    // channel count. The branch must fail to conform it and put the span's label before the
    // underlying reason.
    PropertiesMap picture;
    picture.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    picture.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    picture.insert(Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::RGBA));
    picture.insert(Property::of<PropertyId::AudioStreamIndex>(1));
    MockSource source(picture);
    b.source(1, source.node);
    auto refused = b.audio(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(refused.error().message().rfind("Clip slice[0] track 0 clip X cannot reach the canonical audio "
                                              "format: ",
                                              0),
              0u)
        << refused.error().message();
}

// A statement on a source other than a file source changes nothing on its pin.
TEST(AudioDownstreamBranch, AStatementOnAGeneratedSourceIsIgnored) {
    Branches b;
    MockSource source(planar_stereo());
    b.source(1, source.node);
    // Taken before the build, since the same pin is read again afterwards and a change would
    // otherwise go unnoticed.
    const auto before = source.output->query_property_value(PropertyId::AudioChannelPositions);
    auto built = b.audio(1, {}, {},
                         AudioChannelStatement::mask(
                             {MaskEntry{false, ChannelPosition::L}, MaskEntry{true, ChannelPosition::C}}));
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(source.output->query_property_value(PropertyId::AudioChannelPositions), before);
}

// In a checked process a second slice presenting other filters stops it; otherwise the first
// build wins.
TEST(CheckedRealizationBranches, ASpanFannedAcrossSlicesWithAnotherSpec) {
    Branches b;
    MockSource source(planar_stereo());
    b.source(1, source.node);
    auto first = b.audio(1, {}, {effect("audio_mixer", 1)});
    ASSERT_TRUE(first) << first.error().message();
    // Whether a differing spec stops the process depends on the build, so each kind has its own
    // expectation. In an unchecked one the second call asks for no filters and still gets the
    // first switch, with the one filter node of the first build behind it.
    if (!is_checked_build()) {
        auto again = b.audio(1, {}, {}, {}, "slice[1] track 0 clip X");
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *first);
        EXPECT_EQ(b.locus(1).filter_nodes.size(), 1u);
        return;
    }
    // The death test runs the call in a child process, so the end of that process does not end the
    // test program. The expected text is a regular expression, which is why its brackets are
    // escaped.
    EXPECT_DEATH(
        (void)b.audio(1, {}, {}, {}, "slice[1] track 0 clip X"),
        "span audio chain is fanned across slices but slice slice\\[1\\] track 0 clip X presents a spec "
        "\\(clip audio / filters / stream selection / channel statement\\) differing from the span's "
        "first slice — a span's audio spec must be slice-invariant");
}

// The period is the length of one frame as a timebase: {1, 25} means 25 frames per second.
PropertiesMap picture(PixelFormat format, std::uint32_t width, std::uint32_t height, Timebase period) {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::VideoStreamIndex>(1));
    properties.insert(Property::of<PropertyId::VideoPixelFormat>(format));
    properties.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{width, height}));
    properties.insert(Property::of<PropertyId::VideoNominalFrameRate>(period));
    return properties;
}

// Every call uses the same canonical format and the same label, so results differ by the source
// and by what the shared records already hold.
KestrelResult<std::shared_ptr<IDownstreamSwitch>> video(Branches& b, std::uint32_t clip) {
    return realize_graph::ensure_video_ds(b.records, b.named, SpanKey::of_clip(clip_id(clip)),
                                          canonical_small_video(), 0, "clip X", b.chain_counter,
                                          b.video_switches);
}

TEST(VideoDownstreamBranch, ConformedOncePerSpan) {
    struct Case {
        const char* what;
        PropertiesMap format;
        std::vector<std::string> names;
    };
    // The first source matches the canonical format in size, pixel format and rate, so its switch
    // is fed without a node between. The second differs in size alone, which is enough to need the
    // scaler.
    const std::vector<Case> cases{
        {"already canonical",
         picture(NamedPixelFormat::ZRGB, 64, 48, {1, 25}),
         {"DownstreamSwitch(video)[0]"}},
        {"another size",
         picture(NamedPixelFormat::ZRGB, 128, 96, {1, 25}),
         {"FfmpegVideoScaler[0]", "DownstreamSwitch(video)[0]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Branches b;
        MockSource source(c.format);
        b.source(1, source.node);
        auto built = video(b, 1);
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(b.names(), c.names);
        EXPECT_EQ(b.locus(1).video_switch, *built);
        // As with audio, the switch itself is not counted among the interior nodes; the video ones
        // are the first half of the pair.
        EXPECT_EQ(b.locus(1).interior_nodes.first.size(), c.names.size() - 1);
        // The second call finds the switch in the span's record and returns it, without a new
        // scaler, a new name or a new number.
        auto again = video(b, 1);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *built);
        EXPECT_EQ(b.names(), c.names);
        EXPECT_EQ(b.video_switches, 1u);
    }
}

TEST(VideoDownstreamBranch, TheFirstSpanThatCannotBeConformedIsSpanVideoZero) {
    Branches b;
    MockSource source(picture(NamedPixelFormat::ZRGB, 32, 24, {1, 25}));  // below what the scaler takes
    b.source(1, source.node);
    auto refused = video(b, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
    // The message names the span by its number in the order of building and not by the label "clip
    // X" that was passed in.
    EXPECT_EQ(
        refused.error().message().rfind("Clip span video[0] cannot reach the canonical video format: ", 0),
        0u)
        << refused.error().message();
    // The failed span keeps no switch in its record, so it cannot be mistaken for one already
    // built.
    EXPECT_FALSE(b.locus(1).video_switch);
}

TEST(VideoDownstreamBranch, SelectionOfAClipAndOfAFill) {
    ClipDescriptor picture_clip = clip(1, "/media/a.mp4", 960);
    picture_clip.video_stream = 2;
    // The clip that is asked for stands second in the track, so coordinates {0, 1} must mean track
    // 0 and clip index 1. Taking the first clip, or its id for an index, would give another label
    // and no stream 2.
    const std::vector<authoring::Track> tracks{track(0, {clip(2, "/media/b.wav", 960), picture_clip})};
    EXPECT_EQ(realize_graph::derive_video_selection(ClipCoordinates{0, 1}, tracks),
              (std::pair<std::optional<std::uint64_t>, std::string>{2, picture_clip.source_label()}));
    // Without coordinates there is no clip to read from: the selection is empty and a fixed text
    // takes the place of the source label.
    EXPECT_EQ(realize_graph::derive_video_selection(std::nullopt, tracks),
              (std::pair<std::optional<std::uint64_t>, std::string>{std::nullopt, "the video black fill"}));
}

}  // namespace
}  // namespace kestrel::test
