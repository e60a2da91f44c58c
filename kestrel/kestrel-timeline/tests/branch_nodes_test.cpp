// Branch node construction over the real mixer, switches and delegate: the canonical mixer, the
// lanes of a slice mixer (order, mutes, track controls, the master fold), a slice mix pulled
// through the executor against a reference computed here (from mock sources, and from generated
// WAV files through the media file source), the synthesizer and placeholder sources, and the
// sample-exact slice durations.
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

namespace mixer_controls = audio_mixer_controls;

// One tick is one 48 kHz sample, so Timestamp{480, k48k} is both 480 frames and 10 ms, and the
// tick counts below can be read as frame indices.
constexpr Timebase k48k{1, 48000};

// Names a downmix kind as well as two channels; the kind is what makes a branch write output
// coefficients on its mixer.
CanonicalAudio stereo_downmix() {
    return CanonicalAudio{SoundstageDownmix::Kind::Stereo, 48000, 2, AudioChannelPacking::Planar,
                          AudioSampleFormat::F32};
}

// Differs from stereo_downmix only in the empty first field, so a test can tell the effect of a
// fold from that of a plain two-channel count.
CanonicalAudio two_channels() {
    return CanonicalAudio{std::nullopt, 48000, 2, AudioChannelPacking::Planar, AudioSampleFormat::F32};
}

std::shared_ptr<IControllable> controls_of(const std::shared_ptr<INode>& node) {
    return query_interface_from_shared<IControllable>(node->shared_self());
}

// The name is fixed; the test that reads a clip name back from an error builds its AudioMixerInput
// itself. The aggregate is filled by position and its order is not that of the parameters: the
// controls stand second, before the output.
AudioMixerInput input_of(const std::shared_ptr<IOutputPin>& output, std::int32_t z_order, bool muted = false,
                         std::vector<TrackControlWrite> controls = {}) {
    return AudioMixerInput{"clip", std::move(controls), output, z_order, muted};
}

AudioMixerInput input_of(const MockSource& source, std::int32_t z_order, bool muted = false,
                         std::vector<TrackControlWrite> controls = {}) {
    return input_of(source.output, z_order, muted, std::move(controls));
}

// The source at the far end of a lane, past any converters.
std::shared_ptr<INode> origin_of(const std::shared_ptr<IInputPin>& lane) {
    // Starts from the pin that feeds the lane, so the mixer itself is never visited.
    std::shared_ptr<INode> node = lane->query_connected_output_pin()->query_parent_node();
    // Follows the first input pin upstream until a node has none. A lane fed as source, converter,
    // mixer takes one step; a lane fed directly takes none. The first input of a node on the way
    // has to be connected, and further inputs are ignored.
    while (!node->get_input_pins().empty())
        node = node->get_input_pins().front()->query_connected_output_pin()->query_parent_node();
    return node;
}

TrackControlWrite constant_gain(float gain) {
    return TrackControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(gain))};
}

