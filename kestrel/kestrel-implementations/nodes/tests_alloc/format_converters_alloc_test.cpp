// The frame converters allocate nothing that grows with the frame: a frame served again from the
// frame-rate converter's store, and a host image wrapped into the FFmpeg domain, cost the same
// allocations for a 64 by 48 frame as for a 1920 by 1080 one.
#include <memory>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/format_converters_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/video_frame_rate_converter/video_frame_rate_converter.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using velmora::testing::allocations_of;

class ConverterRegistries : public ::testing::Environment {
public:
    void SetUp() override { kestrel::testing::register_engine_once(); }
};
[[maybe_unused]] const auto* const kConverterRegistries =
    ::testing::AddGlobalTestEnvironment(new ConverterRegistries);

constexpr Timebase k24{1, 24};
constexpr Timebase k60{1, 60};

// Allocations of the frame-rate converter's execute for output frame 1 (source frame 0, held).
std::size_t store_hit_allocations(std::uint32_t width, std::uint32_t height) {
    auto node = construct_from<INode>(IID_IVideoFrameRateConverter);
    auto* converter = dynamic_cast<VideoFrameRateConverter*>(node.get());
    test::MockUpstream upstream = test::make_video_upstream(width, height, k24, true);
    auto input = node->get_input_pins().front();
    EXPECT_TRUE(upstream.output->connect_to_input_pin(input));
    EXPECT_TRUE(input->connect_to_output_pin(upstream.output));
    EXPECT_TRUE(node->get_output_pins().front()->set_property_value(
        Property::of<PropertyId::VideoNominalFrameRate>(k60)));
    auto consumer = testing::TestConsumer::connect(node, node->get_output_pins().front(), {});
    EXPECT_TRUE(consumer);
    EXPECT_TRUE((*consumer)->pull(Timestamp{0, k60}, 1));
    EXPECT_EQ(converter->held_frame_indices(), (std::vector<std::int64_t>{0}));
    LocalRequest request(Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{1, k60}, 1));
    request.local_timestamp = Timestamp{1, k60};
    const NodeCoreHandles handles = converter->get_node_core_handles();
    ScaffoldContext context{handles, request};
    const std::size_t count = allocations_of([&] {
        auto done = converter->do_execute(context);
        EXPECT_TRUE(done && !*done);
    });
    EXPECT_EQ(request.get_produced_resources().size(), 1u);
    return count;
}

TEST(FormatConverterAllocation, StoreHitDoesNotGrowWithTheFrame) {
    const std::size_t small = store_hit_allocations(64, 48);
    const std::size_t large = store_hit_allocations(1920, 1080);
    EXPECT_EQ(small, large);
    EXPECT_LE(small, 2u);
}

// Allocations of one execute pass of a heap source through the domain converter.
std::size_t wrap_pass_allocations(std::uint32_t width, std::uint32_t height) {
    auto node = construct_from<INode>(IID_IHostToFfmpegDomainConverter);
    test::MockUpstream upstream = test::make_video_upstream(width, height, k24, true);
    auto input = node->get_input_pins().front();
    EXPECT_TRUE(upstream.output->connect_to_input_pin(input));
    EXPECT_TRUE(input->connect_to_output_pin(upstream.output));
    auto made = testing::TestConsumer::connect(node, node->get_output_pins().front(), {});
    EXPECT_TRUE(made);
    auto& consumer = **made;
    // A first pull warms the executor's and the domains' tables.
    EXPECT_TRUE(consumer.pull(Timestamp{0, k24}, 1));
    auto requests = consumer.add_requests({Timestamp{1, k24}}, 1);
    EXPECT_TRUE(consumer.prepare());
    EXPECT_TRUE(consumer.reserve());
    const std::size_t count = allocations_of([&] { EXPECT_TRUE(consumer.execute()); });
    EXPECT_EQ(consumer.produced(requests[0]).size(), 1u);
    EXPECT_TRUE(consumer.complete());
    consumer.retire(requests);
    return count;
}

TEST(FormatConverterAllocation, WrapDoesNotGrowWithTheFrame) {
    EXPECT_EQ(wrap_pass_allocations(64, 48), wrap_pass_allocations(1920, 1080));
}

// A converter asks what arrives on its input on every pass: the node's pins are looked through in
// place, so asking allocates nothing; a pin with another identifier gets no answer.
TEST(FormatConverterAllocation, AskingForAnInputPropertyCopiesNoPinList) {
    auto node = construct_from<INode>(IID_IVideoFrameRateConverter);
    auto* converter = dynamic_cast<VideoFrameRateConverter*>(node.get());
    ASSERT_NE(converter, nullptr);
    test::MockUpstream upstream = test::make_video_upstream(64, 48, k24, true);
    auto input = node->get_input_pins().front();
    ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
    std::optional<Property> rate;
    EXPECT_EQ(allocations_of([&] {
                  rate = converter->query_input_property_value(input, PropertyId::VideoNominalFrameRate);
              }),
              0u);
    EXPECT_EQ(rate, Property::of<PropertyId::VideoNominalFrameRate>(k24));

    auto other = construct_from<INode>(IID_IVideoFrameRateConverter);
    auto stranger = other->get_input_pins().front();
    ASSERT_TRUE(stranger->connect_to_output_pin(upstream.output));
    EXPECT_EQ(converter->query_input_property_value(stranger, PropertyId::VideoNominalFrameRate),
              std::nullopt);
    EXPECT_EQ(stranger->query_input_property_value(PropertyId::VideoNominalFrameRate), rate);
}

}  // namespace
}  // namespace kestrel
