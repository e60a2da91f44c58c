// The audio mixer's execute and the channel splitter's serving, each against memcpy of the same
// input bytes in the same run (every benchmark counts its input bytes, so bytes_per_second compares
// directly).
//
// Mixer: 64 stereo inputs into stereo through the node's execute (collecting the inputs' buffers,
// the kernel, publishing into a host buffer), with constant gains or with every input's master
// keyframed inside the block, interleaved and planar, at 128 and 1024 frames. Splitter: four
// stereo outputs served from one buffered 8-channel pull.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace {

using namespace kestrel;

constexpr std::size_t kInputs = 64;
constexpr Timebase k48k{1, 48000};

void register_once() { kestrel::testing::register_engine_once(); }

PropertiesMap audio_format(std::uint64_t channels, bool planar) {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioChannels>(channels));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(
        planar ? AudioChannelPacking::Planar : AudioChannelPacking::Interleaved));
    return properties;
}

// A mock source whose output pin states `format` and whose executions produce `channels` channels
// of a fixed pattern, interleaved or planar.
// `prepared`: walked to Prepared here, for a graph no consumer walks.
std::shared_ptr<IMockNode> make_source(const PropertiesMap& format, std::uint64_t channels, bool planar,
                                       bool prepared, std::shared_ptr<IOutputPin>& output) {
    // The mock node and its pin are made apart and joined by add_output_pin. `output` is the same
    // pin under the interface that connecting needs, while the format is set through the base
    // interface.
    auto mock = construct_from<IMockNode>(IID_IMockNode);
    auto base = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    (void)mock->initialize(NodeType::Source, new_v4_uuid(), {});
    (void)mock->add_output_pin(base);
    base->set_properties(format);
    output = query_interface_from_shared<IOutputPin>(base);
    if (prepared) {
        for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
            (void)mock->set_state(state);
    }
    (void)mock->set_execute_handler([=](const std::shared_ptr<IRequestListExecutor>&,
                                        const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                        LocalRequest& request) -> KestrelResult<void> {
        // The handler captures by value, as it runs after make_source has returned. Its buffer
        // length follows the request, not a fixed block size.
        const std::uint64_t frames = request.read_request()->duration();
        HostAudioBufferDescriptor d;
        d.presentation_time = request.local_timestamp;
        d.sample_count = frames;
        d.channels = channels;
        d.sample_rate = 48000;
        d.channel_packing = planar ? AudioChannelPacking::Planar : AudioChannelPacking::Interleaved;
        std::shared_ptr<IHostAudioBuffer> buffer;
        if (planar) {
            std::vector<std::uint64_t> live;
            for (std::uint64_t c = 0; c < channels; ++c) live.push_back(c);
            buffer = *allocate_sparse_planar_buffer(d, live);
        } else {
            buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
            buffer->initialize_host_audio_buffer(
                d,
                HostAudioStorage::heap_allocated(heap->allocate_memory(frames * channels * sizeof(float))));
        }
        // Fills each plane from its own index 0 with values from -0.5 to about 0.49, repeating
        // after 101 samples. No value is zero, since (i * 7) % 101 would have to be 50.5, so the
        // input is never silence.
        for (auto& plane : buffer->get_planes_with_data_mut()) {
            auto* samples = reinterpret_cast<float*>(plane.data.data());
            for (std::size_t i = 0; i < plane.data.size() / sizeof(float); ++i)
                samples[i] = static_cast<float>((i * 7) % 101) / 101.0f - 0.5f;
        }
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
        return {};
    });
    return mock;
}

// A mixer with 64 stereo inputs whose buffers for one request have been produced once; each
// iteration runs the mixer's execute for that request again.
struct MixerRun {
    // Owns the mixer; `mixer` below is a plain pointer into this object and is valid only as long
    // as it.
    std::shared_ptr<INode> node;
    AudioMixer* mixer = nullptr;
    std::vector<std::shared_ptr<IMockNode>> sources;
    std::unique_ptr<testing::TestConsumer> consumer;
    std::unique_ptr<LocalRequest> request;
    std::shared_ptr<IHostHeapAllocatorDomain> heap;
    std::size_t frames;
    // Empty when setup succeeded. After a failed connect the constructor returns early with
    // `request` still null, so run() must not be called.
    std::string error;