TEST(CanonicalMixer, ItsOutputIsTheTenChannelBus) {
    auto mixer = construct_canonical_mixer(stereo_downmix());
    ASSERT_TRUE(mixer) << mixer.error().message();
    // Ten channels although stereo_downmix says two: the fold to two is held in the mixer's output
    // coefficients and does not narrow the format of its pin.
    EXPECT_EQ(mixer->output->query_property_value(PropertyId::AudioChannels),
              Property::of<PropertyId::AudioChannels>(10));
    EXPECT_EQ(mixer->output->query_property_value(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(48000));
    EXPECT_EQ(mixer->output->query_property_value(PropertyId::AudioChannelPacking),
              Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
    EXPECT_EQ(mixer->output->query_property_value(PropertyId::AudioSampleFormat),
              Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
}

TEST(SliceMixerBranch, ASliceWithoutInputsIsALaneLessMixerOnTheSwitch) {
    auto upstream = make_audio_switch();
    // Installed before the wiring, so that the count read at the end of the test includes the
    // passes the wiring runs.
    auto meter = PassMeter::install();
    // An empty input list still gives the switch a connected input. The 480 comes back below as
    // the duration of the branch range, the 960 as the mixer's slice offset.
    auto branch = wire_audio_mixer_branch(upstream, stereo_downmix(), {}, Timestamp{480, k48k}, 960,
                                          "slice[2]", k48k, std::nullopt);
    ASSERT_TRUE(branch) << branch.error().message();
    EXPECT_TRUE(branch->mixer->get_input_pins().empty());
    auto inputs = node_of(upstream->shared_self())->get_input_pins();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.front()->get_pin_id(), branch->switch_input_pin_id);
    EXPECT_EQ(inputs.front()->query_connected_output_pin()->query_parent_node(), branch->head);
    // An implication written as an or: if converters were added, the head cannot be the mixer
    // itself. Without converters the first half holds and nothing is asked of the head.
    EXPECT_TRUE(branch->converter_nodes.empty() || branch->head != branch->mixer);
    EXPECT_EQ(branch->mixer->get_slice_offset(), (Timestamp{960, k48k}));
    // The whole branch costs one negotiation; wiring that negotiated once per connection would
    // raise this count.
    EXPECT_EQ(meter.counts()->negotiations, 1u);
    EXPECT_EQ(upstream->query_branch_range(branch->switch_input_pin_id)->duration, (Timestamp{480, k48k}));
}

TEST(SliceMixerBranch, LanesStandInZOrderAndAMutedLaneTakesOnlyItsMute) {
    // One layout for all three sources, so the lane order can come only from z-order and input
    // position, not from the format.
    const auto mono = dense_positions({ChannelPosition::C});
    MockSource a(audio_source_format(mono)), b(audio_source_format(mono)), c(audio_source_format(mono));
    auto upstream = make_audio_switch();
    // a and c share z-order 1 and keep their order; b comes first; a is muted despite its gain.
    auto branch = wire_audio_mixer_branch(upstream, two_channels(),
                                          {input_of(a, 1, true, {constant_gain(0.25f)}), input_of(b, 0),
                                           input_of(c, 1, false, {constant_gain(0.5f)})},
                                          Timestamp{480, k48k}, 0, "slice[0]", k48k, std::nullopt);
    ASSERT_TRUE(branch) << branch.error().message();
    auto lanes = branch->mixer->get_input_pins();
    ASSERT_EQ(lanes.size(), 3u);
    const std::vector<std::shared_ptr<INode>> expected{b.node, a.node, c.node};
    // A lane may pass through converters, so the comparison is made on the node at its far end and
    // not on the pin's direct neighbour.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(origin_of(lanes[i]), expected[i]) << "lane " << i;
    auto controls = controls_of(branch->mixer);
    ASSERT_TRUE(controls);
    // Controls are addressed by lane after sorting, not by input position: a was passed first but
    // stands in lane 1, behind b.
    auto mute = controls->query_control_set(mixer_controls::input_mute(1));
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->points().size(), 1u);
    EXPECT_EQ(controls->query_control_value_at(mixer_controls::input_mute(1), Timestamp{}),
              (EvaluatedValue{true}));
    // The gain of 0.25 given with a is not written at all, so the query finds no control set.
    // Likewise lanes 0 and 2 have no mute set, rather than one that holds false.
    EXPECT_FALSE(controls->query_control_set(mixer_controls::input_master(1)));
    EXPECT_FALSE(controls->query_control_set(mixer_controls::input_mute(0)));
    EXPECT_FALSE(controls->query_control_set(mixer_controls::input_mute(2)));
    EXPECT_EQ(controls->query_control_value_at(mixer_controls::input_master(2), Timestamp{}),
              (EvaluatedValue{0.5f}));
    // A plain channel count folds nothing.
    for (std::uint32_t row = 0; row < 10; ++row)
        for (std::uint32_t column = 0; column < 2; ++column)
            EXPECT_FALSE(controls->query_control_set(mixer_controls::output_coefficient(row, column)));
}

TEST(SliceMixerBranch, AnUnreachableLaneFormatNamesTheClip) {
    PropertiesMap video;
    video.insert(Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::RGBA));
    MockSource picture(video);
    auto branch = wire_audio_mixer_branch(make_audio_switch(), two_channels(),
                                          {AudioMixerInput{"b.mkv", {}, picture.output, 0, false}},
                                          Timestamp{480, k48k}, 0, "slice[0]", k48k, std::nullopt);
    ASSERT_FALSE(branch);
    EXPECT_EQ(branch.error().error_type(), ErrorType::InvalidArgument);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
    // when the message begins with the text, npos otherwise. The reason after the colon is left
    // open.
    EXPECT_EQ(branch.error().message().rfind("Clip b.mkv cannot reach the mixer input audio format: ", 0), 0u)
        << branch.error().message();
}

