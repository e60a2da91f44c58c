// The video frame-rate converter: the source-frame arithmetic, the rate policy, mapping with its
// trace line, and pulls through the real executor with repeats served from the held-frame store.
#include "kestrel/kestrel-implementations/nodes/filters/video_frame_rate_converter/video_frame_rate_converter.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

constexpr Timebase k24{1, 24};
constexpr Timebase k60{1, 60};

// Puts the two timebases into the order the index arithmetic expects, input first. A timebase here
// is the length of one frame, so 24 frames per second is 1/24.
FrameRates rates_of(Timebase in, Timebase out) {
    return FrameRates{in.ticks_per_sample, in.ticks_per_second, out.ticks_per_sample, out.ticks_per_second};
}

TEST(VideoFrameRateConverterIndex, SourceFrames) {
    struct Case {
        Timebase in, out;
        std::vector<std::int64_t> n, s;
    };
    // The source index is the output time measured in source frames, rounded down. From 24 to 60
    // that is n * 2 / 5, so n = 4 gives 1.6 and frame 1. From 60 to 24 it is n * 5 / 2, so n = 3
    // gives 7.5 and frame 7. From 30000/1001 to 30 it is n * 1000 / 1001, so 1,001 gives exactly
    // 1,000. Negative n gives 0, where plain rounding down would give -1.
    const std::vector<Case> cases{
        {k24, k60, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 2}},
        {k60, k24, {0, 1, 2, 3, 4}, {0, 2, 5, 7, 10}},
        {Timebase{1001, 30000}, Timebase{1, 30}, {0, 1, 1001, 1002}, {0, 0, 1000, 1000}},
        {k24, k60, {-1, -2}, {0, 0}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.n.size(); ++i)
            EXPECT_EQ(source_frame_index(c.n[i], rates_of(c.in, c.out)), c.s[i])
                << c.in.debug() << " n=" << c.n[i];
    }
    // Equality is by ratio and not by field: 1/30 and 2/60 describe the same frame length, which
    // is what later lets the converter step aside.
    EXPECT_TRUE(rates_of(Timebase{1, 30}, Timebase{2, 60}).equal());
}

TEST(VideoFrameRateConverterNode, RatePolicy) {
    auto node = construct_from<INode>(IID_IVideoFrameRateConverter);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->get_supported_interface_ids().size(), 9u);
    auto output = node->get_output_pins().front();
    EXPECT_EQ(output->query_property_value(PropertyId::VideoNominalFrameRate),
              Property::of<PropertyId::VideoNominalFrameRate>(Timebase{1, 30}));
    struct Case {
        Timebase rate;
        std::string refusal;
    };
    const std::string prefix = "VideoFrameRateConverter: frame rate must be positive and non-zero, got ";
    // The first text is written out in full to fix the wording of debug() itself; the next two
    // build theirs from debug(). A zero or negative value in either field is refused, and an empty
    // refusal marks a rate that must be accepted.
    const std::vector<Case> cases{
        {Timebase{1, 0},
         prefix + "Timebase { ticks_per_sample: 1, ticks_per_second: 0, (sample_rate): 0.0 }"},
        {Timebase{0, 30}, prefix + Timebase{0, 30}.debug()},
        {Timebase{-1, 30}, prefix + Timebase{-1, 30}.debug()},
        {Timebase{1001, 30000}, ""},
    };
    // True picks the output pin and false the input pin, so both sides of the converter are held
    // to the same policy.
    for (const auto& pin : {std::pair{true, 0}, std::pair{false, 0}}) {
        for (const Case& c : cases) {
            const Property value = Property::of<PropertyId::VideoNominalFrameRate>(c.rate);
            auto got = pin.first ? output->set_property_value(value)
                                 : node->get_input_pins().front()->set_property_value(value);
            if (c.refusal.empty()) {
                EXPECT_TRUE(got) << c.rate.debug();
            } else {
                ASSERT_FALSE(got) << c.rate.debug();
                EXPECT_EQ(got.error().error_type(), ErrorType::InvalidArgument);
                EXPECT_EQ(got.error().message(), c.refusal);
            }
        }
    }
    // A wildcard names no concrete rate, so there is nothing for the positive-rate rule to refuse.
    EXPECT_TRUE(output->set_property_value(Property::any(PropertyId::VideoNominalFrameRate)));
}

