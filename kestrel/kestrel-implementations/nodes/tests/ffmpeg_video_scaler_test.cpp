// The video scaler node: its property policy and target, pulls through the real executor from a
// mock video source, cancellation at every stage with a scripted task slot, and negotiation.
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/ffmpeg_video_scaler.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/ffmpeg_conversions.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

// With this timebase a frame number serves directly as a timestamp: Timestamp{10, k30fps} is frame
// 10, a third of a second in.
constexpr Timebase k30fps{1, 30};

// The width and height go in that order, and the same property serves as a pin value, a consumer
// request and an expected result.
Property dims(std::uint32_t w, std::uint32_t h) {
    return Property::of<PropertyId::VideoDimensions>(Dimensions{w, h});
}

TEST(FfmpegVideoScalerNode, PropertyPolicy) {
    // The node is built by interface id and then cast to the concrete class, because the per-pin
    // setters called below belong to FfmpegVideoScaler and not to INode.
    auto node = construct_from<INode>(IID_IFfmpegVideoScaler);
    ASSERT_TRUE(node);
    auto* scaler = dynamic_cast<FfmpegVideoScaler*>(node.get());
    ASSERT_TRUE(scaler);
    // The count is exact, so adding or removing an interface on the node means changing this
    // number too.
    EXPECT_EQ(node->get_supported_interface_ids().size(), 7u);
    // This is the shared tail of the four size refusals. Messages are compared whole, so a change
    // of wording in the node breaks these cases.
    const std::string floor =
        " below the defensive 64x48 floor (small-geometry swscale paths have a known "
        "memory-overrun class)";
    struct Case {
        std::string name;
        bool output;
        Property value;
        std::string refusal;  // empty: accepted
    };
    // The sizes probe both sides of the limit on each axis: 63x48 fails by width alone, 64x47 by
    // height alone, and 64x48 passes, so the floor is inclusive for source and target alike.
    // Formats are asymmetric: the output takes ZRGB and refuses BGRZ, while the input takes
    // YUV420P. A dimensions property with no value is accepted, since there is no size to measure
    // against the floor.
    const std::vector<Case> cases{
        {"target 63x48", true, dims(63, 48), "scaler rejects 63x48 target:" + floor},
        {"target 64x47", true, dims(64, 47), "scaler rejects 64x47 target:" + floor},
        {"target 64x48", true, dims(64, 48), ""},
        {"target without value", true, Property::any(PropertyId::VideoDimensions), ""},
        {"source 63x48", false, dims(63, 48), "scaler rejects 63x48 source:" + floor},
        {"source 64x47", false, dims(64, 47), "scaler rejects 64x47 source:" + floor},
        {"source 64x48", false, dims(64, 48), ""},
        {"target ZRGB", true, Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB), ""},
        {"target BGRZ", true, Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::BGRZ),
         "scaler produces only ZRGB, not BGRZ"},
        {"source YUV420P", false, Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::YUV420P), ""},
        {"scaling mode", true, Property::of<PropertyId::VideoScaling>(ScalingMode::Fill), ""},
    };
    for (const Case& c : cases) {
        // The flag picks which side of the node sees the value; the pin argument is left empty in
        // both calls.
        auto got = c.output ? scaler->set_output_property_value({}, c.value)
                            : scaler->set_input_property_value({}, c.value);
        if (c.refusal.empty()) {
            EXPECT_TRUE(got) << c.name;
        } else {
            // ASSERT is needed here because error() on the next lines may only be read when the
            // result holds no value.
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().error_type(), ErrorType::InvalidArgument) << c.name;
            EXPECT_EQ(got.error().message(), c.refusal) << c.name;
        }
    }
    // A custom format is refused on the input even though its layout is an ordinary packed 32-bit
    // one. Only the start of the message is compared, which leaves the text describing the
    // definition free to change.
    auto custom = scaler->set_input_property_value(
        {}, Property::of<PropertyId::VideoPixelFormat>(PixelFormat::custom(packed_32bit_rgb_definition(
                "odd", {Component::Red, Component::Green, Component::Blue, Component::Alpha}))));
    ASSERT_FALSE(custom);
    EXPECT_TRUE(custom.error().message().starts_with("swscale cannot read source pixel format Custom("))
        << custom.error().message();
    // Refused on the pin itself: the value stays.
    auto output = node->get_output_pins().front();
    EXPECT_FALSE(
        output->set_property_value(Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::BGRZ)));
    // ZRGB is what the pin held before the attempt, although this test never set it on the pin, so
    // it is also the default output format.
    EXPECT_EQ(output->query_property_value(PropertyId::VideoPixelFormat),
              Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB));
    // The size itself would be acceptable; the refusal is about the route, as node-level setting
    // is closed whatever the value.
    EXPECT_EQ(scaler->set_property_value(dims(640, 480)).error().message(),
              "configure this node through its output pin, not node-level set_property_value");
}