// One request of `length` frames from 0 through the phases; execute is repeated while the format
// converters finish on the task executor.
std::vector<std::shared_ptr<IResourceReservation>> pull_waiting(kestrel::testing::TestConsumer& consumer,
                                                                std::uint64_t length) {
    auto request = consumer.add_requests({Timestamp{0, k48k}}, length).front();
    // These phases run once and only execute is repeated. The checks are EXPECT because ASSERT
    // needs a function that returns void.
    EXPECT_TRUE(consumer.prepare());
    EXPECT_TRUE(consumer.reserve());
    std::vector<std::shared_ptr<IResourceReservation>> produced;
    // Stops as soon as something is produced. The first try runs at once and the other 499 wait 10
    // ms each, so a pull that never delivers gives up after about 5 s and returns an empty list,
    // which the caller's size check catches.
    for (int attempt = 0; attempt < 500 && produced.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto executed = consumer.execute();
        EXPECT_TRUE(executed) << executed.error().message();
        produced = consumer.produced(request);
    }
    EXPECT_TRUE(consumer.complete());
    // The reservations were collected before this call and are held by shared pointers, so they
    // stay alive for the caller after the request is retired.
    consumer.retire({request});
    return produced;
}

// Mono, stereo and 5.1: the three sources of a slice mix.
std::vector<ChannelPositions> slice_source_layouts() {
    // The position in this list is the source number: it also selects the signal in source_signal,
    // the pin in outputs and the mask in the WAV test. A change of order has to be made in all of
    // them.
    return {dense_positions({ChannelPosition::C}), dense_positions({ChannelPosition::L, ChannelPosition::R}),
            dense_positions({ChannelPosition::L, ChannelPosition::R, ChannelPosition::C, ChannelPosition::LFE,
                             ChannelPosition::LS, ChannelPosition::RS})};
}

