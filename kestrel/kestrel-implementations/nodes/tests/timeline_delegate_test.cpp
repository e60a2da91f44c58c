// The timeline delegate: its interfaces and accessors, delivery publication and re-publication on
// the same pins, the extent, the undone first publication, its request phases, and a chain source
// → upstream switch → delegate handing the consumer the source's own buffers.
#include "kestrel/kestrel-implementations/nodes/timeline_delegate/timeline_delegate.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/routing_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::make_request;
using test::MockUpstream;
using test::seconds;

struct DelegateRig {
    std::shared_ptr<ITimelineDelegate> delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    std::shared_ptr<INode> node = query_interface_from_shared<INode>(delegate);
    TimelineDelegate* concrete = dynamic_cast<TimelineDelegate*>(node.get());
};

TimelineAudioFormat stereo(std::uint64_t rate = 48000) {
    TimelineAudioFormat format;
    format.delivery = AudioDelivery::channels(2);
    format.sample_rate = rate;
    format.bits_per_sample = 32;
    return format;
}

TEST(TimelineDelegateShape, AFreshDelegateHasNothingYet) {
    DelegateRig rig;
    ASSERT_TRUE(rig.concrete);
    EXPECT_FALSE(rig.delegate->query_media_type());
    EXPECT_FALSE(rig.delegate->query_delivered_format());
    EXPECT_FALSE(rig.delegate->query_input_pin());
    EXPECT_FALSE(rig.delegate->query_output_pin());
    EXPECT_TRUE(rig.node->get_input_pins().empty());
    EXPECT_TRUE(rig.node->get_output_pins().empty());
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Uninitialized);
    EXPECT_EQ(rig.node->get_node_type(), NodeType::Filter);
    for (const InterfaceId* id :
         {&IID_IRequestMapper, &IID_IStatePropagator, &IID_INodePropertyPolicy, &IID_IUpstreamSwitch})
        EXPECT_EQ(rig.node->query_interface(*id), nullptr) << id->name;
    for (const InterfaceId* id :
         {&IID_ITimelineDelegate, &IID_INode, &IID_IRequestProcessor, &IID_INodeStateDriver})
        EXPECT_NE(rig.node->query_interface(*id), nullptr) << id->name;
    EXPECT_TRUE(rig.concrete->set_local_temporal_offset_checked(Timestamp{0.0, {1, 44100}}));
    EXPECT_FALSE(rig.concrete->set_local_temporal_offset_checked(Timestamp{1.0, kRoutingDefaultTimebase}));
    rig.node->set_slice_offset(seconds(-2));
    EXPECT_EQ(rig.node->get_slice_offset(), seconds(-2));
    EXPECT_EQ(rig.concrete->set_property_value(Property{}).error().message(),
              "a timeline delegate is configured through set_delivery, not a node-level set_property_value");
    auto early = rig.delegate->set_timeline_extent(seconds(5));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(
        early.error().message(),
        "TimelineDelegate::set_timeline_extent requires set_delivery first — no output pin exists to publish "
        "the extent on");
}

