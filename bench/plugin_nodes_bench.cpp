// The plug-in nodes through whole pulls of the real executor (a mock upstream and a test consumer
// around the node), each against a baseline in the same run:
//
// Effect host: the VST3 test bundle's gain effect at unity over 2 and 6 planar channels at 128 and 1024
// frames, against the same pulls with "bypass" on (the node forwards its input) and against memcpy
// of the same planes. Instrument: a 10,000-note sequence in contiguous 128-frame blocks against an
// empty sequence, played by the test bundle's instrument (both without their call log).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-implementations/nodes/filters/vst3_host/vst3_host.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace {

using namespace kestrel;
namespace pc = plugin_controls;

// One unit is one frame at 48 kHz, so the pull positions below are plain frame counts.
constexpr Timebase k48k{1, 48000};

// The installed test bundle's path.
std::string register_once() { return testing::register_plugin_nodes_with_test_bundle(); }

// The one format used throughout: the mock source's pin, the effect's output pin and the consumer
// are all given this list, so the two ends of a chain agree on rate, channel count, sample format
// and packing.
std::vector<Property> planar_f32(std::uint64_t channels) {
    return {Property::of<PropertyId::AudioSampleRate>(48000),
            Property::of<PropertyId::AudioChannels>(channels),
            Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
            Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)};
}

// A control set with a single point at time 0, used for settings that do not change during a run,
// such as the plug-in's uid, its path and the bypass switch.
ControlSet constant(ControlValue value) {
    ControlSet set;
    (void)set.set(ControlPoint{std::move(value), 0});
    return set;
}

// Holds the chain mock source, effect node, consumer for one benchmark run. If the consumer cannot
// connect, `error` holds the message and `consumer` stays null, so `error` has to be checked
// before the first pull.
struct HostRun {
    std::shared_ptr<INode> node;
    std::shared_ptr<IMockNode> source;
    std::unique_ptr<testing::TestConsumer> consumer;
    std::string error;

    // The order matters: the source pin gets its format and handler first, then the pins are
    // joined, then the controls name the plug-in and its bundle, and the consumer connects last,
    // when the node has both its input and its plug-in settings.
    HostRun(std::uint64_t channels, bool bypass) {
        const std::string bundle = register_once();
        node = construct_from<INode>(IID_IVst3Host);
        source = construct_from<IMockNode>(IID_IMockNode);
        auto base = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
        (void)source->initialize(NodeType::Source, new_v4_uuid(), {});
        (void)source->add_output_pin(base);
        PropertiesMap format;
        for (const Property& p : planar_f32(channels)) format.insert(p);
        base->set_properties(format);
        auto output = query_interface_from_shared<IOutputPin>(base);
        (void)source->set_execute_handler([=](const std::shared_ptr<IRequestListExecutor>&,
                                              const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                              LocalRequest& request) -> KestrelResult<void> {
            // The handler runs on later pulls, after this constructor has returned, so it holds
            // its own copy of `channels`. It answers each request with a new buffer of exactly the
            // requested duration, stamped with the request's local time.
            HostAudioBufferDescriptor d;
            d.presentation_time = request.local_timestamp;
            d.sample_count = request.read_request()->duration();
            d.channels = channels;
            d.sample_rate = 48000;
            d.channel_packing = AudioChannelPacking::Planar;
            // Listing all channel indices as live asks for real memory behind each plane; for 6
            // channels the list is 0 to 5.
            std::vector<std::uint64_t> live;
            for (std::uint64_t c = 0; c < channels; ++c) live.push_back(c);
            auto buffer = *allocate_sparse_planar_buffer(d, live);
            // The planes are cleared on each pull, so the upstream's allocation and clearing are
            // part of the measured time with bypass on and off alike. They cancel out when those
            // two runs are compared, but the plain memcpy baseline does not contain them.
            for (auto& plane : buffer->get_planes_with_data_mut())
                std::memset(plane.data.data(), 0, plane.data.size());
            request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
            return {};
        });
        // A connection is recorded on both pins, so each side is told about the other.
        auto input = node->get_input_pins().front();
        (void)output->connect_to_input_pin(input);
        (void)input->connect_to_output_pin(output);
        query_interface_from_shared<IBaseOutputPin>(node->get_output_pins().front())->set_properties(format);
        auto controls = query_interface_from_shared<IControllable>(node);
        (void)controls->set_control_set(pc::address(pc::kVst3Root, pc::kVst3Uid),
                                        constant(ControlValue::of_text(test::kGainUid)));
        (void)controls->set_control_set(pc::address(pc::kVst3Root, pc::kVst3Path),
                                        constant(ControlValue::of_text(bundle)));
        (void)controls->set_control_set(pc::address(pc::kVst3Root, pc::kVst3Bypass),
                                        constant(ControlValue::of_bool(bypass)));
        auto connected =
            testing::TestConsumer::connect(node, node->get_output_pins().front(), planar_f32(channels));
        if (!connected) {
            error = connected.error().message();
            return;
        }
        consumer = std::move(*connected);
    }
};