TEST(FfmpegVideoScalerNode, FreshScalerAndPlayableRange) {
    auto node = construct_from<INode>(IID_IFfmpegVideoScaler);
    auto* scaler = dynamic_cast<FfmpegVideoScaler*>(node.get());
    // The request is made by hand and belongs to no pin's list, so each phase can be called
    // directly without an executor or a connected graph.
    LocalRequest request(Request::new_shared(Semaphore::new_shared(0, 16), 1, Timestamp{0, k30fps}, 1));
    // Nothing has set an output size yet, and reserving needs one, so the call fails as a state
    // error and not as a bad argument.
    auto reserved = scaler->reserve_phase(request);
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(reserved.error().message(),
              "FfmpegVideoScaler: output dimensions are unset (0x0) — set VideoDimensions on the output pin");
    const TimeRange range{Timestamp{0, k30fps}, Timestamp{10, k30fps}};
    // The range runs from frame 0 to frame 10 with the end excluded: frame 10 is refused here and
    // frame 0 is accepted below.
    request.local_timestamp = Timestamp{10, k30fps};
    auto outside = scaler->prepare_range(nullptr, request, range);
    ASSERT_FALSE(outside);
    EXPECT_TRUE(
        outside.error().message().starts_with("FfmpegVideoScaler::prepare_range: request local_timestamp "));
    request.local_timestamp = Timestamp{0, k30fps};
    EXPECT_TRUE(scaler->prepare_range(nullptr, request, range));
    // The earlier refusal left the request usable, and a successful prepare moves this node's
    // state for it to AwaitingResources.
    EXPECT_EQ(request.read_request()->query_request_state_for_node(node->get_node_id()),
              RequestState::AwaitingResources);
}

// A scaler between a 1080p source and a consumer asking for 1280 by 720 ZRGB.
struct ScalerChain {
    std::shared_ptr<FfmpegVideoScaler> scaler;
    // Null unless the chain was built with scripted_tasks, and pull uses that to choose between
    // running tasks by hand and waiting for real workers.
    std::shared_ptr<test::ScriptedDomain> scripted;
    // Optional because the source is built in the constructor body, after the scaler.
    std::optional<test::MockUpstream> upstream;
    // Stays null when the connection fails, so each test asserts on it before pulling.
    std::unique_ptr<testing::TestConsumer> consumer;
    // The request of the latest pull; with_local and the state checks depend on it, so a pull has
    // to come first.
    SharedRequest last;

