// The plug-in nodes render on the pulling thread: once a host or an instrument has rendered blocks
// of a length, a block of any length it has seen makes as many allocations as any other (the
// scratch planes keep their storage; what a block allocates is the one output buffer and fixed
// bookkeeping, whatever the frame count). Requests over the maximum block render in sub-blocks
// without more allocations either.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/vst3_host/vst3_host.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

namespace pc = plugin_controls;
using velmora::testing::allocations_of;

// The VST3 test bundle: its gain effect at its default passes its input through.
std::string& bundle() {
    static std::string path;
    return path;
}

class PluginRegistries : public ::testing::Environment {
public:
    void SetUp() override { bundle() = testing::register_plugin_nodes_with_test_bundle(); }
};
[[maybe_unused]] const auto* const kPluginRegistries =
    ::testing::AddGlobalTestEnvironment(new PluginRegistries);

std::vector<Property> stereo_planar() {
    return {Property::of<PropertyId::AudioSampleRate>(48000), Property::of<PropertyId::AudioChannels>(2),
            Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
            Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)};
}

ControlSet text(std::string value) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_text(std::move(value)), 0}));
    return set;
}

constexpr Timebase k48k{1, 48000};

// The host's execute run again and again for one request whose input was produced once (the
// executor's bookkeeping stays outside the count); the counts of one run per length, after two
// warming runs per length.
TEST(PluginNodesAllocation, EffectHostExecuteDoesNotAllocateByLength) {
    const PropertiesMap format = [] {
        PropertiesMap properties;
        for (const Property& p : stereo_planar()) properties.insert(p);
        return properties;
    }();
    auto heap = query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    std::vector<std::size_t> counts;
    for (std::uint64_t frames : {128u, 1024u, 9600u}) {
        test::MockUpstream upstream(format);
        test::produce_signal(upstream, 0, test::positions_of({1, 2}), true);
        auto node = construct_from<INode>(IID_IVst3Host);
        auto* host = dynamic_cast<Vst3Host*>(node.get());
        ASSERT_TRUE(host);
        auto input = node->get_input_pins().front();
        ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
        ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
        query_interface_from_shared<IBaseOutputPin>(node->get_output_pins().front())->set_properties(format);
        auto& controls = *query_interface_from_shared<IControllable>(node);
        ASSERT_TRUE(controls.set_control_set(pc::address(pc::kVst3Root, pc::kVst3Uid), text(test::kGainUid)));
        ASSERT_TRUE(controls.set_control_set(pc::address(pc::kVst3Root, pc::kVst3Path), text(bundle())));
        auto consumer =
            testing::TestConsumer::connect(node, node->get_output_pins().front(), stereo_planar());
        ASSERT_TRUE(consumer);
        auto requests = (*consumer)->add_requests({Timestamp{0.0, k48k}}, frames);
        ASSERT_TRUE((*consumer)->prepare());
        ASSERT_TRUE((*consumer)->reserve());
        ASSERT_TRUE((*consumer)->execute());
        LocalRequest request = LocalRequest::new_with_global(requests[0]);
        request.local_timestamp = Timestamp{0.0, k48k};
        auto run = [&] {
            const NodeCoreHandles handles = host->get_node_core_handles();
            ScaffoldContext context{handles, request};
            auto done = host->do_execute(context);
            EXPECT_TRUE(done && !*done);
            (void)request.release_produced_resources();
        };
        run();
        run();
        counts.push_back(allocations_of(run));
        EXPECT_FALSE(host->query_plugin_error());
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[0], counts[2]);
}

// The instrument's prepare, reserve and execute for a fresh request per block, contiguous, with a
// live feed and a held note; the counts of one block per length, after two warming blocks per
// length.
TEST(PluginNodesAllocation, InstrumentBlocksDoNotAllocateByLength) {
    auto node = construct_from<INode>(IID_IVst3InstrumentSource);
    auto audio = node->get_output_pins().front();
    for (const Property& p : stereo_planar()) ASSERT_TRUE(audio->set_property_value(p));
    auto& controls = *query_interface_from_shared<IControllable>(node);
    ASSERT_TRUE(controls.set_control_set(pc::address(pc::kVst3Root, pc::kVst3Uid), text(test::kImpulsesUid)));
    ASSERT_TRUE(controls.set_control_set(pc::address(pc::kVst3Root, pc::kVst3Path), text(bundle())));
    auto source = query_interface_from_shared<IVst3InstrumentSource>(node);
    source->set_live_note_feed();
    ASSERT_TRUE(source->push_live_note(LiveNoteEvent{LiveNoteEvent::NoteOn{1, 60, 0, 0, 40000}}));
    const auto sender = query_interface_from_shared<IRequestListProcessor>(audio);
    const TimeRange phase{Timestamp{0.0, k48k}, Timestamp{48000.0 * 3600.0, k48k}};
    std::int64_t at = 0;
    auto block = [&](std::uint64_t frames) {
        auto shared = Request::new_shared(Semaphore::new_shared(0, 1u << 20), 1,
                                          Timestamp{static_cast<double>(at), k48k}, frames);
        LocalRequest request(shared);
        at += static_cast<std::int64_t>(frames);
        return allocations_of([&] {
            EXPECT_TRUE(node->prepare_range(sender, request, phase));
            EXPECT_TRUE(node->reserve(sender, request));
            auto pending = node->execute(sender, request);
            EXPECT_TRUE(pending && !*pending);
        });
    };
    const std::vector<std::uint64_t> lengths = {128, 1024, 9600};
    for (int round = 0; round < 2; ++round)
        for (std::uint64_t frames : lengths) block(frames);
    std::vector<std::size_t> counts;
    for (std::uint64_t frames : lengths) counts.push_back(block(frames));
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[0], counts[2]);
    EXPECT_FALSE(source->query_plugin_error());
}

}  // namespace
}  // namespace kestrel