    // Wires the sources and sets the gains before connecting the consumer, then lets the consumer
    // run one request through the whole graph. That pass makes the input buffers; run() afterwards
    // repeats the mixer's step alone.
    MixerRun(std::size_t block, bool planar, bool keyframed) : frames(block) {
        register_once();
        heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
        node = construct_from<INode>(IID_IAudioMixer);
        mixer = dynamic_cast<AudioMixer*>(node.get());
        for (std::size_t k = 0; k < kInputs; ++k) {
            std::shared_ptr<IOutputPin> output;
            sources.push_back(make_source(audio_format(2, planar), 2, planar, false, output));
            auto pin = mixer->attach_input();
            (void)output->connect_to_input_pin(pin);
            (void)pin->connect_to_output_pin(output);
            if (keyframed) {
                ControlSet master;
                // Four points at samples 0, 32, 64 and 96 of a 128-frame block, with gains 1, 0.5,
                // 1 and 0.5 and linear interpolation, so the gain moves inside the block. The time
                // factor is 70,560,000 / 48,000 = 1,470 per sample, which puts point 1 at 32 *
                // 1,470 = 47,040. Multiplying before dividing keeps the result exact.
                for (std::int64_t p = 0; p < 4; ++p) {
                    (void)master.set(
                        ControlPoint{ControlValue::of_float(p % 2 == 0 ? 1.0f : 0.5f, Interpolation::Linear),
                                     p * static_cast<std::int64_t>(block) / 4 * 70'560'000 / 48'000});
                }
                (void)mixer->set_control_set(
                    audio_mixer_controls::input_master(static_cast<std::uint32_t>(k)), master);
            } else {
                // A single point at time 0 with gain 1/64, so the 64 masters add up to 1.
                ControlSet master;
                (void)master.set(ControlPoint{ControlValue::of_float(1.0f / static_cast<float>(kInputs)), 0});
                (void)mixer->set_control_set(
                    audio_mixer_controls::input_master(static_cast<std::uint32_t>(k)), master);
            }
        }
        // The output states the same format as the sources, and the consumer asks for it too, so
        // the whole chain runs in one layout.
        query_interface_from_shared<IBaseOutputPin>(node->get_output_pins().front())
            ->set_properties(audio_format(2, planar));
        std::vector<Property> wanted;
        const PropertiesMap format = audio_format(2, planar);
        for (const auto& [id, value] : format.get_object()) wanted.push_back(value);
        auto connected = testing::TestConsumer::connect(node, node->get_output_pins().front(), wanted);
        if (!connected) {
            error = connected.error().message();
            return;
        }
        consumer = std::move(*connected);
        auto requests = consumer->add_requests({Timestamp{0.0, k48k}}, block);
        (void)consumer->prepare();
        (void)consumer->reserve();
        (void)consumer->execute();
        // Wraps the same global request the consumer has just run, with the same start time, so
        // that the input buffers produced for it are the ones mixed again.
        request = std::make_unique<LocalRequest>(LocalRequest::new_with_global(requests[0]));
        request->local_timestamp = Timestamp{0.0, k48k};
    }
    // Calls the mixer's execute directly, without the consumer. True means that the call succeeded
    // and the value it returned tests false, which the benchmark takes as published.
    bool run() {
        // Asks for room for one stereo output block: 128 * 2 * 4 = 1,024 bytes at 128 frames, for
        // interleaved and planar alike.
        request->try_reserve("memory", *heap, frames * 2 * sizeof(float));
        const NodeCoreHandles handles = mixer->get_node_core_handles();
        ScaffoldContext context{handles, *request};
        auto done = mixer->do_execute(context);
        (void)request->release_produced_resources();
        // The produced buffer has been released by now, so outputs do not pile up on the request
        // from one iteration to the next.
        return done && !*done;
    }
};

void BM_MixerExecute(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    MixerRun run(frames, state.range(1) != 0, state.range(2) != 0);
    if (!run.error.empty()) {
        state.SkipWithError(run.error.c_str());
        return;
    }
    // One untimed run checks that the mixer publishes; the timed loop below does not check again.
    if (!run.run()) {
        state.SkipWithError("the mixer did not publish");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run.run());
    // Counts input bytes: 64 inputs of 128 stereo float frames make 65,536 bytes an iteration, and
    // 1,024 frames make 524,288.
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kInputs *
                                                      2 * frames * sizeof(float)));
}
BENCHMARK(BM_MixerExecute)
    ->ArgNames({"frames", "planar", "keyframed"})
    ->ArgsProduct({{128, 1024}, {0, 1}, {0, 1}});

// The floor to compare BM_MixerExecute with: the 64 inputs are each read once and written over one
// output block, so the destination stays as small as the mixer's.
void BM_MixerMemcpy(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<float>> inputs(kInputs, std::vector<float>(2 * frames, 0.25f));
    std::vector<float> out(2 * frames);
    for (auto _ : state) {
        for (const auto& input : inputs) std::memcpy(out.data(), input.data(), input.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kInputs *
                                                      2 * frames * sizeof(float)));
}
BENCHMARK(BM_MixerMemcpy)->ArgName("frames")->Arg(128)->Arg(1024);