    // The refuse and plain flags act on the scripted domain and have no effect when scripted_tasks
    // is false.
    explicit ScalerChain(bool scripted_tasks, bool refuse = false, bool plain = false) {
        std::shared_ptr<ITaskExecutorDomain> tasks =
            query_resource_domain_from_manager<ITaskExecutorDomain>();
        if (scripted_tasks) {
            scripted = test::make_scripted_domain();
            scripted->refuse = refuse;
            scripted->plain = plain;
            tasks = scripted;
        }
        scaler =
            make_ffmpeg_video_scaler(query_resource_domain_from_manager<IHostHeapAllocatorDomain>(), tasks);
        upstream.emplace(test::make_video_upstream(1920, 1080, k30fps));
        auto input = scaler->get_input_pins().front();
        // A link has two halves, and each pin is told about the other.
        EXPECT_TRUE(upstream->output->connect_to_input_pin(input));
        EXPECT_TRUE(input->connect_to_output_pin(upstream->output));
        // The properties are copied out, extended and written back as a whole. The output size
        // must be in place before the first reserve, which fails on unset dimensions.
        auto base = query_interface_from_shared<IBaseOutputPin>(scaler->get_output_pins().front());
        PropertiesMap properties = base->get_properties();
        properties.insert(dims(1280, 720));
        base->set_properties(std::move(properties));
        auto made = testing::TestConsumer::connect(
            scaler, scaler->get_output_pins().front(),
            {dims(1280, 720), Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB)});
        // A constructor cannot use ASSERT, which returns from the function, so a failure is
        // recorded and the consumer is left null. The error text is read only when the check
        // fails.
        EXPECT_TRUE(made) << made.error().message();
        if (made) consumer = std::move(*made);
    }

    // Prepare, reserve and execute one frame; with `run_tasks` until the scaler completes it.
    KestrelResult<std::vector<std::shared_ptr<IResourceReservation>>> pull(std::int64_t frame,
                                                                           bool run_tasks = true) {
        // Stored before any phase runs, so a test can still inspect the request after pull returns
        // an error.
        last = consumer->add_requests({Timestamp{static_cast<double>(frame), k30fps}}, 1).front();
        if (auto done = consumer->prepare(TimeRange{Timestamp{0, k30fps}, Timestamp{3600, k30fps}}); !done)
            return std::unexpected(done.error());
        if (auto done = consumer->reserve(); !done) return std::unexpected(done.error());
        // Each pass executes first and runs tasks afterwards, so the pass after a task finishes is
        // the one that collects its result. With real workers the 2000 passes sleep 1 ms each,
        // which gives at least two seconds before the loop gives up and returns whatever was
        // produced.
        for (int pass = 0; pass < 2000; ++pass) {
            if (auto done = consumer->execute(); !done) return std::unexpected(done.error());
            // Without run_tasks the loop stops after a single execute, before any scripted task
            // runs. That leaves a submitted task queued for the cancellation tests.
            if (consumer->node_state(last) == RequestState::Completed || !run_tasks) break;
            if (scripted)
                scripted->run_all();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return consumer->produced(last);
    }

    // The scaler's own view of the last request, as the executor hands it over: taken out of the
    // node's list, with no list lock held.
    template <class F>
    auto with_local(F&& f) {
        // The id is read first, and the lock guard on the request is gone by the end of this
        // statement.
        const RequestId id = last->read()->request_id();
        SharedRequestList list = scaler->get_output_pins().front()->query_request_list(id);
        // The write guard is a temporary that ends with this statement, so the callback can call
        // scaler methods that lock the list themselves.
        RequestList::Requests taken = list->write()->take_requests();
        // Points into the taken container, which must stay unchanged until the callback returns.
        // The latest request must still be in the scaler's list for this lookup to succeed.
        LocalRequest* local = nullptr;
        for (auto& [key, request] : taken) {
            if (key.request_id == id) local = &request;
        }
        // Putting the requests back in a destructor covers every way out, including an exception
        // from the callback. The return value is computed first, so the callback is finished with
        // the request by then.
        struct PutBack {
            SharedRequestList& list;
            RequestList::Requests& taken;
            ~PutBack() { list->write()->put_back_requests(std::move(taken)); }
        } put_back{list, taken};
        return f(*local);
    }
};

// A wrong count is recorded as a failure without stopping, and an empty list gives null, which
// callers assert on before they read the image.
std::shared_ptr<IHostImage> only_image(const std::vector<std::shared_ptr<IResourceReservation>>& produced) {
    EXPECT_EQ(produced.size(), 1u);
    return produced.empty() ? nullptr : query_interface_from_shared<IHostImage>(produced.front());
}