TEST(TimelineDelegateDelivery, AudioPublishesTenPlanarChannelsWithTheDeliveryPositions) {
    DelegateRig rig;
    ASSERT_TRUE(rig.delegate->set_delivery(stereo()));
    auto output = rig.delegate->query_output_pin()->get_properties();
    auto input = rig.delegate->query_input_pin()->get_properties();
    EXPECT_EQ(output.get_object().at(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(48000));
    EXPECT_EQ(output.get_object().at(PropertyId::AudioChannels), Property::of<PropertyId::AudioChannels>(10));
    EXPECT_EQ(output.get_object().at(PropertyId::AudioChannelPositions),
              Property::of<PropertyId::AudioChannelPositions>(*stereo().get_delivery_positions()));
    EXPECT_EQ(output.get_object().at(PropertyId::AudioSampleFormat),
              Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
    EXPECT_EQ(output.get_object().at(PropertyId::AudioChannelPacking),
              Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar));
    EXPECT_EQ(input.get_object().at(PropertyId::AudioChannels), Property::of<PropertyId::AudioChannels>(10));
    EXPECT_EQ(input.get_object().at(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(48000));
    EXPECT_EQ(rig.delegate->query_media_type(), MediaType::Audio);
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
    EXPECT_TRUE(rig.node->get_properties().get_object().empty());

    struct Case {
        std::uint64_t bits;
        AudioSampleFormat expected;
    };
    for (const Case& c : {Case{8, AudioSampleFormat::U8}, Case{16, AudioSampleFormat::S16},
                          Case{32, AudioSampleFormat::F32}}) {
        DelegateRig other;
        TimelineAudioFormat format = stereo();
        format.bits_per_sample = c.bits;
        ASSERT_TRUE(other.delegate->set_delivery(format));
        EXPECT_EQ(other.delegate->query_output_pin()->query_property_value(PropertyId::AudioSampleFormat),
                  Property::of<PropertyId::AudioSampleFormat>(c.expected))
            << c.bits;
    }
}

TEST(TimelineDelegateDelivery, VideoWithoutAPixelFormatIsZrgb) {
    DelegateRig rig;
    TimelineVideoFormat video;
    video.width = 320;
    video.height = 180;
    video.timebase = Timebase{1, 25};
    ASSERT_TRUE(rig.delegate->set_delivery(video));
    auto out = rig.delegate->query_output_pin();
    EXPECT_EQ(out->query_property_value(PropertyId::VideoPixelFormat),
              Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB));
    EXPECT_EQ(out->query_property_value(PropertyId::VideoNominalFrameRate),
              Property::of<PropertyId::VideoNominalFrameRate>(Timebase{1, 25}));
    EXPECT_EQ(rig.delegate->query_input_pin()->query_property_value(PropertyId::VideoDimensions),
              Property::of<PropertyId::VideoDimensions>(Dimensions{320, 180}));
    auto stored = rig.delegate->query_delivered_format();
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::get<TimelineVideoFormat>(*stored).pixel_format, PixelFormat(NamedPixelFormat::ZRGB));
    EXPECT_EQ(rig.delegate->query_media_type(), MediaType::Video);
}

TEST(TimelineDelegateDelivery, RepublicationKeepsThePinsAndTheMediaHalf) {
    DelegateRig rig;
    ASSERT_TRUE(rig.delegate->set_delivery(stereo()));
    ASSERT_TRUE(rig.delegate->set_timeline_extent(seconds(5)));
    const Uuid input = rig.delegate->query_input_pin()->get_pin_id();
    const Uuid output = rig.delegate->query_output_pin()->get_pin_id();

    auto wrong = rig.delegate->set_delivery(TimelineVideoFormat{});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(
        wrong.error().message(),
        "a timeline delegate carries one media half for life; cannot re-publish a Audio delivery as Video");
    EXPECT_EQ(rig.delegate->query_media_type(), MediaType::Audio);

    ASSERT_TRUE(rig.delegate->set_delivery(stereo(44100)));
    EXPECT_EQ(rig.delegate->query_input_pin()->get_pin_id(), input);
    EXPECT_EQ(rig.delegate->query_output_pin()->get_pin_id(), output);
    EXPECT_EQ(rig.node->get_input_pins().size(), 1u);
    EXPECT_EQ(rig.delegate->query_output_pin()->query_property_value(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(44100));
    EXPECT_EQ(rig.delegate->query_input_pin()->query_property_value(PropertyId::AudioSampleRate),
              Property::of<PropertyId::AudioSampleRate>(44100));
    EXPECT_EQ(rig.delegate->query_output_pin()->query_property_value(PropertyId::TimelineExtent),
              Property::of<PropertyId::TimelineExtent>(seconds(5)));
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
}

TEST(TimelineDelegateDelivery, AFailedFirstPublicationIsUndoneSoARetryPublishesAfresh) {
    DelegateRig rig;
    TimelineAudioFormat broken = stereo();
    broken.delivery = AudioDelivery::channels(0);  // no positions for zero channels
    ASSERT_FALSE(rig.delegate->set_delivery(broken));
    EXPECT_FALSE(rig.delegate->query_delivered_format());
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Uninitialized);
    ASSERT_TRUE(rig.delegate->set_delivery(stereo()));
    EXPECT_EQ(rig.node->get_node_state(), NodeState::Initialized);
    EXPECT_EQ(rig.node->get_input_pins().size(), 1u);
    EXPECT_EQ(rig.node->get_output_pins().size(), 1u);
}