// A converter from a mock source at `in` with its output at `out`, consumed by a test consumer.
struct RateChain {
    std::shared_ptr<INode> node;
    // Points into the object that node owns, so it is valid only as long as node is. It gives the
    // tests access to members of the concrete class, such as held_frame_indices.
    VideoFrameRateConverter* converter = nullptr;
    std::optional<test::MockUpstream> upstream;
    std::unique_ptr<testing::TestConsumer> consumer;

    // An empty input rate builds a source that advertises none. The output rate is set before the
    // consumer connects, so that negotiation already sees it. The checks are EXPECT because the
    // ASSERT macros return from the function and cannot be used in a constructor; if connecting
    // fails, consumer stays null, which tests that pull check first.
    RateChain(std::optional<Timebase> in, Timebase out) {
        node = construct_from<INode>(IID_IVideoFrameRateConverter);
        converter = dynamic_cast<VideoFrameRateConverter*>(node.get());
        upstream.emplace(test::make_video_upstream(640, 480, in, true));
        auto input = node->get_input_pins().front();
        EXPECT_TRUE(upstream->output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(upstream->output));
        EXPECT_TRUE(node->get_output_pins().front()->set_property_value(
            Property::of<PropertyId::VideoNominalFrameRate>(out)));
        auto made = testing::TestConsumer::connect(node, node->get_output_pins().front(), {});
        EXPECT_TRUE(made) << made.error().message();
        if (made) consumer = std::move(*made);
    }

    // Builds a list by hand for calling map_requests directly, without the consumer. Output frame
    // n sits at n ticks of the output timebase and is one frame long.
    SharedRequestList list_of(Timebase out, std::int64_t first, std::int64_t count) const {
        SharedRequestList list = RequestList::new_shared();
        auto semaphore = Semaphore::new_shared(0, 1024);
        for (std::int64_t n = first; n < first + count; ++n) {
            LocalRequest local = LocalRequest::new_with_global(Request::new_shared(
                semaphore, static_cast<std::uint64_t>(n + 1), Timestamp{static_cast<double>(n), out}, 1));
            local.local_timestamp = Timestamp{static_cast<double>(n), out};
            list->write()->insert(std::move(local));
        }
        return list;
    }

    // Output frames [first, first + count) in one list; what each produced.
    std::vector<std::shared_ptr<IHostImage>> pull(Timebase out, std::int64_t first, std::int64_t count) {
        std::vector<Timestamp> starts;
        for (std::int64_t n = first; n < first + count; ++n)
            starts.push_back(Timestamp{static_cast<double>(n), out});
        auto requests = consumer->add_requests(starts, 1);
        EXPECT_TRUE(consumer->prepare());
        EXPECT_TRUE(consumer->reserve());
        // One execute pass may leave requests waiting for their source frame, so the call is
        // repeated a fixed four times before the results are read.
        for (int pass = 0; pass < 4; ++pass) EXPECT_TRUE(consumer->execute());
        std::vector<std::shared_ptr<IHostImage>> images;
        for (const auto& request : requests) {
            auto produced = consumer->produced(request);
            // Anything other than exactly one resource becomes a null entry, so the vector keeps
            // one place per output frame and the caller's check names the frame that went wrong.
            images.push_back(produced.size() == 1 ? query_interface_from_shared<IHostImage>(produced[0])
                                                  : nullptr);
        }
        // Completing and retiring come last because the produced resources are read from the
        // requests above. The images returned are held by their own shared pointers.
        EXPECT_TRUE(consumer->complete());
        consumer->retire(requests);
        return images;
    }
};