// Wires the three outputs (each playing source_signal in its layout of slice_source_layouts) into a
// slice mixer on an audio switch for a stereo downmix: the 5.1 lane first with a gain stepping from 0.5 to
// 1.25 at frame 240, then the mono one, then the stereo one muted. Pulls 480 frames through a delegate
// and checks the master fold and every output sample against a reference computed here.
void expect_slice_mix_equals_reference(const std::vector<std::shared_ptr<IOutputPin>>& outputs) {
    const std::vector<ChannelPositions> layouts = slice_source_layouts();
    // A value holds until the next keyframe: frame 239 plays at 0.5 and frame 240 at 1.25 with no
    // ramp between them, which is what the reference below assumes.
    const TrackControlWrite stepped{
        MixerControl::gain(),
        AuthoredValue::keyframes({{ControlValue::of_float(0.5f), Timestamp{0, k48k}},
                                  {ControlValue::of_float(1.25f), Timestamp{240, k48k}}})};
    auto upstream = make_audio_switch();
    auto branch = wire_audio_mixer_branch(
        upstream, stereo_downmix(),
        {input_of(outputs[2], 2, false, {stepped}), input_of(outputs[0], 0), input_of(outputs[1], 1, true)},
        Timestamp{48000, k48k}, 0, "slice[0]", k48k, std::nullopt);
    ASSERT_TRUE(branch) << branch.error().message();
    // The lanes stand in z-order, whatever the order of the inputs.
    auto lanes = branch->mixer->get_input_pins();
    // The inputs carry z-orders 2, 0 and 1 for outputs 2, 0 and 1, so after sorting lane i belongs
    // to outputs[i] and the two can be compared by index.
    ASSERT_EQ(lanes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(origin_of(lanes[i]), outputs[i]->query_parent_node()) << "lane " << i;
    // The master fold is written.
    const ChannelMixMatrix fold = SoundstageDownmix(SoundstageDownmix::Kind::Stereo).fold_matrix();
    auto controls = controls_of(branch->mixer);
    // The row is the bus position and the column the output channel, so row 2, column 0 is the
    // weight of C in L.
    EXPECT_EQ(controls->query_control_value_at(mixer_controls::output_coefficient(2, 0), Timestamp{}),
              (EvaluatedValue{fold.get(ChannelPosition::C, ChannelPosition::L)}));

    TimelineAudioFormat delivery;
    delivery.delivery = AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo);
    auto delegate = make_delegate(delivery);
    auto switch_out = node_of(upstream->shared_self())->get_output_pins().front();
    // The link is made from both ends, one call per pin, before the consumer is connected behind
    // the delegate.
    ASSERT_TRUE(switch_out->connect_to_input_pin(delegate->query_input_pin()));
    ASSERT_TRUE(delegate->query_input_pin()->connect_to_output_pin(switch_out));
    auto consumer = kestrel::testing::TestConsumer::connect(node_of(delegate->shared_self()),
                                                            delegate->query_output_pin(), {});
    ASSERT_TRUE(consumer) << consumer.error().message();
    // The 480 frames straddle the keyframe at 240, so 240 frames are checked at each gain.
    auto pulled = pull_waiting(**consumer, 480);
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(branch->mixer->get_node_state(), NodeState::Running);  // armed by the switch
    auto buffer = std::dynamic_pointer_cast<IHostAudioBuffer>(pulled.front());
    ASSERT_TRUE(buffer);

    for (ChannelPosition out : {ChannelPosition::L, ChannelPosition::R}) {
        // Planes are counted from zero and position codes from one, hence the subtraction. The
        // samples pointer leads into plane.data, so plane has to stay in scope for the whole loop.
        const auto plane = buffer->realize_for_read(code_of(out) - 1u);
        const auto* samples = reinterpret_cast<const float*>(plane.data.data());
        for (std::int64_t t = 0; t < 480; ++t) {
            // Summed in double, so that the rounding of the reference itself stays far below the
            // 1e-5 allowed for the float samples.
            double expected = 0.0;
            for (std::size_t s : {std::size_t{0}, std::size_t{2}}) {  // the stereo source is muted
                const double gain = s == 2 ? (t < 240 ? 0.5 : 1.25) : 1.0;
                // The mono source adds one term, its signal times the weight of C in this output.
                // The 5.1 source adds six, each scaled by the lane gain and then by the weight of
                // its own position.
                for (std::size_t ch = 0; ch < layouts[s].slot_count(); ++ch)
                    expected += gain * source_signal(s, ch, t) * fold.get(*layouts[s].slots()[ch], out);
            }
            // ASSERT leaves the helper at the first wrong frame instead of reporting up to 960 of
            // them, 480 for each output.
            ASSERT_NEAR(samples[t], expected, 1e-5) << debug(out) << " frame " << t;
        }
    }
}

TEST(SliceMixerBranch, ASliceMixPulledThroughTheGraphEqualsItsReference) {
    const std::vector<ChannelPositions> layouts = slice_source_layouts();
    std::vector<MockSource> sources;
    std::vector<std::shared_ptr<IOutputPin>> outputs;
    for (std::size_t i = 0; i < 3; ++i) {
        sources.emplace_back(audio_source_format(layouts[i]));
        // The signal is numbered by the same index as the layout, which is how the reference looks
        // it up again.
        produce_source_signal(sources[i], i, layouts[i]);
        // The source offers 48000 frames, as many as the slice lasts, so the 480 that are pulled
        // never reach its end.
        ASSERT_TRUE(sources[i].mock->set_time_range(TimeRange{Timestamp{0, k48k}, Timestamp{48000, k48k}}));
        outputs.push_back(sources[i].output);
    }
    expect_slice_mix_equals_reference(outputs);
}