// Arguments are channels, frames per pull and bypass (0 or 1). The chain is built before the loop,
// so loading the plug-in and connecting are not timed, except for work the nodes leave until a
// pull.
void BM_EffectHostPull(benchmark::State& state) {
    const auto channels = static_cast<std::uint64_t>(state.range(0));
    const auto frames = static_cast<std::uint64_t>(state.range(1));
    HostRun run(channels, state.range(2) != 0);
    if (!run.error.empty()) {
        state.SkipWithError(run.error.c_str());
        return;
    }
    // Each pull starts where the last one ended, for example at 0, 1024, 2048 with 1024 frames.
    // The node thus sees one continuous stream and no seeks.
    std::int64_t at = 0;
    for (auto _ : state) {
        auto produced = run.consumer->pull(Timestamp{static_cast<double>(at), k48k}, frames);
        if (!produced) {
            state.SkipWithError(produced.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(produced->size());
        at += static_cast<std::int64_t>(frames);
    }
    // Bytes of one copy of the planes: 6 channels of 1024 frames count 6 * 1024 * 4 = 24576 per
    // pull. The memcpy baseline counts the same way, so the two throughputs can be compared
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) *
                                                      channels * frames * sizeof(float)));
}
BENCHMARK(BM_EffectHostPull)
    ->ArgNames({"channels", "frames", "bypass"})
    ->ArgsProduct({{2, 6}, {128, 1024}, {0, 1}});

// The lower bound for moving the same amount of audio. Each channel has its own vector, so the
// copy runs plane by plane as it would for planar buffers.
void BM_PlanesMemcpy(benchmark::State& state) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    const auto frames = static_cast<std::size_t>(state.range(1));
    std::vector<std::vector<float>> in(channels, std::vector<float>(frames, 0.25f));
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (auto _ : state) {
        for (std::size_t c = 0; c < channels; ++c)
            std::memcpy(out[c].data(), in[c].data(), frames * sizeof(float));
        // Makes the compiler treat the copied samples as observed; without it the copies could be
        // removed, since nothing reads `out`.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(channels * frames * sizeof(float)));
}
BENCHMARK(BM_PlanesMemcpy)->ArgNames({"channels", "frames"})->ArgsProduct({{2, 6}, {128, 1024}});

// With 0 notes the node still gets a sequence, an empty one, and is driven in the same way, so the
// difference between the two runs is the cost of the notes.
void BM_InstrumentPull(benchmark::State& state) {
    const std::string bundle = register_once();
    const auto notes = static_cast<std::size_t>(state.range(0));
    auto node = construct_from<INode>(IID_IVst3InstrumentSource);
    auto source = query_interface_from_shared<IVst3InstrumentSource>(node);
    std::vector<MidiNote> sequence;
    // A note starts every 96 frames and lasts 480, so five sound at once after the start. A pitch
    // returns after 48 notes, or 4608 frames, long after its earlier note has ended, so equal
    // pitches do not overlap. The 10,000 notes end at 9999 * 96 + 480 = 960384 frames, which is
    // 7503 blocks of 128.
    for (std::size_t k = 0; k < notes; ++k) {
        auto note = MidiNote::create(Timestamp{static_cast<double>(k * 96), k48k}, Timestamp{480.0, k48k},
                                     static_cast<std::uint8_t>(36 + k % 48), 100);
        if (note) sequence.push_back(*note);
    }
    source->set_note_sequence(std::move(sequence));
    auto controls = query_interface_from_shared<IControllable>(node);
    (void)controls->set_control_set(pc::address(pc::kVst3Root, pc::kVst3Uid),
                                    constant(ControlValue::of_text(test::kImpulsesUid)));
    (void)controls->set_control_set(pc::address(pc::kVst3Root, pc::kVst3Path),
                                    constant(ControlValue::of_text(bundle)));
    // The consumer always asks for two channels here, and the controls must be set by now, because
    // connecting is what takes the node to a state in which it can be pulled.
    auto connected = testing::TestConsumer::connect(node, node->get_output_pins().front(), planar_f32(2));
    if (!connected) {
        state.SkipWithError(connected.error().message().c_str());
        return;
    }
    std::int64_t at = 0;
    for (auto _ : state) {
        auto produced = (*connected)->pull(Timestamp{static_cast<double>(at), k48k}, 128);
        if (!produced) {
            state.SkipWithError(produced.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(produced->size());
        // Blocks stay contiguous, so note handling never has to deal with a jump in position.
        at += 128;
    }
}
BENCHMARK(BM_InstrumentPull)->ArgNames({"notes"})->Arg(0)->Arg(10000);

}  // namespace
