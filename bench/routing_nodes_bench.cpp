// The routing nodes' request mapping and joining, each against its baseline in the same run:
// mapping 24 audio requests through upstream switches of 2, 64 and 512 branches against the default
// mapping of a one-input pass-through node (a timeline delegate); joining a split 960-frame stereo F32
// request from two halves against memcpy of the same bytes; 16 downstream outputs asking the same
// 24 requests against one output.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"
#include "kestrel/kestrel-implementations/nodes/routing_node/routing_nodes_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/timeline_delegate/timeline_delegate.hpp"
#include "kestrel/kestrel-implementations/nodes/upstream_switch/upstream_switch.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace {

using namespace kestrel;

// Compares what routing costs per request by feeding one fixed request list to two kinds of switch
// and to a one-input node, and what joining costs per byte by setting the engine's join against
// plain copies. Heads made from mock source nodes stand upstream of the switches, and no audio is
// produced: the mapping runs only translate requests. Graphs, lists and source buffers are built
// before the timed loops. Items or bytes processed are reported so that runs of different sizes
// can be compared.
constexpr Timebase k48k{1, 48000};
constexpr std::size_t kRequests = 24;

// Benchmarks can be filtered to run alone, so each one that constructs engine objects by interface
// id calls this itself before anything else.
void register_once() { kestrel::testing::register_engine_once(); }

// Stereo F32 at 48 kHz, the same format BM_UpstreamSwitchMapping gives its switch.
PropertiesMap mono() {
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
    properties.insert(Property::of<PropertyId::AudioChannels>(2));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    return properties;
}

// Holding both pointers keeps the mock node alive for as long as its pin is in use by the
// benchmark.
struct Head {
    std::shared_ptr<IMockNode> mock;
    std::shared_ptr<IOutputPin> output;
};

Head make_head() {
    Head head;
    head.mock = construct_from<IMockNode>(IID_IMockNode);
    auto base = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    (void)head.mock->initialize(NodeType::Source, new_v4_uuid(), {});
    (void)head.mock->add_output_pin(base);
    base->set_properties(mono());
    // The same pin seen through a second interface: base is used to set it up, output to wire it
    // to a switch.
    head.output = query_interface_from_shared<IOutputPin>(base);
    return head;
}

// 24 requests of 960 frames from 0.
SharedRequestList requests_list() {
    SharedRequestList list = RequestList::new_shared();
    auto semaphore = Semaphore::new_shared(0, 1u << 20);
    // Requests are back to back: the last starts at 23 * 960 = 22080 and ends at 23040, just
    // inside the half second of 24000 frames.
    for (std::size_t i = 0; i < kRequests; ++i)
        list->write()->insert(
            Request::new_shared(semaphore, i + 1, Timestamp{960.0 * static_cast<double>(i), k48k}, 960));
    return list;
}

void BM_UpstreamSwitchMapping(benchmark::State& state) {
    register_once();
    auto sw = std::dynamic_pointer_cast<UpstreamSwitch>(construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch));
    (void)sw->initialize_for_audio(48000, 2, AudioSampleFormat::F32);
    std::vector<Head> heads;
    // The branch count sets how finely requests are cut. With 2 branches of 24000 frames all 24
    // requests fall in the first; with 64 of 750 frames a request touches two or three; with 512
    // of 93.75 frames it touches eleven or twelve.
    const auto branches = static_cast<std::size_t>(state.range(0));
    // The requests fill the first half second; the branches share one second.
    for (std::size_t i = 0; i < branches; ++i) {
        heads.push_back(make_head());
        (void)sw->add_branch(heads.back().output, Timestamp{48000.0 / static_cast<double>(branches), k48k});
    }
    // Connected heads are armed by the first pass and stay armed.
    (void)sw->set_state(NodeState::Negotiating);
    (void)sw->set_state(NodeState::Connected);
    SharedRequestList list = requests_list();
    // This untimed call is the arming pass, so the loop measures only mapping over heads that are
    // already armed.
    benchmark::DoNotOptimize(sw->map_requests(Uuid{}, list));
    for (auto _ : state) benchmark::DoNotOptimize(sw->map_requests(Uuid{}, list));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRequests));
}
BENCHMARK(BM_UpstreamSwitchMapping)->Arg(2)->Arg(64)->Arg(512);