TEST(TimelineDelegateRequests, PhasesKeepOnlyTheNodesOwnState) {
    DelegateRig rig;
    ASSERT_TRUE(rig.delegate->set_delivery(stereo()));
    MockUpstream head{test::mono_format()};
    auto input = rig.delegate->query_input_pin();
    ASSERT_TRUE(head.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(head.output));
    const Uuid node = rig.node->get_node_id();

    SharedRequest request = make_request(seconds(0), 480);
    LocalRequest local = LocalRequest::new_with_global(request);
    ASSERT_TRUE(rig.node->prepare_range(nullptr, local, TimeRange{}));
    ASSERT_TRUE(rig.node->reserve(nullptr, local));
    ASSERT_TRUE(rig.node->reserve(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Resourced);
    EXPECT_EQ(rig.node->execute(nullptr, local), true);  // nothing delivered yet
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Resourced);
    ASSERT_TRUE(rig.node->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);
    const Uuid upstream = head.node->get_node_id();
    ASSERT_TRUE(request->write()->update_state_for_node(upstream, RequestState::AwaitingResources));
    ASSERT_TRUE(rig.node->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceling);
    ASSERT_TRUE(request->write()->update_state_for_node(upstream, RequestState::Canceled));
    ASSERT_TRUE(rig.node->cancel(nullptr, local));
    EXPECT_EQ(request->read()->query_request_state_for_node(node), RequestState::Canceled);

    SharedRequest early = make_request(seconds(0), 1);
    LocalRequest waiting = LocalRequest::new_with_global(early);
    ASSERT_TRUE(rig.node->prepare_range(nullptr, waiting, TimeRange{}));
    ASSERT_TRUE(rig.node->cancel(nullptr, waiting));
    EXPECT_EQ(early->read()->query_request_state_for_node(node), RequestState::Canceled);
}

TEST(TimelineDelegateRequests, AChainHandsTheConsumerTheSourcesOwnBuffers) {
    test::UpstreamSwitchRig rig;
    rig.add(test::samples48k(1000));
    rig.add(test::samples48k(1000));
    std::vector<std::shared_ptr<IResourceReservation>> made;
    for (std::size_t i = 0; i < 2; ++i) {
        test::produce_ramp(rig.heads[i], i);
        ASSERT_TRUE(
            rig.heads[i].mock->set_time_range(TimeRange{test::samples48k(0), test::samples48k(1000)}));
    }
    DelegateRig delegate;
    TimelineAudioFormat mono = stereo();
    mono.delivery = AudioDelivery::channels(1);
    ASSERT_TRUE(delegate.delegate->set_delivery(mono));
    auto switch_out = rig.node->get_output_pins().front();
    auto input = delegate.delegate->query_input_pin();
    ASSERT_TRUE(switch_out->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(switch_out));
    const Uuid output = delegate.delegate->query_output_pin()->get_pin_id();
    auto consumer = testing::TestConsumer::connect(delegate.node, delegate.delegate->query_output_pin(), {});
    ASSERT_TRUE(consumer) << consumer.error().message();
    auto pulled = (*consumer)->pull(test::samples48k(1200), 240);
    ASSERT_TRUE(pulled) << pulled.error().message();
    ASSERT_EQ(pulled->size(), 1u);
    auto buffer = std::dynamic_pointer_cast<IHostAudioBuffer>(pulled->front());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(reinterpret_cast<const float*>(buffer->realize_for_read(0).data.data())[0],
              test::ramp_value(1, 200));
    // A re-publication keeps the consumer's connection.
    ASSERT_TRUE(delegate.delegate->set_delivery(mono));
    EXPECT_EQ(delegate.delegate->query_output_pin()->get_pin_id(), output);
    EXPECT_TRUE(delegate.delegate->query_output_pin()->query_connected_input_pin());
}

}  // namespace
}  // namespace kestrel