TEST(FfmpegVideoScalerNode, ScalesFramesOnTaskWorkers) {
    ScalerChain chain(false);
    ASSERT_TRUE(chain.consumer);
    // Two frames go through one chain so that the checks after the loop can tell reuse from
    // rebuilding: both have the same geometry, and one context must serve them.
    for (std::int64_t frame : {0, 1}) {
        auto produced = chain.pull(frame);
        ASSERT_TRUE(produced) << produced.error().message();
        auto image = only_image(*produced);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->get_width(), 1280u);
        EXPECT_EQ(image->get_height(), 720u);
        EXPECT_EQ(image->get_pixel_format(), PixelFormat(NamedPixelFormat::ZRGB));
        EXPECT_EQ(image->get_presentation_time().whole_samples(), frame);
        // The same storage kind that the scaler demands of its own input, as the heap-allocated
        // upstream test shows.
        EXPECT_EQ(image->get_host_image_descriptor().storage.debug(), "FfmpegVideoFrame");
        // Completion must give back the canvas and the task slot reserved for the frame.
        chain.with_local([](LocalRequest& local) { EXPECT_TRUE(local.reserved_resources().empty()); });
    }
    EXPECT_EQ(chain.scaler->scaler_cache()->contexts_created(), 1u);
    EXPECT_EQ(chain.scaler->pending_frame_count(), 0u);
    // Prepared to Running keeps the context; Running to Completed frees it.
    ASSERT_TRUE(chain.scaler->set_state(NodeState::Running));
    EXPECT_TRUE(chain.scaler->scaler_cache()->holds_context());
    ASSERT_TRUE(chain.scaler->set_state(NodeState::Completed));
    EXPECT_FALSE(chain.scaler->scaler_cache()->holds_context());
}

TEST(FfmpegVideoScalerNode, WithoutATaskSlotItScalesInline) {
    // The third flag makes the scripted domain plain, so the scaler gets no slot and has to do the
    // work itself.
    ScalerChain chain(true, false, true);
    ASSERT_TRUE(chain.consumer);
    // One execute is enough here: no task is ever run by the rig, yet the request is expected to
    // be Completed.
    auto produced = chain.pull(0, false);
    ASSERT_TRUE(produced) << produced.error().message();
    EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Completed);
    auto image = only_image(*produced);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 1280u);
    EXPECT_TRUE(chain.scripted->slots.empty());
}

TEST(FfmpegVideoScalerNode, ReserveAndExecuteWaitWithoutSideEffects) {
    ScalerChain chain(true);
    ASSERT_TRUE(chain.consumer);
    // The source now reports success but produces no image, which holds the scaler at the point
    // where it waits for input. The handler must be installed before the pull.
    ASSERT_TRUE(chain.upstream->mock->set_execute_handler(
        [](const std::shared_ptr<IRequestListExecutor>&, const std::shared_ptr<IHostHeapAllocatorDomain>&,
           LocalRequest&) -> KestrelResult<void> { return {}; }));
    ASSERT_TRUE(chain.pull(0, false));
    // No upstream image: the request stays Resourced and keeps its canvas and slot.
    EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Resourced);
    chain.with_local([&](LocalRequest& local) {
        EXPECT_EQ(local.reserved_resources().size(), 2u);
        // A true result means the request is still waiting, which is not an error.
        auto pending = chain.scaler->execute_phase(local);
        ASSERT_TRUE(pending);
        EXPECT_TRUE(*pending);
        // A second reserve reserves nothing new.
        auto again = chain.scaler->reserve_phase(local);
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
        EXPECT_EQ(local.reserved_resources().size(), 2u);
    });
    // Neither repeated call took a second slot or registered a second pending frame.
    EXPECT_EQ(chain.scripted->slots.size(), 1u);
    EXPECT_EQ(chain.scaler->pending_frame_count(), 1u);
}

TEST(FfmpegVideoScalerNode, HashCarriesTheSwscaleVersion) {
    auto scaler = make_ffmpeg_video_scaler(query_resource_domain_from_manager<IHostHeapAllocatorDomain>(),
                                           query_resource_domain_from_manager<ITaskExecutorDomain>());
    KEHasher ours;
    ASSERT_TRUE(scaler->hash_private_data(ours));
    KEHasher expected;
    const std::uint32_t version = linked_swscale_version();
    // The version is written lowest byte first, independent of the machine's byte order:
    // 0x01020304 would give 04, 03, 02, 01. Equality with the node's hash fixes both this order
    // and the fact that nothing else enters its private data.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
        static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24)};
    expected.write(bytes, 4);
    EXPECT_EQ(ours.finish_u128(), expected.finish_u128());
    EXPECT_EQ(scaler->get_version(), (IHashable::Version{1, 0, 0}));
}

