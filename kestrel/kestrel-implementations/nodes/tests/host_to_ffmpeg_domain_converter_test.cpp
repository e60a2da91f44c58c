// The host-to-FFmpeg domain converter: host-heap images come out as FFmpeg views over the same
// bytes, credited to the FFmpeg host domain while they live; refusals attach nothing.
#include "kestrel/kestrel-implementations/nodes/filters/host_to_ffmpeg_domain_converter/host_to_ffmpeg_domain_converter.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace host_to_ffmpeg_domain_converter_test {
namespace {

// Most tests build a converter node between a mock source of 640x480 frames and a test consumer,
// then compare what comes out with what the mock delivered. The default mock records its images in
// a vector shared with the test, so output planes can be matched to source planes by address. Two
// tests replace the mock's execute handler, to deliver nothing or two images. The last builds no
// chain by hand and lets connecting the consumer bring in the converters.
constexpr Timebase k30fps{1, 30};

// A constructor cannot use ASSERT macros, which return from the function, so a failed connection
// leaves consumer null and the tests check it before going on. Members are destroyed in reverse
// order: the consumer goes before the upstream and the node it pulls through.
struct DomainChain {
    std::shared_ptr<INode> node;
    std::optional<test::MockUpstream> upstream;
    std::unique_ptr<testing::TestConsumer> consumer;
    // Initialised before the constructor body runs, so the mock is handed a valid vector and both
    // sides share it.
    test::MadeImages images = std::make_shared<std::vector<std::shared_ptr<IHostImage>>>();

    explicit DomainChain(FieldOrder field_order = FieldOrder::Progressive) {
        node = construct_from<INode>(IID_IHostToFfmpegDomainConverter);
        upstream.emplace(test::make_video_upstream(640, 480, k30fps, true, field_order, images));
        auto input = node->get_input_pins().front();
        EXPECT_TRUE(upstream->output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(upstream->output));
        auto made = testing::TestConsumer::connect(node, node->get_output_pins().front(), {});
        EXPECT_TRUE(made) << made.error().message();
        if (made) consumer = std::move(*made);
    }
};

std::uint64_t ffmpeg_domain_used() { return get_ffmpeg_host_domain()->get_resource_status().used; }

TEST(HostToFfmpegDomainConverterNode, WrapsWithoutACopy) {
    DomainChain chain;
    ASSERT_TRUE(chain.consumer);
    EXPECT_EQ(chain.node->get_supported_interface_ids().size(), 6u);
    EXPECT_EQ(
        dynamic_cast<ConverterNode*>(chain.node.get())->set_property_value(Property{}).error().message(),
        "configure this node through its output pin, not node-level set_property_value");
    // Read after connecting and just before the pull, so the later difference comes from the one
    // frame and not from what the domain already held.
    const std::uint64_t before = ffmpeg_domain_used();
    auto produced = chain.consumer->pull(Timestamp{3, k30fps}, 1);
    ASSERT_TRUE(produced) << produced.error().message();
    ASSERT_EQ(produced->size(), 1u);
    auto image = query_interface_from_shared<IFfmpegImage>(produced->front());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_host_image_descriptor().storage.debug(), "FfmpegVideoFrame");
    EXPECT_EQ(image->get_width(), 640u);
    EXPECT_EQ(image->get_height(), 480u);
    EXPECT_EQ(image->get_pixel_format(), PixelFormat(NamedPixelFormat::YUV420P));
    EXPECT_EQ(image->get_presentation_time().whole_samples(), 3);
    // The same bytes as the source image, not a copy of them.
    ASSERT_EQ(chain.images->size(), 1u);
    const auto source = chain.images->front()->get_planes_with_data();
    const auto planes = image->get_planes_with_data();
    ASSERT_EQ(planes.size(), source.size());
    std::uint64_t plane_total = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        // Equal addresses are what rule out a copy; equal contents alone would not. The source
        // images stay alive in chain.images, so their addresses cannot have been reused.
        EXPECT_EQ(planes[p].data.data(), source[p].data.data()) << p;
        EXPECT_EQ(planes[p].plane.line_stride, source[p].plane.line_stride) << p;
        EXPECT_TRUE(std::equal(planes[p].data.begin(), planes[p].data.end(), source[p].data.begin())) << p;
        // Strides come from the image because rows may be padded. With unpadded rows the 640x480
        // YUV420P planes would add up to 640 * 480 + 2 * (320 * 240) = 460800 bytes.
        plane_total += planes[p].plane.height * static_cast<std::uint64_t>(planes[p].plane.line_stride);
    }
    EXPECT_EQ(ffmpeg_domain_used(), before + plane_total);
    // Both produced and image hold the view, so both let go before complete(). The usage check
    // above has to come first, while the view is still alive.
    produced->clear();
    image.reset();
    ASSERT_TRUE(chain.consumer->complete());
}

TEST(HostToFfmpegDomainConverterNode, FieldSeparatedStorageIsRefused) {
    // Connecting succeeds even with this field order; the refusal comes only when a frame is
    // pulled.
    DomainChain chain(FieldOrder::FieldSeparatedTopFieldFirst);
    ASSERT_TRUE(chain.consumer);
    auto produced = chain.consumer->pull(Timestamp{0, k30fps}, 1);
    ASSERT_FALSE(produced);
    EXPECT_TRUE(produced.error().message().starts_with(
        "wrap_host_image_into_ffmpeg_view: an AVFrame has no spelling for field-separated storage"))
        << produced.error().message();
}