TEST(VideoFrameRateConverterNode, MappingAsksOncePerSourceFrame) {
    RateChain chain(k24, k60);
    // Ten output frames at 60 map to 0.4 * n rounded down, so n = 9 gives 3.6 and frame 3. The ten
    // requests therefore need only source frames 0 to 3.
    SharedRequestList list = chain.list_of(k60, 0, 10);
    // The variable has to be set before the mapping calls that write the trace, and it is removed
    // again so that later tests in the process do not trace.
    setenv("KE_TRACE_VIDEO_PULL", "1", 1);
    ::testing::internal::CaptureStderr();
    auto mapped = chain.converter->map_requests({}, list);
    // An empty list still writes its trace line, with None at both ends of the range because there
    // is no first or last source frame.
    auto empty = chain.converter->map_requests({}, RequestList::new_shared());
    const std::string trace = ::testing::internal::GetCapturedStderr();
    unsetenv("KE_TRACE_VIDEO_PULL");
    EXPECT_EQ(trace,
              "[vpull] conv map downstream=10 unique_source_frames=4 range=[Some(0)..Some(3)]\n"
              "[vpull] conv map downstream=0 unique_source_frames=0 range=[None..None]\n");
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].input_pin_id, chain.node->get_input_pins().front()->get_pin_id());
    std::vector<std::int64_t> sources;
    for (const auto& [key, local] : mapped[0].request_list->read()->requests()) {
        sources.push_back(local.local_timestamp.whole_samples());
        EXPECT_EQ(local.local_timestamp.timebase, k24);
    }
    EXPECT_EQ(sources, (std::vector<std::int64_t>{0, 1, 2, 3}));
    // The first downstream request of each source frame lends its shared request.
    const auto first = list->read()->requests().begin()->second.read_request()->request_id();
    EXPECT_EQ(mapped[0].request_list->read()->requests().begin()->second.read_request()->request_id(), first);
}

TEST(VideoFrameRateConverterNode, EqualRatesMapNothingAndHoldNothing) {
    RateChain chain(Timebase{1, 30}, Timebase{2, 60});
    // Equal rates need no translation, so the mapping is empty. The pull that follows still
    // delivers frame n for request n, and since no frame can repeat, nothing is put into the
    // store.
    EXPECT_TRUE(chain.converter->map_requests({}, chain.list_of(Timebase{2, 60}, 0, 4)).empty());
    auto images = chain.pull(Timebase{2, 60}, 0, 4);
    for (std::size_t n = 0; n < images.size(); ++n) {
        ASSERT_TRUE(images[n]) << n;
        EXPECT_EQ(images[n]->get_presentation_time().whole_samples(), static_cast<std::int64_t>(n));
    }
    EXPECT_TRUE(chain.converter->held_frame_indices().empty());
}

TEST(VideoFrameRateConverterNode, RepeatsComeFromTheStore) {
    RateChain chain(k24, k60);
    ASSERT_TRUE(chain.consumer);
    auto images = chain.pull(k60, 0, 10);
    const std::vector<std::int64_t> want{0, 0, 0, 1, 1, 2, 2, 2, 3, 3};
    ASSERT_EQ(images.size(), want.size());
    for (std::size_t n = 0; n < images.size(); ++n) {
        ASSERT_TRUE(images[n]) << n;
        EXPECT_EQ(images[n]->get_presentation_time().whole_samples(), want[n]) << n;
        if (n > 0 && want[n] == want[n - 1]) {
            // Pointer equality: a repeat hands out the stored image again and does not make a copy
            // or ask upstream a second time.
            EXPECT_EQ(images[n], images[n - 1]) << "the very frame repeats " << n;
        }
    }
    EXPECT_EQ(chain.converter->held_frame_indices(), (std::vector<std::int64_t>{0, 1, 2, 3}));
    // A later list starting at source frame 10 prunes what lies below it.
    (void)chain.converter->map_requests({}, chain.list_of(k60, 25, 3));
    // Output frames 25 to 27 all map to source frame 10, since 25 * 0.4 = 10 and 27 * 0.4 = 10.8.
    // Mapping alone drops frames 0 to 3, and the store stays empty until a pull brings new frames
    // in. The next pull reaches output 29, which is 11.6, so it holds 10 and 11.
    EXPECT_TRUE(chain.converter->held_frame_indices().empty());
    auto later = chain.pull(k60, 25, 5);
    EXPECT_EQ(chain.converter->held_frame_indices(), (std::vector<std::int64_t>{10, 11}));
    // An edit drops every held frame.
    chain.converter->invalidate_node_hash();
    EXPECT_TRUE(chain.converter->held_frame_indices().empty());
}