TEST(FfmpegVideoScalerNode, CancelWhileTheTaskIsQueued) {
    ScalerChain chain(true);
    ASSERT_TRUE(chain.consumer);
    ASSERT_TRUE(chain.pull(0, false));
    const RequestId id = chain.last->read()->request_id();
    // The single execute submitted the task without running it, so the request is Executing and
    // the scaler tracks it as in flight.
    ASSERT_EQ(chain.consumer->node_state(chain.last), RequestState::Executing);
    ASSERT_TRUE(chain.scaler->has_in_flight(id));
    // Cancelling takes two calls. This first one only reaches Canceling, and the queued task is
    // withdrawn without having run.
    ASSERT_TRUE(chain.with_local([&](LocalRequest& local) { return chain.scaler->cancel(nullptr, local); }));
    EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Canceling);
    EXPECT_EQ(chain.scripted->slots.front()->runs, 0);
    // The upstream has finished with the request, so the next cancel releases everything.
    ASSERT_TRUE(chain.with_local([&](LocalRequest& local) { return chain.scaler->cancel(nullptr, local); }));
    EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Canceled);
    EXPECT_FALSE(chain.scaler->has_in_flight(id));
    chain.with_local([](LocalRequest& local) {
        EXPECT_TRUE(local.reserved_resources().empty());
        EXPECT_TRUE(local.produced_resources().empty());
    });
    // Checked again at the end, because the second cancel must not run the withdrawn task either.
    EXPECT_EQ(chain.scripted->slots.front()->runs, 0);
}

TEST(FfmpegVideoScalerNode, CancelAfterTheTaskStarted) {
    ScalerChain chain(true);
    ASSERT_TRUE(chain.consumer);
    ASSERT_TRUE(chain.pull(0, false));
    const RequestId id = chain.last->read()->request_id();
    // Marks the queued task as already picked up, so cancel can no longer simply withdraw it.
    chain.scripted->slots.front()->taken = true;
    ASSERT_TRUE(chain.with_local([&](LocalRequest& local) { return chain.scaler->cancel(nullptr, local); }));
    // Nothing in this test calls run_all, so the one run counted here takes place during the
    // cancel call.
    EXPECT_EQ(chain.scripted->slots.front()->runs, 1);
    // The entry survives the first cancel and is dropped by the second, once the request reaches
    // Canceled.
    EXPECT_TRUE(chain.scaler->has_in_flight(id));
    ASSERT_TRUE(chain.with_local([&](LocalRequest& local) { return chain.scaler->cancel(nullptr, local); }));
    EXPECT_EQ(chain.consumer->node_state(chain.last), RequestState::Canceled);
    EXPECT_FALSE(chain.scaler->has_in_flight(id));
}

TEST(FfmpegVideoScalerNode, StartedTaskDeliversItsCancellation) {
    ScalerChain chain(true);
    ASSERT_TRUE(chain.consumer);
    ASSERT_TRUE(chain.pull(0, false));
    chain.scripted->slots.front()->taken = true;
    ASSERT_TRUE(chain.with_local([&](LocalRequest& local) { return chain.scaler->cancel(nullptr, local); }));
    // Here execute follows the cancel in place of a second cancel. It collects the finished task,
    // whose outcome is the cancellation, and returns that as an error.
    auto collected =
        chain.with_local([&](LocalRequest& local) { return chain.scaler->execute_phase(local); });
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error().message(), "FfmpegVideoScaler: scale task cancelled");
    // The error path has to release the canvas and slot as well, as no further cancel follows.
    chain.with_local([](LocalRequest& local) { EXPECT_TRUE(local.reserved_resources().empty()); });
}