TEST(HostToFfmpegDomainConverterNode, NothingDeliveredIsPending) {
    DomainChain chain;
    ASSERT_TRUE(chain.consumer);
    // The handler reports success without pushing any resource, so the converter sees an upstream
    // that neither failed nor delivered.
    ASSERT_TRUE(chain.upstream->mock->set_execute_handler(
        [](const std::shared_ptr<IRequestListExecutor>&, const std::shared_ptr<IHostHeapAllocatorDomain>&,
           LocalRequest&) -> KestrelResult<void> { return {}; }));
    // Stepped by hand instead of with pull, because the test looks at a request that has not
    // finished. An empty delivery must leave it Executing, with nothing produced and no error from
    // execute.
    auto requests = chain.consumer->add_requests({Timestamp{0, k30fps}}, 1);
    ASSERT_TRUE(chain.consumer->prepare());
    ASSERT_TRUE(chain.consumer->reserve());
    ASSERT_TRUE(chain.consumer->execute());
    EXPECT_EQ(chain.consumer->node_state(requests[0]), RequestState::Executing);
    EXPECT_TRUE(chain.consumer->produced(requests[0]).empty());
}

TEST(HostToFfmpegDomainConverterNode, OnlyTheFirstOfSeveralDeliveredImagesIsWrapped) {
    DomainChain chain;
    ASSERT_TRUE(chain.consumer);
    // The handler captures this pointer by value, so it shares the vector with the test. The
    // images are kept in delivery order, which makes front() the first one pushed.
    auto made = std::make_shared<std::vector<std::shared_ptr<IHostImage>>>();
    ASSERT_TRUE(chain.upstream->mock->set_execute_handler(
        [made](const std::shared_ptr<IRequestListExecutor>&, const std::shared_ptr<IHostHeapAllocatorDomain>&,
               LocalRequest& request) -> KestrelResult<void> {
            for (int i = 0; i < 2; ++i) {
                auto image =
                    create_host_heap_image(64, 48, NamedPixelFormat::YUV420P, ColorSpace{}, ColorRange{},
                                           FieldOrder::Progressive, request.local_timestamp, true);
                if (!image) return std::unexpected(image.error());
                made->push_back(*image);
                request.push_produced_resource(query_interface_from_shared<IResourceReservation>(*image));
            }
            return {};
        }));
    auto produced = chain.consumer->pull(Timestamp{0, k30fps}, 1);
    ASSERT_TRUE(produced) << produced.error().message();
    ASSERT_EQ(produced->size(), 1u);
    ASSERT_EQ(made->size(), 2u);
    auto image = query_interface_from_shared<IFfmpegImage>(produced->front());
    ASSERT_TRUE(image);
    // Both delivered images are alive in made and have memory of their own, so the address tells
    // which of them was wrapped.
    EXPECT_EQ(image->get_planes_with_data().front().data.data(),
              made->front()->get_planes_with_data().front().data.data());
    produced->clear();
    image.reset();
    ASSERT_TRUE(chain.consumer->complete());
}

TEST(HostToFfmpegDomainConverterNode, NegotiationBridgesHeapImagesIntoTheScaler) {
    // The scaler takes FFmpeg-domain frames only; a host-heap source reaches it through the bridge.
    test::MockUpstream upstream = test::make_video_upstream(640, 480, k30fps, true);
    // The consumer connects straight to the source's output but asks for another size and pixel
    // format, 320x240 ZRGB from 640x480, so connecting has to insert converters to meet the
    // request.
    auto made =
        testing::TestConsumer::connect(upstream.node, upstream.output,
                                       {Property::of<PropertyId::VideoDimensions>(Dimensions{320, 240}),
                                        Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB)});
    ASSERT_TRUE(made) << made.error().message();
    auto& consumer = **made;
    std::shared_ptr<INode> bridge;
    std::shared_ptr<INode> scaler;
    // The converters are recognised by the interface they answer to, so the test does not depend
    // on their position in the list.
    for (const auto& converter : consumer.converters()) {
        if (query_interface_from_shared<IHostToFfmpegDomainConverter>(converter))
            bridge = query_interface_from_shared<INode>(converter);
        if (query_interface_from_shared<IFfmpegVideoScaler>(converter))
            scaler = query_interface_from_shared<INode>(converter);
    }
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(scaler);
    auto requests = consumer.add_requests({Timestamp{0, k30fps}}, 1);
    ASSERT_TRUE(consumer.prepare());
    ASSERT_TRUE(consumer.reserve());
    // The scaler does its work in executor tasks, so a single execute need not finish the request.
    ASSERT_TRUE(test::execute_until_completed(consumer, requests[0], *scaler));
    const RequestId id = requests[0]->read()->request_id();
    // The consumer's request id also finds the request in the lists of the bridge and the scaler,
    // which lets each stage's output be checked separately.
    auto wrapped = bridge->get_output_pins().front()->query_request_list(id);
    ASSERT_TRUE(wrapped);
    auto views = wrapped->read()->find_request(id)->get_produced_resources();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(query_interface_from_shared<IFfmpegImage>(views.front()));
    auto scaled = scaler->get_output_pins()
                      .front()
                      ->query_request_list(id)
                      ->read()
                      ->find_request(id)
                      ->get_produced_resources();
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(query_interface_from_shared<IHostImage>(scaled.front())->get_width(), 320u);
}

}  // namespace
}  // namespace host_to_ffmpeg_domain_converter_test
}  // namespace kestrel