TEST(VideoFrameRateConverterNode, ADeliveredResourceThatIsNoImageIsPassedOver) {
    RateChain chain(k24, k60);
    ASSERT_TRUE(chain.consumer);
    ASSERT_TRUE(chain.upstream->mock->set_execute_handler([](const std::shared_ptr<IRequestListExecutor>&,
                                                             const std::shared_ptr<IHostHeapAllocatorDomain>&,
                                                             LocalRequest& request) -> KestrelResult<void> {
        // The resource that is no image goes in first, so a converter that took the first entry
        // would fail. It has to look on to the image behind it and deliver that alone, because
        // pull() turns any count but one into null.
        request.push_produced_resource(std::make_shared<test::PlainSlot>());
        const std::int64_t index = request.local_timestamp.whole_samples();
        // The image carries the source frame index as its time, which lets the test tell from the
        // delivered image which source frame was used.
        auto image =
            create_host_heap_image(64, 48, NamedPixelFormat::YUV420P, ColorSpace{}, ColorRange{},
                                   FieldOrder::Progressive, Timestamp{static_cast<double>(index), k24}, true);
        if (!image) return std::unexpected(image.error());
        request.push_produced_resource(query_interface_from_shared<IResourceReservation>(*image));
        return {};
    }));
    auto images = chain.pull(k60, 0, 4);
    const std::vector<std::int64_t> want{0, 0, 0, 1};
    ASSERT_EQ(images.size(), want.size());
    for (std::size_t n = 0; n < images.size(); ++n) {
        ASSERT_TRUE(images[n]) << n;
        EXPECT_EQ(images[n]->get_presentation_time().whole_samples(), want[n]) << n;
    }
}

TEST(VideoFrameRateConverterNode, MissingUpstreamRateFailsExecute) {
    RateChain chain(std::nullopt, k60);
    ASSERT_TRUE(chain.consumer);
    // Without a source rate there is no ratio to map with. Mapping returns a plain list and just
    // comes back empty; the error appears when the request is executed, as the failed pull below
    // shows.
    EXPECT_TRUE(chain.converter->map_requests({}, chain.list_of(k60, 0, 2)).empty());
    auto produced = chain.consumer->pull(Timestamp{0, k60}, 1);
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(produced.error().message(), "VideoFrameRateConverter: frame rates not negotiated");
}

TEST(VideoFrameRateConverterNode, NegotiationSplicesTheConverter) {
    test::MockUpstream upstream = test::make_video_upstream(640, 480, k24, true);
    // The source runs at 24 and the consumer asks for 60, so connecting the two has to insert
    // exactly one node, and the interface query confirms that it is the frame-rate converter.
    auto made = testing::TestConsumer::connect(upstream.node, upstream.output,
                                               {Property::of<PropertyId::VideoNominalFrameRate>(k60)});
    ASSERT_TRUE(made) << made.error().message();
    auto& consumer = **made;
    ASSERT_EQ(consumer.converters().size(), 1u);
    auto node = query_interface_from_shared<INode>(consumer.converters().front());
    ASSERT_TRUE(query_interface_from_shared<IVideoFrameRateConverter>(node));
    std::vector<Timestamp> starts;
    for (int n = 0; n < 5; ++n) starts.push_back(Timestamp{static_cast<double>(n), k60});
    auto requests = consumer.add_requests(starts, 1);
    ASSERT_TRUE(consumer.prepare());
    ASSERT_TRUE(consumer.reserve());
    for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(consumer.execute());
    const std::vector<std::int64_t> want{0, 0, 0, 1, 1};
    for (std::size_t n = 0; n < requests.size(); ++n) {
        const RequestId id = requests[n]->read()->request_id();
        // The list is looked up on the converter's own output pin, which shows what that node
        // produced for the request. The test has not called complete or retire at this point, so
        // the request and its resources can still be found there.
        SharedRequestList list = node->get_output_pins().front()->query_request_list(id);
        ASSERT_TRUE(list) << n;
        auto produced = list->read()->find_request(id)->get_produced_resources();
        ASSERT_EQ(produced.size(), 1u) << n;
        EXPECT_EQ(
            query_interface_from_shared<IHostImage>(produced[0])->get_presentation_time().whole_samples(),
            want[n]);
    }
}

}  // namespace
}  // namespace kestrel