TEST(FfmpegVideoScalerNode, RefusedSubmissionLeavesNothingBehind) {
    ScalerChain chain(true, true);
    ASSERT_TRUE(chain.consumer);
    // The domain's own error must come through pull unchanged, with its text intact.
    auto produced = chain.pull(0, false);
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error().message(), "TaskExecutor is shutting down");
    EXPECT_FALSE(chain.scaler->has_in_flight(chain.last->read()->request_id()));
    // The bookkeeping for the frame must be undone along with its reservations, or a refused
    // submission would leave a pending entry that no task will ever finish.
    EXPECT_EQ(chain.scaler->pending_frame_count(), 0u);
    chain.with_local([](LocalRequest& local) { EXPECT_TRUE(local.reserved_resources().empty()); });
}

TEST(FfmpegVideoScalerNode, NonFfmpegUpstreamIsRefused) {
    auto scaler = make_ffmpeg_video_scaler(query_resource_domain_from_manager<IHostHeapAllocatorDomain>(),
                                           query_resource_domain_from_manager<ITaskExecutorDomain>());
    // The last argument makes the mock source deliver heap-allocated images in place of ffmpeg
    // frames.
    test::MockUpstream upstream = test::make_video_upstream(640, 480, k30fps, true);
    auto input = scaler->get_input_pins().front();
    // Connecting succeeds, because the storage kind is checked on the image itself and so comes to
    // light during the pull.
    ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
    auto base = query_interface_from_shared<IBaseOutputPin>(scaler->get_output_pins().front());
    PropertiesMap properties = base->get_properties();
    // 320x240 lies well above the 64x48 floor, so size cannot be the cause of the refusal.
    properties.insert(dims(320, 240));
    base->set_properties(std::move(properties));
    auto consumer =
        testing::TestConsumer::connect(scaler, scaler->get_output_pins().front(), {dims(320, 240)});
    ASSERT_TRUE(consumer) << consumer.error().message();
    auto produced = (*consumer)->pull(Timestamp{0, k30fps}, 1);
    ASSERT_FALSE(produced);
    EXPECT_EQ(produced.error().message(),
              "FfmpegVideoScaler: upstream image storage is HeapAllocated, not FfmpegVideoFrame — the scaler "
              "cannot "
              "scale a non-ffmpeg-backed frame and must not pass it through");
}

TEST(FfmpegVideoScalerNode, NegotiationSplicesTheScaler) {
    test::MockUpstream upstream = test::make_video_upstream(1920, 1080, k30fps);
    // The consumer connects straight to the 1920x1080 source and asks for 1280x720 ZRGB, so
    // negotiation has to insert the conversion itself.
    auto made = testing::TestConsumer::connect(
        upstream.node, upstream.output,
        {dims(1280, 720), Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZRGB)});
    ASSERT_TRUE(made) << made.error().message();
    auto& consumer = **made;
    ASSERT_FALSE(consumer.converters().empty());
    std::shared_ptr<INode> scaler;
    // The scaler is found by interface and not by position, so the test does not depend on how
    // many converters were inserted or in what order.
    for (const auto& converter : consumer.converters())
        if (query_interface_from_shared<IFfmpegVideoScaler>(converter))
            scaler = query_interface_from_shared<INode>(converter);
    ASSERT_TRUE(scaler);
    auto requests = consumer.add_requests({Timestamp{3, k30fps}}, 1);
    // Frame 3 lies inside this range, which prepare checks before it accepts the request.
    ASSERT_TRUE(consumer.prepare(TimeRange{Timestamp{0, k30fps}, Timestamp{3600, k30fps}}));
    ASSERT_TRUE(consumer.reserve());
    // The scaler is passed along because completion is judged by that node's state for the
    // request.
    ASSERT_TRUE(test::execute_until_completed(consumer, requests[0], *scaler));
    const RequestId id = requests[0]->read()->request_id();
    // The result is read from the list on the scaler's own output pin, which shows that the image
    // came from the inserted node.
    SharedRequestList list = scaler->get_output_pins().front()->query_request_list(id);
    ASSERT_TRUE(list);
    // The read guard lasts to the end of this statement, so the request stays locked while its
    // resources are read; the returned shared pointer keeps the image alive afterwards.
    auto image = only_image(list->read()->find_request(id)->get_produced_resources());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 1280u);
    EXPECT_EQ(image->get_height(), 720u);
    EXPECT_EQ(image->get_pixel_format(), PixelFormat(NamedPixelFormat::ZRGB));
}

}  // namespace
}  // namespace kestrel