// A splitter over an 8-channel head with four stereo outputs; one pull of `frames` is delivered
// and each iteration serves the four outputs' requests for it again.
struct SplitterRun {
    std::shared_ptr<INode> node;
    AudioChannelSplitter* splitter = nullptr;
    std::shared_ptr<IMockNode> source;
    std::vector<std::unique_ptr<LocalRequest>> requests;

    // Does by hand what a consumer would do: connects the source, creates the outputs, maps their
    // requests to a pull on the input, runs that pull and prepares the requests. Later steps use
    // the results of earlier ones, so the order matters. run() is then left with serving alone.
    explicit SplitterRun(std::size_t frames) {
        register_once();
        node = construct_from<INode>(IID_IAudioChannelSplitter);
        splitter = dynamic_cast<AudioChannelSplitter*>(node.get());
        std::shared_ptr<IOutputPin> head;
        source = make_source(audio_format(8, false), 8, false, true, head);
        auto input = splitter->query_input_pin();
        (void)head->connect_to_input_pin(input);
        (void)input->connect_to_output_pin(head);
        auto semaphore = Semaphore::new_shared(0, 1u << 20);
        std::vector<Uuid> outputs;
        for (std::uint64_t k = 0; k < 4; ++k) {
            // Output k takes channels 2k and 2k + 1 as left and right, so k = 3 takes 6 and 7, and
            // the four outputs together use each of the 8 channels once.
            auto split = *ChannelSplitList::create({ChannelSplitEntry{2 * k, ChannelPosition::L},
                                                    ChannelSplitEntry{2 * k + 1, ChannelPosition::R}});
            const Uuid id = (*splitter->create_output(split))->get_pin_id();
            (void)splitter->set_output_range(id,
                                             TimeRange{Timestamp{0.0, k48k}, Timestamp{48000.0 * 60, k48k}});
            outputs.push_back(id);
        }
        MappedRequestsList mapped;
        for (std::uint64_t k = 0; k < 4; ++k) {
            // The four requests differ in id, 1 to 4, but share start and length, so one pull of
            // `frames` covers them.
            auto local = std::make_unique<LocalRequest>(LocalRequest::new_with_global(
                Request::new_shared(semaphore, k + 1, Timestamp{0.0, k48k}, frames)));
            local->local_timestamp = Timestamp{0.0, k48k};
            local->requesting_pin_id = outputs[k];
            SharedRequestList list = RequestList::new_shared();
            // The list gets its own LocalRequest around the same global request; the one in
            // `local` is kept for run().
            list->write()->insert(LocalRequest::new_with_global(local->request()));
            // Each call overwrites `mapped`, so what stays is the answer for the last output,
            // given once all four requests have been mapped.
            mapped = splitter->map_requests(outputs[k], list);
            requests.push_back(std::move(local));
        }
        const SharedRequestList& pulls = mapped[0].request_list;
        (void)input->prepare_range(nullptr, TimeRange{Timestamp{0.0, k48k}, Timestamp{48000.0 * 60, k48k}},
                                   PlayRate::unity(), pulls);
        pulls->read()->shared_ledger()->write()->begin_pass();
        (void)input->reserve(nullptr, pulls);
        (void)input->execute(nullptr, pulls);
        // Prepared and reserved once here, after the pull has executed; run() repeats only the
        // execute.
        for (auto& local : requests) {
            (void)splitter->prepare_range(nullptr, *local, TimeRange{});
            (void)splitter->reserve_request(nullptr, *local);
        }
    }
    // Serves the four requests in turn and goes on after a failed one, releasing what each
    // produced. The result is true only when all four succeeded with a value that tests false.
    bool run() {
        bool served = true;
        for (auto& local : requests) {
            auto done = splitter->execute(nullptr, *local);
            served = served && done && !*done;
            (void)local->release_produced_resources();
        }
        return served;
    }
};

void BM_SplitterServe(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    SplitterRun run(frames);
    if (!run.run()) {
        state.SkipWithError("the splitter did not serve");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run.run());
    // Counts the pull's 8 channels once, not per output: 128 frames give 8 * 128 * 4 = 4,096 bytes
    // an iteration.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * 8 * frames * sizeof(float)));
}
BENCHMARK(BM_SplitterServe)->ArgName("frames")->Arg(128)->Arg(1024);

// Copies the 8 channels as one block without separating them into pairs, so the gap to
// BM_SplitterServe includes the cost of splitting and publishing.
void BM_SplitterMemcpy(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<float> pulled(8 * frames, 0.25f);
    std::vector<float> out(8 * frames);
    for (auto _ : state) {
        std::memcpy(out.data(), pulled.data(), pulled.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * 8 * frames * sizeof(float)));
}
BENCHMARK(BM_SplitterMemcpy)->ArgName("frames")->Arg(128)->Arg(1024);

}  // namespace