void BM_PassThroughDefaultMapping(benchmark::State& state) {
    register_once();
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    TimelineAudioFormat format;
    (void)delegate->set_delivery(format);
    auto node = std::dynamic_pointer_cast<TimelineDelegate>(delegate);
    auto executor = node->executor();
    const Uuid output = delegate->query_output_pin()->get_pin_id();
    SharedRequestList list = requests_list();
    for (auto _ : state) {
        // Without this, later iterations could be answered from the cached mapping instead of
        // computing it. The invalidation itself is part of the measured time.
        executor->invalidate_mapping_cache();
        benchmark::DoNotOptimize(executor->query_per_pin_mapping(output, list));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRequests));
}
BENCHMARK(BM_PassThroughDefaultMapping);

// Each frame takes 8 bytes, two channels of 4-byte F32, so 480 frames need 3840 bytes.
// sample_count is given in frames, not multiplied by the channels.
std::shared_ptr<IHostAudioBuffer> stereo_buffer(std::uint64_t frames) {
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    HostAudioBufferDescriptor descriptor;
    descriptor.sample_count = frames;
    descriptor.channels = 2;
    descriptor.sample_rate = 48000;
    auto buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    buffer->initialize_host_audio_buffer(descriptor,
                                         HostAudioStorage::heap_allocated(heap->allocate_memory(frames * 8)));
    return buffer;
}

void BM_SplitJoin(benchmark::State& state) {
    register_once();
    // Both halves are built once and reused, so an iteration pays for the join and its result, not
    // for making the inputs.
    const std::vector<std::shared_ptr<IHostAudioBuffer>> parts{stereo_buffer(480), stereo_buffer(480)};
    for (auto _ : state) benchmark::DoNotOptimize(concat_audio_buffers(parts, Timestamp{0.0, k48k}));
    state.SetBytesProcessed(state.iterations() * 960 * 8);
}
BENCHMARK(BM_SplitJoin);

void BM_SplitJoinMemcpy(benchmark::State& state) {
    // Filling the inputs here also touches their memory before timing starts; out only supplies
    // the joined length of 7680 bytes.
    std::vector<std::uint8_t> a(480 * 8, 1), b(480 * 8, 2), out(960 * 8);
    for (auto _ : state) {
        // A new vector per iteration puts an allocation and a zero fill of 7680 bytes into the
        // baseline along with the two copies.
        std::vector<std::uint8_t> joined(out.size());
        std::memcpy(joined.data(), a.data(), a.size());
        std::memcpy(joined.data() + a.size(), b.data(), b.size());
        benchmark::DoNotOptimize(joined.data());
    }
    state.SetBytesProcessed(state.iterations() * 960 * 8);
}
BENCHMARK(BM_SplitJoinMemcpy);

void BM_DownstreamOutputs(benchmark::State& state) {
    register_once();
    auto ds =
        std::dynamic_pointer_cast<DownstreamSwitch>(construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch));
    Head head = make_head();
    // The link is made from both ends, the head's output to this input and then this input back to
    // the output.
    auto input = ds->query_input_pin();
    (void)head.output->connect_to_input_pin(input);
    (void)input->connect_to_output_pin(head.output);
    std::vector<Uuid> outputs;
    // Each output gets the same window, from 0 to one minute (2,880,000 frames), so the whole
    // request list lies inside it for each of them.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        auto pin = *ds->create_output();
        (void)ds->attach_output(pin, TimeRange{Timestamp{0.0, k48k}, Timestamp{48000.0 * 60, k48k}});
        outputs.push_back(pin->get_pin_id());
    }
    SharedRequestList list = requests_list();
    for (auto _ : state)
        for (const Uuid& output : outputs) benchmark::DoNotOptimize(ds->map_requests(output, list));
    // An item is one request asked by one output: 24 per iteration with one output, 384 with 16.
    // Equal item rates would mean that the cost grows in step with the outputs.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) *
                            static_cast<std::int64_t>(kRequests));
}
BENCHMARK(BM_DownstreamOutputs)->Arg(1)->Arg(16);

}  // namespace