TEST(SliceMixerBranch, ASliceMixOfGeneratedWavFilesEqualsItsReference) {
    // The process id keeps apart the directories of test processes that run at the same time.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmora-slice-mix-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const std::vector<ChannelPositions> layouts = slice_source_layouts();
    // The native channel masks of mono (front centre), stereo and 5.1 with side surrounds.
    const std::uint64_t masks[] = {0x4, 0x3, 0x60f};
    std::vector<std::shared_ptr<INode>> files;
    std::vector<std::shared_ptr<IOutputPin>> outputs;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t channels = layouts[i].slot_count();
        kestrel::testing::TestAudioStream stream;
        // Float PCM stores the signal without quantising it, so the tolerance used for the mock
        // sources fits here too.
        stream.codec = kestrel::testing::TestStreamCodec::PcmF32;
        stream.channels = static_cast<int>(channels);
        // The mask needs one set bit per channel: 0x4 has one, 0x3 two and 0x60f six, in step with
        // the slot counts of the layouts.
        stream.layout_mask = masks[i];
        stream.samples.resize(48000 * channels);
        // Samples are interleaved by frame: channel 3 of frame 2 in the 5.1 stream lands at 2 * 6
        // + 3 = 15.
        for (std::size_t t = 0; t < 48000; ++t)
            for (std::size_t c = 0; c < channels; ++c)
                stream.samples[t * channels + c] = source_signal(i, c, static_cast<std::int64_t>(t));
        kestrel::testing::TestMediaSpec spec;
        spec.container = "wav";
        spec.audio.push_back(std::move(stream));
        const auto path = dir / fmt::format("source{}.wav", i);
        auto written = kestrel::testing::write_test_media(path, spec);
        ASSERT_TRUE(written) << written.error().message();
        auto file = construct_from<IFileSystemSource>(IID_IFfmpegSource);
        ASSERT_TRUE(file);
        auto opened = file->open_path(path.string());
        ASSERT_TRUE(opened) << opened.error().message();
        files.push_back(node_of(file));
        // One audio stream in the file gives one output pin. The pins are read after open_path,
        // once the file is known.
        ASSERT_EQ(files.back()->get_output_pins().size(), 1u);
        outputs.push_back(files.back()->get_output_pins().front());
    }
    expect_slice_mix_equals_reference(outputs);
    // A failed ASSERT inside the helper returns from the helper alone, so the directory is removed
    // in that case as well.
    std::filesystem::remove_all(dir);
}

TEST(SourceNodes, ASynthesizerWithoutNotesPlaysALiveFeed) {
    auto live = construct_midi_synth_node(std::nullopt, MidiSynthConfig{}, "live notes");
    ASSERT_TRUE(live) << live.error().message();
    auto synth = query_interface_from_shared<IMidiSynthSource>((*live)->shared_self());
    ASSERT_TRUE(synth);
    const LiveNoteEvent on{};
    EXPECT_TRUE(synth->push_live_note(on));
    // An empty note list is not the same as no list: with std::nullopt the synthesizer takes live
    // notes, with an empty vector it counts as sequenced and refuses them with InvalidState.
    auto sequenced = construct_midi_synth_node(std::vector<MidiNote>{}, MidiSynthConfig{}, "midi:0 notes");
    ASSERT_TRUE(sequenced);
    auto refused =
        query_interface_from_shared<IMidiSynthSource>((*sequenced)->shared_self())->push_live_note(on);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidState);

    auto placeholder = construct_placeholder_node("the audio silence fill");
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE((*placeholder)->shared_self()->query_interface(IID_IPlaceholderSource));
}

// Slice ends are converted and rounded down, and durations are the differences. In the first case
// 1.5 becomes 1 and 3.0 stays 3, giving 1 and 2; converting the two 3-tick lengths separately
// would give 1 and 1 and lose a sample.
TEST(SliceDurations, EachBoundaryIsConvertedOnItsOwn) {
    auto slice_ending = [](std::int64_t end) {
        Slice slice;
        slice.end = end;
        return slice;
    };
    // Ends at 3 and 6 ticks of 96 kHz are 1.5 and 3.0 samples of 48 kHz.
    EXPECT_EQ(compute_slice_audio_durations({slice_ending(3), slice_ending(6)}, Timebase{1, 96000}, 48000),
              (std::vector<Timestamp>{Timestamp{1, k48k}, Timestamp{2, k48k}}));
    // Thirds of a 25 fps frame add up exactly to the last end, 1920 samples.
    const auto thirds = compute_slice_audio_durations({slice_ending(1), slice_ending(2), slice_ending(3)},
                                                      Timebase{1, 75}, 48000);
    // One tick of 1/75 s is 640 samples, so the ends fall on 640, 1280 and 1920. Whole numbers of
    // this size are exact in a double, which allows the comparison without a tolerance.
    double total = 0;
    for (const Timestamp& d : thirds) total += d.samples;
    EXPECT_EQ(total, 1920.0);
    EXPECT_EQ(thirds.front().samples, 640.0);
}

}  // namespace
}  // namespace kestrel::test
